/*
 * Manages the folder tree for downloaded attachments: root, then a folder for each profile, then
 * one for each mail id. A target path is built by creating the mail's folder, reducing the outside
 * file name to a plain one and adding a number if that name is taken. The root is found and
 * created on first use and then remembered. Methods that hand out paths throw FileSystemError when
 * a folder cannot be created, while the cleaning and counting methods catch it and do nothing.
 */
#include "core/storage/attachment_cache.h"

#include "core/storage/file_system_error.h"
#include "core/util/outside_name.h"
#include "core/util/percent_decode.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

const QString kRootName = QStringLiteral("attachments");
const QString kFallbackName = QStringLiteral("attachment");

// Percent-decodes `text` as UTF-8; nullopt when an escape is broken or the bytes are not UTF-8.
std::optional<QString> percentDecodeUtf8(const QString &text)
{
    const auto bytes = percentDecode(text.toUtf8(), true);
    if (!bytes)
        return std::nullopt;
    // Stateless makes a character cut off at the end an error. Otherwise the decoder would hold
    // the partial bytes back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// Names Windows reserves for devices, in any case: "com5" counts, "COM0" and "COM10" do not.
bool isReservedDeviceName(const QString &stem)
{
    const QString upper = stem.toUpper();
    static const QStringList fixed{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL")};
    if (fixed.contains(upper))
        return true;
    if (upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))))
        return upper.at(3) >= QLatin1Char('1') && upper.at(3) <= QLatin1Char('9');
    return false;
}

bool isWhiteOrDot(QChar c)
{
    return c.isSpace() || c == QLatin1Char('.');
}

int utf8Size(char32_t codePoint)
{
    if (codePoint <= 0x7F)
        return 1;
    if (codePoint <= 0x7FF)
        return 2;
    if (codePoint <= 0xFFFF)
        return 3;
    return 4;
}

int utf8Size(const QString &text)
{
    int total = 0;
    // Counts whole code points. A surrogate pair is one code point of 4 bytes, which counting
    // single QChars would get wrong.
    for (char32_t cp : text.toUcs4())
        total += utf8Size(cp);
    return total;
}

// Splits at the last "." when it is at position 1 or later: (stem, extension with its dot).
std::pair<QString, QString> splitExtension(const QString &name)
{
    // "a.tar.gz" gives "a.tar" and ".gz"; ".profile" has its dot at 0 and stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 1)
        return {name.left(dot), name.mid(dot)};
    return {name, QString()};
}

QString joinPath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

void removeTreeQuietly(const QString &folder)
{
    QDir dir(folder);
    if (dir.exists())
        dir.removeRecursively();
}

} // namespace

AttachmentCache::AttachmentCache(QString baseFolder) : _baseFolder(std::move(baseFolder)) {}

QString AttachmentCache::rootNow()
{
    if (_root)
        return *_root;
    QString base = _baseFolder;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = joinPath(base, kRootName);
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("cannot create the attachment folder ") + folder);
    // Remembered only after the folder exists, so a failed attempt is made again on the next call.
    _root = folder;
    return folder;
}

QString AttachmentCache::directoryForNow(const QString &profileId, qint64 mailId)
{
    const QString folder = joinPath(joinPath(rootNow(), profileSegment(profileId)), QString::number(mailId));
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("cannot create the attachment folder ") + folder);
    return folder;
}

// Only picks a path and creates no file: until the caller writes there, a second call with the
// same name returns the same path.
QString AttachmentCache::targetForNow(qint64 mailId, const QString &fileName, const QString &profileId)
{
    const QString folder = directoryForNow(profileId, mailId);
    return uniqueTarget(folder, sanitize(fileName));
}

QCoro::Task<QString> AttachmentCache::root()
{
    co_return rootNow();
}

QCoro::Task<QString> AttachmentCache::directoryFor(QString profileId, qint64 mailId)
{
    co_return directoryForNow(profileId, mailId);
}

QCoro::Task<QString> AttachmentCache::targetFor(qint64 mailId, QString fileName, QString profileId)
{
    co_return targetForNow(mailId, fileName, profileId);
}

QCoro::Task<bool> AttachmentCache::exists(QString path)
{
    // A path with a control character names no file of ours; removing the characters could
    // name another one.
    co_return !path.isEmpty() && !OutsideName::hasControls(path) && QFileInfo::exists(path);
}

QCoro::Task<void> AttachmentCache::deleteFile(std::optional<QString> path)
{
    if (path && !path->isEmpty() && !OutsideName::hasControls(*path) && QFileInfo::exists(*path))
        QFile::remove(*path);
    co_return;
}

QCoro::Task<void> AttachmentCache::deleteMail(QString profileId, qint64 mailId)
{
    QString folder;
    try {
        // This creates the folder when it is missing, and it is then removed again below. The
        // profile's folder above it stays.
        folder = directoryForNow(profileId, mailId);
    } catch (const FileSystemError &) {
        co_return;
    }
    removeTreeQuietly(folder);
}

QCoro::Task<void> AttachmentCache::clearProfile(QString profileId)
{
    QString base;
    try {
        base = rootNow();
    } catch (const FileSystemError &) {
        co_return;
    }
    removeTreeQuietly(joinPath(base, profileSegment(profileId)));
}

QCoro::Task<CacheUsage> AttachmentCache::usage()
{
    CacheUsage total;
    QString base;
    try {
        base = rootNow();
    } catch (const FileSystemError &) {
        co_return total;
    }
    QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // A file can vanish between being listed and being looked at; it is then not counted.
        if (!info.exists())
            continue;
        total.bytes += info.size();
        total.files += 1;
    }
    co_return total;
}

QCoro::Task<void> AttachmentCache::clearAll()
{
    QString base;
    try {
        base = rootNow();
    } catch (const FileSystemError &) {
        co_return;
    }
    // Only the folders directly under the root are removed. The root itself stays, so the
    // remembered path remains valid.
    const QFileInfoList entries = QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink()) {
            // A link is removed itself; what it points at is not ours.
            if (!QFile::remove(entry.filePath()))
                co_return;
            continue;
        }
        if (!QDir(entry.filePath()).removeRecursively())
            co_return;
    }
}

QString AttachmentCache::profileSegment(const QString &profileId)
{
    QString segment;
    segment.reserve(profileId.size());
    // Everything but ASCII letters, digits, dot, underscore and hyphen becomes an underscore,
    // separators included, so the id stays a single folder name: "a/b" gives "a_b".
    for (QChar c : profileId) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        segment.append(keep ? c : QLatin1Char('_'));
    }
    // "." and ".." would name the root or its parent.
    if (segment.isEmpty())
        return QStringLiteral("default");
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        return QString(segment.size(), QLatin1Char('_'));
    return segment;
}

QString AttachmentCache::sanitize(const QString &input)
{
    QString name = input.trimmed();

    // A space means the name is not percent-encoded, so "50% off.txt" stays as it is while
    // "a%20b.txt" becomes "a b.txt". Decoding has to come before the path is cut: "..%2Fx.txt"
    // turns into "../x.txt" and then into "x.txt".
    if (name.contains(QLatin1Char('%')) && !name.contains(QLatin1Char(' '))) {
        if (auto decoded = percentDecodeUtf8(name))
            name = *decoded;
    }

    // Both kinds of separator count on every platform, so "C:\docs\a.txt" gives "a.txt". A name
    // ending in a separator leaves nothing and gets the fallback name below.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);

    name = OutsideName::withoutControls(name);
    QString cleaned;
    cleaned.reserve(name.size());
    for (QChar c : name) {
        switch (c.unicode()) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*':
            cleaned.append(QLatin1Char('_'));
            break;
        default:
            cleaned.append(c);
        }
    }

    // Strips spaces and dots from both ends, so "..x.txt. " gives "x.txt" and a name made only of
    // dots ends up empty. Leading dots go too: ".profile" becomes "profile".
    qsizetype start = 0;
    qsizetype end = cleaned.size();
    while (start < end && isWhiteOrDot(cleaned.at(start)))
        ++start;
    while (end > start && isWhiteOrDot(cleaned.at(end - 1)))
        --end;
    cleaned = cleaned.mid(start, end - start);

    if (cleaned.isEmpty())
        return kFallbackName;

    const qsizetype dot = cleaned.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 1 ? cleaned.left(dot) : cleaned;
    // The test looks at the name without its extension: "con.txt" becomes "_con.txt".
    if (isReservedDeviceName(stem))
        cleaned.prepend(QLatin1Char('_'));

    // Comes last, because the underscore put in front adds a byte.
    return truncateName(cleaned);
}

QString AttachmentCache::truncateName(const QString &name)
{
    if (utf8Size(name) <= maxNameBytes)
        return name;

    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension;
    QString stem = name;
    if (dot >= 1) {
        const QString tail = name.mid(dot);
        // An extension of up to 12 characters, dot included, is kept whole. A longer tail is
        // dropped, and only the part before the dot is used.
        if (tail.toUcs4().size() <= 12)
            extension = tail;
        stem = name.left(dot);
    }

    const int budget = maxNameBytes - utf8Size(extension);
    QString kept;
    int used = 0;
    for (char32_t cp : stem.toUcs4()) {
        const int size = utf8Size(cp);
        // Stops at a whole code point, so no character is split. With 5 bytes left and two
        // characters of 3 bytes each, the first is kept and the second would reach 6.
        if (used + size > budget)
            break;
        used += size;
        kept.append(QString::fromUcs4(&cp, 1));
    }
    if (kept.isEmpty())
        return kFallbackName + extension;
    return kept + extension;
}

QString AttachmentCache::uniqueTarget(const QString &folder, const QString &name)
{
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir())
        throw FileSystemError(QStringLiteral("not a folder: ") + folder);
    const auto [stem, extension] = splitExtension(name);
    QString candidate = joinPath(folder, name);
    int counter = 2;
    // exists() follows links and is false for a link whose target is gone, so links are tested
    // separately to count their names as taken too. If "a.txt" is taken, "a (2).txt" is tried
    // next; the numbers end at 999, which bounds the search.
    while (QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink()) {
        if (counter >= 1000)
            break;
        candidate = joinPath(folder, stem + QStringLiteral(" (") + QString::number(counter) + QStringLiteral(")") + extension);
        ++counter;
    }
    return candidate;
}
