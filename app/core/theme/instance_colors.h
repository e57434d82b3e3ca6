#pragma once

#include <QColor>
#include <QList>
#include <QString>

// The eight instance colours; a profile's colour index picks one (modulo 8, never negative).
namespace InstanceColors {
inline constexpr int count = 8;
QColor at(int index);
// The least used index among `inUse` (each taken modulo 8); the lowest on a tie.
int nextIndex(const QList<int> &inUse);
// The first user-perceived character of the trimmed name, upper-cased; "?" when empty.
QString initial(const QString &name);
} // namespace InstanceColors

// The twelve sender avatar colours, picked by a hash of the address.
namespace AvatarColors {
inline constexpr int count = 12;
// FNV-1a (32-bit) over the UTF-16 code units of the trimmed, lower-cased address, modulo 12.
int indexOf(const QString &address);
QColor of(const QString &address);
QColor at(int index);
} // namespace AvatarColors

// Window-width thresholds of the layout (logical pixels).
namespace Breakpoints {
// List and detail side by side: at least 1024 wide.
bool panesOf(double width);
// Below 600 wide.
bool compactOf(double width);
// The list width kept within 320 and (available − 6 − 420, itself kept within 320 … 480).
double clampListWidth(double width, double available);
} // namespace Breakpoints
