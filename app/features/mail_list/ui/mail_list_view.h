#pragma once

#include "core/model/mail_list_query.h"
#include "core/model/mail_list_rows.h"
#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/model/profile.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class CircularProgress;
class Clock;
class MailListModel;
class MailRowTile;
class QLabel;
class QPushButton;
class QVBoxLayout;
struct MailRowContext;

// What the list shows, as the list and selection providers have it now.
struct MailListViewState {
    MailListRows rows;
    // The rows failed and there is nothing to show: the error's text.
    std::optional<QString> error;
    // The rows (or what the list is made of) have not been read yet: "Loading…", never the
    // empty text.
    bool loading = false;
    // One mailbox: pages come from the server; otherwise the list is an aggregate.
    bool singleMailbox = false;
    bool hasMore = false;
    bool busy = false;
    // Mails of the mailbox on the server that are not cached.
    int unsynced = 0;
    // A single mailbox whose server total is known: the cached mails and the server's count.
    std::optional<std::pair<int, qint64>> cachedOfServer;
    bool selectable = false;
    bool selectionActive = false;
    QSet<int> positions;
    std::optional<MailRef> selected;
    bool showInstance = false;
    QString emptyText;
};

// What the list's gestures do; the screen binds them to the list controller, the selection
// controller and the row menu.
struct MailListViewActions {
    std::function<void(const MailRow &row)> open;
    // A left press on a row that a release there would open (no modifier, no selection
    // going on): what opening needs may start now, a person's press ahead of the click.
    std::function<void(const MailRow &row)> pressed;
    std::function<void()> refresh;
    std::function<QCoro::Task<void>(bool retryExhausted)> loadMore;
    // Whether a multi-selection is active right now (read at each click).
    std::function<bool()> selectionActive;
    std::function<void(int index, MailRef ref)> selectOnly;
    std::function<void(int index)> toggle;
    std::function<void(int index, QList<MailRef> refs)> extendTo;
    // Right click on a row of a selectable list: updates the selection and gives the batch.
    std::function<QList<MailRow>(int index, QList<MailRef> refs)> rightClick;
    std::function<void(int index, MailRef ref)> beginBand;
    std::function<void(int start, int length)> updateBand;
    std::function<void(int rowCount)> endBand;
    // The row menu, at a global position (right click) or without one (long press).
    std::function<void(const MailRow &row, std::optional<QPoint> at, QList<MailRow> batch)> showMenu;
    // Profile look-up for the rows' instance colour and name.
    std::function<std::optional<Profile>(const QString &profileId)> profileOf;
};

// The QListView of the mail rows: per-pixel scrolling, painted rows, and the pointer side of
// the multi-selection (click, shift- and control-click, the checkbox, a long press that opens
// a band dragged over rows, right click), pull-to-refresh by an overscroll of 64 px at the top.
class MailRowListView : public QListView {
    Q_OBJECT
public:
    static constexpr int longPressMs = 500;
    static constexpr int pullThreshold = 64;
    static constexpr int moveSlop = 8;

    MailRowListView(MailListModel *model, MailRowTile *tile, QWidget *parent = nullptr);

    void setActions(MailListViewActions *actions) { _actions = actions; }
    void setSelectable(bool selectable) { _selectable = selectable; }
    void setClock(Clock &clock) { _clock = &clock; }
    // The pitch of a band drag: the first row's height (its divider included), 72 without rows.
    int rowPitch() const;
    int pulled() const { return _pulled; }
    std::optional<int> bandAnchor() const { return _bandAnchor; }

    // `tail` (a child of the viewport) follows the last row and scrolls with the rows: the
    // scrolled length grows by its height and by `bottomInset`, the room kept clear for what
    // lies over the list's bottom edge. Call relayoutTail() after the tail changed.
    void setTail(QWidget *tail);
    void setBottomInset(int pixels);
    void relayoutTail();

signals:
    // After a layout of a list scrolled into its tail (past the last row): it checks for more
    // there, as a scroll to its end would.
    void laidOutAtEnd();
    void pullChanged(int pixels);
    void pullReleased(bool refresh);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int tailHeight() const;
    void placeTail();
    void onLongPress();
    void tap(int index, Qt::KeyboardModifiers modifiers);
    void endPointer();
    void setPulled(int pixels);

    MailListModel *_model;
    MailRowTile *_tile;
    MailListViewActions *_actions = nullptr;
    Clock *_clock;
    bool _selectable = false;
    std::optional<QPoint> _downPos;
    int _downIndex = -1;
    bool _moved = false;
    bool _longPressed = false;
    std::optional<int> _bandAnchor;
    std::shared_ptr<int> _pressSeq = std::make_shared<int>(0);
    int _pulled = 0;
    bool _pulling = false;
    qint64 _lastWheelPullMs = 0;
    int _wheelPull = 0;
    bool _wheelFired = false;
    Subscription _wheelEnd;
    QPointer<QWidget> _tail;
    int _bottomInset = 0;
};

// What a screen shows in a MailListView bound to the providers.
struct MailListBinding {
    MailListQuery query;
    // A profile id or "all"; none counts as "all".
    std::optional<QString> listNode;
    bool showInstance = false;
    QString emptyText;
    std::function<void(const MailRow &row)> onOpen;
    // See MailListViewActions::pressed.
    std::function<void(const MailRow &row)> onPress;
    bool selectable = false;
    std::optional<MailRef> selected;
    // What the query is made of (the profiles) has not been read yet, or failed: the list
    // shows that instead of an empty list. `inputError` is the failure's text.
    bool waiting = false;
    std::optional<QString> inputError;
};

class MailSelectionBar;
class ProviderWatcher;

// The scrolling list of one mail list: the rows, or the loading error with retry, or the empty
// text; under the rows the band of mails not yet cached and the footer. Paging runs as the
// user scrolls within 400 px of the end (at most once per 300 ms, one load at a time).
class MailListView : public QWidget {
    Q_OBJECT
public:
    explicit MailListView(QWidget *parent = nullptr);
    ~MailListView() override;

    // Shows the list of `binding.query` from the list and selection providers of the scope
    // above this widget, and turns the gestures into their operations. A new query enters its
    // selection scope.
    void bind(MailListBinding binding);
    // The text for rows that could not be read: a database held elsewhere is said as such.
    static QString listFailureText(std::exception_ptr failure, bool chinese);
    const MailListBinding &binding() const { return _binding; }

    void setActions(MailListViewActions actions);
    void setState(MailListViewState state);
    const MailListViewState &state() const { return _state; }
    void setClock(Clock &clock);

    // Runs loadMore unless a load of this view runs; the flag clears when it ends or fails.
    QCoro::Task<void> advance(bool retryExhausted = false);
    bool isLoading() const { return _loading; }

    MailRowListView *listView() const { return _list; }
    MailListModel *model() const { return _model; }
    MailRowTile *tile() const { return _tile; }

    // The texts of the footer parts as shown now (empty when hidden).
    QString unsyncedText() const;
    QString footerText() const;
    // "N of M cached" under the footer of a single mailbox whose server total is known.
    QString countText() const;
    QString statusTitle() const;
    QString statusDetail() const;
    // The selection bar while it lies over the bottom edge (narrow windows), else null.
    MailSelectionBar *selectionBar() const;
    // Puts `bar` (the send queue bar) across the bottom, under the selection bar.
    void setBottomBar(QWidget *bar);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshFromProviders();
    void bindActions();
    void enterScopeWhenShown();
    void primeFirstPage();
    void maybeLoadMore();
    // Keeps a thumb held at the very end there as rows arrive, and goes on paging while the
    // list's end is in reach.
    void followGrowth(int previousRows);
    void refreshChrome();
    void onPullChanged(int pixels);
    void onPullReleased(bool refresh);
    void placeSelectionBar();
    bool zh() const;

    MailListViewActions _actions;
    MailListViewState _state;
    Clock *_clock;
    MailListModel *_model;
    MailRowTile *_tile;
    MailRowListView *_list;
    CircularProgress *_pullIndicator;
    QWidget *_status;
    QLabel *_statusIcon;
    QLabel *_statusTitle;
    QLabel *_statusDetail;
    QPushButton *_retry;
    QWidget *_unsynced;
    CircularProgress *_unsyncedSpinner;
    QLabel *_unsyncedIcon;
    QLabel *_unsyncedLabel;
    QWidget *_tail;
    QWidget *_footer;
    CircularProgress *_footerSpinner;
    QLabel *_footerLabel;
    QLabel *_countLabel;
    bool _loading = false;
    qint64 _lastAutoLoadMs = 0;
    // Rows shown when the running load started: a load that brought none does not chain.
    int _rowsAtLoad = 0;
    // The check of the list's end again once the pause between automatic loads is over.
    Subscription _recheck;
    MailListBinding _binding;
    bool _bound = false;
    bool _primed = false;
    bool _scopePending = false;
    ProviderWatcher *_watcher = nullptr;
    QPointer<MailSelectionBar> _bar;
};
