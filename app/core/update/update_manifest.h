#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <stdexcept>

// One channel's release as the update manifest announces it.
struct UpdateRelease {
    QString version; // trimmed, never empty
    int buildNumber = 0;
    std::optional<QDateTime> publishedAt; // UTC
    QString notes;
    QString releaseUrl;
    QMap<QString, QString> downloads; // platform name -> address

    // The version alone for a build below 1, else version + "+" + build ("0.2.0+431").
    QString display() const;
    // "UpdateRelease(<display>)"
    QString toString() const;
    // Whether this release is newer than the running version (false when that has no version).
    bool isNewerThan(const class AppVersion &running) const;

    bool operator==(const UpdateRelease &) const = default;
};

size_t qHash(const UpdateRelease &release, size_t seed = 0);

class UpdateManifestException : public std::runtime_error {
public:
    explicit UpdateManifestException(const QString &message);
    const QString &message() const { return _message; }
    // "UpdateManifestException: <message>"
    QString toString() const;

private:
    QString _message;
};

// The published manifest: {"schema": 1, "channels": {name: release}}. Other keys are ignored.
class UpdateManifest {
public:
    // The largest manifest the client reads; a larger one is refused unparsed.
    static constexpr qint64 maxBytes = 1024 * 1024;

    // Throws UpdateManifestException with a Chinese message on every fault.
    static UpdateManifest parse(const QString &text);

    const QMap<QString, UpdateRelease> &channels() const { return _channels; }
    std::optional<UpdateRelease> releaseFor(const QString &channel) const;

private:
    QMap<QString, UpdateRelease> _channels;
};

// The address a release is downloaded from: the "windows" download, else the release page,
// else none. The manifest is not signed, so only https addresses are offered: a download that
// is not https falls back to an https release page.
std::optional<QString> selectDownloadUrl(const UpdateRelease &release);
