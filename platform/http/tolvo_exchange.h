#pragma once

#include "platform/async/cancel_token.h"
#include "platform/async/subscription.h"
#include "platform/http/tolvo_exception.h"
#include "platform/http/tolvo_headers.h"
#include "platform/http/tolvo_request.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QNetworkAccessManager;

// Why an exchange failed.
struct TolvoFailure {
    TolvoExceptionKind kind;
    QString message;
    std::exception_ptr cause;
    // The whole request had gone out (the exchange was waiting for or reading the answer).
    bool requestSent = false;
    // Fewer bytes of the body than it declares had been handed to the network: the server
    // cannot have had the whole request (never set together with requestSent).
    bool bodyCut = false;
};

// One request and its response on the wire (one hop of a redirect chain), with the three
// time-outs measured separately:
//  - connecting: from the start until the request starts being sent (waiting for a free
//    connection, connecting and the TLS handshake included);
//  - sending: from the first byte sent until the body's last byte was taken, as a whole;
//  - receiving: the longest silence while waiting for the response's head or body bytes
//    (for a streamed body, reading a chunk counts as activity).
// Cancelling the token, a time-out or a failing body aborts the reply. Owned through the
// shared handle that start() returns; dropping the handle aborts a running reply.
class TolvoExchange final : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QNetworkAccessManager *manager = nullptr;
        QNetworkRequest request;
        QByteArray verb;
        TolvoBody body;
        int connectTimeoutMs = 0;
        int sendTimeoutMs = 0;
        int receiveTimeoutMs = 0;
        Clock *clock = nullptr;
        CancelToken cancelToken = CancelToken::none();
        // The body is read in chunks through read() instead of collected whole.
        bool streamed = false;
        qint64 streamBufferBytes = 0;
        // The most bytes of a collected body (0: no limit).
        qint64 maxResponseBytes = 0;
        std::function<void(qint64, qint64)> onSendProgress;
        std::function<void(qint64, qint64)> onReceiveProgress;
    };

    static std::shared_ptr<TolvoExchange> start(Setup setup);
    ~TolvoExchange() override;

    // The status and headers are in (or the exchange ended).
    bool hasHead() const { return _hasHead; }
    // The whole response is in (not set when the exchange failed).
    bool isFinished() const { return _finished; }
    const std::optional<TolvoFailure> &failure() const { return _failure; }
    bool isOver() const { return _finished || _failure.has_value(); }

    int statusCode() const { return _status; }
    const QString &reasonPhrase() const { return _reason; }
    const TolvoHeaders &headers() const { return _headers; }
    QUrl url() const { return _url; }

    // The collected body, once finished (not for streamed exchanges).
    QByteArray takeBody() { return std::exchange(_body, {}); }
    // Up to `maxSize` bytes of a streamed body that have arrived; empty when none are waiting.
    QByteArray read(qint64 maxSize);

    void fail(TolvoExceptionKind kind, const QString &message, std::exception_ptr cause = {});

    // Awaitable: resumes at the next change (head, body bytes, end, failure).
    struct Change {
        TolvoExchange *exchange;
        bool await_ready() const noexcept { return exchange->isOver(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { exchange->_waiter = handle; }
        void await_resume() const noexcept {}
    };
    Change changed() { return Change{this}; }

private:
    enum class Phase { Connecting, Sending, Receiving, Over };

    explicit TolvoExchange(Setup setup);
    void begin();
    void release();
    void notify();

    void onRequestSent();
    void onUploadProgress(qint64 sent, qint64 total);
    void onMetaData();
    void onReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);
    void onSslErrors(const QList<QSslError> &errors);
    void onFinished();

    void leaveConnecting();
    void enterReceiving();
    void touch();
    void armReceiveTimer(qint64 delayMs);
    void captureHead();
    TolvoFailure failureFor(QNetworkReply::NetworkError error) const;
    // Whether the network has read fewer bytes of the body than it declares (false when that
    // cannot be told, as for a caller's device sent with a method that only reads).
    bool bodyCutShort() const;
    std::optional<TolvoFailure> truncation(qint64 bodyBytes) const;
    // Collects what arrived of a body that is not streamed; false after failing it as too long.
    bool collect();
    bool declaredTooLong();

    Setup _setup;
    Clock *_clock = nullptr;
    QPointer<QNetworkReply> _reply;
    QPointer<QIODevice> _upload;
    Phase _phase = Phase::Connecting;
    Subscription _timer;
    Subscription _cancelled;
    qint64 _uploadLength = 0;
    qint64 _sent = 0;
    qint64 _lastActivityMs = 0;
    qint64 _bytesRead = 0; // body bytes handed out by read()
    bool _hasHead = false;
    bool _finished = false;
    bool _streamed = false;
    bool _silentUpload = false;  // an empty body that must go out once (see begin())
    bool _mayHaveGoneOut = false; // the failure may have come after the request went out
    std::optional<TolvoFailure> _failure;
    int _status = 0;
    QString _reason;
    TolvoHeaders _headers;
    QUrl _url;
    QByteArray _body;
    QString _sslErrors;
    std::coroutine_handle<> _waiter;
};
