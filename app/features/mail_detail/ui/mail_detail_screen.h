#pragma once

#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/ai/mail_action.h"
#include "features/mail_detail/mail_detail_model.h"
#include "features/compose/compose_mode.h"
#include "ui/screen_navigation.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ProviderScope;
class MailImageCache;
class ProviderWatcher;
class QAbstractButton;
class QLabel;
class QMenu;
class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;

// One mail of one instance: as a page of its own, or embedded in the reading pane (with a
// close action), where it goes on to show the next mail selected (showMail). Opening it withdraws the mail's notification, finds the mail when it is not
// stored, opens it (marking it read and completing the body) and fetches a missing body or
// attachments on the spot; it holds the mail as the previewed one while shown. All data comes
// from providers (the list's row of a clicked mail stands in until the stored row is read); the
// screen keeps no copy of the mail.
class MailDetailScreen : public QWidget {
    Q_OBJECT
public:
    MailDetailScreen(QString profileId, qint64 emailId, bool embedded, std::function<void()> onClose,
                     ScreenNavigation navigation, QWidget *parent = nullptr);
    ~MailDetailScreen() override;

    // The row a list shows for the mail it is about to open: a detail of that mail built within
    // the next second shows it until the stored row is read, so the mail is on screen from the
    // detail's first frame. One row is held; a newer one replaces it.
    static void seedRow(const MailRow &row);
    // What a list does as it opens one of its rows: seeds the detail with the row and starts
    // preparing its stored body on the worker, so both are ready as early as they can be.
    // `context` gives the language and theme the body is prepared for.
    static void prepareOpening(const QWidget *context, ProviderScope &scope, const MailRow &row);

    // The detail is closed to show no mail: it lets go of its mail (the preview hold, what it
    // watches, an opening under way, the dock) and empties its page, and shows nothing more
    // until showMail gives it a mail again.
    void retire();
    // Shows `mail` instead, as a new detail of it would: its row (or the list's seeded row), its
    // bar, its opening and sync. The page and the bar are kept; only what differs is built.
    bool showMail(const MailRef &mail);

    MailRef mail() const { return {_profileId, _emailId}; }
    // The mail's page (built with the first mail shown).
    MailDetailContent *content() const;
    // The suggestion dock under the body, or null while it is closed for this mail.
    QWidget *suggestDock() const { return _dock; }
    // The bar's buttons by object name ("detail-reply", "detail-star", "detail-menu", ...).
    QAbstractButton *actionButton(const QString &objectName) const;
    QStringList actionNames() const;
    // The entries the bar's menu offers now, by object name.
    QStringList menuEntryNames() const;
    void triggerMenuEntry(const QString &objectName);
    // The context menu of the reading area as it would open (the caller owns it).
    QMenu *buildContextMenu(bool withTextEntries = true);
    bool isNotFound() const { return _notFound; }
    bool openingDone() const { return _openingDone; }
    // The image cache of this screen's body (shared with its image viewer).
    MailImageCache *imageCache() const { return _imageCache; }

signals:
    void openingFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    // Holds the mail as the previewed one and opens it, after the current frame.
    void scheduleOpening();
    void rebuildBar(const std::optional<MailRow> &row);
    void syncDock();
    void placeDock();
    void openSuggestions();
    void pickSuggestion(const SuggestionChoice &choice);
    QCoro::Task<void> openOnce();
    QCoro::Task<void> ensureSynced();
    void compose(ComposeMode mode);
    void toggleStar();
    void toggleRead();
    void confirmDelete();
    void deleteThroughRunner();
    void afterDelete();
    // Closes the detail (afterDelete) once the mail it shows now is deleted.
    std::function<void()> closeAfterDelete();
    void showFailure(std::exception_ptr failure);
    bool collapsed() const;
    ScreenNavigation navigation() const;
    std::optional<MailRow> currentRow() const;
    void openAttachment(const MailAttachment &attachment);

    QString _profileId;
    qint64 _emailId;
    bool _embedded;
    std::function<void()> _onClose;
    ScreenNavigation _navigation;
    ProviderWatcher *_watcher;
    MailImageCache *_imageCache;
    QWidget *_bar;
    QHBoxLayout *_barLayout;
    QLabel *_title;
    QStackedWidget *_stack;
    QWidget *_loading;
    QLabel *_notFoundLabel;
    MailDetailContent *ensurePage();

    MailDetailContent::Callbacks _pageCallbacks;
    MailDetailContent *_content = nullptr;
    bool _retired = false;
    QWidget *_dock = nullptr;  // the suggestion dock under the body while open for this mail
    QVBoxLayout *_dockSlot = nullptr;
    bool _dockCheckQueued = false;
    QMenu *_menu = nullptr;
    bool _opened = false;
    // Counts the mails shown: an opening or sync of an earlier mail ends without touching this one.
    quint64 _generation = 0;
    bool _openingDone = false;
    bool _syncing = false;
    bool _notFound = false;
    bool _inFlight = false;
    bool _focusedOnce = false;
    bool _lastCollapsed = false;
    // What the bar's buttons and menu were built for.
    struct BarState {
        bool row = false;
        bool back = false;
        bool chinese = false;
        QList<MailDetailAction> bar;
        QList<MailDetailMenuEntry> menu;
        bool starred = false;
        bool unread = false;
        bool operator==(const BarState &) const = default;
    };
    std::optional<BarState> _barState;
    std::optional<MailRow> _row;
    std::optional<MailRow> _seed;  // the list's row, until the stored one is read
    bool _seedShown = false;       // the page shows the list's row
};
