/*
 * Keeps drafts and attachments in memory and answers signed HTTP requests from them. The
 * constructor registers handlers that share one State with this object. A request enters
 * State::answer(), which takes the mutex, hands out a scripted failure if one is queued, and
 * otherwise dispatches on the path. The helpers of State expect the mutex to be held already,
 * while the public methods that touch the state take it themselves. One counter, seq, numbers the
 * changes of all profiles, and the change feed is sorted and paged by it.
 */
#include "support/fake_draft_routes.h"

#include "support/fake_addon_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kAttachmentPrefix = QStringLiteral("/v1/drafts/attachments/");

PeerReply jsonReply(const QJsonObject &object, int status = 200)
{
    return PeerReply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

PeerReply errorReply(const char *code, int status, const QString &message = {})
{
    QJsonObject body{{QStringLiteral("code"), QString::fromLatin1(code)}};
    if (!message.isEmpty())
        body.insert(QStringLiteral("message"), message);
    return jsonReply(body, status);
}

bool isKey(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(key).hasMatch();
}

QStringList stringsOf(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue item : value.toArray())
        if (item.isString())
            out.append(item.toString());
    return out;
}

} // namespace

struct FakeDraftRoutes::State {
    mutable QMutex mutex;
    QHash<QString, QHash<QString, Draft>> drafts; // profile key → uid → draft
    struct Blob {
        QByteArray bytes;
        QString mime;
    };
    QHash<QString, Blob> blobs;
    // The last feed position handed out. Profiles share it, so the positions within one profile
    // can have gaps.
    qint64 seq = 0;
    qint64 quotaBytes = 100LL * 1024 * 1024;
    qint64 maxFileBytes = 25LL * 1024 * 1024;
    int pageSize = 100;
    qint64 maxPushBytes = 0;
    QHash<QString, QList<PeerReply>> failures;
    int heldPushes = 0;
    bool honourPushKeys = true;

    // Summed anew on each call, so no running total has to follow the blobs. Deleting a draft
    // frees nothing, as no method here removes a blob.
    qint64 used() const
    {
        qint64 total = 0;
        for (const Blob &blob : blobs)
            total += blob.bytes.size();
        return total;
    }

    QJsonObject quota() const
    {
        return {{QStringLiteral("usedBytes"), used()},
                {QStringLiteral("quotaBytes"), quotaBytes},
                {QStringLiteral("maxFileBytes"), maxFileBytes}};
    }

    static QJsonObject draftJson(const Draft &draft)
    {
        return {{QStringLiteral("profileKey"), draft.profileKey},
                {QStringLiteral("uid"), draft.uid},
                {QStringLiteral("rev"), draft.rev},
                {QStringLiteral("seq"), draft.seq},
                {QStringLiteral("updatedAt"), draft.updatedAt},
                {QStringLiteral("deleted"), draft.deleted},
                {QStringLiteral("subject"), draft.subject},
                {QStringLiteral("recipients"), QJsonArray::fromStringList(draft.recipients)},
                {QStringLiteral("body"), draft.body},
                {QStringLiteral("attachments"), draft.attachments}};
    }

    // Holds the lock for the whole request, so no other push can slip in between an item's
    // revision check and its insert.
    PeerReply answer(const QString &path, const PeerRequest &request)
    {
        QMutexLocker lock(&mutex);
        if (auto failing = failures.find(path); failing != failures.end() && !failing->isEmpty())
            return failing->takeFirst();
        if (path == QLatin1String("/v1/drafts/state"))
            return answerState();
        if (path == QLatin1String("/v1/drafts/changes"))
            return answerChanges(request);
        if (path == QLatin1String("/v1/drafts/push"))
            return answerPush(request);
        // Must precede the upload test, whose prefix matches download paths too. chopped(4) takes
        // off "/get", so "/v1/drafts/attachments/ab12/get" yields "ab12".
        if (path.startsWith(kAttachmentPrefix) && path.endsWith(QLatin1String("/get")))
            return answerDownload(path.mid(kAttachmentPrefix.size()).chopped(4));
        if (path.startsWith(kAttachmentPrefix))
            return answerUpload(path.mid(kAttachmentPrefix.size()), request);
        return errorReply("not_found", 404);
    }

    PeerReply answerState() const
    {
        qint64 count = 0;
        for (const auto &profile : drafts)
            for (const Draft &draft : profile)
                count += draft.deleted ? 0 : 1;
        return jsonReply({{QStringLiteral("drafts"), count},
                          {QStringLiteral("quota"), quota()},
                          {QStringLiteral("serverTime"), QDateTime::currentMSecsSinceEpoch()},
                          {QStringLiteral("cursor"), QJsonObject{{QStringLiteral("seq"), seq}}}});
    }

    PeerReply answerChanges(const PeerRequest &request) const
    {
        const QJsonObject body = request.json().toObject();
        const QString profileKey = body.value(QStringLiteral("profileKey")).toString();
        if (profileKey.isEmpty())
            return errorReply("bad_input", 400, QStringLiteral("profileKey 缺失"));
        // Missing cursor fields read as 0 and an empty uid. Since the first change gets position
        // 1, such a request starts at the beginning of the feed.
        const qint64 sinceSeq = body.value(QStringLiteral("sinceSeq")).toInteger();
        const QString sinceUid = body.value(QStringLiteral("sinceUid")).toString();
        const int limit = std::clamp(int(body.value(QStringLiteral("limit")).toInteger(100)), 1, 100);
        QList<Draft> after;
        // Takes what lies strictly after the cursor pair, so the last item of the previous page is
        // not sent again. After {7, "b"}, the drafts {7, "c"} and {8, "a"} qualify, {7, "b"} does
        // not.
        for (const Draft &draft : drafts.value(profileKey))
            if (draft.seq > sinceSeq || (draft.seq == sinceSeq && draft.uid > sinceUid))
                after.append(draft);
        std::sort(after.begin(), after.end(), [](const Draft &a, const Draft &b) {
            return a.seq != b.seq ? a.seq < b.seq : a.uid < b.uid;
        });
        const int take = std::min<int>({limit, pageSize, int(after.size())});
        QJsonArray items;
        for (int i = 0; i < take; ++i)
            items.append(draftJson(after[i]));
        // The cursor names the last item sent, not the newest one held; an empty page echoes the
        // request's cursor, so the client keeps its place. With 250 changes and pages of 100, the
        // pages hold 100, 100 and 50, and hasMore turns false on the third.
        const qint64 cursorSeq = take > 0 ? after[take - 1].seq : sinceSeq;
        const QString cursorUid = take > 0 ? after[take - 1].uid : sinceUid;
        return jsonReply({{QStringLiteral("items"), items},
                          {QStringLiteral("cursor"), QJsonObject{{QStringLiteral("seq"), cursorSeq}, {QStringLiteral("uid"), cursorUid}}},
                          {QStringLiteral("hasMore"), take < after.size()}});
    }

    // Judges the items in order and sorts each into accepted, conflicts or missing, so one
    // conflict does not hold back the rest. A uid listed twice meets the result of its first item.
    PeerReply answerPush(const PeerRequest &request)
    {
        if (maxPushBytes > 0 && request.bodySize > maxPushBytes)
            return errorReply("payload_too_large", 413);
        const QJsonObject body = request.json().toObject();
        const QString profileKey = body.value(QStringLiteral("profileKey")).toString();
        if (profileKey.isEmpty() || !body.value(QStringLiteral("items")).isArray())
            return errorReply("bad_input", 400, QStringLiteral("profileKey 或 items 缺失"));
        QJsonArray accepted;
        QJsonArray conflicts;
        QJsonArray missing;
        QHash<QString, Draft> &profile = drafts[profileKey];
        for (const QJsonValue value : body.value(QStringLiteral("items")).toArray()) {
            const QJsonObject item = value.toObject();
            const QString uid = item.value(QStringLiteral("uid")).toString();
            if (uid.isEmpty())
                return errorReply("bad_input", 400, QStringLiteral("uid 缺失"));
            const qint64 baseRev = item.value(QStringLiteral("baseRev")).toInteger();
            // Looked up afresh per item, because profile.insert() below can invalidate iterators.
            const auto held = profile.constFind(uid);
            const QString pushKey = item.value(QStringLiteral("pushKey")).toString();
            // Must come before the revision check, because a repeated push still names its old
            // base. A push with baseRev 3 made revision 4; sent again, it finds 4 held with the
            // same key and gets 4 back, where the check below would call it a conflict.
            if (honourPushKeys && !pushKey.isEmpty() && held != profile.constEnd() && held->pushKey == pushKey) {
                accepted.append(QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("rev"), held->rev}, {QStringLiteral("seq"), held->seq}});
                continue;
            }
            if (held == profile.constEnd() && baseRev != 0) {
                missing.append(QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("serverRev"), 0}});
                continue;
            }
            // Held revisions start at 1, so creating a uid that exists, with base 0, lands here
            // too. That includes a deleted draft: bringing it back takes the revision of its
            // deletion.
            if (held != profile.constEnd() && held->rev != baseRev) {
                QJsonObject conflict = draftJson(*held);
                conflict.remove(QStringLiteral("profileKey"));
                conflict.remove(QStringLiteral("rev"));
                conflict.remove(QStringLiteral("seq"));
                conflict.insert(QStringLiteral("serverRev"), held->rev);
                conflict.insert(QStringLiteral("serverSeq"), held->seq);
                conflicts.append(conflict);
                continue;
            }
            Draft draft;
            draft.profileKey = profileKey;
            draft.uid = uid;
            draft.rev = baseRev + 1;
            draft.seq = ++seq;
            draft.updatedAt = item.value(QStringLiteral("updatedAt")).toInteger();
            draft.pushKey = pushKey;
            draft.deleted = item.value(QStringLiteral("deleted")).toBool();
            // A deletion stores no content, even if the item sent some; the entry itself stays so
            // that the change feed can pass the deletion on.
            if (!draft.deleted) {
                draft.subject = item.value(QStringLiteral("subject")).toString();
                draft.recipients = stringsOf(item.value(QStringLiteral("recipients")));
                draft.body = item.value(QStringLiteral("body")).toString();
                draft.attachments = item.value(QStringLiteral("attachments")).toArray();
            }
            profile.insert(uid, draft);
            accepted.append(QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("rev"), draft.rev}, {QStringLiteral("seq"), draft.seq}});
        }
        const QJsonObject answer{{QStringLiteral("accepted"), accepted},
                                 {QStringLiteral("conflicts"), conflicts},
                                 {QStringLiteral("missing"), missing},
                                 {QStringLiteral("cursor"), QJsonObject{{QStringLiteral("seq"), seq}, {QStringLiteral("uid"), QString()}}},
                                 {QStringLiteral("quota"), quota()}};
        // The drafts are already changed; only the answer waits. The text is captured by value, so
        // the writer needs neither the state nor its lock while it waits, and other requests go
        // on. If waitForRelease() gives false, nothing is written.
        if (heldPushes > 0) {
            --heldPushes;
            const QByteArray text = QJsonDocument(answer).toJson(QJsonDocument::Compact);
            return PeerReply::stream(
                [text](PeerStreamWriter &writer) {
                    if (writer.waitForRelease())
                        writer.write(text);
                },
                "application/json");
        }
        return jsonReply(answer);
    }

    PeerReply answerUpload(const QString &key, const PeerRequest &request)
    {
        if (!isKey(key))
            return errorReply("bad_key", 400, QStringLiteral("附件 key 不合法"));
        // Tested first, as a cut body would otherwise fail the size or hash check and get a
        // misleading 400.
        if (request.bodyTruncated)
            return errorReply("payload_too_large", 413);
        bool ok = false;
        const qint64 announced = request.header(QStringLiteral("x-tavrin-att-size")).toLongLong(&ok);
        if (!ok || announced != request.body.size())
            return errorReply("size_mismatch", 400, QStringLiteral("附件大小与声明不符"));
        if (keyOf(request.body) != key)
            return errorReply("hash_mismatch", 400, QStringLiteral("附件内容与 key 不符"));
        const qint64 size = request.body.size();
        // Comes before the limits, so content already held is acknowledged even when the quota is
        // full or has been lowered since.
        if (blobs.contains(key))
            return jsonReply({{QStringLiteral("key"), key}, {QStringLiteral("size"), size}, {QStringLiteral("dedup"), true}, {QStringLiteral("quota"), quota()}});
        if (maxFileBytes > 0 && size > maxFileBytes)
            return errorReply("file_too_large", 413);
        // Filling the quota exactly is allowed: with 90 of 100 MiB used, a file of 10 MiB fits and
        // one more byte does not.
        if (quotaBytes > 0 && used() + size > quotaBytes)
            return errorReply("quota_exceeded", 413);
        blobs.insert(key, {request.body, request.header(QStringLiteral("content-type"))});
        return jsonReply({{QStringLiteral("key"), key}, {QStringLiteral("size"), size}, {QStringLiteral("dedup"), false}, {QStringLiteral("quota"), quota()}});
    }

    PeerReply answerDownload(const QString &key) const
    {
        const auto blob = blobs.constFind(key);
        if (!isKey(key) || blob == blobs.constEnd())
            return errorReply("not_found", 404, QStringLiteral("附件不存在"));
        return PeerReply::text(blob->bytes, 200, blob->mime.isEmpty() ? QByteArray("application/octet-stream") : blob->mime.toUtf8());
    }
};

FakeDraftRoutes::FakeDraftRoutes(FakeAddonService &service) : _state(std::make_shared<State>())
{
    // Well above the default file limit of 25 MiB, so a file of 30 MiB arrives whole and gets
    // file_too_large instead of payload_too_large.
    service.peer().setBodyStoreLimit(64LL * 1024 * 1024);
    for (const QString &path : {QStringLiteral("/v1/drafts/state"), QStringLiteral("/v1/drafts/changes"), QStringLiteral("/v1/drafts/push")}) {
        // Handlers capture the shared state and not `this`, so they stay valid after this object
        // is gone.
        std::shared_ptr<State> state = _state;
        service.signedRoute(path, [state, path](const PeerRequest &request) { return state->answer(path, request); });
    }
    // Attachment paths carry their key, so the peer's fallback serves them.
    std::shared_ptr<State> state = _state;
    // The fallback does not go through signedRoute(), so the handler is wrapped by signedHandler()
    // here; the path comes from the request.
    PeerHandler attachments =
        service.signedHandler([state](const PeerRequest &request) { return state->answer(request.path, request); });
    service.peer().setFallback([attachments](const PeerRequest &request) {
        if (request.method.toUpper() == QLatin1String("POST") && request.path.startsWith(kAttachmentPrefix))
            return attachments(request);
        return PeerReply::text("no route", 404);
    });
}

FakeDraftRoutes::~FakeDraftRoutes() = default;

QString FakeDraftRoutes::keyOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void FakeDraftRoutes::setQuota(qint64 quotaBytes, qint64 maxFileBytes)
{
    QMutexLocker lock(&_state->mutex);
    _state->quotaBytes = quotaBytes;
    _state->maxFileBytes = maxFileBytes;
}

qint64 FakeDraftRoutes::usedBytes() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->used();
}

void FakeDraftRoutes::setPageSize(int items)
{
    QMutexLocker lock(&_state->mutex);
    // At least 1: a page of 0 items would leave the cursor where it was with hasMore still true,
    // and a client following the feed would ask for the same page forever.
    _state->pageSize = std::max(1, items);
}

void FakeDraftRoutes::setMaxPushBytes(qint64 bytes)
{
    QMutexLocker lock(&_state->mutex);
    _state->maxPushBytes = bytes;
}

QList<FakeDraftRoutes::Draft> FakeDraftRoutes::drafts(const QString &profileKey) const
{
    QMutexLocker lock(&_state->mutex);
    QList<Draft> out = _state->drafts.value(profileKey).values();
    std::sort(out.begin(), out.end(), [](const Draft &a, const Draft &b) { return a.seq < b.seq; });
    return out;
}

std::optional<FakeDraftRoutes::Draft> FakeDraftRoutes::draft(const QString &profileKey, const QString &uid) const
{
    QMutexLocker lock(&_state->mutex);
    const auto profile = _state->drafts.constFind(profileKey);
    if (profile == _state->drafts.constEnd() || !profile->contains(uid))
        return std::nullopt;
    return profile->value(uid);
}

FakeDraftRoutes::Draft FakeDraftRoutes::putDraft(Draft draft)
{
    QMutexLocker lock(&_state->mutex);
    QHash<QString, Draft> &profile = _state->drafts[draft.profileKey];
    const qint64 held = profile.contains(draft.uid) ? profile.value(draft.uid).rev : 0;
    // With revision 4 held, a given rev of 0 is stored as 5 and a given 9 stays 9, so the revision
    // always grows.
    draft.rev = std::max(draft.rev, held + 1);
    draft.seq = ++_state->seq;
    draft.pushKey.clear(); // another device's change, not a push this fake saw
    if (draft.updatedAt == 0)
        draft.updatedAt = QDateTime::currentMSecsSinceEpoch();
    profile.insert(draft.uid, draft);
    return draft;
}

// Skips the quota and file limits, and replaces the MIME type of content already held. The hash is
// taken before the lock, so requests are not kept waiting for it.
QString FakeDraftRoutes::putAttachment(const QByteArray &bytes, const QString &mime)
{
    const QString key = keyOf(bytes);
    QMutexLocker lock(&_state->mutex);
    _state->blobs.insert(key, {bytes, mime});
    return key;
}

bool FakeDraftRoutes::hasAttachment(const QString &key) const
{
    QMutexLocker lock(&_state->mutex);
    return _state->blobs.contains(key);
}

// An unknown key gives an empty array, as an empty attachment does; hasAttachment() tells them
// apart.
QByteArray FakeDraftRoutes::attachmentBytes(const QString &key) const
{
    QMutexLocker lock(&_state->mutex);
    return _state->blobs.value(key).bytes;
}

// `path` must equal the request's path exactly, with the key for an attachment.
void FakeDraftRoutes::failNext(const QString &path, PeerReply reply)
{
    QMutexLocker lock(&_state->mutex);
    _state->failures[path].append(std::move(reply));
}

// Calls add up: two hold the next two pushes. A push refused with 400 or 413, or answered by
// failNext(), uses none up.
void FakeDraftRoutes::holdNextPush()
{
    QMutexLocker lock(&_state->mutex);
    ++_state->heldPushes;
}

void FakeDraftRoutes::setHonourPushKeys(bool honour)
{
    QMutexLocker lock(&_state->mutex);
    _state->honourPushKeys = honour;
}
