#pragma once

#include "extension/ui/kit/theme_colors.h"
#include "features/outbox/outbox_status.h"

#include <QWidget>

class QLabel;

// The status of an entry as a small rounded chip: the status colour at 12 % behind the
// status icon (14) and the label (small, weight 600), both in the status colour.
class OutboxStatusChip : public QWidget {
    Q_OBJECT
public:
    OutboxStatusChip(OutboxStatus status, const QString &label, QWidget *parent = nullptr);
    OutboxStatus status() const { return _status; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    OutboxStatus _status;
    QLabel *_label;
};

// A circle in a colour holding a white icon: the leading mark of the outbox and draft tiles.
class IconCircle : public QWidget {
    Q_OBJECT
public:
    IconCircle(const QString &icon, ThemeColor fill, int diameter = 40, int iconSize = 18, QWidget *parent = nullptr);
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _icon;
    ThemeColor _fill;
    int _iconSize;
};
