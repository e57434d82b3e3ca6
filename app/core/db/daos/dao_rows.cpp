/*
 * Joins one question mark per bound value for SQL text; zero gives an empty string.
 */
#include "core/db/daos/dao_rows.h"

#include <QStringList>

namespace dao_rows {

QString placeholders(int count)
{
    QStringList marks;
    marks.reserve(count);
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

} // namespace dao_rows
