#pragma once

#include "features/attachment/attachment_kind.h"

#include <QString>

struct MailAttachment;

// Whether this platform can show a kind at all: no video player here, and archives and
// unknown files have no viewer.
namespace ViewerSupport {
bool supports(AttachmentKind kind);
}

// Whether a viewer page exists for a kind.
namespace AttachmentViewers {
bool implemented(AttachmentKind kind);
}

// The largest attachment previewed in the application, and the largest local file a viewer
// reads: 20 MiB.
inline constexpr qint64 kMaxPreviewBytes = 20971520;

// The platform test: neither archive nor other, at most 20 MiB as reported by the server (an
// unreported size, 0 or less, passes), and supported here.
bool previewableOn(const MailAttachment &attachment);
// The one test before offering "Preview" or an embedded preview: previewable here and a
// viewer exists.
bool canPreview(const MailAttachment &attachment);

// The Material icon of a kind.
QString iconOfKind(AttachmentKind kind);
// The icon of an attachment by its display name and MIME type.
QString iconOf(const MailAttachment &attachment);
