/*
 * Coroutines that wait for work or an answer, then call back only if the owner still exists.
 */
#include "core/ui/guarded_task.h"

QCoro::Task<void> awaitForOwner(QPointer<QObject> owner, QCoro::Task<void> work,
                                std::function<void(std::exception_ptr)> onDone)
{
    std::exception_ptr failure;
    try {
        co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    if (owner && onDone)
        onDone(failure);
}

QCoro::Task<void> confirmThen(QPointer<QWidget> owner, QuestionRequest question, std::function<void()> proceed)
{
    auto asking = QuestionDialog::ask(owner, question);
    const bool yes = co_await asking;
    // The owner is tested after the wait, because it can be destroyed while the question is open.
    if (yes && owner && proceed)
        proceed();
}
