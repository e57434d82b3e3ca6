#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QAbstractButton;

// Material icons, drawn from the Material Design icons font. Names are the font's ligature
// names; "error-outline" and "error_outline" both work.
namespace Icons {
// The glyph of `name`, or 0 when the font does not know it.
char32_t codepoint(const QString &name);
bool isAvailable();
QFont font(int pixelSize);
QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &color, int size = 24);
// Sets the icon of `button` in the theme's `role` and keeps it in step with the theme.
void bindButtonIcon(QAbstractButton *button, const QString &name, ColorRole role, int size = 18);
} // namespace Icons

// A square icon in a theme colour (or a fixed colour). Decorative: screen readers skip it.
class IconView : public QWidget {
    Q_OBJECT
public:
    IconView(QString name, int size, ThemeColor color, QWidget *parent = nullptr);

    const QString &iconName() const { return _name; }
    int iconSize() const { return _size; }
    void setColor(ThemeColor color);
    void setName(const QString &name);
    QColor currentColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _name;
    int _size;
    ThemeColor _color;
};
