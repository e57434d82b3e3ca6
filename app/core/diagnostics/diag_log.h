#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <utility>

// Names an asynchronous step for diagnostics and returns its result unchanged. Nothing is
// written for it in this build; the label marks the step in code (for example
// "fetch websiteConfig").
namespace DiagLog {
template<typename T>
QCoro::Task<T> trace(QString label, QCoro::Task<T> action)
{
    Q_UNUSED(label);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(action);
    } else {
        T result = co_await std::move(action);
        co_return result;
    }
}
} // namespace DiagLog
