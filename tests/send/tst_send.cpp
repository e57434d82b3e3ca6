// Sending mail and the outbox: the stored payload form, the outbox operations, the send
// repository against the fake orvale server.
#include "data/repositories/outbox_payload.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

Q_DECLARE_METATYPE(std::optional<SendPayload>)

namespace {

SendPayload samplePayload()
{
    SendPayload p;
    p.accountId = 7;
    p.sendEmail = "me@example.com";
    p.name = QString::fromUtf8("我");
    p.receiveEmail = {"a@example.com", "b@example.org"};
    p.subject = QString::fromUtf8("报告 \"Q3\"\n");
    p.text = "hello";
    p.content = "<p>hello</p>";
    p.sendType = SendKind::reply;
    p.emailId = 99;
    return p;
}

} // namespace

class TestSend : public QObject {
    Q_OBJECT

private slots:
    // --- stored payload ------------------------------------------------------------------
    void payloadRoundTrip()
    {
        SendPayload p = samplePayload();
        QCOMPARE(OutboxPayload::decode(OutboxPayload::encode(p)), std::optional<SendPayload>(p));

        p.attachments = {{"/tmp/a b/report.pdf", QString::fromUtf8("报告.pdf"), 1234, "application/pdf"},
                         {"/tmp/x.bin", "x.bin", 0, "application/octet-stream"}};
        const QString stored = OutboxPayload::encode(p);
        QCOMPARE(OutboxPayload::decode(stored), std::optional<SendPayload>(p));

        // The stored attachment object is the send form plus the local path; no file content.
        const QJsonObject json = parseJson(stored.toUtf8()).toObject();
        const QJsonObject first = json.value("attachments").toArray().at(0).toObject();
        QCOMPARE(first.value("path").toString(), QString("/tmp/a b/report.pdf"));
        QCOMPARE(first.value("content").toString(), QString());
        QCOMPARE(first.value("type").toString(), QString("application/pdf"));
    }

    void payloadWithoutAttachmentsHasNoKey()
    {
        const QString stored = OutboxPayload::encode(samplePayload());
        const QJsonObject json = parseJson(stored.toUtf8()).toObject();
        QVERIFY(!json.contains("attachments"));
        QCOMPARE(stored.toUtf8(), samplePayload().toJson().toJson());
    }

    void decodeUnreadable_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("array") << "[1,2]";
        QTest::newRow("invalid JSON") << "{\"accountId\": ";
        QTest::newRow("empty") << "";
        QTest::newRow("text") << "\"hello\"";
        QTest::newRow("null") << "null";
        QTest::newRow("number as subject") << "{\"subject\": 5}";
        QTest::newRow("object as content") << "{\"content\": {}}";
        QTest::newRow("array as sender") << "{\"sendEmail\": []}";
        QTest::newRow("bool as name") << "{\"name\": true}";
        QTest::newRow("number as send type") << "{\"sendType\": 1}";
        QTest::newRow("number as text") << "{\"text\": 1.5}";
        QTest::newRow("number as file name") << "{\"attachments\": [{\"path\": \"/a\", \"filename\": 3}]}";
        QTest::newRow("number as MIME type") << "{\"attachments\": [{\"path\": \"/a\", \"mimeType\": 3}]}";
        QTest::newRow("number as content type") << "{\"attachments\": [{\"path\": \"/a\", \"contentType\": false}]}";
    }

    void decodeUnreadable()
    {
        QFETCH(QString, stored);
        QCOMPARE(OutboxPayload::decode(stored), std::optional<SendPayload>());
    }

    void decodeLenient()
    {
        const QString stored = QString::fromUtf8(
            "{\"accountId\": \"12\", \"emailId\": 3.9, \"receiveEmail\": [\"a@b.c\", \"\", 5, null, \"d@e.f\"],"
            " \"sendType\": \"nonsense\", \"name\": null,"
            " \"attachments\": [7, \"x\", {\"filename\": \"nopath.txt\"}, {\"path\": \"\"},"
            "   {\"localPath\": \"/l/a.bin\", \"size\": \"10\"},"
            "   {\"path\": \"/p/b.txt\", \"localPath\": \"/ignored\", \"size\": 4, \"filename\": \"b.txt\","
            "    \"mimeType\": \"text/plain\", \"contentType\": \"ignored/x\"},"
            "   {\"path\": \"/p/c.txt\", \"size\": 2.5, \"contentType\": \"text/csv\"}]}");
        const auto payload = OutboxPayload::decode(stored);
        QVERIFY(payload);
        QCOMPARE(payload->accountId, 12);
        QCOMPARE(payload->emailId, 3);
        QCOMPARE(payload->receiveEmail, (QStringList{"a@b.c", "d@e.f"}));
        QCOMPARE(payload->sendType, SendKind::normal);
        QCOMPARE(payload->name, QString());
        QCOMPARE(payload->subject, QString());
        QCOMPARE(payload->attachments.size(), 3);
        QCOMPARE(payload->attachments[0], (SendAttachment{"/l/a.bin", "attachment", 0, "application/octet-stream"}));
        QCOMPARE(payload->attachments[1], (SendAttachment{"/p/b.txt", "b.txt", 4, "text/plain"}));
        QCOMPARE(payload->attachments[2], (SendAttachment{"/p/c.txt", "attachment", 0, "text/csv"}));

        QCOMPARE(OutboxPayload::decode("{\"accountId\": \"x\", \"receiveEmail\": \"a@b.c\"}")->accountId, 0);
        QCOMPARE(OutboxPayload::decode("{\"accountId\": true}")->accountId, 0);
        QCOMPARE(OutboxPayload::decode("{\"receiveEmail\": \"a@b.c\"}")->receiveEmail, QStringList());
        QCOMPARE(OutboxPayload::decode("{}"), std::optional<SendPayload>(SendPayload()));
    }
};

QTEST_GUILESS_MAIN(TestSend)
#include "tst_send.moc"
