/*
 * Keeps a profile's mailboxes in the local database and brings them in line with the server. Reads
 * come from the database; changes go to the server first, through the profile's live runtime, and
 * do nothing when there is none. `refresh` is the central path: fetch the pages, record whether
 * listing is permitted, merge the rows, prune if the listing was complete, then return what is
 * stored.
 */
#include "data/repositories/account_repository.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/error/app_exception.h"
#include "data/api/account_api.h"
#include "data/api/profile_apis.h"
#include "data/repositories/capability_repository.h"
#include "instance/runtime_lookup.h"

#include <QSet>

// The state that running calls share. Coroutines copy the pointer to it, so a suspended call can
// finish after the repository is destroyed. `dao` is built on the database and declared last, so
// it is destroyed first.
struct AccountRepository::Deps {
    std::shared_ptr<AppDatabase> database;
    // May be null, which counts as having no live runtime.
    std::shared_ptr<RuntimeLookup> registry;
    std::shared_ptr<CapabilityRepository> capabilities;
    // May be empty; `remove` then skips the disk step.
    DiskPurge onDiskPurge;
    std::unique_ptr<ProfileDao> dao;
};

AccountRepository::AccountRepository(std::shared_ptr<AppDatabase> database, std::shared_ptr<RuntimeLookup> registry,
                                     std::shared_ptr<CapabilityRepository> capabilities, DiskPurge onDiskPurge)
    : _deps(std::make_shared<Deps>())
{
    _deps->database = std::move(database);
    _deps->registry = std::move(registry);
    _deps->capabilities = std::move(capabilities);
    _deps->onDiskPurge = std::move(onDiskPurge);
    // Needs the database pointer set above and dereferences it, so the database must not be null.
    _deps->dao = std::make_unique<ProfileDao>(*_deps->database);
}

AccountRepository::~AccountRepository() = default;

QCoro::Task<QList<MailboxAccount>> AccountRepository::of(QString profileId)
{
    auto d = _deps;
    auto reading = d->dao->mailboxesOf(profileId);
    auto mailboxes = co_await reading;
    co_return mailboxes;
}

Stream<QList<MailboxAccount>> AccountRepository::watch(QString profileId)
{
    return _deps->dao->watchMailboxes(profileId);
}

std::shared_ptr<ProfileApis> AccountRepository::_readyRuntime(const Profile &profile) const
{
    return _deps->registry ? _deps->registry->liveRuntime(profile.id) : nullptr;
}

QList<MailboxAccount> AccountRepository::_fallbackOnly(const Profile &profile)
{
    if (profile.email.isEmpty())
        return {};
    MailboxAccount placeholder;
    placeholder.accountId = 0;
    placeholder.email = profile.email;
    placeholder.name = profile.userName;
    return {placeholder};
}

// Reads the listing page by page, passing the last row's sort and account id on as the position to
// continue from. A short page ends it: with a page size of 2, five mailboxes arrive as 2, 2 and 1.
// The loop stops after `maxPages`, so a server that keeps sending full pages cannot hold it
// forever.
QCoro::Task<AccountRepository::FetchResult> AccountRepository::_fetchAll(std::shared_ptr<ProfileApis> runtime)
{
    FetchResult result;
    auto api = runtime->accountApi;
    std::optional<int> lastSort;
    std::optional<qint64> lastAccountId;
    for (int page = 0; page < maxPages; ++page) {
        auto reading = api->list(pageSize, lastSort, lastAccountId);
        const QList<MailboxAccount> mailboxes = co_await reading;
        // Reached after full pages when the total is an exact multiple of the page size.
        if (mailboxes.isEmpty())
            co_return result;
        result.mailboxes.append(mailboxes);
        if (mailboxes.size() < pageSize)
            co_return result;
        lastSort = mailboxes.last().sort;
        lastAccountId = mailboxes.last().accountId;
    }
    // Every page was full: the server may hold more than were read.
    result.complete = false;
    co_return result;
}

QCoro::Task<QList<MailboxAccount>> AccountRepository::refresh(Profile profile)
{
    return refreshOn(_deps, std::move(profile));
}

// Works on the shared state alone, so `refresh` and `setAsTop` can both use it. Without a live
// runtime, or after a failure other than a denial, the stored rows come back as they were.
QCoro::Task<QList<MailboxAccount>> AccountRepository::refreshOn(std::shared_ptr<Deps> d, Profile profile)
{
    auto runtime = d->registry ? d->registry->liveRuntime(profile.id) : nullptr;
    if (!runtime) {
        auto reading = d->dao->mailboxesOf(profile.id);
        auto stored = co_await reading;
        co_return stored;
    }

    QList<MailboxAccount> list;
    bool complete = false;
    // The handlers below only set flags, because C++ does not allow co_await inside a catch block;
    // the database work they call for follows after it.
    bool denied = false;
    bool unchanged = false;
    try {
        auto fetching = _fetchAll(runtime);
        const FetchResult fetched = co_await fetching;
        list = fetched.mailboxes;
        complete = fetched.complete;
        // A listing that was answered proves the query is permitted, so the flag is recorded now.
        // This is still inside the try: a failure here can also end as `unchanged`, and the
        // fetched list is then not written.
        auto reading = d->capabilities->of(profile.id);
        InstanceCapabilities caps = co_await reading;
        caps = caps.withFlag(CapabilityFlag::accountQuery, ProbeState::available);
        auto saving = d->capabilities->save(profile.id, caps);
        co_await saving;
    } catch (const ApiException &e) {
        // These two codes are taken as a refusal of the listing itself; other codes say nothing
        // about it and leave the capability alone.
        if (e.code() == 403 || e.code() == 501)
            denied = true;
        else
            unchanged = true;
    } catch (const AppException &) {
        unchanged = true;
    }
    if (unchanged) {
        auto reading = d->dao->mailboxesOf(profile.id);
        auto stored = co_await reading;
        co_return stored;
    }
    if (denied) {
        list = _fallbackOnly(profile);
        complete = false;
        auto noting = d->capabilities->noteDenied(profile.id, CapabilityFlag::accountQuery);
        co_await noting;
    }
    if (list.isEmpty()) {
        // No mailbox from the server: the placeholder stands in, and nothing stored is taken
        // away on the strength of an empty answer.
        list = _fallbackOnly(profile);
        complete = false;
    }
    // Still empty when the profile has no address either, and then nothing is written.
    if (!list.isEmpty()) {
        auto writing = d->dao->upsertMailboxes(profile.id, list);
        co_await writing;
        // Mailboxes missing from a partial listing may sit on unread pages, so only a complete one
        // may prune. With 1, 2 and 3 stored and 1 and 3 listed, the set is {1, 3} and 2 is the one
        // to go.
        if (complete) {
            QSet<qint64> listed;
            for (const auto &mailbox : list)
                if (mailbox.accountId > 0)
                    listed.insert(mailbox.accountId);
            auto pruning = d->dao->removeMailboxesNotIn(profile.id, listed);
            co_await pruning;
        }
    }
    // Read back instead of returning `list`, since rows from earlier refreshes may still be stored
    // beside the new ones.
    auto reading = d->dao->mailboxesOf(profile.id);
    auto stored = co_await reading;
    co_return stored;
}

QCoro::Task<void> AccountRepository::seedPrimary(UserInfo user, Profile profile)
{
    auto d = _deps;
    const QJsonValue account = user.account ? QJsonValue(*user.account) : QJsonValue();
    const auto primary = MailboxAccount::fromLoginUserInfo(account);
    QList<MailboxAccount> seed;
    if (primary)
        seed << *primary;
    else
        seed = _fallbackOnly(profile);
    if (seed.isEmpty())
        co_return;
    auto writing = d->dao->upsertMailboxes(profile.id, seed);
    co_await writing;
}

// An empty result means either no live runtime or an answer without a mailbox; a failed request
// throws instead. The row is stored only after the server has returned it.
QCoro::Task<std::optional<MailboxAccount>> AccountRepository::add(Profile profile, QString address)
{
    auto d = _deps;
    auto runtime = _readyRuntime(profile);
    if (!runtime)
        co_return std::nullopt;
    auto api = runtime->accountApi;
    auto adding = api->add(address);
    const std::optional<MailboxAccount> added = co_await adding;
    if (!added)
        co_return std::nullopt;
    auto writing = d->dao->upsertMailboxes(profile.id, {*added});
    co_await writing;
    std::optional<MailboxAccount> result = added;
    co_return result;
}

QCoro::Task<void> AccountRepository::remove(Profile profile, qint64 accountId)
{
    auto d = _deps;
    auto runtime = _readyRuntime(profile);
    if (!runtime)
        co_return;
    auto api = runtime->accountApi;
    auto removing = api->remove(accountId);
    // The server goes first: if this throws, the local mails and files are still there.
    co_await removing;
    // The purge reports the ids of the mails it removed, and the disk step below needs them to
    // find each mail's files.
    auto purging = d->database->mailDao().purgeMailbox(profile.id, accountId);
    const QList<qint64> removed = co_await purging;
    if (!d->onDiskPurge)
        co_return;
    for (const qint64 emailId : removed) {
        auto cleaning = d->onDiskPurge(profile.id, emailId);
        co_await cleaning;
    }
}

QCoro::Task<void> AccountRepository::setAsTop(Profile profile, qint64 accountId)
{
    auto d = _deps;
    auto runtime = _readyRuntime(profile);
    if (!runtime)
        co_return;
    auto api = runtime->accountApi;
    auto moving = api->setAsTop(accountId);
    co_await moving;
    // The new order is read back from the server, not worked out locally.
    auto refreshing = refreshOn(d, profile);
    co_await refreshing;
}

// Changes the name on the server only; the stored row is not touched here and takes the new name
// from a later refresh.
QCoro::Task<void> AccountRepository::setName(Profile profile, qint64 accountId, QString name)
{
    auto runtime = _readyRuntime(profile);
    if (!runtime)
        co_return;
    auto api = runtime->accountApi;
    auto renaming = api->setName(accountId, name);
    co_await renaming;
}
