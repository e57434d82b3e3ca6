#pragma once

#include "platform/json/json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The records draft sync exchanges with the add-on's service. Writers keep the service's key
// order; readers never fail on content: a missing key or a value of the wrong JSON type reads
// as the field's default, so answers of older and newer services still read. Revisions and
// sequence numbers are the service's counters, `updatedAt` is epoch milliseconds UTC, sizes
// are bytes, attachment keys are the lowercase hex SHA-256 of the content.
namespace tavrin {

// The tolerant field readers behind every record reader.
namespace DraftWire {
// An integer stays; another number is truncated toward zero (0 when out of range); a string is
// trimmed and parsed as an integer with an optional sign ("0x" reads hexadecimal); anything
// else gives 0.
qint64 readInt(const QJsonValue &value);
// The text of a JSON string, else "".
QString readString(const QJsonValue &value);
// True only for the JSON literal true.
bool readBool(const QJsonValue &value);
// The string elements of a list, in order; anything else gives an empty list.
QStringList readStringList(const QJsonValue &value);
// The object elements of a list, in order; anything else gives an empty list.
QList<QJsonObject> readObjectList(const QJsonValue &value);
} // namespace DraftWire

struct DraftAttachmentMeta {
    QString key; // SHA-256 of the content, lowercase hex
    QString name;
    QString mime;
    qint64 size = 0;

    OrderedJson toJson() const;
    static DraftAttachmentMeta fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftAttachmentMeta &) const = default;
};

// One draft change sent by this device. A deletion carries empty texts and lists.
struct DraftPushItem {
    QString uid;
    qint64 baseRev = 0; // the service revision the change was made on (0: never accepted)
    qint64 rev = 0;     // the revision asked for (baseRev + 1)
    qint64 updatedAt = 0;
    bool deleted = false;
    QString subject;
    QStringList recipients;
    QString body;
    QList<DraftAttachmentMeta> attachments;
    // The push's idempotency key (see keyFor): a push the service already applied and that is
    // sent again, because its answer was lost, is known by it and answered as accepted instead
    // of as a conflict with itself. Sent only when set.
    QString pushKey;

    // {"uid","baseRev","rev","updatedAt","deleted","subject","recipients","body","attachments"},
    // then "pushKey" when set.
    OrderedJson toJson() const;
    // The key of this change of `profileKey`'s draft: the lowercase hex SHA-256 over the
    // profile key, uid, base revision and the content (deletion mark, subject, recipients,
    // body, attachments), so the same change sent again, even by a restarted process,
    // carries the same key, and any other change another one. The update time is left out.
    QString keyFor(const QString &profileKey) const;
    QString toString() const;
    bool operator==(const DraftPushItem &) const = default;
};

// A position in one profile's change feed.
struct DraftCursor {
    qint64 seq = 0;
    QString uid;

    OrderedJson toJson() const;
    static DraftCursor fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftCursor &) const = default;
};

// The account's attachment storage. All zero: the answer carried no figures.
struct DraftQuota {
    qint64 usedBytes = 0;
    qint64 quotaBytes = 0;
    qint64 maxFileBytes = 0; // 0 or less: not stated

    bool isZero() const { return usedBytes == 0 && quotaBytes == 0 && maxFileBytes == 0; }
    static DraftQuota fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftQuota &) const = default;
};

// A pushed change the service took.
struct DraftAccepted {
    QString uid;
    qint64 rev = 0; // the revision the service now holds
    qint64 seq = 0; // the feed position of that change

    static DraftAccepted fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftAccepted &) const = default;
};

// A pushed change the service refused as conflicting; it carries the service's own copy.
struct DraftConflict {
    QString uid;
    qint64 serverRev = 0;
    qint64 updatedAt = 0;
    bool deleted = false;
    QString subject;
    QStringList recipients;
    QString body;
    QList<DraftAttachmentMeta> attachments;

    static DraftConflict fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftConflict &) const = default;
};

// A pushed change for a draft the service does not hold.
struct DraftMissing {
    QString uid;
    qint64 serverRev = 0;

    static DraftMissing fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftMissing &) const = default;
};

struct DraftPushResponse {
    QList<DraftAccepted> accepted;
    QList<DraftConflict> conflicts;
    QList<DraftMissing> missing;
    std::optional<DraftCursor> cursor;
    DraftQuota quota; // zero when the answer had none

    static DraftPushResponse fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftPushResponse &) const = default;
};

// One entry of a profile's change feed.
struct DraftChangesItem {
    QString profileKey;
    QString uid;
    qint64 rev = 0;
    qint64 seq = 0;
    qint64 updatedAt = 0;
    bool deleted = false;
    QString subject;
    QStringList recipients;
    QString body;
    QList<DraftAttachmentMeta> attachments;

    static DraftChangesItem fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftChangesItem &) const = default;
};

struct DraftChangesPage {
    QList<DraftChangesItem> items;
    std::optional<DraftCursor> cursor;
    bool hasMore = false; // absent: the last page

    static DraftChangesPage fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftChangesPage &) const = default;
};

// The answer to the state request; only the quota is acted on.
struct DraftStateInfo {
    qint64 drafts = 0;
    DraftQuota quota;
    qint64 serverTime = 0;

    static DraftStateInfo fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftStateInfo &) const = default;
};

// The answer to an attachment upload.
struct DraftAttachmentAck {
    QString key;
    qint64 size = 0;    // bytes the service stored
    bool dedup = false; // the service already held the content

    static DraftAttachmentAck fromJson(const QJsonObject &json);
    QString toString() const;
    bool operator==(const DraftAttachmentAck &) const = default;
};

// A downloaded attachment (no JSON form).
struct DraftAttachmentBlob {
    QByteArray bytes;
    std::optional<QString> contentType; // the answer's "content-type", when it had one

    QString toString() const;
    bool operator==(const DraftAttachmentBlob &) const = default;
};

} // namespace tavrin
