/*
 * Builds the text form of an adoption verdict, including the mismatched address.
 */
#include "instance/session_probe.h"

QString RestoredAdoption::toString() const
{
    return QStringLiteral("RestoredAdoption(") + enumText(status) + QStringLiteral(", actual=") +
           actual.value_or(QStringLiteral("null")) + QLatin1Char(')');
}
