/*
 * Asks a yes/no question in a window-modal flow that a coroutine can await. ask() builds the
 * dialog, ties both its finished and destroyed signals to one Completer, opens it and suspends
 * until an answer arrives. Two function-local statics serve tests: one holds a scripted answer
 * that the next ask() consumes, the other the latest request. Both are shared by all dialogs in
 * the process.
 */
#include "extension/ui/kit/question_dialog.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/async/completer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
std::optional<bool> &nextQuestionAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

QuestionRequest &lastRequest()
{
    static QuestionRequest request;
    return request;
}
} // namespace

QuestionDialog::QuestionDialog(const QuestionRequest &request, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("kitQuestionDialog"));
    // Without a title the question itself names the window, and no heading is added below.
    setWindowTitle(request.title.isEmpty() ? request.text : request.title);
    setAccessibleName(request.text);
    setModal(true);
    setMinimumWidth(320);
    setMaximumWidth(480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    if (!request.title.isEmpty()) {
        auto *title = plainLabel(request.title, this);
        title->setObjectName(QStringLiteral("questionTitle"));
        applyTextStyle(title, TextStyle::titleLarge);
        layout->addWidget(title);
    }
    auto *text = plainLabel(request.text, this);
    text->setObjectName(QStringLiteral("questionText"));
    text->setWordWrap(true);
    applyTextStyle(text, TextStyle::bodyMedium);
    layout->addWidget(text);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = makeButton(ButtonVariant::text, request.cancelLabel, {}, this);
    _cancel->setObjectName(QStringLiteral("questionCancel"));
    _confirm = makeButton(ButtonVariant::text, request.confirmLabel, {}, this);
    _confirm->setObjectName(request.confirmKey.isEmpty() ? QStringLiteral("questionConfirm") : request.confirmKey);
    // Enter presses this button, in destructive questions too.
    _confirm->setDefault(true);
    if (request.destructive)
        KitTheme::bindColor(_confirm, ColorRole::error, QPalette::ButtonText);
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);
    layout->addLayout(buttons);

    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> QuestionDialog::ask(QWidget *parent, QuestionRequest request)
{
    lastRequest() = request;
    // The dialog deletes itself on close, so later uses go through a QPointer that turns null by
    // then.
    QPointer<QuestionDialog> dialog = new QuestionDialog(request, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<bool> answer;
    // On an ordinary close this runs before destroyed, so the user's choice is reported first.
    connect(dialog, &QDialog::finished, dialog, [answer](int result) mutable { answer.complete(result == QDialog::Accepted); });
    // A dialog destroyed with its parent never finishes: that counts as "no".
    connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(false); });
    dialog->open();
    // The exchange empties the slot, so one scripted answer serves one dialog. A scripted false is
    // still a set optional and leads to reject().
    if (const std::optional<bool> scripted = std::exchange(nextQuestionAnswer(), std::nullopt)) {
        // The zero timer fires from the event loop, after this coroutine has reached its co_await;
        // answering here directly would finish the dialog before anyone waits.
        QTimer::singleShot(0, dialog, [dialog, value = *scripted] {
            if (dialog)
                value ? dialog->accept() : dialog->reject();
        });
    }
    auto waiting = answer.future();
    const bool result = co_await waiting;
    co_return result;
}

void QuestionDialog::setNextAnswer(bool answer)
{
    nextQuestionAnswer() = answer;
}

void QuestionDialog::clearNextAnswer()
{
    nextQuestionAnswer().reset();
}

QuestionRequest QuestionDialog::lastQuestion()
{
    return lastRequest();
}
