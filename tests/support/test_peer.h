#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

// One request as the peer received it.
struct PeerRequest {
    QString method;
    QString path;                                // decoded, without the query
    QByteArray target;                           // the request target exactly as sent
    QByteArray rawQuery;                         // the part after "?", still encoded
    QList<std::pair<QString, QString>> query;    // decoded, in the order sent
    QList<std::pair<QString, QString>> headers;  // in the order sent
    QByteArray body;                             // up to the peer's body store limit
    qint64 bodySize = 0;                         // every byte received
    QByteArray bodySha256;                       // hex digest of every byte received
    bool bodyTruncated = false;                  // body holds only the first bytes
    int remotePort = 0;

    // First value, case-insensitive name; empty when absent.
    QString header(const QString &name) const;
    bool hasHeader(const QString &name) const;
    QString queryValue(const QString &key) const;
    // The body parsed as JSON (undefined when it is not JSON).
    QJsonValue json() const;
};

// Writes a streamed answer (chunked transfer) from a reply's writer function, which runs on
// one of the peer's threads. Every call returns false once the client is gone or the peer
// stops; the writer should then return.
class PeerStreamWriter {
public:
    virtual ~PeerStreamWriter() = default;
    virtual bool write(const QByteArray &bytes) = 0;
    // A server-sent event: "event: <name>\n" (when given), one "data: " line per line of `data`,
    // then a blank line.
    bool writeEvent(const QByteArray &data, const QByteArray &event = {});
    // Waits up to `ms` (cut short when the peer stops); false when the peer stops.
    virtual bool pause(int ms) = 0;
    // Waits for a TestPeer::release() made after the request was recorded and not yet used by
    // an earlier wait of this answer (releases are never lost); false when the peer stops.
    virtual bool waitForRelease() = 0;
    // Ends the answer by closing the connection, without the chunked body's last chunk.
    virtual void abort() = 0;
};

// What the peer answers.
struct PeerReply {
    enum class Kind {
        Full,            // status, headers and body
        StalledBody,     // status and headers (and `body` as a first part), then nothing
        CloseConnection, // the connection is closed without any answer
        Stream,          // chunked body written by `writer`
    };

    Kind kind = Kind::Full;
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray contentType = "text/plain; charset=utf-8";
    // For a stalled body: the announced Content-Length (-1: chunked).
    qint64 announcedLength = 4096;
    // Waits this long before answering (cut short when the peer stops).
    int delayMs = 0;
    std::function<void(PeerStreamWriter &)> writer;

    static PeerReply json(const QByteArray &json, int status = 200);
    static PeerReply text(const QByteArray &text, int status = 200, const QByteArray &contentType = "text/plain; charset=utf-8");
    static PeerReply stalledBody(int status = 200, const QByteArray &contentType = "application/json", const QByteArray &firstPart = {});
    static PeerReply closeConnection();
    static PeerReply stream(std::function<void(PeerStreamWriter &)> writer, const QByteArray &contentType = "application/octet-stream");
    // A stream of server-sent events (text/event-stream).
    static PeerReply eventStream(std::function<void(PeerStreamWriter &)> writer);
    static PeerReply redirect(const QByteArray &location, int status = 302);

    PeerReply &withHeader(const QByteArray &name, const QByteArray &value);
    PeerReply &withDelay(int ms);
};

using PeerHandler = std::function<PeerReply(const PeerRequest &)>;

// A scriptable HTTP(S) server on 127.0.0.1 and a free port, on threads of its own. It
// records every request and answers from a script per route (method + path) with a
// fallback (404 unless set). Handlers run on the peer's threads: they must not touch the
// test thread's objects. Stopping (also by destruction) ends stalled and streaming answers,
// closes open connections and never hangs.
class TestPeer {
public:
    enum class Tls { Off, SelfSigned };

    // `port` 0 takes a free port; another port is used as given (a standalone fake).
    explicit TestPeer(Tls tls = Tls::Off, int port = 0);
    ~TestPeer();
    TestPeer(const TestPeer &) = delete;
    TestPeer &operator=(const TestPeer &) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" (https with TLS).
    QString baseUrl() const;
    QString url(const QString &pathAndQuery) const;
    // The PEM text of the self-signed certificate (empty without TLS).
    QByteArray certificatePem() const;

    void route(const QString &method, const QString &path, PeerReply reply);
    void route(const QString &method, const QString &path, PeerHandler handler);
    void setFallback(PeerHandler handler);
    // Bodies longer than this are hashed and counted but only their start is kept.
    void setBodyStoreLimit(qint64 bytes);

    QList<PeerRequest> requests() const;
    int requestCount() const;
    PeerRequest lastRequest() const;
    void clearRequests();
    // Runs the Qt event loop until `count` requests were recorded; false after `timeoutMs`.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // Lets every stalled answer and waiting writer of the requests recorded so far go on one
    // step (stalled answers then close). A release made before an answer waits is kept for it.
    void release();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A port on 127.0.0.1 with nothing listening (connections are refused).
int closedLocalPort();

// A socket on 127.0.0.1 that listens but never accepts: connections complete in the kernel,
// and nothing is ever read or answered.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};
