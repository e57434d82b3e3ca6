#pragma once

#include <QObject>

#include <memory>

class AppLifecycle;
class QWidget;

// Reports the main window's lifecycle to AppLifecycle: shown again after being hidden or
// minimised → resumed; hidden or minimised → hidden. Focus changes report nothing.
class WindowLifecycleWatcher final : public QObject {
    Q_OBJECT
public:
    WindowLifecycleWatcher(QWidget *window, std::shared_ptr<AppLifecycle> lifecycle);
    ~WindowLifecycleWatcher() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setAway(bool away);

    std::shared_ptr<AppLifecycle> _lifecycle;
    bool _away = false;
};
