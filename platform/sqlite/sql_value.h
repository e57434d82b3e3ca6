#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <variant>

// One value handed to or read from SQLite: NULL, an integer, a real, a text or a blob.
using SqlValue = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;

inline bool isNull(const SqlValue &value) { return std::holds_alternative<std::nullptr_t>(value); }
