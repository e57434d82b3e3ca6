/*
 * Formats a MailRef as text and hashes the two fields its equality compares, so equal refs hash
 * alike.
 */
#include "core/model/mail_ref.h"

#include <QHashFunctions>

QString MailRef::toString() const
{
    return QStringLiteral("MailRef(") + profileId + QLatin1Char('#') + QString::number(emailId) + QLatin1Char(')');
}

size_t qHash(const MailRef &ref, size_t seed) noexcept
{
    return qHashMulti(seed, ref.profileId, ref.emailId);
}
