#pragma once

#include "extension/mail_store.h"

#include <QMap>
#include <QPair>

// A mail cache in memory for the indexer: pages in (profile id, mail id) order, cache times for
// updatedSince, the change stream, and a switch that makes reads fail.
class FakeMailStore final : public MailStore {
public:
    QCoro::Task<QSet<qint64>> existingEmailIds(QString profileId, QList<qint64> mailIds) override;
    QCoro::Task<QList<LocalMail>> pageAfter(qint64 afterMailId, std::optional<QString> afterProfileId, int limit,
                                            MailPageOptions options = {}) override;
    QCoro::Task<QList<LocalMail>> updatedSince(QDateTime time) override;
    Stream<MailStoreEvent> changes() const override { return _events.stream(); }

    // Stores (or replaces) a mail, cached at `cachedAtMs`.
    void put(const LocalMail &mail, qint64 cachedAtMs);
    void remove(const QString &profileId, qint64 mailId);
    void publish(MailStoreEvent event) { _events.add(std::move(event)); }

    bool failReads = false;
    int pageReads = 0;

private:
    using Key = QPair<QString, qint64>;
    QMap<Key, LocalMail> _mails;
    QMap<Key, qint64> _cachedAt;
    StreamController<MailStoreEvent> _events;
};

LocalMail testMail(const QString &profileId, qint64 id, const QString &subject, const QString &text = {});
