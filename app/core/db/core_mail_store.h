#pragma once

#include "extension/mail_store.h"

class AppDatabase;

// The seam's read access to the cached mail for extensions (the add-on's full-text index).
// Reads the mails table directly; keeps no state of its own.
class CoreMailStore final : public MailStore {
public:
    explicit CoreMailStore(AppDatabase &database);

    QCoro::Task<QSet<qint64>> existingEmailIds(QString profileId, QList<qint64> mailIds) override;
    QCoro::Task<QList<LocalMail>> pageAfter(qint64 afterMailId, std::optional<QString> afterProfileId, int limit,
                                            MailPageOptions options = {}) override;
    QCoro::Task<QList<LocalMail>> updatedSince(QDateTime time) override;
    Stream<MailStoreEvent> changes() const override;

private:
    AppDatabase &_database;
};
