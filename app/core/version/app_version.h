#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The values fixed when the application module is built. Any of them may be empty.
struct BuildSettings {
    QString versionName;
    QString buildNumber;
    QString channel;
    QString commit;
    QString builtAt; // ISO 8601

    // This build's values (from the compile definitions).
    static BuildSettings current();
};

// The running version as built.
class AppVersion {
public:
    AppVersion() = default;
    AppVersion(QString version, int build, QString commit, std::optional<QDateTime> builtAt, QString channel);

    const QString &version() const { return _version; }
    int build() const { return _build; }
    const QString &commit() const { return _commit; }
    const std::optional<QDateTime> &builtAt() const { return _builtAt; }
    const QString &channel() const { return _channel; }

    // The version name, then "+" and the build when the build is above 0.
    QString display() const;
    QString toString() const;

    // Version names first, then build numbers.
    int compareTo(const AppVersion &other) const;
    bool isNewerThan(const AppVersion &other) const { return compareTo(other) > 0; }

    bool operator==(const AppVersion &) const = default;

private:
    QString _version;
    int _build = 0;
    QString _commit;
    std::optional<QDateTime> _builtAt;
    QString _channel;
};

size_t qHash(const AppVersion &version, size_t seed = 0);

// Combines the build-time settings with what the platform reports.
AppVersion composeAppVersion(const BuildSettings &settings, const std::optional<QString> &platformBuild,
                             const std::optional<QString> &platformVersion);
AppVersion composeAppVersion(const std::optional<QString> &platformBuild, const std::optional<QString> &platformVersion);

// This run's version: the build settings with the application's version as the platform's.
AppVersion loadAppVersion();

// -1, 0 or 1. Numeric major.minor.patch, then pre-release identifiers (a release is newer than
// its pre-releases); a name that does not follow the pattern compares as plain text.
int compareVersionNames(const QString &a, const QString &b);

// The window title: name alone for an empty version, else name + " v" + version, then "+" and
// the build when it is above 0; one bounded line (TextBounds::boundLine).
QString windowTitleFor(const QString &name, int build, const QString &version);
