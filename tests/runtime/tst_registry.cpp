// The profile runtime and the runtime registry against the fake orvale server: runtime reuse
// and replacement, ended sign-ins and their single re-check, session probes and their
// throttle, the adoption of restored sessions, and sign-in periods.

#include "tst_runtime.h"

#include "core/error/app_exception.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/api/api_client.h"
#include "data/api/auth_events.h"
#include "data/api/my_api.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QTest>

// Both types are columns in data tables below, and a column's value travels in a QVariant.
Q_DECLARE_METATYPE(SessionProbe)
Q_DECLARE_METATYPE(RestoredAdoption)

namespace {

const QString kP = QStringLiteral("P");
// Session probes and re-checks ask this path, and so do the tests' own loginUserInfo() calls;
// infoRequests() counts them all together.
const QString kInfoPath = QStringLiteral("/my/loginUserInfo");
constexpr int kWaitMs = 20000;

// The type name of the AppException a task fails with; "" when it succeeds.
template<typename T>
QString failureKind(QCoro::Task<T> &&task)
{
    try {
        syncWait(std::move(task), kWaitMs);
    } catch (const AppException &e) {
        return e.typeName();
    } catch (const std::exception &e) {
        // Another exception becomes text as well, so the comparison in the test fails and shows
        // its message instead of the exception leaving the test function.
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return {};
}

// Holds the tokens but fails every read while `failReads` is set, as a locked or missing
// keyring does after a restart.
class ReadFailingSecureStore final : public SecureStore {
public:
    // Looked at on every read, so a test can switch between a failing and an answering store in
    // the middle of a run. Writes and removals get through in both states.
    bool failReads = true;
    MemorySecureStore inner;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // As read is a coroutine, this error comes out where the returned task is awaited, not at
        // the call.
        if (failReads)
            throw SecureStoreError(QStringLiteral("read failed: no Secret Service"));
        auto reading = inner.read(std::move(key));
        std::optional<QString> value = co_await reading;
        co_return value;
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        auto writing = inner.write(std::move(key), std::move(value));
        co_await writing;
    }
    QCoro::Task<void> remove(QString key) override
    {
        auto removing = inner.remove(std::move(key));
        co_await removing;
    }
};

} // namespace

// The registry is built new for each test function and data row, together with the server, the
// user and the stores. Its callbacks and its announcements are recorded in lists, which tests
// compare after drainEvents() has let pending deliveries run.
class TestRegistry : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeOrvaleServer> _server;
    // The registry is given its address, so it is declared before the registry and destroyed after
    // it. init does not set it back; tests rely on time differences, not on a start value.
    FakeClock _clock;
    // Kept beside the token store so that tests can tell the persisted token from the one in
    // memory: after an ended sign-in the memory copy is gone while this one may remain.
    std::shared_ptr<MemorySecureStore> _secure;
    std::shared_ptr<TokenStore> _tokens;
    std::shared_ptr<PrefsStore> _prefs;
    std::shared_ptr<AuthEvents> _events;
    std::shared_ptr<RuntimeRegistry> _registry;
    QStringList _invalidated;
    QStringList _markedNeedsLogin;
    // One entry for each in _markedNeedsLogin: whether the token was still in memory when the
    // callback ran. False proves that it was dropped first.
    QList<bool> _cachedTokenAtMark;
    QStringList _sessionValid;
    Subscription _listening;
    qint64 _user = 0;
    QString _token;

    FakeOrvale &orvale() { return _server->orvale(); }
    int infoRequests() { return int(orvale().requestsTo(kInfoPath).size()); }

    Profile profile(const QString &baseUrl = {}) const
    {
        // Without an argument the profile points at the test's own server. The id stays the same
        // for another address, which is what makes ensure replace the runtime.
        Profile p;
        p.id = kP;
        p.baseUrl = baseUrl.isEmpty() ? _server->apiBase() : baseUrl;
        p.email = QStringLiteral("me@orvale.test");
        p.userId = _user;
        return p;
    }

    std::shared_ptr<ProfileRuntime> signedInRuntime()
    {
        // The token is written before ensureReady so that the runtime comes back with one to send.
        syncWait(_tokens->write(kP, _token), kWaitMs);
        return syncWait(_registry->ensureReady(profile()), kWaitMs);
    }

    // A request whose envelope answer is scripted: code 401 with `message`.
    QCoro::Task<QJsonValue> expiringRequest(std::shared_ptr<ProfileRuntime> runtime, QString path, QString message)
    {
        // This is a plain function that passes on another's task, not a coroutine, so the reply is
        // already scripted when the call returns. The 1 limits it to one request.
        orvale().scriptReply(path, fakeEnvelope(401, message), 1);
        return runtime->client()->request(path);
    }

private slots:
    void init()
    {
        _server = std::make_unique<FakeOrvaleServer>();
        QVERIFY(_server->start());
        _user = orvale().addUser(QStringLiteral("me@orvale.test"), QStringLiteral("pw"));
        orvale().addAccount(_user, QStringLiteral("me@orvale.test"));
        _token = orvale().issueToken(_user);
        _secure = std::make_shared<MemorySecureStore>();
        auto signal = std::make_shared<SettingsChangeSignal>();
        auto secure = _secure;
        _tokens = std::make_shared<TokenStore>(signal, [secure] { return secure; });
        _prefs = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
        _events = std::make_shared<AuthEvents>();
        _invalidated.clear();
        _markedNeedsLogin.clear();
        _cachedTokenAtMark.clear();
        _sessionValid.clear();
        _registry = std::make_shared<RuntimeRegistry>(
            _events,
            [this](const QString &id) {
                _markedNeedsLogin.append(id);
                // Asked inside the callback, since a look afterwards could not show whether
                // dropping or marking came first.
                _cachedTokenAtMark.append(_tokens->readCached(id).has_value());
            },
            [this](QString id) -> QCoro::Task<void> {
                _sessionValid.append(id);
                co_return;
            },
            _prefs, _tokens, &_clock);
        _listening = _registry->invalidated().listen([this](const QString &id) { _invalidated.append(id); });
    }

    void cleanup()
    {
        // The listener goes first, so the disposal adds nothing to _invalidated, and the registry
        // is closed while its server still runs. The null check covers an init that stopped before
        // the registry was made.
        _listening.cancel();
        if (_registry)
            syncWait(_registry->dispose(), kWaitMs);
        _registry.reset();
        _server->stop();
        _server.reset();
        drainEvents();
    }

    void ensureReusesTheRuntimeForTheSameAddress()
    {
        const auto first = _registry->ensure(profile());
        // Name and user id change but the address does not, so the runtime stays, and it keeps the
        // profile it was made with instead of taking over the new values.
        Profile renamed = profile();
        renamed.name = QStringLiteral("改过名字");
        renamed.userId = 99;
        const auto second = _registry->ensure(renamed);
        QCOMPARE(second.get(), first.get());
        QCOMPARE(second->profile().name, QString()); // keeps the value it was made with
        QCOMPARE(_registry->peekRuntime(kP).get(), first.get());
        QCOMPARE(_registry->peek(kP)->myApi.get(), first->myApi().get());
        QVERIFY(!first->isDisposed());
    }

    void ensureWithAChangedAddressDisposesTheOldRuntime()
    {
        FakeOrvaleServer other;
        QVERIFY(other.start());
        const qint64 otherUser = other.orvale().addUser(QStringLiteral("me@orvale.test"), QStringLiteral("pw"));
        const QString otherToken = other.orvale().issueToken(otherUser);

        const auto old = signedInRuntime();
        // Holds one request open on the server, so that the runtime is replaced while a request is
        // in flight.
        orvale().setFault(kInfoPath, FakeOrvale::Fault::Stall, 1);
        QString heldFailure = QStringLiteral("still running");
        // The coroutine gets its values as parameters, which are copied into its frame; captures
        // would live in the lambda object, which is gone at the end of this statement. heldFailure
        // has to stay alive until it is written, which the wait further down sees to.
        startDetached([](std::shared_ptr<ProfileRuntime> runtime, QString *out) -> QCoro::Task<void> {
            try {
                auto asking = runtime->myApi()->loginUserInfo();
                co_await asking;
                *out = QString();
            } catch (const AppException &e) {
                *out = e.typeName();
            }
        }(old, &heldFailure));
        QVERIFY(QTest::qWaitFor([&] { return infoRequests() == 1; }, kWaitMs));

        const auto replaced = _registry->ensure(profile(other.apiBase()));
        QVERIFY(replaced.get() != old.get());
        QVERIFY(old->isDisposed());
        QVERIFY(old->cancelToken().isCancelled());
        QVERIFY(!replaced->isDisposed());
        QCOMPARE(_registry->peekRuntime(kP).get(), replaced.get());
        QVERIFY(QTest::qWaitFor([&] { return heldFailure != QLatin1String("still running"); }, kWaitMs));
        QCOMPARE(heldFailure, QStringLiteral("RequestCancelledException"));
        // The closed runtime refuses further work; the new one talks to the new address.
        QCOMPARE(failureKind(old->myApi()->loginUserInfo()), QStringLiteral("RequestCancelledException"));
        // Tokens are stored by profile id, not by address, so the other server's token has to take
        // the old one's place before the new runtime asks.
        syncWait(_tokens->write(kP, otherToken), kWaitMs);
        QCOMPARE(syncWait(replaced->myApi()->loginUserInfo(), kWaitMs).userId, otherUser);
        // Disposing again changes nothing.
        old->dispose();
        QVERIFY(old->isDisposed());
        other.stop();
    }

    // Two ended sign-ins in a row, while the re-check hangs on the server: the profile carries
    // the latest message, its cached token was dropped before anyone was told, and there is
    // exactly one re-check; a re-check without an answer keeps the token.
    void twoExpiriesMarkOnceAndRecheckOnce()
    {
        const auto runtime = signedInRuntime();
        // Taken before the expiry, because the runtime's cancel token changes with the sign-in
        // period and the test wants to see this earlier one cancelled.
        const CancelToken period = runtime->cancelToken();
        // Stalling the first re-check keeps it running while the second expiry arrives, so the
        // test can see that no other is started beside it.
        orvale().setFault(kInfoPath, FakeOrvale::Fault::Stall, 1);
        auto a = expiringRequest(runtime, QStringLiteral("/probe/a"), QStringLiteral("会话已过期 A"));
        QCOMPARE(failureKind(std::move(a)), QStringLiteral("AuthExpiredException"));
        auto b = expiringRequest(runtime, QStringLiteral("/probe/b"), QStringLiteral("会话已过期 B"));
        QCOMPARE(failureKind(std::move(b)), QStringLiteral("AuthExpiredException"));
        drainEvents();

        QCOMPARE(_registry->needsLoginMessage(kP), std::optional<QString>(QStringLiteral("会话已过期 B")));
        // The mark callback runs for both expiries, each time after the cached token was dropped.
        // What happens just once is the re-check.
        QCOMPARE(_markedNeedsLogin, (QStringList{kP, kP}));
        QCOMPARE(_cachedTokenAtMark, (QList<bool>{false, false}));
        QVERIFY(period.isCancelled());
        QVERIFY(!_invalidated.isEmpty());
        QCOMPARE(_invalidated.count(kP), _invalidated.size());
        QVERIFY(QTest::qWaitFor([&] { return infoRequests() == 1; }, kWaitMs));

        _server->releaseStalls(); // the re-check gets no answer
        QVERIFY(QTest::qWaitFor([&] { return !_registry->isRechecking(kP); }, kWaitMs));
        drainEvents();
        QCOMPARE(infoRequests(), 1);
        QCOMPARE(_registry->needsLoginMessage(kP), std::optional<QString>(QStringLiteral("会话已过期 B")));
        // No answer is no verdict: the secure store keeps the token and the profile stays marked,
        // so a later check can still use the session.
        QCOMPARE(_secure->values().value(TokenStore::tokenKey(kP)), _token);
        QVERIFY(_sessionValid.isEmpty());
    }

    void aValidRecheckUnmarks()
    {
        const auto runtime = signedInRuntime();
        // Only this one reply says expired; the server still accepts the token. The re-check
        // therefore succeeds, with the token read again from the secure store.
        auto a = expiringRequest(runtime, QStringLiteral("/probe/a"), QStringLiteral("会话已过期"));
        QCOMPARE(failureKind(std::move(a)), QStringLiteral("AuthExpiredException"));
        QVERIFY(QTest::qWaitFor([&] { return !_sessionValid.isEmpty(); }, kWaitMs));
        drainEvents();
        QCOMPARE(_sessionValid, QStringList{kP});
        QCOMPARE(_registry->needsLoginMessage(kP), std::nullopt);
        QCOMPARE(infoRequests(), 1);
        QCOMPARE(_invalidated, (QStringList{kP, kP})); // marked, then unmarked
        QCOMPARE(_secure->values().value(TokenStore::tokenKey(kP)), _token);
        // The new period's token is live and the profile's requests go through.
        QVERIFY(!runtime->cancelToken().isCancelled());
        ApiRequestArgs args;
        // Passing the current period's token proves more than a plain request: one left cancelled
        // from the old period would end the request with a failure.
        args.cancelToken = runtime->cancelToken();
        QCOMPARE(failureKind(runtime->client()->request(kInfoPath, args)), QString());
    }

    void anExpiredRecheckDeletesTheTokenUntilANewSignIn()
    {
        const auto runtime = signedInRuntime();
        // Here the server itself refuses the token, unlike the scripted replies above. The
        // re-check gets the same refusal, and that verdict removes the stored token.
        orvale().revokeTokens(_user);
        QCOMPARE(failureKind(runtime->myApi()->loginUserInfo()), QStringLiteral("AuthExpiredException"));
        QVERIFY(QTest::qWaitFor([&] { return !_secure->values().contains(TokenStore::tokenKey(kP)); }, kWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return !_registry->isRechecking(kP); }, kWaitMs));
        drainEvents();
        QVERIFY(!_registry->isRechecking(kP));
        QCOMPARE(infoRequests(), 2); // the failing request and exactly one re-check
        QVERIFY(_registry->needsLoginMessage(kP).has_value());
        QVERIFY(!runtime->hasToken());
        QVERIFY(runtime->cancelToken().isCancelled());
        QVERIFY(_sessionValid.isEmpty());

        // A new sign-in on the same runtime: a new token and a new sign-in period.
        const QString fresh = orvale().issueToken(_user);
        // Token first, then clearNeedsLogin, so that whoever reacts to the announcement finds the
        // new token in place.
        syncWait(runtime->saveToken(fresh), kWaitMs);
        _invalidated.clear();
        _registry->clearNeedsLogin(kP);
        drainEvents();
        QCOMPARE(_invalidated, QStringList{kP});
        QCOMPARE(_registry->needsLoginMessage(kP), std::nullopt);
        QCOMPARE(_registry->peekRuntime(kP).get(), runtime.get());
        QVERIFY(!runtime->cancelToken().isCancelled());
        ApiRequestArgs args;
        args.cancelToken = runtime->cancelToken();
        QCOMPARE(failureKind(runtime->client()->request(kInfoPath, args)), QString());
        QCOMPARE(syncWait(runtime->myApi()->loginUserInfo(), kWaitMs).userId, _user);
    }

    // A sign-in that completes while the re-check of the old session is on the wire keeps its
    // new token, although the re-check then finds the old session expired.
    void aSignInDuringTheRecheckKeepsItsToken()
    {
        const auto runtime = signedInRuntime();
        FakeHttpResponse expired = fakeEnvelope(401, QStringLiteral("登录已失效，请重新登录"));
        // Ten minutes, far beyond the 20-second limit of the waits, so the reply comes only
        // through releaseStalls(), after the new sign-in.
        expired.delayMs = 600000; // held until released
        orvale().scriptReply(kInfoPath, expired, 1);
        auto a = expiringRequest(runtime, QStringLiteral("/probe/a"), QStringLiteral("会话已过期"));
        QCOMPARE(failureKind(std::move(a)), QStringLiteral("AuthExpiredException"));
        QVERIFY(QTest::qWaitFor([&] { return infoRequests() == 1; }, kWaitMs));

        const QString fresh = orvale().issueToken(_user);
        syncWait(runtime->saveToken(fresh), kWaitMs);
        _registry->clearNeedsLogin(kP);
        _server->releaseStalls(); // the re-check now hears that the old session expired
        QVERIFY(QTest::qWaitFor([&] { return !_registry->isRechecking(kP); }, kWaitMs));
        drainEvents(); // the re-check's own 401 starts one more re-check, with the new token
        QVERIFY(QTest::qWaitFor([&] { return !_registry->isRechecking(kP); }, kWaitMs));
        // The verdict belongs to the old token. Deleting by profile id alone would throw away the
        // sign-in made in the meantime.
        QCOMPARE(_secure->values().value(TokenStore::tokenKey(kP)), fresh);
        QCOMPARE(_registry->needsLoginMessage(kP), std::nullopt);
        QCOMPARE(syncWait(runtime->myApi()->loginUserInfo(), kWaitMs).userId, _user);
    }

    void anExpiryWithoutRuntimeStillMarks()
    {
        // The write fills both memory and the secure store. The expiry then drops the memory copy,
        // and with no runtime to ask through, no re-check decides about the stored one, which
        // therefore stays.
        syncWait(_tokens->write(QStringLiteral("Q"), QStringLiteral("t")), kWaitMs);
        _events->emitAuthExpired(QStringLiteral("Q"), QStringLiteral("过期"));
        drainEvents();
        QCOMPARE(_registry->needsLoginMessage(QStringLiteral("Q")), std::optional<QString>(QStringLiteral("过期")));
        QCOMPARE(_tokens->readCached(QStringLiteral("Q")), std::nullopt);
        QCOMPARE(_invalidated, QStringList{QStringLiteral("Q")});
        QCOMPARE(infoRequests(), 0);
        QCOMPARE(_secure->values().value(TokenStore::tokenKey(QStringLiteral("Q"))), QStringLiteral("t"));
    }

    // Failing callbacks are logged; the marking, the re-check and the announcements go on.
    void failingCallbacksAreLogged()
    {
        DebugLogCapture log;
        // The registry from init hears the same _events; left alive it would mark and re-check
        // along with the new one and disturb the counts.
        _listening.cancel();
        syncWait(_registry->dispose(), kWaitMs);
        // The second callback contains no co_await or co_return, so it is an ordinary function and
        // throws at the call itself, before there is a task to await.
        _registry = std::make_shared<RuntimeRegistry>(
            _events, [](const QString &) { throw StateError(QStringLiteral("表坏了")); },
            [](QString) -> QCoro::Task<void> { throw StateError(QStringLiteral("还是坏的")); }, _prefs, _tokens,
            &_clock);
        _listening = _registry->invalidated().listen([this](const QString &id) { _invalidated.append(id); });
        const auto runtime = signedInRuntime();
        auto a = expiringRequest(runtime, QStringLiteral("/probe/a"), QStringLiteral("会话已过期"));
        QCOMPARE(failureKind(std::move(a)), QStringLiteral("AuthExpiredException"));
        drainEvents();
        QVERIFY(QTest::qWaitFor([&] { return !_registry->isRechecking(kP); }, kWaitMs));
        drainEvents();
        QVERIFY(log.contains(QStringLiteral("标记 needsLogin 失败（P）：表坏了")));
        QVERIFY(log.contains(QStringLiteral("撤销 needsLogin 失败（P）：还是坏的")));
        // The failing callback is told about the valid session, but the registry's own mark is
        // cleared all the same.
        QCOMPARE(_registry->needsLoginMessage(kP), std::nullopt);
        QCOMPARE(_invalidated, (QStringList{kP, kP}));
    }

    void probeSessionIsThrottledUnlessForced()
    {
        signedInRuntime();
        QCOMPARE(syncWait(_registry->probeSession(profile()), kWaitMs), SessionProbe::valid);
        QCOMPARE(infoRequests(), 1);
        // Counted from the first probe, second 119 is throttled, but the forced probe asks and
        // restarts the time. Second 238 is therefore throttled again, and 239, which is 120
        // seconds after the forced probe, brings the third request.
        _clock.advanceSeconds(119);
        QCOMPARE(syncWait(_registry->probeSession(profile()), kWaitMs), SessionProbe::unknown);
        QCOMPARE(infoRequests(), 1);
        QCOMPARE(syncWait(_registry->probeSession(profile(), true), kWaitMs), SessionProbe::valid);
        QCOMPARE(infoRequests(), 2);
        // The forced probe counts as the last one.
        _clock.advanceSeconds(119);
        QCOMPARE(syncWait(_registry->probeSession(profile()), kWaitMs), SessionProbe::unknown);
        _clock.advanceSeconds(1);
        QCOMPARE(syncWait(_registry->probeSession(profile()), kWaitMs), SessionProbe::valid);
        QCOMPARE(infoRequests(), 3);
    }

    void probeSessionAnswers_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<SessionProbe>("expected");
        QTest::addColumn<int>("requests");
        // A missing or disposed runtime says nothing about the session, hence unknown, while a
        // runtime without any token has no session left, hence expired. None of these three cases
        // needs a request.
        QTest::newRow("no runtime") << "no runtime" << SessionProbe::unknown << 0;
        QTest::newRow("no token anywhere") << "no token" << SessionProbe::expired << 0;
        QTest::newRow("revoked on the server") << "revoked" << SessionProbe::expired << 1;
        // An error page instead of the user is no proof of a valid session.
        QTest::newRow("HTML error page") << "html" << SessionProbe::unknown << 1;
        QTest::newRow("disposed runtime") << "disposed" << SessionProbe::unknown << 0;
    }

    void probeSessionAnswers()
    {
        QFETCH(QString, situation);
        QFETCH(SessionProbe, expected);
        QFETCH(int, requests);
        if (situation == QLatin1String("no token")) {
            _registry->ensure(profile());
        } else if (situation != QLatin1String("no runtime")) {
            const auto runtime = signedInRuntime();
            if (situation == QLatin1String("revoked"))
                orvale().revokeTokens(_user);
            if (situation == QLatin1String("html"))
                orvale().setFault(kInfoPath, FakeOrvale::Fault::HtmlErrorPage);
            if (situation == QLatin1String("disposed"))
                runtime->dispose();
        }
        // Forced, so that the throttle cannot be the reason for an unknown.
        QCOMPARE(syncWait(_registry->probeSession(profile(), true), kWaitMs), expected);
        QCOMPARE(infoRequests(), requests);
    }

    void adoptRestoredSession_data()
    {
        QTest::addColumn<QString>("profileEmail");
        QTest::addColumn<RestoredAdoption>("expected");
        QTest::newRow("same address") << "me@orvale.test" << RestoredAdoption::adopted({});
        QTest::newRow("case and spaces differ") << "  Me@Orvale.TEST " << RestoredAdoption::adopted({});
        QTest::newRow("another address") << "other@orvale.test" << RestoredAdoption::mismatch("me@orvale.test");
        // An empty address does not match just anything: the session is refused, and the answer
        // names the address it belongs to.
        QTest::newRow("no address stored") << "" << RestoredAdoption::mismatch("me@orvale.test");
    }

    void adoptRestoredSession()
    {
        QFETCH(QString, profileEmail);
        QFETCH(RestoredAdoption, expected);
        syncWait(_tokens->write(kP, _token), kWaitMs);
        Profile p = profile();
        p.email = profileEmail;
        p.needsLogin = true;
        _registry->ensure(p);
        const auto answer = syncWait(_registry->adoptRestoredSession(p), kWaitMs);
        // Compared field by field, because an adopted answer carries the user, which the expected
        // value in the row leaves out.
        QCOMPARE(answer.status, expected.status);
        QCOMPARE(answer.actual, expected.actual);
        QCOMPARE(answer.user.has_value(), expected.status == RestoredSession::adopted);
        if (answer.user)
            QCOMPARE(answer.user->userId, _user);
        QCOMPARE(infoRequests(), 1);
        // A refused session is refused again without asking, also after the throttle time.
        _clock.advanceSeconds(600);
        const auto again = syncWait(_registry->adoptRestoredSession(p), kWaitMs);
        if (expected.status == RestoredSession::mismatch) {
            QCOMPARE(again, expected);
            QCOMPARE(infoRequests(), 1);
        }
    }

    void adoptionOfAnExpiredSessionIsNotThrottled()
    {
        syncWait(_tokens->write(kP, _token), kWaitMs);
        _registry->ensure(profile());
        orvale().revokeTokens(_user);
        QCOMPARE(syncWait(_registry->adoptRestoredSession(profile()), kWaitMs).status, RestoredSession::expired);
        drainEvents();
        // The ended sign-in's re-check deletes the token; a token written again (as settings
        // roaming would) is checked at once, without waiting for the throttle.
        QVERIFY(QTest::qWaitFor([&] { return !_registry->isRechecking(kP); }, kWaitMs));
        drainEvents();
        QVERIFY(!_secure->values().contains(TokenStore::tokenKey(kP)));
        // The same revoked token comes back, and only one second passes. A throttled call would
        // answer unknown, so expired together with one more request proves that the server was
        // asked.
        syncWait(_tokens->write(kP, _token), kWaitMs);
        _clock.advanceSeconds(1);
        // The earlier re-check asked on this path too, so only the difference counts.
        const int before = infoRequests();
        QCOMPARE(syncWait(_registry->adoptRestoredSession(profile()), kWaitMs).status, RestoredSession::expired);
        QCOMPARE(infoRequests(), before + 1);
    }

    // A proxy's error page in place of the user is no verdict: the session is neither adopted
    // nor refused for good, and is checked again after the throttle time.
    void anErrorPageNeitherAdoptsNorRefuses()
    {
        syncWait(_tokens->write(kP, _token), kWaitMs);
        Profile p = profile();
        p.needsLogin = true;
        _registry->ensure(p);
        orvale().setFault(kInfoPath, FakeOrvale::Fault::HtmlErrorPage, 1);
        QCOMPARE(syncWait(_registry->adoptRestoredSession(p), kWaitMs).status, RestoredSession::unknown);
        // Exactly the throttle time, which is enough for a new check. The fault was set for one
        // request, so this time the user arrives.
        _clock.advanceSeconds(120);
        QCOMPARE(syncWait(_registry->adoptRestoredSession(p), kWaitMs).status, RestoredSession::adopted);
        QCOMPARE(infoRequests(), 2);
    }

    void adoptionThrottleAndMissingToken()
    {
        _registry->ensure(profile());
        // Even an attempt that finds no token starts the throttle: the first call answers none,
        // the second, at the same clock time, unknown. Neither reaches the server.
        QCOMPARE(syncWait(_registry->adoptRestoredSession(profile()), kWaitMs).status, RestoredSession::none);
        QCOMPARE(syncWait(_registry->adoptRestoredSession(profile()), kWaitMs).status, RestoredSession::unknown);
        QCOMPARE(infoRequests(), 0);
        // No runtime was made for this id, and the answer is again none.
        QCOMPARE(syncWait(_registry->adoptRestoredSession([] {
                              Profile other;
                              other.id = QStringLiteral("nobody");
                              return other;
                          }()),
                          kWaitMs)
                     .status,
                 RestoredSession::none);
    }

    void discardAndClearNeedsLoginAnnounce()
    {
        _registry->clearNeedsLogin(kP); // not marked: nothing to announce
        drainEvents();
        QVERIFY(_invalidated.isEmpty());
        _registry->discard(kP); // no runtime: still announced
        drainEvents();
        QCOMPARE(_invalidated, QStringList{kP});

        const auto runtime = _registry->ensure(profile());
        _events->emitAuthExpired(kP, QStringLiteral("过期"));
        drainEvents();
        // Drops what the expiry announced, so that the list holds only what discard causes.
        _invalidated.clear();
        _registry->discard(kP);
        drainEvents();
        QCOMPARE(_invalidated, QStringList{kP});
        QVERIFY(runtime->isDisposed());
        QCOMPARE(_registry->peekRuntime(kP), nullptr);
        QCOMPARE(_registry->peek(kP), nullptr);
        // Discarding also forgets the mark that the expiry above had set.
        QCOMPARE(_registry->needsLoginMessage(kP), std::nullopt);
    }

    void runtimeBasics()
    {
        Profile p = profile();
        const auto runtime = _registry->ensure(p);
        QVERIFY(!runtime->hasToken()); // nothing in memory before the warm-up
        // Writing through the token store shows in the runtime at once, so a sign-in needs no
        // extra warm-up before hasToken() is true.
        syncWait(_tokens->write(kP, _token), kWaitMs);
        QVERIFY(runtime->hasToken());
        QCOMPARE(runtime->ossBase(), p.resolveOssBase(std::nullopt));
        QCOMPARE(runtime->toString(), QStringLiteral("ProfileRuntime(P, %1, disposed=false)").arg(p.baseUrl));

        Profile withOss = profile();
        withOss.id = QStringLiteral("R");
        withOss.ossBase = QStringLiteral("https://files.example.test/");
        QCOMPARE(_registry->ensure(withOss)->ossBase(), QStringLiteral("https://files.example.test/"));

        // The language goes out as stored, "zh" when none is.
        syncWait(runtime->myApi()->loginUserInfo(), kWaitMs);
        // The language is looked up for each request: the same runtime sends zh before this change
        // and en after it.
        syncWait(_prefs->setLocaleCode(QStringLiteral("en")), kWaitMs);
        syncWait(runtime->myApi()->loginUserInfo(), kWaitMs);
        const auto sent = orvale().requestsTo(kInfoPath);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].header("accept-language"), QByteArray("zh"));
        QCOMPARE(sent[1].header("accept-language"), QByteArray("en"));
        QCOMPARE(sent[1].header("authorization"), _token.toLatin1());

        const CancelToken period = runtime->cancelToken();
        runtime->cancelAll();
        runtime->cancelAll();
        QVERIFY(period.isCancelled());
        QCOMPARE(period.reason(), QStringLiteral("runtime cancelled"));
        runtime->dispose();
        runtime->beginSignInPeriod(); // a disposed runtime stays cancelled
        QVERIFY(runtime->cancelToken().isCancelled());
        QCOMPARE(runtime->toString(), QStringLiteral("ProfileRuntime(P, %1, disposed=true)").arg(p.baseUrl));
        // Disposing a runtime does not take it out of the registry, as discard does; peek still
        // returns it, so a caller has to look at isDisposed().
        QVERIFY(_registry->peek(kP)->isDisposed());
    }

    void warmUpRereadsTheSecureStoreAfterAnExpiry()
    {
        const auto runtime = signedInRuntime();
        // Drops only the copy in memory; warmUp goes back to the secure store and fills it again.
        _tokens->invalidateMemory(kP);
        QVERIFY(!runtime->hasToken());
        QCOMPARE(syncWait(runtime->warmUp(), kWaitMs), std::optional<QString>(_token));
        QVERIFY(runtime->hasToken());
    }

    void anUnreadableTokenNeedsSignIn()
    {
        auto secure = std::make_shared<ReadFailingSecureStore>();
        syncWait(secure->inner.write(TokenStore::tokenKey(kP), _token), kWaitMs);
        auto tokens = std::make_shared<TokenStore>(nullptr, [secure] { return secure; });
        QStringList marked;
        auto registry = std::make_shared<RuntimeRegistry>(
            _events, [&marked](const QString &id) { marked.append(id); }, nullptr, _prefs, tokens, &_clock);
        QStringList announced;
        auto listening = registry->invalidated().listen([&announced](const QString &id) { announced.append(id); });

        // Both reads of the warm-up fail: the profile needs a new sign-in, once.
        const auto runtime = syncWait(registry->ensureReady(profile()), kWaitMs);
        // A second failing warm-up must not mark or announce again; the lists below hold one entry
        // each.
        syncWait(registry->ensureReady(profile()), kWaitMs);
        drainEvents();
        QVERIFY(!runtime->hasToken());
        QVERIFY(tokens->isDegraded());
        QCOMPARE(registry->needsLoginMessage(kP), std::optional<QString>(RuntimeRegistry::unreadableTokenMessage()));
        QCOMPARE(marked, QStringList{kP});
        QCOMPARE(announced, QStringList{kP});
        // The stored token stays for a run whose secure store answers again; nobody asked the server.
        QCOMPARE(secure->inner.values().value(TokenStore::tokenKey(kP)), _token);
        QCOMPARE(infoRequests(), 0);

        // A profile that never signed in has no session to lose.
        Profile fresh = profile();
        fresh.id = QStringLiteral("Q");
        // With user id 0 there was no sign-in, so the failing read must not lead to a mark.
        fresh.userId = 0;
        syncWait(registry->ensureReady(fresh), kWaitMs);
        // A token that is simply not there is no failure of the store.
        secure->failReads = false;
        Profile missing = profile();
        missing.id = QStringLiteral("R");
        syncWait(registry->ensureReady(missing), kWaitMs);
        drainEvents();
        QCOMPARE(marked, QStringList{kP});

        // A sign-in in this run gives a token from memory and is not marked again.
        secure->failReads = true;
        // The write also puts the token into memory, where the runtime finds it, so the failing
        // reads no longer matter.
        syncWait(tokens->write(kP, _token), kWaitMs);
        registry->clearNeedsLogin(kP);
        QVERIFY(syncWait(registry->ensureReady(profile()), kWaitMs)->hasToken());
        QCOMPARE(registry->needsLoginMessage(kP), std::nullopt);
        QCOMPARE(marked, QStringList{kP});

        listening.cancel();
        // The callbacks of this registry refer to the local lists, so it is closed before they go
        // out of scope.
        syncWait(registry->dispose(), kWaitMs);
    }

    void disposeClosesEverything()
    {
        const auto a = _registry->ensure(profile());
        Profile q = profile();
        q.id = QStringLiteral("Q");
        const auto b = _registry->ensure(q);
        QCOMPARE(_registry->runtimeIds(), (QStringList{kP, QStringLiteral("Q")}));
        bool done = false;
        // The second function runs when the stream of announcements ends, so it shows that
        // listeners are told of the closing and not just left silent.
        auto sub = _registry->invalidated().listen([](const QString &) {}, [&] { done = true; });
        // cleanup disposes the same registry once more, so dispose has to bear a second call.
        syncWait(_registry->dispose(), kWaitMs);
        drainEvents();
        QVERIFY(a->isDisposed() && b->isDisposed());
        QVERIFY(done);
        QVERIFY(_registry->runtimeIds().isEmpty());
        // Ended sign-ins are no longer heard.
        _events->emitAuthExpired(kP, QStringLiteral("过期"));
        drainEvents();
        QCOMPARE(_registry->needsLoginMessage(kP), std::nullopt);
    }
};

// Returns a new object without a parent, which the caller has to own; through this function the
// class can stay out of any header.
QObject *makeRegistryTest()
{
    return new TestRegistry;
}

#include "tst_registry.moc"
