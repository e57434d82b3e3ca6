// Sending mail and the outbox: the stored payload form and the outbox operations.
#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "data/repositories/outbox_payload.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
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

// One database with its outbox.
class Outbox {
public:
    FakeClock clock;
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<LocalDao> dao;

    Outbox()
    {
        db = std::make_unique<AppDatabase>(dir.filePath("orvale.sqlite"));
        dao = std::make_unique<LocalDao>(*db, clock);
    }

    qint64 enqueue(const SendPayload &payload, const QString &profile, std::optional<QDateTime> at = std::nullopt)
    {
        return syncWait(dao->enqueue(profile, OutboxPayload::encode(payload), 0, at));
    }

    qint64 enqueueUnknown(const QString &profile, const QString &error)
    {
        const qint64 id = syncWait(dao->enqueue(profile, OutboxPayload::encode(samplePayload()), 1, std::nullopt, LocalDao::statusUnknown));
        syncWait(dao->recordLastError(id, error));
        return id;
    }

    std::optional<DbOutboxEntry> entry(qint64 id) { return syncWait(dao->findById(id)); }
};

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

    // --- the outbox operations ------------------------------------------------------------
    void dueEntries()
    {
        Outbox o;
        const QDateTime now = o.clock.nowUtc();
        const qint64 later = o.enqueue(samplePayload(), "A", now.addSecs(1));
        const qint64 dueNow = o.enqueue(samplePayload(), "A", now);
        o.enqueue(samplePayload(), "B");
        // Exactly now is due; a second later is not; other profiles are not looked at.
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, dueNow);
        syncWait(o.dao->markSending(dueNow));
        QCOMPARE(syncWait(o.dao->nextPending("A")), std::optional<DbOutboxEntry>());
        o.clock.advance(1000);
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, later);
        QCOMPARE(syncWait(o.dao->nextPending("C")), std::optional<DbOutboxEntry>());
    }

    void olderEntryFirstOnceDue()
    {
        Outbox o;
        const qint64 first = o.enqueue(samplePayload(), "A", o.clock.nowUtc().addSecs(60));
        const qint64 second = o.enqueue(samplePayload(), "A");
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, second);
        o.clock.advanceSeconds(60);
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, first);
    }

    void failedAndUnknownAreNeverPicked()
    {
        Outbox o;
        const qint64 unknown = o.enqueueUnknown("A", QString::fromUtf8("请求超时"));
        const auto stored = o.entry(unknown);
        QCOMPARE(stored->status, QString("unknown"));
        QCOMPARE(stored->attempts, 1);
        QCOMPARE(stored->lastError, std::optional<QString>(QString::fromUtf8("请求超时")));
        QCOMPARE(syncWait(o.dao->nextPending("A")), std::optional<DbOutboxEntry>());

        const qint64 failed = o.enqueue(samplePayload(), "A");
        syncWait(o.dao->markSending(failed));
        syncWait(o.dao->markFailed(failed, "boom", true));
        QCOMPARE(syncWait(o.dao->nextPending("A")), std::optional<DbOutboxEntry>());

        QCOMPARE(syncWait(o.dao->requeue(unknown)), 1);
        const auto requeued = o.entry(unknown);
        QCOMPARE(requeued->status, QString("pending"));
        QCOMPARE(requeued->lastError, std::optional<QString>());
        QCOMPARE(requeued->attempts, 1);
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, unknown);
    }

    void markFailedCountsAttempts()
    {
        Outbox o;
        const qint64 id = o.enqueue(samplePayload(), "A");
        syncWait(o.dao->markFailed(id, "one"));
        syncWait(o.dao->markFailed(id, "two"));
        o.clock.advanceSeconds(5);
        syncWait(o.dao->markFailed(id, "three", false));
        const auto entry = o.entry(id);
        QCOMPARE(entry->status, QString("pending"));
        QCOMPARE(entry->attempts, 3);
        QCOMPARE(entry->lastError, std::optional<QString>("three"));
        QCOMPARE(entry->lastAttemptAt, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(o.clock.nowMs() / 1000, Qt::UTC)));
        // An id that matches nothing writes nothing.
        syncWait(o.dao->markFailed(999, "x", true));
        QCOMPARE(syncWait(o.dao->attentionCount()), 1);
    }

    void interruptedSendsNeedTheUser()
    {
        Outbox o;
        const qint64 first = o.enqueue(samplePayload(), "A");
        const qint64 retried = o.enqueue(samplePayload(), "A");
        const qint64 waiting = o.enqueue(samplePayload(), "B");
        syncWait(o.dao->markFailed(retried, "net"));
        syncWait(o.dao->markSending(first));
        syncWait(o.dao->markSending(retried));

        // Either may have reached the server: neither is sent again on its own.
        QCOMPARE(syncWait(o.dao->resetStuckSending()), 2);
        for (qint64 id : {first, retried}) {
            const auto entry = o.entry(id);
            QCOMPARE(entry->status, QString("failed"));
            QCOMPARE(entry->lastError, std::optional<QString>(QString::fromUtf8("发送过程中 App 退出，是否已送达未知")));
        }
        QCOMPARE(o.entry(first)->attempts, 0);
        QCOMPARE(o.entry(retried)->attempts, 1);
        QCOMPARE(o.entry(waiting)->status, QString("pending"));
        QCOMPARE(syncWait(o.dao->resetStuckSending()), 0);
    }

    void watchAndCount()
    {
        Outbox o;
        QList<QList<DbOutboxEntry>> seen;
        auto subscription = o.dao->watchOutbox().listen([&](const QList<DbOutboxEntry> &entries) { seen << entries; });
        const qint64 a = o.enqueue(samplePayload(), "A");
        const qint64 b = o.enqueue(samplePayload(), "B");
        const qint64 c = o.enqueueUnknown("A", "x");
        syncWait(o.dao->markFailed(a, "bad", true));
        syncWait(o.dao->markSending(b));
        QTRY_VERIFY(!seen.isEmpty() && seen.last().size() == 3 && seen.last().first().status == "sending");
        QList<qint64> order;
        for (const auto &entry : seen.last())
            order << entry.id;
        QCOMPARE(order, (QList<qint64>{b, c, a}));
        QCOMPARE(syncWait(o.dao->attentionCount()), 3);
        QCOMPARE(syncWait(o.dao->deleteOutboxEntry(a)), 1);
        QCOMPARE(syncWait(o.dao->deleteOutboxEntry(a)), 0);
        QCOMPARE(syncWait(o.dao->attentionCount()), 2);
    }
};

QTEST_GUILESS_MAIN(TestSend)
#include "tst_send.moc"
