#pragma once

#include "platform/channel/standard_codec.h"

#include <QString>

class BinaryMessenger;

// What the window and badge channels may do to the main window.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    // Restores when minimised, shows when hidden, brings to the foreground.
    virtual void showMainWindow() = 0;
    // Saves the placement, makes sure the notification-area icon exists and hides the window.
    virtual void hideToTray() = 0;
    // Sets the caption; only called with a non-empty title.
    virtual void setCaption(const QString &title) = 0;
    // Stores the unread count (0 or more) and redraws the badged icons.
    virtual void setUnreadCount(int count) = 0;
};

namespace HostChannels {
inline constexpr char windowChannel[] = "com.ardelon.tavrinmailpro/window";
inline constexpr char badgeChannel[] = "com.ardelon.tavrinmailpro/badge";

// "showMainWindow", "hideMainWindow", "setWindowTitle"; other names are not implemented.
MethodResult handleWindowCall(HostWindow &window, const MethodCall &call);
// "setBadge" {"count": integer}; other names are not implemented.
MethodResult handleBadgeCall(HostWindow &window, const MethodCall &call);

// The unread count a "setBadge" call carries: a 32-bit integer as is, a larger 64-bit
// integer as 2147483647, anything missing, malformed or below 1 as 0.
int badgeCount(const MethodCall &call);

// Serves both channels on `messenger` for `window`, which must outlive the serving (see
// stopServing).
void serve(BinaryMessenger *messenger, HostWindow *window);
// Stops serving both channels.
void stopServing(BinaryMessenger *messenger);
} // namespace HostChannels
