#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// A row that cannot be written: required fields missing or NULL given to a NOT NULL column.
// Raised before any SQL runs; `fields()` names the offending fields (lower camel case).
class InvalidDataError : public std::runtime_error {
public:
    InvalidDataError(const QString &table, const QStringList &missing, const QStringList &nulls);

    const QString &table() const { return _table; }
    QStringList fields() const { return _missing + _nulls; }
    const QStringList &missing() const { return _missing; }
    const QStringList &nulls() const { return _nulls; }
    const QString &message() const { return _message; }

private:
    QString _table;
    QStringList _missing;
    QStringList _nulls;
    QString _message;
};
