#pragma once

#include <QString>

#include <optional>

// What a location tells other screens (sidebar, home menu, settings) about the mail list it
// shows. Both accept "/mail/<profile id>" with an optional mail id segment; the node "all"
// names no single instance.

struct PinnedMailbox {
    qint64 accountId = 0;
    QString profileId;
    bool operator==(const PinnedMailbox &) const = default;
};

// The mailbox the location pins with its "account" key (an integer of 0 or more), or none.
std::optional<PinnedMailbox> pinnedMailboxOf(const QString &location);
// The instance whose whole mail the location shows (no "account" key at all), or none.
std::optional<QString> instanceNodeOf(const QString &location);
