#pragma once

#include "platform/async/subscription.h"

#include <QFrame>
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

// One short message: text, optional action and how long it stays.
struct MessageBarRequest {
    QString text;
    std::optional<MessageBarAction> action;
    int durationMs = 4000;
    // Stays until its action is pressed or another message replaces it.
    bool persist = false;
    // A failure: the text is drawn in the error colour (as it reads on the bar).
    bool error = false;
};

// The floating bar that shows one message (the text is always plain).
class MessageBar : public QFrame {
    Q_OBJECT
public:
    explicit MessageBar(const MessageBarRequest &request, QWidget *parent = nullptr);

    QString text() const;
    QPushButton *actionButton() const { return _action; }

signals:
    void actionPressed();

private:
    QLabel *_label;
    QPushButton *_action = nullptr;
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
