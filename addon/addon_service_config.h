#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>

namespace tavrin {

// Where the add-on's service lives. Every request goes to `baseAddress` followed by a path
// ("/v1/ai", "/v1/push/config", …); remote mail images go through the proxy at
// `proxyBaseAddress()` (while an account is signed in). Tests point
// all of it at a fake service on 127.0.0.1.
struct AddonServiceConfig {
    // https base address of the service, no trailing "/".
    QString baseAddress = QStringLiteral("https://pro.tavrinmail.app");
    // Host of the image proxy; its root forwards the resource named in the query.
    QString proxyHost = QStringLiteral("img.tavrinmail.app");
    // The proxy's whole base address when it is not "https://<proxyHost>/": a service moved to
    // this machine or a self-hosted one serves the proxy at its own root.
    QString proxyBase;
    // False when the proxy is switched off for this installation (TAVRIN_PRO_PROXY_HOST=off):
    // remote images then load straight from their servers.
    bool proxyOn = true;
    // Public derivation label of the managed push configuration (20 characters; not a key).
    QString pushKeyLabel = QStringLiteral("tavrin-push-config-1");
    // Issuer of the account service's identity provider: its https base address followed by
    // "/realms/ardelon".
    QString ssoIssuer = QStringLiteral("https://id.tavrinmail.app/realms/ardelon");
    // Certificates (PEM) trusted besides the system's, for a test service.
    QList<QByteArray> trustedCertificates;

    // Whether secrets (device secret, tokens) may go to `address`: https, or plain http only to
    // this machine (127.0.0.1 or localhost), as a local test service is.
    static bool isSafeAddress(const QUrl &address)
    {
        const QString scheme = address.scheme().toLower();
        if (scheme == QLatin1String("https"))
            return !address.host().isEmpty();
        const QString host = address.host().toLower();
        return scheme == QLatin1String("http") && (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost"));
    }

    // The defaults, with the service, the sign-in provider and the proxy moved by
    // TAVRIN_PRO_SERVICE_URL, TAVRIN_PRO_SSO_URL (the provider's base address, the realm path
    // is added) and TAVRIN_PRO_PROXY_HOST when set (a self-hosted, staging or local service).
    static AddonServiceConfig fromEnvironment()
    {
        AddonServiceConfig config;
        const auto baseFrom = [](const char *name) {
            QString value = qEnvironmentVariable(name).trimmed();
            while (value.endsWith(QLatin1Char('/')))
                value.chop(1);
            return isSafeAddress(QUrl(value)) ? value : QString();
        };
        if (const QString service = baseFrom("TAVRIN_PRO_SERVICE_URL"); !service.isEmpty()) {
            config.baseAddress = service;
            config.proxyBase = service + QLatin1Char('/');
        }
        if (const QString provider = baseFrom("TAVRIN_PRO_SSO_URL"); !provider.isEmpty())
            config.ssoIssuer = provider + QStringLiteral("/realms/ardelon");
        const QString proxy = qEnvironmentVariable("TAVRIN_PRO_PROXY_HOST").trimmed();
        if (proxy.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
            config.proxyOn = false;
        } else if (!proxy.isEmpty()) {
            config.proxyHost = proxy;
            config.proxyBase.clear();
        }
        return config;
    }

    // The proxy's base address: "https://" + host + "/", or the base of a moved service (only
    // https, or http to this machine); empty while the proxy is off.
    QString proxyBaseAddress() const
    {
        if (!proxyOn)
            return QString();
        if (!proxyBase.isEmpty())
            return isSafeAddress(QUrl(proxyBase)) ? proxyBase : QString();
        return QStringLiteral("https://%1/").arg(proxyHost);
    }
};

} // namespace tavrin
