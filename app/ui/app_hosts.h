#pragma once

#include "features/deeplink/ui/external_link_host.h"
#include "features/shortcuts/ui/mail_shortcut_host.h"
#include "features/update/ui/update_host.h"
#include "ui/pass_through_host.h"

// The application-wide hosts that wrap every screen, outermost first: IconBadgeHost,
// WindowTitleHost, UpdateHost, MailShortcutHost, ExternalLinkHost, NotificationHost. The ones
// declared here show their child and do nothing else yet; each gains its behaviour with the
// subsystem it belongs to (badge, update check, shortcuts, external links, notifications).

class IconBadgeHost : public PassThroughHost {
    Q_OBJECT
public:
    using PassThroughHost::PassThroughHost;
};

class NotificationHost : public PassThroughHost {
    Q_OBJECT
public:
    using PassThroughHost::PassThroughHost;
};
