#pragma once

// Standard types that data-driven tests put in their QTest tables, declared once: test files
// compiled together in one unity batch must not declare a metatype twice.

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
