#include "account/ui/sso_web_view.h"

#include "platform/diag/debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tavrin {
namespace {

// The navigation's address as a URI: the text trimmed; none when empty or unparsable.
std::optional<QUrl> asUri(const QUrl &url)
{
    const QString text = url.toString(QUrl::FullyEncoded).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid())
        return std::nullopt;
    return uri;
}

bool isWebPage(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

#ifdef Q_OS_WIN
constexpr auto kPluginSuffix = ".dll";
#elif defined(Q_OS_MACOS)
constexpr auto kPluginSuffix = ".so";
#else
constexpr auto kPluginSuffix = ".so";
#endif

QStringList pluginCandidates()
{
    const QString name = QStringLiteral("lettra_sso_web_engine") + QLatin1String(kPluginSuffix);
    const QString configured = qEnvironmentVariable("TAVRIN_PRO_WEB_ENGINE");
    if (!configured.isEmpty())
        return {configured};
    const QDir programDir(QCoreApplication::applicationDirPath());
    return {programDir.filePath(name), programDir.filePath(QStringLiteral("../lib/tavrin-mail/") + name)};
}

// Chromium reads its flags once, when the engine starts: set them before the plug-in loads.
void prepareEngineEnvironment()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto add = [&flags](const char *flag) {
        if (!flags.contains(flag))
            flags += (flags.isEmpty() ? "" : " ") + QByteArray(flag);
    };
    // Only the provider's pages go over the network: no update checks, pings or field trials.
    add("--disable-background-networking");
    add("--disable-component-update");
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) {
        add("--no-sandbox");
        DebugLog::write(QStringLiteral("登录页内嵌浏览器的沙箱已关闭：客户端以 root 身份运行，Chromium 的沙箱在 root 下无法启动"));
    }
#endif
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

struct LoadedEngine {
    QString path;
    SsoWebEngine *engine = nullptr;
    QString failure;
};

} // namespace

bool SsoWebViewConfig::matchesRedirect(const QUrl &uri) const
{
    SsoConfig config;
    config.redirect = redirectUrl;
    return tavrin::matchesRedirect(uri, config);
}

QString standardReasonPhrase(int status)
{
    switch (status) {
    case 500: return QStringLiteral("Internal Server Error");
    case 501: return QStringLiteral("Not Implemented");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    case 505: return QStringLiteral("HTTP Version Not Supported");
    case 507: return QStringLiteral("Insufficient Storage");
    case 508: return QStringLiteral("Loop Detected");
    case 511: return QStringLiteral("Network Authentication Required");
    default: return {};
    }
}

void SsoWebViewReports::reportIfRedirect(const QUrl &url)
{
    const std::optional<QUrl> uri = asUri(url);
    if (uri && _config.matchesRedirect(*uri) && _config.onRedirect)
        _config.onRedirect(*uri);
}

bool SsoWebViewReports::navigationRequested(const QUrl &url, bool mainFrame)
{
    _started = true;
    const std::optional<QUrl> uri = asUri(url);
    if (uri && _config.matchesRedirect(*uri)) {
        // Taken here: the custom scheme is never loaded (nor handed to the desktop).
        if (_config.onRedirect)
            _config.onRedirect(*uri);
        return false;
    }
    if (!uri)
        return false;
    const QString scheme = uri->scheme().toLower();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc") || (mainFrame && !isWebPage(*uri))) {
        DebugLog::write(QStringLiteral("登录页拒绝打开非网页地址：") + scheme + QLatin1Char(':'));
        return false;
    }
    return true;
}

void SsoWebViewReports::loadStarted(const QUrl &url)
{
    _started = true;
    reportIfRedirect(url);
}

void SsoWebViewReports::loadStopped(const QUrl &url)
{
    _started = true;
    reportIfRedirect(url);
}

void SsoWebViewReports::historyUpdated(const QUrl &url)
{
    reportIfRedirect(url);
}

void SsoWebViewReports::progressed(int percent)
{
    if (_config.onProgress)
        _config.onProgress(std::clamp(percent, 0, 100) / 100.0);
}

void SsoWebViewReports::loadFailed(const QString &description)
{
    _started = true;
    if (_config.onError)
        _config.onError(description);
}

void SsoWebViewReports::httpFailed(int status, const QString &reason)
{
    _started = true;
    if (status < 500 || !_config.onError)
        return;
    QString phrase = reason.trimmed();
    if (phrase.isEmpty())
        phrase = standardReasonPhrase(status);
    if (phrase.isEmpty())
        phrase = QStringLiteral("HTTP %1").arg(status);
    _config.onError(phrase + QStringLiteral(" (%1)").arg(status));
}

void SsoWebViewReports::engineFailed(const QString &reason)
{
    if (_config.onUnavailable)
        _config.onUnavailable(reason);
}

SsoInAppWebView::SsoInAppWebView(SsoWebViewConfig config, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sso-login-webview"));
    _reports = std::make_unique<SsoWebViewReports>(std::move(config));
}

SsoInAppWebView *SsoInAppWebView::create(SsoWebEngine &engine, SsoWebViewConfig config, QWidget *parent, QString *failure)
{
    const QUrl address = config.initialUrl;
    auto unavailable = config.onUnavailable;
    auto *view = new SsoInAppWebView(std::move(config), parent);
    QString why;
    view->_view = engine.createView(SsoWebEngineOptions{address, ssoWebProfileFolder()}, view->_reports.get(), view, &why);
    if (!view->_view) {
        delete view;
        if (failure)
            *failure = why.isEmpty() ? QStringLiteral("the engine made no view") : why;
        return nullptr;
    }
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view->_view);
    view->setFocusProxy(view->_view);
    // An engine that never reports its first page (no page process) must not leave the page waiting.
    view->_startWatch = new QTimer(view);
    view->_startWatch->setSingleShot(true);
    QPointer<SsoInAppWebView> self(view);
    connect(view->_startWatch, &QTimer::timeout, view, [self, unavailable] {
        if (self && !self->_reports->started() && unavailable)
            unavailable(QStringLiteral("the engine showed nothing within %1 s").arg(kStartTimeoutMs / 1000));
    });
    view->_startWatch->start(kStartTimeoutMs);
    return view;
}

QString ssoWebProfileFolder()
{
    QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        support = QDir::homePath() + QStringLiteral("/.tavrin-mail");
    return QDir(support).filePath(QStringLiteral("sso_web"));
}

SsoWebEngine *loadSsoWebEngine(QString *failure)
{
    static LoadedEngine loaded;
    static bool prepared = false;
    const QStringList candidates = pluginCandidates();
    if (loaded.engine)
        return loaded.engine;
    // A failed load is kept for the same file (a missing engine does not get asked again).
    if (!loaded.failure.isEmpty() && loaded.path == candidates.join(QLatin1Char('\n'))) {
        if (failure)
            *failure = loaded.failure;
        return nullptr;
    }
    loaded.path = candidates.join(QLatin1Char('\n'));
    QStringList reasons;
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path)) {
            reasons << QStringLiteral("%1: no such file").arg(path);
            continue;
        }
        if (!prepared) {
            prepareEngineEnvironment();
            prepared = true;
        }
        // Kept loaded for the rest of the process: the engine cannot be started twice.
        auto *loader = new QPluginLoader(path, QCoreApplication::instance());
        QObject *root = loader->instance();
        auto *engine = qobject_cast<SsoWebEngine *>(root);
        if (engine) {
            loaded.engine = engine;
            loaded.failure.clear();
            return engine;
        }
        reasons << (root ? QStringLiteral("%1: not the sign-in page's engine").arg(path) : loader->errorString());
        delete loader;
    }
    loaded.failure = reasons.join(QStringLiteral("; "));
    if (failure)
        *failure = loaded.failure;
    return nullptr;
}

QWidget *buildSsoInAppWebView(SsoWebViewConfig config, QWidget *parent, QString *failure)
{
    SsoWebEngine *engine = loadSsoWebEngine(failure);
    if (!engine)
        return nullptr;
    return SsoInAppWebView::create(*engine, std::move(config), parent, failure);
}

} // namespace tavrin
