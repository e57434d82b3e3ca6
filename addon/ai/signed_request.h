#pragma once

#include "account/device_identity_store.h"
#include "ai/io_ai_http_client.h"
#include "ai/tavrin_signing.h"

#include <QCoro/QCoroTask>

#include <utility>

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

// The service refuses with 401 a signed request whose nonce it has seen before: a copy of a
// request whose answer was lost, made by the network, a proxy or a resend. Such a refusal
// says nothing about the device, and a refused request was not carried out, so a 401 is
// confirmed by sending the request once more with a fresh signature; only a second 401 means
// the device is no longer signed in. Every signed caller follows this rule.
bool isSignatureRefusal(int status);
// Notes a first refusal in the debug log.
void noteSignatureRefusal(const QString &path);

// Runs `send`, which signs afresh each time it runs, and runs it once more when its answer is
// a signature refusal; the second answer stands. `statusOf` reads an answer's status and
// `release` lets go of a refused answer before the second send.
template<typename Answer, typename Send, typename StatusOf, typename Release>
QCoro::Task<Answer> sendConfirmingRefusal(Send send, StatusOf statusOf, Release release, QString path)
{
    Answer first = co_await send();
    if (!isSignatureRefusal(statusOf(first)))
        co_return first;
    noteSignatureRefusal(path);
    release(first);
    Answer second = co_await send();
    co_return second;
}

// The same for the add-on's HTTP client's answers: a refused answer is closed.
template<typename Send>
QCoro::Task<AiHttpResponse> sendConfirmingRefusal(Send send, QString path)
{
    return sendConfirmingRefusal<AiHttpResponse>(
        std::move(send), [](const AiHttpResponse &answer) { return answer.status; },
        [](AiHttpResponse &answer) {
            if (answer.close)
                answer.close();
        },
        std::move(path));
}

} // namespace tavrin
