// The core providers and the profile providers in a scope opened over start-up data, as the
// bootstrap gate opens it: the override rule, the revision counter, one object per scope,
// the profile lists, the current profile, runtimes, capabilities and the sign-in repository.

#include "tst_runtime.h"

#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/error/app_exception.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "l10n/app_localizations.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/state/await_value.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "core/notify/new_mail_bus.h"
#include "data/api/auth_events.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

#include "core/db/daos/mail_dao.h"
#include "core/model/mail_ref.h"
#include "core/storage/attachment_cache.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/send_repository.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets a ProbeState travel in a QVariant, which is how the hasSend column reaches its test. The
// macro specialises a Qt template, so it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(ProbeState)

namespace {

constexpr int kProvidersWaitMs = 20000;

Profile makeProfile(const QString &id, int sort, bool signedIn)
{
    Profile p;
    p.id = id;
    p.baseUrl = QStringLiteral("http://127.0.0.1:9/api");
    p.sort = sort;
    if (signedIn) {
        p.email = id + QStringLiteral("@orvale.test");
        p.userId = 7;
    }
    return p;
}

} // namespace

// QTest calls init before and cleanup after each test function and each data row, so tests share
// the temporary folder but no scope or stores. They change the database or the preferences
// directly, then let events run and flush the scope before they read a provider again.
class TestProviders : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Raised by makeData and then read by openScope, so a database and the cache folder of its
    // scope carry the same number: 1.sqlite goes with cache1.
    int _seq = 0;
    std::shared_ptr<BootstrapData> _data;
    // Belongs to the latest makeData call. Tests write raw strings here to set a stored preference
    // without PrefsStore, as if an earlier run had left it.
    std::shared_ptr<MemoryPreferenceBackend> _backend;
    std::unique_ptr<ProviderScope> _scope;
    int _retries = 0;

    std::shared_ptr<BootstrapData> makeData()
    {
        auto data = std::make_shared<BootstrapData>();
        // One signal is shared by both stores, so that changes to a token and to a preference meet
        // in one place. everySettingsChangeRaisesTheRevision relies on this when it counts writes
        // to both.
        auto signal = std::make_shared<SettingsChangeSignal>();
        // The folder outlives the single tests, so each call takes a new file name; reusing one
        // would bring back the profiles of an earlier test.
        data->database = std::make_shared<AppDatabase>(_dir.filePath(QStringLiteral("%1.sqlite").arg(++_seq)));
        auto secure = std::make_shared<MemorySecureStore>();
        data->tokenStore = std::make_shared<TokenStore>(signal, [secure] { return secure; });
        _backend = std::make_shared<MemoryPreferenceBackend>();
        data->prefsStore = std::make_shared<PrefsStore>(_backend, signal);
        return data;
    }

    std::unique_ptr<ProviderScope> openScope(std::shared_ptr<BootstrapData> data)
    {
        // The attachment cache lives in the test's folder, not the user's.
        const QString cacheFolder = _dir.filePath(QStringLiteral("cache%1").arg(_seq));
        // Ready values go in with overrideWithValue, the cache with a factory. The factory
        // captures the folder by value because it may run after this function has returned. The
        // retry callback captures the fixture, which therefore has to outlive the scope.
        return std::make_unique<ProviderScope>(std::vector<Override>{
            bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
            bootstrapRetryProvider.overrideWithValue(std::function<void()>([this] { ++_retries; })),
            attachmentCacheProvider.overrideWith([cacheFolder](Ref &) { return std::make_shared<AttachmentCache>(cacheFolder); })});
    }

    // A received mail cached for the profile, with a downloaded file in its attachment folder.
    QString cacheMailWithFile(const QString &profileId, qint64 emailId, qint64 accountId)
    {
        // The mail goes into the local database alone. A test that needs the server to know it too
        // has to add it there first and pass the id it got.
        MailRow row;
        row.profileId = profileId;
        row.emailId = emailId;
        row.accountId = accountId;
        row.sendEmail = QStringLiteral("sender@example.com");
        row.toEmail = QStringLiteral("me@orvale.test");
        row.subject = QStringLiteral("mail %1").arg(emailId);
        row.createTime = QDateTime::fromSecsSinceEpoch(1700000000 + emailId, Qt::UTC);
        syncWait(_data->database->mailDao().upsertPage({row}, QDateTime::currentDateTimeUtc()), kProvidersWaitMs);
        const auto cache = _scope->read(attachmentCacheProvider);
        const QString folder = syncWait(cache->directoryFor(profileId, emailId), kProvidersWaitMs);
        // QFile creates the file but no folders, so the open succeeds only if directoryFor has
        // already made the folder on disk.
        QFile file(QDir(folder).filePath(QStringLiteral("a.txt")));
        // QVERIFY and QFAIL leave with a plain return, which a function returning a QString cannot
        // use; qFatal ends the whole run instead.
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            qFatal("cannot write the attachment file");
        return folder;
    }

    void store(const QList<Profile> &profiles)
    {
        // Writes past the providers, one profile after the other, and flushes nothing. Callers
        // follow with loaded() for the first list or settle() for a changed one before they read
        // anything derived from the profiles.
        ProfileDao dao(*_data->database);
        for (const auto &p : profiles)
            syncWait(dao.upsertProfile(p), kProvidersWaitMs);
    }

    QList<Profile> loaded()
    {
        // Meant for the first load: an older list is also a value, so after a later change a test
        // waits with settle(). The flush brings providers computed from the list up to date.
        const auto list = syncWait(awaitValue(*_scope, profilesProvider), kProvidersWaitMs);
        _scope->flush();
        return list;
    }

    // Lets a database change reach the profile list.
    void settle(int expectedCount)
    {
        // Each round flushes and reads again, while qWaitFor runs the event loop in between so
        // that the change can arrive. Only the number of profiles is compared: settle(1) notices a
        // deletion that leaves one, but not a new name or address.
        QVERIFY(QTest::qWaitFor(
            [&] {
                _scope->flush();
                const auto v = _scope->read(profilesProvider);
                return v.hasValue() && v.valueOrNull()->size() == expectedCount;
            },
            kProvidersWaitMs));
        _scope->flush();
    }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        _data = makeData();
        _scope = openScope(_data);
        _retries = 0;
    }

    void cleanup()
    {
        // The order matters: the scope closes first, then the events it left behind run, and only
        // then does the fixture let go of the database and the stores they may still use.
        _scope.reset();
        drainEvents();
        _data.reset();
    }

    void readingTheDatabaseWithoutTheOverrideFails()
    {
        ProviderScope bare;
        try {
            // The database comes from the start-up data, so the error names bootstrapProvider. Its
            // text is compared exactly and has to change in both places together.
            bare.read(databaseProvider);
            QFAIL("the database was read without start-up data");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("bootstrapProvider 必须被 override —— 见 lib/bootstrap"));
        }
        // The retry callback has a harmless default.
        bare.read(bootstrapRetryProvider)();
    }

    void theStoresComeFromTheStartUpData()
    {
        // Comparing shared pointers compares addresses: the scope has to hand out the very objects
        // made at start-up, not a second store over the same data.
        QCOMPARE(_scope->read(databaseProvider), _data->database);
        QCOMPARE(_scope->read(tokenStoreProvider), _data->tokenStore);
        QCOMPARE(_scope->read(prefsStoreProvider), _data->prefsStore);
        _scope->read(bootstrapRetryProvider)();
        QCOMPARE(_retries, 1);
    }

    void everySettingsChangeRaisesTheRevision()
    {
        QCOMPARE(_scope->read(prefsRevisionProvider), qint64(0));
        const auto prefs = _scope->read(prefsStoreProvider);
        syncWait(prefs->setPollInterval(std::chrono::seconds(120)), kProvidersWaitMs);
        syncWait(prefs->setNotifyEnabled(false), kProvidersWaitMs);
        // Changes are counted, not merged: two preferences and this token make 3, although the
        // explicit drain and flush come just once, at the end.
        syncWait(_scope->read(tokenStoreProvider)->write(QStringLiteral("P"), QStringLiteral("t")), kProvidersWaitMs);
        drainEvents();
        _scope->flush();
        QCOMPARE(_scope->read(prefsRevisionProvider), qint64(3));
    }

    void aRetryScopeStartsAfresh()
    {
        QCOMPARE(_scope->read(prefsRevisionProvider), qint64(0));
        const auto prefs = _scope->read(prefsStoreProvider);
        syncWait(prefs->setNotifyEnabled(false), kProvidersWaitMs);
        drainEvents();
        _scope->flush();
        QCOMPARE(_scope->read(prefsRevisionProvider), qint64(1));
        const auto profiles = _scope->read(profileRepositoryProvider);
        const auto emails = _scope->read(emailRepositoryProvider);
        const auto accounts = _scope->read(accountRepositoryProvider);
        const auto config = _scope->read(configRepositoryProvider);
        const auto registry = _scope->read(runtimeRegistryProvider);
        // Held past the end of its scope, so that isClosed() can still be asked below.
        const auto bus = _scope->read(newMailBusProvider);
        // Reading again gives the same objects.
        QCOMPARE(_scope->read(profileRepositoryProvider), profiles);
        QCOMPARE(_scope->read(emailRepositoryProvider), emails);
        QCOMPARE(_scope->read(runtimeRegistryProvider), registry);

        const auto oldRuntime = registry->ensure(makeProfile(QStringLiteral("P"), 0, true));
        // The new data and scope are made before the assignment destroys the old scope, so the two
        // exist side by side for a moment, each over its own database file.
        _scope = openScope(makeData());
        drainEvents();
        QVERIFY(oldRuntime->isDisposed()); // the old scope's registry closed its runtimes
        QVERIFY(bus->isClosed());
        QCOMPARE(_scope->read(prefsRevisionProvider), qint64(0));
        QVERIFY(_scope->read(profileRepositoryProvider) != profiles);
        QVERIFY(_scope->read(emailRepositoryProvider) != emails);
        QVERIFY(_scope->read(accountRepositoryProvider) != accounts);
        QVERIFY(_scope->read(configRepositoryProvider) != config);
        QVERIFY(_scope->read(runtimeRegistryProvider) != registry);
        QVERIFY(_scope->read(newMailBusProvider) != bus);
    }

    void textsWithoutAViewFollowTheLanguageAtFirstUse_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("locale");
        QTest::newRow("en") << "en" << "en";
        QTest::newRow("zh") << "zh" << "zh";
        // Without a choice, the language the window takes from the system.
        QTest::newRow("absent") << "" << AppLanguage::resolveForSystem(std::nullopt);
        // An unsupported stored language falls back to zh, not to the system's language as in the
        // row above.
        QTest::newRow("other language") << "fr" << "zh";
    }

    void textsWithoutAViewFollowTheLanguageAtFirstUse()
    {
        QFETCH(QString, stored);
        QFETCH(QString, locale);
        if (!stored.isEmpty())
            _backend->setString(QStringLiteral("tm_locale"), stored);
        QCOMPARE(_scope->read(l10nProvider)->localeName(), locale);
        // The stored code becomes en, yet the texts keep the language of the first read. The zh
        // row shows it, as zh is still expected afterwards; in the en row both outcomes look the
        // same.
        syncWait(_scope->read(prefsStoreProvider)->setLocaleCode(QStringLiteral("en")), kProvidersWaitMs);
        drainEvents();
        _scope->flush();
        QCOMPARE(_scope->read(l10nProvider)->localeName(), locale);
    }

    void noProfiles()
    {
        // Loading must not look like having no profiles: the provider turns true only after the
        // list has arrived and is empty.
        QCOMPARE(_scope->read(noInstancesProvider), false); // still loading
        QVERIFY(loaded().isEmpty());
        QCOMPARE(_scope->read(noInstancesProvider), true);
        QCOMPARE(_scope->read(currentProfileProvider), std::nullopt);
        QCOMPARE(_scope->read(currentProfileIdProvider), std::nullopt);
        // With no current profile the capabilities count as unprobed, and unknown does not forbid
        // sending, as in the "unknown" row of the sending test.
        QCOMPARE(_scope->read(currentCapabilitiesProvider), InstanceCapabilities::unprobed());
        QCOMPARE(_scope->read(canSendProvider), true);
    }

    void profileListsAndTheCurrentProfile()
    {
        // B, C and D each break one condition of an active profile: B needs a new sign-in, C has
        // no user id, D no address. As each fails on one point alone, a lost condition shows up as
        // a second active profile.
        Profile needsLogin = makeProfile(QStringLiteral("B"), 1, true);
        needsLogin.needsLogin = true;
        Profile noUser = makeProfile(QStringLiteral("C"), 2, true);
        noUser.userId = 0;
        Profile noEmail = makeProfile(QStringLiteral("D"), 3, true);
        noEmail.email.clear();
        store({makeProfile(QStringLiteral("A"), 0, true), needsLogin, noUser, noEmail});
        // Has to be stored before the current profile is first read, because the stored id is read
        // once per scope.
        _backend->setString(QStringLiteral("tm_active_profile"), QStringLiteral("gone"));
        QCOMPARE(loaded().size(), 4);

        QStringList candidates;
        for (const auto &p : _scope->read(syncCandidatesProvider))
            candidates.append(p.id);
        QCOMPARE(candidates, (QStringList{"A", "B", "C", "D"}));
        QCOMPARE(_scope->read(activeProfilesProvider).size(), 1);
        QCOMPARE(_scope->read(activeProfilesProvider).first().id, QStringLiteral("A"));
        QCOMPARE(_scope->read(noInstancesProvider), false);
        // The stored active id names no profile: the first one is current.
        QCOMPARE(_scope->read(currentProfileIdProvider), std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(_scope->read(profileByIdProvider(QStringLiteral("C")))->userId, qint64(0));
        QCOMPARE(_scope->read(profileByIdProvider(QStringLiteral("Z"))), std::nullopt);
    }

    void theActiveProfileIsReadOncePerScope()
    {
        store({makeProfile(QStringLiteral("A"), 0, true), makeProfile(QStringLiteral("B"), 1, true)});
        _backend->setString(QStringLiteral("tm_active_profile"), QStringLiteral("B"));
        loaded();
        QCOMPARE(_scope->read(currentProfileIdProvider), std::optional<QString>(QStringLiteral("B")));
        syncWait(_scope->read(prefsStoreProvider)->setActiveProfileId(QStringLiteral("A")), kProvidersWaitMs);
        drainEvents();
        _scope->flush();
        QCOMPARE(_scope->read(currentProfileIdProvider), std::optional<QString>(QStringLiteral("B")));
        // The current profile still follows the list: once B is gone, A is current.
        ProfileDao dao(*_data->database);
        // Removed in the database directly, so nothing names a successor. With B gone from the
        // list, the first remaining profile has to take over.
        syncWait(dao.deleteProfileCascade(QStringLiteral("B")), kProvidersWaitMs);
        settle(1);
        QCOMPARE(_scope->read(currentProfileIdProvider), std::optional<QString>(QStringLiteral("A")));
    }

    void runtimesFollowTheProfile()
    {
        // Asking for an unknown profile gives null and must not create a runtime as a side effect,
        // which the empty registry below confirms.
        QCOMPARE(_scope->read(runtimeProvider(QStringLiteral("A"))), nullptr);
        QCOMPARE(_scope->read(ossBaseProvider(QStringLiteral("A"))), QString());
        QVERIFY(_scope->read(runtimeRegistryProvider)->runtimeIds().isEmpty());

        store({makeProfile(QStringLiteral("A"), 0, true)});
        settle(1);
        const auto first = _scope->read(runtimeProvider(QStringLiteral("A")));
        QVERIFY(first);
        QCOMPARE(_scope->read(ossBaseProvider(QStringLiteral("A"))),
                 makeProfile(QStringLiteral("A"), 0, true).resolveOssBase(std::nullopt));

        // A renamed profile keeps its runtime; a new server address gets a new one.
        ProfileDao dao(*_data->database);
        Profile renamed = makeProfile(QStringLiteral("A"), 0, true);
        renamed.name = QStringLiteral("工作");
        syncWait(dao.upsertProfile(renamed), kProvidersWaitMs);
        // The number of profiles stays at one, so settle(1) could return while the list still has
        // the old name; this wait looks for the name itself.
        QVERIFY(QTest::qWaitFor(
            [&] {
                _scope->flush();
                const auto p = _scope->read(profileByIdProvider(QStringLiteral("A")));
                return p && p->name == renamed.name;
            },
            kProvidersWaitMs));
        QCOMPARE(_scope->read(runtimeProvider(QStringLiteral("A"))), first);

        Profile moved = renamed;
        moved.baseUrl = QStringLiteral("http://127.0.0.1:10/api");
        syncWait(dao.upsertProfile(moved), kProvidersWaitMs);
        QVERIFY(QTest::qWaitFor(
            [&] {
                _scope->flush();
                const auto p = _scope->read(profileByIdProvider(QStringLiteral("A")));
                return p && p->baseUrl == moved.baseUrl;
            },
            kProvidersWaitMs));
        // Fetches the runtime for the new address. The old one is still held in first, so its
        // disposal can be checked after it was replaced.
        const auto second = _scope->read(runtimeProvider(QStringLiteral("A")));
        QVERIFY(second != first);
        QVERIFY(first->isDisposed());
        QCOMPARE(second->profile().baseUrl, moved.baseUrl);
    }

    void sendingFollowsTheCapabilities_data()
    {
        QTest::addColumn<ProbeState>("hasSend");
        QTest::addColumn<bool>("disabledByConfig");
        QTest::addColumn<bool>("canSend");
        // Only a known no closes sending: unknown counts as allowed, absent and denied do not. The
        // last row shows that the site's own switch wins even where sending is available.
        QTest::newRow("unknown") << ProbeState::unknown << false << true;
        QTest::newRow("available") << ProbeState::available << false << true;
        QTest::newRow("absent") << ProbeState::absent << false << false;
        QTest::newRow("denied") << ProbeState::denied << false << false;
        QTest::newRow("closed by the site") << ProbeState::available << true << false;
    }

    void sendingFollowsTheCapabilities()
    {
        QFETCH(ProbeState, hasSend);
        QFETCH(bool, disabledByConfig);
        QFETCH(bool, canSend);
        store({makeProfile(QStringLiteral("A"), 0, true)});
        loaded();
        InstanceCapabilities caps;
        caps.hasSend = hasSend;
        caps.sendDisabledByConfig = disabledByConfig;
        syncWait(_scope->read(capabilityRepositoryProvider)->save(QStringLiteral("A"), caps), kProvidersWaitMs);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Waits until the scope shows the whole saved record, because canSendProvider read
                // too early could still rest on the capabilities from before the save.
                _scope->flush();
                return _scope->read(currentCapabilitiesProvider) == caps;
            },
            kProvidersWaitMs));
        QCOMPARE(_scope->read(canSendProvider), canSend);
    }

    void capabilitiesWithoutARecordAreAllUnknown()
    {
        const auto caps = syncWait(awaitValue(*_scope, capabilitiesProvider(QStringLiteral("A"))), kProvidersWaitMs);
        QCOMPARE(caps, InstanceCapabilities::unprobed());
    }

    void signInRepositories()
    {
        try {
            // Unlike runtimeProvider, which gives null for an unknown profile, this provider
            // throws.
            _scope->read(authRepositoryProvider(QStringLiteral("Z")));
            QFAIL("a sign-in repository for an unknown profile");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("实例不存在：Z"));
        }
        store({makeProfile(QStringLiteral("A"), 0, false)});
        settle(1);
        const auto auth = _scope->read(authRepositoryProvider(QStringLiteral("A")));
        QVERIFY(auth);
        QCOMPARE(auth->profileId(), QStringLiteral("A"));
        // peekRuntime looks without creating, so this shows that reading the repository has
        // already put a runtime into the registry.
        QVERIFY(_scope->read(runtimeRegistryProvider)->peekRuntime(QStringLiteral("A")));
        QCOMPARE(_scope->read(authRepositoryProvider(QStringLiteral("A"))), auth);
    }

    // Deleting mail through the email repository, or removing a mailbox through the account
    // repository, deletes the affected mails' attachment folders.
    void removedMailLosesItsAttachmentFolder()
    {
        FakeOrvaleServer server;
        QVERIFY(server.start());
        const qint64 user = server.orvale().addUser(QStringLiteral("me@orvale.test"), QStringLiteral("pw"));
        const qint64 first = server.orvale().addAccount(user, QStringLiteral("me@orvale.test"));
        const qint64 second = server.orvale().addAccount(user, QStringLiteral("two@orvale.test"));
        FakeOrvale::Mail mail;
        mail.userId = user;
        mail.accountId = first;
        mail.toEmail = QStringLiteral("me@orvale.test");
        // The server gets this mail because it is deleted through the repository; the mails 900
        // and 901 below exist only in the local database.
        const qint64 mailId = server.orvale().addMail(mail);

        Profile p = makeProfile(QStringLiteral("A"), 0, true);
        p.baseUrl = server.apiBase();
        p.userId = user;
        store({p});
        settle(1);
        syncWait(_data->tokenStore->write(p.id, server.orvale().issueToken(user)), kProvidersWaitMs);
        QVERIFY(_scope->read(runtimeProvider(p.id)));

        // Three mails tell the cases apart: mailId is deleted by itself, 900 goes with the second
        // mailbox, and 901 lies in the first mailbox and has to survive both steps.
        const QString deletedFolder = cacheMailWithFile(p.id, mailId, first);
        const QString mailboxFolder = cacheMailWithFile(p.id, 900, second);
        const QString keptFolder = cacheMailWithFile(p.id, 901, first);

        syncWait(_scope->read(emailRepositoryProvider)->remove({MailRef{p.id, mailId}}), kProvidersWaitMs);
        QVERIFY(!QDir(deletedFolder).exists());
        QVERIFY(QDir(mailboxFolder).exists());

        syncWait(_scope->read(accountRepositoryProvider)->remove(p, second), kProvidersWaitMs);
        QVERIFY(!QDir(mailboxFolder).exists());
        QVERIFY(QDir(keptFolder).exists());
        server.stop();
    }

    void theSendRepositorySendsThroughTheRegistry()
    {
        const auto send = _scope->read(sendRepositoryProvider);
        QCOMPARE(_scope->read(sendRepositoryProvider), send);
        // Without a runtime the profile's instance is not ready.
        store({makeProfile(QStringLiteral("A"), 0, true)});
        settle(1);
        // The profile is stored, but nothing here has read its runtimeProvider or called ensure,
        // so the registry has no runtime to send through.
        SendPayload payload;
        payload.accountId = 1;
        payload.sendEmail = QStringLiteral("A@orvale.test");
        payload.receiveEmail = {QStringLiteral("friend@example.com")};
        payload.subject = QStringLiteral("s");
        payload.content = QStringLiteral("<p>t</p>");
        try {
            syncWait(send->sendNow(payload, QStringLiteral("A")), kProvidersWaitMs);
            QFAIL("sent without a runtime");
        } catch (const AppException &e) {
            QCOMPARE(e.detail().value_or(QString()), QStringLiteral("实例未就绪"));
        }
    }

    // The registry's probe throttle runs on the scope's sync clock.
    void theRegistryRunsOnTheSyncClock()
    {
        // Declared before the scope and so destroyed after it; the override is given only the
        // address.
        FakeClock clock;
        FakeOrvaleServer server;
        QVERIFY(server.start());
        const qint64 user = server.orvale().addUser(QStringLiteral("me@orvale.test"), QStringLiteral("pw"));
        auto data = makeData();
        ProviderScope scope({bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
                             syncClockProvider.overrideWithValue(&clock)});
        Profile p = makeProfile(QStringLiteral("A"), 0, true);
        p.baseUrl = server.apiBase();
        syncWait(data->tokenStore->write(p.id, server.orvale().issueToken(user)), kProvidersWaitMs);
        const auto registry = scope.read(runtimeRegistryProvider);
        registry->ensure(p);
        QCOMPARE(syncWait(registry->probeSession(p), kProvidersWaitMs), SessionProbe::valid);
        // The probes run at seconds 0, 119 and 120. At 119 the throttle answers unknown without a
        // request; at 120 the server is asked again, which makes the 2 requests counted below.
        clock.advanceSeconds(119);
        QCOMPARE(syncWait(registry->probeSession(p), kProvidersWaitMs), SessionProbe::unknown);
        clock.advanceSeconds(1);
        QCOMPARE(syncWait(registry->probeSession(p), kProvidersWaitMs), SessionProbe::valid);
        QCOMPARE(server.orvale().requestsTo(QStringLiteral("/my/loginUserInfo")).size(), 2);
        server.stop();
    }

    // A sign-in through the profile's repository stores the user and then probes the
    // instance's capabilities on its own.
    void signingInProbesTheCapabilities()
    {
        FakeOrvaleServer server;
        QVERIFY(server.start());
        const qint64 user = server.orvale().addUser(QStringLiteral("me@orvale.test"), QStringLiteral("pw"));
        server.orvale().addAccount(user, QStringLiteral("me@orvale.test"));
        Profile p = makeProfile(QStringLiteral("A"), 0, false);
        p.baseUrl = server.apiBase();
        store({p});
        settle(1);
        const auto auth = _scope->read(authRepositoryProvider(p.id));
        syncWait(auth->loginAndApply(QStringLiteral("me@orvale.test"), QStringLiteral("pw")), kProvidersWaitMs);
        // The probe may still be running when loginAndApply returns. A record that was never
        // probed is a value too, so the wait asks for probedAt and not just for a value.
        QVERIFY(QTest::qWaitFor(
            [&] {
                _scope->flush();
                const auto v = _scope->read(capabilitiesProvider(p.id));
                return v.hasValue() && v.valueOrNull()->probedAt.has_value();
            },
            kProvidersWaitMs));
        QCOMPARE(_scope->read(capabilitiesProvider(p.id)).valueOrNull()->hasStar, ProbeState::available);
        QVERIFY(QTest::qWaitFor(
            [&] {
                _scope->flush();
                return _scope->read(activeProfilesProvider).size() == 1;
            },
            kProvidersWaitMs));
        // The runtime the sign-in used is the one the registry serves.
        QCOMPARE(_scope->read(runtimeProvider(p.id)), _scope->read(runtimeRegistryProvider)->peekRuntime(p.id));
        QVERIFY(_scope->read(runtimeProvider(p.id))->hasToken());
        server.stop();
    }

    void anEndedSignInMarksTheStoredProfile()
    {
        store({makeProfile(QStringLiteral("A"), 0, true)});
        settle(1);
        // Read for its effect: it brings the registry into being, which has to be listening before
        // the event is sent on the next line.
        _scope->read(runtimeProvider(QStringLiteral("A")));
        _scope->read(authEventsProvider)->emitAuthExpired(QStringLiteral("A"), QStringLiteral("登录已失效"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                _scope->flush();
                const auto p = _scope->read(profileByIdProvider(QStringLiteral("A")));
                return p && p->needsLogin;
            },
            kProvidersWaitMs));
        QCOMPARE(_scope->read(activeProfilesProvider).size(), 0);
        QCOMPARE(_scope->read(runtimeRegistryProvider)->needsLoginMessage(QStringLiteral("A")),
                 std::optional<QString>(QStringLiteral("登录已失效")));
    }
};

// The object has no parent, so the caller owns it. The class is declared in this source and not in
// a header, which is why its moc output is included at the end.
QObject *makeProvidersTest()
{
    return new TestProviders;
}

#include "tst_providers.moc"
