#pragma once

#include "data/models/mail_ref.h"
#include "platform/state/provider.h"

#include <functional>

// Withdraws the desktop notification of one mail when the mail is opened. The notification
// service replaces this provider's value; until it exists there is nothing to withdraw and the
// default does nothing.
using MailNotificationCancel = std::function<void(const MailRef &)>;
inline const Provider<MailNotificationCancel> mailNotificationCancelProvider{
    "mailNotificationCancelProvider", [](Ref &) { return MailNotificationCancel([](const MailRef &) {}); }};
