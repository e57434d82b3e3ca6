#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

// A modal sheet rising from the bottom edge of a window: a scrim over the window, the sheet
// with a drag handle and rounded top corners holding its content, at most `maxHeightFraction`
// of the window high. A tap on the scrim or Escape closes it.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Opens `content` (the sheet takes it) over the window of `context`. The sheet takes the
    // focus, or the content's focus proxy when it names one.
    static BottomSheet *open(QWidget *context, QWidget *content, double maxHeightFraction = 0.7);
    // The open sheet over the window of `widget`, or null.
    static BottomSheet *openOver(const QWidget *widget);
    // Completes when the sheet is closed.
    static QCoro::Task<void> closedOf(QPointer<BottomSheet> sheet);

    ~BottomSheet() override;

    QWidget *content() const { return _content; }
    QWidget *panel() const { return _panel; }
    // Closes the sheet (deferred deletion); the closed() signal tells of it.
    void dismiss();

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    BottomSheet(QWidget *window, QWidget *content, double maxHeightFraction);
    void place();

    QWidget *_panel;
    QWidget *_content;
    double _fraction;
    bool _closing = false;
    // Ended as the sheet is destroyed: its widgets' destructors move the focus, and the sheet
    // is no sheet any more by then.
    QMetaObject::Connection _focusWatch;
};
