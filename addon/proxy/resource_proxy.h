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
    // The proxy at "https://<proxyHost>/".
    explicit ResourceProxy(QString proxyHost);
    // The proxy at a base address of its own (a local or self-hosted service: "http://127.0.0.1:
    // 8788/"); an empty address is a proxy that is off and rewrites nothing.
    static ResourceProxy atBase(const QString &baseAddress);

    bool isOn() const { return !_base.isEmpty(); }
    QString baseAddress() const { return _base; }
    // The proxied address, or none for what is not an http(s) address with a host or already
    // points at the proxy (same host and port), and for everything while the proxy is off.
    std::optional<QString> rewrite(const QString &address) const;

private:
    ResourceProxy() = default;
    QString _base;
    QString _host;
    int _port = -1;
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
