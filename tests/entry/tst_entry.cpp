// The entry screens over a fresh start against the fake orvale server on 127.0.0.1: signing
// in (validation, the wire, where it leads, errors and hints, plain-http warning, removing an
// instance), the start-up failure page (reason, secure-store card, moving the data aside),
// and adding an instance (the connection test and its clean-up).

#include "entry_world.h"
#include "tst_hosts.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/error/app_exception.h"
#include "core/storage/token_store.h"
#include "core/ui/app_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/buttons.h"
#include "data/repositories/config_repository.h"
#include "features/onboarding/login_rules.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/shell/redirects.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/startup/local_data_reset.h"
#include "features/startup/ui/startup_failure_screen.h"
#include "instance/runtime_registry.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>
#include "platform/stores/secure_store.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "support/fake_orvale/fake_http.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Upper limit in milliseconds for steps that finish asynchronously. The QTRY macros go on as soon
// as their condition holds, so a passing run does not spend this time.
constexpr int kWaitMs = 20000;

// Counts what reached the fake server, not what the screen claims: 0 after a submit means the form
// stopped before the wire.
int loginRequests(EntryWorld &w)
{
    return int(w.server.orvale().requestsTo(QStringLiteral("/login")).size());
}
} // namespace

// Qt Test runs the private slots in order, and a slot named like another plus "_data" supplies its
// rows. The tests that show a screen build their own EntryWorld, so profiles, tokens and recorded
// requests do not carry over; the prepared dialog answer is static and does, which is why init()
// clears it.
class TestEntry : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row. An answer left by a test that
    // failed halfway would otherwise reply to the next test's question.
    void init()
    {
        QuestionDialog::clearNextAnswer();
    }

    void signInValidationAndWire()
    {
        EntryWorld w;
        w.store(w.demoProfile(false));
        auto *screen = new LoginScreen(QStringLiteral("p1"), w.navigation());
        w.host(screen);
        QCOMPARE(screen->emailField()->text(), QString()); // no email stored yet
        QVERIFY(!screen->httpWarning()->isVisible());    // 127.0.0.1 is this machine

        // Three blanks must count as no address. The password is filled in, so the address is the
        // one thing missing and the message can be compared exactly.
        screen->emailField()->setText(QStringLiteral("   "));
        screen->passwordField()->setText(QStringLiteral("x"));
        screen->submit();
        QCOMPARE(screen->errorLabel()->text(), QStringLiteral("请填写邮箱"));
        QCOMPARE(loginRequests(w), 0);

        // A password of blanks is sent as typed; the demo server refuses it.
        screen->emailField()->setText(w.demo.email);
        screen->passwordField()->setText(QStringLiteral("  "));
        screen->submit();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isSubmitting(), kWaitMs);
        // One request in total, although submit() ran twice: the first call was stopped by the
        // empty address.
        const auto sent = w.server.orvale().requestsTo(QStringLiteral("/login"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].method, QByteArray("POST"));
        // Signing in has no token yet, so the request must go out without an authorization header.
        QVERIFY(!sent[0].hasHeader("authorization"));
        QCOMPARE(QJsonDocument::fromJson(sent[0].body).object().value(QStringLiteral("password")).toString(),
                 QStringLiteral("  "));
        QVERIFY(screen->errorCard()->isVisible());
        // A refused sign-in stays on the page; a recorded location here would mean the screen
        // moved on despite the error.
        QVERIFY(w.visited.isEmpty());
    }

    // A signed-out instance's sign-in page with its address known: the password field has the
    // keyboard, so what the user types at once is the password; without an address, the
    // address field has it.
    void signInFocusesTheFirstEmptyField_data()
    {
        QTest::addColumn<bool>("emailKnown");
        QTest::newRow("address known") << true;
        QTest::newRow("no address yet") << false;
    }
    void signInFocusesTheFirstEmptyField()
    {
        QFETCH(bool, emailKnown);
        EntryWorld w;
        Profile profile = w.demoProfile(false);
        // demoProfile(false) leaves the address empty, so the row alone decides whether one is
        // stored.
        profile.email = emailKnown ? w.demo.email : QString();
        w.store(profile);
        auto *screen = new LoginScreen(QStringLiteral("p1"), w.navigation());
        QWidget *window = w.host(screen);
        QApplication::setActiveWindow(window);
        QLineEdit *expected = emailKnown ? screen->passwordField() : screen->emailField();
        // focusWidget() names the child that holds the focus inside this window, even when the
        // desktop has not made the window active, so the check does not hang on the window
        // manager.
        QTRY_COMPARE(window->focusWidget(), expected);
        // The keys go to whichever field has the focus. Comparing both fields afterwards shows
        // that the text landed in the expected one and that the other kept its content.
        QTest::keyClicks(window->focusWidget(), QStringLiteral("typed"));
        QCOMPARE(screen->emailField()->text(), emailKnown ? w.demo.email : QStringLiteral("typed"));
        QCOMPARE(screen->passwordField()->text(), emailKnown ? QStringLiteral("typed") : QString());
    }

    void signInLeadsOn_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("target");
        QTest::newRow("next=settings") << "/login/p1?next=settings" << "/settings";
        // The value of next is not taken as a path: "home" leads to the same place as no next at
        // all, while "settings" has a target of its own.
        QTest::newRow("other next") << "/login/p1?next=home" << "/mail/all";
        QTest::newRow("no next") << "/login/p1" << "/mail/all";
    }
    void signInLeadsOn()
    {
        QFETCH(QString, location);
        QFETCH(QString, target);
        EntryWorld w;
        w.store(w.demoProfile(false));
        // navigation() reads location when the screen asks for it, so the value has to be in place
        // before the screen is built and used.
        w.location = location;
        auto *screen = new LoginScreen(QStringLiteral("p1"), w.navigation());
        w.host(screen);
        screen->emailField()->setText(w.demo.email);
        screen->passwordField()->setText(w.demo.password);
        // Submits with the Return key in the password field, where other tests call submit()
        // directly, so the keyboard way is covered as well.
        QTest::keyClick(screen->passwordField(), Qt::Key_Return);
        // The whole list is compared, so a second navigation recorded by then would fail the test
        // just as a wrong target would.
        QTRY_COMPARE_WITH_TIMEOUT(w.visited, QStringList{target}, kWaitMs);
        QVERIFY(syncWait(w.data->tokenStore->read(QStringLiteral("p1")), kWaitMs).has_value());
    }

    void signInErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("hint");
        QTest::newRow("401") << 401 << true;
        QTest::newRow("500") << 500 << false;
    }
    void signInErrors()
    {
        QFETCH(int, code);
        QFETCH(bool, hint);
        EntryWorld w;
        w.store(w.demoProfile(false));
        // Only the body is filled in: the error code travels in the JSON, as in {"code": 401,
        // ...}, and the HTTP status stays at the default of FakeHttpResponse.
        FakeHttpResponse reply;
        reply.body = QStringLiteral("{\"code\": %1, \"message\": \"登录失败\"}").arg(code).toUtf8();
        w.server.orvale().scriptReply(QStringLiteral("/login"), reply);
        auto *screen = new LoginScreen(QStringLiteral("p1"), w.navigation());
        w.host(screen);
        screen->emailField()->setText(w.demo.email);
        screen->passwordField()->setText(w.demo.password);
        screen->submit();
        // Waits for both the card and the end of the submit, so the hint is compared in its final
        // state and not halfway through.
        QTRY_VERIFY_WITH_TIMEOUT(screen->errorCard()->isVisible() && !screen->isSubmitting(), kWaitMs);
        QCOMPARE(screen->hintLabel()->isVisible(), hint);
        if (hint) {
            // The hint and the note under the button state one session limit: 10.
            const auto limitIn = [](const QString &text) {
                // Takes the first run of digits, which leaves the wording around the number free
                // to change. A text without digits yields an empty string and fails the comparison
                // with 10.
                return QRegularExpression(QStringLiteral("(\\d+)")).match(text).captured(1);
            };
            const auto *note = screen->findChild<QLabel *>(QStringLiteral("loginSessionNote"));
            // The null check comes first: findChild returns null when no label has that name, and
            // the test then fails here instead of crashing on isVisible().
            QVERIFY(note && note->isVisible());
            QCOMPARE(limitIn(screen->hintLabel()->text()), QStringLiteral("10"));
            QCOMPARE(limitIn(note->text()), QStringLiteral("10"));
        }
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shown");
        // The detail is added in full-width brackets when it says something new. A detail equal to
        // the message is dropped, so the user does not read "message（message）".
        QTest::newRow("other detail") << "detail" << "message（detail）";
        QTest::newRow("same detail") << "message" << "message";
        QTest::newRow("no detail") << "" << "message";
    }
    void errorDescriptions()
    {
        QFETCH(QString, detail);
        QFETCH(QString, shown);
        // An empty cell becomes nullopt, so the "no detail" row tests an absent detail and not an
        // empty one.
        const auto error = std::make_exception_ptr(
            ApiException(QStringLiteral("message"), 500, detail.isEmpty() ? std::nullopt : std::optional<QString>(detail)));
        QCOMPARE(describeSignInError(error), shown);
        // An error that is not an ApiException but a StateError shows its own text unchanged. This
        // does not depend on the row and is simply repeated with each of them.
        QCOMPARE(describeSignInError(std::make_exception_ptr(StateError(QStringLiteral("登录没有成功，请重试")))),
                 QStringLiteral("登录没有成功，请重试"));
    }

    void plainHttpWarning_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("warns");
        // The same LAN address appears here with http and in the last row with https, so the
        // scheme alone makes the difference between those two.
        QTest::newRow("LAN http") << "http://192.168.1.20/api" << true;
        QTest::newRow("named http") << "http://mail.example.org/api" << true;
        // Plain http to this machine does not warn, since the password does not cross a network.
        // The name, the IPv4 and the bracketed IPv6 form have to be recognised separately.
        QTest::newRow("loopback") << "http://127.0.0.1:8787/api" << false;
        QTest::newRow("localhost") << "http://localhost:8787/api" << false;
        QTest::newRow("ipv6 loopback") << "http://[::1]:8787/api" << false;
        QTest::newRow("https") << "https://192.168.1.20/api" << false;
    }
    void plainHttpWarning()
    {
        QFETCH(QString, address);
        QFETCH(bool, warns);
        QCOMPARE(sendsPasswordInClear(address), warns);
    }

    // A LAN http instance: the warning card shows; cancelling the question sends nothing,
    // confirming signs in.
    void plainHttpAsksFirst()
    {
        EntryWorld w;
        Profile p = w.demoProfile(false);
        p.baseUrl = QStringLiteral("http://192.168.77.1:9/api"); // never reached: the answer is cancel
        w.store(p);
        auto *screen = new LoginScreen(QStringLiteral("p1"), w.navigation());
        w.host(screen);
        QVERIFY(screen->httpWarning()->isVisible());
        // Has to be set before submit(), because the question takes its prepared answer once it
        // opens.
        QuestionDialog::setNextAnswer(false);
        screen->emailField()->setText(w.demo.email);
        screen->passwordField()->setText(w.demo.password);
        screen->submit();
        // First the question must have been asked, then its dialog must have closed, and one more
        // round of events lets the code behind the answer run. Checking earlier could pass merely
        // because nothing had happened yet.
        QTRY_COMPARE_WITH_TIMEOUT(QuestionDialog::lastQuestion().confirmLabel, QStringLiteral("仍然登录"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWaitMs);
        QCoreApplication::processEvents();
        // Cancelling must also release the form, or the user could not try again.
        QVERIFY(!screen->isSubmitting());
        QCOMPARE(loginRequests(w), 0);
    }

    void removeInstance_data()
    {
        QTest::addColumn<bool>("canPop");
        QTest::addColumn<bool>("otherSignedIn");
        QTest::addColumn<bool>("offered");
        // Removal is offered when there is neither a page to go back to nor another signed-in
        // instance to use; either one is enough to hide the button.
        QTest::newRow("no way back, nobody signed in") << false << false << true;
        QTest::newRow("can pop") << true << false << false;
        QTest::newRow("another signed in") << false << true << false;
    }
    void removeInstance()
    {
        QFETCH(bool, canPop);
        QFETCH(bool, otherSignedIn);
        QFETCH(bool, offered);
        EntryWorld w;
        w.canPop = canPop;
        w.store(w.demoProfile(false));
        if (otherSignedIn) {
            // A signed-in copy of the demo profile under its own id; with the id left at p1 it
            // would overwrite the first profile instead of adding a second.
            Profile other = w.demoProfile(true);
            other.id = QStringLiteral("p2");
            w.store(other);
        }
        // The profile is signed out and has no token of its own. Writing one gives the removal
        // something to delete, so the later check is not met from the start.
        syncWait(w.data->tokenStore->write(QStringLiteral("p1"), QStringLiteral("stale")), kWaitMs);
        auto *screen = new LoginScreen(QStringLiteral("p1"), w.navigation());
        w.host(screen);
        QCOMPARE(screen->removeButton()->isVisible(), offered);
        // The back button is the exact counterpart of the remove button. In the "another signed
        // in" row it shows although canPop is false, so it does not depend on canPop alone.
        QCOMPARE(screen->appBar()->backButton()->isVisible(), !offered);
        if (!offered)
            return;
        const auto registry = w.scope->read(runtimeRegistryProvider);
        // Puts a runtime into the registry so that its survival after the cancel and its
        // disappearance after the removal can both be observed.
        registry->ensure(w.demoProfile(false));
        QuestionDialog::setNextAnswer(false);
        screen->removeButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(QuestionDialog::lastQuestion().text, QStringLiteral("删除「Demo」并清除它的本地缓存邮件？"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWaitMs);
        QCoreApplication::processEvents();
        // The cancelled question must leave the runtime alone. This is checked after the dialog
        // has closed and the pending events have run.
        QVERIFY(registry->peekRuntime(QStringLiteral("p1")));
        QuestionDialog::setNextAnswer(true);
        screen->removeButton()->click();
        // The runtime is checked without waiting once the navigation is seen, so it has to be gone
        // before the screen leaves. The token and the profile row are then read back from their
        // stores.
        QTRY_COMPARE_WITH_TIMEOUT(w.visited, QStringList{QStringLiteral("/mail/all")}, kWaitMs);
        QVERIFY(!registry->peekRuntime(QStringLiteral("p1")));
        QVERIFY(!syncWait(w.data->tokenStore->read(QStringLiteral("p1")), kWaitMs).has_value());
        QVERIFY(!syncWait(w.data->database->profileDao().findProfile(QStringLiteral("p1")), kWaitMs).has_value());
    }

    // After a restart on a machine whose secure store fails (no Secret Service) the stored
    // token cannot be read: the instance needs a new sign-in and the redirect leads there, its
    // cached mail stays, and the sign-in screen says why the next sign-in will not last.
    void anUnreadableTokenLeadsToSignIn()
    {
        EntryWorld w;
        // Set before the profile is stored and its runtime started, so the token reads that follow
        // meet the failing store.
        w.secureFails = true;
        const Profile profile = w.store(w.demoProfile(true));
        // One cached mail under the profile's id. It is looked up again by emailId 7 after the
        // failed token read.
        MailRow cached;
        cached.profileId = profile.id;
        cached.emailId = 7;
        cached.accountId = 1;
        cached.subject = QStringLiteral("cached");
        cached.createTime = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        syncWait(w.data->database->mailDao().upsertPage({cached}, QDateTime::currentDateTimeUtc()), kWaitMs);

        const auto registry = w.scope->read(runtimeRegistryProvider);
        syncWait(registry->ensureReady(profile), kWaitMs);
        // needsLogin arrives asynchronously, so each attempt flushes the scope before reading.
        // Dereferencing the optional relies on store(), which does not return until the profile is
        // listed.
        QTRY_VERIFY_WITH_TIMEOUT((w.scope->flush(), w.scope->read(profileByIdProvider(profile.id))->needsLogin), kWaitMs);
        // The context is filled by hand from the live profile list, which tests the redirect rule
        // with the real needsLogin state but without a router.
        RedirectContext context;
        context.profiles = w.scope->read(profilesProvider);
        QCOMPARE(resolveRedirect(context, QStringLiteral("/mail/all"), std::nullopt),
                 std::optional<QString>(QStringLiteral("/login/p1")));
        QVERIFY(syncWait(w.data->database->mailDao().find(profile.id, 7), kWaitMs).has_value());

        auto *screen = new LoginScreen(profile.id, w.navigation());
        w.host(screen);
        QVERIFY(screen->findChild<QFrame *>(QStringLiteral("loginExpired"))->isVisible());
        QVERIFY(screen->secureStoreWarning()->isVisible());
        QCOMPARE(screen->secureStoreWarning()->findChild<QLabel *>(QStringLiteral("loginSecureStoreWarningText"))->text(),
                 QStringLiteral("系统的安全存储不可用，这次的登录状态没法保存，重启后需要重新登录。"));
        QCOMPARE(w.secure->values().size(), 0); // nothing went anywhere else
    }

    void startupFailure_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::addColumn<bool>("degraded");
        QTest::addColumn<int>("code"); // the SQLite error of the failure; 0: another error
        QTest::addColumn<QString>("notice"); // the card shown instead of the way out, if any
        QTest::newRow("failure, secure store fine") << true << false << 0 << QString();
        QTest::newRow("no failure, secure store degraded") << false << true << 0 << QString();
        QTest::newRow("disk full") << true << false << int(SQLITE_FULL) << QStringLiteral("diskFull");
        // Both I/O rows share the primary code 10 and differ in the upper bits:
        // SQLITE_IOERR_SHMSIZE is 10 + 19 * 256 = 4874, SQLITE_IOERR_READ is 10 + 1 * 256 = 266.
        // The first counts as a full disk and the second does not, so the page has to tell
        // extended codes apart.
        QTest::newRow("shm cannot grow") << true << false << int(SQLITE_IOERR_SHMSIZE) << QStringLiteral("diskFull");
        QTest::newRow("locked past the wait") << true << false << int(SQLITE_BUSY) << QStringLiteral("locked");
        QTest::newRow("device error") << true << false << int(SQLITE_IOERR_READ) << QString();
    }
    // The page shows the reason and the secure-store warning. A full disk is said in words with
    // the space left, a lock held elsewhere too; both offer only the retry (moving the data aside
    // would not make room, and must not touch data another program holds).
    void startupFailure()
    {
        QFETCH(bool, failure);
        QFETCH(bool, degraded);
        QFETCH(int, code);
        QFETCH(QString, notice);
        EntryWorld w;
        // A row with a code gets a real SqliteError, a failure with code 0 gets an error that is
        // not from SQLite, and without a failure the field stays unset.
        if (failure && code != 0)
            w.data->failure = BootstrapFailure{
                QStringLiteral("本地数据打不开"),
                std::make_exception_ptr(SqliteError(code, QString::fromUtf8(sqlite3_errstr(code))))};
        else if (failure)
            w.data->failure = BootstrapFailure{QStringLiteral("本地数据打不开"),
                                               std::make_exception_ptr(StateError(QStringLiteral("file is not a database")))};
        if (degraded) {
            w.secureFails = true;
            // The store is found to be degraded by using it, so one write is attempted. Whether
            // that write throws is of no interest here; isDegraded() afterwards is what counts.
            try {
                syncWait(w.data->tokenStore->write(QStringLiteral("p1"), QStringLiteral("t")), kWaitMs);
            } catch (...) {
            }
            QVERIFY(w.data->tokenStore->isDegraded());
        }
        auto *screen = new StartupFailureScreen();
        w.host(screen);
        // The exact text is compared for code 0 alone, where the test wrote the message itself;
        // the other messages come from the SQLite library. The reason reads as title, full-width
        // colon, message.
        if (code == 0)
            QCOMPARE(screen->reasonLabel()->text(), failure ? QStringLiteral("本地数据打不开：file is not a database")
                                                            : QStringLiteral("（没有捕获到异常信息）"));
        QCOMPARE(screen->secureStoreCard()->isVisible(), degraded);
        QCOMPARE(screen->diskFullCard()->isVisible(), notice == QStringLiteral("diskFull"));
        QCOMPARE(screen->lockedCard()->isVisible(), notice == QStringLiteral("locked"));
        // The clear button and the two notices exclude each other. A device error has no notice,
        // so moving the data aside remains on offer there.
        QCOMPARE(screen->clearButton()->isVisible(), notice.isEmpty());
        QVERIFY(screen->retryButton()->isVisible());
        if (notice == QStringLiteral("diskFull")) {
            const QString text = screen->diskFullCard()->findChild<QLabel *>(QStringLiteral("diskFullText"))->text();
            // The space left where the database lies, in the page's words.
            static const QRegularExpression said(QStringLiteral("^(磁盘空间已满（只剩 |The disk is full \\()[0-9.]+ (B|KB|MB|GB)"));
            // Checks for a number with a unit and not for a value, since the free space differs
            // between machines. Either language is accepted.
            QVERIFY2(said.match(text).hasMatch(), qPrintable(text));
        }
        if (notice == QStringLiteral("locked")) {
            const QString text = screen->lockedCard()->findChild<QLabel *>(QStringLiteral("lockedText"))->text();
            QVERIFY2(text.contains(QStringLiteral("占用")) || text.contains(QStringLiteral("held by another program")),
                     qPrintable(text));
        }
        screen->retryButton()->click();
        // The click must ask for exactly one new start; a page that also retried by itself would
        // push the count above 1.
        QCOMPARE(w.retries, 1);
    }

    // A long check report scrolls inside its box: the box keeps to a share of the window, and
    // the buttons below it stay in the window.
    void longReasonScrollsInItsBox()
    {
        EntryWorld w;
        QStringList report;
        // The page numbers run from 2 (i = 0) to 401 (i = 399), so finding "Page 401" in the label
        // below proves that the end of the report was not cut off.
        for (int i = 0; i < 400; ++i)
            report << QStringLiteral("*** in database main *** Page %1: btreeInitPage() returns error code 11").arg(i + 2);
        w.data->failure = BootstrapFailure{QStringLiteral("本地数据打不开"),
                                           std::make_exception_ptr(StateError(report.join(QLatin1Char('\n'))))};
        auto *screen = new StartupFailureScreen();
        QWidget *window = w.host(screen, QSize(800, 600));
        QVERIFY(screen->reasonLabel()->text().contains(QStringLiteral("Page 401")));
        QTRY_VERIFY_WITH_TIMEOUT(screen->retryButton()->isVisible(), kWaitMs);
        // The button's position is relative to its parent, so it is mapped into window coordinates
        // before the comparison. contains() demands the whole rectangle, which also catches a
        // button that is half cut off.
        const QRect retry(screen->retryButton()->mapTo(window, QPoint(0, 0)), screen->retryButton()->size());
        QVERIFY2(window->rect().contains(retry), "the retry button was pushed out of the window");
        // The whole report is there, in a box that scrolls.
        QWidget *box = screen->findChild<QWidget *>(QStringLiteral("startupFailureReasonBox"));
        QVERIFY(box);
        // At a window height of 600 the box may take 300 at the most. The label being taller than
        // the box shows that the text is scrolled and not squeezed.
        QVERIFY(box->height() <= window->height() / 2);
        QVERIFY(screen->reasonLabel()->height() > box->height());

        // A taller window gives the box more room.
        const int before = box->height();
        window->resize(800, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(box->height() > before, kWaitMs);
        QVERIFY(box->height() <= window->height() / 2);
    }

    // The clean-up moves an unopenable database aside (kept on disk) and retries; a new start
    // then opens a fresh database at the same place.
    void clearLocalData()
    {
        EntryWorld w;
        // A folder of its own instead of the world's, so the count of .bak files further down sees
        // nothing but the three files made here.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("orvale.sqlite"));
        // The database file and the -wal and -shm files SQLite keeps beside it. They have to move
        // together: an old -wal left behind would lie next to the fresh database of the same name.
        for (const QString &name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a database at all, just some bytes to keep");
        }
        w.data->database = std::make_shared<AppDatabase>(path);
        // Carries a message but no exception, so nothing points to a full disk or a lock and the
        // clear button is the way out.
        w.data->failure = BootstrapFailure{QStringLiteral("本地数据打不开"), nullptr};
        auto *screen = new StartupFailureScreen();
        w.host(screen);

        QuestionDialog::setNextAnswer(false);
        screen->clearButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(QuestionDialog::lastQuestion().confirmLabel, QStringLiteral("清除并重试"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWaitMs);
        QCoreApplication::processEvents();
        // After the cancel the file is still in place and no new start was asked for.
        QVERIFY(QFile::exists(path));
        QCOMPARE(w.retries, 0);

        QuestionDialog::setNextAnswer(true);
        screen->clearButton()->click();
        // The retry is the signal that the move is over: the files are checked straight after it,
        // so they must be gone by the time it is requested.
        QTRY_COMPARE_WITH_TIMEOUT(w.retries, 1, kWaitMs);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("*.bak")}, QDir::Files);
        QCOMPARE(kept.size(), 3);
        // Reading the contents back shows that the files were moved and not replaced by empty ones
        // under the new name.
        for (const QString &name : kept) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().startsWith("this is not a database"));
        }
        // Opens the same path again. An empty profile list means that a new database was created
        // there and the unreadable bytes did not get in its way.
        AppDatabase fresh(path);
        QCOMPARE(syncWait(fresh.profileDao().allProfiles(), kWaitMs).size(), 0);
    }

    // Calls the move directly, without a page, on a folder that refuses changes: the result has to
    // name the file it could not move, and the file has to stay.
    void clearLocalDataFailureIsShown()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("locked/orvale.sqlite"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("locked"))));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Moving a file changes its folder, so it is the folder that loses the write permission;
        // the permissions of the file itself would not prevent the move.
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner);
        const LocalDataMoveResult result = moveLocalDataAside(path, QDateTime(QDate(2026, 12, 14), QTime(17, 30)));
        // Given back before any check can leave the function, or the temporary folder could not be
        // removed afterwards.
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // An account such as root may write in spite of the permissions. The move then succeeds
        // and there is no failure to look at, so the test is skipped.
        if (result.ok())
            QSKIP("running with rights that ignore folder permissions");
        QVERIFY(result.error.startsWith(QStringLiteral("无法移走 orvale.sqlite")));
        QVERIFY(QFile::exists(path));
    }

    // The connection test probes the address as typed (the API base the server's hint shows)
    // and leaves nothing of the probe behind.
    void addInstance()
    {
        EntryWorld w;
        auto *page = new AddInstanceSection({}, [] {}, w.navigation());
        w.host(page);
        // The empty address is caught by the form: an error appears and the server has recorded no
        // request of any kind.
        page->test();
        QCOMPARE(page->errorLabel()->text(), QStringLiteral("请填写服务器地址"));
        QVERIFY(page->errorCard()->isVisible());
        QCOMPARE(w.server.orvale().requests().size(), 0);

        page->addressField()->setText(w.server.apiBase());
        // Typing an address takes the old error away, but the add button waits for a connection
        // test that succeeded.
        QVERIFY(!page->errorCard()->isVisible());
        QVERIFY(!page->addButton()->isEnabled());
        page->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(page->config().has_value(), kWaitMs);
        QVERIFY(page->connectedCard()->isVisible());
        QVERIFY(page->addButton()->isEnabled());
        // One test makes one request for the site's configuration, and it carries no token because
        // nobody is signed in to that server yet.
        const auto asked = w.server.orvale().requestsTo(QStringLiteral("/setting/websiteConfig"));
        QCOMPARE(asked.size(), 1);
        QVERIFY(!asked[0].hasHeader("authorization"));
        QVERIFY(!page->nicknameField()->text().isEmpty()); // the site title
        // The probe works under a reserved profile id. Its runtime and its cached configuration
        // have to be gone once the result is shown.
        QVERIFY(!w.scope->read(runtimeRegistryProvider)->peekRuntime(ConfigRepository::probeProfileId));
        QVERIFY(!w.scope->read(configRepositoryProvider)->peek(ConfigRepository::probeProfileId));
        // A capability row the fetch writes late is deleted by the passes at 300 ms and 2 s;
        // one written after the last pass stays.
        ProfileDao &dao = w.data->database->profileDao();
        const auto probeRow = [&] { return syncWait(dao.loadCapabilities(ConfigRepository::probeProfileId), kWaitMs); };
        // The clock moves by 300 ms and then by a further 2000, which takes it past both passes.
        // Waiting for a pending timer first matters: a pass that began its sleep after the clock
        // had moved would count from the later time and leave the row in place.
        for (const qint64 step : {300, 2000}) {
            QTRY_VERIFY_WITH_TIMEOUT(w.clock.pendingTimers() > 0, kWaitMs); // the next pass waits
            syncWait(dao.saveCapabilities(ConfigRepository::probeProfileId, InstanceCapabilities()), kWaitMs);
            QVERIFY(probeRow());
            w.clock.advance(step);
            QTRY_VERIFY_WITH_TIMEOUT(!probeRow(), kWaitMs);
        }
        syncWait(dao.saveCapabilities(ConfigRepository::probeProfileId, InstanceCapabilities()), kWaitMs);
        // A minute is far beyond the last pass, so a row that survives it shows that the clean-up
        // has ended and does not keep deleting.
        w.clock.advance(60000);
        QVERIFY(probeRow());
        // Takes away the row the test itself left, so the second probe does not start with it.
        syncWait(dao.deleteCapabilities(), kWaitMs);

        // Editing the address drops the result; a new test and "Add and sign in" store the
        // profile and open its sign-in page.
        page->addressField()->setText(w.server.apiBase() + QStringLiteral(" "));
        QVERIFY(!page->addButton()->isEnabled());
        QVERIFY(!page->connectedCard()->isVisible());
        page->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(page->addButton()->isEnabled(), kWaitMs);
        page->addButton()->click();
        // The id of the new profile is not known in advance, so the test waits for one navigation
        // and compares its path after reading the id from the database.
        QTRY_COMPARE_WITH_TIMEOUT(w.visited.size(), 1, kWaitMs);
        const QList<Profile> profiles = syncWait(w.data->database->profileDao().allProfiles(), kWaitMs);
        // Exactly one profile, although two probes ran: the probes must not leave a profile of
        // their own.
        QCOMPARE(profiles.size(), 1);
        QCOMPARE(profiles[0].baseUrl, w.server.apiBase());
        QCOMPARE(w.visited[0], QStringLiteral("/login/") + profiles[0].id + QStringLiteral("?next=settings"));
    }

    // What the test probes is the address as typed: no scheme, or the host without "/api",
    // fails the test although the stored profile would have had both added.
    void addInstanceFailure_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("closed port") << QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort());
        QTest::newRow("no scheme") << QStringLiteral("example.org");
        // The empty cell stands for the host root of the fake server. That address exists only
        // once the test has built its world, which is after the rows are made.
        QTest::newRow("no api path") << QString();
    }
    void addInstanceFailure()
    {
        QFETCH(QString, address);
        EntryWorld w;
        auto *page = new AddInstanceSection({}, [] {}, w.navigation());
        w.host(page);
        page->addressField()->setText(address.isEmpty() ? w.server.hostRoot() : address);
        page->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(page->errorCard()->isVisible(), kWaitMs);
        // A failed test must leave the add button disabled and, like a successful one, no runtime
        // under the probe's id.
        QVERIFY(!page->addButton()->isEnabled());
        QVERIFY(!w.scope->read(runtimeRegistryProvider)->peekRuntime(ConfigRepository::probeProfileId));
    }

private:
    // Declared here and defined after the class, behind the include that supplies
    // closedLocalPort().
    static int closedPort();
};

#include "support/test_peer.h"

int TestEntry::closedPort()
{
    return closedLocalPort();
}

LETTRA_TEST_CUSTOM_MAIN(tst_entry)
{
    // Widgets need a QApplication, so it is created before the test objects and outlives both of
    // them.
    QApplication app(argc, argv);
    // qExec returns the number of failed tests. Joining the results with |= keeps the exit code
    // non-zero if either run failed, but it is not a sum: 2 and 2 give 2, and 2 and 1 give 3.
    int failed = 0;
    {
        TestEntry entry;
        failed |= QTest::qExec(&entry, argc, argv);
    }
    {
        // The second class runs even if the first one failed. Both receive the same arguments, and
        // the braces destroy the first test object before this one is made.
        TestHosts hosts;
        failed |= QTest::qExec(&hosts, argc, argv);
    }
    return failed;
}
#include "tst_entry.moc"
