#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QPushButton;

// One field of a text prompt: single-line, or multi-line with `lines` visible lines (3 to 6
// grow with the text).
struct TextPromptField {
    QString label; // shown above the field when not empty
    QString initialText;
    QString hint; // shown while the field is empty
    int lines = 1;
    QString objectName;
};

// What a text prompt asks. Without `fields` it holds one single-line field made of
// `initialText` and `hint`.
struct TextPromptRequest {
    QString title;
    QString initialText;
    QString hint;
    QString saveLabel;
    QString cancelLabel;
    QList<TextPromptField> fields;
    // Element keys (object names) of the single field and of the save button, when named.
    QString fieldKey;
    QString saveKey;

    QList<TextPromptField> effectiveFields() const;
};

// A modal text prompt a coroutine awaits: ask() opens it with open() (never exec()) and
// completes with the fields' texts for the save button (or Enter in a single-line field), none
// for cancel, Escape, closing or the parent going away.
//
// Tests answer it with setNextAnswer(): the next prompt opens as usual and is answered right
// after it is shown (none cancels); lastRequest() tells what it asked.
class TextDialog : public QDialog {
    Q_OBJECT
public:
    TextDialog(const TextPromptRequest &request, QWidget *parent);

    QStringList texts() const;
    void setTexts(const QStringList &texts);
    QList<QWidget *> fieldWidgets() const { return _fields; }
    QPushButton *saveButton() const { return _save; }

    // The first field's text.
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, TextPromptRequest request);
    // Every field's text, in order.
    static QCoro::Task<std::optional<QStringList>> askAll(QWidget *parent, TextPromptRequest request);

    static void setNextAnswer(std::optional<QString> answer);
    static void setNextAnswers(std::optional<QStringList> answers);
    static void clearNextAnswer();
    static TextPromptRequest lastRequest();

private:
    QList<QWidget *> _fields;
    QPushButton *_save;
};
