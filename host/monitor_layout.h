#pragma once

#include <QList>
#include <QRect>

// The work areas of the connected monitors (the screen minus panels and task bars).
class MonitorLayout {
public:
    virtual ~MonitorLayout() = default;
    virtual QList<QRect> workAreas() const = 0;
};

// The monitors Qt knows (QScreen::availableGeometry of every screen).
class ScreenMonitorLayout final : public MonitorLayout {
public:
    QList<QRect> workAreas() const override;
};

// A fixed set of work areas, for tests and tools.
class FixedMonitorLayout final : public MonitorLayout {
public:
    explicit FixedMonitorLayout(QList<QRect> areas) : _areas(std::move(areas)) {}
    QList<QRect> workAreas() const override { return _areas; }

private:
    QList<QRect> _areas;
};
