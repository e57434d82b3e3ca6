#pragma once

#include "core/model/mail_row.h"
#include "features/ai/mail_action.h"
#include "platform/state/ref.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

class QWidget;

// Carries out a chosen action on one mail or on a selection of mails, on behalf of a screen
// (`context`): confirmations and the reminder picker are asked over it, failures shown in its
// message area as long as it still exists, and compose opened from it. Repository, database
// and draft-store failures are shown, never passed on.
namespace MailActionRunner {
// Asks for a reminder time (local) over `context`; none when the user cancelled.
using RemindPicker = std::function<QCoro::Task<std::optional<QDateTime>>(QWidget *context)>;
// The picker the reminder action uses (the reminder sheet installs itself here; tests script
// it). Without one the reminder action asks nothing and does nothing.
void setRemindPicker(RemindPicker picker);

// Reply and forward open a compose draft of the suggestion's text; remind asks for a time and
// stores the reminder; read marks, stars and the confirmed deletion of the mail.
QCoro::Task<void> execute(QWidget *context, Ref ref, MailRow row, SuggestionChoice choice,
                          std::function<void()> onDeleted = {});
// Read marks, stars and deletion for every row in list order; deletion asks once for all.
QCoro::Task<void> executeBatch(QWidget *context, Ref ref, MailAction action, QList<MailRow> rows,
                               std::function<void()> onDeleted = {});

// "删除「<subject>」？" / "Delete "<subject>"?" with "(无主题)" for an empty subject.
QString deleteQuestion(const MailRow &row, bool zh);
} // namespace MailActionRunner
