#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QPushButton;

// What a confirmation asks: the question and the two answers.
struct QuestionRequest {
    QString title;
    QString text;
    QString confirmLabel;
    QString cancelLabel;
    // The confirm button is drawn in the error colour (a deletion, a sign-out).
    bool destructive = false;
    // The confirm button's element key (its object name), when the caller names it.
    QString confirmKey;
};

// A modal question with "yes" and "no" answers that a coroutine awaits: ask() opens the
// dialog with open() (never exec(), so no nested event loop) and completes with true for the
// confirm button, false for cancel, Escape, closing the window or the parent going away.
//
// Tests answer it with setNextAnswer(): the next dialog opens as usual and is answered right
// after it is shown; lastQuestion() tells what it asked.
class QuestionDialog : public QDialog {
    Q_OBJECT
public:
    QuestionDialog(const QuestionRequest &request, QWidget *parent);

    QPushButton *confirmButton() const { return _confirm; }
    QPushButton *cancelButton() const { return _cancel; }

    // Opens a dialog over `parent` (its window) and waits for the answer.
    static QCoro::Task<bool> ask(QWidget *parent, QuestionRequest request);

    // Test hook: the answer the next opened dialog gets (once).
    static void setNextAnswer(bool answer);
    static void clearNextAnswer();
    // Test hook: the request of the latest dialog that was opened (empty before any).
    static QuestionRequest lastQuestion();

private:
    QPushButton *_confirm;
    QPushButton *_cancel;
};
