#pragma once

#include "core/util/enum_text.h"
#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The wire format of the AI provider.
enum class AiApiFormat { openai, anthropic, newapi };

template<>
struct EnumNames<AiApiFormat> {
    static constexpr const char *type = "AiApiFormat";
    static constexpr std::array<const char *, 3> names{"openai", "anthropic", "newapi"};
};

// One own-key request: system text, the user message and the sampling settings.
struct AiRequest {
    QString system;
    QString prompt;
    int maxTokens = 0;
    double temperature = 0.7;
};

// Request headers in the order they are sent.
using AiHeaders = QList<std::pair<QString, QString>>;

// What the own-key path knows about one provider's HTTP interface: bodies, headers, endpoint
// addresses, reading answers and errors. Pure: no I/O, no state, never throws for bad input.
class AiProvider {
public:
    AiProvider(AiApiFormat format, QString model, QString baseUrl);

    AiApiFormat format() const { return _format; }
    const QString &model() const { return _model; }
    const QString &baseUrl() const { return _baseUrl; }

    // The request body with its keys in the provider's order.
    OrderedJson body(const AiRequest &request, bool stream = true) const;
    // "content-type", "accept" (streamed calls only), then the key header(s).
    AiHeaders headers(const QString &apiKey, bool sse = true) const;
    QString endpoint() const;
    QString modelsEndpoint() const;

    // The answer text of one event's data or of a whole response body; none when it has none.
    std::optional<QString> textDelta(const QString &data) const;
    // Whether the data reports a stop at the token limit.
    bool isTruncated(const QString &data) const;
    // Whether a whole non-streamed answer carries a model reply (reasoning alone counts).
    bool isCompletionResponse(const QString &body) const;
    // Model names of a model-list answer, each once, at most 500; empty for anything unreadable.
    static QStringList parseModels(const QString &body);
    // "emptyKey", "whitespaceInKey" or none.
    static std::optional<QString> validateApiKey(const QString &key);
    // Masks the key (8 characters or more), secret keys, bearer tokens and key assignments.
    static QString redactSecrets(const QString &text, const QString &apiKey);
    // A failed call's message: the body's error message, else "HTTP <status>"; redacted.
    static QString errorMessage(int status, const QString &body, const QString &apiKey);

    // Whether the key may be sent to `url`: https, or http to this computer (localhost or a
    // loopback address). The key never travels in the clear over a network, not even a
    // local one, and an address roamed in from another device gets the same check.
    static bool isSafeEndpoint(const QString &url);
    static inline const QString unsafeEndpointMessage =
        QStringLiteral("接口地址不安全：API Key 只能通过 https 发送（本机地址除外）");

private:
    QString baseForPath() const;

    AiApiFormat _format;
    QString _model;
    QString _baseUrl;
};
