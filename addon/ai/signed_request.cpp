/*
 * Turns a body and a device identity into a signed POST, hashing the body and signing that hash
 * with path, nonce and second, and gives callers the test and log line for a refused signature.
 */
#include "ai/signed_request.h"

#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"

namespace tavrin {

AiHttpRequest signedRequest(const DeviceIdentity &identity, const QString &baseAddress, const QString &path,
                            const QByteArray &body, const Clock &clock, const RandomSource &random,
                            const SignedRequestOptions &options)
{
    const qint64 ms = clock.nowMs();
    // Rounds down before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where plain division would
    // give 0.
    const qint64 seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const QString nonce = TavrinSigning::newNonce(random);
    const QString canonical =
        TavrinSigning::canonicalFromHash(TavrinSigning::sha256HexBytes(body), path, nonce, seconds);
    const QString sig = TavrinSigning::signature(canonical, identity.deviceSecret);

    AiHttpRequest request;
    request.uri = baseAddress + path;
    request.headers.set(QStringLiteral("content-type"), options.contentType);
    request.headers.set(QStringLiteral("x-tavrin-device"), identity.deviceId);
    // The same second and nonce that were signed above; other values here would not match the
    // signature.
    request.headers.set(QStringLiteral("x-tavrin-ts"), QString::number(seconds));
    request.headers.set(QStringLiteral("x-tavrin-nonce"), nonce);
    if (options.requestId)
        request.headers.set(QStringLiteral("x-tavrin-request-id"), *options.requestId);
    request.headers.set(QStringLiteral("x-tavrin-sig"), sig);
    for (const auto &[name, value] : options.extraHeaders.entries())
        request.headers.add(name, value);
    // The very bytes that were hashed.
    request.bodyBytes = body;
    return request;
}

bool isSignatureRefusal(int status)
{
    return status == 401;
}

void noteSignatureRefusal(const QString &path)
{
    DebugLog::write(QStringLiteral("签名请求被拒（HTTP 401），换新签名再试一次：") + path);
}

} // namespace tavrin
