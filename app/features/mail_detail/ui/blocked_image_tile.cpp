#include "features/mail_detail/ui/blocked_image_tile.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QPainter>
#include <QPainterPath>

BlockedImageTile::BlockedImageTile(QString url, QString host, QString label, QWidget *parent)
    : QWidget(parent), _url(std::move(url)), _host(std::move(host)), _label(std::move(label))
{
    setObjectName(QStringLiteral("blocked-image-tile"));
    setToolTip(tooltipText(_url, _host, _label));
    setAccessibleName(_label.trimmed().isEmpty() ? _host : _label);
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
    return size.width() < 150 || size.height() < 44;
}

namespace {

struct TileLine {
    QString text;
    QColor color;
};

// The tile's frame, its image icon and up to a few centred lines under it; a tile too small for
// text shows the icon alone.
void paintTile(QPainter &painter, const QRect &rect, const QColor &fill, const QColor &border, const QColor &iconColor,
               const QList<TileLine> &lines)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
    painter.setClipPath(shape);
    if (BlockedImageTile::isCompact(rect.size())) {
        const int size = qBound(10, rect.height(), 18);
        painter.drawPixmap(rect.center().x() - size / 2, rect.center().y() - size / 2,
                           Icons::pixmap(QStringLiteral("broken_image"), size, iconColor));
        painter.restore();
        return;
    }
    const QFont font = textStyleFont(TextStyle::labelSmall);
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    const int contentHeight = 16 + 4 + int(lines.size()) * line;
    int y = rect.top() + qMax(4, (rect.height() - contentHeight) / 2);
    painter.drawPixmap(rect.center().x() - 8, y, Icons::pixmap(QStringLiteral("broken_image"), 16, iconColor));
    y += 20;
    painter.setFont(font);
    const int width = rect.width() - 12;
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
              theme.color(ColorRole::outlineVariant), muted,
              {{chinese ? QStringLiteral("外部图片已拦截") : QStringLiteral("Remote image blocked"), muted},
               {host, muted},
               {chinese ? QStringLiteral("点按加载") : QStringLiteral("Tap to load"), theme.color(ColorRole::primary)}});
}

QImage BlockedImageTile::render(const QSize &size, const QString &host, const ThemeData &theme, bool chinese,
                                qreal devicePixelRatio)
{
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRect(QPoint(0, 0), size), host, theme, chinese);
    return image;
}

void BlockedImageTile::paintFailed(QPainter &painter, const QRect &rect, const QString &reason, const ThemeData &theme,
                                   bool chinese)
{
    const QColor accent = theme.color(ColorRole::error);
    paintTile(painter, rect, withOpacity(theme.color(ColorRole::errorContainer), 0.35), withOpacity(accent, 0.4), accent,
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

void BlockedImageTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), _host, KitTheme::theme(), localizationsOf(this).isChinese());
}
