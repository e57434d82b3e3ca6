/*
 * Turns stored sync states into server totals for each profile and scope, keeps unread counts by
 * mailbox, and asks the server again for totals that are missing or old. The totals of each
 * signed-in profile arrive as a stream and are gathered into one map, which the single-value
 * lookups read. MailboxTotalsProbe decides from the same stored totals what to ask for, and
 * returns no numbers to its caller.
 */
#include "providers/mailbox_totals.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "data/repositories/email_repository.h"
#include "platform/async/clock.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/provider_streams.h"
#include "providers/sync_controller.h"

#include <vector>

// Covers both fields that operator== compares, because account ids alone need not differ between
// profiles.
size_t qHash(const MailboxKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.accountId, key.profileId);
}

const StreamProviderFamily<ScopeTotals, QString> profileMailboxTotalsProvider{
    "profileMailboxTotalsProvider", [](Ref &ref, const QString &profileId) {
        auto states = ref.watch(databaseProvider)->mailDao().watchSyncStatesOfProfile(profileId);
        return mapStream<ScopeTotals>(ref, states, [](const QHash<QString, DbSyncState> &byScope) {
            ScopeTotals totals;
            // The time decides, not the number: a scope measured at 0 mails stays in with total 0,
            // while one without a time is dropped. Lookups can so tell an empty mailbox from an
            // unmeasured one.
            for (auto it = byScope.cbegin(); it != byScope.cend(); ++it)
                if (it->remoteTotalAt)
                    totals.insert(it.key(), ScopeTotal{*it->remoteTotalAt, it->remoteTotal});
            return totals;
        });
    }};

const Provider<QHash<QString, ScopeTotals>> mailboxTotalsMapProvider{
    "mailboxTotalsMapProvider", [](Ref &ref) {
        QHash<QString, ScopeTotals> map;
        for (const auto &profile : ref.watch(activeProfilesProvider)) {
            const auto totals = ref.watch(profileMailboxTotalsProvider(profile.id));
            // A profile whose stream failed or has no value yet still gets an entry, an empty one,
            // so it does not hold back the totals of the others.
            map.insert(profile.id, totals.hasError() ? ScopeTotals() : totals.valueOr({}));
        }
        return map;
    }};

namespace {

// A missing profile and a missing scope give the same answer, none; a stored 0 comes back as 0.
std::optional<qint64> totalOf(const QHash<QString, ScopeTotals> &map, const QString &profileId, const QString &scope)
{
    const auto profile = map.constFind(profileId);
    if (profile == map.constEnd())
        return std::nullopt;
    const auto total = profile->constFind(scope);
    return total == profile->constEnd() ? std::nullopt : std::optional<qint64>(total->total);
}

} // namespace

const ProviderFamily<std::optional<qint64>, MailboxKey> mailboxTotalProvider{
    "mailboxTotalProvider", [](Ref &ref, const MailboxKey &key) -> std::optional<qint64> {
        const auto map = ref.watch(mailboxTotalsMapProvider);
        if (key.accountId == 0)
            return std::nullopt;
        // The same scope key that ensure checks, so the number shown here is the one whose age
        // decides about a new probe.
        return totalOf(map, key.profileId, EmailRepository::mailboxScope(key.accountId, 0));
    }};

const ProviderFamily<std::optional<qint64>, QString> instanceTotalProvider{
    "instanceTotalProvider", [](Ref &ref, const QString &profileId) {
        return totalOf(ref.watch(mailboxTotalsMapProvider), profileId, EmailRepository::aggregateScope(0));
    }};

const StreamProvider<QHash<QString, QHash<qint64, int>>> mailboxUnreadMapProvider{
    "mailboxUnreadMapProvider",
    [](Ref &ref) { return ref.watch(databaseProvider)->mailDao().watchUnreadByMailbox(); }};

const ProviderFamily<int, MailboxKey> mailboxUnreadProvider{
    "mailboxUnreadProvider", [](Ref &ref, const MailboxKey &key) {
        // Each step falls back to an empty or zero value, so an unknown profile or account reads
        // as 0 unread. Unlike the totals, 0 here does not prove that anything was counted.
        return ref.watch(mailboxUnreadMapProvider).valueOr({}).value(key.profileId).value(key.accountId, 0);
    }};

QCoro::Task<void> MailboxTotalsProbe::ensure(QList<MailboxFilter> boxes, Profile profile)
{
    // Holds the object until the coroutine ends; the frame itself has only a bare this pointer
    // across the suspensions.
    auto self = shared_from_this();
    const auto online = _ref.read(onlineProvider);
    // Only a settled answer of offline stops the work. While the state is loading or unknown the
    // probes are tried.
    if (online.hasValue() && !online.isLoading() && !*online.valueOrNull())
        co_return; // known to be offline
    const ScopeTotals totals = _ref.read(profileMailboxTotalsProvider(profile.id)).valueOr({});
    const QDateTime now = _ref.read(syncClockProvider)->nowUtc();
    QList<qint64> candidates;
    for (const auto &box : boxes) {
        if (box.accountId == 0)
            continue;
        const auto stored = totals.constFind(EmailRepository::mailboxScope(box.accountId, 0));
        // With 600 seconds, a total measured at 12:00:00 is asked for again from 12:10:00 on. A
        // time ahead of the clock gives a negative age and counts as fresh.
        if (stored == totals.constEnd() || stored->at.msecsTo(now) >= maxAgeSecs * 1000)
            candidates << box.accountId;
    }
    // Seven candidates run as groups of 3, 3 and 1, and a group starts only when the one before it
    // has ended.
    for (qsizetype start = 0; start < candidates.size(); start += groupSize) {
        std::vector<QCoro::Task<void>> group;
        // QCoro tasks start when called, so the whole group is under way before the first is
        // awaited below.
        for (qsizetype i = start; i < std::min<qsizetype>(start + groupSize, candidates.size()); ++i)
            group.push_back(probe(profile, candidates[i]));
        for (auto &running : group)
            co_await running;
        // Once the scope is no longer current, no further group starts; the group already running
        // was awaited to its end.
        if (!_ref.isCurrent())
            co_return;
    }
}

QCoro::Task<void> MailboxTotalsProbe::probe(Profile profile, qint64 accountId)
{
    auto self = shared_from_this();
    const QString key = profile.id + QLatin1Char('/') + QString::number(accountId);
    if (_running.contains(key))
        co_return; // a probe of this mailbox runs
    // Entered before the first suspension, so an overlapping ensure finds the key and skips this
    // mailbox instead of waiting for it.
    _running.insert(key);
    try {
        auto emails = _ref.read(emailRepositoryProvider);
        auto probing = emails->probeMailboxTotal(accountId, profile, false, 0);
        co_await probing;
    } catch (...) {
        // The mailbox keeps its last total; the next ensure tries again.
    }
    // Reached after success and failure alike, since the catch lets nothing through. A key left
    // behind would block this mailbox for the life of the object.
    _running.remove(key);
}

const Provider<std::shared_ptr<MailboxTotalsProbe>> mailboxTotalsProbeProvider{
    "mailboxTotalsProbeProvider", [](Ref &ref) { return std::make_shared<MailboxTotalsProbe>(ref); }};
