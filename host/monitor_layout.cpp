#include "monitor_layout.h"

#include <QGuiApplication>
#include <QScreen>

QList<QRect> ScreenMonitorLayout::workAreas() const
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}
