// The recipient history operations of LocalDao.
#include "core/db/daos/local_dao.h"

#include "core/db/app_database.h"
#include "core/db/daos/dao_rows.h"
#include "core/db/mapping/like_pattern.h"
#include "core/db/mapping/table_writer.h"

#include "platform/async/clock.h"
#include "platform/sqlite/database.h"

QCoro::Task<void> LocalDao::recordRecipients(QString profileId, QList<Recipient> recipients)
{
    // Read once, so every recipient of one call gets the same used_at.
    const QDateTime now = _clock.nowUtc();
    return _db.database().write([profileId, recipients, now](SqliteConnection &c) {
        for (const Recipient &recipient : recipients) {
            const QString address = recipient.address.trimmed();
            if (address.isEmpty())
                continue;
            // Read afresh on each pass, inside the same write. An address listed twice in one call
            // therefore counts twice: a stored count of 3 becomes 4, then 5.
            const auto count = c.scalar<qint64>(
                QStringLiteral("SELECT use_count FROM recipients_history WHERE profile_id = ? AND address = ?"), profileId,
                address);
            auto row = RecipientsHistoryCompanion::insert(profileId, address);
            row.name = recipient.name;
            row.usedAt = std::optional<QDateTime>(now);
            // An address without a row starts at 1, since the missing count reads as 0.
            row.useCount = count.value_or(0) + 1;
            table_writer::upsert(c, row);
        }
    });
}

QCoro::Task<void> LocalDao::pruneRecipients(QString profileId)
{
    // Keeps the rows with the newest used_at, up to recipientHistoryLimit, and deletes the
    // profile's others. The numbered parameter ?1 serves the outer delete and the subquery alike,
    // so the profile is bound once and both always speak of the same profile.
    return _db.database().write([profileId](SqliteConnection &c) {
        c.execute(QStringLiteral("DELETE FROM recipients_history WHERE profile_id = ?1 AND address NOT IN"
                                 " (SELECT address FROM recipients_history WHERE profile_id = ?1"
                                 " ORDER BY used_at DESC LIMIT ?2)"),
                  profileId, recipientHistoryLimit);
    });
}

QCoro::Task<QList<DbRecipientHistory>> LocalDao::suggestRecipients(QString profileId, QString query)
{
    // Ranks by how often an address was used, then by how recently. An empty query skips the LIKE
    // filter and returns the top of the whole history.
    return _db.database().read([profileId, query](SqliteConnection &c) {
        const QString order = QStringLiteral(" ORDER BY use_count DESC, used_at DESC LIMIT ?");
        if (query.isEmpty())
            return dao_rows::all<DbRecipientHistory>(
                c, QStringLiteral("SELECT * FROM recipients_history WHERE profile_id = ?") + order, profileId,
                suggestionLimit);
        // Typed "%", "_" and "\\" match only themselves.
        const QString pattern = QLatin1Char('%') + escapeLike(query) + QLatin1Char('%');
        // The pattern is bound twice, once for the address and once for the name. The bound values
        // must follow the order of the question marks, with the limit last because the order
        // clause is appended at the end.
        return dao_rows::all<DbRecipientHistory>(
            c,
            QStringLiteral("SELECT * FROM recipients_history WHERE profile_id = ?"
                           " AND (address LIKE ? ESCAPE '\\' OR name LIKE ? ESCAPE '\\')") +
                order,
            profileId, pattern, pattern, suggestionLimit);
    });
}
