// The account session store on a fake clock against the fake provider.
#include "account_world.h"

#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavrin;

namespace {
// The rejection test walks this list and the next one and expects none of the keys to be left. A
// key the store starts to keep must be added here too, or nothing checks that it is cleared.
const QStringList kSecureKeys{AccountStore::kAccessKey, AccountStore::kRefreshKey, AccountStore::kIdTokenKey,
                              AccountStore::kExpiresKey, AccountStore::kIssuerKey};
// These are looked up in the plain preferences, not in the secret store. The mark for an expired
// session is left out on purpose: it has to survive the clearing.
const QStringList kPrefKeys{AccountStore::kProfileIdKey, AccountStore::kEmailKey, AccountStore::kNameKey,
                            AccountStore::kVerifiedKey, AccountStore::kRefreshedAtKey};

// Counts since the provider was made, the sign-in included, so tests take the number beforehand
// and compare the difference.
int tokenPosts(AccountWorld &world)
{
    int count = 0;
    // The comparison adds 1 or 0, whatever answer the request got.
    for (const auto &request : world.provider.peer().requests())
        count += request.path.endsWith(QLatin1String("/token"));
    return count;
}
} // namespace

// Each test builds its own world, so no session, clock or queued reply leaks into the next.
// Secrets and preferences belong to the world, not to the store: a second newStore() on the same
// world plays the next start of the program. Time moves only when a test moves the clock, while
// waits such as qWait let real events run.
class TstAccountStore : public QObject {
    Q_OBJECT
private slots:
    // With nothing kept, restoring must still finish and be announced once, so that listeners
    // learn there is no session. It must write nothing to either store.
    void firstStartRestoresNothing()
    {
        AccountWorld world;
        auto store = world.newStore();
        QSignalSpy changed(store.get(), &AccountStore::changed);
        QVERIFY(!syncWait(store->restore()));
        QVERIFY(store->isRestored());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(world.secrets->writeCount(), 0);
        QVERIFY(world.prefs->keys().isEmpty());
    }

    // A rejected refresh ends the session everywhere: in memory, in the secrets and in the
    // preferences.
    void tokenWithoutExpiryRefreshesAtOnceAndRejectionClearsAll()
    {
        AccountWorld world;
        syncWait(world.secrets->write(AccountStore::kAccessKey, QStringLiteral(" at-old ")));
        syncWait(world.secrets->write(AccountStore::kRefreshKey, QStringLiteral("rt-unknown")));
        syncWait(world.secrets->write(AccountStore::kIdTokenKey, QStringLiteral("id")));
        syncWait(world.secrets->write(AccountStore::kIssuerKey, QStringLiteral("iss")));
        // Not a readable time, so the access token cannot be shown to be valid and restore() has
        // to refresh before it answers.
        syncWait(world.secrets->write(AccountStore::kExpiresKey, QStringLiteral("soon")));
        world.prefs->setString(AccountStore::kProfileIdKey, QStringLiteral("acct-1"));
        world.prefs->setString(AccountStore::kEmailKey, QStringLiteral("mei@example.com"));
        world.prefs->setString(AccountStore::kNameKey, QStringLiteral("Mei"));
        world.prefs->setBool(AccountStore::kVerifiedKey, true);
        auto store = world.newStore();
        DebugLogCapture log;
        QVERIFY(!syncWait(store->restore()));
        // One post only: the stored refresh token is the very one just rejected, so there is
        // nothing different to retry with.
        QCOMPARE(tokenPosts(world), 1);
        QVERIFY(!store->session());
        for (const QString &key : kSecureKeys)
            QVERIFY2(!world.secrets->values().contains(key), qPrintable(key));
        for (const QString &key : kPrefKeys)
            QVERIFY2(!world.prefs->contains(key), qPrintable(key));
        QVERIFY(log.contains(QStringLiteral("账号会话刷新被拒（清会话）：SsoException(session_expired/invalid_grant)")));
        // The log names the reason but must not carry the token itself.
        QVERIFY(!log.contains(QStringLiteral("rt-unknown")));
        // Signed out by the provider, not by the user: this run and the next know it expired,
        // until a sign-in.
        QVERIFY(store->sessionExpired());
        // Nothing but the world links the two stores, so the second can know of the expiry only
        // from what the first left stored.
        auto next = world.newStore();
        QVERIFY(!syncWait(next->restore()));
        QVERIFY(next->sessionExpired());
        world.signIn(*next);
        QVERIFY(!next->sessionExpired());
        QVERIFY(!world.prefs->contains(AccountStore::kExpiredKey));
    }

    // A start some twenty minutes after the sign-in (the access token has expired): the session
    // is refreshed, never signed out, also while the account page restores it at the same time
    // as the add-on's start-up and asks for a token.
    void restartWithAnExpiredAccessTokenRefreshes_data()
    {
        QTest::addColumn<int>("restores");
        QTest::newRow("start-up alone") << 1;
        QTest::newRow("start-up and the account page") << 2;
    }
    void restartWithAnExpiredAccessTokenRefreshes()
    {
        QFETCH(int, restores);
        AccountWorld world;
        world.signIn(*world.newStore());
        world.clock.advanceSeconds(20 * 60);
        const int before = tokenPosts(world);

        // The wrapper works on the same secrets, so what the store writes through it can be read
        // back from world.secrets below.
        auto store = world.newStore(std::make_shared<SlowSecureStore>(world.secrets));
        QList<bool> signedInAtChanges;
        // Connected before the first restore, so a signed-out state shown for just a moment is
        // recorded as false and fails the test.
        connect(store.get(), &AccountStore::changed, this, [&] { signedInAtChanges << store->isSignedIn(); });
        // A QCoro task runs from the call to its first suspension. Starting all of them, and the
        // token request, before waiting for any makes them overlap.
        std::vector<QCoro::Task<std::optional<AccountSession>>> running;
        for (int i = 0; i < restores; ++i)
            running.push_back(store->restore());
        auto token = store->accessToken();
        for (auto &restoring : running)
            QVERIFY(syncWait(std::move(restoring)));
        const auto fresh = syncWait(std::move(token));
        QVERIFY(fresh);
        QVERIFY(world.provider.isValidAccessToken(*fresh));
        // Up to three callers, two restores and one token request, must share this single post.
        QCOMPARE(tokenPosts(world) - before, 1);
        QVERIFY(store->isSignedIn());
        QVERIFY(!signedInAtChanges.contains(false));
        QCOMPARE(store->session()->profile.email, QStringLiteral("mei@example.com"));
        QVERIFY(!store->session()->tokens.expiresWithin(world.clock.nowUtc()));
        // What the next start finds is the refreshed session.
        QCOMPARE(world.secrets->values().value(AccountStore::kAccessKey), *fresh);
        QCOMPARE(world.secrets->values().value(AccountStore::kRefreshKey), world.provider.currentRefreshToken());
    }

    // The second call comes while the first is still waiting for the provider; it must join that
    // refresh and get the same new token.
    void concurrentCallersShareOneRefresh()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        const int before = tokenPosts(world);
        const QString oldAccess = store->session()->tokens.accessToken;
        world.clock.advanceSeconds(900);
        auto first = store->accessToken();
        auto second = store->accessToken();
        const auto a = syncWait(std::move(first));
        const auto b = syncWait(std::move(second));
        QCOMPARE(tokenPosts(world) - before, 1);
        QVERIFY(a && *a != oldAccess);
        QCOMPARE(a, b);
        QCOMPARE(world.secrets->values().value(AccountStore::kRefreshKey), world.provider.currentRefreshToken());
    }

    void rejectedRefreshRetriesOnceWithTheStoredToken_data()
    {
        QTest::addColumn<bool>("storedWorks");
        QTest::newRow("stored token works") << true;
        QTest::newRow("stored token rejected too") << false;
    }
    // The store first tries the token it holds, then the stored one if that differs. Only when
    // both are rejected is the session gone.
    void rejectedRefreshRetriesOnceWithTheStoredToken()
    {
        QFETCH(bool, storedWorks);
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        // Another run rotated the token and stored it; this session still holds the old one.
        const QString current = world.provider.currentRefreshToken();
        SsoTokens stale = store->session()->tokens;
        stale.refreshToken = QStringLiteral("rt-stale");
        // Expiring exactly now makes ensureFresh() post instead of handing back the session.
        stale.expiresAt = world.clock.nowUtc();
        syncWait(store->saveSession(store->session()->profile, stale));
        // Must come after saveSession(), which stores its own refresh token and would overwrite
        // this one. Written past the store, it leaves "rt-stale" in memory and another token in
        // the secrets.
        syncWait(world.secrets->write(AccountStore::kRefreshKey, storedWorks ? current : QStringLiteral("rt-also-stale")));
        const int before = tokenPosts(world);
        const auto session = syncWait(store->ensureFresh());
        // Two in both rows: "rt-stale", then the stored token. A second rejection must not lead to
        // a third try.
        QCOMPARE(tokenPosts(world) - before, 2);
        QCOMPARE(session.has_value(), storedWorks);
        QCOMPARE(store->session().has_value(), storedWorks);
    }

    // The forced refresh goes by the time since the last one, not by expiry.
    void keepAliveForcesAfterSixHours()
    {
        AccountWorld world;
        // 86400 s is a full day, so at six hours the token is far from expiring and cannot be the
        // cause of the post.
        world.provider.setExpiresIn(86400);
        auto store = world.newStore();
        world.signIn(*store);
        store->startKeepAlive();
        // Starting again must be harmless: one post is still expected after six hours.
        store->startKeepAlive();
        const int before = tokenPosts(world);
        world.clock.advanceSeconds(5 * 3600);
        // Gives the event loop time to send a post that should not happen; without the wait the
        // check would pass too early.
        QTest::qWait(20);
        QCOMPARE(tokenPosts(world), before);
        world.clock.advanceSeconds(3600);
        QTRY_COMPARE(tokenPosts(world), before + 1);
    }

    void resumeRefreshesOnlyWhenDue()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        StreamController<int> resumed;
        store->startKeepAlive(resumed.stream());
        const int before = tokenPosts(world);
        resumed.add(1);
        QTest::qWait(20);
        QCOMPARE(tokenPosts(world), before);
        // 850'000 ms is 850 s after the sign-in. The same resume event that did nothing before
        // must now refresh.
        world.clock.setNow(world.clock.nowMs() + 850'000);
        resumed.add(1);
        QTRY_COMPARE(tokenPosts(world), before + 1);
    }

    // A provider that does not answer is no rejection: the caller gets the old token and stays
    // signed in.
    void timeoutKeepsTheSession()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        world.clock.advanceSeconds(900);
        world.provider.queueTokenReply(PeerReply::stalledBody());
        const int before = world.provider.peer().requestCount();
        const QString held = store->session()->tokens.accessToken;
        // The outer optional tells whether the call has finished, the inner one is its answer, so
        // "no token" and "not yet" stay apart.
        std::optional<std::optional<QString>> answered;
        // The task and the pointer are passed as parameters, not captured. Parameters live in the
        // coroutine's frame, while captures would die with the temporary lambda at the end of this
        // statement, before the coroutine resumes.
        startDetached([](QCoro::Task<std::optional<QString>> waiting, std::optional<std::optional<QString>> *out) -> QCoro::Task<void> {
            *out = co_await std::move(waiting);
        }(store->accessToken(), &answered));
        QVERIFY(world.provider.peer().waitForRequests(before + 1));
        // Each phase's deadline is armed on the client's side, which a loaded machine may do
        // after the peer has seen the request: move the clock on until the client gives up.
        QTRY_VERIFY_WITH_TIMEOUT((world.clock.advanceSeconds(5), answered.has_value()), 30000);
        // The held token comes back although its time is over.
        QCOMPARE(*answered, std::optional<QString>(held));
        QVERIFY(store->session());
        world.provider.peer().release();
        // The failure must not stick: the next call reaches the provider again and gets a token.
        QVERIFY(syncWait(store->accessToken()));
    }

    // Revoking at the provider is only an attempt; its failure is logged and the local session is
    // cleared all the same.
    void signOutOfflineClearsLocally()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        world.provider.peer().stop();
        DebugLogCapture log;
        syncWait(store->signOut());
        QVERIFY(!store->session());
        QVERIFY(world.secrets->values().isEmpty());
        QVERIFY(log.contains(QStringLiteral("撤销 SSO 会话失败（忽略）：")));
    }

    // A refresh of the previous session that finishes after a new sign-in is dropped.
    void refreshInFlightDuringSignInIsDropped()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        world.clock.advanceSeconds(900);
        world.provider.queueTokenReply(PeerReply::json(R"({"access_token":"at-late","refresh_token":"rt-late","expires_in":900})").withDelay(300));
        // Started before the new session is saved. The 300 ms delay keeps its reply out until
        // after that.
        auto late = store->ensureFresh();
        SsoTokens next;
        next.accessToken = QStringLiteral("at-new");
        next.refreshToken = QStringLiteral("rt-new");
        next.expiresAt = world.clock.nowUtc().addSecs(900);
        syncWait(store->saveSession(AccountProfile{QStringLiteral("acct-2")}, next));
        // The late reply has to be fully handled before the checks, or they would pass without
        // having tested anything.
        syncWait(std::move(late));
        QCOMPARE(store->session()->tokens.accessToken, QStringLiteral("at-new"));
        QCOMPARE(world.secrets->values().value(AccountStore::kRefreshKey), QStringLiteral("rt-new"));
    }

    void profileAndHints()
    {
        AccountWorld world;
        auto store = world.newStore();
        QSignalSpy changed(store.get(), &AccountStore::changed);
        // Without a session there is no profile to update, so the call must not announce a change.
        syncWait(store->updateProfile(AccountProfile{QStringLiteral("x")}));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!store->needsOfflineRelogin());
        // Set before the sign-in, since the hint depends on the tokens that sign-in brings.
        world.provider.setOfflineTokens(false);
        world.signIn(*store);
        QVERIFY(store->needsOfflineRelogin());
        QCOMPARE(AccountProfile{}.initial(), QStringLiteral("?"));
        // A name of blanks counts as none, so the address is used and its first letter raised:
        // "zoe@x" gives "Z". With neither, the result is "?".
        QCOMPARE((AccountProfile{QString(), QStringLiteral("zoe@x"), QStringLiteral("  ")}.initial()), QStringLiteral("Z"));
        QCOMPARE((AccountProfile{QString(), QString(), QStringLiteral("林梅")}.initial()), QStringLiteral("林"));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_account_store, TstAccountStore)
#include "tst_account_store.moc"
