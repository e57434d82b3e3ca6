#pragma once

#include "platform/http/tolvo_exception.h"
#include "platform/http/tolvo_request.h"
#include "platform/http/tolvo_response.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

// One step of a client's chain. Request steps run in the order the interceptors were added,
// before anything is sent; response steps run in the same order once the response is in
// (for a streamed response: once its head is in); error steps see every failure of the
// request in that order. A step hands on by returning the (possibly changed) value, and
// rejects by throwing: a TolvoException as it is, any other exception as a failure of kind
// Other carrying it as cause (CancelledError becomes kind Cancelled).
class TolvoInterceptor {
public:
    virtual ~TolvoInterceptor();

    virtual QCoro::Task<TolvoRequest> onRequest(TolvoRequest request);
    virtual QCoro::Task<TolvoResponse> onResponse(TolvoResponse response);
    // Returns the failure to hand on (possibly changed); may throw another exception instead.
    virtual QCoro::Task<TolvoException> onError(TolvoException error);
};

// A request step from a plain function (it may throw to reject).
std::shared_ptr<TolvoInterceptor> makeTolvoRequestStep(std::function<void(TolvoRequest &)> step);
// A response step from a plain function (it may throw to reject).
std::shared_ptr<TolvoInterceptor> makeTolvoResponseStep(std::function<void(TolvoResponse &)> step);
