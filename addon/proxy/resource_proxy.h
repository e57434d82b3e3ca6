#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class PreferenceBackend;

namespace tavrin {

// Remote resources of received mail go through the add-on's image proxy, so senders never see
// the reader's address, cookies or page. The proxied form is the proxy's base address, "?",
// then the resource address (fragment dropped) encoded as one URI component.
class ResourceProxy {
public:
    explicit ResourceProxy(QString proxyHost) : _host(std::move(proxyHost)) {}

    QString baseAddress() const { return QStringLiteral("https://%1/").arg(_host); }
    // The proxied address, or none for what is not an http(s) address with a host or already
    // points at the proxy.
    std::optional<QString> rewrite(const QString &address) const;

private:
    QString _host;
};

// Whether remote images load by themselves (through the proxy): the preference
// "pro.proxy.auto_load", written straight to the preference store; false until loaded.
class ProxySettings {
public:
    static inline const QString kKey = QStringLiteral("pro.proxy.auto_load");

    static void setBackend(std::shared_ptr<PreferenceBackend> backend);
    static bool autoLoad();
    // Reads the flag; a failure counts as off. Never fails.
    static QCoro::Task<void> load();
    // The flag holds for this run at once, then is stored; a failed write is logged only.
    static QCoro::Task<void> setAutoLoad(bool on);
};

} // namespace tavrin
