#include "core/model/writing_snippets.h"

#include <QJsonObject>

QString WritingSnippet::toString() const
{
    return QStringLiteral("WritingSnippet(%1, %2)").arg(id, name);
}

OrderedJson WritingSnippet::toJson() const
{
    return OrderedJson::object({{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("text"), text}});
}

std::optional<WritingSnippet> WritingSnippet::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!id.isString() || !name.isString() || !text.isString())
        return std::nullopt;
    return WritingSnippet{id.toString(), name.toString(), text.toString()};
}

size_t qHash(const WritingSnippet &snippet, size_t seed)
{
    return qHashMulti(seed, snippet.id, snippet.name, snippet.text);
}
