// The compose state holder: initial state, recipients, sender, keeping or dropping the draft,
// sending, queueing and where failures go.
#include "features/compose/compose_controller.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/error/app_exception.h"
#include "features/compose/html/document_codec.h"
#include "l10n/app_localizations.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "support/lettra_test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// The provider scope is given this object's address, so it lives at namespace scope and outlasts
// each scope the tests build. The English texts the tests expect depend on it.
const AppLocalizationsEn en;

Profile profile(const QString &id)
{
    Profile p;
    p.id = id;
    p.name = QStringLiteral("name of ") + id;
    return p;
}

MailboxAccount box(qint64 id, const QString &email, const QString &name = {})
{
    MailboxAccount a;
    a.accountId = id;
    a.email = email;
    a.name = name;
    return a;
}

// Tests pick senders by position: group 0 is p1 with accounts 1 and 2, group 1 is p2 with account
// 5. Reordering the entries changes which mailbox a test selects.
QList<SenderGroup> senderGroups()
{
    return {SenderGroup{profile("p1"), {box(1, "me@one.test", "Me"), box(2, "other@one.test")}},
            SenderGroup{profile("p2"), {box(5, "me@two.test")}}};
}

// Runs plain text through the document codec, because the controller takes the body in encoded
// form and not as raw text.
QString bodyOf(const QString &text) { return DocumentCodec::encode(DocumentCodec::fromPlainText(text)); }

// The sending side, scripted: records what was asked and fails as told.
struct FakeSending {
    // Entries are in call order, so a failed direct send followed by an outbox write reads
    // "sendNow:p1", "pending".
    QStringList calls;
    QList<SendPayload> payloads;
    QString lastError;
    std::chrono::milliseconds delay{0};
    // Null means the direct send succeeds. Otherwise it is rethrown after the call is recorded,
    // progress is reported and the gate has opened.
    std::exception_ptr sendFailure;
    // Shared by the three outbox functions. Each records its call before throwing, so `calls`
    // shows the attempted write even when it fails.
    std::exception_ptr outboxFailure;
    std::shared_ptr<Completer<bool>> gate; // holds a direct send open

    // The callbacks capture `this` and read the script fields when they run, so a test can set a
    // failure or a gate after the services are built. In return this object has to stay at its
    // address while the callbacks are in use.
    ComposeSending sending()
    {
        ComposeSending s;
        s.sendNow = [this](SendPayload p, QString profileId, std::function<void(qint64, qint64)> progress,
                           std::function<void(qint64)>, std::optional<qint64>) -> QCoro::Task<void> {
            calls << "sendNow:" + profileId;
            payloads << p;
            progress(50, 100);
            if (gate) {
                // The local copy keeps the completer alive while the coroutine is suspended, even
                // if `gate` is replaced in the meantime.
                auto held = gate;
                auto wait = held->future();
                co_await wait;
            }
            if (sendFailure)
                std::rethrow_exception(sendFailure);
        };
        s.enqueueScheduled = [this](SendPayload p, std::chrono::milliseconds d, QString) -> QCoro::Task<void> {
            calls << "scheduled";
            payloads << p;
            delay = d;
            if (outboxFailure)
                std::rethrow_exception(outboxFailure);
            co_return;
        };
        s.enqueue = [this](SendPayload p, QString) -> QCoro::Task<void> {
            calls << "pending";
            payloads << p;
            if (outboxFailure)
                std::rethrow_exception(outboxFailure);
            co_return;
        };
        s.enqueueUnknownResult = [this](SendPayload p, QString, QString error) -> QCoro::Task<void> {
            calls << "unknown";
            payloads << p;
            lastError = error;
            if (outboxFailure)
                std::rethrow_exception(outboxFailure);
            co_return;
        };
        return s;
    }
};

} // namespace

// Runs the real compose controller against a real database file, with only the sending side, the
// quota loader and the surrounding providers replaced. init() builds the database, the services
// and the provider scope in that order; open() subscribes to a page and lets its start-up work
// finish; the tests then drive the controller and compare its state, the calls recorded by the
// fake and the rows in the database. cleanup() takes things down in the reverse direction, so that
// late work still finds its database.
class TestComposeController : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Numbers the database folder: db1, db2 and so on. init() runs for each data row too, so no
    // row sees the drafts or recipient history of an earlier one.
    int _seq = 0;
    std::shared_ptr<AppDatabase> _db;
    // Held as non-const so that a test can still change a setting such as `sendDelay` after
    // init(); the scope holds the same object through a const pointer.
    std::shared_ptr<ComposeServices> _services;
    FakeSending _sending;
    int _quotaLoads = 0;
    QStringList _quotaProfiles;
    std::unique_ptr<ProviderScope> _scope;
    // Stands for the open page. Cancelling it is how a test closes the page without going through
    // closeComposePage().
    Subscription _page;

    LocalDao &dao() { return _db->localDao(); }

    // Page steps can alternate between database work and event-loop continuations, so a single
    // pass may leave a follow-up waiting. Each round does an empty read and then drains events.
    // The count of four is fixed, so a longer chain of steps may need more rounds.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            syncWait(_db->database().read([](SqliteConnection &) {}));
            drainEvents();
        }
    }

    // Opens a page with `args` and lets its start-up steps run.
    std::shared_ptr<ComposeController> open(const ComposeArgs &args)
    {
        // Subscribing comes before reading the notifier, so the controller returned below already
        // has a listener and stays in the scope after this function returns.
        _page = _scope->listen(composeControllerProvider(args), [](const ComposeState &) {});
        auto controller = _scope->read(composeControllerProvider(args).notifier);
        settle();
        return controller;
    }

    // Fills in what the checks before sending ask for, a recipient and a body, plus a subject by
    // which the tests recognise the content later.
    std::shared_ptr<ComposeController> filledPage(const ComposeArgs &args = {.profileId = QStringLiteral("p1")})
    {
        auto c = open(args);
        c->addRecipient("a@x.test");
        c->setSubject("Hello");
        c->setBody(bodyOf("Body text"), c->state().bodyRevision, true);
        return c;
    }

private slots:
    void init()
    {
        ++_seq;
        _db = std::make_shared<AppDatabase>(_dir.filePath(QStringLiteral("db%1/orvale.sqlite").arg(_seq)));
        // Assigns into the existing member, so its address stays the same, and clears the script
        // of the previous test before the callbacks are taken from it.
        _sending = FakeSending{};
        _quotaLoads = 0;
        _quotaProfiles.clear();
        _services = std::make_shared<ComposeServices>();
        // An aliasing pointer: it points at the DAO but shares ownership of the database, so
        // whoever holds it keeps the database alive even after `_db` is reset.
        _services->dao = std::shared_ptr<LocalDao>(_db, &_db->localDao());
        _services->send = _sending.sending();
        // With no delay send() goes straight to `sendNow`; a positive delay takes the
        // `enqueueScheduled` route instead.
        _services->sendDelay = std::chrono::milliseconds(0);
        // Records who asked, so tests can tell a reload for another profile from no reload. The
        // default quota it returns does not block sending.
        _services->loadQuota = [this](QString profileId) -> QCoro::Task<std::optional<SendQuota>> {
            ++_quotaLoads;
            _quotaProfiles << profileId;
            co_return SendQuota{};
        };
        _scope = std::make_unique<ProviderScope>(std::vector<Override>{
            l10nProvider.overrideWithValue(&en),
            currentProfileIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("p1"))),
            composeSendersProvider.overrideWithValue(senderGroups()),
            composeServicesProvider.overrideWithValue(std::shared_ptr<const ComposeServices>(_services)),
            composeProfileInfoProvider.overrideWith(
                [](Ref &, const QString &id) { return ComposeProfileInfo{"name of " + id, "https://oss.test"}; }),
        });
    }

    void cleanup()
    {
        // The order matters: the page and the scope go first, then the events they left behind are
        // drained while `_db` is still held, and only then is it released.
        _page.cancel();
        _scope.reset();
        drainEvents();
        _db.reset();
        drainEvents();
    }

    void initialStateAndRecipients()
    {
        MailRow mail;
        mail.emailId = 42;
        mail.profileId = "p1";
        mail.sendEmail = "x@x.test";
        mail.subject = "Plans";
        mail.text = "hello";
        mail.recipient = {{"ME@one.test", {}}, {"y@x.test", {}}};
        auto c = open({.mode = ComposeMode::replyAll, .sourceMail = mail});
        ComposeState s = c->state();
        QCOMPARE(s.profileId, QStringLiteral("p1"));
        QCOMPARE(s.profileName, QStringLiteral("name of p1"));
        QCOMPARE(s.sender->account.email, QStringLiteral("me@one.test"));
        QCOMPARE(s.recipients, (QStringList{"x@x.test", "y@x.test"})); // without the own address
        QCOMPARE(s.subject, QStringLiteral("Re: Plans"));
        // Prefilled recipients and subject do not count as an edit; the page becomes dirty only
        // through the changes below.
        QVERIFY(!s.dirty);
        QCOMPARE(_quotaProfiles, QStringList{"p1"});

        c->addRecipients({"z@x.test", "z@x.test", "Z@X.TEST"});
        c->addRecipient("  X@X.test ");
        QCOMPARE(c->state().recipients, (QStringList{"x@x.test", "y@x.test", "z@x.test"}));
        c->setRecipientInput("Y@x.test w@x.test");
        QCOMPARE(c->state().effectiveRecipients(), (QStringList{"x@x.test", "y@x.test", "z@x.test", "w@x.test"}));
        c->setRecipientInput("v@x.test word");
        // Committing takes the valid address, returns the words that are not addresses and empties
        // the input. The list is now x, y, z and v, and removing v leaves the three checked below.
        QCOMPARE(c->commitRecipientInput(), QStringList{"word"});
        QCOMPARE(c->state().recipients.last(), QStringLiteral("v@x.test"));
        QVERIFY(c->state().recipientInput.isEmpty());
        c->removeRecipients({" V@X.TEST "});
        QCOMPARE(c->state().recipients.size(), 3);
        QVERIFY(c->state().dirty);
    }

    void senderOfAnotherProfileRefreshesQuotaAndSuggestions()
    {
        auto c = open({.profileId = QStringLiteral("p1")});
        syncWait(dao().recordRecipients("p2", {{"friend@two.test", "Friend"}}));
        QCOMPARE(_quotaLoads, 1);
        // Moving between mailboxes of one profile must not load the quota again, so the count
        // stays at 1; only the move to p2 further down adds a second load.
        c->setSender(senderGroups()[0].options()[1]); // same profile
        settle();
        QCOMPARE(_quotaLoads, 1);
        QVERIFY(c->state().recipientSuggestions.isEmpty());
        c->setSender(senderGroups()[1].options()[0]);
        settle();
        QCOMPARE(_quotaProfiles, (QStringList{"p1", "p2"}));
        QCOMPARE(c->state().recipientSuggestions, (QList<RecipientSuggestion>{{"friend@two.test", "Friend"}}));
    }

    void sendDisabledReasons()
    {
        auto c = open({.profileId = QStringLiteral("p1")});
        QVERIFY(c->state().canSendNow());
        c->syncSenderGroups({});
        QCOMPARE(c->state().sendDisabledReason(), QStringLiteral("No usable sender mailbox"));
        // Works on a copy of the state, so each reason can be set up alone. The reasons come in
        // order: no mailbox at all, then mailboxes but no usable sender, then a known quota with 3
        // of 3 used.
        ComposeState s = c->state();
        s.senderGroups = senderGroups();
        QCOMPARE(s.sendDisabledReason(), QStringLiteral("Sender address unavailable"));
        s.sender = senderGroups()[0].options()[0];
        s.quota.known = true;
        s.quota.limit = 3;
        s.quota.used = 3;
        QCOMPARE(s.sendDisabledReason(), QStringLiteral("Sending quota used up"));
    }

    // A reopened draft comes back with its sender, content and surviving attachments.
    void restoredDraftKeepsItsSender()
    {
        const QString file = _dir.filePath("kept.pdf");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.close();
        DraftValues v;
        v.profileId = "p1";
        v.accountEmail = "other@one.test";
        v.recipientsJson = R"(["a@x.test"])";
        v.subject = "Draft";
        v.content = bodyOf("draft body");
        // The second path is not created, so one attachment is left after restoring. Its size of 5
        // is that of the file written above, not a value stored in the draft.
        v.attachmentPaths = {file, _dir.filePath("gone.pdf")};
        const qint64 id = syncWait(dao().saveDraft(std::nullopt, v));
        auto c = open({.profileId = QStringLiteral("p1"), .draftId = id});
        const ComposeState s = c->state();
        // The draft stores only the sender's address; account 2 is found by matching it against
        // the sender groups, in place of the default account 1.
        QCOMPARE(s.sender->account.accountId, qint64(2));
        QCOMPARE(s.subject, QStringLiteral("Draft"));
        QCOMPARE(s.recipients, QStringList{"a@x.test"});
        QCOMPARE(s.bodyRevision, 1);
        QCOMPARE(s.attachments.size(), 1);
        QCOMPARE(s.attachments[0].size, qint64(5));
        QCOMPARE(s.attachments[0].contentType, QStringLiteral("application/pdf"));
        QCOMPARE(s.draftId, id);
    }

    void closingKeepsOnlyPagesWithContent_data()
    {
        QTest::addColumn<bool>("subjectOnly");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing entered: deleted") << false << false;
        QTest::newRow("a subject: kept, page record gone") << true << true;
    }

    void closingKeepsOnlyPagesWithContent()
    {
        QFETCH(bool, subjectOnly);
        QFETCH(bool, kept);
        const qint64 id = syncWait(dao().createComposeDraft("p1"));
        auto c = open({.profileId = QStringLiteral("p1"), .draftId = id, .fresh = true});
        QCOMPARE(c->state().draftId, id);
        if (subjectOnly)
            c->setSubject("only this");
        syncWait(c->closeComposePage());
        QCOMPARE(syncWait(dao().findDraft(id)).has_value(), kept);
        settle();
        Subscription sub;
        QList<DbDraft> open;
        sub = dao().watchOpenDrafts().listen([&](const QList<DbDraft> &v) { open = v; });
        settle();
        // Holds for both rows: a draft kept for its subject stays in the database but is no longer
        // listed as an open page.
        QVERIFY(open.isEmpty());
    }

    void sendRoutes_data()
    {
        // An index into the `failures` array of sendRoutes(), so both lists must keep the same
        // order.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("outbox");
        QTest::addColumn<QString>("notice");
        const QString network = "No network — saved to Outbox and will retry automatically";
        const QString unknown =
            "Send result unknown — the server may already have it. Check the Outbox before resending.";
        const QString editor = "Your message is still in the editor — fix it and try again";
        // A mail that did not go out is queued for a retry, one that may have reached the server
        // is stored as unknown so it is not sent twice, and a refusal leaves it in the editor with
        // no outbox entry. The notice has two lines: what failed, then what became of the mail.
        QTest::newRow("network: pending") << 0 << "pending" << QString::fromUtf8("网络不可用\n") + network;
        QTest::newRow("sign-in ended: pending") << 1 << "pending" << "Session expired, sign in again\n" + network;
        QTest::newRow("time-out: unknown") << 2 << "unknown" << QString::fromUtf8("请求超时\n") + unknown;
        QTest::newRow("server: unknown") << 3 << "unknown" << "bad gateway\n" + unknown;
        QTest::newRow("refused: editor") << 4 << "" << "refused\n" + editor;
        // An exception type the application does not know proves nothing about delivery, so it
        // takes the cautious route of an unknown result.
        QTest::newRow("not ours: unknown") << 5 << "unknown" << "weird\n" + unknown;
    }

    void sendRoutes()
    {
        QFETCH(int, kind);
        QFETCH(QString, outbox);
        QFETCH(QString, notice);
        const std::exception_ptr failures[] = {
            std::make_exception_ptr(NetworkException()),
            std::make_exception_ptr(AuthExpiredException("expired")),
            std::make_exception_ptr(TimeoutException()),
            std::make_exception_ptr(ServerException("bad gateway")),
            std::make_exception_ptr(ApiException("refused", 500)),
            std::make_exception_ptr(std::runtime_error("weird")),
        };
        _sending.sendFailure = failures[kind];
        auto c = filledPage();
        syncWait(c->send());
        settle();
        // The direct send is tried once, followed by at most one outbox write. For the refused
        // mail the list ends after "sendNow:p1".
        QStringList expected{"sendNow:p1"};
        if (!outbox.isEmpty())
            expected << outbox;
        QCOMPARE(_sending.calls, expected);
        const ComposeState s = c->state();
        QVERIFY(!s.busy);
        QCOMPARE(s.notice, notice);
        QVERIFY(s.noticeIsError);
        QCOMPARE(s.subject, QStringLiteral("Hello")); // the content stays
        QVERIFY(s.draftId); // saved before the outbox is touched
        QCOMPARE(syncWait(dao().findDraft(*s.draftId))->subject, QStringLiteral("Hello"));
        if (outbox == "unknown")
            QCOMPARE(_sending.lastError, s.problems.join(QString::fromUtf8("；")));
    }

    // An outbox write that fails with something else than an application error still ends the
    // busy state and says what happened.
    void outboxWriteFailureOfAnyKindEndsBusy()
    {
        // The network failure leads to the pending route, whose write then throws a plain
        // runtime_error, so two failures follow each other within one send().
        _sending.sendFailure = std::make_exception_ptr(NetworkException());
        _sending.outboxFailure = std::make_exception_ptr(std::runtime_error("disk on fire"));
        auto c = filledPage();
        syncWait(c->send());
        QVERIFY(!c->state().busy);
        QVERIFY(c->state().notice->contains("disk on fire"));
    }

    void checksBeforeSending()
    {
        auto c = open({.profileId = QStringLiteral("p1")});
        syncWait(c->send());
        // Both problems are reported together; the check does not stop at the first one.
        QCOMPARE(c->state().problems, (QStringList{"Add at least one recipient", "The message body can't be empty"}));

        c = filledPage();
        const QString path = _dir.filePath("report.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("abc");
        f.close();
        c->addAttachments(attachmentsOfPaths({path}));
        // Removed only after it was attached, so it is the check at send time that has to notice
        // the missing file.
        QVERIFY(QFile::remove(path));
        syncWait(c->send());
        QCOMPARE(c->state().problems, QStringList{"Attachment is no longer on this device: report.pdf"});
        // Covers both attempts above: a failed check reaches neither the direct send nor the
        // outbox.
        QVERIFY(_sending.calls.isEmpty());
        QVERIFY(!c->state().busy);
    }

    void attachmentSizesAreReadAgainAtSend()
    {
        const QString path = _dir.filePath("grows.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("abc");
        f.close();
        auto c = filledPage();
        c->addAttachments(attachmentsOfPaths({path}));
        // The attachment was added at 3 bytes and the file now grows by 4, so the payload must
        // carry 7.
        QVERIFY(f.open(QIODevice::Append));
        f.write("defg");
        f.close();
        syncWait(c->send());
        QCOMPARE(_sending.payloads.first().attachments.first().size, qint64(7));
    }

    void queuedNoticeRoundsUpToMinutes()
    {
        // 61 seconds is just over one minute, and the notice says 2 min: rounding down would
        // promise the mail too early.
        _services->sendDelay = std::chrono::milliseconds(61'000);
        auto c = filledPage();
        syncWait(c->send());
        QCOMPARE(_sending.calls, QStringList{"scheduled"});
        QCOMPARE(_sending.delay, std::chrono::milliseconds(61'000));
        QCOMPARE(c->state().notice,
                 QStringLiteral("Queued — sending in 2 min. You can cancel it from the send queue bar."));
        QVERIFY(c->state().subject.isEmpty());
        _sending.calls.clear();
        // The other account gives this page different arguments from the first one. The 61-second
        // delay is still set, so a direct call here shows that sendImmediately() passes it by.
        c = filledPage({.profileId = QStringLiteral("p1"), .accountId = 2});
        syncWait(c->sendImmediately());
        QCOMPARE(_sending.calls, QStringList{"sendNow:p1"});
    }

    void successEmptiesThePageAndRemovesTheDraft()
    {
        const qint64 id = syncWait(dao().createComposeDraft("p1"));
        auto c = filledPage({.profileId = QStringLiteral("p1"), .draftId = id, .fresh = true});
        // Read before sending, because emptying the page replaces the body and raises the revision
        // by exactly one.
        const int revision = c->state().bodyRevision;
        syncWait(c->send());
        const ComposeState s = c->state();
        QCOMPARE(s.notice, QStringLiteral("Sent"));
        QVERIFY(s.recipients.isEmpty() && s.subject.isEmpty() && s.body.isEmpty() && s.attachments.isEmpty());
        QCOMPARE(s.bodyRevision, revision + 1);
        QVERIFY(!s.draftId && !s.dirty && !s.busy);
        QCOMPARE(syncWait(dao().findDraft(id)), std::nullopt);
        const auto history = syncWait(dao().suggestRecipients("p1", "a@x"));
        QCOMPARE(history.size(), 1);
    }

    // The page closes while its mail is on the way: once delivered, the recipients are still
    // recorded and the draft still removed.
    void aMailSentAfterItsPageClosedLosesItsDraft()
    {
        const qint64 id = syncWait(dao().createComposeDraft("p1"));
        const ComposeArgs args{.profileId = QStringLiteral("p1"), .draftId = id, .fresh = true};
        auto c = filledPage(args);
        // Set before send() so that the fake stops at it. The task is not awaited yet, and the
        // page is already busy when send() returns.
        _sending.gate = std::make_shared<Completer<bool>>();
        auto sending = c->send();
        QVERIFY(c->state().busy);
        std::weak_ptr<ComposeController> weak = c;
        c.reset();
        _page.cancel();
        // Lets the scope act on the cancelled subscription. The controller must be gone from it
        // before the gate opens, or the test would only repeat the case of an open page.
        _scope->flush();
        QVERIFY(!_scope->contains(composeControllerProvider(args)));
        _sending.gate->complete(true);
        syncWait(std::move(sending));
        QCOMPARE(syncWait(dao().findDraft(id)), std::nullopt);
        QCOMPARE(syncWait(dao().suggestRecipients("p1", "a@x")).size(), 1);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
LETTRA_TEST_GUILESS_MAIN(tst_compose_controller, TestComposeController)
#include "tst_compose_controller.moc"
