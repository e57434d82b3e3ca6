#pragma once

#include <QIcon>
#include <QImage>

// The product icon (an envelope on a blue tile), drawn from the bundled vector image.
namespace AppIcon {
// The icon at size × size pixels; transparent outside the tile.
QImage image(int size);
// The plain icon for window and notification-area use, at the usual sizes.
QIcon icon();
// The icon with the unread badge for `count` (the plain icon when count is below 1).
QIcon badgedIcon(int count, const QList<int> &sizes);
// Sizes the window and notification-area icons are drawn at.
QList<int> standardSizes();
} // namespace AppIcon
