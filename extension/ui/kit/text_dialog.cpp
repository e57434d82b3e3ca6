/*
 * Prompts for one or more texts and hands them to an awaiting coroutine. The constructor turns the
 * request's effective fields into editors kept in _fields, whose order is the order of texts() and
 * setTexts(). askAll() opens the dialog and waits for a Completer fed by finished or destroyed;
 * ask() wraps it and returns the first text. A scripted answer, held in a static shared by all
 * prompts, is typed into the fields and accepted like a user's, or rejected.
 */
#include "extension/ui/kit/text_dialog.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/async/completer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The scripted answer: unset while none is scripted; a scripted cancel is an empty optional.
std::optional<std::optional<QStringList>> &nextTextAnswer()
{
    static std::optional<std::optional<QStringList>> answer;
    return answer;
}

TextPromptRequest &lastAsked()
{
    static TextPromptRequest request;
    return request;
}

QString textOf(const QWidget *field)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(field))
        return line->text();
    // The cast relies on the constructor creating just these two editor types.
    return static_cast<const QPlainTextEdit *>(field)->toPlainText();
}
} // namespace

QList<TextPromptField> TextPromptRequest::effectiveFields() const
{
    // A non-empty list wins outright: the request's own initialText, hint and fieldKey are then
    // ignored.
    if (!fields.isEmpty())
        return fields;
    return {TextPromptField{{}, initialText, hint, 1, fieldKey.isEmpty() ? QStringLiteral("textDialogField") : fieldKey}};
}

TextDialog::TextDialog(const TextPromptRequest &request, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("kitTextDialog"));
    setWindowTitle(request.title);
    setAccessibleName(request.title);
    setModal(true);
    setMinimumWidth(380);
    setMaximumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *title = plainLabel(request.title, this);
    title->setObjectName(QStringLiteral("textDialogTitle"));
    applyTextStyle(title, TextStyle::titleLarge);
    layout->addWidget(title);
    for (const TextPromptField &f : request.effectiveFields()) {
        if (!f.label.isEmpty()) {
            auto *label = plainLabel(f.label, this);
            applyTextStyle(label, TextStyle::bodySmall);
            KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
            layout->addWidget(label);
        }
        QWidget *field = nullptr;
        if (f.lines <= 1) {
            auto *line = new QLineEdit(f.initialText, this);
            line->setPlaceholderText(f.hint);
            line->setMinimumHeight(40);
            connect(line, &QLineEdit::returnPressed, this, &QDialog::accept);
            field = line;
        } else {
            auto *edit = new QPlainTextEdit(f.initialText, this);
            edit->setPlaceholderText(f.hint);
            const int line = edit->fontMetrics().lineSpacing();
            // The layout may pick a height within this range. With 10 lines and a line spacing of
            // 18, the minimum is 18 * 5 + 16 = 106 and the maximum 18 * 10 + 16 = 196. Up to 3
            // lines both limits are equal, which fixes the height at three lines.
            edit->setMinimumHeight(line * std::max(3, f.lines / 2) + 16);
            edit->setMaximumHeight(line * std::max(3, f.lines) + 16);
            field = edit;
        }
        field->setObjectName(f.objectName.isEmpty() ? QStringLiteral("textDialogField") : f.objectName);
        // A field without a label is announced by the prompt's title.
        field->setAccessibleName(f.label.isEmpty() ? request.title : f.label);
        layout->addWidget(field);
        _fields.append(field);
    }

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *cancel = makeButton(ButtonVariant::text, request.cancelLabel, {}, this);
    cancel->setObjectName(QStringLiteral("textDialogCancel"));
    _save = makeButton(ButtonVariant::filled, request.saveLabel, {}, this);
    _save->setObjectName(request.saveKey.isEmpty() ? QStringLiteral("textDialogSave") : request.saveKey);
    _save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(_save);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);
    if (!_fields.isEmpty())
        _fields.first()->setFocus();
}

QStringList TextDialog::texts() const
{
    QStringList values;
    for (const QWidget *field : _fields)
        values << textOf(field);
    return values;
}

void TextDialog::setTexts(const QStringList &texts)
{
    // Stops at the shorter list: surplus texts are dropped and fields without a text keep theirs.
    for (int i = 0; i < _fields.size() && i < texts.size(); ++i) {
        if (auto *line = qobject_cast<QLineEdit *>(_fields[i]))
            line->setText(texts[i]);
        else
            static_cast<QPlainTextEdit *>(_fields[i])->setPlainText(texts[i]);
    }
}

QCoro::Task<std::optional<QStringList>> TextDialog::askAll(QWidget *parent, TextPromptRequest request)
{
    lastAsked() = request;
    QPointer<TextDialog> dialog = new TextDialog(request, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<std::optional<QStringList>> answer;
    connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) mutable {
        // The texts are read here because the editors still exist while finished is emitted; after
        // the close they are deleted with the dialog. Any result but Accepted gives no list at
        // all, which differs from a list of empty strings.
        answer.complete(result == QDialog::Accepted && dialog ? std::optional<QStringList>(dialog->texts()) : std::nullopt);
    });
    // Covers a dialog that goes away with its parent and so never emits finished; the waiting
    // coroutine still resumes.
    connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(std::nullopt); });
    dialog->open();
    // Tests the outer optional, so a scripted cancel enters this branch as well. The exchange
    // clears the slot for the next prompt.
    if (auto scripted = std::exchange(nextTextAnswer(), std::nullopt)) {
        // Runs from the event loop once the coroutine is waiting. The inner optional then decides
        // between cancelling and filling in the fields.
        QTimer::singleShot(0, dialog, [dialog, value = *scripted] {
            if (!dialog)
                return;
            if (!value) {
                dialog->reject();
                return;
            }
            dialog->setTexts(*value);
            dialog->accept();
        });
    }
    auto waiting = answer.future();
    const std::optional<QStringList> result = co_await waiting;
    co_return result;
}

QCoro::Task<std::optional<QString>> TextDialog::ask(QWidget *parent, TextPromptRequest request)
{
    auto asking = askAll(parent, std::move(request));
    const std::optional<QStringList> texts = co_await asking;
    // An empty text that was saved is returned as an empty string; none means the prompt was
    // cancelled.
    if (!texts || texts->isEmpty())
        co_return std::nullopt;
    co_return texts->first();
}

void TextDialog::setNextAnswer(std::optional<QString> answer)
{
    // Both branches have the inner optional's type, so an empty answer still sets the outer one
    // and scripts a cancel. Assigning a bare nullopt would clear the script instead.
    nextTextAnswer() = answer ? std::optional<QStringList>(QStringList{*answer}) : std::nullopt;
}

void TextDialog::setNextAnswers(std::optional<QStringList> answers)
{
    nextTextAnswer() = std::move(answers);
}

void TextDialog::clearNextAnswer()
{
    // Empties the outer optional, so the next prompt waits for the user.
    nextTextAnswer().reset();
}

TextPromptRequest TextDialog::lastRequest()
{
    return lastAsked();
}
