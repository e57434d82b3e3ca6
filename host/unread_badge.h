#pragma once

#include <QImage>
#include <QString>

// The unread badge drawn over the application icon: a red disc with a white ring in the
// bottom-right corner and the count (or "99+") in white. Pure drawing on a QImage, so it
// works without a display.
struct BadgeGeometry {
    int margin = 0;   // ring width
    int diameter = 0; // red disc
    int x = 0;        // disc corner; x == y
    int y = 0;
    int ringX = 0;    // white ring: a circle of ringDiameter at (ringX, ringY)
    int ringY = 0;
    int ringDiameter = 0;
};

namespace UnreadBadge {
inline constexpr QRgb ringColor = 0xFFFFFFFF;
inline constexpr QRgb discColor = 0xFFD93025;
inline constexpr QRgb textColor = 0xFFFFFFFF;

// Geometry for an icon of `size` pixels square (integer arithmetic).
BadgeGeometry geometry(int size);
// The count in decimal digits up to 99, otherwise "99+".
QString text(int count);
// The em size (pixels) to start fitting with, before any shrinking.
double startEm(const QString &text, int diameter);
// The family the badge text uses; looked up once per process.
QString fontFamily();

// `icon` scaled to size × size with the badge for `count`; a null image when the icon is
// null, count is below 1 or size is below 1.
QImage draw(const QImage &icon, int count, int size);
} // namespace UnreadBadge
