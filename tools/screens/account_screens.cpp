/*
 * Saves four pictures as PNG files: the account page, the sign-in page waiting for a browser, the
 * provider's form in the web program, and the sign-in page when no browser opens. One in-memory
 * account store, filled first, serves all the pages, and fake services on this machine answer
 * their requests. Widgets go through grabAccountView, which takes ownership, lets events run and
 * writes the file. The default locale and the current browser opener are shared by the whole
 * process, so they are set before the page that depends on them is built.
 */
#include "account_screens.h"

#include "account/account_store.h"
#include "account/browser_opener.h"
#include "account/sso_login_flow.h"
#include "account/ui/account_page.h"
#include "account/ui/sso_login_page.h"
#include "account/ui/sso_web_view.h"
#include "account/device_identity_store.h"
#include "ai/ai_channel_context.h"
#include "ai/ai_channel_copy.h"
#include "ai/ai_channel_settings.h"
#include "ai/ai_usage.h"
#include "ai/tavrin_ai_transport.h"
#include "support/fake_addon_service.h"
#include "support/fake_sso_provider.h"

#include "extension/ui/kit/kit_theme.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using namespace tavrin;

namespace {

// The browser of the picture opens nothing.
class NoBrowser final : public BrowserOpener {
public:
    // Reports success, so the sign-in flow carries on as if a browser had opened.
    QCoro::Task<BrowserOpenResult> open(QUrl) override { co_return BrowserOpenResult{true, {}}; }
};

// A desktop without a browser: the opener answers as xdg-open does there.
class MissingBrowser final : public BrowserOpener {
public:
    QCoro::Task<BrowserOpenResult> open(QUrl url) override
    {
        // Only the first 48 characters of the encoded address are kept, which keeps the message
        // short however long the sign-in address is.
        co_return BrowserOpenResult{false, QStringLiteral("xdg-open: no method available for opening '%1'")
                                               .arg(url.toString(QUrl::FullyEncoded).left(48) + QStringLiteral("…"))};
    }
};

// `settleMs`: how long the page may load before the picture (the AI usage comes from a peer).
bool grabAccountView(QWidget *view, QSize size, const QString &path, int settleMs = 0)
{
    // Takes over the widget, so it is deleted on both ways out. Callers must not use the pointer
    // afterwards.
    std::unique_ptr<QWidget> owner(view);
    view->resize(size);
    view->show();
    // A few rounds deliver the show, layout and paint events before the picture is taken.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QElapsedTimer settling;
    settling.start();
    // With the default of 0 this loop doesn't run at all. Otherwise events keep flowing while it
    // waits, which network replies need.
    while (settling.elapsed() < settleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The image format follows from the file name's ending.
    if (!view->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A text without a zone, such as 2026-12-14T21:04:00, is read as local time.
QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

} // namespace

// Needs a QApplication, since it builds widgets and runs events. True means that all four pictures
// were written.
bool saveAccountScreens(const QString &out, const QString &suffix)
{
    // Must come before setDefault: a QLocale built without arguments copies the default of that
    // moment, which is put back at the end.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    SchemeRegistration::setHook([] {});
    BrowserOpener::setCurrent(std::make_shared<NoBrowser>());

    AccountStore::Options options;
    // Secrets and preferences are kept in memory, so the made-up account leaves nothing on this
    // computer.
    options.secrets = PlatformSecretStore(std::make_shared<MemorySecureStore>());
    options.preferences = std::make_shared<MemoryPreferenceBackend>();
    AccountStore store(options);
    SsoTokens tokens;
    tokens.accessToken = QStringLiteral("picture");
    // An offline refresh token: no re-login note in the picture.
    tokens.refreshToken = QStringLiteral("h.eyJ0eXAiOiJPZmZsaW5lIn0.s");
    // A year ahead, so the session can't expire while the pictures are made.
    tokens.expiresAt = QDateTime::currentDateTimeUtc().addYears(1);
    const AccountProfile profile{QStringLiteral("acct-1"), QStringLiteral("mei.lin@orvale.test"), QStringLiteral("林梅"), true};
    // Waits for the save, so the store is signed in before a page reads it.
    syncWait(store.saveSession(profile, tokens));

    // Between them the four rows cover the device itself, a missing time, an empty version and a
    // last flag that is set.
    SsoSummary summary{profile,
                       {{QStringLiteral("dev-1"), QStringLiteral("OFFICE-PC"), QStringLiteral("windows"), QStringLiteral("10.0.22631"),
                         true, at("2026-12-14T21:04:00"), false},
                        {QStringLiteral("dev-2"), QStringLiteral("Mei 的 MacBook Air"), QStringLiteral("macos"), QStringLiteral("15.1"),
                         false, at("2026-12-12T09:30:00"), false},
                        {QStringLiteral("dev-3"), QStringLiteral("Pixel 8"), QStringLiteral("android"), QStringLiteral("15"), false,
                         std::nullopt, false},
                        {QStringLiteral("dev-4"), QStringLiteral("旧笔记本"), QStringLiteral("windows"), QString(), false,
                         at("2026-10-02T18:15:00"), true}}};
    AccountPanelContext context;
    context.store = &store;
    context.summary = summary;
    // Equals the id of the first row, which makes that row this device.
    context.ownDeviceId = QStringLiteral("dev-1");

    // The managed AI channel below the account: this month's runs on this device, and the
    // gateway's latest entries from the add-on's fake service (signed with this device's key).
    const QString secret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // Declared before the transport that uses its address and certificate, and alive until the
    // function returns.
    FakeAddonService service;
    service.registerDevice(QStringLiteral("dev-1"), secret);
    service.serveUsage();
    auto deviceSecrets = std::make_shared<MemorySecureStore>();
    // The id and the secret must be the pair registered with the service above, because requests
    // are signed with this secret and checked there.
    syncWait(deviceSecrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
    syncWait(deviceSecrets->write(DeviceIdentityStore::kSecretKey, secret));
    // The counters, the channel settings and the transport share this one backend.
    auto preferences = std::make_shared<MemoryPreferenceBackend>();
    auto usage = std::make_shared<AiUsageCounters>(preferences, Clock::system());
    // Seven runs that add up to 31 credits.
    for (const qint64 credits : {3, 5, 2, 8, 4, 6, 3})
        usage->noteRun(credits, std::nullopt, std::nullopt);
    TavrinAiTransport::Options transport;
    transport.config.baseAddress = service.baseUrl();
    transport.config.trustedCertificates = {service.certificatePem()};
    transport.preferences = preferences;
    transport.identities = DeviceIdentityStore(PlatformSecretStore(deviceSecrets));
    transport.usage = usage;
    transport.copy = [] { return AiChannelCopy(true); };
    AiChannelViewsContext channel;
    channel.channel = std::make_shared<AiChannelSettings>(preferences);
    channel.channel->load();
    // The options are moved away here, so set them all before this line.
    channel.gateway = std::make_shared<TavrinAiTransport>(std::move(transport));
    channel.usage = usage;
    channel.isSignedIn = [] { return true; };
    // A plain pointer: the store outlives the page, which is deleted inside grabAccountView.
    channel.account = &store;
    channel.copy = [] { return AiChannelCopy(true); };
    context.aiChannel = channel;
    // The 2500 ms leave time for the usage entries to arrive from the fake service.
    bool ok = grabAccountView(new AccountPage(context), QSize(900, 1300), out + QStringLiteral("/account-%1.png").arg(suffix), 2500);

    // Kept for a second use: the flow for the last picture is built from the same options.
    SsoLoginFlow::Options flowOptions{SsoClient(SsoConfig{}, nullptr), std::make_shared<SsoApi>(SsoApi::Options{})};
    flowOptions.accounts = &store;
    SsoLoginFlow flow(flowOptions);
    const SsoLoginPage::Args inBrowser{SsoLoginMode::signIn, std::nullopt, true, false};
    // The &= operator evaluates its right side even if ok is already false, so one failed picture
    // doesn't prevent this one.
    ok &= grabAccountView(new SsoLoginPage(inBrowser, &flow, SsoLoginPage::Exit{[] { return false; }, [](bool) {}, [](const QString &) {}}),
                 QSize(800, 600), out + QStringLiteral("/sso-login-%1.png").arg(suffix));

    // The provider's sign-in form through the web program beside this one: on this virtual screen
    // in a window of its own, which the page names.
    {
        // The provider lives in this block only, so the flow and the page that talk to it are set
        // up here as well.
        FakeSsoProvider provider;
        provider.setSignInForm(true);
        SsoConfig config;
        config.issuer = provider.issuer();
        SsoLoginFlow::Options webOptions{SsoClient(config, nullptr), std::make_shared<SsoApi>(SsoApi::Options{})};
        webOptions.accounts = &store;
        SsoLoginFlow webFlow(webOptions);
        // Set before the page is created; the variable stays set for the rest of the process.
        qputenv("TAVRIN_PRO_WEB_ENGINE", LETTRA_SSO_WEB_PROGRAM);
        auto *page = new SsoLoginPage(SsoLoginPage::Args{}, &webFlow, SsoLoginPage::Exit{[] { return true; }, [](bool) {}, [](const QString &) {}});
        std::unique_ptr<QWidget> owner(page);
        page->resize(800, 640);
        page->show();
        QElapsedTimer loading;
        loading.start();
        // The program's window shown and the provider's page loaded in it.
        const auto ready = [page] {
            // Looked up again on each round, since the view may not exist yet and findChild then
            // returns null.
            auto *view = page->findChild<SsoInAppWebView *>(QStringLiteral("sso-login-webview"));
            return page->phase() == SsoLoginPage::Phase::web && view && view->windowShown() && page->progress() == 1.0;
        };
        // Waits for at most 30 seconds and stops as soon as the form is ready.
        while (loading.elapsed() < 30000 && !ready())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        owner.release();
        // A page that isn't in the web phase makes the result false and no picture of it is taken.
        ok &= page->phase() == SsoLoginPage::Phase::web &&
              grabAccountView(page, QSize(800, 640), out + QStringLiteral("/sso-login-web-%1.png").arg(suffix));
    }

    // The same page on a desktop where no browser opens: the failure, the address and its copy
    // button (in English).
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Swapped in before the new flow and page exist, so their attempt to open a browser gets the
    // failure.
    BrowserOpener::setCurrent(std::make_shared<MissingBrowser>());
    // A new flow, so nothing from the earlier sign-in page shows up here.
    SsoLoginFlow fallbackFlow(flowOptions);
    ok &= grabAccountView(new SsoLoginPage(inBrowser, &fallbackFlow,
                                  SsoLoginPage::Exit{[] { return false; }, [](bool) {}, [](const QString &) {}}),
                 QSize(800, 600), out + QStringLiteral("/sso-login-no-browser-%1.png").arg(suffix));
    BrowserOpener::setCurrent(std::make_shared<NoBrowser>());
    QLocale::setDefault(previous);
    return ok;
}
