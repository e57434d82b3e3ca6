#pragma once

#include "platform/http/sse_decoder.h"

// The provider stream's decoder: too long a line or event fails with the AI client's
// "too large" error.
SseDecoder providerSseDecoder(qsizetype maxChars = SseDecoder::defaultMaxChars);
