#include "extension/ui/kit/text_dialog.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/async/completer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The scripted answer: unset while none is scripted; a scripted cancel is an empty optional.
std::optional<std::optional<QString>> &nextAnswer()
{
    static std::optional<std::optional<QString>> answer;
    return answer;
}

TextPromptRequest &lastAsked()
{
    static TextPromptRequest request;
    return request;
}
} // namespace

TextDialog::TextDialog(const TextPromptRequest &request, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("kitTextDialog"));
    setWindowTitle(request.title);
    setAccessibleName(request.title);
    setModal(true);
    setMinimumWidth(360);
    setMaximumWidth(480);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto *title = plainLabel(request.title, this);
    title->setObjectName(QStringLiteral("textDialogTitle"));
    applyTextStyle(title, TextStyle::titleLarge);
    layout->addWidget(title);
    _field = new QLineEdit(request.initialText, this);
    _field->setObjectName(QStringLiteral("textDialogField"));
    _field->setPlaceholderText(request.hint);
    _field->setAccessibleName(request.title);
    _field->setMinimumHeight(40);
    layout->addWidget(_field);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *cancel = makeButton(ButtonVariant::text, request.cancelLabel, {}, this);
    cancel->setObjectName(QStringLiteral("textDialogCancel"));
    _save = makeButton(ButtonVariant::filled, request.saveLabel, {}, this);
    _save->setObjectName(QStringLiteral("textDialogSave"));
    _save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(_save);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);
    connect(_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    _field->setFocus();
}

QCoro::Task<std::optional<QString>> TextDialog::ask(QWidget *parent, TextPromptRequest request)
{
    lastAsked() = request;
    QPointer<TextDialog> dialog = new TextDialog(request, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<std::optional<QString>> answer;
    connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) mutable {
        answer.complete(result == QDialog::Accepted && dialog ? std::optional<QString>(dialog->_field->text())
                                                              : std::nullopt);
    });
    connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(std::nullopt); });
    dialog->open();
    if (auto scripted = std::exchange(nextAnswer(), std::nullopt)) {
        QTimer::singleShot(0, dialog, [dialog, value = *scripted] {
            if (!dialog)
                return;
            if (!value) {
                dialog->reject();
                return;
            }
            dialog->_field->setText(*value);
            dialog->accept();
        });
    }
    auto waiting = answer.future();
    const std::optional<QString> result = co_await waiting;
    co_return result;
}

void TextDialog::setNextAnswer(std::optional<QString> answer)
{
    nextAnswer() = std::move(answer);
}

void TextDialog::clearNextAnswer()
{
    nextAnswer().reset();
}

TextPromptRequest TextDialog::lastRequest()
{
    return lastAsked();
}
