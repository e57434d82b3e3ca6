// The pure parts of the account sign-in: provider addresses, PKCE, the authorisation address,
// redirects, the account texts, device kinds and the device identity rules.
#include "account/account_copy.h"
#include "account/device_identity_store.h"
#include "account/sso_config.h"
#include "account/sso_texts.h"

#include "platform/async/wait.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"

#include <QUrlQuery>
#include <QtTest>

using namespace tavrin;

namespace {
// Checks the sign-in rules that need no network: building and reading addresses, choosing texts,
// naming devices and keeping the device identity. Tables feed plain functions with input and
// expected output, while the identity store runs on in-memory stores that work, lose writes or
// fail, with syncWait finishing each task before its result is compared. counting() stands in for
// the random source with the bytes 0, 1, 2 and so on. Its counter is shared by copies of the
// function, so they continue one sequence and generated values are repeatable.
RandomSource counting()
{
    auto next = std::make_shared<int>(0);
    return [next](int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out.append(char((*next)++));
        return out;
    };
}

// A store that takes writes without keeping them.
class DroppingStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    // The write reports success, so the loss shows only when the value is read back.
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
};

// A store whose reads work and whose writes fail.
class ReadOnlyStore final : public SecureStore {
public:
    // Public so that a test can fill and inspect it directly, past the refusing write().
    MemorySecureStore inner;
    QCoro::Task<std::optional<QString>> read(QString key) override { return inner.read(key); }
    // The co_return is never reached, but it makes the function a coroutine. The error is then
    // kept in the task and thrown when the task is awaited, as with a real store, and not by the
    // call itself.
    QCoro::Task<void> write(QString, QString) override { throw SecureStoreError(QStringLiteral("write refused")); co_return; }
    // Removing still works, so an old entry can be cleared even though no write succeeds.
    QCoro::Task<void> remove(QString key) override { return inner.remove(key); }
};
} // namespace

class TstSsoPure : public QObject {
    Q_OBJECT
private slots:
    // The addresses are the issuer plus a fixed path, and a slash at the end of the issuer must
    // not be doubled by the join.
    void derivedAddresses()
    {
        SsoConfig config;
        config.issuer = QStringLiteral("https://id.example/realms/ardelon/");
        QCOMPARE(config.tokenUri().toString(), QStringLiteral("https://id.example/realms/ardelon/protocol/openid-connect/token"));
        // Only one slash is taken off, so an issuer ending in two keeps one, and the joined
        // address has two in a row.
        config.issuer = QStringLiteral("https://id.example/realms/ardelon//");
        QCOMPARE(config.discoveryUri().toString(),
                 QStringLiteral("https://id.example/realms/ardelon//.well-known/openid-configuration"));
    }

    // RFC 7636, appendix B.
    void challengeOfRfcVerifier()
    {
        QCOMPARE(SsoPkce::challengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // Two runs on real random bytes must differ. Within one run the verifier and the state
        // must differ as well, since the state is visible in the address and the verifier must not
        // be.
        const SsoPkce a = SsoPkce::generate(secureRandomBytes);
        const SsoPkce b = SsoPkce::generate(secureRandomBytes);
        QVERIFY(a.verifier != b.verifier && a.state != b.state && a.verifier != a.state);
        // 43 is the length of 32 bytes in base64url without padding: 256 bits at 6 bits per
        // character is 42.7, rounded up. The SHA-256 challenge has the same size, so one pattern
        // fits all three values.
        static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        for (const QString &token : {a.verifier, a.challenge, a.state})
            QVERIFY2(shape.match(token).hasMatch(), qPrintable(token));
        // The printed form must not give the verifier away.
        QVERIFY(!a.toString().contains(a.verifier));
    }

    // The tail column is the exact end of the address, so it also proves that nothing follows. The
    // mode travels as an int and is cast back in the test.
    void authorizeAddress_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("tail");
        // prompt=login asks the provider for a fresh login even if the browser still has a session
        // there. Registration goes to another path and leaves it out.
        QTest::newRow("sign-in ends with prompt") << int(SsoLoginMode::signIn) << QStringLiteral("/auth")
                                                  << QStringLiteral("&code_challenge_method=S256&prompt=login");
        QTest::newRow("registration has no prompt") << int(SsoLoginMode::register_) << QStringLiteral("/registrations")
                                                    << QStringLiteral("&code_challenge_method=S256");
    }
    // The address is compared in its fully encoded form, because the escapes in the redirect
    // address and the plus signs in the scope are part of what the provider receives.
    void authorizeAddress()
    {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(QString, tail);
        const SsoPkce pkce = SsoPkce::generate(counting());
        const QUrl url = buildAuthorizeUrl(SsoConfig{}, SsoLoginMode(mode), pkce);
        const QString text = url.toString(QUrl::FullyEncoded);
        QVERIFY(url.path().endsWith(path));
        QVERIFY2(text.endsWith(tail), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("?response_type=code&client_id=tavrin-app&redirect_uri=tavrinmailpro%3A%2F%2Foauth2redirect"
                                             "&scope=openid+profile+email+offline_access&state=") + pkce.state +
                              QStringLiteral("&code_challenge=") + pkce.challenge), qPrintable(text));
        // The address carries the challenge; the verifier is held back until the code exchange,
        // where it proves that both steps come from the same client.
        QVERIFY(!text.contains(pkce.verifier));
    }

    // The match is exact, so Register with a capital is not recognised. It falls back to sign-in,
    // as an absent value does, instead of failing.
    void loginModeWire()
    {
        QCOMPARE(ssoLoginModeFromWire(QStringLiteral("register")), SsoLoginMode::register_);
        QCOMPARE(ssoLoginModeFromWire(QStringLiteral("Register")), SsoLoginMode::signIn);
        QCOMPARE(ssoLoginModeFromWire(std::nullopt), SsoLoginMode::signIn);
        QCOMPARE(ssoLoginModeWire(SsoLoginMode::register_), QStringLiteral("register"));
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<bool>("hasCode");
        // %20abc%20 decodes to abc with a space on each side and is trimmed. The empty state must
        // come out as absent, not as an empty text.
        QTest::newRow("code trimmed, empty state absent") << "tavrinmailpro://oauth2redirect?code=%20abc%20&state="
                                                         << "abc" << "<none>" << false << true;
        // An error parameter without a value is ignored, so the code beside it stays usable.
        QTest::newRow("empty error is no error") << "tavrinmailpro://oauth2redirect?error=&code=x" << "x" << "<none>" << false << true;
        // A real error outranks the code: the code is still stored as x, but hasCode() answers
        // false.
        QTest::newRow("error with a code") << "tavrinmailpro://oauth2redirect?error=access_denied&code=x&state=s"
                                           << "x" << "s" << true << false;
        // Of two state values the later one counts, and a plus sign decodes to a space as in form
        // data.
        QTest::newRow("last of a repeat, plus as space") << "tavrinmailpro://oauth2redirect?state=a&state=b+c"
                                                         << "<none>" << "b c" << false << false;
        QTest::newRow("no query") << "tavrinmailpro://oauth2redirect" << "<none>" << "<none>" << false << false;
    }
    void redirects()
    {
        QFETCH(QString, uri);
        QFETCH(QString, code);
        QFETCH(QString, state);
        QFETCH(bool, isError);
        QFETCH(bool, hasCode);
        const SsoRedirect redirect = parseSsoRedirect(QUrl(uri));
        QCOMPARE(redirect.code.value_or(QStringLiteral("<none>")), code);
        QCOMPARE(redirect.state.value_or(QStringLiteral("<none>")), state);
        QCOMPARE(redirect.isError(), isError);
        QCOMPARE(redirect.hasCode(), hasCode);
        // The printed form must hide the code. The comma is added to the search because a code as
        // short as x could also turn up inside other words.
        if (redirect.code)
            QVERIFY(!redirect.toString().contains(*redirect.code + QLatin1Char(',')));
    }

    // Scheme and host decide the match; both must fit.
    void matching_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("matches");
        QTest::newRow("ours") << "tavrinmailpro://oauth2redirect?code=1" << true;
        // Case does not matter in scheme or host, and path, query and fragment are ignored.
        QTest::newRow("upper case") << "TAVRINMAILPRO://OAUTH2REDIRECT/x?y#z" << true;
        QTest::newRow("other host") << "tavrinmailpro://other" << false;
        QTest::newRow("other scheme") << "https://oauth2redirect/" << false;
        // Text that is no usable address must give a plain false.
        QTest::newRow("garbage") << ":::" << false;
    }
    void matching()
    {
        QFETCH(QString, uri);
        QFETCH(bool, matches);
        QCOMPARE(matchesRedirect(QUrl(uri)), matches);
    }

    // A row fixes language, code and wait, and the text must match to the letter.
    void errorTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("retryAfter"); // -1: none
        QTest::addColumn<QString>("text");
        // zh_TW and zh-Hans share one set of Chinese texts; ja and fr below get the English one.
        QTest::newRow("zh_TW is Chinese") << "zh_TW" << "session_expired" << -1 << "账号登录已过期，请重新登录";
        QTest::newRow("zh-Hans is Chinese") << "zh-Hans" << "network" << -1 << "网络不太稳，稍后再试";
        QTest::newRow("ja is English") << "ja" << "network" << -1 << "Network trouble — try again later";
        QTest::newRow("server_error") << "en" << "server_error" << -1
                                      << "The account service is temporarily unavailable — try again later";
        // An unfamiliar code shares the text of server_error, so the user still sees a sentence
        // and not a raw code.
        QTest::newRow("unknown code") << "en" << "teapot" << -1
                                      << "The account service is temporarily unavailable — try again later";
        // Without a known wait the sentence stays the same and only the time phrase changes.
        QTest::newRow("rate limited, no seconds") << "en" << "rate_limited" << -1
                                                  << "Too many attempts — try again in a little later. Retrying again and "
                                                     "again counts as more attempts.";
        // Seconds become minutes rounded up, with a cap of 60: 1 s gives 1, 61 s gives 2, and
        // 100000 s would give 1667 but shows 60.
        QTest::newRow("1 s is 1 minute") << "zh" << "rate_limited" << 1 << "操作太频繁了，请约 1 分钟后再试。反复点也算次数。";
        QTest::newRow("61 s is 2 minutes") << "en" << "rate_limited" << 61
                                           << "Too many attempts — try again in about 2 minute(s). Retrying again and "
                                              "again counts as more attempts.";
        QTest::newRow("100000 s stays 60") << "zh" << "rate_limited" << 100000
                                           << "操作太频繁了，请约 60 分钟后再试。反复点也算次数。";
        QTest::newRow("device removed") << "fr" << "device_removed" << -1
                                        << "This device was removed from the account — restore it on the account page, "
                                           "then sign in again";
        QTest::newRow("keychain unavailable, English") << "en" << "keychain_unavailable" << -1
                                                       << "The system keychain is unavailable, so the device credentials "
                                                          "cannot be saved — unlock it (or restart the app) and try again";
        QTest::newRow("keychain unavailable, Chinese") << "zh" << "keychain_unavailable" << -1
                                                       << "系统钥匙串不可用，设备凭证存不进去：解锁钥匙串或重开 App 后再试";
    }
    void errorTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        QFETCH(int, retryAfter);
        QFETCH(QString, text);
        const auto copy = AccountCopy::forLocale(QLocale(locale));
        // A negative wait in the table is turned into an absent one here, so errorFor() does not
        // see the -1.
        QCOMPARE(copy.errorFor(code, retryAfter < 0 ? std::nullopt : std::optional<int>(retryAfter)), text);
    }

    void deviceTexts()
    {
        const auto en = AccountCopy::english();
        QCOMPARE(en.deviceSubtitle(QStringLiteral("Windows 10.0.22631"), QStringLiteral("2025-03-08 21:04")),
                 QStringLiteral("Windows 10.0.22631 · last used 2025-03-08 21:04"));
        // Without a system line the separator goes too, so the subtitle starts directly with the
        // last use.
        QCOMPARE(AccountCopy::chinese().deviceSubtitle(QString(), QStringLiteral("未知")), QStringLiteral("最近使用 未知"));
        QCOMPARE(en.removedDevicesTitle(2), QStringLiteral("Removed (2)"));
        QCOMPARE(AccountCopy::chinese().removedDevicesTitle(2), QStringLiteral("已下线 2 台"));
    }

    // With an empty platform the name alone decides. With a known platform the name only refines
    // the kind within it.
    void deviceKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("kind");
        QTest::newRow("Surface on windows") << "Surface Pro 9" << "windows" << int(SsoDeviceKind::windowsLaptop);
        QTest::newRow("DESKTOP- name") << "DESKTOP-8F2K1" << "" << int(SsoDeviceKind::windowsDesktop);
        QTest::newRow("LAPTOP- name") << "LAPTOP-77AB" << "" << int(SsoDeviceKind::windowsLaptop);
        // The short word win counts at the start of win11-dev but not inside Darwin in the next
        // row, so it cannot be a plain substring search.
        QTest::newRow("win token") << "win11-dev" << "" << int(SsoDeviceKind::windowsDesktop);
        QTest::newRow("darwin is no win") << "Darwin box" << "" << int(SsoDeviceKind::unknown);
        QTest::newRow("iPad on ios") << "Home iPad" << "ios" << int(SsoDeviceKind::ipad);
        // On macos the fallback is macbook. The word Studio alone does not make a desktop, while
        // Mac Studio does.
        QTest::newRow("Studio on macos") << "Studio" << "macos" << int(SsoDeviceKind::macbook);
        QTest::newRow("Mac Studio on macos") << "Mac Studio" << "macos" << int(SsoDeviceKind::macDesktop);
        // Galaxy Tab is recognised as an Android tablet, but the bare word Tablet in the next row
        // leads to ipad.
        QTest::newRow("Galaxy Tab") << "Galaxy Tab S9" << "" << int(SsoDeviceKind::androidTablet);
        QTest::newRow("My Tablet") << "My Tablet" << "" << int(SsoDeviceKind::ipad);
        QTest::newRow("Pixel") << "Pixel 8" << "" << int(SsoDeviceKind::androidPhone);
        // arch has to stand as a word of its own, otherwise Archive server would be listed as
        // Linux.
        QTest::newRow("Arch word") << "Arch workstation" << "" << int(SsoDeviceKind::linuxDesktop);
        QTest::newRow("Archive is no arch") << "Archive server" << "" << int(SsoDeviceKind::unknown);
        // The platform is trimmed and compared without regard to case.
        QTest::newRow("linux platform") << "box" << " Linux " << int(SsoDeviceKind::linuxDesktop);
        // A platform that is given but not known outranks the name: a Pixel without a platform is
        // an androidPhone, here it is unknown.
        QTest::newRow("fuchsia") << "Pixel" << "fuchsia" << int(SsoDeviceKind::unknown);
    }
    void deviceKinds()
    {
        QFETCH(QString, name);
        QFETCH(QString, platform);
        QFETCH(int, kind);
        QCOMPARE(int(ssoDeviceKindForDevice(name, platform)), kind);
    }

    // The system name follows the device kind, not just the platform: ios with an iPad name gives
    // iPadOS. An unknown platform leaves the trimmed version alone, and without a version the line
    // is empty even for windows.
    void osLines()
    {
        QCOMPARE(ssoOsLineForDevice(QStringLiteral("Home iPad"), QStringLiteral("17.2"), QStringLiteral("ios")),
                 QStringLiteral("iPadOS 17.2"));
        QCOMPARE(ssoOsLineForDevice(QStringLiteral("thing"), QStringLiteral(" 3.1 "), QStringLiteral("plan9")), QStringLiteral("3.1"));
        QCOMPARE(ssoOsLineForDevice(QStringLiteral("PC"), QString(), QStringLiteral("windows")), QString());
        // The second argument picks the Chinese label.
        QCOMPARE(ssoDeviceKindLabel(SsoDeviceKind::windowsDesktop, true), QStringLiteral("Windows 电脑"));
    }

    // Host names that say nothing about the machine, such as localhost in any case or with a
    // suffix, the loopback address or a bare android, are replaced by the name windows.
    void deviceNames_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::newRow("LOCALHOST") << "LOCALHOST" << "windows";
        QTest::newRow("localhost-7f3a") << "localhost-7f3a" << "windows";
        QTest::newRow("127.0.0.1") << "127.0.0.1" << "windows";
        QTest::newRow("android") << "android" << "windows";
        QTest::newRow(".local") << "office-pc.local" << "office-pc";
        // The suffix may be repeated, in capitals or followed by a dot. Removing it once would
        // leave Mac.local, so it is taken off until Mac remains.
        QTest::newRow("doubled .local.") << "Mac.local.LOCAL." << "Mac";
        // \a is one escape, so the host is a, the bell character and b. The control character is
        // dropped without a replacement.
        QTest::newRow("bell removed") << "a\ab" << "ab";
        // 100 characters is the longest name kept; the rest is cut off without a mark.
        QTest::newRow("101 cut to 100") << QString(101, QLatin1Char('x')) << QString(100, QLatin1Char('x'));
    }
    void deviceNames()
    {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QCOMPARE(deviceFactsFrom(host, QString()).deviceName, name);
    }

    // The version is the first number with dots in it: in the first row the 10 after Windows is
    // passed over and 10.0.22631 is taken.
    void osVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::newRow("product, dotted, build") << "Windows 10 Pro 10.0.22631 22631" << "10.0.22631";
        QTest::newRow("Version word") << "Version 14.2.1 (Build 23C71)" << "14.2.1";
        // After the word Android a number without dots is enough, while Windows 11 in the last row
        // gives an empty version.
        QTest::newRow("android") << "Android 14 (API 34)" << "14";
        // The number ends at the hyphen, so the kernel's build suffix is left out.
        QTest::newRow("kernel") << "6.1.0-18-amd64" << "6.1.0";
        QTest::newRow("no dotted number") << "Windows 11" << "";
    }
    void osVersions()
    {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QCOMPARE(osVersionFromPlatformString(text), version);
    }

    // The valid column says whether a stored pair is accepted as it stands. One bad half is enough
    // to refuse the pair, since the last row has a good id and a secret one digit short of 64.
    void identityRead_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("valid");
        const QString upper(64, QLatin1Char('A'));
        QTest::newRow("three letters, upper hex") << "abc" << upper << true;
        // Both values are trimmed before they are judged, so outer spaces and a line break do no
        // harm; the space inside the id in the next row does.
        QTest::newRow("trimmed") << "  abc \n" << " " + upper + " " << true;
        QTest::newRow("space in id") << "a b" << upper << false;
        QTest::newRow("129 characters") << QString(129, QLatin1Char('i')) << upper << false;
        QTest::newRow("63 digits") << "abc" << QString(63, QLatin1Char('a')) << false;
    }
    // read() only reports, ensure() repairs. For a valid pair both must return the same identity;
    // for an invalid one read() is empty and ensure() makes a new pair and stores it.
    void identityRead()
    {
        QFETCH(QString, id);
        QFETCH(QString, secret);
        QFETCH(bool, valid);
        auto store = std::make_shared<MemorySecureStore>();
        syncWait(store->write(DeviceIdentityStore::kIdKey, id));
        syncWait(store->write(DeviceIdentityStore::kSecretKey, secret));
        // The test keeps its own pointer to the store, so it can look at the raw entries behind
        // the wrapper afterwards.
        DeviceIdentityStore identities{PlatformSecretStore(store), counting()};
        const auto read = syncWait(identities.read());
        QCOMPARE(read.has_value(), valid);
        const DeviceIdentity ensured = syncWait(identities.ensure());
        if (valid) {
            QCOMPARE(ensured, *read);
            QCOMPARE(ensured.deviceId, id.trimmed());
        } else {
            // None of the refused ids is 36 characters long, so this length marks a newly made
            // one. Its secret must already be in the store when ensure() returns.
            QCOMPARE(ensured.deviceId.size(), 36);
            QCOMPARE(store->values().value(DeviceIdentityStore::kSecretKey), ensured.deviceSecret);
        }
        // ensure() tests the store with a probe entry and must clear it again, whether the
        // identity was kept or newly made.
        QVERIFY(!store->values().contains(DeviceIdentityStore::kProbeKey));
        QVERIFY(!ensured.toString().contains(ensured.deviceSecret));
    }

    // Three broken stores, with the fault noticed at a different step in each. The reason names
    // that step first and then what went wrong, so the three can be told apart.
    void identityStoreFailures()
    {
        DeviceIdentityStore dropping{PlatformSecretStore(std::make_shared<DroppingStore>()), counting()};
        try {
            syncWait(dropping.ensure());
            QFAIL("a dropping store cannot hold the identity");
        } catch (const DeviceIdentityUnavailable &error) {
            QCOMPARE(error.reason(), QStringLiteral("write: read back mismatch"));
        }

        // Filled through inner, because the outer write() throws. The stored identity is valid, so
        // read() succeeds, yet ensure() must still fail: it demands a store that can be written as
        // well.
        auto readOnly = std::make_shared<ReadOnlyStore>();
        syncWait(readOnly->inner.write(DeviceIdentityStore::kIdKey, QStringLiteral("dev")));
        syncWait(readOnly->inner.write(DeviceIdentityStore::kSecretKey, QString(64, QLatin1Char('0'))));
        // Stands for a probe entry left behind earlier. It must be gone at the end even though
        // ensure() fails, so cleaning up must not depend on the probe's success.
        syncWait(readOnly->inner.write(DeviceIdentityStore::kProbeKey, QStringLiteral("stale")));
        DeviceIdentityStore identities{PlatformSecretStore(readOnly), counting()};
        QVERIFY(syncWait(identities.read()).has_value());
        try {
            syncWait(identities.ensure());
            QFAIL("a store without writes fails the probe");
        } catch (const DeviceIdentityUnavailable &error) {
            QCOMPARE(error.reason(), QStringLiteral("probe: SecureStoreError"));
        }
        QVERIFY(!readOnly->inner.values().contains(DeviceIdentityStore::kProbeKey));

        // A store that cannot be read is an error already in read(). It must not look like a store
        // without a valid identity, where read() returns an empty result and a new pair would be
        // made.
        DeviceIdentityStore failing{PlatformSecretStore(std::make_shared<FailingSecureStore>()), counting()};
        try {
            syncWait(failing.read());
            QFAIL("an unreadable store fails");
        } catch (const DeviceIdentityUnavailable &error) {
            QCOMPARE(error.reason(), QStringLiteral("read: SecureStoreError"));
        }
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_sso_pure, TstSsoPure)
#include "tst_sso_pure.moc"
