/*
 * Works out which MIME type to believe for an attachment and which kind of viewer and icon it
 * belongs to. ofFilename() settles the type from the declared type and the name; kindOf() then
 * turns type and name into an AttachmentKind. kindFor() chains the two for a whole attachment,
 * using its display name in both steps. The functions keep no state of their own apart from a
 * shared MIME database, and none of them opens the file.
 */
#include "features/attachment/attachment_mime.h"

#include "core/model/mail_attachment.h"
#include "core/util/outside_name.h"

#include <QMimeDatabase>

namespace AttachmentMime {

namespace {

const QString octetStream = QStringLiteral("application/octet-stream");

bool isOneOf(const QString &value, std::initializer_list<const char *> options)
{
    for (const char *o : options)
        if (value == QLatin1String(o))
            return true;
    return false;
}

} // namespace

// "a.tar.gz" gives "gz" and ".eml" gives "eml", while "report." and "report" give an empty string.
QString extensionOf(const QString &filename)
{
    const auto dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == filename.size() - 1)
        return QString();
    return filename.mid(dot + 1).toLower();
}

QString baseOf(const QString &mimeType)
{
    QString base = mimeType.trimmed().toLower();
    const auto semicolon = base.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        base.truncate(semicolon);
    // The second trim removes a space left before the semicolon: " Text/CSV ; charset=utf-8" is
    // first cut to "text/csv " and then becomes "text/csv".
    return base.trimmed();
}

// A "report.docx" declared as application/zip is a docx, because its extension is tested first. A
// "scan.pdf" declared as text/plain is text, because pdf is not among the extensions tested here.
AttachmentKind kindOf(const QString &mimeType, const QString &filename)
{
    // ofFilename() cleans the name in the same way, so both functions see the same extension.
    const QString ext = extensionOf(OutsideName::withoutControls(filename));
    if (ext == QLatin1String("eml"))
        return AttachmentKind::eml;
    if (isOneOf(ext, {"csv", "tsv"}))
        return AttachmentKind::csv;
    if (isOneOf(ext, {"md", "markdown"}))
        return AttachmentKind::markdown;
    if (ext == QLatin1String("docx"))
        return AttachmentKind::docx;
    if (isOneOf(ext, {"xlsx", "xlsm"}))
        return AttachmentKind::xlsx;
    if (ext == QLatin1String("pptx"))
        return AttachmentKind::pptx;

    // From here on the extension gave no answer and the type decides, without its parameters and
    // in lower case.
    const QString base = baseOf(mimeType);
    if (base.startsWith(QLatin1String("image/")))
        return AttachmentKind::image;
    if (base == QLatin1String("application/pdf"))
        return AttachmentKind::pdf;
    if (base == QLatin1String("application/vnd.openxmlformats-officedocument.wordprocessingml.document"))
        return AttachmentKind::docx;
    if (base == QLatin1String("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"))
        return AttachmentKind::xlsx;
    if (base == QLatin1String("application/vnd.openxmlformats-officedocument.presentationml.presentation"))
        return AttachmentKind::pptx;
    if (base.startsWith(QLatin1String("audio/")))
        return AttachmentKind::audio;
    if (base.startsWith(QLatin1String("video/")))
        return AttachmentKind::video;
    // These Ogg types lack the "audio/" prefix, so the test above does not catch them.
    if (isOneOf(base, {"application/ogg", "application/x-ogg"}))
        return AttachmentKind::audio;
    // The CSV and Markdown types must be tested before the general "text/" prefix below, which
    // would otherwise make them plain text.
    if (isOneOf(base, {"text/csv", "text/tab-separated-values"}))
        return AttachmentKind::csv;
    if (isOneOf(base, {"text/markdown", "text/x-markdown"}))
        return AttachmentKind::markdown;
    if (base == QLatin1String("message/rfc822"))
        return AttachmentKind::eml;
    if (isOneOf(base, {"application/zip", "application/x-zip-compressed", "application/x-zip"}))
        return AttachmentKind::archive;
    // Legacy Office formats have no built-in viewer.
    if (isOneOf(base, {"application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint"}))
        return AttachmentKind::other;
    if (base.startsWith(QLatin1String("text/")))
        return AttachmentKind::text;
    if (isOneOf(base, {"application/json", "application/xml", "application/javascript", "application/x-sh",
                       "application/rtf", "text/x-vcard", "text/calendar"}))
        return AttachmentKind::text;
    return AttachmentKind::other;
}

QString ofFilename(const QString &outsideName, const std::optional<QString> &mimeType)
{
    // A specific type is returned exactly as given, with its case and parameters; kindOf() reduces
    // it through baseOf() when comparing.
    if (mimeType && !mimeType->isEmpty() && *mimeType != octetStream
        && *mimeType != QLatin1String("binary/octet-stream"))
        return *mimeType;
    const QString filename = OutsideName::withoutControls(outsideName);
    const QString ext = extensionOf(filename);
    if (!ext.isEmpty()) {
        static const QMimeDatabase db;
        // MatchExtension goes by the name alone, so the file need not exist and its content is not
        // read.
        const QMimeType found = db.mimeTypeForFile(filename, QMimeDatabase::MatchExtension);
        // The default type is the generic octet-stream, which says no more than the input did, so
        // the table below gets its turn.
        if (found.isValid() && !found.isDefault())
            return found.name();
    }
    if (ext.isEmpty())
        return octetStream;
    // Reached when the platform's MIME database does not know the extension.
    if (ext == QLatin1String("docx"))
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    if (ext == QLatin1String("pptx"))
        return QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation");
    if (isOneOf(ext, {"yaml", "yml"}))
        return QStringLiteral("text/yaml");
    return octetStream;
}

QString of(const MailAttachment &attachment)
{
    return ofFilename(attachment.displayName(), attachment.mimeType);
}

// A "photo.png" sent as octet-stream gets its type from the name, typically image/png, and so
// becomes an image.
AttachmentKind kindFor(const MailAttachment &attachment)
{
    return kindOf(of(attachment), attachment.displayName());
}

} // namespace AttachmentMime
