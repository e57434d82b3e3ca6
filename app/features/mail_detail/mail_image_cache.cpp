#include "features/mail_detail/mail_image_cache.h"

#include "platform/async/task.h"
#include "platform/http/tolvo.h"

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
    return _entries.value(url).state;
}

QImage MailImageCache::image(const QString &url) const
{
    return _entries.value(url).image;
}

void MailImageCache::request(const QString &url)
{
    if (state(url) != State::Unknown)
        return;
    if (!isWebAddress(url)) {
        _entries[url].state = State::Failed;
        emit finished(url, false);
        return;
    }
    _entries[url].state = State::Loading;
    startDetached(load(url));
}

QCoro::Task<void> MailImageCache::load(QString url)
{
    QPointer<MailImageCache> self(this);
    ++_sent;
    std::shared_ptr<Tolvo> client = _tolvo;
    TolvoRequest request;
    request.path = url;
    request.responseType = TolvoResponseType::Bytes;
    CancelToken cancel;
    request.cancelToken = cancel;
    request.onReceiveProgress = [cancel](qint64 received, qint64 total) mutable {
        if (received > kMaxBytes || total > kMaxBytes)
            cancel.cancel(QStringLiteral("image too large"));
    };
    QImage image;
    try {
        auto sending = client->send(request);
        const TolvoResponse response = co_await sending;
        if (const auto *bytes = std::get_if<QByteArray>(&response.body); bytes && bytes->size() <= kMaxBytes)
            image = QImage::fromData(*bytes);
    } catch (...) {
        image = QImage();
    }
    if (!self)
        co_return;
    Entry &entry = _entries[url];
    entry.state = image.isNull() ? State::Failed : State::Loaded;
    entry.image = image;
    emit finished(url, !image.isNull());
}

QCoro::Task<QImage> MailImageCache::fetch(QString url)
{
    QPointer<MailImageCache> self(this);
    if (state(url) == State::Unknown)
        request(url);
    while (self && state(url) == State::Loading) {
        auto waiting = qCoro(this, &MailImageCache::finished);
        co_await waiting;
    }
    if (!self || state(url) != State::Loaded)
        throw std::runtime_error("image failed to load");
    co_return image(url);
}
