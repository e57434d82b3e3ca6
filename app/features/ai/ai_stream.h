#pragma once

#include "platform/async/once_value.h"
#include "platform/async/single_stream.h"

#include <QString>

#include <functional>
#include <optional>

// A streamed AI answer. `deltas` holds the non-empty text pieces in arrival order (single
// subscription, buffered until listened to) and ends when the answer ends, is cancelled or
// fails (a failure comes as an error event on the own-key path). `text` is the whole answer:
// set when the run ends normally or is cancelled, failed with the run's error otherwise.
// `cancel` stops the run; again, or after the end, it does nothing. `truncated` (own-key path
// only) tells whether the provider stopped at its token limit; it never fails.
struct AiStream {
    SingleStream<QString> deltas;
    OnceValue<QString> text;
    std::function<void()> cancel;
    std::optional<OnceValue<bool>> truncated;
};
