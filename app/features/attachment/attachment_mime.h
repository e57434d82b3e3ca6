#pragma once

#include "features/attachment/attachment_kind.h"

#include <QString>

#include <optional>

struct MailAttachment;

// The effective MIME type and the kind of an attachment. The file name's extension decides
// first for the kinds servers label wrongly, then the MIME type.
namespace AttachmentMime {

// The extension after the last "." in lower case; empty when there is none.
QString extensionOf(const QString &filename);
// The type trimmed, lower-cased, cut before ";" and trimmed again.
QString baseOf(const QString &mimeType);

AttachmentKind kindOf(const QString &mimeType, const QString &filename);
// The given type unless missing or generic ("application/octet-stream", "binary/octet-stream");
// else the platform's lookup by extension; else a small fallback table; else
// "application/octet-stream".
QString ofFilename(const QString &filename, const std::optional<QString> &mimeType);
QString of(const MailAttachment &attachment);
AttachmentKind kindFor(const MailAttachment &attachment);

} // namespace AttachmentMime
