/*
 * Decides whether an attachment can be previewed and which icon stands for it. canPreview() is the
 * full test: it joins previewableOn(), which checks kind, size and platform support, with the
 * question whether a viewer exists. Both work from the kind that AttachmentMime derives from name
 * and type.
 */
#include "features/attachment/attachment_preview.h"

#include "core/model/mail_attachment.h"
#include "features/attachment/attachment_format.h"
#include "features/attachment/attachment_mime.h"

bool ViewerSupport::supports(AttachmentKind kind)
{
    switch (kind) {
    case AttachmentKind::video:
    case AttachmentKind::archive:
    case AttachmentKind::other:
        return false;
    // A kind added to the enum later counts as supported unless it is listed above.
    default:
        return true;
    }
}

// Video passes here but not in ViewerSupport::supports(), so canPreview() still refuses it.
bool AttachmentViewers::implemented(AttachmentKind kind)
{
    switch (kind) {
    case AttachmentKind::archive:
    case AttachmentKind::other:
        return false;
    default:
        return true;
    }
}

bool previewableOn(const MailAttachment &attachment)
{
    const AttachmentKind kind = AttachmentMime::kindFor(attachment);
    if (kind == AttachmentKind::other || kind == AttachmentKind::archive)
        return false;
    // The limit itself is allowed: 20971520 bytes pass and one more does not.
    if (attachment.size > kMaxPreviewBytes)
        return false;
    return ViewerSupport::supports(kind);
}

bool canPreview(const MailAttachment &attachment)
{
    return previewableOn(attachment) && AttachmentViewers::implemented(AttachmentMime::kindFor(attachment));
}

QString iconOfKind(AttachmentKind kind)
{
    // There is no default label, so a compiler that checks enum switches can report a kind without
    // an icon. `other` falls through to the generic file icon.
    switch (kind) {
    case AttachmentKind::image: return QStringLiteral("image");
    case AttachmentKind::pdf: return QStringLiteral("picture_as_pdf");
    case AttachmentKind::text: return QStringLiteral("article");
    case AttachmentKind::csv: return QStringLiteral("table_chart");
    case AttachmentKind::markdown: return QStringLiteral("article");
    case AttachmentKind::eml: return QStringLiteral("mail_outline");
    case AttachmentKind::docx: return QStringLiteral("description");
    case AttachmentKind::xlsx: return QStringLiteral("table_chart");
    case AttachmentKind::pptx: return QStringLiteral("slideshow");
    case AttachmentKind::audio: return QStringLiteral("audiotrack");
    case AttachmentKind::video: return QStringLiteral("movie");
    case AttachmentKind::archive: return QStringLiteral("folder_zip");
    case AttachmentKind::other: break;
    }
    return QStringLiteral("insert_drive_file");
}

QString iconOf(const MailAttachment &attachment)
{
    return iconOfName(attachment.displayName(), attachment.mimeType);
}
