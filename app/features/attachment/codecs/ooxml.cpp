/*
 * Opens a ZIP archive held in memory and serves its parts as raw bytes or parsed XML. Opening
 * checks the signature, then walks the directory once, applying the count and size limits and
 * building an index from normalised name to archive entry. Later reads look a name up in that
 * index, check the remaining budget and the cancel flag, and inflate the part in chunks; XML reads
 * build on byte reads, and relationship lookups build on XML reads. The archive handle, the index
 * and the running count of inflated bytes sit in one shared state, so copies of a package draw on
 * the same budget.
 */
#include "features/attachment/codecs/ooxml.h"

#include "features/attachment/codecs/xml_names.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringList>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>

struct OoxmlPackage::Impl {
    struct Entry {
        zip_uint64_t index = 0;
        qint64 size = 0; // declared uncompressed size
    };

    // The body runs before the members are destroyed, so the archive is discarded while the bytes
    // it reads from still exist. The null test covers an open that failed before there was an
    // archive.
    ~Impl()
    {
        if (archive)
            zip_discard(archive);
    }

    QByteArray data; // the archive's bytes; libzip reads them in place
    zip_t *archive = nullptr;
    QHash<QString, Entry> entries;
    // Each normalised name once, at the position where it first appeared; the hash above has no
    // order of its own.
    QStringList order;
    qint64 inflated = 0; // bytes inflated so far, over every read of this package
    // Not owned, and may be null: then nothing is counted and no read is ever cancelled.
    OfficeReadControl *control = nullptr;

    // Relaxed order is enough because the flag stands alone: no other data is read on the strength
    // of it.
    bool cancelled() const { return control && control->cancelled.load(std::memory_order_relaxed); }
};

namespace {

QString zipMessage(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// A stored name must not climb out of the package or name a drive: such entries are counted
// toward the limits but never found.
bool isSafeName(const QString &normalised)
{
    if (normalised.isEmpty() || normalised.contains(QChar(0)))
        return false;
    // Refuses "C:/x" and also "c:x"; only an ASCII letter before the colon counts as a drive.
    if (normalised.size() >= 2 && normalised[1] == u':' && normalised[0].unicode() < 128 && normalised[0].isLetter())
        return false;
    // Whole segments are compared, so "a/../b" is refused while "a..b/c" passes.
    for (const QStringView segment : QStringView(normalised).split(u'/')) {
        if (segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

// Cancellation shares its failure kind with real damage; only the detail text tells them apart.
ParseResult<QByteArray> cancelledRead()
{
    return ParseResult<QByteArray>::fail(ParseFailure::malformed, OfficeReadControl::cancelledDetail);
}

// Reads exactly `size` bytes of an entry; more, fewer or a checksum error is malformed.
ParseResult<QByteArray> readExactly(const OoxmlPackage::Impl &d, zip_uint64_t index, qint64 size, const QString &name)
{
    zip_t *archive = d.archive;
    zip_file_t *file = zip_fopen_index(archive, index, 0);
    if (!file)
        return ParseResult<QByteArray>::fail(ParseFailure::malformed, name);
    constexpr qint64 chunk = 65536;
    // Left uninitialised because the buffer is handed out only after the loop has filled all of
    // it; each other path returns a failure instead.
    QByteArray out(size, Qt::Uninitialized);
    qint64 got = 0;
    bool ok = true;
    bool cancelled = false;
    while (got < size) {
        if (d.cancelled()) {
            cancelled = true;
            break;
        }
        // Asking for 64 KiB at most keeps the cancel check above frequent: a 1 MiB part is read in
        // at least 16 steps, with the flag tested before each.
        const zip_int64_t n = zip_fread(file, out.data() + got, zip_uint64_t(std::min(chunk, size - got)));
        if (n <= 0) {
            ok = false; // error or short read
            break;
        }
        got += n;
        if (d.control)
            d.control->bytesInflated.fetch_add(n, std::memory_order_relaxed);
    }
    if (cancelled) {
        zip_fclose(file);
        return cancelledRead();
    }
    if (ok) {
        // One byte more than declared is a lie; the end of the stream also checks the CRC.
        char probe = 0;
        ok = zip_fread(file, &probe, 1) == 0;
    }
    // Closed whether or not the read succeeded, and its result counts too: an error reported only
    // at closing also fails the part.
    const int closed = zip_fclose(file);
    if (!ok || closed != 0)
        return ParseResult<QByteArray>::fail(ParseFailure::malformed, name);
    return ParseResult<QByteArray>::ok(std::move(out));
}

} // namespace

OoxmlPackage::OoxmlPackage(std::shared_ptr<Impl> impl) : _d(std::move(impl)) {}

// For example ".\a\b" becomes "./a/b" and then "a/b", and "//a" becomes "a". A leading "../" is
// left as it is, and letter case is kept, so lookups are case-sensitive.
QString OoxmlPackage::key(const QString &name)
{
    QString s = name;
    s.replace(u'\\', u'/');
    qsizetype i = 0;
    // Skips just the dot; the slash after it is then consumed by the same loop that handles a
    // plain leading slash.
    if (s.startsWith(u"./"))
        i = 1;
    if (i < s.size() && s[i] == u'/') {
        while (i < s.size() && s[i] == u'/')
            ++i;
        return s.mid(i);
    }
    return s;
}

// With base "xl/worksheets", the target "../media/i.png" drops "worksheets" and gives
// "xl/media/i.png". A ".." with no folder left is ignored, so a relative target cannot climb above
// the package root.
QString OoxmlPackage::resolveFrom(const QString &baseFolder, const QString &target)
{
    if (target.startsWith(u'/'))
        return key(target);
    QStringList segments = baseFolder.split(u'/', Qt::SkipEmptyParts);
    for (const QString &segment : target.split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            if (!segments.isEmpty())
                segments.removeLast();
            continue;
        }
        segments.append(segment);
    }
    return segments.join(u'/');
}

QString OoxmlPackage::folderOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash);
}

// For "word/document.xml" the result is "word/_rels/document.xml.rels"; the + 1 steps over the
// slash between folder and file name.
QString OoxmlPackage::relationshipsPartOf(const QString &part, const QString &rootFallback)
{
    const QString folder = folderOf(part);
    if (folder.isEmpty())
        return rootFallback;
    return folder + QStringLiteral("/_rels/") + part.mid(folder.size() + 1) + QStringLiteral(".rels");
}

QHash<QString, QString> OoxmlPackage::relationshipMap(const QString &relsPart, const QString &baseFolder) const
{
    QHash<QString, QString> map;
    const auto rels = xml(relsPart);
    if (!rels.isOk())
        return map;
    const pugi::xml_node root = rels.value()->document_element();
    for (pugi::xml_node rel = root.first_child(); rel; rel = rel.next_sibling()) {
        if (!XmlNames::hasLocalName(rel, "Relationship"))
            continue;
        const pugi::xml_attribute id = rel.attribute("Id");
        const pugi::xml_attribute target = rel.attribute("Target");
        // An entry lacking either attribute is skipped, and when an Id occurs twice the later one
        // replaces the earlier.
        if (id && target)
            map.insert(QString::fromUtf8(id.value()), resolveFrom(baseFolder, QString::fromUtf8(target.value())));
    }
    return map;
}

bool OoxmlPackage::cancelled() const
{
    return _d->cancelled();
}

QStringList OoxmlPackage::names() const
{
    return _d->order;
}

// Although const, a successful read raises the shared inflated count, so reading the same part
// twice uses up the budget twice. Nothing is cached here.
ParseResult<QByteArray> OoxmlPackage::bytes(const QString &name) const
{
    const auto it = _d->entries.constFind(key(name));
    if (it == _d->entries.cend())
        return ParseResult<QByteArray>::fail(ParseFailure::missingPart, name);
    const Impl::Entry entry = *it;
    // Refused before anything is inflated when the declared size would pass the package's
    // budget; the read itself stops at the declared size.
    if (_d->inflated + entry.size > OoxmlLimits::maxTotalBytes)
        return ParseResult<QByteArray>::fail(ParseFailure::tooLarge, name);
    if (_d->cancelled())
        return cancelledRead();
    auto read = readExactly(*_d, entry.index, entry.size, name);
    if (read.isOk())
        _d->inflated += read.value().size();
    return read;
}

ParseResult<XmlDocument> OoxmlPackage::xml(const QString &name) const
{
    // Checked against the declared size first, so an oversized XML part is refused without
    // inflating it. A missing name falls through to the byte read, which reports it.
    const auto it = _d->entries.constFind(key(name));
    if (it != _d->entries.cend() && it->size > OoxmlLimits::maxXmlPartBytes)
        return ParseResult<XmlDocument>::fail(ParseFailure::tooLarge, name);
    auto raw = bytes(name);
    if (!raw.isOk())
        return raw.failed();
    QByteArray text = raw.takeValue();
    if (text.size() > OoxmlLimits::maxXmlPartBytes)
        return ParseResult<XmlDocument>::fail(ParseFailure::tooLarge, name);
    // The round trip through QString swaps malformed sequences for replacement characters; valid
    // text skips both conversions.
    if (!QByteArrayView(text).isValidUtf8())
        text = QString::fromUtf8(text).toUtf8();
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);

    // pugixml copies the buffer it loads, so the document may outlive the local text. Naming UTF-8
    // explicitly keeps the parser from choosing an encoding by itself.
    auto doc = std::make_shared<pugi::xml_document>();
    // No parse_doctype: a DOCTYPE is skipped whole, so declared entities are never expanded.
    // Whitespace-only text is kept where it is an element's only content (a spaced run).
    const pugi::xml_parse_result parsed = doc->load_buffer(
        text.constData(), size_t(text.size()), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    if (!parsed)
        return ParseResult<XmlDocument>::fail(ParseFailure::malformed, QString::fromUtf8(parsed.description()));
    // pugixml accepts several top-level elements, while document_element() gives just the first,
    // so the rest would be silently ignored. Comments and processing instructions beside the root
    // are not counted.
    int roots = 0;
    pugi::xml_node root;
    for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) {
            ++roots;
            root = n;
        }
    }
    if (roots != 1)
        return ParseResult<XmlDocument>::fail(ParseFailure::malformed, QStringLiteral("not exactly one root element"));
    if (XmlNames::elementDepth(root, OoxmlLimits::maxXmlDepth) > OoxmlLimits::maxXmlDepth)
        return ParseResult<XmlDocument>::fail(ParseFailure::tooLarge, name);
    return ParseResult<XmlDocument>::ok(std::move(doc));
}

std::optional<QString> OoxmlPackage::relationshipTarget() const
{
    const auto rels = xml(QStringLiteral("_rels/.rels"));
    if (!rels.isOk())
        return std::nullopt;
    const pugi::xml_node root = rels.value()->document_element();
    for (pugi::xml_node rel = root.first_child(); rel; rel = rel.next_sibling()) {
        if (!XmlNames::hasLocalName(rel, "Relationship"))
            continue;
        // Only the end of the type is compared, since the transitional and strict forms of the
        // standard use different URI prefixes. A missing attribute reads as an empty string and
        // does not match. The first match with a non-empty target wins.
        if (!QByteArrayView(rel.attribute("Type").value()).endsWith("/officeDocument"))
            continue;
        const QString target = QString::fromUtf8(rel.attribute("Target").value());
        if (target.isEmpty())
            continue;
        return resolveFrom(QString(), target);
    }
    return std::nullopt;
}

ParseResult<OoxmlPackage> Ooxml::open(const QByteArray &bytes, OfficeReadControl *control)
{
    using Result = ParseResult<OoxmlPackage>;
    // The size test comes first so that the indexing stays in range. The third byte admits a local
    // file header, the end record of an empty archive, or a spanning marker.
    if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K' || (bytes[2] != 3 && bytes[2] != 5 && bytes[2] != 7))
        return Result::fail(ParseFailure::notAPackage);

    auto d = std::make_shared<OoxmlPackage::Impl>();
    // The source below borrows this memory without copying or freeing it, so the bytes must be
    // held here as long as the archive is open.
    d->data = bytes;
    d->control = control;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(d->data.constData(), zip_uint64_t(d->data.size()), 0, &error);
    if (!source) {
        const QString message = zipMessage(&error);
        zip_error_fini(&error);
        return Result::fail(ParseFailure::malformed, message);
    }
    d->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!d->archive) {
        const QString message = zipMessage(&error);
        // A successful open takes over the source, but after a failed one it still belongs to the
        // caller and must be freed here.
        zip_source_free(source);
        zip_error_fini(&error);
        return Result::fail(ParseFailure::malformed, message);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(d->archive, 0);
    int files = 0;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(d->archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE))
            return Result::fail(ParseFailure::malformed, QString::fromUtf8(zip_strerror(d->archive)));
        const QByteArrayView rawName(st.name);
        if (rawName.endsWith('/'))
            continue; // a directory
        // The 512th file is accepted and the 513th fails the whole package; directories were
        // skipped above and do not count.
        if (files >= OoxmlLimits::maxFileEntries)
            return Result::fail(ParseFailure::tooLarge);
        ++files;
        // Compared as unsigned before the cast below, so a huge declared size cannot turn negative
        // and slip under the limits.
        if (st.size > zip_uint64_t(OoxmlLimits::maxEntryBytes))
            return Result::fail(ParseFailure::tooLarge);
        total += qint64(st.size);
        if (total > OoxmlLimits::maxTotalBytes)
            return Result::fail(ParseFailure::tooLarge);
        const QString name = OoxmlPackage::key(QString::fromUtf8(rawName));
        if (!isSafeName(name))
            continue;
        // Two stored names can normalise to the same key, such as "a\b" and "/a/b". The name is
        // then listed once, while the insert below makes the later entry the one that is read.
        if (!d->entries.contains(name))
            d->order.append(name);
        d->entries.insert(name, {zip_uint64_t(i), qint64(st.size)});
    }
    // Also reached when the archive holds only directories or names refused above.
    if (d->entries.isEmpty())
        return Result::fail(ParseFailure::malformed);
    return Result::ok(OoxmlPackage(std::move(d)));
}
