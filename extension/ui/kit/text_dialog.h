#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

// What a one-line text prompt asks.
struct TextPromptRequest {
    QString title;
    QString initialText;
    QString hint; // shown while the field is empty
    QString saveLabel;
    QString cancelLabel;
};

// A modal one-line text prompt a coroutine awaits: ask() opens it with open() (never exec())
// and completes with the field's text for the save button or Enter, none for cancel, Escape,
// closing or the parent going away.
//
// Tests answer it with setNextAnswer(): the next prompt opens as usual and is answered right
// after it is shown (none cancels); lastRequest() tells what it asked.
class TextDialog : public QDialog {
    Q_OBJECT
public:
    TextDialog(const TextPromptRequest &request, QWidget *parent);

    QLineEdit *field() const { return _field; }
    QPushButton *saveButton() const { return _save; }

    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, TextPromptRequest request);

    static void setNextAnswer(std::optional<QString> answer);
    static void clearNextAnswer();
    static TextPromptRequest lastRequest();

private:
    QLineEdit *_field;
    QPushButton *_save;
};
