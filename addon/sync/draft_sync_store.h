#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SqliteConnection;

namespace tavrin {

// One synced draft as the index remembers it.
struct DraftSyncEntry {
    QString profileKey;
    QString uid;
    qint64 serverRev = 0; // the service revision last confirmed (0: never accepted)
    qint64 localRev = 0;  // the local draft's revision when it was last marked
    bool dirty = false;   // a push is owed
    bool deleted = false; // the owed push is a deletion

    bool operator==(const DraftSyncEntry &) const = default;
    QString toString() const;
};
size_t qHash(const DraftSyncEntry &entry, size_t seed = 0) noexcept;

// An attachment of a synced draft that this device has not downloaded yet.
struct DraftSyncGap {
    QString profileKey;
    QString uid;
    QString sha256;
    QString name;
    QString mime;
    qint64 size = 0;
    qint64 serverRev = 0; // the service revision of the draft that listed it

    bool operator==(const DraftSyncGap &) const = default;
    QString toString() const;
};
size_t qHash(const DraftSyncGap &gap, size_t seed = 0) noexcept;

// One attachment content known to this device (`sha256` is filled by attachmentForLocalPath).
struct DraftAttachmentRecord {
    QString mime;
    QString name;
    QString path;
    QString sha256;
    qint64 size = 0;
    bool uploaded = false; // the service is known to hold the content

    bool operator==(const DraftAttachmentRecord &) const = default;
};

// Draft sync's own SQLite index ("index.sqlite" in draft sync's folder), one for all profiles:
// per synced draft the service revision, the local revision and whether a push is owed; per
// profile the change-feed position; the attachment contents known here; and the attachments of
// synced drafts not downloaded yet (gaps).
//
// One connection, used synchronously on the UI thread. Every row operation runs one statement
// (the account reset runs in one transaction) and throws StateError "DraftSyncStore 还没
// open()" while closed; SQLite errors pass through unchanged.
class DraftSyncStore {
public:
    // The folder that holds "index.sqlite"; asked at every open.
    using FolderSource = std::function<QCoro::Task<QString>()>;

    // Without a source the store lives in draftSyncFolder().
    explicit DraftSyncStore(FolderSource folder = {});
    ~DraftSyncStore();
    DraftSyncStore(const DraftSyncStore &) = delete;
    DraftSyncStore &operator=(const DraftSyncStore &) = delete;

    // Creates the folder and opens (or creates) the file and its tables. Finishes at once when
    // open; a second call while an open runs shares it, so there is one connection. Fails with
    // StateError "open() 在「<step>」时被 close() 抢先，已放弃这次打开" when a close came first.
    QCoro::Task<void> open();
    // Makes a running open fail, waits for it, and closes the connection. A later open starts
    // afresh.
    QCoro::Task<void> close();
    bool isOpen() const;

    std::optional<DraftSyncEntry> entry(const QString &profileKey, const QString &uid);
    void upsertEntry(const DraftSyncEntry &entry);
    bool deleteEntry(const QString &profileKey, const QString &uid);
    // The entries that owe a push (each with `dirty` set), by profile key and uid.
    QList<DraftSyncEntry> dirtyEntries();
    // Records the revision the service accepted. The entry turns clean only while its local
    // revision is still `pushedLocalRev`: an edit saved while the push was on the wire keeps
    // it dirty (and is pushed next on the new service revision). True when it turned clean.
    bool markClean(const QString &profileKey, const QString &uid, qint64 serverRev, qint64 pushedLocalRev);
    // A deletion is owed; an existing row keeps its service revision.
    void markDeleted(const QString &profileKey, const QString &uid, qint64 localRev);

    struct Cursor {
        qint64 seq = 0;
        QString uid;
        bool operator==(const Cursor &) const = default;
    };
    // seq 0 and "" when the profile has none.
    Cursor loadCursor(const QString &profileKey);
    void saveCursor(const QString &profileKey, qint64 seq, const QString &uid);

    std::optional<DraftAttachmentRecord> attachment(const QString &sha256);
    // The newest uploaded record whose file is `path`.
    std::optional<DraftAttachmentRecord> attachmentForLocalPath(const QString &path);
    // Inserts the content or replaces path, size, MIME type, uploaded flag and name together.
    void recordAttachment(const QString &sha256, const QString &localPath, qint64 size, const QString &mime,
                          bool uploaded, const QString &name);
    bool forgetAttachment(const QString &sha256);

    QList<DraftSyncGap> gapsFor(const QString &profileKey, const QString &uid);
    QList<DraftSyncGap> allGaps();
    void recordGap(const QString &profileKey, const QString &uid, const QString &sha256, const QString &name,
                   const QString &mime, qint64 size, qint64 serverRev);
    void clearGap(const QString &profileKey, const QString &uid);
    void clearGapItem(const QString &profileKey, const QString &uid, const QString &sha256);

    // For another account than the one that filled the index: in one transaction, forgets
    // every cursor and gap, clears every "uploaded" mark and makes every entry owe a push on a
    // service that never accepted it (server revision 0, dirty), so the next run pulls in full
    // and pushes every local draft as a creation. Files, local revisions and deletion marks stay.
    void resetForAnotherAccount();

private:
    struct Core;
    static QCoro::Task<void> runOpen(std::shared_ptr<Core> core);
    SqliteConnection &connection();

    std::shared_ptr<Core> _core;
};

} // namespace tavrin
