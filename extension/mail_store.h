#pragma once

#include "extension/local_mail.h"

#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// Mails inserted or updated (never published with an empty list).
struct MailUpserted {
    QString profileId;
    QList<qint64> mailIds;
    bool operator==(const MailUpserted &) const = default;
};

// Mails deleted (never published with an empty list).
struct MailDeleted {
    QString profileId;
    QList<qint64> mailIds;
    bool operator==(const MailDeleted &) const = default;
};

// All cached mail of the profile cleared.
struct MailStoreReset {
    QString profileId;
    bool operator==(const MailStoreReset &) const = default;
};

using MailStoreEvent = std::variant<MailUpserted, MailDeleted, MailStoreReset>;

QString profileIdOf(const MailStoreEvent &event);
QString toString(const MailStoreEvent &event);

// Options of MailStore::pageAfter.
struct MailPageOptions {
    std::optional<QString> profileId; // only this profile's mails
    bool withContent = true;          // false leaves `text` and `content` empty
};

// The core's mail cache as an extension reads it (the add-on's full-text search).
class MailStore {
public:
    virtual ~MailStore() = default;

    // Those of `mailIds` that are stored for the profile; an empty input gives an empty set
    // without a query.
    virtual QCoro::Task<QSet<qint64>> existingEmailIds(QString profileId, QList<qint64> mailIds) = 0;

    // Stored mails in ascending (profile id, mail id) order after the cursor (when
    // `afterProfileId` is given), at most `limit`.
    virtual QCoro::Task<QList<LocalMail>> pageAfter(qint64 afterMailId, std::optional<QString> afterProfileId, int limit,
                                                    MailPageOptions options = {}) = 0;

    // The distinct profile ids of the stored mails, in the order of pageAfter. This default reads
    // every stored mail through pageAfter; a store that can list them without that overrides it.
    virtual QCoro::Task<QStringList> profileIds();

    // How many mails are stored for the profile, or none when the store cannot tell without
    // reading them (the default).
    virtual QCoro::Task<std::optional<qint64>> mailCount(QString profileId);

    // Mails cached after `time`, oldest cache time first.
    virtual QCoro::Task<QList<LocalMail>> updatedSince(QDateTime time) = 0;

    // The process-wide broadcast of mail store events.
    virtual Stream<MailStoreEvent> changes() const = 0;
};
