/*
 * Turns the text of an update manifest into releases keyed by channel, and picks the address to
 * offer for one. UpdateManifest::parse() checks the text from the outside in: syntax, top-level
 * object, schema, channels, then each channel through releaseOf(). Structural faults throw
 * UpdateManifestException and reject the whole manifest, while a bad optional field merely falls
 * back to an empty value. The resulting releases are plain values that can be compared, hashed and
 * ranked against the running version.
 */
#include "core/update/update_manifest.h"

#include "core/version/app_version.h"
#include "platform/json/json.h"

#include <QHash>
#include <QJsonObject>
#include <QUrl>
#include <QVariant>

#include <cctype>
#include <cmath>

namespace {

// An integer as is, another number truncated, a text trimmed and parsed; anything else 0.
int buildNumberOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Converting a double outside int's range is undefined, so such numbers become 0 before
        // the cast: 431.9 gives 431, 3000000000 gives 0.
        if (!std::isfinite(d) || std::fabs(d) > 2147483647.0)
            return 0;
        return int(std::trunc(d));
    }
    if (value.isString()) {
        bool ok = false;
        // The whole text must be an integer: " 431 " gives 431, but "431.5" gives 0.
        const int n = value.toString().trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// A missing member and one of the wrong type both come back empty, so callers need a single check.
QString trimmedText(const QJsonValue &value)
{
    return value.isString() ? value.toString().trimmed() : QString();
}

std::optional<QDateTime> dateOf(const QJsonValue &value)
{
    const QString text = trimmedText(value);
    if (text.isEmpty())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // A text without an offset is read as local time before this conversion, so its UTC value
    // depends on the machine's time zone.
    return parsed.toUTC();
}

// The literal text of the last member named `key` of the top-level object (Qt's decoder
// turns 1.0 into the integer 1, so integer-ness is read from the text itself). Runs only on
// text the decoder accepted.
QString topLevelLiteral(const QByteArray &json, const QString &key)
{
    QString found;
    int depth = 0;
    qsizetype i = 0;
    const qsizetype n = json.size();
    const auto skipString = [&](qsizetype at) { // returns the index after the closing quote
        for (qsizetype j = at + 1; j < n; ++j) {
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (json[j] == '\\')
                ++j;
            else if (json[j] == '"')
                return j + 1;
        }
        return n;
    };
    while (i < n) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype end = skipString(i);
            // Depth 1 is directly inside the root object. There a string followed by a colon is a
            // member name; string values, which have no colon after them, are skipped whole, so
            // brackets inside them never alter the depth.
            if (depth == 1) {
                qsizetype k = end;
                while (k < n && QChar::isSpace(uchar(json[k])))
                    ++k;
                if (k < n && json[k] == ':') {
                    // Decoded rather than compared as raw bytes, so a name written with escapes
                    // still matches `key`.
                    const QJsonValue name = tryParseJson(json.mid(i, end - i));
                    ++k;
                    while (k < n && QChar::isSpace(uchar(json[k])))
                        ++k;
                    if (name.toString() == key) {
                        qsizetype e = k;
                        // Takes in numbers and bare words such as 1, 1.0, 1e0 or true. A string,
                        // object or array stops it at the first character and yields an empty
                        // literal.
                        while (e < n && (std::isalnum(uchar(json[e])) || json[e] == '.' || json[e] == '-' || json[e] == '+'))
                            ++e;
                        found = QString::fromLatin1(json.mid(k, e - k));
                    }
                    // Resumes at the start of the value, not behind it, so an opening bracket
                    // there is still counted in the depth.
                    i = k;
                    continue;
                }
            }
            i = end;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        ++i;
    }
    return found;
}

// Serves the schema error message only; a missing member reads as null there.
QString textFormOf(const QJsonValue &value)
{
    if (value.isUndefined())
        return QStringLiteral("null");
    if (value.isString())
        return value.toString();
    return QString::fromUtf8(toJsonText(value));
}

// The version is the one required field, and `name` is used only in the error message.
UpdateRelease releaseOf(const QString &name, const QJsonObject &object)
{
    UpdateRelease release;
    release.version = trimmedText(object.value(QStringLiteral("version")));
    if (release.version.isEmpty())
        throw UpdateManifestException(QStringLiteral("渠道 ") + name + QStringLiteral(" 缺少 version"));
    release.buildNumber = buildNumberOf(object.value(QStringLiteral("buildNumber")));
    release.publishedAt = dateOf(object.value(QStringLiteral("publishedAt")));
    release.notes = trimmedText(object.value(QStringLiteral("notes")));
    release.releaseUrl = trimmedText(object.value(QStringLiteral("releaseUrl")));
    const QJsonValue downloads = object.value(QStringLiteral("downloads"));
    if (downloads.isObject()) {
        const QJsonObject map = downloads.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Entries that are not text or are blank are dropped, so a stored address is never
            // empty. Platform names are kept exactly as written.
            if (!it.value().isString())
                continue;
            const QString address = it.value().toString().trimmed();
            if (!address.isEmpty())
                release.downloads.insert(it.key(), address);
        }
    }
    return release;
}

bool isHttps(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    // QUrl lowercases the scheme, so an upper-case HTTPS passes too; an address without a host
    // does not.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

QString UpdateRelease::display() const
{
    return buildNumber < 1 ? version : version + QLatin1Char('+') + QString::number(buildNumber);
}

QString UpdateRelease::toString() const
{
    return QStringLiteral("UpdateRelease(") + display() + QLatin1Char(')');
}

bool UpdateRelease::isNewerThan(const AppVersion &running) const
{
    if (running.version().isEmpty())
        return false;
    // Only version and build number go into the comparison; the publication date has no say in
    // what counts as newer.
    const AppVersion candidate(version, buildNumber, QString(), std::nullopt, QString());
    return candidate.compareTo(running) > 0;
}

size_t qHash(const UpdateRelease &release, size_t seed)
{
    size_t downloads = 0; // order-free: a sum of the entries' hashes
    for (auto it = release.downloads.begin(); it != release.downloads.end(); ++it)
        downloads += qHashMulti(0, it.key(), it.value());
    // Releases that compare equal must hash alike, so the date goes in as its instant, with -1
    // standing for no date.
    const qint64 published = release.publishedAt ? release.publishedAt->toMSecsSinceEpoch() : -1;
    return qHashMulti(seed, release.version, release.buildNumber, published, release.notes, release.releaseUrl,
                      downloads);
}

UpdateManifestException::UpdateManifestException(const QString &message)
    : std::runtime_error(message.toStdString()), _message(message)
{
}

QString UpdateManifestException::toString() const
{
    return QStringLiteral("UpdateManifestException: ") + _message;
}

UpdateManifest UpdateManifest::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw UpdateManifestException(QStringLiteral("清单是空的"));
    QJsonValue root;
    const QByteArray json = trimmed.toUtf8();
    try {
        root = parseJson(json);
    } catch (const JsonParseError &e) {
        throw UpdateManifestException(QStringLiteral("清单不是合法 JSON：") + e.message());
    }
    if (!root.isObject())
        throw UpdateManifestException(QStringLiteral("清单顶层不是对象"));
    const QJsonObject top = root.toObject();
    const QJsonValue schema = top.value(QStringLiteral("schema"));
    const QString schemaLiteral = topLevelLiteral(json, QStringLiteral("schema"));
    // The schema has to be written as a bare 1: 1.0, 1e0 and a quoted "1" are all refused. The
    // message shows the literal as written where there is one, so 1.0 is not reported as 1.
    if (!schema.isDouble() || schemaLiteral != QLatin1String("1"))
        throw UpdateManifestException(QStringLiteral("不认识的清单 schema：") +
                                      (schema.isDouble() && !schemaLiteral.isEmpty() ? schemaLiteral : textFormOf(schema)) +
                                      QStringLiteral("（本版本只认 1）"));
    const QJsonValue channels = top.value(QStringLiteral("channels"));
    if (!channels.isObject())
        throw UpdateManifestException(QStringLiteral("清单缺少 channels 对象"));
    UpdateManifest manifest;
    const QJsonObject map = channels.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString name = it.key();
        // Blank names are passed over before their value is looked at, so even a malformed entry
        // there causes no error.
        if (name.trimmed().isEmpty())
            continue;
        if (!it.value().isObject())
            throw UpdateManifestException(QStringLiteral("渠道 ") + name + QStringLiteral(" 的版本信息不是对象"));
        // Stored untrimmed, and releaseFor() looks for an exact match. An exception from
        // releaseOf() discards the channels read so far.
        manifest._channels.insert(name, releaseOf(name, it.value().toObject()));
    }
    // Checked after the loop, so a manifest with only blank names fails as well; a parsed manifest
    // has at least one channel.
    if (manifest._channels.isEmpty())
        throw UpdateManifestException(QStringLiteral("清单里一个渠道都没有"));
    return manifest;
}

std::optional<UpdateRelease> UpdateManifest::releaseFor(const QString &channel) const
{
    const auto it = _channels.find(channel);
    if (it == _channels.end())
        return std::nullopt;
    return *it;
}

std::optional<QString> selectDownloadUrl(const UpdateRelease &release)
{
    const QString windows = release.downloads.value(QStringLiteral("windows"));
    // A download that fails the check is not an error; control falls through to the release page.
    if (!windows.isEmpty() && isHttps(windows))
        return windows;
    if (!release.releaseUrl.isEmpty() && isHttps(release.releaseUrl))
        return release.releaseUrl;
    return std::nullopt;
}
