#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QWidget>

// A 1-pixel horizontal rule in a theme colour, indented on both sides.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(int indent = 0, ColorRole role = ColorRole::outlineVariant, qreal opacity = 0.5,
                     QWidget *parent = nullptr);

    int indent() const { return _indent; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _indent;
    ColorRole _role;
    qreal _opacity;
};
