// The draft, tombstone and compose page operations of LocalDao.
#include "core/db/daos/local_dao.h"

#include "core/db/app_database.h"
#include "core/db/daos/dao_rows.h"
#include "extension/draft_attachment_folder.h"
#include "core/db/mappers.h"
#include "core/db/mapping/table_writer.h"

#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/transaction.h"

#include <QSet>
#include <QUuid>

namespace {

const QString selectDraft = QStringLiteral("SELECT * FROM drafts WHERE id = ?");
// SQLite limits how many parameters one statement may bind, so deleteTombstones splits long lists
// into pieces of this size.
constexpr int uidsPerStatement = 500;

// Holds every column of a full save except uid and rev. Callers add those with withUidAndRev,
// since the right values depend on whether the draft is already stored.
DraftsCompanion draftColumns(const DraftValues &values, const QDateTime &now)
{
    auto row = DraftsCompanion::insert(values.profileId, now);
    row.accountEmail = values.accountEmail;
    row.recipientsJson = values.recipientsJson;
    row.subject = values.subject;
    row.content = values.content;
    row.attachmentPathsJson = encodeAttachmentPaths(values.attachmentPaths);
    return row;
}

// An upsert, because a draft may already have a record when its page is marked open again.
// createComposeDraft can use a plain insert, as its draft id is new.
void upsertComposePage(SqliteConnection &c, qint64 draftId, const QDateTime &openedAt)
{
    auto page = ComposePagesCompanion::insert(openedAt);
    page.draftId = draftId;
    table_writer::upsert(c, page);
}

void deleteComposePage(SqliteConnection &c, qint64 draftId)
{
    c.execute(QStringLiteral("DELETE FROM compose_pages WHERE draft_id = ?"), draftId);
}

// Matches both profile and uid; a tombstone with the same uid under another profile stays.
void deleteTombstone(SqliteConnection &c, const QString &profileId, const QString &uid)
{
    c.execute(QStringLiteral("DELETE FROM draft_tombstones WHERE profile_id = ? AND uid = ?"), profileId, uid);
}

// The attachment paths of a remote draft that may stay: those inside the draft attachment
// folder, and those a draft of the same profile here already holds (files the user attached
// on this device). Returns the kept paths and counts the dropped ones.
QStringList confinedAttachmentPaths(SqliteConnection &c, const RemoteDraft &draft, const QString &folder, int &dropped)
{
    QStringList kept;
    // Filled only when a path outside the folder turns up, and then once for the whole list, so a
    // draft with all its files inside the folder costs no query.
    std::optional<QSet<QString>> localPaths;
    for (const QString &path : draft.attachmentPaths) {
        if (isPathInsideFolder(path, folder)) {
            kept << path;
            continue;
        }
        if (!localPaths) {
            localPaths.emplace();
            Statement statement =
                c.prepare(QStringLiteral("SELECT attachment_paths_json FROM drafts WHERE profile_id = ?"));
            statement.bindAll(draft.profileId);
            while (statement.step())
                for (const QString &local : decodeAttachmentPaths(statement.column<QString>(0)))
                    localPaths->insert(local);
        }
        // Compares the path text exactly; another spelling of the same file's path doesn't count
        // as held here.
        if (localPaths->contains(path))
            kept << path;
        else
            ++dropped;
    }
    return kept;
}

// Writes the debug line for attachment paths that applyRemoteDraft dropped (naming the draft,
// never a path).
QCoro::Task<void> reportDroppedAttachments(QCoro::Task<int> apply, QString profileId, QString uid)
{
    // Waits for the transaction to finish before logging. If it fails, the error passes on to the
    // caller and no line is written. The parameters are taken by value because the coroutine may
    // outlive the call that made it.
    const int dropped = co_await std::move(apply);
    if (dropped > 0)
        DebugLog::write(QStringLiteral("LocalDao.applyRemoteDraft: 草稿 (profileId=%1, uid=%2) 的 %3 个附件路径不在草稿同步附件目录内，已丢弃")
                            .arg(profileId, uid)
                            .arg(dropped));
}

// A task that is already complete, for methods that return early. Those methods hand on the
// database's task without being coroutines themselves, so they can't just `co_return`.
QCoro::Task<void> nothing()
{
    co_return;
}

QCoro::Task<QList<DbDraft>> noDrafts()
{
    co_return QList<DbDraft>{};
}

} // namespace

QString newDraftUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// The draft and its page record get the same time.
QCoro::Task<qint64> LocalDao::createComposeDraft(QString profileId, ComposeDraftInit init)
{
    const QDateTime now = _clock.nowUtc();
    auto row = DraftsCompanion::insert(profileId, now);
    row.accountEmail = init.accountEmail;
    row.recipientsJson = init.recipientsJson;
    row.subject = init.subject;
    row.content = init.content;
    row.attachmentPathsJson = encodeAttachmentPaths({});
    row = row.withUidAndRev(newDraftUid(), 1);
    return _db.database().transaction([row, now](SqliteConnection &c) {
        const qint64 id = table_writer::insert(c, row);
        // The record needs the draft's id, which exists only after the insert above. The shared
        // transaction prevents a draft from being left without its record.
        auto page = ComposePagesCompanion::insert(now);
        page.draftId = id;
        table_writer::insert(c, page);
        return id;
    });
}

// Takes one of three ways: a plain insert without an id, an update when the draft is stored, or a
// new insert when its row is gone. Callers must go on with the returned id, since the third way
// changes it.
QCoro::Task<qint64> LocalDao::saveDraft(std::optional<qint64> draftId, DraftValues values)
{
    const QDateTime now = _clock.nowUtc();
    const DraftsCompanion columns = draftColumns(values, now);
    // Made up front for each way that may need it, and unused when the stored draft has a uid. A
    // draft inserted again gets this one instead of its old uid, so a tombstone under the old uid
    // doesn't concern it.
    const QString freshUid = newDraftUid();
    // Adds no compose page record; that is left to markComposeOpen.
    if (!draftId)
        return _db.database().write([columns, freshUid](SqliteConnection &c) {
            return table_writer::insert(c, columns.withUidAndRev(freshUid, 1));
        });
    const qint64 id = *draftId;
    return _db.database().transaction([columns, freshUid, id, now](SqliteConnection &c) {
        // Read in the same transaction as the update, so the new rev builds on the rev actually
        // stored.
        const auto stored = dao_rows::first<DbDraft>(c, selectDraft, id);
        if (!stored) {
            // Deleted elsewhere while its page was open: keep the text as a new draft, which
            // the open page now edits.
            const qint64 newId = table_writer::insert(c, columns.withUidAndRev(freshUid, 1));
            // The page's record moves from the lost id to the new one, so watchOpenDrafts shows
            // the new draft as open.
            deleteComposePage(c, id);
            upsertComposePage(c, newId, now);
            return newId;
        }
        // A stored uid is kept for good; changing it would make the draft look like a different
        // one to other devices.
        const QString uid = stored->uid.isEmpty() ? freshUid : stored->uid;
        table_writer::update(c, columns.withUidAndRev(uid, stored->rev + 1), QStringLiteral("id = ?"), {SqlValue(id)});
        return id;
    });
}

// Starts from an empty row and fills in only what changed. A value that is present but empty is
// still a change: an empty subject clears the column, while a missing one leaves it alone.
QCoro::Task<int> LocalDao::updateDraftFields(qint64 draftId, DraftFieldChanges changes)
{
    const QDateTime now = _clock.nowUtc();
    return _db.database().transaction([draftId, changes, now](SqliteConnection &c) {
        const auto rev = c.scalar<qint64>(QStringLiteral("SELECT rev FROM drafts WHERE id = ?"), draftId);
        // Unlike saveDraft, this doesn't bring a deleted draft back; 0 tells the caller that it is
        // gone.
        if (!rev)
            return 0;
        DraftsCompanion row;
        if (changes.accountEmail)
            row.accountEmail = *changes.accountEmail;
        if (changes.attachmentPaths)
            row.attachmentPathsJson = encodeAttachmentPaths(*changes.attachmentPaths);
        if (changes.content)
            row.content = *changes.content;
        if (changes.recipientsJson)
            row.recipientsJson = *changes.recipientsJson;
        if (changes.subject)
            row.subject = *changes.subject;
        // The time and rev are set even when no other field is, so every successful call counts as
        // an edit: rev 3 becomes 4.
        row.updatedAt = now;
        row.rev = *rev + 1;
        return table_writer::update(c, row, QStringLiteral("id = ?"), {SqlValue(draftId)});
    });
}

// Adds just the transaction around deleteDraftOn. settleSent calls that function directly, as it
// already holds a transaction in which the outbox entry goes too.
QCoro::Task<std::optional<DbDraftTombstone>> LocalDao::deleteDraft(qint64 draftId)
{
    const QDateTime now = _clock.nowUtc();
    return _db.database().transaction(
        [draftId, now](SqliteConnection &c) -> std::optional<DbDraftTombstone> { return deleteDraftOn(c, draftId, now); });
}

std::optional<DbDraftTombstone> LocalDao::deleteDraftOn(SqliteConnection &c, qint64 draftId, const QDateTime &now)
{
    // Read before anything is deleted, because the tombstone is made from the draft's profile, uid
    // and rev.
    const auto draft = dao_rows::first<DbDraft>(c, selectDraft, draftId);
    // Done before the check below, so a record left without its draft is removed as well.
    deleteComposePage(c, draftId);
    if (!draft)
        return std::nullopt;
    std::optional<DbDraftTombstone> written;
    // A draft without a uid has no identity beyond this database, so there is no deletion to
    // record.
    if (!draft->uid.isEmpty()) {
        const auto storedRev = c.scalar<qint64>(
            QStringLiteral("SELECT rev FROM draft_tombstones WHERE profile_id = ? AND uid = ?"), draft->profileId, draft->uid);
        DbDraftTombstone tombstone;
        tombstone.profileId = draft->profileId;
        tombstone.uid = draft->uid;
        // A draft at rev 4 without an earlier tombstone gives 5; with a stored tombstone at rev 7
        // it gives 7. The deletion thus outranks the last edit and a tombstone's rev never goes
        // down.
        tombstone.rev = std::max(draft->rev + 1, storedRev.value_or(0));
        // Cut to whole seconds in UTC: 12:00:05.900 becomes 12:00:05, both in the stored row and
        // in the one returned.
        tombstone.deletedAt = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
        table_writer::upsert(c, tombstone);
        written = tombstone;
    }
    c.execute(QStringLiteral("DELETE FROM drafts WHERE id = ?"), draftId);
    return written;
}

QCoro::Task<std::optional<DbDraft>> LocalDao::findDraft(qint64 draftId)
{
    return _db.database().read([draftId](SqliteConnection &c) { return dao_rows::first<DbDraft>(c, selectDraft, draftId); });
}

QList<DbDraft> LocalDao::queryDrafts(SqliteConnection &connection, const std::optional<QString> &profileId)
{
    if (profileId)
        return dao_rows::all<DbDraft>(
            connection, QStringLiteral("SELECT * FROM drafts WHERE profile_id = ? ORDER BY updated_at DESC"), *profileId);
    return dao_rows::all<DbDraft>(connection, QStringLiteral("SELECT * FROM drafts ORDER BY updated_at DESC"));
}

Stream<QList<DbDraft>> LocalDao::watchDrafts(std::optional<QString> profileId)
{
    return _db.database().watch(QStringList{QStringLiteral("drafts")},
                     [profileId](SqliteConnection &c) { return queryDrafts(c, profileId); });
}

Stream<QList<DbDraft>> LocalDao::watchOpenDrafts()
{
    // Both tables are watched because opening or closing a page changes the result without
    // touching the drafts table. The inner join leaves out records whose draft is gone.
    return _db.database().watch(QStringList{QStringLiteral("drafts"), QStringLiteral("compose_pages")}, [](SqliteConnection &c) {
        return dao_rows::all<DbDraft>(c, QStringLiteral("SELECT d.* FROM drafts d INNER JOIN compose_pages p"
                                                        " ON p.draft_id = d.id ORDER BY d.updated_at DESC, d.id DESC"));
    });
}

QCoro::Task<QList<DbDraft>> LocalDao::listAllDrafts()
{
    return _db.database().read([](SqliteConnection &c) {
        return dao_rows::all<DbDraft>(
            c, QStringLiteral("SELECT * FROM drafts WHERE uid != ? ORDER BY updated_at DESC, id DESC"), QString(""));
    });
}

QCoro::Task<QList<DbDraft>> LocalDao::draftsByUid(QString uid)
{
    // Drafts without a uid all hold the empty text, so searching for it would return unrelated
    // drafts as if they were one.
    if (uid.isEmpty())
        return noDrafts();
    return _db.database().read([uid](SqliteConnection &c) {
        return dao_rows::all<DbDraft>(c, QStringLiteral("SELECT * FROM drafts WHERE uid = ?"), uid);
    });
}

// No revs are compared: the given draft replaces the stored one even if its rev is lower, so the
// caller must decide beforehand which of them wins. A draft without a uid is ignored, as nothing
// could identify it.
QCoro::Task<void> LocalDao::applyRemoteDraft(RemoteDraft draft)
{
    if (draft.uid.isEmpty())
        return nothing();
    const QString profileId = draft.profileId;
    const QString uid = draft.uid;
    auto apply = _db.database().transaction([draft, folder = _attachmentFolder](SqliteConnection &c) {
        int dropped = 0;
        // Has to run before the row is written. The draft's own stored paths are among those that
        // let a path stay, so a file attached here survives when the draft comes back from another
        // device.
        const QStringList paths = confinedAttachmentPaths(c, draft, folder, dropped);
        auto row = DraftsCompanion::insert(draft.profileId, draft.updatedAt.toUTC());
        row.accountEmail = draft.accountEmail;
        row.recipientsJson = draft.recipientsJson;
        row.subject = draft.subject;
        row.content = draft.content;
        row.attachmentPathsJson = encodeAttachmentPaths(paths);
        row = row.withUidAndRev(draft.uid, draft.rev);
        // Updating the found row keeps its local id, so compose page records and outbox ties that
        // refer to the draft still hold.
        const auto id = c.scalar<qint64>(QStringLiteral("SELECT id FROM drafts WHERE profile_id = ? AND uid = ?"),
                                         draft.profileId, draft.uid);
        if (id)
            table_writer::update(c, row, QStringLiteral("id = ?"), {SqlValue(*id)});
        else
            table_writer::insert(c, row);
        // The draft exists again, so the record of its deletion must go in the same transaction.
        deleteTombstone(c, draft.profileId, draft.uid);
        return dropped;
    });
    return reportDroppedAttachments(std::move(apply), profileId, uid);
}

// Unlike deleteDraftOn, it records no deletion of its own, as the deletion comes from elsewhere.
QCoro::Task<void> LocalDao::deleteRemoteDraft(QString profileId, QString uid)
{
    if (uid.isEmpty())
        return nothing();
    return _db.database().transaction([profileId, uid](SqliteConnection &c) {
        const auto id = c.scalar<qint64>(QStringLiteral("SELECT id FROM drafts WHERE profile_id = ? AND uid = ?"),
                                         profileId, uid);
        if (id) {
            deleteComposePage(c, *id);
            c.execute(QStringLiteral("DELETE FROM drafts WHERE id = ?"), *id);
        }
        // Runs even when no draft was found, so a leftover tombstone is cleared too.
        deleteTombstone(c, profileId, uid);
    });
}

QCoro::Task<QList<DbDraftTombstone>> LocalDao::listDraftTombstones()
{
    return _db.database().read([](SqliteConnection &c) {
        return dao_rows::all<DbDraftTombstone>(c, QStringLiteral("SELECT * FROM draft_tombstones ORDER BY deleted_at ASC"));
    });
}

QCoro::Task<void> LocalDao::deleteTombstones(QString profileId, QStringList uids)
{
    if (uids.isEmpty())
        return nothing();
    // One transaction around all pieces: either every listed tombstone goes or none does.
    return _db.database().transaction([profileId, uids](SqliteConnection &c) {
        // 1200 uids take three rounds of 500, 500 and 200; mid() shortens the last piece by
        // itself.
        for (qsizetype start = 0; start < uids.size(); start += uidsPerStatement) {
            const QStringList chunk = uids.mid(start, uidsPerStatement);
            Statement statement = c.prepare(QStringLiteral("DELETE FROM draft_tombstones WHERE profile_id = ? AND uid IN (") +
                                            dao_rows::placeholders(int(chunk.size())) + QLatin1Char(')'));
            // Parameter 1 is the profile and the uids follow from 2, in the order of the
            // placeholders. A full piece therefore binds 501 values.
            int index = 1;
            statement.bind(index++, profileId);
            for (const QString &uid : chunk)
                statement.bind(index++, uid);
            statement.execute();
        }
    });
}

// Marking an open page again renews its opening time.
QCoro::Task<void> LocalDao::markComposeOpen(qint64 draftId)
{
    const QDateTime now = _clock.nowUtc();
    return _db.database().write([draftId, now](SqliteConnection &c) { upsertComposePage(c, draftId, now); });
}

// Only the page record goes; the draft itself stays, and closing a page that has no record changes
// nothing.
QCoro::Task<void> LocalDao::closeComposePage(qint64 draftId)
{
    return _db.database().write([draftId](SqliteConnection &c) { deleteComposePage(c, draftId); });
}

QCoro::Task<int> LocalDao::pruneComposePages()
{
    return _db.database().write([](SqliteConnection &c) {
        return c.execute(QStringLiteral("DELETE FROM compose_pages WHERE draft_id NOT IN (SELECT id FROM drafts)"));
    });
}
