/*
 * Supplies the pass-through defaults of a chain step and two adapters that turn a plain function
 * into one. Each adapter overrides a single stage, so values at the other stages come back
 * unchanged. The function edits the coroutine's own copy in place, and that copy is then returned.
 */
#include "platform/http/tolvo_interceptor.h"

TolvoInterceptor::~TolvoInterceptor() = default;

QCoro::Task<TolvoRequest> TolvoInterceptor::onRequest(TolvoRequest request) { co_return request; }

QCoro::Task<TolvoResponse> TolvoInterceptor::onResponse(TolvoResponse response) { co_return response; }

QCoro::Task<TolvoException> TolvoInterceptor::onError(TolvoException error) { co_return error; }

namespace {

class FunctionRequestStep final : public TolvoInterceptor {
public:
    explicit FunctionRequestStep(std::function<void(TolvoRequest &)> step) : _step(std::move(step)) {}
    QCoro::Task<TolvoRequest> onRequest(TolvoRequest request) override
    {
        // A throw here is stored in the task and rethrown where the task is awaited.
        _step(request);
        co_return request;
    }

private:
    std::function<void(TolvoRequest &)> _step;
};

class FunctionResponseStep final : public TolvoInterceptor {
public:
    explicit FunctionResponseStep(std::function<void(TolvoResponse &)> step) : _step(std::move(step)) {}
    QCoro::Task<TolvoResponse> onResponse(TolvoResponse response) override
    {
        // An empty function throws std::bad_function_call here, not when the step is made.
        _step(response);
        co_return response;
    }

private:
    std::function<void(TolvoResponse &)> _step;
};

} // namespace

std::shared_ptr<TolvoInterceptor> makeTolvoRequestStep(std::function<void(TolvoRequest &)> step)
{
    return std::make_shared<FunctionRequestStep>(std::move(step));
}

std::shared_ptr<TolvoInterceptor> makeTolvoResponseStep(std::function<void(TolvoResponse &)> step)
{
    return std::make_shared<FunctionResponseStep>(std::move(step));
}
