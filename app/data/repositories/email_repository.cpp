/*
 * Brings server mail into the local database and keeps a cursor per profile and scope that says
 * how far the sync has got. EmailRepository forwards to a shared Impl, whose coroutines keep it
 * alive while they are suspended. syncMailbox() chooses between a full first page, a request for
 * newer mail and a filtered first page, and these paths store their rows through _persist().
 * backfillBodies() fetches bodies for rows stored without one. What the answers show about body
 * support goes back into the capability record.
 */
#include "data/repositories/email_repository.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/error/app_exception.h"
#include "core/storage/prefs_store.h"
#include "core/util/email_address.h"
#include "data/api/email_api.h"
#include "data/api/profile_apis.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/email_repository_impl.h"
#include "instance/runtime_lookup.h"
#include "platform/async/clock.h"

#include <algorithm>

namespace {

// Rows without a usable mail id cannot be stored or compared with a cursor; they are left out
// of every answer before it is used.
void dropUnusable(QList<MailRow> &rows)
{
    rows.removeIf([](const MailRow &row) { return row.emailId <= 0; });
}

// Returns 0 for an empty list. 0 also marks "nothing seen yet", which works because dropUnusable()
// has removed ids of 0 and below. Ids 7, 3, 9 take smallest from 0 to 7 to 3.
qint64 smallestId(const QList<MailRow> &rows)
{
    qint64 smallest = 0;
    for (const auto &row : rows)
        if (smallest == 0 || row.emailId < smallest)
            smallest = row.emailId;
    return smallest;
}

// Returns 0 for an empty list, which is below any usable id.
qint64 greatestId(const QList<MailRow> &rows)
{
    qint64 greatest = 0;
    for (const auto &row : rows)
        greatest = std::max(greatest, row.emailId);
    return greatest;
}

// Wraps bare rows so that _persist() can take them; the page's other fields keep their defaults.
MailPage pageOf(QList<MailRow> rows)
{
    MailPage page;
    page.list = std::move(rows);
    return page;
}

} // namespace

// ---- construction and forwarding ----

EmailRepository::Impl::Impl() = default;
EmailRepository::Impl::~Impl() = default;

EmailRepository::EmailRepository(std::shared_ptr<CapabilityRepository> capabilities, std::shared_ptr<AppDatabase> database,
                                 std::shared_ptr<PrefsStore> prefs, std::shared_ptr<ProfileRepository> profiles,
                                 std::shared_ptr<RuntimeLookup> registry, Callbacks callbacks, Clock *clock)
    : _impl(std::make_shared<Impl>())
{
    _impl->capabilities = std::move(capabilities);
    _impl->database = std::move(database);
    _impl->prefs = std::move(prefs);
    _impl->profiles = std::move(profiles);
    _impl->registry = std::move(registry);
    _impl->callbacks = std::move(callbacks);
    // A null clock selects the system clock.
    _impl->clock = clock ? clock : &Clock::system();
    // Dereferences the database, so it must not be null and must have been assigned above.
    _impl->profileDao = std::make_unique<ProfileDao>(*_impl->database);
}

EmailRepository::~EmailRepository() = default;

// Scope strings are the keys under which sync state is stored; with another format, existing
// cursors would no longer be found. Kind 1 gives "all:type:1".
QString EmailRepository::aggregateScope(int kind)
{
    return QStringLiteral("all:type:") + QString::number(kind);
}

// Account 12 with kind 0 gives "mailbox:12:type:0".
QString EmailRepository::mailboxScope(qint64 accountId, int kind)
{
    return QStringLiteral("mailbox:") + QString::number(accountId) + QStringLiteral(":type:") + QString::number(kind);
}

// With allReceive set, accountId plays no part in the scope.
QString EmailRepository::scopeOf(qint64 accountId, bool allReceive, int kind)
{
    return allReceive ? aggregateScope(kind) : mailboxScope(accountId, kind);
}

QCoro::Task<EmailRepository::SyncResult> EmailRepository::syncMailbox(qint64 accountId, CancelToken token, Profile profile, int kind)
{
    // Not a coroutine itself: it hands back the task of Impl, which holds its own reference, so
    // the repository may be destroyed while the sync runs.
    return _impl->syncMailbox(accountId, std::move(token), std::move(profile), kind);
}

QCoro::Task<int> EmailRepository::repairOrphanedAccounts(QString profileId)
{
    return _impl->repairOrphanedAccounts(std::move(profileId));
}

QCoro::Task<int> EmailRepository::backfillBodies(qint64 accountId, CancelToken token, InFlight onInFlight, Profile profile)
{
    return _impl->backfillBodies(accountId, std::move(token), std::move(onInFlight), std::move(profile));
}

QCoro::Task<void> EmailRepository::markRead(QList<MailRef> refs, bool read)
{
    return _impl->markRead(std::move(refs), read);
}

QCoro::Task<void> EmailRepository::setStar(MailRef ref, bool star)
{
    return _impl->setStar(std::move(ref), star);
}

QCoro::Task<void> EmailRepository::setStarAll(QList<MailRef> refs, bool star)
{
    return _impl->setStarAll(std::move(refs), star);
}

QCoro::Task<void> EmailRepository::remove(QList<MailRef> refs)
{
    return _impl->remove(std::move(refs));
}

QCoro::Task<void> EmailRepository::openMail(MailRef ref)
{
    return _impl->openMail(std::move(ref));
}

QCoro::Task<bool> EmailRepository::ensureFull(MailRef ref)
{
    return _impl->ensureFull(std::move(ref));
}

QCoro::Task<std::optional<MailRow>> EmailRepository::locateAcrossPages(MailRef ref)
{
    return _impl->locateAcrossPages(std::move(ref));
}

QCoro::Task<bool> EmailRepository::loadOlder(qint64 accountId, bool allReceive, CancelToken token, Profile profile, int kind)
{
    return _impl->loadOlder(accountId, allReceive, std::move(token), std::move(profile), kind);
}

QCoro::Task<EmailRepository::StarredPage> EmailRepository::loadStarred(std::optional<qint64> before, CancelToken token, Profile profile)
{
    return _impl->loadStarred(before, std::move(token), std::move(profile));
}

QCoro::Task<std::optional<qint64>> EmailRepository::probeMailboxTotal(qint64 accountId, Profile profile, bool allReceive, int type)
{
    return _impl->probeMailboxTotal(accountId, std::move(profile), allReceive, type);
}

QCoro::Task<int> EmailRepository::persistSendResult(QString profileId, QList<MailRow> rows)
{
    return _impl->persistSendResult(std::move(profileId), std::move(rows));
}

// ---- helpers ----

MailDao &EmailRepository::Impl::mailDao()
{
    return database->mailDao();
}

std::shared_ptr<ProfileApis> EmailRepository::Impl::live(const QString &profileId) const
{
    // A missing registry is treated like a profile that has no live runtime.
    return registry ? registry->liveRuntime(profileId) : nullptr;
}

QDateTime EmailRepository::Impl::now() const
{
    return clock->nowUtc();
}

// Groups appear in the order in which their profiles first occur, and ids keep their order,
// duplicates included. The refs (a,1), (b,2), (a,3) give a with 1 and 3, then b with 2.
QList<QPair<QString, QList<qint64>>> groupByProfile(const QList<MailRef> &refs)
{
    QList<QPair<QString, QList<qint64>>> groups;
    for (const auto &ref : refs) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == ref.profileId; });
        if (it == groups.end())
            groups.append({ref.profileId, {ref.emailId}});
        else
            it->second.append(ref.emailId);
    }
    return groups;
}

// ---- sync ----

QCoro::Task<EmailRepository::SyncResult> EmailRepository::Impl::syncMailbox(qint64 accountId, CancelToken token,
                                                                             Profile profile, int kind)
{
    // Keeps Impl alive across the suspensions below; the other coroutines here do the same.
    auto self = shared_from_this();
    // The state is kept under the aggregate scope, so calls for different accounts of one profile
    // and kind share a cursor.
    const QString scope = aggregateScope(kind);
    const auto runtime = live(profile.id);
    // Being signed out is not a failure: the result is empty and no error is recorded.
    if (!isSignedIn(runtime))
        co_return SyncResult{};

    auto readingState = mailDao().syncState(profile.id, scope);
    const auto state = co_await readingState;
    // 0 stands for "no cursor" and leads to the first page below.
    const qint64 cursor = state ? state->cursorEmailId : 0;
    auto readingCaps = capabilities->of(profile.id);
    const InstanceCapabilities caps = co_await readingCaps;

    SyncResult result;
    int stored = 0;
    try {
        // Only a capability known to be absent avoids the request for newer mail; an unknown one
        // still tries it. Cursor 120 with hasLatest unknown goes to _syncViaLatest(), with absent
        // to _syncViaFirstPage(), and cursor 0 goes to _firstPage() whatever hasLatest says.
        if (cursor > 0 && caps.hasLatest == ProbeState::absent) {
            auto syncing = _syncViaFirstPage(accountId, token, cursor, profile, scope, kind);
            stored = co_await syncing;
        } else if (cursor > 0) {
            auto syncing = _syncViaLatest(accountId, token, cursor, profile, scope, kind);
            stored = co_await syncing;
        } else {
            auto loading = _firstPage(accountId, token, profile, scope, kind);
            const FirstPage first = co_await loading;
            // Only an answer to a request for bodies says whether the instance sends them.
            if (first.askedFull) {
                // An empty page counts as support because nothing in it speaks against it;
                // otherwise the first row stands for the page.
                const bool supported = first.page.list.isEmpty() || first.page.list.first().hasFullBody;
                auto noting = capabilities->noteFullSupport(profile.id, supported);
                co_await noting;
            }
            stored = first.stored;
        }
    } catch (const AppException &e) {
        // C++ does not allow co_await inside a handler, so the failure is only noted here and
        // written to the database after the block. Exceptions of other types pass on to the
        // caller.
        result.failure = SyncResult::Failure{scope, e.message(), std::current_exception()};
    }
    if (result.failure) {
        auto recording = mailDao().recordFailure(result.failure->message, profile.id, scope);
        co_await recording;
        co_return result;
    }
    result.stored = stored;
    co_return result;
}

QCoro::Task<EmailRepository::Impl::FirstPage> EmailRepository::Impl::_firstPage(qint64 accountId, CancelToken token,
                                                                                 Profile profile, QString scope, int kind)
{
    auto self = shared_from_this();
    FirstPage result;
    const auto runtime = live(profile.id);
    if (!runtime)
        co_return result;
    // Kept with the page, because the preference may change during the request and syncMailbox()
    // must know what this request asked for.
    result.askedFull = prefs->prefetchFull();
    EmailListOptions options;
    options.cancelToken = token;
    options.full = result.askedFull;
    auto api = runtime->emailApi;
    auto listing = api->list(accountId, true, profile.id, pageSize, kind, options);
    result.page = co_await listing;
    // Done before the ids are used, so that an unusable id cannot become the oldest one.
    dropUnusable(result.page.list);

    // The rows are stored before the sync state is saved. If storing throws, the old state stays
    // and a later sync asks for these rows again.
    auto persisting = _persist(profile.id, result.page);
    result.stored = co_await persisting;

    SyncStateChanges changes;
    changes.cursorEmailId = latestCursorOf(result.page);
    // 0 when the page is empty.
    changes.oldestEmailId = smallestId(result.page.list);
    changes.lastSyncAt = now();
    changes.failCount = 0;
    changes.clearError = true;
    auto saving = mailDao().saveSyncState(profile.id, scope, changes);
    co_await saving;
    auto totalling = _saveRemoteTotal(profile.id, scope, result.page);
    co_await totalling;
    co_return result;
}

QCoro::Task<int> EmailRepository::Impl::_syncViaLatest(qint64 accountId, CancelToken token, qint64 cursor, Profile profile,
                                                       QString scope, int kind)
{
    auto self = shared_from_this();
    const auto runtime = live(profile.id);
    if (!runtime)
        co_return 0;
    auto api = runtime->emailApi;
    auto fetching = api->latest(accountId, cursor, profile.id, token);
    QList<MailRow> rows = co_await fetching;
    dropUnusable(rows);

    // No newer mail is still a successful sync: the cursor is written back unchanged, the time is
    // refreshed and earlier failures are cleared.
    if (rows.isEmpty()) {
        SyncStateChanges changes;
        changes.cursorEmailId = cursor;
        changes.lastSyncAt = now();
        changes.failCount = 0;
        changes.clearError = true;
        auto saving = mailDao().saveSyncState(profile.id, scope, changes);
        co_await saving;
        co_return 0;
    }
    // All rows must be newer than the cursor. With cursor 100, ids 101 and 105 pass and move it to
    // 105, while ids 98 and 105 fail the test and lead to the restart below.
    if (smallestId(rows) > cursor) {
        // Taken first, because the next line moves the rows away.
        const qint64 newest = greatestId(rows);
        auto persisting = _persist(profile.id, pageOf(std::move(rows)));
        const int stored = co_await persisting;
        // Advanced only after the rows are stored, so a failed write does not skip them.
        auto advancing = mailDao().advanceCursor(newest, profile.id, scope);
        co_await advancing;
        co_return stored;
    }
    // The server no longer agrees with the cursor: start the list again.
    auto resetting = mailDao().invalidateCursor(profile.id, scope);
    co_await resetting;
    auto loading = _firstPage(accountId, token, profile, scope, kind);
    const FirstPage first = co_await loading;
    // _firstPage() has already saved a new cursor, so none is advanced here.
    co_return first.stored;
}

// Stands in for the request for newer mail where the instance lacks it: reads the ordinary first
// page and keeps what lies above the cursor.
QCoro::Task<int> EmailRepository::Impl::_syncViaFirstPage(qint64 accountId, CancelToken token, qint64 cursor,
                                                          Profile profile, QString scope, int kind)
{
    auto self = shared_from_this();
    const auto runtime = live(profile.id);
    if (!runtime)
        co_return 0;
    EmailListOptions options;
    options.cancelToken = token;
    auto api = runtime->emailApi;
    auto listing = api->list(accountId, true, profile.id, pageSize, kind, options);
    MailPage page = co_await listing;
    dropUnusable(page.list);

    QList<MailRow> fresh;
    // With cursor 100, a page of 103, 101, 100 and 99 leaves 103 and 101; the row equal to the
    // cursor is already known.
    for (const auto &row : page.list)
        if (row.emailId > cursor)
            fresh << row;
    int stored = 0;
    if (!fresh.isEmpty()) {
        auto persisting = _persist(profile.id, pageOf(std::move(fresh)));
        stored = co_await persisting;
    }
    // fresh holds copies, so page still has its rows here. This step also runs when nothing was
    // new, and it comes after storing so that a failed write leaves the cursor where it was.
    auto advancing = mailDao().advanceCursor(latestCursorOf(page), profile.id, scope);
    co_await advancing;
    auto totalling = _saveRemoteTotal(profile.id, scope, page);
    co_await totalling;
    co_return stored;
}

namespace {

// Both directions between account id and address. Addresses are normalised only where they serve
// as keys, so the stored spelling is what gets written into rows.
struct MailboxLookups {
    QHash<qint64, QString> addressOf;     // account id → address as stored
    QHash<QString, qint64> accountOf;     // normalised address → account id
    // The order follows the hash and is not fixed, so callers must not rely on it.
    QList<std::pair<QString, qint64>> pairs() const
    {
        QList<std::pair<QString, qint64>> list;
        for (auto it = accountOf.cbegin(); it != accountOf.cend(); ++it)
            list.append({it.key(), it.value()});
        return list;
    }
};

MailboxLookups lookupsOf(const QList<MailboxAccount> &mailboxes)
{
    MailboxLookups lookups;
    for (const auto &mailbox : mailboxes) {
        lookups.addressOf.insert(mailbox.accountId, mailbox.email);
        // If two mailboxes normalise to the same address, the later one in the list replaces the
        // earlier.
        lookups.accountOf.insert(normalizeEmail(mailbox.email), mailbox.accountId);
    }
    return lookups;
}

} // namespace

// Completes rows with account id and mailbox address from the local mailboxes, then writes rows
// and attachments. Despite its name, forceAccountId is a fallback: it applies only to rows that
// came without an account id and whose address matches no mailbox.
QCoro::Task<int> EmailRepository::Impl::_persist(QString profileId, MailPage page, std::optional<qint64> forceAccountId)
{
    auto self = shared_from_this();
    // Repeated here because persistSendResult() passes rows that have not been filtered.
    dropUnusable(page.list);
    if (page.list.isEmpty())
        co_return 0;

    auto readingMailboxes = profileDao->mailboxesOf(profileId);
    const QList<MailboxAccount> mailboxes = co_await readingMailboxes;
    const MailboxLookups lookups = lookupsOf(mailboxes);

    // The page's rows are completed in place and moved into the store.
    QList<MailRow> rows = std::move(page.list);
    // Copied out beforehand, since the rows themselves are moved into upsertPage().
    QList<std::pair<qint64, QList<MailAttachment>>> attachments;
    for (auto &row : rows) {
        if (row.accountId == 0) {
            // The user's own address is the sender for type 1 and the recipient for the rest.
            const QString &own = row.type == 1 ? row.sendEmail : row.toEmail;
            const auto found = accountIdForEmail(lookups.accountOf, own);
            // Without a match or a fallback the id stays 0.
            row.accountId = found ? *found : forceAccountId.value_or(0);
        }
        // Depends on the account id settled just above, so the order matters. An id with no known
        // mailbox gives a null string.
        if (!row.mailboxEmail || row.mailboxEmail->isEmpty())
            row.mailboxEmail = lookups.addressOf.value(row.accountId);
        if (!row.attList.isEmpty())
            attachments.append({row.emailId, row.attList});
    }
    // Counted before the rows are moved. The result is therefore the number of rows handed to the
    // store, including those it already had.
    const int count = int(rows.size());

    // Without known mailboxes there is nothing to match by. The callback runs only when the repair
    // reports a positive number of rows.
    if (!lookups.accountOf.isEmpty()) {
        auto repairing = mailDao().reassignAccountIds(profileId, lookups.pairs());
        const int repaired = co_await repairing;
        if (repaired > 0 && callbacks.onAccountIdsRepaired)
            callbacks.onAccountIdsRepaired(profileId, repaired);
    }

    auto writing = mailDao().upsertPage(std::move(rows), now());
    co_await writing;
    // Attachments follow after the rows they belong to have been written.
    for (const auto &[emailId, list] : attachments) {
        auto attaching = mailDao().upsertAttachments(profileId, emailId, list);
        co_await attaching;
    }
    co_return count;
}

// Runs the repair step of _persist() on its own, from local data and without a request. Returns
// the number of repaired rows, or 0 when the profile has no mailboxes.
QCoro::Task<int> EmailRepository::Impl::repairOrphanedAccounts(QString profileId)
{
    auto self = shared_from_this();
    auto readingMailboxes = profileDao->mailboxesOf(profileId);
    const QList<MailboxAccount> mailboxes = co_await readingMailboxes;
    if (mailboxes.isEmpty())
        co_return 0;
    const MailboxLookups lookups = lookupsOf(mailboxes);
    auto repairing = mailDao().reassignAccountIds(profileId, lookups.pairs());
    const int repaired = co_await repairing;
    if (repaired > 0 && callbacks.onAccountIdsRepaired)
        callbacks.onAccountIdsRepaired(profileId, repaired);
    co_return repaired;
}

QCoro::Task<void> EmailRepository::Impl::_saveRemoteTotal(QString profileId, QString scope, MailPage page)
{
    auto self = shared_from_this();
    // An answer without a total records nothing, so a missing total is not taken for 0.
    if (!page.total)
        co_return;
    auto recording = mailDao().recordMailboxTotal(now(), profileId, scope, *page.total);
    co_await recording;
}

// Returns how many bodies were stored. It does nothing when prefetching is switched off, the
// profile is signed out or the instance is known not to send bodies; an unknown state still tries.
QCoro::Task<int> EmailRepository::Impl::backfillBodies(qint64 accountId, CancelToken token, InFlight onInFlight, Profile profile)
{
    auto self = shared_from_this();
    if (!prefs->prefetchFull())
        co_return 0;
    if (!isSignedIn(live(profile.id)))
        co_return 0;
    auto readingCaps = capabilities->of(profile.id);
    const InstanceCapabilities caps = co_await readingCaps;
    if (caps.hasFullFlag == ProbeState::absent)
        co_return 0;

    int count = 0;
    try {
        auto readingMissing = mailDao().newestMissingBody(profile.id, accountId);
        const QList<MailRow> missing = co_await readingMissing;
        // Leaves before onInFlight is called, so an idle run reports nothing.
        if (missing.isEmpty())
            co_return 0;
        QList<MailRef> refs;
        for (const auto &row : missing)
            refs << MailRef{profile.id, row.emailId};
        if (onInFlight)
            onInFlight(refs);
        // Held back until onInFlight has received the empty list that ends the report, then thrown
        // again. Without this a failed request would leave the mails reported as in flight.
        std::exception_ptr failure;
        try {
            auto fetching = _backfillRequest(accountId, token, profile, missing);
            count = co_await fetching;
        } catch (...) {
            failure = std::current_exception();
        }
        if (onInFlight)
            onInFlight({});
        if (failure)
            std::rethrow_exception(failure);
    } catch (const AppException &) {
        // Bodies stored before the failure stay in the database but are not counted. Exceptions
        // other than AppException reach the caller.
        count = 0;
    }
    co_return count;
}

// Asks for one page that spans the missing ids and stores the bodies of those mails only. missing
// must not be empty, because its first row is read below; backfillBodies() sees to that.
QCoro::Task<int> EmailRepository::Impl::_backfillRequest(qint64 accountId, CancelToken token, Profile profile,
                                                         QList<MailRow> missing)
{
    auto self = shared_from_this();
    const auto runtime = live(profile.id);
    if (!runtime)
        co_return 0;
    QSet<qint64> ids;
    qint64 hi = 0;
    qint64 lo = 0;
    for (const auto &row : missing) {
        ids.insert(row.emailId);
        hi = std::max(hi, row.emailId);
        // 0 means that no id has been taken yet.
        lo = lo == 0 ? row.emailId : std::min(lo, row.emailId);
    }
    // Missing ids 40, 37 and 31 give hi 40, lo 31 and size 10, enough for each id in the span,
    // unless maxBackfillPage is smaller. The request then starts before id 41, so that 40 itself
    // is included.
    const qint64 size = std::clamp<qint64>(hi - lo + 1, 1, maxBackfillPage);

    EmailListOptions options;
    options.beforeEmailId = hi + 1;
    options.cancelToken = token;
    options.full = true;
    options.mailboxEmail = missing.first().mailboxEmail.value_or(QString());
    auto api = runtime->emailApi;
    auto listing = api->list(accountId, false, profile.id, int(size), 0, options);
    MailPage page = co_await listing;
    dropUnusable(page.list);

    int count = 0;
    bool anyBody = false;
    for (const auto &row : page.list) {
        // Evaluated before the filter: a body on a mail that was not asked for also proves that
        // the instance sends them.
        anyBody = anyBody || row.hasFullBody;
        // The span can contain mails that already have their body or belong to no missing row;
        // these are passed over.
        if (!row.hasFullBody || !ids.contains(row.emailId))
            continue;
        auto storing = mailDao().upsertFull(row);
        co_await storing;
        if (!row.attList.isEmpty()) {
            auto attaching = mailDao().upsertAttachments(profile.id, row.emailId, row.attList);
            co_await attaching;
        }
        ++count;
    }
    // Bodies were asked for: an answer whose rows all come without one shows the instance
    // does not send them. Asked-for mails that are simply missing (deleted on the server)
    // say nothing about it.
    if (!page.list.isEmpty() && !anyBody) {
        // Only the negative finding is noted here; syncMailbox() can note either one after a first
        // page.
        auto noting = capabilities->noteFullSupport(profile.id, false);
        co_await noting;
    }
    co_return count;
}

// Stores the rows returned by a send like synced ones. Only _persist() runs, so no cursor and no
// remote total changes.
QCoro::Task<int> EmailRepository::Impl::persistSendResult(QString profileId, QList<MailRow> rows)
{
    auto self = shared_from_this();
    if (rows.isEmpty())
        co_return 0;
    MailPage page;
    // Read before the next line moves the rows out.
    page.total = rows.size();
    page.list = std::move(rows);
    auto persisting = _persist(profileId, page);
    const int stored = co_await persisting;
    co_return stored;
}
