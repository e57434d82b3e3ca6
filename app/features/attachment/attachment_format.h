#pragma once

#include "core/model/mail_attachment.h"

#include <QString>

#include <optional>

// The one size text of attachments: empty for 0 and below, "512 B" below 1024, whole "KB"
// below 1 MiB, "MB" with one decimal below 1 GiB, "GB" with two decimals from there; halves
// round up (1536 bytes are "2 KB").
QString formatAttachmentSize(qint64 bytes);

// The Material icon of a file: the icon of the kind its name and effective MIME type give
// (the extension decides first, so "a.xlsm" sent as octet-stream is a table).
QString iconOfName(const QString &fileName, const std::optional<QString> &mimeType = std::nullopt);


// An attachment's name as a chip, a sheet or a viewer shows it: its display name as one bounded
// line (TextBounds::boundLine). The name a file is saved or sent under stays the display name.
QString shownAttachmentName(const MailAttachment &attachment);
