#pragma once

#include "features/settings/ui/sections/watched_section.h"

#include <functional>

// "Fetching": how often mail is fetched and whether full bodies are fetched ahead.
class PollingSection : public WatchedSection {
    Q_OBJECT
public:
    explicit PollingSection(QWidget *parent = nullptr);

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;
};

// "Notifications": the notification switch (which also pauses and resumes scheduled
// fetching), the in-app banner, the background push entry and the extensions' blocks.
class NotificationsSection : public WatchedSection {
    Q_OBJECT
public:
    explicit NotificationsSection(std::function<void()> openPush, QWidget *parent = nullptr);

    // What the notification switch does: stores the value, pauses or resumes fetching and
    // registers or cancels the background task.
    void setNotifications(bool on);

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;

private:
    std::function<void()> _openPush;
};
