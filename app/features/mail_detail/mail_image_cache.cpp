/*
 * Fetches remote images over HTTP and keeps one entry per address, holding its state, image,
 * failure and byte counts. A request moves an entry from Unknown to Loading, or straight to Failed
 * for a non-web address, and a detached load later settles it as Loaded or Failed and emits
 * finished. Nothing here returns an entry to Unknown, so a failed address is not fetched again by
 * the same cache. The awaitable fetch sits on top of this: it starts a request if needed and waits
 * on the same signal.
 */
#include "features/mail_detail/mail_image_cache.h"

#include "platform/async/task.h"
#include "platform/http/tolvo.h"
#include "platform/http/tolvo_exception.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QUrl>

#include <stdexcept>

namespace {
std::shared_ptr<Tolvo> defaultClient()
{
    TolvoOptions options;
    options.responseType = TolvoResponseType::Bytes;
    options.connectTimeoutMs = 15000;
    options.receiveTimeoutMs = 30000;
    options.acceptStatus = [](int status) { return status >= 200 && status < 300; };
    return std::make_shared<Tolvo>(options);
}

bool isWebAddress(const QString &url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}
} // namespace

MailImageCache::MailImageCache(QObject *parent) : MailImageCache(defaultClient(), parent) {}

MailImageCache::MailImageCache(std::shared_ptr<Tolvo> tolvo, QObject *parent)
    : QObject(parent), _tolvo(std::move(tolvo))
{
}

MailImageCache::~MailImageCache()
{
    if (_tolvo)
        _tolvo->close();
}

MailImageCache::State MailImageCache::state(const QString &url) const
{
    // value() gives a default entry for an unknown address, hence Unknown, and adds nothing to the
    // map.
    return _entries.value(url).state;
}

QImage MailImageCache::image(const QString &url) const
{
    return _entries.value(url).image;
}

std::optional<MailImageCache::Failure> MailImageCache::failure(const QString &url) const
{
    const auto found = _entries.constFind(url);
    if (found == _entries.constEnd() || found->state != State::Failed)
        return std::nullopt;
    // A failed entry without a recorded reason still yields a Failure, so callers can rely on a
    // value whenever the state is Failed.
    return found->failure ? found->failure : std::optional<Failure>(Failure{});
}

std::optional<qreal> MailImageCache::progress(const QString &url) const
{
    const auto found = _entries.constFind(url);
    if (found == _entries.constEnd() || found->state != State::Loading || found->total < 1)
        return std::nullopt;
    // 300 of 1200 bytes gives 0.25. The bound keeps the share at 1 if more arrives than was
    // announced.
    return qBound<qreal>(0, qreal(found->received) / qreal(found->total), 1);
}

qint64 MailImageCache::receivedBytes(const QString &url) const
{
    return _entries.value(url).received;
}

QString MailImageCache::failureText(const Failure &failure, bool chinese)
{
    const QString host = failure.host.isEmpty() ? (chinese ? QStringLiteral("服务器") : QStringLiteral("the server"))
                                                : failure.host;
    switch (failure.kind) {
    case Failure::Kind::NotWeb:
        return chinese ? QStringLiteral("不是网络地址") : QStringLiteral("Not a web address");
    case Failure::Kind::Unreachable:
        return chinese ? QStringLiteral("连不上 %1").arg(host) : QStringLiteral("Could not reach %1").arg(host);
    case Failure::Kind::TimedOut:
        return chinese ? QStringLiteral("%1 没有应答").arg(host) : QStringLiteral("%1 did not answer in time").arg(host);
    case Failure::Kind::Status:
        return chinese ? QStringLiteral("%1 返回 %2").arg(host).arg(failure.status)
                       : QStringLiteral("%1 answered %2").arg(host).arg(failure.status);
    case Failure::Kind::NotImage:
        return chinese ? QStringLiteral("%1 返回的不是图片").arg(host) : QStringLiteral("%1 sent no image").arg(host);
    case Failure::Kind::TooLarge:
        return chinese ? QStringLiteral("图片超过 16 MB") : QStringLiteral("Image larger than 16 MB");
    case Failure::Kind::Certificate:
        return chinese ? QStringLiteral("%1 的证书不可信").arg(host) : QStringLiteral("%1 has an untrusted certificate").arg(host);
    }
    return {};
}

void MailImageCache::request(const QString &url)
{
    if (state(url) != State::Unknown)
        return;
    if (!isWebAddress(url)) {
        // The state is set before the signal, which fires inside this call, so a listener already
        // sees Failed.
        _entries[url].state = State::Failed;
        _entries[url].failure = Failure{Failure::Kind::NotWeb, {}, 0};
        emit finished(url, false);
        return;
    }
    // Marked Loading before the load starts: further requests return at the check above, and the
    // progress handler ignores entries in any other state.
    _entries[url].state = State::Loading;
    startDetached(load(url));
}

QCoro::Task<void> MailImageCache::load(QString url)
{
    // The cache may be destroyed while the coroutine is suspended. This guarded pointer tells
    // afterwards whether members may be touched, and the local client copy keeps the client object
    // alive meanwhile.
    QPointer<MailImageCache> self(this);
    ++_sent;
    std::shared_ptr<Tolvo> client = _tolvo;
    TolvoRequest request;
    request.path = url;
    request.responseType = TolvoResponseType::Bytes;
    CancelToken cancel;
    request.cancelToken = cancel;
    request.onReceiveProgress = [cancel, self, url](qint64 received, qint64 total) mutable {
        // Both numbers are checked: an announced length over the limit stops the transfer early,
        // and the received count catches a body whose length was missing or understated. Exactly
        // 16777216 bytes still passes.
        if (received > kMaxBytes || total > kMaxBytes) {
            cancel.cancel(QStringLiteral("image too large"));
            return;
        }
        if (!self)
            return;
        // Looked up again on each call, since entries added meanwhile can rehash the map and
        // invalidate a kept reference.
        const auto found = self->_entries.find(url);
        if (found == self->_entries.end() || found->state != State::Loading)
            return;
        found->received = received;
        found->total = total;
        emit self->progressed(url);
    };
    QImage image;
    // NotImage is the starting assumption, so a body that arrives but does not decode needs no
    // branch of its own below.
    Failure failure{Failure::Kind::NotImage, QUrl(url).host(), 0};
    try {
        auto sending = client->send(request);
        const TolvoResponse response = co_await sending;
        // The size is checked again on the finished body, before any decoding, so the limit does
        // not depend on progress calls alone.
        if (const auto *bytes = std::get_if<QByteArray>(&response.body); bytes && bytes->size() <= kMaxBytes)
            image = QImage::fromData(*bytes);
        else if (bytes)
            failure.kind = Failure::Kind::TooLarge;
    } catch (const TolvoException &error) {
        image = QImage();
        switch (error.kind()) {
        case TolvoExceptionKind::ConnectionTimeout:
        case TolvoExceptionKind::SendTimeout:
        case TolvoExceptionKind::ReceiveTimeout:
            failure.kind = Failure::Kind::TimedOut;
            break;
        case TolvoExceptionKind::BadCertificate:
            failure.kind = Failure::Kind::Certificate;
            break;
        case TolvoExceptionKind::BadResponse:
            failure.kind = Failure::Kind::Status;
            failure.status = error.response() ? error.response()->statusCode : 0;
            // Without a status there is no number for the "answered" text, so the failure is
            // reported as no image instead.
            if (failure.status == 0)
                failure.kind = Failure::Kind::NotImage;
            break;
        case TolvoExceptionKind::Cancelled:
            failure.kind = Failure::Kind::TooLarge; // the only cancel of ours: the size bound
            break;
        default:
            failure.kind = Failure::Kind::Unreachable;
            break;
        }
    } catch (...) {
        image = QImage();
        failure.kind = Failure::Kind::Unreachable;
    }
    // With the cache gone there is no entry to settle and no signal to emit.
    if (!self)
        co_return;
    // The entry is complete before finished is emitted, because listeners and waiting fetches read
    // it through state(), image() and failure().
    Entry &entry = _entries[url];
    entry.state = image.isNull() ? State::Failed : State::Loaded;
    entry.image = image;
    if (image.isNull())
        entry.failure = failure;
    emit finished(url, !image.isNull());
}

QCoro::Task<QImage> MailImageCache::fetch(QString url)
{
    QPointer<MailImageCache> self(this);
    // Only an unknown address starts a load. Callers arriving during one wait for it, and settled
    // addresses skip the loop.
    if (state(url) == State::Unknown)
        request(url);
    // finished fires for every address, so each wake-up rechecks this one: if another image
    // completes first, the state is still Loading and the wait starts over. The pointer is tested
    // first because state() needs a living cache.
    while (self && state(url) == State::Loading) {
        auto waiting = qCoro(this, &MailImageCache::finished);
        co_await waiting;
    }
    if (!self || state(url) != State::Loaded)
        throw std::runtime_error("image failed to load");
    co_return image(url);
}
