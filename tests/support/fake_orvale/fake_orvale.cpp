/*
 * Plays a mail server in memory: users, tokens, accounts, mails and files live in maps, and
 * requests come in as plain structs. Tests fill and inspect that state through the scripting
 * methods, while handle() records a request, applies a matching fault rule or passes it to
 * dispatch(), which picks the endpoint. One mutex guards the state. Endpoints run while handle()
 * holds it and some call addMail(), addAccount() or issueToken(), which lock again, so the mutex
 * must let the same thread lock it twice. Endpoints and private helpers take no lock themselves.
 */
#include "support/fake_orvale/fake_orvale.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace {

// Times go out without a zone marker, so a reader has to know that they are UTC.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString serverTime(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(kTimeFormat) : QString();
}

QJsonValue bodyJson(const FakeHttpRequest &request)
{
    // A body that does not parse, an empty one included, becomes Undefined. Calling toObject() on
    // that gives an empty object, so most endpoints treat a broken body like one with its fields
    // missing; emailSend() tests for it explicitly.
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return QJsonValue(QJsonValue::Undefined);
}

// The tolerant integer reading the real server applies to query and body values.
qint64 toId(const QJsonValue &value)
{
    // Numbers lose their fraction and strings are trimmed first, so 12, 12.7 and " 12 " all give
    // 12. Other types and unreadable strings give 0, which callers treat as an id that matches
    // nothing.
    if (value.isDouble())
        return qint64(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const qint64 v = value.toString().trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

qint64 queryId(const FakeHttpRequest &request, const QString &key, qint64 fallback = 0)
{
    // The fallback covers both a missing key and a value that is not an integer: "size=abc" with a
    // fallback of 30 reads as 30.
    if (!request.hasQuery(key))
        return fallback;
    bool ok = false;
    const qint64 v = request.queryValue(key).trimmed().toLongLong(&ok);
    return ok ? v : fallback;
}

FakeHttpResponse badRequest(const QString &message)
{
    return fakeEnvelope(400, message);
}

FakeHttpResponse forbidden()
{
    // The refusal is carried by the envelope's code; the HTTP status is left at the default of
    // fakeEnvelope(), unlike notFound(), which sets both to 404.
    return fakeEnvelope(403, QStringLiteral("没有权限执行此操作"));
}

FakeHttpResponse notFound()
{
    return fakeEnvelope(404, QStringLiteral("接口不存在"), QJsonValue(), 404);
}

// The error page a gateway (nginx) in front of the server answers with.
FakeHttpResponse gatewayPage(int status, const QByteArray &reason)
{
    const QByteArray title = QByteArray::number(status) + ' ' + reason;
    FakeHttpResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><hr><p>nginx</p></body></html>";
    return response;
}

bool looksLikeAddress(const QString &text)
{
    const int at = text.indexOf(QLatin1Char('@'));
    return at > 0 && at < text.size() - 1 && text.mid(at + 1).contains(QLatin1Char('.')) && !text.contains(QLatin1Char(' '));
}

} // namespace

FakeHttpResponse fakeEnvelope(qint64 code, const QString &message, const QJsonValue &data, int status)
{
    // The code inside the body and the HTTP status are independent, so a client can meet an error
    // code in an answer that succeeded on the HTTP level.
    QJsonObject envelope;
    envelope.insert(QStringLiteral("code"), double(code));
    envelope.insert(QStringLiteral("message"), message);
    // Inserting an Undefined value into a QJsonObject would drop the key. Turning it into null
    // keeps "data" present in the envelope.
    envelope.insert(QStringLiteral("data"), data.isUndefined() ? QJsonValue() : data);
    FakeHttpResponse response;
    response.status = status;
    response.body = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    return response;
}

FakeHttpResponse fakeOk(const QJsonValue &data)
{
    return fakeEnvelope(200, QStringLiteral("success"), data);
}

FakeOrvale::FakeOrvale()
{
    // With these defaults sending and adding accounts are open: "send", "addEmail" and "manyEmail"
    // are switches where 0 permits the action and another number blocks it, on top of the user's
    // own permission keys.
    _config = QJsonObject{
        {"title", "Orvale"},
        {"register", 0},
        {"send", 0},
        {"autoRefresh", 3},
        {"r2Domain", ""},
        {"domainList", QJsonArray{"orvale.test"}},
        {"addEmail", 0},
        {"manyEmail", 0},
        {"siteKey", QJsonValue()},
        {"background", QJsonValue()},
        {"minEmailPrefix", 1},
        {"noticeTitle", QJsonValue()},
        {"noticeContent", QJsonValue()},
        {"noticeType", QJsonValue()},
        {"addEmailVerify", 1},
        {"addVerifyOpen", 0},
        {"loginOpacity", 0.9},
    };
}

namespace {

const QList<QPair<FakeOrvale::Fault, QString>> &faultNames()
{
    using F = FakeOrvale::Fault;
    // This one table serves both directions, faultName() and faultNamed(), so a new fault needs
    // its entry here. Without one its name comes back empty and it cannot be looked up by text.
    static const QList<QPair<F, QString>> names{
        {F::None, "none"},
        {F::Delay, "delay"},
        {F::Stall, "stall"},
        {F::ServerErrorEnvelope, "envelope-500"},
        {F::ServerErrorPlain, "text-500"},
        {F::HtmlErrorPage, "html-502"},
        {F::HtmlUnavailablePage, "html-503"},
        {F::HtmlTimeoutPage, "html-504"},
        {F::Forbidden, "forbidden"},
        {F::NotFound, "not-found"},
        {F::CloseConnection, "close"},
        {F::ResetAfterStoring, "reset-after-storing"},
        {F::StallAfterStoring, "stall-after-storing"},
        {F::HtmlOkPage, "html-200"},
        {F::HtmlServerErrorPage, "html-500"},
        {F::HugeAfterStoring, "huge-after-storing"},
        {F::CloseAfterStoring, "close-after-storing"},
        {F::CutUploadHalf, "cut-upload-half"},
        {F::StallUploadHalf, "stall-upload-half"},
    };
    return names;
}

} // namespace

QString FakeOrvale::faultName(Fault fault)
{
    for (const auto &entry : faultNames())
        if (entry.first == fault)
            return entry.second;
    return QString();
}

std::optional<FakeOrvale::Fault> FakeOrvale::faultNamed(const QString &name)
{
    for (const auto &entry : faultNames())
        if (entry.second == name)
            return entry.first;
    return std::nullopt;
}

// --- scripting ---------------------------------------------------------------------------

qint64 FakeOrvale::addUser(const QString &email, const QString &password, const QString &name, const QStringList &permKeys)
{
    // Creates the login only. Until addAccount() is called for the returned id, the user has no
    // mailbox and loginUserInfo() reports a null account.
    std::lock_guard lock(_mutex);
    User user;
    user.userId = _nextUserId++;
    user.email = email;
    user.password = password;
    user.name = name.isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : name;
    user.permKeys = permKeys;
    user.role = QJsonObject{{"roleId", 1}, {"name", "普通用户"}, {"sendCount", 0}, {"sendType", "count"}};
    _users.insert(user.userId, user);
    return user.userId;
}

void FakeOrvale::setUserPerms(qint64 userId, const QStringList &permKeys)
{
    std::lock_guard lock(_mutex);
    // The check matters because operator[] on the map would create an empty user for an unknown
    // id.
    if (_users.contains(userId))
        _users[userId].permKeys = permKeys;
}

void FakeOrvale::setUserRole(qint64 userId, const QJsonObject &role)
{
    std::lock_guard lock(_mutex);
    // The role is merely reported by loginUserInfo(). What a user may do is decided by the
    // permission keys, not by this object.
    if (_users.contains(userId))
        _users[userId].role = role;
}

QString FakeOrvale::issueToken(qint64 userId)
{
    std::lock_guard lock(_mutex);
    // A UUID of 32 hex digits followed by a running number, so two tokens of this instance cannot
    // be equal. Earlier tokens of the user stay valid, which allows several sessions side by side.
    const QByteArray token = QUuid::createUuid().toString(QUuid::Id128).toLatin1() + QByteArray::number(++_tokenCounter);
    _tokens.insert(token, userId);
    return QString::fromLatin1(token);
}

void FakeOrvale::revokeTokens(qint64 userId)
{
    std::lock_guard lock(_mutex);
    // erase() invalidates the iterator it is given and returns the next one, so the loop advances
    // by hand only when nothing was removed.
    for (auto it = _tokens.begin(); it != _tokens.end();) {
        if (it.value() == userId)
            it = _tokens.erase(it);
        else
            ++it;
    }
}

qint64 FakeOrvale::addAccount(qint64 userId, const QString &email, const QString &name)
{
    std::lock_guard lock(_mutex);
    Account account;
    account.accountId = _nextAccountId++;
    account.userId = userId;
    account.email = email;
    account.name = name.isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : name;
    // The user's first account gets allReceive 1 and later ones 0. That flag marks the main
    // mailbox: loginUserInfo() reports it and accountDelete() refuses to remove it. The test has
    // to run before the insert below, or the new account would find itself.
    account.allReceive = std::none_of(_accounts.cbegin(), _accounts.cend(), [&](const Account &a) { return a.userId == userId; }) ? 1 : 0;
    account.createTime = QDateTime::currentDateTimeUtc();
    _accounts.insert(account.accountId, account);
    return account.accountId;
}

qint64 FakeOrvale::addMail(Mail mail)
{
    std::lock_guard lock(_mutex);
    // An id of 0 or less asks for a fresh one. A positive id is kept and replaces a stored mail
    // with the same id.
    if (mail.emailId <= 0)
        mail.emailId = _nextEmailId;
    // Moves the counter past ids chosen by the caller. With the counter at 5, a mail given id 10
    // sets it to 11, and a later mail given id 3 leaves it at 11, so fresh ids are higher than
    // those already stored.
    _nextEmailId = std::max(_nextEmailId, mail.emailId + 1);
    if (!mail.createTime.isValid())
        mail.createTime = QDateTime::currentDateTimeUtc();
    // Built from the id, so it has to come after the id is settled. A message id that is already
    // set stays, which lets a delivered copy share the one of the sent mail.
    if (mail.messageId.isEmpty())
        mail.messageId = QStringLiteral("<%1@orvale.test>").arg(mail.emailId);
    // Attachment ids follow the same scheme as mail ids: positive ones are kept, others are drawn
    // from the counter, and the counter stays ahead of both.
    for (auto &att : mail.attachments) {
        if (att.attId <= 0)
            att.attId = _nextAttId;
        _nextAttId = std::max(_nextAttId, att.attId + 1);
    }
    _mails.insert(mail.emailId, mail);
    return mail.emailId;
}

void FakeOrvale::putFile(const QString &key, const QByteArray &bytes, const QByteArray &contentType)
{
    std::lock_guard lock(_mutex);
    // The key is what follows "/oss/" in the request path, and storing under an existing key
    // replaces that file.
    _files.insert(key, StoredFile{bytes, contentType});
}

void FakeOrvale::setWebsiteConfig(const QJsonObject &config)
{
    std::lock_guard lock(_mutex);
    // Replaces the whole object instead of merging. A switch left out of the new configuration
    // reads as 0 in the endpoint checks and therefore permits the action.
    _config = config;
}

QJsonObject FakeOrvale::websiteConfig() const
{
    std::lock_guard lock(_mutex);
    return _config;
}

std::optional<FakeOrvale::Mail> FakeOrvale::mail(qint64 emailId) const
{
    std::lock_guard lock(_mutex);
    if (!_mails.contains(emailId))
        return std::nullopt;
    // Hands out a copy, so a test can examine it without the lock and changing it does not touch
    // the server. Mails marked as deleted are still found here.
    return _mails.value(emailId);
}

QList<FakeOrvale::Mail> FakeOrvale::mails() const
{
    std::lock_guard lock(_mutex);
    return _mails.values();
}

QList<FakeOrvale::Account> FakeOrvale::accounts(qint64 userId) const
{
    std::lock_guard lock(_mutex);
    QList<Account> out;
    for (const auto &a : _accounts)
        if (a.userId == userId)
            out << a;
    return out;
}

std::optional<FakeOrvale::User> FakeOrvale::user(qint64 userId) const
{
    std::lock_guard lock(_mutex);
    if (!_users.contains(userId))
        return std::nullopt;
    return _users.value(userId);
}

QList<FakeOrvale::RecordedRequest> FakeOrvale::requests() const
{
    std::lock_guard lock(_mutex);
    // A snapshot in order of arrival, including requests that a fault kept from being carried out.
    return _requests;
}

QList<FakeHttpRequest> FakeOrvale::requestsTo(const QString &apiPath) const
{
    std::lock_guard lock(_mutex);
    QList<FakeHttpRequest> out;
    // Paths are compared as recorded, without the "/api" prefix: ask for "/email/send", not
    // "/api/email/send". Requests outside the prefix are recorded with an empty path.
    for (const auto &r : _requests)
        if (r.apiPath == apiPath)
            out << r.request;
    return out;
}

void FakeOrvale::clearRequests()
{
    std::lock_guard lock(_mutex);
    _requests.clear();
}

void FakeOrvale::setFault(const QString &apiPath, Fault fault, int times, int delayMs)
{
    std::lock_guard lock(_mutex);
    // A path holds one rule at a time, whether set here or by scriptReply(), so a new rule
    // replaces the old one.
    _faults.removeIf([&](const FaultRule &r) { return r.apiPath == apiPath; });
    // Passing Fault::None or 0 times therefore just removes the rule. A negative count makes a
    // rule that does not wear out, because takeFault() counts down positive values only.
    if (fault != Fault::None && times != 0)
        _faults.append(FaultRule{apiPath, fault, times, delayMs, std::nullopt});
}

void FakeOrvale::scriptReply(const QString &apiPath, const FakeHttpResponse &reply, int times)
{
    std::lock_guard lock(_mutex);
    _faults.removeIf([&](const FaultRule &r) { return r.apiPath == apiPath; });
    // The fault stays None because handle() looks at the reply first and returns it as it is,
    // without reaching an endpoint.
    if (times != 0)
        _faults.append(FaultRule{apiPath, Fault::None, times, 0, reply});
}

void FakeOrvale::clearFaults()
{
    std::lock_guard lock(_mutex);
    _faults.clear();
}

// --- handling ----------------------------------------------------------------------------

FakeHttpResponse FakeOrvale::handle(const FakeHttpRequest &request)
{
    std::lock_guard lock(_mutex);
    const QString prefix = QStringLiteral("/api");
    QString apiPath = request.path;
    // "/api/email/list" becomes "/email/list". Other paths, "/api" without a further slash among
    // them, become empty and end in the plain 404 page of dispatch().
    if (apiPath.startsWith(prefix + QLatin1Char('/')))
        apiPath = apiPath.mid(prefix.size());
    else
        apiPath.clear();
    // Recorded before faults are looked at, so tests also see requests whose answer is replaced,
    // delayed or lost.
    _requests.append(RecordedRequest{request, apiPath});

    // Taking the rule uses up one of its times, even if the path then turns out to be unknown.
    if (auto rule = takeFault(apiPath)) {
        if (rule->reply)
            return *rule->reply;
        switch (rule->fault) {
        case Fault::None:
            break;
        // The endpoint runs at once and its changes are visible immediately. The delay is just
        // written into the response for the transport to apply.
        case Fault::Delay: {
            auto response = dispatch(request, apiPath);
            response.delayMs = rule->delayMs;
            return response;
        }
        // No dispatch here, so nothing is stored, in contrast to StallAfterStoring.
        case Fault::Stall: {
            FakeHttpResponse response;
            response.transport = FakeHttpResponse::Transport::Stall;
            return response;
        }
        case Fault::ServerErrorEnvelope:
            return fakeEnvelope(500, QStringLiteral("服务器内部错误"), QJsonValue(), 500);
        case Fault::ServerErrorPlain: {
            FakeHttpResponse response;
            response.status = 500;
            response.contentType = "text/plain; charset=utf-8";
            response.body = "Internal Server Error";
            return response;
        }
        case Fault::HtmlErrorPage:
            return gatewayPage(502, "Bad Gateway");
        case Fault::HtmlUnavailablePage:
            return gatewayPage(503, "Service Unavailable");
        case Fault::HtmlTimeoutPage:
            return gatewayPage(504, "Gateway Time-out");
        case Fault::Forbidden:
            return forbidden();
        case Fault::NotFound:
            return notFound();
        // Also without dispatch: the request has no effect, and trying it again cannot store
        // anything twice.
        case Fault::CloseConnection: {
            FakeHttpResponse response;
            response.transport = FakeHttpResponse::Transport::Close;
            return response;
        }
        // Runs the endpoint first and then spoils the delivery. The client sees a failure
        // although, say, a mail was stored and delivered, which is the case where a careless retry
        // sends it twice.
        case Fault::ResetAfterStoring: {
            auto response = dispatch(request, apiPath);
            response.transport = FakeHttpResponse::Transport::Close;
            return response;
        }
        case Fault::StallAfterStoring: {
            auto response = dispatch(request, apiPath);
            response.transport = FakeHttpResponse::Transport::Stall;
            return response;
        }
        // Acts like the case above it in storing first, but uses the Vanish transport instead of
        // holding the answer back.
        case Fault::CloseAfterStoring: {
            auto response = dispatch(request, apiPath);
            response.transport = FakeHttpResponse::Transport::Vanish;
            return response;
        }
        case Fault::HtmlOkPage: {
            // A portal or a misrouted proxy: a page of its own, with a success status.
            FakeHttpResponse response;
            response.contentType = "text/html; charset=utf-8";
            response.body = "<!DOCTYPE html><html><head><title>Welcome</title></head><body><h1>It works!</h1></body></html>";
            return response;
        }
        case Fault::HtmlServerErrorPage:
            return gatewayPage(500, "Internal Server Error");
        case Fault::CutUploadHalf: {
            // A request without a body to cut (the server's socket layer cuts the others before
            // they get here): it ends as the upload would, with nothing carried out.
            FakeHttpResponse response;
            response.transport = FakeHttpResponse::Transport::Vanish;
            return response;
        }
        case Fault::StallUploadHalf: {
            FakeHttpResponse response;
            response.transport = FakeHttpResponse::Transport::Stall;
            return response;
        }
        case Fault::HugeAfterStoring: {
            // The server's own envelope, carrying 50 MB of padding after it acted.
            auto response = dispatch(request, apiPath);
            // The padding is 50 << 20, or 52,428,800 bytes. This body replaces the endpoint's own
            // one, so the result of the action is not in the answer.
            response.body = "{\"code\":200,\"message\":\"\",\"data\":null,\"pad\":\""
                + QByteArray(qsizetype(50) << 20, 'x') + "\"}";
            response.contentType = "application/json";
            return response;
        }
        }
    }
    // Reached without a matching rule, or with a rule that carries neither a fault nor a reply.
    return dispatch(request, apiPath);
}

std::optional<FakeOrvale::UploadCut> FakeOrvale::takeUploadCut(const FakeHttpRequest &head)
{
    std::lock_guard lock(_mutex);
    const QString prefix = QStringLiteral("/api");
    QString apiPath = head.path;
    if (apiPath.startsWith(prefix + QLatin1Char('/')))
        apiPath = apiPath.mid(prefix.size());
    else
        apiPath.clear();
    // Only the fault that handle() would take next: a cut never skips a fault meant for this
    // request.
    std::optional<Fault> next;
    // Looks without taking, in the same order and with the same match as takeFault(). The first
    // matching rule decides, even if a cut for this path stands further down the list.
    for (const FaultRule &rule : std::as_const(_faults)) {
        if (rule.apiPath == QLatin1String("*") || rule.apiPath == apiPath) {
            // A scripted reply leaves the value empty, so it stays in place for handle().
            if (!rule.reply)
                next = rule.fault;
            break;
        }
    }
    // An empty optional differs from both values, so having no rule, or a rule of another kind,
    // also returns here with the rule untouched.
    if (next != Fault::CutUploadHalf && next != Fault::StallUploadHalf)
        return std::nullopt;
    // Now the rule is really used up. It is the one seen above, because the lock has been held in
    // between.
    takeFault(apiPath);
    FakeHttpRequest recorded = head;
    // The request is logged here with an empty body, so a cut upload can still be found through
    // requests() although it was not carried out.
    recorded.body.clear();
    _requests.append(RecordedRequest{recorded, apiPath});
    const qint64 declared = head.header("content-length").trimmed().toLongLong();
    // Half of the announced length, but at least one byte: 1000 gives 500, while 1, 0 or a missing
    // header gives 1. The second value tells a stall from a cut.
    return UploadCut{std::max<qint64>(declared / 2, 1), next == Fault::StallUploadHalf};
}

std::optional<FakeOrvale::FaultRule> FakeOrvale::takeFault(const QString &apiPath)
{
    for (int i = 0; i < _faults.size(); ++i) {
        auto &rule = _faults[i];
        // Rules are tried in the order they were set, and "*" matches every path, so an earlier
        // "*" rule hides a later one for a specific path until it is used up.
        if (rule.apiPath != QLatin1String("*") && rule.apiPath != apiPath)
            continue;
        // Copied first, since removeAt() below destroys the element that the reference points to.
        const FaultRule taken = rule;
        // A rule set for 2 times goes to 1 on the first match and is removed on the second.
        // Negative counts skip the countdown and stay.
        if (rule.times > 0 && --rule.times == 0)
            _faults.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

std::optional<qint64> FakeOrvale::userOfToken(const QByteArray &token) const
{
    // The header value is compared whole, so the client has to send the bare token without a
    // scheme word in front.
    if (token.isEmpty() || !_tokens.contains(token))
        return std::nullopt;
    return _tokens.value(token);
}

FakeHttpResponse FakeOrvale::dispatch(const FakeHttpRequest &request, const QString &apiPath)
{
    // A request outside "/api/" gets an HTML page, not the JSON envelope.
    if (apiPath.isEmpty()) {
        FakeHttpResponse response;
        response.status = 404;
        response.contentType = "text/html; charset=utf-8";
        response.body = "<html><body><h1>404 Not Found</h1></body></html>";
        return response;
    }
    const QByteArray method = request.method.toUpper();

    // Files, login and the site configuration are answered before the token check, so they work
    // without a session. The 5 is the length of "/oss/": "/oss/att/3" looks up the key "att/3".
    if (method == "GET" && apiPath.startsWith(QLatin1String("/oss/")))
        return ossFile(apiPath.mid(5));
    if (method == "POST" && apiPath == QLatin1String("/login"))
        return login(request);
    if (method == "GET" && apiPath == QLatin1String("/setting/websiteConfig"))
        return fakeOk(_config);

    using Handler = FakeHttpResponse (FakeOrvale::*)(const FakeHttpRequest &, qint64);
    struct Route {
        const char *method;
        const char *path;
        Handler handler;
    };
    // A new endpoint that needs a session belongs in this table; the check for known paths and the
    // call below both read it. Method and path must match together, so the right path with another
    // method counts as unknown.
    static const Route routes[] = {
        {"GET", "/account/list", &FakeOrvale::accountList},
        {"POST", "/account/add", &FakeOrvale::accountAdd},
        {"DELETE", "/account/delete", &FakeOrvale::accountDelete},
        {"PUT", "/account/setAsTop", &FakeOrvale::accountSetAsTop},
        {"PUT", "/account/setName", &FakeOrvale::accountSetName},
        {"GET", "/email/list", &FakeOrvale::emailList},
        {"GET", "/email/latest", &FakeOrvale::emailLatest},
        {"PUT", "/email/read", &FakeOrvale::emailRead},
        {"DELETE", "/email/delete", &FakeOrvale::emailDelete},
        {"POST", "/email/send", &FakeOrvale::emailSend},
        {"GET", "/star/list", &FakeOrvale::starList},
        {"POST", "/star/add", &FakeOrvale::starAdd},
        {"DELETE", "/star/cancel", &FakeOrvale::starCancel},
    };
    // Decided before the token is checked, so an unknown path answers 404 even to a client without
    // a session, and 401 is left for paths that exist.
    const bool known = (method == "DELETE" && apiPath == QLatin1String("/logout"))
        || (method == "GET" && apiPath == QLatin1String("/my/loginUserInfo"))
        || std::any_of(std::begin(routes), std::end(routes), [&](const Route &r) { return method == r.method && apiPath == QLatin1String(r.path); });
    if (!known)
        return notFound();

    const auto userId = userOfToken(request.header("authorization"));
    if (!userId)
        return fakeEnvelope(401, QStringLiteral("登录已失效，请重新登录"));
    if (apiPath == QLatin1String("/logout"))
        return logout(request);
    if (apiPath == QLatin1String("/my/loginUserInfo"))
        return loginUserInfo(*userId);
    // Handlers get the user id taken from the token, and they compare owners against it instead of
    // trusting ids in the request.
    for (const auto &r : routes)
        if (method == r.method && apiPath == QLatin1String(r.path))
            return (this->*r.handler)(request, *userId);
    return notFound();
}

// --- endpoints ---------------------------------------------------------------------------

FakeHttpResponse FakeOrvale::login(const FakeHttpRequest &request)
{
    const QJsonObject body = bodyJson(request).toObject();
    // Case and outer spaces of the address do not matter, while the password has to match exactly.
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    const QString password = body.value(QStringLiteral("password")).toString();
    for (const auto &u : _users) {
        if (u.email.toLower() == email && u.password == password) {
            // Locks the mutex a second time, as handle() already holds it.
            const QString token = issueToken(u.userId);
            return fakeOk(QJsonObject{{"token", token}});
        }
    }
    return badRequest(QStringLiteral("邮箱或密码错误"));
}

FakeHttpResponse FakeOrvale::logout(const FakeHttpRequest &request)
{
    // Ends this session alone; other tokens of the same user keep working, unlike after
    // revokeTokens().
    _tokens.remove(request.header("authorization"));
    return fakeOk();
}

FakeHttpResponse FakeOrvale::loginUserInfo(qint64 userId)
{
    const User u = _users.value(userId);
    QJsonObject account;
    for (const auto &a : _accounts)
        if (a.userId == userId && a.allReceive == 1)
            account = accountJson(a);
    return fakeOk(QJsonObject{
        {"userId", double(u.userId)},
        {"email", u.email},
        {"name", u.name},
        {"sendCount", u.sendCount},
        {"type", 1},
        {"permKeys", QJsonArray::fromStringList(u.permKeys)},
        {"account", account.isEmpty() ? QJsonValue() : QJsonValue(account)},
        {"role", u.role},
    });
}

static QList<FakeOrvale::Account> sortedAccounts(const QList<FakeOrvale::Account> &accounts)
{
    auto list = accounts;
    std::sort(list.begin(), list.end(), [](const FakeOrvale::Account &a, const FakeOrvale::Account &b) {
        // Higher sort values come first and equal ones are ordered by ascending id. accountList()
        // pages by position in this order, so changing it changes what follows a cursor.
        if (a.sort != b.sort)
            return a.sort > b.sort;
        return a.accountId < b.accountId;
    });
    return list;
}

FakeHttpResponse FakeOrvale::accountList(const FakeHttpRequest &request, qint64 userId)
{
    const qint64 size = std::max<qint64>(1, queryId(request, QStringLiteral("size"), 30));
    const qint64 after = queryId(request, QStringLiteral("accountId"));
    QList<Account> own;
    for (const auto &a : _accounts)
        if (a.userId == userId)
            own << a;
    own = sortedAccounts(own);
    QJsonArray out;
    // The cursor is the last account the client has seen, and listing starts after it. In the
    // order 3, 1, 2 with accountId=3 and size=1 the answer is account 1. Without a cursor it
    // starts at the top; a cursor that is not among the user's accounts gives an empty list.
    bool passed = after <= 0;
    for (const auto &a : own) {
        if (!passed) {
            passed = a.accountId == after;
            continue;
        }
        if (out.size() >= size)
            break;
        out.append(accountJson(a));
    }
    return fakeOk(out);
}

FakeHttpResponse FakeOrvale::accountAdd(const FakeHttpRequest &request, qint64 userId)
{
    // Needs the permission key and both switches at 0; a switch missing from the configuration
    // counts as 0.
    if (!hasPerm(userId, QStringLiteral("account:add")) || _config.value(QStringLiteral("addEmail")).toInt() != 0
        || _config.value(QStringLiteral("manyEmail")).toInt() != 0)
        return forbidden();
    const QString email = bodyJson(request).toObject().value(QStringLiteral("email")).toString().trimmed().toLower();
    if (!looksLikeAddress(email))
        return badRequest(QStringLiteral("邮箱格式不正确"));
    // Checked against the accounts of all users, since delivery in emailSend() finds a mailbox by
    // its address alone.
    for (const auto &a : _accounts)
        if (a.email.toLower() == email)
            return badRequest(QStringLiteral("邮箱已存在"));
    // addAccount() returns just the id, so the stored record, with its generated name and flags,
    // is read back for the answer.
    const qint64 id = addAccount(userId, email);
    return fakeOk(accountJson(_accounts.value(id)));
}

FakeHttpResponse FakeOrvale::accountDelete(const FakeHttpRequest &request, qint64 userId)
{
    if (!hasPerm(userId, QStringLiteral("account:delete")))
        return forbidden();
    Account *account = findAccount(queryId(request, QStringLiteral("accountId")));
    // A foreign account gets the same answer as a missing one, so the client cannot tell them
    // apart.
    if (!account || account->userId != userId)
        return badRequest(QStringLiteral("邮箱不存在"));
    if (account->allReceive == 1)
        return badRequest(QStringLiteral("不能删除主邮箱"));
    // The id is copied because the pointer leads into the map and dangles once the entry is
    // removed.
    const qint64 id = account->accountId;
    _accounts.remove(id);
    // The mails stay stored and are merely flagged, so lists skip them while mail() and mails()
    // still show them to a test.
    for (auto &m : _mails)
        if (m.accountId == id)
            m.isDel = 1;
    return fakeOk();
}

FakeHttpResponse FakeOrvale::accountSetAsTop(const FakeHttpRequest &request, qint64 userId)
{
    Account *account = findAccount(toId(bodyJson(request).toObject().value(QStringLiteral("accountId"))));
    if (!account || account->userId != userId)
        return badRequest(QStringLiteral("邮箱不存在"));
    // Starting at 0 makes the result at least 1. With the user's sort values 0, 2 and 1 the chosen
    // account gets 3 and moves to the front of sortedAccounts().
    int top = 0;
    for (const auto &a : _accounts)
        if (a.userId == userId)
            top = std::max(top, a.sort);
    account->sort = top + 1;
    return fakeOk();
}

FakeHttpResponse FakeOrvale::accountSetName(const FakeHttpRequest &request, qint64 userId)
{
    const QJsonObject body = bodyJson(request).toObject();
    Account *account = findAccount(toId(body.value(QStringLiteral("accountId"))));
    if (!account || account->userId != userId)
        return badRequest(QStringLiteral("邮箱不存在"));
    // Taken as sent: a missing or empty name clears it, without the fallback to the address that
    // addAccount() has.
    account->name = body.value(QStringLiteral("name")).toString();
    return fakeOk();
}

FakeHttpResponse FakeOrvale::emailList(const FakeHttpRequest &request, qint64 userId)
{
    const qint64 accountId = queryId(request, QStringLiteral("accountId"));
    const int type = int(queryId(request, QStringLiteral("type")));
    const qint64 size = std::max<qint64>(1, queryId(request, QStringLiteral("size"), 20));
    const qint64 before = queryId(request, QStringLiteral("emailId"));
    const bool full = queryId(request, QStringLiteral("full")) == 1;
    const bool allReceive = queryId(request, QStringLiteral("allReceive")) == 1;

    // Holds pointers into the map, which is fine as long as nothing changes _mails before the
    // answer is built.
    QList<const Mail *> matching;
    // Walks the map from its end, and since it is ordered by id, the highest ids come first.
    for (auto it = _mails.cend(); it != _mails.cbegin();) {
        --it;
        const Mail &m = *it;
        if (m.userId != userId || m.type != type || m.isDel != 0)
            continue;
        // With allReceive=1 the account is ignored and mails of all the user's accounts are listed
        // together.
        if (!allReceive && m.accountId != accountId)
            continue;
        matching << &m;
    }
    QJsonArray list;
    // Paging is applied after matching, so total and latestEmail describe the whole mailbox and
    // not the page. With ids 9, 7 and 4, emailId=9 and size=1 the page holds 7, total is 3 and
    // latestEmail is 9.
    for (const Mail *m : matching) {
        if (before > 0 && m->emailId >= before)
            continue;
        if (list.size() >= size)
            break;
        list.append(mailJson(*m, full));
    }
    QJsonObject data{{"list", list}, {"total", double(matching.size())}};
    data.insert(QStringLiteral("latestEmail"), matching.isEmpty() ? QJsonValue() : QJsonValue(mailJson(*matching.first(), false)));
    return fakeOk(data);
}

FakeHttpResponse FakeOrvale::emailLatest(const FakeHttpRequest &request, qint64 userId)
{
    const qint64 cursor = queryId(request, QStringLiteral("emailId"));
    const qint64 accountId = queryId(request, QStringLiteral("accountId"));
    const bool allReceive = queryId(request, QStringLiteral("allReceive")) == 1;
    QJsonArray list;
    for (auto it = _mails.cend(); it != _mails.cbegin();) {
        --it;
        const Mail &m = *it;
        // Ids fall from here on, so the first one at or below the cursor ends the search. Without
        // a cursor it is 0 and the whole set of received mails comes back, newest first and with
        // no size limit.
        if (m.emailId <= cursor)
            break;
        if (m.userId != userId || m.type != 0 || m.isDel != 0)
            continue;
        if (!allReceive && m.accountId != accountId)
            continue;
        list.append(mailJson(m, true));
    }
    return fakeOk(list);
}

FakeHttpResponse FakeOrvale::emailRead(const FakeHttpRequest &request, qint64 userId)
{
    const QJsonArray ids = bodyJson(request).toObject().value(QStringLiteral("emailIds")).toArray();
    // Ids that are unknown or belong to another user are skipped silently, and the answer is a
    // success either way.
    for (const auto &id : ids)
        if (Mail *m = findMail(toId(id), userId))
            m->unread = 1;
    return fakeOk();
}

FakeHttpResponse FakeOrvale::emailDelete(const FakeHttpRequest &request, qint64 userId)
{
    // The ids come as one comma-separated value. "3,,5" gives two ids, while an empty value or a
    // lone comma gives none and is refused.
    const QStringList ids = request.queryValue(QStringLiteral("emailIds")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (ids.isEmpty())
        return badRequest(QStringLiteral("emailIds 不能为空"));
    for (const auto &id : ids)
        if (Mail *m = findMail(id.trimmed().toLongLong(), userId))
            m->isDel = 1;
    return fakeOk();
}

FakeHttpResponse FakeOrvale::emailSend(const FakeHttpRequest &request, qint64 userId)
{
    const QJsonValue parsed = bodyJson(request);
    // Checked ahead of the permission, so a broken body is reported as such even for a user who
    // may not send.
    if (!parsed.isObject())
        return badRequest(QStringLiteral("请求体不是合法的 JSON"));
    const QJsonObject body = parsed.toObject();
    if (!hasPerm(userId, QStringLiteral("email:send")) || _config.value(QStringLiteral("send")).toInt() != 0)
        return forbidden();
    const Account *from = findAccount(toId(body.value(QStringLiteral("accountId"))));
    if (!from || from->userId != userId)
        return badRequest(QStringLiteral("发件邮箱不存在"));
    QStringList recipients;
    // Blank entries are dropped before the test for emptiness, so a list made of spaces alone
    // counts as having no recipient.
    for (const auto &r : body.value(QStringLiteral("receiveEmail")).toArray())
        if (!r.toString().trimmed().isEmpty())
            recipients << r.toString().trimmed();
    if (recipients.isEmpty())
        return badRequest(QStringLiteral("收件人不能为空"));

    Mail sent;
    sent.userId = userId;
    sent.accountId = from->accountId;
    sent.type = 1;
    // The sender's own copy starts out as read.
    sent.unread = 1;
    sent.sendEmail = from->email;
    // The account's name steps in when the field is missing or not a string; an empty string from
    // the client is kept.
    sent.name = body.value(QStringLiteral("name")).toString(from->name);
    sent.subject = body.value(QStringLiteral("subject")).toString();
    sent.content = body.value(QStringLiteral("content")).toString();
    sent.text = body.value(QStringLiteral("text")).toString();
    sent.recipients = recipients;
    sent.toEmail = recipients.first();
    sent.createTime = QDateTime::currentDateTimeUtc();

    for (const auto &value : body.value(QStringLiteral("attachments")).toArray()) {
        const QJsonObject att = value.toObject();
        // Strict decoding, so a stray character fails the request instead of being skipped and
        // yielding altered bytes.
        const auto decoded = QByteArray::fromBase64Encoding(att.value(QStringLiteral("content")).toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return badRequest(QStringLiteral("附件内容不是合法的 Base64"));
        // The size must be that of the decoded bytes, not of the Base64 text: "QUJD" decodes to 3
        // bytes, so size has to be 3. A missing size reads as 0.
        if (toId(att.value(QStringLiteral("size"))) != decoded.decoded.size())
            return badRequest(QStringLiteral("附件大小与内容不符"));
        Attachment stored;
        // Assigned here and not left to addMail(), because the storage key below is built from it.
        // Id 7 gives "att/7", which is then served under "/oss/att/7".
        stored.attId = _nextAttId++;
        stored.filename = att.value(QStringLiteral("filename")).toString();
        stored.mimeType = att.value(QStringLiteral("contentType")).toString();
        stored.size = decoded.decoded.size();
        stored.key = QStringLiteral("att/%1").arg(stored.attId);
        _files.insert(stored.key, StoredFile{decoded.decoded, stored.mimeType.toUtf8()});
        sent.attachments << stored;
    }

    // addMail() works on its own copy, so the local mail does not learn its id. Everything below
    // reads the stored mail through sentId.
    const qint64 sentId = addMail(sent);
    _users[userId].sendCount += 1;

    // Deliver to mailboxes of this instance.
    for (const auto &address : recipients) {
        // Addresses without an account here are passed over without an error. A sender who writes
        // to an own address gets a received mail beside the sent one. addMail() changes _mails but
        // not _accounts, so this loop stays valid.
        for (const auto &a : _accounts) {
            if (a.email.compare(address, Qt::CaseInsensitive) != 0)
                continue;
            Mail received = _mails.value(sentId);
            // Zero makes addMail() give the copy an id of its own; with the old id it would
            // overwrite the sent mail.
            received.emailId = 0;
            received.userId = a.userId;
            received.accountId = a.accountId;
            received.type = 0;
            received.unread = 0;
            received.isStar = 0;
            received.toEmail = a.email;
            received.toName = a.name;
            // The attachments get new ids but keep their key, so the sent and received mails point
            // to the same stored file.
            for (auto &att : received.attachments)
                att.attId = 0;
            addMail(received);
        }
    }
    return fakeOk(QJsonArray{mailJson(_mails.value(sentId), true)});
}

FakeHttpResponse FakeOrvale::starList(const FakeHttpRequest &request, qint64 userId)
{
    const qint64 size = std::max<qint64>(1, queryId(request, QStringLiteral("size"), 20));
    const qint64 before = queryId(request, QStringLiteral("emailId"));
    const bool full = queryId(request, QStringLiteral("full")) == 1;
    QJsonArray list;
    int total = 0;
    for (auto it = _mails.cend(); it != _mails.cbegin();) {
        --it;
        const Mail &m = *it;
        if (m.userId != userId || m.isStar != 1 || m.isDel != 0)
            continue;
        // Counted before the cursor and size are applied, and the loop runs on after the page is
        // full, so total covers all starred mails. Sent mails are included, as the type is not
        // checked.
        ++total;
        if (before > 0 && m.emailId >= before)
            continue;
        if (list.size() < size)
            list.append(mailJson(m, full));
    }
    return fakeOk(QJsonObject{{"list", list}, {"total", total}});
}

FakeHttpResponse FakeOrvale::starAdd(const FakeHttpRequest &request, qint64 userId)
{
    // Adding takes the id from the JSON body, while cancelling takes it from the query. Doing
    // either twice is harmless.
    Mail *m = findMail(toId(bodyJson(request).toObject().value(QStringLiteral("emailId"))), userId);
    if (!m)
        return badRequest(QStringLiteral("邮件不存在"));
    m->isStar = 1;
    return fakeOk();
}

FakeHttpResponse FakeOrvale::starCancel(const FakeHttpRequest &request, qint64 userId)
{
    Mail *m = findMail(queryId(request, QStringLiteral("emailId")), userId);
    if (!m)
        return badRequest(QStringLiteral("邮件不存在"));
    m->isStar = 0;
    return fakeOk();
}

FakeHttpResponse FakeOrvale::ossFile(const QString &key) const
{
    // A missing file is answered with XML and a real 404 status, not with the JSON envelope of the
    // other endpoints.
    if (!_files.contains(key)) {
        FakeHttpResponse response;
        response.status = 404;
        response.contentType = "application/xml";
        response.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>NoSuchKey</Code></Error>";
        return response;
    }
    const StoredFile file = _files.value(key);
    FakeHttpResponse response;
    // Covers files stored without a type, such as an attachment sent without contentType.
    response.contentType = file.contentType.isEmpty() ? QByteArray("application/octet-stream") : file.contentType;
    response.body = file.bytes;
    return response;
}

// --- helpers -----------------------------------------------------------------------------

QJsonObject FakeOrvale::mailJson(const Mail &mail, bool full) const
{
    QJsonArray recipient;
    // A sent mail (type 1) lists all its recipients without names; a received one names just the
    // mailbox it was delivered to.
    if (mail.type == 1) {
        for (const auto &r : mail.recipients)
            recipient.append(QJsonObject{{"address", r}, {"name", ""}});
    } else {
        recipient.append(QJsonObject{{"address", mail.toEmail}, {"name", mail.toName}});
    }
    QJsonObject json{
        {"emailId", double(mail.emailId)},
        {"sendEmail", mail.sendEmail},
        {"name", mail.name},
        {"subject", mail.subject},
        {"code", ""},
        {"toEmail", mail.toEmail},
        {"toName", mail.toName},
        {"type", mail.type},
        {"status", mail.status},
        {"message", QJsonValue()},
        {"unread", mail.unread},
        {"isDel", mail.isDel},
        {"isStar", mail.isStar},
        {"accountId", double(mail.accountId)},
        {"userId", double(mail.userId)},
        {"text", mail.text},
        {"recipient", recipient},
        {"cc", QJsonArray()},
        {"bcc", QJsonArray()},
        {"inReplyTo", QJsonValue()},
        {"relation", QJsonValue()},
        {"messageId", mail.messageId},
        {"resendEmailId", QJsonValue()},
        {"createTime", serverTime(mail.createTime)},
    };
    // The short form has the plain text but neither the HTML content nor the attachments, and it
    // leaves those keys out altogether.
    if (full) {
        json.insert(QStringLiteral("content"), mail.content);
        QJsonArray atts;
        for (const auto &a : mail.attachments)
            atts.append(QJsonObject{
                {"attId", double(a.attId)},
                {"emailId", double(mail.emailId)},
                {"key", a.key},
                {"filename", a.filename},
                {"mimeType", a.mimeType},
                {"size", double(a.size)},
                {"type", a.type},
                {"contentId", a.contentId.isEmpty() ? QJsonValue() : QJsonValue(a.contentId)},
                {"accountId", double(mail.accountId)},
                {"userId", double(mail.userId)},
            });
        json.insert(QStringLiteral("attList"), atts);
    }
    return json;
}

QJsonObject FakeOrvale::accountJson(const Account &account) const
{
    QString latest;
    for (const auto &m : _mails)
        if (m.accountId == account.accountId && m.type == 0 && m.isDel == 0)
            latest = serverTime(m.createTime);
    return QJsonObject{
        {"accountId", double(account.accountId)},
        {"email", account.email},
        {"name", account.name},
        {"status", account.status},
        {"userId", double(account.userId)},
        {"allReceive", account.allReceive},
        {"sort", account.sort},
        {"latestEmailTime", latest.isEmpty() ? QJsonValue() : QJsonValue(latest)},
        {"createTime", serverTime(account.createTime)},
    };
}

FakeOrvale::Account *FakeOrvale::findAccount(qint64 accountId)
{
    auto it = _accounts.find(accountId);
    // Points into the map, so changes through it are stored directly. The owner is not checked
    // here; callers compare userId themselves.
    return it == _accounts.end() ? nullptr : &it.value();
}

FakeOrvale::Mail *FakeOrvale::findMail(qint64 emailId, qint64 userId)
{
    auto it = _mails.find(emailId);
    // Checks the owner too, so another user's mail looks the same as a missing one. Mails flagged
    // as deleted are still returned.
    if (it == _mails.end() || it->userId != userId)
        return nullptr;
    return &it.value();
}

bool FakeOrvale::hasPerm(qint64 userId, const QString &key) const
{
    // An unknown user yields an empty list and so has no permission, while the key "*" grants
    // every one.
    const QStringList perms = _users.value(userId).permKeys;
    return perms.contains(QStringLiteral("*")) || perms.contains(key);
}
