// The "Background push" relay page: its pure rules (fingerprint, witnesses, webhook address,
// relay times, the https rule) and the page itself against a scripted relay over TLS on
// 127.0.0.1, with system push supported and not.

#include "core/push/push_service.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/switch.h"
#include "features/settings/push_relay_facts.h"
#include "features/settings/ui/push/push_section.h"
#include "features/settings/ui/push/push_views.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"
#include "support/push_test_world.h"
#include "support/test_peer.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {
// Lets the tests write JSON without escapes: every single quote becomes a double quote, so
// q("{'code':200}") yields {"code":200}. A text passed here therefore can't contain an apostrophe
// of its own.
QByteArray q(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// Both saving and provisioning must refuse with exactly this wording; the tests compare the whole
// string.
const QString kHttpsError = QStringLiteral("The relay address must start with https://");

// The relay's answers for a slot "s1" holding `mailboxes` for this device.
void routeRelay(TestPeer &relay, const QByteArray &mailboxes = "[]")
{
    // The mailbox list is spliced in after q() has run on the opening part, so a caller must pass
    // finished JSON with double quotes, as the "[]" default or its own q("[...]").
    relay.route(QStringLiteral("POST"), QStringLiteral("/devices"),
                PeerReply::json(q("{'code':200,'data':{'mailboxes':") + mailboxes + "}}"));
    relay.route(QStringLiteral("POST"), QStringLiteral("/register"), PeerReply::json(q("{'code':200,'data':null}")));
    relay.route(QStringLiteral("POST"), QStringLiteral("/unregister"), PeerReply::json(q("{'code':200,'data':{'removed':1}}")));
    // A relay without a push service fails the chain check whatever its other verdicts say, so
    // this answer has to be true for the check to pass.
    relay.route(QStringLiteral("GET"), QStringLiteral("/health"), PeerReply::json(q("{'code':200,'data':{'fcmConfigured':true}}")));
}

// Counts requests whose path matches exactly, adding each comparison as 0 or 1. The count runs
// over all the requests the relay still lists, so a test that opens the page twice compares
// against a running total.
int countOf(const TestPeer &relay, const QString &path)
{
    int n = 0;
    for (const PeerRequest &request : relay.requests())
        n += request.path == path;
    return n;
}
} // namespace

// Runs in two halves: table-driven checks of the pure relay rules, which need no page, and page
// tests that each build their own World. A page test sets the relay's answers first, opens the
// page, drives it by object names, then checks three places: what the page shows, what the stores
// hold and what the relay was asked.
class TestPushSection : public QObject {
    Q_OBJECT

    // One opening of the page over memory stores, a fake push client and the relay.
    struct World : PushTestWorld {
        // Owns the whole page: the section is its child and is destroyed with it.
        std::unique_ptr<QWidget> window;
        // Turns null by itself once the page is destroyed, whether through the window or by a
        // direct delete. The helpers below dereference it unchecked, so they need an open page.
        QPointer<PushSection> section;
        // The message texts shown since the latest open(), oldest first; close() empties the list,
        // so indexes start again at 0 for each opening.
        QStringList messages;
        int closes = 0;

        // The support flag is set on the fake client before any page exists. The single mailbox
        // a@x is the one the tests let the relay list when this device should count as registered.
        explicit World(bool supported = true)
        {
            client->isSupported = supported;
            profiles = {profile(QStringLiteral("p1"), QStringLiteral("a@x"))};
            mailboxes = {{QStringLiteral("p1"), {QStringLiteral("a@x")}}};
        }

        // Stores relay, slot "s1" and code as a finished set-up would.
        void configure(bool enabled = false)
        {
            // Both writes are waited for, so a page opened afterwards loads settled values. With
            // `enabled` true and an empty relay list the page registers on its own, which the
            // autoRegistration test relies on.
            syncWait(prefs->setPushEnabled(enabled));
            syncWait(service->configure(QStringLiteral("s1"), QStringLiteral("code-1"), relay.baseUrl()));
        }

        // Builds a fresh page over the same stores, so a second call acts as the user reopening
        // it: what the page knew is gone, what was stored remains. Returns false if the page has
        // not loaded within the wait, hence the QVERIFY around each call.
        bool open(bool zh = false)
        {
            close();
            window = std::make_unique<QWidget>();
            MessageArea *area = MessageArea::install(window.get(), clock);
            // Connected before the section is built, so messages from its first load are caught
            // too. The window is the context object, which ends the connection when the window
            // goes.
            QObject::connect(area, &MessageArea::messageShown, window.get(), [this](const QString &text) { messages << text; });
            auto *layout = new QVBoxLayout(window.get());
            // The last value is the app name; the provisioning test finds it again as "name" in
            // the body of the create request.
            PushSectionDeps deps{service, prefs, tokens, nullptr, &clock, QStringLiteral("Tavrin Mail Pro")};
            section = new PushSection(deps, [this] { ++closes; }, zh, window.get());
            layout->addWidget(section);
            window->resize(900, 900);
            window->show();
            return QTest::qWaitFor([this] { return section->isLoaded() && find<QPushButton>("push-next"); });
        }

        void close()
        {
            // The window goes first and the list is cleared after it, so nothing the old page
            // still says can show up among the next opening's messages.
            window.reset();
            messages.clear();
        }

        // Every task of the page has finished once nothing but the world holds the service.
        ~World()
        {
            // Closing comes first because the page holds a reference to the service itself. The
            // members, among them the relay and the clock, are destroyed only after this body, so
            // tasks still running keep what they use while the wait handles their events. After
            // ten seconds the teardown goes on regardless.
            close();
            (void)QTest::qWaitFor([this] { return service.use_count() == 1; }, 10000);
        }

        // Lets the page settle: no action running and the frame up to date.
        bool idle()
        {
            // Each poll flushes before it asks whether the page is busy, so a true result always
            // follows an update made in that same poll.
            return QTest::qWaitFor([this] {
                section->flush();
                return !section->isBusy();
            });
        }

        // Searches by object name and type through all nested children, so it also finds controls
        // on steps that are not showing. Returns null when nothing matches.
        template<typename T>
        T *find(const char *name) const
        {
            return section->findChild<T *>(QString::fromUtf8(name));
        }

        // Flushes first so that the button is looked up in the current frame. The enabled check
        // matters because Qt silently ignores click() on a disabled button, and the test would
        // then fail far from the cause. A failed QVERIFY2 marks the test failed but returns only
        // from this helper, so the caller runs on.
        void click(const char *name)
        {
            section->flush();
            auto *button = find<QAbstractButton>(name);
            QVERIFY2(button, name);
            QVERIFY2(button->isEnabled(), name);
            button->click();
        }

        // Replaces the whole text at once. setText() emits textChanged but not textEdited, and it
        // works on fields of steps that are not showing, which several tests use without calling
        // goTo(). The flush brings the edit into the frame before the next check.
        void type(const char *name, const QString &text)
        {
            auto *edit = find<QLineEdit>(name);
            edit->setText(text);
            section->flush();
        }

        // The texts of the notices on step `page` (0 to 6).
        QStringList notices(int page) const
        {
            // Reads the step's view by its object name, so a step's notices can be checked without
            // moving there. The number counts from 0: page 5 is the chain check.
            section->flush();
            QStringList texts;
            auto *view = section->findChild<QWidget *>(QStringLiteral("push-page-%1").arg(page));
            for (const PushNotice *notice : view->findChildren<PushNotice *>())
                texts << notice->text();
            return texts;
        }

        QStringList labels(int page) const
        {
            section->flush();
            QStringList texts;
            auto *view = section->findChild<QWidget *>(QStringLiteral("push-page-%1").arg(page));
            for (const QLabel *label : view->findChildren<QLabel *>())
                texts << plainTextOf(label);
            return texts;
        }

        // Reads the token store directly, so the tests see what was really kept rather than what
        // the page shows. The result is nullopt when no witness exists for that slot and step,
        // either "chain" or "webhook".
        std::optional<QString> witness(const QString &step, const QString &slot = QStringLiteral("s1"))
        {
            return syncWait(tokens->readPushStepWitness(slot, step));
        }
    };

    // For notices that end in a formatted time or a longer explanation, where only the opening
    // words are fixed. An empty list gives false.
    static bool anyStartsWith(const QStringList &texts, const QString &start)
    {
        for (const QString &text : texts)
            if (text.startsWith(start))
                return true;
        return false;
    }

private slots:
    // ---- the pure rules ----

    void webhookAddress_data()
    {
        // The rule in these rows: a relay and slot that are both non-blank give the address;
        // otherwise the last verified address is used, or an empty text when there is none. A null
        // `verified` stands for "never verified".
        QTest::addColumn<QString>("relay");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("verified");
        QTest::addColumn<QString>("address");
        QTest::newRow("slashes dropped") << "https://r.example///" << "s1" << QString() << "https://r.example/s1/webhook";
        // Blanks around the address are dropped and an existing /s1/webhook is not added a second
        // time.
        QTest::newRow("already suffixed") << " https://r.example/s1/webhook " << "s1" << QString() << "https://r.example/s1/webhook";
        QTest::newRow("no scheme added") << "r.example" << " s1 " << QString() << "r.example/s1/webhook";
        QTest::newRow("empty slot, verified") << "https://r.example" << "" << "https://v/s9/webhook" << "https://v/s9/webhook";
        QTest::newRow("empty slot, never verified") << "https://r.example" << "  " << QString() << "";
        QTest::newRow("empty relay, verified") << "" << "s1" << "https://v/s1/webhook" << "https://v/s1/webhook";
    }
    void webhookAddress()
    {
        QFETCH(QString, relay);
        QFETCH(QString, slot);
        QFETCH(QString, verified);
        QFETCH(QString, address);
        std::optional<RelayVerifyResult> last;
        // Tests for null, not for empty, since null is how a row says that there was no earlier
        // check. The four verdict fields stay unset because the preview needs only the address.
        if (!verified.isNull())
            last = RelayVerifyResult{verified, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        QCOMPARE(PushRelay::webhookUrlPreview(relay, slot, last), address);
    }

    void witnesses_data()
    {
        QTest::addColumn<QString>("witness");
        QTest::addColumn<bool>("valid");
        const QString fp = PushRelay::inputsFingerprint(QStringLiteral(" https://r/ "), QStringLiteral("s1 "), QStringLiteral(" c"));
        QTest::newRow("made now") << PushRelay::witnessValue(fp, QDateTime::currentDateTime()) << true;
        QTest::newRow("other inputs") << PushRelay::witnessValue(QStringLiteral("https://r|s2|c"), QDateTime::currentDateTime()) << false;
        // This row and the next contain the right fingerprint text but must still fail: one is not
        // JSON, the other is JSON without an "fp" field. A plain text search for the fingerprint
        // would wrongly accept both.
        QTest::newRow("not JSON") << QStringLiteral("{fp: https://r/|s1|c") << false;
        QTest::newRow("JSON list") << QStringLiteral("[\"https://r/|s1|c\"]") << false;
        QTest::newRow("empty fp") << QStringLiteral("{\"fp\":\"\"}") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void witnesses()
    {
        QFETCH(QString, witness);
        QFETCH(bool, valid);
        // Pins the fingerprint's exact form, since the literal on the next check is only
        // meaningful if it equals what the rows were built from.
        QCOMPARE(PushRelay::inputsFingerprint(QStringLiteral(" https://r/ "), QStringLiteral("s1 "), QStringLiteral(" c")),
                 QStringLiteral("https://r/|s1|c"));
        QCOMPARE(PushRelay::witnessValid(witness, QStringLiteral("https://r/|s1|c")), valid);
    }

    void witnessShape()
    {
        // Built without a time zone, so it is local time and the stamp carries no suffix. The 89
        // milliseconds must come out as three digits, ".089".
        const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
        const QString witness = PushRelay::witnessValue(QStringLiteral("a|b|\"c\""), at, QStringLiteral("2026-01-01T00:00:00Z"));
        // Compared as a whole string, so the field order fp, at, event and the escaping of the
        // quotes around c are both part of the stored format.
        QCOMPARE(witness, QStringLiteral("{\"fp\":\"a|b|\\\"c\\\"\",\"at\":\"2026-03-04T05:06:07.089\",\"event\":\"2026-01-01T00:00:00Z\"}"));
        QCOMPARE(PushRelay::witnessStamp(witness), QStringLiteral("2026-03-04T05:06:07.089"));
        // A null event counts as no evidence, and a number is handed out as text: 3 becomes "3".
        QCOMPARE(PushRelay::witnessEvidence(QStringLiteral("{\"event\":null,\"n\":3}")), QString());
        QCOMPARE(PushRelay::witnessFields(QStringLiteral("{\"event\":null,\"n\":3}")).value(QStringLiteral("n")), QStringLiteral("3"));
    }

    void relayTime()
    {
        // A text that can't be read as a time is shown unchanged.
        QCOMPARE(formatRelayTime(QStringLiteral("yesterday")), QStringLiteral("yesterday"));
        const QDateTime utc(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
        const QDateTime local = utc.toLocalTime();
        // The expected text is computed through local time, so the test holds in whatever time
        // zone it runs.
        QCOMPARE(formatRelayTime(QStringLiteral("2026-01-02T03:04:00Z")),
                 QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm")));
        // Without a "Z" the time is taken as local and not shifted. The year is printed as a plain
        // number, so 0987 shows as 987, which a "yyyy" format would have padded.
        QCOMPARE(formatRelayTime(QStringLiteral("0987-06-05T04:03:00")), QStringLiteral("987-06-05 04:03"));
    }

    void progress()
    {
        // The facts are filled in step by step and never reset, so the order of the checks
        // matters. A result has three states: true, false, and nullopt where nothing can be said
        // yet.
        PushFacts facts;
        const auto done = [&facts](PushPage page, std::optional<bool> verdict = std::nullopt, bool witness = false) {
            return pageDone(page, facts, verdict, witness);
        };
        QCOMPARE(done(PushPage::status), std::nullopt);
        QCOMPARE(done(PushPage::limits), std::optional<bool>(true));
        facts.relayUrl = QStringLiteral("r");
        facts.slotId = QStringLiteral("s");
        facts.codePresent = true;
        facts.deviceIdMatchesSlot = true;
        QCOMPARE(done(PushPage::threeValues), std::optional<bool>(false)); // no system push
        facts.supported = true;
        QCOMPARE(done(PushPage::threeValues), std::optional<bool>(true));
        // A relay event that is known to be empty leaves the step undecided instead of marking it
        // undone; only a real time makes it true.
        facts.lastRelayEvent = QString();
        QCOMPARE(done(PushPage::instance), std::nullopt);
        facts.lastRelayEvent = QStringLiteral("2026-01-01T00:00:00Z");
        QCOMPARE(done(PushPage::instance), std::optional<bool>(true));
        // A verdict from this opening outranks the stored witness: false wins although a witness
        // exists. Without a verdict the witness alone gives true, and with neither the step stays
        // undecided.
        QCOMPARE(done(PushPage::check, std::optional<bool>(false), true), std::optional<bool>(false));
        QCOMPARE(done(PushPage::check, std::nullopt, true), std::optional<bool>(true));
        QCOMPARE(done(PushPage::check), std::nullopt);
    }

    void httpsRule_data()
    {
        // Saving accepts plain http to this machine; provisioning, whose request carries the admin
        // password, makes no such exception. An address without a scheme is not refused by either.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refusedForSave");
        QTest::addColumn<bool>("refusedForProvisioning");
        QTest::newRow("https") << "https://relay.example" << false << false;
        QTest::newRow("no scheme") << "relay.example" << false << false;
        // Leading and trailing blanks and upper case must not hide the http scheme.
        QTest::newRow("http") << " HTTP://relay.example/ " << true << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080" << false << true;
        QTest::newRow("http localhost") << "http://localhost" << false << true;
    }
    void httpsRule()
    {
        QFETCH(QString, address);
        QFETCH(bool, refusedForSave);
        QFETCH(bool, refusedForProvisioning);
        QCOMPARE(PushRelay::refusesPlainHttp(address, false), refusedForSave);
        QCOMPARE(PushRelay::refusesPlainHttp(address, true), refusedForProvisioning);
    }

    void chainRule_data()
    {
        QTest::addColumn<std::optional<bool>>("codeOk");
        QTest::addColumn<std::optional<bool>>("secretOk");
        QTest::addColumn<std::optional<bool>>("urlOk");
        QTest::addColumn<bool>("pushConfigured");
        QTest::addColumn<bool>("passes");
        // The value streamed into a column must have exactly the column's type, so a bare
        // std::nullopt or true would not fit; hence this typed constant and the spelled-out
        // optionals below.
        const std::optional<bool> none;
        QTest::newRow("no verdicts at all") << none << none << none << true << true;
        // The code verdict decides over the secret verdict: with the code right, a wrong secret
        // does not fail the chain. The secret counts only when there is no code verdict, as in the
        // row two below.
        QTest::newRow("code right") << std::optional<bool>(true) << std::optional<bool>(false) << std::optional<bool>(true) << true << true;
        QTest::newRow("code wrong") << std::optional<bool>(false) << none << none << true << false;
        QTest::newRow("secret wrong, no code verdict") << none << std::optional<bool>(false) << none << true << false;
        QTest::newRow("address wrong") << none << none << std::optional<bool>(false) << true << false;
        QTest::newRow("no push service") << none << none << none << false << false;
    }
    void chainRule()
    {
        QFETCH(std::optional<bool>, codeOk);
        QFETCH(std::optional<bool>, secretOk);
        QFETCH(std::optional<bool>, urlOk);
        QFETCH(bool, pushConfigured);
        QFETCH(bool, passes);
        QCOMPARE(PushRelay::chainPasses(RelayVerifyResult{QString(), codeOk, secretOk, urlOk, std::nullopt}, RelayHealth{pushConfigured}),
                 passes);
    }

    // ---- the page ----

    // The chain check: a pass is remembered for the same values, a failure forgets it.
    void chainCheck()
    {
        // One World runs through all the stages, and each starts from what the one before left in
        // the store: a pass, a reopening, an edit, then a failure.
        World w;
        routeRelay(w.relay);
        w.configure();
        // The answer carries no verdicts on code, secret or address, and missing verdicts count as
        // no objection, so this check passes.
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/verify-webhook"),
                      PeerReply::json(q("{'code':200,'data':{'webhookUrl':'x','lastEventAt':'2026-01-02T03:04:00Z'}}")));
        QVERIFY(w.open());
        w.section->goTo(5);
        QVERIFY(w.notices(5).contains(QStringLiteral("Not checked yet. Tap the button above once; the result is remembered.")));
        w.click("push-chain-check");
        QVERIFY(w.idle());
        // Being the last request, the webhook check must come after any other call of the run, and
        // nothing may be asked once it is answered.
        const PeerRequest verify = w.relay.lastRequest();
        QCOMPARE(verify.path, QStringLiteral("/verify-webhook"));
        // The address sent is built from the relay and slot fields; the "x" in the relay's answer
        // plays no part in it.
        QCOMPARE(verify.json().toObject().value(QStringLiteral("webhookUrl")).toString(), w.relay.baseUrl() + QStringLiteral("/s1/webhook"));
        QCOMPARE(w.section->chainVerified(), std::optional<bool>(true));
        const QStringList passed = w.notices(5);
        QVERIFY(passed.contains(QStringLiteral("Relay reachable")));
        QVERIFY(anyStartsWith(passed, QStringLiteral("Last push received: ")));
        const std::optional<QString> stored = w.witness(QStringLiteral("chain"));
        QVERIFY(stored);
        // The time of the relay's last event is kept inside the witness, which is how a reopened
        // page can know of the event without asking again.
        QCOMPARE(PushRelay::witnessEvidence(*stored), QStringLiteral("2026-01-02T03:04:00Z"));

        // Reopened with the same values: remembered, the dot done, the relay event known.
        QVERIFY(w.open());
        QVERIFY(w.idle());
        QVERIFY(anyStartsWith(w.notices(5), QStringLiteral("The last check passed (")));
        QTRY_VERIFY(w.find<PushDot>("push-dot-5")->isDone());
        QVERIFY(w.find<PushDot>("push-dot-4")->isDone()); // a relay event was seen

        // An edited value (not saved): the check reads as not run.
        w.type("push-slot-input", QStringLiteral("s2"));
        // The stored witness was made for slot s1, so with s2 in the field its fingerprint no
        // longer fits. Nothing is deleted, and typing s1 back makes it fit again.
        QVERIFY(w.notices(5).contains(QStringLiteral("Not checked yet. Tap the button above once; the result is remembered.")));
        QVERIFY(!w.find<PushDot>("push-dot-5")->isDone());
        w.type("push-slot-input", QStringLiteral("s1"));

        // A failing check deletes the witness; editing a value then shows the values-changed notice.
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/verify-webhook"),
                      PeerReply::json(q("{'code':200,'data':{'webhookUrl':'x','codeOk':false,'urlOk':true}}")));
        w.section->goTo(5);
        w.click("push-chain-check");
        QVERIFY(w.idle());
        QCOMPARE(w.section->chainVerified(), std::optional<bool>(false));
        QVERIFY(w.notices(5).contains(QStringLiteral("Wrong device pairing code — this slot's code was rotated; get a fresh one")));
        // A failure removes the witness from the store, so reopening could not bring the earlier
        // pass back.
        QCOMPARE(w.witness(QStringLiteral("chain")), std::nullopt);
        w.type("push-code-input", QStringLiteral("code-2"));
        // The wording differs from the edit above because a check has run in this opening. There
        // only a remembered pass existed, so an edit led back to "Not checked yet".
        QVERIFY(w.notices(5).contains(QStringLiteral("You changed the values above — run the check again for a fresh result.")));
    }

    // An emptied relay address is saved, then the check stops before any relay request.
    void chainCheckWithoutRelay()
    {
        World w;
        routeRelay(w.relay);
        w.configure();
        QVERIFY(w.open(true));
        QVERIFY(w.idle());
        QCOMPARE(w.find<QPushButton>("push-next")->text(), QStringLiteral("下一步"));
        w.section->goTo(5);
        w.type("push-relay-input", QString());
        // Cleared after the page has settled, so the calls made while opening don't count and the
        // 0 below speaks for the check alone.
        w.relay.clearRequests();
        w.click("push-chain-check");
        QVERIFY(w.idle());
        QTRY_COMPARE(w.messages.value(0), QStringLiteral("请填写服务器地址"));
        QCOMPARE(w.prefs->pushRelayUrl(), QString());
        QCOMPARE(w.relay.requestCount(), 0);
    }

    // Plain http to another machine: nothing is saved or sent, and the user reads why.
    void saveRefusesPlainHttp()
    {
        World w;
        routeRelay(w.relay);
        QVERIFY(w.open());
        w.section->goTo(1);
        w.type("push-relay-input", QStringLiteral("http://relay.example"));
        w.type("push-slot-input", QStringLiteral("s1"));
        w.type("push-code-input", QStringLiteral("c"));
        w.click("push-save");
        QVERIFY(w.idle());
        // Compares the whole list, so exactly one message may have appeared.
        QTRY_COMPARE(w.messages, QStringList{kHttpsError});
        QCOMPARE(w.prefs->pushRelayUrl(), QString());
        QCOMPARE(syncWait(w.tokens->readPushToken(QStringLiteral("s1"))), std::nullopt);
        // An error stays six seconds.
        w.clock.advance(5900);
        // The bar runs on the test's clock: at 5900 ms it must still be there, and the next 200 ms
        // carry it to 6100, past the six seconds.
        QVERIFY(w.window->findChild<MessageBar *>());
        w.clock.advance(200);
        QTRY_VERIFY(!w.window->findChild<MessageBar *>());

        // Slot and code are still in their fields after the refusal, so correcting the address is
        // enough for the second save.
        w.type("push-relay-input", w.relay.baseUrl());
        w.click("push-save");
        QVERIFY(w.idle());
        QTRY_COMPARE(w.messages.value(1), QStringLiteral("Saved"));
        QCOMPARE(syncWait(w.tokens->readPushToken(QStringLiteral("s1"))), std::optional<QString>(QStringLiteral("c")));
        // A plain confirmation goes sooner than an error: 3100 ms are enough here.
        w.clock.advance(3100);
        QTRY_VERIFY(!w.window->findChild<MessageBar *>());
    }

    void withoutSystemPush_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::newRow("supported") << true;
        QTest::newRow("not supported") << false;
    }
    // The platform flag decides what may change or talk to the relay; reading and moving
    // through the steps always work.
    void withoutSystemPush()
    {
        QFETCH(bool, supported);
        World w(supported);
        // The relay already lists this device's mailbox, which keeps auto-registration out of this
        // test although push is enabled.
        routeRelay(w.relay, q("[{'mailboxEmail':'a@x'}]"));
        w.configure(true);
        QVERIFY(w.open());
        QVERIFY(w.idle());
        // A code is stored in both rows, but without system push it does not reach the field.
        QCOMPARE(w.find<QLineEdit>("push-code-input")->text(), supported ? QStringLiteral("code-1") : QString());
        const QString unavailable = QStringLiteral("System notifications are not available on this platform (only Linux / "
                                                   "Windows — those rely on the app fetching mail while it runs).");
        // Comparing a condition with the flag tests both directions in one line: the notice must
        // be there in one row and absent in the other. The checks below use the same form.
        QCOMPARE(w.find<PushRow>("push-status-platform")->subtitle() == unavailable, !supported);
        QCOMPARE(w.find<PushDot>("push-dot-0")->isDone(), supported);
        for (const char *name : {"push-relay-input", "push-slot-input", "push-code-input", "push-admin-password", "push-save",
                                 "push-provision", "push-switch", "push-register", "push-refresh", "push-unsubscribe",
                                 "push-chain-check"}) {
            // Looked up as plain QWidget because the names cover fields, buttons and a switch.
            // isEnabled() is also false when a parent is disabled, so it doesn't matter at which
            // level the page turns a control off.
            QWidget *control = w.find<QWidget>(name);
            QVERIFY2(control, name);
            QVERIFY2(control->isEnabled() == supported, name);
        }
        QCOMPARE(w.notices(2).contains(unavailable), !supported);
        // Next walks every step; a dot jumps; Done closes.
        for (int step = 1; step < kPushPageCount; ++step) {
            // Waits for each step before the next click, so every step has to be reached in turn,
            // from 0 up to the last.
            w.click("push-next");
            QTRY_COMPARE(w.section->currentStep(), step);
        }
        // On the last step the Next button is hidden, not removed; the lookup must still find it.
        QVERIFY(!w.find<QPushButton>("push-next")->isVisible());
        w.click("push-dot-2");
        QTRY_COMPARE(w.section->currentStep(), 2);
        w.click("push-back");
        QTRY_COMPARE(w.section->currentStep(), 1);
        w.window->activateWindow();
        // The address field belongs to step 1, the current step, so it can take the focus. Escape
        // pressed inside it must lead back to step 0.
        w.find<QLineEdit>("push-relay-input")->setFocus();
        QTest::keyClick(w.find<QLineEdit>("push-relay-input"), Qt::Key_Escape);
        QCOMPARE(w.section->currentStep(), 0);
        w.click("push-dot-6");
        QTRY_VERIFY(w.find<QPushButton>("push-done")->isVisible());
        w.click("push-done");
        // Exactly one close: the Escape above moved back a step and must not have closed the page
        // as well.
        QCOMPARE(w.closes, 1);
    }

    // Auto-registration: once per opening, and only when the relay holds no mailbox.
    void autoRegistration()
    {
        World w;
        routeRelay(w.relay);
        w.configure(true);
        QVERIFY(w.open());
        QVERIFY(w.idle());
        QTRY_COMPARE(countOf(w.relay, QStringLiteral("/register")), 1);
        // Waits for the registration's own message, so that the last message checked below comes
        // from the recheck and not from a late registration.
        QTRY_VERIFY(!w.messages.isEmpty());
        w.section->goTo(0);
        w.click("push-recheck");
        QVERIFY(w.idle());
        QTRY_COMPARE(w.messages.last(), QStringLiteral("Refreshed: the relay has no mailboxes registered yet"));
        // The recheck found the list empty again, yet no second registration followed within the
        // same opening.
        QCOMPARE(countOf(w.relay, QStringLiteral("/register")), 1);

        routeRelay(w.relay, q("[{'mailboxEmail':'a@x'}]"));
        QVERIFY(w.open());
        QVERIFY(w.idle());
        QTRY_VERIFY(w.find<PushDot>("push-dot-3")->isDone());
        // The relay's request list was not cleared, so a total still at 1 means that the second
        // opening registered nothing.
        QCOMPARE(countOf(w.relay, QStringLiteral("/register")), 1);
        QVERIFY(w.find<QWidget>("push-mailbox-a@x"));
    }

    void provisioningRefusals_data()
    {
        QTest::addColumn<QString>("relay");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // A null relay stands for the scripted relay's own address, which is known only once a
        // World exists. A password made of blanks counts as missing.
        QTest::newRow("no password") << QString() << QStringLiteral("   ") << QStringLiteral("Enter the admin password first");
        QTest::newRow("http") << QStringLiteral("http://relay.example") << QStringLiteral("pw") << kHttpsError;
        // Saving would accept this address; provisioning must not.
        QTest::newRow("http loopback") << QStringLiteral("http://127.0.0.1") << QStringLiteral("pw") << kHttpsError;
    }
    void provisioningRefusals()
    {
        QFETCH(QString, relay);
        QFETCH(QString, password);
        QFETCH(QString, message);
        World w;
        QVERIFY(w.open());
        w.section->goTo(1);
        w.type("push-relay-input", relay.isNull() ? w.relay.baseUrl() : relay);
        w.type("push-admin-password", password);
        w.click("push-provision");
        // Checked right after the click without waiting: a refusal happens within the click itself
        // and starts no action.
        QVERIFY(!w.section->isBusy());
        QTRY_COMPARE(w.messages, QStringList{message});
        // Nothing was configured in this World, so the count covers the opening of the page as
        // well as the refused click.
        QCOMPARE(w.relay.requestCount(), 0);
    }

    // One-tap provisioning fills and saves the slot and code and shows the secret once.
    void provisioning()
    {
        World w;
        routeRelay(w.relay);
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/admin/instances"),
                      PeerReply::json(q("{'code':200,'data':{'instanceId':'s7','deviceCode':'dc7','webhookSecret':'sec7'}}")));
        QVERIFY(w.open());
        w.section->goTo(1);
        w.type("push-relay-input", w.relay.baseUrl());
        // Blanks and the line break around the password must be dropped and the inner space kept,
        // which gives "Bearer admin pw" in the header below.
        w.type("push-admin-password", QStringLiteral("  admin pw \n"));
        w.click("push-provision");
        QVERIFY(w.idle());
        QTRY_COMPARE(w.messages.value(0), QStringLiteral("Provisioned — slot id and device pairing code filled in; the push "
                                                         "secret is shown once below"));
        // Picked out by path, since the create request need not be the last one. If there was
        // none, this stays empty and the header check fails.
        PeerRequest create;
        for (const PeerRequest &request : w.relay.requests())
            if (request.path == QStringLiteral("/admin/instances"))
                create = request;
        QCOMPARE(create.header(QStringLiteral("Authorization")), QStringLiteral("Bearer admin pw"));
        QCOMPARE(create.body, q("{'name':'Tavrin Mail Pro'}"));
        QCOMPARE(w.find<QLineEdit>("push-slot-input")->text(), QStringLiteral("s7"));
        QCOMPARE(w.find<QLineEdit>("push-code-input")->text(), QStringLiteral("dc7"));
        // The pairing code stands in clear, with the hint that says why that is safe.
        QCOMPARE(w.find<QLineEdit>("push-code-input")->echoMode(), QLineEdit::Normal);
        QCOMPARE(w.find<QLineEdit>("push-code-input")->displayText(), QStringLiteral("dc7"));
        QVERIFY(!w.section->findChild<QWidget *>(QStringLiteral("push-code-eye")));
        bool hintShown = false;
        for (const QLabel *label : w.section->findChildren<QLabel *>())
            hintShown = hintShown || label->text().contains(QStringLiteral("it's safe to share — it only registers this device"));
        QVERIFY(hintShown);
        // Filling the fields is not enough: slot and code must also be in the stores without a
        // press on Save.
        QCOMPARE(w.prefs->pushInstanceId(), QStringLiteral("s7"));
        QCOMPARE(syncWait(w.tokens->readPushToken(QStringLiteral("s7"))), std::optional<QString>(QStringLiteral("dc7")));

        w.section->goTo(4);
        auto *secret = w.find<PushCopyRow>("push-secret");
        // The row shows only dots while value() holds the real secret; the check at the end of
        // this test therefore reads value().
        QCOMPARE(secret->shownText(), QStringLiteral("••••"));
        QVERIFY(anyStartsWith(w.notices(4), QStringLiteral("The push secret is shown only this once")));
        QVERIFY(w.find<QCheckBox>("push-webhook-confirm")->isEnabled());

        // A save with another slot drops the secret.
        w.type("push-slot-input", QStringLiteral("s8"));
        w.click("push-save");
        QVERIFY(w.idle());
        // The secret was issued for slot s7, so it must not stay beside s8, neither in the page's
        // state nor in the row.
        QCOMPARE(w.section->pushSecret(), QString());
        QCOMPARE(w.find<PushCopyRow>("push-secret")->value(), QString());
    }

    void provisioningFailures()
    {
        World w;
        routeRelay(w.relay);
        // The answer names a slot but no pairing code. The slot exists on the relay by then, so it
        // is saved and the user is told that the code is missing.
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/admin/instances"),
                      PeerReply::json(q("{'code':200,'data':{'instanceId':'s7'}}")));
        QVERIFY(w.open());
        w.type("push-relay-input", w.relay.baseUrl());
        w.type("push-admin-password", QStringLiteral("pw"));
        w.click("push-provision");
        QVERIFY(w.idle());
        QTRY_VERIFY(w.messages.value(0).startsWith(QStringLiteral("The slot was created, but the relay did not return a device pairing code")));
        QCOMPARE(w.prefs->pushInstanceId(), QStringLiteral("s7"));
        QCOMPARE(w.find<QLineEdit>("push-code-input")->text(), QString());

        w.relay.route(QStringLiteral("POST"), QStringLiteral("/admin/instances"),
                      PeerReply::json(q("{'code':403,'message':'bad','data':null}")));
        // A slot typed by hand must survive a refused provisioning: the field keeps "mine" while
        // the saved slot remains s7, and the relay's own message "bad" is what the user reads.
        w.type("push-slot-input", QStringLiteral("mine"));
        w.click("push-provision");
        QVERIFY(w.idle());
        QTRY_COMPARE(w.messages.value(1), QStringLiteral("bad"));
        QCOMPARE(w.find<QLineEdit>("push-slot-input")->text(), QStringLiteral("mine"));
        QCOMPARE(w.prefs->pushInstanceId(), QStringLiteral("s7"));
    }

    // Step 5: the confirmation follows the values it was made for; the request for the admin.
    void webhookStep()
    {
        World w;
        routeRelay(w.relay);
        QVERIFY(w.open());
        w.section->goTo(4);
        // Clicked directly and then awaited, because the button for copying the request appears
        // only after this answer. It stays disabled until there is a relay and slot to build the
        // address from.
        w.find<QPushButton>("push-admin-no")->click();
        QTRY_VERIFY(w.find<QPushButton>("push-copy-request"));
        QVERIFY(!w.find<QPushButton>("push-copy-request")->isEnabled());
        QTRY_COMPARE(w.prefs->pushIsAdmin(), std::optional<bool>(false));

        w.type("push-relay-input", w.relay.baseUrl());
        w.type("push-slot-input", QStringLiteral("s1"));
        w.type("push-code-input", QStringLiteral("c1"));
        QVERIFY(!w.find<QCheckBox>("push-webhook-confirm")->isEnabled()); // typed, not saved
        w.click("push-save");
        QVERIFY(w.idle());
        QTRY_VERIFY(w.find<QCheckBox>("push-webhook-confirm")->isEnabled());

        w.find<QCheckBox>("push-webhook-confirm")->click();
        QTRY_VERIFY(w.witness(QStringLiteral("webhook")));
        QTRY_VERIFY(w.find<PushDot>("push-dot-4")->isDone());
        QVERIFY(w.find<QCheckBox>("push-webhook-confirm")->isChecked());
        // The extra slash gives the same webhook address but another fingerprint, so the tick
        // disappears.
        w.type("push-relay-input", w.relay.baseUrl() + QStringLiteral("/"));
        QVERIFY(!w.find<QCheckBox>("push-webhook-confirm")->isChecked());
        // Only the display changed; the witness is still stored, which is why typing the old
        // address back ticks the box again without a new confirmation.
        QVERIFY(w.witness(QStringLiteral("webhook")));
        w.type("push-relay-input", w.relay.baseUrl());
        QVERIFY(w.find<QCheckBox>("push-webhook-confirm")->isChecked());

        const QString address = w.relay.baseUrl() + QStringLiteral("/s1/webhook");
        w.click("push-copy-request");
        // This page never provisioned a slot and holds no secret, so the request tells the admin
        // to get it elsewhere. The next test covers the other wording.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("Please open \"Webhook push\" in the orvale instance admin, fill in the address ") + address +
                         QStringLiteral(", and turn that switch on. The push secret has to be obtained separately from whoever "
                                        "created the relay slot (the app does not show it). New mail can only reach my phone "
                                        "after that."));
        // Looks anywhere in the list because "Saved" was shown earlier in the same opening.
        QTRY_VERIFY(w.messages.contains(QStringLiteral("Copied")));

        // Unticking deletes the witness.
        w.find<QCheckBox>("push-webhook-confirm")->click();
        QTRY_COMPARE(w.witness(QStringLiteral("webhook")), std::nullopt);
    }

    void requestNamesTheHeldSecret()
    {
        // The counterpart to the request above: here the provisioning ran in this same opening, so
        // the page still holds the secret and the copied text names it with the address for slot
        // s7.
        World w;
        routeRelay(w.relay);
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/admin/instances"),
                      PeerReply::json(q("{'code':200,'data':{'instanceId':'s7','deviceCode':'dc7','webhookSecret':'sec7'}}")));
        QVERIFY(w.open(true));
        w.type("push-relay-input", w.relay.baseUrl());
        w.type("push-admin-password", QStringLiteral("pw"));
        w.click("push-provision");
        QVERIFY(w.idle());
        w.section->goTo(4);
        w.find<QPushButton>("push-admin-no")->click();
        w.click("push-copy-request");
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("麻烦在 orvale 实例后台的「Webhook 推送」里填上地址 ") + w.relay.baseUrl() +
                         QStringLiteral("/s7/webhook、密钥 sec7，并把那一栏的开关打开。这样新邮件才能推到我的手机上。"));
    }

    // A page closed while the relay stalls: nothing crashes and no message arrives late.
    void closedWhileRelayStalls()
    {
        World w;
        routeRelay(w.relay);
        w.configure();
        QVERIFY(w.open());
        QVERIFY(w.idle());
        // Waits until only the world and the page hold the service. A task still running from the
        // opening would hold a further reference and spoil the count checked later.
        QTRY_COMPARE(w.service.use_count(), 2L); // the page's own reference
        // The delay is set only after the page has loaded, so it stalls the check and not the
        // opening.
        w.relay.route(QStringLiteral("GET"), QStringLiteral("/health"),
                      PeerReply::json(q("{'code':200,'data':{'fcmConfigured':true}}")).withDelay(400));
        w.relay.clearRequests();
        w.section->goTo(5);
        w.click("push-chain-check");
        // The request has reached the relay but its answer is still held back, so the page is
        // deleted in the middle of the call.
        QVERIFY(w.relay.waitForRequests(1));
        QStringList late;
        // The message area belongs to the window and outlives the section, so a message sent after
        // the deletion would still be caught here.
        connect(MessageArea::of(w.section), &MessageArea::messageShown, this, [&late](const QString &text) { late << text; });
        // Deletes the section alone and leaves the window standing. Qt takes a deleted child out
        // of its parent and layout, so the window's own teardown does not delete it again.
        delete w.section.data();
        // The check ends once the relay answers, without touching the page or asking further.
        QTRY_COMPARE_WITH_TIMEOUT(w.service.use_count(), 1L, 10000);
        QVERIFY(late.isEmpty());
        // The check asks /health first and /verify-webhook after it. With the page gone the second
        // call must not be made.
        QCOMPARE(countOf(w.relay, QStringLiteral("/verify-webhook")), 0);
    }
};

// The include that follows is needed because a class with Q_OBJECT is defined in a .cpp file; its
// generated code has to be compiled here, after the class.
LETTRA_TEST_MAIN(tst_push_section, TestPushSection)
#include "tst_push_section.moc"
