#pragma once

#include "platform/async/subscription.h"
#include "ui/pass_through_host.h"

#include <QUrl>

#include <functional>
#include <vector>

class AppExtensionRegistry;

// Shows its child unchanged and takes the links the system hands to the running application:
// it listens to every extension's link stream, asks the extensions in registration order
// which location a link belongs to (the first answer wins), shows the main window and goes
// there. A link nobody claims is logged by scheme, host and path only (its query and
// fragment may carry sign-in codes) and dropped.
class ExternalLinkHost : public PassThroughHost {
    Q_OBJECT
public:
    struct Options {
        std::function<void(const QString &location)> go; // the router's "go"
        std::function<void()> showWindow;                 // the window channel's "showMainWindow"
        AppExtensionRegistry *registry = nullptr;         // the process-wide one when null
    };

    explicit ExternalLinkHost(QWidget *child, QWidget *parent = nullptr);
    ExternalLinkHost(QWidget *child, Options options, QWidget *parent = nullptr);
    ~ExternalLinkHost() override;

    void setNavigation(std::function<void(const QString &)> go, std::function<void()> showWindow);
    int subscriptionCount() const { return int(_subscriptions.size()); }

    // Handles one link as if an extension's stream delivered it.
    void open(const QUrl &link);

private:
    Options _options;
    std::vector<Subscription> _subscriptions;
};

// The link as it may be logged: scheme, host, port and path; no user, query or fragment.
QString loggableLink(const QUrl &link);
