#pragma once

#include "features/attachment/codecs/parse_result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace pugi {
class xml_document;
}

// A parsed XML part. Its elements nest at most OoxmlLimits::maxXmlDepth deep.
using XmlDocument = std::shared_ptr<const pugi::xml_document>;

struct OoxmlLimits {
    static constexpr int maxFileEntries = 512;
    static constexpr qint64 maxEntryBytes = 33554432;   // 32 MiB declared per entry
    static constexpr qint64 maxTotalBytes = 268435456;  // 256 MiB declared, and inflated, per package
    static constexpr qint64 maxXmlPartBytes = 12582912; // 12 MiB per parsed XML part
    static constexpr int maxXmlDepth = 256;
    // No limit on the compression ratio: a very repetitive document is honest and compresses
    // far beyond what any bomb needs. The work stays bounded by the entry count, the declared
    // sizes checked before a part is inflated, and the inflated bytes counted while it is.
};

// One opened Office Open XML package (a ZIP archive of parts). Made only by Ooxml::open;
// never changes afterwards except for the count of bytes inflated so far, which bounds the
// work of one parse. Parts are inflated on request and never trusted to be the size their
// directory entry declares. Copies share one archive; use it from one thread.
class OoxmlPackage {
public:
    // The content of the named part (name normalised before lookup).
    ParseResult<QByteArray> bytes(const QString &name) const;
    // Whether the read was cancelled; a cancelled package reads nothing more.
    bool cancelled() const;
    // The named part decoded as UTF-8 (malformed sequences replaced, one BOM dropped) and
    // parsed without DOCTYPE processing: only the predefined entities and character
    // references are expanded.
    ParseResult<XmlDocument> xml(const QString &name) const;
    // The normalised name of the main document part, from "_rels/.rels"; absent when that part
    // is missing, damaged or names none.
    std::optional<QString> relationshipTarget() const;

    // Normalised names of the stored parts, in archive order.
    QStringList names() const;

    // The relationships of a part: id → target resolved against `baseFolder`. Empty when the
    // relationships part is missing or damaged.
    QHash<QString, QString> relationshipMap(const QString &relsPart, const QString &baseFolder) const;

    // Backslashes become "/", one leading run of an optional "." and one or more "/" goes.
    static QString key(const QString &name);
    // A relationship target resolved against a folder ("" for the package root): a target
    // starting with "/" is package-absolute; otherwise "." segments are skipped and ".." drops
    // the last folder segment, if any.
    static QString resolveFrom(const QString &baseFolder, const QString &target);
    // The folder of a part ("" at the root) and the relationships part that describes it
    // (`rootFallback` for a part at the root).
    static QString folderOf(const QString &part);
    static QString relationshipsPartOf(const QString &part, const QString &rootFallback);

    struct Impl; // defined where the package is read

private:
    friend class Ooxml;
    explicit OoxmlPackage(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> _d;
};

class Ooxml {
public:
    // `control`, when given, must outlive the package: reads stop once it is cancelled, and
    // every inflated byte is counted in it.
    static ParseResult<OoxmlPackage> open(const QByteArray &bytes, OfficeReadControl *control = nullptr);
};
