/*
 * Keeps draft sync's bookkeeping in SQLite: what is owed to the service, how far the change feed
 * was read, and which attachment contents are known or still wanted. The connection, the running
 * open and a generation counter sit in a shared Core, so a coroutine that is still suspended does
 * not depend on the store object. open() lets concurrent callers wait on one detached run, and
 * close() raises the generation to make that run give up. Row methods fetch the connection through
 * connection(), which throws until open() has finished. Writes are mostly upserts on the tables'
 * primary keys, so repeating one replaces the row instead of adding another.
 */
#include "sync/draft_sync_store.h"

#include "extension/draft_attachment_folder.h"
#include "platform/async/errors.h"
#include "platform/async/once_value.h"
#include "platform/async/task.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/transaction.h"

#include <QDir>
#include <QHashFunctions>

namespace tavrin {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Run at every open. IF NOT EXISTS leaves a table that is already there exactly as it is, so
// adding a column here does not reach existing files; that takes an ALTER TABLE in runOpen, as for
// att_map.name.
const char *const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS sync_cursor (
  profile_key TEXT PRIMARY KEY,
  seq INTEGER NOT NULL DEFAULT 0,
  uid TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sync_draft (
  profile_key TEXT NOT NULL,
  uid TEXT NOT NULL,
  server_rev INTEGER NOT NULL DEFAULT 0,
  local_rev INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (profile_key, uid)
);
CREATE TABLE IF NOT EXISTS att_map (
  sha256 TEXT PRIMARY KEY,
  local_path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mime TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  uploaded INTEGER NOT NULL DEFAULT 0
);
)SQL";

// The key includes the content hash, so one draft can have several gaps, and the same content
// wanted by two drafts takes two rows that are cleared separately.
const char *const kGapSchema = R"SQL(
CREATE TABLE IF NOT EXISTS sync_gap (
  profile_key TEXT NOT NULL,
  uid TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  mime TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  server_rev INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (profile_key, uid, sha256)
);
)SQL";

// Reads SQL NULL as an empty string, so callers need not tell the two apart.
QString textOrEmpty(const Statement &statement, int column)
{
    return statement.column<std::optional<QString>>(column).value_or(QString());
}

// `first` is the column of sha256; name, mime, size and server_rev must follow it in that order.
// gapsFor selects sha256 first and passes 0, while allGaps has the two key columns in front and
// passes 2.
DraftSyncGap gapFrom(const Statement &row, const QString &profileKey, const QString &uid, int first)
{
    return {profileKey,
            uid,
            row.column<QString>(first),
            textOrEmpty(row, first + 1),
            textOrEmpty(row, first + 2),
            row.column<qint64>(first + 3),
            row.column<qint64>(first + 4)};
}

} // namespace

QString DraftSyncEntry::toString() const
{
    return QStringLiteral("DraftSyncEntry(%1/%2, serverRev: %3, localRev: %4, dirty: %5, deleted: %6)")
        .arg(profileKey, uid, QString::number(serverRev), QString::number(localRev), boolText(dirty), boolText(deleted));
}

// Covers all six fields that the defaulted equality compares. A field added to the struct belongs
// here too, or entries that differ in it alone will share a hash.
size_t qHash(const DraftSyncEntry &entry, size_t seed) noexcept
{
    return qHashMulti(seed, entry.profileKey, entry.uid, entry.serverRev, entry.localRev, entry.dirty, entry.deleted);
}

QString DraftSyncGap::toString() const
{
    // A 64-character hash prints as its first 8 characters and an ellipsis; one of 8 characters or
    // fewer prints whole.
    const QString shortKey = sha256.size() > 8 ? sha256.left(8) + QStringLiteral("…") : sha256;
    const QString named = name.isEmpty() ? QString() : QStringLiteral(", name: ") + name;
    return QStringLiteral("DraftSyncGap(%1/%2, %3%4, size: %5, serverRev: %6)")
        .arg(profileKey, uid, shortKey, named, QString::number(size), QString::number(serverRev));
}

size_t qHash(const DraftSyncGap &gap, size_t seed) noexcept
{
    return qHashMulti(seed, gap.profileKey, gap.uid, gap.sha256, gap.name, gap.mime, gap.size, gap.serverRev);
}

// State shared between the store and its running coroutines. `opening` is set only while an open
// runs, and `generation` counts the calls to close().
struct DraftSyncStore::Core {
    FolderSource folder;
    std::unique_ptr<SqliteConnection> connection;
    std::shared_ptr<OnceValue<bool>> opening;
    quint64 generation = 0;
};

DraftSyncStore::DraftSyncStore(FolderSource folder) : _core(std::make_shared<Core>())
{
    _core->folder = folder ? std::move(folder) : FolderSource([]() -> QCoro::Task<QString> { co_return draftSyncFolder(); });
}

DraftSyncStore::~DraftSyncStore() = default;

bool DraftSyncStore::isOpen() const
{
    return _core->connection != nullptr;
}

QCoro::Task<void> DraftSyncStore::open()
{
    // The local copy keeps the state alive over the wait below, even if the store is destroyed
    // meanwhile.
    std::shared_ptr<Core> core = _core;
    if (core->connection)
        co_return;
    std::shared_ptr<OnceValue<bool>> opening = core->opening;
    if (!opening) {
        opening = std::make_shared<OnceValue<bool>>();
        // Stored before the run starts. If the run ended without suspending, a later assignment
        // would put a finished attempt back in the slot that the run had just cleared.
        core->opening = opening;
        // The open runs on its own; every caller (this one included) waits on its result.
        startDetached([](std::shared_ptr<Core> core, std::shared_ptr<OnceValue<bool>> opening) -> QCoro::Task<void> {
            // The state arrives as parameters because those are copied into the coroutine frame.
            // Captures would live in the lambda object, which is gone once this statement ends.
            std::exception_ptr failure;
            try {
                auto running = runOpen(core);
                co_await std::move(running);
            } catch (...) {
                failure = std::current_exception();
            }
            // The slot is emptied before the waiters hear the result, so one that calls open()
            // again after a failure starts a new attempt instead of joining the finished one. The
            // comparison leaves the slot alone if it holds another attempt.
            if (core->opening == opening)
                core->opening.reset();
            if (failure)
                opening->fail(failure);
            else
                opening->complete(true);
        }(core, opening));
    }
    auto waiting = opening->future();
    co_await std::move(waiting);
}

// Does the actual open on a local connection and hands it to Core as the last step. If a step
// throws, the local pointer drops the connection and Core stays closed.
QCoro::Task<void> DraftSyncStore::runOpen(std::shared_ptr<Core> core)
{
    const quint64 generation = core->generation;
    // Compares with the generation noted at the start. If the open began at 0 and close() raised
    // it to 1 while the folder was being fetched, the next check throws, naming the step just
    // done.
    const auto checkNotSuperseded = [&](const QString &step) {
        if (core->generation != generation)
            throw StateError(QStringLiteral("open() 在「%1」时被 close() 抢先，已放弃这次打开").arg(step));
    };
    auto asking = core->folder();
    const QString folder = co_await std::move(asking);
    checkNotSuperseded(QStringLiteral("取应用支持目录"));
    // mkpath also succeeds for a folder that already exists, so reopening passes here.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw std::runtime_error("draft sync folder cannot be created");
    checkNotSuperseded(QStringLiteral("建目录"));
    auto connection = std::make_unique<SqliteConnection>(QDir(folder).filePath(QStringLiteral("index.sqlite")));
    // The timeout first, so that switching to WAL waits for a lock held a moment elsewhere.
    connection->exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    connection->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection->exec(QString::fromUtf8(kSchema));
    // An att_map made without the name column is not changed by CREATE TABLE IF NOT EXISTS. The
    // default is required: SQLite refuses to add a NOT NULL column without one.
    if (!connection->columnsOf(QStringLiteral("att_map")).contains(QStringLiteral("name")))
        connection->exec(QStringLiteral("ALTER TABLE att_map ADD COLUMN name TEXT NOT NULL DEFAULT ''"));
    connection->exec(QString::fromUtf8(kGapSchema));
    checkNotSuperseded(QStringLiteral("提交连接"));
    // Assigned after the tables are in place, so isOpen() and the row methods never see a
    // half-prepared index.
    core->connection = std::move(connection);
}

QCoro::Task<void> DraftSyncStore::close()
{
    std::shared_ptr<Core> core = _core;
    // Raised before waiting, so a running open stops at its next check instead of completing for
    // its callers just before the connection is dropped.
    ++core->generation;
    if (std::shared_ptr<OnceValue<bool>> opening = core->opening) {
        // The failure expected here is the one that the raised generation causes. It is reported
        // to the callers of open(), so close() swallows it and goes on.
        try {
            auto waiting = opening->future();
            co_await std::move(waiting);
        } catch (...) {
        }
    }
    core->connection.reset();
}

// The gate for all row methods. The reference is good until close() resets the connection, so it
// must not be kept across a co_await.
SqliteConnection &DraftSyncStore::connection()
{
    if (!_core->connection)
        throw StateError(QStringLiteral("DraftSyncStore 还没 open()"));
    return *_core->connection;
}

std::optional<DraftSyncEntry> DraftSyncStore::entry(const QString &profileKey, const QString &uid)
{
    Statement row = connection().prepare(
        QStringLiteral("SELECT server_rev, local_rev, dirty, deleted FROM sync_draft WHERE profile_key = ? AND uid = ?"));
    row.bindAll(profileKey, uid);
    if (!row.step())
        return std::nullopt;
    return DraftSyncEntry{profileKey, uid, row.column<qint64>(0), row.column<qint64>(1), row.column<bool>(2),
                          row.column<bool>(3)};
}

// Replaces all four values of an existing row, so an entry read earlier and written back late also
// puts back its old local revision and dirty mark. markClean is the way to record an accepted
// push.
void DraftSyncStore::upsertEntry(const DraftSyncEntry &entry)
{
    connection().execute(
        QStringLiteral("INSERT INTO sync_draft (profile_key, uid, server_rev, local_rev, dirty, deleted) VALUES (?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT(profile_key, uid) DO UPDATE SET server_rev = excluded.server_rev, "
                       "local_rev = excluded.local_rev, dirty = excluded.dirty, deleted = excluded.deleted"),
        entry.profileKey, entry.uid, entry.serverRev, entry.localRev, entry.dirty ? 1 : 0, entry.deleted ? 1 : 0);
}

// Drops the bookkeeping row itself, so no push is owed afterwards; markDeleted is the one that
// schedules a deletion. False when there was no such row.
bool DraftSyncStore::deleteEntry(const QString &profileKey, const QString &uid)
{
    return connection().execute(QStringLiteral("DELETE FROM sync_draft WHERE profile_key = ? AND uid = ?"), profileKey, uid) > 0;
}

// Deletions are listed too, since they are pushes that are owed; `deleted` tells them apart.
QList<DraftSyncEntry> DraftSyncStore::dirtyEntries()
{
    Statement row = connection().prepare(QStringLiteral(
        "SELECT profile_key, uid, server_rev, local_rev, deleted FROM sync_draft WHERE dirty = 1 ORDER BY profile_key, uid"));
    QList<DraftSyncEntry> out;
    while (row.step())
        out.append({row.column<QString>(0), row.column<QString>(1), row.column<qint64>(2), row.column<qint64>(3), true,
                    row.column<bool>(4)});
    return out;
}

bool DraftSyncStore::markClean(const QString &profileKey, const QString &uid, qint64 serverRev, qint64 pushedLocalRev)
{
    SqliteConnection &c = connection();
    // The comparison and the change are one statement. With local_rev 7 and a push of 7, dirty
    // becomes 0; if an edit has raised local_rev to 8, dirty stays 1, but server_rev is updated in
    // both cases.
    c.execute(QStringLiteral("UPDATE sync_draft SET server_rev = ?, dirty = CASE WHEN local_rev = ? THEN 0 ELSE dirty END "
                             "WHERE profile_key = ? AND uid = ?"),
              serverRev, pushedLocalRev, profileKey, uid);
    // Read back to learn which case applied. A missing row is not created by the UPDATE and gives
    // false.
    const std::optional<DraftSyncEntry> now = entry(profileKey, uid);
    return now && !now->dirty;
}

// A draft without a row gets one with service revision 0. For an existing row, server_rev is
// absent from the update list, so a row at 5 stays at 5 while it turns dirty and deleted.
void DraftSyncStore::markDeleted(const QString &profileKey, const QString &uid, qint64 localRev)
{
    connection().execute(
        QStringLiteral("INSERT INTO sync_draft (profile_key, uid, server_rev, local_rev, dirty, deleted) VALUES (?, ?, 0, ?, 1, 1) "
                       "ON CONFLICT(profile_key, uid) DO UPDATE SET local_rev = excluded.local_rev, dirty = 1, deleted = 1"),
        profileKey, uid, localRev);
}

DraftSyncStore::Cursor DraftSyncStore::loadCursor(const QString &profileKey)
{
    Statement row = connection().prepare(QStringLiteral("SELECT seq, uid FROM sync_cursor WHERE profile_key = ?"));
    row.bindAll(profileKey);
    if (!row.step())
        return {};
    return {row.column<qint64>(0), textOrEmpty(row, 1)};
}

// Both halves of the position are written together. The values are stored as given, without
// comparing them with the old position, so moving forward is up to the caller.
void DraftSyncStore::saveCursor(const QString &profileKey, qint64 seq, const QString &uid)
{
    connection().execute(QStringLiteral("INSERT INTO sync_cursor (profile_key, seq, uid) VALUES (?, ?, ?) "
                                        "ON CONFLICT(profile_key) DO UPDATE SET seq = excluded.seq, uid = excluded.uid"),
                         profileKey, seq, uid);
}

std::optional<DraftAttachmentRecord> DraftSyncStore::attachment(const QString &sha256)
{
    Statement row = connection().prepare(
        QStringLiteral("SELECT local_path, size, mime, uploaded, name FROM att_map WHERE sha256 = ?"));
    row.bindAll(sha256);
    if (!row.step())
        return std::nullopt;
    // The record's fields are ordered differently from the SELECT, hence the mixed column numbers.
    // The hash is left empty, as the caller already has it.
    return DraftAttachmentRecord{textOrEmpty(row, 2), textOrEmpty(row, 4), row.column<QString>(0), QString(),
                                 row.column<qint64>(1), row.column<bool>(3)};
}

std::optional<DraftAttachmentRecord> DraftSyncStore::attachmentForLocalPath(const QString &path)
{
    // local_path is not unique, because a file whose content changed is recorded under a new hash.
    // The highest rowid is the row inserted last; an upsert of an older row keeps its rowid and
    // does not move it ahead.
    Statement row = connection().prepare(
        QStringLiteral("SELECT sha256, local_path, size, mime, uploaded, name FROM att_map "
                       "WHERE local_path = ? AND uploaded = 1 ORDER BY rowid DESC LIMIT 1"));
    row.bindAll(path);
    if (!row.step())
        return std::nullopt;
    return DraftAttachmentRecord{textOrEmpty(row, 3), textOrEmpty(row, 5), row.column<QString>(1), row.column<QString>(0),
                                 row.column<qint64>(2), row.column<bool>(4)};
}

// The uploaded mark is overwritten as well: passing false for content already marked as uploaded
// clears the mark, and attachmentForLocalPath then no longer finds it.
void DraftSyncStore::recordAttachment(const QString &sha256, const QString &localPath, qint64 size, const QString &mime,
                                      bool uploaded, const QString &name)
{
    connection().execute(
        QStringLiteral("INSERT INTO att_map (sha256, local_path, size, mime, uploaded, name) VALUES (?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT(sha256) DO UPDATE SET local_path = excluded.local_path, size = excluded.size, "
                       "mime = excluded.mime, uploaded = excluded.uploaded, name = excluded.name"),
        sha256, localPath, size, mime, uploaded ? 1 : 0, name);
}

// Removes the row alone; the file at local_path stays on disk.
bool DraftSyncStore::forgetAttachment(const QString &sha256)
{
    return connection().execute(QStringLiteral("DELETE FROM att_map WHERE sha256 = ?"), sha256) > 0;
}

QList<DraftSyncGap> DraftSyncStore::gapsFor(const QString &profileKey, const QString &uid)
{
    Statement row = connection().prepare(QStringLiteral(
        "SELECT sha256, name, mime, size, server_rev FROM sync_gap WHERE profile_key = ? AND uid = ? ORDER BY sha256"));
    row.bindAll(profileKey, uid);
    QList<DraftSyncGap> out;
    while (row.step())
        out.append(gapFrom(row, profileKey, uid, 0));
    return out;
}

QList<DraftSyncGap> DraftSyncStore::allGaps()
{
    Statement row = connection().prepare(QStringLiteral(
        "SELECT profile_key, uid, sha256, name, mime, size, server_rev FROM sync_gap ORDER BY profile_key, uid, sha256"));
    QList<DraftSyncGap> out;
    while (row.step())
        out.append(gapFrom(row, row.column<QString>(0), row.column<QString>(1), 2));
    return out;
}

// Recording the same gap again refreshes its details and service revision without adding a second
// row.
void DraftSyncStore::recordGap(const QString &profileKey, const QString &uid, const QString &sha256, const QString &name,
                               const QString &mime, qint64 size, qint64 serverRev)
{
    connection().execute(
        QStringLiteral("INSERT INTO sync_gap (profile_key, uid, sha256, name, mime, size, server_rev) VALUES (?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT(profile_key, uid, sha256) DO UPDATE SET name = excluded.name, mime = excluded.mime, "
                       "size = excluded.size, server_rev = excluded.server_rev"),
        profileKey, uid, sha256, name, mime, size, serverRev);
}

void DraftSyncStore::clearGap(const QString &profileKey, const QString &uid)
{
    connection().execute(QStringLiteral("DELETE FROM sync_gap WHERE profile_key = ? AND uid = ?"), profileKey, uid);
}

void DraftSyncStore::clearGapItem(const QString &profileKey, const QString &uid, const QString &sha256)
{
    connection().execute(QStringLiteral("DELETE FROM sync_gap WHERE profile_key = ? AND uid = ? AND sha256 = ?"),
                         profileKey, uid, sha256);
}

void DraftSyncStore::resetForAnotherAccount()
{
    SqliteConnection &c = connection();
    Transaction transaction(c);
    // A clean entry at service revision 12 becomes revision 0 and dirty. Clearing `uploaded` also
    // hides the records from attachmentForLocalPath, which accepts only uploaded ones. If this
    // throws, commit() is not reached.
    c.exec(QStringLiteral("DELETE FROM sync_cursor; DELETE FROM sync_gap; UPDATE att_map SET uploaded = 0; "
                          "UPDATE sync_draft SET server_rev = 0, dirty = 1"));
    transaction.commit();
}

} // namespace tavrin
