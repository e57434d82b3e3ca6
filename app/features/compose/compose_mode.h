#pragma once

#include "core/util/enum_text.h"

// How a compose page starts: empty, answering one sender, answering everyone, or forwarding.
enum class ComposeMode { blank, reply, replyAll, forward };

template<>
struct EnumNames<ComposeMode> {
    static constexpr const char *type = "ComposeMode";
    static constexpr std::array<const char *, 4> names{"blank", "reply", "replyAll", "forward"};
};
