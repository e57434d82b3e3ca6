/*
 * Shows the mailboxes of every instance as groups of tiles and runs their add, rename, pin and
 * delete actions. buildBlocks reads the providers and leaves a snapshot per profile in _shown;
 * openAdd and runAction work from that snapshot, so they do nothing for a profile that the last
 * build didn't include. Longer actions are detached coroutines that hold the widget through a
 * QPointer and test it again after a wait before touching it. The add dialog sends its request
 * itself and stays open on failure, handing its caller a mailbox only after success.
 */
#include "features/settings/ui/sections/mailboxes_section.h"

#include "core/error/app_exception.h"
#include "core/text/ui/email_address_text.h"
#include "core/util/url_utils.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/text_dialog.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_tile.h"
#include "features/mail_list/mail_list_location.h"
#include "features/shell/routes.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/profile_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The last stop for failures of detached work that no widget reports; the text goes to the debug
// log only.
void mailboxesLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("邮箱操作失败：") + describeError(failure));
}

// Holds the dialog opened last. As a QPointer it turns null by itself once that dialog is
// destroyed, so nothing has to reset it.
QPointer<AddMailboxDialog> &openDialog()
{
    static QPointer<AddMailboxDialog> dialog;
    return dialog;
}

// The message of a failure the section shows; other errors are passed on.
QString messageOf(std::exception_ptr failure)
{
    // Rethrowing is the way to get at the type inside an exception_ptr. With no second handler,
    // anything but an AppException leaves this function again, and the caller must be ready to
    // catch it.
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        return e.message();
    }
}
} // namespace

// ---- AddMailboxDialog ---------------------------------------------------------------------------

AddMailboxDialog::AddMailboxDialog(Options options, QWidget *parent) : QDialog(parent), _options(std::move(options))
{
    setObjectName(QStringLiteral("mailbox-add-dialog"));
    const bool zh = _options.zh;
    setWindowTitle(zh ? QStringLiteral("添加邮箱") : QStringLiteral("Add mailbox"));
    // Starting value only: a 400 reply to submit switches it on later, and from then on the dialog
    // offers just the web route.
    _humanCheck = _options.choices.humanCheck;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *title = plainLabel(windowTitle(), this);
    applyTextStyle(title, TextStyle::titleLarge);
    column->addWidget(title);

    _banner = new QWidget(this);
    _banner->setObjectName(QStringLiteral("mailbox-add-human-check"));
    auto *bannerRow = new QHBoxLayout(_banner);
    bannerRow->setContentsMargins(0, 0, 0, 0);
    bannerRow->addWidget(new IconView(QStringLiteral("info_outline"), 18, ColorRole::primary, _banner), 0, Qt::AlignTop);
    auto *bannerText = plainLabel(zh ? QStringLiteral("这台实例要求人机验证，请到网页端添加")
                                     : QStringLiteral("This instance requires a human check — add it on the web"),
                                  _banner);
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    column->addWidget(_banner);

    _input = new QLineEdit(this);
    _input->setObjectName(QStringLiteral("mailbox-add-input"));
    _input->setMinimumHeight(40);
    _input->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhEmailCharactersOnly);
    const QStringList &domains = _options.choices.domains;
    // With known domains the user types only the part before the @ and picks the rest. Without
    // them _domains stays null, the field takes a full address, and submit passes index 0 with the
    // empty list.
    if (!domains.isEmpty()) {
        _input->setPlaceholderText(zh ? QStringLiteral("添加邮箱") : QStringLiteral("Add mailbox"));
        auto *row = new QHBoxLayout();
        row->addWidget(_input, 1);
        _domains = new DropDown(this);
        _domains->setObjectName(QStringLiteral("mailbox-add-domain"));
        // Entries follow the order of the domain list, because submit hands the drop-down's index
        // to MailboxRules::newAddress together with that same list.
        for (int i = 0; i < domains.size(); ++i)
            _domains->addEntry(domains[i], i);
        row->addWidget(_domains);
        column->addLayout(row);
    } else {
        _input->setPlaceholderText(zh ? QStringLiteral("完整邮箱地址") : QStringLiteral("Full email address"));
        column->addWidget(_input);
        auto *note = plainLabel(zh ? QStringLiteral("域名列表暂不可用，请填写完整地址")
                                   : QStringLiteral("Domain list unavailable — please type the full address"),
                                this);
        applyTextStyle(note, TextStyle::bodySmall);
        KitTheme::bindColor(note, ColorRole::onSurfaceVariant);
        column->addWidget(note);
    }
    // Starts empty, and showState keeps an empty error label hidden, so it takes no room until
    // there is something to say.
    _error = plainLabel({}, this);
    _error->setObjectName(QStringLiteral("mailbox-add-error"));
    _error->setWordWrap(true);
    applyTextStyle(_error, TextStyle::bodySmall);
    KitTheme::bindColor(_error, ColorRole::error);
    column->addWidget(_error);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel = makeButton(ButtonVariant::text, zh ? QStringLiteral("取消") : QStringLiteral("Cancel"), {}, this);
    _cancel->setObjectName(QStringLiteral("mailbox-add-cancel"));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(_cancel);
    _web = makeButton(ButtonVariant::filled, zh ? QStringLiteral("在网页端添加") : QStringLiteral("Add on the web"),
                      QStringLiteral("open_in_new"), this);
    _web->setObjectName(QStringLiteral("mailbox-add-web"));
    // Opening the web page leaves the dialog open; the user closes it with Cancel.
    connect(_web, &QPushButton::clicked, this, [this] {
        if (_options.openWeb)
            _options.openWeb();
    });
    buttons->addWidget(_web);
    _submit = makeButton(ButtonVariant::filled, windowTitle(), {}, this);
    _submit->setObjectName(QStringLiteral("mailbox-add-submit"));
    connect(_submit, &QPushButton::clicked, this, &AddMailboxDialog::submit);
    // Return in the field takes the same path as the button, but isn't held back by the button
    // being disabled or hidden, which is why submit checks the state itself.
    connect(_input, &QLineEdit::returnPressed, this, &AddMailboxDialog::submit);
    buttons->addWidget(_submit);
    column->addLayout(buttons);
    // 380 for the content plus the column's left and right margins of 24 each, 428 in all. A
    // change to those margins has to be carried over here.
    setFixedWidth(380 + 48);
    // Must stay last: showState touches the banner, the error label and all three buttons, so they
    // have to exist by now.
    showState();
}

QString AddMailboxDialog::errorText() const
{
    return plainTextOf(_error);
}

// Derives the visible state from _humanCheck, _busy and the error text, so code that changes one
// of these calls it afterwards. The web and submit buttons exclude each other: exactly one of them
// is shown. While busy, the submit label becomes an ellipsis and returns to the window title
// later.
void AddMailboxDialog::showState()
{
    _banner->setVisible(_humanCheck);
    _error->setVisible(!plainTextOf(_error).isEmpty());
    _web->setVisible(_humanCheck);
    _submit->setVisible(!_humanCheck);
    _submit->setEnabled(!_busy);
    _submit->setText(_busy ? QStringLiteral("…") : windowTitle());
    _web->setEnabled(!_busy);
    _cancel->setEnabled(!_busy);
}

void AddMailboxDialog::submit()
{
    // Keeps a second Return from sending the address twice while a request runs, and blocks
    // sending once the human check is required.
    if (_busy || _humanCheck)
        return;
    const int chosen = _domains ? _domains->currentIndex() : 0;
    const MailboxRules::NewAddress address =
        MailboxRules::newAddress(_input->text(), _options.choices.domains, chosen, _options.choices.minPrefix, _options.zh);
    // Also clears the message of an earlier attempt, since address.error is empty for valid input.
    setPlainText(_error, address.error);
    if (!address.error.isEmpty() || !_options.add) {
        showState();
        return;
    }
    // Set before the coroutine starts, so the buttons are already disabled while the request is on
    // its way.
    _busy = true;
    showState();
    // The dialog and address are parameters, not captures: a coroutine copies its parameters into
    // its frame, whereas captures live in the lambda object, which is gone when submit returns.
    auto adding = [](QPointer<AddMailboxDialog> self, QString address) -> QCoro::Task<void> {
        std::optional<MailboxAccount> added;
        std::exception_ptr failure;
        try {
            auto request = self->_options.add(address);
            added = co_await request;
        } catch (...) {
            // Only stored here, so that success and failure both pass the check below that the
            // dialog still exists before either touches it.
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        self->_busy = false;
        if (!failure) {
            // Has to be set before accept(), which emits finished; the handler connected in ask
            // reads the result at that moment.
            self->_result = added;
            self->accept();
            co_return;
        }
        const bool zh = self->_options.zh;
        // Throws the stored failure again to sort it by type. Whichever branch runs, the dialog
        // stays open with the typed address, and showState at the end enables the buttons again.
        try {
            std::rethrow_exception(failure);
        } catch (const AppException &e) {
            // A 400 is taken as the instance asking for a human check. No error text is set,
            // because the banner and the web button that showState brings up carry the message.
            if (e.code() == 400) {
                self->_humanCheck = true;
            } else if (e.code() == 403) {
                setPlainText(self->_error, zh ? QStringLiteral("该账号没有添加邮箱的权限，请联系管理员")
                                              : QStringLiteral("This account may not add mailboxes — ask your administrator"));
                // Lets the owner of the dialog react to the refusal; openAdd uses this to pass the
                // denial on to the capability repository.
                if (self->_options.denied)
                    self->_options.denied();
            } else {
                setPlainText(self->_error, e.message());
            }
        } catch (const std::exception &e) {
            setPlainText(self->_error, QString::fromUtf8(e.what()));
        } catch (...) {
            setPlainText(self->_error, describeCurrentError());
        }
        self->showState();
    };
    // Errors of the request itself are handled inside the coroutine. The log gets what escapes
    // from it, such as an exception thrown by the denied callback inside the handler.
    startDetached(adding(QPointer<AddMailboxDialog>(this), address.address), mailboxesLogFailure);
}

// Gives the dialog opened last through ask, or null when there is none or it has been destroyed.
AddMailboxDialog *AddMailboxDialog::current()
{
    return openDialog();
}

// Opens the dialog and suspends until it is answered. Gives the added mailbox after an accept, and
// nullopt when the dialog is cancelled or destroyed.
QCoro::Task<std::optional<MailboxAccount>> AddMailboxDialog::ask(QWidget *parent, Options options)
{
    QPointer<AddMailboxDialog> dialog = new AddMailboxDialog(std::move(options), parent ? parent->window() : nullptr);
    // The dialog frees itself on closing, so it is held here by a QPointer and nobody has to
    // delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openDialog() = dialog;
    Completer<std::optional<MailboxAccount>> answer;
    // Deletion on close is deferred, so the dialog is still there when finished arrives and its
    // result can be read.
    connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) mutable {
        answer.complete(result == QDialog::Accepted && dialog ? dialog->result() : std::nullopt);
    });
    // Covers a dialog that goes away without finishing, for instance together with its parent
    // window; without this the awaiting coroutine would never resume.
    connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(std::nullopt); });
    // open() makes the dialog window-modal and returns at once, so the answer comes through the
    // future and no nested event loop runs.
    dialog->open();
    auto waiting = answer.future();
    std::optional<MailboxAccount> added = co_await waiting;
    co_return added;
}

// ---- MailboxesSection ---------------------------------------------------------------------------

namespace {
// One mailbox row: icon, address, optional name and a menu built from the given actions. It does
// nothing itself and hands the chosen action's key to onAction, which the section routes to
// runAction.
class MailboxTile : public QWidget {
public:
    MailboxTile(const MailboxAccount &mailbox, bool primary, const QStringList &actions, bool zh,
                std::function<void(const QString &)> onAction)
    {
        setObjectName(QStringLiteral("mailbox-tile-") + QString::number(mailbox.accountId));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 8, 8);
        row->setSpacing(16);
        row->addWidget(primary ? new IconView(QStringLiteral("star"), 20, ColorRole::primary, this)
                               : new IconView(QStringLiteral("mail_outline"), 20, ColorRole::onSurfaceVariant, this));
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *titleRow = new QHBoxLayout();
        titleRow->setSpacing(8);
        auto *address = new EmailAddressText(mailbox.email, TextStyle::bodyLarge, QFont::DemiBold, 1, Qt::ElideRight, this);
        address->setObjectName(QStringLiteral("mailbox-address"));
        titleRow->addWidget(address);
        if (primary) {
            auto *chip = plainLabel(zh ? QStringLiteral("主邮箱") : QStringLiteral("Primary"), this);
            chip->setObjectName(QStringLiteral("mailbox-primary-chip"));
            applyTextStyle(chip, TextStyle::labelSmall);
            // The chip's colours are written into its style sheet as text, so the sheet has to be
            // put together from the theme data passed to this callback.
            KitTheme::watch(chip, [chip](const ThemeData &c) {
                chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px 8px; }")
                                        .arg(cssColor(c.color(ColorRole::onPrimaryContainer)),
                                             cssColor(c.color(ColorRole::primaryContainer))));
            });
            titleRow->addWidget(chip);
        }
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        // A name equal to the address would only show the same text twice, so it gets no second
        // line.
        if (!mailbox.name.isEmpty() && mailbox.name != mailbox.email) {
            auto *name = plainLabel(mailbox.name, this);
            name->setObjectName(QStringLiteral("mailbox-name"));
            applyTextStyle(name, TextStyle::bodySmall);
            KitTheme::bindColor(name, ColorRole::onSurfaceVariant);
            texts->addWidget(name);
        }
        row->addLayout(texts, 1);
        // Without actions there is no menu button at all. That happens for the primary mailbox
        // when renaming isn't available, as pin and delete are never offered for it.
        if (actions.isEmpty())
            return;
        auto *more = new IconButton(QStringLiteral("more_vert"), zh ? QStringLiteral("更多") : QStringLiteral("More"),
                                    ColorRole::onSurfaceVariant, 20, this);
        more->setObjectName(QStringLiteral("mailbox-menu"));
        auto *menu = new QMenu(this);
        for (const QString &action : actions) {
            // mailboxActions puts delete last and always offers pin along with it, so the
            // separator has an entry above it.
            if (action == QLatin1String("delete"))
                menu->addSeparator();
            // Whatever is neither rename nor pin is labelled as delete, so a new action key needs
            // its own branch here as well as in runAction.
            const QString text = action == QLatin1String("rename") ? (zh ? QStringLiteral("改名") : QStringLiteral("Rename"))
                                 : action == QLatin1String("pin") ? (zh ? QStringLiteral("置顶") : QStringLiteral("Pin to top"))
                                                                  : (zh ? QStringLiteral("删除") : QStringLiteral("Delete"));
            QAction *entry = menu->addAction(text);
            entry->setObjectName(QStringLiteral("mailbox-menu-") + action);
            // Both values are captured by copy, because the entry can be triggered long after the
            // constructor and its loop have ended.
            QObject::connect(entry, &QAction::triggered, this, [onAction, action] { onAction(action); });
        }
        // The point (0, height) is the button's lower left corner, so the menu opens directly
        // beneath it.
        QObject::connect(more, &IconButton::clicked, this, [menu, more] { menu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
        row->addWidget(more);
    }
};

// Decides both what the menu offers and what runAction accepts. With rename and delete available,
// the primary mailbox gets rename only and any other gets rename, pin, delete. A capability in any
// state but available counts as missing, while pin depends on no capability.
QStringList mailboxActions(bool primary, const InstanceCapabilities &capabilities)
{
    QStringList actions;
    if (capabilities.hasAccountRename == ProbeState::available)
        actions << QStringLiteral("rename");
    if (!primary)
        actions << QStringLiteral("pin");
    if (!primary && capabilities.hasAccountDelete == ProbeState::available)
        actions << QStringLiteral("delete");
    return actions;
}
} // namespace

MailboxesSection::MailboxesSection(ScreenNavigation navigation, UrlOpener opener, QWidget *parent)
    : WatchedSection(QStringLiteral("mailboxesSection"), parent), _nav(std::move(navigation)), _opener(std::move(opener))
{
}

// Shows the text in the message area found for this widget. When there is none, the message is
// dropped silently.
void MailboxesSection::showMessage(const QString &text, bool error)
{
    if (MessageArea *area = MessageArea::of(this)) {
        MessageBarRequest request{text};
        request.error = error;
        area->show(request);
    }
}

// Answers from the last build: the mailbox at position 0 is the primary one, as in buildBlocks. An
// unknown profile yields an empty snapshot and an unknown account matches nothing, so both give an
// empty list, which runAction treats as a refusal.
QStringList MailboxesSection::actionsOf(const QString &profileId, qint64 accountId) const
{
    const Shown shown = _shown.value(profileId);
    for (int i = 0; i < shown.mailboxes.size(); ++i)
        if (shown.mailboxes[i].accountId == accountId)
            return mailboxActions(i == 0, shown.capabilities);
    return {};
}

QList<QWidget *> MailboxesSection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    const QList<Profile> profiles = watcher.watch(profilesProvider).valueOr({});
    // Emptied before the early return below, so no snapshot of a removed instance survives for
    // openAdd or runAction to find.
    _shown.clear();
    // The callbacks below belong to child widgets and test this pointer before they use the
    // section.
    QPointer<MailboxesSection> self(this);
    if (profiles.isEmpty()) {
        auto *first = new SettingsTile(zh ? QStringLiteral("添加第一个实例") : QStringLiteral("Add your first instance"),
                                       QStringLiteral("add"), {}, nullptr, [self] {
                                           // Navigates through a copy, so the call doesn't lean on
                                           // the section's own member while the screen changes.
                                           if (self && self->_nav.go)
                                               ScreenNavigation(self->_nav).goTo(Routes::setup);
                                       });
        first->setObjectName(QStringLiteral("mailboxes-first-instance"));
        return {new SettingsGroup(SettingsGroupHeader{zh ? QStringLiteral("邮箱") : QStringLiteral("Mailboxes"),
                                                      QStringLiteral("alternate_email"), {}, nullptr},
                                  {first})};
    }
    QList<QWidget *> blocks;
    for (const Profile &profile : profiles) {
        Shown shown;
        shown.profile = profile;
        shown.mailboxes = watcher.watch(mailboxesProvider(profile.id)).valueOr({});
        shown.capabilities = watcher.watch(capabilitiesProvider(profile.id)).valueOr(InstanceCapabilities());
        // Stored with the same mailboxes and capabilities the tiles are built from, so an action
        // is later checked against what the user sees.
        _shown.insert(profile.id, shown);
        // A reason takes the place of two things: the add button is left out, and the group header
        // shows the reason where the profile's subtitle would stand.
        const std::optional<QString> reason = MailboxRules::blockingReason(profile, shown.capabilities, zh);
        QPushButton *add = nullptr;
        if (!reason) {
            add = makeButton(ButtonVariant::text, zh ? QStringLiteral("添加邮箱") : QStringLiteral("Add mailbox"), QStringLiteral("add"));
            add->setObjectName(QStringLiteral("mailboxes-add"));
            // Captures the id by value, since the loop's profile reference is no longer valid when
            // the button is clicked.
            connect(add, &QPushButton::clicked, this, [self, id = profile.id] {
                if (self)
                    self->openAdd(id);
            });
        }
        QList<QWidget *> rows;
        if (shown.mailboxes.isEmpty())
            rows.append(new SettingsEmptyState(zh ? QStringLiteral("没有可用邮箱") : QStringLiteral("No mailbox available"),
                                               QStringLiteral("mail_outline")));
        for (int i = 0; i < shown.mailboxes.size(); ++i) {
            const MailboxAccount &mailbox = shown.mailboxes[i];
            rows.append(new MailboxTile(mailbox, i == 0, mailboxActions(i == 0, shown.capabilities), zh,
                                        [self, id = profile.id, account = mailbox.accountId](const QString &action) {
                                            if (self)
                                                self->runAction(id, account, action);
                                        }));
        }
        auto *group = new SettingsGroup(SettingsGroupHeader{profile.displayName(), {}, reason.value_or(profile.subtitle()), add}, rows);
        group->setObjectName(QStringLiteral("mailboxes-group-") + profile.id);
        blocks.append(group);
    }
    return blocks;
}

// Collects what the dialog needs from the snapshot and the services, then opens it and refreshes
// the account list once a mailbox was added. Without a watcher there is no scope to take services
// from, so it returns early.
void MailboxesSection::openAdd(const QString &profileId)
{
    if (!watcher() || !_shown.contains(profileId))
        return;
    const bool zh = isChinese();
    const Shown shown = _shown.value(profileId);
    const MailboxActionServices services = _servicesOf(watcher()->scope());
    AddMailboxDialog::Options options;
    options.zh = zh;
    options.choices = MailboxRules::addChoices(services.config->peek(profileId), shown.capabilities);
    const Profile profile = shown.profile;
    // Services, profile and language are copied into the callback, which runs while the dialog is
    // open, long after this function has returned.
    options.add = [services, profile, zh](QString address) { return MailboxActions::add(services, profile, address, zh); };
    // Runs detached, as the dialog shows its refusal message without waiting for this to finish.
    options.denied = [services, profileId] {
        startDetached(services.capabilities->noteDenied(profileId, CapabilityFlag::accountAdd), mailboxesLogFailure);
    };
    options.openWeb = [opener = _opener, base = profile.baseUrl] {
        // Only the host root of the instance address is opened. Strict parsing rejects malformed
        // text, and an address without a scheme is skipped because a browser can't be pointed at
        // it.
        const QUrl url(UrlUtils::hostRoot(base), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && opener)
            opener(url);
    };
    // Everything arrives as a parameter and so lives in the coroutine's frame until the dialog is
    // answered and the refresh is done.
    auto adding = [](QPointer<MailboxesSection> self, AddMailboxDialog::Options options, MailboxActionServices services,
                     Profile profile, bool zh) -> QCoro::Task<void> {
        auto asking = AddMailboxDialog::ask(self, options);
        const std::optional<MailboxAccount> added = co_await asking;
        // Ends here on a cancelled dialog, and also when the section went away while the dialog
        // was open.
        if (!added || !self)
            co_return;
        auto refreshing = services.accounts->refresh(profile);
        co_await refreshing;
        // The confirmation waits for the refresh to finish, and the section has to be checked
        // again because it may have gone in the meantime.
        if (self)
            self->showMessage((zh ? QStringLiteral("已添加 ") : QStringLiteral("Added ")) + added->email);
    };
    startDetached(adding(QPointer<MailboxesSection>(this), options, services, profile, zh), mailboxesLogFailure);
}

// Entry point for the tile menus. The action is checked against actionsOf first, so pin or delete
// on the primary mailbox, or an action no longer offered, is ignored even if a caller asks for it.
void MailboxesSection::runAction(const QString &profileId, qint64 accountId, const QString &action)
{
    if (!watcher() || !actionsOf(profileId, accountId).contains(action))
        return;
    const bool zh = isChinese();
    const Shown shown = _shown.value(profileId);
    // The search below always finds its mailbox, because the check above passes only for an
    // account in this same snapshot.
    MailboxAccount mailbox;
    for (const MailboxAccount &m : shown.mailboxes)
        if (m.accountId == accountId)
            mailbox = m;
    const MailboxActionServices services = _servicesOf(watcher()->scope());
    const Profile profile = shown.profile;
    QPointer<MailboxesSection> self(this);
    // Shows an AppException's message; anything else goes to the log.
    const auto onFailure = [self](std::exception_ptr failure) {
        try {
            // For anything but an AppException messageOf throws, which leads to the handler below.
            // It is called before the section is tested, so such errors reach the log even when
            // the section is gone.
            const QString message = messageOf(failure);
            if (self)
                self->showMessage(message, true);
        } catch (...) {
            mailboxesLogFailure(std::current_exception());
        }
    };

    if (action == QLatin1String("rename")) {
        TextPromptRequest request;
        request.title = zh ? QStringLiteral("改名") : QStringLiteral("Rename");
        request.initialText = mailbox.name;
        request.hint = zh ? QStringLiteral("邮箱管理") : QStringLiteral("Mailbox management");
        request.saveLabel = zh ? QStringLiteral("保存") : QStringLiteral("Save");
        request.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
        auto renaming = [](QPointer<MailboxesSection> self, TextPromptRequest request, MailboxActionServices services,
                           Profile profile, MailboxAccount mailbox, bool zh) -> QCoro::Task<void> {
            auto asking = TextDialog::ask(self, request);
            const std::optional<QString> text = co_await asking;
            if (!text || !self)
                co_return;
            // The rules judge the typed text against the present name: an error is shown and ends
            // the action, and an unchanged name ends it without a request.
            const MailboxRules::NewName name = MailboxRules::newName(*text, mailbox.name, zh);
            if (!name.error.isEmpty()) {
                self->showMessage(name.error, true);
                co_return;
            }
            if (name.unchanged)
                co_return;
            auto storing = MailboxActions::rename(services, profile, mailbox.accountId, name.name, zh);
            co_await storing;
        };
        startDetached(renaming(self, request, services, profile, mailbox, zh), onFailure);
    } else if (action == QLatin1String("pin")) {
        // Pin asks nothing first, so its task can be started directly without a coroutine around
        // it.
        startDetached(MailboxActions::pin(services, profile, accountId, zh), onFailure);
    } else if (action == QLatin1String("delete")) {
        QuestionRequest question;
        question.text = zh ? QStringLiteral("删除「") + mailbox.email + QStringLiteral("」？这个邮箱里的邮件会被一并永久删除，且无法恢复。")
                           : QStringLiteral("Delete “") + mailbox.email +
                                 QStringLiteral("”? Its mail will be permanently deleted too — this cannot be undone.");
        question.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
        question.confirmLabel = zh ? QStringLiteral("确定") : QStringLiteral("Confirm");
        question.destructive = true;
        auto deleting = [](QPointer<MailboxesSection> self, QuestionRequest question, MailboxActionServices services,
                           Profile profile, MailboxAccount mailbox, bool zh) -> QCoro::Task<void> {
            auto asking = QuestionDialog::ask(self, question);
            const bool yes = co_await asking;
            // Nothing is deleted unless the question was confirmed and the section still exists at
            // that point.
            if (!yes || !self)
                co_return;
            auto removing = MailboxActions::remove(services, profile, mailbox.accountId, zh);
            co_await removing;
            // The deletion is done by now; only the message and the navigation depend on the
            // section, so they are skipped if it has gone.
            if (!self)
                co_return;
            self->showMessage((zh ? QStringLiteral("已删除 ") : QStringLiteral("Deleted ")) + mailbox.email);
            // A list restricted to the deleted mailbox moves to the whole instance.
            const ScreenNavigation nav = self->_nav;
            // The location callback may be unset, and then no mailbox counts as pinned.
            const std::optional<PinnedMailbox> pinned = nav.location ? pinnedMailboxOf(nav.location()) : std::nullopt;
            // Both ids must match, so a list restricted to a mailbox of another instance stays
            // where it is even if the account numbers are equal.
            if (pinned && pinned->profileId == profile.id && pinned->accountId == mailbox.accountId)
                nav.goTo(Routes::mailOf(profile.id));
        };
        startDetached(deleting(self, question, services, profile, mailbox, zh), onFailure);
    }
}
