// The mail actions and reads of EmailRepository: read marks, stars, deletion, opening a mail,
// finding a mail that is not cached, older pages, the starred list and list totals.

#include "data/repositories/email_repository.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/error/app_exception.h"
#include "core/error/outcome.h"
#include "core/storage/prefs_store.h"
#include "data/api/email_api.h"
#include "data/api/profile_apis.h"
#include "data/api/star_api.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/email_repository_impl.h"
#include "data/repositories/profile_repository.h"
#include "instance/runtime_lookup.h"

namespace {

// Built in one place so that setStar and remove fail with the same detail; the other operations
// here treat a missing runtime as a skip or an empty result instead.
NetworkException notReady()
{
    return NetworkException(QStringLiteral("实例未就绪"));
}

// The mails whose state is read back after an action with a lost answer (one request each).
constexpr int kMaxReconciled = 20;

} // namespace

// ---- read marks ----

QCoro::Task<void> EmailRepository::Impl::markRead(QList<MailRef> refs, bool read)
{
    // Holds the Impl in the coroutine frame, so the repository can be destroyed while a request or
    // a database write is pending.
    auto self = shared_from_this();
    const QList<MailRef> batch = refs;
    if (batch.isEmpty())
        co_return;
    // Marking unread sends no request and takes no stamp, because there is no server answer that
    // could require a rollback.
    if (!read) {
        auto marking = mailDao().markRead(batch, false);
        co_await marking;
        co_return;
    }
    auto marking = mailDao().markRead(batch, true);
    co_await marking;
    const QHash<MailRef, qint64> stamps = _stampRead(batch);
    // co_await is not allowed inside a catch handler, so the exception is kept here and the
    // rollback runs after the try block.
    std::exception_ptr failure;
    try {
        auto pushing = _pushRead(batch);
        co_await pushing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        _releaseReadStamp(batch, stamps);
        co_return;
    }
    // The order matters: the rollback restores the cache first, then a lost answer is settled by
    // reading the server's state over it, and only then does the caller see the error.
    auto rollingBack = _rollbackRead(batch, stamps);
    co_await rollingBack;
    if (outcomeUnknown(failure)) {
        auto reading = _reconcile(batch, false);
        co_await reading;
    }
    std::rethrow_exception(failure);
}

// Gives the whole batch one new stamp, recorded in readStamps and in the returned copy. Example:
// batch A marks mails 1 and 2 with stamp 7, then batch B marks mail 2 with stamp 8. readStamps now
// holds 7 for mail 1 and 8 for mail 2, so if A fails it may undo only mail 1.
QHash<MailRef, qint64> EmailRepository::Impl::_stampRead(const QList<MailRef> &refs)
{
    const qint64 stamp = ++readStampSeq;
    QHash<MailRef, qint64> batch;
    for (const auto &ref : refs) {
        readStamps.insert(ref, stamp);
        batch.insert(ref, stamp);
    }
    return batch;
}

// Drops only entries that still carry this batch's stamp; an entry overwritten by a later mark
// belongs to that later request. A mail listed twice is harmless, as the second lookup finds
// nothing.
void EmailRepository::Impl::_releaseReadStamp(const QList<MailRef> &refs, const QHash<MailRef, qint64> &stamps)
{
    for (const auto &ref : refs) {
        const auto it = readStamps.constFind(ref);
        if (it != readStamps.cend() && it.value() == stamps.value(ref))
            readStamps.erase(it);
    }
}

// Sets back to unread only the mails whose latest stamp is still this batch's, each once even if
// listed twice. The stamps are released after the write and compared again there, so a mark made
// while the write was waiting keeps its own stamp.
QCoro::Task<void> EmailRepository::Impl::_rollbackRead(QList<MailRef> refs, QHash<MailRef, qint64> stamps)
{
    auto self = shared_from_this();
    QList<MailRef> undo;
    for (const auto &ref : refs) {
        const auto it = readStamps.constFind(ref);
        if (it != readStamps.cend() && it.value() == stamps.value(ref) && !undo.contains(ref))
            undo << ref;
    }
    if (!undo.isEmpty()) {
        auto marking = mailDao().markRead(undo, false);
        co_await marking;
    }
    _releaseReadStamp(refs, stamps);
}

// Sends one request per profile, one after the other. A profile without a live runtime is passed
// over without an error, so its mails stay marked in the cache; an exception ends the loop and
// goes to the caller, which decides about the rollback.
QCoro::Task<void> EmailRepository::Impl::_pushRead(QList<MailRef> refs)
{
    auto self = shared_from_this();
    for (const auto &[profileId, ids] : groupByProfile(refs)) {
        const auto runtime = live(profileId);
        if (!runtime)
            continue;
        auto api = runtime->emailApi;
        auto sending = api->markRead(ids);
        co_await sending;
    }
}

// The variant of markRead's server half used by openMail: it swallows push and rollback errors
// alike, so awaiting it does not throw for them, and it does not read the mail back after a lost
// answer.
QCoro::Task<void> EmailRepository::Impl::_readInBackground(QList<MailRef> refs, QHash<MailRef, qint64> stamps)
{
    auto self = shared_from_this();
    bool failed = false;
    try {
        auto pushing = _pushRead(refs);
        co_await pushing;
    } catch (...) {
        failed = true;
    }
    if (!failed) {
        _releaseReadStamp(refs, stamps);
        co_return;
    }
    try {
        auto rollingBack = _rollbackRead(refs, stamps);
        co_await rollingBack;
    } catch (...) {
        // Opening a mail never fails because of its read mark.
    }
}

// ---- stars ----

QCoro::Task<void> EmailRepository::Impl::_sendStar(std::shared_ptr<ProfileApis> runtime, qint64 emailId, bool star)
{
    // The runtime is passed by value, so the coroutine frame keeps the profile's API objects alive
    // until the request ends.
    auto api = runtime->starApi;
    if (star) {
        auto adding = api->add(emailId);
        co_await adding;
    } else {
        auto cancelling = api->cancel(emailId);
        co_await cancelling;
    }
}

QCoro::Task<void> EmailRepository::Impl::setStar(MailRef ref, bool star)
{
    auto self = shared_from_this();
    const auto runtime = live(ref.profileId);
    if (!runtime)
        throw notReady();
    // The cache is untouched until the server has accepted the star, so a plain refusal needs no
    // rollback; only an unknown outcome calls for reading the mail back.
    std::exception_ptr failure;
    try {
        auto sending = _sendStar(runtime, ref.emailId, star);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (outcomeUnknown(failure)) {
            auto reading = _reconcile({ref}, false);
            co_await reading;
        }
        std::rethrow_exception(failure);
    }
    auto marking = mailDao().markStar(ref, star);
    co_await marking;
}

// Sends one request per mail in the given order and stops at the first failure. Unlike setStar, it
// skips mails of profiles without a live runtime instead of failing.
QCoro::Task<void> EmailRepository::Impl::setStarAll(QList<MailRef> refs, bool star)
{
    auto self = shared_from_this();
    const QList<MailRef> batch = refs;
    if (batch.isEmpty())
        co_return;
    QList<MailRef> done;
    std::exception_ptr failure;
    std::optional<MailRef> failed;
    try {
        for (const auto &ref : batch) {
            const auto runtime = live(ref.profileId);
            if (!runtime)
                continue;
            // Set before the request so that after an exception it names the mail in doubt. With
            // mails 1, 2 and 3 and a failure on 2, done holds 1, failed is 2 and 3 is not sent.
            // After full success it still holds the last mail, which is why the check below also
            // tests failure.
            failed = ref;
            auto sending = _sendStar(runtime, ref.emailId, star);
            co_await sending;
            done << ref;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && failed && outcomeUnknown(failure)) {
        auto reading = _reconcile({*failed}, false);
        co_await reading;
    }
    // What the server accepted is written also when a later request failed, so the cache
    // does not contradict the server.
    for (const auto &ref : done) {
        auto marking = mailDao().markStar(ref, star);
        co_await marking;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---- deletion ----

QCoro::Task<void> EmailRepository::Impl::remove(QList<MailRef> refs)
{
    auto self = shared_from_this();
    const QList<MailRef> batch = refs;
    if (batch.isEmpty())
        co_return;
    const auto groups = groupByProfile(batch);
    // Every profile must be reachable before anything changes: a mail removed only locally
    // would come back with the next sync, or stay on the server unseen.
    QList<std::shared_ptr<ProfileApis>> runtimes;
    for (const auto &group : groups) {
        auto runtime = live(group.first);
        if (!runtime)
            throw notReady();
        // Kept in the same order as groups, so index i below pairs a profile's ids with its
        // runtime. Holding the pointers also spares a second lookup that could come back empty
        // halfway through the deletions.
        runtimes << runtime;
    }
    std::exception_ptr failure;
    try {
        for (int i = 0; i < groups.size(); ++i) {
            auto api = runtimes.at(i)->emailApi;
            auto deleting = api->remove(groups.at(i).second);
            co_await deleting;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (outcomeUnknown(failure)) {
            // With deleting set, a mail that the server no longer lists is also removed from the
            // cache, along with its downloaded files.
            auto reading = _reconcile(batch, true);
            co_await reading;
        }
        std::rethrow_exception(failure);
    }
    // Reached only when every profile's server has accepted the deletion; the files go last, after
    // the rows.
    auto removing = mailDao().deleteRefs(batch);
    co_await removing;
    if (!callbacks.onDiskPurge)
        co_return;
    const DiskPurge purge = callbacks.onDiskPurge;
    for (const auto &ref : batch) {
        auto purging = purge(ref.profileId, ref.emailId);
        co_await purging;
    }
}

// An action whose answer was lost may have been carried out: read each mail back from the
// server and keep the cache equal to what it holds (read mark and star; after a deletion, a
// mail the server no longer lists goes). Best effort: a mail that cannot be read back keeps
// the state the failed action left.
QCoro::Task<void> EmailRepository::Impl::_reconcile(QList<MailRef> refs, bool deleting)
{
    auto self = shared_from_this();
    // Takes the first 20 mails at most: of a batch of 25, the last five are not read back. The try
    // block sits inside the loop so that one failing mail does not stop the others.
    for (const MailRef &ref : refs.mid(0, kMaxReconciled)) {
        try {
            auto finding = mailDao().find(ref.profileId, ref.emailId);
            const auto row = co_await finding;
            const auto runtime = live(ref.profileId);
            // The cached row supplies the mailbox, address and type for the query, so a mail that
            // is not cached cannot be looked up.
            if (!row || !runtime)
                continue;
            EmailListOptions options;
            // Asks for a single mail just below id + 1: for mail 500 the bound is 501, so the
            // answer is 500 itself if it still exists. Otherwise an older mail may come back,
            // which pickById rejects.
            options.beforeEmailId = ref.emailId + 1;
            options.mailboxEmail = row->mailboxEmail.value_or(QString());
            auto api = runtime->emailApi;
            // Account id 0 stands for a mail without a mailbox of its own, so the list is then
            // asked for across all mailboxes.
            auto listing = api->list(row->accountId, row->accountId == 0, ref.profileId, 1, row->type, options);
            const MailPage page = co_await listing;
            const auto hit = pickById(page.list, ref.emailId);
            if (!hit) {
                // After a read or star action, a missing mail is no reason to drop the cached row;
                // only a deletion may conclude that.
                if (!deleting)
                    continue;
                auto removing = mailDao().deleteRefs({ref});
                co_await removing;
                if (callbacks.onDiskPurge) {
                    auto purging = callbacks.onDiskPurge(ref.profileId, ref.emailId);
                    co_await purging;
                }
                continue;
            }
            // A nonzero unread means the mail has been read, contrary to what the name suggests;
            // openMail relies on the same meaning.
            auto marking = mailDao().markRead({ref}, hit->unread != 0);
            co_await marking;
            auto starring = mailDao().markStar(ref, hit->isStar == 1);
            co_await starring;
        } catch (...) {
        }
    }
}

// ---- opening and bodies ----

QCoro::Task<void> EmailRepository::Impl::openMail(MailRef ref)
{
    auto self = shared_from_this();
    auto finding = mailDao().find(ref.profileId, ref.emailId);
    const auto row = co_await finding;
    // Nothing to mark when the mail is not cached or is already read (unread nonzero), so only the
    // body is fetched; for an uncached mail ensureFull returns false.
    if (!row || row->unread != 0) {
        auto loading = ensureFull(ref);
        co_await loading;
        co_return;
    }
    const QList<MailRef> refs{ref};
    auto marking = mailDao().markRead(refs, true);
    co_await marking;
    const QHash<MailRef, qint64> stamps = _stampRead(refs);
    // QCoro tasks start when called, so the read request is already under way before the body is
    // asked for.
    auto reading = _readInBackground(refs, stamps); // runs alongside the body fetch
    std::exception_ptr failure;
    try {
        auto loading = ensureFull(ref);
        co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Awaited even when the body fetch failed, so the read mark is settled before the method ends;
    // the body's error is rethrown only afterwards.
    co_await reading;
    if (failure)
        std::rethrow_exception(failure);
}

// True means the full body is in the cache when the call ends. False covers an unknown mail or
// profile, no live runtime, an instance known not to send bodies, or an answer without the body;
// request errors are thrown.
QCoro::Task<bool> EmailRepository::Impl::ensureFull(MailRef ref)
{
    auto self = shared_from_this();
    auto finding = mailDao().find(ref.profileId, ref.emailId);
    const auto row = co_await finding;
    if (!row)
        co_return false;
    if (row->hasFullBody)
        co_return true;
    auto readingCaps = capabilities->of(ref.profileId);
    const InstanceCapabilities caps = co_await readingCaps;
    // Only a confirmed absence stops here; a state not yet probed still sends the request, whose
    // answer can then settle it.
    if (caps.hasFullFlag == ProbeState::absent)
        co_return false;
    auto findingProfile = profiles->find(ref.profileId);
    const auto profile = co_await findingProfile;
    if (!profile)
        co_return false;
    const auto runtime = live(ref.profileId);
    if (!runtime)
        co_return false;

    EmailListOptions options;
    // The same one-mail query as in _reconcile: bound id + 1 and page size 1.
    options.beforeEmailId = ref.emailId + 1;
    options.full = true;
    options.mailboxEmail = row->mailboxEmail.value_or(QString());
    auto api = runtime->emailApi;
    auto listing = api->list(row->accountId, row->accountId == 0, ref.profileId, 1, row->type, options);
    const MailPage page = co_await listing;
    const auto hit = pickById(page.list, ref.emailId);
    if (hit && hit->hasFullBody) {
        auto storing = mailDao().upsertFull(*hit);
        co_await storing;
        if (!hit->attList.isEmpty()) {
            auto attaching = mailDao().upsertAttachments(ref.profileId, ref.emailId, hit->attList);
            co_await attaching;
        }
        co_return true;
    }
    // Only the asked-for mail arriving without its body shows that the instance does not
    // send bodies; a mail missing from the answer (deleted meanwhile) says nothing about it.
    if (hit) {
        auto noting = capabilities->noteFullSupport(ref.profileId, false);
        co_await noting;
    }
    co_return false;
}

// ---- reads on demand ----

QCoro::Task<std::optional<MailRow>> EmailRepository::Impl::locateAcrossPages(MailRef ref)
{
    auto self = shared_from_this();
    auto finding = mailDao().find(ref.profileId, ref.emailId);
    const auto cached = co_await finding;
    if (cached) {
        std::optional<MailRow> result = cached;
        co_return result;
    }
    auto findingProfile = profiles->find(ref.profileId);
    const auto profile = co_await findingProfile;
    if (!profile || !live(ref.profileId))
        co_return std::nullopt;

    // Zero means no bound, so the first round reads the newest page.
    qint64 before = 0;
    // Walks down at most 5 pages of 50, that is the newest 250 mails across all mailboxes. The
    // runtime is looked up again each round because it may have gone away during the waits.
    for (int i = 0; i < locatePages; ++i) {
        const auto runtime = live(ref.profileId);
        if (!runtime)
            co_return std::nullopt;
        EmailListOptions options;
        if (before >= 1)
            options.beforeEmailId = before;
        auto api = runtime->emailApi;
        auto listing = api->list(0, true, ref.profileId, pageSize, 0, options);
        MailPage page = co_await listing;
        // Ids of zero or less would spoil the smallest-id cursor below; a page holding nothing
        // else counts as the end of the list.
        page.list.removeIf([](const MailRow &row) { return row.emailId <= 0; });
        if (page.list.isEmpty())
            break;
        // Each page is stored even if it lacks the wanted mail, so the searched pages remain in
        // the cache.
        auto persisting = _persist(ref.profileId, page);
        co_await persisting;
        if (auto hit = pickById(page.list, ref.emailId)) {
            std::optional<MailRow> result = hit;
            co_return result;
        }
        // Takes the minimum rather than the last row, so the cursor does not depend on the row
        // order. A page with ids 900 down to 851 gives 851, and the next request continues below
        // it.
        qint64 smallest = page.list.first().emailId;
        for (const auto &row : page.list)
            smallest = std::min(smallest, row.emailId);
        before = smallest;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> EmailRepository::Impl::loadOlder(qint64 accountId, bool allReceive, CancelToken token, Profile profile,
                                                   int kind)
{
    auto self = shared_from_this();
    // The false returned without a runtime does not mean the list has ended: markBackfillDone is
    // not reached.
    const auto runtime = live(profile.id);
    if (!runtime)
        co_return false;
    const QString scope = scopeOf(accountId, allReceive, kind);
    // The oldest cached mail of this list is the cursor; with none cached, no bound is set and the
    // newest page is loaded.
    auto readingOldest = mailDao().oldestEmailIdOf(profile.id, accountId, allReceive, kind);
    const qint64 oldest = co_await readingOldest;

    EmailListOptions options;
    if (oldest >= 1)
        options.beforeEmailId = oldest;
    options.full = prefs->prefetchFull();
    options.cancelToken = token;
    auto api = runtime->emailApi;
    auto listing = api->list(accountId, allReceive, profile.id, pageSize, kind, options);
    const MailPage page = co_await listing;
    // A full page of 50 suggests more, while 49 rows mean the end. If the list ends exactly on a
    // full page, the next call gets an empty one and returns false.
    const bool more = page.list.size() >= pageSize;

    // Only a single mailbox's list passes its account id on to the stored rows; in the combined
    // list, mails can belong to different mailboxes.
    std::optional<qint64> force;
    if (!allReceive)
        force = accountId;
    auto persisting = _persist(profile.id, page, force);
    co_await persisting;
    auto totalling = _saveRemoteTotal(profile.id, scope, page);
    co_await totalling;
    if (options.full) {
        // The first row stands for the page. An empty page offers no evidence against body support
        // and is reported as supported.
        const bool supported = page.list.isEmpty() || page.list.first().hasFullBody;
        auto noting = capabilities->noteFullSupport(profile.id, supported);
        co_await noting;
    }
    if (!more) {
        auto marking = mailDao().markBackfillDone(profile.id, scope);
        co_await marking;
    }
    co_return more;
}

QCoro::Task<EmailRepository::StarredPage> EmailRepository::Impl::loadStarred(std::optional<qint64> before,
                                                                             CancelToken token, Profile profile)
{
    auto self = shared_from_this();
    const auto runtime = live(profile.id);
    if (!runtime)
        co_return StarredPage{};
    auto api = runtime->starApi;
    auto listing = api->list(profile.id, pageSize, before, token);
    const MailPage page = co_await listing;
    // Stored before the star marks are set, so that setStarByEmailIds finds the rows of mails that
    // were not cached until now.
    auto persisting = _persist(profile.id, page);
    co_await persisting;
    StarredPage result;
    QList<qint64> ids;
    for (const auto &row : page.list) {
        if (row.emailId <= 0)
            continue;
        ids << row.emailId;
        if (!result.smallestId || row.emailId < *result.smallestId)
            result.smallestId = row.emailId;
    }
    auto starring = mailDao().setStarByEmailIds(profile.id, ids);
    co_await starring;
    // Counts the rows as the server sent them, skipped ids included: 50 rows with one invalid id
    // give 49 stars but still mean a full page.
    result.more = page.list.size() >= pageSize;
    co_return result;
}

QCoro::Task<std::optional<qint64>> EmailRepository::Impl::probeMailboxTotal(qint64 accountId, Profile profile,
                                                                           bool allReceive, int type)
{
    auto self = shared_from_this();
    const auto runtime = live(profile.id);
    // Requires a signed-in runtime, a stricter condition than the live one that the other reads
    // accept.
    if (!isSignedIn(runtime))
        co_return std::nullopt;
    const QString scope = scopeOf(accountId, allReceive, type);
    std::optional<qint64> total;
    try {
        EmailListOptions options;
        auto api = runtime->emailApi;
        // Only the total is used, so one row is enough, and the returned mail is not stored.
        auto listing = api->list(accountId, allReceive, profile.id, 1, type, options);
        const MailPage page = co_await listing;
        total = page.total;
    } catch (const AppException &) {
        co_return std::nullopt;
    }
    // Without a total in the answer nothing is recorded, so a figure stored earlier stays as it
    // is.
    if (!total)
        co_return std::nullopt;
    auto recording = mailDao().recordMailboxTotal(now(), profile.id, scope, *total);
    co_await recording;
    co_return total;
}
