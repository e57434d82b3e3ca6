#pragma once

#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class ProviderWatcher;
class QLabel;

// The thin bar under the mail list while mail waits in the outbox: "2 queued · sending in 30s",
// counting down once a second on the injected clock while a queued send has a time. Hidden
// (taking no space) while nothing is queued; a tap opens the send queue sheet.
class SendQueueBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 28;
    explicit SendQueueBar(QWidget *parent = nullptr);

    // The full line ("2 queued · sending in 30s"); empty while nothing is queued.
    QString text() const;
    // Whether the bar takes space (something is queued).
    bool isShowing() const;
    bool isTicking() const { return _ticker.isActive(); }

protected:
    void showEvent(QShowEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refresh();
    void syncTicker(bool wanted);

    ProviderWatcher *_watcher = nullptr;
    QLabel *_text;
    Subscription _ticker;
};

// The send queue sheet over the window of `context`: the queued mail, each with "Send now" and
// a cancel button, and "View all in Outbox". Returns when the sheet is closed.
QCoro::Task<void> showSendQueueSheet(QWidget *context);
