#pragma once

#include "platform/async/subscription.h"

#include <QFrame>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class Clock;
class QLabel;
class QPushButton;

struct MessageBarAction {
    QString label;
    std::function<void()> onPressed;
};

// One short message: text, optional actions and how long it stays.
struct MessageBarRequest {
    QString text;
    std::optional<MessageBarAction> action;
    int durationMs = 4000;
    // Stays until its action is pressed or another message replaces it.
    bool persist = false;
    // A failure: the text is drawn in the error colour (as it reads on the bar).
    bool error = false;
    // Further actions, drawn after `action` side by side.
    QList<MessageBarAction> moreActions;
};

// The floating bar that shows one message (the text is always plain).
class MessageBar : public QFrame {
    Q_OBJECT
public:
    explicit MessageBar(const MessageBarRequest &request, QWidget *parent = nullptr);

    QString text() const;
    // The first action's button; null without actions.
    QPushButton *actionButton() const { return _actions.value(0); }
    // Every action's button, in the request's order (`action`, then `moreActions`).
    const QList<QPushButton *> &actionButtons() const { return _actions; }

signals:
    void actionPressed();
    void actionPressedAt(int index);

private:
    QLabel *_label;
    QList<QPushButton *> _actions;
};

// The message area of a window: shows one message bar at a time at the host's bottom edge.
// A new message replaces the one showing; each hides itself after its duration on the clock.
class MessageArea : public QObject {
    Q_OBJECT
public:
    // Makes `host` a message area (once; later calls return the same area).
    static MessageArea *install(QWidget *host, Clock &clock);
    static MessageArea *install(QWidget *host);
    // The message area of `widget` or its nearest ancestor that has one; null when none.
    static MessageArea *of(const QWidget *widget);

    void show(const MessageBarRequest &request);
    void hideCurrent();
    MessageBar *current() const { return _bar; }

signals:
    void messageShown(const QString &text);
    void messageHidden();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MessageArea(QWidget *host, Clock &clock);
    void place();

    QWidget *_host;
    Clock &_clock;
    QPointer<MessageBar> _bar;
    Subscription _timer;
};
