// The draft transport against the add-on's fake service: signed requests of the right shape,
// every status mapped to its failure, nothing sent without a session or identity, the idle
// limit on the fake clock and the answer caps.
#include "draft_world.h"

#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QJsonDocument>
#include <QTest>

using namespace tavrin;

// Lets the optional travel through QVariant, which addColumn and QFETCH need. It specialises a
// template and so has to stand at file scope.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TstDraftSyncTransport : public QObject {
    Q_OBJECT

private slots:
    // Each row is one canned answer and the failure it must become. Column names and types have to
    // match the QFETCH lines of the test.
    void statusesMapToFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter");
        // The enum is carried as an int, which needs no metatype; `f` converts it in each row.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<qint64>>("wait");
        const auto f = [](DraftSyncFailure failure) { return int(failure); };
        const std::optional<qint64> none;
        QTest::newRow("401") << 401 << QByteArray() << QByteArray() << f(DraftSyncFailure::auth)
                             << QStringLiteral("设备授权失效，请重新登录账号") << none;
        // This code makes a 403 an auth failure; a 403 with another code is an ordinary
        // badRequest, as the "403 message" row shows.
        QTest::newRow("403 device revoked") << 403 << QByteArray(R"({"code":"device_revoked","message":"设备已移除"})")
                                            << QByteArray() << f(DraftSyncFailure::auth)
                                            << QStringLiteral("设备授权失效，请重新登录账号") << none;
        // A 413 has two meanings, told apart by the code in the JSON body. An empty body, another
        // code, or the bare words without JSON all fall back to tooLarge.
        QTest::newRow("413 quota") << 413 << QByteArray(R"({"code":"quota_exceeded"})") << QByteArray()
                                   << f(DraftSyncFailure::quotaExceeded) << QStringLiteral("云草稿附件配额已满") << none;
        QTest::newRow("413 other code") << 413 << QByteArray(R"({"code":"payload_too_large"})") << QByteArray()
                                        << f(DraftSyncFailure::tooLarge) << QStringLiteral("请求超过大小上限") << none;
        QTest::newRow("413 empty") << 413 << QByteArray() << QByteArray() << f(DraftSyncFailure::tooLarge)
                                   << QStringLiteral("请求超过大小上限") << none;
        QTest::newRow("413 not json") << 413 << QByteArray("quota_exceeded") << QByteArray()
                                      << f(DraftSyncFailure::tooLarge) << QStringLiteral("请求超过大小上限") << none;
        QTest::newRow("429 seven") << 429 << QByteArray() << QByteArray("7") << f(DraftSyncFailure::rateLimited)
                                   << QStringLiteral("请求太频繁，请稍后再试") << std::optional<qint64>(7);
        // Blanks around the number are ignored, and 0 is a real value, different from no value at
        // all.
        QTest::newRow("429 zero with blanks") << 429 << QByteArray() << QByteArray(" 0 ") << f(DraftSyncFailure::rateLimited)
                                              << QStringLiteral("请求太频繁，请稍后再试") << std::optional<qint64>(0);
        // Only a whole number of seconds from 0 up counts. A negative number, a word, or the date
        // form that HTTP also permits gives no wait, but the failure is still rateLimited.
        QTest::newRow("429 negative") << 429 << QByteArray() << QByteArray("-1") << f(DraftSyncFailure::rateLimited)
                                      << QStringLiteral("请求太频繁，请稍后再试") << none;
        QTest::newRow("429 date") << 429 << QByteArray() << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT")
                                  << f(DraftSyncFailure::rateLimited) << QStringLiteral("请求太频繁，请稍后再试") << none;
        QTest::newRow("429 word") << 429 << QByteArray() << QByteArray("soon") << f(DraftSyncFailure::rateLimited)
                                  << QStringLiteral("请求太频繁，请稍后再试") << none;
        // A success status, yet not the one this call expects, so it counts as a server fault and
        // not as an empty answer.
        QTest::newRow("204") << 204 << QByteArray() << QByteArray() << f(DraftSyncFailure::server)
                             << QStringLiteral("服务端返回了意外状态（HTTP 204）") << none;
        // A message of blanks counts as none and the text with the status is used. A code that is
        // a number must not upset the parsing either.
        QTest::newRow("400 blank message") << 400 << QByteArray(R"({"code":5,"message":"   "})") << QByteArray()
                                           << f(DraftSyncFailure::badRequest) << QStringLiteral("请求不被服务端接受（HTTP 400）") << none;
        // The service's own message is shown, trimmed of its outer blanks.
        QTest::newRow("403 message") << 403 << QByteArray(R"({"code":"forbidden","message":"  不允许  "})") << QByteArray()
                                     << f(DraftSyncFailure::badRequest) << QStringLiteral("不允许") << none;
        QTest::newRow("402 no body") << 402 << QByteArray() << QByteArray() << f(DraftSyncFailure::badRequest)
                                     << QStringLiteral("请求不被服务端接受（HTTP 402）") << none;
        // 5xx answers count as network failures, like an unreachable service, and not as `server`,
        // which stands for answers that make no sense.
        QTest::newRow("500") << 500 << QByteArray() << QByteArray() << f(DraftSyncFailure::network)
                             << QStringLiteral("云草稿服务暂时不可用（HTTP 500）") << none;
        QTest::newRow("503") << 503 << QByteArray("{}") << QByteArray() << f(DraftSyncFailure::network)
                             << QStringLiteral("云草稿服务暂时不可用（HTTP 503）") << none;
        // Valid JSON is not enough: the answer has to be an object, so an array or a string fails
        // just like broken text.
        QTest::newRow("200 array") << 200 << QByteArray("[]") << QByteArray() << f(DraftSyncFailure::server)
                                   << QStringLiteral("云草稿服务的响应格式不认识") << none;
        QTest::newRow("200 string") << 200 << QByteArray("\"ok\"") << QByteArray() << f(DraftSyncFailure::server)
                                    << QStringLiteral("云草稿服务的响应格式不认识") << none;
        QTest::newRow("200 broken") << 200 << QByteArray("{\"a\":") << QByteArray() << f(DraftSyncFailure::server)
                                    << QStringLiteral("云草稿服务的响应格式不认识") << none;
    }

    void statusesMapToFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, failure);
        QFETCH(QString, message);
        QFETCH(std::optional<qint64>, wait);
        DraftWorld world;
        PeerReply reply = PeerReply::json(body, status);
        // An empty column means that no header is sent, which is a different case from a header
        // without a value.
        if (!retryAfter.isEmpty())
            reply.withHeader("retry-after", retryAfter);
        // state() stands for all calls here. The queued reply is used once, so the next request to
        // this path gets the real route again.
        world.drafts.failNext(QStringLiteral("/v1/drafts/state"), reply);
        if (status == 401) // a refusal counts once a freshly signed repeat meets it too
            world.drafts.failNext(QStringLiteral("/v1/drafts/state"), reply);
        const std::optional<DraftSyncException> error = failureOf<DraftSyncException>(world.transport()->state());
        QVERIFY(error);
        QCOMPARE(int(error->failure()), failure);
        QCOMPARE(error->message(), message);
        QCOMPARE(error->retryAfter(), wait);
        // Every `auth` answer is the service's own refusal of this device.
        QCOMPARE(error->refusedByService(), error->failure() == DraftSyncFailure::auth);
        // The fake service had nothing to object to in the request itself, so the failure comes
        // from the queued answer and not from a bad signature.
        QVERIFY(world.service.lastRefusal().isEmpty());
    }

    void redirectsAreNotFollowed()
    {
        DraftWorld world;
        // The target is a real route, so a client that followed the redirect would get a good
        // answer and the test would fail at the missing error.
        world.drafts.failNext(QStringLiteral("/v1/drafts/changes"), PeerReply::redirect("/v1/drafts/state"));
        const std::optional<DraftSyncException> error = failureOf<DraftSyncException>(world.transport()->changes("pk", 0, ""));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftSyncFailure::server);
        QCOMPARE(error->message(), QStringLiteral("服务端返回了意外状态（HTTP 302）"));
        // The first hop is answered with the failure and the target never hears of it.
        QCOMPARE(world.requestsTo(QStringLiteral("/v1/drafts/state")), 0);
    }

    void nothingIsSentWithoutSessionOrIdentity()
    {
        {
            DraftWorld world;
            // The transport asks through a callback, so changing the flag takes effect without
            // building a new transport.
            world.signedIn = false;
            const auto error = failureOf<DraftSyncException>(world.transport()->push({{"u", 0, 1, 1, false, "s", {}, "b", {}}}, "pk"));
            QVERIFY(error);
            QCOMPARE(error->failure(), DraftSyncFailure::auth);
            QCOMPARE(error->message(), QStringLiteral("未登录或设备凭证缺失"));
            // Found here, not said by the service: no reason to end the account's session.
            QVERIFY(!error->refusedByService());
            QCOMPARE(world.requestsTo(), 0);
        }
        {
            // The service knows this device but the secure store is empty, so being signed in
            // alone is not enough.
            DraftWorld world(false);
            // A key of 64 hex digits has the right shape, so the missing identity and not the
            // argument is the cause.
            const auto error = failureOf<DraftSyncException>(world.transport()->downloadAttachment(QString(64, QLatin1Char('a'))));
            QVERIFY(error);
            QCOMPARE(error->failure(), DraftSyncFailure::auth);
            QCOMPARE(error->message(), QStringLiteral("未登录或设备凭证缺失"));
            // Found here, not said by the service: no reason to end the account's session.
            QVERIFY(!error->refusedByService());
            QCOMPARE(world.requestsTo(), 0);
        }
    }

    void requestsHaveTheirShape()
    {
        // Compared byte by byte, so the order of the fields counts as well. QJsonObject sorts its
        // keys and would put "limit" first.
        QCOMPARE(DraftSyncTransport::changesBody("pk", 41, "u-1"),
                 QByteArray(R"({"profileKey":"pk","sinceSeq":41,"sinceUid":"u-1","limit":100})"));
        // With nothing to push, the items array is present and empty rather than left out.
        QCOMPARE(DraftSyncTransport::pushBody({}, "pk"), QByteArray(R"({"profileKey":"pk","items":[]})"));

        DraftWorld world;
        auto transport = world.transport();
        const DraftStateInfo state = syncWait(transport->state());
        // 100 MiB, or 104857600 bytes, is what the fake service announces by default.
        QCOMPARE(state.quota.quotaBytes, 100LL * 1024 * 1024);
        PeerRequest sent = world.service.peer().lastRequest();
        // The call has no arguments but still sends an empty JSON object, with the matching
        // content type.
        QCOMPARE(sent.body, QByteArray("{}"));
        QCOMPARE(sent.header("content-type"), QStringLiteral("application/json"));
        QCOMPARE(sent.header("x-tavrin-device"), DraftWorld::kDeviceId);

        syncWait(transport->changes("pk", 41, "u-1"));
        // The bytes on the wire equal those of changesBody() above, so checking the static
        // function says something about real requests.
        QCOMPARE(world.service.peer().lastRequest().body,
                 QByteArray(R"({"profileKey":"pk","sinceSeq":41,"sinceUid":"u-1","limit":100})"));

        const QByteArray bytes("attachment bytes");
        const QString key = FakeDraftRoutes::keyOf(bytes);
        // The bytes go as the raw body; type and size travel in headers and the key in the path.
        const DraftAttachmentAck ack = syncWait(transport->uploadAttachment(bytes, "text/plain", key));
        QCOMPARE(ack, (DraftAttachmentAck{key, bytes.size(), false}));
        sent = world.service.peer().lastRequest();
        QCOMPARE(sent.path, QStringLiteral("/v1/drafts/attachments/") + key);
        QCOMPARE(sent.header("content-type"), QStringLiteral("text/plain"));
        QCOMPARE(sent.header("x-tavrin-att-size"), QString::number(bytes.size()));
        // The same content again is accepted without an error and flagged as already held, so
        // repeating an upload does no harm.
        QCOMPARE(syncWait(transport->uploadAttachment(bytes, "text/plain", key)).dedup, true);

        // The second argument caps the answer; a cap equal to the size is enough.
        const DraftAttachmentBlob blob = syncWait(transport->downloadAttachment(key, bytes.size()));
        QCOMPARE(blob.bytes, bytes);
        // Only the start is compared, since a server may add a charset to the type.
        QVERIFY(blob.contentType && blob.contentType->startsWith(QLatin1String("text/plain")));
        // A download sends no body at all, not even the empty object that state() sends.
        QCOMPARE(world.service.peer().lastRequest().body, QByteArray());
        QVERIFY(world.service.lastRefusal().isEmpty());
    }

    void pushesAreAcceptedConflictedOrMissing()
    {
        DraftWorld world;
        auto transport = world.transport();
        // The second field is the base revision; 0 means that the service has no such draft yet,
        // and accepting it makes revision 1.
        const DraftPushItem created{"u1", 0, 1, 1000, false, "S", {"a@x"}, "B", {}};
        DraftPushResponse answer = syncWait(transport->push({created}, "pk"));
        QCOMPARE(answer.accepted.size(), 1);
        QCOMPARE(answer.accepted[0].rev, 1);
        // A stale base revision and an unknown draft with a base revision.
        const DraftPushItem stale{"u1", 0, 1, 2000, false, "S2", {}, "B2", {}};
        const DraftPushItem unknown{"u2", 3, 4, 2000, false, "", {}, "", {}};
        answer = syncWait(transport->push({stale, unknown}, "pk"));
        QVERIFY(answer.accepted.isEmpty());
        QCOMPARE(answer.conflicts.size(), 1);
        // A conflict brings the service's own revision and content, here subject "S" and not the
        // pushed "S2", so the caller can settle it without another request.
        QCOMPARE(answer.conflicts[0].serverRev, 1);
        QCOMPARE(answer.conflicts[0].subject, QStringLiteral("S"));
        // Base 3 claims a draft the service does not hold, so it is reported as missing and not
        // created.
        QCOMPARE(answer.missing, (QList<DraftMissing>{{"u2", 0}}));
        QVERIFY(!answer.quota.isZero());

        const DraftChangesPage page = syncWait(transport->changes("pk", 0, ""));
        // Only u1 is listed: neither the conflicting nor the missing item left anything on the
        // service.
        QCOMPARE(page.items.size(), 1);
        QCOMPARE(page.items[0].uid, QStringLiteral("u1"));
        // The cursor is the sequence number and uid of the last item, which is what the next
        // changes() call passes on.
        QCOMPARE(page.cursor, (std::optional<DraftCursor>(DraftCursor{page.items[0].seq, "u1"})));
        QVERIFY(!page.hasMore);
    }

    // A signed request whose connection closes without an answer goes out once: sent again it
    // would carry a used nonce, be refused with 401 and read as a signed-out device.
    void aSignedRequestClosedWithoutAnswerIsSentOnce_data()
    {
        // Both kinds are tried because an HTTP client may treat a request with a body differently
        // from one without when it decides whether to repeat it.
        QTest::addColumn<bool>("withBody");
        QTest::newRow("push, with a body") << true;
        QTest::newRow("attachment download, without a body") << false;
    }

    void aSignedRequestClosedWithoutAnswerIsSentOnce()
    {
        QFETCH(bool, withBody);
        DraftWorld world;
        auto transport = world.transport();
        const QByteArray bytes("attachment bytes");
        const QString key = FakeDraftRoutes::keyOf(bytes);
        syncWait(transport->uploadAttachment(bytes, "text/plain", key)); // then over a kept-alive connection
        const QString path = withBody ? QStringLiteral("/v1/drafts/push") : QStringLiteral("/v1/drafts/attachments/") + key + QStringLiteral("/get");
        // Tied to the path and used up by one request, so the upload before and the repeat at the
        // end are not affected.
        world.service.setFault(path, FakeAddonService::Fault::CloseWithoutAnswer);
        const DraftPushItem created{"u1", 0, 1, 1000, false, "S", {"a@x"}, "B", {}};
        const auto error = withBody ? failureOf<DraftSyncException>(transport->push({created}, "pk"))
                                    : failureOf<DraftSyncException>(transport->downloadAttachment(key, bytes.size()));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftSyncFailure::network);
        // Real time, because a repeat by the network layer could arrive a little after the
        // failure; counting at once might miss it.
        QTest::qWait(300);
        QCOMPARE(world.requestsTo(path), 1);
        // A repeat with the same nonce would have been refused and would show up here.
        QVERIFY(world.service.lastRefusal().isEmpty());
        // A new call is signed afresh and goes through, so the failure leaves neither the
        // transport nor the nonce check stuck.
        if (withBody)
            QCOMPARE(syncWait(transport->push({created}, "pk")).accepted.size(), 1);
        else
            QCOMPARE(syncWait(transport->downloadAttachment(key, bytes.size())).bytes, bytes);
    }

    // A request refused once (a nonce the service saw before, as when something sent it twice)
    // is signed afresh and sent again; it is no sign-out.
    void aSingleRefusalIsConfirmedWithAFreshNonce()
    {
        DraftWorld world;
        // One refusal only. The second request meets the real route, which checks its signature,
        // so the repeat has to be properly signed.
        world.drafts.failNext(QStringLiteral("/v1/drafts/state"), PeerReply::json(R"({"error":{"code":"unauthorized"}})", 401));
        // Would throw if the first 401 were passed on to the caller.
        syncWait(world.transport()->state());
        const QList<PeerRequest> seen = world.service.peer().requests();
        QCOMPARE(seen.size(), 2);
        // The same nonce would be refused a second time, and a harmless repeat would then read as
        // a lost authorisation.
        QVERIFY(seen[0].header("x-tavrin-nonce") != seen[1].header("x-tavrin-nonce"));
    }

    // A push whose answer was lost after the service applied it, sent again with its key, is
    // accepted with the revision it made; the same base with other content still conflicts.
    void aPushSentAgainIsKnownByItsKey()
    {
        DraftWorld world;
        auto transport = world.transport();
        DraftPushItem created{"u1", 0, 1, 1000, false, "S", {"a@x"}, "B", {}};
        // The key is computed from the item and the profile, and set before the first attempt so
        // that the second carries the same one.
        created.pushKey = created.keyFor("pk");
        world.service.setFault(QStringLiteral("/v1/drafts/push"), FakeAddonService::Fault::CutAfterApplying);
        const auto error = failureOf<DraftSyncException>(transport->push({created}, "pk"));
        QVERIFY(error);
        // To the caller this looks like a push that never arrived, although the next line finds
        // the draft stored.
        QCOMPARE(error->failure(), DraftSyncFailure::network);
        QCOMPARE(world.drafts.drafts("pk").size(), 1);

        DraftPushResponse answer = syncWait(transport->push({created}, "pk"));
        QCOMPARE(answer.accepted.size(), 1);
        // Still revision 1: the repeat is recognised and not applied again. Without the key, base
        // 0 against revision 1 would be a conflict, as in the push test above.
        QCOMPARE(answer.accepted[0].rev, 1);
        QVERIFY(answer.conflicts.isEmpty());
        QCOMPARE(world.drafts.draft("pk", "u1")->rev, 1);

        // The copy still holds the old key, so it has to be computed again after the body changes.
        // Otherwise the service would take the new text for the push it already knows.
        DraftPushItem other = created;
        other.body = QStringLiteral("B2");
        other.pushKey = other.keyFor("pk");
        QVERIFY(other.pushKey != created.pushKey);
        answer = syncWait(transport->push({other}, "pk"));
        QVERIFY(answer.accepted.isEmpty());
        QCOMPARE(answer.conflicts.size(), 1);
    }

    void unreachableServiceIsANetworkFailure()
    {
        DraftWorld world;
        // Nothing listens on this port, so the connection itself fails and no HTTP status is
        // involved.
        const auto error = failureOf<DraftSyncException>(world.transport(QStringLiteral("http://127.0.0.1:%1").arg(closedLocalPort()))->state());
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftSyncFailure::network);
        QCOMPARE(error->message(), QStringLiteral("连不上云草稿服务，请检查网络后重试"));
    }

    void thirtySecondsWithoutBytesEndTheRequest()
    {
        DraftWorld world;
        // Sends status 200 and the first bytes of the body and then falls silent, so the request
        // is past its headers when it stalls.
        world.drafts.failNext(QStringLiteral("/v1/drafts/state"), PeerReply::stalledBody(200, "application/json", "{\"dr"));
        auto transport = world.transport();
        std::optional<DraftSyncException> error;
        bool done = false;
        // Runs detached so that the test can move the clock while the request waits; syncWait
        // would block here. Everything is passed as a parameter because parameters are copied into
        // the coroutine's frame, whereas captures would die with the temporary lambda at the end
        // of this statement. `error` and `done` have to outlive the request.
        startDetached([](std::shared_ptr<DraftSyncTransport> transport, std::optional<DraftSyncException> *error,
                         bool *done) -> QCoro::Task<void> {
            try {
                auto asking = transport->state();
                co_await std::move(asking);
            } catch (const DraftSyncException &failure) {
                *error = failure;
            }
            *done = true;
        }(transport, &error, &done));
        // The clock may move only once the request has arrived, or seconds would pass before it
        // was under way.
        QVERIFY(world.service.peer().waitForRequests(1));
        // Second by second on the fake clock: the request never ends before 30 s passed.
        int seconds = 0;
        // The bound of 200 makes a missing limit fail the test instead of hanging it.
        while (!done && seconds < 200) {
            world.clock.advance(1000);
            ++seconds;
            // A few real milliseconds let the event loop deliver bytes and run what the fake clock
            // made due.
            QTest::qWait(5);
        }
        QVERIFY(done);
        // Only the lower bound is exact: the first bytes may arrive some ticks in, and an idle
        // limit counts from the last byte.
        QVERIFY(seconds >= 30);
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftSyncFailure::network);
        QCOMPARE(error->message(), QStringLiteral("网络中断，请稍后重试"));
        world.service.peer().release();
    }

    void answersOverTheirCapFail()
    {
        DraftWorld world;
        const QByteArray bytes(4096, 'x');
        const QString key = world.drafts.putAttachment(bytes);
        auto transport = world.transport();
        // One byte below the size fails and the exact size passes further down, so the cap itself
        // is still allowed.
        auto error = failureOf<DraftSyncException>(transport->downloadAttachment(key, 4095));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftSyncFailure::tooLarge);
        QCOMPARE(syncWait(transport->downloadAttachment(key, 4096)).bytes.size(), 4096);

        DraftSyncTransport::Options options = world.options();
        // The answer queued below is 121 bytes of valid JSON with status 200, so its length alone
        // makes it fail.
        options.maxJsonBytes = 64;
        DraftSyncTransport small(options);
        world.drafts.failNext(QStringLiteral("/v1/drafts/state"), PeerReply::json("{\"drafts\":1,\"pad\":\"" + QByteArray(100, 'p') + "\"}"));
        error = failureOf<DraftSyncException>(small.state());
        QVERIFY(error);
        // An oversized JSON answer counts as a server fault, whereas an oversized attachment is
        // tooLarge, because only there did the caller choose the limit.
        QCOMPARE(error->failure(), DraftSyncFailure::server);
    }

    void textForms()
    {
        QCOMPARE(draftSyncFailureText(DraftSyncFailure::quotaExceeded), QStringLiteral("DraftSyncFailure.quotaExceeded"));
        // The exception's text uses the bare name of the failure, without the "DraftSyncFailure."
        // that the function above puts in front.
        QCOMPARE(DraftSyncException(DraftSyncFailure::rateLimited, "m", 7).toString(),
                 QStringLiteral("DraftSyncException(rateLimited: m, retry-after: 7s)"));
        // A wait belongs to rateLimited only; given with another failure it is dropped, so callers
        // can rely on its presence.
        QCOMPARE(DraftSyncException(DraftSyncFailure::network, "m", 7).retryAfter(), std::nullopt);
    }
};

// Needs no GUI, but the waits and the fake service rely on a running Qt event loop.
LETTRA_TEST_GUILESS_MAIN(tst_draft_sync_transport, TstDraftSyncTransport)
#include "tst_draft_sync_transport.moc"
