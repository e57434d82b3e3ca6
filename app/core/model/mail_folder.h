#pragma once

#include "core/util/enum_text.h"

// The mail views. `send` shows rows of type 1 (sent), the others rows of type 0 (received).
enum class MailFolder { receive, send, starred };

template<>
struct EnumNames<MailFolder> {
    static constexpr const char *type = "MailFolder";
    static constexpr std::array<const char *, 3> names{"receive", "send", "starred"};
};

// The mail `type` a folder lists: 1 for `send`, else 0.
inline int mailTypeOf(MailFolder folder) { return folder == MailFolder::send ? 1 : 0; }
