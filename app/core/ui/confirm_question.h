#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// A yes/no question before an action that cannot be undone.
struct ConfirmQuestion {
    QString message;
    QString cancelLabel;  // answers no
    QString confirmLabel; // answers yes
};

// Asks `question` in a modal dialog over `parent`; true only when the confirming button was
// pressed (closing the dialog, or the parent going away, answers no).
QCoro::Task<bool> askToConfirm(QWidget *parent, ConfirmQuestion question);

// For tests: every later question is answered with `answer` at once, without a dialog, and
// recorded; nullopt shows dialogs again.
void scriptConfirmAnswers(std::optional<bool> answer);
// The questions asked since the answers were scripted.
QList<ConfirmQuestion> scriptedConfirmQuestions();
