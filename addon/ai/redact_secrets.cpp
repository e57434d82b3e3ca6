/*
 * Gathers the distinct, trimmed secrets, then blanks them out of the text one after another.
 */
#include "ai/redact_secrets.h"

#include <QStringList>

#include <algorithm>

namespace tavrin {

QString redactSecrets(const QString &text, const QList<std::optional<QString>> &secrets)
{
    QStringList wanted;
    for (const auto &secret : secrets) {
        const QString trimmed = secret.value_or(QString()).trimmed();
        if (!trimmed.isEmpty() && !wanted.contains(trimmed))
            wanted << trimmed;
    }
    // With "abc" and "abcdef", "abcdef" goes first; the other way round its "def" would stay
    // readable.
    std::stable_sort(wanted.begin(), wanted.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString &secret : wanted)
        out.replace(secret, kHiddenPlaceholder);
    return out;
}

} // namespace tavrin
