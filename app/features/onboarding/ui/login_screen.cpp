/*
 * Signs the user in to one stored profile, or removes that profile when there is nowhere else to
 * go. The constructor builds two pages, a "not found" label and the form, and leaves nearly all
 * texts and visibility to refresh(), which runs on showing, on provider changes and whenever a
 * sign-in or removal starts or fails. submit() checks the fields, asks once before using plain
 * http, then hands the credentials to the repository. Both long operations run detached and report
 * back through callbacks tied to this screen; success navigates away, and failure fills the error
 * card and enables the buttons again.
 */
#include "features/onboarding/ui/login_screen.h"

#include "core/storage/token_store.h"
#include "core/ui/app_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "core/ui/guarded_task.h"
#include "core/ui/page_column.h"
#include "core/util/url_utils.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/profile_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/onboarding/login_rules.h"
#include "instance/runtime_registry.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

#include <cstdio>
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kMaxWidth = 460;

bool zhOf(const QWidget *w)
{
    return localizationsOf(w).isChinese();
}

// For texts needed at a single moment, such as a dialog's; those that stay on screen are set in
// refresh() so that they follow the language.
QString tr2(const QWidget *w, const char *zh, const char *en)
{
    return zhOf(w) ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

// A card on the given colours with a leading icon and a wrapping text.
QFrame *noticeCard(QWidget *parent, const QString &name, const QString &icon, ColorRole background, ColorRole foreground,
                   QLabel **textOut)
{
    QFrame *card = makeCard(parent, name, background);
    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(new IconView(icon, 20, foreground, card), 0, Qt::AlignTop);
    auto *text = plainLabel(QString(), card);
    text->setWordWrap(true);
    // Selectable, so that the user can copy an error text.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyTextStyle(text, TextStyle::bodyMedium);
    KitTheme::bindColor(text, foreground);
    row->addWidget(text, 1);
    // The cast is unchecked and relies on makeCard() giving the card a QVBoxLayout. The error card
    // also uses that layout to put its hint below this row.
    static_cast<QVBoxLayout *>(card->layout())->addLayout(row);
    *textOut = text;
    return card;
}

} // namespace

LoginScreen::LoginScreen(QString profileId, ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent), _profileId(std::move(profileId)), _nav(std::move(navigation))
{
    setObjectName(QStringLiteral("loginScreen"));
    setAutoFillBackground(true);
    // Read once: a sign-in reruns the router's redirects, which may move the location first.
    _next = _nav.queryValue(QStringLiteral("next"));
    // Nothing is watched before the first showing runs refresh(), so the callback cannot meet
    // half-built widgets.
    _watcher = new ProviderWatcher(this, [this] { refresh(); });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _bar = new AppBar(QString(), this);
    connect(_bar, &AppBar::backPressed, this, &LoginScreen::leave);
    outer->addWidget(_bar);
    _header = plainLabel(QString(), this);
    _header->setObjectName(QStringLiteral("loginHeader"));
    _header->setFixedHeight(24);
    _header->setContentsMargins(16, 0, 16, 0);
    applyTextStyle(_header, TextStyle::bodySmall);
    KitTheme::bindColor(_header, ColorRole::onSurfaceVariant);
    outer->addWidget(_header);

    auto *stackHolder = new QWidget(this);
    _pages = new QStackedLayout(stackHolder);
    outer->addWidget(stackHolder, 1);

    // The order of the addWidget() calls fixes the page numbers used elsewhere: 0 is this label, 1
    // is the form.
    _notFound = plainLabel(QString(), stackHolder);
    _notFound->setObjectName(QStringLiteral("loginNotFound"));
    _notFound->setAlignment(Qt::AlignCenter);
    KitTheme::bindColor(_notFound, ColorRole::onSurfaceVariant);
    _pages->addWidget(_notFound);

    auto *form = new QWidget(stackHolder);
    _pages->addWidget(form);
    // The column's widget is the parent of all the fields, so they share its limited width and are
    // deleted with it.
    auto *layout = buildCentredColumn(form, kMaxWidth, false, 16);
    QWidget *column = layout->parentWidget();

    QLabel *expiredText = nullptr;
    _expired = noticeCard(column, QStringLiteral("loginExpired"), QStringLiteral("info"), ColorRole::secondaryContainer,
                          ColorRole::onSecondaryContainer, &expiredText);
    // refresh() finds this label again by its name, so the name here and the one there have to
    // stay the same. The two other notices work alike.
    expiredText->setObjectName(QStringLiteral("loginExpiredText"));
    layout->addWidget(_expired);
    layout->addSpacing(12);

    QLabel *secureStoreText = nullptr;
    _secureStoreWarning = noticeCard(column, QStringLiteral("loginSecureStoreWarning"), QStringLiteral("warning_amber"),
                                     ColorRole::errorContainer, ColorRole::onErrorContainer, &secureStoreText);
    secureStoreText->setObjectName(QStringLiteral("loginSecureStoreWarningText"));
    layout->addWidget(_secureStoreWarning);
    layout->addSpacing(12);

    QLabel *warningText = nullptr;
    _httpWarning = noticeCard(column, QStringLiteral("loginHttpWarning"), QStringLiteral("warning_amber"),
                              ColorRole::errorContainer, ColorRole::onErrorContainer, &warningText);
    warningText->setObjectName(QStringLiteral("loginHttpWarningText"));
    layout->addWidget(_httpWarning);
    layout->addSpacing(12);

    _email = iconTextField(column, QStringLiteral("loginEmail"), QStringLiteral("alternate_email"), 44);
    // Hints for input methods such as on-screen keyboards; they do not check what is typed.
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(_email);
    layout->addSpacing(12);

    auto *passwordRow = new QHBoxLayout();
    _password = iconTextField(column, QStringLiteral("loginPassword"), QStringLiteral("lock"), 44);
    _password->setEchoMode(QLineEdit::Password);
    // Asks input methods not to predict, capitalise or store the password, which also matters
    // while it is shown in clear.
    _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                                   Qt::ImhSensitiveData);
    passwordRow->addWidget(_password, 1);
    _reveal = new IconButton(QStringLiteral("visibility_off"), QStringLiteral("显示密码"), ColorRole::onSurfaceVariant, 20, column);
    _reveal->setObjectName(QStringLiteral("loginReveal"));
    connect(_reveal, &IconButton::clicked, this, [this] {
        // The echo mode itself is the state, so no flag can drift from it. `hidden` describes the
        // field before this click: when true, the password becomes visible and the button then
        // offers to hide it.
        const bool hidden = _password->echoMode() == QLineEdit::Password;
        _password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        const QString tip = hidden ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码");
        Icons::bindButtonIcon(_reveal, hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                              ColorRole::onSurfaceVariant, 20);
        _reveal->setToolTip(tip);
        _reveal->setAccessibleName(tip);
    });
    passwordRow->addWidget(_reveal);
    layout->addLayout(passwordRow);
    layout->addSpacing(16);
    // Return leads from the address to the password and from there to submit(), so the form can be
    // completed without the mouse. qOverload picks the setFocus() that takes no reason.
    connect(_email, &QLineEdit::returnPressed, _password, qOverload<>(&QWidget::setFocus));
    connect(_password, &QLineEdit::returnPressed, this, &LoginScreen::submit);

    _errorCard = noticeCard(column, QStringLiteral("loginErrorCard"), QStringLiteral("error_outline"),
                            ColorRole::errorContainer, ColorRole::onErrorContainer, &_errorText);
    _errorText->setObjectName(QStringLiteral("loginErrorText"));
    // A second, smaller line in the same card, shown by showError() only for errors that may come
    // from a replaced session.
    _errorHint = plainLabel(QString(), _errorCard);
    _errorHint->setObjectName(QStringLiteral("loginErrorHint"));
    _errorHint->setWordWrap(true);
    applyTextStyle(_errorHint, TextStyle::bodySmall);
    KitTheme::bindColor(_errorHint, ColorRole::onErrorContainer);
    _errorCard->layout()->addWidget(_errorHint);
    _errorCard->setVisible(false);
    layout->addWidget(_errorCard);
    layout->addSpacing(12);

    _submit = makeButton(ButtonVariant::filled, QString(), QStringLiteral("login"), column);
    _submit->setObjectName(QStringLiteral("loginSubmit"));
    _submit->setMinimumHeight(44);
    connect(_submit, &QPushButton::clicked, this, &LoginScreen::submit);
    layout->addWidget(_submit);
    layout->addSpacing(12);

    auto *note = plainLabel(QStringLiteral("同一账号最多保留 10 个登录会话，多设备登录会互相顶掉最旧的那个。"), column);
    note->setObjectName(QStringLiteral("loginSessionNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    applyTextStyle(note, TextStyle::bodySmall);
    KitTheme::bindColor(note, ColorRole::onSurfaceVariant);
    layout->addWidget(note);
    layout->addSpacing(16);

    _remove = makeButton(ButtonVariant::text, QString(), QStringLiteral("delete_outline"), column);
    _remove->setObjectName(QStringLiteral("loginRemove"));
    // The rule names the disabled state too, so the button keeps the error colour while a removal
    // is running.
    KitTheme::watch(_remove, [this](const ThemeData &c) {
        setButtonStyleSheet(_remove, QStringLiteral("QPushButton[kitButton], QPushButton[kitButton]:disabled { color: %1; }")
                                         .arg(cssColor(c.color(ColorRole::error))));
    });
    connect(_remove, &QPushButton::clicked, this, &LoginScreen::removeInstance);
    layout->addWidget(_remove, 0, Qt::AlignHCenter);
    // Stays hidden until refresh() has found that there is no way back and no profile signed in.
    _remove->setVisible(false);

    _email->setFocus();
}

void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // With TAVRIN_REPORT_FIRST_FRAME set (the start-up bench), the first showing of a sign-in
    // page writes "sign in page shown" to the standard output: the start did not find the
    // profile's session.
    static bool reportPending = qEnvironmentVariableIsSet("TAVRIN_REPORT_FIRST_FRAME");
    if (reportPending) {
        // The flag is static, so one process reports at most once, however many sign-in pages it
        // shows.
        reportPending = false;
        std::fputs("sign in page shown\n", stdout);
        // Output to a pipe is buffered in blocks; without the flush a waiting reader would not see
        // the line yet.
        std::fflush(stdout);
    }
    // Has to run before the focus is chosen, because it selects the page and fills in the known
    // address.
    refresh();
    // The first field still to fill has the keyboard: the password when the address is known
    // (a password typed at once must not land behind the address).
    if (_pages->currentIndex() == 1 && _email->isVisible() && !_password->hasFocus())
        (_email->text().trimmed().isEmpty() ? _email : _password)->setFocus();
}

// Can be repeated at any time: texts first, which need no scope, then everything that depends on
// the profile. What the user has typed is left alone.
void LoginScreen::refresh()
{
    const bool zh = zhOf(this);
    _bar->setTitle(zh ? QStringLiteral("登录") : QStringLiteral("Sign in"));
    setPlainText(_notFound, zh ? QStringLiteral("还没有实例") : QStringLiteral("No instances yet"));
    _email->setPlaceholderText(zh ? QStringLiteral("邮箱") : QStringLiteral("Email"));
    _email->setAccessibleName(_email->placeholderText());
    _password->setPlaceholderText(zh ? QStringLiteral("密码") : QStringLiteral("Password"));
    _password->setAccessibleName(_password->placeholderText());
    _submit->setText(_submitting ? (zh ? QStringLiteral("登录中…") : QStringLiteral("Signing in…"))
                                 : (zh ? QStringLiteral("登录") : QStringLiteral("Sign in")));
    _submit->setAccessibleName(_submit->text());
    _submit->setEnabled(!_submitting);
    _remove->setText(zh ? QStringLiteral("删除实例") : QStringLiteral("Remove instance"));
    _remove->setAccessibleName(_remove->text());
    _remove->setEnabled(!_removing);
    setPlainText(_expired->findChild<QLabel *>(QStringLiteral("loginExpiredText")),
                 zh ? QStringLiteral("这个实例的登录已失效，重新登录即可 —— 不影响其他实例。")
                    : QStringLiteral("The session for this instance expired. Sign in again — other instances are unaffected."));
    setPlainText(_secureStoreWarning->findChild<QLabel *>(QStringLiteral("loginSecureStoreWarningText")),
                 TokenStore::degradedNotice(zh));
    setPlainText(_httpWarning->findChild<QLabel *>(QStringLiteral("loginHttpWarningText")),
                 zh ? QStringLiteral("这个实例用的是未加密的 http 地址，密码会明文发送。")
                    : QStringLiteral("This instance uses plain http; your password would be sent unencrypted."));

    // Without a scope only the texts are set, and the page shown before stays.
    if (!ProviderScope::of(this))
        return;
    std::optional<Profile> profile;
    bool anySignedIn = false;
    // A failing provider is logged and leaves the defaults: with no profile the "not found" page
    // appears, and with no list nobody counts as signed in.
    try {
        profile = _watcher->watch(profileByIdProvider(_profileId));
        const auto profiles = _watcher->watch(profilesProvider);
        // While the profiles are still loading there is no value and `anySignedIn` stays false;
        // the watch brings another refresh() when they arrive.
        if (profiles.hasValue())
            for (const Profile &p : *profiles.valueOrNull())
                anySignedIn = anySignedIn || p.isLoggedIn();
    } catch (...) {
        DebugLog::write(QStringLiteral("登录页读不到实例：") + describeCurrentError());
    }
    const bool canPop = _nav.canGoBack();
    // Back is useful without history too if some profile is signed in, because leave() then opens
    // a page instead.
    _bar->setBackVisible(canPop || anySignedIn);
    if (!profile) {
        _pages->setCurrentIndex(0);
        _header->setVisible(false);
        return;
    }
    _pages->setCurrentIndex(1);
    _header->setVisible(true);
    setPlainText(_header, profile->displayName() + QStringLiteral("  ·  ") + UrlUtils::hostRoot(profile->baseUrl));
    // Done once per screen, even for a profile without an address. Otherwise a later refresh(),
    // such as the one at the start of a sign-in, would overwrite an address the user had changed.
    if (!_prefilled) {
        _prefilled = true;
        if (!profile->email.isEmpty()) {
            _email->setText(profile->email);
            // Filled while the page is shown: go on to the password.
            if (_email->hasFocus())
                _password->setFocus();
        }
    }
    _expired->setVisible(profile->needsLogin);
    // A sign-in made now lives in memory only when the secure store failed in this run.
    bool degraded = false;
    // Has its own try block, so a store that cannot be read merely hides this warning and the rest
    // of the page is still filled. It is read, not watched, so the state is checked at each
    // refresh().
    try {
        const auto tokens = ProviderScope::of(this)->read(tokenStoreProvider);
        degraded = tokens && tokens->isDegraded();
    } catch (...) {
        DebugLog::write(QStringLiteral("登录页读不到凭据存储：") + describeCurrentError());
    }
    _secureStoreWarning->setVisible(degraded);
    _httpWarning->setVisible(sendsPasswordInClear(profile->baseUrl));
    // Offered only where the user would otherwise be stuck on this page: nothing to go back to and
    // no profile signed in.
    _remove->setVisible(!canPop && !anySignedIn);
}

void LoginScreen::showRequired(const QString &message)
{
    setPlainText(_errorText, message);
    // Hides the hint a previous sign-in error may have left in the shared card.
    _errorHint->setVisible(false);
    _errorCard->setVisible(true);
}

// Used for failed removals as well as failed sign-ins, so the card shows whichever error came
// last.
void LoginScreen::showError(std::exception_ptr error)
{
    setPlainText(_errorText, describeSignInError(error));
    const bool hint = mayBeReplacedSession(error);
    setPlainText(_errorHint, zhOf(this) ? QStringLiteral("可能是其他设备登录把本次会话挤掉了（同一账号仅保留 10 个会话）。")
                                        : QStringLiteral("The sign-in may have been replaced by another device (one "
                                                         "account allows 10 sessions)."));
    _errorHint->setVisible(hint);
    _errorCard->setVisible(true);
}

// Goes through refresh() so that the button's text, accessible name and enabled state change
// together.
void LoginScreen::setSubmitting(bool submitting)
{
    _submitting = submitting;
    refresh();
}

// Only the value "settings" is recognised; anything else, including no value, leads to the list of
// all mail. For example, next=settings gives "/settings" and next=other gives "/mail/all".
QString LoginScreen::afterSignIn() const
{
    return _next == QLatin1String("settings") ? QStringLiteral("/settings") : QStringLiteral("/mail/all");
}

void LoginScreen::leave()
{
    if (_nav.canGoBack())
        _nav.back();
    else
        _nav.goTo(afterSignIn());
}

void LoginScreen::submit()
{
    // Return in the password field calls this even while the button is disabled, so a running
    // sign-in has to be checked here. The page check stops a submit when there is no profile to
    // sign in to.
    if (_submitting || _pages->currentIndex() != 1)
        return;
    // Spaces around the address are dropped, while the password is taken exactly as typed because
    // spaces may belong to it.
    const QString email = _email->text().trimmed();
    if (email.isEmpty()) {
        showRequired(tr2(this, "请填写邮箱", "Enter your email"));
        return;
    }
    const QString password = _password->text();
    if (password.isEmpty()) {
        showRequired(tr2(this, "请填写密码", "Enter your password"));
        return;
    }
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // refresh() has already judged the address, so the visible warning serves as the condition
    // here.
    if (_httpWarning->isVisible() && !_clearTextConfirmed) {
        QuestionRequest question;
        question.text = tr2(this, "这个实例用的是未加密的 http 地址，密码会明文发送。",
                            "This instance uses plain http; your password would be sent unencrypted.");
        question.cancelLabel = tr2(this, "取消", "Cancel");
        question.confirmLabel = tr2(this, "仍然登录", "Sign in anyway");
        question.destructive = true;
        // The question is answered later, so this call ends now. Confirming starts submit() again
        // from the top, which reads the fields anew and passes this point because of the flag. The
        // flag stays set, so another try after a wrong password does not ask again; cancelling
        // leaves it unset.
        startDetached(confirmThen(QPointer<QWidget>(this), question, [this] {
            _clearTextConfirmed = true;
            submit();
        }));
        return;
    }
    std::shared_ptr<AuthRepository> auth;
    // A repository that cannot be made is shown like a failed sign-in. `_submitting` is not set
    // yet, so there is nothing to undo.
    try {
        auth = scope->read(authRepositoryProvider(_profileId));
    } catch (...) {
        showError(std::current_exception());
        return;
    }
    // Clears the error of the last attempt, so that the card does not seem to belong to the new
    // one.
    _errorCard->setVisible(false);
    setSubmitting(true);
    // The callback uses `self` without a check and relies on awaitForOwner() not to call it once
    // this screen is gone.
    QPointer<LoginScreen> self(this);
    startDetached(awaitForOwner(QPointer<QObject>(self.data()), auth->loginAndApply(email, password), [self](std::exception_ptr error) {
        // On success `_submitting` stays true, so no second sign-in can start while the navigation
        // is under way.
        if (!error) {
            const ScreenNavigation nav = self->_nav; // the navigation may end this screen
            nav.goTo(self->afterSignIn());
            return;
        }
        self->showError(error);
        self->setSubmitting(false);
    }));
}

namespace {

// Drops the runtime and the token (a failure there is only logged), then the profile with its data.
QCoro::Task<void> removeInstanceData(QString profileId, std::shared_ptr<RuntimeRegistry> registry,
                                     std::shared_ptr<TokenStore> tokens, std::shared_ptr<ProfileRepository> profiles)
{
    // The parameters are taken by value so that the coroutine keeps them alive across each
    // co_await, even if the screen is closed meanwhile.
    registry->discard(profileId);
    try {
        auto removing = tokens->remove(profileId);
        co_await removing;
    } catch (...) {
        DebugLog::write(QStringLiteral("删除实例时清 token 失败（继续删 profile）：") + describeCurrentError());
    }
    // Outside the try block on purpose: if the profile itself cannot be deleted, the error reaches
    // the caller and is shown to the user.
    auto deleting = profiles->remove(profileId);
    co_await deleting;
}

} // namespace

void LoginScreen::removeInstance()
{
    if (_removing)
        return;
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // Read once, for the name in the question; a profile that is already gone ends the call
    // without asking.
    const auto profile = scope->read(profileByIdProvider(_profileId));
    if (!profile)
        return;
    // Looked up now because the navigation after a removal may end this screen, and the message
    // has to appear after that. The QPointer covers an area that goes away in between.
    QPointer<MessageArea> area(MessageArea::of(this));
    const bool zh = zhOf(this);
    const QString name = profile->displayName();
    QuestionRequest question;
    question.text = zh ? QStringLiteral("删除「") + name + QStringLiteral("」并清除它的本地缓存邮件？")
                       : QStringLiteral("Remove \"") + name + QStringLiteral("\" and all of its cached mail?");
    question.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    question.confirmLabel = zh ? QStringLiteral("删除实例") : QStringLiteral("Remove instance");
    question.destructive = true;
    QPointer<LoginScreen> self(this);
    startDetached(confirmThen(QPointer<QWidget>(this), question, [self, area, zh] {
        ProviderScope *scope = ProviderScope::of(self);
        // Checked again because the scope or the state may have changed while the question was
        // open. Only here does the removal begin, so cancelling changes nothing.
        if (!scope || self->_removing)
            return;
        self->_removing = true;
        self->refresh();
        // The three services are fetched before the work starts, so the removal itself no longer
        // needs the scope or this screen.
        auto removing = removeInstanceData(self->_profileId, scope->read(runtimeRegistryProvider),
                                           scope->read(tokenStoreProvider), scope->read(profileRepositoryProvider));
        startDetached(awaitForOwner(QPointer<QObject>(self.data()), std::move(removing), [self, area, zh](std::exception_ptr error) {
            if (error) {
                // Reset before refresh(), which enables the remove button from this flag, so the
                // user can try again.
                self->_removing = false;
                self->showError(error);
                self->refresh();
                return;
            }
            const ScreenNavigation nav = self->_nav;
            // The `next` value is not used here: it applies to a sign-in, and none took place.
            nav.goTo(QStringLiteral("/mail/all"));
            if (area)
                area->show(MessageBarRequest{zh ? QStringLiteral("删除实例") : QStringLiteral("Remove instance"),
                                             std::nullopt, 4000});
        }));
    }));
}
