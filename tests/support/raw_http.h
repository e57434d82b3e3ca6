#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <optional>

// A bare HTTP/1.1 server and client on 127.0.0.1 for test peers that keep their own rules
// (FakeOrvaleServer) and for tests that need a plain blocking call. The HTTP library lives in
// one translation unit (test_peer.cpp); nothing else includes it.

struct RawHttpRequest {
    QByteArray method;
    QByteArray path;   // decoded, without the query
    QByteArray target; // exactly as sent
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent, with the library's peer pseudo headers
    QByteArray body;
};

struct RawHttpAnswer {
    std::optional<int> status; // none: the library's default
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray contentType;
    QByteArray body;
    // Set: the status line and headers go out announcing this many body bytes, then the
    // connection drops before any of them.
    std::optional<qint64> dropBodyOf;
    // Set: the connection closes before anything of an answer goes out.
    bool closeWithoutAnswer = false;
};

// A request whose body is cut off before the handler sees it: the server reads about
// `bodyBytes` bytes of the body (never all of it), runs `beforeDrop` (which may wait, for an
// upload that stalls), then drops the connection without any answer.
struct RawHttpCut {
    qint64 bodyBytes = 0;
    std::function<void()> beforeDrop;
};

// Serves one handler on its own threads, one request per connection (stop() never waits for
// an idle keep-alive connection). The handler runs on a server thread; none as its answer
// leaves the response as the library made it.
class RawHttpServer {
public:
    using Handler = std::function<std::optional<RawHttpAnswer>(const RawHttpRequest &)>;

    // Asked with a request's head (no body yet) before its body is read; an answer cuts it.
    using CutRule = std::function<std::optional<RawHttpCut>(const RawHttpRequest &head)>;

    explicit RawHttpServer(Handler handler, CutRule cutRule = {});
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer &) = delete;
    RawHttpServer &operator=(const RawHttpServer &) = delete;

    // Binds 127.0.0.1 (port 0: a free one) and serves; the bound port, or -1.
    int listen(int port);
    bool isListening() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

struct RawHttpResult {
    bool answered = false; // false: no complete answer (refused, dropped, cut off)
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// One blocking request to 127.0.0.1:`port` (5 s to connect, 10 s to read).
RawHttpResult rawHttpRequest(int port, const QByteArray &method, const QByteArray &target,
                             const QList<QPair<QByteArray, QByteArray>> &headers = {},
                             const QByteArray &body = {}, const QByteArray &contentType = {});
