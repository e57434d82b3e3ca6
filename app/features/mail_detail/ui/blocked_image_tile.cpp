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

void BlockedImageTile::paint(QPainter &painter, const QRect &rect, const QString &host, const ThemeData &theme,
                             bool chinese)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    painter.fillPath(shape, withOpacity(theme.color(ColorRole::surfaceContainerHighest), 0.5));
    painter.setPen(QPen(theme.color(ColorRole::outlineVariant), 1));
    painter.drawPath(shape);
    painter.setClipPath(shape);
    const QColor muted = theme.color(ColorRole::onSurfaceVariant);
    if (isCompact(rect.size())) {
        const int size = qBound(10, rect.height(), 18);
        const QPixmap icon = Icons::pixmap(QStringLiteral("broken_image"), size, muted);
        painter.drawPixmap(rect.center().x() - size / 2, rect.center().y() - size / 2, icon);
        painter.restore();
        return;
    }
    const QFont font = textStyleFont(TextStyle::labelSmall);
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    const int contentHeight = 16 + 4 + 3 * line;
    int y = rect.top() + qMax(4, (rect.height() - contentHeight) / 2);
    painter.drawPixmap(rect.center().x() - 8, y, Icons::pixmap(QStringLiteral("broken_image"), 16, muted));
    y += 20;
    painter.setFont(font);
    const int width = rect.width() - 12;
    auto drawLine = [&](const QString &text, const QColor &color) {
        painter.setPen(color);
        painter.drawText(QRect(rect.left() + 6, y, width, line), Qt::AlignHCenter | Qt::AlignVCenter,
                         metrics.elidedText(text, Qt::ElideRight, width));
        y += line;
    };
    drawLine(chinese ? QStringLiteral("外部图片已拦截") : QStringLiteral("Remote image blocked"), muted);
    drawLine(host, muted);
    drawLine(chinese ? QStringLiteral("点按加载") : QStringLiteral("Tap to load"), theme.color(ColorRole::primary));
    painter.restore();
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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    painter.fillPath(shape, withOpacity(theme.color(ColorRole::errorContainer), 0.35));
    painter.setPen(QPen(withOpacity(theme.color(ColorRole::error), 0.4), 1));
    painter.drawPath(shape);
    painter.setClipPath(shape);
    const QColor accent = theme.color(ColorRole::error);
    const QColor muted = theme.color(ColorRole::onSurfaceVariant);
    if (isCompact(rect.size())) {
        const int size = qBound(10, rect.height(), 18);
        painter.drawPixmap(rect.center().x() - size / 2, rect.center().y() - size / 2,
                           Icons::pixmap(QStringLiteral("broken_image"), size, accent));
        painter.restore();
        return;
    }
    const QFont font = textStyleFont(TextStyle::labelSmall);
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    const int contentHeight = 16 + 4 + 2 * line;
    int y = rect.top() + qMax(4, (rect.height() - contentHeight) / 2);
    painter.drawPixmap(rect.center().x() - 8, y, Icons::pixmap(QStringLiteral("broken_image"), 16, accent));
    y += 20;
    painter.setFont(font);
    const int width = rect.width() - 12;
    auto drawLine = [&](const QString &text, const QColor &color) {
        painter.setPen(color);
        painter.drawText(QRect(rect.left() + 6, y, width, line), Qt::AlignHCenter | Qt::AlignVCenter,
                         metrics.elidedText(text, Qt::ElideRight, width));
        y += line;
    };
    drawLine(chinese ? QStringLiteral("图片未能加载") : QStringLiteral("Image not loaded"), accent);
    drawLine(reason, muted);
    painter.restore();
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
