#pragma once

#include "core/model/mailbox_selection.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>

class ProviderWatcher;
class QVBoxLayout;

// The mailbox filter of the aggregate lists as a panel: a row per signed-in profile (ticks all
// its mailboxes) with a row per mailbox under it. Every tap takes effect at once; a tap that
// would leave nothing selected is refused and says so in a tooltip, each time.
class MailboxFilterPanel : public QFrame {
    Q_OBJECT
public:
    explicit MailboxFilterPanel(std::function<void()> onClose, QWidget *parent = nullptr);

    // How often the refusal tooltip was shown.
    int refusalsShown() const { return _refusalsShown; }
    // The rows' titles in order ("profile:" / "box:" prefixed), for tests.
    QStringList rowTitles() const;
    // Taps the row with that title (as rowTitles gives it).
    void tapRow(const QString &title);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void clearRows();

    std::function<void()> _onClose;
    ProviderWatcher *_watcher;
    QVBoxLayout *_rows;
    QWidget *_header;
    QLabel *_hint;
    QLabel *_empty;
    QPushButton *_selectAll;
    int _lastRejections = -1;
    int _refusalsShown = 0;
    QHash<QString, std::function<void()>> _taps;
};

// A mailbox's unread count for the filter panel's rows: "未读 N" / "N unread" in the error
// colour while N is above 0, empty otherwise (always for a profile without mailboxes).
class MailboxUnreadLabel : public QLabel {
    Q_OBJECT
public:
    explicit MailboxUnreadLabel(MailboxFilter mailbox, QWidget *parent = nullptr);

    int count() const { return _count; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    MailboxFilter _mailbox;
    ProviderWatcher *_watcher = nullptr;
    int _count = 0;
};

// The chip in the list header that opens the panel under itself ("已选 N 个邮箱"); pressing
// it again closes the panel, as do Escape and a click elsewhere.
class MailboxFilterHeaderButton : public QPushButton {
    Q_OBJECT
public:
    explicit MailboxFilterHeaderButton(int count, QWidget *parent = nullptr);

    void setCount(int count);
    MailboxFilterPanel *panel() const;
    void openPanel();
    void closePanel();

protected:
    void changeEvent(QEvent *event) override;

private:
    void toggle();

    int _count = 0;
    QPointer<QFrame> _popup;
};
