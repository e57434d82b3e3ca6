#pragma once

#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One local draft as the add-on's draft sync sees it. Build it with designated initialisers;
// the lists are values, so later changes by the caller do not reach a built snapshot.
struct DraftSnapshot {
    QString profileId;
    QString accountEmail; // the draft's sender mailbox address
    QString profileKey;   // the profile's device-independent key
    QString uid;          // the draft's identity across devices
    qint64 rev = 0;
    bool deleted = false;
    QString subject;
    QStringList recipients;
    QString content;
    QStringList attachmentPaths;
    QDateTime updatedAt;

    bool operator==(const DraftSnapshot &) const = default;
    QString toString() const;
};

// A profile that drafts can belong to.
struct DraftProfileRef {
    QString profileId;
    QString profileKey;
    QString email;
    QString hostRoot; // the server address trimmed, without trailing "/" and one trailing "/api"

    bool operator==(const DraftProfileRef &) const = default;
    QString toString() const;
};

// The core's drafts as the add-on's draft sync reads and writes them.
class DraftStore {
public:
    virtual ~DraftStore() = default;

    virtual QCoro::Task<QList<DraftSnapshot>> listAll() = 0;
    // A new list whenever the drafts change.
    virtual Stream<QList<DraftSnapshot>> watchAll() = 0;
    virtual QCoro::Task<std::optional<DraftSnapshot>> byUid(QString profileKey, QString uid) = 0;
    virtual QCoro::Task<std::optional<DraftSnapshot>> byLocalId(QString profileId, qint64 localDraftId) = 0;
    // Stores or deletes a draft that came from another device.
    virtual QCoro::Task<void> applyRemote(DraftSnapshot snapshot) = 0;
    virtual QCoro::Task<QList<DraftProfileRef>> profiles() = 0;
    virtual QCoro::Task<std::optional<QString>> profileIdFor(QString profileKey) = 0;
    // Deletion marks, each with `deleted` set.
    virtual QCoro::Task<QList<DraftSnapshot>> listTombstones() = 0;
    virtual QCoro::Task<void> clearTombstones(QString profileKey, QStringList uids) = 0;
};
