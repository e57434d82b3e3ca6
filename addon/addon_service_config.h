#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace tavrin {

// Where the add-on's service lives. Every request goes to `baseAddress` followed by a path
// ("/v1/ai", "/v1/push/config", …); remote mail images go through `proxyHost`. Tests point
// all of it at a fake service on 127.0.0.1.
struct AddonServiceConfig {
    // https base address of the service, no trailing "/".
    QString baseAddress = QStringLiteral("https://pro.tavrinmail.app");
    // Host of the image proxy; its root forwards the resource named in the query.
    QString proxyHost = QStringLiteral("img.tavrinmail.app");
    // Public derivation label of the managed push configuration (20 characters; not a key).
    QString pushKeyLabel = QStringLiteral("tavrin-push-config-1");
    // Certificates (PEM) trusted besides the system's, for a test service.
    QList<QByteArray> trustedCertificates;

    // The defaults, with the service and proxy moved by TAVRIN_PRO_SERVICE_URL and
    // TAVRIN_PRO_PROXY_HOST when set (a self-hosted or staging service).
    static AddonServiceConfig fromEnvironment()
    {
        AddonServiceConfig config;
        const QString service = qEnvironmentVariable("TAVRIN_PRO_SERVICE_URL").trimmed();
        if (service.startsWith(QLatin1String("https://")))
            config.baseAddress = service.endsWith(QLatin1Char('/')) ? service.chopped(1) : service;
        const QString proxy = qEnvironmentVariable("TAVRIN_PRO_PROXY_HOST").trimmed();
        if (!proxy.isEmpty())
            config.proxyHost = proxy;
        return config;
    }

    // The proxy's base address: "https://" + host + "/".
    QString proxyBaseAddress() const { return QStringLiteral("https://%1/").arg(proxyHost); }
};

} // namespace tavrin
