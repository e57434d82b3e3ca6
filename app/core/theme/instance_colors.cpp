/*
 * Turns indexes, names and addresses into stable colours and initials, and window widths into
 * layout decisions. Both palettes wrap their index, so an out-of-range number still picks a
 * colour.
 */
#include "core/theme/instance_colors.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace {
constexpr std::array<QRgb, InstanceColors::count> instanceColors = {
    0xFF2F6FED, 0xFF14A085, 0xFFD97706, 0xFF9333EA, 0xFFDC2626, 0xFF0891B2, 0xFF65A30D, 0xFFDB2777,
};

constexpr std::array<QRgb, AvatarColors::count> avatarColors = {
    0xFF1D4ED8, 0xFF0F766E, 0xFFB45309, 0xFF7E22CE, 0xFFB91C1C, 0xFF0E7490,
    0xFF4D7C0F, 0xFFBE185D, 0xFF4338CA, 0xFF047857, 0xFF9A3412, 0xFF6D28D9,
};

int positiveModulo(int value, int modulus)
{
    const int r = value % modulus;
    // The remainder takes the sign of the value in C++: -1 % 8 is -1, which becomes 7 here.
    return r < 0 ? r + modulus : r;
}
} // namespace

QColor InstanceColors::at(int index)
{
    return QColor::fromRgba(instanceColors[std::size_t(positiveModulo(index, count))]);
}

int InstanceColors::nextIndex(const QList<int> &inUse)
{
    std::array<int, count> uses{};
    for (int index : inUse)
        ++uses[std::size_t(positiveModulo(index, count))];
    // min_element returns the first minimum, which settles ties: 0, 1 and 8 in use count as 2, 1,
    // 0, ... and give 2.
    return int(std::min_element(uses.begin(), uses.end()) - uses.begin());
}

QString InstanceColors::initial(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

int AvatarColors::indexOf(const QString &address)
{
    const QString key = address.trimmed().toLower();
    quint32 hash = 0x811C9DC5u;
    for (const QChar unit : key) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    // The modulo is taken while the hash is unsigned, so the result is 0 to 11 even with the top
    // bit set.
    return int(hash % quint32(count));
}

QColor AvatarColors::at(int index)
{
    return QColor::fromRgba(avatarColors[std::size_t(positiveModulo(index, count))]);
}

QColor AvatarColors::of(const QString &address)
{
    return at(indexOf(address));
}

bool Breakpoints::panesOf(double width)
{
    return width >= 1024;
}

bool Breakpoints::compactOf(double width)
{
    return width < 600;
}

double Breakpoints::clampListWidth(double width, double available)
{
    // The upper bound never drops below 320, as the second clamp requires: 900 available gives
    // 474, 700 gives 320.
    const double largest = std::clamp(available - 6 - 420, 320.0, 480.0);
    return std::clamp(width, 320.0, largest);
}
