/*
 * Turns stored setting values into display text, fixed choices and gallery sizes. The functions
 * keep no state between calls.
 */
#include "features/settings/settings_values.h"

#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace SettingsValues {

QString minutesLabel(int seconds, bool zh)
{
    // Integer division drops the remainder: 90 seconds reads as 1 minute.
    return QString::number(seconds / 60) + (zh ? QStringLiteral(" 分钟") : QStringLiteral(" min"));
}

QList<int> sendDelayChoices()
{
    return {0, 60, 180, 300};
}

int nearestSendDelayChoice(int seconds)
{
    // The choices ascend and the comparison is strict, so a tie keeps the earlier one: 240 is 60
    // away from both 180 and 300 and gives 180.
    int best = 0;
    for (int choice : sendDelayChoices())
        if (std::abs(choice - seconds) < std::abs(best - seconds))
            best = choice;
    return best;
}

QString sendDelayLabel(int seconds, bool zh)
{
    if (seconds == 0)
        return zh ? QStringLiteral("立即发送") : QStringLiteral("Send immediately");
    return minutesLabel(seconds, zh);
}

QStringList composeAddresses(const QList<QList<MailboxAccount>> &mailboxes, const QStringList &withSignature,
                             const QStringList &withPhrases)
{
    // The set answers whether an address was already added, while the list holds what gets sorted.
    // Addresses that differ in case count as different, and empty ones are dropped.
    QSet<QString> seen;
    QStringList addresses;
    const auto add = [&](const QString &address) {
        if (!address.isEmpty() && !seen.contains(address)) {
            seen.insert(address);
            addresses.append(address);
        }
    };
    for (const QList<MailboxAccount> &list : mailboxes)
        for (const MailboxAccount &box : list)
            add(box.email);
    for (const QString &address : withSignature)
        add(address);
    for (const QString &address : withPhrases)
        add(address);
    // QString's operator< compares UTF-16 code units.
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

QString newSnippetId(const QDateTime &now)
{
    // Milliseconds are scaled up, so 1500 ms after the epoch gives "1500000".
    return QString::number(now.toMSecsSinceEpoch() * 1000);
}

int galleryColumns(int width)
{
    if (width >= 560)
        return 3;
    if (width >= 340)
        return 2;
    return 1;
}

int galleryCardWidth(int width, int columns)
{
    // Takes the gaps off before dividing and rounds down, so a row can't exceed the width: 560 in
    // 3 columns gives (560 - 24) / 3 = 178. The column count must be at least 1.
    return (width - (columns - 1) * 12) / columns;
}

} // namespace SettingsValues
