#pragma once

#include <QStringView>

#include <optional>

namespace OfficeNumber {

// A decimal integer with optional sign, surrounding white space ignored; nullopt when the
// text is not one. Values beyond ±2^62 saturate there, so callers clamp without overflow.
std::optional<qint64> parseInt(QStringView text);

// parseInt, `fallback` when the text is not a number, then held within lo..hi.
int clampedInt(QStringView text, int fallback, int lo, int hi);

} // namespace OfficeNumber
