#pragma once

#include "features/deeplink/ui/external_link_host.h"
#include "features/shortcuts/ui/mail_shortcut_host.h"
#include "features/update/ui/update_host.h"
#include "ui/notification_host.h"
#include "ui/pass_through_host.h"

// The application-wide hosts that wrap every screen, outermost first: IconBadgeHost,
// WindowTitleHost, UpdateHost, MailShortcutHost, ExternalLinkHost, NotificationHost.
