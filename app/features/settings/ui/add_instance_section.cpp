/*
 * Lets the user test a server address and then store it as a profile and go to its sign-in page.
 * The widgets are built at the first show; from then on the code changes the state fields _config,
 * _hasError, _testing and _creating, and refresh() carries them over to the widgets. test() and
 * create() each start a detached coroutine that holds the page through a QPointer and reports back
 * through a callback if the page still exists. A successful test fills _config, which create()
 * requires.
 */
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/settings_text.h"

#include "core/db/app_database.h"
#include "core/theme/ui/window_breakpoints.h"
#include "core/error/app_exception.h"
#include "core/ui/page_column.h"
#include "core/model/profile.h"
#include "data/repositories/profile_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "features/settings/instance_probe.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/await_value.h"
#include "platform/async/errors.h"
#include "platform/state/provider_scope.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Rethrows the stored exception to recover its type, so the pointer must not be null. Handlers are
// tried in order, which gives a ServerException its web-page check ahead of the general
// AppException case.
QString describeAddInstanceError(std::exception_ptr error, bool chinese)
{
    try {
        std::rethrow_exception(error);
    } catch (const ServerException &e) {
        // A web page where the API should be (a site's front page, a proxy's error page): its
        // markup would only bury what went wrong.
        if (e.detail() && e.detail()->trimmed().startsWith(QLatin1Char('<'))) {
            // With status 404 the text reads "(HTTP 404)"; without a status just "(HTTP)".
            const QString status = e.httpStatus() ? QStringLiteral("HTTP %1").arg(*e.httpStatus()) : QStringLiteral("HTTP");
            return chinese ? QStringLiteral("这个地址返回的是网页（%1），不是 orvale 接口").arg(status)
                           : QStringLiteral("This address answers with a web page (%1), not an orvale API").arg(status);
        }
        // A detail equal to the message is left out, since it would show the same sentence twice.
        if (e.detail() && !e.detail()->isEmpty() && *e.detail() != e.message())
            return e.message() + QLatin1Char('\n') + *e.detail();
        return e.message();
    } catch (const AppException &e) {
        if (e.detail() && !e.detail()->isEmpty() && *e.detail() != e.message())
            return e.message() + QLatin1Char('\n') + *e.detail();
        return e.message();
    } catch (...) {
        return describeError(std::current_exception());
    }
}

namespace {

bool sectionIsChinese(const QWidget *w)
{
    return localizationsOf(w).isChinese();
}

} // namespace

// Stores the callbacks and creates no child widgets. Most widget pointers have no value until
// build() runs, so the page must have been shown before test() or the widget accessors are used.
AddInstanceSection::AddInstanceSection(std::function<void()> onBack, std::function<void()> onAdded,
                                       ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent), _onBack(std::move(onBack)), _onAdded(std::move(onAdded)), _nav(std::move(navigation))
{
    setObjectName(QStringLiteral("addInstanceSection"));
}

void AddInstanceSection::showEvent(QShowEvent *event)
{
    // _address doubles as the "already built" mark: build() sets it, so showing the page again
    // keeps the typed text and the state.
    if (!_address)
        build();
    QWidget::showEvent(event);
}

// Creates all widgets once, with texts in the language found at that moment. Both cards start
// hidden, and the closing refresh() sets the first state, in which Add is disabled because no
// configuration is held.
void AddInstanceSection::build()
{
    const bool zh = sectionIsChinese(this);
    auto *layout = buildCentredColumn(this, 760, false, 8);
    QWidget *column = layout->parentWidget();

    // In the narrow layout the settings bar's back arrow does the same.
    if (_onBack && WindowBreakpoints::panesOf(this)) {
        // The pane layout is checked just this once, so resizing the window later neither adds nor
        // removes this button.
        auto *back = makeButton(ButtonVariant::text, zh ? QStringLiteral("实例") : QStringLiteral("Instances"),
                                QStringLiteral("arrow_back"), column);
        back->setObjectName(QStringLiteral("add-instance-back"));
        connect(back, &QPushButton::clicked, this, [this] {
            if (_onBack)
                _onBack();
        });
        layout->addWidget(back, 0, Qt::AlignLeft);
        layout->addSpacing(8);
    }

    auto *form = new QWidget(column);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);
    formLayout->setSpacing(8);
    formLayout->addWidget(settingsSmallText(zh ? QStringLiteral("服务器地址") : QStringLiteral("Server address"), ColorRole::onSurfaceVariant, form));
    _address = iconTextField(form, QStringLiteral("add-instance-address"), QStringLiteral("dns"), 40);
    _address->setPlaceholderText(QStringLiteral("https://mail.example.com/api"));
    _address->setAccessibleName(zh ? QStringLiteral("服务器地址") : QStringLiteral("Server address"));
    _address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    formLayout->addWidget(_address);
    formLayout->addWidget(settingsSmallText(zh ? QStringLiteral("备注名") : QStringLiteral("Nickname"), ColorRole::onSurfaceVariant, form));
    _nickname = iconTextField(form, QStringLiteral("add-instance-nickname"), QStringLiteral("label"), 40);
    _nickname->setAccessibleName(zh ? QStringLiteral("备注名") : QStringLiteral("Nickname"));
    formLayout->addWidget(_nickname);
    formLayout->addWidget(settingsSmallText(zh ? QStringLiteral("留空时用站点标题或邮箱")
                                       : QStringLiteral("Falls back to the site title or your email"), ColorRole::onSurfaceVariant, form));
    auto *testRow = new QHBoxLayout();
    _test = makeButton(ButtonVariant::outlined, zh ? QStringLiteral("测试连接") : QStringLiteral("Test connection"),
                       QStringLiteral("podcasts"), form);
    _test->setObjectName(QStringLiteral("add-instance-test"));
    // This label takes the place of the test button while a test runs; refresh() shows one or the
    // other.
    _testing_label = settingsSmallText(zh ? QStringLiteral("测试中…") : QStringLiteral("Testing…"), ColorRole::onSurfaceVariant, form);
    _testing_label->setObjectName(QStringLiteral("add-instance-testing"));
    _testing_label->setVisible(false);
    testRow->addWidget(_test);
    testRow->addWidget(_testing_label);
    testRow->addStretch(1);
    formLayout->addLayout(testRow);
    layout->addWidget(new SettingsGroup(QList<QWidget *>{form}, column));
    layout->addSpacing(12);

    _connected = makeCard(column, QStringLiteral("add-instance-connected"));
    // The cast isn't checked at run time, so it relies on makeCard() giving the card a
    // QVBoxLayout. The same holds for the error card below.
    _connectedRows = static_cast<QVBoxLayout *>(_connected->layout());
    _connected->setVisible(false);
    layout->addWidget(_connected);
    layout->addSpacing(12);

    _errorCard = makeCard(column, QStringLiteral("add-instance-error"), ColorRole::errorContainer);
    auto *errorHead = new QHBoxLayout();
    errorHead->addWidget(new IconView(QStringLiteral("error_outline"), 20, ColorRole::onErrorContainer, _errorCard));
    auto *errorTitle = plainLabel(zh ? QStringLiteral("连接失败") : QStringLiteral("Connection failed"), _errorCard);
    applyTextStyle(errorTitle, TextStyle::titleSmall);
    KitTheme::bindColor(errorTitle, ColorRole::onErrorContainer);
    errorHead->addWidget(errorTitle, 1);
    static_cast<QVBoxLayout *>(_errorCard->layout())->addLayout(errorHead);
    // Starts empty; showError() fills it before the card becomes visible.
    _errorText = settingsSmallText(QString(), ColorRole::onErrorContainer, _errorCard);
    _errorText->setObjectName(QStringLiteral("add-instance-error-text"));
    // Lets the user select and copy the error text.
    _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _errorCard->layout()->addWidget(_errorText);
    _errorCard->layout()->addWidget(settingsSmallText(zh ? QStringLiteral("请检查服务器地址与网络。")
                                                 : QStringLiteral("Check the server address and your network."), ColorRole::onErrorContainer, _errorCard));
    _errorCard->setVisible(false);
    layout->addWidget(_errorCard);
    layout->addSpacing(12);

    _add = makeButton(ButtonVariant::filled, zh ? QStringLiteral("添加并登录") : QStringLiteral("Add and sign in"),
                      QStringLiteral("login"), column);
    _add->setObjectName(QStringLiteral("add-instance-create"));
    layout->addWidget(_add, 0, Qt::AlignLeft);
    layout->addSpacing(40);

    // A held configuration or error describes the address as it was, so editing the text drops it,
    // which also disables Add until another test succeeds. The condition spares a refresh on each
    // keystroke when there is nothing to drop.
    connect(_address, &QLineEdit::textChanged, this, [this] {
        if (_config || _hasError) {
            _config.reset();
            _hasError = false;
            refresh();
        }
    });
    // setFocus has two overloads; qOverload<>() picks the one without arguments. Enter moves on to
    // the nickname and doesn't start a test.
    connect(_address, &QLineEdit::returnPressed, _nickname, qOverload<>(&QWidget::setFocus));
    connect(_test, &QPushButton::clicked, this, &AddInstanceSection::test);
    connect(_add, &QPushButton::clicked, this, &AddInstanceSection::create);
    _address->setFocus();
    refresh();
}

// Brings the widgets in line with the state fields. Code that changes one of those fields must
// call this afterwards, since the setters here don't. It needs the widgets from build().
void AddInstanceSection::refresh()
{
    _test->setVisible(!_testing);
    _testing_label->setVisible(_testing);
    // Adding needs a tested configuration, and a running creation blocks a second click.
    _add->setEnabled(_config.has_value() && !_creating);
    _errorCard->setVisible(_hasError);
    _connected->setVisible(_config.has_value());
    // The connected card is rebuilt from the held configuration.
    if (_connectedBody)
        retireWidget(_connectedBody);
    // Clearing the pointer keeps the next refresh from retiring the same body twice when no
    // configuration replaces it.
    _connectedBody = nullptr;
    if (!_config)
        return;
    const bool zh = sectionIsChinese(this);
    // All rows live in one child widget, so the next refresh can replace them by retiring that
    // single widget.
    _connectedBody = new QWidget(_connected);
    _connectedRows->addWidget(_connectedBody);
    auto *rows = new QVBoxLayout(_connectedBody);
    rows->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout();
    head->addWidget(new IconView(QStringLiteral("check_circle"), 20, ColorRole::primary, _connectedBody));
    auto *title = plainLabel((zh ? QStringLiteral("已连接：") : QStringLiteral("Connected to ")) + _config->title, _connectedBody);
    title->setObjectName(QStringLiteral("add-instance-connected-title"));
    applyTextStyle(title, TextStyle::titleSmall);
    KitTheme::bindColor(title, ColorRole::onSurface);
    head->addWidget(title, 1);
    rows->addLayout(head);
    const auto row = [this, rows](const QString &label, const QString &value) {
        auto *line = new QHBoxLayout();
        auto *l = settingsSmallText(label, ColorRole::onSurfaceVariant, _connectedBody);
        l->setObjectName(QStringLiteral("add-instance-row-label"));
        // A common minimum width lines up the values of rows with short labels.
        l->setMinimumWidth(72);
        line->addWidget(l);
        line->addWidget(settingsSmallText(value, ColorRole::onSurface, _connectedBody), 1);
        rows->addLayout(line);
    };
    // The capability rows are a diagnostic card: Chinese in every language.
    row(QStringLiteral("发信"), _config->send != 0 ? QStringLiteral("关闭") : QStringLiteral("开放"));
    // Zero means open and any other value closed, as for sending above.
    row(QStringLiteral("注册"), _config->registerSwitch != 0 ? QStringLiteral("关闭") : QStringLiteral("开放"));
    // A missing domain and an empty one are treated alike and show the "not configured" text.
    const QString r2 = _config->r2Domain.value_or(QString());
    row(QStringLiteral("附件域名"), r2.isEmpty() ? QStringLiteral("未配置（走 /api/oss/）") : r2);
    row(QStringLiteral("域名"), _config->domainList.isEmpty() ? QStringLiteral("未返回（登录后再看）")
                                                             : _config->domainList.join(QStringLiteral("、")));
}

// With an exception the text argument is ignored; a null one means the text is shown as given. The
// card appears at the caller's next refresh().
void AddInstanceSection::showError(std::exception_ptr error, const QString &text)
{
    setPlainText(_errorText, error ? describeAddInstanceError(error, sectionIsChinese(this)) : text);
    _hasError = true;
}

// Changes the fields alone, so the cards stay as they are until refresh() runs.
void AddInstanceSection::clearOutcome()
{
    _config.reset();
    _hasError = false;
}

namespace {
// Runs one test and hands its outcome to done. Everything comes in by value because the coroutine
// outlives the call that started it: its frame keeps the probe and the address alive across the
// wait, while the QPointer doesn't keep the page alive.
QCoro::Task<void> runTest(QPointer<AddInstanceSection> page, std::shared_ptr<InstanceProbe> probe, QString address,
                          std::function<void(std::optional<WebsiteConfig>, std::exception_ptr)> done)
{
    std::optional<WebsiteConfig> config;
    std::exception_ptr failure;
    try {
        auto testing = probe->test(address);
        config = co_await testing;
    } catch (...) {
        // The exception is kept and reported after the try block, so success and failure share the
        // page check below.
        failure = std::current_exception();
    }
    // The page can be destroyed during the wait. The callbacks use it without a check of their
    // own, so this test must come before the call.
    if (page)
        done(config, failure);
}

// A list that is still loading or has failed without a value counts as not naming the profile, so
// runCreate() keeps waiting.
bool listsProfile(const AsyncValue<QList<Profile>> &profiles, const QString &id)
{
    if (!profiles.hasValue())
        return false;
    for (const auto &profile : *profiles.valueOrNull())
        if (profile.id == id)
            return true;
    return false;
}

// Stores the profile, then waits until the profile list contains it before calling done. The
// arguments are copies for the same reason as in runTest(). A StateError ends the coroutine
// without a callback; other exceptions are passed to done.
QCoro::Task<void> runCreate(QPointer<AddInstanceSection> page, std::shared_ptr<ProfileRepository> profiles, Ref ref,
                            QString address, QString nickname, QString title,
                            std::function<void(std::optional<Profile>, std::exception_ptr)> done)
{
    std::optional<Profile> created;
    std::exception_ptr failure;
    try {
        auto creating = profiles->create(address, nickname, title);
        created = co_await creating;
        // The stored list reaches the router a turn of the event loop after the write; the
        // sign-in page of an instance the router does not know yet would be sent to the
        // Inbox while another instance is signed in. Go on once the list names it.
        while (!listsProfile(ref.read(profilesProvider), created->id)) {
            // A change may be about something else, so the loop reads the list again after each
            // one. If the list already names the profile, there is no wait at all.
            auto change = state_detail::nextChange(ref, profilesProvider);
            co_await change;
        }
    } catch (const StateError &) {
        co_return; // the scope ended with the window
    } catch (...) {
        failure = std::current_exception();
    }
    if (page)
        done(created, failure);
}
} // namespace

// Checks the address in the field. A call during a running test does nothing, and a blank address
// gives an error without a request.
void AddInstanceSection::test()
{
    if (_testing)
        return;
    const QString address = _address->text().trimmed();
    if (address.isEmpty()) {
        // Goes before the error so that the connected card and the error card don't show together.
        _config.reset();
        showError(nullptr, QStringLiteral("请填写服务器地址"));
        refresh();
        return;
    }
    // The scope is looked up before _testing is set; returning after that would leave the page in
    // its testing state with nothing to end it.
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // Shared ownership lets the coroutine keep the probe after this function has returned.
    auto probe = std::make_shared<InstanceProbe>(scope->read(runtimeRegistryProvider), scope->read(configRepositoryProvider),
                                                 scope->read(databaseProvider), *scope->read(syncClockProvider));
    // Must precede the start: a QCoro task runs at once up to its first suspension, so the
    // callback could finish first, and setting the flag afterwards would leave it on.
    _testing = true;
    clearOutcome();
    refresh();
    QPointer<AddInstanceSection> self(this);
    // self is used unchecked here because runTest() calls this only while the page exists.
    startDetached(runTest(self, probe, address, [self](std::optional<WebsiteConfig> config, std::exception_ptr failure) {
        self->_testing = false;
        if (config) {
            self->_config = config;
            // The site title fills the nickname just when that field is blank or holds only
            // spaces, so a name the user typed is kept.
            if (self->_nickname->text().trimmed().isEmpty() && !config->title.isEmpty())
                self->_nickname->setText(config->title);
        } else {
            self->showError(failure, QString());
        }
        self->refresh();
    }));
}

// Needs a configuration from a successful test and ignores calls while a creation runs. The
// address and nickname are read from the fields now, so edits made during the wait don't change
// what is stored.
void AddInstanceSection::create()
{
    if (_creating || !_config)
        return;
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // Set before the coroutine starts, for the same reason as _testing in test(). It goes back to
    // false on failure alone, so after a success Add stays disabled while the page is being left.
    _creating = true;
    refresh();
    QPointer<AddInstanceSection> self(this);
    startDetached(runCreate(self, scope->read(profileRepositoryProvider), scope->ref(), _address->text().trimmed(),
                            _nickname->text().trimmed(), _config->title,
                            [self](std::optional<Profile> profile, std::exception_ptr failure) {
                                // The profile decides the outcome; the exception is looked at only
                                // when there is none.
                                if (!profile) {
                                    self->_creating = false;
                                    self->showError(failure, QString());
                                    self->refresh();
                                    return;
                                }
                                const ScreenNavigation nav = self->_nav; // the callbacks may close this page
                                // The copy keeps the callable alive while it runs, even if the
                                // page that owns the original is destroyed by it.
                                const auto added = self->_onAdded;
                                if (added)
                                    added();
                                // From the callback on, self may be null, so this uses just the
                                // copied navigation and the profile argument. A profile with the
                                // id "p1" opens "/login/p1?next=settings".
                                nav.goTo(QStringLiteral("/login/") + profile->id + QStringLiteral("?next=settings"));
                            }));
}
