/*
 * Supplies the rows of the mail lists, loads older mail behind them and keeps the mailbox filter.
 * A window says how many rows a list wants; a pager reads that many from the database, reads on
 * when the window grows and reads again after writes, while the starred list streams from the DAO
 * directly. The controller first widens the window over mail that is already cached and turns to
 * the server once the window covers it. Newly cached mail reaches the view through the database
 * streams, not through the controller's return values. Filter changes are written to the
 * preferences, from which the selection is then resolved again.
 */
#include "providers/mail_list_providers.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/error/app_exception.h"
#include "core/storage/prefs_store.h"
#include "data/repositories/email_repository.h"
#include "instance/sync_scheduler.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "providers/core_providers.h"
#include "providers/mail_detail_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_scheduler_provider.h"

#include <QDebug>

#include <vector>

// ---- window and rows ----

int MailListWindowController::build(Ref &)
{
    return initialRows;
}

void MailListWindowController::revealMore(int by)
{
    // Zero and negative steps are ignored, so the window does not shrink here.
    if (by > 0)
        setState(state() + by);
}

const NotifierProviderFamily<MailListWindowController, MailListQuery> mailListWindowProvider{"mailListWindowProvider"};

namespace {

// The rows of one list that is not the starred one: a full read at first and after every write
// to the mails, and, when the window grows, only the rows after the last one shown. One read at
// a time; what came in meanwhile is taken up when it ends.
class MailListPager : public std::enable_shared_from_this<MailListPager> {
public:
    // The window goes into _wanted while _limit stays 0: _limit is the size that a finished read
    // has covered, _wanted the size asked for.
    MailListPager(std::shared_ptr<AppDatabase> database, MailListQuery query, std::optional<MailRef> keep, int window)
        : _database(std::move(database)), _query(std::move(query)), _keep(std::move(keep)), _wanted(window)
    {
    }

    // Needs the pager to be owned by a shared_ptr already, because readAll calls shared_from_this.
    // Marking the list dirty makes pump begin with a full read.
    Stream<MailListRows> start()
    {
        auto stream = _out.stream();
        _dirty = true;
        pump();
        // The first event stands for the state the first read sees (it is queued after it);
        // every later one is a write after it.
        std::weak_ptr<MailListPager> weak = weak_from_this();
        // The pager owns this subscription, so a strong pointer in the callback would form a cycle
        // and keep the pager alive.
        _changes = _database->mailDao().watchMailChanges().listen([weak](const quint64 &) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!self->_firstChangeSeen) {
                self->_firstChangeSeen = true;
                return;
            }
            self->_dirty = true;
            self->pump();
        });
        return stream;
    }

    void grow(int window)
    {
        if (window <= _wanted)
            return;
        // During a read pump returns at once; the new size stays in _wanted and is taken up by the
        // pump call at the end of that read.
        _wanted = window;
        pump();
    }

    void close()
    {
        _closed = true;
        _changes.cancel();
        _out.close();
    }

private:
    void pump()
    {
        if (_reading || _closed)
            return;
        if (_dirty) {
            // Cleared before the read starts, not after it: a write during the read sets it again
            // and so leads to another full read.
            _dirty = false;
            startDetached(readAll(_wanted), [](std::exception_ptr) {});
        } else if (_wanted > _limit) {
            if (_limit == 0) {
                startDetached(readAll(_wanted), [](std::exception_ptr) {});
                return;
            }
            // With a limit of 100 and 60 rows read, the list is complete. A window of 200 then
            // needs no query, just the higher limit, so that a later growth is compared with 200.
            if (_rows.size() < _limit) {
                // The last read ran out before the window did, and nothing was written since.
                _limit = _wanted;
                return;
            }
            startDetached(readOn(_wanted), [](std::exception_ptr) {});
        }
    }

    QCoro::Task<void> readAll(int limit)
    {
        // Started detached, the read may outlast the provider; this reference keeps the pager
        // alive until it ends.
        auto self = shared_from_this();
        _reading = true;
        try {
            auto reading = _database->mailDao().readMailboxSet(_query.boxes, _query.apiType(), _query.unreadOnly, limit,
                                                               _keep, _rows);
            MailListRows rows = co_await reading;
            // Takes the size this read used, not _wanted, which may have grown meanwhile. After a
            // read of 100 rows with _wanted now at 200, pump sees the difference and reads on for
            // the rest.
            _limit = limit;
            publish(std::move(rows));
        } catch (const std::exception &e) {
            qWarning().noquote() << "mail list read failed:" << e.what();
        }
        // Must come before pump, which does nothing while a read is marked as running.
        _reading = false;
        pump();
    }

    QCoro::Task<void> readOn(int limit)
    {
        auto self = shared_from_this();
        _reading = true;
        try {
            // There is a last row: pump gets here only with _limit above 0 and at least _limit
            // rows.
            const MailRow &last = _rows.last();
            MailListCursor after;
            after.createTime = last.createTime;
            after.emailId = last.emailId;
            // When the last row has no time, reading goes on among the rows without one.
            after.untimedOnly = !last.createTime;
            // Mails of different profiles can share both time and id, so these two alone do not
            // say which were shown. Walking back collects the rows at the end that match the last
            // one: if profiles a and b both end the list with mail 7 of 10:00, both references are
            // listed, which tells them from a mail 7 of profile c.
            for (qsizetype i = _rows.size() - 1; i >= 0; --i) {
                const MailRow &row = _rows.at(i);
                if (row.createTime != last.createTime || row.emailId != last.emailId)
                    break;
                after.listed << MailRef{row.profileId, row.emailId};
            }
            // Asks for the missing part only: from 100 to 200 rows that is 100.
            auto reading = _database->mailDao().readMailboxSetAfter(_query.boxes, _query.apiType(), _query.unreadOnly,
                                                                    limit - _limit, _keep, after);
            QList<MailRow> page = co_await reading;
            // A write meanwhile reads everything again anyway.
            if (!_dirty) {
                // Raised even when the page is empty. With 100 rows and a limit now at 200, the
                // next growth finds fewer rows than the limit and needs no query.
                _limit = limit;
                if (!page.isEmpty())
                    publish(_rows.appended(std::move(page)));
            }
        } catch (const std::exception &e) {
            qWarning().noquote() << "mail list read failed:" << e.what();
        }
        _reading = false;
        pump();
    }

    void publish(MailListRows rows)
    {
        if (_closed)
            return;
        const bool first = !_published;
        _published = true;
        // The first result goes out even if it equals the initial empty rows; otherwise a list
        // without mail would send no event. Later results are sent only when they differ.
        if (!first && rows == _rows)
            return;
        _rows = std::move(rows);
        _out.add(_rows);
    }

    std::shared_ptr<AppDatabase> _database;
    MailListQuery _query;
    std::optional<MailRef> _keep;
    StreamController<MailListRows> _out;
    Subscription _changes;
    MailListRows _rows;
    int _wanted = 0;
    int _limit = 0;
    bool _dirty = false;
    bool _reading = false;
    bool _firstChangeSeen = false;
    bool _published = false;
    bool _closed = false;
};

} // namespace

const StreamProviderFamily<MailListRows, MailListQuery> mailListProvider{
    "mailListProvider", [](Ref &ref, const MailListQuery &query) -> Stream<MailListRows> {
        auto database = ref.watch(databaseProvider);
        auto &dao = database->mailDao();
        if (query.folder == MailFolder::starred) {
            // Watched, unlike the window of the other lists below: each growth builds a new
            // starred stream with the larger limit.
            const int limit = ref.watch(mailListWindowProvider(query));
            auto out = std::make_shared<StreamController<MailListRows>>();
            auto sub = std::make_shared<Subscription>(dao.watchStarred(limit, query.profileIds()).listen(
                [weak = std::weak_ptr<StreamController<MailListRows>>(out)](const QList<MailRow> &rows) {
                    if (auto o = weak.lock())
                        o->add(MailListRows(rows));
                }));
            // The closure holds the subscription and the controller until the provider is
            // disposed; the listener above has just a weak pointer.
            ref.onDispose([out, sub] {
                sub->cancel();
                out->close();
            });
            return out->stream();
        }
        // The previewed mail is handed to every read as the one to keep. It matters for
        // unread-only lists, where a change of preview builds a new pager; other lists pass none
        // and do not depend on it.
        std::optional<MailRef> keep;
        if (query.unreadOnly)
            keep = ref.watch(previewedMailProvider);
        // The window is listened to, not watched: a grown window adds rows to this list
        // instead of making a new one.
        auto pager = std::make_shared<MailListPager>(database, query, keep, ref.read(mailListWindowProvider(query)));
        std::weak_ptr<MailListPager> weak = pager;
        ref.listen(mailListWindowProvider(query), [weak](const int &window) {
            if (auto p = weak.lock())
                p->grow(window);
        });
        // This closure owns the pager for the life of the provider, while the window listener
        // holds it weakly. Closing also stops reads still under way from publishing.
        ref.onDispose([pager] { pager->close(); });
        return pager->start();
    }};

// Gives one reference per row in the same order, so a position in the result is also the position
// of the row; the selection code relies on this.
QList<MailRef> refsOf(const QList<MailRow> &rows)
{
    QList<MailRef> refs;
    refs.reserve(rows.size());
    for (const auto &row : rows)
        refs << MailRef{row.profileId, row.emailId};
    return refs;
}

QList<MailRef> refsOf(const MailListRows &rows)
{
    QList<MailRef> refs;
    refs.reserve(rows.size());
    for (const auto &row : rows)
        refs << MailRef{row.profileId, row.emailId};
    return refs;
}

// ---- controller ----

MailListController::MailListController(Ref ref, MailListQuery query) : _ref(std::move(ref)), _query(std::move(query))
{
}

int MailListController::window() const
{
    return _ref.read(mailListWindowProvider(_query));
}

void MailListController::reveal(int by)
{
    _ref.read(mailListWindowProvider(_query).notifier)->revealMore(by);
}

QCoro::Task<int> MailListController::cachedCount()
{
    auto database = _ref.read(databaseProvider);
    if (_query.folder == MailFolder::starred) {
        auto counting = database->mailDao().countStarred(_query.profileIds());
        co_return co_await counting;
    }
    // Uses the same boxes, type and unread filter as the pager's reads, so the count can be
    // compared with the window.
    auto counting = database->mailDao().countMailboxSet(_query.boxes, _query.apiType(), _query.unreadOnly);
    co_return co_await counting;
}

QCoro::Task<bool> MailListController::cachedBeyondWindow()
{
    auto self = shared_from_this();
    const int w = window();
    auto counting = cachedCount();
    const int c = co_await counting;
    // With a window of 100, 140 cached mails give true and 100 give false.
    co_return w < c;
}

void MailListController::hydrate()
{
    // Both the stored sync state and the server total belong to one mailbox scope, so starred and
    // combined lists have nothing to look up.
    if (_query.folder == MailFolder::starred || !_query.singleMailbox())
        return;
    startDetached(hydrateNow(), [](std::exception_ptr) {});
}

QCoro::Task<void> MailListController::hydrateNow()
{
    auto self = shared_from_this();
    const MailboxFilter box = _query.boxes.first();
    try {
        auto database = _ref.read(databaseProvider);
        // Account id 0 stands for all received mail of the profile, here and in the calls to the
        // repository.
        auto reading = database->mailDao().syncState(
            box.profileId, EmailRepository::scopeOf(box.accountId, box.accountId == 0, _query.apiType()));
        const auto state = co_await reading;
        // With the backfill done, loadMore does not ask the server for older mail unless the
        // caller sets retryExhausted.
        if (state && state->backfillDone)
            _hasMore = false;
    } catch (...) {
        // The list works without it.
    }
    // The controller may have lost its scope during the read, so this is checked again before more
    // work starts.
    if (!alive())
        co_return;
    startDetached(refreshServerTotal(false), [](std::exception_ptr) {});
}

QCoro::Task<void> MailListController::refreshServerTotal(bool force)
{
    auto self = shared_from_this();
    if (_query.folder == MailFolder::starred || !_query.singleMailbox())
        co_return;
    try {
        const MailboxFilter box = _query.boxes.first();
        const auto profile = _ref.read(profileByIdProvider(box.profileId));
        if (!profile)
            co_return;
        const bool allReceive = box.accountId == 0;
        const QString scope = EmailRepository::scopeOf(box.accountId, allReceive, _query.apiType());
        if (!force) {
            auto database = _ref.read(databaseProvider);
            const QDateTime now = _ref.read(syncClockProvider)->nowUtc();
            auto reading = database->mailDao().syncState(box.profileId, scope);
            const auto state = co_await reading;
            // Compares milliseconds: a total from 30 seconds ago has an age of 30000. A time later
            // than now gives a negative age and counts as fresh. With force set, this whole check
            // is skipped.
            if (state && state->remoteTotalAt && state->remoteTotalAt->msecsTo(now) < totalMaxAgeSecs * 1000)
                co_return;
            if (!alive())
                co_return;
        }
        auto emails = _ref.read(emailRepositoryProvider);
        auto probing = emails->probeMailboxTotal(box.accountId, *profile, allReceive, _query.apiType());
        co_await probing;
    } catch (...) {
        // Ignored: the list works without a known total.
    }
}

QCoro::Task<void> MailListController::refresh()
{
    auto self = shared_from_this();
    auto scheduler = _ref.read(syncSchedulerProvider);
    std::optional<QString> profileId;
    // Without a single mailbox no profile is named, as in syncProfiles for a list without profile
    // ids.
    if (_query.singleMailbox())
        profileId = _query.boxes.first().profileId;
    auto syncing = scheduler->refreshNow(profileId);
    co_await syncing;
    if (!alive())
        co_return;
    // After a sync, older mail may be asked for again even if it had run out. A sync that throws
    // does not get here and leaves the paging state as it was.
    _hasMore = true;
    _starRuns.clear(); // the next starred load starts a new run from the newest stars
    auto totalling = refreshServerTotal(true);
    co_await totalling;
}

QCoro::Task<void> MailListController::loadMore(bool retryExhausted)
{
    // Keeps the controller alive for the whole load: loadOlderOfBox, loadStarredPages and
    // revealOrLoad use its members across their awaits without a reference of their own.
    auto self = shared_from_this();
    // A call during a running load returns at once and is not queued. The three loaders set _busy
    // and must clear it on every way out.
    if (_busy)
        co_return;
    // Tested first, because a starred query can name a single mailbox too and still pages by star
    // list.
    if (_query.folder == MailFolder::starred) {
        auto loading = loadStarredPages(retryExhausted);
        co_await loading;
    } else if (!_query.singleMailbox()) {
        auto loading = loadAggregate(retryExhausted);
        co_await loading;
    } else {
        auto loading = loadOlderOfBox(retryExhausted);
        co_await loading;
    }
}

// Serves cached rows before it turns to the server. With a window of 100 and 250 cached mails it
// reveals one step and returns without calling load; once the window covers the cache, load runs
// and its result says whether more is left.
QCoro::Task<void> MailListController::revealOrLoad(bool retryExhausted, std::function<QCoro::Task<bool>()> load)
{
    const int w = window();
    auto counting = cachedCount();
    const int c = co_await counting;
    if (!alive())
        co_return;
    if (w < c) {
        reveal(MailListWindowController::revealStep);
        co_return;
    }
    if (!_hasMore && !retryExhausted)
        co_return;
    // Set before the load so that it stays true if the load throws, since the assignment below is
    // then not reached.
    _hasMore = true;
    auto loading = load();
    _hasMore = co_await loading;
    // Show every row that is cached now.
    auto recounting = cachedCount();
    const int c2 = co_await recounting;
    // The window is read again because it may have grown during the load. At 100 with 130 now
    // cached, it is raised by 30.
    if (alive() && window() < c2)
        reveal(c2 - window());
}

QCoro::Task<void> MailListController::loadOlderOfBox(bool retryExhausted)
{
    const MailboxFilter box = _query.boxes.first();
    const auto profile = _ref.read(profileByIdProvider(box.profileId));
    if (!profile)
        co_return;
    _busy = true;
    // Each load gets its own token. The copy below ties this request to it, whatever _token holds
    // later.
    _token = CancelToken();
    auto emails = _ref.read(emailRepositoryProvider);
    const int kind = _query.apiType();
    const CancelToken token = _token;
    try {
        auto loading = revealOrLoad(retryExhausted, [emails, box, token, profile, kind] {
            return emails->loadOlder(box.accountId, box.accountId == 0, token, *profile, kind);
        });
        co_await loading;
    } catch (const AppException &) {
        _hasMore = true; // the next call may try again
    } catch (...) {
        // Other errors go to the caller, but the flag must be cleared first, or each later
        // loadMore would return at once.
        _busy = false;
        throw;
    }
    _busy = false;
}

QStringList MailListController::starredProfiles() const
{
    QStringList ids;
    // Without named mailboxes the starred list covers the active profiles. Otherwise ids whose
    // profile is not found are dropped.
    if (_query.boxes.isEmpty()) {
        for (const auto &profile : _ref.read(activeProfilesProvider))
            ids << profile.id;
    } else {
        for (const auto &id : _query.profileIds())
            if (_ref.read(profileByIdProvider(id)))
                ids << id;
    }
    return ids;
}

QCoro::Task<bool> MailListController::loadStarLists(QStringList profileIds, bool retryExhausted)
{
    auto self = shared_from_this();
    // Clears just the end marks: the cursors stay, so a retry goes on where paging stopped instead
    // of at the newest star.
    if (retryExhausted)
        for (auto &run : _starRuns)
            run.exhausted = false;
    auto emails = _ref.read(emailRepositoryProvider);
    // Each profile's star list is paged with its own cursor, in turn.
    for (const QString &id : profileIds) {
        if (_starRuns[id].exhausted)
            continue;
        const auto profile = _ref.read(profileByIdProvider(id));
        if (!profile)
            continue;
        auto loading = emails->loadStarred(_starRuns[id].cursor, _token, *profile);
        const auto page = co_await loading;
        if (!alive())
            co_return true;
        // Looked up again after the await, because refresh may have cleared _starRuns meanwhile
        // and a reference taken earlier would dangle.
        StarRun &run = _starRuns[id];
        // The cursor moves only towards smaller ids: at 55, a page down to 40 sets 40, one whose
        // smallest is 60 changes nothing, and so does a page without ids.
        if (page.smallestId && (!run.cursor || *page.smallestId < *run.cursor))
            run.cursor = page.smallestId;
        run.exhausted = !page.more;
    }
    bool more = false;
    // One profile with stars left is enough for true. value() reads without adding an entry.
    for (const QString &id : profileIds)
        more = more || !_starRuns.value(id).exhausted;
    co_return more;
}

QCoro::Task<void> MailListController::loadStarredPages(bool retryExhausted)
{
    const QStringList profileIds = starredProfiles();
    if (profileIds.isEmpty())
        co_return;
    _busy = true;
    _token = CancelToken();
    try {
        auto loading = revealOrLoad(retryExhausted, [this, profileIds, retryExhausted] {
            return loadStarLists(profileIds, retryExhausted);
        });
        co_await loading;
    } catch (...) {
        // An error in one profile ends the round for those after it. Cursors moved before it are
        // kept, so the next call goes on from there.
        _hasMore = true;
    }
    _busy = false;
}

QList<MailboxFilter> MailListController::aggregateBoxes() const
{
    if (!_query.boxes.isEmpty())
        return _query.boxes;
    // The combined list of every instance: each signed-in instance's received mail.
    QList<MailboxFilter> boxes;
    for (const auto &profile : _ref.read(activeProfilesProvider))
        boxes.append(MailboxFilter{profile.id, 0});
    return boxes;
}

QCoro::Task<bool> MailListController::loadOlderOfAggregate(bool retryExhausted)
{
    auto self = shared_from_this();
    if (retryExhausted)
        _aggregateDone.clear();
    auto emails = _ref.read(emailRepositoryProvider);
    const int kind = _query.apiType();
    const CancelToken token = _token;
    bool more = false;
    for (const MailboxFilter &box : aggregateBoxes()) {
        // Mailboxes are tracked by profile and account, such as "p1/7", since an account id alone
        // does not name the profile.
        const QString key = box.profileId + QLatin1Char('/') + QString::number(box.accountId);
        if (_aggregateDone.contains(key))
            continue;
        const auto profile = _ref.read(profileByIdProvider(box.profileId));
        // A signed-out profile is passed over without being marked done, so it takes part again
        // after a sign-in.
        if (!profile || !profile->isLoggedIn())
            continue;
        try {
            auto loading = emails->loadOlder(box.accountId, box.accountId == 0, token, *profile, kind);
            const bool boxMore = co_await loading;
            // Ends the round without asking the remaining mailboxes.
            if (!alive())
                co_return true;
            if (boxMore)
                more = true;
            else
                _aggregateDone.insert(key);
        } catch (const AppException &) {
            more = true; // this mailbox may answer next time; the others go on
        }
    }
    co_return more;
}

QCoro::Task<void> MailListController::loadAggregate(bool retryExhausted)
{
    auto self = shared_from_this();
    _busy = true;
    _token = CancelToken();
    try {
        // Older cached mail first, then older mail of each mailbox from its server.
        auto loading = revealOrLoad(retryExhausted, [this, retryExhausted] { return loadOlderOfAggregate(retryExhausted); });
        co_await loading;
        // Everything older is here: scrolling to the end still syncs the instances again.
        if (alive() && !_hasMore) {
            auto syncing = syncProfiles();
            co_await syncing;
        }
    } catch (...) {
        _hasMore = true; // the next call tries again
    }
    _busy = false;
}

QCoro::Task<void> MailListController::syncProfiles()
{
    auto scheduler = _ref.read(syncSchedulerProvider);
    const QStringList ids = _query.profileIds();
    if (ids.isEmpty()) {
        auto syncing = scheduler->refreshNow();
        co_await syncing;
        co_return;
    }
    // A QCoro task starts running when it is created, so collecting them all before the first
    // await lets the profiles sync side by side.
    std::vector<QCoro::Task<bool>> runs;
    for (const auto &id : ids)
        runs.push_back(scheduler->refreshNow(id));
    for (auto &run : runs) {
        try {
            co_await run;
        } catch (...) {
            // One profile's failure does not stop the others.
        }
    }
}

const ProviderFamily<std::shared_ptr<MailListController>, MailListQuery> mailListControllerProvider{
    "mailListControllerProvider", [](Ref &ref, const MailListQuery &query) {
        auto controller = std::make_shared<MailListController>(ref, query);
        // Not possible in the constructor: hydrateNow calls shared_from_this, which needs the
        // shared_ptr made above.
        controller->hydrate();
        return controller;
    }};

// ---- mailbox filter ----

const Provider<MailboxesByProfile> allMailboxesByProfileProvider{
    "allMailboxesByProfileProvider", [](Ref &ref) {
        MailboxesByProfile result;
        for (const auto &profile : ref.watch(activeProfilesProvider)) {
            const auto mailboxes = ref.watch(mailboxesProvider(profile.id));
            // A profile whose mailboxes are loading or failed keeps its place with an empty list.
            // On an error, a value from before is not used either.
            result.append({profile.id, mailboxes.hasError() ? QList<MailboxAccount>() : mailboxes.valueOr({})});
        }
        return result;
    }};

const Provider<MailboxSelection> mailboxFilterSelectionProvider{
    "mailboxFilterSelectionProvider", [](Ref &ref) {
        const auto all = allBoxesOf(ref.watch(allMailboxesByProfileProvider));
        // Watching the store does not follow the filter value inside it, which is why write
        // invalidates this provider.
        return MailboxSelection::resolve(all, ref.watch(prefsStoreProvider)->mailboxFilter());
    }};

MailboxSelection MailboxFilterDraft::build(Ref &ref)
{
    return ref.watch(mailboxFilterSelectionProvider);
}

void MailboxFilterDraft::toggle(const MailboxFilter &mailbox)
{
    apply(state().toggle(mailbox));
}

void MailboxFilterDraft::toggleProfile(const QString &profileId)
{
    apply(state().toggleProfile(profileId));
}

void MailboxFilterDraft::selectAll()
{
    write(std::nullopt);
}

void MailboxFilterDraft::apply(const MailboxSelection &next)
{
    // A refused selection lives in the state alone, for the view to show; the stored filter stays
    // unchanged.
    if (next.rejected())
        setState(next);
    else
        write(next.toPrefsValue());
}

void MailboxFilterDraft::write(const std::optional<QList<MailboxFilter>> &value)
{
    if (isDisposed())
        return;
    // The store takes the new value as soon as the write starts.
    startDetached(ref().read(prefsStoreProvider)->setMailboxFilter(value));
    // Has to follow the start of the write: resolved earlier, the selection could still take the
    // old filter from the store.
    ref().invalidate(mailboxFilterSelectionProvider);
    // Rebuilds from the new selection now, so no later rebuild replaces a refusal shown after it.
    ref().read(mailboxFilterDraftProvider);
    // Sets the resolved selection outright, so a refusal from an earlier apply does not stay in
    // the state.
    setState(ref().read(mailboxFilterSelectionProvider));
}

const NotifierProvider<MailboxFilterDraft> mailboxFilterDraftProvider{"mailboxFilterDraftProvider"};
