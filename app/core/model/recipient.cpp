#include "core/model/recipient.h"

#include "core/util/json_utils.h"
#include "platform/json/json.h"

#include <QHashFunctions>
#include <QJsonArray>

namespace {

QString textOrEmpty(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isNull() || value.isUndefined())
        return QString();
    return JsonUtils::textOf(value);
}

} // namespace

Recipient Recipient::fromJson(const QJsonValue &json)
{
    if (json.isObject()) {
        const QJsonObject object = json.toObject();
        return {textOrEmpty(object, QStringLiteral("address")), textOrEmpty(object, QStringLiteral("name"))};
    }
    if (json.isString())
        return {json.toString(), QString()};
    return {};
}

QList<Recipient> Recipient::listFromJson(const QJsonValue &json)
{
    QList<Recipient> out;
    QJsonValue value = json;
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty() || text == QLatin1String("[]"))
            return out;
        const QJsonValue decoded = tryParseJson(text.toUtf8());
        if (decoded.isUndefined()) {
            out.append({text, QString()});
            return out;
        }
        value = decoded;
    }
    if (value.isArray()) {
        for (const auto &entry : value.toArray()) {
            Recipient r = fromJson(entry);
            if (!r.address.isEmpty())
                out.append(std::move(r));
        }
    } else if (value.isObject()) {
        Recipient r = fromJson(value);
        if (!r.address.isEmpty())
            out.append(std::move(r));
    }
    return out;
}

QJsonValue Recipient::listToJson(const QList<Recipient> &list)
{
    QJsonArray array;
    for (const auto &r : list)
        array.append(r.toJson());
    return array;
}

QJsonObject Recipient::toJson() const
{
    return QJsonObject{{QStringLiteral("address"), address}, {QStringLiteral("name"), name}};
}

QString Recipient::display() const
{
    return name.isEmpty() ? address : name + QStringLiteral(" <") + address + QLatin1Char('>');
}

size_t qHash(const Recipient &recipient, size_t seed) noexcept
{
    return qHashMulti(seed, recipient.address, recipient.name);
}
