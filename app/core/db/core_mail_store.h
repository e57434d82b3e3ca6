#pragma once

#include "core/db/daos/mail_dao.h"

#include "extension/mail_store.h"

#include <optional>

class AppDatabase;

// The statements behind CoreMailStore's reads that must not grow with the cache, named here so
// their query plans and costs can be checked.
namespace coreMailStoreSql {
// The page after the cursor; none when the page is empty whatever is stored (a profile that
// sorts before the cursor's).
std::optional<MailQuerySql> pageAfter(qint64 afterMailId, const std::optional<QString> &afterProfileId, int limit,
                                      const std::optional<QString> &profileId);
// The distinct profile ids of the cached mail, ascending.
QString profileIds();
// The number of cached mails of one profile (bound: the profile id).
QString mailCount();
} // namespace coreMailStoreSql

// The seam's read access to the cached mail for extensions (the add-on's full-text index).
// Reads the mails table directly; keeps no state of its own.
class CoreMailStore final : public MailStore {
public:
    explicit CoreMailStore(AppDatabase &database);

    QCoro::Task<QSet<qint64>> existingEmailIds(QString profileId, QList<qint64> mailIds) override;
    QCoro::Task<QList<LocalMail>> pageAfter(qint64 afterMailId, std::optional<QString> afterProfileId, int limit,
                                            MailPageOptions options = {}) override;
    QCoro::Task<QStringList> profileIds() override;
    QCoro::Task<std::optional<qint64>> mailCount(QString profileId) override;
    QCoro::Task<QList<LocalMail>> updatedSince(QDateTime time) override;
    Stream<MailStoreEvent> changes() const override;

private:
    AppDatabase &_database;
};
