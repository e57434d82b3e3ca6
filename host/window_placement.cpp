#include "window_placement.h"

#include <algorithm>
#include <limits>

PlacementRect PlacementRect::fromQRect(const QRect &rect)
{
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

namespace Placement {

bool overlapsMonitor(const PlacementRect &rect, const QList<QRect> &workAreas)
{
    for (const QRect &area : workAreas) {
        if (!area.isValid())
            continue;
        const qint64 areaRight = qint64(area.left()) + area.width();
        const qint64 areaBottom = qint64(area.top()) + area.height();
        const qint64 overlapWidth = std::min<qint64>(areaRight, rect.right) - std::max<qint64>(area.left(), rect.left);
        const qint64 overlapHeight = std::min<qint64>(areaBottom, rect.bottom) - std::max<qint64>(area.top(), rect.top);
        if (overlapWidth >= minVisibleWidth && overlapHeight >= minVisibleHeight)
            return true;
    }
    return false;
}

WindowPlacement fromStored(const StoredWindowState &stored, const QList<QRect> &workAreas)
{
    WindowPlacement placement;
    placement.maximized = stored.max.has_value() && *stored.max != 0;

    if (!stored.w || !stored.h)
        return placement;
    const quint32 w = *stored.w;
    const quint32 h = *stored.h;
    if (w < minWidth || w > maxExtent || h < minHeight || h > maxExtent)
        return placement;

    constexpr qint64 limit = std::numeric_limits<qint32>::max();
    if (stored.x && stored.y && qint64(*stored.x) + w <= limit && qint64(*stored.y) + h <= limit) {
        const PlacementRect saved{*stored.x, *stored.y, qint32(*stored.x + qint64(w)), qint32(*stored.y + qint64(h))};
        if (overlapsMonitor(saved, workAreas)) {
            placement.rect = saved;
            placement.valid = true;
            return placement;
        }
    }
    placement.rect = {fallbackLeft, fallbackTop, qint32(fallbackLeft + w), qint32(fallbackTop + h)};
    placement.valid = true;
    return placement;
}

PlacementRect fitToWorkArea(const PlacementRect &rect, const QList<QRect> &workAreas)
{
    const QRect window = rect.toQRect();
    QRect area;
    qint64 best = -1;
    for (const QRect &candidate : workAreas) {
        if (!candidate.isValid())
            continue;
        const QRect overlap = candidate.intersected(window);
        const qint64 size = overlap.isValid() ? qint64(overlap.width()) * overlap.height() : 0;
        if (size > best) {
            best = size;
            area = candidate;
        }
    }
    if (!area.isValid())
        return rect;
    QRect fitted(window.topLeft(), window.size().boundedTo(area.size()));
    if (fitted.right() > area.right())
        fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom())
        fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left())
        fitted.moveLeft(area.left());
    if (fitted.top() < area.top())
        fitted.moveTop(area.top());
    return PlacementRect::fromQRect(fitted);
}

} // namespace Placement
