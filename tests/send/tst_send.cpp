// Sending mail and the outbox: the stored payload form, the outbox operations, the send
// repository against the fake orvale server.
#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/error/app_exception.h"
#include "data/api/api_client.h"
#include "data/api/auth_events.h"
#include "data/api/email_api.h"
#include "data/api/tolvo_factory.h"
#include "data/repositories/outbox_payload.h"
#include "data/repositories/send_repository.h"
#include "features/compose/stream_body_builder.h"
#include "features/outbox/outbox_status.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/json/json.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "support/full_disk_vfs.h"
#include "support/lettra_test_main.h"
#include "support/test_peer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(std::optional<SendPayload>)

namespace {

// Quotes, a line break and non-ASCII text make the JSON escaping matter. There are no attachments,
// which payloadWithoutAttachmentsHasNoKey() relies on.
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

// Opening with WriteOnly empties an existing file, so a second call replaces the content; the
// tests with a changed attachment use that. A failed check returns from this helper, not from the
// calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A reader of an attachment file that records how it is read.
struct ReadLog {
    // Counts chunks that held data; the end of the file is not counted.
    int reads = 0;
    qint64 largestChunk = 0;
    qint64 bytes = 0;
    // The upload progress seen when each chunk was read.
    QList<qint64> progressAtRead;
    // Set by the progress callback of the test and copied by LoggingSource::next(), which ties a
    // read of the file to the state of the upload at that moment.
    qint64 progress = 0;
};

class LoggingSource : public ByteChunkSource {
public:
    // The log is shared because the source lives as long as one upload, while the test reads the
    // figures after it.
    LoggingSource(std::unique_ptr<ByteChunkSource> inner, std::shared_ptr<ReadLog> log)
        : _inner(std::move(inner)), _log(std::move(log))
    {
    }
    // Passes the inner source's chunk on unchanged, so the upload behaves as it would without the
    // log. An empty optional marks the end and leaves the log as it is.
    std::optional<QByteArray> next() override
    {
        std::optional<QByteArray> chunk = _inner->next();
        if (chunk) {
            _log->reads += 1;
            _log->bytes += chunk->size();
            _log->largestChunk = std::max<qint64>(_log->largestChunk, chunk->size());
            _log->progressAtRead << _log->progress;
        }
        return chunk;
    }

private:
    std::unique_ptr<ByteChunkSource> _inner;
    std::shared_ptr<ReadLog> _log;
};

// One database, the fake server with two users (profiles "A" and "B") and the repository.
class Outbox {
public:
    // Time stands still unless a test advances it, so schedules and time limits are exact and cost
    // no waiting.
    FakeClock clock;
    // Declared before the database because members are destroyed in reverse order: the repository
    // goes first, then the server, the DAO and the database, and the folder is removed once the
    // file in it is closed.
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<LocalDao> dao;
    FakeOrvaleServer server;
    AuthEvents events;
    // Kept apart from the known ids so that a test can have a profile that exists but has no
    // runtime. Looking up a missing id gives a null pointer.
    QHash<QString, std::shared_ptr<ProfileApis>> runtimes;
    QSet<QString> known;
    // What the repository handed over for storing after a send. An empty list after a failed send
    // shows that nothing was recorded as sent.
    QList<QPair<QString, QList<MailRow>>> persisted;
    std::shared_ptr<ReadLog> readLog = std::make_shared<ReadLog>();
    std::unique_ptr<SendRepository> repo;
    qint64 accountA = 0;
    qint64 accountB = 0;
    // Read by the runtimes of both profiles at the time of the call, so setting it later also
    // affects runtimes already built.
    bool disposed = false;
    // Runs as a request of a profile is being made (when its sign-in token is read).
    std::function<void()> onRequest;

    Outbox()
    {
        db = std::make_unique<AppDatabase>(dir.filePath("orvale.sqlite"));
        dao = std::make_unique<LocalDao>(*db, clock);
        if (!server.start())
            qFatal("the fake server did not start");
        auto &orvale = server.orvale();
        // User A has to be added first: later tests name this user by the id 1, in issueToken(1)
        // and revokeTokens(1).
        const qint64 userA = orvale.addUser("a@example.com", "pw");
        const qint64 userB = orvale.addUser("b@example.com", "pw");
        accountA = orvale.addAccount(userA, "a@example.com", "Alice");
        accountB = orvale.addAccount(userB, "b@example.com", "Bob");
        addProfile("A", orvale.issueToken(userA), server.apiBase());
        addProfile("B", orvale.issueToken(userB), server.apiBase());

        SendRepository::Links links;
        // The links that are coroutines take their arguments by value, so the values live in the
        // coroutine's own frame and not with the caller.
        links.profileExists = [this](QString id) -> QCoro::Task<bool> { co_return known.contains(id); };
        links.runtimes = [this](const QString &id) { return runtimes.value(id); };
        links.persistSendResult = [this](QString id, QList<MailRow> rows) -> QCoro::Task<void> {
            persisted.append({id, rows});
            co_return;
        };
        // Reads the real file through the production source and wraps it, so the tests see the
        // chunk sizes that an upload really uses.
        links.openAttachment = [log = readLog](const SendAttachment &attachment) -> std::unique_ptr<ByteChunkSource> {
            return std::make_unique<LoggingSource>(StreamBodyBuilder::openFile(attachment.path), log);
        };
        repo = std::make_unique<SendRepository>(*dao, links, clock);
    }

    // Builds the chain a request takes: the HTTP client with its token source, the API client, the
    // mail API and the runtime that holds it. Calling it again for the same id replaces the
    // runtime, which is how a test cuts the network and brings it back.
    void addProfile(const QString &id, const QString &token, const QString &apiBase)
    {
        auto tolvo = TolvoFactory::build(events, id, [] { return QStringLiteral("zh"); },
                                         [this, token] {
                                             if (onRequest)
                                                 onRequest();
                                             return std::optional<QString>(token);
                                         },
                                         apiBase, &clock);
        auto apis = std::make_shared<ProfileApis>();
        apis->profileId = id;
        apis->emailApi = std::make_shared<EmailApi>(std::make_shared<ApiClient>(tolvo));
        apis->isDisposed = [this] { return disposed; };
        apis->hasToken = [] { return true; };
        runtimes.insert(id, apis);
        known.insert(id);
    }

    // Profile A's instance stops answering: connections are refused.
    void cutNetworkOf(const QString &id)
    {
        // The token can be a dummy, since no server ever sees it. A closed port on the local
        // machine refuses at once, so no time limit is involved.
        addProfile(id, "t", QStringLiteral("http://127.0.0.1:%1/api").arg(closedLocalPort()));
    }

    // The subject is repeated in both bodies and serves as the mail's identity: tests find out
    // from it which mail reached the server and in what order.
    SendPayload payloadFor(const QString &profile, const QString &subject) const
    {
        SendPayload p;
        p.accountId = profile == "A" ? accountA : accountB;
        p.sendEmail = profile == "A" ? "a@example.com" : "b@example.com";
        p.name = "Sender";
        p.receiveEmail = {"friend@example.net"};
        p.subject = subject;
        p.content = "<p>" + subject + "</p>";
        p.text = subject;
        return p;
    }

    // Records the size the file has now. A test that changes or removes the file after this call
    // creates the mismatch that the send has to notice.
    QString attach(SendPayload &payload, const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        payload.attachments.append({path, name, bytes.size(), "application/octet-stream"});
        return path;
    }

    // Without a time the entry is due at once.
    qint64 enqueue(const SendPayload &payload, const QString &profile, std::optional<QDateTime> at = std::nullopt)
    {
        return syncWait(repo->enqueue(payload, profile, at));
    }

    // Gives nothing once the entry is gone, which is how the tests recognise a mail that was sent,
    // since a successful send deletes its entry.
    std::optional<DbOutboxEntry> entry(qint64 id) { return syncWait(dao->findById(id)); }

    static QString decodedSubject(const DbOutboxEntry &entry)
    {
        const auto payload = SendRepository::decodePayload(entry.payloadJson);
        return payload ? payload->subject : QString();
    }

    // Lists the requests that arrived, in order, including those the server answered with an
    // error. It therefore counts attempts to deliver; what the server stored has to be read from
    // its mails.
    QStringList sentSubjects()
    {
        QStringList subjects;
        for (const auto &request : server.orvale().requestsTo("/email/send"))
            subjects << parseJson(request.body).toObject().value("subject").toString();
        return subjects;
    }
};

// For tests that must act while a flush is running: the caller starts this detached and lets the
// event loop run. An empty result means the flush has not finished, so the variable behind the
// pointer must outlive it.
QCoro::Task<void> flushInto(SendRepository *repo, QStringList profiles, std::optional<int> *out)
{
    auto flushing = repo->flush(profiles);
    *out = co_await flushing;
}

QCoro::Task<void> retryInto(SendRepository *repo, qint64 id, std::optional<bool> *out)
{
    auto retrying = repo->retry(id);
    *out = co_await retrying;
}

// A detached coroutine has no caller to receive an exception, so it is kept here for the test. The
// done flag is set on both paths, which lets a test wait for the end without knowing the outcome.
// After the flush has started, the repository pointer is not touched again, so the repository may
// be destroyed meanwhile.
QCoro::Task<void> flushCatching(SendRepository *repo, QStringList profiles, std::exception_ptr *failure, bool *done)
{
    try {
        auto flushing = repo->flush(profiles);
        co_await flushing;
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

} // namespace

// The tests share no state: one that needs a database or server builds its own Outbox. They go
// from the stored form through the DAO operations to real sends over HTTP.
class TestSend : public QObject {
    Q_OBJECT

private slots:
    // --- stored payload ------------------------------------------------------------------
    void payloadRoundTrip()
    {
        SendPayload p = samplePayload();
        // Comparing optionals makes a payload that cannot be read back show up as a mismatch
        // instead of being dereferenced.
        QCOMPARE(OutboxPayload::decode(OutboxPayload::encode(p)), std::optional<SendPayload>(p));

        // A space in the path, a non-ASCII file name and a size of 0 must all survive the round
        // trip.
        p.attachments = {{"/tmp/a b/report.pdf", QString::fromUtf8("报告.pdf"), 1234, "application/pdf"},
                         {"/tmp/x.bin", "x.bin", 0, "application/octet-stream"}};
        const QString stored = OutboxPayload::encode(p);
        QCOMPARE(OutboxPayload::decode(stored), std::optional<SendPayload>(p));

        // The stored attachment object is the send form plus the local path; no file content.
        const QJsonObject json = parseJson(stored.toUtf8()).toObject();
        // The path is needed to read the file when the entry is finally sent. It belongs to the
        // stored form alone; sendNowStreamsTheBody() checks that it is not in the request.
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
        // Byte for byte the send form: without attachments the stored form adds nothing, so a
        // field meant for the outbox alone would break this.
        QCOMPARE(stored.toUtf8(), samplePayload().toJson().toJson());
    }

    void decodeUnreadable_data()
    {
        // Two kinds of damage make the whole payload unreadable: text that is not a JSON object,
        // and a text field holding a value of another type. Such an entry must not turn into a
        // mail with a blank subject or body. The cases that are tolerated instead are in
        // decodeLenient().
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
        // Values that have a harmless reading are repaired. The account id is read from a string
        // and 3.9 becomes 3; recipients that are empty or not strings are dropped; an unknown send
        // type becomes normal and a null name becomes empty.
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
        // Seven items are stored and three are kept: the number, the string, the object without a
        // path and the one with an empty path are dropped.
        QCOMPARE(payload->attachments.size(), 3);
        // localPath stands in for a missing path, and the name and type get defaults. A size given
        // as a string counts as 0, which a later send refuses if the file has content.
        QCOMPARE(payload->attachments[0], (SendAttachment{"/l/a.bin", "attachment", 0, "application/octet-stream"}));
        // With both spellings present, path wins over localPath and mimeType over contentType.
        QCOMPARE(payload->attachments[1], (SendAttachment{"/p/b.txt", "b.txt", 4, "text/plain"}));
        // A fractional size becomes 0 and is not cut to 2, unlike the fractional email id above.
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
        // Enqueued first but due one second later, so it has to be passed over until the clock
        // moves.
        const qint64 later = o.enqueue(samplePayload(), "A", now.addSecs(1));
        const qint64 dueNow = o.enqueue(samplePayload(), "A", now);
        o.enqueue(samplePayload(), "B");
        // Exactly now is due; a second later is not; other profiles are not looked at.
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, dueNow);
        // Marking takes the entry out of the pending ones, which keeps a second pass from picking
        // a mail that is already on its way.
        syncWait(o.dao->markSending(dueNow));
        QCOMPARE(syncWait(o.dao->nextPending("A")), std::optional<DbOutboxEntry>());
        o.clock.advance(1000);
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, later);
        QCOMPARE(syncWait(o.dao->nextPending("C")), std::optional<DbOutboxEntry>());
    }

    void olderEntryFirstOnceDue()
    {
        Outbox o;
        // Has the lower id but is due a minute later. As soon as both are due, the order of
        // enqueueing decides and not the time at which an entry became due.
        const qint64 first = o.enqueue(samplePayload(), "A", o.clock.nowUtc().addSecs(60));
        const qint64 second = o.enqueue(samplePayload(), "A");
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, second);
        o.clock.advanceSeconds(60);
        QCOMPARE(syncWait(o.dao->nextPending("A"))->id, first);
    }

    void failedAndUnknownAreNeverPicked()
    {
        Outbox o;
        // The mail was already handed to a server once, so the entry starts with one attempt and
        // the reason the answer is missing.
        const qint64 unknown = syncWait(o.repo->enqueueUnknownResult(samplePayload(), "A", QString::fromUtf8("请求超时")));
        const auto stored = o.entry(unknown);
        QCOMPARE(stored->status, QString("unknown"));
        QCOMPARE(stored->attempts, 1);
        QCOMPARE(stored->lastError, std::optional<QString>(QString::fromUtf8("请求超时")));
        QCOMPARE(syncWait(o.dao->nextPending("A")), std::optional<DbOutboxEntry>());

        const qint64 failed = o.enqueue(samplePayload(), "A");
        syncWait(o.dao->markSending(failed));
        // The last argument makes the failure final. Without it the entry goes back to pending and
        // is tried again.
        syncWait(o.dao->markFailed(failed, "boom", true));
        QCOMPARE(syncWait(o.dao->nextPending("A")), std::optional<DbOutboxEntry>());

        // Returns the number of entries changed. The error is cleared because it no longer
        // describes the entry, while the attempts remain as history.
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
        // Moves the clock so that the time checked below can only come from the third call.
        o.clock.advanceSeconds(5);
        syncWait(o.dao->markFailed(id, "three", false));
        const auto entry = o.entry(id);
        QCOMPARE(entry->status, QString("pending"));
        QCOMPARE(entry->attempts, 3);
        QCOMPARE(entry->lastError, std::optional<QString>("three"));
        // Times are stored in whole seconds, so the milliseconds of the clock are cut off before
        // comparing.
        QCOMPARE(entry->lastAttemptAt, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(o.clock.nowMs() / 1000, Qt::UTC)));
        // An id that matches nothing writes nothing.
        syncWait(o.dao->markFailed(999, "x", true));
        // Still one: the unknown id has not created an entry, and a pending entry counts too.
        QCOMPARE(syncWait(o.dao->attentionCount()), 1);
    }

    void interruptedSendsNeedTheUser()
    {
        Outbox o;
        const qint64 first = o.enqueue(samplePayload(), "A");
        const qint64 retried = o.enqueue(samplePayload(), "A");
        const qint64 waiting = o.enqueue(samplePayload(), "B");
        // A direct send starts out marked as being sent, so it needs no markSending() to count as
        // interrupted here.
        const qint64 direct = syncWait(o.dao->enqueueDirectSend("A", SendRepository::encodePayload(samplePayload())));
        // Leaves the entry pending with one attempt, so that the interrupted second one brings it
        // to two.
        syncWait(o.dao->markFailed(retried, "net"));
        syncWait(o.dao->markSending(first));
        syncWait(o.dao->markSending(retried));
        // A direct send's mark is never picked by the flush.
        QCOMPARE(syncWait(o.dao->nextPending("A")), std::optional<DbOutboxEntry>());

        // Any may have reached the server: none is sent again on its own, and each reads as
        // "unknown" for the user to check, with the note and the cut attempt counted.
        QCOMPARE(syncWait(o.repo->recoverStuck()), 3);
        QCOMPARE(o.entry(direct)->attempts, 1);
        for (qint64 id : {direct, first, retried}) {
            const auto entry = o.entry(id);
            QCOMPARE(entry->status, QString("unknown"));
            QCOMPARE(entry->lastError, std::optional<QString>(QString::fromUtf8("发送过程中 App 退出，是否已送达未知")));
        }
        QCOMPARE(o.entry(first)->attempts, 1);
        QCOMPARE(o.entry(retried)->attempts, 2);
        QCOMPARE(o.entry(waiting)->status, QString("pending"));
        // The entries are no longer marked as being sent, so a second run finds nothing and does
        // not count the cut attempt twice.
        QCOMPARE(syncWait(o.repo->recoverStuck()), 0);
    }

    void watchAndCount()
    {
        Outbox o;
        QList<QList<DbOutboxEntry>> seen;
        // The subscription is held in a variable so that the listener stays registered for the
        // whole test.
        auto subscription = o.repo->watchOutbox().listen([&](const QList<DbOutboxEntry> &entries) { seen << entries; });
        const qint64 a = o.enqueue(samplePayload(), "A");
        const qint64 b = o.enqueue(samplePayload(), "B");
        const qint64 c = syncWait(o.repo->enqueueUnknownResult(samplePayload(), "A", "x"));
        syncWait(o.dao->markFailed(a, "bad", true));
        syncWait(o.dao->markSending(b));
        // The lists arrive through the event loop, and how many come in between is left open, so
        // the test waits for the final state and looks at the last list.
        QTRY_VERIFY(!seen.isEmpty() && seen.last().size() == 3 && seen.last().first().status == "sending");
        QList<qint64> order;
        for (const auto &entry : seen.last())
            order << entry.id;
        // The order follows the status and not the id: sending first, then unknown, then failed,
        // although the ids run a, b, c.
        QCOMPARE(order, (QList<qint64>{b, c, a}));
        QCOMPARE(syncWait(o.repo->attentionCount()), 3);
        // Returns the number of entries removed, so discarding the same id again is harmless and
        // gives 0.
        QCOMPARE(syncWait(o.repo->discard(a)), 1);
        QCOMPARE(syncWait(o.repo->discard(a)), 0);
        QCOMPARE(syncWait(o.repo->attentionCount()), 2);
    }

    // --- sending at once ------------------------------------------------------------------
    void sendNowStreamsTheBody()
    {
        Outbox o;
        SendPayload payload = o.payloadFor("A", QString::fromUtf8("季度 \"报告\""));
        // The length is passed explicitly because the data starts with a zero byte, where a plain
        // C string would end.
        o.attach(payload, "a.bin", QByteArray("\x00\x01\x02\x03\xff", 5));
        o.attach(payload, QString::fromUtf8("说明.txt"), QByteArray("hello"));
        QList<QPair<qint64, qint64>> progress;
        const QList<MailRow> rows = syncWait(o.repo->sendNow(payload, "A", [&](qint64 done, qint64 total) {
            progress << qMakePair(done, total);
        }));

        const auto requests = o.server.orvale().requestsTo("/email/send");
        QCOMPARE(requests.size(), 1);
        const FakeHttpRequest &request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // The length is announced before the attachments have been read, so it has to be computed
        // from the recorded sizes. If it differed from the bytes written, the request would be
        // malformed; hence header, body and computed value are compared.
        const qint64 length = StreamBodyBuilder::contentLength(payload);
        QCOMPARE(request.header("content-length"), QByteArray::number(length));
        QCOMPARE(qint64(request.body.size()), length);
        const QJsonObject body = parseJson(request.body).toObject();
        QCOMPARE(body.value("accountId").toInteger(), o.accountA);
        QCOMPARE(body.value("subject").toString(), payload.subject);
        const QJsonArray attachments = body.value("attachments").toArray();
        QCOMPARE(attachments.size(), 2);
        // 00 01 02 encodes to AAEC, and the remaining 03 ff to A/8= with one padding character.
        QCOMPARE(attachments[0].toObject().value("content").toString(), QString("AAECA/8="));
        QCOMPARE(attachments[1].toObject().value("filename").toString(), QString::fromUtf8("说明.txt"));
        QVERIFY(!attachments[0].toObject().contains("path"));

        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].subject, payload.subject);
        QCOMPARE(rows[0].profileId, QString("A"));
        // The sent mail is handed over exactly once, under the sending profile, and with the same
        // rows the caller gets back.
        QCOMPARE(o.persisted.size(), 1);
        QCOMPARE(o.persisted[0].first, QString("A"));
        QCOMPARE(o.persisted[0].second, rows);
        QVERIFY(!progress.isEmpty());
        // Progress is counted in bytes of the whole request body, so it ends at the content length
        // and not at the size of the files.
        QCOMPARE(progress.last(), qMakePair(length, length));
    }

    void sendNowRefusesBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no recipient") << "noRecipient" << QString::fromUtf8("请至少填写一个收件人");
        // Problems are collected and shown together, so the user does not have to fix them one at
        // a time.
        QTest::newRow("recipient and body") << "noRecipientNoBody"
                                            << QString::fromUtf8("请至少填写一个收件人；正文不能为空");
        QTest::newRow("missing file") << "missingFile" << QString::fromUtf8("附件已不在本地：gone.pdf");
        QTest::newRow("grown file") << "grownFile" << QString::fromUtf8("附件已被修改：grown.pdf");
        // A recorded size of 0 is not taken as "size unknown": a file with content then counts as
        // changed.
        QTest::newRow("recorded size 0") << "zeroSize" << QString::fromUtf8("附件已被修改：zero.pdf");
        QTest::newRow("folder as file") << "folder" << QString::fromUtf8("附件无法读取：folder");
    }

    void sendNowRefusesBeforeAnyRequest()
    {
        QFETCH(QString, problem);
        QFETCH(QString, expected);
        Outbox o;
        SendPayload payload = o.payloadFor("A", "s");
        // Recipients made up of blanks count as missing. The prefix matches both rows that test
        // this.
        if (problem.startsWith("noRecipient"))
            payload.receiveEmail = {"  "};
        if (problem == "noRecipientNoBody")
            payload.content = " ";
        if (problem == "missingFile") {
            const QString path = o.attach(payload, "gone.pdf", "abc");
            QFile::remove(path);
        }
        if (problem == "grownFile") {
            const QString path = o.attach(payload, "grown.pdf", "abc");
            // Three bytes were recorded and four are there now, which would make the announced
            // content length wrong.
            writeFile(path, "abcd");
        }
        if (problem == "zeroSize") {
            o.attach(payload, "zero.pdf", QByteArray(100, 'z'));
            payload.attachments.last().size = 0;
        }
        // The folder exists, so it is not reported as missing, but it cannot be read as a file.
        if (problem == "folder")
            payload.attachments.append({o.dir.path(), "folder", 0, "application/octet-stream"});
        // The message is the same for each problem and describe() carries the details. An
        // exception of another type is not caught and fails the test.
        try {
            syncWait(o.repo->sendNow(payload, "A"));
            QFAIL("the send went through");
        } catch (const SendValidationException &e) {
            QCOMPARE(e.message(), QString::fromUtf8("邮件还没准备好发送"));
            QCOMPARE(e.describe(), expected);
        }
        // Not a single request: the checks run before the connection is used, so a refused mail
        // cannot have been delivered.
        QVERIFY(o.server.orvale().requestsTo("/email/send").isEmpty());
    }

    void sendNowWithoutInstance_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("detail");
        QTest::newRow("unknown profile") << "unknown" << QString::fromUtf8("实例不存在");
        QTest::newRow("no runtime") << "noRuntime" << QString::fromUtf8("实例未就绪");
        QTest::newRow("disposed runtime") << "disposed" << QString::fromUtf8("实例未就绪");
    }

    void sendNowWithoutInstance()
    {
        QFETCH(QString, setup);
        QFETCH(QString, detail);
        Outbox o;
        // The runtime is left in place, so the error must come from the check that the profile
        // exists.
        if (setup == "unknown")
            o.known.remove("A");
        if (setup == "noRuntime")
            o.runtimes.remove("A");
        if (setup == "disposed")
            o.disposed = true;
        try {
            syncWait(o.repo->sendNow(o.payloadFor("A", "s"), "A"));
            QFAIL("the send went through");
        } catch (const NetworkException &e) {
            // Reported as a network error, with the detail telling a missing profile from one that
            // is not ready.
            QCOMPARE(e.message(), QString::fromUtf8("网络不可用"));
            QCOMPARE(e.detail(), std::optional<QString>(detail));
        }
        QVERIFY(o.server.orvale().requestsTo("/email/send").isEmpty());
    }

    void twentyMebibytesAreStreamed()
    {
        Outbox o;
        SendPayload payload = o.payloadFor("A", "big");
        // The test writes 20 blocks of 1 MiB, 20,971,520 bytes, which has to equal this limit.
        // Exactly the limit is still allowed, as validate() confirms below.
        const qint64 size = SendPayload::maxAttachmentBytes;
        const QString path = o.dir.filePath("big.bin");
        // Fed while the file is being written, so the test need not read the file again to know
        // what the server should receive.
        QCryptographicHash fileHash(QCryptographicHash::Sha256);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray block(1 << 20, Qt::Uninitialized);
            for (int i = 0; i < 20; ++i) {
                // The blocks start at different values, since i * 131 differs modulo 256 for the
                // 20 blocks. A repeated, lost or swapped block therefore changes the hash.
                for (int j = 0; j < block.size(); ++j)
                    block[j] = char((i * 131 + j * 7) & 0xff);
                file.write(block);
                fileHash.addData(block);
            }
        }
        payload.attachments.append({path, "big.bin", size, "application/octet-stream"});
        QVERIFY(payload.validate().isEmpty());

        // The progress callback writes into the same log that the attachment source reads, which
        // connects the two ends of the upload.
        auto log = o.readLog;
        const QList<MailRow> rows = syncWait(o.repo->sendNow(payload, "A", [log](qint64 done, qint64) {
            log->progress = done;
        }), 120000);
        QCOMPARE(rows.size(), 1);

        // The file was read in small pieces while the request was being written: the later
        // pieces were read only after most of the body had gone out.
        const qint64 length = StreamBodyBuilder::contentLength(payload);
        QCOMPARE(log->bytes, size);
        QVERIFY(log->reads >= 100);
        QVERIFY2(log->largestChunk <= 256 * 1024, qPrintable(QString::number(log->largestChunk)));
        // The first piece is read while next to nothing has been sent, the last one when more than
        // half the body is out. A body put together in memory beforehand would have done its last
        // read at progress 0.
        QVERIFY(log->progressAtRead.first() < 64 * 1024);
        QVERIFY2(log->progressAtRead.last() > length / 2, qPrintable(QString::number(log->progressAtRead.last())));

        // And the server received the file intact.
        const auto requests = o.server.orvale().requestsTo("/email/send");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(qint64(requests[0].body.size()), length);
        const QJsonObject body = parseJson(requests[0].body).toObject();
        // Decoding and hashing proves that the pieces were joined without padding in the middle,
        // which base64 of pieces not divisible by three would leave.
        const QByteArray content = QByteArray::fromBase64(body.value("attachments").toArray()[0].toObject().value("content").toString().toLatin1());
        QCOMPARE(QCryptographicHash::hash(content, QCryptographicHash::Sha256), fileHash.result());
    }

    // --- the outbox flush -----------------------------------------------------------------
    void flushLeavesAProfileWithoutNetwork()
    {
        Outbox o;
        const qint64 a1 = o.enqueue(o.payloadFor("A", "a1"), "A");
        const qint64 a2 = o.enqueue(o.payloadFor("A", "a2"), "A");
        const qint64 b1 = o.enqueue(o.payloadFor("B", "b1"), "B");
        const qint64 b2 = o.enqueue(o.payloadFor("B", "b2"), "B");
        // Due in ten minutes. The clock does not move in this test, so neither flush may send it.
        const qint64 bLater = o.enqueue(o.payloadFor("B", "b3"), "B", o.clock.nowUtc().addSecs(600));
        o.cutNetworkOf("A");

        // The result counts the mails sent, here b1 and b2. Losing the network on A must not keep
        // B from being handled.
        QCOMPARE(syncWait(o.repo->flush({"A", "B"})), 2);

        const auto first = o.entry(a1);
        QCOMPARE(first->status, QString("pending"));
        QCOMPARE(first->attempts, 1);
        QCOMPARE(first->lastError, std::optional<QString>(QString::fromUtf8("网络不可用")));
        QVERIFY(first->lastAttemptAt);
        const auto second = o.entry(a2);
        // Never tried: after the first network failure the rest of the profile is left alone, so
        // a2 collects neither an attempt nor an error.
        QCOMPARE(second->status, QString("pending"));
        QCOMPARE(second->attempts, 0);
        QCOMPARE(second->lastError, std::optional<QString>());
        QCOMPARE(o.entry(b1), std::optional<DbOutboxEntry>());
        QCOMPARE(o.entry(b2), std::optional<DbOutboxEntry>());
        QCOMPARE(o.entry(bLater)->status, QString("pending"));
        QCOMPARE(o.sentSubjects(), (QStringList{"b1", "b2"}));
        QCOMPARE(o.persisted.size(), 2);

        // The next flush with the network back sends A's entries in order.
        o.addProfile("A", o.server.orvale().issueToken(1), o.server.apiBase());
        QCOMPARE(syncWait(o.repo->flush({"A", "B"})), 2);
        QCOMPARE(o.sentSubjects(), (QStringList{"b1", "b2", "a1", "a2"}));
    }

    // A due entry the outbox cannot even mark (a full disk) keeps no reason in the database; the
    // repository keeps it for the session, so the Outbox shows why the mail waits, until the
    // entry goes out once there is room.
    void fullDiskLeavesTheReasonWithTheEntry()
    {
        FullDiskVfs::install(); // before the outbox's database opens
        Outbox o;
        const qint64 id = o.enqueue(o.payloadFor("A", "a1"), "A");
        QSignalSpy changes(o.repo.get(), &SendRepository::unrecordedChanged);
        {
            // The disk is full only inside this block; leaving it makes room again for the second
            // flush.
            FullDiskVfs::Scope full;
            std::exception_ptr failure;
            bool done = false;
            startDetached(flushCatching(o.repo.get(), {"A"}, &failure, &done));
            QTRY_VERIFY(done);
            // The flush reports the failure to its caller and does not end as if there had been
            // nothing to send.
            QVERIFY(failure);
        }
        // Marking comes before sending, so a mail whose mark cannot be written does not go out.
        // Otherwise a crash could leave a delivered mail looking as if it had never been sent.
        QVERIFY(o.sentSubjects().isEmpty());
        QCOMPARE(o.entry(id)->status, QString("pending"));
        QCOMPARE(o.entry(id)->lastError, std::optional<QString>());
        QCOMPARE(o.repo->unrecordedReasons().value(id), SendRepository::diskFullText());
        QCOMPARE(changes.count(), 1);
        // Merges the remembered reason into the entries read from the database, which is why
        // lastError can be dereferenced below although the stored one is empty.
        const QList<DbOutboxEntry> shown = OutboxStatusX::withUnrecorded({*o.entry(id)}, o.repo->unrecordedReasons());
        // The reason does not change the status: the entry is still queued.
        QCOMPARE(OutboxStatusX::label(OutboxStatusX::of(shown[0], o.clock.nowUtc()), false, shown[0], o.clock.nowUtc()),
                 QStringLiteral("Queued"));
        QCOMPARE(OutboxTexts::reason(*shown[0].lastError, false),
                 QStringLiteral("Reason: The disk is full — the Outbox can't record this send"));
        QCOMPARE(OutboxTexts::reason(*shown[0].lastError, true),
                 QStringLiteral("失败原因：磁盘空间已满，发件箱没法记下这次发送"));

        // With room on the disk the same entry goes out, and its remembered reason is dropped.
        QCOMPARE(syncWait(o.repo->flush({"A"})), 1);
        QCOMPARE(o.sentSubjects(), QStringList{"a1"});
        QVERIFY(o.repo->unrecordedReasons().isEmpty());
    }

    void flushGoesOnAfterHopelessEntries()
    {
        Outbox o;
        SendPayload removed = o.payloadFor("A", "removed");
        // The entry is stored while the file still exists, and the file is removed afterwards, as
        // may happen to a mail waiting in the outbox.
        const QString removedPath = o.attach(removed, QString::fromUtf8("合同.pdf"), "pdf");
        const qint64 removedId = o.enqueue(removed, "A");
        QFile::remove(removedPath);

        // Written through the DAO because the repository encodes a valid payload. Both texts are
        // among the kinds OutboxPayload::decode() refuses.
        const qint64 corruptId = syncWait(o.dao->enqueue("A", "{\"subject\": 42}", 0));
        const qint64 notJsonId = syncWait(o.dao->enqueue("A", "[1]", 0));

        SendPayload grown = o.payloadFor("A", "grown");
        // Five bytes are recorded, and six are in the file by the time of the flush.
        const QString grownPath = o.attach(grown, "grown.txt", "12345");
        const qint64 grownId = o.enqueue(grown, "A");
        writeFile(grownPath, "123456");

        SendPayload invalid = o.payloadFor("A", "invalid");
        // The outbox accepts the address; it is checked when the mail is about to be sent.
        invalid.receiveEmail = {"nobody"};
        const qint64 invalidId = o.enqueue(invalid, "A");

        const qint64 goodId = o.enqueue(o.payloadFor("A", "good"), "A");

        // The good mail is behind five entries that cannot be sent, so the count of 1 shows that
        // none of them stops the flush.
        QCOMPARE(syncWait(o.repo->flush({"A"})), 1);

        // These problems would be the same on the next try, so a single attempt makes the entry
        // failed. After a network failure it would have stayed pending.
        auto expectFailed = [&](qint64 id, const QString &text) {
            const auto entry = o.entry(id);
            QVERIFY(entry);
            QCOMPARE(entry->status, QString("failed"));
            QCOMPARE(entry->attempts, 1);
            QCOMPARE(entry->lastError, std::optional<QString>(text));
        };
        expectFailed(removedId, QString::fromUtf8("附件已不在本地：合同.pdf"));
        expectFailed(corruptId, QString::fromUtf8("草稿已损坏，无法重发"));
        expectFailed(notJsonId, QString::fromUtf8("草稿已损坏，无法重发"));
        expectFailed(grownId, QString::fromUtf8("附件已被修改：grown.txt"));
        expectFailed(invalidId, QString::fromUtf8("收件人地址格式不正确"));
        QCOMPARE(o.entry(goodId), std::optional<DbOutboxEntry>());
        QCOMPARE(o.sentSubjects(), QStringList{"good"});
    }

    void serverRefusalFailsTheEntry()
    {
        Outbox o;
        const qint64 refused = o.enqueue(o.payloadFor("A", "refused"), "A");
        const qint64 next = o.enqueue(o.payloadFor("A", "next"), "A");
        // The fault applies to one request, so it hits the first mail and the second gets a normal
        // answer.
        o.server.orvale().setFault("/email/send", FakeOrvale::Fault::ServerErrorEnvelope, 1);
        QCOMPARE(syncWait(o.repo->flush({"A"})), 1);
        const auto entry = o.entry(refused);
        // The server's own envelope is a clear refusal, so the entry is failed and not unknown:
        // there is no doubt about a delivery. The flush then goes on with the next mail.
        QCOMPARE(entry->status, QString("failed"));
        QCOMPARE(entry->attempts, 1);
        QVERIFY(entry->lastError && !entry->lastError->isEmpty());
        QCOMPARE(o.entry(next), std::optional<DbOutboxEntry>());
    }

    // A page instead of the server's envelope answers the send, whatever its status: the send
    // never counts as done, and since whatever sent the page may have passed the mail on, the
    // entry is "unknown" (the user decides). It is never deleted, and a retry sends it exactly
    // once.
    void errorPageIsNeverASentMail_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("entryStatus");
        using F = FakeOrvale::Fault;
        // Even a status of 200 does not help: the content decides whether the answer came from the
        // server's interface.
        QTest::newRow("200 html page") << int(F::HtmlOkPage) << 200 << "unknown";
        QTest::newRow("500 html page") << int(F::HtmlServerErrorPage) << 500 << "unknown";
        QTest::newRow("500 plain text") << int(F::ServerErrorPlain) << 500 << "unknown";
        QTest::newRow("502 bad gateway") << int(F::HtmlErrorPage) << 502 << "unknown";
        QTest::newRow("503 unavailable") << int(F::HtmlUnavailablePage) << 503 << "unknown";
        QTest::newRow("504 gateway time-out") << int(F::HtmlTimeoutPage) << 504 << "unknown";
    }

    void errorPageIsNeverASentMail()
    {
        QFETCH(int, fault);
        QFETCH(int, status);
        QFETCH(QString, entryStatus);
        Outbox o;
        FakeOrvale &orvale = o.server.orvale();
        // Counts the copies the server stored. Together with sentSubjects(), which counts
        // requests, it tells an attempt from a delivery.
        auto storedCopies = [&](const QString &subject) {
            int copies = 0;
            for (const auto &mail : orvale.mails())
                copies += mail.type == 1 && mail.subject == subject ? 1 : 0;
            return copies;
        };
        // An error status is named in the message. With 200 the status says nothing, so the
        // message points to the server address instead.
        const QString message = status >= 400 ? QString::fromUtf8("服务端返回异常（%1）").arg(status)
                                              : QString::fromUtf8("返回内容不是 orvale 接口（检查服务器地址）");

        // A direct send fails with an error the compose page can show; no rows are stored.
        orvale.setFault("/email/send", FakeOrvale::Fault(fault), 1);
        try {
            syncWait(o.repo->sendNow(o.payloadFor("A", "direct"), "A"));
            QFAIL("an error page counted as a sent mail");
        } catch (const ServerException &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.httpStatus(), std::optional<int>(status));
            QVERIFY(!e.detail().value_or(QString()).isEmpty());
            // The exception of a direct send must lead to the same verdict as the flush below,
            // where the entry ends up unknown.
            QCOMPARE(SendRepository::deliveryUncertain(e), entryStatus == "unknown");
        }
        QVERIFY(o.persisted.isEmpty());
        QCOMPARE(storedCopies("direct"), 0);

        // The outbox keeps the entry and goes on with the next one.
        const qint64 id = o.enqueue(o.payloadFor("A", "queued"), "A");
        const qint64 next = o.enqueue(o.payloadFor("A", "next"), "A");
        // The earlier fault was used up by the direct send, so it is set again and hits the queued
        // mail; the next one gets through and makes the count 1.
        orvale.setFault("/email/send", FakeOrvale::Fault(fault), 1);
        QCOMPARE(syncWait(o.repo->flush({"A"})), 1);
        auto entry = o.entry(id);
        QVERIFY(entry);
        QCOMPARE(entry->status, entryStatus);
        QCOMPARE(entry->attempts, 1);
        QCOMPARE(entry->lastError, std::optional<QString>(message));
        QCOMPARE(o.entry(next), std::optional<DbOutboxEntry>());
        QCOMPARE(storedCopies("queued"), 0);

        // Never picked again on its own; the user's retry sends it once.
        QCOMPARE(syncWait(o.repo->flush({"A"})), 0);
        QVERIFY(o.entry(id).has_value());
        QVERIFY(syncWait(o.repo->retry(id)));
        QCOMPARE(o.entry(id), std::optional<DbOutboxEntry>());
        QCOMPARE(storedCopies("queued"), 1);
        // Two requests, the one answered with a page and the retry, but one stored copy.
        QCOMPARE(o.sentSubjects().count("queued"), 2);
    }

    // A direct send leaves a mark in the outbox while it runs, then settles it: gone when sent
    // or refused, a plain queued entry when the server never had the request, "unknown" when
    // it may have stored the mail.
    void directSendSettlesItsMark_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status"); // empty: no entry left
        QTest::addColumn<int>("attempts");
        QTest::newRow("sent") << "sent" << "" << 0;
        QTest::newRow("refused by the server") << "refused" << "" << 0;
        // No attempt is counted here, while a flush that meets the same failure counts one: the
        // mail simply joins the queue.
        QTest::newRow("no network") << "no network" << "pending" << 0;
        // The server stored the mail and the connection broke before the answer, so sending again
        // could deliver it twice.
        QTest::newRow("answer cut after storing") << "cut" << "unknown" << 1;
    }

    void directSendSettlesItsMark()
    {
        QFETCH(QString, how);
        QFETCH(QString, status);
        QFETCH(int, attempts);
        Outbox o;
        if (how == u"refused")
            o.server.orvale().setFault("/email/send", FakeOrvale::Fault::ServerErrorEnvelope, 1);
        else if (how == u"cut")
            o.server.orvale().setFault("/email/send", FakeOrvale::Fault::ResetAfterStoring, 1);
        else if (how == u"no network")
            o.cutNetworkOf("A");
        if (how == u"sent") {
            QCOMPARE(syncWait(o.repo->sendDirect(o.payloadFor("A", "direct"), "A")).size(), 1);
        } else {
            // The failure reaches the caller even when the mail stays in the outbox, as it does
            // without a network.
            QVERIFY_THROWS_EXCEPTION(AppException, syncWait(o.repo->sendDirect(o.payloadFor("A", "direct"), "A")));
        }
        const qint64 count = syncWait(o.dao->attentionCount());
        QCOMPARE(count, status.isEmpty() ? 0 : 1);
        if (status.isEmpty())
            return;
        const auto entry = o.entry(1); // the only entry of a new outbox
        QVERIFY(entry);
        QCOMPARE(entry->status, status);
        QCOMPARE(entry->attempts, attempts);
        // Without a schedule a pending entry is due at once, so the next flush takes it.
        QCOMPARE(entry->scheduledAt, std::optional<QDateTime>());
        QCOMPARE(o.decodedSubject(*entry), QStringLiteral("direct"));
    }

    // No answer to a delivery in time: the server may hold the mail, so the entry is "unknown"
    // whether or not the request was seen going out, and Send again from the mail's page says
    // so instead of delivering a second copy.
    void aDeliveryWithoutAnAnswerInTimeIsNeverSentAgain_data()
    {
        QTest::addColumn<bool>("answerHeld");
        QTest::newRow("answer held after storing") << true;
    }

    void aDeliveryWithoutAnAnswerInTimeIsNeverSentAgain()
    {
        QFETCH(bool, answerHeld);
        Outbox o;
        const SendPayload payload = o.payloadFor("A", "once");
        const qint64 id = o.enqueue(payload, "A");
        std::optional<int> flushed;
        if (answerHeld) {
            // The server stores the mail and holds back the answer, the case in which a second
            // delivery would do harm.
            o.server.orvale().setFault("/email/send", FakeOrvale::Fault::StallAfterStoring, 1);
            startDetached(flushInto(o.repo.get(), {"A"}, &flushed));
            // Waits until the mail is stored and the entry is marked, since the time may run out
            // only after both.
            QTRY_COMPARE(o.server.orvale().mails().size(), qsizetype(1));
            QTRY_COMPARE(o.entry(id)->status, QString("sending"));
            // Send on the page while the answer is awaited: the delivery is under way.
            QCOMPARE(syncWait(o.repo->resendWaiting(id, payload)).outcome, SendRepository::ResendOutcome::sending);
            // Moving the fake clock past the time limit for the answer ends the wait at once.
            o.clock.advance(TolvoFactory::receiveTimeoutMs);
        } else {
            // The time runs out as the request is made, before the transport tells of it
            // going out.
            o.onRequest = [&o] {
                o.onRequest = nullptr;
                QTimer::singleShot(0, [&o] { o.clock.advance(TolvoFactory::connectTimeoutMs); });
            };
            startDetached(flushInto(o.repo.get(), {"A"}, &flushed));
        }
        QTRY_VERIFY(flushed);
        QCOMPARE(*flushed, 0);
        const auto entry = o.entry(id);
        QVERIFY(entry);
        QCOMPARE(entry->status, QString("unknown"));
        QCOMPARE(entry->attempts, 1);

        // The number of requests so far. It must be the same after the resend and another flush,
        // which proves that neither delivered again.
        const qsizetype requests = o.server.orvale().requestsTo("/email/send").size();
        const auto resend = syncWait(o.repo->resendWaiting(id, payload));
        QCOMPARE(resend.outcome, SendRepository::ResendOutcome::unknown);
        // The reason comes along so that the page can tell the user why the mail was not sent
        // again.
        QVERIFY(!resend.lastError.isEmpty());
        QCOMPARE(syncWait(o.repo->flush({"A"})), 0);
        QCOMPARE(o.server.orvale().requestsTo("/email/send").size(), requests);
        QCOMPARE(o.entry(id)->status, QString("unknown"));
        // Lets the held answer go after the checks, so it cannot influence them.
        o.server.releaseStalls();
    }

    void expiredSignInWaitsForTheNextFlush()
    {
        Outbox o;
        const qint64 id = o.enqueue(o.payloadFor("A", "a"), "A");
        // Revokes the tokens of profile A's user while the runtime goes on using the old one, as
        // happens when a sign-in expires.
        o.server.orvale().revokeTokens(1);
        QCOMPARE(syncWait(o.repo->flush({"A"})), 0);
        const auto entry = o.entry(id);
        // Treated like a missing network: the mail itself is fine, so it stays pending and goes
        // out after a new sign-in. The attempt still counts.
        QCOMPARE(entry->status, QString("pending"));
        QCOMPARE(entry->attempts, 1);
    }

    void unknownIsSentOnlyOnRequest()
    {
        Outbox o;
        const qint64 unknown = syncWait(o.repo->enqueueUnknownResult(o.payloadFor("A", "maybe"), "A", QString::fromUtf8("请求超时")));
        QCOMPARE(syncWait(o.repo->flush({"A"})), 0);
        QVERIFY(o.sentSubjects().isEmpty());
        QCOMPARE(o.entry(unknown)->status, QString("unknown"));

        // Asking for the retry is the user's consent to a possible second copy. True means the
        // mail was sent; the entry is deleted with it, so the second call finds nothing and
        // returns false.
        QVERIFY(syncWait(o.repo->retry(unknown)));
        QCOMPARE(o.entry(unknown), std::optional<DbOutboxEntry>());
        QCOMPARE(o.sentSubjects(), QStringList{"maybe"});
        QVERIFY(!syncWait(o.repo->retry(unknown)));
    }

    void sendDueNowIgnoresTheSchedule()
    {
        Outbox o;
        const qint64 scheduled = syncWait(o.repo->enqueueScheduled(o.payloadFor("A", "later"), std::chrono::minutes(5), "A"));
        // Five minutes are 300 seconds, added to the clock's time in whole seconds.
        QCOMPARE(o.entry(scheduled)->scheduledAt, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(o.clock.nowMs() / 1000 + 300, Qt::UTC)));
        // The clock has not moved, so a flush leaves the entry alone. The next call sends it
        // regardless, and once the entry is gone a repeated call returns false.
        QCOMPARE(syncWait(o.repo->flush({"A"})), 0);
        QVERIFY(syncWait(o.repo->sendDueNow(scheduled)));
        QCOMPARE(o.sentSubjects(), QStringList{"later"});
        QVERIFY(!syncWait(o.repo->sendDueNow(scheduled)));

        // A failed entry is retried.
        const qint64 failed = o.enqueue(o.payloadFor("A", "again"), "A", o.clock.nowUtc().addSecs(600));
        syncWait(o.dao->markFailed(failed, "x", true));
        QVERIFY(syncWait(o.repo->sendDueNow(failed)));
        QCOMPARE(o.sentSubjects(), (QStringList{"later", "again"}));
    }

    void oneOutboxSendPerProfile()
    {
        Outbox o;
        const qint64 first = o.enqueue(o.payloadFor("A", "first"), "A");
        // Has the higher id, so it ranks behind the first entry once both are pending. It starts
        // with one attempt.
        const qint64 second = syncWait(o.repo->enqueueUnknownResult(o.payloadFor("A", "second"), "A", "x"));
        // The first send is held, then refused for an expired sign-in: nothing was stored.
        FakeHttpResponse expired = fakeEnvelope(401, QString::fromUtf8("登录已失效"));
        // Longer than the test will wait; releaseStalls() below ends the delay.
        expired.delayMs = 600'000;
        o.server.orvale().scriptReply("/email/send", expired, 1);

        std::optional<int> flushed;
        startDetached(flushInto(o.repo.get(), {"A"}, &flushed));
        // The request has arrived, so the first send is surely running when the retry starts.
        QTRY_COMPARE(o.server.orvale().requestsTo("/email/send").size(), 1);

        // The retry of a later entry waits for the running send ...
        std::optional<bool> retried;
        startDetached(retryInto(o.repo.get(), second, &retried));
        // The retry puts its entry back to pending before it waits its turn, so this state shows
        // that it has reached the point of waiting.
        QTRY_COMPARE(o.entry(second)->status, QString("pending"));
        QVERIFY(!retried);
        QCOMPARE(o.entry(first)->status, QString("sending"));

        // ... which fails with the sign-in; the first entry is due again, so the retried one is
        // not the profile's next and stays untouched.
        o.server.releaseStalls();
        QTRY_VERIFY(flushed && retried);
        QCOMPARE(*flushed, 0);
        // False although the entry is still there: the retry sends only if its entry is the next
        // one due, and the first entry comes before it.
        QCOMPARE(*retried, false);
        QCOMPARE(o.entry(first)->status, QString("pending"));
        QCOMPARE(o.entry(first)->attempts, 1);
        QCOMPARE(o.entry(second)->status, QString("pending"));
        // Still the attempt it was created with, so the retry has not touched the counter.
        QCOMPARE(o.entry(second)->attempts, 1);
        QCOMPARE(o.server.orvale().requestsTo("/email/send").size(), 1);
    }

    void repositoryClosedDuringASend()
    {
        Outbox o;
        const qint64 id = o.enqueue(o.payloadFor("A", "first"), "A");
        // Would be sent next if the flush went on after the repository is gone.
        o.enqueue(o.payloadFor("A", "second"), "A");
        o.server.orvale().setFault("/email/send", FakeOrvale::Fault::Stall, 1);
        std::exception_ptr failure;
        bool done = false;
        startDetached(flushCatching(o.repo.get(), {"A"}, &failure, &done));
        QTRY_COMPARE(o.server.orvale().requestsTo("/email/send").size(), 1);

        // Destroyed while the request is still open, and before the answer is released, so that
        // the coroutine resumes into a closed repository.
        o.repo.reset();
        o.server.releaseStalls();
        QTRY_VERIFY(done);
        // The flush ends with an exception of its own kind, so a caller can tell a shutdown from a
        // failed send.
        QVERIFY_THROWS_EXCEPTION(CancelledError, std::rethrow_exception(failure));
        // Nothing more was sent or recorded; the next start hands the entry to the user.
        QCOMPARE(o.entry(id)->status, QString("sending"));
        QCOMPARE(o.server.orvale().requestsTo("/email/send").size(), 1);
        // Called on the DAO because the repository no longer exists. It changes the one
        // interrupted entry; the second was never started.
        QCOMPARE(syncWait(o.dao->resetStuckSending()), 1);
        QCOMPARE(o.entry(id)->status, QString("unknown"));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_send, TestSend)
#include "tst_send.moc"
