/*
 * Runs a sign-in attempt inside a widget whose body is redrawn from the current phase. The first
 * show leads to open(), which reports an expired session, finishes a redirect it was given, or
 * begins a new attempt with start(). An attempt runs in an embedded web view or in the system
 * browser, and a redirect caught by the view goes to complete(), which ends in success or error.
 * Phase changes go through setPhase(), which calls rebuild(), so the fields a screen reads must be
 * set before that call. Late answers are filtered by attempt counters and guarded pointers,
 * because callbacks and coroutines can outlive the view, the attempt or the page.
 */
#include "account/ui/sso_login_page.h"

#include "account/account_copy.h"
#include "account/browser_opener.h"
#include "copy_for.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/back_gestures.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QClipboard>
#include <QPainter>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace tavrin {
namespace {

// Both literals are decoded as UTF-8. Where the caller fills in a %1 afterwards, both languages
// must carry the placeholder, since arg() is applied to whichever text comes back.
QString ssoPageText(const char *english, const char *chinese)
{
    return copyFor(QString::fromUtf8(english), QString::fromUtf8(chinese));
}

// The label wraps, so a long message grows downwards inside the narrow column. Without a name the
// object name stays unset.
QLabel *centredText(const QString &text, TextStyle style, QWidget *parent, const QString &name = {})
{
    QLabel *label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    applyTextStyle(label, style);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// The thin bar over the provider's page; its value (0.0 to 1.0) is also its "progress" property.
class SsoProgressLine final : public QWidget {
public:
    explicit SsoProgressLine(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sso-login-progress"));
        setFixedHeight(3);
        setProperty("progress", 0.0);
    }
    // The property is the only store of the value: paintEvent() reads it back and onWebProgress()
    // compares against it. Setting a dynamic property does not repaint a plain widget, hence the
    // explicit update().
    void setValue(double value)
    {
        setProperty("progress", value);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const ThemeData &theme = KitTheme::theme();
        painter.fillRect(rect(), theme.color(ColorRole::surfaceContainerHighest));
        // The filled part is a fraction of the current width, so a resize needs no extra work: at
        // 400 pixels wide and a value of 0.25 it is 100 pixels long.
        painter.fillRect(QRectF(0, 0, width() * property("progress").toDouble(), height()), theme.color(ColorRole::primary));
    }
};

// One builder is shared by all pages of the process. It starts empty, and startWebView() reads
// empty as "use the built-in view".
SsoWebViewBuilder &webViewBuilder()
{
    static SsoWebViewBuilder builder;
    return builder;
}

// Progress redraws only for a change of at least one percent.
constexpr double kProgressStep = 0.01;

} // namespace

// Takes effect at the next startWebView(); a view already on screen stays. Passing an empty
// builder brings the built-in view back.
void SsoLoginPage::setWebViewBuilder(SsoWebViewBuilder builder)
{
    webViewBuilder() = std::move(builder);
}

// Turns a link's query into arguments. For example "mode=…&browser=1" asks for a new attempt in
// the browser, while "code=a&state=b" is an answer coming back and fills in redirect.
SsoLoginPage::Args SsoLoginPage::Args::fromRoute(const QUrlQuery &query)
{
    Args args;
    // A missing mode is passed on as nullopt, so that it stays distinct from a mode that is
    // present but empty.
    args.mode = ssoLoginModeFromWire(query.hasQueryItem(QStringLiteral("mode"))
                                         ? std::optional<QString>(query.queryItemValue(QStringLiteral("mode"), QUrl::FullyDecoded))
                                         : std::nullopt);
    // Only the exact text "1" switches the flag on; "true" or an empty value leaves it off.
    args.preferBrowser = query.queryItemValue(QStringLiteral("browser")) == QLatin1String("1");
    args.expired = query.queryItemValue(QStringLiteral("expired")) == QLatin1String("1");
    // One of the three is enough. An answer with just an error also becomes a redirect, so a
    // refused sign-in is handled by complete() like a granted one.
    if (query.hasQueryItem(QStringLiteral("code")) || query.hasQueryItem(QStringLiteral("state")) ||
        query.hasQueryItem(QStringLiteral("error"))) {
        QUrl redirect(SsoConfig{}.redirect);
        // The query is copied whole and still encoded, so an escaped "&" or "=" inside a value
        // cannot split it into further items.
        redirect.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
        args.redirect = redirect;
    }
    return args;
}

// Rebuilds a query from the map so that both entrances share the rules of fromRoute(). Values are
// escaped first because QUrlQuery expects encoded text: "a&b" goes in as "a%26b". Values pass
// through toString(), so a number 1 sets a flag, but a bool becomes "true" and does not.
SsoLoginPage::Args SsoLoginPage::Args::fromParams(const QVariantMap &params)
{
    QUrlQuery query;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value().toString())));
    return fromRoute(query);
}

// Builds the lasting frame: the title bar and an empty body that rebuild() refills. No attempt
// begins here, that waits for the first show. The flow is borrowed, and a null one means the
// shared instance.
SsoLoginPage::SsoLoginPage(Args args, SsoLoginFlow *flow, Exit exit, QWidget *parent)
    : QWidget(parent), _args(std::move(args)), _flow(flow ? flow : &SsoLoginFlow::instance()), _exit(std::move(exit))
{
    setObjectName(QStringLiteral("sso-login-page"));
    // The defaults are installed only when none of the three functions is given. A partly filled
    // Exit is kept as it is, which is why the callers test each function before using it.
    if (!_exit.canPop && !_exit.pop && !_exit.go) {
        // These functions ask the registry at the time of the call instead of keeping a copy from
        // construction, so navigation registered later is still found.
        _exit.canPop = [] {
            const auto &nav = AppExtensionRegistry::instance().navigation();
            return nav.canPop && nav.canPop();
        };
        // The application's pop takes no result, so the flag that tells success from closing is
        // dropped here. It matters only to an Exit supplied by the caller.
        _exit.pop = [](bool) {
            const auto nav = AppExtensionRegistry::instance().navigation();
            if (nav.pop)
                nav.pop();
        };
        _exit.go = [](const QString &location) {
            const auto nav = AppExtensionRegistry::instance().navigation();
            if (nav.go)
                nav.go(location);
        };
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 8, 8);
    auto *heading = new QWidget(bar);
    auto *headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(2);
    _title = plainLabel(QString(), heading);
    _title->setObjectName(QStringLiteral("sso-login-title"));
    applyTextStyle(_title, TextStyle::titleLarge);
    headingLayout->addWidget(_title);
    // Where the page shown below is: a page of another host can look exactly like the provider's.
    _addressRow = new QWidget(heading);
    _addressRow->setObjectName(QStringLiteral("sso-login-address"));
    auto *addressLayout = new QHBoxLayout(_addressRow);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(6);
    _addressIcon = new IconView(QStringLiteral("lock"), 16, ColorRole::onSurfaceVariant, _addressRow);
    addressLayout->addWidget(_addressIcon);
    _addressHost = plainLabel(QString(), _addressRow);
    _addressHost->setObjectName(QStringLiteral("sso-login-address-host"));
    _addressHost->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyTextStyle(_addressHost, TextStyle::bodyMedium);
    KitTheme::bindColor(_addressHost, ColorRole::onSurfaceVariant);
    addressLayout->addWidget(_addressHost);
    _addressForeign = plainLabel(ssoPageText("Not the ARDELON sign-in site", "不是 ARDELON 的登录网站"), _addressRow);
    _addressForeign->setObjectName(QStringLiteral("sso-login-address-foreign"));
    _addressInsecure = plainLabel(ssoPageText("Not secure (no https)", "连接不安全（不是 https）"), _addressRow);
    _addressInsecure->setObjectName(QStringLiteral("sso-login-address-insecure"));
    for (QLabel *mark : {_addressForeign, _addressInsecure}) {
        applyTextStyle(mark, TextStyle::labelMedium);
        KitTheme::bindColor(mark, ColorRole::error);
        addressLayout->addWidget(mark);
    }
    addressLayout->addStretch(1);
    _addressRow->hide();
    headingLayout->addWidget(_addressRow);
    barLayout->addWidget(heading, 1);
    // Always there: while the provider's page is shown (in a window of its own too) it is the way out.
    {
        auto *close = new IconButton(QStringLiteral("close"), ssoPageText("Close", "关闭"), ColorRole::onSurfaceVariant, 24, bar);
        close->setObjectName(QStringLiteral("sso-login-close"));
        connect(close, &QToolButton::clicked, this, [this] { leave(); });
        barLayout->addWidget(close);
    }
    layout->addWidget(bar);
    _body = new QWidget(this);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(_body, 1);
    // Esc (and the other ways back) leaves the page as its close button does.
    BackGestures::install(this, [this] {
        leave();
        return true;
    });
    // Fills in the title and the first screen. It is called directly, not through setPhase(), so
    // no phaseChanged is emitted during construction.
    rebuild();
}

bool SsoLoginPage::canPop() const
{
    return _exit.canPop && _exit.canPop();
}

// A widget can be shown many times, for instance after being hidden; _opened makes sure that only
// the first show begins an attempt. It is set before the timer fires, so a second show in between
// queues nothing.
void SsoLoginPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_opened)
        return;
    _opened = true;
    // After the page is on screen: the flow may finish at once.
    QTimer::singleShot(0, this, [this] { open(); });
}

// The order decides when several arguments are present: an expired session is reported even if a
// redirect came along. In that case and in the redirect case begin() is not called, so _request
// stays empty and the title falls back to the mode in _args.
void SsoLoginPage::open()
{
    if (_args.expired) {
        _errorCode = QStringLiteral("login_expired");
        setPhase(Phase::error);
        return;
    }
    if (_args.redirect) {
        _redirectHandled = true;
        setPhase(Phase::exchanging);
        // The handler given to startDetached() ignores its exception; complete() itself turns
        // standard exceptions into an error code for the screen.
        startDetached(complete(*_args.redirect), [](std::exception_ptr) {});
        return;
    }
    start();
}

// begin() has to come first, because both the web view and the browser take their address from
// _request.
void SsoLoginPage::start()
{
    _request = _flow->begin(_args.mode);
    _redirectHandled = false;
    // With preferBrowser set the web view is not even built. Otherwise a false return from
    // startWebView() leads to the browser with the same request.
    if (_args.preferBrowser || !startWebView())
        openInBrowser();
}

// Returns false without touching the phase when no view could be made, which leaves the choice of
// the next step to start().
bool SsoLoginPage::startWebView()
{
    _progress = 0;
    _errorCode.reset();
    _errorMessage.reset();
    // Each view's callbacks keep the number they were made with. The first view holds 1; after a
    // retry the counter is 2, so a late report from the first view no longer matches.
    const quint64 attempt = ++_webAttempt;
    QPointer<SsoLoginPage> self(this);
    // Reports of an older view (after a retry, or once the page moved on) are dropped.
    const auto current = [self, attempt] { return self && attempt == self->_webAttempt && self->_phase == Phase::web; };
    SsoWebViewConfig config;
    config.initialUrl = _request->url;
    config.onRedirect = [self, current](const QUrl &redirect) {
        if (current())
            self->onWebRedirect(redirect);
    };
    config.onProgress = [self, current](double progress) {
        if (current())
            self->onWebProgress(progress);
    };
    // A load error is only logged. The phase stays as it is, and the user can still close the page
    // or switch to the browser.
    config.onError = [](const QString &text) { DebugLog::write(QStringLiteral("登录页加载失败：") + text); };
    // A builder can fail in two ways: at once, by returning null below, or later through this
    // callback, when the page already shows the view.
    config.onUnavailable = [self, current](const QString &reason) {
        if (current())
            self->onWebUnavailable(reason);
    };
    // The window of its own was closed: as the page's close button.
    config.onClosed = [self, current] {
        // Leaving can destroy this page and the view whose callback is still running, so it waits
        // for the next turn of the event loop. The pointer is tested again there because the page
        // may have gone in the meantime.
        if (current())
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->leave();
            });
    };
    config.onAddress = [self, current](const QUrl &address) {
        if (current())
            self->onWebAddress(address);
    };
    config.windowTitle = title();
    // Until the view says otherwise, the page shown is the one the attempt begins at.
    _address = _request->url;
    QString failure;
    const SsoWebViewBuilder &builder = webViewBuilder();
    QWidget *view = builder ? builder(std::move(config), _body, &failure) : buildSsoInAppWebView(std::move(config), _body, &failure);
    if (!view) {
        DebugLog::write(QStringLiteral("内嵌登录页不可用，改用系统浏览器：") + failure);
        return false;
    }
    view->hide();
    // The view is still a child of _body at this point. rebuild() reads that parent as "not placed
    // yet" and any other parent as "already on screen, leave it alone".
    _webView = view;
    // Places the view through rebuild(), so _webView must be set before this. Being in the web
    // phase is also what lets current() accept the view's reports.
    setPhase(Phase::web);
    return true;
}

void SsoLoginPage::onWebRedirect(const QUrl &redirect)
{
    // A repeated report of the redirect must not complete the attempt twice.
    if (_redirectHandled)
        return;
    _redirectHandled = true;
    // Leaving the web phase first makes rebuild() discard the view and current() reject whatever
    // it still reports.
    setPhase(Phase::exchanging);
    startDetached(complete(redirect), [](std::exception_ptr) {});
}

void SsoLoginPage::onWebProgress(double progress)
{
    const double value = std::clamp(progress, 0.0, 1.0);
    // Stored even when nothing is redrawn, so that a newly made line starts from the latest value.
    _progress = value;
    if (!_progressLine)
        return;
    // Compared with the value drawn, not the last one reported, so small steps add up: from 0.50,
    // a report of 0.504 is skipped and 0.51 is drawn. The tiny addend keeps rounding from losing a
    // step of exactly 0.01.
    const double drawn = _progressLine->property("progress").toDouble();
    if (std::abs(value - drawn) + 1e-9 < kProgressStep)
        return;
    // The cast holds because webPhaseView(), which sets _progressLine, always stores an
    // SsoProgressLine in it.
    static_cast<SsoProgressLine *>(_progressLine.data())->setValue(value);
}

void SsoLoginPage::onWebAddress(const QUrl &address)
{
    _address = address;
    showAddress();
}

// Called on each new address and on each rebuild(), so the row follows the phase as well and
// disappears once the provider's page is gone.
void SsoLoginPage::showAddress()
{
    if (_phase != Phase::web || !_address || !_request) {
        _addressRow->hide();
        return;
    }
    // The attempt's own starting address is the yardstick for judging the page now shown.
    const SsoPageAddress where = SsoPageAddress::of(*_address, _request->url);
    _addressHost->setText(where.host);
    _addressHost->setAccessibleName(ssoPageText("Address of the page shown: %1", "当前页面的地址：%1").arg(where.host));
    _addressForeign->setVisible(!where.provider);
    _addressInsecure->setVisible(!where.secure);
    // The lock needs both conditions. The provider's page without https gets the warning icon and
    // only the "not secure" mark; another host over https gets the icon and only the "not the
    // sign-in site" mark.
    const bool trusted = where.provider && where.secure;
    _addressIcon->setName(trusted ? QStringLiteral("lock") : QStringLiteral("warning"));
    _addressIcon->setColor(trusted ? ColorRole::onSurfaceVariant : ColorRole::error);
    _addressRow->show();
}

void SsoLoginPage::onWebUnavailable(const QString &reason)
{
    DebugLog::write(QStringLiteral("内嵌登录页无法启动，改用系统浏览器：") + reason);
    openInBrowser();
}

// Continues the attempt in _request and does not begin a new one. It can be called while the web
// view is up: the change of phase discards that view.
void SsoLoginPage::openInBrowser()
{
    if (!_request)
        return;
    _browserFailure.reset();
    // Must be set before setPhase(), since rebuild() uses it to choose between the spinner and the
    // waiting screen.
    _opening = true;
    setPhase(Phase::browser);
    SchemeRegistration::ensureForThisProgram();
    startDetached(openingInBrowser(_request->url), [](std::exception_ptr) {});
}

// The address is taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<void> SsoLoginPage::openingInBrowser(QUrl url)
{
    QPointer<SsoLoginPage> self(this);
    const quint64 attempt = ++_openingAttempt;
    BrowserOpenResult result;
    try {
        auto opening = BrowserOpener::current().open(url);
        result = co_await std::move(opening);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("打开系统浏览器失败：") + QString::fromLatin1(typeid(error).name()));
        // An empty failure text still counts as a failure; the error screen then leaves out the
        // system's message but shows the link.
        result = BrowserOpenResult{false, {}};
    }
    // Dropped when the page is gone, or a newer attempt or another phase took over.
    if (!self || attempt != _openingAttempt || _phase != Phase::browser)
        co_return;
    _opening = false;
    if (result.opened) {
        // The phase is still browser and only _opening has changed, so the screen is redrawn
        // without a phaseChanged.
        rebuild();
        co_return;
    }
    if (!result.failure.isEmpty())
        DebugLog::write(QStringLiteral("系统浏览器没有打开：") + result.failure);
    // The attempt stays pending: the address opened by hand still comes back to the app.
    _browserFailure = result.failure;
    // errorMessage() prefers the message to the code; the code is cleared so that none is left
    // over from an earlier failure.
    _errorCode.reset();
    _errorMessage = ssoPageText("Could not open the browser — try again", "打不开浏览器，请稍后再试");
    setPhase(Phase::error);
}

// Needs _request to be set; both places in rebuild() that call it check this first.
QWidget *SsoLoginPage::linkRow(QWidget *parent)
{
    // The attempt's address, to open by hand in any browser on this computer.
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("sso-login-link-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *field = new QLineEdit(_request->url.toString(QUrl::FullyEncoded), row);
    field->setObjectName(QStringLiteral("sso-login-link"));
    field->setReadOnly(true);
    // Shows a long address from its beginning, so the host is visible and not the tail of the
    // query.
    field->setCursorPosition(0);
    field->setAccessibleName(ssoPageText("Sign-in address", "登录地址"));
    layout->addWidget(field, 1);
    QPushButton *copy = makeButton(ButtonVariant::tonal, ssoPageText("Copy link", "复制链接"), QStringLiteral("content_copy"), row);
    copy->setObjectName(QStringLiteral("sso-login-copy"));
    // The handler keeps its own copy of the text and is tied to the button, so it depends on
    // neither the field nor _request.
    const QString address = field->text();
    connect(copy, &QPushButton::clicked, copy, [copy, address] {
        QGuiApplication::clipboard()->setText(address);
        copy->setText(ssoPageText("Copied", "已复制"));
    });
    layout->addWidget(copy);
    return row;
}

// Ends the old attempt and clears its traces before start() begins another. A leftover
// _browserFailure would put the link row and the system's message on a later error screen that has
// nothing to do with the browser.
void SsoLoginPage::retry()
{
    _flow->cancel();
    _browserFailure.reset();
    _opening = false;
    _redirectHandled = false;
    _errorCode.reset();
    _errorMessage.reset();
    setPhase(Phase::starting);
    start();
}

// retry() may already have gone to the browser, because it is preferred or no view could be built.
// The check on the phase keeps it from being opened a second time.
void SsoLoginPage::retryThenBrowser()
{
    retry();
    if (_phase == Phase::web)
        openInBrowser();
}

// Gives up the attempt, then closes with the result false. With nothing to return to, as when the
// page was reached by a link, it goes to "/home".
void SsoLoginPage::leave()
{
    _flow->cancel();
    // A copy, because pop or go may destroy the page, and _exit with it, while its function is
    // still running.
    const Exit exit = _exit;
    if (exit.canPop && exit.canPop()) {
        if (exit.pop)
            exit.pop(false);
    } else if (exit.go) {
        exit.go(QStringLiteral("/home"));
    }
}

// Unlike leave(), this cancels nothing, reports true and falls back to "/settings".
void SsoLoginPage::done()
{
    const Exit exit = _exit;
    if (exit.canPop && exit.canPop()) {
        if (exit.pop)
            exit.pop(true);
    } else if (exit.go) {
        exit.go(QStringLiteral("/settings"));
    }
}

// Waits for the flow to finish and turns the outcome into a phase. Exceptions become error codes:
// the flow's own keep their code, other standard ones are shown as "server_error" and only their
// type name is logged.
QCoro::Task<void> SsoLoginPage::complete(QUrl redirect)
{
    QPointer<SsoLoginPage> self(this);
    std::optional<QString> code;
    bool ok = false;
    try {
        auto completing = _flow->complete(redirect);
        co_await std::move(completing);
        ok = true;
    } catch (const SsoLoginException &error) {
        code = error.code();
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("登录未完成：") + QString::fromLatin1(typeid(error).name()));
        code = QStringLiteral("server_error");
    }
    // The page may have been closed during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    if (ok) {
        _errorCode.reset();
        _errorMessage.reset();
        // The success screen is put up before the page tries to close, so listeners hear of the
        // phase either way and the screen is there if the page has to stay.
        setPhase(Phase::success);
        // Pushed over another screen: close with the result; reached by a link: stay.
        if (canPop() && _exit.pop)
            _exit.pop(true);
        co_return;
    }
    _errorCode = code;
    _errorMessage.reset();
    setPhase(Phase::error);
}

// Redraws even when the phase is unchanged, because other fields may have changed, but emits only
// on a real change. Listeners are told after the redraw and so find the new screen in place.
void SsoLoginPage::setPhase(Phase phase)
{
    const bool changed = _phase != phase;
    _phase = phase;
    rebuild();
    if (changed)
        emit phaseChanged(phase);
}

// The running attempt's mode wins over the one in the arguments, which serves until begin() has
// been called.
QString SsoLoginPage::title() const
{
    const SsoLoginMode mode = _request ? _request->mode : _args.mode;
    return mode == SsoLoginMode::register_ ? ssoPageText("Create a ARDELON account", "注册 ARDELON 账号")
                                           : ssoPageText("Sign in to ARDELON", "登录 ARDELON 账号");
}

// A ready-made message comes first, then the text for the code, then a general one. Opening with
// expired=1 sets only the code "login_expired", which gives the "start again" text here.
QString SsoLoginPage::errorMessage() const
{
    if (_errorMessage && !_errorMessage->isEmpty())
        return *_errorMessage;
    if (!_errorCode)
        return ssoPageText("That did not work — try again later", "操作没有完成，请稍后再试");
    const QString &code = *_errorCode;
    if (code == QLatin1String("session_expired") || code == QLatin1String("login_expired"))
        return ssoPageText("The sign-in session expired (the app may have restarted) — please start again.",
                   "登录会话已过期（可能是 App 重启过），请重新登录。");
    return AccountCopy::forLocale(QLocale()).errorFor(code);
}

QWidget *SsoLoginPage::webPhaseView()
{
    auto *container = new QWidget(_body);
    container->setObjectName(QStringLiteral("sso-login-web"));
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!_request || !_webView)
        return container;
    auto *line = new SsoProgressLine(container);
    line->setValue(_progress);
    _progressLine = line;
    layout->addWidget(line);
    // Moving the view out of _body marks it as placed for rebuild(). Qt hides a widget when its
    // parent changes, so show() is needed afterwards.
    _webView->setParent(container);
    _webView->show();
    layout->addWidget(_webView, 1);
    auto *hint = new QWidget(container);
    hint->setObjectName(QStringLiteral("sso-login-hint"));
    auto *hintLayout = new QHBoxLayout(hint);
    hintLayout->setContentsMargins(16, 8, 16, 8);
    hintLayout->setSpacing(12);
    QLabel *text = plainLabel(ssoPageText("For Google accounts use the system browser — Google blocks sign-in from embedded browsers.",
                                          "Google 账号请用系统浏览器登录 —— Google 不允许在应用内嵌浏览器里授权。"),
                              hint);
    text->setWordWrap(true);
    applyTextStyle(text, TextStyle::bodySmall);
    KitTheme::bindColor(text, ColorRole::onSurfaceVariant);
    hintLayout->addWidget(text, 1);
    QPushButton *browser = makeButton(ButtonVariant::text, ssoPageText("Use the system browser", "用系统浏览器登录"),
                                      QStringLiteral("open_in_browser"), hint);
    browser->setObjectName(QStringLiteral("sso-login-browser"));
    connect(browser, &QPushButton::clicked, this, [this] { openInBrowser(); });
    hintLayout->addWidget(browser);
    layout->addWidget(hint);
    return container;
}

// Replaces the whole body with the screen for the current phase. Screens keep no state of their
// own, so whatever must survive a redraw belongs in a field of the page.
void SsoLoginPage::rebuild()
{
    _title->setText(title());
    showAddress();
    // The web view stays put while its phase lasts (rebuilding would reload the provider's page).
    if (_phase == Phase::web && _webView && _webView->parentWidget() != _body)
        return;
    // The provider's page gets the full area; the other screens keep a margin of 24.
    _bodyLayout->setContentsMargins(_phase == Phase::web ? QMargins() : QMargins(24, 24, 24, 24));
    if (_phase != Phase::web && _webView) {
        _webView->hide();
        // Deletion is deferred because this can run inside one of the view's own callbacks, such
        // as the redirect report. Hiding it takes it off the screen at once.
        _webView->deleteLater();
        _webView = nullptr;
    }
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // The widget goes through deleteLater() because the click being handled may come from a button
    // in it.
    while (QLayoutItem *item = _bodyLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (_phase == Phase::web) {
        _bodyLayout->addWidget(webPhaseView(), 1);
        return;
    }
    auto *column = new QWidget(_body);
    column->setMaximumWidth(480);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Together with the stretch added at the end, this centres the content vertically.
    layout->addStretch(1);
    const auto icon = [&](const QString &name, ColorRole role) {
        auto *view = new IconView(name, 48, role, column);
        layout->addWidget(view, 0, Qt::AlignHCenter);
    };
    // Like icon above, it appends to the column, so the order of the calls below is the order on
    // screen.
    const auto button = [&](ButtonVariant variant, const QString &text, const QString &iconName, const QString &name,
                            std::function<void()> action) {
        QPushButton *pushButton = makeButton(variant, text, iconName, column);
        pushButton->setObjectName(name);
        connect(pushButton, &QPushButton::clicked, this, std::move(action));
        layout->addWidget(pushButton, 0, Qt::AlignHCenter);
        return pushButton;
    };
    const auto googleHint = ssoPageText("For Google accounts use the system browser — Google blocks sign-in from embedded browsers.",
                                "Google 账号请用系统浏览器登录 —— Google 不允许在应用内嵌浏览器里授权。");
    // The web phase has already returned above when it gets here; its label only completes the
    // switch.
    switch (_phase) {
    case Phase::starting:
    case Phase::web:
    case Phase::exchanging: {
        layout->addWidget(new CircularProgress(36, 3, column), 0, Qt::AlignHCenter);
        layout->addWidget(centredText(_phase == Phase::exchanging ? ssoPageText("Finishing sign-in…", "正在完成登录…")
                                                                  : ssoPageText("Loading the sign-in page…", "正在加载登录页…"),
                                      TextStyle::bodyLarge, column, QStringLiteral("sso-login-progress-text")));
        break;
    }
    case Phase::browser: {
        column->setObjectName(QStringLiteral("sso-login-browser-waiting"));
        // The browser phase has two screens: a spinner until the opener answers, then the waiting
        // text with the address for opening by hand.
        if (_opening) {
            layout->addWidget(new CircularProgress(36, 3, column), 0, Qt::AlignHCenter);
            layout->addWidget(centredText(ssoPageText("Opening the sign-in page in your browser…", "正在用系统浏览器打开登录页…"),
                                          TextStyle::bodyLarge, column, QStringLiteral("sso-login-progress-text")));
        } else {
            icon(QStringLiteral("open_in_browser"), ColorRole::primary);
            layout->addWidget(centredText(ssoPageText("The sign-in page is open in your browser. You will be returned to the app "
                                              "automatically (Google accounts must use this path).",
                                              "已在系统浏览器里打开登录页。完成登录后会自动回到 App（Google 账号也必须走这条）。"),
                                          TextStyle::bodyLarge, column));
            layout->addWidget(centredText(googleHint, TextStyle::bodySmall, column));
            if (_request) {
                layout->addWidget(centredText(ssoPageText("No browser window? Open this address in a browser on this computer:",
                                                  "没看到浏览器窗口？在这台电脑的浏览器里打开这个地址："),
                                              TextStyle::bodySmall, column));
                layout->addWidget(linkRow(column));
            }
        }
        button(ButtonVariant::outlined, ssoPageText("Cancel", "取消"), QString(), QStringLiteral("sso-login-cancel"), [this] { leave(); });
        break;
    }
    case Phase::success: {
        icon(QStringLiteral("check_circle"), ColorRole::primary);
        layout->addWidget(centredText(ssoPageText("Signed in", "登录成功"), TextStyle::headlineSmall, column,
                                      QStringLiteral("sso-login-success-title")));
        layout->addWidget(centredText(ssoPageText("This device is now linked to your account.", "这台设备已经登记到你的账号。"),
                                      TextStyle::bodyMedium, column, QStringLiteral("sso-login-success-body")));
        button(ButtonVariant::filled, ssoPageText("Done", "完成"), QString(), QStringLiteral("sso-login-done"), [this] { done(); });
        break;
    }
    case Phase::error: {
        icon(QStringLiteral("error_outline"), ColorRole::error);
        layout->addWidget(centredText(errorMessage(), TextStyle::bodyLarge, column, QStringLiteral("sso-login-error")));
        // The link appears only after a failed browser launch, when the attempt is still pending.
        // After other errors the user has to start again with one of the buttons below.
        if (_browserFailure && _request) {
            if (!_browserFailure->isEmpty()) {
                QLabel *failure = centredText(ssoPageText("The system said: %1", "系统的提示：%1").arg(*_browserFailure),
                                              TextStyle::bodySmall, column, QStringLiteral("sso-login-browser-failure"));
                failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
                KitTheme::bindColor(failure, ColorRole::onSurfaceVariant);
                layout->addWidget(failure);
            }
            layout->addWidget(centredText(ssoPageText("Open this address in a browser on this computer to sign in — you will be "
                                              "returned to the app:",
                                              "在这台电脑的浏览器里打开这个地址即可登录，完成后会回到 App："),
                                          TextStyle::bodyMedium, column));
            layout->addWidget(linkRow(column));
        }
        button(ButtonVariant::filled, ssoPageText("Retry", "重试"), QStringLiteral("refresh"), QStringLiteral("sso-login-retry"),
               [this] { retry(); });
        // Begins a new attempt before opening the browser, whereas the similar button under the
        // web view carries on with the current one.
        button(ButtonVariant::text, ssoPageText("Use the system browser", "用系统浏览器登录"), QStringLiteral("open_in_browser"),
               QStringLiteral("sso-login-browser"), [this] { retryThenBrowser(); });
        break;
    }
    }
    layout->addStretch(1);
    _bodyLayout->addWidget(column, 0, Qt::AlignHCenter);
}

} // namespace tavrin
