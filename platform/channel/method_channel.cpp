/*
 * Carries method calls as encoded bytes from a caller to the handler registered under a channel
 * name, and the reply back. invokeMethod() encodes the call and awaits send(), which posts the
 * handler lookup to the main event loop. The wrapper stored by setMethodCallHandler() decodes the
 * call, runs the handler and encodes its result, which invokeMethod() turns into a value or an
 * exception.
 */
#include "platform/channel/method_channel.h"

#include "platform/async/completer.h"
#include "platform/async/post.h"

#include <memory>

void BinaryMessenger::setHandler(const QString &channel, Handler handler)
{
    if (handler)
        _handlers.insert(channel, std::move(handler));
    else
        _handlers.remove(channel);
}

QCoro::Task<QByteArray> BinaryMessenger::send(const QString &channel, QByteArray message)
{
    Completer<QByteArray> reply;
    // The messenger may be destroyed before the posted call runs; the reply is then empty, and the
    // waiter still resumes.
    QPointer<BinaryMessenger> self(this);
    postToMain([self, reply, channel, message = std::move(message)]() mutable {
        QByteArray answer;
        if (self) {
            const auto it = self->_handlers.constFind(channel);
            if (it != self->_handlers.constEnd()) {
                // Runs a copy, since the handler may replace or remove its own registration.
                auto handler = it.value();
                answer = handler(message);
            }
        }
        reply.complete(std::move(answer));
    });
    auto waiting = reply.future();
    QByteArray result = co_await waiting;
    co_return result;
}

void MethodChannel::setMethodCallHandler(CallHandler handler)
{
    if (!_messenger)
        return;
    if (!handler) {
        _messenger->setHandler(_name, nullptr);
        return;
    }
    _messenger->setHandler(_name, [handler = std::move(handler)](const QByteArray &message) -> QByteArray {
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const CodecError &e) {
            return StandardMethodCodec::encodeResult(MethodResult::error(QStringLiteral("bad_message"), e.message()));
        }
        MethodResult result;
        // A handler that throws "disk full" reaches the caller as a PlatformException reading
        // "error: disk full".
        try {
            result = handler(call);
        } catch (const std::exception &e) {
            result = MethodResult::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
        }
        try {
            return StandardMethodCodec::encodeResult(result);
        } catch (const CodecError &e) {
            // Reached when the result holds something the codec rejects; this substitute carries
            // only text.
            return StandardMethodCodec::encodeResult(MethodResult::error(QStringLiteral("bad_reply"), e.message()));
        }
    });
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(const QString &method, QVariant arguments)
{
    QByteArray message;
    try {
        message = StandardMethodCodec::encodeMethodCall(MethodCall{method, std::move(arguments)});
    } catch (const CodecError &e) {
        throw PlatformException(QStringLiteral("bad_arguments"), e.message());
    }
    // Comes after the encoding, so arguments that cannot be encoded throw even when nobody serves
    // the channel.
    if (!_messenger || !_messenger->hasHandler(_name))
        co_return QVariant();
    // Copied into the coroutine frame because the channel object may be gone once the await
    // resumes, and the name is still needed below.
    const QString channel = _name;
    const QByteArray reply = co_await _messenger->send(channel, std::move(message));
    MethodResult result;
    try {
        result = StandardMethodCodec::decodeResult(reply);
    } catch (const CodecError &e) {
        throw PlatformException(QStringLiteral("bad_reply"), e.message());
    }
    switch (result.kind) {
    case MethodResult::Kind::Success: co_return result.value;
    case MethodResult::Kind::Error: throw PlatformException(result.errorCode, result.errorMessage, result.errorDetails);
    case MethodResult::Kind::NotImplemented: throw MissingMethodException(channel, method);
    }
    co_return QVariant();
}
