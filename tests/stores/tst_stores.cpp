// Preferences, sign-in tokens and the AI key, with the small values the preferences store
// reads through (mailbox filter, allow-list patterns, writing snippets).
#include "core/diagnostics/crash_log.h"
#include "core/model/external_allowlist.h"
#include "core/model/mailbox_filter.h"
#include "core/model/writing_snippets.h"
#include "core/storage/ai_api_key_store.h"
#include "core/storage/prefs_store.h"
#include "core/storage/settings_change_signal.h"
#include "core/storage/token_store.h"
#include "core/text/email_address_spans.h"

#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/json/json.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Counts change events delivered to a listener.
class ChangeCounter {
public:
    // The listener captures this, so a counter has to stay at the address where it was built. The
    // tests keep it as a local for that reason.
    explicit ChangeCounter(const SettingsChangeSignal &signal)
        : _sub(signal.changes().listen([this](const SettingsChanged &) { ++_count; }))
    {
    }
    int count()
    {
        // Runs pending events first, so that a delivery still waiting in the event loop is
        // counted. Without this a check right after a setter could see the old number.
        drainEvents();
        return _count;
    }

private:
    // Declared before the subscription because members are initialised in this order: the count is
    // zero before the listener can run. Destruction goes the other way, so the subscription goes
    // while the count still exists.
    int _count = 0;
    Subscription _sub;
};

// Gives a test both sides of the preferences. Raw values go in through the backend, past the
// setters' clamping and normalising, and come out through the store; or a setter is called and the
// backend shows what was really saved.
struct PrefsFixture {
    std::shared_ptr<MemoryPreferenceBackend> backend = std::make_shared<MemoryPreferenceBackend>();
    std::shared_ptr<SettingsChangeSignal> signal = std::make_shared<SettingsChangeSignal>();
    // Has to stay last, since its initialiser copies the two pointers above it.
    PrefsStore store{backend, signal};
};

// A secure store that refuses with an error other than SecureStoreError.
class BrokenSecureStore final : public SecureStore {
public:
    // The unreachable co_return is what makes this body a coroutine. The exception is therefore
    // kept in the task and rethrown to whoever awaits it, as with a real asynchronous failure,
    // instead of escaping from the call itself. The two methods below rely on the same thing.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw std::runtime_error("bus error");
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override
    {
        throw std::runtime_error("bus error");
        co_return;
    }
    QCoro::Task<void> remove(QString) override
    {
        throw std::runtime_error("bus error");
        co_return;
    }
};

// Wraps one fixed secure store in a resolver that returns the same object on each call, so a test
// can keep its own pointer and inspect counts and values. The signal may be left null by tests
// that do not watch for changes.
std::shared_ptr<TokenStore> tokenStoreOver(std::shared_ptr<SecureStore> secure, std::shared_ptr<SettingsChangeSignal> signal = nullptr)
{
    return std::make_shared<TokenStore>(std::move(signal), [secure] { return secure; });
}

// Searches the raw bytes of the files under the folder, subfolders included, and stops at the
// first hit. A file that cannot be opened counts as not containing the needle, so callers should
// first check that the files they care about exist.
bool treeContains(const QString &folder, const QByteArray &needle)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the _data suffix supplies the rows for
// the slot of the same name. The tests build their own stores, so they do not depend on their
// order. The class sits in a .cpp file, which is why the moc output is included at the very end.
class TestStores : public QObject {
    Q_OBJECT
private slots:
    // --- preferences -------------------------------------------------------------------------

    void pollIntervalIsClamped_data()
    {
        // Pins the range of 60 to 3600 seconds and the default of 300. The row with -1 does not
        // store -1: the test takes a negative number to mean that the key is left out.
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("read");
        QTest::newRow("30 reads 60") << qint64(30) << qint64(60);
        QTest::newRow("90 kept") << qint64(90) << qint64(90);
        QTest::newRow("7200 reads 3600") << qint64(7200) << qint64(3600);
        QTest::newRow("absent reads 300") << qint64(-1) << qint64(300);
    }

    void pollIntervalIsClamped()
    {
        QFETCH(qint64, stored);
        QFETCH(qint64, read);
        PrefsFixture f;
        if (stored >= 0)
            f.backend->setInt(PrefKeys::pollSeconds, stored);
        // The backend holds the raw number, so any clamping seen here was done by the getter.
        QCOMPARE(f.store.pollInterval().count(), read);
    }

    void setPollIntervalStoresClampedWholeSeconds()
    {
        PrefsFixture f;
        // 59.9 s lies under the one-minute floor and is saved as 60; 5 h is 18000 s and is saved
        // as the ceiling, 3600. Both checks ask the backend, because the getter clamps too and
        // would hide an unclamped value on disk.
        syncWait(f.store.setPollInterval(59900ms));
        QCOMPARE(f.backend->getInt(PrefKeys::pollSeconds).value(), qint64(60));
        syncWait(f.store.setPollInterval(5h));
        QCOMPARE(f.backend->getInt(PrefKeys::pollSeconds).value(), qint64(3600));
    }

    void sendDelayIsClamped_data()
    {
        // Here 0 is a legal value and -5 is really stored, so "absent" needs a marker further out:
        // -1000. Stored values are held to 0 to 600, while a missing key gives 60, not 0.
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("read");
        QTest::newRow("-5 reads 0") << qint64(-5) << qint64(0);
        QTest::newRow("0 reads 0") << qint64(0) << qint64(0);
        QTest::newRow("601 reads 600") << qint64(601) << qint64(600);
        QTest::newRow("absent reads 60") << qint64(-1000) << qint64(60);
    }

    void sendDelayIsClamped()
    {
        QFETCH(qint64, stored);
        QFETCH(qint64, read);
        PrefsFixture f;
        // A new row with a stored value of -1000 or less would silently test the missing key
        // instead.
        if (stored > -1000)
            f.backend->setInt(PrefKeys::sendDelaySeconds, stored);
        QCOMPARE(f.store.sendDelay().count(), read);
    }

    void setSendDelayStoresWholeClampedSeconds()
    {
        PrefsFixture f;
        // One hour is 3600 s and is cut to 600; a negative delay becomes 0.
        syncWait(f.store.setSendDelay(1h));
        QCOMPARE(f.backend->getInt(PrefKeys::sendDelaySeconds).value(), qint64(600));
        syncWait(f.store.setSendDelay(-3s));
        QCOMPARE(f.backend->getInt(PrefKeys::sendDelaySeconds).value(), qint64(0));
        // Fractions are dropped, not rounded: 2999 ms becomes 2 s.
        syncWait(f.store.setSendDelay(2999ms));
        QCOMPARE(f.store.sendDelay().count(), qint64(2));
    }

    void wrongTypesReadAsDefaults()
    {
        PrefsFixture f;
        // Each value has a type or shape its getter does not expect: text for a number and for a
        // flag, a number for text, broken JSON, and valid JSON that is an array where an object is
        // needed. None of them may throw or leak through.
        f.backend->setString(PrefKeys::pollSeconds, QStringLiteral("fast"));
        f.backend->setString(PrefKeys::notifyEnabled, QStringLiteral("yes"));
        f.backend->setInt(PrefKeys::themeMode, 3);
        f.backend->setString(PrefKeys::phrases, QStringLiteral("{not json"));
        f.backend->setString(PrefKeys::signatures, QStringLiteral("[1,2]"));
        QCOMPARE(f.store.pollInterval().count(), qint64(300));
        // True here is the default, not a reading of the text "yes".
        QVERIFY(f.store.notifyEnabled());
        QCOMPARE(f.store.themeMode(), QStringLiteral("system"));
        QVERIFY(f.store.phrases().isEmpty());
        QVERIFY(f.store.signatures().isEmpty());
        // This key and the pane width were not stored at all, so these two lines cover plain
        // absence: no value for the first, 320 for the second.
        QVERIFY(!f.store.pushIsAdmin().has_value());
        QCOMPARE(f.store.paneListWidth(), 320.0);
    }

    void quietTrackingPixelsTrueRemovesTheKey()
    {
        PrefsFixture f;
        syncWait(f.store.setQuietTrackingPixels(false));
        // Only the departure from the default is written. False is stored explicitly, while true
        // removes the key, so a missing key and true mean the same.
        QCOMPARE(f.backend->getBool(PrefKeys::quietTrackingPixels), std::optional<bool>(false));
        QVERIFY(!f.store.quietTrackingPixels());
        syncWait(f.store.setQuietTrackingPixels(true));
        QVERIFY(!f.backend->contains(PrefKeys::quietTrackingPixels));
        QVERIFY(f.store.quietTrackingPixels());
    }

    void allowListIsNormalisedAndDeduplicated()
    {
        PrefsFixture f;
        // The first entry is reduced to its lower-case host. The second loses its trailing dot,
        // becomes the same host and is dropped as a duplicate. The leading dot of the third turns
        // into a "*." wildcard, and the last is rejected. The survivors keep the order in which
        // they came.
        syncWait(f.store.setExternalAllowedHosts({QStringLiteral("https://Img.Example.com/a.png"), QStringLiteral("img.example.com."),
                                                  QStringLiteral(".cdn.test"), QStringLiteral("not a host")}));
        QCOMPARE(f.store.externalAllowedHosts(), (QStringList{QStringLiteral("img.example.com"), QStringLiteral("*.cdn.test")}));
        // Neither entry is usable, so the list ends up empty, and an empty list removes the key
        // instead of being saved as such.
        syncWait(f.store.setExternalAllowedHosts({QStringLiteral("nodot"), QStringLiteral("*.*")}));
        QVERIFY(!f.backend->contains(PrefKeys::externalAllowedHosts));
    }

    void everySetterFiresOnceAndFailingWriteRaises()
    {
        PrefsFixture f;
        ChangeCounter changes(*f.signal);
        syncWait(f.store.setThemeMode(QStringLiteral("dark")));
        QCOMPARE(changes.count(), 1);
        syncWait(f.store.setThemeMode(QStringLiteral("dark"))); // unchanged value still fires
        QCOMPARE(changes.count(), 2);
        // Clearing counts as a change too: the null locale and the cleared push settings fire once
        // each, taking the count from 2 to 4.
        syncWait(f.store.setLocaleCode(std::nullopt));
        syncWait(f.store.clearPushConfig());
        QCOMPARE(changes.count(), 4);
        // Fires the signal without any write, for changes made outside the setters.
        f.store.notifyChanged();
        QCOMPARE(changes.count(), 5);
        // From here on writes fail. The setter has to raise before it fires, so listeners are not
        // told of a change that was not saved; the count stays at 5.
        f.backend->failWrites(true, QStringLiteral("disk full"));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, syncWait(f.store.setNotifyEnabled(false)));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, syncWait(f.store.setPhrases(QStringLiteral("a@b.c"), {})));
        QCOMPARE(changes.count(), 5);
        // The refused value must not linger in memory either: the getter still gives the default,
        // true.
        QVERIFY(f.store.notifyEnabled());
    }

    void everySetterFiresExactlyOnce()
    {
        PrefsFixture f;
        ChangeCounter changes(*f.signal);
        // The entries are functions, not tasks, so that no setter runs before its turn in the
        // loop. Order matters at the end: clearPushConfig comes last, and the checks after the
        // loop depend on it having wiped values set just before. A new setter belongs above it.
        const QList<std::function<QCoro::Task<void>()>> setters = {
            [&] { return f.store.setActiveProfileId(QStringLiteral("p1")); },
            [&] { return f.store.setLocaleCode(QStringLiteral("zh")); },
            [&] { return f.store.setThemeMode(QStringLiteral("light")); },
            [&] { return f.store.setThemePackId(QString()); },
            [&] { return f.store.setPollInterval(120s); },
            [&] { return f.store.setPrefetchFull(false); },
            [&] { return f.store.setNotifyEnabled(false); },
            [&] { return f.store.setNotifyBanner(false); },
            [&] { return f.store.setQuietTrackingPixels(false); },
            [&] { return f.store.setExternalAllowedHosts({QStringLiteral("a.test")}); },
            [&] { return f.store.setSendDelay(10s); },
            [&] { return f.store.setPhrases(QStringLiteral("a@b.c"), {WritingSnippet{QStringLiteral("1"), QStringLiteral("n"), QStringLiteral("t")}}); },
            [&] { return f.store.setSignature(QStringLiteral("a@b.c"), QStringLiteral("-- A")); },
            [&] { return f.store.setAiSettingsJson(QStringLiteral("{}")); },
            [&] { return f.store.setAiSourceCode(QStringLiteral("byok")); },
            [&] { return f.store.setAiUsage(QStringLiteral("2026-01-05:3")); },
            [&] { return f.store.setMailboxFilter(QList<MailboxFilter>{{QStringLiteral("p1"), 3}}); },
            [&] { return f.store.setPaneListWidth(400.5); },
            [&] { return f.store.setSidebarMailboxesExpanded(false); },
            [&] { return f.store.setSidebarComposeExpanded(false); },
            [&] { return f.store.setCollapsedSidebarInstances({QStringLiteral("p1")}); },
            [&] { return f.store.setUpdateCheckEnabled(false); },
            [&] { return f.store.setUpdateLastCheckMs(1234); },
            [&] { return f.store.setUpdateLastNotified(QStringLiteral("0.2.0")); },
            [&] { return f.store.dismissPromo(QStringLiteral("https://promo.test")); },
            [&] { return f.store.setPushEnabled(true); },
            [&] { return f.store.setPushRelayUrl(QStringLiteral("https://relay.test")); },
            [&] { return f.store.setPushInstanceId(QStringLiteral("inst")); },
            [&] { return f.store.setPushDeviceId(QStringLiteral("dev")); },
            [&] { return f.store.setPushMailboxes({QStringLiteral("a@b.c")}); },
            [&] { return f.store.setPushIsAdmin(false); },
            [&] { return f.store.clearPushConfig(); },
        };
        // Compared after each setter and not once at the end, so a setter that fires twice cannot
        // make up for one that stays silent, and the failing step is the one at fault.
        int expected = 0;
        for (const auto &setter : setters) {
            syncWait(setter());
            QCOMPARE(changes.count(), ++expected);
        }
        // And the values read back.
        QCOMPARE(f.store.activeProfileId().value(), QStringLiteral("p1"));
        QCOMPARE(f.store.mailboxFilter().value(), (QList<MailboxFilter>{{QStringLiteral("p1"), 3}}));
        QCOMPARE(f.store.paneListWidth(), 400.5);
        QCOMPARE(f.store.collapsedSidebarInstances(), QSet<QString>{QStringLiteral("p1")});
        // A stored false is different from no value, and it survives clearPushConfig, as do the
        // device id and the enabled flag. The relay address and the mailbox list do not.
        QCOMPARE(f.store.pushIsAdmin(), std::optional<bool>(false));
        QCOMPARE(f.store.pushDeviceId(), QStringLiteral("dev"));
        QCOMPARE(f.store.pushRelayUrl(), QString()); // cleared
        QVERIFY(!f.backend->contains(PrefKeys::pushMailboxes));
        QVERIFY(f.store.pushEnabled());
        QCOMPARE(f.store.updateLastCheckMs(), qint64(1234));
        QCOMPARE(f.store.signatureFor(QStringLiteral("a@b.c")), QStringLiteral("-- A"));
    }

    void phrasesSkipIncompleteSnippets()
    {
        PrefsFixture f;
        // Three kinds of damage in one value. The first account has one complete snippet and one
        // without text; the second has only a snippet whose name is a number; the third key holds
        // a string instead of a list.
        f.backend->setString(PrefKeys::phrases,
                             QStringLiteral("{\"a@b.c\":[{\"id\":\"1\",\"name\":\"Hi\",\"text\":\"Hello\"},{\"id\":\"2\",\"name\":\"No text\"}],"
                                            "\"x@y.z\":[{\"id\":\"3\",\"name\":4,\"text\":\"t\"}],\"bad\":\"not a list\"}"));
        const auto phrases = f.store.phrases();
        // Bad snippets are skipped one by one, and an account left with none disappears from the
        // map. One broken entry does not cost the others.
        QCOMPARE(phrases.keys(), QStringList{QStringLiteral("a@b.c")});
        QCOMPARE(phrases.value(QStringLiteral("a@b.c")),
                 (QList<WritingSnippet>{{QStringLiteral("1"), QStringLiteral("Hi"), QStringLiteral("Hello")}}));
        QVERIFY(f.store.phrasesFor(QStringLiteral("x@y.z")).isEmpty());
    }

    void removingTheLastPhrasesWritesAnEmptyObject()
    {
        PrefsFixture f;
        const WritingSnippet snippet{QStringLiteral("1"), QStringLiteral("Hi"), QStringLiteral("Hello")};
        syncWait(f.store.setPhrases(QStringLiteral("a@b.c"), {snippet}));
        // Compares the saved text itself, so a change in spacing, member names or member order
        // shows up here.
        QCOMPARE(f.backend->getString(PrefKeys::phrases).value(),
                 QStringLiteral("{\"a@b.c\":[{\"id\":\"1\",\"name\":\"Hi\",\"text\":\"Hello\"}]}"));
        // An empty list removes the account from the object but keeps the key, leaving "{}". This
        // differs from the allow-list and the mailbox filter, whose keys are removed when nothing
        // is left. An empty signature acts the same way.
        syncWait(f.store.setPhrases(QStringLiteral("a@b.c"), {}));
        QCOMPARE(f.backend->getString(PrefKeys::phrases).value(), QStringLiteral("{}"));
        syncWait(f.store.setSignature(QStringLiteral("a@b.c"), QString()));
        QCOMPARE(f.backend->getString(PrefKeys::signatures).value(), QStringLiteral("{}"));
    }

    void mailboxFilterWithNothingUsableMeansAll()
    {
        PrefsFixture f;
        // The first entry has nothing before the slash and the second has no slash, so both are
        // unusable. The result is no filter at all, not an empty filter that would match nothing.
        f.backend->setStringList(PrefKeys::mailboxFilter, {QStringLiteral("/3"), QStringLiteral("p")});
        QVERIFY(!f.store.mailboxFilter());
        syncWait(f.store.setMailboxFilter(QList<MailboxFilter>{}));
        QVERIFY(!f.backend->contains(PrefKeys::mailboxFilter));
    }

    void openUsesTheLoaderAndAPrivateSignal()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        // The signal passed in is null, so the store has to supply its own; the next line checks
        // that it did.
        auto store = syncWait(PrefsStore::open(nullptr, [path] { return std::make_shared<JsonFilePreferenceBackend>(path); }));
        QVERIFY(store->signal());
        syncWait(store->setThemeMode(QStringLiteral("dark")));
        // Builds a second backend over the same path, so the theme can only have come from the
        // file.
        auto reopened = syncWait(PrefsStore::open(nullptr, [path] { return std::make_shared<JsonFilePreferenceBackend>(path); }));
        QCOMPARE(reopened->themeMode(), QStringLiteral("dark"));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError,
                                 syncWait(PrefsStore::open(nullptr, []() -> std::shared_ptr<PreferenceBackend> {
                                     // An exception thrown by the loader comes out of open
                                     // unchanged; no store with default values is handed back in
                                     // its place.
                                     throw PreferenceWriteError(QStringLiteral("no folder"));
                                 })));
    }

    // --- tokens ------------------------------------------------------------------------------

    void absentTokenCostsOneReadThenNone()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        auto tokens = tokenStoreOver(secure);
        // Finding nothing is remembered as well. The first read asks the secure store, the second
        // is answered from memory, and the count stays at 1.
        QVERIFY(!syncWait(tokens->read(QStringLiteral("p1"))));
        QCOMPARE(secure->readCount(), 1);
        QVERIFY(!syncWait(tokens->read(QStringLiteral("p1"))));
        QCOMPARE(secure->readCount(), 1);
        // An absence known only from a plain read is still open to doubt, hence wantsRefresh.
        // readFresh skips the memory and asks again, and once that also finds nothing the question
        // is settled.
        QVERIFY(tokens->wantsRefresh(QStringLiteral("p1")));
        QVERIFY(!syncWait(tokens->readFresh(QStringLiteral("p1"))));
        QCOMPARE(secure->readCount(), 2);
        QVERIFY(!tokens->wantsRefresh(QStringLiteral("p1")));
        // An empty profile id is answered at once, without touching the secure store.
        QVERIFY(!syncWait(tokens->read(QString())));
        QCOMPARE(secure->readCount(), 2);
    }

    void storedTokenIsReadOnceAndCached()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        // Written straight to the secure store, under the prefix the token store uses, so that the
        // token store starts without it in memory.
        syncWait(secure->write(QStringLiteral("token_p1"), QStringLiteral("tok-1")));
        auto tokens = tokenStoreOver(secure);
        // readCached looks at memory only, so it finds nothing until a read has loaded the token.
        QVERIFY(!tokens->readCached(QStringLiteral("p1")));
        QCOMPARE(syncWait(tokens->read(QStringLiteral("p1"))).value(), QStringLiteral("tok-1"));
        QCOMPARE(syncWait(tokens->read(QStringLiteral("p1"))).value(), QStringLiteral("tok-1"));
        QCOMPARE(secure->readCount(), 1);
        QCOMPARE(tokens->readCached(QStringLiteral("p1")).value(), QStringLiteral("tok-1"));
    }

    void invalidateMemoryThenReadFreshRestores()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        auto tokens = tokenStoreOver(secure);
        syncWait(tokens->write(QStringLiteral("p1"), QStringLiteral("tok-1")));
        // Drops the copy in memory but leaves the secure store alone. Afterwards a plain read
        // gives nothing and does not look further; only readFresh goes back to the secure store
        // and fills the memory again.
        tokens->invalidateMemory(QStringLiteral("p1"));
        QVERIFY(!tokens->readCached(QStringLiteral("p1")));
        // A baseline, so that the check does not depend on how many reads the write may have made.
        const int reads = secure->readCount();
        QVERIFY(!syncWait(tokens->read(QStringLiteral("p1"))));
        QCOMPARE(secure->readCount(), reads);
        QVERIFY(tokens->wantsRefresh(QStringLiteral("p1")));
        QCOMPARE(syncWait(tokens->readFresh(QStringLiteral("p1"))).value(), QStringLiteral("tok-1"));
        QCOMPARE(tokens->readCached(QStringLiteral("p1")).value(), QStringLiteral("tok-1"));
    }

    void writeAndDeleteFireTheSignal()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        auto signal = std::make_shared<SettingsChangeSignal>();
        auto tokens = tokenStoreOver(secure, signal);
        ChangeCounter changes(*signal);
        // An empty token or an empty profile id makes the write do nothing: no entry and no event.
        // An empty token does not mean deletion here, unlike an empty push witness or AI key.
        syncWait(tokens->write(QStringLiteral("p1"), QString()));
        syncWait(tokens->write(QString(), QStringLiteral("tok")));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(secure->writeCount(), 0);
        syncWait(tokens->write(QStringLiteral("p1"), QStringLiteral("tok")));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(secure->values().value(QStringLiteral("token_p1")), QStringLiteral("tok"));
        syncWait(tokens->remove(QStringLiteral("p1")));
        // Removing a token that was not there still fires, so one write and two removals make 3.
        syncWait(tokens->remove(QStringLiteral("never-had-one")));
        QCOMPARE(changes.count(), 3);
        QVERIFY(!tokens->readCached(QStringLiteral("p1")));
        QVERIFY(!secure->values().contains(QStringLiteral("token_p1")));
        // Push entries never fire the signal.
        syncWait(tokens->writePushToken(QStringLiteral("i1"), QStringLiteral("pt")));
        syncWait(tokens->writePushStepWitness(QStringLiteral("i1"), QStringLiteral("chain"), QStringLiteral("w")));
        QCOMPARE(changes.count(), 3);
    }

    void writeIsVisibleBeforeTheSecureStoreAnswers()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        auto tokens = tokenStoreOver(secure);
        // Deliberately not awaited yet. The token has to be in memory by the time the call hands
        // back its task, so that code running before the secure store answers already sees the new
        // sign-in.
        auto task = tokens->write(QStringLiteral("p1"), QStringLiteral("tok"));
        QCOMPARE(tokens->readCached(QStringLiteral("p1")).value(), QStringLiteral("tok"));
        // Lets the write finish before the stores go out of scope.
        syncWait(std::move(task));
    }

    void failingSecureStoreDegradesToMemory()
    {
        auto secure = std::make_shared<FailingSecureStore>();
        auto signal = std::make_shared<SettingsChangeSignal>();
        auto tokens = tokenStoreOver(secure, signal);
        ChangeCounter changes(*signal);
        DebugLogCapture log;
        // The keyring refuses, yet the write does not throw. The token stays usable from memory,
        // the store marks itself degraded, and the change event still fires because the value in
        // use did change.
        syncWait(tokens->write(QStringLiteral("p1"), QStringLiteral("secret-token-1")));
        QCOMPARE(tokens->readCached(QStringLiteral("p1")).value(), QStringLiteral("secret-token-1"));
        QVERIFY(tokens->isDegraded());
        QCOMPARE(changes.count(), 1);
        QVERIFY(log.contains(QStringLiteral("TokenStore.write 失败（本次运行仍可用）：")));
        QCOMPARE(syncWait(tokens->read(QStringLiteral("p1"))).value(), QStringLiteral("secret-token-1"));
        QVERIFY(!syncWait(tokens->read(QStringLiteral("p2"))));
        // A read that failed is no proof of absence, so the store keeps asking for a refresh.
        QVERIFY(tokens->wantsRefresh(QStringLiteral("p2")));
        QVERIFY(log.contains(QStringLiteral("TokenStore.read 失败（降级为仅内存）：")));
        // Push operations swallow the failure.
        QVERIFY(!syncWait(tokens->readPushToken(QStringLiteral("i1"))));
        syncWait(tokens->writePushStepWitness(QStringLiteral("i1"), QStringLiteral("webhook"), QStringLiteral("w")));
        QVERIFY(log.contains(QStringLiteral("TokenStore.writePushStepWitness 失败：")));
        // Goes through everything logged so far, including the failed write that had the token in
        // hand. A message may name the operation and the error but not the value.
        for (const auto &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("secret-token-1")), qPrintable(line));
        // After a restart (a new store over the same failing keyring) the token is gone.
        auto restarted = tokenStoreOver(secure);
        // The fallback belongs to one TokenStore object; nothing is shared between instances.
        QVERIFY(!syncWait(restarted->read(QStringLiteral("p1"))));
    }

    void successfulWriteClearsDegradedButReadDoesNot()
    {
        bool fail = true;
        auto memory = std::make_shared<MemorySecureStore>();
        auto failing = std::make_shared<FailingSecureStore>();
        // Swaps between a failing and a working keyring through the resolver of each call.
        class Switch final : public SecureStore {
        public:
            // Keeps the flag by reference, so changing the local variable switches the keyring
            // under a token store that already exists. The flag is declared first in the test and
            // so outlives this object.
            Switch(bool &fail, std::shared_ptr<SecureStore> bad, std::shared_ptr<SecureStore> good) : _fail(fail), _bad(bad), _good(good) {}
            // Not a coroutine itself: the keyring is picked at the moment of the call, and its
            // task is passed on as it is. The two methods below do the same.
            QCoro::Task<std::optional<QString>> read(QString k) override { return (_fail ? _bad : _good)->read(k); }
            QCoro::Task<void> write(QString k, QString v) override { return (_fail ? _bad : _good)->write(k, v); }
            QCoro::Task<void> remove(QString k) override { return (_fail ? _bad : _good)->remove(k); }
            bool &_fail;
            std::shared_ptr<SecureStore> _bad, _good;
        };
        auto tokens = tokenStoreOver(std::make_shared<Switch>(fail, failing, memory));
        QVERIFY(!syncWait(tokens->read(QStringLiteral("p1"))));
        QVERIFY(tokens->isDegraded());
        fail = false;
        // This read reaches the working keyring and finds nothing, yet the degraded mark stays. A
        // read that works does not show that tokens can be saved; only the successful write below
        // clears the mark.
        QVERIFY(!syncWait(tokens->readFresh(QStringLiteral("p1"))));
        QVERIFY(tokens->isDegraded());
        syncWait(tokens->write(QStringLiteral("p1"), QStringLiteral("t")));
        QVERIFY(!tokens->isDegraded());
    }

    void otherErrorsOfTheSecureStoreReachTheCaller()
    {
        auto tokens = tokenStoreOver(std::make_shared<BrokenSecureStore>());
        // Only the store's own error type is turned into the memory fallback. Anything else passes
        // through read to the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, syncWait(tokens->read(QStringLiteral("p1"))));
        // The push operations catch everything.
        QVERIFY(!syncWait(tokens->readPushStepWitness(QStringLiteral("i"), QStringLiteral("chain"))));
        // Checked after both calls, so it does not tell which of the two set the mark.
        QVERIFY(tokens->isDegraded());
    }

    void pushWitnessKeysAndEmptyArguments()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        auto tokens = tokenStoreOver(secure);
        syncWait(tokens->writePushStepWitness(QStringLiteral("i1"), QStringLiteral("chain"), QStringLiteral("w1")));
        // The step name comes before the instance id in the entry's key. Changing that order would
        // orphan witnesses already saved.
        QCOMPARE(secure->values().value(QStringLiteral("pushstep_chain_i1")), QStringLiteral("w1"));
        QCOMPARE(syncWait(tokens->readPushStepWitness(QStringLiteral("i1"), QStringLiteral("chain"))).value(), QStringLiteral("w1"));
        const int writes = secure->writeCount();
        // An empty step name makes the call do nothing, while an empty witness, two lines down,
        // deletes the entry.
        syncWait(tokens->writePushStepWitness(QStringLiteral("i1"), QString(), QStringLiteral("w2")));
        QCOMPARE(secure->writeCount(), writes);
        syncWait(tokens->writePushStepWitness(QStringLiteral("i1"), QStringLiteral("chain"), QString()));
        QVERIFY(!secure->values().contains(QStringLiteral("pushstep_chain_i1")));
        syncWait(tokens->writePushToken(QStringLiteral("i1"), QStringLiteral("ptok")));
        QCOMPARE(secure->values().value(QStringLiteral("push_i1")), QStringLiteral("ptok"));
        QCOMPARE(syncWait(tokens->readPushToken(QStringLiteral("i1"))).value(), QStringLiteral("ptok"));
        syncWait(tokens->deletePushToken(QStringLiteral("i1")));
        QVERIFY(!syncWait(tokens->readPushToken(QStringLiteral("i1"))));
        // Push tokens stay out of the sign-in token memory, so an instance id cannot be mistaken
        // for a profile id there.
        QVERIFY(!tokens->readCached(QStringLiteral("i1")));
    }

    void noSecretReachesPreferencesOrTheCrashLog()
    {
        // A scripted run over real files: preferences on disk, the crash log attached, a
        // keyring that fails every call. Afterwards no file holds a token or the AI key.
        QTemporaryDir dir;
        // The crash log is shared by the whole process, so state left by an earlier test has to go
        // before it is attached to this folder.
        CrashLog::resetForTesting();
        CrashLog::attachStorage(dir.filePath(QStringLiteral("support")));
        auto signal = std::make_shared<SettingsChangeSignal>();
        auto prefs = syncWait(PrefsStore::open(signal, [&] {
            return std::make_shared<JsonFilePreferenceBackend>(dir.filePath(QStringLiteral("support/preferences.json")));
        }));
        auto failing = std::make_shared<FailingSecureStore>();
        auto tokens = tokenStoreOver(failing, signal);
        auto aiKey = std::make_shared<AiApiKeyStore>([failing] { return failing; });
        // Has to be in place before the first failing call, since its lines are copied to the
        // crash log below.
        DebugLogCapture log;

        syncWait(tokens->write(QStringLiteral("p1"), QStringLiteral("tok-7f3a9c")));
        syncWait(tokens->writePushToken(QStringLiteral("i1"), QStringLiteral("push-55d1e0")));
        syncWait(aiKey->write(QStringLiteral("sk-live-0b6e42")));
        syncWait(prefs->setActiveProfileId(QStringLiteral("p1")));
        syncWait(prefs->setPushRelayUrl(QStringLiteral("https://relay.test")));
        // Fails in the keyring like the writes before it, which brings the removal path into the
        // run as well.
        syncWait(tokens->remove(QStringLiteral("p2")));
        // Sends the captured lines to disk, so a secret that slipped into a log message would be
        // found by the file search.
        for (const auto &line : log.lines())
            CrashLog::record(QStringLiteral("uncaught"), line);

        // These four checks give the search its meaning: both stores really met the failing
        // keyring, and both files exist. Without them an empty folder would pass.
        QVERIFY(tokens->isDegraded());
        QVERIFY(aiKey->isDegraded());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("support/preferences.json"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("support/crash.log"))));
        for (const QByteArray &secret : {QByteArray("tok-7f3a9c"), QByteArray("push-55d1e0"), QByteArray("sk-live-0b6e42")})
            QVERIFY2(!treeContains(dir.path(), secret), secret.constData());
        // Runs while the temporary folder still exists, so that later tests do not log into a
        // deleted path.
        CrashLog::resetForTesting();
    }

    // --- AI key ------------------------------------------------------------------------------

    void aiKeyIsTrimmedAndEmptyDeletes()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        auto store = std::make_shared<AiApiKeyStore>([secure] { return secure; });
        QVERIFY(!syncWait(store->read()));
        // Spaces around a pasted key are removed before saving. A key made of spaces only is
        // therefore empty after trimming, and an empty key means delete.
        syncWait(store->write(QStringLiteral("  sk-1  ")));
        QCOMPARE(secure->values().value(AiApiKeyStore::entryKey), QStringLiteral("sk-1"));
        QCOMPARE(syncWait(store->read()).value(), QStringLiteral("sk-1"));
        syncWait(store->write(QStringLiteral("   ")));
        QVERIFY(!secure->values().contains(AiApiKeyStore::entryKey));
        QCOMPARE(store->toString(), QStringLiteral("AiApiKeyStore(degraded=false)"));
    }

    void aiKeyFailuresNeverThrow()
    {
        auto failing = std::make_shared<FailingSecureStore>();
        auto store = std::make_shared<AiApiKeyStore>([failing] { return failing; });
        DebugLogCapture log;
        QVERIFY(!syncWait(store->read()));
        QVERIFY(store->isDegraded());
        syncWait(store->write(QStringLiteral("sk-2")));
        // A key the store refused still serves this run ("Key saved" is not a lie), until removed.
        QCOMPARE(syncWait(store->read()), std::optional<QString>(QStringLiteral("sk-2")));
        // Removal also clears the copy kept in memory, even though the keyring refuses the delete,
        // so the next read finds nothing.
        syncWait(store->write(QString()));
        QVERIFY(!syncWait(store->read()));
        // Five operations, one line each: read, write, read, delete, read. The third line shows
        // that a read asks the keyring again even while a key is held in memory, and falls back to
        // that key only after the failure.
        QCOMPARE(log.lines().size(), 5);
        QVERIFY(log.lines().at(0).startsWith(QStringLiteral("AiApiKeyStore.read 失败（当作未配置）：")));
        QVERIFY(log.lines().at(1).startsWith(QStringLiteral("AiApiKeyStore.write 失败（本次运行仍可用）：")));
        QVERIFY(log.lines().at(3).startsWith(QStringLiteral("AiApiKeyStore.delete 失败：")));
        QVERIFY(!log.contains(QStringLiteral("sk-2")));
        QCOMPARE(store->toString(), QStringLiteral("AiApiKeyStore(degraded=true)"));
    }

    // --- values ------------------------------------------------------------------------------

    void mailboxFilterParse_data()
    {
        // The saved form is the profile id, one slash and an account number that is not negative.
        // Account 0 is valid, so rejection cannot be shown by the number; the empty profile marks
        // it, and the account column is then ignored.
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("profile"); // empty: null
        QTest::addColumn<qint64>("account");
        QTest::newRow("account 0") << "p1/0" << "p1" << qint64(0);
        QTest::newRow("account 12") << "abc-def/12" << "abc-def" << qint64(12);
        QTest::newRow("empty") << "" << "" << qint64(0);
        QTest::newRow("starts with slash") << "/3" << "" << qint64(0);
        QTest::newRow("no slash") << "p1" << "" << qint64(0);
        QTest::newRow("negative") << "p1/-1" << "" << qint64(0);
        QTest::newRow("not numeric") << "p1/x" << "" << qint64(0);
        QTest::newRow("nothing after slash") << "p1/" << "" << qint64(0);
        QTest::newRow("second slash") << "p1/2/3" << "" << qint64(0);
        // Twenty digits, about 1e20, while a signed 64-bit number ends near 9.2e18. Overflow must
        // be rejected, not wrapped to some other account.
        QTest::newRow("too large") << "p1/99999999999999999999" << "" << qint64(0);
    }

    void mailboxFilterParse()
    {
        QFETCH(QString, saved);
        QFETCH(QString, profile);
        QFETCH(qint64, account);
        const auto parsed = MailboxFilter::tryParse(saved);
        QCOMPARE(parsed.has_value(), !profile.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->profileId, profile);
            QCOMPARE(parsed->accountId, account);
            // Writing the parsed value back gives the same text, so loading and saving a filter
            // leaves it unchanged.
            QCOMPARE(parsed->savedForm(), saved);
        }
    }

    void mailboxPrefsRoundTrip()
    {
        // No list, an empty list and a list with nothing usable all come out as no filter.
        QVERIFY(!prefsToMailboxes(std::nullopt));
        QVERIFY(!prefsToMailboxes(QStringList{}));
        QVERIFY(!prefsToMailboxes(QStringList{QStringLiteral("bad")}));
        // The bad entry is dropped and the other two keep their order; they are not sorted by
        // profile.
        const auto parsed = prefsToMailboxes(QStringList{QStringLiteral("p2/5"), QStringLiteral("bad"), QStringLiteral("p1/0")});
        QCOMPARE(parsed.value(), (QList<MailboxFilter>{{QStringLiteral("p2"), 5}, {QStringLiteral("p1"), 0}}));
        QCOMPARE(mailboxesToPrefs(*parsed), (QStringList{QStringLiteral("p2/5"), QStringLiteral("p1/0")}));
        QCOMPARE(parsed->first().toString(), QStringLiteral("MailboxFilter(p2/5)"));
    }

    void normalizeDomainPattern_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("pattern"); // empty: rejected
        // Scheme, port, path, query and fragment are cut away and the host is put in lower case.
        QTest::newRow("url with scheme, port, path, query") << "HTTPS://Img.Example.com:8443/x/y?z=1#f" << "img.example.com";
        QTest::newRow("protocol-relative") << "//cdn.test/a.png" << "cdn.test";
        QTest::newRow("trailing dots") << "example.com.." << "example.com";
        // A leading dot is taken as shorthand for all subdomains and becomes "*.".
        QTest::newRow("leading dot") << ".example.com" << "*.example.com";
        QTest::newRow("wildcard kept") << "*.example.com" << "*.example.com";
        QTest::newRow("star inside a label") << "img*.example.com" << "img*.example.com";
        QTest::newRow("IPv4") << "192.168.1.20" << "192.168.1.20";
        // The remaining rows are rejections. A pattern needs a real label and at least one dot
        // between labels, without empty labels, spaces or an at sign.
        QTest::newRow("stars and dots only") << "*.*" << "";
        QTest::newRow("single label") << "localhost" << "";
        QTest::newRow("double dot") << "a..b.com" << "";
        QTest::newRow("e-mail address") << "me@example.com" << "";
        QTest::newRow("inner space") << "exa mple.com" << "";
        QTest::newRow("blank") << "   " << "";
        QTest::newRow("bracketed IPv6") << "[::1]" << "";
    }

    void normalizeDomainPattern()
    {
        QFETCH(QString, input);
        QFETCH(QString, pattern);
        // The leading :: is needed because this slot has the same name as the free function and
        // would otherwise call itself. A rejected input is turned into the empty string the rows
        // use.
        QCOMPARE(::normalizeDomainPattern(input).value_or(QString()), pattern);
    }

    void writingSnippetFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // All three members must be strings, but an empty name is accepted, an unknown member is
        // ignored, and the spaces around the text are kept.
        QTest::newRow("complete with extra key") << QByteArray("{\"id\":\"1\",\"name\":\"\",\"text\":\" t \",\"x\":1}") << true;
        QTest::newRow("name is a number") << QByteArray("{\"id\":\"1\",\"name\":2,\"text\":\"t\"}") << false;
        QTest::newRow("no text") << QByteArray("{\"id\":\"1\",\"name\":\"n\"}") << false;
        QTest::newRow("array") << QByteArray("[\"1\",\"n\",\"t\"]") << false;
        QTest::newRow("string") << QByteArray("\"snippet\"") << false;
    }

    void writingSnippetFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const auto snippet = WritingSnippet::fromJson(parseJson(json));
        QCOMPARE(snippet.has_value(), valid);
        // The expected text is fixed to that of the single valid row, so another valid row would
        // need the same text or a column of its own.
        if (snippet)
            QCOMPARE(snippet->text, QStringLiteral(" t "));
    }

    void writingSnippetRoundTripAndEquality()
    {
        const WritingSnippet a{QStringLiteral("17"), QStringLiteral("Thanks"), QStringLiteral("Many thanks!")};
        QCOMPARE(WritingSnippet::fromJson(a.toJson().toQJson()).value(), a);
        // Only the text differs, so equality has to compare more than the id and name that
        // toString shows.
        QVERIFY(!(a == WritingSnippet{QStringLiteral("17"), QStringLiteral("Thanks"), QStringLiteral("Other")}));
        QCOMPARE(a.toString(), QStringLiteral("WritingSnippet(17, Thanks)"));
    }

    void emailAddressSpans_data()
    {
        // Each expected part is one span in order, and the star stands for a set weight. Only the
        // part of an address before the at sign is emphasised; the rest joins the plain text that
        // follows it. The row with two addresses therefore gives five spans, with ", " attached to
        // the first domain.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts"); // "*" prefix: emphasised
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("no address") << "hello world" << QStringList{"hello world"};
        QTest::newRow("address at start") << "ann@x.org wrote" << QStringList{"*ann", "@x.org wrote"};
        QTest::newRow("two addresses") << "To: a@b.cc, bob@d.ee" << QStringList{"To: ", "*a", "@b.cc, ", "*bob", "@d.ee"};
    }

    void emailAddressSpans()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QStringList got;
        for (const auto &span : ::emailAddressSpans(text, 600)) {
            // A span has either no weight or exactly the one passed in, here 600.
            QVERIFY(!span.weight || *span.weight == 600);
            // Folds weight and text into one string, so that a single comparison checks the order,
            // the boundaries and the emphasis together.
            got << (span.weight ? QStringLiteral("*") : QString()) + span.text;
        }
        QCOMPARE(got, parts);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_stores, TestStores)
#include "tst_stores.moc"
