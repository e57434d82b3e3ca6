#pragma once

#include "support/fake_orvale/fake_http.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

// An in-memory orvale mail server: users with passwords and sign-in tokens, several mailboxes
// per user, received and sent mail, stars, read marks, deletion, sending, the site
// configuration and attachment files in object storage. Every endpoint answers with the
// envelope {code, message, data}; a missing or unknown token answers code 401.
//
// All paths live under "/api" (the client's API base address ends in "/api"); object storage
// is served under "/api/oss/". Thread-safe: the socket layer calls handle() from its own
// threads while a test scripts the state from the main thread.
class FakeOrvale {
public:
    struct User {
        qint64 userId = 0;
        QString email;
        QString password;
        QString name;
        QStringList permKeys;
        QJsonObject role;
        int sendCount = 0;
    };

    struct Account {
        qint64 accountId = 0;
        qint64 userId = 0;
        QString email;
        QString name;
        int status = 0;
        int allReceive = 0;
        int sort = 0;
        QDateTime createTime;
    };

    struct Attachment {
        qint64 attId = 0;
        QString key;
        QString filename;
        QString mimeType;
        qint64 size = 0;
        int type = 0;
        QString contentId;
    };

    struct Mail {
        qint64 emailId = 0;
        qint64 userId = 0;
        qint64 accountId = 0;
        int type = 0; // 0 received, 1 sent
        QString sendEmail;
        QString name;
        QString subject;
        QString toEmail;
        QString toName;
        QStringList recipients;
        QString content;
        QString text;
        int status = 0;
        int unread = 0; // 0 unread, 1 read
        int isDel = 0;
        int isStar = 0;
        QString messageId;
        QDateTime createTime;
        QList<Attachment> attachments;
    };

    // Replacements for the normal answer of matching requests.
    enum class Fault {
        None,
        Delay,               // answer normally after `delayMs`
        Stall,               // never answer until releaseStalls() or the server stops
        ServerErrorEnvelope, // HTTP 500 with {"code": 500, "message": ...}
        ServerErrorPlain,    // HTTP 500 with a plain text body
        HtmlErrorPage,       // HTTP 502 with a gateway's HTML page ("502 Bad Gateway")
        HtmlUnavailablePage, // HTTP 503 with a gateway's HTML page ("503 Service Unavailable")
        HtmlTimeoutPage,     // HTTP 504 with a gateway's HTML page ("504 Gateway Time-out")
        Forbidden,           // the feature is refused: envelope code 403
        NotFound,            // the feature is missing: HTTP 404 with envelope code 404
        CloseConnection,     // drop the connection in the middle of the answer
        // The request is carried out (a send stores the mail), then the answer goes wrong:
        ResetAfterStoring,   // the connection drops in the middle of the answer
        StallAfterStoring,   // the answer never comes (until releaseStalls() or the server stops)
        HtmlOkPage,          // HTTP 200 with an HTML page instead of the envelope
        HtmlServerErrorPage, // HTTP 500 with a gateway's HTML page ("500 Internal Server Error")
        HugeAfterStoring,    // the request is carried out, then a 50 MB envelope comes back
        CloseAfterStoring,   // the request is carried out, then the connection closes without any answer
        // The request's body is cut off before the server has all of it (nothing is carried out):
        CutUploadHalf,       // the connection drops once about half of the declared body has arrived
        StallUploadHalf,     // the server stops reading at about half the body (until releaseStalls()
                             // or the server stops), then drops the connection
    };
    // "reset-after-storing", "stall-after-storing", "huge-after-storing", "close-after-storing",
    // "cut-upload-half", "stall-upload-half", "html-200",
    // "html-500", "html-502", "html-503", ... : the name of a fault as the command line and the tests' tables spell it.
    static QString faultName(Fault fault);
    static std::optional<Fault> faultNamed(const QString &name);

    struct RecordedRequest {
        FakeHttpRequest request;
        QString apiPath; // the path without the "/api" prefix, e.g. "/email/list"
    };

    FakeOrvale();

    // --- scripting the state -------------------------------------------------------------
    qint64 addUser(const QString &email, const QString &password, const QString &name = {},
                   const QStringList &permKeys = {"*"});
    void setUserPerms(qint64 userId, const QStringList &permKeys);
    void setUserRole(qint64 userId, const QJsonObject &role);
    // Signs the user in without a request; returns the new token.
    QString issueToken(qint64 userId);
    void revokeTokens(qint64 userId);
    // The user's primary mailbox (allReceive 1) is the first one added.
    qint64 addAccount(qint64 userId, const QString &email, const QString &name = {});
    // Adds a mail; its id is assigned when `mail.emailId` is 0. Returns the id.
    qint64 addMail(Mail mail);
    // Stores a file under an object-storage key.
    void putFile(const QString &key, const QByteArray &bytes, const QByteArray &contentType);
    void setWebsiteConfig(const QJsonObject &config);
    QJsonObject websiteConfig() const;

    // --- inspecting the state ------------------------------------------------------------
    std::optional<Mail> mail(qint64 emailId) const;
    QList<Mail> mails() const;
    QList<Account> accounts(qint64 userId) const;
    std::optional<User> user(qint64 userId) const;
    QList<RecordedRequest> requests() const;
    // The requests whose API path equals `apiPath`.
    QList<FakeHttpRequest> requestsTo(const QString &apiPath) const;
    void clearRequests();

    // --- faults --------------------------------------------------------------------------
    // Applies `fault` to requests whose API path equals `apiPath` ("*" for every path),
    // for the next `times` matching requests (-1: until cleared).
    void setFault(const QString &apiPath, Fault fault, int times = -1, int delayMs = 0);
    void clearFaults();
    // Answers requests whose API path equals `apiPath` ("*" for every path) with `reply`, for
    // the next `times` matching requests (-1: until cleared by clearFaults()).
    void scriptReply(const QString &apiPath, const FakeHttpResponse &reply, int times = -1);

    // The whole server: one request in, one answer out.
    FakeHttpResponse handle(const FakeHttpRequest &request);

    // Asked with a request's head before its body is read: when the next fault for its path
    // cuts uploads, the fault is taken, the request recorded (without a body), and the answer
    // says after how many body bytes the upload ends and whether it stalls there first.
    struct UploadCut {
        qint64 afterBytes = 0;
        bool stall = false;
    };
    std::optional<UploadCut> takeUploadCut(const FakeHttpRequest &head);

private:
    struct FaultRule {
        QString apiPath;
        Fault fault = Fault::None;
        int times = -1;
        int delayMs = 0;
        std::optional<FakeHttpResponse> reply;
    };
    struct StoredFile {
        QByteArray bytes;
        QByteArray contentType;
    };

    FakeHttpResponse dispatch(const FakeHttpRequest &request, const QString &apiPath);
    std::optional<FaultRule> takeFault(const QString &apiPath);
    std::optional<qint64> userOfToken(const QByteArray &token) const;

    FakeHttpResponse login(const FakeHttpRequest &request);
    FakeHttpResponse logout(const FakeHttpRequest &request);
    FakeHttpResponse loginUserInfo(qint64 userId);
    FakeHttpResponse accountList(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse accountAdd(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse accountDelete(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse accountSetAsTop(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse accountSetName(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse emailList(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse emailLatest(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse emailRead(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse emailDelete(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse emailSend(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse starList(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse starAdd(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse starCancel(const FakeHttpRequest &request, qint64 userId);
    FakeHttpResponse ossFile(const QString &key) const;

    QJsonObject mailJson(const Mail &mail, bool full) const;
    QJsonObject accountJson(const Account &account) const;
    Account *findAccount(qint64 accountId);
    Mail *findMail(qint64 emailId, qint64 userId);
    bool hasPerm(qint64 userId, const QString &key) const;

    mutable std::recursive_mutex _mutex;
    QMap<qint64, User> _users;
    QHash<QByteArray, qint64> _tokens;
    QMap<qint64, Account> _accounts;
    QMap<qint64, Mail> _mails;
    QHash<QString, StoredFile> _files;
    QJsonObject _config;
    QList<FaultRule> _faults;
    QList<RecordedRequest> _requests;
    qint64 _nextUserId = 1;
    qint64 _nextAccountId = 1;
    qint64 _nextEmailId = 1;
    qint64 _nextAttId = 1;
    int _tokenCounter = 0;
};

// Envelope answers, shared by the server and the tests that script raw replies.
FakeHttpResponse fakeEnvelope(qint64 code, const QString &message, const QJsonValue &data = {}, int status = 200);
FakeHttpResponse fakeOk(const QJsonValue &data = {});
