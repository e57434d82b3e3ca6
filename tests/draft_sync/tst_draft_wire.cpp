// The draft records as the service sends and takes them: tolerant readers (every mistyped or
// missing value reads as its default) and writers in the service's key order.
#include "sync/draft_wire.h"

#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace tavrin;

namespace {

// Malformed text makes fromJson return a null document, whose object() is empty. A typo in a
// fixture therefore shows up as default values in the comparisons, not as a parse error here.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test runs each private slot as a test and feeds a slot from the function of the same name
// ending in _data, so the two must be renamed together.
class TstDraftWire : public QObject {
    Q_OBJECT

private slots:
    // Each value is raw JSON text, so the quotes inside the bytes decide the kind: 2048 arrives as
    // a number, "2048" as a string.
    void integersReadTolerantly_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("number") << QByteArray("2048") << qint64(2048);
        QTest::newRow("string") << QByteArray("\"2048\"") << qint64(2048);
        QTest::newRow("blanks") << QByteArray("\" 12 \"") << qint64(12);
        QTest::newRow("fraction") << QByteArray("3.9") << qint64(3);
        // Fractions are cut towards zero: -3.9 gives -3, where rounding down would give -4.
        QTest::newRow("negative fraction") << QByteArray("-3.9") << qint64(-3);
        QTest::newRow("hex") << QByteArray("\"0x10\"") << qint64(16);
        QTest::newRow("signed") << QByteArray("\"-7\"") << qint64(-7);
        QTest::newRow("plus") << QByteArray("\"+7\"") << qint64(7);
        QTest::newRow("word") << QByteArray("\"abc\"") << qint64(0);
        // A string counts only when all of it is a number. The leading 12 is not salvaged.
        QTest::newRow("half number") << QByteArray("\"12abc\"") << qint64(0);
        QTest::newRow("bare 0x") << QByteArray("\"0x\"") << qint64(0);
        QTest::newRow("null") << QByteArray("null") << qint64(0);
        QTest::newRow("true") << QByteArray("true") << qint64(0);
        QTest::newRow("list") << QByteArray("[]") << qint64(0);
        QTest::newRow("object") << QByteArray("{}") << qint64(0);
        // This value has no exact double: going through one would round it up to
        // 9223372036854775808, which no longer fits. The row holds only while the reader keeps
        // integers as integers.
        QTest::newRow("largest") << QByteArray("9223372036854775807") << qint64(9223372036854775807LL);
        QTest::newRow("largest text") << QByteArray("\"9223372036854775807\"") << qint64(9223372036854775807LL);
        // One past the largest value reads as 0, not as the nearest value that fits.
        QTest::newRow("overflowing text") << QByteArray("\"9223372036854775808\"") << qint64(0);
        QTest::newRow("smallest text") << QByteArray("\"-9223372036854775808\"")
                                       << std::numeric_limits<qint64>::min();
        // Casting a double this large to qint64 is undefined in C++, so the range has to be
        // checked before the conversion.
        QTest::newRow("huge double") << QByteArray("1e300") << qint64(0);
        QTest::newRow("hex overflow") << QByteArray("\"0x1ffffffffffffffff\"") << qint64(0);
    }

    void integersReadTolerantly()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        // The value is spliced in unquoted and becomes the size. The hex row, for example, builds
        // {"key":"k","size":"0x10"} and must read as 16.
        const QJsonObject json = object("{\"key\":\"k\",\"size\":" + value + "}");
        QCOMPARE(DraftAttachmentMeta::fromJson(json).size, expected);
    }

    // Unlike integers, booleans are not converted from other kinds: the string "true" and the
    // number 1 both read as false.
    void booleansAreOnlyTheLiteralTrue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("text true") << QByteArray("\"true\"") << false;
        QTest::newRow("one") << QByteArray("1") << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }

    void booleansAreOnlyTheLiteralTrue()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        // One object carries the value under three names, so the four records below can read the
        // same input, each taking the key it knows.
        const QJsonObject json = object("{\"deleted\":" + value + ",\"hasMore\":" + value + ",\"dedup\":" + value + "}");
        QCOMPARE(DraftChangesItem::fromJson(json).deleted, expected);
        QCOMPARE(DraftConflict::fromJson(json).deleted, expected);
        QCOMPARE(DraftChangesPage::fromJson(json).hasMore, expected);
        QCOMPARE(DraftAttachmentAck::fromJson(json).dedup, expected);
    }

    void listsKeepOnlyElementsOfTheirKind()
    {
        // Every field here is of a wrong or mixed kind. The number 7 must not become the uid "7",
        // while the size "5" is text that still reads as 5.
        const QJsonObject json = object(R"({"uid":7,"subject":["x"],"body":null,
            "recipients":[1,"a",null,"b"],
            "attachments":["junk",{"key":"k1","name":"a.txt","mime":"text/plain","size":"5"},7,[],{"name":"b"}]})");
        const DraftChangesItem item = DraftChangesItem::fromJson(json);
        QCOMPARE(item.recipients, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(item.uid, QString());
        QCOMPARE(item.subject, QString());
        QCOMPARE(item.body, QString());
        // Of the five entries the string, the number and the empty list drop out. The two objects
        // stay in order, and the one with just a name gets defaults for the rest.
        QCOMPARE(item.attachments.size(), 2);
        // QCOMPARE is a macro, and the preprocessor splits its arguments at commas inside braces.
        // The extra parentheses around the brace-initialised value prevent that.
        QCOMPARE(item.attachments[0], (DraftAttachmentMeta{"k1", "a.txt", "text/plain", 5}));
        QCOMPARE(item.attachments[1], (DraftAttachmentMeta{"", "b", "", 0}));

        // A lone string or object where a list belongs is not wrapped into a list of one; the
        // result is empty.
        const QJsonObject notLists = object(R"({"recipients":"a","attachments":{"key":"k"}})");
        QVERIFY(DraftChangesItem::fromJson(notLists).recipients.isEmpty());
        QVERIFY(DraftChangesItem::fromJson(notLists).attachments.isEmpty());
    }

    void pushAnswerReadsEveryPartAndItsAbsence()
    {
        const DraftPushResponse full = DraftPushResponse::fromJson(object(R"({
            "accepted":[{"uid":"a","rev":3,"seq":"41"},"x"],
            "conflicts":[{"uid":"b","serverRev":5,"serverSeq":9,"updatedAt":1700000000000,"deleted":false,
                          "subject":"S","recipients":["r@x"],"body":"B","attachments":[{"key":"k","size":1}]}],
            "missing":[{"uid":"c","serverRev":0}],
            "cursor":{"seq":41,"uid":"a"},
            "quota":{"usedBytes":10,"quotaBytes":100,"maxFileBytes":50}})"));
        // The entry "x" is no object and is skipped, and the seq sent as the text "41" compares
        // equal to the number.
        QCOMPARE(full.accepted, (QList<DraftAccepted>{{"a", 3, 41}}));
        QCOMPARE(full.conflicts.size(), 1);
        QCOMPARE(full.conflicts[0].serverRev, 5);
        QCOMPARE(full.conflicts[0].updatedAt, 1700000000000LL);
        QCOMPARE(full.conflicts[0].recipients, QStringList{QStringLiteral("r@x")});
        QCOMPARE(full.conflicts[0].attachments.size(), 1);
        QCOMPARE(full.missing, (QList<DraftMissing>{{"c", 0}}));
        QCOMPARE(full.cursor, (std::optional<DraftCursor>(DraftCursor{41, "a"})));
        QCOMPARE(full.quota, (DraftQuota{10, 100, 50}));

        // A cursor of the wrong kind must read as no cursor at all, which differs from a cursor at
        // seq 0. A quota of the wrong kind has no such absent state and reads as zeros.
        const DraftPushResponse empty = DraftPushResponse::fromJson(object(R"({"cursor":[1],"quota":"big"})"));
        QVERIFY(empty.accepted.isEmpty() && empty.conflicts.isEmpty() && empty.missing.isEmpty());
        QVERIFY(!empty.cursor);
        QVERIFY(empty.quota.isZero());
    }

    void changePagesStateAndAcks()
    {
        const DraftChangesPage last = DraftChangesPage::fromJson(object(R"({"items":[{"profileKey":"p","uid":"u","rev":2,"seq":3}]})"));
        QCOMPARE(last.items.size(), 1);
        QCOMPARE(last.items[0].profileKey, QStringLiteral("p"));
        QVERIFY(!last.hasMore);
        QVERIFY(!last.cursor);
        // The cursor's seq is hexadecimal text, 2 * 16 = 32. Its missing uid reads as empty
        // without making the cursor itself absent.
        const DraftChangesPage more = DraftChangesPage::fromJson(object(R"({"items":[],"cursor":{"seq":"0x20"},"hasMore":true})"));
        QVERIFY(more.hasMore);
        QCOMPARE(more.cursor, (std::optional<DraftCursor>(DraftCursor{32, ""})));

        const DraftStateInfo state = DraftStateInfo::fromJson(
            object(R"({"drafts":4,"quota":{"usedBytes":1,"quotaBytes":2},"serverTime":99,"cursor":{"seq":1}})"));
        // The quota came without maxFileBytes, hence the 0 in third place. The cursor in the input
        // has no counterpart in this record.
        QCOMPARE(state, (DraftStateInfo{4, {1, 2, 0}, 99}));
        QCOMPARE(DraftAttachmentAck::fromJson(object(R"({"key":"k","size":12,"dedup":true,"quota":{}})")),
                 (DraftAttachmentAck{"k", 12, true}));
        // An empty object still yields a cursor, at seq 0. Whether a cursor exists at all is
        // decided by the record that holds it.
        QCOMPARE(DraftCursor::fromJson(object("{}")), (DraftCursor{0, ""}));
    }

    void writersKeepTheServiceKeyOrder()
    {
        // The values are positional, so they follow the member order of the struct. baseRev and
        // rev differ on purpose here: swapped members would show in the output.
        DraftPushItem item{"u1", 2, 3, 1700000000123, false, "Subject \"q\"", {"a@x", "b@x"}, "<p>body</p>",
                           {{"ab", "a.pdf", "application/pdf", 10}}};
        // The comparison is byte for byte. QJsonObject sorts its keys, so writing through it would
        // put attachments first and fail. Quotes in the subject are escaped, slashes in the body
        // and mime type are not.
        const QByteArray expected = "{\"uid\":\"u1\",\"baseRev\":2,\"rev\":3,\"updatedAt\":1700000000123,\"deleted\":false,"
                                    "\"subject\":\"Subject \\\"q\\\"\",\"recipients\":[\"a@x\",\"b@x\"],\"body\":\"<p>body</p>\","
                                    "\"attachments\":[{\"key\":\"ab\",\"name\":\"a.pdf\",\"mime\":\"application/pdf\",\"size\":10}]}";
        QCOMPARE(item.toJson().toJson(), expected);
        // A deletion still writes every key: empty text as "" and empty lists as [], never null or
        // left out.
        const DraftPushItem deletion{"u2", 4, 5, 1, true, {}, {}, {}, {}};
        QCOMPARE(deletion.toJson().toJson(),
                 QByteArray(R"({"uid":"u2","baseRev":4,"rev":5,"updatedAt":1,"deleted":true,"subject":"",)"
                            R"("recipients":[],"body":"","attachments":[]})"));
        QCOMPARE((DraftCursor{7, "u"}).toJson().toJson(), QByteArray(R"({"seq":7,"uid":"u"})"));
    }

    void textFormsNameTheTellingFields()
    {
        // Subject and body hold telling words so that their absence from the expected text is
        // checked too. Attachments appear just as a count, 2 for the two default entries.
        const DraftPushItem item{"u1", 2, 3, 0, true, "secret subject", {}, "secret body", {{}, {}}};
        QCOMPARE(item.toString(), QStringLiteral("DraftPushItem(uid: u1, baseRev: 2, rev: 3, deleted: true, attachments: 2)"));
        QCOMPARE((DraftQuota{1, 2, 3}).toString(), QStringLiteral("DraftQuota(1/2, maxFile: 3)"));
        QCOMPARE((DraftAttachmentBlob{"abc", std::nullopt}).toString(),
                 QStringLiteral("DraftAttachmentBlob(bytes: 3, contentType: none)"));
        // A "%" sequence in a value is not taken for a placeholder.
        QCOMPARE((DraftMissing{"%2", 9}).toString(), QStringLiteral("DraftMissing(uid: %2, serverRev: 9)"));
    }
};

// The test class is defined in a .cpp file, so its moc output has to be included after the class,
// as the next line does; otherwise its meta-object code is missing at link time.
LETTRA_TEST_GUILESS_MAIN(tst_draft_wire, TstDraftWire)
#include "tst_draft_wire.moc"
