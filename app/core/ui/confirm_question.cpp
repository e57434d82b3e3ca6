/*
 * Asks a yes/no question in a dialog and hands the answer to an awaiting coroutine. The dialog's
 * finished and destroyed signals both feed one Completer, whose future the coroutine waits on. A
 * process-wide scripted answer, when set, bypasses the dialog and logs the question in a list
 * instead. Neither static has a lock, so everything here belongs on the GUI thread.
 */
#include "core/ui/confirm_question.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/plain_text.h"
#include "platform/async/completer.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
std::optional<bool> &scriptedAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

QList<ConfirmQuestion> &askedQuestions()
{
    static QList<ConfirmQuestion> asked;
    return asked;
}
} // namespace

// Clears the record even when scripting is switched off, so read scriptedConfirmQuestions() before
// resetting.
void scriptConfirmAnswers(std::optional<bool> answer)
{
    scriptedAnswer() = answer;
    askedQuestions().clear();
}

QList<ConfirmQuestion> scriptedConfirmQuestions()
{
    return askedQuestions();
}

QCoro::Task<bool> askToConfirm(QWidget *parent, ConfirmQuestion question)
{
    // Tests whether an answer is set, not what it is: a scripted false also skips the dialog and
    // returns false.
    if (scriptedAnswer()) {
        askedQuestions().append(question);
        co_return *scriptedAnswer();
    }
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setObjectName(QStringLiteral("confirmQuestion"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    auto *text = plainLabel(question.message, dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(16);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = makeButton(ButtonVariant::text, question.cancelLabel, QString(), dialog);
    auto *confirm = makeButton(ButtonVariant::filled, question.confirmLabel, QString(), dialog);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    confirm->setObjectName(QStringLiteral("confirmAccept"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);

    Completer<bool> answered;
    // Closing the dialog by Escape or its window button arrives here as a rejection, so it answers
    // no.
    QObject::connect(dialog, &QDialog::finished, dialog, [answered](int result) mutable {
        answered.complete(result == QDialog::Accepted);
    });
    // Covers a dialog deleted with its parent, where finished is never emitted and the coroutine
    // would wait forever. It also fires after a normal answer, because the dialog deletes itself
    // on close, so the first completion must be the one that counts.
    QObject::connect(dialog, &QObject::destroyed, [answered]() mutable { answered.complete(false); });
    dialog->open();
    // Focus starts on the cancelling button, so a stray Space answers no.
    cancel->setFocus();
    auto waiting = answered.future();
    const bool yes = co_await waiting;
    co_return yes;
}
