// The mail list controller against the fake orvale server: revealing cached rows, loading
// older pages, failures, aggregate lists and the starred list of several instances.

#include "tst_lists.h"

#include "lists_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/storage/prefs_store.h"
#include "data/repositories/account_repository.h"
#include "platform/stores/preference_backend.h"
#include "data/repositories/email_repository.h"
#include "instance/sync_scheduler.h"
#include "platform/async/wait.h"
#include "providers/core_providers.h"
#include "providers/mail_detail_providers.h"
#include "providers/mail_list_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_scheduler_provider.h"
#include "support/lettra_test_main.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

// Upper limit in milliseconds for one wait. The waits return as soon as their condition holds, so
// a passing run doesn't spend this time and a hanging one ends after 20 seconds.
constexpr int kWaitMs = 20000;

// Builds the query for a single mailbox. Folder and unreadOnly keep their defaults, which is the
// receive folder with read and unread mail alike.
MailListQuery boxQuery(const ListsWorld::Member &member, qint64 accountId)
{
    MailListQuery query;
    query.boxes = {MailboxFilter{member.profile.id, accountId}};
    return query;
}

// A fresh server total, so that opening the list measures nothing.
void recordFreshTotal(ListsWorld &world, const ListsWorld::Member &member, qint64 accountId, qint64 total)
{
    // The time comes from the world's clock, and the scope key is the one the tests later read
    // through syncState(). Without this total, opening the list would send a size 1 request to
    // /email/list (see serverTotals) and upset the tests that count requests.
    syncWait(world.data->database->mailDao().recordMailboxTotal(world.clock.nowUtc(), member.profile.id,
                                                                 EmailRepository::mailboxScope(accountId, 0), total),
             kWaitMs);
}

// Number of rows the list shows right now. A list that has no value yet counts as 0, so callers
// poll this through waitFor() instead of reading it once.
int rowsShown(ListsWorld &world, const MailListQuery &query)
{
    // Pending provider changes must be applied first, or the read below could return the list as
    // it was before the last database change.
    world.scope->flush();
    return int(world.scope->read(mailListProvider(query)).valueOr({}).size());
}

} // namespace

// Each test builds its own ListsWorld, so no cache, request log or preference carries over. The
// paging tests follow one pattern: serveMail() fills the server, cacheMany() fills the local
// database, the controller is read from its provider, the request log is cleared, and loadMore()
// runs. The outcome is then judged by the requests sent, the window size, hasMore() and the rows
// shown.
class TestList : public QObject {
    Q_OBJECT

private slots:
    // Queries serve as provider keys, so two queries naming the same mailboxes in another order
    // must be equal, hash alike and reach the same controller and window.
    void boxOrderDoesNotMatter()
    {
        ListsWorld world;
        MailListQuery a;
        a.boxes = {MailboxFilter{QStringLiteral("p1"), 1}, MailboxFilter{QStringLiteral("p2"), 2}};
        MailListQuery b;
        b.boxes = {MailboxFilter{QStringLiteral("p2"), 2}, MailboxFilter{QStringLiteral("p1"), 1}};
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(world.scope->read(mailListControllerProvider(a)), world.scope->read(mailListControllerProvider(b)));
        // Revealing through a must be visible through b. The window starts at 200 rows and one
        // step adds 50, hence 250.
        world.scope->read(mailListWindowProvider(a).notifier)->revealMore();
        QCOMPARE(world.scope->read(mailListWindowProvider(b)), 250);
        MailListQuery c = b;
        c.unreadOnly = true;
        QVERIFY(!(a == c));
        // The text gives the number of mailboxes and not their ids, then the folder and the read
        // filter.
        QCOMPARE(c.toString(), QStringLiteral("MailListQuery(boxes=2, receive, unread)"));
    }

    // With 230 rows cached and a window of 200, 30 rows are hidden. loadMore() must show them by
    // widening the window and leave the server alone.
    void revealsCachedRowsWithoutRequest()
    {
        ListsWorld world;
        const auto member = world.addMember(QStringLiteral("ann@orvale.test"));
        world.cacheMany(member, member.accountId, 1, 230);
        recordFreshTotal(world, member, member.accountId, 230);
        // Cleared before the controller is read, so the empty log checked at the end also proves
        // that opening the list asked for nothing.
        world.server.orvale().clearRequests();
        const auto query = boxQuery(member, member.accountId);
        auto controller = world.scope->read(mailListControllerProvider(query));
        QVERIFY(syncWait(controller->cachedBeyondWindow(), kWaitMs));
        syncWait(controller->loadMore(), kWaitMs);
        // The window grows by a full step of 50 even though just 30 more rows exist. It is a limit
        // on the rows shown, not their number.
        QCOMPARE(world.scope->read(mailListWindowProvider(query)), 250);
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 230; }));
        QVERIFY(!syncWait(controller->cachedBeyondWindow(), kWaitMs));
        // Holding as many rows as the server total doesn't end the list. That takes a short page
        // from the server or a recorded end of the backfill.
        QVERIFY(controller->hasMore());
        QVERIFY(!controller->busy());
        QVERIFY(world.server.orvale().requests().isEmpty());
    }

    // The server holds mails 1 to 237 and the cache holds 38 to 237, exactly one window of 200.
    // Nothing is hidden, so loadMore() has to ask the server. It gets the 37 mails below 38, fewer
    // than a page of 50, and that marks the end.
    void shortPageEndsTheList()
    {
        ListsWorld world;
        const auto member = world.addMember(QStringLiteral("ann@orvale.test"));
        for (int i = 0; i < 237; ++i)
            world.serveMail(member, member.accountId);
        world.cacheMany(member, member.accountId, 38, 200); // the newest 200
        recordFreshTotal(world, member, member.accountId, 237);
        const auto query = boxQuery(member, member.accountId);
        auto controller = world.scope->read(mailListControllerProvider(query));
        world.server.orvale().clearRequests();
        syncWait(controller->loadMore(), kWaitMs);

        const auto lists = world.server.orvale().requestsTo(QStringLiteral("/email/list"));
        QCOMPARE(lists.size(), 1);
        // The cursor is the oldest cached id, and the server answers with mails below it.
        QCOMPARE(lists.first().queryValue(QStringLiteral("emailId")), QStringLiteral("38"));
        QVERIFY(!controller->hasMore());
        QVERIFY(!controller->busy());
        // After a server page the window grows by the rows that arrived, 200 + 37, and not by a
        // whole step.
        QCOMPARE(world.scope->read(mailListWindowProvider(query)), 237);
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 237; }));
        const auto state = syncWait(world.data->database->mailDao().syncState(
                                        member.profile.id, EmailRepository::mailboxScope(member.accountId, 0)),
                                    kWaitMs);
        // The end is also stored in the sync state of the mailbox, so it outlives this controller.
        // exhaustedListAsksOnlyOnRetry starts from such a stored end.
        QVERIFY(state && state->backfillDone);
    }

    void exhaustedListAsksOnlyOnRetry()
    {
        ListsWorld world;
        const auto member = world.addMember(QStringLiteral("ann@orvale.test"));
        world.serveMail(member, member.accountId);
        world.cacheMany(member, member.accountId, 1, 1);
        recordFreshTotal(world, member, member.accountId, 1);
        // Stored before the controller is created, so that the controller finds the mailbox
        // already exhausted when it opens.
        syncWait(world.data->database->mailDao().markBackfillDone(member.profile.id,
                                                                  EmailRepository::mailboxScope(member.accountId, 0)),
                 kWaitMs);
        const auto query = boxQuery(member, member.accountId);
        auto controller = world.scope->read(mailListControllerProvider(query));
        // hasMore() turns false some time after the controller is created, so the test waits.
        // Calling loadMore() earlier could still find the list open and send a request.
        QVERIFY(QTest::qWaitFor([&] { return !controller->hasMore(); }, kWaitMs));
        world.server.orvale().clearRequests();
        // The argument says whether this is an explicit retry. Without it an exhausted list sends
        // nothing; with it the server is asked once more, in case the end was reached too early.
        syncWait(controller->loadMore(false), kWaitMs);
        QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/email/list")).isEmpty());
        syncWait(controller->loadMore(true), kWaitMs);
        QCOMPARE(world.server.orvale().requestsTo(QStringLiteral("/email/list")).size(), 1);
    }

    // The 200 cached rows fill the window, so loadMore() goes to the server, where the connection
    // is closed on it. A failure is not an end: hasMore() must stay true so the page can be asked
    // for again, and busy() must drop or the list would look as if it were still loading.
    void networkFailureKeepsHasMore()
    {
        ListsWorld world;
        const auto member = world.addMember(QStringLiteral("ann@orvale.test"));
        world.cacheMany(member, member.accountId, 1, 200);
        recordFreshTotal(world, member, member.accountId, 500);
        const auto query = boxQuery(member, member.accountId);
        auto controller = world.scope->read(mailListControllerProvider(query));
        world.server.orvale().setFault(QStringLiteral("/email/list"), FakeOrvale::Fault::CloseConnection);
        syncWait(controller->loadMore(), kWaitMs);
        QVERIFY(controller->hasMore());
        QVERIFY(!controller->busy());
        // No rows arrived, so the window must not grow.
        QCOMPARE(world.scope->read(mailListWindowProvider(query)), 200);
    }

    // Older cached rows come first; then each mailbox of the aggregate list pages its older mail
    // from its own server; once every mailbox is exhausted, reaching the end syncs again.
    void aggregatePagesOlderMailOfEachMailbox()
    {
        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        const auto bob = world.addMember(QStringLiteral("bob@orvale.test"));
        for (int i = 0; i < 60; ++i)
            world.serveMail(ann, ann.accountId);
        for (int i = 0; i < 10; ++i)
            world.serveMail(bob, bob.accountId);
        // The first ids, 5001 and 6001, lie above those of the served mails, so what the server
        // holds counts as older. The cache has 130 + 130 = 260 rows against a window of 200, which
        // takes two reveals before a request is due.
        world.cacheMany(ann, ann.accountId, 5001, 130);
        world.cacheMany(bob, bob.accountId, 6001, 130);
        MailListQuery query;
        query.boxes = {MailboxFilter{ann.profile.id, ann.accountId}, MailboxFilter{bob.profile.id, bob.accountId}};
        auto controller = world.scope->read(mailListControllerProvider(query));
        // Gives the scheduler the instances it is to sync when the last step of this test reaches
        // the end of the list.
        world.scope->read(syncSchedulerProvider)->setProfiles(world.scope->read(activeProfilesProvider));
        world.server.orvale().clearRequests();

        // The first call widens the window from 200 to 250 and the second shows the last 10 cached
        // rows. Neither may reach the server.
        syncWait(controller->loadMore(), kWaitMs);
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 250; }));
        syncWait(controller->loadMore(), kWaitMs);
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 260; }));
        QVERIFY(world.server.orvale().requests().isEmpty());

        // One page of 50 from each mailbox, below its oldest cached mail (the scheduler's own
        // passes ask for the newest mail meanwhile).
        const auto olderPages = [&] {
            // Keeps the requests that have both a page size of 50 and a cursor, written as
            // account<cursor. Requests for the newest mail carry no cursor and drop out.
            QStringList below;
            for (const auto &r : world.server.orvale().requestsTo(QStringLiteral("/email/list")))
                if (r.queryValue(QStringLiteral("size")) == u"50" && r.hasQuery(QStringLiteral("emailId")))
                    below << r.queryValue(QStringLiteral("accountId")) + u'<' + r.queryValue(QStringLiteral("emailId"));
            return below;
        };
        syncWait(controller->loadMore(), kWaitMs);
        // The comparison is sensitive to order: ann's page is asked for first, then bob's, each
        // below the oldest cached id of its own mailbox.
        QCOMPARE(olderPages(), (QStringList{QString::number(ann.accountId) + QStringLiteral("<5001"), QString::number(bob.accountId) + QStringLiteral("<6001")}));
        // ann sends a full page, 50 of her 60 mails, while bob's 10 are a short page.
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 260 + 50 + 10; }));
        QVERIFY(controller->hasMore()); // ann may hold more
        QVERIFY(!controller->busy());

        // Only ann is asked again; bob's short page ended his mailbox.
        world.server.orvale().clearRequests();
        syncWait(controller->loadMore(), kWaitMs);
        QCOMPARE(olderPages().size(), 1);
        QVERIFY(olderPages().first().startsWith(QString::number(ann.accountId) + u'<'));
        // The 10 mails ann had left bring 320 rows to 330. That page is short too, so now both
        // mailboxes are exhausted and hasMore() turns false.
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 330; }));
        QVERIFY(!controller->hasMore());

        // Everything is here: the end of the list syncs the instances again.
        world.server.orvale().clearRequests();
        syncWait(controller->loadMore(), kWaitMs);
        // The sync may send its requests after loadMore() has finished, so the log is polled. One
        // request to a path under /email/ is proof enough.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto &r : world.server.orvale().requests())
                    if (r.apiPath.startsWith(QStringLiteral("/email/")))
                        return true;
                return false;
            },
            kWaitMs));
    }

    // "All" pages every instance's star list with its own cursor: the smallest id the list
    // answered, so a star in another mailbox, newer than the oldest cached mail, is found.
    void starredAllPagesEveryStarList()
    {
        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        const auto bob = world.addMember(QStringLiteral("bob@orvale.test"));
        const qint64 annOther = world.addAccount(ann, QStringLiteral("ann.other@orvale.test"));
        // Served first, so it has the lowest id. A cursor taken from the oldest cached mail would
        // start below this id and miss all the stars served after it.
        const qint64 oldest = world.serveMail(ann, ann.accountId); // cached, not starred
        world.cacheMany(ann, ann.accountId, oldest, 1);
        const qint64 otherStar = world.serveMail(ann, annOther, 0, true);
        // Ids rise in the order of serving. The cursor worked out further down relies on that.
        QVERIFY(otherStar > oldest);
        // With the star in her other mailbox ann has 60 starred mails, more than one page of 50.
        // bob's 5 fit in a single page.
        for (int i = 0; i < 59; ++i)
            world.serveMail(ann, ann.accountId, 0, true);
        for (int i = 0; i < 5; ++i)
            world.serveMail(bob, bob.accountId, 0, true);

        // A query without boxes covers all mailboxes of all instances, so both star lists have to
        // be paged.
        MailListQuery query;
        query.folder = MailFolder::starred;
        auto controller = world.scope->read(mailListControllerProvider(query));
        world.server.orvale().clearRequests();
        syncWait(controller->loadMore(), kWaitMs);
        QVERIFY(controller->hasMore()); // ann's list goes on
        auto requests = world.server.orvale().requestsTo(QStringLiteral("/star/list"));
        QCOMPARE(requests.size(), 2);
        // Neither list has answered yet, so there is no cursor to send and both start from their
        // newest star.
        QVERIFY(!requests[0].hasQuery(QStringLiteral("emailId")));
        QVERIFY(!requests[1].hasQuery(QStringLiteral("emailId")));
        // A full page of 50 from ann and 5 from bob.
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 55; }));

        syncWait(controller->loadMore(), kWaitMs);
        requests = world.server.orvale().requestsTo(QStringLiteral("/star/list"));
        // The log was not cleared in between, so the two first requests are still counted and the
        // new one has index 2.
        QCOMPARE(requests.size(), 3); // only ann's list is asked again
        // ann's stars run from otherStar to otherStar + 59. The newest 50 of them end at otherStar
        // + 10, which leaves 10 for the second page, with otherStar as the very last.
        const qint64 smallestOfFirstPage = otherStar + 10;
        QCOMPARE(requests[2].queryValue(QStringLiteral("emailId")), QString::number(smallestOfFirstPage));
        QVERIFY(!controller->hasMore());
        // All 60 of ann's stars and bob's 5.
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 65; }));
        const auto rows = world.scope->read(mailListProvider(query)).valueOr({});
        QVERIFY(std::any_of(rows.begin(), rows.end(), [&](const MailRow &r) {
            return r.profileId == ann.profile.id && r.emailId == otherStar;
        }));

        // Both lists are exhausted: nothing more is asked without a retry.
        syncWait(controller->loadMore(), kWaitMs);
        QCOMPARE(world.server.orvale().requestsTo(QStringLiteral("/star/list")).size(), 3);
    }

    // Opening a list measures a missing server total once; refresh measures it even when it
    // is young.
    void serverTotals()
    {
        ListsWorld world;
        const auto member = world.addMember(QStringLiteral("ann@orvale.test"));
        for (int i = 0; i < 3; ++i)
            world.serveMail(member, member.accountId);
        // Cleared before the controller is read, because reading it is what sends the request
        // under test.
        world.server.orvale().clearRequests();
        const auto query = boxQuery(member, member.accountId);
        auto controller = world.scope->read(mailListControllerProvider(query));
        QVERIFY(QTest::qWaitFor(
            [&] { return world.server.orvale().requestsTo(QStringLiteral("/email/list")).size() == 1; }, kWaitMs));
        const auto probe = world.server.orvale().requestsTo(QStringLiteral("/email/list")).first();
        // Asks for one mail, since just the total in the answer matters here.
        QCOMPARE(probe.queryValue(QStringLiteral("size")), QStringLiteral("1"));
        // The server logs the request before the client has stored the answer, so the stored total
        // has to be polled as well.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto state = syncWait(world.data->database->mailDao().syncState(
                                                member.profile.id, EmailRepository::mailboxScope(member.accountId, 0)),
                                            kWaitMs);
                return state && state->remoteTotal == 3;
            },
            kWaitMs));

        syncWait(controller->refresh(), kWaitMs);
        // The total stored a moment ago is still fresh, yet refresh() asks again: one request from
        // opening plus one from refreshing.
        QCOMPARE(world.server.orvale().requestsTo(QStringLiteral("/email/list")).size(), 2);
        QVERIFY(controller->hasMore());
    }

    // An unread-only list keeps the mail open in the detail pane after it was read.
    void unreadListKeepsThePreviewedMail()
    {
        ListsWorld world;
        const auto member = world.addMember(QStringLiteral("ann@orvale.test"));
        world.cacheMany(member, member.accountId, 1, 3);
        auto query = boxQuery(member, member.accountId);
        query.unreadOnly = true;
        const MailRef open{member.profile.id, 2};
        // hold() and release() identify the holder by its address. The value of the int plays no
        // part.
        int holder = 0;
        world.scope->read(previewedMailProvider.notifier)->hold(&holder, open);
        // Keeps the list listened to until the end of the test. The callback has nothing to do
        // because rowsShown() reads the rows itself.
        auto sub = world.scope->listen(mailListProvider(query), [](const auto &) {});
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 3; }));
        // Mails 2 and 3 are both marked read. Mail 3 leaves the unread list, while mail 2 stays
        // because it is held open, so 3 rows become 2.
        syncWait(world.data->database->mailDao().markRead({open, MailRef{member.profile.id, 3}}, true), kWaitMs);
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 2; }));
        QCOMPARE(refsOf(world.scope->read(mailListProvider(query)).valueOr({})),
                 (QList<MailRef>{open, MailRef{member.profile.id, 1}}));
        // Once the mail is no longer held it is treated like other read mail, which leaves mail 1
        // alone.
        world.scope->read(previewedMailProvider.notifier)->release(&holder);
        QVERIFY(world.waitFor([&] { return rowsShown(world, query) == 1; }));
    }

    // The filter panel's draft: a change that would leave nothing selected is refused and
    // saves nothing; selecting every mailbox again removes the preference.
    void mailboxFilterDraft()
    {
        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        const auto bob = world.addMember(QStringLiteral("bob@orvale.test"));
        const qint64 bobOther = world.addAccount(bob, QStringLiteral("bob.other@orvale.test"));
        auto accounts = world.scope->read(accountRepositoryProvider);
        // The selection offers the accounts it knows of, so both instances are refreshed first.
        // The wait below ends with three mailboxes: one of ann's and two of bob's.
        syncWait(accounts->refresh(ann.profile), kWaitMs);
        syncWait(accounts->refresh(bob.profile), kWaitMs);
        QVERIFY(world.waitFor([&] { return world.scope->read(mailboxFilterSelectionProvider).available().size() == 3; }));
        const MailboxFilter annBox{ann.profile.id, ann.accountId};
        const MailboxFilter bobBox{bob.profile.id, bob.accountId};
        const MailboxFilter bobOtherBox{bob.profile.id, bobOther};
        const QString key = QStringLiteral("tm_mailbox_filter");
        auto draft = world.scope->read(mailboxFilterDraftProvider.notifier);
        auto prefs = world.data->prefsStore;
        // With no preference stored, everything counts as selected.
        QVERIFY(world.scope->read(mailboxFilterDraftProvider).isAll());

        // Toggling a mailbox while all are selected unchecks it, so bob's two remain. The draft
        // saves at once, with no separate apply step, and the selection provider follows.
        draft->toggle(annBox);
        QCOMPARE(prefs->mailboxFilter(), (std::optional<QList<MailboxFilter>>({bobBox, bobOtherBox})));
        QCOMPARE(world.scope->read(mailboxFilterSelectionProvider).selected(), (QList<MailboxFilter>{bobBox, bobOtherBox}));

        // Unchecking the only selected profile is refused.
        draft->toggleProfile(bob.profile.id);
        // This is a copy of the draft's state at this moment, so it has to be read again after
        // later toggles.
        auto state = world.scope->read(mailboxFilterDraftProvider);
        QVERIFY(state.rejected());
        QCOMPARE(state.rejectionCount(), 1);
        QCOMPARE(state.selected(), (QList<MailboxFilter>{bobBox, bobOtherBox}));
        QCOMPARE(prefs->mailboxFilter(), (std::optional<QList<MailboxFilter>>({bobBox, bobOtherBox})));

        // So is unchecking the only selected mailbox, again and again.
        draft->toggle(bobBox);
        QCOMPARE(prefs->mailboxFilter(), (std::optional<QList<MailboxFilter>>({bobOtherBox})));
        // An accepted change clears the refusal. It also restarts the count, which is why the two
        // refusals that follow give 2 and not 3.
        QVERIFY(!world.scope->read(mailboxFilterDraftProvider).rejected());
        draft->toggle(bobOtherBox);
        draft->toggle(bobOtherBox);
        state = world.scope->read(mailboxFilterDraftProvider);
        QVERIFY(state.rejected());
        QCOMPARE(state.rejectionCount(), 2);
        QCOMPARE(prefs->mailboxFilter(), (std::optional<QList<MailboxFilter>>({bobOtherBox})));

        // Every mailbox selected one by one: no filter is stored.
        draft->toggle(annBox);
        // Two of three mailboxes are selected, which is still a filter, so the key stays. The
        // third toggle completes the set and must remove the key instead of storing a list of all
        // three.
        QVERIFY(world.prefsBackend->keys().contains(key));
        draft->toggle(bobBox);
        QVERIFY(!world.prefsBackend->keys().contains(key));
        QVERIFY(world.scope->read(mailboxFilterSelectionProvider).isAll());
        QVERIFY(world.scope->read(mailboxFilterDraftProvider).isAll());
    }
};

// The object has no parent, so the caller owns it. main() below hands it to a unique_ptr.
QObject *makeListTest()
{
    return new TestList;
}

LETTRA_TEST_CUSTOM_MAIN(tst_lists)
{
    // Must exist before the tests run, since their waits depend on the Qt event loop.
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto make : {makeSelectionTest, makeListTest, makeCountsTest}) {
        // Built when its turn comes and destroyed before the next class is made, so the three
        // classes never exist side by side.
        std::unique_ptr<QObject> test(make());
        // qExec() returns the number of failed tests. The sum becomes the exit code, so a failure
        // in an early class still counts after the later ones pass.
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures;
}

#include "tst_lists.moc"
