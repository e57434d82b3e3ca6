/*
 * Translates AI calls into the HTTP and JSON forms chosen by AiApiFormat and reads the replies
 * back. endpoint, headers and body describe a request; textDelta, isTruncated and
 * isCompletionResponse interpret what comes back, and errorMessage turns a failed reply into text
 * with secrets masked. The anthropic format has its own branch for paths, key headers, payload and
 * answer text, while openai and newapi differ only in how baseForPath completes the address.
 * Replies that do not parse or have an unexpected shape give none, false or an empty list. The
 * methods share just the format, model and base address set at construction, so they can be called
 * in any order.
 */
#include "features/ai/ai_provider.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

// The data as a JSON object; none when it is empty, "[DONE]", not JSON or not an object.
std::optional<QJsonObject> objectOf(const QString &data)
{
    const QString trimmed = data.trimmed();
    // "[DONE]" is the end mark of OpenAI-style streams and not JSON, so it is sorted out before
    // parsing. The trim above lets it match with surrounding spaces or a line break.
    if (trimmed.isEmpty() || trimmed == QLatin1String("[DONE]"))
        return std::nullopt;
    const QJsonValue value = tryParseJson(trimmed.toUtf8());
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// Whitespace alone does not count here, while nonEmptyText accepts it: "\n" fails this test but
// passes that one.
bool isNonBlankText(const QJsonValue &value)
{
    return value.isString() && !value.toString().trimmed().isEmpty();
}

// The text is returned untrimmed, because a streamed piece may be just a space or a line break;
// dropping it would join neighbouring words.
std::optional<QString> nonEmptyText(const QJsonValue &value)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    return std::nullopt;
}

} // namespace

AiProvider::AiProvider(AiApiFormat format, QString model, QString baseUrl)
    : _format(format), _model(std::move(model)), _baseUrl(std::move(baseUrl))
{
}

// Callers append a path that starts with a slash, so the result is shaped to fit. For anthropic
// "host/v1/" becomes "host", and endpoint then adds "/v1/messages"; for newapi "host" becomes
// "host/v1", and endpoint adds "/chat/completions". The openai format keeps whatever version
// segment the user entered.
QString AiProvider::baseForPath() const
{
    QString base = _baseUrl.trimmed();
    // The slash has to go before the suffix tests below, or "host/v1/" would not be recognised as
    // ending in "/v1".
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    switch (_format) {
    case AiApiFormat::anthropic:
        if (base.endsWith(QLatin1String("/v1")))
            base.chop(3);
        break;
    case AiApiFormat::newapi:
        // Lower case is used for the comparison alone: "host/V1" gets no second segment and keeps
        // its own spelling.
        if (!base.toLower().endsWith(QLatin1String("/v1")))
            base += QLatin1String("/v1");
        break;
    case AiApiFormat::openai:
        break;
    }
    return base;
}

QString AiProvider::endpoint() const
{
    return baseForPath() + (_format == AiApiFormat::anthropic ? QStringLiteral("/v1/messages")
                                                              : QStringLiteral("/chat/completions"));
}

QString AiProvider::modelsEndpoint() const
{
    return baseForPath() + (_format == AiApiFormat::anthropic ? QStringLiteral("/v1/models") : QStringLiteral("/models"));
}

AiHeaders AiProvider::headers(const QString &apiKey, bool sse) const
{
    AiHeaders out{{QStringLiteral("content-type"), QStringLiteral("application/json")}};
    if (sse)
        out.append({QStringLiteral("accept"), QStringLiteral("text/event-stream")});
    // Anthropic takes the bare key in its own header and expects a version header beside it; the
    // other formats send the key as a bearer token.
    if (_format == AiApiFormat::anthropic) {
        out.append({QStringLiteral("x-api-key"), apiKey});
        out.append({QStringLiteral("anthropic-version"), QStringLiteral("2023-06-01")});
    } else {
        out.append({QStringLiteral("authorization"), QStringLiteral("Bearer ") + apiKey});
    }
    return out;
}

OrderedJson AiProvider::body(const AiRequest &request, bool stream) const
{
    OrderedJson json = OrderedJson::object({
        {QStringLiteral("model"), _model},
        {QStringLiteral("max_tokens"), request.maxTokens},
        {QStringLiteral("temperature"), request.temperature},
        {QStringLiteral("stream"), stream},
    });
    const auto message = [](const char *role, const QString &content) {
        return OrderedJson::object({{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
    };
    // Anthropic has a top-level field for the system text and gets just the user turn as a
    // message. The other formats carry the system text as the first message, ahead of the user's.
    if (_format == AiApiFormat::anthropic) {
        json.insert(QStringLiteral("system"), request.system);
        json.insert(QStringLiteral("messages"), OrderedJson::array({message("user", request.prompt)}));
    } else {
        json.insert(QStringLiteral("thinking"), OrderedJson::object({{QStringLiteral("type"), "disabled"}}));
        json.insert(QStringLiteral("messages"),
                    OrderedJson::array({message("system", request.system), message("user", request.prompt)}));
    }
    return json;
}

// Streamed events and whole bodies go through the same code: each format's streamed shape is tried
// first, then the shape of a complete answer.
std::optional<QString> AiProvider::textDelta(const QString &data) const
{
    const auto object = objectOf(data);
    if (!object)
        return std::nullopt;
    if (_format == AiApiFormat::anthropic) {
        const QJsonValue delta = object->value(QStringLiteral("delta"));
        // Other delta kinds fall through to the content check and normally end as none. A text
        // delta that is empty returns an empty string, not none.
        if (object->value(QStringLiteral("type")).toString() == QLatin1String("content_block_delta") && delta.isObject()) {
            const QJsonObject d = delta.toObject();
            if (d.value(QStringLiteral("type")).toString() == QLatin1String("text_delta")
                && d.value(QStringLiteral("text")).isString())
                return d.value(QStringLiteral("text")).toString();
        }
        // A complete answer holds an array of blocks, whose texts are joined without a separator:
        // "Hel" and "lo" give "Hello". A block without a type counts as text; blocks of other
        // types are skipped.
        const QJsonValue content = object->value(QStringLiteral("content"));
        if (!content.isArray())
            return std::nullopt;
        QString joined;
        for (const QJsonValue &element : content.toArray()) {
            if (!element.isObject())
                continue;
            const QJsonObject part = element.toObject();
            const QJsonValue type = part.value(QStringLiteral("type"));
            if (!(type.isUndefined() || type.toString() == QLatin1String("text")))
                continue;
            if (part.value(QStringLiteral("text")).isString())
                joined += part.value(QStringLiteral("text")).toString();
        }
        if (joined.isEmpty())
            return std::nullopt;
        return joined;
    }
    const QJsonValue choices = object->value(QStringLiteral("choices"));
    // Just the first choice is read. A chunk with an empty choices array is normal in some streams
    // and gives none.
    if (!choices.isArray() || choices.toArray().isEmpty() || !choices.toArray().first().isObject())
        return std::nullopt;
    const QJsonObject first = choices.toArray().first().toObject();
    // toObject on a missing value gives an empty object, so a chunk without "delta" runs through
    // this chain to none and "message" is tried next.
    if (auto text = nonEmptyText(first.value(QStringLiteral("delta")).toObject().value(QStringLiteral("content"))))
        return text;
    return nonEmptyText(first.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")));
}

// The format is not consulted: the stop markers of both API families are looked for in any data.
bool AiProvider::isTruncated(const QString &data) const
{
    const auto object = objectOf(data);
    if (!object)
        return false;
    const QString maxTokens = QStringLiteral("max_tokens");
    if (object->value(QStringLiteral("stop_reason")).toString() == maxTokens)
        return true;
    // Streamed answers report the stop reason inside "delta", complete ones at the top level as
    // tested above.
    const QJsonValue delta = object->value(QStringLiteral("delta"));
    if (delta.isObject() && delta.toObject().value(QStringLiteral("stop_reason")).toString() == maxTokens)
        return true;
    const QJsonValue choices = object->value(QStringLiteral("choices"));
    if (choices.isArray()) {
        // Unlike textDelta this looks at every choice, so one choice cut off by length is enough.
        for (const QJsonValue &choice : choices.toArray())
            if (choice.isObject() && choice.toObject().value(QStringLiteral("finish_reason")).toString() == QLatin1String("length"))
                return true;
    }
    return false;
}

bool AiProvider::isCompletionResponse(const QString &body) const
{
    const auto object = objectOf(body);
    if (!object)
        return false;
    if (_format == AiApiFormat::anthropic) {
        if (object->value(QStringLiteral("type")).toString() == QLatin1String("error"))
            return false;
        const QJsonValue content = object->value(QStringLiteral("content"));
        if (!content.isArray())
            return false;
        for (const QJsonValue &element : content.toArray()) {
            // Plain strings in the array count as a reply too, although textDelta reads text from
            // objects alone.
            if (isNonBlankText(element))
                return true;
            if (element.isObject()
                && (isNonBlankText(element.toObject().value(QStringLiteral("text")))
                    || isNonBlankText(element.toObject().value(QStringLiteral("thinking")))))
                return true;
        }
        return false;
    }
    const QJsonValue choices = object->value(QStringLiteral("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty() || !choices.toArray().first().isObject())
        return false;
    const QJsonObject first = choices.toArray().first().toObject();
    for (const char *part : {"message", "delta"}) {
        const QJsonValue value = first.value(QLatin1String(part));
        if (!value.isObject())
            continue;
        const QJsonObject message = value.toObject();
        // Reasoning fields count because a small token limit can be used up before any visible
        // content appears; such an answer still shows that the model responded.
        for (const char *field : {"content", "reasoning_content", "reasoning", "thinking"})
            if (isNonBlankText(message.value(QLatin1String(field))))
                return true;
    }
    return false;
}

QStringList AiProvider::parseModels(const QString &body)
{
    const QJsonValue parsed = tryParseJson(body.toUtf8());
    if (!parsed.isObject())
        return {};
    const QJsonObject object = parsed.toObject();
    QJsonValue list = object.value(QStringLiteral("data"));
    // "models" is consulted when "data" is missing or null. A "data" of another wrong type, such
    // as a string, is not replaced and leads to an empty result.
    if (list.isUndefined() || list.isNull())
        list = object.value(QStringLiteral("models"));
    if (!list.isArray())
        return {};
    constexpr int maxModels = 500;
    QStringList names;
    QSet<QString> seen;
    for (const QJsonValue &element : list.toArray()) {
        QString name;
        if (element.isString()) {
            name = element.toString().trimmed();
        } else if (element.isObject()) {
            // The first field with visible text wins: an entry with a blank "id" and the name "m1"
            // yields "m1".
            for (const char *field : {"id", "name", "model"}) {
                const QJsonValue value = element.toObject().value(QLatin1String(field));
                if (isNonBlankText(value)) {
                    name = value.toString().trimmed();
                    break;
                }
            }
        }
        // Names are compared after trimming, so "m1" and " m1" give one entry. The order of first
        // appearance is kept.
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        names.append(name);
        // The limit counts collected names, not list elements, so duplicates and unreadable
        // entries do not use it up.
        if (names.size() >= maxModels)
            break;
    }
    return names;
}

std::optional<QString> AiProvider::validateApiKey(const QString &key)
{
    if (key.trimmed().isEmpty())
        return QStringLiteral("emptyKey");
    // Spaces at the ends are rejected as well: "abc " gives whitespaceInKey. A key made of spaces
    // alone was already reported as emptyKey.
    for (const QChar c : key)
        if (c.isSpace())
            return QStringLiteral("whitespaceInKey");
    return std::nullopt;
}

QString AiProvider::redactSecrets(const QString &text, const QString &apiKey)
{
    static const QRegularExpression secretKey(QStringLiteral("sk-[A-Za-z0-9_\\-]{6,}"));
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[A-Za-z0-9_\\-\\.]{6,}"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression assignment(QStringLiteral("(api[_-]?key['\"\\s:=]+)[A-Za-z0-9_\\-\\.]{4,}"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    // The exact key goes first, while it is still intact; a pattern below could otherwise mask a
    // part of it and leave the rest. The length limit keeps a short key from masking ordinary
    // words, and an empty one from matching at every position.
    if (apiKey.size() >= 8)
        out.replace(apiKey, QStringLiteral("***"));
    out.replace(secretKey, QStringLiteral("***"));
    // The captured label survives so the message stays readable: "Bearer abcdef" becomes "Bearer
    // ***". Asterisks are outside the patterns' character sets, so text already masked is not
    // matched again.
    out.replace(bearer, QStringLiteral("\\1***"));
    out.replace(assignment, QStringLiteral("\\1***"));
    return out;
}

QString AiProvider::errorMessage(int status, const QString &body, const QString &apiKey)
{
    QString raw;
    const QJsonValue parsed = tryParseJson(body.toUtf8());
    if (parsed.isObject()) {
        const QJsonObject object = parsed.toObject();
        const QJsonValue error = object.value(QStringLiteral("error"));
        // The nested error message is preferred. An "error" that is a plain string is passed over,
        // and the top-level "message" is tried before the status text.
        if (error.isObject())
            raw = nonEmptyText(error.toObject().value(QStringLiteral("message"))).value_or(QString());
        if (raw.isEmpty())
            raw = nonEmptyText(object.value(QStringLiteral("message"))).value_or(QString());
    }
    if (raw.isEmpty())
        raw = QStringLiteral("HTTP ") + QString::number(status);
    // Servers may quote the key they were sent, so the text is masked before it leaves this
    // method.
    return redactSecrets(raw, apiKey);
}

bool AiProvider::isSafeEndpoint(const QString &url)
{
    // An address typed without a scheme has no host for QUrl and is refused here.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = parsed.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    // QHostAddress parses literal addresses and does no name lookup. Any host name other than
    // localhost therefore gives a null address and is refused over http, even if it would resolve
    // to this computer.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
