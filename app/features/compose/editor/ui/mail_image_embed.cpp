/*
 * Measures and draws image embeds, choosing between the picture, a waiting tile and a failure
 * note. `size` and `paint` both pass the embed's text through `resolve` and then `imageFor`,
 * testing the cases in the same order, so the space reserved in the layout fits what is drawn; a
 * new case has to go into both. The outcome changes when the cache finishes an image or a tap
 * enables a blocked one, and `changed` announces either.
 */
#include "features/compose/editor/ui/mail_image_embed.h"

#include "features/mail_detail/external_resources.h"
#include "features/mail_detail/mail_image_cache.h"

#include <QCryptographicHash>
#include <QPainter>

namespace {

// Used for both blocked and loading images, so a tap that starts a load does not move the text
// yet.
const QSizeF kTileSize(168, 72);
const QSizeF kBrokenSize(168, 40);

QSizeF fitted(const QSize &size, qreal availableWidth)
{
    // Only ever shrinks, keeping the proportions: 960 x 600 with 700 available becomes 480 x 300,
    // while 100 x 50 stays as it is.
    const qreal width = std::min<qreal>({qreal(size.width()), qreal(MailImageRenderer::kMaxWidth), availableWidth});
    if (size.width() <= 0 || size.height() <= 0)
        return kBrokenSize;
    return {width, size.height() * width / size.width()};
}

void drawNote(QPainter *painter, const QRectF &rect, const QString &text, bool dashed)
{
    painter->save();
    QPen pen(QColor(0x9c, 0xa3, 0xaf));
    if (dashed)
        pen.setStyle(Qt::DashLine);
    painter->setPen(pen);
    painter->setBrush(QColor(0x9c, 0xa3, 0xaf, 24));
    // The half-pixel inset keeps the one-pixel outline inside the rectangle.
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter->setPen(QColor(0x6b, 0x72, 0x80));
    painter->drawText(rect, Qt::AlignCenter, text);
    painter->restore();
}

} // namespace

MailImageRenderer::MailImageRenderer(Options options, QObject *parent) : QObject(parent), _options(std::move(options))
{
    if (_options.cache)
        connect(_options.cache, &MailImageCache::finished, this, &MailImageRenderer::changed);
}

MailImageSource MailImageRenderer::resolve(const QString &source) const
{
    ExternalResourcePolicy::Options options;
    options.allowedHosts = _options.allowedHosts;
    options.autoLoad = _options.autoLoad;
    // The policy gets a pointer to the live set and is rebuilt on each call, so an image enabled
    // by a tap is seen at the next `resolve`.
    options.enabled = &_enabled;
    const ExternalResourcePolicy policy(QString(), options);
    return resolveMailImage(source, policy, _options.cidImages);
}

QImage MailImageRenderer::imageFor(const MailImageSource &resolved) const
{
    switch (resolved.kind) {
    case MailImageSource::Kind::Bytes: {
        // Keyed by content, so the same picture used twice is decoded once. Data that fails to
        // decode is stored as a null image and not tried again. Entries stay for the renderer's
        // lifetime.
        const QByteArray key = QCryptographicHash::hash(resolved.bytes, QCryptographicHash::Sha1);
        auto found = _decoded.find(key);
        if (found == _decoded.end())
            found = _decoded.insert(key, QImage::fromData(resolved.bytes));
        return *found;
    }
    case MailImageSource::Kind::Remote:
        if (!_options.cache)
            return {};
        // Layout and painting come here repeatedly; only an unknown address starts a request.
        // Until the picture arrives the callers get a null image and look at the state.
        if (_options.cache->state(resolved.url) == MailImageCache::State::Unknown)
            _options.cache->request(resolved.url);
        return _options.cache->image(resolved.url);
    default:
        return {};
    }
}

QSizeF MailImageRenderer::size(const DeltaOp &embed, qreal availableWidth) const
{
    if (!embed.embedValue().isString() || embed.embedText().trimmed().isEmpty())
        return {0, 0};
    const MailImageSource resolved = resolve(embed.embedText());
    // Tested before `imageFor`, so measuring a blocked image requests nothing.
    if (resolved.kind == MailImageSource::Kind::Blocked)
        return kTileSize;
    const QImage image = imageFor(resolved);
    if (!image.isNull())
        return fitted(image.size(), availableWidth);
    if (resolved.kind == MailImageSource::Kind::Remote && _options.cache
        && _options.cache->state(resolved.url) != MailImageCache::State::Failed)
        return kTileSize; // still loading
    return kBrokenSize;
}

void MailImageRenderer::paint(QPainter *painter, const QRectF &rect, const DeltaOp &embed) const
{
    if (rect.isEmpty())
        return;
    const MailImageSource resolved = resolve(embed.embedText());
    if (resolved.kind == MailImageSource::Kind::Blocked) {
        drawNote(painter, rect, loadHint, true);
        return;
    }
    const QImage image = imageFor(resolved);
    if (!image.isNull()) {
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(rect, image);
        painter->restore();
        return;
    }
    if (resolved.kind == MailImageSource::Kind::Remote && _options.cache
        && _options.cache->state(resolved.url) != MailImageCache::State::Failed) {
        drawNote(painter, rect, QStringLiteral("…"), false);
        return;
    }
    drawNote(painter, rect, QStringLiteral("图片无法显示"), false);
}

bool MailImageRenderer::tap(const DeltaOp &embed, int position)
{
    const MailImageSource resolved = resolve(embed.embedText());
    if (resolved.kind == MailImageSource::Kind::Blocked) {
        // Stores the address, not the position, so the choice survives edits that move the embed.
        _enabled.insert(resolved.url);
        emit changed();
        return true;
    }
    // Reached for every kind that is not blocked, including images still loading or broken;
    // without a callback the click is reported as not taken.
    if (_options.onTap) {
        _options.onTap(position);
        return true;
    }
    return false;
}
