/*
 * Runs the HTTP peers that tests talk to, on cpp-httplib servers bound to the loopback address. In
 * TestPeer a server thread records the request, picks a route or the fallback under the mutex,
 * calls that handler without the mutex and turns the PeerReply into a response. Answers that wait
 * block on one condition variable, which release() and stop() wake. RawHttpServer is the plainer
 * path: the handler's answer maps straight onto the response, and a cut rule can end an upload
 * part-way. Both drop a connection by shutting down its socket underneath httplib.
 */
#include "test_peer.h"

#include "raw_http.h"
#include "self_signed_certificate.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

// ---------------------------------------------------------------------------------------------
// PeerRequest

QString PeerRequest::header(const QString &name) const
{
    // Header names compare without regard to case, as HTTP defines them. When a name occurs more
    // than once, the first recorded entry wins.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool PeerRequest::hasHeader(const QString &name) const
{
    for (const auto &entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString PeerRequest::queryValue(const QString &key) const
{
    // Keys compare exactly and the first match wins: for "a=1&a=2" the key "a" gives "1". A
    // missing key and a key without a value both read as an empty string.
    for (const auto &[k, v] : query)
        if (k == key)
            return v;
    return {};
}

QJsonValue PeerRequest::json() const
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(body, &error);
    // Undefined tells a body that is not JSON, an empty one included, from an empty object.
    // QJsonDocument accepts just an object or an array at the top level, so a bare number or
    // string ends up here too.
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// ---------------------------------------------------------------------------------------------
// PeerStreamWriter and PeerReply

bool PeerStreamWriter::writeEvent(const QByteArray &data, const QByteArray &event)
{
    QByteArray text;
    if (!event.isEmpty())
        text += "event: " + event + "\n";
    // Each line of the data needs its own field: "a\nb" becomes "data: a" and "data: b". The blank
    // line after them is what makes the client dispatch the event. The whole event goes out in a
    // single write.
    for (const QByteArray &line : data.split('\n'))
        text += "data: " + line + "\n";
    text += "\n";
    return write(text);
}

PeerReply PeerReply::json(const QByteArray &json, int status)
{
    PeerReply reply;
    reply.status = status;
    reply.body = json;
    reply.contentType = "application/json";
    return reply;
}

PeerReply PeerReply::text(const QByteArray &text, int status, const QByteArray &contentType)
{
    PeerReply reply;
    reply.status = status;
    reply.body = text;
    reply.contentType = contentType;
    return reply;
}

// `firstPart` travels in the body field. answer() sends it, then holds the connection until
// release() or stop() and ends it with the body incomplete.
PeerReply PeerReply::stalledBody(int status, const QByteArray &contentType, const QByteArray &firstPart)
{
    PeerReply reply;
    reply.kind = Kind::StalledBody;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = firstPart;
    return reply;
}

PeerReply PeerReply::closeConnection()
{
    PeerReply reply;
    reply.kind = Kind::CloseConnection;
    return reply;
}

// The writer is just stored here. It runs later on a server thread, when httplib asks for the
// body, so anything it captures by reference must live until then.
PeerReply PeerReply::stream(std::function<void(PeerStreamWriter &)> writer, const QByteArray &contentType)
{
    PeerReply reply;
    reply.kind = Kind::Stream;
    reply.writer = std::move(writer);
    reply.contentType = contentType;
    return reply;
}

PeerReply PeerReply::eventStream(std::function<void(PeerStreamWriter &)> writer)
{
    PeerReply reply = stream(std::move(writer), "text/event-stream");
    reply.withHeader("Cache-Control", "no-cache");
    return reply;
}

PeerReply PeerReply::redirect(const QByteArray &location, int status)
{
    PeerReply reply;
    reply.status = status;
    reply.withHeader("Location", location);
    return reply;
}

PeerReply &PeerReply::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Appends without replacing, so one name can be sent twice, for example two Set-Cookie
    // headers. A Content-Type added here is picked out by answer() and wins over the reply's own
    // type.
    headers.append({name, value});
    return *this;
}

PeerReply &PeerReply::withDelay(int ms)
{
    delayMs = ms;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Socket helpers

namespace {

int portOf(const sockaddr_in &address) { return ntohs(address.sin_port); }

bool isLoopback(const sockaddr_in &address) { return address.sin_addr.s_addr == htonl(INADDR_LOOPBACK); }

// cpp-httplib compresses a text or JSON answer the client accepts compressed, and picks brotli
// first, at its slowest setting: some 5 s for an answer of 2 MB, during which a client on a
// test's fast clock gives up waiting. Our peers leave brotli out and compress with gzip, which
// takes milliseconds (compressed answers stay covered, bombs included). httplib hands handlers
// its own request as const; the object itself is not const.
void answerWithoutBrotli(const httplib::Request &req)
{
    auto &headers = const_cast<httplib::Request &>(req).headers;
    const auto found = headers.find("Accept-Encoding");
    if (found == headers.end())
        return;
    QByteArrayList kept;
    // The prefix test also catches a coding with a weight: "gzip, br;q=0.8" becomes "gzip".
    for (const QByteArray &coding : QByteArray::fromStdString(found->second).split(','))
        if (!coding.trimmed().toLower().startsWith("br"))
            kept << coding.trimmed();
    // If brotli was all the client accepted, the header goes away entirely, so the answer is sent
    // uncompressed.
    if (kept.isEmpty())
        headers.erase(found);
    else
        found->second = kept.join(", ").toStdString();
}

// Runs `fn` on each server-side connection of `port` (those with `remotePort` only, when
// given). httplib does not hand its sockets to handlers, so they are found among the process's
// descriptors: a loopback TCP socket whose own port is the peer's and that has a remote end.
template<typename Fn>
void forEachConnection(int port, int remotePort, Fn fn)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    // The descriptor numbers are collected first, so the listing is finished and its own
    // descriptor closed before `fn` touches any socket.
    std::vector<int> fds;
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // The whole name has to be a number, which leaves out "." and ".."; 0 to 2 are the
        // standard streams.
        if (end && *end == '\0' && fd > 2)
            fds.push_back(int(fd));
    }
    closedir(dir);
    for (int fd : fds) {
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t localSize = sizeof(local);
        socklen_t remoteSize = sizeof(remote);
        // Plain files and pipes fail in getsockname, and sockets of other families are told apart
        // by the family field.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 || local.sin_family != AF_INET)
            continue;
        // A client in the same process has the peer's port as its remote port, not its local one,
        // so its end of the connection is passed over here.
        if (portOf(local) != port || !isLoopback(local))
            continue;
        // The listening socket shares the port but has no remote end. getpeername fails on it, so
        // it is left alone.
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteSize) != 0 || remote.sin_family != AF_INET)
            continue;
        if (remotePort >= 0 && portOf(remote) != remotePort)
            continue;
        fn(fd);
    }
}

// Shuts down the server-side connections of `port` (those with `remotePort` only, when given).
void shutDownConnections(int port, int remotePort = -1)
{
    // shutdown() wakes a thread blocked on the socket but keeps the descriptor open. httplib still
    // owns it and closes it itself; a close() here could free the number for another file while
    // httplib goes on using it.
    forEachConnection(port, remotePort, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
}

// Keeps the receive buffer of a connection small from now on, so that a sender whose upload
// the server stops reading stalls after a little more than what was read, instead of filling
// a buffer the system grew while the body streamed in.
void limitReceiveBuffer(int port, int remotePort)
{
    forEachConnection(port, remotePort, [](int fd) {
        // A size set by hand also stops the kernel from growing this socket's buffer on its own.
        const int bytes = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    });
}

// Gives a socket that is bound but not yet listening; the caller owns the descriptor. Port 0 lets
// the system choose a free port, which getsockname reads back into `port`. A failure to create or
// bind throws.
int boundLoopbackSocket(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() failed");
    }
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    port = portOf(address);
    return fd;
}

QList<std::pair<QString, QString>> parseQuery(const QByteArray &raw)
{
    QList<std::pair<QString, QString>> out;
    if (raw.isEmpty())
        return out;
    // For "a=1&&b=x+y&c" the result is (a, 1), (b, "x y") and (c, empty): empty parts are skipped
    // and order and repeats are kept. The first '=' splits, so "k=a=b" has the value "a=b".
    for (const QByteArray &part : raw.split('&')) {
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Plus signs turn into spaces before percent-decoding. The other way round, an encoded
        // "%2B" would first become '+' and then wrongly a space.
        key.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value)});
    }
    return out;
}

} // namespace

// The system picks a free port and the socket is closed at once without ever listening. A
// connection to the port is refused as long as no other socket takes it in the meantime.
int closedLocalPort()
{
    int port = 0;
    const int fd = boundLoopbackSocket(port);
    ::close(fd);
    return port;
}

SilentListener::SilentListener()
{
    _fd = boundLoopbackSocket(_port);
    // The kernel completes handshakes for the backlog without an accept() call, so a client
    // connects and then gets no answer.
    if (::listen(_fd, 16) != 0) {
        ::close(_fd);
        // The destructor does not run when the constructor throws, which is why the descriptor is
        // closed just before.
        throw std::runtime_error("listen() failed");
    }
}

SilentListener::~SilentListener()
{
    if (_fd >= 0)
        ::close(_fd);
}

// ---------------------------------------------------------------------------------------------
// TestPeer

// What a streaming writer may ask of the peer while it runs on a peer thread.
class TestPeerControl {
public:
    virtual ~TestPeerControl() = default;
    virtual bool isStopping() const = 0;
    virtual bool pause(int ms) = 0;
    // Waits until more releases happened than `consumed` counts, then counts one more.
    virtual bool waitForRelease(quint64 &consumed) = 0;
};

// The mutex guards the fields from `stopping` down to `bodyStoreLimit`. The TLS data, the server
// and the port are set before the server thread starts and are read without a lock afterwards.
// `threadDone` is atomic because the constructor and stop() poll it without the mutex.
struct TestPeer::Impl final : TestPeerControl {
    Tls tls = Tls::Off;
    // Owns the folder with the PEM files; QTemporaryDir deletes it together with this object.
    std::unique_ptr<QTemporaryDir> certDir;
    SelfSignedCertificate certificate;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> threadDone{false};
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Waiting answers and writers watch `stopping`, while `stopped` makes a second stop() return
    // early. Both are set in the same locked step.
    bool stopping = false;
    bool stopped = false;
    // The number of release() calls so far. It is not reset; each waiting answer compares it with
    // a count of its own.
    quint64 releases = 0;
    std::map<QString, PeerHandler> routes;
    PeerHandler fallback;
    QList<PeerRequest> requests;
    // The limit applies to the bytes kept of one request body. Size and hash still cover
    // everything that was read.
    qint64 bodyStoreLimit = 8 * 1024 * 1024;

    bool isStopping() const override
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Waits `ms`; false when the peer stops meanwhile.
    bool pause(int ms) override
    {
        std::unique_lock lock(mutex);
        // release() notifies the same condition variable, but the predicate looks at `stopping`
        // alone, so a release does not shorten a pause.
        wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
        return !stopping;
    }

    bool waitForRelease(quint64 &consumed) override
    {
        std::unique_lock lock(mutex);
        // With `consumed` at 2 and `releases` at 4, two calls return at once and the third blocks.
        // Because each answer has its own `consumed`, one release() lets all answers waiting at
        // the same count go on. Stopping wins over releases that are still unused.
        wake.wait(lock, [&] { return stopping || releases > consumed; });
        if (stopping)
            return false;
        ++consumed;
        return true;
    }

    void handle(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader);
    PeerRequest record(const httplib::Request &req, const httplib::ContentReader *reader);
    void answer(const PeerReply &reply, const httplib::Request &req, httplib::Response &res, quint64 releasesBefore);
};

namespace {

// Lets a test's writer send pieces through httplib's sink. A failure sticks: after a failed write,
// an abort() or a stop seen by write(), later writes return false without touching the sink.
class SinkWriter final : public PeerStreamWriter {
public:
    SinkWriter(httplib::DataSink &sink, TestPeerControl &peer, quint64 releasesBefore)
        : _sink(sink), _peer(peer), _consumed(releasesBefore)
    {
    }
    bool write(const QByteArray &bytes) override
    {
        if (_failed || _peer.isStopping() || !_sink.is_writable()) {
            _failed = true;
            return false;
        }
        // In a chunked body a chunk of length zero marks the end, so an empty write is not passed
        // on.
        if (bytes.isEmpty())
            return true;
        if (!_sink.write(bytes.constData(), size_t(bytes.size())))
            _failed = true;
        return !_failed;
    }
    bool pause(int ms) override { return _peer.pause(ms); }
    bool waitForRelease() override { return _peer.waitForRelease(_consumed); }
    void abort() override { _failed = true; }
    // Counts a stopping peer as a failure even if no write noticed it, so a writer whose pause()
    // was interrupted does not leave a body that looks complete.
    bool failed() const { return _failed || _peer.isStopping(); }

private:
    httplib::DataSink &_sink;
    TestPeerControl &_peer;
    quint64 _consumed;
    bool _failed = false;
};

} // namespace

PeerRequest TestPeer::Impl::record(const httplib::Request &req, const httplib::ContentReader *reader)
{
    PeerRequest r;
    r.method = QString::fromStdString(req.method);
    r.path = QString::fromStdString(req.path);
    r.target = QByteArray::fromStdString(req.target);
    const int mark = r.target.indexOf('?');
    r.rawQuery = mark < 0 ? QByteArray() : r.target.mid(mark + 1);
    r.query = parseQuery(r.rawQuery);
    for (const auto &[name, value] : req.headers)
        r.headers.append({QString::fromStdString(name), QString::fromStdString(value)});
    r.remotePort = req.remote_port;

    // The limit is read once up front, so the mutex is not held while a possibly slow body streams
    // in.
    qint64 limit = 0;
    {
        std::lock_guard lock(mutex);
        limit = bodyStoreLimit;
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // Hashes and counts each piece but stores just what fits. With a limit of 10 and two pieces of
    // 8 bytes, `body` gets 8 and then 2 bytes, `bodySize` is 16, `bodyTruncated` is set and the
    // hash covers all 16.
    auto take = [&](const char *data, size_t size) {
        sha.addData(QByteArrayView(data, qsizetype(size)));
        r.bodySize += qint64(size);
        const qint64 room = limit - r.body.size();
        if (room >= qint64(size)) {
            r.body.append(data, qsizetype(size));
        } else {
            if (room > 0)
                r.body.append(data, qsizetype(room));
            r.bodyTruncated = true;
        }
        // False makes httplib stop reading, so a long upload does not hold up stop().
        return !isStopping();
    };
    if (reader) {
        // For a multipart body httplib parses the parts and passes on their contents. Size, hash
        // and stored bytes therefore leave out the boundaries and part headers.
        if (req.is_multipart_form_data())
            (*reader)([](const httplib::MultipartFormData &) { return true; }, take);
        else
            (*reader)(take);
    } else if (!req.body.empty()) {
        // Without a reader httplib has already read the body into the request, so it goes through
        // the same counting in one piece.
        take(req.body.data(), req.body.size());
    }
    r.bodySha256 = sha.result().toHex();
    return r;
}

void TestPeer::Impl::handle(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader)
{
    PeerRequest recorded = record(req, reader);
    // This comes after record(), so the test sees Accept-Encoding as the client sent it.
    answerWithoutBrotli(req);
    PeerHandler handler;
    quint64 releasesBefore = 0;
    {
        // Releases from now on belong to this answer: a test that saw the request recorded
        // may release it before the answer starts waiting.
        std::lock_guard lock(mutex);
        releasesBefore = releases;
        requests.append(recorded);
        // The key has the form route() builds, such as "GET /a". The path carries no query, so a
        // route matches whatever query is sent.
        const auto it = routes.find(recorded.method.toUpper() + QLatin1Char(' ') + recorded.path);
        // The handler is copied out and called after the lock is released. It can therefore call
        // route(), requests() or release() on this peer without a deadlock.
        handler = it != routes.end() ? it->second : fallback;
    }
    PeerReply reply;
    if (handler) {
        try {
            reply = handler(recorded);
        } catch (const std::exception &e) {
            // A throwing handler becomes a 500 with its message in the body, so the client side of
            // the test can see the cause.
            reply = PeerReply::text(QByteArray("peer handler failed: ") + e.what(), 500);
        }
    } else {
        reply = PeerReply::text("no route", 404);
    }
    answer(reply, req, res, releasesBefore);
}

void TestPeer::Impl::answer(const PeerReply &reply, const httplib::Request &req, httplib::Response &res,
                            quint64 releasesBefore)
{
    // The delay passes before anything is sent. If the peer stops during it, the client gets a
    // closed connection instead of a late answer.
    if (reply.delayMs > 0 && !pause(reply.delayMs)) {
        shutDownConnections(port, req.remote_port);
        return;
    }
    QByteArray contentType = reply.contentType;
    res.status = reply.status;
    for (const auto &[name, value] : reply.headers) {
        // The content setters below take the type as an argument, so a Content-Type header
        // replaces that argument and is not copied as a header.
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = value;
        else
            res.set_header(name.toStdString(), value.toStdString());
    }
    switch (reply.kind) {
    case PeerReply::Kind::Full:
        if (!reply.body.isEmpty() || !contentType.isEmpty())
            res.set_content(reply.body.toStdString(), contentType.toStdString());
        return;
    case PeerReply::Kind::CloseConnection:
        // The client's port singles out this one connection; others to the same peer stay open.
        shutDownConnections(port, req.remote_port);
        return;
    case PeerReply::Kind::StalledBody: {
        const std::string firstPart = reply.body.toStdString();
        // httplib calls the provider repeatedly and may copy it. The shared pointer gives the
        // copies one count, which the const lambda can still change.
        auto consumed = std::make_shared<quint64>(releasesBefore);
        auto provider = [this, firstPart, consumed](size_t offset, httplib::DataSink &sink) {
            // The first call sends the first part and the next one, at a later offset, blocks.
            // With an empty first part the very first call blocks.
            if (offset == 0 && !firstPart.empty())
                return sink.write(firstPart.data(), firstPart.size());
            waitForRelease(*consumed);
            return false; // ends the connection without completing the body
        };
        if (reply.announcedLength >= 0) {
            // The announced length must exceed what is sent, or httplib would take the body as
            // complete and not ask again. With a first part of 5 bytes, an announced 3 becomes 6,
            // while 100 stays 100.
            const size_t length = size_t(std::max<qint64>(reply.announcedLength, qint64(firstPart.size()) + 1));
            res.set_content_provider(length, contentType.toStdString(),
                                     [provider](size_t offset, size_t, httplib::DataSink &sink) { return provider(offset, sink); });
        } else {
            res.set_chunked_content_provider(contentType.toStdString(), provider);
        }
        return;
    }
    case PeerReply::Kind::Stream: {
        // The provider runs after handle() has returned and its reply is gone, so the writer is
        // copied.
        auto writer = reply.writer;
        res.set_chunked_content_provider(contentType.toStdString(), [this, writer, releasesBefore](size_t, httplib::DataSink &sink) {
            SinkWriter out(sink, *this, releasesBefore);
            if (writer)
                writer(out);
            // done() writes the closing chunk. Returning false without it ends the connection, and
            // the client sees a body that was cut off. The writer produces the entire stream
            // within this one call.
            if (out.failed())
                return false;
            sink.done();
            return true;
        });
        return;
    }
    }
}

TestPeer::TestPeer(Tls tls, int port) : _impl(std::make_unique<Impl>())
{
    std::signal(SIGPIPE, SIG_IGN); // writes to connections the client dropped must not kill the test
    _impl->tls = tls;
    if (tls == Tls::SelfSigned) {
        _impl->certDir = std::make_unique<QTemporaryDir>();
        if (!_impl->certDir->isValid())
            throw std::runtime_error("no temporary folder for the peer's certificate");
        _impl->certificate = SelfSignedCertificate::create(_impl->certDir->path());
        auto server = std::make_unique<httplib::SSLServer>(_impl->certificate.certificatePath.toLocal8Bit().constData(),
                                                           _impl->certificate.keyPath.toLocal8Bit().constData());
        if (!server->is_valid())
            throw std::runtime_error("the TLS peer could not load its certificate");
        _impl->server = std::move(server);
    } else {
        _impl->server = std::make_unique<httplib::Server>();
    }

    httplib::Server &server = *_impl->server;
    // A paused or stalled answer occupies its worker thread for as long as it waits. With 24
    // workers a test can hold many answers open and still have further requests served.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    Impl *impl = _impl.get();
    auto plain = [impl](const httplib::Request &req, httplib::Response &res) { impl->handle(req, res, nullptr); };
    auto reading = [impl](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        impl->handle(req, res, &reader);
    };
    const std::string any = ".*";
    server.Get(any, plain);
    server.Options(any, plain);
    // Methods that can carry a body are registered twice. httplib gives a request with a body to
    // the handler that takes a reader, so record() can process it piece by piece, and one without
    // a body to the plain handler.
    server.Post(any, plain);
    server.Post(any, reading);
    server.Put(any, plain);
    server.Put(any, reading);
    server.Patch(any, plain);
    server.Patch(any, reading);
    server.Delete(any, plain);
    server.Delete(any, reading);

    // Binding happens before the thread starts, so the port is known when the constructor returns.
    // A failure also throws before a joinable thread exists, whose destruction would end the
    // process.
    if (port > 0)
        _impl->port = server.bind_to_port("127.0.0.1", port) ? port : -1;
    else
        _impl->port = server.bind_to_any_port("127.0.0.1");
    if (_impl->port <= 0)
        throw std::runtime_error("the peer could not bind 127.0.0.1");
    _impl->thread = std::thread([impl] {
        impl->server->listen_after_bind();
        // Set even when listening ends early, so that the waiting loops in the constructor and in
        // stop() come to an end.
        impl->threadDone = true;
    });
    // stop() only works once the server runs; wait for that before handing the peer out.
    while (!server.is_running() && !_impl->threadDone)
        std::this_thread::yield();
}

TestPeer::~TestPeer() { stop(); }

void TestPeer::stop()
{
    {
        std::lock_guard lock(_impl->mutex);
        if (_impl->stopped)
            return;
        _impl->stopped = true;
        _impl->stopping = true;
    }
    // Answers blocked in pause() or waitForRelease() hold worker threads, and the server thread
    // does not end before those do. They have to wake before the join.
    _impl->wake.notify_all();
    _impl->server->stop();
    // Idle keep-alive connections and half-read requests hold worker threads; closing their
    // sockets wakes them at once.
    while (!_impl->threadDone) {
        // Repeated until the server thread is done, because a connection may reach its worker
        // after one pass has gone by.
        shutDownConnections(_impl->port);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    _impl->thread.join();
}

int TestPeer::port() const { return _impl->port; }

QString TestPeer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(_impl->tls == Tls::SelfSigned ? "https" : "http").arg(_impl->port);
}

QString TestPeer::url(const QString &pathAndQuery) const
{
    return pathAndQuery.startsWith(QLatin1Char('/')) ? baseUrl() + pathAndQuery : baseUrl() + QLatin1Char('/') + pathAndQuery;
}

// Empty for a peer without TLS, since no certificate was made.
QByteArray TestPeer::certificatePem() const { return _impl->certificate.certificatePem; }

void TestPeer::route(const QString &method, const QString &path, PeerReply reply)
{
    // Wraps the fixed reply in a handler that returns a fresh copy for each request.
    route(method, path, PeerHandler([reply](const PeerRequest &) { return reply; }));
}

void TestPeer::route(const QString &method, const QString &path, PeerHandler handler)
{
    std::lock_guard lock(_impl->mutex);
    // A later route for the same method and path replaces the earlier one. The method's case does
    // not matter; the path must match exactly.
    _impl->routes[method.toUpper() + QLatin1Char(' ') + path] = std::move(handler);
}

void TestPeer::setFallback(PeerHandler handler)
{
    std::lock_guard lock(_impl->mutex);
    _impl->fallback = std::move(handler);
}

void TestPeer::setBodyStoreLimit(qint64 bytes)
{
    std::lock_guard lock(_impl->mutex);
    // Takes effect for requests recorded from now on; one whose body is already being read keeps
    // the old limit.
    _impl->bodyStoreLimit = bytes;
}

QList<PeerRequest> TestPeer::requests() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->requests;
}

int TestPeer::requestCount() const
{
    std::lock_guard lock(_impl->mutex);
    return int(_impl->requests.size());
}

PeerRequest TestPeer::lastRequest() const
{
    std::lock_guard lock(_impl->mutex);
    // Gives a default-made request when nothing has been recorded.
    return _impl->requests.isEmpty() ? PeerRequest{} : _impl->requests.last();
}

void TestPeer::clearRequests()
{
    std::lock_guard lock(_impl->mutex);
    _impl->requests.clear();
}

bool TestPeer::waitForRequests(int count, int timeoutMs) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (requestCount() < count) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        // Runs the event loop of the calling thread between checks, so a client living on that
        // thread can go on sending while the test waits. A plain sleep would block it. `count` is
        // the total since the last clearRequests(), not the number of new requests.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void TestPeer::release()
{
    {
        std::lock_guard lock(_impl->mutex);
        // The count stays raised, so a release is not lost if the answer starts waiting later,
        // provided its request was already recorded. A release from before that is part of the
        // answer's starting count and does not free it.
        ++_impl->releases;
    }
    _impl->wake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// RawHttpServer, rawHttpRequest

struct RawHttpServer::Impl {
    Handler handler;
    CutRule cutRule;
    httplib::Server server;
    std::thread thread;
};

namespace {

// Also used for the head given to a cut rule, when the body has not been read and is still empty.
RawHttpRequest rawRequestOf(const httplib::Request &req)
{
    RawHttpRequest request;
    request.method = QByteArray::fromStdString(req.method);
    request.path = QByteArray::fromStdString(req.path);
    request.target = QByteArray::fromStdString(req.target);
    for (const auto &h : req.headers)
        request.headers.append({QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)});
    request.body = QByteArray::fromStdString(req.body);
    return request;
}

} // namespace

RawHttpServer::RawHttpServer(Handler handler, CutRule cutRule) : _impl(std::make_unique<Impl>())
{
    _impl->handler = std::move(handler);
    _impl->cutRule = std::move(cutRule);
}

RawHttpServer::~RawHttpServer()
{
    stop();
}

int RawHttpServer::listen(int port)
{
    // A joinable thread means the server is already running; a second listen() is turned down
    // instead of overwriting the thread.
    if (_impl->thread.joinable())
        return -1;
    Impl *impl = _impl.get();
    auto handle = [impl](const httplib::Request &req, httplib::Response &res) {
        // Copied before the brotli entry is removed, so the handler gets the headers as they
        // arrived.
        const RawHttpRequest request = rawRequestOf(req);
        answerWithoutBrotli(req);
        const std::optional<RawHttpAnswer> answer = impl->handler(request);
        if (!answer)
            return;
        if (answer->closeWithoutAnswer) {
            shutDownConnections(req.local_port, req.remote_port);
            return;
        }
        if (answer->status)
            res.status = *answer->status;
        for (const auto &h : answer->headers)
            res.set_header(h.first.toStdString(), h.second.toStdString());
        if (answer->dropBodyOf) {
            // The provider fails on its first call, which httplib makes after it has sent the
            // head.
            res.set_content_provider(size_t(*answer->dropBodyOf), answer->contentType.toStdString(),
                                     [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        res.set_content(answer->body.toStdString(), answer->contentType.toStdString());
    };
    // Requests with a body read it here, so that a cut rule can stop reading part-way (the
    // library hands bodiless requests to the plain handlers). A body is taken as its raw bytes
    // whatever its type: a multipart body is not split into its parts.
    auto handleBody = [impl, handle](const httplib::Request &req, httplib::Response &res,
                                     const httplib::ContentReader &reader) {
        auto &headers = const_cast<httplib::Request &>(req).headers;
        std::optional<std::string> multipartType;
        // Without its Content-Type the request no longer counts as multipart, and httplib's reader
        // delivers the bytes unparsed. The header is put back after reading, so the handler finds
        // it.
        if (req.is_multipart_form_data()) {
            multipartType = req.get_header_value("Content-Type");
            headers.erase("Content-Type");
        }
        const std::optional<RawHttpCut> cut = impl->cutRule ? impl->cutRule(rawRequestOf(req)) : std::nullopt;
        if (cut)
            limitReceiveBuffer(req.local_port, req.remote_port);
        std::string body;
        qint64 read = 0;
        const bool whole = reader([&](const char *data, size_t length) {
            read += qint64(length);
            // Reading stops at the first piece that reaches the limit. With `bodyBytes` 100 and
            // pieces of 60 bytes it goes on after 60 and stops after 120. Nothing is stored,
            // because no handler will see this body.
            if (cut)
                return read < cut->bodyBytes;
            body.append(data, length);
            return true;
        });
        if (multipartType)
            headers.emplace("Content-Type", *multipartType);
        if (cut) {
            // The socket is still open but no longer read while this runs, so the client's upload
            // stalls until it returns.
            if (cut->beforeDrop)
                cut->beforeDrop();
            shutDownConnections(req.local_port, req.remote_port);
            return;
        }
        // Without a cut, an incomplete read means that receiving the body failed, so the handler
        // is not called with part of it.
        if (!whole)
            return;
        // A reader leaves the request's own body empty. Filling it in lets the plain path below
        // serve both kinds of request.
        const_cast<httplib::Request &>(req).body = std::move(body);
        handle(req, res);
    };
    auto &server = _impl->server;
    server.Get(".*", handle);
    server.Post(".*", handle);
    server.Put(".*", handle);
    server.Delete(".*", handle);
    server.Patch(".*", handle);
    server.Post(".*", handleBody);
    server.Put(".*", handleBody);
    server.Delete(".*", handleBody);
    server.Patch(".*", handleBody);
    server.set_keep_alive_max_count(1);

    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return -1;
    _impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it here.
    while (!server.is_running())
        std::this_thread::yield();
    return bound;
}

bool RawHttpServer::isListening() const
{
    // True from a successful listen() until stop() has joined the thread.
    return _impl->thread.joinable();
}

void RawHttpServer::stop()
{
    if (!_impl->thread.joinable())
        return;
    _impl->server.stop();
    // The server thread waits for its workers, so this blocks until a running handler or
    // `beforeDrop` returns. One that waits for something must be let go first.
    _impl->thread.join();
}

RawHttpResult rawHttpRequest(int port, const QByteArray &method, const QByteArray &target,
                             const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
                             const QByteArray &contentType)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Headers sent;
    for (const auto &h : headers)
        sent.emplace(h.first.toStdString(), h.second.toStdString());
    httplib::Request request;
    request.method = method.toStdString();
    request.path = target.toStdString();
    request.headers = std::move(sent);
    // A type without a body is still sent, and a body without a type goes out with no Content-Type
    // set here.
    if (!body.isEmpty() || !contentType.isEmpty()) {
        request.body = body.toStdString();
        if (!contentType.isEmpty())
            request.set_header("Content-Type", contentType.toStdString());
    }
    const httplib::Result result = client.send(request);
    RawHttpResult out;
    // A failed connection, a timeout or a broken answer leaves the defaults: `answered` false and
    // status 0. An error status such as 404 is still a complete answer.
    if (!result)
        return out;
    out.answered = true;
    out.status = result->status;
    out.contentType = QByteArray::fromStdString(result->get_header_value("Content-Type"));
    out.body = QByteArray::fromStdString(result->body);
    return out;
}
