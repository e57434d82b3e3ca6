#pragma once

#include "data/models/mail_row.h"
#include "features/ai/mail_action.h"
#include "platform/state/ref.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>

class QWidget;

// Carries out a chosen action on one mail or on a selection of mails, on behalf of a screen
// (`context`): confirmations are asked over it and failures shown in its message area as
// long as it still exists. Repository failures are shown, never passed on.
namespace MailActionRunner {
// Read marks, stars and the confirmed deletion of one mail. Reply, forward and reminders
// belong to the assistant's panel and do nothing here yet.
QCoro::Task<void> execute(QWidget *context, Ref ref, MailRow row, SuggestionChoice choice,
                          std::function<void()> onDeleted = {});
// The same for every row in list order; deletion asks once for all of them.
QCoro::Task<void> executeBatch(QWidget *context, Ref ref, MailAction action, QList<MailRow> rows,
                               std::function<void()> onDeleted = {});

// "删除「<subject>」？" / "Delete "<subject>"?" with "(无主题)" for an empty subject.
QString deleteQuestion(const MailRow &row, bool zh);
} // namespace MailActionRunner
