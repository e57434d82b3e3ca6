#pragma once

#include "bootstrap/bootstrap_data.h"
#include "core/model/mail_row.h"
#include "core/model/profile.h"
#include "platform/async/clock.h"
#include "platform/state/provider_scope.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QTemporaryDir>

class MemoryPreferenceBackend;

#include <memory>

// An application scope over a temporary database, signed in to the fake orvale server, on a
// fake clock: what the mail lists read.
class ListsWorld {
public:
    // `overrides` are added to those of the start-up data and the clock.
    explicit ListsWorld(std::vector<Override> overrides = {});
    ~ListsWorld();

    struct Member {
        Profile profile;
        qint64 userId = 0;
        qint64 accountId = 0;
    };

    // A server user with one mailbox and a signed-in profile for it, its runtime ready.
    Member addMember(const QString &email);
    // Another mailbox of the member's server user; its account id.
    qint64 addAccount(const Member &member, const QString &email);
    // A mail on the server; its id.
    qint64 serveMail(const Member &member, qint64 accountId, int type = 0, bool starred = false);
    // Stores rows in the cache directly, newest last (creation time follows the id).
    void cache(const QList<MailRow> &rows);
    // A cached row of the member's mailbox with that id.
    static MailRow row(const Member &member, qint64 emailId, qint64 accountId, int type = 0);
    // `count` rows with ids from `firstId` on.
    void cacheMany(const Member &member, qint64 accountId, qint64 firstId, int count, int type = 0);

    // Flushes the scope until `done` holds (database watches arrive asynchronously).
    bool waitFor(const std::function<bool()> &done);

    FakeClock clock;
    FakeOrvaleServer server;
    QTemporaryDir dir;
    std::shared_ptr<MemoryPreferenceBackend> prefsBackend;
    std::shared_ptr<BootstrapData> data;
    std::unique_ptr<ProviderScope> scope;
};
