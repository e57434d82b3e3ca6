#pragma once

#include "ui/pass_through_host.h"

#include <functional>
#include <memory>

class DesktopShell;
class ProviderWatcher;

// Shows its child unchanged; after its first frame it starts the automatic update check when
// one is due, and announces a newer release once (also across restarts) with a message that
// stays until the user acts: "Download" opens the https address in the browser (nothing is
// downloaded or run by the client), "View" leads to the settings.
class UpdateHost : public PassThroughHost {
    Q_OBJECT
public:
    struct Options {
        std::function<void(const QString &location)> go; // the router's "go"
        std::shared_ptr<DesktopShell> desktop;            // the system's when null
    };

    explicit UpdateHost(QWidget *child, QWidget *parent = nullptr);
    UpdateHost(QWidget *child, Options options, QWidget *parent = nullptr);

    void setNavigator(std::function<void(const QString &location)> go);

private:
    void start();
    void scheduleAnnouncement();
    void announce();

    Options _options;
    ProviderWatcher *_watcher = nullptr;
    bool _announcementScheduled = false;
};
