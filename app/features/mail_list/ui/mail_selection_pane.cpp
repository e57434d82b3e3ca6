/*
 * Shows an active multi-selection in two forms: a pane with statistics, a clickable preview and
 * action buttons, and a compact bar of icon buttons. Both keep a SelectedMails value;
 * setSelected() swaps it and rebuild() derives the texts, icons and enabled states from it, so
 * neither edits the selection itself. Clicks go the other way, through the ProviderScope found
 * from the widget: either to the controller behind mailSelectionProvider or into a detached batch
 * run. updateSelectionPane() decides whether the pane is on screen, creating it, feeding it new
 * rows or taking it down.
 */
#include "features/mail_list/ui/mail_selection_pane.h"

#include "core/text/ui/email_address_text.h"
#include "core/theme/instance_colors.h"
#include "core/util/time_utils.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/ui/mail_action_runner.h"
#include "features/mail_list/batch_targets.h"
#include "features/mail_list/mail_row_look.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/text/text_bounds.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mail_panes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// What a toggling button shows: its text and the name of its icon. Both depend on the rows
// selected at the time.
struct Target {
    QString label;
    QString icon;
};

// Asks batchReadTarget(), the same function the click handlers call, so the label names the action
// a press will run on the same rows. Any answer but markRead is shown as "Mark unread".
Target readTarget(const QList<MailRow> &rows, bool zh)
{
    if (batchReadTarget(rows) == MailAction::markRead)
        return {zh ? QStringLiteral("标记已读") : QStringLiteral("Mark read"), QStringLiteral("mark_email_read")};
    return {zh ? QStringLiteral("标记未读") : QStringLiteral("Mark unread"), QStringLiteral("mark_email_unread")};
}

// The star counterpart of readTarget(): label and click both rest on batchStarTarget(). The icon
// pictures the action's current side, an outline while the press would star and a filled star
// while it would unstar.
Target starTarget(const QList<MailRow> &rows, bool zh)
{
    if (batchStarTarget(rows) == MailAction::star)
        return {zh ? QStringLiteral("标星") : QStringLiteral("Star"), QStringLiteral("star_outline")};
    return {zh ? QStringLiteral("取消星标") : QStringLiteral("Unstar"), QStringLiteral("star")};
}

QString countTitle(int count, bool zh)
{
    return zh ? QStringLiteral("已选 %1 封").arg(count) : QStringLiteral("%1 selected").arg(count);
}

QString selectAllLabel(int total, bool zh)
{
    return zh ? QStringLiteral("全选（本页 %1 封）").arg(total) : QStringLiteral("Select all (%1 loaded)").arg(total);
}

// Shared by the info chip and the note in the preview, which both appear when the selection has no
// rows to show.
QString goneNote(bool zh)
{
    return zh ? QStringLiteral("选中的邮件已经不在当前列表里了") : QStringLiteral("The selected messages are no longer in this list");
}

// A small icon and a muted label in a pill on the highest surface tone.
QWidget *statChip(const QString &icon, const QString &text, const QString &key, QWidget *parent)
{
    auto *chip = new QFrame(parent);
    // The name has to be set before the style rule below is built, because the rule selects the
    // chip by it. Chips without a key share the name "selectionStat".
    chip->setObjectName(key.isEmpty() ? QStringLiteral("selectionStat") : key);
    chip->setAttribute(Qt::WA_StyledBackground);
    // Read back by MailSelectionPane::statTexts(), which also uses the presence of this property
    // to recognise a chip.
    chip->setProperty("statText", text);
    auto *layout = new QHBoxLayout(chip);
    layout->setContentsMargins(10, 4, 12, 4);
    layout->setSpacing(6);
    layout->addWidget(new IconView(icon, 14, ColorRole::onSurfaceVariant, chip));
    auto *label = plainLabel(text, chip);
    applyTextStyle(label, TextStyle::labelMedium);
    KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    layout->addWidget(label);
    // Selecting by object name keeps the background and radius off the icon and label inside; a
    // QLabel is itself a QFrame, so a bare QFrame rule would reach it too.
    KitTheme::watch(chip, [chip](const ThemeData &theme) {
        chip->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 14px; }")
                                .arg(chip->objectName(), cssColor(theme.color(ColorRole::surfaceContainerHighest))));
    });
    return chip;
}

// One selected mail in the preview; a click takes it out of the selection.
class PreviewEntry : public QWidget {
public:
    PreviewEntry(const MailRow &row, bool zh, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("selectionPreviewEntry"));
        setCursor(Qt::PointingHandCursor);
        // The display name wins, then the address. The emptiness test comes after bounding, so a
        // text that bounds down to nothing also gets the placeholder.
        QString sender = TextBounds::boundLine(row.name.isEmpty() ? row.sendEmail : row.name);
        if (sender.isEmpty())
            sender = MailRowLook::unknown(zh);
        setAccessibleName(sender + QStringLiteral(", ") + MailRowLook::subjectText(row));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 6, 12, 6);
        layout->setSpacing(10);
        auto *avatar = new QLabel(this);
        avatar->setFixedSize(24, 24);
        // The initial comes from the text shown but the colour from the address, so two mails from
        // one address share a colour even when their display names differ.
        avatar->setPixmap(avatarPixmap(InstanceColors::initial(sender), AvatarColors::of(row.sendEmail), 24,
                                       devicePixelRatioF()));
        layout->addWidget(avatar, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto *name = new EmailAddressText(sender, TextStyle::bodyMedium, QFont::Bold, 1, Qt::ElideRight, this);
        name->setObjectName(QStringLiteral("selectionPreviewSender"));
        texts->addWidget(name);
        auto *subject = plainLabel(MailRowLook::subjectText(row), this);
        subject->setObjectName(QStringLiteral("selectionPreviewSubject"));
        applyTextStyle(subject, TextStyle::bodySmall);
        KitTheme::bindColor(subject, ColorRole::onSurfaceVariant);
        // With an Ignored width the label's text no longer counts towards the entry's minimum
        // width, so a long subject is cut to the space available instead of widening the preview
        // beyond its scroll area.
        subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(subject);
        layout->addLayout(texts, 1);
        layout->addWidget(new IconView(QStringLiteral("close"), 16, ColorRole::onSurfaceVariant, this));
    }

    // Draws a filled circle with a centred white initial. The pixmap is allocated in device pixels
    // but painted in logical ones: size 24 at a ratio of 2 gives 48 by 48 pixels, while the circle
    // is still drawn as 24 by 24.
    static QPixmap avatarPixmap(const QString &initial, const QColor &color, int size, qreal dpr)
    {
        QPixmap pm(QSize(size, size) * dpr);
        // Must precede the painter, which takes its coordinate scale from the pixmap's ratio.
        pm.setDevicePixelRatio(dpr);
        // A new pixmap has undefined content, and the corners outside the circle are never painted
        // over.
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(0, 0, size, size));
        QFont font = textStyleFont(TextStyle::bodySmall);
        font.setWeight(QFont::DemiBold);
        // Truncates: a size of 24 gives 9.6, so a 9 pixel font.
        font.setPixelSize(int(size * 0.4));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, initial);
        return pm;
    }

protected:
    // Acts on release rather than press, and only while the pointer is still inside, so dragging
    // off the entry before letting go leaves the selection as it was.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

// Null when the widget has no ProviderScope above it, so callers test the result before using it.
std::shared_ptr<MailSelectionController> selectionOf(QWidget *context)
{
    ProviderScope *scope = ProviderScope::of(context);
    return scope ? scope->read(mailSelectionProvider.notifier) : nullptr;
}
} // namespace

// Common end point of the read, star and delete buttons of both the pane and the bar. Without a
// scope it does nothing. The batch runs detached, so this returns without waiting for its result.
void runSelectionAction(QWidget *context, MailAction action, const QList<MailRow> &rows)
{
    ProviderScope *scope = ProviderScope::of(context);
    if (!scope)
        return;
    std::function<void()> onDeleted;
    // Only a removal gets a callback that clears the selection. For the other actions onDeleted
    // stays empty, so marking or starring does not clear it from here and another action can
    // follow on the same mails.
    if (action == MailAction::remove) {
        // The callback may run after the widget tree has changed, so it holds the scope weakly and
        // does nothing once the scope is gone.
        QPointer<ProviderScope> guard(scope);
        onDeleted = [guard] {
            if (guard)
                guard->read(mailSelectionProvider.notifier)->clear();
        };
    }
    startDetached(MailActionRunner::executeBatch(context, scope->ref(), action, rows, std::move(onDeleted)));
}

// Builds the fixed skeleton once: header, statistics row, scrolling preview and action buttons.
// Most texts are left empty here because they depend on the language and the rows, which rebuild()
// handles.
MailSelectionPane::MailSelectionPane(SelectedMails selected, std::function<void()> onSelectAll, QWidget *parent)
    : QWidget(parent), _selected(std::move(selected)), _onSelectAll(std::move(onSelectAll))
{
    setObjectName(QStringLiteral("mailSelectionPane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(20, 16, 16, 12);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("selectionPaneTitle"));
    applyTextStyle(_title, TextStyle::titleLarge, QFont::DemiBold);
    header->addWidget(_title, 1);
    _selectAll = makeButton(ButtonVariant::text, QString(), {}, this);
    _selectAll->setObjectName(QStringLiteral("selectionPaneSelectAll"));
    connect(_selectAll, &QPushButton::clicked, this, [this] {
        if (_onSelectAll)
            _onSelectAll();
    });
    header->addWidget(_selectAll);
    layout->addLayout(header);

    _stats = new QWidget(this);
    _stats->setObjectName(QStringLiteral("selectionStats"));
    // Constructing the layout with a parent installs it on _stats, so no pointer is kept; later
    // code reaches it through _stats->layout().
    new QHBoxLayout(_stats);
    _stats->layout()->setContentsMargins(20, 0, 16, 12);
    _stats->layout()->setSpacing(8);
    layout->addWidget(_stats);
    layout->addWidget(new Divider(0, ColorRole::outlineVariant, 1.0, this));

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the preview widget follow the viewport's size, which the stretches added in
    // rebuildPreview() need in order to have spare height to fill.
    scroll->setWidgetResizable(true);
    _preview = new QWidget(scroll);
    _preview->setObjectName(QStringLiteral("selectionPreview"));
    _previewLayout = new QVBoxLayout(_preview);
    _previewLayout->setContentsMargins(0, 8, 0, 8);
    _previewLayout->setSpacing(0);
    scroll->setWidget(_preview);
    layout->addWidget(scroll, 1);
    layout->addWidget(new Divider(0, ColorRole::outlineVariant, 1.0, this));

    auto *actions = new QVBoxLayout();
    actions->setContentsMargins(16, 12, 16, 16);
    actions->setSpacing(8);
    _read = makeButton(ButtonVariant::tonal, QString(), {}, this);
    _read->setObjectName(QStringLiteral("selectionPaneRead"));
    _star = makeButton(ButtonVariant::tonal, QString(), {}, this);
    _star->setObjectName(QStringLiteral("selectionPaneStar"));
    _delete = makeButton(ButtonVariant::outlined, QString(), QStringLiteral("delete_outline"), this);
    _delete->setObjectName(QStringLiteral("selectionPaneDelete"));
    _clear = makeButton(ButtonVariant::text, QString(), {}, this);
    _clear->setObjectName(QStringLiteral("selectionPaneClear"));
    for (QPushButton *button : {_read, _star, _delete, _clear})
        actions->addWidget(button);
    layout->addLayout(actions);

    // The action is decided at the press, from the rows the buttons were built with.
    connect(_read, &QPushButton::clicked, this, [this] { runSelectionAction(this, batchReadTarget(_selected.rows), _selected.rows); });
    connect(_star, &QPushButton::clicked, this, [this] { runSelectionAction(this, batchStarTarget(_selected.rows), _selected.rows); });
    connect(_delete, &QPushButton::clicked, this, [this] { runSelectionAction(this, MailAction::remove, _selected.rows); });
    connect(_clear, &QPushButton::clicked, this, [this] {
        if (auto controller = selectionOf(this))
            controller->clear();
    });
    // Has to come last, since rebuild() uses the labels, buttons and layouts created above without
    // null checks.
    rebuild();
}

void MailSelectionPane::setSelected(SelectedMails selected)
{
    // A rebuild deletes and recreates the chips and preview entries, so an equal value is dropped
    // before it causes that work.
    if (selected == _selected)
        return;
    _selected = std::move(selected);
    rebuild();
}

// Returns the chip texts in the order the chips were created, which is their order on screen. The
// layout is a child of _stats too; the widget cast filters it out.
QStringList MailSelectionPane::statTexts() const
{
    QStringList texts;
    for (QObject *child : _stats->children())
        if (auto *chip = qobject_cast<QWidget *>(child); chip && chip->property("statText").isValid())
            texts << chip->property("statText").toString();
    return texts;
}

// Brings the whole pane in line with _selected. Chips and preview entries are thrown away and made
// anew, while the title and buttons are kept and only relabelled.
void MailSelectionPane::rebuild()
{
    const bool zh = localizationsOf(parentWidget() ? parentWidget() : this).isChinese();
    _title->setText(countTitle(_selected.count(), zh));
    _selectAll->setVisible(_selected.total > 0);
    _selectAll->setText(selectAllLabel(_selected.total, zh));
    _selectAll->setAccessibleName(_selectAll->text());

    QLayoutItem *item;
    // takeAt() hands over the layout item but leaves its widget alive under _stats, so both are
    // deleted. The trailing stretch has no widget, and deleting null is a no-op.
    while ((item = _stats->layout()->takeAt(0))) {
        delete item->widget();
        delete item;
    }
    // addStretch() belongs to the box layout, not to QLayout. The cast relies on the constructor
    // having installed a QHBoxLayout.
    auto *stats = static_cast<QHBoxLayout *>(_stats->layout());
    stats->addWidget(statChip(QStringLiteral("mark_email_unread"),
                              zh ? QStringLiteral("未读 %1 封").arg(_selected.unread()) : QStringLiteral("%1 unread").arg(_selected.unread()),
                              QStringLiteral("selectionStatUnread"), _stats));
    stats->addWidget(statChip(QStringLiteral("attach_file"),
                              zh ? QStringLiteral("带附件 %1 封").arg(_selected.withAttachments())
                                 : QStringLiteral("%1 with attachments").arg(_selected.withAttachments()),
                              QStringLiteral("selectionStatAttachments"), _stats));
    // The instance count is left out for a selection within one instance: a count of 1 adds no
    // chip, a count of 2 does.
    if (_selected.instances() > 1)
        stats->addWidget(statChip(QStringLiteral("dns"),
                                  zh ? QStringLiteral("%1 个实例").arg(_selected.instances())
                                     : QStringLiteral("%1 instances").arg(_selected.instances()),
                                  QStringLiteral("selectionStatInstances"), _stats));
    // The time chip is skipped when there is no span. Otherwise the two ends are formatted
    // separately and joined, first end on the left.
    if (const auto span = _selected.span()) {
        const QString from = TimeUtils::formatListTime(span->first);
        const QString to = TimeUtils::formatListTime(span->second);
        stats->addWidget(statChip(QStringLiteral("schedule"),
                                  zh ? QStringLiteral("%1 至 %2").arg(from, to) : QStringLiteral("%1 – %2").arg(from, to),
                                  QStringLiteral("selectionStatTime"), _stats));
    }
    if (_selected.rows.isEmpty())
        stats->addWidget(statChip(QStringLiteral("info"), goneNote(zh), {}, _stats));
    // Takes up the remaining width so the chips stay at the left at their own size.
    stats->addStretch(1);

    rebuildPreview(zh);

    const Target read = readTarget(_selected.rows, zh);
    const Target star = starTarget(_selected.rows, zh);
    _read->setText(read.label);
    _read->setAccessibleName(read.label);
    Icons::bindButtonIcon(_read, read.icon, ColorRole::onSecondaryContainer);
    _star->setText(star.label);
    _star->setAccessibleName(star.label);
    Icons::bindButtonIcon(_star, star.icon, ColorRole::onSecondaryContainer);
    _delete->setText(zh ? QStringLiteral("删除") : QStringLiteral("Delete"));
    _delete->setAccessibleName(_delete->text());
    _clear->setText(zh ? QStringLiteral("取消选择") : QStringLiteral("Clear selection"));
    _clear->setAccessibleName(_clear->text());
    // A selection can be active while none of its mails are in the rows. The batch actions then
    // have nothing to work on and are disabled, but clearing stays enabled as the way out of that
    // state.
    const bool any = !_selected.rows.isEmpty();
    _read->setEnabled(any);
    _star->setEnabled(any);
    _delete->setEnabled(any);
    _clear->setEnabled(true);
}

// Replaces the preview with one entry per row, or with a centred note when there are no rows. The
// caller passes the language so that the pane and its entries agree on it.
void MailSelectionPane::rebuildPreview(bool zh)
{
    QLayoutItem *item;
    while ((item = _previewLayout->takeAt(0))) {
        delete item->widget();
        delete item;
    }
    if (_selected.rows.isEmpty()) {
        auto *note = plainLabel(goneNote(zh), _preview);
        note->setObjectName(QStringLiteral("selectionGoneNote"));
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        KitTheme::bindColor(note, ColorRole::onSurfaceVariant);
        // Equal stretches above and below the note centre it vertically.
        _previewLayout->addStretch(1);
        _previewLayout->addWidget(note);
        _previewLayout->addStretch(1);
        return;
    }
    for (const MailRow &row : _selected.rows) {
        // The callback keeps just the two ids that identify the mail, not the whole row. The entry
        // stands for a selected mail, so toggling that reference takes it out of the selection.
        const MailRef ref{row.profileId, row.emailId};
        _previewLayout->addWidget(new PreviewEntry(row, zh, [this, ref] {
            if (auto controller = selectionOf(this))
                controller->toggle(ref);
        }, _preview));
    }
    // Collects the spare height below the last entry, so a short selection sits at the top instead
    // of being spread over the pane.
    _previewLayout->addStretch(1);
}

// The narrow form of the pane, with the same actions but no statistics or preview. The icons given
// here are starting values; rebuild() replaces those for read and star to match the rows.
MailSelectionBar::MailSelectionBar(SelectedMails selected, std::function<void()> onSelectAll, QWidget *parent)
    : QFrame(parent), _selected(std::move(selected)), _onSelectAll(std::move(onSelectAll))
{
    setObjectName(QStringLiteral("selectionBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(56);
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("QFrame#selectionBar { background: %1; border-top: 1px solid %2; }")
                          .arg(cssColor(theme.color(ColorRole::surfaceContainerHighest)),
                               cssColor(withOpacity(theme.color(ColorRole::outlineVariant), 0.6))));
    });
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 4, 0);
    layout->setSpacing(0);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("selectionBarTitle"));
    applyTextStyle(_title, TextStyle::titleSmall, QFont::DemiBold);
    layout->addWidget(_title, 1);
    // Buttons appear from left to right in the order of the calls below. Their tooltips are empty
    // until rebuild() sets them.
    auto add = [&](const QString &key, const QString &icon) {
        auto *button = new IconButton(icon, QString(), ColorRole::onSurfaceVariant, 22, this);
        button->setObjectName(key);
        layout->addWidget(button);
        return button;
    };
    _selectAll = add(QStringLiteral("selectionBarSelectAll"), QStringLiteral("select_all"));
    _read = add(QStringLiteral("selectionBarRead"), QStringLiteral("mark_email_read"));
    _star = add(QStringLiteral("selectionBarStar"), QStringLiteral("star_outline"));
    _delete = add(QStringLiteral("selectionBarDelete"), QStringLiteral("delete_outline"));
    _clear = add(QStringLiteral("selectionBarClear"), QStringLiteral("close"));
    connect(_selectAll, &QToolButton::clicked, this, [this] {
        if (_onSelectAll)
            _onSelectAll();
    });
    connect(_read, &QToolButton::clicked, this, [this] { runSelectionAction(this, batchReadTarget(_selected.rows), _selected.rows); });
    connect(_star, &QToolButton::clicked, this, [this] { runSelectionAction(this, batchStarTarget(_selected.rows), _selected.rows); });
    connect(_delete, &QToolButton::clicked, this, [this] { runSelectionAction(this, MailAction::remove, _selected.rows); });
    connect(_clear, &QToolButton::clicked, this, [this] {
        if (auto controller = selectionOf(this))
            controller->clear();
    });
    rebuild();
}

void MailSelectionBar::setSelected(SelectedMails selected)
{
    if (selected == _selected)
        return;
    _selected = std::move(selected);
    rebuild();
}

// Unlike the pane's version this recreates no widgets; it updates the title, tooltips, icons and
// enabled states in place.
void MailSelectionBar::rebuild()
{
    const bool zh = localizationsOf(parentWidget() ? parentWidget() : this).isChinese();
    _title->setText(countTitle(int(_selected.rows.size()), zh));
    _selectAll->setVisible(_selected.total > 0);
    const ThemeData &theme = KitTheme::theme();
    // The buttons have no visible text, so the label goes to the tooltip and the accessible name.
    // An empty icon name keeps the icon given at construction, as for select all, delete and
    // clear, whose meaning does not change with the rows.
    auto tip = [&](QToolButton *button, const QString &text, const QString &icon) {
        button->setToolTip(text);
        button->setAccessibleName(text);
        if (!icon.isEmpty())
            button->setIcon(Icons::icon(icon, theme.color(ColorRole::onSurfaceVariant), 22));
    };
    tip(_selectAll, selectAllLabel(_selected.total, zh), {});
    const Target read = readTarget(_selected.rows, zh);
    const Target star = starTarget(_selected.rows, zh);
    tip(_read, read.label, read.icon);
    tip(_star, star.label, star.icon);
    tip(_delete, zh ? QStringLiteral("删除") : QStringLiteral("Delete"), {});
    tip(_clear, zh ? QStringLiteral("取消选择") : QStringLiteral("Clear selection"), {});
    // The clear button is left out on purpose of this switch and keeps working when no rows
    // remain.
    const bool any = !_selected.rows.isEmpty();
    _read->setEnabled(any);
    _star->setEnabled(any);
    _delete->setEnabled(any);
}

// Made to be called repeatedly: each call compares the current state with the pane in place and
// creates, updates or removes it. The caller's QPointer carries the pane from one call to the next
// and becomes null by itself if the pane is destroyed elsewhere.
void updateSelectionPane(MailPanes *panes, QPointer<MailSelectionPane> &pane, ProviderWatcher &watcher,
                         const std::optional<MailListQuery> &query, const std::optional<QString> &listNode, MailListView *list)
{
    bool applies = false;
    // Without a query there is no scope to match, so applies stays false and a pane still showing
    // is taken down. With one, the selection counts only if it belongs to the scope of this query
    // and list node.
    if (query) {
        const MailSelection selection = watcher.watch(mailSelectionProvider);
        applies = selectionAppliesTo(selection, selectionScopeForQuery(*query, listNode));
    }
    if (!applies) {
        if (pane) {
            // The override is lifted before the pointer is cleared; this function does not delete
            // the pane itself.
            panes->setOverridePane(nullptr);
            pane = nullptr;
        }
        return;
    }
    const SelectedMails rows = watcher.watch(selectedRowsProvider(*query));
    // An existing pane is kept and given the new rows, so a change in the selection does not swap
    // the widget.
    if (pane) {
        pane->setSelected(rows);
        return;
    }
    QPointer<MailListView> view(list);
    ProviderWatcher *w = &watcher;
    // The watcher is tracked through a QObject pointer beside the raw one. The callback belongs to
    // the pane and can be pressed later, so it checks both the list view and the watcher before
    // touching either.
    QPointer<QObject> alive(&watcher);
    pane = new MailSelectionPane(rows, [view, w, alive] {
        // The references are read from the model at the press, not when the pane was made, so
        // mails loaded in between are selected too.
        if (view && alive)
            w->scope().read(mailSelectionProvider.notifier)->selectAll(view->model()->refs());
    }, panes);
    panes->setOverridePane(pane);
}
