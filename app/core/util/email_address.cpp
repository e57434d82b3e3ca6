/*
 * Normalises mail addresses, matches them to accounts and recognises them in text. Account lookup
 * normalises first, then tries the full address before the one without its "+" suffix.
 */
#include "core/util/email_address.h"

QString normalizeEmail(const QString &address)
{
    return address.trimmed().toLower();
}

QString baseEmailOf(const QString &address)
{
    const auto parts = address.split(QLatin1Char('@'));
    if (parts.size() != 2)
        return address;
    const auto plus = parts[0].indexOf(QLatin1Char('+'));
    const QString local = plus >= 0 ? parts[0].left(plus) : parts[0];
    return local + QLatin1Char('@') + parts[1];
}

std::optional<qint64> accountIdForEmail(const QHash<QString, qint64> &accounts, const QString &address)
{
    const QString normalized = normalizeEmail(address);
    if (normalized.isEmpty() || !normalized.contains(QLatin1Char('@')))
        return std::nullopt;
    // The exact address wins, so an account registered with a "+" suffix is not mistaken for its
    // base account. The map's keys must already be normalised.
    if (auto it = accounts.constFind(normalized); it != accounts.cend())
        return it.value();
    const QString base = baseEmailOf(normalized);
    if (base != normalized) {
        if (auto it = accounts.constFind(base); it != accounts.cend())
            return it.value();
    }
    return std::nullopt;
}

bool isEmailAddress(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9!#$%&'*+/=?^_`{|}~.-]+@([a-zA-Z0-9-]+\\.)+[a-zA-Z]{2,}$"));
    // "$" would also accept a final line break; the whole text must match.
    return pattern.match(text).hasMatch() && !text.endsWith(QLatin1Char('\n'));
}

const QRegularExpression &emailAddressInTextPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-][a-zA-Z0-9!#$%&'*+/=?^_`{|}~.-]*@(?:[a-zA-Z0-9-]+\\.)+[a-zA-Z]{2,}"));
    return pattern;
}
