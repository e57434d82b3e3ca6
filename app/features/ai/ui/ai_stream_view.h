#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class AiRun;
class QLabel;
class QPushButton;
class QScrollArea;

// Shows one AI run: while there is no error, the answer area (at most `maxHeight` high,
// scrolling) with the text so far as selectable plain text, or a small spinner with
// `waitingLabel` before the first piece, and the stop button ("ai-stop") while the run runs;
// once the run has an error, only the notice ("ai-notice") and the extensions' notice extras.
// It follows the run's signals; the run belongs to the screen.
class AiStreamView : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultMaxHeight = 240;

    AiStreamView(AiRun *run, const QString &waitingLabel, int maxHeight = defaultMaxHeight, QWidget *parent = nullptr);

    AiRun *run() const;
    // What the view shows now (for tests and pictures).
    bool showsNotice() const;
    bool showsWaiting() const;
    QString shownText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitAnswer();
    void onError();
    void onText();
    void onRunning();

    QPointer<AiRun> _run;
    int _maxHeight;
    QWidget *_notice = nullptr;
    QLabel *_noticeText = nullptr;
    QWidget *_extras = nullptr;
    QWidget *_body = nullptr;
    QScrollArea *_answer = nullptr;
    QWidget *_waiting = nullptr;
    QLabel *_text = nullptr;
    QPushButton *_stop = nullptr;
};
