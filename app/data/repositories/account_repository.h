#pragma once

#include "core/model/mailbox_account.h"
#include "core/model/profile.h"
#include "data/models/user_info.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class CapabilityRepository;
class RuntimeLookup;
struct ProfileApis;

// The mailbox accounts of a profile: read from the server and stored, and the mailbox
// actions (add, remove, set as top, rename). A mailbox with account id 0 is the placeholder
// built from the profile's own address, stored when the server gives no mailbox.
class AccountRepository {
public:
    // Removes the downloaded files of one mail (profile id, mail id).
    using DiskPurge = std::function<QCoro::Task<void>(QString profileId, qint64 emailId)>;

    // One read of the server's mailbox list.
    struct FetchResult {
        QList<MailboxAccount> mailboxes;
        // False when the page cap was reached: more mailboxes may exist.
        bool complete = true;
    };

    static constexpr int pageSize = 30;
    static constexpr int maxPages = 10;

    AccountRepository(std::shared_ptr<AppDatabase> database, std::shared_ptr<RuntimeLookup> registry,
                      std::shared_ptr<CapabilityRepository> capabilities, DiskPurge onDiskPurge = {});
    ~AccountRepository();

    QCoro::Task<QList<MailboxAccount>> of(QString profileId);
    Stream<QList<MailboxAccount>> watch(QString profileId);
    // Reads the list from the server and stores it; never fails with an AppException (the
    // stored list is returned instead). Returns the stored mailboxes afterwards.
    QCoro::Task<QList<MailboxAccount>> refresh(Profile profile);
    // After a sign-in: stores the user's primary mailbox, else the placeholder.
    QCoro::Task<void> seedPrimary(UserInfo user, Profile profile);

    // The mailbox actions do nothing (null) without a live runtime and pass server failures on.
    QCoro::Task<std::optional<MailboxAccount>> add(Profile profile, QString address);
    QCoro::Task<void> remove(Profile profile, qint64 accountId);
    QCoro::Task<void> setAsTop(Profile profile, qint64 accountId);
    // The stored mailbox keeps its old name until the next refresh.
    QCoro::Task<void> setName(Profile profile, qint64 accountId, QString name);

    // Up to ten pages of thirty mailboxes.
    static QCoro::Task<FetchResult> _fetchAll(std::shared_ptr<ProfileApis> runtime);
    // The placeholder mailbox of a profile with an address; none without one.
    static QList<MailboxAccount> _fallbackOnly(const Profile &profile);
    std::shared_ptr<ProfileApis> _readyRuntime(const Profile &profile) const;

private:
    struct Deps;
    static QCoro::Task<QList<MailboxAccount>> refreshOn(std::shared_ptr<Deps> d, Profile profile);

    std::shared_ptr<Deps> _deps;
};
