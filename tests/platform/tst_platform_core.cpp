// Async primitives, JSON, method channels and the preference/secure stores.
#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/channel/method_channel.h"
#include "platform/json/json.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A value as the codec gives it back: integers as qint64, lists and maps recursively.
QVariant normalised(const QVariant &value)
{
    // The switch looks at the stored type, so a bool or double is not taken for an integer and
    // falls through to the default unchanged. Containers are rebuilt item by item, which widens an
    // int at any depth: {"a": [1, true]} keeps its shape and only the 1 becomes a qint64.
    switch (value.typeId()) {
    case QMetaType::Int: return qint64(value.toInt());
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : value.toList())
            out.append(normalised(item));
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), normalised(it.value()));
        return out;
    }
    default: return value;
    }
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows that its namesake reads with QFETCH. The class has no fields, so every test builds its own
// objects and none relies on another having run first.
class TestPlatformCore : public QObject {
    Q_OBJECT
private slots:
    void cancelTokenCallbacks()
    {
        CancelToken token;
        QStringList seen;
        auto sub = token.onCancel([&](const QString &r) { seen << "a:" + r; });
        auto gone = token.onCancel([&](const QString &) { seen << "b"; });
        // Withdrawn before the token is cancelled, so "b" must not turn up in the list compared
        // below.
        gone.cancel();
        token.cancel("bye");
        // Cancelling is a one-time change: the second call must neither run the listener again nor
        // replace the reason, which stays "bye".
        token.cancel("again");
        QCOMPARE(seen, QStringList{"a:bye"});
        QVERIFY(token.isCancelled());
        QCOMPARE(token.reason(), QString("bye"));
        // Registering on a cancelled token calls back at once.
        bool late = false;
        auto s2 = token.onCancel([&](const QString &) { late = true; });
        QVERIFY(late);
        QVERIFY_THROWS_EXCEPTION(CancelledError, token.throwIfCancelled());
        auto none = CancelToken::none();
        // A token from none() ignores cancel(), so it still reads as not cancelled afterwards.
        none.cancel();
        QVERIFY(!none.isCancelled());
    }

    void streamDeliversAfterTheCallReturns()
    {
        StreamController<int> controller;
        QList<int> a, b;
        auto subA = controller.stream().listen([&](const int &v) { a << v; });
        auto subB = controller.stream().listen([&](const int &v) { b << v; });
        controller.add(1);
        QVERIFY(a.isEmpty()); // posted, not synchronous
        // Runs the posted deliveries. Without it the comparisons below would see lists that are
        // still empty.
        drainEvents();
        QCOMPARE(a, QList<int>{1});
        // Cancelled between the two events, so b stays at {1} while a goes on to {1, 2}.
        subB.cancel();
        controller.add(2);
        drainEvents();
        QCOMPARE(a, (QList<int>{1, 2}));
        QCOMPARE(b, QList<int>{1});
        bool done = false;
        // Joins after both events and ignores values; it is here for the second callback, which
        // reports the end of the stream.
        auto subC = controller.stream().listen([](const int &) {}, [&] { done = true; });
        controller.close();
        // An event added after close() is dropped without an exception, which is why a must still
        // hold just 1 and 2.
        controller.add(3);
        drainEvents();
        QVERIFY(done);
        QCOMPARE(a, (QList<int>{1, 2}));
    }

    void streamNextAwaitsOneEvent()
    {
        StreamController<QString> controller;
        std::optional<QString> got;
        bool finished = false;
        // A coroutine lambda reaches its captures through the closure object, not through the
        // coroutine frame. Holding the closure in a named variable keeps it alive while the
        // coroutine is suspended; invoking a temporary lambda here would leave dangling captures.
        auto task = [&]() -> QCoro::Task<void> {
            got = co_await controller.stream().next();
            finished = true;
        };
        // Started before add(), so that next() is already waiting when the event is sent.
        startDetached(task());
        controller.add("x");
        drainEvents();
        QVERIFY(finished);
        QCOMPARE(got.value(), QString("x"));
        // The first run left this true. Without the reset, the later check would pass even if the
        // second wait never ended.
        finished = false;
        startDetached(task());
        // Closing ends a pending next() with an empty optional instead of leaving the coroutine
        // suspended. Since got still holds "x" from the first run, the last check also proves that
        // it was overwritten.
        controller.close();
        drainEvents();
        QVERIFY(finished);
        QVERIFY(!got.has_value());
    }

    void fakeClockFiresInOrder()
    {
        FakeClock clock(0);
        QStringList fired;
        // Scheduled in the order 3000, 1000, 2000 so that firing by due time differs from firing
        // by registration. Each callback records the clock as it sees it while running.
        auto s1 = clock.schedule(3000, [&] { fired << QString("3@%1").arg(clock.nowMs()); });
        auto s2 = clock.schedule(1000, [&] { fired << QString("1@%1").arg(clock.nowMs()); });
        auto s3 = clock.schedule(2000, [&] { fired << "never"; });
        s3.cancel();
        // Passes 1000 but not 3000. During the callback nowMs() gives the timer's own due time,
        // 1000, and reaches 2500 once the advance is over.
        clock.advance(2500);
        QCOMPARE(fired, QStringList{"1@1000"});
        QCOMPARE(clock.nowMs(), 2500);
        // Moves from 2500 to 3500, past the timer due at 3000. The one due at 2000 was cancelled
        // and leaves no entry.
        clock.advance(1000);
        QCOMPARE(fired, (QStringList{"1@1000", "3@3000"}));

        int ticks = 0;
        auto periodic = clock.every(1000, [&] { ++ticks; });
        // Counting starts at 3500, so the ticks fall at 4500, 5500, 6500, 7500 and 8500. One long
        // advance must deliver all five, including the one exactly at its end.
        clock.advance(5000);
        QCOMPARE(ticks, 5);
        periodic.cancel();
        clock.advance(5000);
        QCOMPARE(ticks, 5);
    }

    void sleepIsCancellable()
    {
        FakeClock clock(0);
        CancelToken token;
        QString outcome;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                // The sleep ends in one of two ways: the clock reaches the due time, or the token
                // is cancelled and CancelledError carries the token's reason.
                co_await clock.sleep(10'000, token);
                outcome = "slept";
            } catch (const CancelledError &e) {
                outcome = "cancelled:" + e.reason();
            }
        };
        startDetached(run());
        clock.advance(5000);
        QVERIFY(outcome.isEmpty());
        // The coroutine resumes inside cancel() itself: the outcome is compared right after it
        // with no drainEvents(), unlike stream events, which are posted.
        token.cancel("stop");
        QCOMPARE(outcome, QString("cancelled:stop"));
        // Emptied so that the next comparison can be met only by the second run.
        outcome.clear();
        startDetached(run()); // token already cancelled: fails at once
        QCOMPARE(outcome, QString("cancelled:stop"));
        // A new token is needed because a cancelled one stays cancelled. The clock stands at 5000,
        // so this sleep is due at 6000, exactly where advance(1000) stops.
        CancelToken live;
        auto run2 = [&]() -> QCoro::Task<void> {
            co_await clock.sleep(1000, live);
            outcome = "slept";
        };
        startDetached(run2());
        clock.advance(1000);
        QCOMPARE(outcome, QString("slept"));
    }

    void jsonParsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray(R"({"a":1})") << true;
        // A bare number, string or null counts as a complete document, not just an object or
        // array.
        QTest::newRow("scalar number") << QByteArray("42") << true;
        QTest::newRow("scalar string") << QByteArray(R"("x")") << true;
        QTest::newRow("null") << QByteArray("null") << true;
        QTest::newRow("truncated") << QByteArray("{\"a\":") << false;
        QTest::newRow("garbage") << QByteArray("<html>") << false;
        // Empty text is an error, not another way to write null.
        QTest::newRow("empty") << QByteArray("") << false;
        // Guards against accepting scalars by wrapping the text in brackets: [1,2] would parse,
        // yet the text holds more than one value.
        QTest::newRow("two values") << QByteArray("1,2") << false;
    }
    void jsonParsing()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        bool threw = false;
        try {
            parseJson(text);
        } catch (const JsonParseError &e) {
            threw = true;
            QVERIFY(!e.message().isEmpty());
        }
        // Checks both directions at once: a valid row must not throw and an invalid one must. An
        // exception of another type is not caught here and fails the test.
        QCOMPARE(threw, !ok);
    }

    void orderedJsonKeepsKeyOrder()
    {
        // The keys are deliberately not in alphabetical order, since QJsonObject sorts its keys
        // and would write a, m, z.
        auto obj = OrderedJson::object({{"z", 1}, {"a", "x\"\n"}, {"m", OrderedJson::array({true, nullptr, 1.5})}});
        obj.insert("z", 2); // replacing keeps the place
        QCOMPARE(obj.toJson(), QByteArray("{\"z\":2,\"a\":\"x\\\"\\n\",\"m\":[true,null,1.5]}"));
        QCOMPARE(jsonQuote(QStringLiteral("中\x01")), QByteArray("\"\xe4\xb8\xad\\u0001\""));
        // Round trip through Qt's values.
        const QJsonValue parsed = parseJson(obj.toJson());
        QCOMPARE(parsed.toObject().value("a").toString(), QString("x\"\n"));
    }

    // Values that JSON text carries exactly must come back unchanged when written again.
    void jsonTextKeepsValues_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        // Going through a double would turn this number into 12345678901234568, so integers have
        // to be kept as integers.
        QTest::newRow("integer above 2^53") << QByteArray("12345678901234567") << QByteArray("12345678901234567");
        // Both ends of the qint64 range. As a double, the upper one would round to 2^63, which no
        // longer fits.
        QTest::newRow("largest 64-bit integer") << QByteArray("[9223372036854775807,-9223372036854775808]")
                                                << QByteArray("[9223372036854775807,-9223372036854775808]");
        // This is 2^53 + 1, the smallest positive integer that a double cannot hold.
        QTest::newRow("integer in an object") << QByteArray(R"({"id":9007199254740993})")
                                              << QByteArray(R"({"id":9007199254740993})");
        QTest::newRow("fractions") << QByteArray("[1.5,-2.25]") << QByteArray("[1.5,-2.25]");
        // Half of a surrogate pair has no valid UTF-8 form, so it must stay an escape. The hex
        // digits come back in upper case, which is why the two columns differ.
        QTest::newRow("lone high surrogate") << QByteArray(R"("a\ud800b")") << QByteArray(R"("a\uD800b")");
        QTest::newRow("lone low surrogate at the end") << QByteArray(R"("\udc00")") << QByteArray(R"("\uDC00")");
        // The two escapes together name U+1F600, which is written as its four UTF-8 bytes rather
        // than as escapes.
        QTest::newRow("surrogate pair stays one character") << QByteArray(R"("\ud83d\ude00")")
                                                            << QByteArray("\"\xf0\x9f\x98\x80\"");
        QTest::newRow("control character") << QByteArray(R"("\u001f")") << QByteArray(R"("\u001f")");
    }
    void jsonTextKeepsValues()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        QCOMPARE(toJsonText(parseJson(text)), written);
        // The written form must be stable: parsing it and writing it again changes nothing, even
        // in rows where it differs from the input.
        QCOMPARE(toJsonText(parseJson(written)), written);
    }

    void codecRoundTrip()
    {
        // The count does not fit in 32 bits. The blob starts with a zero byte, so its length is
        // given explicitly; otherwise the constructor would stop there and yield an empty array.
        QVariantMap map{{"count", qint64(5'000'000'000)}, {"title", QString("邮件")}, {"flag", true},
                        {"ratio", 0.25}, {"blob", QByteArray("\x00\x01", 2)}, {"list", QVariantList{1, QVariant(), "x"}}};
        const QVariant back = StandardCodec::decode(StandardCodec::encode(map));
        const auto m = back.toMap();
        QCOMPARE(m.value("count").toLongLong(), 5'000'000'000LL);
        QCOMPARE(m.value("title").toString(), QString("邮件"));
        QCOMPARE(m.value("ratio").toDouble(), 0.25);
        QCOMPARE(m.value("blob").toByteArray(), QByteArray("\x00\x01", 2));
        // A null inside a list keeps its position and comes back as an invalid QVariant, so the
        // items after it do not shift.
        QVERIFY(!m.value("list").toList().at(1).isValid());
    }

    void codecRejectsBadInput()
    {
        QString why;
        QVERIFY(!StandardCodec::isEncodable(QVariant(QDateTime::currentDateTime()), &why));
        QVERIFY(why.contains("QDateTime"));
        // The explicit length on the last entry keeps its zero bytes, which would otherwise end
        // the array early.
        const QByteArray bad[] = {QByteArray("\x07\x10", 2), QByteArray("\x63"), QByteArray("\x0d\x01\x03\x00\x00\x00\x00\x01", 8)};
        for (const auto &bytes : bad)
            QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decode(bytes));
    }

    // A double is aligned to 8 bytes from the start of the whole message; results and errors
    // carry an envelope byte first, so every offset must decode to the value written.
    void codecResultsWithDoubles_data()
    {
        QTest::addColumn<int>("offset"); // bytes before the double
        // Offsets 0 to 7 cover every remainder modulo 8; an offset of 8 would repeat the alignment
        // of 0.
        for (int offset = 0; offset < 8; ++offset)
            QTest::addRow("double after %d bytes", offset) << offset;
    }
    void codecResultsWithDoubles()
    {
        QFETCH(int, offset);
        QVariantList leading;
        // Each boolean takes one byte, so `offset` of them move the double along.
        for (int i = 0; i < offset; ++i)
            leading.append(i % 2 == 0);
        QVariantList list = leading;
        // The integer between the two doubles means the second one has to be aligned again from
        // wherever the integer ends.
        list << 2.5 << qint64(1) << -0.125;
        const QVariantMap map{{"a", 1.5}, {"list", list}, {"nested", QVariantMap{{"x", 1e300}}}};
        const QVariant values[] = {QVariant(1.5), QVariant(list), QVariant(map)};
        for (const QVariant &value : values) {
            const MethodResult ok = StandardMethodCodec::decodeResult(
                StandardMethodCodec::encodeResult(MethodResult::success(value)));
            QCOMPARE(int(ok.kind), int(MethodResult::Kind::Success));
            QCOMPARE(ok.value, normalised(value));
            // The error code grows with the offset, from one character to eight, so the details
            // after it also start at shifting positions.
            const MethodResult error = StandardMethodCodec::decodeResult(
                StandardMethodCodec::encodeResult(MethodResult::error("E" + QString(offset, 'x'), "m", value)));
            QCOMPARE(int(error.kind), int(MethodResult::Kind::Error));
            QCOMPARE(error.errorCode, "E" + QString(offset, 'x'));
            QCOMPARE(error.errorDetails, normalised(value));
        }
    }

    void codecRefusesTrailingBytes()
    {
        // The list ends in a double so that the cut further down lands inside it: dropping three
        // bytes leaves five of its eight.
        const QByteArray ok = StandardMethodCodec::encodeResult(MethodResult::success(QVariantList{1, 2.5}));
        // Even a single zero byte, which could pass for padding, must be refused.
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::decodeResult(ok + QByteArray(1, '\0')));
        const QByteArray error = StandardMethodCodec::encodeResult(MethodResult::error("E", "m"));
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::decodeResult(error + "x"));
        // A result cut inside its double is refused as well.
        QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::decodeResult(ok.chopped(3)));
    }

    void methodChannelCalls()
    {
        BinaryMessenger messenger;
        // Both channels share a name and a messenger, so calls made on app reach the handler set
        // on host.
        MethodChannel host("test/window", &messenger);
        MethodChannel app("test/window", &messenger);
        QVariant received;
        // The kind of result decides what the caller sees: success returns the value, error raises
        // PlatformException and notImplemented raises MissingMethodException.
        host.setMethodCallHandler([&](const MethodCall &call) {
            if (call.method == "echo") {
                received = call.arguments;
                return MethodResult::success(call.argumentMap().value("v"));
            }
            if (call.method == "fail")
                return MethodResult::error("E", "boom");
            return MethodResult::notImplemented();
        });

        QVariant value = syncWait(app.invokeMethod("echo", QVariantMap{{"v", 7}}));
        QCOMPARE(value.toLongLong(), 7LL);
        QCOMPARE(received.toMap().value("v").toLongLong(), 7LL);
        QVERIFY_THROWS_EXCEPTION(PlatformException, syncWait(app.invokeMethod("fail")));
        // Method names are case-sensitive, so "Echo" misses the "echo" branch and ends at
        // notImplemented.
        QVERIFY_THROWS_EXCEPTION(MissingMethodException, syncWait(app.invokeMethod("Echo")));
        // An argument the codec cannot carry is a clear error, not a crash.
        try {
            syncWait(app.invokeMethod("echo", QVariant::fromValue(QDateTime::currentDateTime())));
            // Reached only if nothing was thrown; it fails the test, so a missing error cannot
            // pass unnoticed.
            QFAIL("expected an error");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QString("bad_arguments"));
        }
        // Nobody serving a channel: the call returns normally.
        MethodChannel lonely("test/nobody", &messenger);
        // The result is an invalid QVariant. This differs from an unknown method on a served
        // channel, which throws.
        QVERIFY(!syncWait(lonely.invokeMethod("anything")).isValid());
    }

    void filePreferences()
    {
        QTemporaryDir dir;
        // The directory "sub" does not exist yet in the fresh temporary directory, so the backend
        // has to create it.
        const QString path = dir.filePath("sub/prefs.json");
        {
            // The inner scope destroys this backend before a second one opens the path, so the
            // values checked below come from disk, not memory.
            JsonFilePreferenceBackend prefs(path);
            prefs.setInt("tm_poll_seconds", 300);
            prefs.setString("tm_locale", "en");
            prefs.setStringList("list", {"a", "b"});
            prefs.setBool("flag", true);
            prefs.setDouble("ratio", 0.5);
            prefs.setString("gone", "x");
            prefs.remove("gone");
        }
        JsonFilePreferenceBackend prefs(path);
        QCOMPARE(prefs.getInt("tm_poll_seconds").value(), 300);
        QCOMPARE(prefs.getString("tm_locale").value(), QString("en"));
        QCOMPARE(prefs.getStringList("list").value(), (QStringList{"a", "b"}));
        QCOMPARE(prefs.getBool("flag").value(), true);
        QCOMPARE(prefs.getDouble("ratio").value(), 0.5);
        QVERIFY(!prefs.contains("gone"));
        // A read of another type gives nothing.
        QVERIFY(!prefs.getBool("tm_locale").has_value());
        // The stored 0.5 is not truncated to 0; a mismatched type reads as absent.
        QVERIFY(!prefs.getInt("ratio").has_value());
    }

    void corruptPreferenceFileIsKeptAside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("prefs.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{not json");
        // Flushes the buffered text, since the backend opens the same path next and must find it
        // there.
        f.close();
        // Unreadable content does not stop construction: the store starts empty, and a file with
        // the suffix ".corrupt" appears beside it.
        JsonFilePreferenceBackend prefs(path);
        QVERIFY(prefs.keys().isEmpty());
        QVERIFY(QFile::exists(path + ".corrupt"));
        prefs.setInt("a", 1);
        // The first backend is still alive here, so a second one can read the value only if
        // setInt() has already written it to disk.
        QCOMPARE(JsonFilePreferenceBackend(path).getInt("a").value(), 1);
    }

    void failingWritesRaise()
    {
        MemoryPreferenceBackend prefs;
        prefs.setInt("a", 1);
        prefs.failWrites(true);
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, prefs.setInt("a", 2));
        // The failed write must leave the old value: reading 2 here would mean memory had changed
        // although the write raised an error.
        QCOMPARE(prefs.getInt("a").value(), 1);
    }

    void secureStores()
    {
        MemorySecureStore mem;
        syncWait(mem.write("token_1", "secret"));
        QCOMPARE(syncWait(mem.read("token_1")).value(), QString("secret"));
        syncWait(mem.remove("token_1"));
        // A missing key gives an empty optional, not an error.
        QVERIFY(!syncWait(mem.read("token_1")).has_value());

        FailingSecureStore failing;
        try {
            syncWait(failing.write("k", "the-value"));
            QFAIL("expected a failure");
        } catch (const SecureStoreError &e) {
            // Error text may be logged or shown, so it must not carry the secret that was being
            // written.
            QVERIFY(!e.message().contains("the-value"));
        }
        // A store that cannot be read raises an error rather than returning empty, so callers can
        // tell it from a missing key.
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, syncWait(failing.read("k")));
    }

    // Without a keyring on the session bus the keychain fails at once, naming why, and asks
    // again at every call (no answer is kept: a keyring started later is found).
    void keychainAsksForTheKeyringAtEveryCall()
    {
        int asked = 0;
        // The callback returns the reason the keyring cannot be used. Here it gives one each time
        // and counts how often it is asked.
        KeychainSecureStore keychain(QStringLiteral("lettra-test"), 1000, [&asked]() -> std::optional<QString> {
            ++asked;
            return QStringLiteral("no keyring is running");
        });
        QStringList messages;
        // One pass for each operation: read, write, then remove.
        for (int call = 0; call < 3; ++call) {
            try {
                if (call == 0)
                    syncWait(keychain.read(QStringLiteral("k")));
                else if (call == 1)
                    syncWait(keychain.write(QStringLiteral("k"), QStringLiteral("the-value")));
                else
                    syncWait(keychain.remove(QStringLiteral("k")));
                QFAIL("expected a failure");
            } catch (const SecureStoreError &e) {
                messages << e.message();
            }
        }
        // Each message joins the operation with the callback's reason. Note that remove() is
        // reported as "delete", and that the value passed to write() does not appear.
        QCOMPARE(messages, (QStringList{QStringLiteral("read failed: no keyring is running"),
                                        QStringLiteral("write failed: no keyring is running"),
                                        QStringLiteral("delete failed: no keyring is running")}));
        // Three calls, three questions: a remembered answer would leave this at 1.
        QCOMPARE(asked, 3);
    }
};

// Q_OBJECT is used in a .cpp file, so the matching .moc file must be included after the class for
// its meta-object code to be built.
LETTRA_TEST_GUILESS_MAIN(tst_platform_core, TestPlatformCore)
#include "tst_platform_core.moc"
