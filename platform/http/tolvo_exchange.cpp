#include "platform/http/tolvo_exchange.h"

#include "platform/async/clock.h"
#include "platform/http/chunk_upload_device.h"
#include "platform/http/one_shot_upload_device.h"

#include <QNetworkAccessManager>
#include <QSslError>

#include <algorithm>

namespace {

// Qt reports HTTP error statuses as errors; with such a status in hand they are answers. The
// same error codes also come with a success status when Qt could not decode the body (a
// compressed body it refuses to inflate past its safety ratio): that is no answer.
bool isAnsweredStatus(QNetworkReply::NetworkError error, int status)
{
    const int code = int(error);
    return status >= 400
           && ((code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
               || (code >= 401 && code <= 499));
}

// Methods that only read: a request Qt sends again after a closed connection does no harm.
bool isSafeMethod(const QByteArray &verb)
{
    return verb == "GET" || verb == "HEAD" || verb == "OPTIONS" || verb == "TRACE";
}

} // namespace

std::shared_ptr<TolvoExchange> TolvoExchange::start(Setup setup)
{
    auto *raw = new TolvoExchange(std::move(setup));
    std::shared_ptr<TolvoExchange> handle(raw, [](TolvoExchange *exchange) { exchange->release(); });
    raw->begin();
    return handle;
}

TolvoExchange::TolvoExchange(Setup setup)
    : _setup(std::move(setup))
    , _clock(_setup.clock ? _setup.clock : &Clock::system())
    , _streamed(_setup.streamed)
{
}

TolvoExchange::~TolvoExchange()
{
    if (_reply)
        _reply->deleteLater();
}

// The handle is gone: nobody waits any more. Abort what still runs and go on the event loop,
// never at once, since this may happen inside one of the reply's signals.
void TolvoExchange::release()
{
    _waiter = nullptr;
    _timer.cancel();
    _cancelled.cancel();
    if (_reply) {
        _reply->disconnect(this);
        if (_reply->isRunning())
            _reply->abort();
    }
    if (_upload)
        _upload->disconnect(this);
    deleteLater();
}

void TolvoExchange::begin()
{
    if (_setup.cancelToken.isCancelled()) {
        fail(TolvoExceptionKind::Cancelled, _setup.cancelToken.reason());
        return;
    }
    if (!_setup.manager) {
        fail(TolvoExceptionKind::Cancelled, QStringLiteral("the client is closed"));
        return;
    }

    QNetworkRequest request = _setup.request;
    const TolvoBody &body = _setup.body;
    QIODevice *upload = nullptr;
    if (body.kind() == TolvoBody::Kind::Stream) {
        auto *device = new ChunkUploadDevice(body.length(), body.producer(), this);
        connect(device, &ChunkUploadDevice::failed, this,
                [this](const QString &message, std::exception_ptr cause) { fail(TolvoExceptionKind::Other, message, cause); });
        upload = device;
    } else if (body.kind() == TolvoBody::Kind::Device) {
        QIODevice *source = body.sourceDevice().get();
        if (!source || !source->isReadable()) {
            fail(TolvoExceptionKind::Other, QStringLiteral("the request body's device is not open for reading"));
            return;
        }
        upload = isSafeMethod(_setup.verb) ? source : new OneShotUploadDevice(source, body.length(), this);
    } else if (!isSafeMethod(_setup.verb)) {
        // Qt sends a request again, unasked, when its connection closes before an answer
        // (a kept-alive connection the server dropped, or a server that read the request and
        // went away). A request that changes state must reach the server once: its body, an
        // empty one too, goes out through a device that cannot be rewound, so the resend fails
        // and the caller hears of a connection closed without an answer.
        upload = new OneShotUploadDevice(body.data(), this);
        _silentUpload = body.length() == 0;
    }
    if (upload) {
        _upload = upload;
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.length());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }
    _uploadLength = body.length();

    QNetworkAccessManager *manager = _setup.manager;
    QNetworkReply *reply = nullptr;
    if (body.isNone() && _setup.verb == "GET")
        reply = manager->get(request);
    else if (body.isNone() && _setup.verb == "HEAD")
        reply = manager->head(request);
    else if (body.kind() == TolvoBody::Kind::Bytes && !upload)
        reply = manager->sendCustomRequest(request, _setup.verb, body.data());
    else if (upload)
        reply = manager->sendCustomRequest(request, _setup.verb, upload);
    else
        reply = manager->sendCustomRequest(request, _setup.verb);
    _reply = reply;
    // The reply reads its body on its own schedule: its network thread asks for the next
    // bytes through queued calls, which may still arrive after an abort. The body therefore
    // lives as long as the reply, not as long as this exchange (which may be gone first).
    if (upload && upload->parent() == this)
        upload->setParent(reply);
    if (upload && body.kind() == TolvoBody::Kind::Device)
        connect(reply, &QObject::destroyed, reply, [keep = body.sourceDevice()] {});
    if (_streamed && _setup.streamBufferBytes > 0)
        reply->setReadBufferSize(_setup.streamBufferBytes);

    connect(reply, &QNetworkReply::requestSent, this, &TolvoExchange::onRequestSent);
    connect(reply, &QNetworkReply::uploadProgress, this, &TolvoExchange::onUploadProgress);
    connect(reply, &QNetworkReply::metaDataChanged, this, &TolvoExchange::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &TolvoExchange::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &TolvoExchange::onDownloadProgress);
    connect(reply, &QNetworkReply::sslErrors, this, &TolvoExchange::onSslErrors);
    connect(reply, &QNetworkReply::finished, this, &TolvoExchange::onFinished);

    _cancelled = _setup.cancelToken.onCancel([this](const QString &reason) {
        fail(TolvoExceptionKind::Cancelled, reason.isEmpty() ? QStringLiteral("the request was cancelled") : reason);
    });
    if (_failure)
        return;
    _phase = Phase::Connecting;
    if (_silentUpload) {
        // Qt tells nothing of an empty body going out: the request may be on the wire as soon
        // as the connection stands, and a wait for its answer cannot be told from a wait for
        // the connection. One limit covers both, and when it passes the server may have
        // carried the request out.
        const qint64 waitMs = _setup.receiveTimeoutMs > 0 ? std::max(_setup.connectTimeoutMs, _setup.receiveTimeoutMs) : 0;
        if (waitMs > 0) {
            _timer = _clock->schedule(waitMs, [this, waitMs] {
                _mayHaveGoneOut = true;
                fail(TolvoExceptionKind::ReceiveTimeout, QStringLiteral("no answer within %1 ms").arg(waitMs));
            });
        }
    } else if (_setup.connectTimeoutMs > 0) {
        _timer = _clock->schedule(_setup.connectTimeoutMs, [this] {
            fail(TolvoExceptionKind::ConnectionTimeout,
                 QStringLiteral("no connection within %1 ms").arg(_setup.connectTimeoutMs));
        });
    }
}

QByteArray TolvoExchange::read(qint64 maxSize)
{
    if (!_reply || _failure)
        return {};
    QByteArray chunk = _reply->read(maxSize);
    if (!chunk.isEmpty()) {
        _bytesRead += chunk.size();
        touch();
    }
    return chunk;
}

void TolvoExchange::notify()
{
    if (auto handle = std::exchange(_waiter, nullptr))
        handle.resume();
}

void TolvoExchange::fail(TolvoExceptionKind kind, const QString &message, std::exception_ptr cause)
{
    if (_failure || _finished)
        return;
    // A body the network never read to its end cannot have reached the server whole, whatever
    // the signals from the network thread had told by now (they come late): such a request
    // was not carried out, also when its failure is a time-out or a refused resend.
    const bool cut = bodyCutShort();
    _failure = TolvoFailure{kind, message, std::move(cause),
                            !cut && (_phase == Phase::Receiving || _hasHead || _mayHaveGoneOut), cut};
    _phase = Phase::Over;
    _timer.cancel();
    _cancelled.cancel();
    if (_reply) {
        _reply->disconnect(this);
        if (_reply->isRunning())
            _reply->abort();
    }
    notify();
}

bool TolvoExchange::bodyCutShort() const
{
    if (_uploadLength <= 0 || !_upload)
        return false;
    if (const auto *chunks = qobject_cast<const ChunkUploadDevice *>(_upload.data()))
        return chunks->taken() < _uploadLength;
    if (const auto *once = qobject_cast<const OneShotUploadDevice *>(_upload.data()))
        return once->taken() < _uploadLength;
    return false;
}

void TolvoExchange::onRequestSent()
{
    if (_phase == Phase::Connecting)
        leaveConnecting();
}

void TolvoExchange::onUploadProgress(qint64 sent, qint64)
{
    if (_uploadLength <= 0)
        return;
    _sent = std::max(_sent, sent);
    if (_setup.onSendProgress)
        _setup.onSendProgress(_sent, _uploadLength);
    if (_failure)
        return;
    if (_phase == Phase::Connecting && _sent > 0)
        leaveConnecting();
    if (_phase == Phase::Sending && _sent >= _uploadLength)
        enterReceiving();
}

void TolvoExchange::leaveConnecting()
{
    _timer.cancel();
    if (_uploadLength > 0 && _sent < _uploadLength) {
        _phase = Phase::Sending;
        if (_setup.sendTimeoutMs > 0) {
            _timer = _clock->schedule(_setup.sendTimeoutMs, [this] {
                fail(TolvoExceptionKind::SendTimeout,
                     QStringLiteral("the request body was not sent within %1 ms").arg(_setup.sendTimeoutMs));
            });
        }
        return;
    }
    enterReceiving();
}

void TolvoExchange::enterReceiving()
{
    _timer.cancel();
    _phase = Phase::Receiving;
    touch();
    if (_setup.receiveTimeoutMs > 0)
        armReceiveTimer(_setup.receiveTimeoutMs);
}

void TolvoExchange::touch() { _lastActivityMs = _clock->nowMs(); }

// One timer per silence rather than one per chunk: when it fires it checks how long it has
// really been quiet and sleeps again for the rest.
void TolvoExchange::armReceiveTimer(qint64 delayMs)
{
    _timer = _clock->schedule(delayMs, [this] {
        const qint64 quiet = _clock->nowMs() - _lastActivityMs;
        if (quiet >= _setup.receiveTimeoutMs) {
            fail(TolvoExceptionKind::ReceiveTimeout,
                 QStringLiteral("no response data for %1 ms").arg(_setup.receiveTimeoutMs));
            return;
        }
        armReceiveTimer(_setup.receiveTimeoutMs - quiet);
    });
}

void TolvoExchange::captureHead()
{
    if (_hasHead || !_reply)
        return;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    _hasHead = true;
    _status = status.toInt();
    _reason = _reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    _url = _reply->url();
    for (const auto &pair : _reply->rawHeaderPairs())
        _headers.add(QString::fromLatin1(pair.first), QString::fromUtf8(pair.second));
}

void TolvoExchange::onMetaData()
{
    if (_phase == Phase::Connecting || _phase == Phase::Sending)
        enterReceiving();
    touch();
    captureHead();
    if (declaredTooLong())
        return;
    if (_hasHead)
        notify();
}

void TolvoExchange::onReadyRead()
{
    if (_phase == Phase::Connecting || _phase == Phase::Sending)
        enterReceiving();
    touch();
    captureHead();
    if (_streamed) {
        notify();
        return;
    }
    if (!declaredTooLong())
        collect();
}

bool TolvoExchange::declaredTooLong()
{
    const qint64 limit = _setup.maxResponseBytes;
    if (_streamed || limit <= 0 || !_hasHead || _failure)
        return false;
    bool ok = false;
    const qint64 declared = _headers.value(QStringLiteral("Content-Length")).trimmed().toLongLong(&ok);
    if (!ok || declared <= limit)
        return false;
    fail(TolvoExceptionKind::BadResponse,
         QStringLiteral("the answer declares %1 bytes, more than the %2 allowed").arg(declared).arg(limit));
    return true;
}

// Takes the arrived bytes out of the reply as they come, so a limit holds for what is kept
// in memory, not only for what is finally handed on.
bool TolvoExchange::collect()
{
    if (!_reply || _failure)
        return false;
    const QByteArray arrived = _reply->readAll();
    _body += arrived;
    const qint64 limit = _setup.maxResponseBytes;
    if (limit > 0 && _body.size() > limit) {
        _body.clear();
        _body.squeeze();
        fail(TolvoExceptionKind::BadResponse, QStringLiteral("the answer is longer than the %1 bytes allowed").arg(limit));
        return false;
    }
    // A kept answer tells of every part that arrives: Qt's own progress signal skips parts
    // that come within 100 ms of the last one, so a body that stalls after a first part would
    // never be told of. The callback may cancel the request.
    if (_setup.onReceiveProgress && !arrived.isEmpty()) {
        bool declared = false;
        const qint64 total = _headers.value(QStringLiteral("Content-Length")).trimmed().toLongLong(&declared);
        _setup.onReceiveProgress(_body.size(), declared ? total : -1);
    }
    return !_failure;
}

void TolvoExchange::onDownloadProgress(qint64 received, qint64 total)
{
    touch();
    // Kept answers report from collect(), as their parts arrive.
    if (_streamed && _setup.onReceiveProgress && received > 0)
        _setup.onReceiveProgress(received, total);
}

void TolvoExchange::onSslErrors(const QList<QSslError> &errors)
{
    // Never ignored: the handshake fails and the reply ends with the errors noted here.
    QStringList texts;
    for (const auto &error : errors)
        texts << error.errorString();
    _sslErrors = texts.join(QStringLiteral("; "));
}

void TolvoExchange::onFinished()
{
    if (_failure || _finished || !_reply)
        return;
    const auto error = _reply->error();
    captureHead();
    if (error == QNetworkReply::NoError || (_hasHead && isAnsweredStatus(error, _status))) {
        if (!_streamed && (declaredTooLong() || !collect()))
            return;
        const qint64 bodyBytes = _streamed ? _bytesRead + _reply->bytesAvailable() : _body.size();
        if (const auto cut = truncation(bodyBytes)) {
            _body.clear();
            fail(cut->kind, cut->message);
            return;
        }
        _timer.cancel();
        _cancelled.cancel();
        _phase = Phase::Over;
        _finished = true;
        notify();
        return;
    }
    // A body that refused to be sent again had gone out (unless the network never read it to
    // its end, see fail()); an empty one gives no sign of going out, so a closed connection
    // may have come after it.
    if (error == QNetworkReply::ContentReSendError || (_silentUpload && error == QNetworkReply::RemoteHostClosedError))
        _mayHaveGoneOut = true;
    const TolvoFailure failure = failureFor(error);
    fail(failure.kind, failure.message);
}

// Qt takes a connection closed while it reads a body as the body's end, even when the body
// declared a longer length; such a cut answer is a failure, not a shorter body. (A compressed
// body's length counts compressed bytes, which are not seen here, so it is not checked.)
std::optional<TolvoFailure> TolvoExchange::truncation(qint64 bodyBytes) const
{
    if (_setup.verb == "HEAD" || _status == 204 || _status == 304 || (_status >= 100 && _status < 200))
        return std::nullopt;
    const QString encoding = _headers.value(QStringLiteral("Content-Encoding")).trimmed();
    if (!encoding.isEmpty() && encoding.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    bool ok = false;
    const qint64 declared = _headers.value(QStringLiteral("Content-Length")).trimmed().toLongLong(&ok);
    if (!ok || declared < 0 || bodyBytes >= declared)
        return std::nullopt;
    return TolvoFailure{TolvoExceptionKind::ConnectionError,
                        QStringLiteral("the connection closed after %1 of %2 response bytes").arg(bodyBytes).arg(declared),
                        {}};
}

TolvoFailure TolvoExchange::failureFor(QNetworkReply::NetworkError error) const
{
    const QString text = _reply ? _reply->errorString() : QString();
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        if (!_sslErrors.isEmpty())
            return {TolvoExceptionKind::BadCertificate, QStringLiteral("the server's certificate was refused: ") + _sslErrors, {}};
        return {TolvoExceptionKind::ConnectionError, text, {}};
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return {TolvoExceptionKind::ConnectionError, text, {}};
    case QNetworkReply::TimeoutError:
        return {_hasHead ? TolvoExceptionKind::ReceiveTimeout : TolvoExceptionKind::ConnectionTimeout, text, {}};
    case QNetworkReply::ContentReSendError:
        // Only bodies that must not go out twice refuse to be rewound (see begin()).
        return {TolvoExceptionKind::ConnectionError,
                QStringLiteral("the connection closed before an answer came; the request is not sent again"), {}};
    case QNetworkReply::OperationCanceledError:
        return {TolvoExceptionKind::Cancelled, text, {}};
    case QNetworkReply::UnknownContentError:
        return {TolvoExceptionKind::BadResponse, QStringLiteral("the answer's body could not be decoded: ") + text, {}};
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolFailure:
        return {TolvoExceptionKind::BadResponse, text, {}};
    default:
        return {TolvoExceptionKind::Other, text, {}};
    }
}
