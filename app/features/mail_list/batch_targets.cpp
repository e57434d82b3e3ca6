/*
 * Picks one action for a whole batch from what all its rows share, so a single row without the
 * state decides it: isStar values 1, 1, 0 give star.
 */
#include "features/mail_list/batch_targets.h"

#include <algorithm>

MailAction batchReadTarget(const QList<MailRow> &rows)
{
    const bool allRead = std::all_of(rows.begin(), rows.end(), [](const MailRow &row) { return row.unread != 0; });
    return allRead ? MailAction::markUnread : MailAction::markRead;
}

MailAction batchStarTarget(const QList<MailRow> &rows)
{
    const bool allStarred = std::all_of(rows.begin(), rows.end(), [](const MailRow &row) { return row.isStar == 1; });
    return allStarred ? MailAction::unstar : MailAction::star;
}
