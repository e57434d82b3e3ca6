#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// The layout thresholds applied to the window a widget is in: two panes from 1024 logical
// pixels wide, compact below 600. `changed` fires when the window crosses a threshold.
class WindowBreakpoints : public QObject {
    Q_OBJECT
public:
    explicit WindowBreakpoints(QWidget *widget);

    bool panes() const { return _panes; }
    bool compact() const { return _compact; }

    static bool panesOf(const QWidget *widget);
    static bool compactOf(const QWidget *widget);

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void track();
    void update();

    QPointer<QWidget> _widget;
    QPointer<QWidget> _window;
    bool _panes = false;
    bool _compact = false;
};
