#pragma once

#include "host_texts.h"

#include <QIcon>
#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The notification-area icon: the product icon (badged while there is unread mail), a
// tooltip with the unread count, a click that opens the main window and a two-item menu
// (open, quit). Created the first time the window is hidden; stays until the client quits.
//
// Where the desktop has no notification area the icon simply is not seen; the window is
// still hidden on close and a new start of the program brings it back.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(HostLanguage language, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Wants the icon in the notification area and updates it.
    void show();
    // Takes the icon out of the notification area.
    void remove();
    bool isShown() const { return _shown; }

    // Negative counts are 0. Changes the icon (badged or plain) and the tooltip.
    void setUnreadCount(int count);
    int unreadCount() const { return _unreadCount; }

    QString toolTip() const;
    QIcon icon() const;
    QAction *openAction() const { return _openAction; }
    QAction *quitAction() const { return _quitAction; }
    QMenu *menu() const { return _menu; }

signals:
    void openRequested();
    void quitRequested();

private:
    void update();

    HostLanguage _language;
    QSystemTrayIcon *_tray;
    QMenu *_menu;
    QAction *_openAction;
    QAction *_quitAction;
    QIcon _plainIcon;
    QIcon _badgedIcon;
    int _unreadCount = 0;
    bool _shown = false;
};
