#pragma once

#include "extension/ui/kit/question_dialog.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <exception>
#include <functional>

// Awaits `work` and, when `owner` still lives, calls `onDone` with its failure (null on
// success); an owner gone meanwhile drops the outcome.
QCoro::Task<void> awaitForOwner(QPointer<QObject> owner, QCoro::Task<void> work,
                                std::function<void(std::exception_ptr)> onDone);

// Asks `question` over `owner` and runs `proceed` when the answer is yes and the owner lives.
QCoro::Task<void> confirmThen(QPointer<QWidget> owner, QuestionRequest question, std::function<void()> proceed);
