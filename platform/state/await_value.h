#pragma once

#include "platform/state/async_value.h"
#include "platform/state/provider_scope.h"
#include "platform/state/ref.h"

#include <QCoro/QCoroTask>

namespace state_detail {
// Completes after the provider's next change; throws StateError when the scope ends first.
QCoro::Task<void> nextChange(Ref ref, ProviderBase provider);
} // namespace state_detail

// Waits for the data of a provider whose value is an AsyncValue (stream and asynchronous
// notifier providers): returns at once when it has settled, else after its next data or
// error. Rethrows the error; StateError when the scope ends first. Reads only: it records no
// dependency (watch the provider as well when the build must follow it).
//
//   QCoro::Task<AiSettings> build(Ref ref) override { auto s = co_await awaitValue(ref, aiSettingsProvider); ... }
template<typename P>
QCoro::Task<typename P::Value::ValueType> awaitValue(Ref ref, P provider)
{
    for (;;) {
        auto value = ref.read(provider);
        if (!value.isLoading())
            co_return value.requireValue();
        co_await state_detail::nextChange(ref, provider);
    }
}

template<typename P>
QCoro::Task<typename P::Value::ValueType> awaitValue(const ProviderScope &scope, P provider)
{
    return awaitValue(scope.ref(), std::move(provider));
}
