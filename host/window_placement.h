#pragma once

#include <QList>
#include <QRect>

#include <optional>

// The five remembered values of the main window's placement, as stored: each one may be
// missing. X and Y are signed, W and H are read as unsigned 32-bit numbers.
struct StoredWindowState {
    std::optional<qint32> x;
    std::optional<qint32> y;
    std::optional<quint32> w;
    std::optional<quint32> h;
    std::optional<quint32> max;

    bool operator==(const StoredWindowState &) const = default;
};

// A rectangle as left, top, right, bottom (right and bottom exclusive), 32-bit signed pixels.
struct PlacementRect {
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;

    qint64 width() const { return qint64(right) - left; }
    qint64 height() const { return qint64(bottom) - top; }
    QRect toQRect() const { return QRect(left, top, int(width()), int(height())); }
    static PlacementRect fromQRect(const QRect &rect);
    bool operator==(const PlacementRect &) const = default;
};

// What loading the remembered placement gives the window: a rectangle to apply when valid,
// and whether to start maximised (independent of the rectangle).
struct WindowPlacement {
    PlacementRect rect;
    bool maximized = false;
    bool valid = false;
};

namespace Placement {
inline constexpr quint32 minWidth = 320;
inline constexpr quint32 minHeight = 240;
inline constexpr quint32 maxExtent = 16384;
inline constexpr int minVisibleWidth = 120;
inline constexpr int minVisibleHeight = 80;
inline constexpr int fallbackLeft = 10;
inline constexpr int fallbackTop = 10;

// Whether `rect` overlaps one of the work areas by at least 120 × 80 pixels.
bool overlapsMonitor(const PlacementRect &rect, const QList<QRect> &workAreas);

// Turns stored values into the placement to apply: a size out of range is ignored, a
// position no longer visible (or overflowing 32 bits) moves the saved size to (10, 10).
WindowPlacement fromStored(const StoredWindowState &stored, const QList<QRect> &workAreas);

// `rect` shrunk to the work area it overlaps most (the first one when it overlaps none) where
// it is larger, and moved into it: the start size never opens past the screen's edges, also
// on a small or scaled screen.
PlacementRect fitToWorkArea(const PlacementRect &rect, const QList<QRect> &workAreas);
} // namespace Placement
