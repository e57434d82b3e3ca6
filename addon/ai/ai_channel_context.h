#pragma once

#include "account/account_store.h"
#include "ai/ai_channel_copy.h"
#include "ai/ai_usage.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace tavrin {

class AiChannelSettings;
class FirstManagedNotice;
class TavrinAiTransport;

// What the add-on's AI channel views read: the channel settings, the gateway (its remembered
// verdict and the usage list), this device's counters, the first-use note and the account.
struct AiChannelViewsContext {
    std::shared_ptr<AiChannelSettings> channel;
    std::shared_ptr<TavrinAiTransport> gateway;
    std::shared_ptr<AiUsageCounters> usage;
    std::shared_ptr<FirstManagedNotice> notice;
    std::function<bool()> isSignedIn;
    // Emits changed() on every sign-in, sign-out and refresh (the account store); may be null.
    QPointer<AccountStore> account;
    // The texts' language (the system's when empty).
    std::function<AiChannelCopy()> copy;

    AiChannelCopy texts() const { return copy ? copy() : AiChannelCopy::forSystem(); }
    bool signedIn() const { return isSignedIn && isSignedIn(); }
    // Whether the managed channel serves this run: as decided at the first transport request,
    // else signed in without the older own-key preference at start.
    bool managedEffective() const;
};

} // namespace tavrin
