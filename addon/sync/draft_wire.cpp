#include "sync/draft_wire.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QVariant>

#include <cmath>
#include <limits>

namespace tavrin {

namespace {

// Digits of `digits` in `base` (10 or 16) as a magnitude, or none when a character is not a
// digit or the value does not fit in 64 bits.
std::optional<quint64> parseMagnitude(QStringView digits, int base)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        int digit = -1;
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        if (value > (std::numeric_limits<quint64>::max() - quint64(digit)) / quint64(base))
            return std::nullopt;
        value = value * quint64(base) + quint64(digit);
    }
    return value;
}

qint64 parseIntText(const QString &raw)
{
    QStringView text = QStringView(raw).trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (text.size() > 2 && text.front() == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.mid(2);
    }
    const std::optional<quint64> magnitude = parseMagnitude(text, base);
    if (!magnitude)
        return 0;
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    if (negative) {
        if (*magnitude > maxPositive + 1)
            return 0;
        return *magnitude == maxPositive + 1 ? std::numeric_limits<qint64>::min() : -qint64(*magnitude);
    }
    return *magnitude > maxPositive ? 0 : qint64(*magnitude);
}

QList<DraftAttachmentMeta> readAttachments(const QJsonValue &value)
{
    QList<DraftAttachmentMeta> out;
    for (const QJsonObject &object : DraftWire::readObjectList(value))
        out.append(DraftAttachmentMeta::fromJson(object));
    return out;
}

std::optional<DraftCursor> readCursor(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return DraftCursor::fromJson(value.toObject());
}

DraftQuota readQuota(const QJsonValue &value)
{
    return value.isObject() ? DraftQuota::fromJson(value.toObject()) : DraftQuota{};
}

// The fields a draft carries on the wire in both directions (a conflict's copy, a feed entry).
template<typename Record>
void readDraftContent(const QJsonObject &json, Record &out)
{
    out.updatedAt = DraftWire::readInt(json.value(QLatin1String("updatedAt")));
    out.deleted = DraftWire::readBool(json.value(QLatin1String("deleted")));
    out.subject = DraftWire::readString(json.value(QLatin1String("subject")));
    out.recipients = DraftWire::readStringList(json.value(QLatin1String("recipients")));
    out.body = DraftWire::readString(json.value(QLatin1String("body")));
    out.attachments = readAttachments(json.value(QLatin1String("attachments")));
}

template<typename Record>
QList<Record> readRecords(const QJsonValue &value)
{
    QList<Record> out;
    for (const QJsonObject &object : DraftWire::readObjectList(value))
        out.append(Record::fromJson(object));
    return out;
}

OrderedJson stringArray(const QStringList &list)
{
    OrderedJson out = OrderedJson::array();
    for (const QString &text : list)
        out.append(text);
    return out;
}

QString wireBoolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString cursorText(const std::optional<DraftCursor> &cursor)
{
    return cursor ? cursor->toString() : QStringLiteral("none");
}

} // namespace

namespace DraftWire {

qint64 readInt(const QJsonValue &value)
{
    if (value.isString())
        return parseIntText(value.toString());
    if (!value.isDouble())
        return 0;
    const QVariant exact = value.toVariant();
    if (exact.typeId() == QMetaType::LongLong)
        return exact.toLongLong();
    const double number = std::trunc(value.toDouble());
    // 2^63 as a double; beyond the range of qint64 nothing sensible can be kept.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || number >= limit || number < -limit)
        return 0;
    return qint64(number);
}

QString readString(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

bool readBool(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

QStringList readStringList(const QJsonValue &value)
{
    QStringList out;
    if (!value.isArray())
        return out;
    for (const QJsonValue element : value.toArray())
        if (element.isString())
            out.append(element.toString());
    return out;
}

QList<QJsonObject> readObjectList(const QJsonValue &value)
{
    QList<QJsonObject> out;
    if (!value.isArray())
        return out;
    for (const QJsonValue element : value.toArray())
        if (element.isObject())
            out.append(element.toObject());
    return out;
}

} // namespace DraftWire

OrderedJson DraftAttachmentMeta::toJson() const
{
    return OrderedJson::object({{QStringLiteral("key"), key},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("mime"), mime},
                                {QStringLiteral("size"), size}});
}

DraftAttachmentMeta DraftAttachmentMeta::fromJson(const QJsonObject &json)
{
    return {DraftWire::readString(json.value(QLatin1String("key"))), DraftWire::readString(json.value(QLatin1String("name"))),
            DraftWire::readString(json.value(QLatin1String("mime"))), DraftWire::readInt(json.value(QLatin1String("size")))};
}

QString DraftAttachmentMeta::toString() const
{
    return QStringLiteral("DraftAttachmentMeta(key: %1, name: %2, mime: %3, size: %4)").arg(key, name, mime, QString::number(size));
}

OrderedJson DraftPushItem::toJson() const
{
    OrderedJson list = OrderedJson::array();
    for (const DraftAttachmentMeta &attachment : attachments)
        list.append(attachment.toJson());
    OrderedJson json = OrderedJson::object({{QStringLiteral("uid"), uid},
                                {QStringLiteral("baseRev"), baseRev},
                                {QStringLiteral("rev"), rev},
                                {QStringLiteral("updatedAt"), updatedAt},
                                {QStringLiteral("deleted"), deleted},
                                {QStringLiteral("subject"), subject},
                                {QStringLiteral("recipients"), stringArray(recipients)},
                                {QStringLiteral("body"), body},
                                {QStringLiteral("attachments"), std::move(list)}});
    if (!pushKey.isEmpty())
        json.insert(QStringLiteral("pushKey"), pushKey);
    return json;
}

QString DraftPushItem::keyFor(const QString &profileKey) const
{
    // Each part goes in with its length, so no two different changes write the same text.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto part = [&hash](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    part(QStringLiteral("draft-push-v1"));
    part(profileKey);
    part(uid);
    part(QString::number(baseRev));
    part(deleted ? QStringLiteral("deleted") : QStringLiteral("kept"));
    if (!deleted) {
        part(subject);
        part(QString::number(recipients.size()));
        for (const QString &recipient : recipients)
            part(recipient);
        part(body);
        part(QString::number(attachments.size()));
        for (const DraftAttachmentMeta &attachment : attachments) {
            part(attachment.key);
            part(attachment.name);
            part(attachment.mime);
        }
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString DraftPushItem::toString() const
{
    return QStringLiteral("DraftPushItem(uid: %1, baseRev: %2, rev: %3, deleted: %4, attachments: %5)")
        .arg(uid, QString::number(baseRev), QString::number(rev), wireBoolText(deleted), QString::number(attachments.size()));
}

OrderedJson DraftCursor::toJson() const
{
    return OrderedJson::object({{QStringLiteral("seq"), seq}, {QStringLiteral("uid"), uid}});
}

DraftCursor DraftCursor::fromJson(const QJsonObject &json)
{
    return {DraftWire::readInt(json.value(QLatin1String("seq"))), DraftWire::readString(json.value(QLatin1String("uid")))};
}

QString DraftCursor::toString() const
{
    return QStringLiteral("DraftCursor(seq: %1, uid: %2)").arg(seq).arg(uid);
}

DraftQuota DraftQuota::fromJson(const QJsonObject &json)
{
    return {DraftWire::readInt(json.value(QLatin1String("usedBytes"))), DraftWire::readInt(json.value(QLatin1String("quotaBytes"))),
            DraftWire::readInt(json.value(QLatin1String("maxFileBytes")))};
}

QString DraftQuota::toString() const
{
    return QStringLiteral("DraftQuota(%1/%2, maxFile: %3)").arg(usedBytes).arg(quotaBytes).arg(maxFileBytes);
}

DraftAccepted DraftAccepted::fromJson(const QJsonObject &json)
{
    return {DraftWire::readString(json.value(QLatin1String("uid"))), DraftWire::readInt(json.value(QLatin1String("rev"))),
            DraftWire::readInt(json.value(QLatin1String("seq")))};
}

QString DraftAccepted::toString() const
{
    return QStringLiteral("DraftAccepted(uid: %1, rev: %2, seq: %3)").arg(uid, QString::number(rev), QString::number(seq));
}

DraftConflict DraftConflict::fromJson(const QJsonObject &json)
{
    DraftConflict out;
    out.uid = DraftWire::readString(json.value(QLatin1String("uid")));
    out.serverRev = DraftWire::readInt(json.value(QLatin1String("serverRev")));
    readDraftContent(json, out);
    return out;
}

QString DraftConflict::toString() const
{
    return QStringLiteral("DraftConflict(uid: %1, serverRev: %2, deleted: %3, attachments: %4)")
        .arg(uid, QString::number(serverRev), wireBoolText(deleted), QString::number(attachments.size()));
}

DraftMissing DraftMissing::fromJson(const QJsonObject &json)
{
    return {DraftWire::readString(json.value(QLatin1String("uid"))), DraftWire::readInt(json.value(QLatin1String("serverRev")))};
}

QString DraftMissing::toString() const
{
    return QStringLiteral("DraftMissing(uid: %1, serverRev: %2)").arg(uid, QString::number(serverRev));
}

DraftPushResponse DraftPushResponse::fromJson(const QJsonObject &json)
{
    DraftPushResponse out;
    out.accepted = readRecords<DraftAccepted>(json.value(QLatin1String("accepted")));
    out.conflicts = readRecords<DraftConflict>(json.value(QLatin1String("conflicts")));
    out.missing = readRecords<DraftMissing>(json.value(QLatin1String("missing")));
    out.cursor = readCursor(json.value(QLatin1String("cursor")));
    out.quota = readQuota(json.value(QLatin1String("quota")));
    return out;
}

QString DraftPushResponse::toString() const
{
    return QStringLiteral("DraftPushResponse(accepted: %1, conflicts: %2, missing: %3, cursor: %4, quota: %5)")
        .arg(accepted.size())
        .arg(conflicts.size())
        .arg(missing.size())
        .arg(cursorText(cursor), quota.toString());
}

DraftChangesItem DraftChangesItem::fromJson(const QJsonObject &json)
{
    DraftChangesItem out;
    out.profileKey = DraftWire::readString(json.value(QLatin1String("profileKey")));
    out.uid = DraftWire::readString(json.value(QLatin1String("uid")));
    out.rev = DraftWire::readInt(json.value(QLatin1String("rev")));
    out.seq = DraftWire::readInt(json.value(QLatin1String("seq")));
    readDraftContent(json, out);
    return out;
}

QString DraftChangesItem::toString() const
{
    return QStringLiteral("DraftChangesItem(uid: %1, rev: %2, seq: %3, deleted: %4, attachments: %5)")
        .arg(uid, QString::number(rev), QString::number(seq), wireBoolText(deleted), QString::number(attachments.size()));
}

DraftChangesPage DraftChangesPage::fromJson(const QJsonObject &json)
{
    DraftChangesPage out;
    out.items = readRecords<DraftChangesItem>(json.value(QLatin1String("items")));
    out.cursor = readCursor(json.value(QLatin1String("cursor")));
    out.hasMore = DraftWire::readBool(json.value(QLatin1String("hasMore")));
    return out;
}

QString DraftChangesPage::toString() const
{
    return QStringLiteral("DraftChangesPage(items: %1, cursor: %2, hasMore: %3)")
        .arg(items.size())
        .arg(cursorText(cursor), wireBoolText(hasMore));
}

DraftStateInfo DraftStateInfo::fromJson(const QJsonObject &json)
{
    return {DraftWire::readInt(json.value(QLatin1String("drafts"))), readQuota(json.value(QLatin1String("quota"))),
            DraftWire::readInt(json.value(QLatin1String("serverTime")))};
}

QString DraftStateInfo::toString() const
{
    return QStringLiteral("DraftStateInfo(drafts: %1, quota: %2, serverTime: %3)")
        .arg(QString::number(drafts), quota.toString(), QString::number(serverTime));
}

DraftAttachmentAck DraftAttachmentAck::fromJson(const QJsonObject &json)
{
    return {DraftWire::readString(json.value(QLatin1String("key"))), DraftWire::readInt(json.value(QLatin1String("size"))),
            DraftWire::readBool(json.value(QLatin1String("dedup")))};
}

QString DraftAttachmentAck::toString() const
{
    return QStringLiteral("DraftAttachmentAck(key: %1, size: %2, dedup: %3)").arg(key, QString::number(size), wireBoolText(dedup));
}

QString DraftAttachmentBlob::toString() const
{
    return QStringLiteral("DraftAttachmentBlob(bytes: %1, contentType: %2)")
        .arg(QString::number(bytes.size()), contentType.value_or(QStringLiteral("none")));
}

} // namespace tavrin
