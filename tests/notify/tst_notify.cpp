// Desktop notifications: the gate, payloads, ids and texts, clicks, reminders on the fake
// clock, the notification and badge hosts, and a sync pass that announces new mail.

#include "lists_world.h"
#include "recording_notification_client.h"

#include "core/db/app_database.h"
#include "core/db/daos/reminder_dao.h"
#include "core/notify/new_mail_bus.h"
#include "core/notify/notification_service.h"
#include "features/shell/app_router.h"
#include "instance/reminder_ticker.h"
#include "instance/sync_scheduler.h"
#include "l10n/app_localizations.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/state/notifier.h"
#include "providers/core_providers.h"
#include "providers/notification_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_providers.h"
#include "providers/sync_scheduler_provider.h"
#include "support/lettra_test_main.h"
#include "ui/notification_host.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
// Upper limit in milliseconds for the polling waits below. They return as soon as their condition
// holds, so only a failing check takes this long.
constexpr int kWaitMs = 20000;

// The defaults give a row that the filter in gate() lets through. The flag reads against its name:
// unread 0 is a mail still to be read and 1 is a read one. Type 1 is used for a sent mail.
MailRow mail(qint64 id, int unread = 0, int type = 0, const QString &profile = QStringLiteral("p"))
{
    MailRow row;
    row.profileId = profile;
    row.emailId = id;
    row.unread = unread;
    row.type = type;
    row.sendEmail = QStringLiteral("ann@example.com");
    row.name = QStringLiteral("Ann");
    row.subject = QStringLiteral("mail %1").arg(id);
    return row;
}

QList<qint64> idsOf(const QList<MailRow> &rows)
{
    QList<qint64> ids;
    for (const MailRow &row : rows)
        ids << row.emailId;
    return ids;
}

// A separate 32-bit FNV-1a to check hashId against: xor the byte in, then multiply, with unsigned
// overflow doing the reduction modulo 2^32. The cast to quint8 matters where char is signed, as a
// byte from 0x80 up would otherwise be sign-extended and flip the upper bits of h.
quint32 fnv1aBytes(const QByteArray &bytes)
{
    quint32 h = 2166136261u;
    for (const char c : bytes) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h;
}

// A total the badge test moves by hand.
class TestTotal : public Notifier<int> {
public:
    int build(Ref &) override { return 3; }
    void set(int value) { setState(value); }
};
const NotifierProvider<TestTotal> testTotalProvider{"testTotalProvider"};

// Member order counts: the client and the clock are constructed before the service that is built
// from them. The constructor waits for init, so a test starts with a service that is ready and a
// client that already holds the tap callback.
struct Service {
    std::shared_ptr<RecordingNotificationClient> client = std::make_shared<RecordingNotificationClient>();
    FakeClock clock;
    std::shared_ptr<NotificationService> service = std::make_shared<NotificationService>(client, clock);
    Service() { syncWait(service->init()); }
};
} // namespace

// The tests range from the gate and the payload rules on plain values, through the service with a
// recorded desktop, to the host widgets in a ListsWorld. In the world tests that involve
// notifications, the provider override puts the recording client in place of the real one.
class TestNotify : public QObject {
    Q_OBJECT

private slots:
    // Sync passes after a start, in order, and what each announces: the first pass (with mail
    // or empty) only sets the mark; every mail after it is announced, the first one included.
    void gatePasses_data()
    {
        using Ids = QList<qint64>;
        QTest::addColumn<QList<Ids>>("passes");
        QTest::addColumn<QList<Ids>>("announced");
        QTest::newRow("first pass with mail") << QList<Ids>{{3, 5}} << QList<Ids>{{}};
        // The double braces make a list holding one empty pass, not an empty list, so the loop in
        // gatePasses still runs once.
        QTest::newRow("empty first pass") << QList<Ids>{{}} << QList<Ids>{{}};
        QTest::newRow("second pass with one new mail") << QList<Ids>{{3, 5}, {6}} << QList<Ids>{{}, {6}};
        QTest::newRow("empty first pass, then one new mail") << QList<Ids>{{}, {6}} << QList<Ids>{{}, {6}};
        QTest::newRow("burst after an empty first pass") << QList<Ids>{{}, {6, 7, 8}} << QList<Ids>{{}, {6, 7, 8}};
        QTest::newRow("burst, then one more") << QList<Ids>{{5}, {6, 7, 8}, {9}} << QList<Ids>{{}, {6, 7, 8}, {9}};
        // The first pass leaves the mark at 5. Neither 4 nor 5 is above it, so the second pass
        // announces nothing.
        QTest::newRow("nothing new after the mark") << QList<Ids>{{5}, {4, 5}} << QList<Ids>{{}, {}};
    }
    void gatePasses()
    {
        using Ids = QList<qint64>;
        QFETCH(QList<Ids>, passes);
        QFETCH(QList<Ids>, announced);
        // One gate serves all passes of a row, because the mark it keeps between calls is what is
        // tested. The filter accepts everything, so the mark alone decides. The two lists are
        // matched by index and need the same length.
        NotificationGate gate([](const MailRow &) { return true; });
        for (int i = 0; i < passes.size(); ++i) {
            QList<MailRow> rows;
            for (qint64 id : passes.at(i))
                rows << mail(id);
            QCOMPARE(idsOf(gate.select(QStringLiteral("p"), rows)), announced.at(i));
        }
    }

    void gate()
    {
        // Besides read and sent rows the filter turns down id 9, which plays a mail vetoed for
        // some other reason.
        NotificationGate gate([](const MailRow &row) { return row.unread == 0 && row.type == 0 && row.emailId != 9; });
        // The first batch of a profile only sets the mark.
        QVERIFY(gate.select(QStringLiteral("p"), {mail(3), mail(5)}).isEmpty());
        QCOMPARE(gate.mark(QStringLiteral("p")), std::optional<qint64>(5));
        // Later batches: only rows above the mark; read, sent and vetoed rows raise it.
        QCOMPARE(idsOf(gate.select(QStringLiteral("p"), {mail(4), mail(6), mail(7, 1), mail(8, 0, 1), mail(9)})),
                 QList<qint64>{6});
        // From the mark 5, row 4 is too low, 7 is read, 8 is sent and 9 is vetoed, which leaves 6.
        // The mark still goes to 9, the highest id in the batch, so a row filtered out once is not
        // announced by a later pass.
        QCOMPARE(gate.mark(QStringLiteral("p")), std::optional<qint64>(9));
        QVERIFY(gate.select(QStringLiteral("p"), {mail(2), mail(9)}).isEmpty());
        // A batch with nothing above the mark must not pull it back to a lower id.
        QCOMPARE(gate.mark(QStringLiteral("p")), std::optional<qint64>(9));
        // With delta a first batch is announced in full; profiles keep their own marks.
        QCOMPARE(idsOf(gate.select(QStringLiteral("q"), {mail(1, 0, 0, QStringLiteral("q")), mail(2, 1)}, true)),
                 QList<qint64>{1});
    }

    void bannersOffStillAdvanceMarks()
    {
        Service s;
        // Without the trailing delta argument the first batch is not announced; it sets the mark
        // of p to 1.
        syncWait(s.service->showFor(true, QStringLiteral("p"), std::nullopt, {mail(1)}));
        // With banners off nothing is shown, yet the mark moves on to 3. The next batch of 3 and 4
        // therefore announces 4 alone, and mails 2 and 3 do not turn up late once banners are back
        // on.
        syncWait(s.service->showFor(false, QStringLiteral("p"), std::nullopt, {mail(2), mail(3)}));
        QVERIFY(s.client->shown.isEmpty());
        syncWait(s.service->showFor(true, QStringLiteral("p"), std::nullopt, {mail(3), mail(4)}));
        QCOMPARE(s.client->shown.size(), 1);
        QCOMPARE(s.client->shown.first().payload, QStringLiteral("p|4"));
    }

    void decodePayload_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("profile");
        // An expected id of 0 means that decoding must give no result, and the profile column is
        // then not looked at. Zero is free for this use because a valid mail id is positive, which
        // the zero and negative rows check.
        QTest::addColumn<qint64>("mailId");
        // The last bar is the separator, so a profile id may itself contain bars.
        QTest::newRow("profile with a bar") << "a|b|42" << "a|b" << qint64(42);
        QTest::newRow("plain") << "p|7" << "p" << qint64(7);
        QTest::newRow("no profile") << "|42" << "" << qint64(0);
        QTest::newRow("zero") << "p|0" << "" << qint64(0);
        QTest::newRow("negative") << "p|-3" << "" << qint64(0);
        QTest::newRow("letters") << "p|x" << "" << qint64(0);
        QTest::newRow("empty") << "" << "" << qint64(0);
        QTest::newRow("no bar") << "p42" << "" << qint64(0);
    }
    void decodePayload()
    {
        QFETCH(QString, payload);
        QFETCH(QString, profile);
        QFETCH(qint64, mailId);
        const auto ref = NotificationService::decodePayload(payload);
        if (mailId == 0) {
            QVERIFY(!ref);
        } else {
            QVERIFY(ref);
            QCOMPARE(ref->profileId, profile);
            QCOMPARE(ref->emailId, mailId);
            // Encoding the two parts and decoding them again must give the same reference, also
            // when the profile contains a bar.
            QCOMPARE(NotificationService::decodePayload(NotificationService::encodePayload(profile, mailId)), ref);
        }
    }

    void ids_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("payload") << "profile-1|42";
        QTest::newRow("reminder") << "reminder|profile-1|42";
        // Many multiplications in a row, so any difference in how the hash overflows would show.
        QTest::newRow("long") << QString(500, QLatin1Char('z'));
        QTest::newRow("chinese") << QStringLiteral("实例|1");
    }
    void ids()
    {
        QFETCH(QString, text);
        const int id = NotificationService::hashId(text);
        // The id is a signed int, so the top bit of the hash has to be cleared. The empty text
        // hashes to 2166136261, which is above the int range; masked with 0x7FFFFFFF it becomes
        // 18652613.
        QVERIFY(id >= 0);
        // The byte-wise reference is compared for ASCII text only, where each character is one
        // byte. Latin-1 cannot hold the Chinese characters, so for that row just the sign of the
        // id is checked.
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            QCOMPARE(quint32(id), fnv1aBytes(text.toLatin1()) & 0x7FFFFFFFu);
        // Both ids are hashes of a text made from profile and mail id. The reminder prefix gives
        // the same mail a different text, so its reminder and its new-mail notification are told
        // apart.
        QCOMPARE(NotificationService::notificationId(QStringLiteral("p"), 5),
                 NotificationService::hashId(QStringLiteral("p|5")));
        QCOMPARE(NotificationService::reminderId(QStringLiteral("p"), 5),
                 NotificationService::hashId(QStringLiteral("reminder|p|5")));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QList<MailRow>>("rows");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("payload");
        MailRow empty = mail(11);
        empty.subject.clear();
        MailRow noName = mail(12);
        noName.name.clear();
        QTest::newRow("empty subject zh") << "zh" << QList<MailRow>{empty} << "Ann" << "(无主题)" << "p|11";
        QTest::newRow("empty subject en") << "en" << QList<MailRow>{empty} << "Ann" << "(无主题)" << "p|11";
        // Without a sender name the title falls back to the address.
        QTest::newRow("sender address") << "zh" << QList<MailRow>{noName} << "ann@example.com" << "mail 12" << "p|12";
        // Several mails become one notification with a count. The ids are out of order on purpose:
        // the payload must carry the highest, 23, and not the last in the list, 22.
        QTest::newRow("three zh") << "zh" << QList<MailRow>{mail(21), mail(23), mail(22)} << "新邮件" << "p：3 封新邮件"
                                  << "p|23";
        QTest::newRow("three en") << "en" << QList<MailRow>{mail(21), mail(23), mail(22)} << "New mail"
                                  << "p: 3 new messages" << "p|23";
    }
    void texts()
    {
        QFETCH(QString, locale);
        QFETCH(QList<MailRow>, rows);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, payload);
        Service s;
        s.service->setTexts(&lookupAppLocalizations(locale));
        // The final true asks for delta treatment. Without it this first batch would only set the
        // mark and there would be no text to compare.
        syncWait(s.service->showFor(true, QStringLiteral("p"), std::nullopt, rows, true));
        QCOMPARE(s.client->shown.size(), 1);
        const auto &shown = s.client->shown.first();
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.body, body);
        QCOMPARE(shown.payload, payload);
        // The same rule holds for a single mail and for a summary: the id is the hash of the
        // payload.
        QCOMPARE(shown.id, NotificationService::hashId(payload));
        QCOMPARE(shown.kind, NotificationKind::newMail);
        QCOMPARE(s.client->identity.appName, QStringLiteral("Tavrin Mail"));
    }

    void failuresAreSwallowed()
    {
        DebugLogCapture log;
        auto client = std::make_shared<RecordingNotificationClient>();
        client->failInit = true;
        FakeClock clock;
        auto service = std::make_shared<NotificationService>(client, clock);
        syncWait(service->init());
        // The second call must not reach the client again. The client counts an attempt before it
        // throws, so the count of 1 proves that.
        syncWait(service->init());
        QCOMPARE(client->inits, 1);
        QVERIFY(!service->isAvailable());
        QVERIFY(log.contains(QStringLiteral("通知：初始化失败，本次运行内不再尝试：")));
        QVERIFY(!syncWait(service->ensurePermission()));
        // With delta on, this mail would be due, so the empty list is down to the failed init and
        // not to the gate.
        syncWait(service->showFor(true, QStringLiteral("p"), std::nullopt, {mail(1)}, true));
        QVERIFY(client->shown.isEmpty());

        // A second service with a working init, so that the failure comes from show alone. It has
        // to end in the log and not in syncWait.
        Service s;
        s.client->failShow = true;
        syncWait(s.service->showFor(true, QStringLiteral("p"), std::nullopt, {mail(1)}, true));
        QVERIFY(log.contains(QStringLiteral("通知：弹出失败：")));
    }

    void clicksBeforeTheHandler()
    {
        Service s;
        // No handler is attached yet, so the service has to keep these clicks. Attaching one
        // delivers them in the order they came, without the payload that cannot be decoded.
        s.client->tap(QStringLiteral("p|1"));
        s.client->tap(QStringLiteral("garbage"));
        s.client->tap(QStringLiteral("q|2"));
        QList<MailRef> opened;
        s.service->attachOpenHandler([&](const MailRef &ref) { opened << ref; });
        QCOMPARE(opened, (QList<MailRef>{{QStringLiteral("p"), 1}, {QStringLiteral("q"), 2}}));
        // Once a handler is attached, a click reaches it at once.
        s.client->tap(QStringLiteral("r|3"));
        QCOMPARE(opened.size(), 3);

        // A launch by a click opens its mail as well.
        auto client = std::make_shared<RecordingNotificationClient>();
        // Set before init, so the payload is there whenever the service asks how the program was
        // launched.
        client->launch = QStringLiteral("p|9");
        FakeClock clock;
        auto service = std::make_shared<NotificationService>(client, clock);
        syncWait(service->init());
        QList<MailRef> launched;
        service->attachOpenHandler([&](const MailRef &ref) { launched << ref; });
        QCOMPARE(launched, (QList<MailRef>{{QStringLiteral("p"), 9}}));
    }

    void reminders()
    {
        DebugLogCapture log;
        QTemporaryDir dir;
        auto database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
        Service s;
        // A reminder can arrive in two ways: by the timer that scheduleReminder sets, or by the
        // ticker, which polls the database. The ticker presents through the same service, which is
        // how a reminder the timer has already shown is not shown twice.
        auto ticker = std::make_shared<ReminderTicker>(database, s.clock, [service = s.service](DbReminder reminder) {
            return service->presentReminder(std::move(reminder));
        });
        const QDateTime now = s.clock.nowUtc();
        const QDateTime t = now.addSecs(600);
        // Writes the database row only; the timer is set separately by scheduleReminder. Each step
        // below can so choose which of the two ways is open to a reminder.
        auto store = [&](qint64 emailId, const QDateTime &at) {
            syncWait(database->reminderDao().insert(QStringLiteral("p"), emailId, QStringLiteral("subject %1").arg(emailId),
                                                    QStringLiteral("Ann"), at, now));
        };

        // Scheduled for T: appears once at T; the poller marks it fired and shows nothing.
        store(1, t);
        s.service->scheduleReminder(1, QStringLiteral("p"), t, QStringLiteral("Ann"), QStringLiteral("subject 1"));
        // One second short of the 600, so nothing is due yet. The next 1000 ms land exactly on T,
        // which must already be enough.
        s.clock.advance(599'000);
        QVERIFY(s.client->shown.isEmpty());
        s.clock.advance(1000);
        QCOMPARE(s.client->shown.size(), 1);
        QCOMPARE(s.client->shown.first().id, NotificationService::reminderId(QStringLiteral("p"), 1));
        QCOMPARE(s.client->shown.first().kind, NotificationKind::reminder);
        QCOMPARE(s.client->shown.first().payload, QStringLiteral("p|1"));
        // The result is the number of reminders settled in this run, not of notifications shown:
        // the row is marked fired and counted although the list stays at one. The run after that
        // finds nothing left to do.
        QCOMPARE(syncWait(ticker->run()), 1);
        QCOMPARE(s.client->shown.size(), 1);
        QCOMPARE(syncWait(ticker->run()), 0);
        QVERIFY(syncWait(database->reminderDao().forMail(QStringLiteral("p"), 1)).first().firedAt.has_value());

        // A past instant is refused; the poller still shows the stored reminder.
        store(2, now.addSecs(-5));
        s.service->scheduleReminder(2, QStringLiteral("p"), now.addSecs(-5), QStringLiteral("Ann"), QStringLiteral("s"));
        QVERIFY(log.contains(QStringLiteral("通知：提醒排期失败：")));
        // The refused schedule leaves no timer behind, and the one for mail 1 is used up.
        QCOMPARE(s.clock.pendingTimers(), 0);
        QCOMPARE(syncWait(ticker->run()), 1);
        QCOMPARE(s.client->shown.size(), 2);
        // The body comes from the stored row. The text given to scheduleReminder was just "s", so
        // this notification is the poller's.
        QCOMPARE(s.client->shown.last().body, QStringLiteral("subject 2"));

        // A cancelled reminder never appears, neither by its timer nor by the poller.
        store(3, t.addSecs(60));
        s.service->scheduleReminder(3, QStringLiteral("p"), t.addSecs(60), QStringLiteral("Ann"), QStringLiteral("s"));
        syncWait(s.service->cancelReminder(QStringLiteral("p"), 3));
        QCOMPARE(s.client->cancelled.last(), NotificationService::reminderId(QStringLiteral("p"), 3));
        // The reminder was due 660 seconds after the start and the clock stands at 600, so an hour
        // more would set off any timer still alive.
        s.clock.advance(3'600'000);
        // The stored row is still found, counted and settled, but the number of notifications
        // stays at two.
        QCOMPARE(syncWait(ticker->run()), 1);
        QCOMPARE(s.client->shown.size(), 2);

        // A reminder the desktop refused stays unfired and comes back.
        store(4, s.clock.nowUtc());
        s.client->failShow = true;
        // A refused notification is not counted and its row stays due, so the next run, with the
        // desktop willing again, delivers it.
        QCOMPARE(syncWait(ticker->run()), 0);
        s.client->failShow = false;
        QCOMPARE(syncWait(ticker->run()), 1);
        QCOMPARE(s.client->shown.last().payload, QStringLiteral("p|4"));
    }

    void hostClickOpensTheMail()
    {
        auto client = std::make_shared<RecordingNotificationClient>();
        ListsWorld w({notificationClientProvider.overrideWithValue(std::shared_ptr<NotificationClient>(client))});
        // Declared after w, so on the way out the window is destroyed while the scope still
        // exists.
        QWidget window;
        w.scope->attachTo(&window);
        int shows = 0;
        auto *host = new NotificationHost(new QWidget, &window);
        host->setShowWindow([&] { ++shows; });
        // The host starts init by itself, and the tap callback is set only then, so the click has
        // to wait for it.
        QTRY_COMPARE_WITH_TIMEOUT(client->inits, 1, kWaitMs);
        w.scope->read(routerProvider)->setWindowWidth(800); // no detail pane: the mail's own page
        client->tap(QStringLiteral("p-1|42"));
        QCOMPARE(shows, 1);
        // Opening the mail also takes its notification off the desktop, under the id it was shown
        // with. The window is raised within the tap itself, while this step may finish later and
        // is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(client->cancelled, QList<int>{NotificationService::notificationId(QStringLiteral("p-1"), 42)},
                                  kWaitMs);
        QCOMPARE(w.scope->read(routerProvider)->location(), QStringLiteral("/mail/all/42?profile=p-1"));
    }

    // A batch the sync puts on the new-mail bus reaches the host as a record of the "newMail"
    // stream, and the host puts it on the desktop.
    void hostNotifiesNewMail()
    {
        auto client = std::make_shared<RecordingNotificationClient>();
        ListsWorld w({notificationClientProvider.overrideWithValue(std::shared_ptr<NotificationClient>(client))});
        QWidget window;
        w.scope->attachTo(&window);
        new NotificationHost(new QWidget, &window);
        QTRY_COMPARE_WITH_TIMEOUT(client->inits, 1, kWaitMs);
        // Declared before the subscription whose callback writes to it, so the list outlives the
        // listener.
        QList<NewMailRecord> records;
        const Subscription heard = w.scope->read(newMailProvider).listen([&](const NewMailRecord &r) { records << r; });
        MailRow row;
        row.profileId = QStringLiteral("p-1");
        row.emailId = 42;
        row.subject = QStringLiteral("Quarterly numbers");
        row.sendEmail = QStringLiteral("ann@example.com");
        row.name = QStringLiteral("Ann");
        row.createTime = w.clock.nowUtc();
        // The first batch of an instance only marks where new mail starts.
        MailRow older = row;
        older.emailId = 41;
        w.scope->read(newMailBusProvider)->publish(QStringLiteral("p-1"), {older});
        // The stream carries the first batch too; it is held back only on the way to the desktop.
        // Waiting for its record here keeps the two batches apart.
        QTRY_COMPARE_WITH_TIMEOUT(records.size(), 1, kWaitMs);
        w.scope->read(newMailBusProvider)->publish(QStringLiteral("p-1"), {row});
        QTRY_COMPARE_WITH_TIMEOUT(records.size(), 2, kWaitMs);
        QCOMPARE(records.last().profileId, QStringLiteral("p-1"));
        QCOMPARE(records.last().mails.size(), 1);
        QCOMPARE(records.last().mails.first().emailId, 42);
        // Two records but one notification: mail 41 set the mark and 42 is above it.
        QTRY_COMPARE_WITH_TIMEOUT(client->shown.size(), 1, kWaitMs);
        QCOMPARE(client->shown.first().payload, QStringLiteral("p-1|42"));
    }

    void badge()
    {
        // The unread total follows TestTotal here, so the test can move the number without storing
        // any mail.
        ListsWorld w({totalUnreadProvider.overrideWith([](Ref &ref) { return ref.watch(testTotalProvider); })});
        QWidget window;
        w.scope->attachTo(&window);
        QList<qint64> sent;
        auto *host = new IconBadgeHost(new QWidget, &window);
        host->setSender([&](qint64 count) { sent << count; });
        QTRY_COMPARE_WITH_TIMEOUT(sent, QList<qint64>{3}, kWaitMs);
        w.scope->read(testTotalProvider.notifier)->set(3);
        // Each value is flushed on its own, so that the host sees every step and not just the
        // last.
        w.scope->flush();
        w.scope->read(testTotalProvider.notifier)->set(0);
        w.scope->flush();
        w.scope->read(testTotalProvider.notifier)->set(-2);
        w.scope->flush();
        // Four values lead to two sends: the starting 3 goes out, the second 3 is no change, 0
        // goes out, and -2 counts as 0 and so is no change either.
        QCOMPARE(sent, (QList<qint64>{3, 0}));
    }

    void failedStartUpSendsCountsOnly()
    {
        auto client = std::make_shared<RecordingNotificationClient>();
        ListsWorld w({notificationClientProvider.overrideWithValue(std::shared_ptr<NotificationClient>(client))});
        // Set before the window is attached and the hosts are built, so they meet a failed start
        // from the beginning.
        w.data->failure = BootstrapFailure{QStringLiteral("本地数据打不开"), {}};
        QWidget window;
        w.scope->attachTo(&window);
        QList<qint64> sent;
        auto *badge = new IconBadgeHost(new NotificationHost(new QWidget), &window);
        badge->setSender([&](qint64 count) { sent << count; });
        QTRY_COMPARE_WITH_TIMEOUT(sent, QList<qint64>{0}, kWaitMs);
        // The check is that something does not happen, so a few rounds of the event loop give a
        // late init the chance to run before the count is read.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(client->inits, 0);
    }

    // The scheduler against the fake orvale server: the first pass stores what is there and
    // sets the gate's mark; the first new mail after it is announced, and so is the next, and
    // a click opens it.
    void syncPassAnnouncesNewMail()
    {
        auto client = std::make_shared<RecordingNotificationClient>();
        ListsWorld w({notificationClientProvider.overrideWithValue(std::shared_ptr<NotificationClient>(client))});
        const auto member = w.addMember(QStringLiteral("bo@orvale.test"));
        // Puts a mail on the server before the first pass, so that the gate has an id to take its
        // mark from.
        w.serveMail(member, member.accountId);
        QWidget window;
        w.scope->attachTo(&window);
        new NotificationHost(new QWidget, &window);
        QTRY_COMPARE_WITH_TIMEOUT(client->inits, 1, kWaitMs);

        auto scheduler = w.scope->read(syncSchedulerProvider);
        syncWait(scheduler->start({member.profile}));
        // Asks for a refresh and then polls until a pass has succeeded and none is running. The
        // success time is compared with the one from before, since otherwise the previous pass
        // would satisfy the wait at once. The engine is looked up again on each poll and may be
        // absent.
        const auto pass = [&] {
            const auto engine = scheduler->engineFor(member.profile.id);
            const auto before = engine ? engine->lastSuccessAt() : std::nullopt;
            syncWait(scheduler->refreshNow(member.profile.id));
            return QTest::qWaitFor(
                [&] {
                    // The fake clock moves only when told to, so each poll turns it on by a second
                    // to let timed work in the scheduler come due.
                    w.clock.advance(1000);
                    w.scope->flush();
                    const auto e = scheduler->engineFor(member.profile.id);
                    return e && e->lastSuccessAt() && e->lastSuccessAt() != before && !scheduler->isPassRunning();
                },
                kWaitMs);
        };
        QVERIFY(pass());
        const qint64 first = w.serveMail(member, member.accountId);
        QVERIFY(pass());
        QVERIFY(first > 0);
        // Exactly one notification also proves that the mail already there at the first pass was
        // not announced.
        QTRY_COMPARE_WITH_TIMEOUT(client->shown.size(), 1, kWaitMs);
        QCOMPARE(client->shown.first().payload, NotificationService::encodePayload(member.profile.id, first));
        const qint64 second = w.serveMail(member, member.accountId);
        QVERIFY(pass());
        QTRY_COMPARE_WITH_TIMEOUT(client->shown.size(), 2, kWaitMs);
        QCOMPARE(client->shown.last().payload, NotificationService::encodePayload(member.profile.id, second));
        QCOMPARE(client->shown.last().title, QStringLiteral("Sender"));
        w.scope->read(routerProvider)->setWindowWidth(800);
        // The click reuses the payload the desktop was given, which closes the loop from a synced
        // mail to its page.
        client->tap(client->shown.last().payload);
        QCOMPARE(w.scope->read(routerProvider)->location(),
                 QStringLiteral("/mail/all/%1?profile=%2").arg(second).arg(member.profile.id));
        // Waited for while w is still alive, as the scheduler works with the clock and the server
        // that belong to it.
        syncWait(scheduler->dispose());
    }
};

LETTRA_TEST_MAIN(tst_notify, TestNotify)
#include "tst_notify.moc"
