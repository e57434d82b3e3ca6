/*
 * Lets the user choose which mailboxes count, in a popup that hangs under a header chip. The
 * choice lives in the draft provider, not in the widgets: a tap only calls its notifier, and the
 * panel's watcher then runs refresh(), which rebuilds the rows from the provider's new value. The
 * chip builds a new popup and panel at each opening and holds them through a QPointer that empties
 * itself once the popup is deleted. Unread labels have watchers of their own, so a new count
 * changes one label and leaves the rows alone. Reading providers needs a ProviderScope, so panel
 * and labels put off their first read until one is found.
 */
#include "features/mail_list/ui/mailbox_filter_panel.h"

#include "core/text/ui/email_address_text.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/ui/provider_watcher.h"
#include "providers/mail_list_providers.h"
#include "providers/mailbox_totals.h"
#include "providers/profile_providers.h"

#include <QEvent>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {
QString triIcon(MailboxTriState state)
{
    switch (state) {
    case MailboxTriState::all: return QStringLiteral("check_box");
    case MailboxTriState::partial: return QStringLiteral("indeterminate_check_box");
    case MailboxTriState::none: return QStringLiteral("check_box_outline_blank");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a state
    // added later needs its own case here.
    return {};
}

// A row of the panel: the tri-state box, the title and an optional trailing label; a click
// on the row or the box runs `onTap`.
class FilterRow : public QWidget {
public:
    // The indent is added to the base margin of 4: a profile row (indent 0) starts at 4 pixels, a
    // mailbox row (indent 24) at 28.
    FilterRow(MailboxTriState state, QWidget *title, int indent, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(4 + indent, 0, 12, 0);
        layout->setSpacing(4);
        auto *box = new QToolButton(this);
        box->setObjectName(QStringLiteral("mailboxTriCheckbox"));
        box->setAutoRaise(true);
        box->setIconSize(QSize(20, 20));
        box->setIcon(Icons::icon(triIcon(state),
                                 KitTheme::theme().color(state == MailboxTriState::none ? ColorRole::onSurfaceVariant
                                                                                         : ColorRole::primary),
                                 20));
        // Keeps the state readable from outside, since it cannot be told from the icon once that
        // is set.
        box->setProperty("triState", int(state));
        // The button accepts its own mouse events, so a click on it never reaches the row's
        // mouseReleaseEvent(). It needs this connection, and one click still runs `_onTap` only
        // once.
        connect(box, &QToolButton::clicked, this, [this] { _onTap(); });
        layout->addWidget(box);
        // Callers create the title without a parent; from here the row owns it and deletes it with
        // itself.
        title->setParent(this);
        layout->addWidget(title, 1);
        setMinimumHeight(40);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that was pressed even after the pointer has left it,
        // so the rect check lets the user cancel a tap by dragging off the row.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Keyboard counterpart of the click. Other keys go to the base class, which ignores them,
        // so Escape travels up to the panel and closes it.
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            _onTap();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _onTap;
};
} // namespace

// Builds the fixed frame only: the texts, the visibility of the header and the rows all come from
// refresh(), which can therefore run again after a change of language or data.
MailboxFilterPanel::MailboxFilterPanel(std::function<void()> onClose, QWidget *parent)
    : QFrame(parent), _onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("mailboxFilterPanel"));
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    _empty = new QLabel(this);
    _empty->setObjectName(QStringLiteral("mailboxFilterEmpty"));
    KitTheme::bindColor(_empty, ColorRole::onSurfaceVariant);
    layout->addWidget(_empty);

    _header = new QWidget(this);
    auto *header = new QHBoxLayout(_header);
    header->setContentsMargins(8, 0, 0, 0);
    auto *title = new QLabel(_header);
    title->setObjectName(QStringLiteral("mailboxFilterTitle"));
    applyTextStyle(title, TextStyle::titleSmall);
    header->addWidget(title, 1);
    _selectAll = makeButton(ButtonVariant::text, QString(), {}, _header);
    _selectAll->setObjectName(QStringLiteral("mailboxFilterSelectAll"));
    header->addWidget(_selectAll);
    auto *close = new IconButton(QStringLiteral("close"), QString(), ColorRole::onSurfaceVariant, 18, _header);
    close->setObjectName(QStringLiteral("mailboxFilterClose"));
    header->addWidget(close);
    layout->addWidget(_header);
    _hint = new QLabel(this);
    applyTextStyle(_hint, TextStyle::labelSmall);
    KitTheme::bindColor(_hint, ColorRole::outline);
    layout->addWidget(_hint);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *rows = new QWidget(scroll);
    // `_rows` lays out the content of the scroll area, so the rows scroll while the header and the
    // hint stay in place.
    _rows = new QVBoxLayout(rows);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);

    // The lambda reads `_watcher` when clicked, not now, so it may be connected before the watcher
    // is created below.
    connect(_selectAll, &QPushButton::clicked, this,
            [this] { _watcher->scope().read(mailboxFilterDraftProvider.notifier)->selectAll(); });
    connect(close, &QToolButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
    });
    // Comes after all the widgets because refresh() touches every one of them. Without a scope the
    // first fill waits for showEvent().
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    if (ProviderScope::of(this))
        refresh();
}

void MailboxFilterPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // -1 means that refresh() has not yet got as far as reading the selection. Later showings skip
    // this, as the watcher keeps the panel current from then on.
    if (_lastRejections < 0)
        refresh();
}

void MailboxFilterPanel::clearRows()
{
    QLayoutItem *item;
    // takeAt() only unhooks the item, so widget and item are freed separately. The stretch at the
    // end has no widget, and deleting null does nothing.
    while ((item = _rows->takeAt(0))) {
        delete item->widget();
        delete item;
    }
    // The stored taps belong to the rows just deleted; refresh() fills the map again together with
    // the new rows.
    _taps.clear();
}

// Redraws the whole panel from the providers. watch() also subscribes, so a change of the draft,
// the mailboxes or the profiles leads back here. Needs a reachable scope.
void MailboxFilterPanel::refresh()
{
    const bool zh = localizationsOf(parentWidget() ? parentWidget() : this).isChinese();
    // Texts that do not change with the data.
    findChild<QLabel *>(QStringLiteral("mailboxFilterTitle"))->setText(zh ? QStringLiteral("按邮箱筛选") : QStringLiteral("Filter by mailbox"));
    findChild<QToolButton *>(QStringLiteral("mailboxFilterClose"))->setToolTip(zh ? QStringLiteral("关闭") : QStringLiteral("Close"));
    findChild<QToolButton *>(QStringLiteral("mailboxFilterClose"))->setAccessibleName(zh ? QStringLiteral("关闭") : QStringLiteral("Close"));
    _hint->setText(zh ? QStringLiteral("勾一下就生效；至少留一个") : QStringLiteral("Takes effect on tap; at least one stays selected"));
    _empty->setText(zh ? QStringLiteral("没有可用邮箱") : QStringLiteral("No mailbox available"));
    _selectAll->setText(zh ? QStringLiteral("全选") : QStringLiteral("Select all"));
    _selectAll->setAccessibleName(_selectAll->text());
    const MailboxSelection selection = _watcher->watch(mailboxFilterDraftProvider);
    const MailboxesByProfile mailboxes = _watcher->watch(allMailboxesByProfileProvider);
    const QList<Profile> profiles = _watcher->watch(activeProfilesProvider);

    // A refused change shows the tooltip at once, every time.
    if (_lastRejections >= 0 && selection.rejectionCount() > _lastRejections) {
        ++_refusalsShown;
        QToolTip::showText(mapToGlobal(QPoint(width() / 2, 24)),
                           zh ? QStringLiteral("至少留一个邮箱") : QStringLiteral("At least one mailbox has to stay selected"), this);
    }
    // The first run only records the count, so refusals from before this panel opened stay silent.
    // With 3 at opening, -1 becomes 3 without a tooltip; a refused tap gives 4 > 3 and shows it,
    // the next gives 5 > 4 and shows it again.
    _lastRejections = selection.rejectionCount();

    // Has to come before the early return below, or a selection that became empty would leave its
    // old rows standing.
    clearRows();
    const bool empty = selection.available().isEmpty();
    _empty->setVisible(empty);
    _header->setVisible(!empty);
    _hint->setVisible(!empty);
    if (empty)
        return;
    _selectAll->setEnabled(!selection.isAll());

    // A profile without an entry gets an empty list, so its rows are still built from whatever
    // boxesOfProfile() returns for no accounts.
    auto accountsOf = [&](const QString &profileId) {
        for (const auto &[id, accounts] : mailboxes)
            if (id == profileId)
                return accounts;
        return QList<MailboxAccount>{};
    };
    auto *host = _rows->parentWidget();
    for (const QString &profileId : profileOrderOf(selection.available())) {
        // The id stands in as the title while the active profiles do not include this one.
        QString name = profileId;
        for (const Profile &profile : profiles)
            if (profile.id == profileId)
                name = profile.displayName();
        auto *title = plainLabel(name, nullptr);
        applyTextStyle(title, TextStyle::bodyMedium, QFont::DemiBold);
        // The key serves both as the `rowTitle` property and in `_taps`, so a string from
        // rowTitles() can be handed straight to tapRow().
        const QString key = QStringLiteral("profile:") + name;
        auto tapProfile = [this, profileId] {
            _watcher->scope().read(mailboxFilterDraftProvider.notifier)->toggleProfile(profileId);
        };
        _taps.insert(key, tapProfile);
        auto *row = new FilterRow(selection.profileState(profileId), title, 0, tapProfile, host);
        row->setObjectName(QStringLiteral("mailboxFilterProfileRow"));
        row->setAccessibleName(name);
        row->setProperty("rowTitle", key);
        _rows->addWidget(row);

        const QList<MailboxAccount> accounts = accountsOf(profileId);
        for (const MailboxFilter &box : boxesOfProfile(profileId, accounts)) {
            QString text;
            // Account id 0 stands for the profile as a whole, so the row has no address to show
            // and its unread label stays empty.
            if (box.accountId == 0) {
                text = zh ? QStringLiteral("全部邮箱") : QStringLiteral("All mailboxes");
            } else {
                const auto account = MailboxListX::byId(accounts, box.accountId);
                // An account that is not in the list is shown by its number: account 7 of profile
                // p1 then reads "7" and has the key "box:p1/7".
                text = account ? account->email : QString::number(box.accountId);
            }
            auto *label = new QWidget();
            auto *line = new QHBoxLayout(label);
            line->setContentsMargins(0, 0, 0, 0);
            // The address takes the spare width and is cut at its right end, so the unread count
            // beside it keeps its room.
            line->addWidget(new EmailAddressText(text, TextStyle::bodyMedium, QFont::DemiBold, 1, Qt::ElideRight, label), 1);
            line->addWidget(new MailboxUnreadLabel(box, label));
            const QString boxKey = QStringLiteral("box:") + profileId + QLatin1Char('/') + text;
            // `box` is captured by value because the list it refers to ends with the loop, while
            // the tap runs much later.
            auto tapBox = [this, box] { _watcher->scope().read(mailboxFilterDraftProvider.notifier)->toggle(box); };
            _taps.insert(boxKey, tapBox);
            // A mailbox is either chosen or not; the partial state occurs only on profile rows.
            const bool chosen = selection.selected().contains(box);
            auto *boxRow = new FilterRow(chosen ? MailboxTriState::all : MailboxTriState::none, label, 24, tapBox, host);
            boxRow->setObjectName(QStringLiteral("mailboxFilterBoxRow"));
            boxRow->setAccessibleName(text);
            boxRow->setProperty("rowTitle", boxKey);
            _rows->addWidget(boxRow);
        }
    }
    // Takes the spare height, so a few rows stay together at the top instead of spreading out.
    _rows->addStretch(1);
}

MailboxUnreadLabel::MailboxUnreadLabel(MailboxFilter mailbox, QWidget *parent)
    : QLabel(parent), _mailbox(std::move(mailbox))
{
    setObjectName(QStringLiteral("mailboxUnreadLabel"));
    setProperty("accountId", _mailbox.accountId);
    applyTextStyle(this, TextStyle::labelSmall);
    KitTheme::bindColor(this, ColorRole::error);
}

// The constructor watches nothing; being shown is what starts the count. Further showings just
// read it again through the same watcher.
void MailboxUnreadLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    refresh();
}

void MailboxUnreadLabel::refresh()
{
    if (_mailbox.accountId == 0)
        return;
    // Created on the first run that finds a scope and reused afterwards; without a scope the label
    // stays empty and the next showing tries again.
    if (!_watcher) {
        if (!ProviderScope::of(this))
            return;
        _watcher = new ProviderWatcher(this, [this] { refresh(); });
    }
    // A count that cannot be read is treated as 0, so a failing provider leaves the label blank
    // and the row usable.
    try {
        _count = _watcher->watch(mailboxUnreadProvider(MailboxKey{_mailbox.accountId, _mailbox.profileId}));
    } catch (...) {
        _count = 0;
    }
    const bool zh = localizationsOf(this).isChinese();
    // Empty (no width) while there is nothing unread.
    setText(_count > 0 ? (zh ? QStringLiteral("未读 %1") : QStringLiteral("%1 unread")).arg(_count) : QString());
}

QStringList MailboxFilterPanel::rowTitles() const
{
    QStringList titles;
    for (int i = 0; i < _rows->count(); ++i)
        if (QWidget *w = _rows->itemAt(i)->widget())
            titles << w->property("rowTitle").toString();
    return titles;
}

void MailboxFilterPanel::tapRow(const QString &title)
{
    // An unknown title yields an empty function and does nothing. `tap` is a copy, so it outlives
    // a refresh() that clears `_taps` while it runs.
    if (auto tap = _taps.value(title))
        tap();
}

void MailboxFilterPanel::keyPressEvent(QKeyEvent *event)
{
    // Escape counts as handled even without a callback and does not travel further up.
    if (event->key() == Qt::Key_Escape) {
        if (_onClose)
            _onClose();
        return;
    }
    QFrame::keyPressEvent(event);
}

MailboxFilterHeaderButton::MailboxFilterHeaderButton(int count, QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("mailboxFilterHeaderButton"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(36);
    // The icon and the style sheet hold fixed colours, so both have to be made again for each
    // theme.
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setIcon(Icons::icon(QStringLiteral("filter_list"), theme.color(ColorRole::primary), 18));
        setStyleSheet(QStringLiteral("QPushButton#mailboxFilterHeaderButton { border: 1px solid %1; border-radius: 18px;"
                                     " padding: 4px 12px; color: %2; background: transparent; }")
                          .arg(cssColor(theme.color(ColorRole::outlineVariant)), cssColor(theme.color(ColorRole::onSurface))));
    });
    applyTextStyle(this, TextStyle::labelLarge);
    setCount(count);
    connect(this, &QPushButton::clicked, this, &MailboxFilterHeaderButton::toggle);
}

// The count is kept as well as the text, because changeEvent() needs it to write the text again in
// a new language.
void MailboxFilterHeaderButton::setCount(int count)
{
    _count = count;
    const bool zh = localizationsOf(parentWidget() ? parentWidget() : this).isChinese();
    setText((zh ? QStringLiteral("已选 %1 个邮箱").arg(count) : QStringLiteral("%1 mailboxes selected").arg(count)) +
            QStringLiteral("  ▾"));
    setToolTip(zh ? QStringLiteral("按邮箱筛选") : QStringLiteral("Filter by mailbox"));
    setAccessibleName(text());
}

void MailboxFilterHeaderButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        setCount(_count);
}

MailboxFilterPanel *MailboxFilterHeaderButton::panel() const
{
    return _popup ? _popup->findChild<MailboxFilterPanel *>() : nullptr;
}

void MailboxFilterHeaderButton::toggle()
{
    // WA_DeleteOnClose deletes the popup a little after it closes. Until then `_popup` is set but
    // hidden, and that counts as closed.
    if (_popup && _popup->isVisible())
        closePanel();
    else
        openPanel();
}

void MailboxFilterHeaderButton::openPanel()
{
    closePanel();
    // The popup frame closes on Escape or a click elsewhere; a click on this chip closes it
    // without being replayed, so the chip toggles.
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("mailboxFilterPopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAttribute(Qt::WA_NoMouseReplay);
    popup->setProperty("lettraLanguage", QVariant());
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel's close callback outlives no popup by this guard: once the frame is gone, calling
    // it does nothing.
    QPointer<QFrame> guard(popup);
    auto *panel = new MailboxFilterPanel([guard] {
        if (guard)
            guard->close();
    }, this);
    // The panel is constructed under the chip so that its first refresh() can already look up
    // scope and language there, and only then moved into the popup, itself a child of the chip.
    panel->setParent(popup);
    layout->addWidget(panel);
    KitTheme::watch(popup, [popup](const ThemeData &theme) {
        popup->setStyleSheet(QStringLiteral("QFrame#mailboxFilterPopup { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                 .arg(cssColor(theme.color(ColorRole::surfaceContainerHigh)),
                                      cssColor(theme.color(ColorRole::outlineVariant))));
    });
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    // Leaves 32 pixels of the screen free within the limits: a width of 1280 gives 320, 300 gives
    // 268, and 180 gives 160 instead of 148.
    const int width = std::clamp(screen.width() - 32, 160, 320);
    popup->setFixedWidth(width);
    // On a screen 800 high the popup stops at 480; longer lists scroll inside the panel. Both
    // limits must be set before adjustSize() works out the size.
    popup->setMaximumHeight(int(screen.height() * 0.6));
    popup->adjustSize();
    popup->move(mapToGlobal(QPoint(0, height() + 4)));
    _popup = popup;
    popup->show();
    // Without the focus, Escape would not reach the panel's keyPressEvent().
    panel->setFocus();
}

void MailboxFilterHeaderButton::closePanel()
{
    if (_popup)
        _popup->close();
}
