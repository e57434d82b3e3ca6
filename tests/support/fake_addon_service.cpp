/*
 * Plays the add-on's service on one TestPeer: an image proxy, the account endpoints and signed
 * POST routes. A signed request goes through signedHandler, which calls verify, then takeFault,
 * and only then the route's own handler. The account side feeds that check, because a login in
 * answerSso stores the device's secret in the fields verify reads. Device, nonce, fault and
 * account state is guarded by _mutex, which is not recursive, so code holding it must not call a
 * method that locks it again.
 */
#include "support/fake_addon_service.h"

#include "support/raw_http.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QUrl>
#include <QUrlQuery>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iterator>

FakeAddonService::FakeAddonService() : _peer(TestPeer::Tls::SelfSigned) {}

FakeAddonService::FakeAddonService(TestPeer::Tls tls, int port) : _peer(tls, port) {}

namespace {
// The picture standing in for an image the fake cannot fetch: a framed tile with the proxy's
// mark, as big as the address asks for when it names a size ("w=", "h=").
QByteArray standInPicture(const QUrl &address)
{
    // The sizes come from text in the address and are bounded separately: "w=2000" gives 800,
    // while "w=abc" parses as 0 and gives 16. A missing size takes the default below instead, so
    // "w=300" alone makes a picture of 300 by 96.
    const QUrlQuery query(address);
    const int width = qBound(16, query.queryItemValue(QStringLiteral("w")).toInt(), 800);
    const int height = qBound(16, query.queryItemValue(QStringLiteral("h")).toInt(), 600);
    QImage image(query.hasQueryItem(QStringLiteral("w")) ? width : 160, query.hasQueryItem(QStringLiteral("h")) ? height : 96,
                 QImage::Format_RGB32);
    image.fill(QColor(0xE3, 0xEE, 0xFB));
    QPainter painter(&image);
    // Shapes only: the fake is a console program, and text would need a GUI application's fonts.
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor mark(0x1A, 0x73, 0xE8);
    painter.setPen(QPen(mark, 2));
    // The outline is pulled in from the edges so that the two pixel wide pen stays inside the
    // image.
    painter.drawRect(image.rect().adjusted(1, 1, -2, -2));
    // The drawing takes the middle 40% of the width and half of the height. For the default 160 by
    // 96 picture the frame starts at (48, 24) and measures 64 by 48.
    const QRectF frame = QRectF(image.rect()).adjusted(image.width() * 0.3, image.height() * 0.25,
                                                       -image.width() * 0.3, -image.height() * 0.25);
    painter.setBrush(mark);
    painter.drawEllipse(QPointF(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.25),
                        frame.height() * 0.12, frame.height() * 0.12);
    // Two peaks on a common base line: y grows downwards, so the point at 0.4 is the higher peak,
    // 0.7 the dip and 0.55 the lower peak.
    const QPointF hills[] = {frame.bottomLeft(), QPointF(frame.left() + frame.width() * 0.35, frame.top() + frame.height() * 0.4),
                             QPointF(frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.7),
                             QPointF(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.55), frame.bottomRight()};
    painter.drawPolygon(hills, 5);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

void FakeAddonService::serveImageProxy()
{
    _peer.route(QStringLiteral("GET"), QStringLiteral("/"), [this](const PeerRequest &request) {
        // Counted before the checks, so requests refused below are included. The counter is atomic
        // and needs no _mutex.
        ++_proxyRequests;
        // The whole raw query is one percent-encoded address, not a list of keys; decoding it also
        // brings back the address's own "?" and "&".
        const QUrl address(QUrl::fromPercentEncoding(request.rawQuery));
        const QString scheme = address.scheme().toLower();
        if (!address.isValid() || address.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
            return PeerReply::text("not a proxied address", 400);
        const QString host = address.host().toLower();
        // The host alone decides between picture and fetch, so an https address elsewhere still
        // gets its picture; the scheme matters only for this machine.
        if (host != u"127.0.0.1" && host != u"localhost")
            return PeerReply::text(standInPicture(address), 200, "image/png");
        if (scheme != u"http")
            return PeerReply::text("only plain http on this machine", 502);
        // rawHttpRequest is given a port and a target, so the rest of the address is stripped.
        // Port 8080 with path "/a.png" and query "w=20" becomes a GET of "/a.png?w=20" on port
        // 8080; without a port it goes to 80, and with neither path nor query it asks for "/".
        const QByteArray pathAndQuery = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        const RawHttpResult result = rawHttpRequest(address.port(80), "GET", pathAndQuery.isEmpty() ? "/" : pathAndQuery);
        if (!result.answered)
            return PeerReply::text("the address did not answer", 502);
        return PeerReply::text(result.body, result.status, result.contentType);
    });
}

int FakeAddonService::proxyRequests() const
{
    return _proxyRequests.load();
}

void FakeAddonService::serveSso(std::function<bool(const QString &accessToken)> accepts)
{
    {
        // The inner block releases the lock before the routes are registered, and the check and
        // the account are in place by the time a request can arrive.
        QMutexLocker lock(&_mutex);
        _accepts = std::move(accepts);
        // An account given earlier through setSsoAccount is kept, so the two calls may come in
        // either order. An empty object counts as not set.
        if (_account.isEmpty())
            _account = QJsonObject{{QStringLiteral("id"), QStringLiteral("acct-1")},
                                   {QStringLiteral("email"), QStringLiteral("mei@example.com")},
                                   {QStringLiteral("name"), QStringLiteral("Mei Lin")},
                                   {QStringLiteral("emailVerified"), true}};
    }
    for (const QString &path : {QStringLiteral("/v1/sso/login"), QStringLiteral("/v1/sso/summary"), QStringLiteral("/v1/sso/devices")})
        _peer.route(QStringLiteral("POST"), path, [this, path](const PeerRequest &request) { return answerSso(path, request); });
}

void FakeAddonService::setSsoAccount(const QJsonObject &account)
{
    QMutexLocker lock(&_mutex);
    _account = account;
}

// Adds a list entry only. It does not let the device sign requests, since verify looks at
// _deviceId and _otherDevices. Ids are not compared: with a duplicate, the lookups in answerSso
// find the first entry.
void FakeAddonService::addSsoDevice(const SsoDevice &device)
{
    QMutexLocker lock(&_mutex);
    _devices.append(device);
}

QList<FakeAddonService::SsoDevice> FakeAddonService::ssoDevices() const
{
    QMutexLocker lock(&_mutex);
    return _devices;
}

// Replies queue up per path and answerSso takes them from the front, so two calls for one path
// shape its next two requests and leave the other paths alone.
void FakeAddonService::failNextSso(const QString &path, PeerReply reply)
{
    QMutexLocker lock(&_mutex);
    _ssoFailures[path].append(std::move(reply));
}

// Builds the client's view of a device, without its secret. Unknown values are left out rather
// than sent empty: no "osVersion" for an empty text, no "lastSeen" for 0. An empty callerId marks
// no device as current.
QJsonObject FakeAddonService::deviceJson(const SsoDevice &device, const QString &callerId) const
{
    QJsonObject out{{QStringLiteral("id"), device.id},
                    {QStringLiteral("name"), device.name},
                    {QStringLiteral("platform"), device.platform},
                    {QStringLiteral("current"), !callerId.isEmpty() && device.id == callerId},
                    {QStringLiteral("removed"), device.removed}};
    if (!device.osVersion.isEmpty())
        out.insert(QStringLiteral("osVersion"), device.osVersion);
    if (device.lastSeen > 0)
        out.insert(QStringLiteral("lastSeen"), device.lastSeen);
    return out;
}

// Holds _mutex from the scripted reply to the end, so account requests are handled one at a time
// and each sees a consistent device list. The order of the checks decides which error a request
// with several faults gets: token first, then the version "v", then the endpoint's own fields.
PeerReply FakeAddonService::answerSso(const QString &path, const PeerRequest &request)
{
    const auto error = [](const char *code, int status) {
        return PeerReply::json(QByteArray("{\"code\":\"") + code + "\"}", status);
    };
    const QString header = request.header(QStringLiteral("authorization"));
    const QJsonObject body = request.json().toObject();
    const QString token = header.startsWith(QLatin1String("Bearer ")) ? header.mid(7) : QString();
    QMutexLocker lock(&_mutex);
    // A scripted reply is used up even by a request without a valid token, because it comes before
    // the checks.
    if (auto failures = _ssoFailures.find(path); failures != _ssoFailures.end() && !failures->isEmpty())
        return failures->takeFirst();
    // The same token has to come in the header and in the body. _accepts runs with _mutex held, so
    // the check given to serveSso must not call a method of this object that locks. With no check
    // set, every token is refused.
    if (token.isEmpty() || body.value(QStringLiteral("accessToken")).toString() != token || !_accepts || !_accepts(token))
        return error("sso_token_invalid", 401);
    if (body.value(QStringLiteral("v")).toInt() != 1)
        return error("bad_input", 400);
    const auto devices = [&](const QString &callerId) {
        QJsonArray list;
        for (const SsoDevice &device : _devices)
            list.append(deviceJson(device, callerId));
        return list;
    };
    if (path.endsWith(QLatin1String("/login"))) {
        const QJsonObject device = body.value(QStringLiteral("device")).toObject();
        const QString id = device.value(QStringLiteral("id")).toString();
        const QString secret = device.value(QStringLiteral("secret")).toString();
        // 64 hex digits are the text form of a 32 byte signing secret.
        if (id.isEmpty() || secret.size() != 64)
            return error("bad_input", 400);
        auto found = std::find_if(_devices.begin(), _devices.end(), [&](const SsoDevice &d) { return d.id == id; });
        // A removed device stays in the list, which is how its login is told from that of a new
        // device. It has to be restored before it can log in again.
        if (found != _devices.end() && found->removed)
            return error("device_removed", 403);
        // The values follow the field order of SsoDevice. A repeated login replaces the whole
        // entry, so a name set through "rename" gives way to the one the client sends. A _now of 0
        // stands for the system clock.
        SsoDevice updated{id,
                          device.value(QStringLiteral("name")).toString(),
                          device.value(QStringLiteral("platform")).toString(),
                          device.value(QStringLiteral("osVersion")).toString(),
                          _now ? _now.load() : QDateTime::currentSecsSinceEpoch(),
                          false,
                          secret};
        if (found != _devices.end())
            *found = updated;
        else
            _devices.append(updated);
        // Every device of the account keeps signing, as with the real service; the newest is
        // the one the tests' single-device helpers address.
        if (!_deviceId.isEmpty() && _deviceId != id)
            _otherDevices.insert(_deviceId, _secret);
        // The device logging in must not also remain among the others with an older secret. After
        // A and then B log in, B is current and A is in _otherDevices; when A logs in again, B is
        // moved there and A's entry is dropped here.
        _otherDevices.remove(id);
        _deviceId = id;
        _secret = QByteArray::fromHex(secret.toLatin1());
        return PeerReply::json(QJsonDocument(QJsonObject{{QStringLiteral("account"), _account}}).toJson(QJsonDocument::Compact));
    }
    if (path.endsWith(QLatin1String("/summary"))) {
        // The caller names itself in "deviceId" so that its entry is marked current. An absent or
        // unknown id is no error here; it just leaves every entry unmarked.
        const QJsonObject answer{{QStringLiteral("account"), _account},
                                 {QStringLiteral("loginDevices"), devices(body.value(QStringLiteral("deviceId")).toString())}};
        return PeerReply::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    const QString action = body.value(QStringLiteral("action")).toString();
    const QString target = body.value(QStringLiteral("deviceId")).toString();
    auto found = std::find_if(_devices.begin(), _devices.end(), [&](const SsoDevice &d) { return d.id == target; });
    if (found == _devices.end())
        return error("device_not_found", 404);
    // Removing sets a flag instead of erasing the entry, so that "restore" can undo it and a login
    // can be answered with device_removed.
    if (action == QLatin1String("remove"))
        found->removed = true;
    else if (action == QLatin1String("restore"))
        found->removed = false;
    else if (action == QLatin1String("rename") && body.value(QStringLiteral("name")).isString())
        found->name = body.value(QStringLiteral("name")).toString();
    else
        return error("bad_input", 400);
    // In this request "deviceId" is the target and not the caller, so no entry is marked current.
    return PeerReply::json(QJsonDocument(QJsonObject{{QStringLiteral("loginDevices"), devices(QString())}}).toJson(QJsonDocument::Compact));
}

// Reads everything under one lock, so the parts of the snapshot agree with each other. The
// account, the nonces seen, the faults and the scripted replies are not part of it.
QJsonObject FakeAddonService::sessions() const
{
    QMutexLocker lock(&_mutex);
    QJsonObject others;
    for (auto at = _otherDevices.constBegin(); at != _otherDevices.constEnd(); ++at)
        others.insert(at.key(), QString::fromLatin1(at.value().toHex()));
    QJsonArray devices;
    for (const SsoDevice &device : _devices)
        devices.append(QJsonObject{{QStringLiteral("id"), device.id},
                                   {QStringLiteral("name"), device.name},
                                   {QStringLiteral("platform"), device.platform},
                                   {QStringLiteral("osVersion"), device.osVersion},
                                   {QStringLiteral("lastSeen"), device.lastSeen},
                                   {QStringLiteral("removed"), device.removed},
                                   {QStringLiteral("secret"), device.secret}});
    return QJsonObject{{QStringLiteral("deviceId"), _deviceId},
                       {QStringLiteral("secret"), QString::fromLatin1(_secret.toHex())},
                       {QStringLiteral("otherDevices"), others},
                       {QStringLiteral("devices"), devices}};
}

// Checks and converts into local variables first and touches the members only at the end; that is
// what leaves a refused object without effect.
bool FakeAddonService::restoreSessions(const QJsonObject &saved)
{
    // QByteArray::fromHex skips characters that are not hex digits, so the bytes are turned back
    // into text and compared. "zz" decodes to nothing and fails, "abc" comes back as "0abc" and
    // fails, and upper case passes. An empty text passes too, as sessions writes one before a
    // device is registered.
    const auto hex = [](const QJsonValue &value, QByteArray *bytes) {
        if (!value.isString())
            return false;
        const QByteArray text = value.toString().toLatin1();
        *bytes = QByteArray::fromHex(text);
        return bytes->toHex() == text.toLower();
    };
    const QJsonValue deviceId = saved.value(QStringLiteral("deviceId"));
    QByteArray secret;
    if (!deviceId.isString() || !hex(saved.value(QStringLiteral("secret")), &secret)
        || !saved.value(QStringLiteral("otherDevices")).isObject() || !saved.value(QStringLiteral("devices")).isArray())
        return false;
    QHash<QString, QByteArray> others;
    const QJsonObject otherDevices = saved.value(QStringLiteral("otherDevices")).toObject();
    for (auto at = otherDevices.constBegin(); at != otherDevices.constEnd(); ++at) {
        QByteArray bytes;
        if (at.key().isEmpty() || !hex(at.value(), &bytes))
            return false;
        others.insert(at.key(), bytes);
    }
    QList<SsoDevice> devices;
    for (const QJsonValue &value : saved.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject device = value.toObject();
        const QStringList texts{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("platform"),
                                QStringLiteral("osVersion"), QStringLiteral("secret")};
        for (const QString &key : texts) {
            if (!device.value(key).isString())
                return false;
        }
        if (device.value(QStringLiteral("id")).toString().isEmpty() || !device.value(QStringLiteral("lastSeen")).isDouble()
            || !device.value(QStringLiteral("removed")).isBool())
            return false;
        // JSON numbers are read as doubles; Unix seconds lie far below 2^53, so the conversion to
        // qint64 loses nothing.
        devices.append(SsoDevice{device.value(QStringLiteral("id")).toString(), device.value(QStringLiteral("name")).toString(),
                                 device.value(QStringLiteral("platform")).toString(),
                                 device.value(QStringLiteral("osVersion")).toString(),
                                 qint64(device.value(QStringLiteral("lastSeen")).toDouble()),
                                 device.value(QStringLiteral("removed")).toBool(), device.value(QStringLiteral("secret")).toString()});
    }
    // All four are replaced under one lock, so a signed request meets either the old set or the
    // new one. Nothing is merged: devices known before are gone unless the saved object names
    // them.
    QMutexLocker lock(&_mutex);
    _deviceId = deviceId.toString();
    _secret = secret;
    _otherDevices = others;
    _devices = devices;
    return true;
}

// Replaces the current device and its secret. Unlike a login, it does not move the previous device
// to _otherDevices, so that one becomes unknown unless addDevice names it.
void FakeAddonService::registerDevice(const QString &deviceId, const QString &secretHex)
{
    QMutexLocker lock(&_mutex);
    _deviceId = deviceId;
    _secret = QByteArray::fromHex(secretHex.toLatin1());
}

void FakeAddonService::addDevice(const QString &deviceId, const QString &secretHex)
{
    QMutexLocker lock(&_mutex);
    _otherDevices.insert(deviceId, QByteArray::fromHex(secretHex.toLatin1()));
}

// A later accepted request does not clear the text.
QString FakeAddonService::lastRefusal() const
{
    QMutexLocker lock(&_mutex);
    return _lastRefusal;
}

// Returns an empty string for a good request and otherwise the reason, which signedHandler keeps
// for lastRefusal. The lock is held throughout, so of two simultaneous requests with the same
// nonce only one can pass.
QString FakeAddonService::verify(const PeerRequest &request)
{
    QMutexLocker lock(&_mutex);
    const QString device = request.header(QStringLiteral("x-tavrin-device"));
    QByteArray secret = _secret;
    if (device.isEmpty() || (device != _deviceId && !_otherDevices.contains(device)))
        return QStringLiteral("unknown device");
    if (device != _deviceId)
        secret = _otherDevices.value(device);
    bool ok = false;
    const qint64 ts = request.header(QStringLiteral("x-tavrin-ts")).toLongLong(&ok);
    const qint64 now = _now ? _now.load() : QDateTime::currentSecsSinceEpoch();
    // The limit holds in both directions and includes its end: a time 300 seconds off still
    // passes, 301 does not.
    if (!ok || qAbs(ts - now) > 300)
        return QStringLiteral("time too far off");
    const QString nonce = request.header(QStringLiteral("x-tavrin-nonce"));
    // Nonces are remembered for the life of the object and shared by all devices, so one device
    // cannot use a nonce that another has used.
    if (nonce.size() != 32 || _nonces.contains(nonce))
        return QStringLiteral("nonce reused");
    // Five lines joined by "\n", without one at the end: the method, the path, the time, the nonce
    // and the body's SHA-256 in hex. The time is printed from the parsed number, so the client has
    // to sign its plain decimal form. The method is fixed, so a signed handler mounted under
    // another method still expects "POST" here.
    const QByteArray canonical = "POST\n" + request.path.toUtf8() + "\n" + QByteArray::number(ts) + "\n" + nonce.toUtf8()
                                 + "\n" + QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex();
    // toHex writes lower case and the comparison is exact, so a signature in upper case is
    // refused.
    const QByteArray expected = QMessageAuthenticationCode::hash(canonical, secret, QCryptographicHash::Sha256).toHex();
    if (request.header(QStringLiteral("x-tavrin-sig")).toLatin1() != expected)
        return QStringLiteral("bad signature");
    // Stored only after the signature matched, so a refused request does not use up its nonce and
    // may be sent again with it.
    _nonces.insert(nonce);
    return {};
}

void FakeAddonService::serveUsage()
{
    signedRoute(QStringLiteral("/v1/usage"), [](const PeerRequest &request) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        struct Item {
            const char *kind;
            const char *task;
            const char *status;
            int credits;
            qint64 ago;
        };
        // The loop below takes entries from the front, so they must stay ordered from newest to
        // oldest. The last column is the age in seconds; the grant is as old as the period's
        // start.
        const Item items[] = {{"charge", "suggest", "settled", 4, 600},     {"charge", "draft", "settled", 3, 3600},
                              {"charge", "polish", "settled", 2, 7200},     {"charge", "reply", "void", 3, 86400},
                              {"charge", "draft", "settled", 3, 2 * 86400}, {"grant", "", "settled", 500, 5 * 86400}};
        // A missing or non-numeric "limit" means 20, and a given one is held within 1 to 100, so
        // at least one entry is listed.
        const int limit = std::clamp(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("limit")).toInt(20), 1, 100);
        QJsonArray list;
        int used = 0;
        int voids = 0;
        for (const Item &item : items) {
            // The totals run over all entries, also those the limit keeps out of the list. The
            // settled charges make 4 + 3 + 2 + 3 = 12 used and the void one 3; with a limit of 2
            // the totals stay the same.
            if (QByteArray(item.kind) == "charge")
                (QByteArray(item.status) == "void" ? voids : used) += item.credits;
            if (list.size() < limit) {
                QJsonObject entry{{QStringLiteral("kind"), QString::fromLatin1(item.kind)},
                                  {QStringLiteral("status"), QString::fromLatin1(item.status)},
                                  {QStringLiteral("credits"), item.credits},
                                  {QStringLiteral("ts"), now - item.ago}};
                // The grant belongs to no task, so its entry has no "task" key at all.
                if (*item.task)
                    entry.insert(QStringLiteral("task"), QString::fromLatin1(item.task));
                list.append(entry);
            }
        }
        const QJsonObject usage{{QStringLiteral("period"), QJsonObject{{QStringLiteral("start"), now - 5 * 86400},
                                                                        {QStringLiteral("end"), now + 25 * 86400}}},
                                {QStringLiteral("totals"), QJsonObject{{QStringLiteral("granted"), 500},
                                                                        {QStringLiteral("used"), used},
                                                                        {QStringLiteral("voids"), voids},
                                                                        {QStringLiteral("entries"), int(std::size(items))}}},
                                {QStringLiteral("items"), list}};
        return PeerReply::json(QJsonDocument(QJsonObject{{QStringLiteral("v"), 1}, {QStringLiteral("usage"), usage}})
                                   .toJson(QJsonDocument::Compact));
    });
}

void FakeAddonService::signedRoute(const QString &path, PeerHandler handler)
{
    _peer.route(QStringLiteral("POST"), path, signedHandler(std::move(handler)));
}

PeerHandler FakeAddonService::signedHandler(PeerHandler handler)
{
    // The lambda keeps `this` and its own copy of the handler, so the service must outlive the
    // routes built from it. The handler runs with _mutex free and may therefore call the service's
    // methods.
    return [this, handler](const PeerRequest &request) {
        const QString refusal = verify(request);
        if (!refusal.isEmpty()) {
            QMutexLocker lock(&_mutex);
            _lastRefusal = refusal;
            return PeerReply::json(R"({"error":{"code":"unauthorized"}})", 401);
        }
        // Taken only after the signature check, so a refused request does not use up a fault.
        const std::optional<Fault> fault = takeFault(request.path);
        if (!fault)
            return handler(request);
        if (*fault == Fault::CloseWithoutAnswer)
            return PeerReply::closeConnection();
        // Run before the remaining faults are told apart, so its effects have happened although
        // the client never sees a normal answer.
        const PeerReply applied = handler(request);
        if (*fault == Fault::BadGatewayAfterApplying)
            return PeerReply::text("<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>",
                                   502, "text/html");
        // A stream carries the answer's bytes exactly, whatever its kind was.
        const QByteArray body = applied.body;
        PeerReply out;
        if (*fault == Fault::HoldAnswer) {
            out = PeerReply::stream([body](PeerStreamWriter &writer) {
                if (writer.waitForRelease())
                    writer.write(body);
            }, applied.contentType);
        } else {
            out = PeerReply::stream([body](PeerStreamWriter &writer) {
                // Half the body is sent, but at least one byte if there is one: 10 bytes are cut
                // after 5, and a single byte is sent whole before the abort.
                if (writer.write(body.left(std::max<qsizetype>(1, body.size() / 2))))
                    writer.abort();
            }, applied.contentType);
        }
        // The handler's own status is carried over, so a held or cut error answer still shows as
        // an error.
        out.status = applied.status;
        return out;
    };
}

QString FakeAddonService::faultName(Fault fault)
{
    switch (fault) {
    case Fault::HoldAnswer: return QStringLiteral("hold");
    case Fault::CutAfterApplying: return QStringLiteral("cut-after-applying");
    case Fault::BadGatewayAfterApplying: return QStringLiteral("502-after-applying");
    case Fault::CloseWithoutAnswer: return QStringLiteral("close");
    }
    return {};
}

// Goes through faultName, so the spellings exist in one place. A new Fault has to be added to this
// list as well, or its name is not recognised.
std::optional<FakeAddonService::Fault> FakeAddonService::faultNamed(const QString &name)
{
    for (Fault fault : {Fault::HoldAnswer, Fault::CutAfterApplying, Fault::BadGatewayAfterApplying, Fault::CloseWithoutAnswer})
        if (faultName(fault) == name)
            return fault;
    return std::nullopt;
}

// Rules add up instead of replacing each other, and the earliest matching one wins. A count of 0
// is never counted down and so lasts like -1.
void FakeAddonService::setFault(const QString &path, Fault fault, int times)
{
    QMutexLocker lock(&_mutex);
    _faults.append({path, fault, times});
}

void FakeAddonService::clearFaults()
{
    QMutexLocker lock(&_mutex);
    _faults.clear();
}

std::optional<FakeAddonService::Fault> FakeAddonService::takeFault(const QString &path)
{
    QMutexLocker lock(&_mutex);
    for (auto rule = _faults.begin(); rule != _faults.end(); ++rule) {
        if (rule->path != path && rule->path != QLatin1String("*"))
            continue;
        const Fault fault = rule->fault;
        // A rule set for 2 requests goes to 1 on the first and is erased on the second, after
        // which a later rule for the path can apply. The fault was copied above because erasing
        // destroys the rule.
        if (rule->times > 0 && --rule->times == 0)
            _faults.erase(rule);
        return fault;
    }
    return std::nullopt;
}

QString FakeAddonService::sealPushBlob(const QByteArray &plaintext, const QString &secretHex, const QString &label,
                                       int nonceBytes, bool breakTag)
{
    // The secret is the HMAC key and the label the message. The result is 32 bytes, just what
    // AES-256 takes, and each label gives a different key.
    const QByteArray key = QMessageAuthenticationCode::hash(label.toUtf8(), QByteArray::fromHex(secretHex.toLatin1()),
                                                            QCryptographicHash::Sha256);
    QByteArray nonce(nonceBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceBytes);
    QByteArray cipher(plaintext.size() + 16, '\0');
    QByteArray tag(16, '\0');
    int len = 0;
    int tail = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    // The nonce length has to be set after the cipher is chosen and before the nonce is passed,
    // hence the two init calls.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(nonce.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &len,
                      reinterpret_cast<const unsigned char *>(plaintext.constData()), int(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(cipher.data()) + len, &tail);
    // The tag exists only once the encryption has been finalised.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    cipher.truncate(len + tail);
    // One flipped bit keeps the blob well formed, so it is the authentication that fails and not
    // the parsing.
    if (breakTag)
        tag[0] = char(tag[0] ^ 1);
    // GCM keeps the plaintext's length: 5 bytes under the default nonce give 24, 10 and 32 hex
    // digits after "v1".
    return QStringLiteral("v1.%1.%2.%3").arg(QString::fromLatin1(nonce.toHex()), QString::fromLatin1(cipher.toHex()),
                                             QString::fromLatin1(tag.toHex()));
}
