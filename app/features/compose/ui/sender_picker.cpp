/*
 * Lets the user choose the mailbox a message is sent from: a field shows the current sender, and a
 * popup sheet lists the candidates by profile. The field receives its state through setSender()
 * and opens the sheet only when there is something to switch to. The sheet filters its own copy of
 * the groups, flattens the result into selectable entries and moves one highlight over them by
 * keyboard or click. A pick closes the sheet and runs the callback the field handed over, which
 * forwards the option to the field's owner; the shown sender changes only with the next
 * setSender().
 */
#include "features/compose/ui/sender_picker.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Counts accounts across groups, so two profiles with one account each give 2 and still offer a
// choice.
int candidateCount(const QList<SenderGroup> &groups)
{
    int count = 0;
    for (const SenderGroup &group : groups)
        count += int(group.accounts.size());
    return count;
}

} // namespace

// ---- SenderSheet ----

SenderSheet::SenderSheet(QList<SenderGroup> groups, std::optional<SenderOption> current,
                         std::function<void(const SenderOption &)> pick, QWidget *parent)
    : QFrame(parent, Qt::Popup), _groups(std::move(groups)), _current(std::move(current)), _pick(std::move(pick))
{
    setObjectName(QStringLiteral("sender-sheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The id in the selector keeps the border off the children: labels and the list are QFrames
    // too and would match a bare QFrame rule.
    KitTheme::watch(this, [this](const ThemeData &t) {
        setStyleSheet(QStringLiteral("QFrame#sender-sheet { background: %1; border: 1px solid %2; border-radius: 12px; }")
                          .arg(t.color(ColorRole::surfaceContainerHigh).name(), t.color(ColorRole::outlineVariant).name()));
    });
    // The language comes from the parent's dynamic "zh" property, which SenderField::setSender()
    // sets; without it the texts are English.
    const bool zh = parent && parent->property("zh").toBool();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("sender-search"));
    _search->setPlaceholderText(zh ? QStringLiteral("搜索发件邮箱") : QStringLiteral("Search sender"));
    _search->addAction(Icons::icon(QStringLiteral("search"), KitTheme::theme().color(ColorRole::onSurfaceVariant), 18),
                       QLineEdit::LeadingPosition);
    // Focus stays in the search input while the user types, so its arrow, Enter and Escape keys
    // have to be caught here to drive the list.
    _search->installEventFilter(this);
    column->addWidget(_search);
    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("sender-list"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->installEventFilter(this);
    column->addWidget(_list, 1);
    _empty = plainLabel(zh ? QStringLiteral("没有匹配的邮箱") : QStringLiteral("No matching mailbox"), this);
    _empty->setObjectName(QStringLiteral("sender-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    column->addWidget(_empty);
    // A new query changes what each position refers to, so the highlight returns to the first
    // match before the rows are rebuilt.
    connect(_search, &QLineEdit::textChanged, this, [this] {
        _highlight = 0;
        rebuild();
    });
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int flat = _rowOfFlat.indexOf(_list->row(item));
        if (flat >= 0) {
            _highlight = flat;
            pickHighlighted();
        }
    });
    rebuild();
}

// A match on the profile name keeps the whole group; otherwise only accounts whose email or name
// contains the query stay, and a group left without accounts is dropped. Case and surrounding
// blanks are ignored, and a blank query returns everything.
QList<SenderGroup> SenderSheet::filtered(const QList<SenderGroup> &groups, const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return groups;
    QList<SenderGroup> out;
    for (const SenderGroup &group : groups) {
        if (group.profile.displayName().toLower().contains(q)) {
            out << group;
            continue;
        }
        SenderGroup kept{group.profile, {}};
        for (const MailboxAccount &account : group.accounts) {
            if (account.email.toLower().contains(q) || account.name.toLower().contains(q))
                kept.accounts << account;
        }
        if (!kept.accounts.isEmpty())
            out << kept;
    }
    return out;
}

// Fills _flat and _rowOfFlat in step: entry i of _flat sits in list row _rowOfFlat[i]. Headers
// take rows but no entry, so groups with two and one options give rows 1, 2 and 4, with headers in
// 0 and 3.
void SenderSheet::rebuild()
{
    _list->clear();
    _flat.clear();
    _rowOfFlat.clear();
    for (const SenderGroup &group : filtered(_groups, _search->text())) {
        auto *header = new QListWidgetItem(group.profile.displayName(), _list);
        // Without flags a header can be neither selected nor activated.
        header->setFlags(Qt::NoItemFlags);
        QFont font = textStyleFont(TextStyle::labelSmall);
        font.setBold(true);
        header->setFont(font);
        header->setForeground(KitTheme::theme().color(ColorRole::primary));
        for (const SenderOption &option : group.options()) {
            auto *row = new QListWidgetItem(option.label(), _list);
            row->setSizeHint(QSize(0, 40));
            if (_current && *_current == option)
                row->setIcon(Icons::icon(QStringLiteral("check"), KitTheme::theme().color(ColorRole::primary), 18));
            _rowOfFlat << _list->row(row);
            _flat << option;
        }
    }
    _list->setVisible(!_flat.isEmpty());
    _empty->setVisible(_flat.isEmpty());
    // A step of 0 keeps the highlight but clamps it to the new entries and selects its row.
    moveHighlight(0);
}

// Stops at both ends instead of wrapping: with three entries, stepping down from index 2 stays at
// 2. The empty check must come first, as std::clamp needs an upper bound not below the lower one.
void SenderSheet::moveHighlight(int step)
{
    if (_flat.isEmpty())
        return;
    _highlight = std::clamp(_highlight + step, 0, int(_flat.size()) - 1);
    _list->setCurrentRow(_rowOfFlat.at(_highlight));
    _list->scrollToItem(_list->currentItem(), QAbstractItemView::PositionAtCenter);
}

void SenderSheet::pickHighlighted()
{
    if (_flat.isEmpty())
        return;
    // The option and the callback are copied before close(), which schedules this sheet for
    // deletion, so the call below doesn't depend on its members.
    const SenderOption option = _flat.at(std::clamp(_highlight, 0, int(_flat.size()) - 1));
    auto pick = _pick;
    close();
    if (pick)
        pick(option);
}

// Serves both the search input and the list. Handled keys return true and go no further; the rest
// pass through, so typing still edits the query.
bool SenderSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            moveHighlight(1);
            return true;
        case Qt::Key_Up:
            moveHighlight(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            pickHighlighted();
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// ---- SenderField ----

SenderField::SenderField(std::function<void(const SenderOption &)> pick, QWidget *parent)
    : QWidget(parent), _pick(std::move(pick))
{
    setObjectName(QStringLiteral("sender-trigger"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *texts = new QWidget(this);
    texts->setObjectName(QStringLiteral("compose-sender-trigger"));
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _label = plainLabel(QString(), texts);
    applyTextStyle(_label, TextStyle::bodyMedium);
    column->addWidget(_label);
    _profile = plainLabel(QString(), texts);
    applyTextStyle(_profile, TextStyle::bodySmall);
    KitTheme::bindColor(_profile, ColorRole::onSurfaceVariant);
    column->addWidget(_profile);
    _error = plainLabel(QString(), texts);
    _error->setObjectName(QStringLiteral("sender-error"));
    KitTheme::bindColor(_error, ColorRole::error);
    column->addWidget(_error);
    row->addWidget(texts);
    _chevron = new IconView(QStringLiteral("arrow_drop_down"), 20, ColorRole::onSurfaceVariant, this);
    _chevron->setObjectName(QStringLiteral("sender-chevron"));
    row->addWidget(_chevron);
    row->addStretch(1);
}

// Shows either the sender's label and profile or, without a sender, one error text that depends on
// whether any groups exist.
void SenderField::setSender(const std::optional<SenderOption> &sender, const QList<SenderGroup> &groups, bool zh)
{
    _sender = sender;
    _groups = groups;
    _zh = zh;
    setProperty("zh", zh);
    _label->setVisible(bool(sender));
    _profile->setVisible(bool(sender));
    _error->setVisible(!sender);
    if (sender) {
        setPlainText(_label, sender->label());
        setPlainText(_profile, sender->profileName());
    } else if (groups.isEmpty()) {
        _error->setText(zh ? QStringLiteral("没有可用的发件邮箱") : QStringLiteral("No usable sender mailbox"));
    } else {
        _error->setText(zh ? QStringLiteral("发件邮箱不可用") : QStringLiteral("Sender address unavailable"));
    }
    // canOpen() reads _sender and _groups, so this has to follow their assignment above.
    _chevron->setVisible(canOpen());
    setCursor(canOpen() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Needs a current sender and at least two accounts; with a single account the chevron is hidden
// and clicks do nothing.
bool SenderField::canOpen() const { return _sender && candidateCount(_groups) > 1; }

QString SenderField::shownText() const { return _sender ? plainTextOf(_label) : _error->text(); }

void SenderField::toggleSheet()
{
    if (_sheet) {
        _sheet->close();
        return;
    }
    if (!canOpen())
        return;
    // The guarded pointer turns the callback into a no-op if the field is gone by the time it
    // runs.
    QPointer<SenderField> self(this);
    _sheet = new SenderSheet(_groups, _sender, [self](const SenderOption &option) {
        if (self && self->_pick)
            self->_pick(option);
    }, this);
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // Leaves 32 pixels of the screen free within the limits: a 360 wide screen gives 328, a 1920
    // wide one 360. The height is 60% of the screen, at most 360.
    const int width = std::clamp(screen.width() - 32, 200, 360);
    _sheet->resize(width, std::min(int(screen.height() * 0.6), 360));
    // A popup is a window of its own, so it is placed in global coordinates, 4 pixels below the
    // field.
    _sheet->move(mapToGlobal(QPoint(0, height() + 4)));
    _sheet->show();
    _sheet->search()->setFocus();
}

void SenderField::mousePressEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    toggleSheet();
}
