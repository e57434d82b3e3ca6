/*
 * Turns the address of a remote image into one that fetches it through the proxy, and keeps the
 * switch that says whether images load unasked. ResourceProxy is a plain value without shared
 * state, while ProxySettings works on a process-wide flag and backend, so setBackend has to come
 * before load or a stored setAutoLoad.
 */
#include "proxy/resource_proxy.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

#include <QUrl>

#include <atomic>

namespace tavrin {

// _base is declared before _host and so is built first, while proxyHost still has its text;
// swapping the members would read a moved-from string.
ResourceProxy::ResourceProxy(QString proxyHost)
    : _base(QStringLiteral("https://%1/").arg(proxyHost)), _host(std::move(proxyHost))
{
}

ResourceProxy ResourceProxy::atBase(const QString &baseAddress)
{
    ResourceProxy proxy;
    const QUrl base(baseAddress.trimmed());
    if (!base.isValid() || base.host().isEmpty())
        return proxy;
    proxy._base = base.toString(QUrl::FullyEncoded);
    if (!proxy._base.endsWith(QLatin1Char('/')))
        proxy._base += QLatin1Char('/');
    proxy._host = base.host();
    proxy._port = base.port(-1);
    return proxy;
}

std::optional<QString> ResourceProxy::rewrite(const QString &address) const
{
    if (!isOn())
        return std::nullopt;
    const QString text = address.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // With no port in the base, the host alone decides. With port 8788 in the base, an address on
    // the same host at port 9000 is still rewritten. Skipping the proxy's own addresses keeps a
    // second rewrite from nesting them.
    if (url.host().compare(_host, Qt::CaseInsensitive) == 0 && (_port < 0 || url.port(-1) == _port))
        return std::nullopt;
    const QByteArray target = url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toUtf8();
    // The target is already percent-encoded and is encoded once more as a whole: "%20" becomes
    // "%2520" and "?w=1&h=2" becomes "%3Fw%3D1%26h%3D2", so its query cannot mix with the proxy's
    // own.
    return baseAddress() + QLatin1Char('?') + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(target), "!*'()"));
}

namespace {
std::atomic<bool> flag{false};
std::shared_ptr<PreferenceBackend> &backend()
{
    static std::shared_ptr<PreferenceBackend> current;
    return current;
}
} // namespace

void ProxySettings::setBackend(std::shared_ptr<PreferenceBackend> value)
{
    backend() = std::move(value);
}

bool ProxySettings::autoLoad()
{
    return flag.load();
}

QCoro::Task<void> ProxySettings::load()
{
    try {
        // Thrown into the handler below, so a missing backend ends like a failed read: logged,
        // flag off.
        if (!backend())
            throw std::runtime_error("no preference store");
        flag = backend()->getBool(kKey).value_or(false);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("外部资源代理设置读取失败，按默认（关闭）处理：") + QString::fromUtf8(error.what()));
        flag = false;
    }
    co_return;
}

QCoro::Task<void> ProxySettings::setAutoLoad(bool on)
{
    flag = on;
    try {
        if (!backend())
            throw std::runtime_error("no preference store");
        backend()->setBool(kKey, on);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("外部资源代理设置写入失败（本次运行内仍生效）：") + QString::fromUtf8(error.what()));
    }
    co_return;
}

} // namespace tavrin
