#pragma once

#include "account/device_identity_store.h"
#include "ai/io_ai_http_client.h"
#include "ai/tavrin_signing.h"

class Clock;

namespace tavrin {

struct SignedRequestOptions {
    // Adds "x-tavrin-request-id" (the AI gateway, usage and push configuration requests).
    std::optional<QString> requestId;
    QString contentType = QStringLiteral("application/json");
    // Sent after the signed headers, in order.
    TolvoHeaders extraHeaders;
};

// A POST of `body` to `baseAddress` + `path`, signed with `identity` at the clock's current
// second with a fresh nonce. Throws SigningFormatError when the secret is unusable.
AiHttpRequest signedRequest(const DeviceIdentity &identity, const QString &baseAddress, const QString &path,
                            const QByteArray &body, const Clock &clock, const RandomSource &random,
                            const SignedRequestOptions &options = {});

} // namespace tavrin
