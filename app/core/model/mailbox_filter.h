#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One mailbox of one profile in the mail list's mailbox selection. Account id 0 stands for all
// mail of a profile without mailboxes. Saved form: profile id, "/", account id in decimal.
struct MailboxFilter {
    QString profileId;
    qint64 accountId = 0;

    bool operator==(const MailboxFilter &) const = default;
    QString savedForm() const;
    QString toString() const;

    // The filter of a saved text, or none when the text is empty, has no "/" or one at the very
    // start, or has after the first "/" anything but a decimal integer of 0 or more.
    static std::optional<MailboxFilter> tryParse(const QString &saved);
};

size_t qHash(const MailboxFilter &filter, size_t seed = 0);

// The filters parsed from saved texts in order, unparsable entries skipped; none when the list
// is missing or empty or nothing parses.
std::optional<QList<MailboxFilter>> prefsToMailboxes(const std::optional<QStringList> &saved);
// The saved forms, same order.
QStringList mailboxesToPrefs(const QList<MailboxFilter> &mailboxes);
