#pragma once

#include "extension/mail_store.h"
#include "platform/async/completer.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;

namespace tavrin {

class SearchIndex;
struct IndexEntry;

// Keeps the index in step with the mail cache, which it reads only through the seam's
// MailStore. Each start catches up on mail changed since the previous start, scans every
// profile from its watermark, then follows the store's change events and removes index rows of
// mail that no longer exists. A mail whose fingerprint is unchanged is never written again.
//
// Runs on the UI thread, after what `startAfter` waits for; the scans yield to the event loop
// (on the clock) between pages.
class SearchIndexer : public std::enable_shared_from_this<SearchIndexer> {
public:
    static constexpr int kPageSize = 500;
    static constexpr int kUpsertPageSize = 200;

    struct Options {
        std::shared_ptr<MailStore> store;
        std::shared_ptr<SearchIndex> index;
        Clock *clock = nullptr; // the system clock when null
        // Failures while handling one event (the application's crash log in production; the
        // debug log when not given).
        std::function<void(std::exception_ptr)> onUncaught;
        // What the catch-up waits for before it starts (the application's first screen, so
        // that it never competes with the first window and row); nothing when empty.
        std::function<QCoro::Task<void>()> startAfter;
    };

    static std::shared_ptr<SearchIndexer> create(Options options);

    // Runs the indexer once; later calls wait for the same run.
    QCoro::Task<void> start();
    bool isSubscribed() const { return _subscribed; }

    QCoro::Task<void> coldScan();
    QCoro::Task<void> resumeScan(QString profileId);
    QCoro::Task<void> reconcile();

private:
    explicit SearchIndexer(Options options);
    QCoro::Task<void> run();
    QCoro::Task<QStringList> profileIds();
    QCoro::Task<void> refreshChanged(QDateTime since);
    // Whether the profile's indexed mail may hold mail the cache no longer has, told from the
    // counts on both sides and the mail cached since the scan began (read once into `recent`).
    QCoro::Task<bool> mayHoldGhosts(QString profileId, std::optional<QList<LocalMail>> &recent);
    QCoro::Task<void> upsert(QString profileId, QList<qint64> emailIds);
    QCoro::Task<void> yieldToLoop();
    void onEvent(const MailStoreEvent &event);
    void subscribe();
    // Entries of `mails` whose stored fingerprint is missing or differs.
    QList<IndexEntry> changedEntries(const QList<LocalMail> &mails);
    void reportUncaught(std::exception_ptr error) const;

    Options _options;
    Clock *_clock;
    Subscription _subscription;
    bool _started = false;
    bool _subscribed = false;
    Completer<bool> _run;
};

} // namespace tavrin
