// The outbox pages, their actions against the fake orvale server, "Send all now", the send
// queue bar and the drafts page, over a real state scope on a fake clock.
#include "../lists/lists_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/theme/app_theme.h"
#include "data/repositories/send_repository.h"
#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/compose/compose_text.h"
#include "features/compose/draft_preview.h"
#include "features/compose/ui/drafts_screen.h"
#include "features/mail_detail/external_resource_banner_model.h"
#include "features/mail_detail/ui/external_resource_banner.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/outbox/outbox_status.h"
#include "features/outbox/ui/outbox_actions.h"
#include "features/outbox/ui/outbox_preview.h"
#include "features/outbox/ui/outbox_screen.h"
#include "features/outbox/ui/send_queue_bar.h"
#include "features/outbox/ui/send_queue_sheet.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "features/shell/route_tree.h"
#include "features/shell/routes.h"
#include "instance/sync_scheduler.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/errors.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "providers/core_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"
#include "providers/sync_scheduler_provider.h"
#include "router.h"
#include "support/full_disk_vfs.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

namespace {
// Built by hand, so the status tests need no database. Without `dueInMs` the entry has no
// scheduled time; a negative value puts that time before `now`, which means the entry is already
// due.
DbOutboxEntry entryOf(const QString &status, std::optional<qint64> dueInMs, const QDateTime &now)
{
    DbOutboxEntry entry;
    entry.id = 1;
    entry.profileId = QStringLiteral("p");
    entry.status = status;
    entry.createdAt = now;
    if (dueInMs)
        entry.scheduledAt = now.addMSecs(*dueInMs);
    return entry;
}

// The attachments point to paths that need not exist, as the payload is used for its texts;
// callers that really send pass 0. The account id is a placeholder that OutboxWorld::payload()
// replaces.
SendPayload payloadOf(const QStringList &to, int attachments, const QString &subject = QStringLiteral("Hello"))
{
    SendPayload payload;
    payload.accountId = 1;
    payload.sendEmail = QStringLiteral("ann@orvale.test");
    payload.receiveEmail = to;
    payload.subject = subject;
    payload.content = QStringLiteral("<p>Hi</p>");
    payload.text = QStringLiteral("Hi");
    for (int i = 0; i < attachments; ++i)
        payload.attachments << SendAttachment{QStringLiteral("/nowhere/a%1.pdf").arg(i), QStringLiteral("a%1.pdf").arg(i),
                                              1536, QStringLiteral("application/pdf")};
    return payload;
}

// A window-sized root holding the scope, in which screens are shown.
struct Host {
    // The scope, language and message area are set on the root before a screen is put in it, so
    // that screens find them through their parent. English is fixed because the tests compare
    // wording. The tests declare the host after the world, so the widgets are destroyed before the
    // scope they read from.
    explicit Host(ListsWorld &world, QSize size = QSize(1280, 800))
    {
        world.scope->attachTo(&root);
        setActiveLanguage(&root, QStringLiteral("en"));
        area = MessageArea::install(&root, world.clock);
        QObject::connect(area, &MessageArea::messageShown, &root, [this](const QString &text) { messages << text; });
        root.resize(size);
    }
    // The root takes ownership, so tests create screens with a plain new. setParent() hides a
    // widget, hence the explicit show(); processing events once lets the first layout and show
    // events run before the test looks at it.
    template<typename W>
    W *show(W *widget)
    {
        widget->setParent(&root);
        widget->resize(root.size());
        root.show();
        widget->show();
        QApplication::processEvents();
        return widget;
    }
    QWidget root;
    MessageArea *area;
    // Collects the messages in the order shown. Tests wait for its size to grow and then read the
    // last one, so a repeated text still counts as a new message.
    QStringList messages;
};

// The outbox of one signed-in member of the fake server.
struct OutboxWorld {
    // The body runs after both members are built, so the world is ready when the member is added.
    OutboxWorld() { member = world.addMember(QStringLiteral("ann@orvale.test")); }
    // Uses the member's own account id, so that the fake server's account and the payload belong
    // together.
    SendPayload payload(const QString &subject = QStringLiteral("Hello")) const
    {
        SendPayload p = payloadOf({QStringLiteral("bob@orvale.test")}, 0, subject);
        p.accountId = member.accountId;
        return p;
    }
    // Goes through the repository as the app does. Without `at` the entry has no scheduled time
    // and counts as queued at once.
    qint64 enqueue(const QString &subject, std::optional<QDateTime> at = std::nullopt)
    {
        return syncWait(send()->enqueue(payload(subject), member.profile.id, at), 20000);
    }
    // Writes straight through the DAO, which lets a test store a status, an attempt count or an
    // unreadable payload of its choice.
    qint64 enqueueRaw(const QString &payloadJson, const QString &status, qint64 attempts = 0)
    {
        return syncWait(dao().enqueue(member.profile.id, payloadJson, attempts, std::nullopt, status), 20000);
    }
    std::optional<DbOutboxEntry> find(qint64 id) { return syncWait(dao().findById(id), 20000); }
    std::shared_ptr<SendRepository> send() { return world.scope->read(sendRepositoryProvider); }
    LocalDao &dao() { return world.data->database->localDao(); }
    // What the server received, independent of what the pages say; tests compare it to prove that
    // a message did or did not leave.
    int sends() { return int(world.server.orvale().requestsTo(QStringLiteral("/email/send")).size()); }

    ListsWorld world;
    ListsWorld::Member member;
};
} // namespace

// The tests drive the real pages and check the result in up to three places: what the widgets
// show, what the database holds and what the fake server received. Most steps finish
// asynchronously, so they are awaited through waitFor(), and a tile is looked up again after a
// change to the list.
class TestOutbox : public QObject {
    Q_OBJECT
private slots:
    // Must come before a widget is built, because the pages draw with the kit theme and
    // draftsPage() compares one of its colours.
    void initTestCase() { KitTheme::install(AppTheme::light()); }
    // An answer prepared by one test and left unused would otherwise answer a question in the
    // next.
    void init() { QuestionDialog::clearNextAnswer(); }
    void statusAndMenu_data();
    void statusAndMenu();
    void texts_data();
    void texts();
    void unreadablePayloadAndUnknownIds();
    void sendNowAndRetry();
    void retryOfUnknownAsksFirst();
    void sendAllNow();
    void fullDiskSaysWhyADueEntryWaits();
    void layoutFollowsTheBreakpoint();
    void sendQueueBarAndSheet();
    void sendQueueSheetShowsEveryQueuedSend_data();
    void sendQueueSheetShowsEveryQueuedSend();
    void draftPreviews_data();
    void draftPreviews();
    void draftsPage();
    void draftsPageSaysWhetherDraftsSync();
};

// A time ahead is rounded up to minutes, so 11 s and 45 s both give "1 min" and 61 s gives "2
// min", but in the last seconds it is cut to whole ones: 8500 ms reads "8s". While the time lies
// ahead the menu offers sendNow; once due, or without a time, it offers retry.
void TestOutbox::statusAndMenu_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("dueInMs"); // -1: no time
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("items");
    const QStringList sendNow{QStringLiteral("sendNow"), QStringLiteral("discard")};
    const QStringList retry{QStringLiteral("retry"), QStringLiteral("discard")};
    QTest::newRow("45 s ahead") << "pending" << qint64(45000) << "Sends in 1 min" << sendNow;
    QTest::newRow("11 s ahead") << "pending" << qint64(11000) << "Sends in 1 min" << sendNow;
    QTest::newRow("61 s ahead") << "pending" << qint64(61000) << "Sends in 2 min" << sendNow;
    QTest::newRow("8 s ahead") << "pending" << qint64(8500) << "Sends in 8s" << sendNow;
    // One second overdue. It is given as -1000 since -1 is taken to mean that there is no time.
    QTest::newRow("due") << "pending" << qint64(-1000) << "Queued" << retry;
    QTest::newRow("no time") << "pending" << qint64(-1) << "Queued" << retry;
    QTest::newRow("sending") << "sending" << qint64(-1) << "Sending" << QStringList{QStringLiteral("discard")};
    QTest::newRow("failed") << "failed" << qint64(-1) << "Failed" << retry;
    QTest::newRow("unknown") << "unknown" << qint64(-1) << "Result unknown" << retry;
    // Being sent outranks a time still ahead: no countdown appears, and neither sendNow nor retry
    // is offered for a send under way.
    QTest::newRow("sending, scheduled") << "sending" << qint64(30000) << "Sending" << QStringList{QStringLiteral("discard")};
}

// One `now` serves the entry, the label and the menu, so a countdown cannot shift between them.
void TestOutbox::statusAndMenu()
{
    QFETCH(QString, stored);
    QFETCH(qint64, dueInMs);
    FakeClock clock;
    const QDateTime now = clock.nowUtc();
    const DbOutboxEntry entry = entryOf(stored, dueInMs == -1 ? std::nullopt : std::optional<qint64>(dueInMs), now);
    const OutboxStatus status = OutboxStatusX::of(entry, now);
    QTEST(OutboxStatusX::label(status, false, entry, now), "label");
    OutboxEntryMenu menu(entry, now, false, nullptr);
    QTEST(menu.itemKeys(), "items");
}

// The texts are produced while the table is filled, and texts() merely compares them. The boolean
// argument picks the language: false for English, true for Chinese.
void TestOutbox::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    FakeClock clock;
    const QDateTime now = clock.nowUtc();
    QTest::newRow("one attachment, no recipients") << OutboxTexts::summary(payloadOf({}, 1), false) << "1 attachments";
    QTest::newRow("recipients and attachments")
        << OutboxTexts::summary(payloadOf({QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}, 2), false)
        << "Addressed to a@x.test, b@x.test · 2 attachments";
    QTest::newRow("recipients only, zh") << OutboxTexts::summary(payloadOf({QStringLiteral("a@x.test")}, 0), true)
                                         << "收件人 a@x.test";
    // An absent payload stands for one that could not be decoded.
    QTest::newRow("unreadable summary") << OutboxTexts::summary(std::nullopt, false) << "";
    // A subject of two blanks counts as having none.
    QTest::newRow("blank subject") << OutboxTexts::title(payloadOf({}, 0, QStringLiteral("  ")), false) << "(no subject)";
    QTest::newRow("countdown zh") << OutboxStatusX::countdownLabel(8000, true) << "8 秒后发送";
    QTest::newRow("queue, due in 30 s") << OutboxTexts::queueLine(2, now.addSecs(30), now, false) << "2 queued · sending in 30s";
    // Two hours would be 7200 s, but the line shows no more than 3600; in the next row a time
    // already past shows 0 instead of a negative number.
    QTest::newRow("queue, two hours") << OutboxTexts::queueLine(1, now.addSecs(7200), now, false) << "1 queued · sending in 3600s";
    QTest::newRow("queue, overdue") << OutboxTexts::queueLine(1, now.addSecs(-5), now, false) << "1 queued · sending in 0s";
    QTest::newRow("queue, no time") << OutboxTexts::queueLine(3, std::nullopt, now, false) << "3 queued";
    QTest::newRow("queue zh") << OutboxTexts::queueLine(2, now.addSecs(30), now, true) << "发送队列 2 封 · 30 秒后发送";
    QTest::newRow("flush sent two") << OutboxTexts::flushResult(2, false) << "Sent 2";
    QTest::newRow("flush sent two, zh") << OutboxTexts::flushResult(2, true) << "已发出 2 封";
    // Nothing sent gets a sentence of its own instead of "Sent 0", pointing the reader to the
    // entries, where the reasons are.
    QTest::newRow("flush sent none") << OutboxTexts::flushResult(0, false) << "Nothing was sent — see each entry's status";
    QTest::newRow("flush sent none, zh") << OutboxTexts::flushResult(0, true) << "没有发出邮件，请查看各条的状态";
}

void TestOutbox::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// An unreadable payload still shows, says so and offers Retry and Delete; an id that is not
// a number opens the page for id 0, which stays open with "Outbox is empty".
void TestOutbox::unreadablePayloadAndUnknownIds()
{
    OutboxWorld o;
    // Stored through the DAO, as encoding a real payload would give readable JSON.
    const qint64 broken = o.enqueueRaw(QStringLiteral("{not json"), QStringLiteral("failed"), 1);
    Host host(o.world);
    auto *screen = host.show(new OutboxScreen(broken));
    // Opening the page with an id selects that entry, so the tile and its preview are both
    // awaited.
    QVERIFY(o.world.waitFor([&] { return screen->tileOf(broken) && screen->preview(); }));
    OutboxTile *tile = screen->tileOf(broken);
    QCOMPARE(tile->titleText(), QStringLiteral("Draft is corrupted and can't be resent"));
    QCOMPARE(tile->summaryText(), QString());
    QCOMPARE(tile->menu()->itemKeys(), (QStringList{QStringLiteral("retry"), QStringLiteral("discard")}));
    QCOMPARE(screen->preview()->titleText(), QStringLiteral("Draft is corrupted and can't be resent"));
    // Without a decoded payload there is no body to render; the notice stands in the preview's
    // texts instead.
    QVERIFY(!screen->preview()->bodyView());
    QVERIFY(screen->preview()->texts().contains(QStringLiteral("Draft is corrupted and can't be resent")));

    // Text that is not a number becomes id 0. The unreadable entry is still stored at this point,
    // so the second page must report an empty outbox for its own id and not pick up an entry that
    // happens to exist.
    QCOMPARE(outboxEntryIdOf(QStringLiteral("/outbox/abc")), 0);
    auto *page = host.show(new OutboxEntryScreen(outboxEntryIdOf(QStringLiteral("/outbox/abc"))));
    QVERIFY(o.world.waitFor([&] { return page->emptyLabel() != nullptr; }));
    QCOMPARE(page->emptyLabel()->text(), QStringLiteral("Outbox is empty"));
    QVERIFY(!page->entryMenu());
    QVERIFY(page->isVisible());
}

void TestOutbox::sendNowAndRetry()
{
    OutboxWorld o;
    // 300 s ahead keeps the entry waiting on the fake clock, so its single send below is caused by
    // the menu. It also gives the exact label "Sends in 5 min".
    const qint64 scheduled = o.enqueue(QStringLiteral("Later"), o.world.clock.nowUtc().addSecs(300));
    // Starts as failed with one attempt, which is why the tile must say "Tried 2 time(s)" after
    // one refused retry.
    const qint64 failed = o.enqueueRaw(SendRepository::encodePayload(o.payload(QStringLiteral("Again"))),
                                       QStringLiteral("failed"), 1);
    Host host(o.world);
    auto *screen = host.show(new OutboxScreen());
    QVERIFY(o.world.waitFor([&] { return screen->tiles().size() == 2; }));
    QCOMPARE(screen->tileOf(scheduled)->statusText(), QStringLiteral("Sends in 5 min"));

    // Send now: the server receives it at once, the entry goes, "Sent".
    screen->tileOf(scheduled)->menu()->trigger(QStringLiteral("sendNow"));
    QVERIFY(o.world.waitFor([&] { return host.messages.size() == 1; }));
    QCOMPARE(host.messages.last(), QStringLiteral("Sent"));
    QCOMPARE(o.sends(), 1);
    // Sending removes the entry from the database, and the list follows a moment later, so the
    // message and the tile count are awaited separately.
    QVERIFY(o.world.waitFor([&] { return screen->tiles().size() == 1; }));

    // Retry refused by the server: "Failed", the new reason and one more try on the tile.
    o.world.server.orvale().setFault(QStringLiteral("/email/send"), FakeOrvale::Fault::Forbidden, 1);
    screen->tileOf(failed)->menu()->trigger(QStringLiteral("retry"));
    QVERIFY(o.world.waitFor([&] { return host.messages.size() == 2; }));
    QCOMPARE(host.messages.last(), QStringLiteral("Failed"));
    // The message may arrive before the list is refreshed, and the tile can be replaced meanwhile,
    // so it is fetched anew on every check. The fault was set for one request, which leaves the
    // next retry free to succeed.
    QVERIFY(o.world.waitFor([&] {
        OutboxTile *tile = screen->tileOf(failed);
        return tile && tile->noteTexts().contains(QStringLiteral("Tried 2 time(s)"));
    }));
    QVERIFY(screen->tileOf(failed)->noteTexts().first().startsWith(QStringLiteral("Reason: ")));

    // Retry accepted: "Sent" at once, from the repository's answer, not the list.
    screen->tileOf(failed)->menu()->trigger(QStringLiteral("retry"));
    QVERIFY(o.world.waitFor([&] { return host.messages.size() == 3; }));
    QCOMPARE(host.messages.last(), QStringLiteral("Sent"));
    QVERIFY(o.world.waitFor([&] { return screen->showsEmptyView(); }));
    // With the outbox empty there is nothing to send, so the button is disabled again.
    QVERIFY(!screen->sendAllButton()->isEnabled());
}

void TestOutbox::retryOfUnknownAsksFirst()
{
    OutboxWorld o;
    // Creates the entry as the repository does when a send ended without a known result: the
    // message may have reached the server, so a plain retry could deliver it twice.
    const qint64 unknown = syncWait(o.send()->enqueueUnknownResult(o.payload(), o.member.profile.id, QStringLiteral("timeout")), 20000);
    Host host(o.world);
    auto *screen = host.show(new OutboxScreen());
    QVERIFY(o.world.waitFor([&] { return screen->tileOf(unknown) != nullptr; }));
    // The whole row is kept, so the comparison after the refusal covers the status, the attempts
    // and the error text together.
    const auto before = o.find(unknown);

    // The answer has to be in place before the action, because the question is answered as soon as
    // it is asked.
    QuestionDialog::setNextAnswer(false);
    screen->tileOf(unknown)->menu()->trigger(QStringLiteral("retry"));
    // The last question outlives the dialog and may come from an earlier test, so the wait is for
    // its exact text.
    QVERIFY(o.world.waitFor([&] { return QuestionDialog::lastQuestion().text == OutboxTexts::mayHaveGone(false); }));
    QCOMPARE(QuestionDialog::lastQuestion().confirmLabel, QStringLiteral("Retry"));
    // That nothing happens cannot be awaited; the pause gives a send started by mistake time to
    // show up in the entry or at the server.
    QTest::qWait(50);
    o.world.waitFor([] { return true; });
    QCOMPARE(o.find(unknown), before);
    QCOMPARE(o.sends(), 0);
    QVERIFY(host.messages.isEmpty());

    // Delete asks too, with its button in the error colour; only yes removes the entry.
    QuestionDialog::setNextAnswer(true);
    screen->tileOf(unknown)->menu()->trigger(QStringLiteral("discard"));
    QVERIFY(o.world.waitFor([&] { return !o.find(unknown); }));
    QVERIFY(QuestionDialog::lastQuestion().destructive);
    QVERIFY(host.messages.isEmpty());
}

void TestOutbox::sendAllNow()
{
    OutboxWorld o;
    // "Send all now" runs through the scheduler, which has to know whose outbox to flush. The menu
    // actions in sendNowAndRetry() work without this.
    o.world.scope->read(syncSchedulerProvider)->setProfiles({o.member.profile});
    Host host(o.world);
    auto *screen = host.show(new OutboxScreen());
    QVERIFY(o.world.waitFor([&] { return screen->showsEmptyView(); }));
    QVERIFY(!screen->sendAllButton()->isEnabled());

    o.enqueue(QStringLiteral("One"));
    o.enqueue(QStringLiteral("Two"));
    QVERIFY(o.world.waitFor([&] { return screen->tiles().size() == 2 && screen->sendAllButton()->isEnabled(); }));
    // Set without a count, the fault holds until clearFaults(), so both entries of this flush are
    // refused.
    o.world.server.orvale().setFault(QStringLiteral("/email/send"), FakeOrvale::Fault::Forbidden);
    screen->sendAllNow();
    QVERIFY(o.world.waitFor([&] { return screen->isFlushShowing(); }));
    // Disabled while the flush runs, so it cannot be started a second time on top.
    QVERIFY(!screen->sendAllButton()->isEnabled());
    QVERIFY(o.world.waitFor([&] { return host.messages.size() == 1; }));
    QCOMPARE(host.messages.last(), QStringLiteral("Nothing was sent — see each entry's status"));
    QVERIFY(o.world.waitFor([&] { return !screen->isFlushShowing(); }));

    o.world.server.orvale().clearFaults();
    // The refused entries are "failed" now and wait for the user: two new ones go.
    const int before = o.sends();
    // The request count was taken just before, so requests left over from the refused flush do not
    // enter the final comparison.
    const qint64 three = o.enqueue(QStringLiteral("Three"));
    const qint64 four = o.enqueue(QStringLiteral("Four"));
    for (const DbOutboxEntry &entry : o.world.scope->read(outboxProvider).valueOr({}))
        if (entry.id != three && entry.id != four)
            syncWait(o.dao().deleteOutboxEntry(entry.id), 20000);
    // The refused entries are deleted above, leaving the two new ones. The result "Sent 2" then
    // speaks of exactly these.
    QVERIFY(o.world.waitFor([&] { return screen->tiles().size() == 2; }));
    screen->sendAllNow();
    QVERIFY(o.world.waitFor([&] { return host.messages.size() == 2; }));
    QCOMPARE(host.messages.last(), QStringLiteral("Sent 2"));
    // Two messages reported and two requests received: the text is checked against the server, not
    // just against the page.
    QCOMPARE(o.sends(), before + 2);
}

// A due entry that the flush cannot even mark, the disk being full, keeps no reason in the
// database: its row, its detail and its line in the send queue say why it waits all the same,
// until it goes out once there is room again.
void TestOutbox::fullDiskSaysWhyADueEntryWaits()
{
    FullDiskVfs::install(); // before the outbox's database opens
    OutboxWorld o;
    Host host(o.world, QSize(1280, 800));
    // The redirect context is handed a finished profile list, so the router goes to the outbox at
    // once instead of waiting for profiles to load.
    const QList<Profile> profiles{o.member.profile};
    auto router = std::make_shared<AppRouter>(
        RouteTree::application({}, {}), [profiles] { return RedirectContext{AsyncValue<QList<Profile>>::data(profiles)}; },
        1280, QStringLiteral("/outbox"));
    auto *view = host.show(new RouterView(router, &host.root));
    // The router builds the page, so the test takes it from the view. A different page type would
    // give null, which the next check turns into a failure instead of a crash.
    auto *screen = qobject_cast<OutboxScreen *>(view->currentPage());
    QVERIFY(screen);
    // Whatever round of the outbox the page's start set going ends on an empty outbox; the
    // entry comes after it, due at once, and waits for the next round.
    std::shared_ptr<SyncScheduler> scheduler = o.world.scope->read(syncSchedulerProvider);
    QVERIFY(o.world.waitFor([&] { return screen->showsEmptyView() && !scheduler->isFlushing(); }));
    const qint64 id = o.enqueue(QStringLiteral("Queued"));
    router->go(Routes::outboxWith(id));
    QVERIFY(o.world.waitFor([&] { return screen->tileOf(id) && screen->preview(); }));
    // Proves that no earlier round has touched the entry; otherwise the flush below might find
    // nothing to mark.
    QCOMPARE(o.find(id)->status, QStringLiteral("pending"));
    // The send queue's sheet lists it too.
    auto *queue = new SendQueueSheet(screen, &host.root);
    queue->show();
    QVERIFY(o.world.waitFor([&] { return queue->tiles().size() == 1; }));
    // The baseline: no reason is shown before the failed round, so the one that appears later must
    // come from it.
    QCOMPARE(queue->tiles().first()->reasonText(), QString());
    const QString reason = QStringLiteral("Reason: The disk is full — the Outbox can't record this send");
    {
        // Writes are refused for as long as this object lives; the closing brace of the block
        // makes room again.
        FullDiskVfs::Scope full;
        // The profile is set with the disk already full, so the round below meets the due entry
        // when it cannot be marked.
        scheduler->setProfiles({o.member.profile});
        // The outbox's own round, as its timer runs it.
        startDetached(scheduler->flushOutbox());
        // Waits for a write that was really refused and for the round to end. Without the first
        // condition the checks could pass or fail before the flush had reached the database.
        QVERIFY(o.world.waitFor([&] { return FullDiskVfs::refusedWrites() > 0 && !scheduler->isFlushing(); }));
        QVERIFY(o.world.waitFor([&] {
            return screen->tileOf(id) && screen->tileOf(id)->noteTexts().contains(reason);
        }));
        // The entry is still queued and not failed: it could not be recorded, so it stays due for
        // a later round.
        QCOMPARE(screen->tileOf(id)->statusText(), QStringLiteral("Queued"));
        QVERIFY(o.world.waitFor([&] {
            return screen->preview() && screen->preview()->texts().join(QLatin1Char('\n')).contains(
                       QStringLiteral("The disk is full — the Outbox can't record this send"));
        }));
        QVERIFY(o.world.waitFor([&] { return queue->tiles().size() == 1 && queue->tiles().first()->reasonText() == reason; }));
        QVERIFY(queue->tiles().first()->subtitleText().startsWith(QStringLiteral("Queued · ")));
        // The reason shown in all three places is therefore held outside the database, which could
        // not have stored it.
        QCOMPARE(o.find(id)->lastError, std::optional<QString>());
        // An entry that cannot be marked as being sent must not go out either.
        QCOMPARE(o.sends(), 0);
    }
    // Room again: the next round sends it and the entry goes.
    syncWait(scheduler->flushOutbox(), 20000);
    QCOMPARE(o.sends(), 1);
    QVERIFY(o.world.waitFor([&] { return screen->tileOf(id) == nullptr; }));
}

void TestOutbox::layoutFollowsTheBreakpoint()
{
    OutboxWorld o;
    // Holds one remote image, so the wide layout can also check how the preview treats content
    // from the network.
    SendPayload remote = o.payload(QStringLiteral("Remote"));
    remote.content = QStringLiteral("<p>Look</p><img src=\"https://images.example.test/a.png\" width=\"300\" height=\"200\">");
    const qint64 id = syncWait(o.send()->enqueue(remote, o.member.profile.id), 20000);
    const QList<Profile> profiles{o.member.profile};
    // One width on each side of 1024, the border used below. Both rounds share the stored entry
    // but get a host and a router of their own, so no location carries over. The wide one starts
    // with an id that does not exist.
    for (const int width : {1280, 800}) {
        Host host(o.world, QSize(width, 800));
        auto router = std::make_shared<AppRouter>(
            RouteTree::application({}, {}),
            [profiles] { return RedirectContext{AsyncValue<QList<Profile>>::data(profiles)}; }, width,
            width >= 1024 ? QStringLiteral("/outbox?sel=999") : QStringLiteral("/outbox"));
        auto *view = host.show(new RouterView(router, &host.root));
        auto *screen = qobject_cast<OutboxScreen *>(view->currentPage());
        QVERIFY2(screen, qPrintable(router->location() + QLatin1Char(' ') + view->currentPage()->objectName()));
        QVERIFY(o.world.waitFor([&] { return screen->tileOf(id) != nullptr; }));
        if (width >= 1024) {
            QVERIFY(screen->isPanesLayout());
            // Id 999 matches no entry, so the second pane says that nothing is selected.
            QVERIFY(screen->showsNoSelectionPane());
            QTest::mouseClick(screen->tileOf(id), Qt::LeftButton);
            // Read directly after the click: selecting changes the location at once, while the
            // preview needs a wait because its entry is loaded.
            QCOMPARE(router->location(), Routes::outboxWith(id));
            QVERIFY(o.world.waitFor([&] { return screen->preview() && screen->tileOf(id)->isSelected(); }));
            HtmlBodyView *body = screen->preview()->bodyView();
            QVERIFY(body);
            // The banner and the list of resources are filled while the body is prepared, so
            // reading them earlier would check an unfinished state.
            QVERIFY(o.world.waitFor([&] { return !body->isPreparing() && body->banner()->model().visible; }));
            // The image stays blocked (a tile), and no domain is offered for "Always show".
            bool tile = false;
            for (const MailBodyResource &resource : body->renderedBody().resources)
                tile |= resource.kind == MailBodyResource::Kind::Tile;
            QVERIFY(tile);
            // Without this an empty list would let the loop below pass without checking a single
            // section.
            QVERIFY(!body->banner()->model().sections.isEmpty());
            for (const auto &section : body->banner()->model().sections)
                QVERIFY(!section.offerAlwaysShow);
        } else {
            QVERIFY(!screen->isPanesLayout());
            // In the narrow layout the click opens a separate page, so the current page has to be
            // fetched again and is of another type than the list.
            QTest::mouseClick(screen->tileOf(id), Qt::LeftButton);
            QCOMPARE(router->location(), Routes::outboxDetailOf(id));
            auto *page = qobject_cast<OutboxEntryScreen *>(view->currentPage());
            QVERIFY(page);
            QVERIFY(o.world.waitFor([&] { return page->preview() != nullptr; }));
            QCOMPARE(page->preview()->titleText(), QStringLiteral("Remote"));
        }
    }
}

void TestOutbox::sendQueueBarAndSheet()
{
    OutboxWorld o;
    // Taken once from the fake clock, which stands still until the test advances it; the countdown
    // can therefore be compared to the exact second.
    const QDateTime now = o.world.clock.nowUtc();
    o.enqueue(QStringLiteral("Soon"), now.addSecs(30));
    o.enqueue(QStringLiteral("Later"), now.addSecs(7200));
    const QString json = SendRepository::encodePayload(o.payload(QStringLiteral("Other")));
    // Failed, unknown and sending entries must not be counted: of the five entries stored, the bar
    // speaks of two, and its countdown follows the earlier one.
    o.enqueueRaw(json, QStringLiteral("failed"), 1);
    o.enqueueRaw(json, QStringLiteral("unknown"), 1);
    o.enqueueRaw(json, QStringLiteral("sending"), 1);
    Host host(o.world, QSize(900, 700));
    auto *bar = host.show(new SendQueueBar());
    QVERIFY(o.world.waitFor([&] { return bar->text() == QStringLiteral("2 queued · sending in 30s"); }));
    QVERIFY(bar->isShowing());
    QVERIFY(bar->isTicking());
    // One second on the fake clock turns 30s into 29s, which shows that the ticker renews the text
    // without a change in the database.
    o.world.clock.advance(1000);
    QVERIFY(o.world.waitFor([&] { return bar->text() == QStringLiteral("2 queued · sending in 29s"); }));

    // The sheet lists only the queued entries; cancelling asks and removes without a message.
    startDetached(showSendQueueSheet(bar));
    // The sheet is already there when the call returns, so it needs no wait. QPointer becomes null
    // when the sheet is deleted, which is how its closing is noticed further down.
    QPointer<BottomSheet> sheet = BottomSheet::openOver(bar);
    QVERIFY(sheet);
    auto *content = qobject_cast<SendQueueSheet *>(sheet->content());
    QVERIFY(o.world.waitFor([&] { return content->tiles().size() == 2; }));
    QCOMPARE(content->countText(), QStringLiteral("2 queued"));
    // The earliest send comes first. Its tile rounds the remaining 29 s up to a minute, unlike the
    // bar, which counts seconds.
    QCOMPARE(content->tiles().first()->titleText(), QStringLiteral("Soon"));
    QVERIFY(content->tiles().first()->subtitleText().startsWith(QStringLiteral("Sends in 1 min · Addressed to bob@orvale.test")));
    // Cancels the first tile twice, with `left` as the number expected afterwards: 1, then 0. The
    // tiles are read anew in each round because the list has changed, and the answer is prepared
    // again for each question.
    for (int left = 1; left >= 0; --left) {
        QuestionDialog::setNextAnswer(true);
        content->tiles().first()->cancelButton()->click();
        QVERIFY(o.world.waitFor([&] { return content->tiles().size() == left; }));
    }
    QCOMPARE(QuestionDialog::lastQuestion().text, QStringLiteral("Cancel this queued message? It will not be sent."));
    QVERIFY(content->showsEmpty());
    // Emptying the list leaves the sheet open; "View all" is what closes it.
    QVERIFY(sheet);
    QVERIFY(o.world.waitFor([&] { return !bar->isShowing() && !bar->isTicking(); }));
    QVERIFY(host.messages.isEmpty());
    content->viewAllButton()->click();
    QVERIFY(o.world.waitFor([&] { return sheet.isNull(); }));

    // A queued entry without a time: the count only, and no ticker.
    o.enqueue(QStringLiteral("Whenever"));
    QVERIFY(o.world.waitFor([&] { return bar->text() == QStringLiteral("1 queued"); }));
    // With no time to count down to, the text cannot change by itself, so no ticker may run.
    QVERIFY(!bar->isTicking());
}

// Three entries fit below the height limit and twenty exceed it, so both ways of sizing the sheet
// are covered.
void TestOutbox::sendQueueSheetShowsEveryQueuedSend_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("three, all in view") << 3 << false;
    QTest::newRow("twenty, the sheet at its limit") << 20 << true;
}

// The sheet opened from the bar shows every queued send up to its own limit (70 % of the
// window) and scrolls beyond it, with "View all in Outbox" still in view.
void TestOutbox::sendQueueSheetShowsEveryQueuedSend()
{
    QFETCH(int, queued);
    QFETCH(bool, scrolls);
    OutboxWorld o;
    const QDateTime now = o.world.clock.nowUtc();
    // Times one minute apart give the entries a clear order, so the first and last tiles are well
    // defined.
    for (int i = 0; i < queued; ++i)
        o.enqueue(QStringLiteral("Queued %1").arg(i + 1), now.addSecs(60 * (i + 1)));
    Host host(o.world, QSize(900, 700));
    auto *bar = host.show(new SendQueueBar());
    QVERIFY(o.world.waitFor([&] { return bar->isShowing(); }));
    // Opens the sheet with a real mouse click, where sendQueueBarAndSheet() calls the function
    // directly.
    QTest::mouseClick(bar, Qt::LeftButton);
    QVERIFY(o.world.waitFor([&] { return BottomSheet::openOver(bar) != nullptr; }));
    QPointer<BottomSheet> sheet = BottomSheet::openOver(bar);
    auto *content = qobject_cast<SendQueueSheet *>(sheet->content());
    QVERIFY(content);
    QVERIFY(o.world.waitFor([&] { return content->tiles().size() == queued; }));
    QWidget *viewport = content->list()->viewport();
    // Whether a tile, at its full height, lies wholly inside the list's visible part.
    const auto inView = [&](QWidget *tile) {
        // The tile's corner is mapped into the viewport, so scrolling is taken into account. The
        // comparison with the size hint rules out tiles that fit merely because the layout
        // squeezed them.
        const QRect shown(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
        return tile->isVisible() && tile->height() >= tile->sizeHint().height() && viewport->rect().contains(shown);
    };
    const auto allInView = [&] {
        for (QueueTile *tile : content->tiles())
            if (!inView(tile))
                return false;
        return true;
    };
    // Waits for the final layout: the height limit when scrolling is expected, full visibility of
    // the tiles otherwise. As a double, 700 * 0.7 falls just short of 490, so int() gives 489, and
    // the lower bound allows one pixel less, 488.
    QVERIFY(o.world.waitFor([&] { return scrolls ? sheet->panel()->height() >= int(700 * 0.7) - 1 : allInView(); }));
    QVERIFY(sheet->panel()->height() <= int(700 * 0.7));
    QVERIFY(inView(content->tiles().first()));
    // A scroll range above 0 means that the content is taller than the list, which must be so in
    // exactly the rows that expect scrolling.
    QCOMPARE(content->list()->verticalScrollBar()->maximum() > 0, scrolls);
    QCOMPARE(allInView(), !scrolls);
    // Mapped into the panel, so a button pushed out past the panel's edge by a long list would be
    // noticed.
    const QRect button(content->viewAllButton()->mapTo(sheet->panel(), QPoint(0, 0)), content->viewAllButton()->size());
    QVERIFY(content->viewAllButton()->isVisible() && sheet->panel()->rect().contains(button));
    if (scrolls) {
        // Scrolled to the end, the last tile must be wholly visible, so no entry is cut off for
        // good.
        content->list()->verticalScrollBar()->setValue(content->list()->verticalScrollBar()->maximum());
        QVERIFY(o.world.waitFor([&] { return inView(content->tiles().last()); }));
    }
}

void TestOutbox::draftPreviews_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("preview");
    QTest::newRow("empty") << "" << "";
    // The text is taken from the insert operations, and runs of line breaks and blanks shrink to
    // one space.
    QTest::newRow("operations") << R"([{"insert":"Hello\n\n  world\n"}])" << "Hello world";
    // An inserted object is not text, so the image data and, in the next row, the table markup
    // stay out of the preview, and the closing line break alone leaves it empty.
    QTest::newRow("image only") << R"([{"insert":{"image":"data:image/png;base64,AAAA"}},{"insert":"\n"}])" << "";
    QTest::newRow("table only") << R"([{"insert":{"x-email-table":"<table></table>"}},{"insert":"\n"}])" << "";
    // Not valid JSON as a whole, but it contains operation JSON; the preview stays empty so that
    // no raw markup appears in the list.
    QTest::newRow("operation JSON as text") << R"(notes: [{"insert":"x"}])" << "";
    QTest::newRow("plain text") << "just  text" << "just text";
}

void TestOutbox::draftPreviews()
{
    QFETCH(QString, stored);
    QTEST(draftBodyPreview(stored), "preview");
}

// Recipients before the preview; a removed profile in the outline colour without a name; the
// draft opens in compose even when marking it open fails; only "Discard draft" removes it; the
// "Editing" mark follows the compose page records.
void TestOutbox::draftsPage()
{
    OutboxWorld o;
    LocalDao &dao = o.dao();
    // Passing no id makes saveDraft() create a new draft and return its id. Without recipients the
    // field is left an empty string instead of an encoded empty list.
    const auto save = [&](const QString &profileId, const QString &subject, const QStringList &to, const QString &content) {
        DraftValues values;
        values.profileId = profileId;
        values.subject = subject;
        values.recipientsJson = to.isEmpty() ? QString() : encodeRecipientAddresses(to);
        values.content = content;
        return syncWait(dao.saveDraft(std::nullopt, values), 20000);
    };
    const qint64 addressed = save(o.member.profile.id, QStringLiteral("To Bob"), {QStringLiteral("bob@orvale.test")},
                                  QStringLiteral(R"([{"insert":"Body text\n"}])"));
    o.world.clock.advance(1000);
    // No profile has this id, so the draft stands for one whose profile was removed. With neither
    // recipients nor a usable subject, its row must fall back on "(no subject)" and the body's
    // preview.
    const qint64 orphan = save(QStringLiteral("gone"), QStringLiteral("  "), {}, QStringLiteral(R"([{"insert":"Only body\n"}])"));
    Host host(o.world);
    auto *screen = host.show(new DraftsScreen());
    QVERIFY(o.world.waitFor([&] { return screen->tiles().size() == 2; }));
    DraftTile *bob = screen->tileOf(addressed);
    // The draft has a body too; the recipients take its place in the summary.
    QCOMPARE(bob->summaryText(), QStringLiteral("bob@orvale.test"));
    QCOMPARE(bob->profileText(), o.member.profile.displayName());
    DraftTile *lost = screen->tileOf(orphan);
    QCOMPARE(lost->titleText(), QStringLiteral("(no subject)"));
    QCOMPARE(lost->summaryText(), QStringLiteral("Only body"));
    QCOMPARE(lost->profileText(), QString());
    QCOMPARE(lost->circleColor(), KitTheme::theme().color(ColorRole::outline));
    QVERIFY(!bob->showsEditing());

    // Opening: a failing mark still opens the compose page.
    QList<qint64> opened;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
    // exception is kept in the task and appears when that is awaited, as with a real database
    // error, instead of being thrown at the caller.
    screen->setMarkOpen([](qint64) -> QCoro::Task<void> {
        throw StateError(QStringLiteral("database is locked"));
        co_return;
    });
    screen->setOpenCompose([&](qint64 id, const QString &) { opened << id; });
    QTest::mouseClick(bob, Qt::LeftButton);
    // Exactly one opening with the right id: the failed mark may neither block the page nor make
    // it open twice.
    QVERIFY(o.world.waitFor([&] { return opened == QList<qint64>{addressed}; }));

    // "Editing" follows the compose page records.
    syncWait(dao.markComposeOpen(addressed), 20000);
    // The tile is fetched on each check and tested for null, since the list may be rebuilt when
    // the record changes.
    QVERIFY(o.world.waitFor([&] { return screen->tileOf(addressed) && screen->tileOf(addressed)->showsEditing(); }));
    syncWait(dao.closeComposePage(addressed), 20000);
    QVERIFY(o.world.waitFor([&] { return screen->tileOf(addressed) && !screen->tileOf(addressed)->showsEditing(); }));

    // Discard asks; Cancel keeps the draft, "Discard draft" removes it.
    QuestionDialog::setNextAnswer(false);
    screen->tileOf(addressed)->discardButton()->click();
    // The confirm label identifies this question, as an earlier one may still be stored as the
    // last.
    QVERIFY(o.world.waitFor([&] { return QuestionDialog::lastQuestion().confirmLabel == QStringLiteral("Discard draft"); }));
    QVERIFY(QuestionDialog::lastQuestion().destructive);
    // Gives a removal started in spite of the "no" time to happen before the draft is looked up.
    QTest::qWait(50);
    o.world.waitFor([] { return true; });
    // Looked up in the database, because a tile still on screen would not prove that the draft
    // itself was kept.
    QVERIFY(syncWait(dao.findDraft(addressed), 20000).has_value());
    QuestionDialog::setNextAnswer(true);
    screen->tileOf(addressed)->discardButton()->click();
    QVERIFY(o.world.waitFor([&] { return screen->tiles().size() == 1; }));
    QVERIFY(!syncWait(dao.findDraft(addressed), 20000).has_value());
}

namespace {
// An extension that keeps drafts in step between devices while `on`.
class DraftSyncExtension final : public AppExtension {
public:
    // Switched by the test after registration, so the page has to ask the extension when it is
    // shown and cannot rely on what was true when it was registered.
    bool on = false;
    QString id() const override { return QStringLiteral("draft-sync-test"); }
    bool syncsDrafts() const override { return on; }
};
} // namespace

// The hint over the drafts says drafts stay on this device only while no extension syncs
// them, and that they sync between devices while one does (empty list and list alike).
void TestOutbox::draftsPageSaysWhetherDraftsSync()
{
    // Static, so the object is there for as long as the registry may refer to it, beyond the end
    // of this test. The last case switches `on` off again.
    static const auto extension = std::make_shared<DraftSyncExtension>();
    AppExtensionRegistry::instance().registerAll({extension});
    OutboxWorld o;
    Host host(o.world);
    // Saves a draft first if asked, then opens a new page and returns its hint. The wait also
    // requires the list to be in the expected state, empty or filled, so the hint is not read from
    // a page still loading.
    const auto hintOf = [&](bool withDraft) {
        if (withDraft) {
            DraftValues values;
            values.profileId = o.member.profile.id;
            values.subject = QStringLiteral("Kept");
            values.content = QStringLiteral(R"([{"insert":"Body\n"}])");
            syncWait(o.dao().saveDraft(std::nullopt, values), 20000);
        }
        auto *screen = host.show(new DraftsScreen());
        QLabel *hint = nullptr;
        o.world.waitFor([&] {
            hint = screen->findChild<QLabel *>(QStringLiteral("drafts-hint"));
            return hint && (screen->tiles().isEmpty() != withDraft);
        });
        // A hint that was not found comes back as an empty string, so the comparison fails with a
        // readable text instead of a null access.
        return hint ? hint->text() : QString();
    };
    const QString local = QStringLiteral("Drafts live on this device only — they don't sync with the web app");
    const QString synced = QStringLiteral("Draft sync is on — drafts sync between your signed-in devices, not with the web app");
    QCOMPARE(hintOf(false), local);
    extension->on = true;
    QCOMPARE(hintOf(false), synced);
    // The draft saved here stays in the database, so the later call with `on` switched off sees a
    // filled list as well.
    QCOMPARE(hintOf(true), synced);
    extension->on = false;
    QCOMPARE(hintOf(true), local);
}

LETTRA_TEST_MAIN(tst_outbox, TestOutbox)
#include "tst_outbox.moc"
