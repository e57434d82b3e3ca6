#pragma once

#include "core/db/tables/outbox_entries_table.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class ProviderWatcher;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class IconButton;

// One queued mail in the sheet: the title, "status · Addressed to … · age", "Send now" and a
// cancel button in the error colour.
class QueueTile : public QWidget {
    Q_OBJECT
public:
    QueueTile(const DbOutboxEntry &entry, const QDateTime &now, bool zh, std::function<void()> onSendNow,
              std::function<void()> onCancel, QWidget *parent = nullptr);
    qint64 entryId() const { return _entryId; }
    QString titleText() const;
    QString subtitleText() const;
    // Why the entry waits (its last error, or what could not be written down), empty when
    // nothing is known.
    QString reasonText() const;
    QPushButton *sendNowButton() const { return _sendNow; }
    IconButton *cancelButton() const { return _cancel; }

private:
    qint64 _entryId;
    QLabel *_title;
    QLabel *_subtitle;
    QLabel *_reason = nullptr;
    QPushButton *_sendNow;
    IconButton *_cancel;
};

// The content of the send queue sheet: the "pending" entries of the outbox, rebuilt as the
// outbox changes; its list is as tall as its tiles up to the sheet's limit and scrolls beyond.
// `context` is the page that opened it (its message area and router).
class SendQueueSheet : public QWidget {
    Q_OBJECT
public:
    explicit SendQueueSheet(QWidget *context, QWidget *parent = nullptr);

    QList<QueueTile *> tiles() const;
    QString countText() const;
    bool showsEmpty() const;
    QPushButton *viewAllButton() const { return _viewAll; }
    // The scrolling list of tiles.
    QScrollArea *list() const { return _scroll; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void sendNow(const DbOutboxEntry &entry);
    void cancel(const DbOutboxEntry &entry);
    void close();

    QPointer<QWidget> _context;
    ProviderWatcher *_watcher = nullptr;
    QLabel *_count;
    QLabel *_empty;
    QWidget *_listHost;
    QScrollArea *_scroll;
    QVBoxLayout *_listLayout;
    QPushButton *_viewAll;
};
