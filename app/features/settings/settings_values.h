#pragma once

#include "core/model/mailbox_account.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What the settings sections show of stored values; the sections only draw these.
namespace SettingsValues {
// "5 min" / "5 分钟" for 300 seconds; an hour reads as 60 minutes.
QString minutesLabel(int seconds, bool zh);

// The send delay choices, in order: 0, 1, 3, 5 and 10 minutes (10 minutes is the largest
// delay stored, so a roamed one shows as itself).
QList<int> sendDelayChoices();
// The choice nearest to a stored delay; on a tie the shorter one.
int nearestSendDelayChoice(int seconds);
// "Send immediately" for 0, else the minutes.
QString sendDelayLabel(int seconds, bool zh);

// Every address with a mailbox, a signature or phrases, once each (exact text), sorted by code
// unit.
QStringList composeAddresses(const QList<QList<MailboxAccount>> &mailboxes, const QStringList &withSignature,
                             const QStringList &withPhrases);
// A new phrase's id: the microseconds since 1970 in decimal digits.
QString newSnippetId(const QDateTime &now);

// Columns of the palette gallery for its width: 3 from 560, 2 from 340, else 1.
int galleryColumns(int width);
// The width of one gallery card (12 between cards).
int galleryCardWidth(int width, int columns);
} // namespace SettingsValues
