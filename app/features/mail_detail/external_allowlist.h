#pragma once

#include <QString>

#include <optional>

// The stored form of a remote-content allow-list pattern typed or clicked by the user (a
// domain, a "*." wildcard, a whole URL), or none when it cannot be one. A pattern is lower
// case, of a-z 0-9 . * _ -, holds a ".", no "..", and something besides "*" and ".".
std::optional<QString> normalizeDomainPattern(const QString &input);
