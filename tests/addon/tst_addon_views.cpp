// The add-on's settings blocks: do-not-disturb edits reach the cache and the preference at
// once; the proxy switch stores its flag.
#include "account/device_identity_store.h"
#include "ai/ai_channel_settings.h"
#include "ai/tavrin_ai_transport.h"
#include "ai/ui/ai_channel_views.h"
#include "dnd/ui/dnd_block.h"
#include "push/managed_push_service.h"
#include "push/ui/managed_push_panel.h"
#include "proxy/resource_proxy.h"
#include "proxy/ui/proxy_block.h"
#include "ui/about_brand_card.h"

#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/switch.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_tile.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/lettra_test_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tavrin;

namespace {

// An AI channel as the views see it: the older own-key preference as given at start, signed in
// or not, and the managed channel decided or not.
AiChannelViewsContext channelContext(bool signedIn, bool preferByokAtStart, std::optional<bool> registered = std::nullopt)
{
    // Each call gets its own in-memory store, so contexts built by different calls share no
    // settings.
    auto prefs = std::make_shared<MemoryPreferenceBackend>();
    if (preferByokAtStart)
        prefs->setBool(AiChannelSettings::kPreferByokKey, true);
    AiChannelViewsContext context;
    context.channel = std::make_shared<AiChannelSettings>(prefs);
    // The preference is written before load(), because load() is what takes the start-up value.
    // The card later compares that value with the current one to tell a pending restart from own
    // AI.
    context.channel->load();
    // With std::nullopt the call is skipped and the channel stays undecided, which is a different
    // case from passing false. The first decision given to noteRegistered() holds, so a context
    // cannot be switched over later.
    if (registered)
        context.channel->noteRegistered(*registered);
    // The flag is captured by value because the callback outlives this function's parameters.
    context.isSignedIn = [signedIn] { return signedIn; };
    context.copy = [] { return AiChannelCopy(false); };
    return context;
}

// The core's push control as the managed panel drives it: scripted answers, counted calls,
// and a register that waits until the test lets it finish.
class FakePushFacade : public PushFacade {
public:
    bool on = true;
    int registers = 0;
    int checks = 0;
    // registerDevice() suspends on this gate. Until the test completes it the action stays under
    // way, which gives the test time to look at the busy panel.
    Completer<int> registerGate;
    bool enabled() const override { return on; }
    QCoro::Task<PushActionResult> setEnabled(bool value) override
    {
        on = value;
        co_return PushActionResult{true, QString()};
    }
    QCoro::Task<PushStatus> status() override { co_return PushStatus{true, true, true, true}; }
    QCoro::Task<PushActionResult> registerDevice() override
    {
        // Counted before the wait, so a call that is still suspended is already included.
        ++registers;
        // The future is a named local, so it lives in the coroutine frame for as long as the call
        // is suspended.
        auto waiting = registerGate.future();
        co_await std::move(waiting);
        co_return PushActionResult{true, QStringLiteral("Registered again")};
    }
    QCoro::Task<PushActionResult> unregisterDevice() override { co_return PushActionResult{true, QString()}; }
    QCoro::Task<PushActionResult> checkChain() override
    {
        ++checks;
        // The pairing code is left without a verdict on purpose: the panel then has one unknown
        // line ("—") beside its passed ones, and its note has to carry the error mark.
        PushChainCheck chain;
        chain.checked = true;
        chain.relayHealthy = true;
        chain.urlOk = true;
        co_return PushActionResult{true, QStringLiteral("Chain checked"), chain};
    }
    QCoro::Task<void> clearManualConfig() override { co_return; }
};

// The add-on's checking service with this device registered, and the device's identity in a
// secure store.
struct SignedInService {
    // One value goes both to the service and to the secure store. The two must match, or requests
    // signed with the stored secret would be refused.
    static inline const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    FakeAddonService addon;
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();

    SignedInService()
    {
        addon.registerDevice(QStringLiteral("dev-1"), kSecret);
        // syncWait() finishes both writes before the constructor returns, so a transport built
        // right afterwards finds the complete identity.
        syncWait(secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
        syncWait(secrets->write(DeviceIdentityStore::kSecretKey, kSecret));
    }
};

// Looks a label up by object name. A missing label gives an empty string, so a comparison with the
// expected text fails with a readable message instead of a null dereference.
QString labelText(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

} // namespace

// Each test builds its own widgets and stores. The state they share is process-wide: the default
// locale, the do-not-disturb cache and the proxy settings' backend. init() resets the locale, and
// the tests that touch the other two put them back at their end; a new test that changes such
// state has to do the same.
class TestAddonViews : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function. The expected texts are mostly English, and some
    // tests leave another locale set when they end.
    void init() { QLocale::setDefault(QLocale(QLocale::English)); }

    // Follows one block through a refused entry, two accepted ones, their removal and the
    // code-only switch, checking the field, the cache, the stored preference and the visible tiles
    // on the way.
    void dndBlockEdits()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        QWidget window;
        FakeClock clock;
        auto *area = MessageArea::install(&window, clock);
        auto *block = new DndBlock(prefs, &window);
        window.show();

        // A lone "@" has neither a mailbox nor a domain, so add() refuses it and shows a message.
        block->input()->setText(QStringLiteral("@"));
        block->add();
        QVERIFY(area->current());
        QCOMPARE(area->current()->text(), QStringLiteral("Enter an email address or a domain"));
        QCOMPARE(block->input()->text(), QStringLiteral("@")); // the field keeps what was typed

        block->input()->setText(QStringLiteral(" Foo+news@Shop.COM "));
        // The Return key has to do the same as add(), so one entry goes in each way.
        QTest::keyClick(block->input(), Qt::Key_Return);
        // A leading "@" marks a whole domain. It is stored as "ads.test", without the sign, and
        // lands in the domain list rather than the sender list.
        block->input()->setText(QStringLiteral("@ads.test"));
        block->add();
        QVERIFY(block->input()->text().isEmpty());
        QCOMPARE(DndRulesCache::current().mutedSenders(), QStringList{QStringLiteral("foo@shop.com")});
        QCOMPARE(DndRulesCache::current().mutedDomains(), QStringList{QStringLiteral("ads.test")});
        QVERIFY(prefs->getString(DndRulesStore::kKey)->contains(QStringLiteral("ads.test")));
        QStringList shown;
        // The search by SettingsTile also finds the block's switch rows. Skipping those leaves the
        // tiles of the muted entries.
        for (auto *tile : block->findChildren<SettingsTile *>())
            if (!qobject_cast<SwitchRow *>(tile))
                shown << tile->titleLabel()->text();
        // The domain comes first although the address was added before it, so the order shown is
        // not the order of entry.
        QCOMPARE(shown, (QStringList{QStringLiteral("ads.test"), QStringLiteral("foo@shop.com")}));

        block->unmute(QStringLiteral("ads.test"));
        block->unmute(QStringLiteral("foo@shop.com"));
        QVERIFY(!prefs->contains(DndRulesStore::kKey)); // no rule left: the preference goes
        // The code-only flag is a rule in its own right: with both lists empty it is still stored,
        // as the reopened block below shows.
        block->setCodeOnly(true);
        QVERIFY(DndRulesCache::current().codeOnly());
        // A reopened block shows the stored rules.
        DndBlock again(prefs);
        QVERIFY(again.rules().codeOnly());
        // The cache is static, so a code-only rule left in it would reach whatever runs next in
        // this process.
        DndRulesCache::set({});
    }

    // The card's state for every combination the table tells apart.
    void channelCardStates_data()
    {
        // "prefer" is the own-key preference now and "launch" its value when the app started. A
        // restart is pending when the two differ, as with prefer false and launch true.
        QTest::addColumn<bool>("managed");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("prefer");
        QTest::addColumn<bool>("launch");
        QTest::addColumn<int>("state");
        using S = AiChannelCard::State;
        // The states are cast to int so that the column and the comparison use a built-in type.
        QTest::newRow("managed, nothing pending") << true << true << false << false << int(S::none);
        QTest::newRow("switched back this run") << false << true << false << true << int(S::restartNeeded);
        QTest::newRow("signed in during the run") << false << true << false << false << int(S::afterRestart);
        QTest::newRow("older own-key preference") << false << true << true << true << int(S::ownAi);
        QTest::newRow("signed out") << false << false << false << false << int(S::noAi);
        // Being signed out outweighs the own-key preference: the same two preference values give
        // ownAi in the signed-in row above.
        QTest::newRow("signed out, preference on") << false << false << true << true << int(S::noAi);
    }

    void channelCardStates()
    {
        QFETCH(bool, managed);
        QFETCH(bool, signedIn);
        QFETCH(bool, prefer);
        QFETCH(bool, launch);
        QFETCH(int, state);
        // stateFor() is static and depends on these four flags alone, so the whole table runs
        // without building a card.
        QCOMPARE(int(AiChannelCard::stateFor(managed, signedIn, prefer, launch)), state);
    }

    // With the older preference on at start: own AI; the switch back asks for a restart and
    // says so; undo brings the own-AI card back.
    void channelCardSwitchBackAndUndo()
    {
        QWidget window;
        FakeClock clock;
        auto *area = MessageArea::install(&window, clock);
        // Signed in, own key preferred at start, managed channel decided against: the "older
        // own-key preference" row of the table.
        const AiChannelViewsContext context = channelContext(true, true, false);
        const ViewBuilder build = buildAiChannelCard(context);
        // An empty builder means that there is no card to show, so it has to be tested before it
        // is called.
        QVERIFY(build);
        auto *card = qobject_cast<AiChannelCard *>(build(&window));
        window.show();
        QCOMPARE(card->state(), AiChannelCard::State::ownAi);
        // The click sets the current preference to false while the start-up value stays true. That
        // pair is what turns ownAi into restartNeeded.
        card->findChild<QPushButton *>("ai-channel-card-primary")->click();
        QCOMPARE(card->state(), AiChannelCard::State::restartNeeded);
        QCOMPARE(labelText(card, "ai-channel-card-title"), QString("Switched back to the subscription channel — restart the app to apply it"));
        QCOMPARE(labelText(card, "ai-channel-card-body"), QString("This session is still using your own AI."));
        QCOMPARE(area->current()->text(), QString("Switched back to the subscription channel — restart the app to apply it"));
        QCOMPARE(context.channel->preferByok(), false);
        // Waits through the event loop for the undo button of the new state instead of relying on
        // it being there as soon as the click returns.
        QTRY_VERIFY(card->findChild<QPushButton *>("ai-channel-card-secondary"));
        card->findChild<QPushButton *>("ai-channel-card-secondary")->click();
        // Undo makes the current preference equal to the start-up value again, so nothing is
        // pending and the first state returns.
        QCOMPARE(card->state(), AiChannelCard::State::ownAi);
        QCOMPARE(area->current()->text(), QString("Switch cancelled — restart the app to apply it"));
        // Managed and nothing pending: no card at all.
        QVERIFY(!buildAiChannelCard(channelContext(true, false, true)));
    }

    // Under an AI error: nothing while the managed channel serves without a verdict; the
    // sign-in hint when signed out; the switch back for the older preference.
    void noticeExtras()
    {
        // This context has no gateway, so there is no verdict from the service that could call for
        // a hint.
        QVERIFY(buildAiNoticeExtras(channelContext(true, false, true)).isEmpty());
        QWidget window;
        const auto signedOut = buildAiNoticeExtras(channelContext(false, false, false));
        QCOMPARE(signedOut.size(), 1);
        QWidget *hint = signedOut.first()(&window);
        QVERIFY(hint->findChild<QPushButton *>("ai-notice-primary"));
        // Only the opening words are compared, which leaves the rest of the hint free to change.
        QVERIFY(labelText(hint, "ai-notice-body").startsWith("Signing in sets up this device"));
        // Signed in, but own key preferred at start and not managed: the hint offers the
        // subscription channel instead of a sign-in.
        const auto legacy = buildAiNoticeExtras(channelContext(true, true, false));
        QVERIFY(labelText(legacy.first()(&window), "ai-notice-body").startsWith("The subscription channel is also available"));
    }

    // The account page's panel: this month's counters, the first five usage entries and the
    // count of the rest; a failed refresh keeps them and offers a retry.
    void channelPanelUsage()
    {
        SignedInService signedIn;
        FakeAddonService &addon = signedIn.addon;
        const QString secret = SignedInService::kSecret;
        const auto secrets = signedIn.secrets;
        // Shared between the test and the route's handler. The handler's copy of the pointer keeps
        // the flag alive, and the atomic lets it be read from another thread than the one that
        // sets it.
        auto failing = std::make_shared<std::atomic<bool>>(false);
        addon.signedRoute(TavrinAiTransport::kUsagePath, [failing](const PeerRequest &) {
            if (*failing)
                return PeerReply::json("{}", 500);
            QByteArray items;
            // Six entries are one more than the panel lists, so it shows five and "1 more…".
            for (int i = 0; i < 6; ++i)
                items += QByteArray(i ? "," : "") + "{\"kind\":\"charge\",\"task\":\"draft\",\"status\":\"settled\",\"credits\":2}";
            return PeerReply::json("{\"v\":1,\"usage\":{\"totals\":{\"granted\":1,\"used\":1,\"voids\":0,\"entries\":6},\"items\":[" + items + "]}}");
        });
        AiChannelViewsContext context = channelContext(true, false, true);
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        context.usage = std::make_shared<AiUsageCounters>(prefs, Clock::system());
        // One run charged with 3 credits. The local tile's "1 calls" and "about 3 credits" come
        // from this counter and not from the service's totals.
        context.usage->noteRun(3, std::nullopt, std::nullopt);
        TavrinAiTransport::Options options;
        options.config.baseAddress = addon.baseUrl();
        // The service presents its own certificate, so the transport has to be told to trust it
        // before HTTPS requests can succeed.
        options.config.trustedCertificates = {addon.certificatePem()};
        options.identities = DeviceIdentityStore(PlatformSecretStore(secrets));
        context.gateway = std::make_shared<TavrinAiTransport>(std::move(options));

        AiChannelPanel panel(context);
        panel.show();
        // The entries come from a request that is answered through the event loop, so the count is
        // polled.
        QTRY_COMPARE(panel.findChildren<QWidget *>("ai-usage-entry").size(), 5);
        QCOMPARE(labelText(&panel, "ai-usage-more"), QString("1 more…"));
        auto *local = panel.findChild<SettingsTile *>("ai-local-usage");
        QVERIFY(local->subtitleLabel()->text().contains("1 calls this month on this device · about 3 credits"));
        QVERIFY(panel.findChild<AiChannelChip *>("ai-channel-mode-chip")->label() == "Subscription channel");

        *failing = true;
        panel.findChild<QAbstractButton *>("ai-usage-refresh")->click();
        QTRY_VERIFY(panel.hasFailed());
        QTRY_VERIFY(panel.findChild<QWidget *>("ai-usage-failed"));
        // The failed refresh adds its row beside the five entries loaded earlier; it does not
        // clear them.
        QCOMPARE(panel.findChildren<QWidget *>("ai-usage-entry").size(), 5);
        *failing = false;
        panel.findChild<QPushButton *>("ai-usage-retry")->click();
        // Both flags are checked together because "not failed" alone could already hold while the
        // retry is still running.
        QTRY_VERIFY(!panel.hasFailed() && !panel.isLoading());
        QTRY_VERIFY(!panel.findChild<QWidget *>("ai-usage-failed"));
    }

    // The demo service (tavrin-fake) answers the usage list: the panel shows its entries, not
    // the "could not be loaded" row.
    void channelPanelUsageFromTheDemoService()
    {
        SignedInService signedIn;
        // Here the usage answer comes from the service's own implementation rather than from JSON
        // written in the test, so the two formats are checked against each other.
        signedIn.addon.serveUsage();
        AiChannelViewsContext context = channelContext(true, false, true);
        context.usage = std::make_shared<AiUsageCounters>(std::make_shared<MemoryPreferenceBackend>(), Clock::system());
        TavrinAiTransport::Options options;
        options.config.baseAddress = signedIn.addon.baseUrl();
        options.config.trustedCertificates = {signedIn.addon.certificatePem()};
        options.identities = DeviceIdentityStore(PlatformSecretStore(signedIn.secrets));
        context.gateway = std::make_shared<TavrinAiTransport>(std::move(options));
        AiChannelPanel panel(context);
        panel.show();
        QTRY_COMPARE(panel.findChildren<QWidget *>("ai-usage-entry").size(), 5);
        QVERIFY(!panel.hasFailed());
        QVERIFY(!panel.findChild<QWidget *>("ai-usage-failed"));
        // An empty refusal means that the service accepted the signed requests, so the entries
        // were not reached by way of a rejected attempt.
        QVERIFY(signedIn.addon.lastRefusal().isEmpty());
    }

    // The push page: the managed summary while the service supplies a configuration (no relay
    // values shown; one action at a time; the chain's details), the application's own section
    // (one object across rebuilds) when it supplies none.
    void managedPushPanel()
    {
        SignedInService signedIn;
        FakeAddonService &addon = signedIn.addon;
        const QString secret = SignedInService::kSecret;
        const auto secrets = signedIn.secrets;
        // Decides what the configuration route answers: the sealed blob while true, a 503 once it
        // is false.
        auto offered = std::make_shared<std::atomic<bool>>(true);
        // The blob is sealed with the device's secret and the default configuration's key label.
        // The service objects built below keep that default label, so they can open it.
        const QString blob = FakeAddonService::sealPushBlob(
            "{\"v\":1,\"relayUrl\":\"https://relay.test\",\"instanceId\":\"i1\",\"deviceCode\":\"secret-code\"}", secret,
            AddonServiceConfig().pushKeyLabel);
        addon.signedRoute(QStringLiteral("/v1/push/config"), [offered, blob](const PeerRequest &) {
            return *offered ? PeerReply::json("{\"blob\":\"" + blob.toUtf8() + "\"}") : PeerReply::json("{}", 503);
        });
        // Each call gives the service fresh preferences, so a configuration saved during the first
        // half of the test cannot show up in the second.
        const auto serviceFor = [&] {
            ManagedPushService::Options options;
            options.config.baseAddress = addon.baseUrl();
            options.config.trustedCertificates = {addon.certificatePem()};
            options.secrets = PlatformSecretStore(secrets);
            options.preferences = std::make_shared<MemoryPreferenceBackend>();
            return std::make_shared<ManagedPushService>(std::move(options));
        };
        int fallbacks = 0;
        const ViewBuilder fallback = [&fallbacks](QWidget *parent) {
            // Counting the builds is how the test tells a section that was kept from one that was
            // made again.
            ++fallbacks;
            auto *own = new QWidget(parent);
            own->setObjectName(QStringLiteral("own-push-section"));
            return own;
        };
        // Declared before both windows, so it is destroyed after them: the panels hold a plain
        // pointer to it.
        FakePushFacade facade;
        {
            // The inner scope destroys the first window and its panel before the service stops
            // offering a configuration.
            QWidget window;
            window.setLayout(new QVBoxLayout);
            MessageArea::install(&window);
            auto *panel = new ManagedPushPanel(&facade, fallback, serviceFor(), &window);
            window.layout()->addWidget(panel);
            window.show();
            QTRY_VERIFY(panel->findChild<QWidget *>("pro-push-toggle"));
            QTRY_VERIFY(panel->findChild<SettingsTile *>("pro-push-registration")->subtitleLabel()->text().contains("Registered"));
            // Goes through every label in the panel, so a pairing code or relay address shown
            // anywhere in it fails the test.
            for (auto *label : panel->findChildren<QLabel *>())
                QVERIFY(!label->text().contains("secret-code") && !label->text().contains("relay.test"));
            panel->findChild<QPushButton *>("pro-push-register")->click();
            // registerDevice() is now suspended on its gate, which keeps the panel busy until the
            // gate is completed.
            QTRY_VERIFY(panel->isBusy());
            QVERIFY(!panel->findChild<QPushButton *>("pro-push-check")->isEnabled());
            panel->findChild<QPushButton *>("pro-push-check")->click(); // disabled: nothing runs
            QCOMPARE(facade.checks, 0);
            // Lets registerDevice() go on. The value 1 carries no meaning, since the fake discards
            // it.
            facade.registerGate.complete(1);
            QTRY_VERIFY(!panel->isBusy());
            QTRY_VERIFY(panel->findChild<QPushButton *>("pro-push-check")->isEnabled());
            panel->findChild<QPushButton *>("pro-push-check")->click();
            QTRY_VERIFY(panel->findChild<QLabel *>("pro-push-chain"));
            QCOMPARE(facade.checks, 1);
            // The fake leaves the pairing code open and sets the push address to true, hence "—"
            // for the one and "✓" for the other.
            QVERIFY(panel->findChild<QLabel *>("pro-push-chain")->text().contains("Pairing code —"));
            QVERIFY(panel->findChild<QLabel *>("pro-push-chain")->text().contains("Push address ✓"));
            // No pairing-code verdict: the note carries the error icon.
            QTRY_VERIFY(panel->findChild<QWidget *>("pro-push-message"));
            QCOMPARE(panel->findChild<QWidget *>("pro-push-message")->property("error").toBool(), true);
            QCOMPARE(fallbacks, 0);
        }
        *offered = false;
        QWidget window;
        window.setLayout(new QVBoxLayout);
        // Kept in a variable this time, because the test asks this same service for another
        // refresh below.
        auto service = serviceFor();
        auto *panel = new ManagedPushPanel(&facade, fallback, service, &window);
        window.layout()->addWidget(panel);
        window.show();
        QTRY_VERIFY(panel->fallbackSection());
        // A QPointer turns null when its widget is deleted. A section that was destroyed and
        // rebuilt would therefore fail the comparison even if the new one got the same address.
        QPointer<QWidget> own = panel->fallbackSection();
        // The route still answers 503, so this refresh again ends without a configuration and the
        // panel has to keep the section it already has.
        syncWait(service->refresh(true));
        QTRY_COMPARE(panel->fallbackSection(), own.data());
        QCOMPARE(fallbacks, 1);
        QVERIFY(!panel->findChild<QWidget *>("pro-push-toggle"));
    }

    // The chain check's lines follow the language (a class's own tr() once hid the helper).
    void managedPushChainDetailsFollowTheLanguage()
    {
        PushChainCheck check;
        check.checked = true;
        check.codeOk = true;
        check.lastEventAt = QStringLiteral("2026-01-02 03:04");
        // chainDetails() is static and takes no language, so it has to read the default locale on
        // each call; the same check gives Chinese here and English further down.
        QLocale::setDefault(QLocale(QLocale::Chinese));
        const QString chinese = ManagedPushPanel::chainDetails(check);
        QVERIFY2(chinese.contains(QStringLiteral("中转端可达")), qPrintable(chinese));
        QVERIFY(chinese.contains(QStringLiteral("配对码 ✓")));
        QVERIFY(chinese.contains(QStringLiteral("最近一次收到推送 2026-01-02 03:04")));
        QVERIFY(!chinese.contains(QStringLiteral("Relay reachable")));
        QLocale::setDefault(QLocale(QLocale::English));
        QVERIFY(ManagedPushPanel::chainDetails(check).contains(QStringLiteral("Relay reachable ✓")));
    }

    void aboutCard()
    {
        // A Traditional Chinese locale gets the same Chinese badge text, as there is one Chinese
        // wording.
        QLocale::setDefault(QLocale(QStringLiteral("zh_TW")));
        AboutBrandCard chinese;
        QCOMPARE(chinese.badge()->text(), QStringLiteral("商业版"));
        QVERIFY(chinese.showsLogo());
        // Japanese has no text of its own, so the badge falls back to English.
        QLocale::setDefault(QLocale(QStringLiteral("ja_JP")));
        AboutBrandCard missing(QStringLiteral(":/no/such/logo.png"));
        QCOMPARE(missing.badge()->text(), QStringLiteral("Commercial"));
        QVERIFY(!missing.showsLogo()); // the premium badge stands in
    }

    void proxyBlockStoresTheFlag()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        // Stored before the block exists, so an "on" switch shows that the value was read and is
        // not just a default.
        prefs->setBool(ProxySettings::kKey, true);
        // The backend is static: ProxyBlock is given only the address and finds its store here, so
        // this must come before the block is built.
        ProxySettings::setBackend(prefs);
        ProxyBlock block(QStringLiteral("https://img.proxy.test/"));
        block.show();
        QTRY_VERIFY(block.autoLoadSwitch()->isOn()); // loaded when first shown
        block.autoLoadSwitch()->toggle()->click();
        // The optional tells a stored false from a missing key, so switching off has to write the
        // value and not just remove it.
        QTRY_COMPARE(prefs->getBool(ProxySettings::kKey), std::optional<bool>(false));
        QVERIFY(!block.autoLoadSwitch()->isOn());
        QCOMPARE(block.findChild<QLabel *>(QStringLiteral("proxy-address"))->text(), QStringLiteral("https://img.proxy.test/"));
        // Takes the test's store out of the static settings so that it does not stay in use after
        // this test.
        ProxySettings::setBackend(nullptr);
    }

    // The proxy switch's long subtitle shows in full on a settings page, narrow or wide.
    void proxySubtitleShowsInFull()
    {
        // The narrow width forces more line breaks than the wide one, so the label needs a
        // different height in each round.
        for (const int width : {420, 1100}) {
            SettingsPage page({new ProxyBlock(QStringLiteral("https://img.proxy.test/"))});
            page.resize(width, 700);
            page.show();
            // Sizes are meaningful once the window is on screen and its layout has run.
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            QLabel *label = page.findChild<SwitchRow *>()->subtitleLabel();
            // heightForWidth() is the height the wrapped text needs at the label's actual width. A
            // label 32 high whose text needs 48 would be cut off and fail with "32 < 48". The
            // check is repeated because the layout may settle over several events.
            QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()),
                         qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        }
    }
};

LETTRA_TEST_MAIN(tst_addon_views, TestAddonViews)
#include "tst_addon_views.moc"
