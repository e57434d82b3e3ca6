// The roaming transport against the fake service's roaming routes (signatures checked): the
// bytes on the wire, the readers of every answer, the failure table, and the limits on a
// missing session, a stalled or oversized answer and a push of too many items.

#include "roam/roam_transport.h"

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/fake_roam_routes.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace tavrin;

namespace {

// Sixty-four hex digits, registered with the fake service and stored for the client, so that
// signatures agree on both sides. boundedExchange searches the log for this exact text, and
// refusedLocally swaps it for a value of the same length that is not hex.
const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// One client and one fake service joined by a shared clock and secret store. The order of the
// members matters: `roam` is built on `addon`, and the initializer of `transport` calls make(),
// which reads `addon`, `secrets` and `clock`, so `transport` has to stay last. The signed-in
// callback holds `this`, so a World must stay where it was built.
struct World {
    FakeAddonService addon;
    FakeRoamRoutes roam{addon};
    FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    bool signedIn = true;
    RoamTransport transport = make();

    // The transport already exists when this body runs, and the identity is stored only now. That
    // works because the transport looks the identity up when it sends, which serviceRoundTrip also
    // uses to change devices halfway.
    World()
    {
        addon.registerDevice(QStringLiteral("dev-1"), kSecret);
        // The service counts seconds and the clock milliseconds, hence the division. The service
        // does not follow the clock by itself: a test that advances the clock and goes on sending
        // has to set this again, as boundedExchange does.
        addon.setNowSeconds(clock.nowMs() / 1000);
        syncWait(secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
        syncWait(secrets->write(DeviceIdentityStore::kSecretKey, kSecret));
    }
    // Builds a transport on this World's store, clock and signed-in flag. Only the address can be
    // replaced, which boundedExchange uses to aim at a port where nothing listens. The options
    // hold a plain pointer to the clock and a callback into this World, so the result must not
    // outlive it.
    RoamTransport make(std::optional<QString> base = std::nullopt)
    {
        RoamTransport::Options options;
        options.config.baseAddress = base.value_or(addon.baseUrl());
        options.config.trustedCertificates = {addon.certificatePem()};
        options.identities = DeviceIdentityStore(PlatformSecretStore(secrets));
        options.clock = &clock;
        // Reads the flag at the time of the call, so a test can flip `signedIn` after the
        // transport is built.
        options.signedIn = [this] { return signedIn; };
        return RoamTransport(std::move(options));
    }
    // Turns a short operation name into the full route, so "pair/start" gives
    // "/v1/roam/pair/start". The same form selects the route for a queued answer and is compared
    // with the recorded requests.
    QString path(const char *name) const { return QStringLiteral("/v1/roam/") + QLatin1String(name); }
};

// Runs `task` and gives the RoamException it ends with (none when it succeeds).
template<typename T>
std::optional<RoamException> failureOf(QCoro::Task<T> &&task)
{
    // Only a RoamException becomes a result. An exception of another type passes through to the
    // test, so it cannot be mistaken for an expected failure.
    try {
        syncWait(std::move(task));
    } catch (const RoamException &error) {
        return error;
    }
    return std::nullopt;
}

// Waits in real time until `task` finishes (the fake clock is advanced meanwhile by the test).
struct Running {
    // Both results sit behind shared pointers because runInto receives a copy of this struct: the
    // copy in the coroutine and the one in the test then see the same values, which also stay
    // alive if the test returns early on a failed check.
    std::shared_ptr<std::optional<RoamException>> failure = std::make_shared<std::optional<RoamException>>();
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);
};

// Both parameters are taken by value, since the coroutine goes on after the statement that started
// it and references could dangle. `finished` is set last, after a failure has been stored, so a
// test that sees it true can read `failure`, which stays empty when the task succeeded.
template<typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, Running running)
{
    try {
        co_await std::move(task);
    } catch (const RoamException &error) {
        *running.failure = error;
    }
    *running.finished = true;
}

// Makes n items with distinct ids, id0 to id(n-1), all with base revision 0, which the service
// accepts for an id it does not hold yet. Pushing the same list twice would therefore bring
// conflicts.
QList<RoamPushItem> pushItems(int n)
{
    QList<RoamPushItem> items;
    for (int i = 0; i < n; ++i)
        items.append(RoamPushItem{QStringLiteral("id%1").arg(i), 0, QStringLiteral("v1.blob%1").arg(i)});
    return items;
}

} // namespace

// The slots that talk to the service each build a World of their own, so request counts start at
// zero and no items or epochs carry over. failureTable and times only call static functions of the
// transport, and take their rows from the slots of the same name ending in _data.
class TestRoamTransport : public QObject {
    Q_OBJECT

private slots:
    // What each operation sends: path, headers and the exact body bytes.
    void requestsOnTheWire()
    {
        World w;
        syncWait(w.transport.state());
        // The calls build on each other. This push creates "a" at revision 1, which the removal
        // below then names as its base; in the same way the first keyring put moves epoch 0 to 1,
        // which the second one expects.
        syncWait(w.transport.push({RoamPushItem{QStringLiteral("a"), 0, QStringLiteral("v1.x")}}));
        syncWait(w.transport.remove({RoamDeleteItem{QStringLiteral("a"), 1}}));
        // The recovery entry has an empty public key, and the expected body leaves the "pubkey"
        // field out for it instead of sending an empty text. For the device entry the body puts
        // "pubkey" before "wrapped", the other way round from the arguments here.
        syncWait(w.transport.putKeyring({RoamKeyEntry{QStringLiteral("recovery"), QStringLiteral("v1"), QStringLiteral("w1"), {}},
                                         RoamKeyEntry{QStringLiteral("device"), QStringLiteral("dev-1"), QStringLiteral("w2"),
                                                      QStringLiteral("ab")}},
                                        0));
        // With the third argument true the body gains "replace":true. The put above leaves the
        // argument out, and its body has no such field at all.
        syncWait(w.transport.putKeyring({}, 1, true));
        syncWait(w.transport.reset());
        // The service chooses the pairing id, so the expected bodies for the result and cancel
        // calls are put together from this answer. The device name is the first argument here but
        // the last field of the body.
        const auto started = syncWait(w.transport.pairStart(QStringLiteral("Windows"), QStringLiteral("e1"), QStringLiteral("s1")));
        syncWait(w.transport.pairResult(started.pairingId));
        syncWait(w.transport.pairCancel(started.pairingId));
        // Compared as raw bytes and not as parsed JSON, so a change in field order or spacing
        // fails too.
        const QList<std::pair<QString, QByteArray>> expected = {
            {w.path("state"), R"({"v":1})"},
            {w.path("push"), R"({"v":1,"items":[{"id":"a","baseRev":0,"blob":"v1.x"}]})"},
            {w.path("delete"), R"({"v":1,"items":[{"id":"a","baseRev":1}]})"},
            {w.path("keyring/put"),
             R"({"v":1,"expectedEpoch":0,"entries":[{"kind":"recovery","ref":"v1","wrapped":"w1"},{"kind":"device","ref":"dev-1","pubkey":"ab","wrapped":"w2"}]})"},
            {w.path("keyring/put"), R"({"v":1,"expectedEpoch":1,"replace":true,"entries":[]})"},
            {w.path("reset"), R"({"v":1,"confirm":"RESET"})"},
            {w.path("pair/start"), R"({"v":1,"newPub":"e1","newStaticPub":"s1","deviceName":"Windows"})"},
            {w.path("pair/result"), QByteArray(R"({"v":1,"pairingId":")") + started.pairingId.toUtf8() + "\"}"},
            {w.path("pair/cancel"), QByteArray(R"({"v":1,"pairingId":")") + started.pairingId.toUtf8() + "\"}"},
        };
        const QList<PeerRequest> sent = w.addon.peer().requests();
        // Checked before the loop, so that a repeated or extra request fails here and the indexing
        // into `expected` stays in range.
        QCOMPARE(sent.size(), expected.size());
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(sent[i].path, expected[i].first);
            QCOMPARE(sent[i].body, expected[i].second);
            QCOMPARE(sent[i].header(QStringLiteral("content-type")), QStringLiteral("application/json"));
            QCOMPARE(sent[i].header(QStringLiteral("x-tavrin-device")), QStringLiteral("dev-1"));
        }
        // Matching bytes do not show that the service accepted the signatures; the refusal it
        // records does.
        QVERIFY(w.addon.lastRefusal().isEmpty());
    }

    // Items with revisions and conflicts, the keyring's epochs and the relay, through the readers.
    void serviceRoundTrip()
    {
        World w;
        QCOMPARE(syncWait(w.transport.state()).epoch, 0);
        const RoamPushResponse first = syncWait(w.transport.push(pushItems(2)));
        QCOMPARE(first.accepted, (QMap<QString, qint64>{{QStringLiteral("id0"), 1}, {QStringLiteral("id1"), 1}}));
        // The service holds id0 at revision 1 while this push names 0 as its base. Nothing is
        // accepted, the stored "v1.blob0" stays, and the answer carries that item so the caller
        // can merge.
        const RoamPushResponse stale =
            syncWait(w.transport.push({RoamPushItem{QStringLiteral("id0"), 0, QStringLiteral("v1.other")}}));
        QVERIFY(stale.accepted.isEmpty());
        QCOMPARE(stale.conflicts.value(QStringLiteral("id0")),
                 (RoamRemoteItem{QStringLiteral("id0"), 1, QStringLiteral("v1.blob0")}));
        const RoamPullPage page = syncWait(w.transport.pull());
        QCOMPARE(page.items.size(), 2);
        QCOMPARE(page.items.first(), (RoamRemoteItem{QStringLiteral("id0"), 1, QStringLiteral("v1.blob0")}));
        // One request with two outcomes: id1 is named at its current revision 1 and goes, while
        // "nope", which was never pushed, is not among the deleted ids and its revision reads as
        // 0.
        const RoamDeleteResponse gone =
            syncWait(w.transport.remove({RoamDeleteItem{QStringLiteral("id1"), 1}, RoamDeleteItem{QStringLiteral("nope"), 3}}));
        QCOMPARE(gone.deleted, QSet<QString>{QStringLiteral("id1")});
        QCOMPARE(gone.conflicts.value(QStringLiteral("nope")).rev, 0);
        QCOMPARE(syncWait(w.transport.state()).items, 1);

        const QList<RoamKeyEntry> entries = {
            RoamKeyEntry{QStringLiteral("recovery"), QStringLiteral("v1"), QStringLiteral("wrap-r"), {}},
            RoamKeyEntry{QStringLiteral("device"), QStringLiteral("dev-1"), QStringLiteral("wrap-d"), QStringLiteral("AB12")}};
        // A put returns the new epoch, so expecting 0 on an untouched account gives 1.
        QCOMPARE(syncWait(w.transport.putKeyring(entries, 0)), 1);
        RoamKeyring ring = syncWait(w.transport.keyring());
        QCOMPARE(ring.epoch, 1);
        QVERIFY(ring.recovery);
        QCOMPARE(ring.recoveryWrapped, QStringLiteral("wrap-r"));
        // The recovery entry does not appear among the devices; it shows only through the flag and
        // the wrapped text above. The public key comes back with its capitals unchanged.
        QCOMPARE(ring.devices, (QList<RoamDeviceKey>{{QStringLiteral("dev-1"), QStringLiteral("AB12")}}));
        // A stale expected epoch is refused with the service's epoch.
        const auto conflict = failureOf(w.transport.putKeyring(entries, 0, true));
        QVERIFY(conflict);
        QCOMPARE(conflict->failure(), RoamFailure::epochConflict);
        QCOMPARE(conflict->epoch(), 1);
        QCOMPARE(conflict->message(), QStringLiteral("密钥版本已被其他设备更新"));
        // The same put goes through once it names epoch 1, the value the conflict reported, and
        // gives 2. The reset below counts on to 3 and does not return to 0, so an epoch remembered
        // from before it no longer matches.
        QCOMPARE(syncWait(w.transport.putKeyring(entries, 1, true)), 2);
        QCOMPARE(syncWait(w.transport.reset()), 3);
        ring = syncWait(w.transport.keyring());
        QVERIFY(!ring.recovery && ring.devices.isEmpty() && !ring.recoveryWrapped);
        // The reset empties the items as well as the keyring: id0 was still stored before it.
        QCOMPARE(syncWait(w.transport.state()).items, 0);

        // The relay: a second device starts, this one sees it pending, accepts and finishes.
        const QString other = QStringLiteral("dev-2");
        w.addon.addDevice(other, kSecret);
        // Both devices share one secret, so changing the stored id is enough to make the same
        // transport speak as dev-2. Writing dev-1 back further down changes sides again.
        syncWait(w.secrets->write(DeviceIdentityStore::kIdKey, other));
        const RoamPairingStart started = syncWait(w.transport.pairStart(QStringLiteral("Laptop"), QStringLiteral("aa"), QStringLiteral("bb")));
        QVERIFY(started.expiresAt);
        QVERIFY(syncWait(w.transport.pairPending()).isEmpty()); // not offered to itself
        syncWait(w.secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
        const QList<RoamPendingPairing> pending = syncWait(w.transport.pairPending());
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().pairingId, started.pairingId);
        QCOMPARE(pending.first().newPub, QStringLiteral("aa"));
        QCOMPARE(pending.first().deviceName, QStringLiteral("Laptop"));
        QCOMPARE(pending.first().expiresAt, started.expiresAt);
        QCOMPARE(syncWait(w.transport.pairResult(started.pairingId)).state, QStringLiteral("pending"));
        syncWait(w.transport.pairAccept(QStringLiteral("cc"), started.pairingId));
        // A pairing can be accepted once. Repeating the call is a conflict even with the same key,
        // so a caller cannot simply retry an accept.
        const auto twice = failureOf(w.transport.pairAccept(QStringLiteral("cc"), started.pairingId));
        QCOMPARE(twice->failure(), RoamFailure::pairingConflict);
        syncWait(w.transport.pairFinish(started.pairingId, QStringLiteral("v1.wrap")));
        // The finished result joins both steps of the accepting side: `oldPub` is the key given to
        // pairAccept and `wrapped` the text given to pairFinish.
        const RoamPairResult result = syncWait(w.transport.pairResult(started.pairingId));
        QVERIFY(result.done() && !result.cancelled());
        QCOMPARE(result.oldPub, QStringLiteral("cc"));
        QCOMPARE(result.wrapped, QStringLiteral("v1.wrap"));
        QCOMPARE(failureOf(w.transport.pairResult(QStringLiteral("gone")))->failure(), RoamFailure::pairingNotFound);
    }

    void failureTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("retryAfterHeader");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("retryAfter"); // -1: none
        QTest::addColumn<int>("epoch");      // -1: none
        // The arguments run in the order of the columns, with retry and epoch left at -1 where a
        // row expects none. An empty header text means that no retry-after header is passed at
        // all.
        const auto row = [](const char *name, int status, const QByteArray &body, const QString &header, const char *failure,
                            const QString &message, int retry = -1, int epoch = -1) {
            QTest::newRow(name) << status << body << header << QString::fromLatin1(failure) << message << retry << epoch;
        };
        // Without a code the reader knows, the status decides. This row and the next two end as
        // badRequest with the status in the message, even the 201, while the 502 below counts as a
        // network failure.
        row("404 no code", 404, "not json", {}, "badRequest", QStringLiteral("请求不被服务端接受（HTTP 404）"));
        row("409 unknown code", 409, R"({"code":"other"})", {}, "badRequest", QStringLiteral("请求不被服务端接受（HTTP 409）"));
        row("201", 201, "{}", {}, "badRequest", QStringLiteral("请求不被服务端接受（HTTP 201）"));
        row("502", 502, "<html/>", {}, "network", QStringLiteral("配置服务暂时不可用（HTTP 502）"));
        // Here the code sits inside an "error" object, unlike the top-level "code" of the rows
        // below.
        row("401", 401, R"({"error":{"code":"unauthorized"}})", {}, "auth", QStringLiteral("设备授权失效，请重新登录账号"));
        // A message in the body replaces the built-in text after trimming, so " 换了 " becomes "换了".
        // The service's epoch, 7, travels with the exception.
        row("epoch conflict with epoch and message", 409, R"({"code":"roam_epoch_conflict","epoch":7,"message":" 换了 "})", {},
            "epochConflict", QStringLiteral("换了"), -1, 7);
        row("429 retry-after 30", 429, "", QStringLiteral("30"), "rateLimited", QStringLiteral("请求太频繁，请稍后再试"), 30);
        // A delay that is not a whole number is dropped, but the failure is still rateLimited.
        row("429 retry-after not whole", 429, "", QStringLiteral("1.5"), "rateLimited", QStringLiteral("请求太频繁，请稍后再试"));
        row("429 retry-after negative", 429, "", QStringLiteral("-1"), "rateLimited", QStringLiteral("请求太频繁，请稍后再试"));
        // A known code decides before the status does, but only in its exact spelling: the
        // capitals in the next row make it unknown, and the status text is used.
        row("code wins over 500", 500, R"({"code":"roam_quota_exceeded"})", {}, "quotaExceeded", QStringLiteral("配置空间已满"));
        row("code is exact", 400, R"({"code":"ROAM_QUOTA_EXCEEDED"})", {}, "badRequest", QStringLiteral("请求不被服务端接受（HTTP 400）"));
        row("unsupported", 400, R"({"code":"roam_unsupported_version"})", {}, "unsupportedVersion",
            QStringLiteral("配置漫游协议版本不支持，请升级 App"));
        row("too large", 413, R"({"code":"roam_item_too_large"})", {}, "itemTooLarge", QStringLiteral("单条配置超过大小上限"));
        row("too many", 400, R"({"code":"roam_too_many_items"})", {}, "tooManyItems", QStringLiteral("配置条数超过上限"));
        row("recovery exists", 409, R"({"code":"roam_recovery_exists"})", {}, "recoveryExists",
            QStringLiteral("云端已有配置漫游密钥，请先恢复或重置"));
        row("pairing gone", 404, R"({"code":"roam_pairing_not_found"})", {}, "pairingNotFound", QStringLiteral("这次配对接已不存在"));
        row("pairing expired", 410, R"({"code":"roam_pairing_expired"})", {}, "pairingExpired", QStringLiteral("配对已过期，请重新发起"));
        row("pairing conflict", 409, R"({"code":"roam_pairing_conflict"})", {}, "pairingConflict", QStringLiteral("配对状态已变化"));
        // These three rows become auth through their code, not their status, since 403 and 410
        // differ here but the kind does not. An unbound account gets a text of its own, because
        // signing in again has another cause there.
        row("unbound", 403, R"({"code":"roam_account_unbound"})", {}, "auth", QStringLiteral("本设备还没绑定到 Pro 账号，请重新登录"));
        row("device revoked", 403, R"({"code":"device_revoked"})", {}, "auth", QStringLiteral("设备授权失效，请重新登录账号"));
        row("device revoked with message", 410, R"({"code":"device_revoked","message":"设备已移除"})", {}, "auth",
            QStringLiteral("设备已移除"));
    }

    void failureTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, retryAfterHeader);
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(int, retryAfter);
        QFETCH(int, epoch);
        QHash<QString, QString> headers;
        if (!retryAfterHeader.isEmpty())
            headers.insert(QStringLiteral("retry-after"), retryAfterHeader);
        const RoamException error = RoamTransport::failureFor(status, body, headers);
        QCOMPARE(roamFailureName(error.failure()), failure);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.retryAfter().value_or(-1), retryAfter);
        // QCOMPARE needs the same type on both sides, and the epoch is a 64-bit number while the
        // column holds an int.
        QCOMPARE(error.epoch().value_or(-1), qint64(epoch));
        QCOMPARE(error.toString(), QStringLiteral("RoamException(%1: %2)").arg(failure, message));
        // Every `auth` answer is the service's own refusal of this device.
        QCOMPARE(error.refusedByService(), error.failure() == RoamFailure::auth);
    }

    // A 401 may only refuse a nonce the service saw before (a copy of a request whose answer
    // was lost): a freshly signed request decides, and only a second 401 is a sign-out.
    void aRefusalIsConfirmedWithAFreshNonce()
    {
        World w;
        const QByteArray refused = R"({"error":{"code":"unauthorized"}})";
        // A queued answer is used up by one request, after which the route answers normally. The
        // first attempt meets the 401, the second the real answer, so this call ends without an
        // exception.
        w.roam.failNext(w.path("state"), PeerReply::json(refused, 401));
        syncWait(w.transport.state());
        const QList<PeerRequest> seen = w.addon.peer().requests();
        QCOMPARE(seen.size(), 2);
        // Different nonces show that the second request was signed anew and was not a resend of
        // the first.
        QVERIFY(seen[0].header("x-tavrin-nonce") != seen[1].header("x-tavrin-nonce"));

        // Two queued refusals cover both attempts of one call. The total is then 2 + 2 = 4
        // requests; a third attempt would have raised it and met the normal answer.
        w.roam.failNext(w.path("state"), PeerReply::json(refused, 401));
        w.roam.failNext(w.path("state"), PeerReply::json(refused, 401));
        const auto error = failureOf(w.transport.state());
        QVERIFY(error);
        QCOMPARE(error->failure(), RoamFailure::auth);
        QVERIFY(error->refusedByService());
        QCOMPARE(w.addon.peer().requestCount(), 4);
    }

    // Answers that are not what the reader expects.
    void oddAnswers()
    {
        World w;
        // An array, a null and broken JSON all fail alike, since the reader needs an object at the
        // top level.
        for (const QByteArray &body : {QByteArray("[1]"), QByteArray("null"), QByteArray("{bad")}) {
            w.roam.failNext(w.path("state"), PeerReply::json(body));
            const auto error = failureOf(w.transport.state());
            QCOMPARE(error->failure(), RoamFailure::server);
            QCOMPARE(error->message(), QStringLiteral("配置漫游服务的响应格式不认识"));
        }
        // Inside a readable object the reader is lenient. The text "5" reads as revision 5, a
        // missing revision as 0 and a missing blob as empty. The bare 7 becomes an empty item and
        // is not dropped, so the page still has three.
        w.roam.failNext(w.path("pull"), PeerReply::json(R"({"items":[{"id":"a","rev":"5"},{"id":"b","blob":"x"},7]})"));
        const RoamPullPage page = syncWait(w.transport.pull());
        QCOMPARE(page.items, (QList<RoamRemoteItem>{{QStringLiteral("a"), 5, QString()},
                                                    {QStringLiteral("b"), 0, QStringLiteral("x")},
                                                    {QString(), 0, QString()}}));
        // Only a JSON true counts for "recovery", so the text "true" reads as false. A wrapped key
        // made of spaces is treated as absent, and missing devices give an empty list.
        w.roam.failNext(w.path("keyring"), PeerReply::json(R"({"epoch":2,"recovery":"true","recoveryWrapped":"  "})"));
        const RoamKeyring ring = syncWait(w.transport.keyring());
        QCOMPARE(ring.epoch, 2);
        QVERIFY(!ring.recovery && ring.devices.isEmpty() && !ring.recoveryWrapped);
    }

    void times_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        // The valid rows all name this one instant. 1,700,000,000 seconds is 2023-11-14 22:13:20
        // UTC, and 123.456 seconds more gives 22:15:23.456, which is 06:15:23.456 on the next day
        // at +08:00.
        const qint64 ms = 1'700'000'123'456;
        // JSON numbers are doubles, which hold a value of this size exactly, so no millisecond is
        // lost.
        QTest::newRow("number") << QJsonValue(double(ms)) << true;
        QTest::newRow("text number") << QJsonValue(QStringLiteral(" 1700000123456 ")) << true;
        QTest::newRow("iso utc") << QJsonValue(QStringLiteral("2023-11-14T22:15:23.456Z")) << true;
        QTest::newRow("iso offset") << QJsonValue(QStringLiteral("2023-11-15T06:15:23.456+08:00")) << true;
        QTest::newRow("garbage") << QJsonValue(QStringLiteral("soon")) << false;
        // True is not converted to the number 1, which would otherwise read as a time just after
        // 1970.
        QTest::newRow("bool") << QJsonValue(true) << false;
    }

    void times()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        const auto time = RoamTransport::readTime(value);
        QCOMPARE(time.has_value(), valid);
        if (valid)
            QCOMPARE(time->toMSecsSinceEpoch(), 1'700'000'123'456);
    }

    // Refused before anything is sent: no session, no identity, an unusable secret, 65 items.
    void refusedLocally()
    {
        World w;
        // Each step below breaks one condition and mends it before the next, so every failure has
        // a single cause.
        w.signedIn = false;
        auto error = failureOf(w.transport.state());
        QCOMPARE(error->failure(), RoamFailure::auth);
        QCOMPARE(error->message(), QStringLiteral("未登录或设备凭证缺失"));
        // Found here, not said by the service: no reason to end the account's session.
        QVERIFY(!error->refusedByService());
        w.signedIn = true;
        syncWait(w.secrets->remove(DeviceIdentityStore::kSecretKey));
        error = failureOf(w.transport.pull());
        QCOMPARE(error->message(), QStringLiteral("未登录或设备凭证缺失"));
        // Right in length but not hex, so the content is refused and not the size.
        syncWait(w.secrets->write(DeviceIdentityStore::kSecretKey, QString(64, QLatin1Char('z'))));
        error = failureOf(w.transport.pull());
        // A secret that is not hex reads as no identity at all.
        QCOMPARE(error->failure(), RoamFailure::auth);
        QVERIFY(!error->refusedByService());
        syncWait(w.secrets->write(DeviceIdentityStore::kSecretKey, kSecret));
        error = failureOf(w.transport.push(pushItems(65)));
        QCOMPARE(error->failure(), RoamFailure::tooManyItems);
        QCOMPARE(error->message(), QStringLiteral("单次推送条数超过上限"));
        // Has to stand before the last push, which does reach the service. That push has 64 items
        // and passes, so the limit lies exactly between 64 and 65.
        QCOMPARE(w.addon.peer().requestCount(), 0);
        QCOMPARE(syncWait(w.transport.push(pushItems(64))).accepted.size(), 64);
    }

    // No service, an answer over 16 MiB, and 30 s of silence before or inside the answer.
    void boundedExchange()
    {
        World w;
        // Starts before the first exchange, so the search for the secret at the end covers
        // everything this test logs.
        DebugLogCapture log;
        RoamTransport nowhere = w.make(QStringLiteral("https://127.0.0.1:%1").arg(closedLocalPort()));
        auto error = failureOf(nowhere.state());
        QCOMPARE(error->failure(), RoamFailure::network);
        QCOMPARE(error->message(), QStringLiteral("连不上配置漫游服务，请检查网络后重试"));

        // The cap (16 MiB in use; 64 bytes here): one byte over it fails, exactly the cap reads.
        RoamTransport capped = [&] {
            // Spelled out because make() offers no way to set the answer limit.
            RoamTransport::Options options;
            options.config.baseAddress = w.addon.baseUrl();
            options.config.trustedCertificates = {w.addon.certificatePem()};
            options.identities = DeviceIdentityStore(PlatformSecretStore(w.secrets));
            options.clock = &w.clock;
            options.signedIn = [] { return true; };
            options.maxAnswerBytes = 64;
            return RoamTransport(std::move(options));
        }();
        // The capped transport replaces the limit, so the default is checked separately.
        QCOMPARE(RoamTransport::Options().maxAnswerBytes, 16 * 1024 * 1024);
        // The object takes 12 bytes and 52 spaces fill it up to 64. Spaces after the object are
        // valid JSON, so the 65-byte answer fails for its size alone.
        const QByteArray full = "{\"items\":[]}" + QByteArray(64 - 12, ' ');
        w.roam.failNext(w.path("pull"), PeerReply::json(full + ' '));
        error = failureOf(capped.pull());
        QCOMPARE(error->failure(), RoamFailure::server);
        QCOMPARE(error->message(), QStringLiteral("配置漫游服务的响应过大"));
        w.roam.failNext(w.path("pull"), PeerReply::json(full));
        QVERIFY(syncWait(capped.pull()).items.isEmpty());

        // The first round holds back the whole answer; the second sends the headers and part of
        // the body, then goes quiet.
        for (const bool headersFirst : {false, true}) {
            PeerReply stall = headersFirst ? PeerReply::stalledBody(200, "application/json", "{\"items\"") : PeerReply::json("{}");
            if (!headersFirst)
                stall.delayMs = 600'000;
            w.roam.failNext(w.path("state"), stall);
            const int before = w.addon.peer().requestCount();
            Running running;
            // Started detached because waiting for it here would block the test, which has to move
            // the clock while the request is open.
            startDetached(runInto(w.transport.state(), running));
            // The clock may move only once the request is out. Its arrival does not show that the
            // client has read the headers and the partial body, so the pause below leaves time for
            // that.
            QTRY_COMPARE(w.addon.peer().requestCount(), before + 1);
            QTest::qWait(100);
            // One millisecond short of the limit must leave the request open, and the real pause
            // after it gives a timeout that fires too early the chance to show. The next single
            // millisecond reaches the limit exactly.
            w.clock.advance(RoamTransport::kIdleLimitMs - 1);
            QTest::qWait(50);
            QVERIFY(!*running.finished);
            w.clock.advance(1);
            QTRY_VERIFY(*running.finished);
            QCOMPARE((*running.failure)->failure(), RoamFailure::network);
            QCOMPARE((*running.failure)->message(), QStringLiteral("网络中断，请稍后重试"));
            w.addon.peer().release();
            // The client's clock has moved on by the whole idle limit, so the service is brought
            // back to the same time before the next round sends.
            w.addon.setNowSeconds(w.clock.nowMs() / 1000);
        }
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(kSecret), qPrintable(line));
    }
};

// The transport needs an event loop but no widgets, so the main without a GUI is enough.
LETTRA_TEST_GUILESS_MAIN(tst_roam_transport, TestRoamTransport)
#include "tst_roam_transport.moc"
