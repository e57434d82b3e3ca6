#include "support/fake_orvale/fake_orvale_server.h"

#include <httplib.h>

#include <QUrlQuery>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct FakeOrvaleServer::Impl {
    httplib::Server server;
    std::thread thread;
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

FakeHttpRequest toFakeRequest(const httplib::Request &req)
{
    FakeHttpRequest out;
    out.method = QByteArray::fromStdString(req.method);
    out.path = QString::fromStdString(req.path);
    const auto target = QByteArray::fromStdString(req.target);
    const int q = target.indexOf('?');
    if (q >= 0) {
        const QUrlQuery query(QString::fromUtf8(target.mid(q + 1)));
        for (const auto &item : query.queryItems(QUrl::FullyDecoded))
            out.query.append(item);
    }
    for (const auto &h : req.headers) {
        const QByteArray name = QByteArray::fromStdString(h.first).toLower();
        // The server library adds the peer addresses as pseudo headers.
        if (name == "remote_addr" || name == "remote_port" || name == "local_addr" || name == "local_port")
            continue;
        out.headers.append({name, QByteArray::fromStdString(h.second)});
    }
    out.body = QByteArray::fromStdString(req.body);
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
    if (_impl->thread.joinable())
        return true;
    auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        const quint64 since = _impl->generation();
        const FakeHttpResponse answer = _orvale.handle(toFakeRequest(req));
        if (answer.transport == FakeHttpResponse::Transport::Stall) {
            _impl->hold(std::nullopt, since);
            // Released or stopping: end the exchange without a usable answer.
            res.set_content_provider(
                1, "application/json", [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        if (answer.delayMs > 0 && _impl->hold(answer.delayMs, since))
            return;
        res.status = answer.status;
        for (const auto &h : answer.headers)
            res.set_header(h.first.toStdString(), h.second.toStdString());
        if (answer.transport == FakeHttpResponse::Transport::Close) {
            // The status line and headers go out, then the connection drops mid-body.
            res.set_content_provider(
                64, answer.contentType.toStdString(), [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
    };
    auto &server = _impl->server;
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
    // One request per connection: stop() then never waits for an idle keep-alive connection.
    server.set_keep_alive_max_count(1);

    int bound = -1;
    if (port == 0)
        bound = server.bind_to_any_port("127.0.0.1");
    else
        bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (bound <= 0)
        return false;
    _port = quint16(bound);
    _impl->thread = std::thread([this] { _impl->server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it here.
    while (!_impl->server.is_running())
        std::this_thread::yield();
    return true;
}

void FakeOrvaleServer::stop()
{
    if (!_impl->thread.joinable())
        return;
    {
        std::lock_guard lock(_impl->mutex);
        _impl->stopping = true;
    }
    _impl->wake.notify_all();
    _impl->server.stop();
    _impl->thread.join();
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
