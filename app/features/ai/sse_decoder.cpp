/*
 * Configures the shared decoder with a limit and a callback that throws.
 */
#include "features/ai/sse_decoder.h"

#include "features/ai/ai_http_errors.h"

SseDecoder providerSseDecoder(qsizetype maxChars)
{
    return SseDecoder(maxChars, [] { throw AiHttp::AiTransportException(AiHttp::tooLargeMessage); });
}
