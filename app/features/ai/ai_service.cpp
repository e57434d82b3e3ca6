/*
 * Runs AI tasks over one of two paths and hands back a stream, or a message when a task can't
 * start. Each task method packs its arguments into two builders, one for a prompt and one for a
 * transport call, and start() uses just the one its path needs. The managed path asks the
 * transport for its state, gets a chunk generator from it and adapts that with managedAiStream();
 * the own-key path checks settings, key and endpoint, then streams through the client. Both await
 * the usage record before they make the stream. The connection test and the model list go straight
 * from ready() to the client and record no use.
 */
#include "features/ai/ai_service.h"

#include "features/ai/ai_client.h"
#include "features/ai/ai_http_errors.h"
#include "features/ai/ai_task.h"
#include "features/ai/tolvo_ai_transport.h"
#include "platform/async/task.h"

namespace {

// Both limits apply to the own-key path alone, since startManaged() takes no token count.
constexpr int taskMaxTokens = 10000;
constexpr int suggestMaxTokens = 16384;

// The text of a failed test or model list.
QString failureMessage(std::exception_ptr failure, const QString &key)
{
    // Rethrowing is how the stored exception gets its type back. An error with an HTTP status is
    // worded from that status, one without a status from its own text, and an unknown type drops
    // through to the general message at the end.
    try {
        std::rethrow_exception(failure);
    } catch (const AiHttp::AiTransportException &error) {
        if (error.status())
            return AiProvider::errorMessage(*error.status(), error.message(), key);
        return AiProvider::redactSecrets(error.message(), key);
    } catch (const AiHttp::AiCancelledException &) {
        return QStringLiteral("已取消");
    } catch (...) {
    }
    return QStringLiteral("请求失败");
}

AiHeaders withoutEventStream(const AiProvider &provider, const QString &key)
{
    // The false goes with the false given to body() in testConnection(): headers and body must
    // agree that the reply is not streamed.
    return provider.headers(key, false);
}

// State shared by the pump and the cancel function, kept alive by whichever lasts longer.
// `finished` goes from false to true once, and the side that sets it is the one that settles
// `text`; the other must then leave everything alone.
struct ManagedCall {
    SingleStreamController<QString> deltas;
    QString buffer;
    OnceValue<QString> text;
    bool finished = false;
};

// Moves chunks from the generator into `deltas` and `buffer` until the generator ends, throws or
// the call is cancelled. It owns the generator, so leaving this coroutine also releases it.
QCoro::Task<void> pumpManaged(std::shared_ptr<ManagedCall> call, QCoro::AsyncGenerator<QString> chunks)
{
    // The failure is handled after the handler: resuming waiters from inside a catch block
    // confuses GCC 12's exception state.
    std::exception_ptr failure;
    try {
        auto beginning = chunks.begin();
        auto it = co_await beginning;
        while (it != chunks.end()) {
            // Cancel may have run during the wait for this chunk. `deltas` is closed and `text`
            // complete by then, so the chunk must be dropped.
            if (call->finished)
                co_return; // cancelled: stop pulling; the generator goes with this frame
            const QString chunk = *it;
            if (!chunk.isEmpty()) {
                call->buffer += chunk;
                call->deltas.add(chunk);
            }
            auto advancing = ++it;
            co_await advancing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers a cancel during the last wait, including one that made the generator throw: without
    // this check `text` would be settled a second time and a cancelled run could look like a
    // failed one.
    if (call->finished)
        co_return;
    // Set before the wait below, so a cancel() that arrives while the end is being delivered does
    // nothing and `text` still gets the full answer.
    call->finished = true;
    if (failure) {
        call->deltas.close();
        call->text.fail(failure);
        co_return;
    }
    // With a listener, `text` completes only after the end of `deltas` has been delivered, so code
    // waiting on `text` runs after the last piece was handled. With no listener there is no
    // delivery to wait for, and `text` completes at once.
    const bool listened = call->deltas.hasListener();
    call->deltas.close();
    if (listened) {
        auto delivered = call->deltas.doneDelivered();
        co_await delivered;
    }
    call->text.complete(call->buffer);
}

} // namespace

// Wires the stream to a new ManagedCall and starts the pump. `truncated` stays unset, as the
// chunks carry no word of a token limit.
AiStream managedAiStream(QCoro::AsyncGenerator<QString> chunks, CancelToken cancelToken)
{
    auto call = std::make_shared<ManagedCall>();
    AiStream stream;
    stream.deltas = call->deltas.stream();
    stream.text = call->text;
    stream.cancel = [call, cancelToken]() mutable {
        if (call->finished)
            return;
        // Set before the token is cancelled: if that resumes the pump right away, the pump must
        // already see the run as over.
        call->finished = true;
        // The transport aborts its exchange; its generator then ends without more chunks.
        cancelToken.cancel(QStringLiteral("cancelled"));
        call->deltas.close();
        call->text.complete(call->buffer);
    };
    // Started last, when the stream's parts are already connected, because the pump may begin to
    // run inside this call.
    startDetached(pumpManaged(call, std::move(chunks)));
    return stream;
}

// `_transport` serves the managed path and may be null. The client gets a transport of its own,
// built on the clock, so the own-key path works without an extension.
AiService::AiService(std::shared_ptr<AiSettingsStore> settings, std::shared_ptr<AiUsageCounter> usage,
                     std::shared_ptr<AiTransport> transport, Clock &clock)
    : _settings(std::move(settings)), _usage(std::move(usage)), _transport(std::move(transport)),
      _client(std::make_shared<AiClient>(std::make_shared<TolvoAiTransport>(clock)))
{
}

AiService::~AiService() = default;

// A null transport means the own key whatever the preference says. The answer can change between
// calls, because the preference is read each time.
bool AiService::managedActive() const
{
    return _transport && _settings->preferredSource() == AiSource::managed;
}

std::optional<QString> AiService::sourceLabel() const
{
    if (!managedActive())
        return std::nullopt;
    return _transport->sourceLabel();
}

int AiService::usedToday() const
{
    return _usage->usedToday();
}

// Picks the path once, at the beginning; a preference changed during the waits below affects the
// next start. Prompt, token limit, temperature and system text are used on the own-key path only.
QCoro::Task<AiStart> AiService::start(PromptBuilder prompt, CallBuilder call, int maxTokens, double temperature,
                                      QString system)
{
    // Holds the service across the waits below. This needs a service owned by a shared_ptr, as
    // does every task method here.
    auto self = shared_from_this();
    if (self->managedActive()) {
        auto managed = self->startManaged(std::move(call));
        AiStart started = co_await managed;
        co_return started;
    }
    auto loading = self->_settings->load();
    const AiSettings settings = co_await loading;
    if (!settings.isUsable())
        co_return AiStart::refused(notConfiguredMessage);
    auto reading = self->_settings->readApiKey();
    // The settings say only that a key exists, so the key is read here. It can still be absent by
    // now, and a degraded key store then gets its own message.
    const std::optional<QString> key = co_await reading;
    if (!key)
        co_return AiStart::refused(self->_settings->isKeychainDegraded() ? keychainMessage : notConfiguredMessage);
    const AiProvider provider = settings.toProvider();
    if (!AiProvider::isSafeEndpoint(provider.endpoint()))
        co_return AiStart::refused(AiProvider::unsafeEndpointMessage);
    // Comes after the last possible refusal, so a refused start costs no use, and before the
    // client is asked to stream.
    auto recording = self->_usage->record();
    co_await recording;
    AiRequest request{system, prompt(settings), maxTokens, temperature};
    co_return AiStart::running(self->_client->stream(*key, provider, request));
}

// Turns a transport that isn't ready, or that throws before handing over its generator, into a
// refusal. Errors thrown later, while chunks are being pulled, reach the caller through the
// stream's `text`.
QCoro::Task<AiStart> AiService::startManaged(CallBuilder call)
{
    auto self = shared_from_this();
    auto transport = self->_transport;
    AiChannelState state;
    try {
        auto asking = transport->state();
        state = co_await asking;
    } catch (...) {
        co_return AiStart::refused(channelFallbackMessage);
    }
    // A blank message from the transport would leave the user with no reason, so the general one
    // takes its place.
    if (!state.ready)
        co_return AiStart::refused(state.message.trimmed().isEmpty() ? channelFallbackMessage : state.message);
    // Optional so that the generator can be created inside the try block and outlive it.
    std::optional<QCoro::AsyncGenerator<QString>> chunks;
    CancelToken cancelToken;
    try {
        AiCall running = call();
        // The same token goes to managedAiStream() below; that link lets the stream's cancel reach
        // the transport's exchange.
        running.cancel = cancelToken;
        chunks.emplace(transport->run(std::move(running)));
    } catch (const AiTransportException &error) {
        co_return AiStart::refused(error.message());
    } catch (...) {
        co_return AiStart::refused(channelFallbackMessage);
    }
    auto recording = self->_usage->record();
    co_await recording;
    co_return AiStart::running(managedAiStream(std::move(*chunks), cancelToken));
}

// Loads settings and key for the two direct requests. With `needModel` false a blank model is
// accepted, so models can be listed before one is chosen. An incomplete setup and an unreadable
// key both give nullopt.
QCoro::Task<std::optional<AiService::Ready>> AiService::ready(bool needModel)
{
    auto self = shared_from_this();
    auto loading = self->_settings->load();
    const AiSettings settings = co_await loading;
    if (needModel ? !settings.isUsable() : !settings.hasEndpoint())
        co_return std::nullopt;
    auto reading = self->_settings->readApiKey();
    const std::optional<QString> key = co_await reading;
    if (!key)
        co_return std::nullopt;
    co_return Ready{settings, *key};
}

// Sends one short, unstreamed question. Success depends on the shape of the reply, not on its
// text: a completion with no text is still ok, with 0 characters.
QCoro::Task<AiTestResult> AiService::testConnection()
{
    auto self = shared_from_this();
    auto preparing = self->ready(true);
    const std::optional<Ready> ready = co_await preparing;
    if (!ready)
        co_return AiTestResult{false, 0, notConfiguredMessage};
    const AiProvider provider = ready->settings.toProvider();
    const AiRequest probe{QStringLiteral("你是一个连接测试探针。"), QStringLiteral("ping"), 256, 0.7};
    std::exception_ptr failure;
    QString answer;
    try {
        auto calling = self->_client->request(withoutEventStream(provider, ready->key), QStringLiteral("POST"),
                                              provider.endpoint(), provider.body(probe, false));
        answer = co_await calling;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return AiTestResult{false, 0, failureMessage(failure, ready->key)};
    // An address that answers without an error may still not be a model endpoint, so the body is
    // checked too.
    if (!provider.isCompletionResponse(answer))
        co_return AiTestResult{false, 0, noReplyMessage};
    const QString text = provider.textDelta(answer).value_or(QString());
    // Counts code points, not UTF-16 units: one Chinese character plus one emoji outside the basic
    // plane is 2 here, while QString::size() would give 3.
    co_return AiTestResult{true, int(text.toUcs4().size()), {}};
}

// Once the request succeeds the result is ok, even if parsing the answer yields an empty list.
QCoro::Task<AiModelsResult> AiService::listModels()
{
    auto self = shared_from_this();
    auto preparing = self->ready(false);
    const std::optional<Ready> ready = co_await preparing;
    if (!ready)
        co_return AiModelsResult{false, {}, notConfiguredMessage};
    const AiProvider provider = ready->settings.toProvider();
    std::exception_ptr failure;
    QString answer;
    try {
        auto calling = self->_client->request(withoutEventStream(provider, ready->key), QStringLiteral("GET"),
                                              provider.modelsEndpoint());
        answer = co_await calling;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return AiModelsResult{false, {}, failureMessage(failure, ready->key)};
    co_return AiModelsResult{true, AiProvider::parseModels(answer), {}};
}

QCoro::Task<AiStart> AiService::draft(QString points, RewriteTone tone, DraftLength length, QString subject)
{
    auto self = shared_from_this();
    // The lambdas capture copies, so the arguments stay valid while start() waits for settings and
    // key. The limits on text length apply in AiTask only; the prompt builder is given the full
    // text.
    auto starting = self->start([=](const AiSettings &) { return AiPrompts::draft(points, tone, length, subject); },
                                [=] { return AiTask::draft(points, tone, length, subject); }, taskMaxTokens, 0.7,
                                AiPrompts::defaultSystem);
    AiStart started = co_await starting;
    co_return started;
}

QCoro::Task<AiStart> AiService::review(QString subject, QString body, int attachmentCount)
{
    auto self = shared_from_this();
    auto starting = self->start(
        [=](const AiSettings &) { return AiPrompts::preflightReview(attachmentCount, body, subject); },
        [=] { return AiTask::review(subject, body, attachmentCount); }, taskMaxTokens, 0.2, AiPrompts::defaultSystem);
    AiStart started = co_await starting;
    co_return started;
}

QCoro::Task<AiStart> AiService::rewrite(QString text, RewriteTone tone, QString extraInstruction)
{
    auto self = shared_from_this();
    auto starting = self->start([=](const AiSettings &) { return AiPrompts::rewrite(text, tone, extraInstruction); },
                                [=] { return AiTask::rewrite(text, tone, extraInstruction); }, taskMaxTokens, 0.4,
                                AiPrompts::defaultSystem);
    AiStart started = co_await starting;
    co_return started;
}

QCoro::Task<AiStart> AiService::continuation(QString context, QString subject)
{
    auto self = shared_from_this();
    auto starting = self->start([=](const AiSettings &) { return AiPrompts::continuation(context, subject); },
                                [=] { return AiTask::continuation(context, subject); }, taskMaxTokens, 0.3,
                                AiPrompts::defaultSystem);
    AiStart started = co_await starting;
    co_return started;
}

QCoro::Task<AiStart> AiService::replySuggestions(QString incoming)
{
    auto self = shared_from_this();
    // The highest temperature of all the tasks, where review() has the lowest at 0.2.
    auto starting = self->start([=](const AiSettings &) { return AiPrompts::replySuggestions(incoming); },
                                [=] { return AiTask::replySuggestions(incoming); }, taskMaxTokens, 0.9,
                                AiPrompts::defaultSystem);
    AiStart started = co_await starting;
    co_return started;
}

QCoro::Task<AiStart> AiService::subject(QString body, QString currentSubject)
{
    auto self = shared_from_this();
    auto starting = self->start([=](const AiSettings &) { return AiPrompts::subject(body, currentSubject); },
                                [=] { return AiTask::subject(body, currentSubject); }, taskMaxTokens, 0.7,
                                AiPrompts::defaultSystem);
    AiStart started = co_await starting;
    co_return started;
}

QCoro::Task<AiStart> AiService::suggest(QStringList actionIds, QString input)
{
    auto self = shared_from_this();
    // Differs from the other tasks in its system text and its larger token limit. The prompt
    // receives the whole list of action ids, the managed call at most twelve.
    auto starting = self->start([=](const AiSettings &) { return AiPrompts::suggest(actionIds, input); },
                                [=] { return AiTask::suggest(actionIds, input); }, suggestMaxTokens, 0.3,
                                AiPrompts::suggestSystem);
    AiStart started = co_await starting;
    co_return started;
}
