#pragma once

#include "core/model/mail_row.h"
#include "features/ai/mail_action.h"

#include <QList>

// Which way a batch read or star acts. An empty list counts as one in which every row matches.
// markUnread when every row is read (its unread field is not 0), else markRead.
MailAction batchReadTarget(const QList<MailRow> &rows);
// unstar when every row is starred (isStar 1), else star.
MailAction batchStarTarget(const QList<MailRow> &rows);
