/*
 * Turns the compile definitions into an AppVersion and orders versions. loadAppVersion feeds the
 * application's version to composeAppVersion, which trims the build settings and fills blank ones
 * from the platform or from defaults. Comparison parses both names into numbers and pre-release
 * identifiers, and falls back to plain text when either cannot be parsed. Window titles are put
 * together here from the resulting parts.
 */
#include "core/version/app_version.h"

#include "platform/diag/debug_log.h"
#include "platform/text/text_bounds.h"

#include <QCoreApplication>
#include <QHashFunctions>
#include <QRegularExpression>

#ifndef LETTRA_VERSION_NAME
// These defaults let the code compile without the definitions; an empty name makes
// composeAppVersion use the platform's version.
#define LETTRA_VERSION_NAME ""
#endif
#ifndef LETTRA_BUILD_NUMBER
#define LETTRA_BUILD_NUMBER 0
#endif
#ifndef LETTRA_BUILD_CHANNEL
#define LETTRA_BUILD_CHANNEL "pro"
#endif
#ifndef LETTRA_BUILD_COMMIT
#define LETTRA_BUILD_COMMIT ""
#endif
#ifndef LETTRA_BUILT_AT
#define LETTRA_BUILT_AT ""
#endif

// Two steps are needed because # does not expand its argument: the outer macro expands
// LETTRA_BUILD_NUMBER first, so the result is "0" and not the macro's name.
#define LETTRA_STRINGIFY_(x) #x
#define LETTRA_STRINGIFY(x) LETTRA_STRINGIFY_(x)

namespace {

struct ParsedVersion {
    qint64 major = 0, minor = 0, patch = 0;
    QStringList pre; // empty: a release
};

std::optional<ParsedVersion> parseVersion(const QString &text)
{
    // Minor and patch may be missing, and text after "+" is matched but not captured, so "1.2.0+5"
    // and "1.2.0+9" compare as equal names.
    static const QRegularExpression pattern(
        QStringLiteral("^[vV]?(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?(?:-([0-9A-Za-z.-]+))?(?:\\+[0-9A-Za-z.-]+)?$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    ParsedVersion v;
    bool ok = true;
    v.major = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // A missing part counts as 0 and leaves ok true, so "v1.2" reads as 1.2.0. A number too large
    // for qint64 makes the whole name unparsed.
    v.minor = match.captured(2).isEmpty() ? 0 : match.captured(2).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    v.patch = match.captured(3).isEmpty() ? 0 : match.captured(3).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (!match.captured(4).isEmpty())
        v.pre = match.captured(4).split(QLatin1Char('.'));
    return v;
}

int sign(qint64 d)
{
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

std::optional<qint64> numericIdentifier(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    // Checked by hand because toLongLong would also accept a sign, and "-" is allowed within an
    // identifier. Digits too large for qint64 give null and are then compared as text.
    for (const QChar c : id)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

int compareIdentifiers(const QString &a, const QString &b)
{
    const auto na = numericIdentifier(a);
    const auto nb = numericIdentifier(b);
    if (na && nb)
        return sign(*na - *nb);
    // Both values are non-negative, as they come from digits alone, so the subtraction above
    // cannot overflow.
    if (na)
        return -1; // numeric sorts before text
    if (nb)
        return 1;
    return sign(QString::compare(a, b, Qt::CaseSensitive));
}

} // namespace

BuildSettings BuildSettings::current()
{
    return BuildSettings{QStringLiteral(LETTRA_VERSION_NAME), QStringLiteral(LETTRA_STRINGIFY(LETTRA_BUILD_NUMBER)),
                         QStringLiteral(LETTRA_BUILD_CHANNEL), QStringLiteral(LETTRA_BUILD_COMMIT),
                         QStringLiteral(LETTRA_BUILT_AT)};
}

#undef LETTRA_STRINGIFY
#undef LETTRA_STRINGIFY_

AppVersion::AppVersion(QString version, int build, QString commit, std::optional<QDateTime> builtAt, QString channel)
    : _version(std::move(version)), _build(build), _commit(std::move(commit)), _builtAt(std::move(builtAt)),
      _channel(std::move(channel))
{
}

QString AppVersion::display() const
{
    return _build > 0 ? _version + QLatin1Char('+') + QString::number(_build) : _version;
}

QString AppVersion::toString() const
{
    const QString built = _builtAt ? _builtAt->toString(Qt::ISODate) : QStringLiteral("null");
    return QStringLiteral("AppVersion(%1, commit=%2, builtAt=%3, channel=%4)").arg(display(), _commit, built, _channel);
}

// Commit, build time and channel play no part here, while operator== compares them, so a result of
// 0 does not mean that the two objects are equal.
int AppVersion::compareTo(const AppVersion &other) const
{
    const int byName = compareVersionNames(_version, other._version);
    if (byName != 0)
        return byName;
    // Widened first, since the difference of two ints can overflow an int.
    return sign(qint64(_build) - qint64(other._build));
}

size_t qHash(const AppVersion &version, size_t seed)
{
    // Covers the same fields as operator==; a missing build time is hashed as -1. A field added to
    // the class belongs here too if equal values are to be found by different parts of it.
    const qint64 built = version.builtAt() ? version.builtAt()->toMSecsSinceEpoch() : -1;
    return qHashMulti(seed, version.version(), version.build(), version.commit(), built, version.channel());
}

AppVersion composeAppVersion(const BuildSettings &settings, const std::optional<QString> &platformBuild,
                             const std::optional<QString> &platformVersion)
{
    QString name = settings.versionName.trimmed();
    if (name.isEmpty())
        name = platformVersion.value_or(QString()).trimmed();
    QString buildText = settings.buildNumber.trimmed();
    if (buildText.isEmpty())
        buildText = platformBuild.value_or(QString()).trimmed();
    bool ok = false;
    int build = buildText.toInt(&ok, 10);
    // Blank or unreadable text gives build 0, which display() and windowTitleFor leave out.
    if (!ok)
        build = 0;
    QString channel = settings.channel.trimmed();
    if (channel.isEmpty())
        channel = QStringLiteral("pro");
    std::optional<QDateTime> builtAt;
    // An empty or unreadable build time is dropped, not reported; a valid one is stored in UTC.
    const QDateTime parsed = QDateTime::fromString(settings.builtAt.trimmed(), Qt::ISODateWithMs);
    if (parsed.isValid())
        builtAt = parsed.toUTC();
    return AppVersion(name, build, settings.commit.trimmed(), builtAt, channel);
}

AppVersion composeAppVersion(const std::optional<QString> &platformBuild, const std::optional<QString> &platformVersion)
{
    return composeAppVersion(BuildSettings::current(), platformBuild, platformVersion);
}

AppVersion loadAppVersion()
{
    std::optional<QString> platformVersion;
    const QString reported = QCoreApplication::applicationVersion();
    if (!reported.isEmpty())
        platformVersion = reported;
    // No platform build is passed, so a blank build number setting ends as 0.
    return composeAppVersion(std::nullopt, platformVersion);
}

int compareVersionNames(const QString &a, const QString &b)
{
    const auto pa = parseVersion(a);
    const auto pb = parseVersion(b);
    // One unparsed name is enough to compare both as text, by code unit and with case.
    if (!pa || !pb)
        return sign(QString::compare(a, b, Qt::CaseSensitive));
    if (pa->major != pb->major)
        return sign(pa->major - pb->major);
    if (pa->minor != pb->minor)
        return sign(pa->minor - pb->minor);
    if (pa->patch != pb->patch)
        return sign(pa->patch - pb->patch);
    if (pa->pre.isEmpty() && pb->pre.isEmpty())
        return 0;
    // With equal numbers the name without identifiers is the release and ranks higher: "1.0.0" is
    // above "1.0.0-beta".
    if (pa->pre.isEmpty())
        return 1;
    if (pb->pre.isEmpty())
        return -1;
    const qsizetype common = std::min(pa->pre.size(), pb->pre.size());
    for (qsizetype i = 0; i < common; ++i) {
        // The first difference decides. For "beta.2" and "beta.11" the second identifiers compare
        // as numbers, 2 below 11, where text order would put "11" first.
        const int c = compareIdentifiers(pa->pre.at(i), pb->pre.at(i));
        if (c != 0)
            return c;
    }
    // All shared identifiers are equal, so the longer list is newer: "beta.1" is above "beta".
    return sign(pa->pre.size() - pb->pre.size());
}

QString windowTitleFor(const QString &name, int build, const QString &version)
{
    const QString trimmed = version.trimmed();
    if (trimmed.isEmpty())
        return name;
    // Name "Tavrin Mail", version "1.4.0" and build 12 give "Tavrin Mail v1.4.0+12".
    QString title = name + QStringLiteral(" v") + trimmed;
    if (build > 0)
        title += QLatin1Char('+') + QString::number(build);
    return TextBounds::boundLine(title);
}
