/*
 * Paints the rounded tiles that stand for a remote image while it is blocked, loading or failed.
 * Each paint function picks the colours, a glyph and the lines of text and hands them to
 * paintTile, which settles the layout from the rect's size. Each render function runs its paint
 * function on a transparent image, and the widget draws the blocked tile. The static functions
 * keep nothing between calls, so a loading tile moves only when its caller draws it again with a
 * new fraction or phase.
 */
#include "features/mail_detail/ui/blocked_image_tile.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

BlockedImageTile::BlockedImageTile(QString url, QString host, QString label, QWidget *parent)
    : QWidget(parent), _url(std::move(url)), _host(std::move(host)), _label(std::move(label))
{
    setObjectName(QStringLiteral("blocked-image-tile"));
    setToolTip(tooltipText(_url, _host, _label));
    setAccessibleName(_label.trimmed().isEmpty() ? _host : _label);
    // The same floor imageTileSize puts under an image's height; a tile this low is compact and
    // shows its glyph alone.
    setMinimumHeight(24);
}

QSize BlockedImageTile::sizeHint() const
{
    return {220, 64};
}

QString BlockedImageTile::tooltipText(const QString &url, const QString &host, const QString &label)
{
    return label.trimmed().isEmpty() ? host + u'\n' + url : label.trimmed() + u'\n' + host + u'\n' + url;
}

bool BlockedImageTile::isCompact(const QSize &size)
{
    // Either side is enough: 300 by 40 is compact for its height, 140 by 100 for its width.
    return size.width() < 150 || size.height() < 44;
}

namespace {

struct TileLine {
    QString text;
    QColor color;
};

// Draws the tile's figure into a square.
using TileGlyph = std::function<void(QPainter &painter, const QRectF &box)>;

TileGlyph iconGlyph(const QColor &color)
{
    // The colour is captured by value, since the glyph is called after this function has returned.
    return [color](QPainter &painter, const QRectF &box) {
        const int size = int(box.width());
        painter.drawPixmap(box.topLeft(), Icons::pixmap(QStringLiteral("broken_image"), size, color));
    };
}

// A ring: the track, and over it the share that arrived from the top, clockwise; a quarter arc
// set at `phase` of a turn while the share is unknown.
TileGlyph ringGlyph(std::optional<qreal> fraction, qreal phase, const QColor &track, const QColor &arc)
{
    return [fraction, phase, track, arc](QPainter &painter, const QRectF &box) {
        const qreal stroke = box.width() >= 14 ? 2.0 : 1.5;
        // The pen is centred on the outline, so half a stroke is taken off each side: in a box of
        // 16 the ring spans 1 to 15 and its stroke just reaches the edges.
        const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(track, stroke));
        painter.drawEllipse(ring);
        QPen pen(arc, stroke);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        if (fraction) {
            // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: 90 *
            // 16 is the top and a negative span runs clockwise. A share of 0.25 spans -1440, from
            // the top to three o'clock.
            const qreal share = qBound<qreal>(0, *fraction, 1);
            if (share > 0)
                painter.drawArc(ring, 90 * 16, -int(share * 360 * 16));
        } else {
            // A phase of 0 starts the arc at the top, 0.25 at three o'clock, so a growing phase
            // turns it clockwise.
            painter.drawArc(ring, int((90 - phase * 360) * 16), -90 * 16);
        }
    };
}

// The tile's frame, its figure and up to a few centred lines under it; a tile too small for
// text shows the figure alone.
void paintTile(QPainter &painter, const QRect &rect, const QColor &fill, const QColor &border, const TileGlyph &glyph,
               const QList<TileLine> &lines)
{
    // The hint, pen, clip and font set below belong to the caller's painter, so both ways out of
    // this function must restore it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the border of width 1 covers whole pixels and stays inside the rect.
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
    // Set only after the border is drawn: the clip follows the middle of the border's line and
    // would cut off its outer half.
    painter.setClipPath(shape);
    if (BlockedImageTile::isCompact(rect.size())) {
        // The height alone sizes the glyph, within 10 to 18: 12 high gives 12, 30 high gives 18.
        const int size = qBound(10, rect.height(), 18);
        glyph(painter, QRectF(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size));
        painter.restore();
        return;
    }
    const QFont font = textStyleFont(TextStyle::labelSmall);
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    const int contentHeight = 16 + 4 + int(lines.size()) * line;
    int y = rect.top() + qMax(4, (rect.height() - contentHeight) / 2);
    glyph(painter, QRectF(rect.center().x() - 8, y, 16, 16));
    y += 20;
    painter.setFont(font);
    const int width = rect.width() - 12;
    // Text is elided, not wrapped, so each line takes exactly the one line height counted above.
    for (const TileLine &text : lines) {
        painter.setPen(text.color);
        painter.drawText(QRect(rect.left() + 6, y, width, line), Qt::AlignHCenter | Qt::AlignVCenter,
                         metrics.elidedText(text.text, Qt::ElideRight, width));
        y += line;
    }
    painter.restore();
}

} // namespace

void BlockedImageTile::paint(QPainter &painter, const QRect &rect, const QString &host, const ThemeData &theme,
                             bool chinese)
{
    const QColor muted = theme.color(ColorRole::onSurfaceVariant);
    paintTile(painter, rect, withOpacity(theme.color(ColorRole::surfaceContainerHighest), 0.5),
              theme.color(ColorRole::outlineVariant), iconGlyph(muted),
              {{chinese ? QStringLiteral("外部图片已拦截") : QStringLiteral("Remote image blocked"), muted},
               {host, muted},
               {chinese ? QStringLiteral("点按加载") : QStringLiteral("Tap to load"), theme.color(ColorRole::primary)}});
}

QImage BlockedImageTile::render(const QSize &size, const QString &host, const ThemeData &theme, bool chinese,
                                qreal devicePixelRatio)
{
    // Allocated in device pixels, 440 by 128 for a 220 by 64 tile at ratio 2; the ratio is set
    // before the painter opens, so painting keeps to logical sizes.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds undefined pixels, and the corners outside the rounded frame are never
    // painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRect(QPoint(0, 0), size), host, theme, chinese);
    return image;
}

void BlockedImageTile::paintFailed(QPainter &painter, const QRect &rect, const QString &reason, const ThemeData &theme,
                                   bool chinese)
{
    const QColor accent = theme.color(ColorRole::error);
    paintTile(painter, rect, withOpacity(theme.color(ColorRole::errorContainer), 0.35), withOpacity(accent, 0.4), iconGlyph(accent),
              {{chinese ? QStringLiteral("图片未能加载") : QStringLiteral("Image not loaded"), accent},
               {reason, theme.color(ColorRole::onSurfaceVariant)}});
}

QImage BlockedImageTile::renderFailed(const QSize &size, const QString &reason, const ThemeData &theme, bool chinese,
                                      qreal devicePixelRatio)
{
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintFailed(painter, QRect(QPoint(0, 0), size), reason, theme, chinese);
    return image;
}

QString BlockedImageTile::loadingCaption(const QString &host, std::optional<qreal> fraction)
{
    // An unknown share gives the host alone, while a known share of 0 reads "0%".
    if (!fraction)
        return host;
    // The share is cut down, not rounded: 0.999 reads 99%, and 100% appears only once all has
    // arrived.
    const QString percent = QString::number(int(qBound<qreal>(0, *fraction, 1) * 100)) + u'%';
    return host.isEmpty() ? percent : host + QStringLiteral(" · ") + percent;
}

void BlockedImageTile::paintLoading(QPainter &painter, const QRect &rect, const QString &host,
                                    std::optional<qreal> fraction, qreal phase, const ThemeData &theme, bool chinese)
{
    const QColor muted = theme.color(ColorRole::onSurfaceVariant);
    // The fraction drives both the ring and the caption; the phase matters only while the fraction
    // is unknown.
    paintTile(painter, rect, withOpacity(theme.color(ColorRole::surfaceContainerHighest), 0.5),
              theme.color(ColorRole::outlineVariant),
              ringGlyph(fraction, phase, theme.color(ColorRole::outlineVariant), theme.color(ColorRole::primary)),
              {{chinese ? QStringLiteral("正在加载图片") : QStringLiteral("Loading image"), muted},
               {loadingCaption(host, fraction), muted}});
}

QImage BlockedImageTile::renderLoading(const QSize &size, const QString &host, std::optional<qreal> fraction,
                                       qreal phase, const ThemeData &theme, bool chinese, qreal devicePixelRatio)
{
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintLoading(painter, QRect(QPoint(0, 0), size), host, fraction, phase, theme, chinese);
    return image;
}

void BlockedImageTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Theme and language are looked up at each paint, so a change of either shows at the next
    // repaint.
    paint(painter, rect(), _host, KitTheme::theme(), localizationsOf(this).isChinese());
}
