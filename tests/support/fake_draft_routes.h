#pragma once

#include "support/test_peer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FakeAddonService;

// The draft endpoints ("/v1/drafts/…") of the add-on's fake service, every one signed:
// - drafts per profile key, each with the service's revision and the feed position of its last
//   change; a push item is accepted when its base revision is the held one (0 for a draft the
//   service does not hold: a creation), reported "missing" when it names a revision of a draft
//   the service does not hold, and otherwise a conflict carrying the service's copy; an item
//   whose "pushKey" is the one of the push that made the held revision is that push sent again
//   (its answer was lost) and is answered as accepted with the held revision, changing nothing;
// - the change feed of a profile ordered by {seq, uid}, after a cursor, in pages;
// - content-addressed attachments (the key is the SHA-256 of the bytes, checked) with a quota
//   and a per-file limit; content already held is acknowledged as a dedup and not counted
//   twice.
// One account: every device the service accepts belongs to it. Handlers run on the peer's
// threads; the state is guarded. Bodies up to 64 MiB are kept whole.
class FakeDraftRoutes {
public:
    struct Draft {
        QString profileKey;
        QString uid;
        qint64 rev = 0;
        qint64 seq = 0;
        qint64 updatedAt = 0;
        bool deleted = false;
        QString subject;
        QStringList recipients;
        QString body;
        QJsonArray attachments; // {"key","name","mime","size"} objects
        QString pushKey;        // of the push that made this revision (empty: none given)
    };

    // Adds the routes to `service`.
    explicit FakeDraftRoutes(FakeAddonService &service);
    ~FakeDraftRoutes();

    // Attachment storage: total bytes allowed and the largest single file (0: no limit).
    void setQuota(qint64 quotaBytes, qint64 maxFileBytes);
    qint64 usedBytes() const;
    // The most items one change page holds (besides the request's own limit).
    void setPageSize(int items);
    // A push body larger than this gets 413 (0: no limit).
    void setMaxPushBytes(qint64 bytes);

    // The drafts of a profile key in feed order, deletions included.
    QList<Draft> drafts(const QString &profileKey) const;
    std::optional<Draft> draft(const QString &profileKey, const QString &uid) const;
    // A change made by another device: stored with the next revision and feed position (a
    // given `rev` above the held one is kept). Returns what is stored.
    Draft putDraft(Draft draft);
    // Stores content as if uploaded; returns its key.
    QString putAttachment(const QByteArray &bytes, const QString &mime = QStringLiteral("application/octet-stream"));
    bool hasAttachment(const QString &key) const;
    QByteArray attachmentBytes(const QString &key) const;

    // The next request to `path` gets `reply` instead (one per call, in order), after its
    // signature was checked; the request changes nothing.
    void failNext(const QString &path, PeerReply reply);
    // The next push is applied at once but answered only after the peer's release().
    void holdNextPush();
    // Whether a push sent again is known by its "pushKey" (on by default; off: a service that
    // ignores the key, so the repeat meets its own first copy as a conflict).
    void setHonourPushKeys(bool honour);

    // The SHA-256 hex of `bytes` (an attachment's key).
    static QString keyOf(const QByteArray &bytes);

private:
    struct State;
    std::shared_ptr<State> _state;
};
