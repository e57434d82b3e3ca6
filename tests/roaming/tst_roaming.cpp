// The roaming configuration host: export, apply, delete and the two kinds of secret.
#include "core/db/app_database.h"
#include "core/roaming/profile_dao_roam_store.h"
#include "core/roaming/roam_config_host_impl.h"
#include "core/roaming/roam_profile_store.h"
#include "support/roam_host_stores.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "core/storage/ai_api_key_store.h"

#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks how the roaming host turns local settings, profiles and secrets into keyed items and
// writes incoming items back. Tests fill the stores through the fixture, call the host, and then
// read either the exported items or the stores. Ordinary items travel as JSON bodies through
// exportItems, applyItems and deleteItems, while incoming secrets take a separate path through
// writeSecret and readSecret. Host and tests share the same store objects, so a write on one side
// is visible on the other. One test near the end swaps the profile list for a database on disk.
Profile profile(const QString &id, const QString &base, const QString &email, int color = 0, int sort = 0)
{
    Profile p;
    p.id = id;
    p.baseUrl = base;
    p.email = email;
    p.name = QStringLiteral("name-") + id;
    p.colorIndex = color;
    p.sort = sort;
    return p;
}

// Member order matters: the initializer of host passes clock to makeHost, and members are built in
// declaration order after the base class with its stores. Moving clock below host would hand over
// an object not yet constructed.
struct Fixture : RoamHostStores {
    FakeClock clock;
    std::shared_ptr<RoamConfigHostImpl> host = makeHost({}, clock);

    // Runs a real export and keeps the order and any duplicates, so comparing with a list checks
    // the sequence as well as the content.
    QStringList exportedKeys(bool secrets)
    {
        QStringList keys;
        for (const auto &item : syncWait(host->exportItems(secrets)))
            keys << item.key;
        return keys;
    }
    // Sends a batch of one item. The group is "g" whatever the key, and the list of failed keys
    // that applyItems answers is dropped, so callers judge the outcome from the stores.
    void apply(const QString &key, const QJsonObject &body, bool secret = false)
    {
        syncWait(host->applyItems({RoamConfigItem{key, QStringLiteral("g"), secret, QJsonValue(body)}}));
    }
};

// Instance and user joined by a bar. The address part has no "/api", although the profiles below
// store their base with it, so the host has to normalize before it compares.
const QString kA = QStringLiteral("https://mail.a.test|me@a.test");

} // namespace

// Qt Test runs the private slots one after another, and each builds its own stores, so no test
// depends on what another left behind. A failing QCOMPARE or QVERIFY returns from its slot at
// once.
class TestRoaming : public QObject {
    Q_OBJECT
private slots:
    void exportListsItemsInOrderWithoutSecrets()
    {
        Fixture f;
        syncWait(f.prefs->setSignature(QStringLiteral("me@a.test"), QStringLiteral("-- me")));
        syncWait(f.prefs->setPhrases(QStringLiteral("me@a.test"), {{QStringLiteral("1"), QStringLiteral("Hi"), QStringLiteral("Hello")}}));
        // p2 differs from p1 only in letter case and a trailing space, so both reduce to the same
        // key and give one item. p3 has no email and gives none.
        f.profiles->profiles = {profile(QStringLiteral("p1"), QStringLiteral("https://mail.a.test/api"), QStringLiteral("me@a.test")),
                                profile(QStringLiteral("p2"), QStringLiteral("https://mail.a.test/api"), QStringLiteral("ME@a.test ")),
                                profile(QStringLiteral("p3"), QStringLiteral("https://b.test/api"), QString())};
        syncWait(f.tokens->write(QStringLiteral("p1"), QStringLiteral("tok-1")));
        syncWait(f.aiKeys->write(QStringLiteral("sk-9")));
        // A token and an AI key are both stored by now, yet neither shows up unless secrets are
        // asked for.
        QCOMPARE(f.exportedKeys(false),
                 (QStringList{"app.schema", "app.appearance", "app.compose", "sig:me@a.test", "phrases:me@a.test", "app.reading",
                              "app.ai", "instance:" + kA}));
        QCOMPARE(f.exportedKeys(true),
                 (QStringList{"app.schema", "app.appearance", "app.compose", "sig:me@a.test", "phrases:me@a.test", "app.reading",
                              "app.ai", "instance:" + kA, "secret.instance:" + kA, "secret.ai_key"}));
        // Positions follow the key list above: 1 is app.appearance, 2 is app.compose, 7 the
        // instance and 8 its token.
        const auto items = syncWait(f.host->exportItems(true));
        // The instance item comes from the first of the two profiles of that instance and user.
        QCOMPARE(items.at(7).data.toObject().value(QStringLiteral("name")).toString(), QStringLiteral("name-p1"));
        QCOMPARE(items.at(8).data.toObject().value(QStringLiteral("value")).toString(), QStringLiteral("tok-1"));
        QVERIFY(items.at(8).secret);
        // Unset values are written as explicit nulls instead of being left out. The difference
        // counts on the applying side, where null clears a setting and a missing key leaves it
        // alone.
        QCOMPARE(items.at(1).data.toObject(), (QJsonObject{{"themeMode", "system"}, {"themePackId", QJsonValue::Null}, {"locale", QJsonValue::Null}}));
        QCOMPARE(items.at(2).data.toObject(), (QJsonObject{{"sendDelaySeconds", 60}}));
    }

    // Asking for secrets yields items only for those that exist; an absent token does not hold
    // back the instance item itself.
    void profileWithoutTokenHasNoSecretItem()
    {
        Fixture f;
        f.profiles->profiles = {profile(QStringLiteral("p1"), QStringLiteral("https://mail.a.test/api"), QStringLiteral("me@a.test"))};
        const QStringList keys = f.exportedKeys(true);
        QVERIFY(keys.contains("instance:" + kA));
        QVERIFY(!keys.contains("secret.instance:" + kA));
        QVERIFY(!keys.contains(QStringLiteral("secret.ai_key")));
    }

    void unreadableAiSettingsExportAsEmptyObject()
    {
        Fixture f;
        // Goes straight to the backend to plant a JSON text that is cut off. With no profiles and
        // no secrets requested, app.ai is the last item of the export.
        f.backend->setString(PrefKeys::aiSettings, QStringLiteral("[1"));
        const auto items = syncWait(f.host->exportItems(false));
        QCOMPARE(items.last().data.toObject().value(QStringLiteral("settings")).toObject(), QJsonObject());
    }

    void appearanceIsAppliedKeyByKey()
    {
        Fixture f;
        syncWait(f.prefs->setThemeMode(QStringLiteral("dark")));
        syncWait(f.prefs->setLocaleCode(QStringLiteral("zh")));
        // The unknown mode "purple" is refused and "dark" stays, but the valid themePackId of the
        // same item is still taken.
        f.apply(QStringLiteral("app.appearance"), {{"themeMode", "purple"}, {"themePackId", "ink"}});
        QCOMPARE(f.prefs->themeMode(), QStringLiteral("dark"));
        QCOMPARE(f.prefs->themePackId().value(), QStringLiteral("ink"));
        QCOMPARE(f.prefs->localeCode().value(), QStringLiteral("zh")); // no "locale" key: unchanged
        // Null clears the locale. A themePackId of the wrong type also clears the stored one,
        // unlike a bad themeMode, which keeps the old value.
        f.apply(QStringLiteral("app.appearance"), {{"themeMode", "light"}, {"locale", QJsonValue::Null}, {"themePackId", 3}});
        QCOMPARE(f.prefs->themeMode(), QStringLiteral("light"));
        QVERIFY(!f.prefs->localeCode());
        QVERIFY(!f.prefs->themePackId());
    }

    void readingComposeAndAiAreApplied()
    {
        Fixture f;
        // Each value is converted by itself: 90.7 seconds are cut to 90, and the text "no" is not
        // a boolean, so notifyBanner stays on. In the host list a URL shrinks to its host, the
        // number 5 is dropped and a leading dot becomes "*.".
        f.apply(QStringLiteral("app.reading"), {{"pollSeconds", 90.7}, {"prefetchFull", false}, {"notifyBanner", "no"},
                                                {"externalAllowedHosts", QJsonArray{"https://img.x.test/a", 5, ".cdn.test"}}});
        QCOMPARE(f.prefs->pollInterval().count(), qint64(90));
        QVERIFY(!f.prefs->prefetchFull());
        QVERIFY(f.prefs->notifyBanner());
        QCOMPARE(f.prefs->externalAllowedHosts(), (QStringList{"img.x.test", "*.cdn.test"}));
        // Too large a delay is limited, not refused: 9999 becomes 600.
        f.apply(QStringLiteral("app.compose"), {{"sendDelaySeconds", 9999}});
        QCOMPARE(f.prefs->sendDelay().count(), qint64(600));
        // The settings object is stored as compact JSON text, hence the comparison with a string
        // without spaces.
        f.apply(QStringLiteral("app.ai"), {{"settings", QJsonObject{{"model", "m1"}}}, {"source", "byok"}});
        QCOMPARE(f.prefs->aiSettingsJson().value(), QStringLiteral("{\"model\":\"m1\"}"));
        QCOMPARE(f.prefs->aiSourceCode().value(), QStringLiteral("byok"));
    }

    void phrasesNeedOneReadableEntry()
    {
        Fixture f;
        const WritingSnippet kept{QStringLiteral("1"), QStringLiteral("Hi"), QStringLiteral("Hello")};
        syncWait(f.prefs->setPhrases(QStringLiteral("me@a.test"), {kept}));
        // The id is a number instead of a string, which makes the only entry unreadable. A list
        // that has entries but no readable one must not wipe the stored phrases.
        f.apply(QStringLiteral("phrases:me@a.test"), {{"items", QJsonArray{QJsonObject{{"id", 1}, {"name", "n"}, {"text", "t"}}}}});
        QCOMPARE(f.prefs->phrasesFor(QStringLiteral("me@a.test")), QList<WritingSnippet>{kept});
        // An empty list, in contrast, is a valid statement that there are no phrases, and clears
        // them.
        f.apply(QStringLiteral("phrases:me@a.test"), {{"items", QJsonArray{}}});
        QVERIFY(f.prefs->phrasesFor(QStringLiteral("me@a.test")).isEmpty());
        f.apply(QStringLiteral("sig:me@a.test"), {{"text", "-- roamed"}});
        QCOMPARE(f.prefs->signatureFor(QStringLiteral("me@a.test")), QStringLiteral("-- roamed"));
    }

    void secretItemsAreNeverApplied()
    {
        Fixture f;
        // The matching profile gives the token a place to go, so its absence at the end shows that
        // the item was refused and not merely unmatched.
        f.profiles->profiles = {profile(QStringLiteral("p1"), QStringLiteral("https://mail.a.test/api"), QStringLiteral("me@a.test"))};
        // Two separate grounds for refusal: here the key names a secret while the flag is false,
        // and next an ordinary key carries the flag.
        f.apply("secret.instance:" + kA, {{"value", "stolen"}});
        f.apply(QStringLiteral("sig:me@a.test"), {{"text", "x"}}, true);
        QVERIFY(!syncWait(f.tokens->read(QStringLiteral("p1"))));
        QVERIFY(f.prefs->signatures().isEmpty());
    }

    void failingItemIsLoggedAndTheNextApplied()
    {
        Fixture f;
        f.profiles->failUpserts = true;
        // Has to exist before applyItems runs, since the log line is written during that call.
        DebugLogCapture log;
        // The failing item comes first on purpose: the signature behind it is stored only if the
        // loop goes on after an error.
        const QStringList failed = syncWait(f.host->applyItems({
            RoamConfigItem{"instance:" + kA, "instances", false,
                           QJsonObject{{"baseUrl", "mail.a.test"}, {"email", "me@a.test"}}},
            RoamConfigItem{"sig:me@a.test", "compose", false, QJsonObject{{"text", "-- me"}}},
        }));
        // Only the item that failed is answered back; the one after it was taken.
        QCOMPARE(failed, QStringList{"instance:" + kA});
        QCOMPARE(log.lines(), QStringList{"配置条目 instance:" + kA + " 写回失败（已跳过）：profiles table locked"});
        QCOMPARE(f.prefs->signatureFor(QStringLiteral("me@a.test")), QStringLiteral("-- me"));
    }

    void newInstanceIsStoredNeedingSignIn()
    {
        Fixture f;
        f.profiles->profiles = {profile(QStringLiteral("p0"), QStringLiteral("https://other.test/api"), QStringLiteral("x@o.test"), 0, 0)};
        int changes = 0;
        auto sub = f.signal->changes().listen([&](const SettingsChanged &) { ++changes; });
        // The body leaves out sort and colorIndex, so the host picks them: next to one profile
        // with 0 and 0, the new one gets 1 and 1.
        f.apply("instance:" + kA, {{"baseUrl", "mail.a.test"}, {"email", "me@a.test"}, {"name", "Work"}});
        // Lets pending notifications arrive before they are counted; one new profile must announce
        // itself exactly once.
        drainEvents();
        QCOMPARE(changes, 1);
        QCOMPARE(f.profiles->profiles.size(), 2);
        const Profile &created = f.profiles->profiles.last();
        QCOMPARE(created.id, QStringLiteral("uuid-1"));
        // The bare host name gains scheme and path, the same form the other profiles are stored
        // in.
        QCOMPARE(created.baseUrl, QStringLiteral("https://mail.a.test/api"));
        QCOMPARE(created.name, QStringLiteral("Work"));
        // An instance item carries no token, so the profile starts without a user id and has to be
        // signed in on this device.
        QVERIFY(created.needsLogin);
        QCOMPARE(created.userId, qint64(0));
        QCOMPARE(created.sort, 1);
        QCOMPARE(created.colorIndex, 1);
        QCOMPARE(created.createdAt.value(), f.clock.nowUtc());
        QVERIFY(!f.tokens->readCached(created.id));
    }

    void existingInstanceOnlyUpdatesNameColourAndSort()
    {
        Fixture f;
        f.profiles->profiles = {profile(QStringLiteral("p1"), QStringLiteral("https://mail.a.test/api"), QStringLiteral("me@a.test"), 2, 5)};
        // Base and email serve to find the stored profile. The colour 6.9 is cut to 6, while the
        // missing name and sort keep their old values.
        f.apply("instance:" + kA, {{"baseUrl", "https://mail.a.test/api"}, {"email", "me@a.test"}, {"colorIndex", 6.9}});
        QCOMPARE(f.profiles->profiles.size(), 1);
        QCOMPARE(f.profiles->profiles.first().colorIndex, 6);
        QCOMPARE(f.profiles->profiles.first().sort, 5);
        QCOMPARE(f.profiles->profiles.first().name, QStringLiteral("name-p1"));
    }

    // The address in the body must lead to the same key as the item's own. The first body names
    // another user and the second has a base that is not a string; neither may create a profile.
    void instanceItemOfAnotherAddressIsIgnored()
    {
        Fixture f;
        f.apply("instance:" + kA, {{"baseUrl", "mail.a.test"}, {"email", "someone-else@a.test"}});
        f.apply("instance:" + kA, {{"baseUrl", 7}, {"email", "me@a.test"}});
        QVERIFY(f.profiles->profiles.isEmpty());
    }

    void secretsGoToTheirStores()
    {
        Fixture f;
        f.profiles->profiles = {profile(QStringLiteral("p1"), QStringLiteral("https://mail.a.test/api"), QStringLiteral("me@a.test"))};
        syncWait(f.host->writeSecret("secret.instance:" + kA, QStringLiteral("tok-new")));
        // The roamed key names the instance, but the token is filed under the local profile id,
        // here "token_" plus "p1".
        QCOMPARE(f.secure->values().value(QStringLiteral("token_p1")), QStringLiteral("tok-new"));
        QCOMPARE(syncWait(f.host->readSecret("secret.instance:" + kA)).value(), QStringLiteral("tok-new"));
        // Writing a null string removes the entry instead of storing an empty token.
        syncWait(f.host->writeSecret("secret.instance:" + kA, QString()));
        QVERIFY(!f.secure->values().contains(QStringLiteral("token_p1")));
        // Unknown instance: nothing written, nothing read.
        const int writes = f.secure->writeCount();
        syncWait(f.host->writeSecret(QStringLiteral("secret.instance:https://nowhere.test|a@b.c"), QStringLiteral("t")));
        QCOMPARE(f.secure->writeCount(), writes);
        QVERIFY(!syncWait(f.host->readSecret(QStringLiteral("secret.instance:https://nowhere.test|a@b.c"))));
        QVERIFY(!syncWait(f.host->readSecret(QStringLiteral("secret.other"))));
        // Surrounding blanks are trimmed, so "  sk-5 " reads back as "sk-5".
        syncWait(f.host->writeSecret(QStringLiteral("secret.ai_key"), QStringLiteral("  sk-5 ")));
        QCOMPARE(syncWait(f.host->readSecret(QStringLiteral("secret.ai_key"))).value(), QStringLiteral("sk-5"));
    }

    void deleteRemovesOnlySignaturesAndPhrases()
    {
        Fixture f;
        syncWait(f.prefs->setSignature(QStringLiteral("me@a.test"), QStringLiteral("-- me")));
        syncWait(f.prefs->setPollInterval(std::chrono::seconds(120)));
        // The real signature key stands last: the settings key and the blank address before it
        // must neither delete anything nor end the run.
        syncWait(f.host->deleteItems({QStringLiteral("app.reading"), QStringLiteral("sig:  "), QStringLiteral("sig:me@a.test")}));
        QVERIFY(f.prefs->signatures().isEmpty());
        QCOMPARE(f.prefs->pollInterval().count(), qint64(120));
    }

    void instancesRoamThroughTheStoredProfiles()
    {
        // Declared first so that it is destroyed last, after the database inside the directory has
        // lost its owners.
        QTemporaryDir dir;
        auto database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
        auto backend = std::make_shared<MemoryPreferenceBackend>();
        auto signal = std::make_shared<SettingsChangeSignal>();
        auto prefs = std::make_shared<PrefsStore>(backend, signal);
        auto secure = std::make_shared<MemorySecureStore>();
        auto tokens = std::make_shared<TokenStore>(signal, [secure] { return secure; });
        auto host = std::make_shared<RoamConfigHostImpl>(prefs, tokens, std::make_shared<ProfileDaoRoamStore>(database),
                                                         std::make_shared<AiApiKeyStore>([secure] { return secure; }));
        syncWait(host->applyItems({RoamConfigItem{"instance:" + kA, "instances", false,
                                                  QJsonObject{{"baseUrl", "mail.a.test"}, {"email", "me@a.test"}, {"name", "Work"}, {"sort", 4}}}}));
        // Must follow the instance item: a secret for an instance without a stored profile is not
        // written.
        syncWait(host->writeSecret("secret.instance:" + kA, QStringLiteral("tok-roamed")));
        // A second device's item for the same instance only renames it.
        syncWait(host->applyItems({RoamConfigItem{"instance:" + kA, "instances", false,
                                                  QJsonObject{{"baseUrl", "https://mail.a.test/api"}, {"email", "me@a.test"}, {"name", "Office"}}}}));
        const auto items = syncWait(host->exportItems(true));
        QList<RoamConfigItem> instances;
        for (const auto &item : items)
            if (item.key.endsWith(kA))
                instances << item;
        QCOMPARE(instances.size(), 2);
        const QJsonObject body = instances.at(0).data.toObject();
        QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("Office"));
        QCOMPARE(body.value(QStringLiteral("sort")).toInt(), 4);
        QCOMPARE(body.value(QStringLiteral("baseUrl")).toString(), QStringLiteral("https://mail.a.test/api"));
        QCOMPARE(instances.at(1).data.toObject().value(QStringLiteral("value")).toString(), QStringLiteral("tok-roamed"));
    }

    void changesFollowTheSettingsSignal()
    {
        Fixture f;
        int seen = 0;
        auto sub = f.host->changes().listen([&](const RoamConfigChange &) { ++seen; });
        // Preferences and tokens are separate stores reporting through one shared signal, so one
        // write to each makes two changes on the host.
        syncWait(f.prefs->setNotifyEnabled(false));
        syncWait(f.tokens->write(QStringLiteral("p1"), QStringLiteral("t")));
        drainEvents();
        QCOMPARE(seen, 2);
    }
};

// The test class with Q_OBJECT is defined in this source file, so the generated .moc must be
// included here, after the class.
LETTRA_TEST_GUILESS_MAIN(tst_roaming, TestRoaming)
#include "tst_roaming.moc"
