#include "proxy/resource_proxy.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

#include <QUrl>

#include <atomic>

namespace tavrin {

std::optional<QString> ResourceProxy::rewrite(const QString &address) const
{
    const QString text = address.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (url.host().compare(_host, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QByteArray target = url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toUtf8();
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
