#include "search/search_indexer.h"

#include "search/search_index.h"

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <algorithm>

namespace tavrin {

std::shared_ptr<SearchIndexer> SearchIndexer::create(Options options)
{
    return std::shared_ptr<SearchIndexer>(new SearchIndexer(std::move(options)));
}

SearchIndexer::SearchIndexer(Options options)
    : _options(std::move(options)), _clock(_options.clock ? _options.clock : &Clock::system())
{
}

void SearchIndexer::reportUncaught(std::exception_ptr error) const
{
    if (_options.onUncaught)
        _options.onUncaught(error);
    else
        DebugLog::write(QStringLiteral("全文索引事件处理失败：") + describeError(error));
}

QCoro::Task<void> SearchIndexer::start()
{
    if (!_started) {
        _started = true;
        auto self = shared_from_this();
        startDetached(run(), [self](std::exception_ptr error) { self->reportUncaught(error); });
    }
    auto waiting = _run.future();
    co_await waiting;
}

QCoro::Task<void> SearchIndexer::run()
{
    auto self = shared_from_this();
    bool scanned = false;
    try {
        auto scanning = coldScan();
        co_await scanning;
        scanned = true;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("全文索引构建失败：") + QString::fromUtf8(error.what()));
    }
    // Subscribed even after a failed scan, so new mail is still indexed; the unscanned rest is
    // caught at the next start.
    subscribe();
    if (scanned) {
        try {
            auto reconciling = reconcile();
            co_await reconciling;
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("全文索引构建失败：") + QString::fromUtf8(error.what()));
        }
    }
    self->_run.complete(true);
}

void SearchIndexer::subscribe()
{
    if (_subscribed)
        return;
    _subscribed = true;
    std::weak_ptr<SearchIndexer> weak = weak_from_this();
    _subscription = _options.store->changes().listen([weak](const MailStoreEvent &event) {
        if (auto self = weak.lock())
            self->onEvent(event);
    });
}

QCoro::Task<void> SearchIndexer::yieldToLoop()
{
    auto pause = _clock->sleep(0);
    co_await pause;
}

QCoro::Task<void> SearchIndexer::coldScan()
{
    auto self = shared_from_this();
    const std::optional<QDateTime> previous = _options.index->scanStartedAt();
    _options.index->setScanStartedAt(QDateTime::fromMSecsSinceEpoch(_clock->nowMs()));
    // The scan time is taken first, so mail the cache writes while this waits is newer than it
    // and caught by the next start's refresh when the scan does not reach it.
    if (_options.startAfter) {
        auto waiting = _options.startAfter();
        co_await waiting;
        auto pause = yieldToLoop();
        co_await pause;
    }
    if (previous) {
        auto refreshing = refreshChanged(*previous);
        co_await refreshing;
    }
    auto listing = profileIds();
    const QStringList ids = co_await listing;
    for (const QString &profileId : ids) {
        auto scanning = resumeScan(profileId);
        co_await scanning;
    }
}

QCoro::Task<QStringList> SearchIndexer::profileIds()
{
    auto self = shared_from_this();
    // The store lists them from its own index (the default reads every mail in pages).
    auto listing = _options.store->profileIds();
    QStringList ids = co_await listing;
    co_return ids;
}

QList<IndexEntry> SearchIndexer::changedEntries(const QList<LocalMail> &mails)
{
    QList<IndexEntry> kept;
    for (const LocalMail &mail : mails) {
        IndexEntry entry = IndexEntry::of(mail);
        if (_options.index->storedHash(entry.profileId, entry.emailId) != entry.hash)
            kept.append(std::move(entry));
    }
    return kept;
}

QCoro::Task<void> SearchIndexer::resumeScan(QString profileId)
{
    auto self = shared_from_this();
    qint64 after = _options.index->watermark(profileId);
    while (true) {
        MailPageOptions options;
        options.profileId = profileId;
        auto reading = _options.store->pageAfter(after, profileId, kPageSize, options);
        const QList<LocalMail> page = co_await reading;
        if (page.isEmpty())
            break;
        const QList<IndexEntry> kept = changedEntries(page);
        if (!kept.isEmpty())
            _options.index->putAll(kept);
        after = page.last().emailId;
        _options.index->setWatermark(profileId, after);
        if (page.size() < kPageSize)
            break;
        auto pause = yieldToLoop();
        co_await pause;
    }
}

QCoro::Task<void> SearchIndexer::refreshChanged(QDateTime since)
{
    auto self = shared_from_this();
    auto reading = _options.store->updatedSince(since);
    const QList<LocalMail> mails = co_await reading;
    const QList<IndexEntry> kept = changedEntries(mails);
    if (!kept.isEmpty())
        _options.index->putAll(kept);
}

void SearchIndexer::onEvent(const MailStoreEvent &event)
{
    try {
        if (const auto *upserted = std::get_if<MailUpserted>(&event)) {
            auto self = shared_from_this();
            startDetached(upsert(upserted->profileId, upserted->mailIds),
                          [self](std::exception_ptr error) { self->reportUncaught(error); });
        } else if (const auto *deleted = std::get_if<MailDeleted>(&event)) {
            _options.index->deleteAll(deleted->profileId, deleted->mailIds);
        } else if (const auto *reset = std::get_if<MailStoreReset>(&event)) {
            _options.index->resetProfile(reset->profileId);
        }
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

QCoro::Task<void> SearchIndexer::upsert(QString profileId, QList<qint64> emailIds)
{
    auto self = shared_from_this();
    if (emailIds.isEmpty())
        co_return;
    auto checking = _options.store->existingEmailIds(profileId, emailIds);
    const QSet<qint64> existing = co_await checking;
    // Ids of the event that are gone by now leave the index.
    QList<qint64> gone;
    for (qint64 id : emailIds)
        if (!existing.contains(id))
            gone.append(id);
    if (!gone.isEmpty())
        _options.index->deleteAll(profileId, gone);
    if (existing.isEmpty())
        co_return;

    // Pages of the profile from the smallest id on, until every existing id was read.
    QList<qint64> remaining(existing.cbegin(), existing.cend());
    std::sort(remaining.begin(), remaining.end());
    qint64 after = remaining.first() - 1;
    while (!remaining.isEmpty()) {
        MailPageOptions options;
        options.profileId = profileId;
        auto reading = _options.store->pageAfter(after, profileId, kUpsertPageSize, options);
        const QList<LocalMail> page = co_await reading;
        QList<LocalMail> wanted;
        for (const LocalMail &mail : page) {
            const auto it = std::lower_bound(remaining.begin(), remaining.end(), mail.emailId);
            if (it != remaining.end() && *it == mail.emailId) {
                remaining.erase(it);
                wanted.append(mail);
            }
        }
        const QList<IndexEntry> kept = changedEntries(wanted);
        if (!kept.isEmpty())
            _options.index->putAll(kept);
        if (page.size() < kUpsertPageSize || remaining.isEmpty())
            break;
        // Mail between the pages that the event did not name is skipped.
        after = std::max(page.last().emailId, remaining.first() - 1);
    }
}

QCoro::Task<bool> SearchIndexer::mayHoldGhosts(QString profileId, std::optional<QList<LocalMail>> &recent)
{
    auto self = shared_from_this();
    auto counting = _options.store->mailCount(profileId);
    const std::optional<qint64> cached = co_await counting;
    if (!cached)
        co_return true;
    if (!recent) {
        // The mail the cache wrote since this start's scan began (a second earlier, as the cache
        // keeps whole seconds): after the scan, the only mail that may not be indexed yet.
        const std::optional<QDateTime> scanned = _options.index->scanStartedAt();
        if (!scanned)
            co_return true;
        auto reading = _options.store->updatedSince(scanned->addSecs(-1));
        recent = co_await reading;
    }
    qint64 unindexed = 0;
    for (const LocalMail &mail : *recent)
        if (mail.profileId == profileId && !_options.index->storedHash(profileId, mail.emailId))
            ++unindexed;
    // Indexed = cached - unindexed + rows of gone mail: the counts balance when nothing is gone.
    co_return _options.index->indexedCount(profileId) != *cached - unindexed;
}

QCoro::Task<void> SearchIndexer::reconcile()
{
    auto self = shared_from_this();
    try {
        std::optional<QList<LocalMail>> recent;
        for (const QString &profileId : _options.index->profiles()) {
            // Counts first: the indexed ids are read and looked up in the cache only for a
            // profile whose counts tell that some of its indexed mail is gone.
            auto weighing = mayHoldGhosts(profileId, recent);
            if (!co_await weighing)
                continue;
            const QSet<qint64> ids = _options.index->indexedIds(profileId);
            if (ids.isEmpty())
                continue;
            auto checking = _options.store->existingEmailIds(profileId, QList<qint64>(ids.cbegin(), ids.cend()));
            const QSet<qint64> existing = co_await checking;
            const QSet<qint64> gone = ids - existing;
            if (gone.isEmpty())
                continue;
            QList<qint64> goneIds(gone.cbegin(), gone.cend());
            std::sort(goneIds.begin(), goneIds.end());
            _options.index->deleteAll(profileId, goneIds);
            DebugLog::write(QStringLiteral("全文索引：清掉 ") + profileId + QStringLiteral(" 下 ") +
                            QString::number(goneIds.size()) + QStringLiteral(" 条幽灵行"));
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("全文索引对账失败：") + QString::fromUtf8(error.what()));
    }
}

} // namespace tavrin
