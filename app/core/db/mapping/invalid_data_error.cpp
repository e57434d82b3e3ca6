/*
 * Builds the message of a rejected row from the table and its offending fields, leaving out an
 * empty group.
 */
#include "core/db/mapping/invalid_data_error.h"

namespace {
QString describe(const QString &table, const QStringList &missing, const QStringList &nulls)
{
    QStringList parts;
    if (!missing.isEmpty())
        parts << QStringLiteral("%1 required but missing").arg(missing.join(QStringLiteral(", ")));
    if (!nulls.isEmpty())
        parts << QStringLiteral("%1 must not be null").arg(nulls.join(QStringLiteral(", ")));
    return QStringLiteral("Invalid data for %1: %2").arg(table, parts.join(QStringLiteral("; ")));
}
} // namespace

// The text is built from the parameters in both places, because the base class is initialised
// before the members exist.
InvalidDataError::InvalidDataError(const QString &table, const QStringList &missing, const QStringList &nulls)
    : std::runtime_error(describe(table, missing, nulls).toStdString()), _table(table), _missing(missing),
      _nulls(nulls), _message(describe(table, missing, nulls))
{
}
