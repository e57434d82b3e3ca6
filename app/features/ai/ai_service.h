#pragma once

#include "extension/ai_transport.h"
#include "features/ai/ai_prompts.h"
#include "features/ai/ai_settings.h"
#include "features/ai/ai_stream.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AiClient;
class Clock;

// The outcome of starting an AI task: started with its stream, or not started with a message
// (nothing was sent).
struct AiStart {
    bool started = false;
    AiStream stream;  // when started
    QString message;  // when not started

    static AiStart running(AiStream stream) { return {true, std::move(stream), {}}; }
    static AiStart refused(QString message) { return {false, {}, std::move(message)}; }
};

// The own-key connection test: a reply of `chars` code points, or why it failed.
struct AiTestResult {
    bool ok = false;
    int chars = 0;
    QString message;
};

// The provider's model list, or why none was read.
struct AiModelsResult {
    bool ok = false;
    QStringList models;
    QString message;
};

// The single entry to every AI task. Each start chooses its path afresh: the extension's
// transport when there is one and the source preference is not "byok", otherwise the own key.
// Entry points never throw: a refusal is an AiStart that did not start. One use is recorded
// per successful start, before anything is sent; the daily limit never refuses a start.
class AiService : public std::enable_shared_from_this<AiService> {
public:
    static inline const QString notConfiguredMessage =
        QStringLiteral("还没有配置 AI —— 去「设置 → AI」里填上服务商、接口地址与 API Key");
    static inline const QString keychainMessage =
        QStringLiteral("读不到 API Key（系统的密钥库不可用），重启应用后请重新填一次");
    static inline const QString channelFallbackMessage =
        QStringLiteral("AI 通道暂不可用，可在「设置 → AI」里改用「自己的 AI」");
    static inline const QString noReplyMessage =
        QStringLiteral("服务有响应，但没返回模型回复（检查地址是否完整，比如末尾的 /v1）");

    // `transport` is the extension's, or null; fixed for the service's life.
    AiService(std::shared_ptr<AiSettingsStore> settings, std::shared_ptr<AiUsageCounter> usage,
              std::shared_ptr<AiTransport> transport, Clock &clock);
    ~AiService();

    QCoro::Task<AiStart> draft(QString points, RewriteTone tone, DraftLength length, QString subject = {});
    QCoro::Task<AiStart> review(QString subject, QString body, int attachmentCount);
    QCoro::Task<AiStart> rewrite(QString text, RewriteTone tone, QString extraInstruction = {});
    QCoro::Task<AiStart> continuation(QString context, QString subject = {});
    QCoro::Task<AiStart> replySuggestions(QString incoming);
    QCoro::Task<AiStart> subject(QString body, QString currentSubject = {});
    QCoro::Task<AiStart> suggest(QStringList actionIds, QString input);

    QCoro::Task<AiTestResult> testConnection();
    QCoro::Task<AiModelsResult> listModels();

    // The transport's label while the managed path is the active one; none otherwise.
    std::optional<QString> sourceLabel() const;
    int usedToday() const;

private:
    using PromptBuilder = std::function<QString(const AiSettings &)>;
    using CallBuilder = std::function<AiCall()>;
    struct Ready {
        AiSettings settings;
        QString key;
    };

    bool managedActive() const;
    QCoro::Task<AiStart> start(PromptBuilder prompt, CallBuilder call, int maxTokens, double temperature,
                               QString system);
    QCoro::Task<AiStart> startManaged(CallBuilder call);
    QCoro::Task<std::optional<Ready>> ready(bool needModel);

    std::shared_ptr<AiSettingsStore> _settings;
    std::shared_ptr<AiUsageCounter> _usage;
    std::shared_ptr<AiTransport> _transport;
    std::shared_ptr<AiClient> _client;
};

// The stream of a managed run, adapted from the transport's chunks: empty chunks are dropped,
// a failure fails `text` while `deltas` simply ends, and cancel stops pulling (the generator
// is released at its next chunk), cancels `cancelToken` (the call's, so the transport aborts
// its exchange) and completes `text` with what had arrived.
AiStream managedAiStream(QCoro::AsyncGenerator<QString> chunks, CancelToken cancelToken = CancelToken());
