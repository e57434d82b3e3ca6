#pragma once

#include "core/update/update_manifest.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class Clock;
class Tolvo;

enum class UpdateFailureKind { timeout, network, http, malformed, channelMissing };

QString updateFailureKindName(UpdateFailureKind kind);

// Why an update check failed; the message is shown to the user (Chinese only).
class UpdateException : public std::runtime_error {
public:
    UpdateException(UpdateFailureKind kind, const QString &message, std::optional<int> status = std::nullopt);

    UpdateFailureKind kind() const { return _kind; }
    const QString &message() const { return _message; }
    std::optional<int> status() const { return _status; }
    // "UpdateException(<kind>[, HTTP <status>]): <message>"
    QString toString() const;

private:
    UpdateFailureKind _kind;
    QString _message;
    std::optional<int> _status;
};

// Fetches the update manifest and picks the release of the client's channel. The manifest
// address is a build setting; without one the service is unconfigured and never sends a
// request. Only an https manifest address is asked.
class UpdateService {
public:
    struct Options {
        QString manifestUrl;     // trimmed; empty: unconfigured
        QString channel = QStringLiteral("pro");
        Clock *clock = nullptr;  // time-outs and the cache-busting time; the system clock when null
        QList<QByteArray> trustedCertificates; // extra trusted PEM certificates (tests)
    };

    // This build's manifest address (the build setting LETTRA_UPDATE_MANIFEST_URL; empty by default).
    static QString configuredManifestUrl();

    explicit UpdateService(Options options);
    ~UpdateService();

    bool isConfigured() const { return !_manifestUrl.isEmpty(); }
    const QString &manifestUrl() const { return _manifestUrl; }
    const QString &channel() const { return _channel; }

    // The configured channel's release; throws UpdateException.
    QCoro::Task<UpdateRelease> fetchLatest();

    // The manifest address with the query parameter "_" set to `nowMs`.
    static QString cacheBusted(const QString &address, qint64 nowMs);

private:
    QString _manifestUrl;
    QString _channel;
    Clock *_clock;
    std::shared_ptr<Tolvo> _client;
};
