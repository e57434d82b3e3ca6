#pragma once

#include "core/util/enum_text.h"

// The kind of an attachment: picks its icon and viewer. Never stored; recomputed from the
// attachment's display name and effective MIME type whenever needed.
enum class AttachmentKind { image, pdf, text, csv, markdown, eml, docx, xlsx, pptx, audio, video, archive, other };

template<>
struct EnumNames<AttachmentKind> {
    static constexpr const char *type = "AttachmentKind";
    static constexpr std::array<const char *, 13> names{"image", "pdf", "text", "csv", "markdown", "eml", "docx",
                                                        "xlsx", "pptx", "audio", "video", "archive", "other"};
};
