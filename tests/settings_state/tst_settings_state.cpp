// The preference controllers and the AI state: what each controller reads, stores and
// publishes, writes made elsewhere reaching the controllers that follow the change signal, and
// the AI settings with their codec, key flag and usage counter.
#include "bootstrap/bootstrap_data.h"
#include "core/storage/ai_api_key_store.h"
#include "core/storage/prefs_store.h"
#include "core/theme/app_theme.h"
#include "features/ai/ai_providers.h"
#include "features/ai/ai_settings.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/wait.h"
#include "platform/state/await_value.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/settings_providers.h"
#include "support/lettra_test_main.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// A secure store whose first read waits until the test opens the gate.
class GatedSecureStore final : public SecureStore {
public:
    // The first call waits on the gate and only afterwards asks the inner store, so it returns
    // what is stored when the gate opens, not when the read began. The key is taken by value
    // because the coroutine has to keep it while it is suspended.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (_gated) {
            // Cleared before the wait, so a second read made while the first is held goes straight
            // through.
            _gated = false;
            auto open = gate.future();
            co_await open;
        }
        auto read = inner.read(std::move(key));
        co_return co_await read;
    }
    // Writes and removals do not wait on the gate, so a key can be stored while the first read is
    // still held.
    QCoro::Task<void> write(QString key, QString value) override { return inner.write(std::move(key), std::move(value)); }
    QCoro::Task<void> remove(QString key) override { return inner.remove(std::move(key)); }

    MemorySecureStore inner;
    // Public so that the test can release the held read by completing it.
    Completer<int> gate;

private:
    bool _gated = true;
};

// A scope over a memory preference store and a memory secure store.
struct World {
    // Values set here directly bypass PrefsStore and its change signal. Controllers that have
    // already read a key notice such a write only after a later signal.
    std::shared_ptr<MemoryPreferenceBackend> backend = std::make_shared<MemoryPreferenceBackend>();
    std::shared_ptr<PrefsStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ProviderScope> scope;

    // Without an argument the AI key goes to the memory store in secure. A store passed in
    // replaces it for the AI settings, and secure then stays unused.
    explicit World(std::shared_ptr<SecureStore> aiSecure = nullptr)
    {
        auto data = std::make_shared<BootstrapData>();
        prefs = std::make_shared<PrefsStore>(backend, std::make_shared<SettingsChangeSignal>());
        data->prefsStore = prefs;
        std::shared_ptr<SecureStore> secureStore = aiSecure ? aiSecure : secure;
        scope = std::make_unique<ProviderScope>(std::vector<Override>{
            bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
            aiSettingsStoreProvider.overrideWith([secureStore](Ref &ref) {
                // The key store is given a function that returns the secure store. The lambdas
                // capture the shared pointer by value, so the store outlives this constructor.
                return std::make_shared<AiSettingsStore>(
                    ref.watch(prefsStoreProvider), std::make_shared<AiApiKeyStore>([secureStore] { return secureStore; }));
            })});
        scope->read(prefsRevisionProvider); // counts from here
    }
    // Lets the change signal reach the revision counter, then rebuilds what follows it.
    void settle()
    {
        // A flush can queue further events and those can call for another rebuild, so one pass may
        // not be enough. The count is fixed: a chain of changes longer than three passes would not
        // be settled.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            scope->flush();
        }
    }
    // Returns by value, so a result kept by a test is a snapshot that later writes do not change.
    // It takes a provider and its notifier alike.
    template<typename P>
    auto read(const P &provider)
    {
        return scope->read(provider);
    }
    // Takes a temporary task, blocks until it is done and drops its result. Tests that need the
    // result, such as the bool from adding a host, call syncWait themselves.
    template<typename T>
    void run(QCoro::Task<T> &&task)
    {
        syncWait(std::move(task));
    }
    // These settings load asynchronously, so this waits for a value. Tests that check what is
    // published right now use valueOrNull() on the provider instead.
    AiSettings aiSettings() { return syncWait(awaitValue(*scope, aiSettingsProvider)); }
};

} // namespace

class TestSettingsState : public QObject {
    Q_OBJECT

private slots:
    void clampedDurations()
    {
        World w;
        // Set before the first read, so no signal is needed. Out-of-range values are corrected on
        // reading: 30 s becomes the minimum of 60 s, and -5 becomes 0.
        w.backend->setInt(PrefKeys::pollSeconds, 30);
        w.backend->setInt(PrefKeys::sendDelaySeconds, -5);
        QCOMPARE(w.read(pollIntervalProvider), milliseconds(60s));
        QCOMPARE(w.read(sendDelayProvider), milliseconds(0));

        // A value set through the controller is limited before it is stored: 5000 s goes into the
        // backend as 3600, not just to the readers.
        w.run(w.read(pollIntervalProvider.notifier)->set(5000s));
        QCOMPARE(w.backend->value(PrefKeys::pollSeconds)->toInt(), 3600);
        QCOMPARE(w.read(pollIntervalProvider), milliseconds(3600s));
        w.settle();
        // The signal from the write makes the controller read the store again, and that has to
        // give the same value as the one it published itself.
        QCOMPARE(w.read(pollIntervalProvider), milliseconds(3600s));

        // Only whole seconds are stored and the rest is cut, not rounded: 90.7 s becomes 90.
        w.run(w.read(sendDelayProvider.notifier)->set(90700ms));
        QCOMPARE(w.backend->value(PrefKeys::sendDelaySeconds)->toInt(), 90);
        w.backend->setInt(PrefKeys::sendDelaySeconds, 601);
        // The raw write above fires no signal, so it is announced by hand. The reload then holds
        // 601 to the maximum of 600.
        w.prefs->notifyChanged();
        w.settle();
        QCOMPARE(w.read(sendDelayProvider), milliseconds(600s));
    }

    void allowedHosts()
    {
        World w;
        auto hosts = w.read(externalAllowedHostsProvider.notifier);
        // The result tells whether the input was a usable host, not whether the list changed: the
        // duplicate below also gives true, and text that is not a domain gives false.
        QVERIFY(syncWait(hosts->add(QStringLiteral("HTTPS://Mail.Example.COM:8443/x"))));
        QCOMPARE(w.read(externalAllowedHostsProvider), QStringList{"mail.example.com"});
        QCOMPARE(w.backend->value(PrefKeys::externalAllowedHosts)->toVariant().toStringList(),
                 QStringList{"mail.example.com"});
        const int writes = w.backend->writeCount();
        QVERIFY(syncWait(hosts->add(QStringLiteral("mail.example.com"))));
        QCOMPARE(w.backend->writeCount(), writes); // already present: nothing written
        QVERIFY(!syncWait(hosts->add(QStringLiteral("not a domain"))));
        QCOMPARE(w.backend->writeCount(), writes);
        // Removing an absent pattern still writes the list and fires the signal.
        w.settle();
        const qint64 revision = w.read(prefsRevisionProvider);
        w.run(hosts->remove(QStringLiteral("other.example.com")));
        QVERIFY(w.backend->writeCount() > writes);
        w.settle();
        QCOMPARE(w.read(prefsRevisionProvider), revision + 1);
        // Taking out the last host removes the key instead of storing an empty list.
        w.run(hosts->remove(QStringLiteral("mail.example.com")));
        QCOMPARE(w.read(externalAllowedHostsProvider), QStringList());
        QVERIFY(!w.backend->value(PrefKeys::externalAllowedHosts));
    }

    void flagsLocaleAndThemePack()
    {
        World w;
        // False differs from the default and therefore has to be stored; going back to true
        // removes the key again.
        w.run(w.read(quietTrackingPixelsProvider.notifier)->set(false));
        QCOMPARE(w.backend->value(PrefKeys::quietTrackingPixels)->toBool(), false);
        w.run(w.read(quietTrackingPixelsProvider.notifier)->set(true));
        QVERIFY(!w.backend->value(PrefKeys::quietTrackingPixels)); // the default leaves no key
        QCOMPARE(w.read(quietTrackingPixelsProvider), true);

        // An empty stored locale reads as no choice at all, and setting an empty one below deletes
        // the key.
        w.backend->setString(PrefKeys::locale, QString());
        QCOMPARE(w.read(localeProvider), std::nullopt);
        w.run(w.read(localeProvider.notifier)->set(QStringLiteral("en")));
        QCOMPARE(w.read(localeProvider), std::optional<QString>(QStringLiteral("en")));
        w.run(w.read(localeProvider.notifier)->set(QString()));
        QCOMPARE(w.read(localeProvider), std::nullopt);
        QVERIFY(!w.backend->value(PrefKeys::locale));

        // A pack id no extension offers, or an empty one: no pack, the default pair.
        w.run(w.read(themePackProvider.notifier)->set(QStringLiteral("aurora")));
        w.settle();
        QVERIFY(!w.read(activeThemePackProvider));
        w.run(w.read(themePackProvider.notifier)->set(QString()));
        w.settle();
        QCOMPARE(w.read(themePackProvider), std::nullopt);
        QVERIFY(!w.backend->value(PrefKeys::themePack));
        QVERIFY(!w.read(activeThemePackProvider));
        // The pair holds the dark theme first and the light one second.
        const auto pair = w.read(activeThemeDataProvider);
        QVERIFY(pair.first == AppTheme::dark());
        QVERIFY(pair.second == AppTheme::light());
    }

    void writesMadeElsewhereReachFollowingControllers()
    {
        World w;
        // These first reads put the controllers in place with the default values. Without them the
        // checks after the direct writes would only show a first read, not that the signal
        // arrives.
        QCOMPARE(w.read(themeModeProvider), ThemeMode::system);
        QCOMPARE(w.read(paneListWidthProvider), 320.0);
        QCOMPARE(w.read(notifyBannerProvider), true);
        QCOMPARE(w.read(writingSnippetsProvider(QStringLiteral("me@example.com"))).signature, QString());
        // Another writer (roaming, settings import) goes through the store directly.
        w.run(w.prefs->setThemeMode(QStringLiteral("dark")));
        w.run(w.prefs->setNotifyBanner(false));
        w.run(w.prefs->setSignature(QStringLiteral("me@example.com"), QStringLiteral("-- me")));
        // The store now holds 400, yet the controller that has already read its width is expected
        // to stay at 320.
        w.run(w.prefs->setPaneListWidth(400));
        w.settle();
        QCOMPARE(w.read(themeModeProvider), ThemeMode::dark);
        QCOMPARE(w.read(notifyBannerProvider), false);
        QCOMPARE(w.read(writingSnippetsProvider(QStringLiteral("me@example.com"))).signature, QStringLiteral("-- me"));
        // The pane width reads its key once.
        QCOMPARE(w.read(paneListWidthProvider), 320.0);

        auto snippets = w.read(writingSnippetsProvider(QStringLiteral("me@example.com")).notifier);
        w.run(snippets->setPhrases({{QStringLiteral("1"), QStringLiteral("Thanks"), QStringLiteral("Thank you!")}}));
        QCOMPARE(w.read(writingSnippetsProvider(QStringLiteral("me@example.com"))).phrases.size(), 1);
        QCOMPARE(w.read(writingSnippetsProvider(QStringLiteral("me@example.com"))).signature, QStringLiteral("-- me"));
        QCOMPARE(w.read(writingSnippetsProvider(QStringLiteral("other@example.com"))).phrases.size(), 0);
    }

    // The stored list names the collapsed instances, so an empty list means that all are expanded.
    // That is why expanding everything, or p1 alone, writes nothing at the start, and why a first
    // toggle puts an id into the list.
    void sidebarExpansion()
    {
        World w;
        auto expansion = w.read(sidebarInstanceExpansionProvider.notifier);
        const int writes = w.backend->writeCount();
        w.run(expansion->expandAll());
        w.run(expansion->setExpanded(QStringLiteral("p1"), true));
        QCOMPARE(w.backend->writeCount(), writes); // nothing to change: nothing written
        w.run(expansion->toggle(QStringLiteral("p1")));
        w.run(expansion->toggle(QStringLiteral("p2")));
        QCOMPARE(w.read(sidebarInstanceExpansionProvider), (QStringList{"p1", "p2"}));
        // The second argument is an overall condition: when it is false the mailboxes count as not
        // expanded, even with an empty list. When it is true the list decides, so p1 is closed and
        // p3 is open.
        QVERIFY(!instanceMailboxesExpanded(w.read(sidebarInstanceExpansionProvider), true, QStringLiteral("p1")));
        QVERIFY(instanceMailboxesExpanded(w.read(sidebarInstanceExpansionProvider), true, QStringLiteral("p3")));
        QVERIFY(!instanceMailboxesExpanded({}, false, QStringLiteral("p3")));
        // Clearing the list also removes its key, as for a user who never collapsed anything.
        w.run(expansion->expandAll());
        QCOMPARE(w.read(sidebarInstanceExpansionProvider), QStringList());
        QVERIFY(!w.backend->value(PrefKeys::sidebarCollapsedInstances));

        w.run(w.read(sidebarComposeExpandedProvider.notifier)->toggle());
        QCOMPARE(w.read(sidebarComposeExpandedProvider), false);
        QCOMPARE(w.prefs->sidebarComposeExpanded(), false);
    }

    // Each row pairs stored text with the fields that should differ from the defaults, separated
    // by spaces in the order in which aiCodec() compares them. An empty expectation means plain
    // defaults, so text that cannot be used must not fail.
    void aiCodec_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected"); // fields that differ from the defaults
        QTest::newRow("no text") << "" << "";
        QTest::newRow("malformed") << "{x" << "";
        QTest::newRow("not an object") << "[1]" << "";
        // Model and base URL count only when apiFormat is present, while the switches are read on
        // their own.
        QTest::newRow("model without apiFormat is ignored")
            << R"({"model":"m","baseUrl":"https://x","preflight":false})" << "preflight=false";
        // The key alone is enough, even with an unknown format, which leaves the default format.
        // The model is trimmed to "m", and a blank base URL falls back to the default.
        QTest::newRow("unknown format still reads model")
            << R"({"apiFormat":"gpt","model":" m ","baseUrl":"  "})" << "model=m";
        QTest::newRow("format") << R"({"apiFormat":"anthropic","baseUrl":"https://a/v1"})"
                                << "apiFormat=anthropic baseUrl=https://a/v1";
        // Numbers are cut to whole ones, so 12.9 gives 12.
        QTest::newRow("limit cut toward zero") << R"({"dailyCallLimit":12.9})" << "limit=12";
        // Only a JSON number counts as a limit; the text "50" leaves the default of 200.
        QTest::newRow("limit as text") << R"({"dailyCallLimit":"50"})" << "";
        QTest::newRow("negative limit") << R"({"dailyCallLimit":-5})" << "limit=-5";
        // A number too large for an int is held at the largest int, 2147483647, instead of
        // overflowing.
        QTest::newRow("huge limit held") << R"({"dailyCallLimit":1e300})" << "limit=2147483647";
        // The text "false" is not a JSON boolean, so preflight keeps its default of true, while
        // the real false for suggest is taken.
        QTest::newRow("switch as text") << R"({"preflight":"false","suggest":false})" << "suggest=false";
    }
    void aiCodec()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        // An empty row stands for nothing stored and is passed as no value, not as empty text.
        const AiSettings s = AiSettingsCodec::decode(json.isEmpty() ? std::nullopt : std::optional<QString>(json));
        const AiSettings d;
        QStringList diff;
        // Only differences are collected. The switches default to true, so a difference there can
        // only be false and the text is fixed.
        if (s.apiFormat != d.apiFormat)
            diff << QStringLiteral("apiFormat=") + enumName(s.apiFormat);
        if (s.model != d.model)
            diff << QStringLiteral("model=") + s.model;
        if (s.baseUrl != d.baseUrl)
            diff << QStringLiteral("baseUrl=") + s.baseUrl;
        if (s.preflightEnabled != d.preflightEnabled)
            diff << QStringLiteral("preflight=false");
        if (s.mailSuggestEnabled != d.mailSuggestEnabled)
            diff << QStringLiteral("suggest=false");
        if (s.dailyCallLimit != d.dailyCallLimit)
            diff << QStringLiteral("limit=") + QString::number(s.dailyCallLimit);
        QCOMPARE(diff.join(QLatin1Char(' ')), expected);
        // What is encoded decodes to the same settings.
        QCOMPARE(AiSettingsCodec::decode(QString::fromUtf8(AiSettingsCodec::encode(s).toJson())), s);
    }

    // The whole text is compared, so the order of the keys, the compact form and the defaults are
    // all fixed here. The model keeps its spaces, since trimming happens on reading. The key flag
    // and the source are not part of the text.
    void aiEncodeKeyOrder()
    {
        AiSettings s;
        s.model = QStringLiteral(" m ");
        QCOMPARE(QString::fromUtf8(AiSettingsCodec::encode(s).toJson()),
                 QStringLiteral("{\"apiFormat\":\"openai\",\"baseUrl\":\"https://api.openai.com/v1\",\"model\":\" m \","
                                "\"inlineContinuation\":false,\"preflight\":true,\"subjectSuggest\":true,\"polish\":true,"
                                "\"suggest\":true,\"dailyCallLimit\":200}"));
    }

    void aiSettingsPublishTheKeyFlag()
    {
        World w;
        // With BYOK in capitals stored as the source, the settings still equal the defaults. The
        // code that saving writes further down is the lower-case byok.
        w.backend->setString(PrefKeys::aiSource, QStringLiteral("BYOK"));
        QCOMPARE(w.aiSettings(), AiSettings());
        auto controller = w.read(aiSettingsProvider.notifier);

        // A stored key: saving publishes the flag true whatever the given settings carried.
        w.run(controller->setApiKey(QStringLiteral("  sk-1  ")));
        QCOMPARE(syncWait(w.secure->read(AiApiKeyStore::entryKey)), std::optional<QString>(QStringLiteral("sk-1")));
        QVERIFY(w.read(aiSettingsProvider).valueOrNull()->hasApiKey);
        // Its key flag is left at the default. Saving has to publish what the secure store says,
        // or a form that knows nothing of the key would make it look removed.
        AiSettings given;
        given.model = QStringLiteral("gpt");
        given.aiSource = AiSource::byok;
        w.run(controller->save(given));
        QVERIFY(w.read(aiSettingsProvider).valueOrNull()->hasApiKey);
        QCOMPARE(w.read(aiSettingsProvider).valueOrNull()->model, QStringLiteral("gpt"));
        // The source has its own preference, outside the encoded settings, so saving has to write
        // both.
        QCOMPARE(w.prefs->aiSourceCode(), std::optional<QString>(QStringLiteral("byok")));
        w.settle();
        // The signal from the save makes the settings load afresh. The flag and the source must
        // come back from the stores and not only from what was published.
        const AiSettings reloaded = w.aiSettings();
        QVERIFY(reloaded.hasApiKey);
        QCOMPARE(reloaded.aiSource, AiSource::byok);

        // Removing the key publishes false and writes no preference.
        const int writes = w.backend->writeCount();
        // A key of nothing but spaces counts as no key, so the secure entry is removed. The
        // preference backend is not touched, so its write count stays the same.
        w.run(controller->setApiKey(QStringLiteral("   ")));
        QVERIFY(!w.read(aiSettingsProvider).valueOrNull()->hasApiKey);
        QCOMPARE(w.backend->writeCount(), writes);
        QCOMPARE(syncWait(w.secure->read(AiApiKeyStore::entryKey)), std::nullopt);

        // An unrelated preference reloads the AI settings from the store.
        w.backend->setString(PrefKeys::aiSettings, QStringLiteral(R"({"apiFormat":"newapi","model":"x"})"));
        // The settings were put straight into the backend and are not noticed yet. This write
        // fires the shared change signal, and the reload picks up the new format as well.
        w.run(w.prefs->setNotifyBanner(false));
        w.settle();
        QCOMPARE(w.aiSettings().apiFormat, AiApiFormat::newapi);
    }

    // The load started by the first read hangs on the gate, so the key is set while no settings
    // have been published yet. The controller then has to publish the defaults with the flag set,
    // instead of waiting for the load.
    void aiKeyBeforeTheFirstLoad()
    {
        auto gated = std::make_shared<GatedSecureStore>();
        World w(gated);
        auto controller = w.read(aiSettingsProvider.notifier);
        QVERIFY(w.read(aiSettingsProvider).isLoading());
        w.run(controller->setApiKey(QStringLiteral("sk-2")));
        AiSettings expected;
        expected.hasApiKey = true;
        QCOMPARE(*w.read(aiSettingsProvider).valueOrNull(), expected);
        // The held read reaches the inner store only now, after sk-2 was written, so it finds the
        // key. The late end of the load must not turn the flag back to false.
        gated->gate.complete(1);
        QVERIFY(w.aiSettings().hasApiKey);
    }

    // Usage is stored as a date and a count joined by a colon, and the count holds only for that
    // date. The fixed clock keeps the test independent of the day on which it runs.
    void aiUsageCounter()
    {
        World w;
        FakeClock clock;
        clock.setNow(QDateTime(QDate(2026, 1, 5), QTime(12, 0)));
        AiUsageCounter counter(w.prefs, clock);
        // The 40 calls belong to the day before, so today starts at 0 and the first record
        // replaces the entry with today's date and 1, not 41.
        w.backend->setString(PrefKeys::aiUsage, QStringLiteral("2026-01-04:40"));
        QCOMPARE(counter.usedToday(), 0);
        w.run(counter.record());
        QCOMPARE(w.prefs->aiUsage(), std::optional<QString>(QStringLiteral("2026-01-05:1")));
        w.run(counter.record());
        QCOMPARE(counter.usedToday(), 2);
        // No date, no count and a count that is not a number: each reads as 0 calls used today.
        for (const auto bad : {":3", "2026-01-05", "2026-01-05:x"}) {
            w.backend->setString(PrefKeys::aiUsage, QString::fromLatin1(bad));
            QCOMPARE(counter.usedToday(), 0);
        }
    }
};

// Nothing here builds a widget, so the test runs without a GUI application.
LETTRA_TEST_GUILESS_MAIN(tst_settings_state, TestSettingsState)
#include "tst_settings_state.moc"
