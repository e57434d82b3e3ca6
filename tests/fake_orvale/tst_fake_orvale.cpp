// The fake orvale server that the client's tests run against: its endpoints, its state
// changes and its faults, first as plain calls, then over a real socket.

#include "support/fake_orvale/fake_orvale.h"
#include "support/fake_orvale/fake_orvale_seed.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "support/lettra_test_main.h"
#include "support/raw_http.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <thread>

namespace {

FakeHttpRequest makeRequest(const QByteArray &method, const QString &apiPath, const QList<QPair<QString, QString>> &query = {},
                            const QJsonValue &body = {}, const QString &token = {})
{
    FakeHttpRequest r;
    r.method = method;
    r.path = QStringLiteral("/api") + apiPath;
    r.query = query;
    if (!token.isEmpty())
        r.headers.append({"authorization", token.toUtf8()});
    if (body.isObject())
        r.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        r.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    return r;
}

QJsonObject envelopeOf(const FakeHttpResponse &response)
{
    return QJsonDocument::fromJson(response.body).object();
}

QList<qint64> idsOf(const QJsonArray &list)
{
    QList<qint64> ids;
    for (const auto &v : list)
        ids << qint64(v.toObject().value("emailId").toDouble());
    return ids;
}

} // namespace

class TestFakeOrvale : public QObject {
    Q_OBJECT

private:
    FakeOrvale *_orvale = nullptr;
    qint64 _user = 0;
    qint64 _primary = 0;
    qint64 _second = 0;
    QString _token;

    qint64 addReceived(qint64 accountId, const QString &subject)
    {
        FakeOrvale::Mail m;
        m.userId = _user;
        m.accountId = accountId;
        m.type = 0;
        m.subject = subject;
        m.content = "<p>" + subject + "</p>";
        m.sendEmail = "someone@example.com";
        m.toEmail = accountId == _primary ? "me@orvale.test" : "other@orvale.test";
        return _orvale->addMail(m);
    }

    QJsonObject call(const QByteArray &method, const QString &path, const QList<QPair<QString, QString>> &query = {},
                     const QJsonValue &body = {})
    {
        return envelopeOf(_orvale->handle(makeRequest(method, path, query, body, _token)));
    }

private slots:
    void init()
    {
        _orvale = new FakeOrvale;
        _user = _orvale->addUser("me@orvale.test", "secret");
        _primary = _orvale->addAccount(_user, "me@orvale.test");
        _second = _orvale->addAccount(_user, "other@orvale.test");
        _token = _orvale->issueToken(_user);
    }

    void cleanup()
    {
        delete _orvale;
        _orvale = nullptr;
    }

    void loginGivesAWorkingTokenAndWrongTokensAnswer401()
    {
        auto ok = envelopeOf(_orvale->handle(makeRequest("POST", "/login", {}, QJsonObject{{"email", "ME@orvale.test"}, {"password", "secret"}})));
        QCOMPARE(ok.value("code").toInt(), 200);
        const QString token = ok.value("data").toObject().value("token").toString();
        QVERIFY(!token.isEmpty());

        auto bad = envelopeOf(_orvale->handle(makeRequest("POST", "/login", {}, QJsonObject{{"email", "me@orvale.test"}, {"password", "nope"}})));
        QCOMPARE(bad.value("code").toInt(), 400);

        auto info = envelopeOf(_orvale->handle(makeRequest("GET", "/my/loginUserInfo", {}, {}, token)));
        QCOMPARE(info.value("code").toInt(), 200);
        QCOMPARE(info.value("data").toObject().value("email").toString(), QString("me@orvale.test"));
        QCOMPARE(info.value("data").toObject().value("account").toObject().value("allReceive").toInt(), 1);

        QCOMPARE(envelopeOf(_orvale->handle(makeRequest("GET", "/my/loginUserInfo", {}, {}, "wrong"))).value("code").toInt(), 401);
        QCOMPARE(envelopeOf(_orvale->handle(makeRequest("GET", "/email/list"))).value("code").toInt(), 401);

        envelopeOf(_orvale->handle(makeRequest("DELETE", "/logout", {}, {}, token)));
        QCOMPARE(envelopeOf(_orvale->handle(makeRequest("GET", "/my/loginUserInfo", {}, {}, token))).value("code").toInt(), 401);
    }

    void websiteConfigNeedsNoToken()
    {
        auto env = envelopeOf(_orvale->handle(makeRequest("GET", "/setting/websiteConfig")));
        QCOMPARE(env.value("code").toInt(), 200);
        QCOMPARE(env.value("data").toObject().value("title").toString(), QString("Orvale"));
    }

    void emailListPagesNewestFirstPerMailboxOrAll()
    {
        const qint64 a1 = addReceived(_primary, "a1");
        const qint64 b1 = addReceived(_second, "b1");
        const qint64 a2 = addReceived(_primary, "a2");
        const qint64 a3 = addReceived(_primary, "a3");
        FakeOrvale::Mail sent;
        sent.userId = _user;
        sent.accountId = _primary;
        sent.type = 1;
        sent.subject = "sent";
        _orvale->addMail(sent);

        auto page = call("GET", "/email/list", {{"accountId", QString::number(_primary)}, {"type", "0"}, {"size", "2"}, {"timeSort", "0"}, {"full", "0"}, {"allReceive", "0"}});
        auto data = page.value("data").toObject();
        QCOMPARE(idsOf(data.value("list").toArray()), (QList<qint64>{a3, a2}));
        QCOMPARE(data.value("total").toInt(), 3);
        QCOMPARE(qint64(data.value("latestEmail").toObject().value("emailId").toDouble()), a3);
        QVERIFY(!data.value("list").toArray().first().toObject().contains("content"));

        auto older = call("GET", "/email/list", {{"accountId", QString::number(_primary)}, {"type", "0"}, {"size", "2"}, {"emailId", QString::number(a2)}, {"full", "1"}, {"allReceive", "0"}});
        const auto olderList = older.value("data").toObject().value("list").toArray();
        QCOMPARE(idsOf(olderList), (QList<qint64>{a1}));
        QVERIFY(olderList.first().toObject().contains("content"));
        QVERIFY(olderList.first().toObject().value("attList").isArray());

        auto all = call("GET", "/email/list", {{"accountId", "0"}, {"type", "0"}, {"size", "50"}, {"allReceive", "1"}});
        QCOMPARE(idsOf(all.value("data").toObject().value("list").toArray()), (QList<qint64>{a3, a2, b1, a1}));

        auto latest = call("GET", "/email/latest", {{"emailId", QString::number(a1)}, {"accountId", "0"}, {"allReceive", "1"}});
        QCOMPARE(idsOf(latest.value("data").toArray()), (QList<qint64>{a3, a2, b1}));
    }

    void readStarAndDeleteChangeTheStoredMail()
    {
        const qint64 a = addReceived(_primary, "a");
        const qint64 b = addReceived(_primary, "b");
        const qint64 c = addReceived(_primary, "c");

        QCOMPARE(call("PUT", "/email/read", {}, QJsonObject{{"emailIds", QJsonArray{double(a), double(c)}}}).value("code").toInt(), 200);
        QCOMPARE(_orvale->mail(a)->unread, 1);
        QCOMPARE(_orvale->mail(b)->unread, 0);
        QCOMPARE(_orvale->mail(c)->unread, 1);

        call("POST", "/star/add", {}, QJsonObject{{"emailId", double(b)}});
        call("POST", "/star/add", {}, QJsonObject{{"emailId", double(c)}});
        call("DELETE", "/star/cancel", {{"emailId", QString::number(c)}});
        auto stars = call("GET", "/star/list", {{"size", "10"}, {"full", "0"}});
        QCOMPARE(idsOf(stars.value("data").toObject().value("list").toArray()), (QList<qint64>{b}));

        call("DELETE", "/email/delete", {{"emailIds", QString("%1,%2").arg(a).arg(b)}});
        QCOMPARE(_orvale->mail(a)->isDel, 1);
        QCOMPARE(_orvale->mail(b)->isDel, 1);
        auto list = call("GET", "/email/list", {{"accountId", QString::number(_primary)}, {"type", "0"}, {"size", "10"}});
        QCOMPARE(idsOf(list.value("data").toObject().value("list").toArray()), (QList<qint64>{c}));
    }

    void sendStoresTheSentRowDeliversLocallyAndServesAttachments()
    {
        const QByteArray file("hello\x00\xff world", 13);
        QJsonObject body{
            {"accountId", double(_primary)},
            {"name", "Me"},
            {"sendEmail", "me@orvale.test"},
            {"receiveEmail", QJsonArray{"other@orvale.test", "friend@example.com"}},
            {"subject", "报告"},
            {"content", "<p>见附件</p>"},
            {"text", "见附件"},
            {"sendType", ""},
            {"emailId", 0},
            {"attachments", QJsonArray{QJsonObject{{"content", QString::fromLatin1(file.toBase64())}, {"filename", "a.bin"}, {"size", 13}, {"contentType", "application/octet-stream"}, {"type", "application/octet-stream"}}}},
        };
        auto env = call("POST", "/email/send", {}, body);
        QCOMPARE(env.value("code").toInt(), 200);
        const auto rows = env.value("data").toArray();
        QCOMPARE(rows.size(), 1);
        const auto row = rows.first().toObject();
        QCOMPARE(row.value("type").toInt(), 1);
        QCOMPARE(row.value("subject").toString(), QString("报告"));
        const QString key = row.value("attList").toArray().first().toObject().value("key").toString();

        const auto stored = _orvale->mail(qint64(row.value("emailId").toDouble()));
        QVERIFY(stored);
        QCOMPARE(stored->type, 1);
        // The copy delivered to the local mailbox.
        int delivered = 0;
        for (const auto &m : _orvale->mails())
            delivered += (m.type == 0 && m.accountId == _second && m.subject == "报告") ? 1 : 0;
        QCOMPARE(delivered, 1);

        const auto download = _orvale->handle(makeRequest("GET", "/oss/" + key));
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, file);
        QCOMPARE(download.contentType, QByteArray("application/octet-stream"));
    }

    void sendRefusesBrokenAttachments_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("size");
        QTest::newRow("not base64") << "@@@@" << 3;
        QTest::newRow("size differs from the content") << QString::fromLatin1(QByteArray("abcd").toBase64()) << 5;
    }

    void sendRefusesBrokenAttachments()
    {
        QFETCH(QString, content);
        QFETCH(int, size);
        QJsonObject body{{"accountId", double(_primary)}, {"receiveEmail", QJsonArray{"x@example.com"}},
                         {"attachments", QJsonArray{QJsonObject{{"content", content}, {"filename", "f"}, {"size", size}}}}};
        QCOMPARE(call("POST", "/email/send", {}, body).value("code").toInt(), 400);
        QCOMPARE(_orvale->mails().size(), 0);
    }

    void accountsFollowPermissionsAndSiteSwitches()
    {
        auto added = call("POST", "/account/add", {}, QJsonObject{{"email", "third@orvale.test"}});
        QCOMPARE(added.value("code").toInt(), 200);
        const qint64 third = qint64(added.value("data").toObject().value("accountId").toDouble());
        call("PUT", "/account/setAsTop", {}, QJsonObject{{"accountId", double(third)}});
        call("PUT", "/account/setName", {}, QJsonObject{{"accountId", double(third)}, {"name", "第三"}});
        auto list = call("GET", "/account/list", {{"size", "10"}});
        const auto accounts = list.value("data").toArray();
        QCOMPARE(accounts.size(), 3);
        QCOMPARE(qint64(accounts.first().toObject().value("accountId").toDouble()), third);
        QCOMPARE(accounts.first().toObject().value("name").toString(), QString("第三"));

        auto page2 = call("GET", "/account/list", {{"size", "1"}, {"lastSort", "1"}, {"accountId", QString::number(third)}});
        QCOMPARE(page2.value("data").toArray().size(), 1);
        QCOMPARE(qint64(page2.value("data").toArray().first().toObject().value("accountId").toDouble()), _primary);

        QCOMPARE(call("DELETE", "/account/delete", {{"accountId", QString::number(_primary)}}).value("code").toInt(), 400);

        _orvale->setUserPerms(_user, {"email:send"});
        QCOMPARE(call("POST", "/account/add", {}, QJsonObject{{"email", "fourth@orvale.test"}}).value("code").toInt(), 403);
        QCOMPARE(call("DELETE", "/account/delete", {{"accountId", QString::number(third)}}).value("code").toInt(), 403);

        _orvale->setUserPerms(_user, {"*"});
        auto config = _orvale->websiteConfig();
        config.insert("manyEmail", 1);
        _orvale->setWebsiteConfig(config);
        QCOMPARE(call("POST", "/account/add", {}, QJsonObject{{"email", "fifth@orvale.test"}}).value("code").toInt(), 403);
    }

    void faultsReplaceTheAnswer_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("code"); // envelope code, -1 for none
        QTest::addColumn<int>("transport");
        using F = FakeOrvale::Fault;
        using T = FakeHttpResponse::Transport;
        QTest::newRow("500 with envelope") << int(F::ServerErrorEnvelope) << 500 << QByteArray("application/json") << 500 << int(T::Normal);
        QTest::newRow("500 without envelope") << int(F::ServerErrorPlain) << 500 << QByteArray("text/plain; charset=utf-8") << -1 << int(T::Normal);
        QTest::newRow("html error page") << int(F::HtmlErrorPage) << 502 << QByteArray("text/html; charset=utf-8") << -1 << int(T::Normal);
        QTest::newRow("html 503 page") << int(F::HtmlUnavailablePage) << 503 << QByteArray("text/html; charset=utf-8") << -1 << int(T::Normal);
        QTest::newRow("html 504 page") << int(F::HtmlTimeoutPage) << 504 << QByteArray("text/html; charset=utf-8") << -1 << int(T::Normal);
        QTest::newRow("feature forbidden") << int(F::Forbidden) << 200 << QByteArray("application/json") << 403 << int(T::Normal);
        QTest::newRow("feature missing") << int(F::NotFound) << 404 << QByteArray("application/json") << 404 << int(T::Normal);
        QTest::newRow("stall") << int(F::Stall) << 200 << QByteArray("application/json") << -1 << int(T::Stall);
        QTest::newRow("closed connection") << int(F::CloseConnection) << 200 << QByteArray("application/json") << -1 << int(T::Close);
        QTest::newRow("reset after storing") << int(F::ResetAfterStoring) << 200 << QByteArray("application/json") << 200 << int(T::Close);
        QTest::newRow("stall after storing") << int(F::StallAfterStoring) << 200 << QByteArray("application/json") << 200 << int(T::Stall);
        QTest::newRow("html 200 page") << int(F::HtmlOkPage) << 200 << QByteArray("text/html; charset=utf-8") << -1 << int(T::Normal);
        QTest::newRow("html 500 page") << int(F::HtmlServerErrorPage) << 500 << QByteArray("text/html; charset=utf-8") << -1 << int(T::Normal);
    }

    void faultsReplaceTheAnswer()
    {
        QFETCH(int, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(int, code);
        QFETCH(int, transport);
        _orvale->setFault("/star/list", FakeOrvale::Fault(fault), 1);
        const auto faulted = _orvale->handle(makeRequest("GET", "/star/list", {{"size", "1"}}, {}, _token));
        QCOMPARE(faulted.status, status);
        QCOMPARE(faulted.contentType, contentType);
        QCOMPARE(int(faulted.transport), transport);
        const auto env = QJsonDocument::fromJson(faulted.body);
        QCOMPARE(env.isObject() ? env.object().value("code").toInt() : -1, code);
        // Only the next request was faulted, and only on that path.
        QCOMPARE(envelopeOf(_orvale->handle(makeRequest("GET", "/star/list", {{"size", "1"}}, {}, _token))).value("code").toInt(), 200);
    }

    // The "after storing" faults carry the request out before the answer goes wrong: the
    // star is set although the client never hears so. Every fault has a name for --fault.
    void faultsAfterStoringChangeTheServer()
    {
        const qint64 id = _orvale->addMail(FakeOrvale::Mail{.userId = _user, .accountId = _primary, .subject = "s"});
        using F = FakeOrvale::Fault;
        for (const F fault : {F::ResetAfterStoring, F::StallAfterStoring, F::CloseAfterStoring}) {
            _orvale->setFault("/star/add", fault, 1);
            _orvale->handle(makeRequest("POST", "/star/add", {}, QJsonObject{{"emailId", id}}, _token));
            QCOMPARE(_orvale->mail(id)->isStar, 1);
            _orvale->handle(makeRequest("DELETE", "/star/cancel", {{"emailId", QString::number(id)}}, {}, _token));
        }
        for (const F fault : {F::None, F::Stall, F::ResetAfterStoring, F::StallAfterStoring, F::CloseAfterStoring, F::HtmlOkPage,
                              F::HtmlServerErrorPage, F::HtmlErrorPage, F::HtmlUnavailablePage, F::CutUploadHalf,
                              F::StallUploadHalf})
            QCOMPARE(FakeOrvale::faultNamed(FakeOrvale::faultName(fault)), std::optional<F>(fault));
        QCOMPARE(FakeOrvale::faultNamed("nonsense"), std::optional<F>());
    }

    void faultOnEveryPathUntilCleared()
    {
        _orvale->setFault("*", FakeOrvale::Fault::Forbidden);
        QCOMPARE(call("GET", "/account/list").value("code").toInt(), 403);
        QCOMPARE(call("GET", "/star/list").value("code").toInt(), 403);
        _orvale->clearFaults();
        QCOMPARE(call("GET", "/star/list").value("code").toInt(), 200);
    }

    void seedMakesAUsableDemoInstance()
    {
        FakeOrvale demo;
        const auto account = seedDemoInstance(demo, 300);
        QCOMPARE(demo.mails().size(), 300);
        QCOMPARE(demo.accounts(account.userId).size(), 3);
        auto login = envelopeOf(demo.handle(makeRequest("POST", "/login", {}, QJsonObject{{"email", account.email}, {"password", account.password}})));
        QCOMPARE(login.value("code").toInt(), 200);
        const QString token = login.value("data").toObject().value("token").toString();
        auto list = envelopeOf(demo.handle(makeRequest("GET", "/email/list", {{"accountId", "0"}, {"type", "0"}, {"size", "50"}, {"full", "1"}, {"allReceive", "1"}}, {}, token)));
        QCOMPARE(list.value("data").toObject().value("list").toArray().size(), 50);
        bool chinese = false;
        bool english = false;
        for (const auto &m : demo.mails()) {
            chinese |= m.subject.contains(QString::fromUtf8("会议"));
            english |= m.subject.contains("review");
        }
        QVERIFY(chinese && english);
        // Where the README sends the reader for each office viewer: the Word file is in the
        // newest mail, a sent one (the top of Sent); the Excel and PowerPoint files are received.
        // mails() answers a copy: keep it, as `newest` points into it.
        const auto mails = demo.mails();
        const FakeOrvale::Mail *newest = nullptr;
        QHash<QString, int> officeIn;
        for (const auto &m : mails) {
            if (!newest || m.createTime > newest->createTime)
                newest = &m;
            for (const auto &att : m.attachments)
                for (const char *suffix : {".docx", ".xlsx", ".pptx"})
                    if (att.filename.endsWith(QLatin1String(suffix)))
                        officeIn.insert(QLatin1String(suffix), m.type);
        }
        QVERIFY(newest);
        QVERIFY(std::any_of(newest->attachments.begin(), newest->attachments.end(),
                            [](const auto &att) { return att.filename.endsWith(QLatin1String(".docx")); }));
        QCOMPARE(officeIn.value(QStringLiteral(".docx"), -1), 1);
        QCOMPARE(officeIn.value(QStringLiteral(".xlsx"), -1), 0);
        QCOMPARE(officeIn.value(QStringLiteral(".pptx"), -1), 0);
        // ... and the README's screens table says so.
        QFile readme(QStringLiteral(LETTRA_README));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = readme.readAll().split('\n');
        int told = 0;
        for (const QByteArray &line : lines) {
            if (!line.contains(".docx") || !line.contains("demo"))
                continue;
            ++told;
            QVERIFY2(line.contains("Sent"), line.constData());
        }
        QVERIFY(told > 0);
    }

    void servesOverTheWireAndRecordsRequestsInOrder()
    {
        FakeOrvaleServer server;
        QVERIFY(server.start());
        const qint64 user = server.orvale().addUser("u@orvale.test", "pw");
        server.orvale().addAccount(user, "u@orvale.test");
        server.orvale().putFile("att/9", QByteArray("file-bytes"), "text/plain");

        const int port = server.port();
        const RawHttpResult login = rawHttpRequest(port, "POST", "/api/login", {},
                                                   "{\"email\":\"u@orvale.test\",\"password\":\"pw\"}", "application/json");
        QVERIFY(login.answered);
        QCOMPARE(login.status, 200);
        const QString token = QJsonDocument::fromJson(login.body).object().value("data").toObject().value("token").toString();

        const RawHttpResult list = rawHttpRequest(port, "GET", "/api/email/list?accountId=1&type=0&size=5&timeSort=0&full=0&allReceive=0",
                                                  {{"Authorization", token.toUtf8()}, {"accept-language", "zh"}});
        QVERIFY(list.answered);
        QCOMPARE(QJsonDocument::fromJson(list.body).object().value("code").toInt(), 200);
        const auto recorded = server.orvale().requestsTo("/email/list");
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.first().queryKeys(), (QStringList{"accountId", "type", "size", "timeSort", "full", "allReceive"}));
        QCOMPARE(recorded.first().header("Authorization"), token.toUtf8());
        QVERIFY(!recorded.first().hasHeader("remote_addr"));

        const RawHttpResult file = rawHttpRequest(port, "GET", "/api/oss/att/9");
        QVERIFY(file.answered);
        QCOMPARE(file.body, QByteArray("file-bytes"));

        server.orvale().setFault("/email/list", FakeOrvale::Fault::CloseConnection, 1);
        const RawHttpResult dropped = rawHttpRequest(port, "GET", "/api/email/list", {{"Authorization", token.toUtf8()}});
        QVERIFY(!dropped.answered || dropped.body.size() < 64);
    }

    // An upload cut part-way: the server reads about half the body and drops the connection
    // (or stops reading until released), never acting on the request; the request is recorded
    // without its body. The demo server's --help and the README name both faults.
    void uploadsCutPartWay()
    {
        FakeOrvaleServer server;
        QVERIFY(server.start());
        const qint64 user = server.orvale().addUser("u@orvale.test", "pw");
        const qint64 account = server.orvale().addAccount(user, "u@orvale.test");
        const QByteArray token = server.orvale().issueToken(user).toUtf8();
        const QByteArray body = QJsonDocument(QJsonObject{{"accountId", account},
                                                          {"sendEmail", "u@orvale.test"},
                                                          {"receiveEmail", QJsonArray{"x@example.net"}},
                                                          {"subject", "cut"},
                                                          {"content", QString(4 << 20, QLatin1Char('a'))},
                                                          {"text", "a"},
                                                          {"sendType", "normal"}})
                                    .toJson(QJsonDocument::Compact);
        const int port = server.port();
        const auto sentMails = [&server] {
            int n = 0;
            for (const auto &m : server.orvale().mails())
                n += m.type == 1 ? 1 : 0;
            return n;
        };

        server.orvale().setFault("/email/send", FakeOrvale::Fault::CutUploadHalf, 1);
        const RawHttpResult cut = rawHttpRequest(port, "POST", "/api/email/send", {{"Authorization", token}}, body,
                                                 "application/json");
        QVERIFY(!cut.answered);
        QCOMPARE(sentMails(), 0);
        QCOMPARE(server.orvale().requestsTo("/email/send").size(), 1);
        QVERIFY(server.orvale().requestsTo("/email/send").first().body.isEmpty());

        server.orvale().setFault("/email/send", FakeOrvale::Fault::StallUploadHalf, 1);
        RawHttpResult stalled;
        std::thread caller([&] {
            stalled = rawHttpRequest(port, "POST", "/api/email/send", {{"Authorization", token}}, body, "application/json");
        });
        QTRY_COMPARE_WITH_TIMEOUT(server.orvale().requestsTo("/email/send").size(), 2, 10000);
        server.releaseStalls();
        caller.join();
        QVERIFY(!stalled.answered);
        QCOMPARE(sentMails(), 0);

        // The next send goes through.
        const RawHttpResult whole = rawHttpRequest(port, "POST", "/api/email/send", {{"Authorization", token}}, body,
                                                   "application/json");
        QVERIFY(whole.answered);
        QCOMPARE(QJsonDocument::fromJson(whole.body).object().value("code").toInt(), 200);
        QCOMPARE(sentMails(), 1);

        QProcess help;
        help.start(QStringLiteral(LETTRA_ORVALE_FAKE), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(30000));
        const QByteArray text = help.readAllStandardOutput();
        QFile readme(QStringLiteral(LETTRA_README));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QByteArray told = readme.readAll();
        for (const QByteArray &name : {QByteArray("cut-upload-half"), QByteArray("stall-upload-half")}) {
            QVERIFY2(text.contains(name), text.constData());
            QVERIFY2(told.contains("/email/send=" + name), name.constData());
        }
    }

    void stopEndsStalledAnswers()
    {
        FakeOrvaleServer server;
        QVERIFY(server.start());
        server.orvale().setFault("*", FakeOrvale::Fault::Stall);
        std::thread caller([port = server.port()] {
            rawHttpRequest(port, "GET", "/api/setting/websiteConfig");
        });
        // Wait (by polling the record, not the clock) until the stalled request arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!server.orvale().requests().isEmpty(), 10000);
        server.stop();
        caller.join();
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_fake_orvale, TestFakeOrvale)
#include "tst_fake_orvale.moc"
