#pragma once

#include "core/model/mail_list_query.h"
#include "core/model/mail_list_rows.h"
#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/model/mailbox_selection.h"
#include "platform/async/cancel_token.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/ref.h"
#include "platform/state/stream_provider.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The number of cached rows a list shows: 200 at first, growing as the user scrolls.
class MailListWindowController : public Notifier<int> {
public:
    static constexpr int initialRows = 200;
    static constexpr int revealStep = 50;

    explicit MailListWindowController(const MailListQuery &) {}
    int build(Ref &ref) override;
    // Shows `by` more rows; nothing for 0 or less.
    void revealMore(int by = revealStep);
};
extern const NotifierProviderFamily<MailListWindowController, MailListQuery> mailListWindowProvider;

// The rows of a list from the cache, newest first, at most the window's count. An unread-only
// list keeps the mail open in the detail pane after it was read. A window grown reads only the
// rows after the last one shown and hands on the list with them appended (its pages shared);
// a write to the mails reads the window again, keeping the pages that did not change.
extern const StreamProviderFamily<MailListRows, MailListQuery> mailListProvider;

// Refreshes one list and loads older mail when the user reaches its end. The view reads
// hasMore and busy after its own calls; nothing is notified when they change.
class MailListController : public std::enable_shared_from_this<MailListController> {
public:
    // Only the provider makes controllers; `ref` reads the scope's providers.
    MailListController(Ref ref, MailListQuery query);

    const MailListQuery &query() const { return _query; }
    // Older mail of this list may exist on the server.
    bool hasMore() const { return _hasMore; }
    // A load-more, a starred page or an aggregate sync pass is running.
    bool busy() const { return _busy; }

    // Syncs now (the list's profile, or every one), then measures the server total again.
    // Errors of the sync reach the caller.
    QCoro::Task<void> refresh();
    // Shows more cached rows, or loads older mail from the server. `retryExhausted` asks the
    // server again even when the list seemed complete. Does nothing while a load runs.
    QCoro::Task<void> loadMore(bool retryExhausted = false);
    // The cache holds more rows for this list than the window shows.
    QCoro::Task<bool> cachedBeyondWindow();

    // Started by the provider: reads the stored backfill state and the server total.
    void hydrate();

    // How old a stored server total may be before it is measured again.
    static constexpr qint64 totalMaxAgeSecs = 600;

private:
    struct StarRun {
        std::optional<qint64> cursor; // the smallest id the star list answered in this run
        bool exhausted = false;
    };

    bool alive() const { return _ref.isCurrent(); }
    int window() const;
    void reveal(int by);
    QCoro::Task<int> cachedCount();
    QCoro::Task<void> hydrateNow();
    QCoro::Task<void> refreshServerTotal(bool force);
    // Reveals 50 more cached rows when the window hides some; otherwise, unless the list is
    // exhausted (and no retry is asked for), runs `load` (whether more may follow) and then
    // shows every row cached by then.
    QCoro::Task<void> revealOrLoad(bool retryExhausted, std::function<QCoro::Task<bool>()> load);
    QCoro::Task<void> loadOlderOfBox(bool retryExhausted);
    QCoro::Task<bool> loadStarLists(QStringList profileIds, bool retryExhausted);
    QCoro::Task<void> loadStarredPages(bool retryExhausted);
    // An aggregate list: more cached rows, else one older page of each of its mailboxes that
    // may still hold older mail (every signed-in instance's received mail for the combined
    // Inbox), one after the other; once all of them are exhausted, a sync pass of its profiles.
    QCoro::Task<void> loadAggregate(bool retryExhausted);
    QCoro::Task<bool> loadOlderOfAggregate(bool retryExhausted);
    QList<MailboxFilter> aggregateBoxes() const;
    QCoro::Task<void> syncProfiles();
    QStringList starredProfiles() const;

    Ref _ref;
    MailListQuery _query;
    bool _hasMore = true;
    bool _busy = false;
    CancelToken _token;
    QHash<QString, StarRun> _starRuns;
    // Mailboxes of an aggregate list ("profile/account") whose older mail is all cached.
    QSet<QString> _aggregateDone;
};
extern const ProviderFamily<std::shared_ptr<MailListController>, MailListQuery> mailListControllerProvider;

// Every signed-in profile's stored mailboxes, in profile order (empty while loading).
extern const Provider<MailboxesByProfile> allMailboxesByProfileProvider;
// The mailbox filter of the aggregate lists, resolved from every mailbox and the saved
// preference "tm_mailbox_filter". It is resolved again when MailboxFilterDraft saves.
extern const Provider<MailboxSelection> mailboxFilterSelectionProvider;

// The mailbox filter as the filter panel edits it. A change that would leave nothing selected
// is refused: the refused value (marked rejected, its counter raised) becomes the state and
// nothing is saved. Any other change is saved at once and the state follows the saved filter.
class MailboxFilterDraft : public Notifier<MailboxSelection> {
public:
    MailboxSelection build(Ref &ref) override;

    void toggle(const MailboxFilter &mailbox);
    void toggleProfile(const QString &profileId);
    void selectAll();

private:
    void apply(const MailboxSelection &next);
    void write(const std::optional<QList<MailboxFilter>> &value);
};
extern const NotifierProvider<MailboxFilterDraft> mailboxFilterDraftProvider;

// The references of rows, in order.
QList<MailRef> refsOf(const QList<MailRow> &rows);
QList<MailRef> refsOf(const MailListRows &rows);
