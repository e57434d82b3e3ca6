// The add-on's frame: request signing against a checking service, redaction, the text choice,
// do-not-disturb rules, the image proxy and the start-up order.
#include "account/device_identity_store.h"
#include "ai/io_ai_http_client.h"
#include "ai/redact_secrets.h"
#include "ai/signed_request.h"
#include "ai/tavrin_signing.h"
#include "copy_for.h"
#include "dnd/dnd_rules.h"
#include "proxy/resource_proxy.h"
#include "push/managed_push_service.h"
#include "push/push_config_crypto.h"
#include "tavrin_mail_pro.h"

#include "extension/app_extension_registry.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/wait.h"
#include "platform/http/tolvo_byte_stream.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/lettra_test_main.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>

using namespace tavrin;

namespace {
// Sixty-four hex digits, so 32 bytes once decoded. The same value goes to the device's store and
// to the checking service, so signatures agree. It holds letters in lower case, which gives the
// upper-case check in signing() something to change.
const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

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

// Drains the body chunk by chunk. An empty result from next() marks the end of the stream and is
// the sole way out of the loop, so a stream that stays open blocks here until syncWait gives up.
QByteArray readAll(const AiHttpResponse &response)
{
    QByteArray out;
    while (true) {
        auto next = response.stream->next();
        auto chunk = syncWait(std::move(next));
        if (!chunk)
            return out;
        out += *chunk;
    }
}
// A managed push service with a registered device against the checking service.
struct PushWorld {
    // Static so that the _data functions can seal blobs without starting a service.
    static inline const QString kDeviceSecret = kSecret;
    FakeAddonService addon;
    // The push service holds a raw pointer to this clock. It is declared before the service, so it
    // is destroyed after it; keep that order.
    FakeClock clock;
    std::shared_ptr<MemorySecureStore> secrets;
    std::shared_ptr<MemoryPreferenceBackend> prefs;
    std::unique_ptr<ManagedPushService> service;
    QString secret = kSecret;

    // Passing the stores of an earlier world simulates a restart of the same device: new service
    // object, old data. A zero time means the real current time; a restart passes the earlier
    // clock's value so that stored ages still add up.
    explicit PushWorld(std::shared_ptr<MemorySecureStore> sharedSecrets = nullptr,
                       std::shared_ptr<MemoryPreferenceBackend> sharedPrefs = nullptr, qint64 now = 0)
        : clock(now ? now : QDateTime::currentMSecsSinceEpoch()),
          secrets(sharedSecrets ? sharedSecrets : std::make_shared<MemorySecureStore>()),
          prefs(sharedPrefs ? sharedPrefs : std::make_shared<MemoryPreferenceBackend>())
    {
        addon.registerDevice(QStringLiteral("dev-1"), kSecret);
        // The service checks timestamps in seconds while the clock counts milliseconds, hence the
        // division. Both sides must start from the same moment for signed requests to be accepted.
        addon.setNowSeconds(clock.nowMs() / 1000);
        // The identity has to be in the store before a refresh, since a device without one sends
        // no request.
        syncWait(secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
        syncWait(secrets->write(DeviceIdentityStore::kSecretKey, kSecret));
        ManagedPushService::Options options;
        options.config.baseAddress = addon.baseUrl();
        // The checking service presents its own certificate, so it is named here for the
        // connection to be accepted.
        options.config.trustedCertificates = {addon.certificatePem()};
        options.secrets = PlatformSecretStore(secrets);
        options.preferences = prefs;
        options.clock = &clock;
        service = std::make_unique<ManagedPushService>(std::move(options));
    }
    // Moves this device's clock and the service's together.
    void advance(qint64 ms)
    {
        // Advancing the device clock alone would leave the service judging later signatures
        // against an old time.
        clock.advance(ms);
        addon.setNowSeconds(clock.nowMs() / 1000);
    }
    QString blob(const QString &plain) const
    {
        // Sealed under the registered device secret and the default key label, the pair the push
        // service under test needs to open it.
        return FakeAddonService::sealPushBlob(plain.toUtf8(), kSecret, AddonServiceConfig().pushKeyLabel);
    }
    void answer(int status, const QString &blob)
    {
        // The blob matters for status 200 alone; other statuses send an empty object, which is why
        // callers pass {} there.
        const QByteArray body = status == 200 ? QJsonDocument(QJsonObject{{QStringLiteral("blob"), blob}}).toJson() : QByteArray("{}");
        addon.signedRoute(QStringLiteral("/v1/push/config"), [body, status](const PeerRequest &request) {
            // The request body is compared byte for byte, so a change in how the client formats
            // it, even added whitespace, shows up as a 400.
            if (request.body != "{\"v\":1}")
                return PeerReply::json("{}", 400);
            return PeerReply::json(body, status);
        });
    }
    // Counts what reached this world's own peer. The cast lets the helper stay const although it
    // goes through the addon's peer().
    int requests() const { return const_cast<FakeAddonService &>(addon).peer().requestCount(); }
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once per row, reading it with QFETCH. Fixtures are built
// inside the slots, so tests don't lean on one another; the static ProxySettings is the exception.
class TestAddon : public QObject {
    Q_OBJECT

private slots:
    void signing()
    {
        const QString body = QStringLiteral(R"({"v":1})");
        // The arguments come as nonce, body, time, path, but the signed text runs method, path,
        // time, nonce, body hash, one per line. The next check pins that layout, because both ends
        // must build identical text.
        const QString canon = TavrinSigning::canonical(QStringLiteral("N"), body, 1700000000, QStringLiteral("/v1/push/config"));
        QCOMPARE(canon, QStringLiteral("POST\n/v1/push/config\n1700000000\nN\n") + TavrinSigning::sha256Hex(body));
        // Section 4 is the fifth line, the body hash. An empty body still contributes the SHA-256
        // of zero bytes rather than an empty line.
        QCOMPARE(TavrinSigning::canonicalFromHash(TavrinSigning::sha256HexBytes({}), QStringLiteral("/v1/ai"),
                                                  QStringLiteral("n"), 5)
                     .section(QLatin1Char('\n'), 4),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        // Upper-case secrets sign as their lower-case form.
        QCOMPARE(TavrinSigning::signature(canon, kSecret.toUpper()), TavrinSigning::signature(canon, kSecret));
        // A 32-byte result written as hex gives 64 characters.
        QCOMPARE(TavrinSigning::signature(canon, kSecret).size(), 64);
        // Three ways to be unusable: empty, an odd number of digits, and characters outside hex.
        // Each must end in the same SigningFormatError rather than a signature made with a partial
        // key.
        for (const QString &bad : {QString(), QStringLiteral("abc"), QStringLiteral("zz")}) {
            try {
                TavrinSigning::signature(canon, bad);
                QFAIL("an unusable secret signed");
            } catch (const SigningFormatError &error) {
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("device secret is not valid hex"));
            }
        }
        // Mixed case decodes too. The expected array is given its length of 2 explicitly, so the
        // comparison covers exactly the bytes 0x0a and 0xff.
        QCOMPARE(TavrinSigning::hexToBytes(QStringLiteral("0aFF")), std::optional<QByteArray>(QByteArray("\x0a\xff", 2)));
        QVERIFY(!TavrinSigning::hexToBytes(QStringLiteral("0g")));

        // One shared source feeds all the calls below, so each id and nonce is built from
        // different bytes while the run stays repeatable.
        const auto random = counting();
        for (int i = 0; i < 20; ++i) {
            const QString id = TavrinSigning::newRequestId(random);
            QCOMPARE(id.size(), 36);
            // The ids have the shape of a version 4 UUID: the third group starts with 4, and the
            // fourth with 8, 9, a or b. Twenty rounds check that these fixed bits are set whatever
            // bytes the source delivers.
            QCOMPARE(id.split(QLatin1Char('-')).at(2).at(0), QLatin1Char('4'));
            QVERIFY(QStringLiteral("89ab").contains(id.split(QLatin1Char('-')).at(3).at(0)));
        }
        QVERIFY(TavrinSigning::newNonce(random) != TavrinSigning::newNonce(random));
        // A null source is accepted as well, and the secret still has the 64 hex digits that
        // signing needs.
        QCOMPARE(TavrinSigning::newDeviceSecret(nullptr).size(), 64);
    }

    void redaction()
    {
        // The longer secret has to win although it is listed second. Replacing SECRET first would
        // leave its last letter behind, as in "x <已隐藏>X y".
        QCOMPARE(redactSecrets(QStringLiteral("x SECRETX y"), {QStringLiteral("SECRET"), QStringLiteral("SECRETX")}),
                 QStringLiteral("x <已隐藏> y"));
        // Secrets are trimmed before the search. Taken literally, " k " would miss the final k and
        // swallow the blanks around the first one.
        QCOMPARE(redactSecrets(QStringLiteral("a k b k"), {QStringLiteral(" k "), std::nullopt}),
                 QStringLiteral("a <已隐藏> b <已隐藏>"));
        // A blank entry trims down to nothing and must be skipped like a missing one, leaving the
        // text as it was.
        QCOMPARE(redactSecrets(QStringLiteral("plain"), {QStringLiteral("  "), std::nullopt}), QStringLiteral("plain"));
        QCOMPARE(DeviceIdentity({QStringLiteral("d"), kSecret}).toString().contains(kSecret), false);
    }

    void copyChoice_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh_CN") << "zh_CN" << true;
        // Any Chinese locale gets the one Chinese text, whatever its script or region; other
        // languages, Japanese included, fall back to English.
        QTest::newRow("zh_TW") << "zh_TW" << true;
        QTest::newRow("zh_Hant_HK") << "zh_Hant_HK" << true;
        QTest::newRow("ja") << "ja_JP" << false;
        QTest::newRow("en") << "en_US" << false;
    }
    void copyChoice()
    {
        QFETCH(QString, locale);
        QFETCH(bool, chinese);
        QCOMPARE(copyFor(QLocale(locale), QStringLiteral("Commercial"), QStringLiteral("商业版")),
                 chinese ? QStringLiteral("商业版") : QStringLiteral("Commercial"));
    }

    // Signed requests against the checking service: accepted as sent, 401 for one changed body
    // byte, a redirect handed back untouched, a repeated header refused.
    void signedRequestsReachTheService()
    {
        FakeAddonService service;
        service.registerDevice(QStringLiteral("dev-1"), kSecret);
        service.signedRoute(QStringLiteral("/v1/push/config"), [](const PeerRequest &) {
            return PeerReply::json(R"({"ok":true})");
        });
        service.signedRoute(QStringLiteral("/v1/moved"), [](const PeerRequest &) {
            return PeerReply::redirect("/elsewhere", 302);
        });
        service.signedRoute(QStringLiteral("/v1/twice"), [](const PeerRequest &) {
            return PeerReply::json("{}").withHeader("Retry-After", "1").withHeader("Retry-After", "2");
        });
        // The client is given the service's certificate, as it would otherwise have no reason to
        // accept the connection.
        IoAiHttpClient client(nullptr, {service.certificatePem()});
        const DeviceIdentity identity{QStringLiteral("dev-1"), kSecret};
        const QByteArray body = R"({"v":1})";
        SignedRequestOptions options;
        // The request id is fixed through the options here; the later requests in this test leave
        // the options at their defaults.
        options.requestId = TavrinSigning::newRequestId(nullptr);

        auto request = signedRequest(identity, service.baseUrl(), QStringLiteral("/v1/push/config"), body,
                                     Clock::system(), nullptr, options);
        QStringList ours;
        for (const auto &[name, value] : request.headers.entries())
            ours << name;
        // The comparison covers order as well as names, so adding, dropping or moving a header
        // fails here.
        QCOMPARE(ours, (QStringList{"content-type", "x-tavrin-device", "x-tavrin-ts", "x-tavrin-nonce",
                                    "x-tavrin-request-id", "x-tavrin-sig"}));
        auto response = syncWait(client.send(request));
        // On failure the message shows the service's own reason for refusing, which the status
        // code alone doesn't tell.
        QVERIFY2(response.status == 200, qPrintable(service.lastRefusal()));
        QCOMPARE(readAll(response), QByteArray(R"({"ok":true})"));
        QVERIFY(response.headers.value(QStringLiteral("content-type")).startsWith(QStringLiteral("application/json")));

        // The same request again reuses its nonce; a changed byte breaks the signature.
        QCOMPARE(syncWait(client.send(request)).status, 401);
        QCOMPARE(service.lastRefusal(), QStringLiteral("nonce reused"));
        // A second signing brings a new nonce. Altering the first request instead would be refused
        // as a reused nonce and would prove nothing about the body.
        auto changed = signedRequest(identity, service.baseUrl(), QStringLiteral("/v1/push/config"), body,
                                     Clock::system(), nullptr);
        // The body changes after signing, so the signature header still covers {"v":1} while
        // {"v":2} is sent.
        changed.bodyBytes = QByteArray(R"({"v":2})");
        QCOMPARE(syncWait(client.send(changed)).status, 401);
        QCOMPARE(service.lastRefusal(), QStringLiteral("bad signature"));

        // Starting the count from zero lets the later check of exactly one request prove that
        // /elsewhere was not fetched.
        service.peer().clearRequests();
        auto moved = syncWait(client.send(signedRequest(identity, service.baseUrl(), QStringLiteral("/v1/moved"), body,
                                                        Clock::system(), nullptr)));
        QCOMPARE(moved.status, 302);
        moved.close();
        // Closing a response twice must be harmless.
        moved.close();
        QCOMPARE(service.peer().requestCount(), 1);

        try {
            // The two Retry-After values contradict each other, so the client throws instead of
            // picking one. The message gives the header name in lower case, although the service
            // sent it capitalised.
            syncWait(client.send(signedRequest(identity, service.baseUrl(), QStringLiteral("/v1/twice"), body,
                                               Clock::system(), nullptr)));
            QFAIL("a repeated header passed");
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("More than one value for header retry-after"));
        }
    }

    void deviceIdentity()
    {
        auto store = std::make_shared<MemorySecureStore>();
        DeviceIdentityStore identities{PlatformSecretStore(store)};
        QVERIFY(!syncWait(identities.read()));
        syncWait(store->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev")));
        syncWait(store->write(DeviceIdentityStore::kSecretKey, QStringLiteral("not hex")));
        // An id with a malformed secret counts as no identity at all and doesn't throw. Replacing
        // just the secret below makes the pair usable.
        QVERIFY(!syncWait(identities.read()));
        syncWait(store->write(DeviceIdentityStore::kSecretKey, kSecret));
        QCOMPARE(syncWait(identities.read())->deviceId, QStringLiteral("dev"));
        // A store that can't be read must stay distinct from an empty one: it throws, whereas the
        // empty store above returned nothing.
        DeviceIdentityStore failing{PlatformSecretStore(std::make_shared<FailingSecureStore>())};
        QVERIFY_THROWS_EXCEPTION(DeviceIdentityUnavailable, syncWait(failing.read()));
    }

    void dndMatching_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("muted");
        QTest::newRow("plus and case") << QStringList{"foo@example.com"} << "Foo+news@Example.COM" << true;
        QTest::newRow("subdomain") << QStringList{"example.com"} << "a@mail.example.com" << true;
        // A domain rule matches whole labels. Comparing plain endings would also mute
        // badexample.com for example.com.
        QTest::newRow("tail only") << QStringList{"example.com"} << "a@badexample.com" << false;
        QTest::newRow("at-domain") << QStringList{"@example.com"} << "b@example.com" << true;
        // Blanks and the outer dots are stripped and the case is folded, leaving example.com.
        QTest::newRow("dots and blanks") << QStringList{"  .Example.COM. "} << "c@example.com" << true;
        QTest::newRow("other sender") << QStringList{"foo@example.com"} << "bar@example.com" << false;
    }
    void dndMatching()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, sender);
        QFETCH(bool, muted);
        DndRules rules;
        // withMuted returns changed rules instead of altering the object, so the result has to be
        // assigned back.
        for (const QString &input : inputs)
            rules = rules.withMuted(input);
        QCOMPARE(rules.isMuted(sender), muted);
        // With code-only off, blocks() must agree with isMuted().
        QCOMPARE(rules.blocks(true, sender), muted);
    }

    void dndInputAndStore()
    {
        // Inputs with nothing usable after the @, or nothing but a dot or a blank, are refused; a
        // leading @ before a real domain is fine.
        for (const QString &bad : {QStringLiteral("@"), QStringLiteral("a@"), QStringLiteral("."), QStringLiteral(" ")})
            QVERIFY2(!DndRules::isValidInput(bad), qPrintable(bad));
        QVERIFY(DndRules::isValidInput(QStringLiteral("@example.com")));
        DndRules rules = DndRules().withMuted(QStringLiteral("@Example.com")).withMuted(QStringLiteral("z@a.org"));
        // A leading @ makes the entry a domain and is dropped on storing. An entry with text
        // before the @ goes to the senders.
        QCOMPARE(rules.mutedDomains(), QStringList{QStringLiteral("example.com")});
        QCOMPARE(rules.mutedSenders(), QStringList{QStringLiteral("z@a.org")});
        // Unusable input leaves the rules unchanged rather than adding an empty entry, so callers
        // needn't check first.
        QCOMPARE(rules.withMuted(QStringLiteral("@")), rules);
        QCOMPARE(rules.withoutMuted(QStringLiteral("example.com")).mutedDomains(), QStringList());

        // Code-only: no code → blocked whatever the sender; with a code only muted senders.
        const DndRules codeOnly = DndRules().withCodeOnly(true).withMuted(QStringLiteral("x@y.com"));
        // The first argument says whether the mail carries a code.
        QVERIFY(codeOnly.blocks(false, QStringLiteral("ok@z.com")));
        QVERIFY(!codeOnly.blocks(true, QStringLiteral("ok@z.com")));
        QVERIFY(codeOnly.blocks(true, QStringLiteral("x@y.com")));

        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        DndRulesStore store(prefs);
        store.write(rules);
        // The stored text is pinned exactly, key order included, so a change to the written form
        // fails here even if read() could still cope with it.
        QCOMPARE(prefs->getString(DndRulesStore::kKey), QString::fromUtf8(R"({"mutedSenders":["z@a.org"],"mutedDomains":["example.com"],"codeOnly":false})"));
        QCOMPARE(store.read(), rules);
        // Default rules are stored as the absence of the key. Non-default rules go in first so
        // that there is an entry for the second write to remove.
        store.write(DndRules().withCodeOnly(true));
        store.write(DndRules());
        QVERIFY(!prefs->contains(DndRulesStore::kKey));
        // Reading tolerates bad parts one by one: the blank and the number 3 are dropped, the
        // missing domain list reads as empty, and the string "true" is no boolean, so code-only
        // stays off.
        prefs->setString(DndRulesStore::kKey, QStringLiteral(R"({"mutedSenders":["a@b.c"," ",3],"codeOnly":"true"})"));
        QCOMPARE(store.read(), DndRules({QStringLiteral("a@b.c")}, {}, false));
        // Text that isn't JSON reads as the default rules, without an exception.
        prefs->setString(DndRulesStore::kKey, QStringLiteral("{broken"));
        QCOMPARE(store.read(), DndRules());
    }

    void proxyRewrite_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("proxied");
        const QString base = QStringLiteral("https://img.proxy.test/?");
        // The address is trimmed, its scheme lowered and the #top part removed. The blank in the
        // path becomes %20, then the whole address is encoded as one query value, turning that
        // into %2520 and & into %26, so the inner query can't be mistaken for the proxy's own.
        QTest::newRow("capital scheme, fragment dropped, query encoded")
            << " HTTPS://cdn.example.com/a b.png?x=1&y=2#top "
            << base + "https%3A%2F%2Fcdn.example.com%2Fa%2520b.png%3Fx%3D1%26y%3D2";
        QTest::newRow("http") << "http://t.example/p.gif" << base + "http%3A%2F%2Ft.example%2Fp.gif";
        // An address already on the proxy host must not be wrapped a second time, and host names
        // compare without regard to case.
        QTest::newRow("proxy host any case") << "https://IMG.Proxy.Test/?x" << QString();
        QTest::newRow("data") << "data:image/png;base64,AAAA" << QString();
        QTest::newRow("cid") << "cid:part1" << QString();
        QTest::newRow("mailto") << "mailto:a@b.c" << QString();
        // The scheme alone isn't enough: without a host there is nothing to fetch through the
        // proxy.
        QTest::newRow("no host") << "https:///path" << QString();
        QTest::newRow("blank") << "   " << QString();
    }
    void proxyRewrite()
    {
        QFETCH(QString, address);
        QFETCH(QString, proxied);
        const auto got = ResourceProxy(QStringLiteral("img.proxy.test")).rewrite(address);
        // An empty expected value stands for "not rewritten", since rewrite() returns no value for
        // addresses it leaves alone.
        QCOMPARE(got.value_or(QString()), proxied);
    }

    void proxySetting()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        // ProxySettings keeps its backend and value in static state, so the test installs its own
        // backend and detaches it at the end, before the local store goes away.
        ProxySettings::setBackend(prefs);
        syncWait(ProxySettings::load());
        // Nothing stored means automatic loading is off.
        QVERIFY(!ProxySettings::autoLoad());
        prefs->failWrites(true);
        syncWait(ProxySettings::setAutoLoad(true));
        QVERIFY(ProxySettings::autoLoad()); // holds for this run although the write failed
        prefs->failWrites(false);
        syncWait(ProxySettings::setAutoLoad(true));
        syncWait(ProxySettings::setAutoLoad(false) );
        // Loading again takes the value from the store, showing that the last write, false,
        // reached it.
        syncWait(ProxySettings::load());
        QVERIFY(!ProxySettings::autoLoad());
        ProxySettings::setBackend(nullptr);
    }

    // Managed push against the service: a good blob becomes active and is stored; within
    // 600 s nothing is asked unless forced; refreshes together send one request.
    void managedPushFetchAndFreshness()
    {
        PushWorld w;
        w.answer(200, w.blob("{\"v\":\" 1 \",\"relayUrl\":\"https://relay.test//\",\"instanceId\":\"i1\",\"deviceCode\":\"c1\"}"));
        syncWait(w.service->refresh());
        QCOMPARE(w.service->value()->status, ManagedPushStatus::active);
        QCOMPARE(w.service->currentConfig()->relayUrl, QStringLiteral("https://relay.test"));
        QVERIFY(w.secrets->values().contains(PushConfigStore::kBlobKey));
        QCOMPARE(w.requests(), 1);
        QVERIFY(!w.service->value()->toString().contains(w.secret));

        // One second short of the 600 s window, so the plain refresh sends nothing and the count
        // stays at 1.
        w.advance(599'000);
        syncWait(w.service->refresh());
        QCOMPARE(w.requests(), 1);
        // Both refreshes start before either is awaited. The second joins the forced one already
        // under way, so the count goes from 1 to 2, not 3.
        auto first = w.service->refresh(true);
        auto second = w.service->refresh();
        syncWait(std::move(first));
        syncWait(std::move(second));
        QCOMPARE(w.requests(), 2);

        // A fresh run restores the stored blob without asking.
        PushWorld again(w.secrets, w.prefs, w.clock.nowMs());
        // The new world has a peer of its own with no push route set, so the active state can only
        // come from the shared stores, and its request count starts at 0.
        syncWait(again.service->refresh());
        QCOMPARE(again.service->value()->status, ManagedPushStatus::active);
        QCOMPARE(again.requests(), 0);
    }

    void managedPushRefusesBadBlobs_data()
    {
        QTest::addColumn<QString>("blob");
        const QString good = QStringLiteral("{\"v\":1,\"relayUrl\":\"https://relay.test\",\"instanceId\":\"i\",\"deviceCode\":\"c\"}");
        const QString secret = PushWorld::kDeviceSecret;
        const QString label = AddonServiceConfig().pushKeyLabel;
        // Seals a plain text properly unless told otherwise, so each row below spoils one thing
        // and the refusal can be put down to it.
        const auto sealed = [&](const QString &plain, int nonce = 12, bool breakTag = false) {
            return FakeAddonService::sealPushBlob(plain.toUtf8(), secret, label, nonce, breakTag);
        };
        // Keeps the first three dot-separated parts and cuts off the rest.
        QTest::newRow("three parts") << sealed(good).section(QLatin1Char('.'), 0, 2);
        QTest::newRow("v2") << QString(sealed(good)).replace(0, 2, QStringLiteral("v2"));
        QTest::newRow("11-byte nonce") << sealed(good, 11);
        QTest::newRow("wrong tag") << sealed(good, 12, true);
        // From here on the seal itself is sound and the content is at fault: wrong version, a
        // relay without https, a relay with a path, or an expiry in the past.
        QTest::newRow("plain v 2") << sealed(QString(good).replace(QStringLiteral("\"v\":1"), QStringLiteral("\"v\":2")));
        QTest::newRow("http relay") << sealed(QString(good).replace(QStringLiteral("https://"), QStringLiteral("http://")));
        QTest::newRow("relay path") << sealed(QString(good).replace(QStringLiteral("relay.test"), QStringLiteral("relay.test/p")));
        // The expiry lies in the past whether it is read as seconds or as milliseconds.
        QTest::newRow("expired") << sealed(QString(good).replace(QStringLiteral("\"v\":1"), QStringLiteral("\"v\":1,\"expiresAt\":1600000000")));
    }
    void managedPushRefusesBadBlobs()
    {
        QFETCH(QString, blob);
        PushWorld w;
        // An entry is planted beforehand, so the last check shows that a refusal clears what was
        // stored, not merely that the bad blob wasn't saved.
        syncWait(w.secrets->write(PushConfigStore::kBlobKey, QStringLiteral("stale")));
        w.answer(200, blob);
        syncWait(w.service->refresh());
        QCOMPARE(w.service->value()->status, ManagedPushStatus::unavailable);
        QVERIFY(!w.service->currentConfig());
        QVERIFY(!w.secrets->values().contains(PushConfigStore::kBlobKey));
    }

    void managedPushStatuses()
    {
        PushWorld w;
        // The expiry is in milliseconds on the device clock, one hour ahead.
        w.answer(200, w.blob(QStringLiteral("{\"v\":1,\"relayUrl\":\"https://r.test\",\"instanceId\":\"i\",\"deviceCode\":\"c\",\"expiresAt\":%1}")
                                 .arg(w.clock.nowMs() + 3'600'000)));
        syncWait(w.service->refresh());
        QVERIFY(w.service->currentConfig());
        // Expiry while held: handed out no more, the state stays active until the next request.
        w.advance(3'600'000);
        // The clock now stands exactly at the expiry time, so the boundary itself already counts
        // as expired.
        QVERIFY(!w.service->currentConfig());
        QCOMPARE(w.service->value()->status, ManagedPushStatus::active);

        w.answer(503, {});
        syncWait(w.service->refresh(true));
        QCOMPARE(w.service->value()->status, ManagedPushStatus::unavailable);
        QVERIFY(w.secrets->values().contains(PushConfigStore::kBlobKey)); // 503 keeps the blob

        // A server error yields a message promising an automatic retry.
        w.answer(500, {});
        syncWait(w.service->refresh(true));
        QCOMPARE(w.service->value()->message, std::optional<QString>(QStringLiteral("推送配置暂时取不到，稍后会自动重试")));

        // This route refuses each request, so the freshly signed second attempt gets a 401 too and
        // the stored blob is dropped.
        w.answer(401, {});
        syncWait(w.service->refresh(true));
        QVERIFY(!w.secrets->values().contains(PushConfigStore::kBlobKey));
        QCOMPARE(w.service->value()->status, ManagedPushStatus::unavailable);

        // No identity: unavailable without a request; an unusable secret likewise.
        const int before = w.requests();
        // Removing the secret while leaving the id is enough to lose the identity. The refresh is
        // forced, so the unchanged count can't be explained by the freshness window.
        syncWait(w.secrets->remove(DeviceIdentityStore::kSecretKey));
        syncWait(w.service->refresh(true));
        QCOMPARE(w.requests(), before);
        QCOMPARE(w.service->value()->status, ManagedPushStatus::unavailable);
    }

    // A 401 may only refuse a nonce the service saw before: a freshly signed request decides
    // before the stored configuration is dropped.
    void managedPushConfirmsARefusal()
    {
        PushWorld w;
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("blob"),
                                                           w.blob(QStringLiteral("{\"v\":1,\"relayUrl\":\"https://r.test\",\"instanceId\":\"i\",\"deviceCode\":\"c\"}"))}})
                                    .toJson();
        // fetch_sub returns the value before subtracting: the first request sees 1 and gets the
        // 401, the next sees 0 and gets the blob. The shared_ptr keeps the counter alive for as
        // long as the route holds its handler.
        auto refusals = std::make_shared<std::atomic<int>>(1);
        w.addon.signedRoute(QStringLiteral("/v1/push/config"), [refusals, body](const PeerRequest &) {
            if (refusals->fetch_sub(1) > 0)
                return PeerReply::json(R"({"error":{"code":"unauthorized"}})", 401);
            return PeerReply::json(body);
        });
        syncWait(w.service->refresh());
        QCOMPARE(w.service->value()->status, ManagedPushStatus::active);
        QVERIFY(w.secrets->values().contains(PushConfigStore::kBlobKey));
        // One refresh accounts for both requests, the refused one and its confirmation.
        QCOMPARE(w.requests(), 2);
    }

    void managedPushTimesOut()
    {
        PushWorld w;
        // Registered on the peer directly, so no signature is checked here, and the reply is held
        // back long enough for the client to give up first.
        w.addon.peer().route(QStringLiteral("POST"), QStringLiteral("/v1/push/config"), PeerReply::json("{}").withDelay(20'000));
        auto refreshing = w.service->refresh();
        // The request must have arrived before the clock moves; advancing earlier could pass the
        // deadline before the wait for an answer has begun.
        QVERIFY(w.addon.peer().waitForRequests(1));
        w.clock.advance(12'000);
        // The wait allowed here is shorter than the reply's delay, so the late answer can't be
        // what ends the refresh.
        syncWait(std::move(refreshing), 10'000);
        QCOMPARE(w.service->value()->message, std::optional<QString>(QStringLiteral("连接推送配置服务超时，稍后会自动重试")));
    }

    // The start-up steps run in order; search waits for the mail store, and the push refresh
    // comes after it. Draft sync and roaming start only when switched on.
    void bootstrapOrder_data()
    {
        QTest::addColumn<bool>("draftOn");
        QTest::addColumn<bool>("roamOn");
        // Each row turns on one switch and leaves the other off, so both the started and the
        // skipped case of each are covered.
        QTest::newRow("draft sync on") << true << false;
        QTest::newRow("roaming on") << false << true;
    }

    void bootstrapOrder()
    {
        QFETCH(bool, draftOn);
        QFETCH(bool, roamOn);
        AppExtensionRegistry registry;
        // The stubs below append to this list by reference, so its order is the order in which the
        // add-on called them. It is declared before the add-on and outlives it.
        QStringList steps;
        AddonServices services;
        services.restoreAccount = [&]() -> QCoro::Task<void> { steps << "restore"; co_return; };
        services.startKeepAlive = [&] { steps << "keepAlive"; };
        services.isSignedIn = [] { return true; };
        services.loadAiChannel = [&]() -> QCoro::Task<void> { steps << "aiChannel"; co_return; };
        services.loadDraftSyncSwitch = [&]() -> QCoro::Task<bool> { steps << "draftSwitch"; co_return draftOn; };
        services.startDraftSync = [&] { steps << "draftSync"; };
        // Kept apart from draftOn so that the live switch can be flipped later while the value
        // loaded at start stays known.
        bool switchNow = draftOn;
        services.draftSyncEnabled = [&] { return switchNow; };
        services.draftWarning = [](qint64, QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("warn"); };
        services.loadRoamSwitch = [&]() -> QCoro::Task<bool> { steps << "roamSwitch"; co_return roamOn; };
        services.startRoam = [&] { steps << "roam"; };
        services.evaluateFirstNotice = [&](bool managed) { steps << (managed ? "notice:managed" : "notice:own"); };
        services.refreshManagedPush = [&](bool force) { steps << (force ? "push:forced" : "push"); };
        Completer<bool> mailStore; // stands for the application attaching its mail store
        services.startSearch = [&]() -> QCoro::Task<void> {
            steps << "search";
            co_await mailStore.future();
        };
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        // The rules are written before the add-on exists, so finding them in force later shows
        // that start-up loaded them.
        DndRulesStore(prefs).write(DndRules().withMuted(QStringLiteral("spam.test")));
        TavrinMailPro addon({}, prefs, services, {}, &registry);

        // Not awaited yet: start-up can't finish until the mail store completes further down, so
        // waiting here would hang.
        auto running = addon.onBootstrap();
        QStringList expected{"restore", "keepAlive", "aiChannel", "draftSwitch"};
        if (draftOn)
            expected << "draftSync";
        expected << "roamSwitch";
        if (roamOn)
            expected << "roam";
        expected << "notice:managed" << "search";
        // Runs the event loop until the steps match or the time limit passes, since start-up
        // advances across suspended coroutines.
        QTRY_COMPARE(steps, expected);
        // The muted sender is already blocked while search is still waiting, so notification rules
        // don't depend on the mail store.
        QVERIFY(!addon.allowsNotification(NotificationCandidate{QStringLiteral("p"), 1, true, QStringLiteral("x@spam.test"), {}}));
        // Gives a refresh queued too early the chance to run and show up in the list.
        QCoreApplication::processEvents();
        QCOMPARE(steps.last(), QStringLiteral("search")); // no push refresh before the mail store
        mailStore.complete(true);
        syncWait(std::move(running));
        // The start-up refresh is the unforced kind, so the freshness window applies to it.
        QCOMPARE(steps.last(), QStringLiteral("push"));

        // The first transport answer decides the run: signed in, own key not preferred.
        QVERIFY(!addon.registeredManaged());
        // Called for its side effect: the first ask fixes registeredManaged(), which was empty
        // until now.
        addon.aiTransport();
        QCOMPARE(addon.registeredManaged(), std::optional<bool>(true));
        QVERIFY(addon.autoLoadExternalResources() == ProxySettings::autoLoad());
        QVERIFY(addon.rewriteExternalResourceUrl(QStringLiteral("https://a.example/x.png")).has_value());

        // The compose page's warning follows the draft-sync switch as it was loaded at start,
        // not a later flip of it.
        switchNow = !draftOn;
        // With draft sync loaded as on and now flipped off, the warning still appears; in the
        // other row it stays absent although the switch now reads on.
        QCOMPARE(syncWait(addon.draftWarningFor(1, QStringLiteral("p"))).has_value(), draftOn);
    }

    void signedOutFirstAskKeepsOwnKey()
    {
        AppExtensionRegistry registry;
        bool signedIn = false;
        AddonServices services;
        services.isSignedIn = [&] { return signedIn; };
        TavrinMailPro addon({}, std::make_shared<MemoryPreferenceBackend>(), services, {}, &registry);
        // The first ask happens while signed out and gets no transport. That settles the run on
        // the user's own key, so signing in afterwards doesn't change the answer to managed.
        QVERIFY(!addon.aiTransport());
        signedIn = true;
        addon.aiTransport();
        QCOMPARE(addon.registeredManaged(), std::optional<bool>(false));
        QVERIFY(!syncWait(addon.draftWarningFor(1, QStringLiteral("p")))); // draft sync off
    }

    // An unreadable rules store allows every notification until the next good read.
    void unreadableRulesAllowAll()
    {
        AppExtensionRegistry registry;
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        DndRulesStore(prefs).write(DndRules().withCodeOnly(true));
        TavrinMailPro addon({}, prefs, {}, {}, &registry);
        syncWait(addon.prepareNotificationPolicy());
        // The code-only rule blocks this mail, which carries no code. This shows the rules were
        // read, so the opposite answer below comes from the missing store.
        QVERIFY(!addon.allowsNotification(NotificationCandidate{QStringLiteral("p"), 1, false, QStringLiteral("a@b.c"), {}}));
        // A null preference backend stands for a store that can't be read. The same mail is then
        // let through, since losing a notification is worse than showing an unwanted one.
        TavrinMailPro broken({}, nullptr, {}, {}, &registry);
        syncWait(broken.prepareNotificationPolicy());
        QVERIFY(broken.allowsNotification(NotificationCandidate{QStringLiteral("p"), 1, false, QStringLiteral("a@b.c"), {}}));
    }
};

// Supplies main() for this test class. The .moc include after it is needed because a Q_OBJECT
// class is defined in a .cpp file.
LETTRA_TEST_GUILESS_MAIN(tst_addon, TestAddon)
#include "tst_addon.moc"
