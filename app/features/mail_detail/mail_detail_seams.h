#pragma once

#include "core/model/mail_ref.h"
#include "platform/state/provider.h"

#include <functional>

// Withdraws the desktop notification of one mail when the mail is opened (the notification
// service's cancelFor; tests override it to record).
using MailNotificationCancel = std::function<void(const MailRef &)>;
extern const Provider<MailNotificationCancel> mailNotificationCancelProvider;
