#pragma once

#include "core/db/tables/outbox_entries_table.h"
#include "extension/ui/kit/buttons.h"

#include <QCoro/QCoroTask>
#include <QPointer>

class ProviderScope;
class QMenu;

// The actions on one outbox entry. Each takes the page it was started from and the scope,
// and returns when done. Result messages go to the message area taken before the send
// starts, so they show also when the page was left meanwhile (Retry reports only while its
// page is still shown).
namespace OutboxActions {
// Sends a scheduled entry at once: "Sent" or "Failed".
QCoro::Task<void> sendNow(QWidget *context, ProviderScope *scope, DbOutboxEntry entry);
// Sends the entry again, asking first when it may already have gone ("unknown"): "Sent" when
// the repository reports it sent, else "Failed".
QCoro::Task<void> retry(QWidget *context, ProviderScope *scope, DbOutboxEntry entry);
// Deletes the entry after a confirmation; no message.
QCoro::Task<void> discard(QWidget *context, ProviderScope *scope, DbOutboxEntry entry);
// The question before deleting: its text, "Delete" in the error colour.
QCoro::Task<bool> confirm(QWidget *context, const QString &message, const QString &actionLabel, bool destructive);
} // namespace OutboxActions

// The three-dot menu of an entry: "Send now" while scheduled, "Retry" unless scheduled or
// sending, "Delete" always. Items are found by their keys ("sendNow", "retry", "discard").
class OutboxEntryMenu : public IconButton {
    Q_OBJECT
public:
    // `page` is the screen the actions report for (tiles are rebuilt under it).
    OutboxEntryMenu(const DbOutboxEntry &entry, const QDateTime &now, bool zh, QWidget *page, QWidget *parent = nullptr);

    QMenu *menu() const { return _menu; }
    QStringList itemKeys() const;
    // Runs the item with that key as a choice in the menu would.
    void trigger(const QString &key);

private:
    DbOutboxEntry _entry;
    QPointer<QWidget> _page;
    QMenu *_menu;
};
