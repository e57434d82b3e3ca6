#pragma once

#include "core/model/mail_folder.h"
#include "core/model/mailbox_filter.h"

#include <QDebug>
#include <QList>
#include <QString>
#include <QStringList>

// What one mail list on screen shows. Queries whose mailboxes differ only in order are equal
// and share their rows, window and controller.
struct MailListQuery {
    // No mailbox: every mailbox of every profile. Account id 0: all mail of that profile.
    QList<MailboxFilter> boxes;
    MailFolder folder = MailFolder::receive;
    bool unreadOnly = false;

    // The distinct profile ids of the boxes in first-seen order; empty without boxes.
    QStringList profileIds() const;
    // The server's list type: 1 for the sent folder, else 0.
    int apiType() const { return mailTypeOf(folder); }
    bool singleMailbox() const { return boxes.size() == 1; }

    bool operator==(const MailListQuery &other) const;
    // "MailListQuery(boxes=2, receive, unread)"
    QString toString() const;
};

size_t qHash(const MailListQuery &query, size_t seed = 0) noexcept;
QDebug operator<<(QDebug debug, const MailListQuery &query);

// "*" without mailboxes; else "profile/account" of each, sorted as texts, joined with ",".
QString mailboxSetKey(const QList<MailboxFilter> &boxes);
