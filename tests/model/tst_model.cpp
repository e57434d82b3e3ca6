// Shared model: value utilities, tolerant JSON readers, capabilities, the send check, MIME
// kinds, error kinds, the new-mail bus and the badge call.
#include "core/error/app_exception.h"
#include "core/model/instance_capabilities.h"
#include "core/model/mail_folder.h"
#include "core/model/mail_ref.h"
#include "core/model/mailbox_account.h"
#include "core/model/profile.h"
#include "core/notify/icon_badge.h"
#include "core/notify/new_mail_bus.h"
#include "core/util/email_address.h"
#include "core/util/json_utils.h"
#include "core/util/time_utils.h"
#include "core/util/url_utils.h"
#include "data/models/mail_page.h"
#include "data/models/send_payload.h"
#include "data/models/send_quota.h"
#include "data/models/user_info.h"
#include "data/models/website_config.h"
#include "features/attachment/attachment_mime.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/channel/method_channel.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"
#include "support/metatypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <unordered_set>

// Feeds fixed inputs to the JSON readers, value types, send check, MIME lookup, mail bus and badge
// call, and compares the results with exact expected values. Most checks come in pairs: Qt Test
// runs the _data slot to fill a table, then runs the slot of the same name once per row, with
// QFETCH or QTEST pulling columns by name and type. The test class has no fields, so slots share
// nothing and can run alone or in any order. Where delivery is asynchronous, a slot must drain
// events or wait on the result before it checks anything.
Q_DECLARE_METATYPE(QJsonValue)

namespace {

// Accepts any top-level JSON value, scalars such as 42 or 4.5 included, so a row can hand a reader
// exactly the kind it would get from inside a larger document.
QJsonValue json(const char *text)
{
    return parseJson(QByteArray(text));
}

// Text whose top level is not an object turns into an empty object here instead of an error. A
// typo in a test literal would therefore show up as missing keys in the checks that follow.
QJsonObject obj(const char *text)
{
    return parseJson(QByteArray(text)).toObject();
}

// The time is pinned to UTC so that expected values don't depend on the zone of the machine
// running the tests. Milliseconds can't be given; rows that need them build the QDateTime
// themselves.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Every JSON kind, for the readers that must never throw.
void addEveryJsonKind()
{
    // This makes a single column with no expected value: the slot that uses it checks that nothing
    // is thrown, not what comes back.
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    // Undefined is what QJsonObject::value() returns for a missing key, so it is a separate case
    // from an explicit null.
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("bool") << QJsonValue(true);
    QTest::newRow("integer") << json("42");
    QTest::newRow("double") << json("4.5");
    // 1e300 lies far outside the 64-bit integer range. A plain C++ cast of it is undefined
    // behaviour, so a reader has to bound the value before converting.
    QTest::newRow("huge double") << json("1e300");
    QTest::newRow("string") << QJsonValue(QStringLiteral("text"));
    QTest::newRow("empty string") << QJsonValue(QString());
    QTest::newRow("array") << json("[1, \"a\", null, {}, []]");
    QTest::newRow("object") << json("{\"a\": 1}");
    // The keys are ones the readers look for, but each holds the wrong kind: an array as emailId,
    // an object as createTime, a number as latestEmail. The rows above stop at the outer kind;
    // this one takes the readers on into their nested fields.
    QTest::newRow("object of wrong shapes")
        << json("{\"emailId\": [], \"recipient\": {\"address\": []}, \"attList\": [1, {\"size\": {}}],"
                " \"createTime\": {}, \"list\": \"x\", \"total\": [], \"latestEmail\": 5, \"role\": \"admin\","
                " \"account\": [], \"permKeys\": {}, \"domainList\": 3, \"hasStar\": 1, \"probedAt\": []}");
}

} // namespace

class TestModel : public QObject {
    Q_OBJECT
private slots:
    // ---- JsonUtils ----------------------------------------------------------------------

    // Examples from the value utilities' edge cases.
    void intValueReading_data()
    {
        // The table fixes three separate outcomes: a usable value is converted, an unusable one
        // gives the fallback, and an out-of-range number is clamped. The fallback differs from a
        // plausible result in each row that expects it, so the two can't be confused.
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("fallback");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("text 42") << QJsonValue("42") << qint64(-1) << qint64(42);
        // Text has to be a whole integer to count, so "4.2" gives the fallback -1, while the JSON
        // number 4.9 in the next row is cut to 4. Parsing text through a double would break this
        // row.
        QTest::newRow("text 4.2 gives the fallback") << QJsonValue("4.2") << qint64(-1) << qint64(-1);
        QTest::newRow("4.9 truncates") << json("4.9") << qint64(-1) << qint64(4);
        QTest::newRow("-4.9 truncates toward zero") << json("-4.9") << qint64(-1) << qint64(-4);
        QTest::newRow("true") << QJsonValue(true) << qint64(-1) << qint64(1);
        QTest::newRow("false") << QJsonValue(false) << qint64(-1) << qint64(0);
        // An explicit null and a missing key both end at the fallback 7, so callers of intValue
        // can't tell the two apart.
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(7) << qint64(7);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << qint64(7) << qint64(7);
        // 9007199254740993 is 2^53 + 1, the first positive integer a double can't hold. If the
        // parser or the reader went through double, the id would come back as 9007199254740992 and
        // point at another mail.
        QTest::newRow("64-bit id") << json("9007199254740993") << qint64(0) << qint64(9007199254740993LL);
        QTest::newRow("text with sign and blanks") << QJsonValue(" -12 ") << qint64(0) << qint64(-12);
        // Twenty nines exceed the 64-bit maximum of about 9.22e18. Oversized text counts as
        // unreadable and gives the fallback 3, unlike the oversized number in the next row, which
        // is clamped to the maximum.
        QTest::newRow("text too big for 64 bits") << QJsonValue("99999999999999999999") << qint64(3) << qint64(3);
        QTest::newRow("1e300 clamps") << json("1e300") << qint64(0) << std::numeric_limits<qint64>::max();
        QTest::newRow("array") << json("[1]") << qint64(5) << qint64(5);
        QTest::newRow("object") << json("{}") << qint64(5) << qint64(5);
    }
    void intValueReading()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, fallback);
        QFETCH(qint64, expected);
        QJsonObject map;
        // The undefined row leaves the key out altogether, which makes it the test of a missing
        // key.
        if (!value.isUndefined())
            map.insert("k", value);
        QCOMPARE(JsonUtils::intValue(map, "k", fallback), expected);
    }

    void intOrNullReading_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::optional<qint64>>("expected");
        // This reader is stricter than intValue. It takes integers and integer text, and reports
        // the rest as null so that the caller can see there was no usable number.
        QTest::newRow("integer") << json("12") << std::optional<qint64>(12);
        QTest::newRow("text") << QJsonValue("12") << std::optional<qint64>(12);
        // 12.7 gives null and not 12. The page total in mailPage does cut 12.7 to 12, so these two
        // conversions can't be swapped for each other.
        QTest::newRow("floating point gives null") << json("12.7") << std::optional<qint64>();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << std::optional<qint64>();
        // intValue reads true as 1, but here a bool is no number at all.
        QTest::newRow("bool") << QJsonValue(true) << std::optional<qint64>();
        QTest::newRow("no number") << QJsonValue("abc") << std::optional<qint64>();
    }
    void intOrNullReading()
    {
        QFETCH(QJsonValue, value);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(JsonUtils::intOrNull(QJsonObject{{"k", value}}, "k"), expected);
    }

    void stringReaders_data()
    {
        // One table drives two readers: the "string" column is what string() returns with the
        // fallback "fb", and "orNull" is what stringOrNull() returns for the same value.
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("string");
        QTest::addColumn<std::optional<QString>>("orNull");
        QTest::newRow("number 7") << json("7") << "7" << std::optional<QString>("7");
        // The readers part ways on empty text. The key is present, so string() keeps "" and
        // doesn't use "fb", while stringOrNull() folds empty into null.
        QTest::newRow("empty text") << QJsonValue("") << "" << std::optional<QString>();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "fb" << std::optional<QString>();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "fb" << std::optional<QString>();
        QTest::newRow("bool") << QJsonValue(false) << "false" << std::optional<QString>("false");
        QTest::newRow("double") << json("12.5") << "12.5" << std::optional<QString>("12.5");
        // Containers are written out as compact JSON, without blanks after the commas, so a value
        // of an unexpected kind still yields readable text.
        QTest::newRow("array") << json("[1,\"a\"]") << "[1,\"a\"]" << std::optional<QString>("[1,\"a\"]");
    }
    void stringReaders()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, string);
        QFETCH(std::optional<QString>, orNull);
        QJsonObject map;
        if (!value.isUndefined())
            map.insert("k", value);
        // "fb" appears in no input row, so seeing it proves that the fallback was taken.
        QCOMPARE(JsonUtils::string(map, "k", "fb"), string);
        QCOMPARE(JsonUtils::stringOrNull(map, "k"), orNull);
    }

    void listReaders()
    {
        const auto map = obj("{\"l\": [1, \"a\", null, true], \"s\": \"x\","
                             " \"attList\": [{\"attId\": 1}, 3, \"x\", {\"attId\": 2}]}");
        // Elements are converted one by one and none is dropped: null becomes the text "null", so
        // the result keeps the length and positions of the source list.
        QCOMPARE(JsonUtils::stringList(map, "l"), (QStringList{"1", "a", "null", "true"}));
        // A value that isn't a list gives an empty list. The text "x" isn't wrapped into a list of
        // one.
        QCOMPARE(JsonUtils::stringList(map, "s"), QStringList());
        // With no key given, mapList reads "attList". Of the four elements it keeps the two
        // objects and skips 3 and "x", so index 1 below is the object with attId 2 although it
        // stood at position 3.
        const auto maps = JsonUtils::mapList(map);
        QCOMPARE(maps.size(), 2);
        QCOMPARE(maps[1].value("attId").toInt(), 2);
        QVERIFY(JsonUtils::mapList(obj("{\"attList\": {}}")).isEmpty());
    }

    void bounceMessage_data()
    {
        // The stored bounce text may be plain words or a JSON object with a "message" field. The
        // rows fix when the field is unwrapped and when the trimmed text itself is returned.
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("null") << std::optional<QString>() << std::optional<QString>();
        // Blank text trims to nothing and is reported as null, the same as no message.
        QTest::newRow("blank") << std::optional<QString>("  ") << std::optional<QString>();
        QTest::newRow("plain text trimmed") << std::optional<QString>(" bounced ") << std::optional<QString>("bounced");
        QTest::newRow("json message") << std::optional<QString>("{\"message\": \"550 no such user\"}")
                                      << std::optional<QString>("550 no such user");
        QTest::newRow("json message number") << std::optional<QString>("{\"message\": 550}")
                                             << std::optional<QString>("550");
        // Valid JSON without a "message" is shown as it stands, so details such as the code aren't
        // lost. The row with a null message is treated the same way.
        QTest::newRow("json without message") << std::optional<QString>("{\"code\": 1}")
                                              << std::optional<QString>("{\"code\": 1}");
        QTest::newRow("json message null") << std::optional<QString>("{\"message\": null}")
                                           << std::optional<QString>("{\"message\": null}");
        // Text that starts like JSON but doesn't parse falls back to the plain-text rule: trimmed
        // and returned, with no error.
        QTest::newRow("broken json") << std::optional<QString>(" {oops ") << std::optional<QString>("{oops");
    }
    void bounceMessage()
    {
        QFETCH(std::optional<QString>, message);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(JsonUtils::bounceMessage(message), expected);
    }

    // ---- TimeUtils ------------------------------------------------------------------------

    void parseServerTime_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QDateTime>("expected"); // invalid = null
        const auto at0930 = utc(2024, 10, 1, 9, 30);
        const auto at0130 = utc(2024, 10, 1, 1, 30);
        // Server times often lack a zone. They are read as UTC, not as local time; otherwise the
        // result would shift with the zone of the device.
        QTest::newRow("no zone, blank separated, is UTC") << QJsonValue("2024-10-01 09:30:00") << at0930;
        QTest::newRow("no zone with T") << QJsonValue("2024-10-01T09:30:00") << at0930;
        // 09:30 at eight hours ahead of UTC is 01:30 UTC on the same day. The next row gives the
        // same instant with the offset written without a colon.
        QTest::newRow("+08:00") << QJsonValue("2024-10-01 09:30:00+08:00") << at0130;
        QTest::newRow("+0800") << QJsonValue("2024-10-01T09:30:00+0800") << at0130;
        // A negative offset is added back: 09:30 plus 1 h 30 min is 11:00 UTC. This catches a
        // swapped sign and also the loss of the minutes part of an offset.
        QTest::newRow("-0130") << QJsonValue("2024-10-01T09:30:00-0130") << utc(2024, 10, 1, 11, 0);
        QTest::newRow("Z with millis") << QJsonValue("2024-10-01T09:30:00.250Z")
                                       << QDateTime(QDate(2024, 10, 1), QTime(9, 30, 0, 250), Qt::UTC);
        QTest::newRow("surrounding blanks") << QJsonValue("  2024-10-01 09:30:00 ") << at0930;
        QTest::newRow("not a date") << QJsonValue("not a date") << QDateTime();
        QTest::newRow("empty") << QJsonValue("") << QDateTime();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QDateTime();
        // An impossible month makes the whole value null; it isn't rolled over into January of the
        // next year.
        QTest::newRow("month 13") << QJsonValue("2024-13-01 09:30:00") << QDateTime();
        // A number is refused even though its digits read like a date. Times are taken from text.
        QTest::newRow("number") << json("20241001") << QDateTime();
        QTest::newRow("object") << json("{}") << QDateTime();
    }
    void parseServerTime()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QDateTime, expected);
        const auto got = TimeUtils::parseServerTime(value);
        if (!expected.isValid()) {
            // The conditional in the message keeps it from dereferencing an empty optional, which
            // is the state a passing row is in.
            QVERIFY2(!got.has_value(), qPrintable(got ? got->toString(Qt::ISODate) : QString()));
            // Without this return a passing null row would go on to the checks below and fail at
            // has_value().
            return;
        }
        QVERIFY(got.has_value());
        QCOMPARE(*got, expected);
        // QDateTime equality compares instants, so a result left in +08:00 would pass the
        // comparison above. The spec has to be checked separately.
        QCOMPARE(got->timeSpec(), Qt::UTC);
    }

    void fromNow_data()
    {
        // Ages are in milliseconds before the fixed clock time, and a negative age lies in the
        // future. The relative forms round down: 90 s is one minute and 6 d 23 h is six days.
        QTest::addColumn<qint64>("agoMs");
        QTest::addColumn<QString>("expected"); // "list" = the list form
        QTest::newRow("30 s") << qint64(30'000) << QStringLiteral("刚刚");
        QTest::newRow("90 s") << qint64(90'000) << QStringLiteral("1 分钟前");
        QTest::newRow("59 min") << qint64(59 * 60'000) << QStringLiteral("59 分钟前");
        QTest::newRow("5 h") << qint64(5 * 3'600'000LL) << QStringLiteral("5 小时前");
        QTest::newRow("6 d 23 h") << qint64((6 * 24 + 23) * 3'600'000LL) << QStringLiteral("6 天前");
        // Seven days is the first age here that leaves the relative form; one hour less still
        // gives six days. Future times leave it as well, so a server clock that runs ahead never
        // yields a negative count.
        QTest::newRow("exactly 7 d") << qint64(7 * 24 * 3'600'000LL) << QStringLiteral("list");
        QTest::newRow("future") << qint64(-60'000) << QStringLiteral("list");
    }
    void fromNow()
    {
        QFETCH(qint64, agoMs);
        QFETCH(QString, expected);
        // The fake clock makes "now" a fixed noon, so the ages at the edges can't tip over while
        // the test runs.
        FakeClock clock;
        clock.setNow(utc(2024, 6, 15, 12, 0));
        const auto time = std::optional<QDateTime>(clock.nowUtc().addMSecs(-agoMs));
        const QString got = TimeUtils::fromNow(time, clock);
        // The list form is shown in local time, so its text depends on the machine. The marker
        // "list" therefore compares against formatListTime itself, whose own format is checked in
        // formatTimes.
        QCOMPARE(got, expected == "list" ? TimeUtils::formatListTime(time, clock) : expected);
        QCOMPARE(TimeUtils::fromNow(std::nullopt, clock), QString());
    }

    void formatTimes()
    {
        FakeClock clock;
        clock.setNow(utc(2024, 6, 15, 12, 0));
        // Early March and mid June are far enough from New Year that no time zone moves either
        // date into another year, so the same-year rule below holds on every machine.
        const auto thisYear = utc(2024, 3, 5, 8, 7);
        // The expected texts are derived from the local time, because the formatters show local
        // time and the zone of the test machine isn't fixed.
        const auto local = thisYear.toLocalTime();
        QCOMPARE(TimeUtils::formatDetailTime(thisYear), local.toString("yyyy-MM-dd HH:mm"));
        // A list time in the clock's current year drops the year; the time from 2023 below keeps
        // it, because "03-05" alone would be ambiguous. The detail form above shows the year in
        // both cases.
        QCOMPARE(TimeUtils::formatListTime(thisYear, clock), local.toString("MM-dd HH:mm"));
        const auto lastYear = utc(2023, 3, 5, 8, 7);
        QCOMPARE(TimeUtils::formatListTime(lastYear, clock), lastYear.toLocalTime().toString("yyyy-MM-dd HH:mm"));
        QCOMPARE(TimeUtils::formatDetailTime(std::nullopt), QString());
        QCOMPARE(TimeUtils::formatListTime(std::nullopt, clock), QString());
    }

    // ---- UrlUtils and addresses -----------------------------------------------------------

    void normalizeApiBase_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare host") << "mail.example.com" << "https://mail.example.com/api";
        // Both forms of input, with and without the API path, have to end up at the same base, so
        // an existing "/api/" is recognised with its slash and not appended again.
        QTest::newRow("trailing /api/ not doubled") << "https://m.example.com/api/" << "https://m.example.com/api";
        // Outer blanks and both trailing slashes go before "/api" is added. An explicit http
        // scheme and the port stay, which a server on a local network depends on.
        QTest::newRow("http kept") << " http://10.0.0.2:8080// " << "http://10.0.0.2:8080/api";
        QTest::newRow("scheme in capitals") << "HTTPS://m.example.com" << "https://HTTPS://m.example.com/api";
        // Blank input stays empty instead of becoming a scheme and a path without a host, so
        // callers can test the result for emptiness.
        QTest::newRow("empty") << "   " << "";
    }
    void normalizeApiBase()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(UrlUtils::normalizeApiBase(input), expected);
    }

    void urlHelpers()
    {
        // Just one trailing "/api" is removed. A server that itself sits under a path called "api"
        // has the base ".../api/api", and its root must keep the first one.
        QCOMPARE(UrlUtils::hostRoot("https://a.com/api/api/"), QString("https://a.com/api"));
        QCOMPARE(UrlUtils::hostRoot(" https://a.com/ "), QString("https://a.com"));
        // Missing and blank domains both become null, meaning no separate file domain. A bare host
        // gets https, an explicit http stays, and the result ends in exactly one slash.
        QCOMPARE(UrlUtils::normalizeR2Domain(std::nullopt), std::optional<QString>());
        QCOMPARE(UrlUtils::normalizeR2Domain(QString("  ")), std::optional<QString>());
        QCOMPARE(UrlUtils::normalizeR2Domain(QString("r2.a.com")), std::optional<QString>("https://r2.a.com/"));
        QCOMPARE(UrlUtils::normalizeR2Domain(QString("http://r2.a.com/")), std::optional<QString>("http://r2.a.com/"));
        // Without a file domain the objects are reached through the API under "oss/"; with one,
        // the normalized domain replaces that base entirely.
        QCOMPARE(UrlUtils::ossBase("https://a.com/api"), QString("https://a.com/api/oss/"));
        QCOMPARE(UrlUtils::ossBase("https://a.com/api", QString("cdn.a.com")), QString("https://cdn.a.com/"));
        // An empty key gives an empty address and not the bare base, which would look like a link
        // to something.
        QCOMPARE(UrlUtils::resolveKey("", "https://b/"), QString());
        QCOMPARE(UrlUtils::resolveKey("https://x/y.png", "https://b/"), QString("https://x/y.png"));
        // The slash between base and key is added when the base lacks one, so callers may pass
        // either form.
        QCOMPARE(UrlUtils::resolveKey("k/y.png", "https://b"), QString("https://b/k/y.png"));
        // The token is replaced wherever it occurs, and the base gets its slash first, because
        // stored bodies write "{{domain}}a.png" without one. The token at the end shows that the
        // slash is added there too.
        QCOMPARE(UrlUtils::substituteDomainToken("<img src=\"{{domain}}a.png\">{{domain}}", "https://b"),
                 QString("<img src=\"https://b/a.png\">https://b/"));
        QCOMPARE(UrlUtils::substituteDomainToken("plain", "https://b"), QString("plain"));
    }

    void emailAddresses()
    {
        QCOMPARE(normalizeEmail("  A@B.Com "), QString("a@b.com"));
        QCOMPARE(baseEmailOf("me+news@x.org"), QString("me@x.org"));
        QCOMPARE(baseEmailOf("a@b@c"), QString("a@b@c"));
        const QHash<QString, qint64> accounts{{"me@x.org", 3}, {"other@x.org", 4}};
        QCOMPARE(accountIdForEmail(accounts, " ME+news@X.org"), std::optional<qint64>(3));
        QCOMPARE(accountIdForEmail(accounts, "other@x.org"), std::optional<qint64>(4));
        QCOMPARE(accountIdForEmail(accounts, "nobody@x.org"), std::optional<qint64>());
        QCOMPARE(accountIdForEmail(accounts, "no-at-sign"), std::optional<qint64>());
        QVERIFY(isEmailAddress("a.b+c@mail.example.com"));
        QVERIFY(!isEmailAddress("a@b"));
        QVERIFY(!isEmailAddress("a@b.c"));
        QVERIFY(!isEmailAddress("a b@c.com"));
        // In PCRE a plain $ also matches just before a final newline. This check fails if the
        // pattern is anchored that loosely, which would let a line break into a mail header.
        QVERIFY(!isEmailAddress("a@b.com\n"));
        // This pattern searches inside running text, so it must not be anchored to the whole
        // string as the address check is. The match keeps the case in which the address was
        // written.
        const auto m = emailAddressInTextPattern().match("write to Bob.Smith@example.org today");
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(0), QString("Bob.Smith@example.org"));
    }

    // ---- Mail model ---------------------------------------------------------------------

    void mailRowReadsServerJson()
    {
        // The row mixes the shapes a server may send: the id as text, the subject as a number, the
        // recipient as a bare address, and cc as a JSON list packed into a string. Mailbox and
        // profile aren't in the JSON; the caller passes them in.
        const auto row = MailRow::fromJson(
            json("{\"emailId\": \"12\", \"sendEmail\": \"a@x.org\", \"name\": \"\", \"subject\": 5,"
                 " \"type\": 1, \"content\": null, \"recipient\": \"bob@x.org\","
                 " \"cc\": \"[{\\\"address\\\": \\\"c@x.org\\\", \\\"name\\\": \\\"C\\\"}]\", \"bcc\": \"[]\","
                 " \"createTime\": \"2024-10-01 09:30:00\", \"message\": \"\"}"),
            QString("box@x.org"), "p1");
        QCOMPARE(row.emailId, 12);
        QCOMPARE(row.profileId, QString("p1"));
        QCOMPARE(row.subject, QString("5"));
        QCOMPARE(row.unread, 0); // no "unread": unread
        // The row counts as having its full body although content is null and attList is missing,
        // so neither a non-null body nor an attachment list is required for this flag.
        QVERIFY(row.hasFullBody);
        QVERIFY(!row.content.has_value());
        // An empty message is stored as null, so has_value() alone tells whether there is a bounce
        // text.
        QVERIFY(!row.message.has_value());
        // starKnown separates "the server said not starred" from "the server said nothing". isStar
        // is 0 in both cases and can't show the difference.
        QVERIFY(!row.starKnown);
        QCOMPARE(row.isStar, 0);
        QCOMPARE(row.recipient, (QList<Recipient>{{"bob@x.org", ""}}));
        QCOMPARE(row.cc, (QList<Recipient>{{"c@x.org", "C"}}));
        QVERIFY(row.bcc.isEmpty());
        QCOMPARE(row.createTime, std::optional<QDateTime>(utc(2024, 10, 1, 9, 30)));
        QCOMPARE(row.mailboxEmail, std::optional<QString>("box@x.org"));
        // The name is empty text, so the sender's address is shown in its place.
        QCOMPARE(row.displaySender(), QString("a@x.org"));
        QCOMPARE(row.toString(), QString("MailRow(p1#12, \"5\")"));
    }

    void mailRowFlags_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("hasFullBody");
        QTest::addColumn<int>("attachmentCount");
        QTest::addColumn<bool>("starKnown");
        // The field name misleads: 1 means the mail has been read, and 0, which is also the
        // default, means unread. Code that tests it as a boolean gets the opposite of what the
        // name suggests.
        QTest::newRow("unread text 1 is read") << json("{\"unread\": \"1\"}") << 1 << false << 0 << false;
        // An empty attachment list still proves that the server sent the detailed row, so it sets
        // hasFullBody. An attList of another kind, in the next row, doesn't.
        QTest::newRow("empty attList gives full body") << json("{\"attList\": []}") << 0 << true << 0 << false;
        QTest::newRow("attList not a list") << json("{\"attList\": {}}") << 0 << false << 0 << false;
        // The 1 between the two objects isn't counted, so the count is 2 and agrees with what
        // mapList would return.
        QTest::newRow("attList skips non-objects") << json("{\"attList\": [{}, 1, {}], \"isStar\": 1}") << 0 << true
                                                   << 2 << true;
        // The presence of the key decides, not its value: a null isStar still shows that this
        // server reports stars.
        QTest::newRow("isStar null is still known") << json("{\"isStar\": null}") << 0 << false << 0 << true;
    }
    void mailRowFlags()
    {
        QFETCH(QJsonValue, value);
        const auto row = MailRow::fromJson(value, std::nullopt, "p");
        // QTEST compares with the column of the given name in the current row, so these columns
        // need no QFETCH. The types must match exactly.
        QTEST(row.unread, "unread");
        QTEST(row.hasFullBody, "hasFullBody");
        QTEST(row.attachmentCount, "attachmentCount");
        QTEST(row.starKnown, "starKnown");
    }

    void recipientLists_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QList<Recipient>>("expected");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QList<Recipient>{};
        QTest::newRow("plain address text") << QJsonValue(" bob@x.org ") << QList<Recipient>{{"bob@x.org", ""}};
        // The text "[]" is parsed as JSON and means no recipients. Treating all text as an address
        // would create a recipient called "[]".
        QTest::newRow("[] text") << QJsonValue("[]") << QList<Recipient>{};
        QTest::newRow("empty text") << QJsonValue("") << QList<Recipient>{};
        QTest::newRow("json text object") << QJsonValue("{\"address\": \"a@x\", \"name\": null}")
                                          << QList<Recipient>{{"a@x", ""}};
        // An entry without an address is dropped even when it has a name, since nothing could be
        // sent to it.
        QTest::newRow("list with an empty address") << json("[{\"address\": \"\", \"name\": \"N\"}]")
                                                    << QList<Recipient>{};
        // Bare texts and objects may be mixed in one list; the number 3 fits neither form and is
        // skipped without affecting its neighbours.
        QTest::newRow("list of texts and objects") << json("[\"a@x\", {\"address\": \"b@x\", \"name\": \"B\"}, 3]")
                                                   << QList<Recipient>{{"a@x", ""}, {"b@x", "B"}};
        QTest::newRow("number") << json("3") << QList<Recipient>{};
        // "3" parses as valid JSON that is no recipient, so the result is empty. Text is taken as
        // a plain address when it isn't JSON, as in the "bob" row.
        QTest::newRow("json text number") << QJsonValue("3") << QList<Recipient>{};
    }
    void recipientLists()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QList<Recipient>, expected);
        QCOMPARE(Recipient::listFromJson(value), expected);
    }

    void recipientValue()
    {
        const Recipient named{"a@x.org", "Ann"};
        QCOMPARE(named.display(), QString("Ann <a@x.org>"));
        QCOMPARE(Recipient({"a@x.org", ""}).display(), QString("a@x.org"));
        QCOMPARE(Recipient::fromJson(named.toJson()), named);
        // Equality and hash cover both address and name. The repeated Ann collapses, and the same
        // address under another name stays, which leaves 2 entries.
        QSet<Recipient> set{named, Recipient{"a@x.org", "Ann"}, Recipient{"a@x.org", "Other"}};
        QCOMPARE(set.size(), 2);
    }

    void mailRef()
    {
        const MailRef a{"p1", 42};
        QCOMPARE(a.toString(), QString("MailRef(p1#42)"));
        // The same mail id under two profiles means two different mails, since each server numbers
        // its own. Comparing ids alone would mix up the accounts.
        QVERIFY(a == (MailRef{"p1", 42}));
        QVERIFY(a != (MailRef{"p2", 42}));
        QCOMPARE(qHash(a), qHash(MailRef{"p1", 42}));
        // std::unordered_set uses std::hash, not qHash, so the type has to provide both. Three
        // entries with one duplicate leave two.
        std::unordered_set<MailRef> set{a, MailRef{"p1", 42}, MailRef{"p1", 43}};
        QCOMPARE(set.size(), size_t(2));
    }

    void mailPage_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("rows");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<std::optional<qint64>>("latest");
        QTest::addColumn<bool>("hasMore");
        // Builds a page of n rows with ids 1 to n. The extra text goes in between braces as
        // further JSON members, and the list is inserted last so that it wins over anything in the
        // extra text.
        auto page = [](int n, const char *extra) {
            QJsonArray list;
            for (int i = 0; i < n; ++i)
                list.append(QJsonObject{{"emailId", i + 1}});
            QJsonObject o = parseJson(QByteArray("{") + extra + "}").toObject();
            o.insert("list", list);
            return QJsonValue(o);
        };
        // A full page, as many rows as were asked for, is taken as a sign that more may follow; 49
        // of 50 in the next row ends the paging.
        QTest::newRow("50 rows at page size 50") << page(50, "") << 50 << std::optional<qint64>()
                                                 << std::optional<qint64>() << true;
        QTest::newRow("49 rows") << page(49, "") << 49 << std::optional<qint64>() << std::optional<qint64>() << false;
        // hasMore stays false with 1 row and a total of 12, so the decision rests on the row count
        // and not on the total.
        QTest::newRow("total text 12") << page(1, "\"total\": \"12\"") << 1 << std::optional<qint64>(12)
                                       << std::optional<qint64>() << false;
        // Here a fractional total is cut to 12, where intOrNull would give null.
        QTest::newRow("total 12.7") << page(1, "\"total\": 12.7") << 1 << std::optional<qint64>(12)
                                    << std::optional<qint64>() << false;
        QTest::newRow("total abc") << page(1, "\"total\": \"abc\"") << 1 << std::optional<qint64>()
                                   << std::optional<qint64>() << false;
        QTest::newRow("latestEmail") << page(0, "\"latestEmail\": {\"emailId\": \"99\"}") << 0
                                     << std::optional<qint64>() << std::optional<qint64>(99) << false;
        // Some responses are a bare list without the wrapping object. Of the 60 elements the odd
        // indices are objects and the even ones numbers, so 30 rows survive.
        QJsonArray bare;
        for (int i = 0; i < 60; ++i)
            bare.append(i % 2 ? QJsonValue(QJsonObject{{"emailId", i}}) : QJsonValue(i));
        QTest::newRow("bare list never has more") << QJsonValue(bare) << 30 << std::optional<qint64>()
                                                  << std::optional<qint64>() << false;
        QTest::newRow("text response") << QJsonValue("oops") << 0 << std::optional<qint64>()
                                       << std::optional<qint64>() << false;
        // A list of the wrong kind gives no rows but doesn't spoil the other fields: the total of
        // 3 is still read.
        QTest::newRow("list not a list") << json("{\"list\": {}, \"total\": 3}") << 0 << std::optional<qint64>(3)
                                         << std::optional<qint64>() << false;
    }
    void mailPage()
    {
        QFETCH(QJsonValue, value);
        // The 50 is the page size that hasMore is judged against, so the row counts in the table
        // depend on it.
        const auto page = MailPage::fromJson(value, "box@x.org", 50, "p");
        // The cast makes the type match the int column; QTEST doesn't convert between integer
        // types.
        QTEST(int(page.list.size()), "rows");
        QTEST(page.total, "total");
        QTEST(page.latestEmailId, "latest");
        QTEST(page.hasMore, "hasMore");
    }

    void readersNeverThrow_data() { addEveryJsonKind(); }
    void readersNeverThrow()
    {
        QFETCH(QJsonValue, value);
        // Non-objects turn into an empty object here. For those rows the map readers see missing
        // keys, while the readers that take the raw value still get the odd kind itself.
        const QJsonObject map = value.toObject();
        // The results are thrown away on purpose: the claim is only that any JSON from a server
        // can be read without an exception. A new fromJson reader belongs in this list.
        try {
            MailRow::fromJson(value, std::nullopt, "p");
            MailPage::fromJson(value, "", 50, "p");
            Recipient::listFromJson(value);
            Recipient::fromJson(value);
            MailAttachment::fromJson(map);
            MailboxAccount::listFromJson(value);
            MailboxAccount::fromLoginUserInfo(value);
            UserInfo::fromJson(value);
            UserRole::fromJson(value);
            SendQuota::fromUserInfo(UserInfo::fromJson(value));
            WebsiteConfig::fromJson(value);
            InstanceCapabilities::fromJson(value);
            Profile::fromJson(map);
            TimeUtils::parseServerTime(value);
            parseProbeState(value);
            // "k" is in none of the inputs and covers the missing key. The other two exist in the
            // object of wrong shapes, where both hold arrays.
            for (const auto &key : {QStringLiteral("k"), QStringLiteral("emailId"), QStringLiteral("attList")}) {
                JsonUtils::intValue(map, key);
                JsonUtils::intOrNull(map, key);
                JsonUtils::string(map, key);
                JsonUtils::stringOrNull(map, key);
                JsonUtils::stringList(map, key);
            }
            JsonUtils::mapList(map);
            JsonUtils::toInt(value);
            JsonUtils::toIntTruncOrNull(value);
            JsonUtils::textOf(value);
        } catch (...) {
            QFAIL("a reader threw");
        }
    }

    // A list row's preview never shows style, script or head content, whether it is made from
    // the HTML body or from a stored text that kept a style block's CSS.
    void previewsShowNoStyle_data()
    {
        // "text" is the stored plain text and "content" the HTML. A null QString in a row means
        // that the field is left unset on the mail.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("preview");
        // The title goes too, not just the style, since nothing in the head is meant to be read as
        // part of the mail.
        QTest::newRow("style in the body") << QString() << QStringLiteral("<html><head><title>News</title><style>p{margin:0}"
                                                                      "</style></head><body><p>Hello</p></body></html>")
                                           << QStringLiteral("Hello");
        QTest::newRow("script and comment") << QString()
                                            << QStringLiteral("<script>var a = 1;</script><!-- x --><div>Dear Mei</div>")
                                            << QStringLiteral("Dear Mei");
        // A style element that is never closed swallows the rest of the body, and tag names match
        // in any case. Requiring a closing tag would leave the CSS in the preview.
        QTest::newRow("style left open") << QString() << QStringLiteral("<p>Hi</p><STYLE type=\"text/css\">.a{color:red}")
                                         << QStringLiteral("Hi");
        // The stored text wins over the HTML, so "ignored" must not appear. The @media rule has a
        // block inside a block, so removal has to follow nested braces; stopping at the first
        // closing brace would leave a stray one behind.
        QTest::newRow("stored text with CSS")
            << QStringLiteral("@charset \"utf-8\";\n body { margin: 0 }\n@media (max-width: 600px) { .col { width: 100%; } }\n"
                              "Your order has shipped")
            << QStringLiteral("<p>ignored</p>") << QStringLiteral("Your order has shipped");
        QTest::newRow("comment markers around the CSS") << QStringLiteral("<!-- td{padding:4px} --> Weekly digest") << QString()
                                                        << QStringLiteral("Weekly digest");
        // Braces alone don't make CSS. The text has to come through unchanged, or ordinary mails
        // about templates would lose words.
        QTest::newRow("braces in plain text") << QStringLiteral("Use {name} in the template; {a: b} too") << QString()
                                              << QStringLiteral("Use {name} in the template; {a: b} too");
        // Once its CSS is removed nothing is left of the text, so the preview turns to the HTML.
        // The emptiness test must therefore come after the cleaning, not before.
        QTest::newRow("text only CSS") << QStringLiteral("p{margin:0}") << QStringLiteral("<style>p{margin:0}</style><p>Body</p>")
                                       << QStringLiteral("Body");
    }
    void previewsShowNoStyle()
    {
        QFETCH(QString, text);
        QFETCH(QString, content);
        QFETCH(QString, preview);
        MailRow row;
        // isNull() and not isEmpty(): an empty but non-null text would still be assigned, which is
        // a different state from an unset optional.
        if (!text.isNull())
            row.text = text;
        if (!content.isNull())
            row.content = content;
        QCOMPARE(row.preview(), preview);
    }

    void mailRowHelpers()
    {
        MailRow row;
        row.text = QString("  hello \n\t world  ");
        row.content = QString("<p>x</p>");
        // Runs of blanks, tabs and newlines shrink to one blank, and the stored text is preferred
        // over the "x" of the HTML.
        QCOMPARE(row.preview(), QString("hello world"));
        // Text of nothing but blanks counts as no text, so the next preview is built from the
        // HTML. There the entity becomes an ordinary blank and the two blocks stay apart as words.
        row.text = QString("   ");
        row.content = QString("<p>Hi&nbsp;there</p>\n<div>you</div>");
        QCOMPARE(row.preview(), QString("Hi there you"));
        row.content.reset();
        QCOMPARE(row.preview(), QString());
        row.message = QString("{\"message\": \"mailbox full\"}");
        QCOMPARE(row.bounceMessage(), std::optional<QString>("mailbox full"));

        // copyWith takes a patch in which just the fields to change are named. Fields left out are
        // copied from the row, as the text check below shows.
        const auto copy = row.copyWith({.accountId = 9, .mailboxEmail = std::optional<QString>()});
        QCOMPARE(copy.accountId, 9);
        QVERIFY(!copy.mailboxEmail);
        QCOMPARE(copy.text, row.text);
        QCOMPARE(row.accountId, 0); // the original is unchanged
    }

    void mailAttachment()
    {
        // An inline disposition alone doesn't stop an attachment from being downloadable. The
        // later steps change one field at a time to show what does: a type of 1, or a content id.
        auto a = MailAttachment::fromJson(obj("{\"attId\": 7, \"filename\": \"\", \"size\": \"10\", \"type\": 0,"
                                              " \"key\": \"att/1.bin\", \"disposition\": \"inline\"}"));
        // An empty filename is replaced by a label made from the attachment id, so the entry can
        // still be told apart in a list.
        QCOMPARE(a.displayName(), QString("附件-7"));
        QCOMPARE(a.size, 10);
        QVERIFY(a.isDownloadable());
        QVERIFY(!a.isDownloaded());
        QCOMPARE(a.url("https://oss.x/"), QString("https://oss.x/att/1.bin"));
        // A missing and an empty owner id both become null, which spares callers a second test for
        // empty text.
        QCOMPARE(a.ownerIdOf(std::nullopt), std::optional<QString>());
        QCOMPARE(a.ownerIdOf(QString("")), std::optional<QString>());
        QCOMPARE(a.ownerIdOf(QString("p9")), std::optional<QString>("p9"));
        a.type = 1;
        QVERIFY(!a.isDownloadable());
        // Resetting the type first makes the content id the sole reason for the next refusal.
        a.type = 0;
        a.contentId = QString("img1");
        QVERIFY(!a.isDownloadable());
        a.filename = "a.pdf";
        QCOMPARE(a.toString(), QString("MailAttachment(7, a.pdf, 10)"));
        // The local path decides: the test sets it without creating a file, and the attachment
        // then counts as downloaded.
        a.localPath = QString("/tmp/a.pdf");
        QVERIFY(a.isDownloaded());
    }

    void mailboxAccounts()
    {
        // Of the four elements two remain. The one with id 0 and the bare 5 are dropped, and the
        // id given as the text "2" is read as a number.
        const auto list = MailboxAccount::listFromJson(
            json("[{\"accountId\": 1, \"email\": \"a@x\"}, {\"accountId\": 0, \"email\": \"zero@x\"},"
                 " 5, {\"accountId\": \"2\", \"email\": \"b@x\", \"allReceive\": 1}]"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(MailboxListX::primaryOrNull(list)->email, QString("b@x")); // the second one is primary
        // A lone mailbox is returned even without allReceive, so the null for the empty list below
        // is the case callers have to handle.
        QCOMPARE(MailboxListX::primaryOrNull({list[0]})->email, QString("a@x"));
        QVERIFY(!MailboxListX::primaryOrNull({}));
        QVERIFY(!MailboxListX::byId(list, 0));
        QCOMPARE(MailboxListX::byId(list, 2)->email, QString("b@x"));
        QVERIFY(!MailboxListX::byId(list, 3));
        MailboxAccount zero;
        zero.email = "z@x";
        QVERIFY(!MailboxListX::byId({zero}, 0)); // id 0 is never looked up
        // A user without a usable mailbox id has no mailbox at all, rather than one with id 0.
        QVERIFY(!MailboxAccount::fromLoginUserInfo(json("{\"accountId\": 0}")));
        QCOMPARE(MailboxAccount::fromLoginUserInfo(json("{\"accountId\": 4}"))->accountId, 4);
        // The comparison is byte for byte, so key order counts. QJsonObject would sort the keys by
        // name; the expected order here isn't sorted, so toJson() has to keep the order in which
        // fields are written. Unset times are written as null and not left out.
        QCOMPARE(list[0].toJson().toJson(),
                 QByteArray("{\"accountId\":1,\"email\":\"a@x\",\"name\":\"\",\"status\":0,\"userId\":0,"
                            "\"allReceive\":0,\"sort\":0,\"latestEmailTime\":null,\"createTime\":null}"));
        QCOMPARE(list[0].toString(), QString("MailboxAccount(1, a@x)"));
    }

    void mailFolderNames()
    {
        // enumText includes the type name, whereas enumParse takes the bare name.
        QCOMPARE(enumText(MailFolder::starred), QString("MailFolder.starred"));
        QCOMPARE(enumParse<MailFolder>(u"send"), MailFolder::send);
        // An unknown name gives the receive folder instead of an error, so a stored value that no
        // longer matches still opens a folder.
        QCOMPARE(enumParse<MailFolder>(u"inbox"), MailFolder::receive);
        // Only the sent folder has type 1 in this pair; the starred folder is asked for with type
        // 0, like received mail.
        QCOMPARE(mailTypeOf(MailFolder::send), 1);
        QCOMPARE(mailTypeOf(MailFolder::starred), 0);
    }

    // ---- Profile, user and site ---------------------------------------------------------

    void profileNames()
    {
        Profile p;
        p.baseUrl = "https://m.x.org/api/api/";
        // The display name has three steps, and the test fills them from the weakest up: the
        // server's root address, then the server title, then the name the user chose. With only
        // the base set, one "/api" is cut off.
        QCOMPARE(p.displayName(), QString("https://m.x.org/api"));
        p.email = "me@x.org";
        p.userId = 5;
        QVERIFY(p.isLoggedIn());
        QCOMPARE(p.subtitle(), QString("me@x.org"));
        p.serverTitle = "Site";
        QCOMPARE(p.displayName(), QString("Site"));
        p.name = "Mine";
        QCOMPARE(p.displayName(), QString("Mine"));
        // Being logged in takes more than a user id: an empty email ends it, and so does
        // needsLogin in the next check, even with id and email in place.
        QVERIFY(!p.copyWith({.email = QString()}).isLoggedIn()); // userId 5, empty email
        QVERIFY(!p.copyWith({.needsLogin = true}).isLoggedIn());
        // The object base is built on the full base address, not on the shortened one used for
        // display, so both "/api" parts are still there.
        QCOMPARE(p.resolveOssBase(std::nullopt), QString("https://m.x.org/api/api/oss/"));
        // The first field is empty because this profile was never given an id.
        QCOMPARE(p.toString(), QString("Profile(, https://m.x.org/api/api/, me@x.org)"));
    }

    void profileJson()
    {
        Profile p;
        p.id = "id1";
        p.baseUrl = "https://m.x.org/api";
        p.userId = 3;
        p.createdAt = utc(2024, 10, 1, 9, 30);
        const QByteArray text = p.toJson().toJson();
        // The head and the tail are compared as raw bytes to pin the key order and the format of
        // the times. The part in between is covered by the round trip below.
        QVERIFY(text.startsWith("{\"id\":\"id1\",\"baseUrl\":\"https://m.x.org/api\",\"name\":\"\""));
        QVERIFY(text.contains("\"ossBase\":null"));
        QVERIFY(text.endsWith("\"lastSyncAt\":null,\"createdAt\":\"2024-10-01T09:30:00.000Z\",\"lastActiveAt\":null}"));
        // Equality has to include every stored field for this to mean anything; a field missing
        // from it could be lost in the JSON without notice.
        QCOMPARE(Profile::fromJson(parseJson(text).toObject()), p);
        const auto changed = p.copyWith({.ossBase = QString("https://cdn/"), .lastActiveAt = p.createdAt});
        QCOMPARE(changed.ossBase, std::optional<QString>("https://cdn/"));
        QCOMPARE(changed.id, p.id);
        // An explicitly empty optional clears the field, while a field left out of the patch keeps
        // its value. A single level of optional in the patch couldn't tell these two apart.
        QCOMPARE(changed.copyWith({.ossBase = std::optional<QString>()}).ossBase, std::optional<QString>());
    }

    void userInfo()
    {
        // The first key carries a trailing blank. Keys are compared exactly as they came, so
        // neither trimming nor prefix matching may be added.
        const auto u = UserInfo::fromJson(json("{\"userId\": \"8\", \"email\": \"u@x\", \"name\": \"U\","
                                               " \"permKeys\": [\"email:send \", \"account:add\"],"
                                               " \"account\": {\"name\": \"\"}, \"type\": 1}"));
        QCOMPARE(u.userId, 8);
        QVERIFY(u.hasPerm("account:add"));
        QVERIFY(!u.hasPerm("email:send")); // a key with a trailing blank grants nothing else
        QVERIFY(!u.isSuperAdmin());
        QCOMPARE(u.primaryAccountName(), QString("")); // present, even when empty
        QCOMPARE(u.toString(), QString("UserInfo(8, u@x, perms=2)"));
        // The key "*" stands for every permission, so account:delete is granted although it isn't
        // listed.
        const auto admin = UserInfo::fromJson(json("{\"permKeys\": [\"*\"], \"account\": {\"name\": null}, \"name\": \"N\"}"));
        QVERIFY(admin.hasPerm("account:delete"));
        // A null account name falls back to the user's own name, but the empty text in the first
        // user doesn't: "" there was a real value.
        QCOMPARE(admin.primaryAccountName(), QString("N"));
        QCOMPARE(UserInfo::fromJson(json("[]")), UserInfo());
    }

    void sendQuota_data()
    {
        QTest::addColumn<QJsonValue>("user");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("exhausted");
        // With user id 0 the quota isn't known, and the ban in the role is ignored: sending stays
        // allowed until the real user is loaded.
        QTest::newRow("not signed in") << json("{\"userId\": 0, \"role\": {\"sendType\": \"ban\"}}")
                                       << "SendQuota(allowed=true, internal=false, 0/0, day=false, known=false)"
                                       << false;
        // Two fields share the name sendCount: the one on the user is what was used, the one in
        // the role is the limit. Here 20 of 20 is used, and reaching the limit already counts as
        // exhausted.
        QTest::newRow("day quota as text, used up")
            << json("{\"userId\": 1, \"sendCount\": 20, \"role\": {\"sendType\": \"day\", \"sendCount\": \"20\"}}")
            << "SendQuota(allowed=true, internal=false, 20/20, day=true, known=true)" << true;
        // A limit of 0 means no limit, so 500 sent mails don't exhaust it. A bare used >= limit
        // test would block these users.
        QTest::newRow("limit 0 never exhausts")
            << json("{\"userId\": 1, \"sendCount\": 500, \"role\": {\"sendCount\": 0}}")
            << "SendQuota(allowed=true, internal=false, 500/0, day=false, known=true)" << false;
        QTest::newRow("role as text gives the default role") << json("{\"userId\": 1, \"role\": \"admin\"}")
                                                             << "SendQuota(allowed=true, internal=false, 0/0, day=false, known=true)"
                                                             << false;
        // A ban shows in allowed and not in exhausted, so a caller has to check both before
        // sending.
        QTest::newRow("ban") << json("{\"userId\": 1, \"role\": {\"sendType\": \"ban\"}}")
                             << "SendQuota(allowed=false, internal=false, 0/0, day=false, known=true)" << false;
        QTest::newRow("internal") << json("{\"userId\": 1, \"role\": {\"sendType\": \"internal\"}}")
                                  << "SendQuota(allowed=true, internal=true, 0/0, day=false, known=true)" << false;
    }
    void sendQuota()
    {
        QFETCH(QJsonValue, user);
        const auto quota = SendQuota::fromUserInfo(UserInfo::fromJson(user));
        // The text form holds all the fields, so one comparison covers them together.
        QTEST(quota.toString(), "expected");
        QTEST(quota.exhausted(), "exhausted");
    }

    void userRole()
    {
        const auto role = UserRole::fromJson(json("{\"roleId\": \"3\", \"name\": \"R\", \"sendType\": null}"));
        QCOMPARE(role.roleId, std::optional<qint64>(3));
        // A null sendType becomes "count", the same as in the default role below.
        QCOMPARE(role.sendType, QString("count"));
        QCOMPARE(role.toString(), QString("UserRole(3, R, count/0)"));
        QCOMPARE(UserRole::fromJson(json("5")).toString(), QString("UserRole(null, , count/0)"));
    }

    void websiteConfig()
    {
        // Switches arrive as numbers or as text: "1" turns addVerifyOpen on, and other text such
        // as "yes" leaves it off. Keys that are missing keep their defaults, which for send is 1,
        // so sending stays open on servers that don't report it.
        const auto c = WebsiteConfig::fromJson(json("{\"addVerifyOpen\": \"1\", \"register\": 0, \"r2Domain\": \"\","
                                                    " \"domainList\": [\"x.org\", 2]}"));
        QCOMPARE(c.title, QString("Orvale"));
        QVERIFY(c.addVerifyOpen);
        QCOMPARE(c.registerSwitch, 0);
        QCOMPARE(c.send, 1);
        QCOMPARE(c.minEmailPrefix, 1);
        // An empty domain is stored as null, so the object base falls back to the API path instead
        // of being built from an empty host.
        QVERIFY(!c.r2Domain);
        QCOMPARE(c.domainList, (QStringList{"x.org", "2"}));
        QVERIFY(!WebsiteConfig::fromJson(json("{\"addVerifyOpen\": \"yes\"}")).addVerifyOpen);
        QCOMPARE(WebsiteConfig::fromJson(json("null")), WebsiteConfig());
    }

    // ---- Instance capabilities ----------------------------------------------------------

    void capabilitiesFromJson_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<ProbeState>("star");
        QTest::addColumn<bool>("sendDisabled");
        // State names match by exact case; a name that isn't recognised gives unknown, not an
        // error.
        QTest::newRow("AVAILABLE in capitals") << json("{\"hasStar\": \"AVAILABLE\"}") << ProbeState::unknown << false;
        QTest::newRow("denied") << json("{\"hasStar\": \"denied\"}") << ProbeState::denied << false;
        // The text "1" doesn't set this flag, though it does set addVerifyOpen in WebsiteConfig.
        // The flag takes true or the number 1, and 2 isn't enough either.
        QTest::newRow("flag text 1") << json("{\"sendDisabledByConfig\": \"1\"}") << ProbeState::unknown << false;
        QTest::newRow("flag number 1") << json("{\"sendDisabledByConfig\": 1}") << ProbeState::unknown << true;
        QTest::newRow("flag true") << json("{\"sendDisabledByConfig\": true}") << ProbeState::unknown << true;
        QTest::newRow("flag 2") << json("{\"sendDisabledByConfig\": 2}") << ProbeState::unknown << false;
    }
    void capabilitiesFromJson()
    {
        QFETCH(QJsonValue, value);
        const auto c = InstanceCapabilities::fromJson(value);
        QTEST(c.hasStar, "star");
        QTEST(c.sendDisabledByConfig, "sendDisabled");
    }

    void capabilitiesUnprobedAndRoundTrip()
    {
        // An empty object has to equal the unprobed state, so a record with nothing stored is
        // treated as never probed.
        QCOMPARE(InstanceCapabilities::fromJson(QJsonObject()), InstanceCapabilities::unprobed());
        // The fields get different states, so a reader that mixes up two keys fails the round
        // trip. The 250 ms in probedAt catch a format that drops fractions.
        InstanceCapabilities c;
        c.hasStar = ProbeState::available;
        c.hasSend = ProbeState::denied;
        c.hasAttListEndpoint = ProbeState::absent;
        c.hasAccountRename = ProbeState::denied;
        c.addMailboxDisabledByConfig = true;
        c.serverTitle = "Site";
        c.r2Domain = QString("cdn.x.org");
        c.domainList = {"x.org", "y.org"};
        c.probedAt = QDateTime(QDate(2024, 10, 1), QTime(9, 30, 1, 250), Qt::UTC);
        const QByteArray text = c.toJson().toJson();
        QVERIFY(text.startsWith("{\"hasStar\":\"available\",\"hasAccountQuery\":\"unknown\",\"hasSend\":\"denied\""));
        QVERIFY(text.endsWith("\"domainList\":[\"x.org\",\"y.org\"],\"probedAt\":\"2024-10-01T09:30:01.250Z\"}"));
        QCOMPARE(InstanceCapabilities::fromJson(parseJson(text)), c);
        // The defaults are sent through the JSON as well, since unset optionals are written and
        // read on a different path from filled ones.
        QCOMPARE(InstanceCapabilities::fromJson(parseJson(InstanceCapabilities().toJson().toJson())),
                 InstanceCapabilities());
    }

    void capabilitiesProbedAt_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QDateTime>("expected");
        // The stored offset is converted, not dropped: 09:30 at +08:00 comes back as 01:30 UTC.
        QTest::newRow("offset read back in UTC") << QJsonValue("2024-10-01T09:30:00+08:00") << utc(2024, 10, 1, 1, 30);
        QTest::newRow("Z") << QJsonValue("2024-10-01T09:30:00Z") << utc(2024, 10, 1, 9, 30);
        QTest::newRow("not a date-time") << QJsonValue("yesterday") << QDateTime();
        QTest::newRow("empty") << QJsonValue("") << QDateTime();
        QTest::newRow("number") << json("5") << QDateTime();
    }
    void capabilitiesProbedAt()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QDateTime, expected);
        const auto c = InstanceCapabilities::fromJson(QJsonObject{{"probedAt", value}});
        QCOMPARE(c.probedAt.has_value(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(*c.probedAt, expected);
            // Equality of the times compares instants, so the UTC spec needs a check of its own.
            QCOMPARE(c.probedAt->timeSpec(), Qt::UTC);
        }
    }

    void capabilitiesCopyAndText()
    {
        InstanceCapabilities c;
        c.hasAttListEndpoint = ProbeState::available;
        const auto changed = c.copyWith({.hasStar = ProbeState::available, .r2Domain = QString("r2")});
        QCOMPARE(changed.hasStar, ProbeState::available);
        QCOMPARE(changed.hasAttListEndpoint, ProbeState::available); // carried over
        QCOMPARE(changed.r2Domain, std::optional<QString>("r2"));
        // withFlag returns a changed copy. It works on c here, and so doesn't carry the star set
        // in "changed".
        QCOMPARE(c.withFlag(CapabilityFlag::accountDelete, ProbeState::denied).hasAccountDelete, ProbeState::denied);
        QCOMPARE(changed.stateOf(CapabilityFlag::star), ProbeState::available);
        // The text shows send=true although hasSend is unknown: sending is assumed to work unless
        // the probe or the configuration says otherwise.
        QCOMPARE(changed.toString(),
                 QString("InstanceCapabilities(star=ProbeState.available, send=true, latest=ProbeState.unknown,"
                         " r2=ProbeState.unknown)"));
        QCOMPARE(parseProbeState(QJsonValue("absent")), ProbeState::absent);
        QCOMPARE(parseProbeState(QJsonValue(QJsonValue::Null)), ProbeState::unknown);
    }

    void capabilitiesDiagnostics()
    {
        // The defaults matter here: an unknown send is reported as usable, while an unknown star
        // is reported as not probed.
        InstanceCapabilities c; // hasSend unknown, sending not closed
        auto rows = c.toDiagnosticRows();
        // The number and order of the rows are fixed, and the checks below use plain indices.
        // Inserting a capability anywhere but at the end shifts them.
        QCOMPARE(rows.size(), 11);
        QCOMPARE(rows[5], (QPair<QString, QString>("send", "可用")));
        QCOMPARE(rows[0], (QPair<QString, QString>("star", "未探测")));
        QCOMPARE(rows[10], (QPair<QString, QString>("r2Domain", "缺失（走 /api/oss/）")));
        // Each change lands in a different row: 2 is closed by the configuration although its
        // probe state is still unknown, 5 is denied, 1 is absent, and 10 shows the domain itself
        // in place of a state.
        c.addMailboxDisabledByConfig = true;
        c.hasSend = ProbeState::denied;
        c.hasR2Domain = ProbeState::available;
        c.r2Domain = QString("cdn.x");
        c.hasAccountQuery = ProbeState::absent;
        rows = c.toDiagnosticRows();
        QStringList labels;
        for (const auto &r : rows)
            labels << r.first;
        QCOMPARE(labels, (QStringList{"star", "account:query", "account:add", "account:delete", "account:rename", "send",
                                      "latest", "full", "attList", "autoRefresh", "r2Domain"}));
        QCOMPARE(rows[1].second, QString("不支持"));
        QCOMPARE(rows[2].second, QString("实例已关闭"));
        QCOMPARE(rows[5].second, QString("不可用"));
        QCOMPARE(rows[10].second, QString("cdn.x"));
    }

    // ---- Send payload -------------------------------------------------------------------

    void sendValidate_data()
    {
        QTest::addColumn<qint64>("accountId");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("images");
        QTest::addColumn<QStringList>("expected");
        const QStringList ok{"bob@x.org"};
        const QString body = "<p>hi</p>";
        // The columns attachments, bytes and images are counts and a total size from which the
        // slot builds the payload. The expected names are in the order in which validate() reports
        // them.
        QTest::newRow("valid") << qint64(1) << ok << body << 0 << qint64(0) << 0 << QStringList{};
        // Ids start at 1, so 0 means no mailbox is chosen; the row with several problems uses -1
        // for the same error.
        QTest::newRow("accountId 0: sender only") << qint64(0) << ok << body << 0 << qint64(0) << 0
                                                  << QStringList{"sender"};
        QTest::newRow("blank recipients") << qint64(1) << QStringList{" ", ""} << body << 0 << qint64(0) << 0
                                          << QStringList{"noRecipient"};
        // One bad address among good ones is enough, and the error is reported once for the whole
        // list.
        QTest::newRow("a@") << qint64(1) << QStringList{"ok@x.org", "a@"} << body << 0 << qint64(0) << 0
                            << QStringList{"badRecipient"};
        QTest::newRow("@a.b") << qint64(1) << QStringList{"@a.b"} << body << 0 << qint64(0) << 0
                              << QStringList{"badRecipient"};
        QTest::newRow("a@b") << qint64(1) << QStringList{"a@b"} << body << 0 << qint64(0) << 0
                             << QStringList{"badRecipient"};
        QTest::newRow("blank in the domain") << qint64(1) << QStringList{"a@b c.d"} << body << 0 << qint64(0) << 0
                                             << QStringList{"badRecipient"};
        QTest::newRow("second at sign passes") << qint64(1) << QStringList{" a@b@c.d "} << body << 0 << qint64(0) << 0
                                               << QStringList{};
        QTest::newRow("blank content") << qint64(1) << ok << "   " << 0 << qint64(0) << 0
                                       << QStringList{"emptyContent"};
        // An image without any words is still content. Its source is a cid reference, not embedded
        // data, so it doesn't count towards the image limit.
        QTest::newRow("image-only content") << qint64(1) << ok << "<img src=\"cid:1\">" << 0 << qint64(0) << 0
                                            << QStringList{};
        // Ten is still allowed for both limits; the next two rows show that eleven isn't.
        QTest::newRow("10 attachments, 10 images") << qint64(1) << ok << body << 10 << qint64(10) << 10
                                                   << QStringList{};
        QTest::newRow("11 attachments") << qint64(1) << ok << body << 11 << qint64(11) << 0
                                        << QStringList{"tooManyAttachments"};
        QTest::newRow("11 images") << qint64(1) << ok << body << 0 << qint64(0) << 11
                                   << QStringList{"tooManyInlineImages"};
        // 20 x 1024 x 1024 is 20,971,520 bytes, and the limit itself is allowed. One byte more
        // gives tooLarge.
        QTest::newRow("exactly 20 MiB") << qint64(1) << ok << body << 2 << qint64(20971520) << 0 << QStringList{};
        QTest::newRow("20 MiB + 1") << qint64(1) << ok << body << 2 << qint64(20971521) << 0
                                    << QStringList{"tooLarge"};
        // There is no emptyContent here although the content column is empty: the slot appends
        // eleven images to it, and images count as content.
        QTest::newRow("several problems, in order") << qint64(-1) << QStringList{} << "" << 11 << qint64(30000000) << 11
                                                   << QStringList{"sender", "noRecipient", "tooManyAttachments",
                                                                  "tooManyInlineImages", "tooLarge"};
        QTest::newRow("bad recipient and blank content")
            << qint64(5) << QStringList{"x"} << " " << 0 << qint64(0) << 0
            << QStringList{"badRecipient", "emptyContent"};
    }
    void sendValidate()
    {
        QFETCH(qint64, accountId);
        QFETCH(QStringList, recipients);
        QFETCH(QString, content);
        QFETCH(int, attachments);
        QFETCH(qint64, bytes);
        QFETCH(int, images);
        QFETCH(QStringList, expected);
        SendPayload p;
        p.accountId = accountId;
        p.sendEmail = "me@x.org";
        p.receiveEmail = recipients;
        p.content = content;
        // Each pass adds one embedded image to the body, since images are counted from the HTML
        // and not from a separate field.
        for (int i = 0; i < images; ++i)
            p.content += "<img src=\"data:image/png;base64,AAAA\">";
        // The first file takes bytes - (attachments - 1) and the others 1 each, so the sizes add
        // up to the total. For 2 files and 20,971,521 bytes that is 20,971,520 + 1: the sum breaks
        // the limit, though no file does by itself.
        for (int i = 0; i < attachments; ++i)
            p.attachments.append({"/tmp/f", "f", i == 0 ? bytes - (attachments - 1) : 1, "text/plain"});
        QStringList got;
        // All problems are collected instead of stopping at the first, so the user can be told
        // about them together.
        for (auto e : p.validate())
            got << enumName(e);
        QCOMPARE(got, expected);
    }

    void inlineImageCount_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("count");
        // HTML allows any case, blanks around the equals sign and either kind of quote, and mail
        // editors use all of these. A stricter pattern would miss images and let the limit be
        // passed.
        QTest::newRow("upper-case SRC, blanks, single quote") << "<IMG SRC = 'DATA:image/png;base64,x'>" << 1;
        // Images are counted one by one, and the base64 marker isn't needed: the second source has
        // none.
        QTest::newRow("double quote") << "<img src=\"data:image/gif;base64,x\"><img src=\"data:image/png;x\">" << 2;
        QTest::newRow("remote image") << "<img src=\"https://x/a.png\">" << 0;
        // A source without quotes isn't counted.
        QTest::newRow("unquoted") << "<img src=data:image/png;base64,x>" << 0;
        QTest::newRow("not an image") << "<a src=\"data:text/plain,x\">" << 0;
    }
    void inlineImageCount()
    {
        QFETCH(QString, html);
        SendPayload p;
        p.content = html;
        QTEST(p.inlineImageCount(), "count");
    }

    void sendPayloadJson()
    {
        SendPayload p;
        p.accountId = 3;
        p.sendEmail = "me@x.org";
        p.name = "Me";
        p.receiveEmail = {"a@x.org"};
        p.subject = "S";
        p.text = "t";
        p.content = "<p>t</p>";
        p.sendType = SendKind::reply;
        p.emailId = 77;
        // Without attachments the key is left out entirely. The exact comparison also pins the key
        // order, which isn't alphabetical.
        QCOMPARE(p.toJson().toJson(),
                 QByteArray("{\"accountId\":3,\"name\":\"Me\",\"sendEmail\":\"me@x.org\",\"receiveEmail\":[\"a@x.org\"],"
                            "\"subject\":\"S\",\"content\":\"<p>t</p>\",\"text\":\"t\",\"sendType\":\"reply\","
                            "\"emailId\":77}"));
        p.attachments.append({"/home/u/a.pdf", "a.pdf", 12, "application/pdf"});
        const QByteArray withAttachments = p.toJson().toJson();
        // The file's bytes aren't in the payload: "content" is empty text at this stage. The MIME
        // type is written under two keys, and both have to be kept equal.
        QVERIFY(withAttachments.endsWith(
            ",\"emailId\":77,\"attachments\":[{\"content\":\"\",\"filename\":\"a.pdf\",\"size\":12,"
            "\"contentType\":\"application/pdf\",\"type\":\"application/pdf\"}]}"));
        QVERIFY(!withAttachments.contains("/home/u")); // the path is not part of the send JSON
    }

    void sendKindWire_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<SendKind>("kind");
        QTest::newRow("normal") << "normal" << SendKind::normal;
        QTest::newRow("reply") << "reply" << SendKind::reply;
        QTest::newRow("forward") << "forward" << SendKind::forward;
        // Unknown words and words in another case become a normal mail, so an odd stored value
        // can't make reading a draft fail.
        QTest::newRow("unknown text") << "resend" << SendKind::normal;
        QTest::newRow("other case") << "Reply" << SendKind::normal;
    }
    void sendKindWire()
    {
        QFETCH(QString, wire);
        QFETCH(SendKind, kind);
        QCOMPARE(sendKindFromWire(wire), kind);
        // The way back is checked just for reply and forward, because "resend" and "Reply" also
        // map to normal and couldn't be recovered from it. The leading :: picks the free function;
        // without it the slot of the same name would be found first.
        if (kind != SendKind::normal)
            QCOMPARE(::sendKindWire(kind), wire);
        QCOMPARE(enumText(SendKind::forward), QString("SendKind.forward"));
    }

    void sendValidationTexts()
    {
        // The texts follow the order of the errors given, one text for each.
        QCOMPARE(sendValidationErrorTexts({SendValidationError::sender, SendValidationError::tooLarge}),
                 (QStringList{"发件邮箱不可用", "附件总量超出上限"}));
        // The exception has one fixed message as its headline, and describe() joins the individual
        // texts with a full-width semicolon.
        const SendValidationException e(sendValidationErrorTexts({SendValidationError::noRecipient,
                                                                  SendValidationError::emptyContent}));
        QCOMPARE(e.message(), QString("邮件还没准备好发送"));
        QCOMPARE(e.describe(), QString("请至少填写一个收件人；正文不能为空"));
    }

    // ---- Attachment MIME kinds ----------------------------------------------------------

    void kindOf_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("name");
        QTest::addColumn<AttachmentKind>("kind");
        // The extension is compared in any case and is trusted over a generic type, because many
        // senders label everything as octet-stream.
        QTest::newRow("report.CSV as octet-stream") << "application/octet-stream" << "report.CSV" << AttachmentKind::csv;
        // A more specific extension also refines text/plain, which would otherwise give plain
        // text.
        QTest::newRow("notes.md as text/plain") << "text/plain" << "notes.md" << AttachmentKind::markdown;
        // The name has no extension, so the type decides. It is trimmed, lowercased and cut at the
        // semicolon before it is compared.
        QTest::newRow("photo IMAGE/PNG; param") << " IMAGE/PNG ; name=x" << "photo" << AttachmentKind::image;
        // The older binary format isn't treated as docx, so it must not reach a viewer that
        // expects the newer one.
        QTest::newRow("letter.doc msword") << "application/msword" << "letter.doc" << AttachmentKind::other;
        QTest::newRow("archive.zip") << "application/x-zip-compressed" << "archive.zip" << AttachmentKind::archive;
        QTest::newRow("7-Zip type") << "application/x-7z-compressed" << "a.7z" << AttachmentKind::other;
        QTest::newRow("xlsm extension") << "application/octet-stream" << "book.XLSM" << AttachmentKind::xlsx;
        // The .eml extension wins even over a definite type such as PDF, not just over generic
        // ones.
        QTest::newRow("eml over type") << "application/pdf" << "fwd.eml" << AttachmentKind::eml;
        QTest::newRow("message/rfc822") << "message/rfc822" << "" << AttachmentKind::eml;
        QTest::newRow("ogg") << "application/ogg" << "a" << AttachmentKind::audio;
        QTest::newRow("calendar") << "text/calendar" << "invite.ics" << AttachmentKind::text;
        QTest::newRow("json") << "application/json" << "a" << AttachmentKind::text;
        QTest::newRow("docx type") << "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                                   << "x" << AttachmentKind::docx;
        QTest::newRow("video") << "video/mp4" << "v.mp4" << AttachmentKind::video;
        // A trailing dot leaves an empty extension, which has to match nothing.
        QTest::newRow("name ending in a dot") << "application/octet-stream" << "file." << AttachmentKind::other;
    }
    void kindOf()
    {
        QFETCH(QString, mime);
        QFETCH(QString, name);
        QFETCH(AttachmentKind, kind);
        QCOMPARE(AttachmentMime::kindOf(mime, name), kind);
    }

    void ofFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<QString>("expected");
        // A definite type is handed back untouched, with its capitals, and the name isn't looked
        // at.
        QTest::newRow("given type kept") << "a.json" << std::optional<QString>("Text/X-Custom") << "Text/X-Custom";
        QTest::newRow("json from the lookup") << "data.json" << std::optional<QString>() << "application/json";
        // A generic type says nothing about the file, so it is treated as missing and the type
        // comes from the name. The same holds for the binary/ spelling in the next row.
        QTest::newRow("octet-stream is generic") << "a.pdf" << std::optional<QString>("application/octet-stream")
                                                 << "application/pdf";
        QTest::newRow("binary/octet-stream is generic") << "a.pdf" << std::optional<QString>("binary/octet-stream")
                                                        << "application/pdf";
        // An empty type counts as missing too. When the name gives no answer either, octet-stream
        // is the last resort, so the result is never empty.
        QTest::newRow("no extension") << "README" << std::optional<QString>("") << "application/octet-stream";
        QTest::newRow("name ending in a dot") << "file." << std::optional<QString>() << "application/octet-stream";
        QTest::newRow("unknown extension") << "x.qqzzyy" << std::optional<QString>() << "application/octet-stream";
        // Names from a server or a mail file may hold anything; Qt's MIME lookup crashes on
        // several NULs, so control characters are dropped first.
        QTest::newRow("NULs before the extension") << QString::fromUtf8("a\0\0\0\0.doc", 9) << std::optional<QString>()
                                                   << "application/msword";
        // Without the NULs the name is ".doc", a hidden file without extension for Qt.
        QTest::newRow("only NULs and an extension") << QString::fromUtf8("\0\0\0\0.doc", 8)
                                                    << std::optional<QString>() << "application/octet-stream";
        // Built by count, because a literal would end at its first NUL; that is also why the two
        // rows above pass their lengths of 9 and 8. Once the NULs are dropped the name is empty.
        QTest::newRow("only NULs") << QString(5, QChar(0)) << std::optional<QString>() << "application/octet-stream";
        // The literal is split because a hex escape takes in every hex digit after it: "\x01d"
        // would be read as the single character 0x1d. With the control characters gone the name is
        // "a.pdf".
        QTest::newRow("control characters in the extension") << QString::fromUtf8("a.p\x01" "d\x1f\x7f" "f")
                                                             << std::optional<QString>() << "application/pdf";
        QTest::newRow("4,000 characters") << QString(4000, QLatin1Char('a')) + ".pdf" << std::optional<QString>()
                                          << "application/pdf";
        QTest::newRow("only dots") << "...." << std::optional<QString>() << "application/octet-stream";
    }
    void ofFilename()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, mime);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentMime::ofFilename(name, mime), expected);
    }

    void kindForAttachment()
    {
        // No MIME type is set at first, so the kind comes from the name. Later the name is
        // emptied, and the type alone has to be enough.
        MailAttachment a;
        a.filename = "data.json";
        QCOMPARE(AttachmentMime::kindFor(a), AttachmentKind::text);
        a.filename = "";
        a.attId = 3;
        a.mimeType = QString("image/jpeg");
        QCOMPARE(AttachmentMime::kindFor(a), AttachmentKind::image);
        QCOMPARE(enumText(AttachmentKind::xlsx), QString("AttachmentKind.xlsx"));
    }

    // ---- Error kinds --------------------------------------------------------------------

    void errorKinds_data()
    {
        // The texts are made while the table is filled, so one plain comparison serves exceptions
        // whose constructors differ.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The argument is the detail, not the message. The text shows the fixed message, and
        // "connection refused" appears nowhere in it.
        QTest::newRow("network without code")
            << NetworkException(QString("connection refused")).toString()
            << QStringLiteral("NetworkException(code: null, message: 网络不可用)");
        QTest::newRow("api") << ApiException("余额不足", 500, QString("余额不足"), json("{\"x\": 1}")).toString()
                             << QStringLiteral("ApiException(code: 500, message: 余额不足)");
        // The code 401 is set by the type itself. The markup in the message is kept as it came, so
        // whoever displays it has to treat it as plain text.
        QTest::newRow("auth expired") << AuthExpiredException("<b>请重新登录</b>").toString()
                                      << QStringLiteral("AuthExpiredException(code: 401, message: <b>请重新登录</b>)");
        QTest::newRow("timeout") << TimeoutException().toString()
                                 << QStringLiteral("TimeoutException(code: null, message: 请求超时)");
        QTest::newRow("cancelled") << RequestCancelledException().toString()
                                   << QStringLiteral("RequestCancelledException(code: null, message: 已取消)");
        // The third argument holds the raw response and stays out of the text, which keeps whole
        // HTML pages out of messages and logs.
        QTest::newRow("server") << ServerException("服务端返回异常（502）", 502, QString("<html>")).toString()
                                << QStringLiteral("ServerException(code: 502, message: 服务端返回异常（502）)");
        QTest::newRow("attachment") << AttachmentNotAvailableException(QString("gone")).toString()
                                    << QStringLiteral("AttachmentNotAvailableException(code: null, message: 附件不可用)");
    }
    void errorKinds()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void errorKindsCarryTheirFields()
    {
        try {
            // Thrown as the concrete type and caught by reference to the base, so the object isn't
            // sliced and the cast below can get back to the server's data.
            throw ApiException("bad", 1001, QString("bad"), json("{\"k\": 2}"));
        } catch (const AppException &e) {
            QCOMPARE(e.code(), std::optional<int>(1001));
            QCOMPARE(e.detail(), std::optional<QString>("bad"));
            // what() has to carry the same text as toString(), in UTF-8, since the messages may be
            // Chinese.
            QCOMPARE(QString::fromUtf8(e.what()), QString("ApiException(code: 1001, message: bad)"));
            const auto *api = dynamic_cast<const ApiException *>(&e);
            QVERIFY(api);
            QCOMPARE(api->data().toObject().value("k").toInt(), 2);
        }
        const AttachmentNotAvailableException gone(QString("404"));
        QCOMPARE(gone.detail(), std::optional<QString>("404"));
        const NetworkException net(QString("host unreachable"));
        QCOMPARE(net.message(), QString("网络不可用"));
        QCOMPARE(net.detail(), std::optional<QString>("host unreachable"));
    }

    // ---- New-mail bus -------------------------------------------------------------------

    void newMailBus()
    {
        NewMailBus bus;
        QList<NewMailEvent> seen;
        auto sub = bus.stream().listen([&](const NewMailEvent &e) { seen << e; });
        MailRow row;
        row.emailId = 1;
        // An empty batch that isn't a first pass produces no event. Together with the two rows
        // published next, exactly one event is expected.
        bus.publish("p1", {});
        bus.publish("p1", {row, row});
        // Events are handed over through the event loop, so nothing may be checked before it has
        // been drained.
        drainEvents();
        // The two rows arrive as one event with a count of 2: a batch is one notification, not one
        // for each mail.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].toString(), QStringLiteral("NewMailEvent(p1, 2 封)"));
        QVERIFY(!seen[0].firstPass);
        // A first pass is carried also without mail: the notification gate sets its mark there.
        bus.publish("p2", {}, true);
        drainEvents();
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[1].firstPass);
        QVERIFY(seen[1].rows.isEmpty());
        // The first-pass event is taken out again, so that the count of 1 at the end shows whether
        // anything arrived after dispose.
        seen.removeLast();

        // A listener that subscribes later does not see earlier events.
        QList<NewMailEvent> late;
        auto lateSub = bus.stream().listen([&](const NewMailEvent &e) { late << e; });
        drainEvents();
        QVERIFY(late.isEmpty());

        bool done = false;
        // The second callback is called when the stream closes, which is how a listener learns
        // that the bus is gone.
        auto doneSub = bus.stream().listen([](const NewMailEvent &) {}, [&] { done = true; });
        // The slot waits for dispose to finish, for up to five seconds, before it publishes again;
        // otherwise the next call could still reach a live bus.
        syncWait(bus.dispose(), 5000);
        bus.publish("p1", {row}); // after dispose: nothing, and no failure
        drainEvents();
        QVERIFY(done);
        QCOMPARE(seen.size(), 1);
        QVERIFY(late.isEmpty());
    }

    // ---- Badge call ---------------------------------------------------------------------

    void badgeSendsTheCount_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("sent");
        // A count below zero is raised to 0 before it is sent, so the platform side needs no check
        // of its own.
        QTest::newRow("negative as 0") << qint64(-3) << qint64(0);
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("12") << qint64(12) << qint64(12);
        // 5,000,000,000 is more than 32 bits can hold, signed or unsigned, so a narrowing anywhere
        // along the call would change the number.
        QTest::newRow("beyond 32 bits") << qint64(5'000'000'000LL) << qint64(5'000'000'000LL);
    }
    void badgeSendsTheCount()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, sent);
        // The messenger stands for the link to the platform. The test puts its own handler on the
        // badge's channel and so plays the host; the messenger is declared first, so it outlives
        // the channel and the badge that hold its address.
        BinaryMessenger messenger;
        MethodChannel host(IconBadge::channelName(), &messenger);
        QList<MethodCall> calls;
        host.setMethodCallHandler([&](const MethodCall &call) {
            calls << call;
            return MethodResult::success();
        });
        IconBadge badge(&messenger);
        syncWait(badge.set(count), 5000);
        // Setting the badge once must cause exactly one call, with no repeat and no separate call
        // to clear it.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].method, QString("setBadge"));
        QVERIFY(calls[0].hasMapArgument());
        // The whole key list is compared, so an additional argument would fail here as well.
        QCOMPARE(calls[0].argumentMap().keys(), QStringList{"count"});
        QCOMPARE(calls[0].argumentMap().value("count").toLongLong(), sent);
    }

    void badgeNeverFails_data()
    {
        // The column names the way in which the host side fails. "none" matches no branch below
        // and so leaves the channel without a handler.
        QTest::addColumn<QString>("host");
        QTest::newRow("no handler on the channel") << "none";
        QTest::newRow("error reply") << "error";
        QTest::newRow("method not implemented") << "notImplemented";
        QTest::newRow("handler throws") << "throws";
        QTest::newRow("no messenger") << "noMessenger";
        QTest::newRow("messenger destroyed") << "destroyed";
    }
    void badgeNeverFails()
    {
        QFETCH(QString, host);
        // The messenger is held by pointer so that one row can destroy it while the badge still
        // exists.
        auto messenger = std::make_unique<BinaryMessenger>();
        MethodChannel channel(IconBadge::channelName(), messenger.get());
        // The throwing handler needs its explicit return type: it has no return statement, so the
        // lambda would otherwise be deduced as void and not fit.
        if (host == "error")
            channel.setMethodCallHandler([](const MethodCall &) { return MethodResult::error("E", "boom"); });
        else if (host == "notImplemented")
            channel.setMethodCallHandler([](const MethodCall &) { return MethodResult::notImplemented(); });
        else if (host == "throws")
            channel.setMethodCallHandler([](const MethodCall &) -> MethodResult { throw std::runtime_error("x"); });
        IconBadge badge(host == "noMessenger" ? nullptr : messenger.get());
        // This has to come after the badge is built: the row is about a messenger that goes away
        // during use, while "noMessenger" covers one that was never there.
        if (host == "destroyed")
            messenger.reset();
        // A badge is a mere extra, so set() has to finish normally in each of these cases; any
        // exception that gets out fails the row.
        try {
            syncWait(badge.set(4), 5000);
        } catch (...) {
            QFAIL("IconBadge.set failed");
        }
    }
};

// Because the Q_OBJECT class is defined in this .cpp file, its moc output has to be included here,
// after the class. Without it the slots have no meta-object code and the program doesn't link.
LETTRA_TEST_GUILESS_MAIN(tst_model, TestModel)
#include "tst_model.moc"
