#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// "%" followed by two hexadecimal digits (either case) gives the byte they spell; every other
// byte is copied. A "%" without two digits after it makes the result null when `strict`, and
// is copied when not.
std::optional<QByteArray> percentDecode(QByteArrayView text, bool strict);
