#include "support/fake_orvale/fake_orvale_server.h"

#include "support/raw_http.h"

#include <QUrlQuery>

#include <chrono>
#include <condition_variable>
#include <mutex>

struct FakeOrvaleServer::Impl {
    std::unique_ptr<RawHttpServer> server;
    std::mutex mutex;
    std::condition_variable wake;
    quint64 releaseGeneration = 0;
    bool stopping = false;

    quint64 generation()
    {
        std::lock_guard lock(mutex);
        return releaseGeneration;
    }

    // Waits until released after `since` (a generation taken before the request was
    // recorded, so a release that follows the recording is never missed), stopped, or (for a
    // delay) the time is up. True when stopped.
    bool hold(std::optional<int> delayMs, quint64 since)
    {
        std::unique_lock lock(mutex);
        const quint64 generation = since;
        auto done = [&] { return stopping || releaseGeneration != generation; };
        if (delayMs)
            wake.wait_for(lock, std::chrono::milliseconds(*delayMs), done);
        else
            wake.wait(lock, done);
        return stopping;
    }
};

namespace {

FakeHttpRequest toFakeRequest(const RawHttpRequest &req)
{
    FakeHttpRequest out;
    out.method = req.method;
    out.path = QString::fromUtf8(req.path);
    const QByteArray &target = req.target;
    const int q = target.indexOf('?');
    if (q >= 0) {
        const QUrlQuery query(QString::fromUtf8(target.mid(q + 1)));
        for (const auto &item : query.queryItems(QUrl::FullyDecoded))
            out.query.append(item);
    }
    for (const auto &h : req.headers) {
        const QByteArray name = h.first.toLower();
        // The server library adds the peer addresses as pseudo headers.
        if (name == "remote_addr" || name == "remote_port" || name == "local_addr" || name == "local_port")
            continue;
        out.headers.append({name, h.second});
    }
    out.body = req.body;
    return out;
}

} // namespace

FakeOrvaleServer::FakeOrvaleServer() : _impl(std::make_unique<Impl>()) {}

FakeOrvaleServer::~FakeOrvaleServer()
{
    stop();
}

bool FakeOrvaleServer::start(quint16 port)
{
    if (_impl->server && _impl->server->isListening())
        return true;
    {
        // Started again after stop(): the instance is back, with all it held.
        std::lock_guard lock(_impl->mutex);
        _impl->stopping = false;
    }
    auto handler = [this](const RawHttpRequest &req) -> std::optional<RawHttpAnswer> {
        const quint64 since = _impl->generation();
        const FakeHttpResponse answer = _orvale.handle(toFakeRequest(req));
        RawHttpAnswer out;
        if (answer.transport == FakeHttpResponse::Transport::Stall) {
            _impl->hold(std::nullopt, since);
            // Released or stopping: end the exchange without a usable answer.
            out.contentType = "application/json";
            out.dropBodyOf = 1;
            return out;
        }
        if (answer.delayMs > 0 && _impl->hold(answer.delayMs, since))
            return std::nullopt;
        if (answer.transport == FakeHttpResponse::Transport::Vanish) {
            out.closeWithoutAnswer = true;
            return out;
        }
        out.status = answer.status;
        out.headers = answer.headers;
        out.contentType = answer.contentType;
        if (answer.transport == FakeHttpResponse::Transport::Close) {
            // The status line and headers go out, then the connection drops mid-body.
            out.dropBodyOf = 64;
            return out;
        }
        out.body = answer.body;
        return out;
    };
    // Uploads cut off part-way: the server has part of the body and never acts on it.
    auto cutRule = [this](const RawHttpRequest &head) -> std::optional<RawHttpCut> {
        const quint64 since = _impl->generation();
        const auto cut = _orvale.takeUploadCut(toFakeRequest(head));
        if (!cut)
            return std::nullopt;
        RawHttpCut out;
        out.bodyBytes = cut->afterBytes;
        if (cut->stall)
            out.beforeDrop = [this, since] { _impl->hold(std::nullopt, since); };
        return out;
    };
    _impl->server = std::make_unique<RawHttpServer>(handler, cutRule);
    const int bound = _impl->server->listen(port);
    if (bound <= 0)
        return false;
    _port = quint16(bound);
    return true;
}

void FakeOrvaleServer::stop()
{
    if (!_impl->server || !_impl->server->isListening())
        return;
    {
        std::lock_guard lock(_impl->mutex);
        _impl->stopping = true;
    }
    _impl->wake.notify_all();
    _impl->server->stop();
}

void FakeOrvaleServer::releaseStalls()
{
    {
        std::lock_guard lock(_impl->mutex);
        ++_impl->releaseGeneration;
    }
    _impl->wake.notify_all();
}

QString FakeOrvaleServer::hostRoot() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

QString FakeOrvaleServer::apiBase() const
{
    return hostRoot() + QStringLiteral("/api");
}

QString FakeOrvaleServer::ossBase() const
{
    return hostRoot() + QStringLiteral("/api/oss/");
}
