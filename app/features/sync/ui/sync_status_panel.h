#pragma once

#include <QToolButton>

class ProviderWatcher;

// The toolbar's sync button: a tap syncs every instance (or opens the sync page while a sync
// runs), a long press or a right click opens the sync page. It shows a spinner while mail is
// fetched, a crossed-out cloud when an instance is in trouble, else a cloud with a check.
class SyncStatusButton : public QToolButton {
    Q_OBJECT
public:
    // How long a press is held before it counts as a long press.
    static constexpr int longPressMs = 500;

    explicit SyncStatusButton(QWidget *parent = nullptr);

    bool isBusy() const { return _busy; }
    bool showsTrouble() const { return _trouble; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void tap();
    void openSyncPage();

    ProviderWatcher *_watcher = nullptr;
    bool _busy = false;
    bool _trouble = false;
    bool _longPressed = false;
    int _pressSeq = 0;
};
