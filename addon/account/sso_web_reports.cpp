/*
 * Turns the events of a sign-in web view into calls to the handlers in its configuration, and
 * describes the shown address for display. The redirect is looked for when a navigation is
 * requested, when a load starts or stops and when the history changes, so onRedirect can run more
 * than once for one sign-in and its receiver has to cope with that. Between events the reports
 * keep a started mark and the last address passed on. Each handler is optional.
 */
#include "account/sso_web_reports.h"

#include "platform/diag/debug_log.h"

#include <QHostAddress>

#include <algorithm>
#include <optional>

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

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // Fills in the scheme's usual port, so an https address with and without ":443" compare equal;
    // other schemes without a port give -1.
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

bool isThisComputer(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool SsoWebViewConfig::matchesRedirect(const QUrl &uri) const
{
    // The other fields keep their defaults, since the comparison reads only the redirect.
    SsoConfig config;
    config.redirect = redirectUrl;
    return tavrin::matchesRedirect(uri, config);
}

SsoPageAddress SsoPageAddress::of(const QUrl &shown, const QUrl &provider)
{
    SsoPageAddress address;
    const QString host = shown.host();
    const QString scheme = shown.scheme().toLower();
    const int port = shown.port();
    // port() is -1 when the address names none. Port 443 is hidden for https but shown for http,
    // as in "host:443".
    const bool ownPort = port < 0 || (scheme == QLatin1String("https") && port == 443) || (scheme == QLatin1String("http") && port == 80);
    // An IPv6 address goes in brackets, as in the address itself.
    address.host = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (!ownPort)
        address.host += QLatin1Char(':') + QString::number(port);
    // An empty host never counts as the provider, even if the provider's host is empty too. The
    // ports must agree as well, so another service on the same host is told apart.
    address.provider = !host.isEmpty() && host.compare(provider.host(), Qt::CaseInsensitive) == 0 &&
                       effectivePort(shown) == effectivePort(provider);
    // Plain http counts as secure only when the page comes from this computer.
    address.secure = scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isThisComputer(host));
    return address;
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
    // An empty phrase tells httpFailed to make up its own text from the number.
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
        // False refuses the navigation, even when no redirect handler is set.
        return false;
    }
    if (!uri)
        return false;
    const QString scheme = uri->scheme().toLower();
    // "file" and "qrc" are refused in subframes as well; other non-web schemes such as "about" are
    // refused only in the main frame. The log gets the scheme alone, not the address.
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
    // Checked at the end of a load too, for a redirect that turned up only while it ran.
    reportIfRedirect(url);
}

void SsoWebViewReports::historyUpdated(const QUrl &url)
{
    const std::optional<QUrl> uri = asUri(url);
    if (uri && _config.matchesRedirect(*uri)) {
        if (_config.onRedirect)
            _config.onRedirect(*uri);
        // A redirect is not remembered as the shown address, so its code does not reach onAddress.
        return;
    }
    // Reports an address only when it differs from the last one, so repeated history events for
    // one page stay quiet.
    if (uri && *uri != _address) {
        _address = *uri;
        if (_config.onAddress)
            _config.onAddress(*uri);
    }
}

void SsoWebViewReports::progressed(int percent)
{
    // Handlers get a fraction: 42 becomes 0.42, and values outside the range become 0.0 or 1.0.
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
    // Statuses below 500, such as 404, raise no error here but still count as started.
    if (status < 500 || !_config.onError)
        return;
    QString phrase = reason.trimmed();
    if (phrase.isEmpty())
        phrase = standardReasonPhrase(status);
    if (phrase.isEmpty())
        phrase = QStringLiteral("HTTP %1").arg(status);
    // With a blank reason, 503 gives "Service Unavailable (503)"; a reason sent by the server is
    // used in its place.
    _config.onError(phrase + QStringLiteral(" (%1)").arg(status));
}

void SsoWebViewReports::engineFailed(const QString &reason)
{
    if (_config.onUnavailable)
        _config.onUnavailable(reason);
}

} // namespace tavrin
