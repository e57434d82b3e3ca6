#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a sliding thumb, in the theme's primary colours
// while on. Checkable; Space toggles it.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
