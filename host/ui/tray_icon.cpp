#include "ui/tray_icon.h"

#include "app_icon.h"

#include <QAction>
#include <QLoggingCategory>
#include <QMenu>
#include <QSystemTrayIcon>

Q_LOGGING_CATEGORY(lcTray, "lettra.host.tray")

namespace {
const QList<int> trayIconSizes = {16, 22, 24, 32, 48, 64};
}

TrayIcon::TrayIcon(HostLanguage language, QObject *parent)
    : QObject(parent), _language(language), _tray(new QSystemTrayIcon(this)), _menu(new QMenu()),
      _plainIcon(AppIcon::badgedIcon(0, trayIconSizes))
{
    _openAction = _menu->addAction(HostTexts::openMenuText(language));
    _menu->addSeparator();
    _quitAction = _menu->addAction(HostTexts::quitMenuText(language));
    connect(_openAction, &QAction::triggered, this, &TrayIcon::openRequested);
    connect(_quitAction, &QAction::triggered, this, &TrayIcon::quitRequested);
    _tray->setContextMenu(_menu);
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit openRequested();
    });
}

TrayIcon::~TrayIcon()
{
    remove();
    delete _menu;
}

void TrayIcon::show()
{
    if (!_shown && !QSystemTrayIcon::isSystemTrayAvailable())
        qCInfo(lcTray) << "no notification area on this desktop; start the program again to show the window";
    _shown = true;
    update();
}

void TrayIcon::remove()
{
    _shown = false;
    _tray->hide();
}

void TrayIcon::setUnreadCount(int count)
{
    const int c = qMax(0, count);
    if (c == _unreadCount)
        return;
    _unreadCount = c;
    _badgedIcon = c > 0 ? AppIcon::badgedIcon(c, trayIconSizes) : QIcon();
    update();
}

QString TrayIcon::toolTip() const
{
    return HostTexts::trayTooltip(_unreadCount, _language);
}

QIcon TrayIcon::icon() const
{
    return _badgedIcon.isNull() ? _plainIcon : _badgedIcon;
}

void TrayIcon::update()
{
    _tray->setIcon(icon());
    _tray->setToolTip(toolTip());
    if (_shown)
        _tray->show();
}
