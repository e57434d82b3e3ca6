// The suggestion session: fetching a missing body, the action pool and ids handed to the task,
// the run's end (parsed, unreadable, failed), restart and adopting a kept result, disposal
// during a fetch.
#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "features/suggest/suggest_dock.h"
#include "features/suggest/suggest_flow.h"
#include "features/suggest/suggest_session.h"
#include "platform/state/provider_scope.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "support/lettra_test_main.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Parses as a readable suggestion, so a run that streams it ends in done. fetchesMissingBody
// compares the summary word for word, so the two must change together.
const QString answer = QStringLiteral(
    R"({"summary":"Wants the plan","points":["Due Friday"],"actions":[{"action":"reply","reason":"asks"},{"action":"none","reason":""}]})");

// Takes the list by value on purpose: the generator's frame outlives the call, and a reference to
// the caller's list could dangle after the first pause. An empty list ends the stream without a
// piece.
QCoro::AsyncGenerator<QString> chunks(QStringList pieces)
{
    for (const QString &piece : pieces) {
        // The pause before each piece keeps the answer from arriving inside start() or restart(),
        // so a test can still see the analyzing stage before it waits for done.
        auto pausing = Clock::system().sleep(1);
        co_await pausing;
        QString value = piece;
        co_yield value;
    }
}

// A scripted suggestion task: records each call and streams its answer (or refuses).
struct FakeTask {
    // Input text and action ids per call, in call order. Refused calls are recorded too, because
    // the append comes before the refusal check.
    QList<QPair<QString, QStringList>> calls;
    QStringList pieces{answer};
    std::optional<QString> refuse;

    // The returned callable holds `this`, so the FakeTask must outlive the session; the tests
    // declare it first for that reason. The fields are read when the task is called, not when
    // start() hands out the callable.
    SuggestStart start()
    {
        return [this](QString input, QStringList ids) -> QCoro::Task<AiStart> {
            calls.append({input, ids});
            if (refuse)
                co_return AiStart::refused(*refuse);
            co_return AiStart::running(managedAiStream(chunks(pieces)));
        };
    }
};

MailRow row(bool full)
{
    MailRow mail;
    mail.emailId = 3;
    mail.profileId = QStringLiteral("p");
    mail.subject = QStringLiteral("Plan");
    // Zero means the mail is still unread, the reverse of what the field name suggests; that is
    // why markRead turns up in the expected action pools.
    mail.unread = 0;
    // Without a full body the text stays unset as well, and a session built on such a row begins
    // in the fetching stage.
    mail.hasFullBody = full;
    if (full)
        mail.text = QStringLiteral("Please send the plan.");
    return mail;
}

} // namespace

// Qt Test finds the private slots through the meta-object, hence the .moc include at the end. A
// slot with a `_data` partner runs once for each row that partner adds.
class TestSuggestSession : public QObject {
    Q_OBJECT
private slots:
    // The Completer holds the fetch open, so the test can look at the session before and after the
    // body arrives.
    void fetchesMissingBody()
    {
        FakeTask task;
        Completer<std::optional<MailRow>> fetched;
        int refreshes = 0;
        SuggestSession session(task.start(), [&]() -> QCoro::Task<std::optional<MailRow>> {
            ++refreshes;
            auto waiting = fetched.future();
            co_return co_await waiting;
        }, row(false), true);
        // The stage is chosen at construction from the row, before start() is called.
        QCOMPARE(session.stage(), SuggestStage::fetching);
        QSignalSpy stages(&session, &SuggestSession::stageChanged);
        startDetached(session.start());
        // start() runs up to the pending fetch without returning to the event loop, so the count
        // is checked with no wait.
        QCOMPARE(refreshes, 1);
        QCOMPARE(session.stage(), SuggestStage::fetching);
        QVERIFY(task.calls.isEmpty());
        fetched.complete(row(true));
        QTRY_COMPARE(session.stage(), SuggestStage::done);
        // The changes are analyzing and done. Fetching is not signalled, since the session was
        // already in that stage when start() ran.
        QCOMPARE(stages.count(), 2);
        QCOMPARE(stages.at(0).at(0).value<SuggestStage>(), SuggestStage::analyzing);
        QCOMPARE(task.calls.size(), 1);
        // The text exists only in the fetched row, so this shows that the input was built after
        // the fetch and not from the row given to the constructor.
        QVERIFY(task.calls.first().first.endsWith(QStringLiteral("Please send the plan.")));
        // Body present, unread, stars supported: the full pool in its order.
        QCOMPARE(task.calls.first().second, QStringList({"reply", "forward", "remind", "delete", "markRead", "star", "none"}));
        QVERIFY(session.result() && session.result()->readable);
        QCOMPARE(session.result()->suggestion.summary, QStringLiteral("Wants the plan"));
    }

    void failedFetchStillRuns()
    {
        FakeTask task;
        SuggestSession session(task.start(), []() -> QCoro::Task<std::optional<MailRow>> {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine.
            // Without it the exception would leave the call itself instead of being carried by the
            // returned task.
            throw std::runtime_error("offline");
            co_return std::nullopt;
        }, row(false), false);
        startDetached(session.start());
        QTRY_COMPARE(session.stage(), SuggestStage::done);
        // No body: neither reply nor forward; no stars.
        QCOMPARE(task.calls.first().second, QStringList({"remind", "delete", "markRead", "none"}));
        // An input is still built when the fetch fails; it just holds no body characters.
        QCOMPARE(session.input()->includedChars, 0);
    }

    void restartAndAdopt()
    {
        FakeTask task;
        int refreshes = 0;
        SuggestSession session(task.start(), [&]() -> QCoro::Task<std::optional<MailRow>> {
            ++refreshes;
            co_return std::nullopt;
        }, row(true), true);
        // A row with its full body skips fetching, so the refresh callback stays uncalled, as the
        // zero count below confirms.
        QCOMPARE(session.stage(), SuggestStage::analyzing);
        startDetached(session.start());
        QTRY_COMPARE(session.stage(), SuggestStage::done);
        QCOMPARE(refreshes, 0);

        QSignalSpy stages(&session, &SuggestSession::stageChanged);
        startDetached(session.restart());
        // restart() drops the old result and signals analyzing before it returns. The count is
        // exactly one because the new answer is still held back by the pause in chunks().
        QCOMPARE(stages.count(), 1);
        QCOMPARE(session.stage(), SuggestStage::analyzing);
        QVERIFY(!session.result());
        QTRY_COMPARE(session.stage(), SuggestStage::done);
        QCOMPARE(task.calls.size(), 2);

        // A kept result: done at once, no run, no model call.
        SuggestSession kept(task.start(), {}, row(false), true);
        // Built from a full row while the session holds one without a body, so the comparison
        // below can succeed only if the session returns the input it was handed.
        const SuggestInput input = SuggestInput::build(row(true));
        kept.adoptResult(input, SuggestionParseResult::parsed(Suggestion{QStringLiteral("kept"), {}, {}}));
        QCOMPARE(kept.stage(), SuggestStage::done);
        QVERIFY(!kept.run());
        QCOMPARE(kept.input(), std::optional<SuggestInput>(input));
        QCOMPARE(task.calls.size(), 2);
    }

    // All three rows end in failed. They differ in whether a result survives: text that cannot be
    // parsed is kept, while a refusal or a blank answer leaves just the run's error.
    void endings_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("keepsUnreadable");
        QTest::newRow("refused") << QStringList() << QStringLiteral("还没有配置 AI") << false;
        // Two spaces count as no answer at all, so this row expects the empty-answer message and
        // not an unreadable result.
        QTest::newRow("empty answer") << QStringList{QStringLiteral("  ")} << QString() << false;
        QTest::newRow("unreadable answer") << QStringList{QStringLiteral("I cannot help with that.")} << QString()
                                           << true;
    }

    void endings()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, refusal);
        QFETCH(bool, keepsUnreadable);
        FakeTask task;
        task.pieces = pieces;
        if (!refusal.isEmpty())
            task.refuse = refusal;
        // The empty fetch callback is acceptable here because the row has its full body and the
        // session goes straight to the task.
        SuggestSession session(task.start(), {}, row(true), true);
        startDetached(session.start());
        QTRY_COMPARE(session.stage(), SuggestStage::failed);
        QCOMPARE(bool(session.result()), keepsUnreadable);
        if (keepsUnreadable) {
            QVERIFY(!session.result()->readable);
            QCOMPARE(session.result()->rawAnswer, pieces.join(QString()));
            // The run itself finished normally and only the parsing failed, so the run carries no
            // error and the raw text is what there is to show.
            QVERIFY(session.run()->error().isEmpty());
        } else {
            QVERIFY(!session.run()->error().isEmpty());
            if (!refusal.isEmpty())
                QCOMPARE(session.run()->error(), refusal);
            else
                QCOMPARE(session.run()->error(), AiRun::emptyAnswerMessage);
        }
    }

    void dockState()
    {
        ProviderScope scope;
        int changes = 0;
        Subscription sub = scope.listen(suggestDockStateProvider, [&](const SuggestDockState &) { ++changes; });
        auto dock = scope.read(suggestDockStateProvider.notifier);
        const MailRef a{QStringLiteral("p"), 1};
        const MailRef b{QStringLiteral("p"), 2};
        dock->close();
        // Flushing first means a notification still waiting for delivery would be counted before
        // the check.
        scope.flush();
        QCOMPARE(changes, 0); // closing an empty dock notifies nobody

        dock->open(a);
        auto snapshot = std::make_shared<const SuggestSnapshot>();
        // The snapshot is published for mail 2 while the dock is open for mail 1, as a late answer
        // would be after the user moved on.
        dock->publish(b, snapshot);
        QVERIFY(!dock->state().snapshot); // another mail's result is ignored
        dock->publish(a, snapshot);
        dock->open(a);
        QCOMPARE(dock->state().snapshot, snapshot); // opening again keeps the result
        QCOMPARE(dock->state().toString(), QStringLiteral("SuggestDockState(openFor: MailRef(p#1), snapshot: true)"));
        dock->open(b);
        QVERIFY(dock->state().isOpenFor(b) && !dock->state().snapshot);

        // Equal-looking but distinct snapshots make different states.
        const SuggestDockState one{a, std::make_shared<const SuggestSnapshot>()};
        const SuggestDockState two{a, std::make_shared<const SuggestSnapshot>()};
        QVERIFY(!(one == two));
        // The copy shares the snapshot pointer, so it compares equal where two separately made
        // snapshots do not.
        QVERIFY(one == SuggestDockState(one));

        auto request = scope.read(suggestDockRequestProvider.notifier);
        request->request(a);
        // A request can be consumed only by the mail it names: consuming for mail 2 leaves the
        // request for mail 1 in place.
        request->consume(b);
        QCOMPARE(scope.read(suggestDockRequestProvider), std::optional<MailRef>(a));
        request->consume(a);
        QCOMPARE(scope.read(suggestDockRequestProvider), std::nullopt);
    }

    // The entry shows when the type is 0, the settings are loaded, the switch is on, and there is
    // a key or a channel. Each row expecting false breaks one of these four conditions.
    void visibility_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("channel");
        QTest::addColumn<bool>("visible");
        QTest::newRow("own key, switch on") << 0 << true << true << true << false << true;
        QTest::newRow("sent mail") << 1 << true << true << true << true << false;
        QTest::newRow("settings loading") << 0 << false << true << true << true << false;
        QTest::newRow("switch off") << 0 << true << true << false << false << false;
        QTest::newRow("neither key nor channel") << 0 << true << false << true << false << false;
        QTest::newRow("managed channel without key") << 0 << true << false << true << true << true;
    }

    void visibility()
    {
        QFETCH(int, type);
        QFETCH(bool, loaded);
        QFETCH(bool, usable);
        QFETCH(bool, switchOn);
        QFETCH(bool, channel);
        QFETCH(bool, visible);
        MailRow mail = row(true);
        mail.type = type;
        AiSettings settings;
        settings.hasApiKey = usable;
        settings.model = QStringLiteral("m");
        settings.mailSuggestEnabled = switchOn;
        // Settings that are still loading are passed as nullopt. The model name is set in every
        // row, so `usable` changes nothing but the key.
        QCOMPARE(SuggestFlow::visible(mail, loaded ? std::optional<AiSettings>(settings) : std::nullopt, channel), visible);
    }

    void disposedDuringFetch()
    {
        FakeTask task;
        Completer<std::optional<MailRow>> fetched;
        auto session = std::make_unique<SuggestSession>(task.start(), [&]() -> QCoro::Task<std::optional<MailRow>> {
            auto waiting = fetched.future();
            co_return co_await waiting;
        }, row(false), true);
        startDetached(session->start());
        // Disposal comes before the fetch completes, so the resumed start() must notice it and not
        // go on to the task.
        session->dispose();
        fetched.complete(row(true));
        // Runs the event loop long enough for a wrongly continued run to reach the task; checking
        // at once could pass too early.
        QTest::qWait(10);
        QVERIFY(task.calls.isEmpty());
        // Destroyed while its fetch is pending: the fetch returns into nothing.
        Completer<std::optional<MailRow>> second;
        session = std::make_unique<SuggestSession>(task.start(), [&]() -> QCoro::Task<std::optional<MailRow>> {
            // After resuming, the coroutine needs just this local from its own frame, not the
            // lambda's captures, which may have gone with the session.
            auto waiting = second.future();
            co_return co_await waiting;
        }, row(false), true);
        startDetached(session->start());
        session.reset();
        second.complete(row(true));
        QTest::qWait(10);
        QVERIFY(task.calls.isEmpty());
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_suggest_session, TestSuggestSession)
#include "tst_suggest_session.moc"
