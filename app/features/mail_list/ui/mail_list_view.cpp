/*
 * Shows the mails of one query, with pull to refresh, paging near the end and a status block in
 * place of the rows when there are none. MailRowListView turns mouse, wheel and key input into
 * calls on a table of actions and scrolls a tail widget along behind the last row. MailListView
 * owns that table and displays the state given to setState(). bind() ties it to the providers:
 * bindActions() fills the table and refreshFromProviders() gathers a new state on each change.
 * Paging goes through advance(), one load at a time, and rows that arrive can start the next load.
 */
#include "features/mail_list/ui/mail_list_view.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_row_tile.h"
#include "features/mail_list/ui/mail_selection_pane.h"
#include "features/ai/ui/mail_row_menu.h"
#include "features/suggest/ui/suggest_flow_open.h"
#include "core/theme/instance_colors.h"
#include "platform/ui/provider_watcher.h"
#include "providers/mail_detail_providers.h"
#include "providers/mail_list_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_providers.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/sqlite/database_guard.h"
#include "platform/state/async_value.h"

#include <QEvent>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {
// Paging starts this many pixels before the end of the range: with a maximum of 2000, from
// position 1600 on. Loads started by scrolling keep at least autoLoadGapMs between their starts.
constexpr int loadMoreDistance = 400;
constexpr int autoLoadGapMs = 300;

bool shiftHeld(Qt::KeyboardModifiers modifiers)
{
    return modifiers & Qt::ShiftModifier;
}

// Either key counts, since Qt on macOS reports Command as ControlModifier and Control as
// MetaModifier.
bool controlHeld(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ControlModifier | Qt::MetaModifier);
}
} // namespace

// ---- the row list --------------------------------------------------------------------------

MailRowListView::MailRowListView(MailListModel *model, MailRowTile *tile, QWidget *parent)
    : QListView(parent), _model(model), _tile(tile), _clock(&Clock::system())
{
    setObjectName(QStringLiteral("mailRows"));
    setAccessibleName(QStringLiteral("mailRows"));
    setModel(model);
    setItemDelegate(tile);
    // The tail's place and the range in updateGeometries() are worked out in pixels, so the scroll
    // bar has to count pixels too, not rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt's own selection stays off because the selected mails come in from outside and are painted
    // by the tile. The current index still works and serves the keyboard.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Row heights depend on the row's content, so the view has to ask for each one.
    setUniformItemSizes(false);
    viewport()->setAttribute(Qt::WA_Hover);
    verticalScrollBar()->setSingleStep(24);
}

// The tail must be a child of the viewport, because placeTail() positions it in viewport
// coordinates. The list keeps a plain reference and takes no ownership here.
void MailRowListView::setTail(QWidget *tail)
{
    _tail = tail;
    relayoutTail();
}

void MailRowListView::setBottomInset(int pixels)
{
    // placeSelectionBar() calls this on each resize of the list view; an unchanged inset costs no
    // new layout.
    if (pixels == _bottomInset)
        return;
    _bottomInset = pixels;
    relayoutTail();
}

void MailRowListView::relayoutTail()
{
    updateGeometries();
}

int MailRowListView::tailHeight() const
{
    // isHidden() reads the tail's own flag, so a tail that is meant to show takes its space even
    // before the window is on screen.
    if (!_tail || _tail->isHidden())
        return 0;
    // Wrapped texts grow the tail on a narrow list, and only as far as they need at its width: a
    // wrapped label's own size hint is taken at a narrow width of its choosing.
    const int forWidth = _tail->hasHeightForWidth() ? _tail->heightForWidth(viewport()->width()) : -1;
    return forWidth > 0 ? forWidth : _tail->sizeHint().height();
}

void MailRowListView::updateGeometries()
{
    QScrollBar *bar = verticalScrollBar();
    const int kept = bar->value();
    // A thumb held at the very end stays there when rows come in: the rows are laid out here,
    // after the model took them (the base class lays items out later, not on insertion), so
    // this is where the new end becomes known.
    const bool heldAtEnd = bar->isSliderDown() && bar->maximum() > 0 && kept >= bar->maximum();
    bool intoTail = false;
    {
        // The base class sizes the range to the rows alone, which would pull a list scrolled
        // to its footer back up to the last row at every layout (a page loaded at the end, a
        // new footer text). The range gets the tail first, quietly, and the list moves only
        // when the new range leaves its place out.
        const QSignalBlocker quiet(bar);
        QListView::updateGeometries();
        // Measured while the range still covers the rows alone, so it tells whether the list stood
        // in its tail. With rows of 5000 px in a viewport of 600 that range ends at 4400, and a
        // kept position of 4450 lies in the tail.
        intoTail = kept > bar->maximum();
        const int extra = tailHeight() + _bottomInset;
        if (extra > 0) {
            // The tail and the inset lengthen the range: 5000 px of rows, a tail of 60, an inset
            // of 50 and a viewport of 600 give a maximum of 4510. The lower bound keeps a list
            // shorter than its viewport at 0.
            bar->setRange(0, std::max(0, contentsSize().height() + extra - viewport()->height()));
            bar->setPageStep(viewport()->height());
        }
        // The scroll bar clamps the kept position, so it moves when the new range has become too
        // short for it.
        bar->setValue(heldAtEnd ? bar->maximum() : kept);
    }
    // The bar was silent while its value changed, and the scroll area moves the rows on this
    // signal. Without it the rows would stay at the old offset.
    if (bar->value() != kept)
        emit bar->valueChanged(bar->value());
    // Has to follow the final range and value, as the tail's position depends on the scroll
    // offset.
    placeTail();
    // A list that rests at its end may get no scroll signal from new rows, so its owner is told
    // here and can go on paging.
    if (intoTail || heldAtEnd)
        emit laidOutAtEnd();
}

void MailRowListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    placeTail();
}

void MailRowListView::placeTail()
{
    if (!_tail || _tail->isHidden())
        return;
    // The tail starts where the rows end: with 5000 px of rows scrolled by 4500 it sits at 500,
    // inside a viewport 600 high.
    _tail->setGeometry(0, contentsSize().height() - verticalOffset(), viewport()->width(), tailHeight());
}

// Turns a drag distance into a number of rows. The first row's height serves for all of them, so
// with mixed heights the count is an estimate.
int MailRowListView::rowPitch() const
{
    if (_model->rowCount() == 0)
        return 72;
    return MailRowTile::heightOf(_model->rowAt(0));
}

void MailRowListView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    // A set _downPos marks a left press in progress. The move, release and long press handlers all
    // depend on it, and endPointer() clears it.
    _downPos = event->position().toPoint();
    _downIndex = index.isValid() ? index.row() : -1;
    _moved = false;
    _longPressed = false;
    // A drag can become a pull if it began with the list at its very top; scrolling up to the top
    // during the press does not count.
    _pulling = verticalScrollBar()->value() == verticalScrollBar()->minimum();
    if (index.isValid())
        setCurrentIndex(index);
    // Announced under the conditions in which a click would open the row: no modifier key and no
    // active selection. A press that is going to select starts no preparation.
    if (index.isValid() && _actions && _actions->pressed && !shiftHeld(event->modifiers())
        && !controlHeld(event->modifiers())
        && !(_selectable && _actions->selectionActive && _actions->selectionActive()))
        _actions->pressed(_model->rowAt(index.row()));
    // Every press takes a new number, and moving away or ending the press raises it again, so an
    // old timer finds a different number and does nothing. If press 5 is released, the counter
    // stands at 6 when the timer for 5 fires. The weak pointer covers a view destroyed meanwhile.
    const int seq = ++*_pressSeq;
    std::weak_ptr<int> alive = _pressSeq;
    QPointer<MailRowListView> self(this);
    _clock->schedule(longPressMs, [self, alive, seq] {
        auto current = alive.lock();
        if (self && current && *current == seq)
            self->onLongPress();
    }).detach();
}

void MailRowListView::onLongPress()
{
    // The list may have changed while the button was held, so the row is checked against the
    // present count.
    if (!_downPos || _moved || _downIndex < 0 || _downIndex >= _model->rowCount() || !_actions)
        return;
    // Tells the release that this press is no longer a click, and the next line keeps it from
    // turning into a pull.
    _longPressed = true;
    _pulling = false;
    const MailRow row = _model->rowAt(_downIndex);
    if (_selectable) {
        _bandAnchor = _downIndex;
        if (_actions->beginBand)
            _actions->beginBand(_downIndex, MailListModel::refOf(row));
    } else if (_actions->showMenu) {
        // endPointer() clears _downIndex, so the row is noted first. The press ends before the
        // menu opens, and its later release is no longer handled as a click.
        const int index = _downIndex;
        endPointer();
        _actions->showMenu(_model->rowAt(index), std::nullopt, {});
    }
}

void MailRowListView::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking is on, so moves also arrive with no button down; those belong to the base
    // class.
    if (!_downPos) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QPoint delta = event->position().toPoint() - *_downPos;
    // Small movements under the limit still count as a click. Once past it, the press stays a drag
    // even if the pointer returns.
    if (!_moved && delta.manhattanLength() > moveSlop) {
        _moved = true;
        ++*_pressSeq; // moving before the long press cancels it
    }
    if (_bandAnchor && _model->rowCount() > 0) {
        // The band runs from the anchor to the row under the drag. At 72 px a row, 150 px down
        // from row 5 is 2 steps, so the target is 7 and the band starts at 5 with length 3. The
        // same distance upwards gives target 3, start 3 and length 3. The target is clamped to the
        // rows there are.
        const double steps = double(delta.y()) / rowPitch();
        const int target = std::clamp(*_bandAnchor + int(std::lround(steps)), 0, _model->rowCount() - 1);
        if (_actions && _actions->updateBand)
            _actions->updateBand(std::min(target, *_bandAnchor), std::abs(target - *_bandAnchor) + 1);
        return;
    }
    if (_pulling && delta.y() > 0)
        setPulled(delta.y());
}

void MailRowListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_downPos) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    // endPointer() below resets these members, and ending a band calls out to an action, so
    // everything the release needs is copied first.
    const bool wasBand = _bandAnchor.has_value();
    const bool tapped = !_moved && !_longPressed && _downIndex >= 0;
    const int index = _downIndex;
    const QPoint down = *_downPos;
    const int pulled = _pulled;
    endPointer();
    if (pulled > 0) {
        // The pull goes back to 0 before the signal, so a handler that starts a refresh finds the
        // gesture finished. The flag says whether the threshold was reached.
        setPulled(0);
        emit pullReleased(pulled >= pullThreshold);
        return;
    }
    // Ending a band may have changed the list, and rows can leave while the button is down, so the
    // index is checked again before use.
    if (wasBand || !tapped || index >= _model->rowCount())
        return;
    // The checkbox toggles without opening.
    const QRect rect = visualRect(_model->index(index));
    // The element is looked up where the button went down, not where it came up, so a slight
    // movement off the checkbox still toggles it.
    if (_tile->elementAt(index, rect, down) == QLatin1String("selectionCheckbox")) {
        if (_actions && _actions->toggle)
            _actions->toggle(index);
        return;
    }
    tap(index, event->modifiers());
}

void MailRowListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is two clicks; nothing more.
    mousePressEvent(event);
}

// Decides what a click or Enter does. Shift extends an active selection to this row or starts one
// with it, and Control toggles the row. A plain click opens the mail, except while a selection is
// active, when it reduces the selection to this row. Lists without selection ignore the modifiers
// and open.
void MailRowListView::tap(int index, Qt::KeyboardModifiers modifiers)
{
    if (!_actions)
        return;
    // A copy, because an action may change the model's rows while it still uses this one.
    const MailRow row = _model->rowAt(index);
    const MailRef ref = MailListModel::refOf(row);
    if (!_selectable) {
        if (_actions->open)
            _actions->open(row);
        return;
    }
    const bool active = _actions->selectionActive && _actions->selectionActive();
    if (shiftHeld(modifiers)) {
        if (active && _actions->extendTo)
            _actions->extendTo(index, _model->refs());
        else if (_actions->selectOnly)
            _actions->selectOnly(index, ref);
    } else if (controlHeld(modifiers)) {
        if (_actions->toggle)
            _actions->toggle(index);
    } else if (active) {
        if (_actions->selectOnly)
            _actions->selectOnly(index, ref);
    } else if (_actions->open) {
        _actions->open(row);
    }
}

void MailRowListView::endPointer()
{
    // Stops a long press timer that is still waiting.
    ++*_pressSeq;
    _downPos.reset();
    _downIndex = -1;
    _pulling = false;
    if (_bandAnchor) {
        // Cleared before the action is called, so that a nested call cannot end the same band
        // twice.
        _bandAnchor.reset();
        if (_actions && _actions->endBand)
            _actions->endBand(_model->rowCount());
    }
}

void MailRowListView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid() || !_actions)
        return;
    const int row = index.row();
    QList<MailRow> batch;
    // The selection reacts to the right click first and returns the rows the menu is to act on.
    // Without selection the batch stays empty and the menu concerns the clicked row alone.
    if (_selectable && _actions->rightClick)
        batch = _actions->rightClick(row, _model->refs());
    if (_actions->showMenu)
        _actions->showMenu(_model->rowAt(row), event->globalPos(), batch);
}

void MailRowListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && current.isValid()) {
        // Takes the same way as a click, so Shift and Control with Enter select just as they do
        // with the mouse.
        tap(current.row(), event->modifiers());
        return;
    }
    if (event->key() == Qt::Key_Space && current.isValid() && _selectable && _actions && _actions->toggle) {
        _actions->toggle(current.row());
        return;
    }
    if (event->key() == Qt::Key_Menu && current.isValid()) {
        // The key has no pointer position, so the menu is placed at the centre of the current row
        // and then follows the mouse's path.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, visualRect(current).center(),
                               viewport()->mapToGlobal(visualRect(current).center()));
        contextMenuEvent(&menu);
        return;
    }
    QListView::keyPressEvent(event);
}

void MailRowListView::wheelEvent(QWheelEvent *event)
{
    // Touchpads report pixels directly. A wheel reports angles, and halving them makes one usual
    // notch of 120 into 60 px.
    const int dy = event->pixelDelta().y() != 0 ? event->pixelDelta().y() : event->angleDelta().y() / 2;
    if (dy > 0 && verticalScrollBar()->value() == verticalScrollBar()->minimum()) {
        // Overscroll at the top pulls; one wheel gesture (no pause over 600 ms) refreshes once.
        const qint64 now = _clock->nowMs();
        if (now - _lastWheelPullMs > 600) {
            _wheelPull = 0;
            _wheelFired = false;
        }
        _lastWheelPullMs = now;
        // The steps of one gesture add up: two notches in quick succession make a pull of 120 px,
        // while a notch after a longer pause starts again at 60.
        _wheelPull += dy;
        // After it has fired, the rest of the gesture is still taken in and extends it, but shows
        // and triggers nothing more.
        if (!_wheelFired) {
            setPulled(_wheelPull);
            if (_wheelPull >= pullThreshold) {
                _wheelFired = true;
                setPulled(0);
                emit pullReleased(true);
            }
        }
        QPointer<MailRowListView> self(this);
        // A wheel has no release, so a pull that stopped short of the threshold is taken back
        // after 600 ms. A pull by mouse is left to its own release.
        _wheelEnd = _clock->schedule(600, [self] {
            if (self && self->_pulled > 0 && !self->_downPos) {
                self->setPulled(0);
                emit self->pullReleased(false);
            }
        });
        event->accept();
        return;
    }
    QListView::wheelEvent(event);
}

void MailRowListView::setPulled(int pixels)
{
    _pulled = pixels;
    // The signal stops at the threshold, so the indicator does not run past full, while _pulled
    // keeps the real distance.
    emit pullChanged(std::min(pixels, pullThreshold));
}

// ---- the list view ---------------------------------------------------------------------

MailListView::MailListView(QWidget *parent) : QWidget(parent), _clock(&Clock::system())
{
    setObjectName(QStringLiteral("mailListView"));
    _model = new MailListModel(this);
    _tile = new MailRowTile(_model, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _pullIndicator = new CircularProgress(22, 2.5, this);
    _pullIndicator->setObjectName(QStringLiteral("pullIndicator"));
    _pullIndicator->hide();
    layout->addWidget(_pullIndicator, 0, Qt::AlignHCenter);

    _list = new MailRowListView(_model, _tile, this);
    // The row list gets the address of the member, not a copy, so setActions() can change the
    // content at any time without telling it.
    _list->setActions(&_actions);
    layout->addWidget(_list, 1);
    connect(_list, &MailRowListView::pullChanged, this, &MailListView::onPullChanged);
    connect(_list, &MailRowListView::pullReleased, this, &MailListView::onPullReleased);
    // Paging has two triggers: scrolling, and a layout that leaves the list at its end without any
    // scrolling.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeLoadMore(); });
    connect(_list, &MailRowListView::laidOutAtEnd, this, [this] { maybeLoadMore(); });

    // The status block: error with retry, or the empty text.
    _status = new QWidget(this);
    _status->setObjectName(QStringLiteral("listStatus"));
    auto *status = new QVBoxLayout(_status);
    status->addStretch(1);
    _statusIcon = new QLabel(_status);
    _statusIcon->setAlignment(Qt::AlignCenter);
    status->addWidget(_statusIcon);
    status->addSpacing(12);
    _statusTitle = new QLabel(_status);
    _statusTitle->setObjectName(QStringLiteral("listStatusTitle"));
    // Error descriptions are shown here, so the text is taken literally and markup in them is not
    // interpreted.
    _statusTitle->setTextFormat(Qt::PlainText);
    _statusTitle->setAlignment(Qt::AlignCenter);
    applyTextStyle(_statusTitle, TextStyle::titleSmall);
    status->addWidget(_statusTitle);
    _statusDetail = new QLabel(_status);
    _statusDetail->setObjectName(QStringLiteral("listStatusDetail"));
    _statusDetail->setTextFormat(Qt::PlainText);
    _statusDetail->setAlignment(Qt::AlignCenter);
    _statusDetail->setWordWrap(true);
    applyTextStyle(_statusDetail, TextStyle::bodySmall);
    KitTheme::bindColor(_statusDetail, ColorRole::onSurfaceVariant);
    status->addSpacing(6);
    status->addWidget(_statusDetail);
    _retry = makeButton(ButtonVariant::outlined, QString(), QStringLiteral("refresh"), _status);
    _retry->setObjectName(QStringLiteral("listRetry"));
    connect(_retry, &QPushButton::clicked, this, [this] {
        if (_actions.refresh)
            _actions.refresh();
    });
    status->addSpacing(16);
    status->addWidget(_retry, 0, Qt::AlignHCenter);
    status->addStretch(2);
    layout->addWidget(_status, 1);

    // After the last row, scrolling with the rows: the mails not yet cached, then the footer.
    _tail = new QWidget(_list->viewport());
    _tail->setObjectName(QStringLiteral("listTail"));
    auto *tail = new QVBoxLayout(_tail);
    tail->setContentsMargins(0, 0, 0, 0);
    tail->setSpacing(0);
    _unsynced = new QWidget(_tail);
    _unsynced->setObjectName(QStringLiteral("unsyncedPlaceholder"));
    _unsynced->setAttribute(Qt::WA_StyledBackground);
    auto *unsynced = new QHBoxLayout(_unsynced);
    unsynced->setContentsMargins(12, 10, 12, 10);
    unsynced->setSpacing(8);
    _unsyncedSpinner = new CircularProgress(15, 2, _unsynced);
    unsynced->addWidget(_unsyncedSpinner);
    _unsyncedIcon = new QLabel(_unsynced);
    unsynced->addWidget(_unsyncedIcon);
    _unsyncedLabel = new QLabel(_unsynced);
    _unsyncedLabel->setObjectName(QStringLiteral("unsyncedText"));
    _unsyncedLabel->setWordWrap(true);
    _unsyncedLabel->setAlignment(Qt::AlignCenter);
    // Lets the layout narrow the label as far as it must; the text then wraps and the tail grows
    // in height instead.
    _unsyncedLabel->setMinimumWidth(1);
    applyTextStyle(_unsyncedLabel, TextStyle::labelSmall);
    KitTheme::bindColor(_unsyncedLabel, ColorRole::onSurfaceVariant);
    unsynced->addWidget(_unsyncedLabel, 1);
    // The placeholder is a plain widget without a click signal, so its clicks are picked up in
    // eventFilter().
    _unsynced->installEventFilter(this);
    KitTheme::watch(_unsynced, [this](const ThemeData &theme) {
        _unsynced->setStyleSheet(QStringLiteral("QWidget#unsyncedPlaceholder { background: %1; }")
                                     .arg(cssColor(theme.color(ColorRole::surfaceContainerHighest))));
        // The theme's colour is painted into the pixmap, so the icon has to be made again when the
        // theme changes.
        _unsyncedIcon->setPixmap(Icons::pixmap(QStringLiteral("cloud_download"), 15, theme.color(ColorRole::onSurfaceVariant),
                                               devicePixelRatioF()));
    });
    tail->addWidget(_unsynced);

    _footer = new QWidget(_tail);
    _footer->setObjectName(QStringLiteral("listFooter"));
    _footer->setMinimumHeight(24);
    auto *footer = new QHBoxLayout(_footer);
    footer->setContentsMargins(12, 6, 12, 6);
    footer->setSpacing(8);
    _footerSpinner = new CircularProgress(14, 2, _footer);
    footer->addWidget(_footerSpinner);
    // The text wraps on a narrow list instead of running past its edges.
    _footerLabel = new QLabel(_footer);
    _footerLabel->setObjectName(QStringLiteral("listFooterText"));
    _footerLabel->setWordWrap(true);
    _footerLabel->setAlignment(Qt::AlignCenter);
    _footerLabel->setMinimumWidth(1);
    applyTextStyle(_footerLabel, TextStyle::bodySmall);
    KitTheme::bindColor(_footerLabel, ColorRole::onSurfaceVariant);
    footer->addWidget(_footerLabel, 1);
    tail->addWidget(_footer);
    _countLabel = new QLabel(_tail);
    _countLabel->setObjectName(QStringLiteral("listCountText"));
    _countLabel->setAlignment(Qt::AlignCenter);
    _countLabel->setContentsMargins(12, 0, 12, 8);
    applyTextStyle(_countLabel, TextStyle::labelSmall);
    KitTheme::bindColor(_countLabel, ColorRole::onSurfaceVariant);
    tail->addWidget(_countLabel);
    _list->setTail(_tail);

    refreshChrome();
}

MailListView::~MailListView()
{
    // Members are destroyed before QWidget deletes the children, so the row list would otherwise
    // hold a pointer to an action table that is already gone.
    _list->setActions(nullptr);
}

void MailListView::setClock(Clock &clock)
{
    _clock = &clock;
    // The long press and the pull are timed in the row list and paging is timed here, so both have
    // to run on one clock.
    _list->setClock(clock);
}

void MailListView::setActions(MailListViewActions actions)
{
    _actions = std::move(actions);
}

bool MailListView::zh() const
{
    return localizationsOf(this).isChinese();
}

void MailListView::setState(MailListViewState state)
{
    // The old row count and the thumb's position are taken first, since the new state and the new
    // rows overwrite them.
    const int previousRows = int(_state.rows.size());
    const bool thumbAtEnd = _list->verticalScrollBar()->isSliderDown() &&
                            _list->verticalScrollBar()->value() >= _list->verticalScrollBar()->maximum();
    _state = std::move(state);
    MailRowContext context;
    context.zh = zh();
    context.showInstance = _state.showInstance;
    context.selectionActive = _state.selectable && _state.selectionActive;
    context.selected = _state.selected;
    context.positions = _state.positions;
    context.profileOf = _actions.profileOf;
    // The tile gets its context before the rows change, so that whatever the model's signals make
    // the view measure or paint already uses the new selection and language.
    _tile->setContext(context);
    _model->setChinese(context.zh);
    _model->setRows(_state.rows);
    _list->setSelectable(_state.selectable);
    // A change of selection alters no row, so the model reports nothing and the repaint has to be
    // asked for.
    _list->viewport()->update();
    refreshChrome();
    // Done after refreshChrome(), which sizes the tail, because the end of the range is not
    // settled before that.
    if (thumbAtEnd)
        _list->verticalScrollBar()->setValue(_list->verticalScrollBar()->maximum());
    // Comes last because it may start a load, which should see the complete new state.
    followGrowth(previousRows);
}

void MailListView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    enterScopeWhenShown();
    refreshChrome();
}

void MailListView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        refreshChrome();
}

// An empty result hides the placeholder. The invitation to tap is given for a single mailbox,
// matching the condition under which eventFilter() reacts.
QString MailListView::unsyncedText() const
{
    if (_state.rows.isEmpty() || _state.unsynced < 1)
        return {};
    const bool chinese = zh();
    if (_state.singleMailbox)
        return chinese ? QStringLiteral("还有 %1 封未同步 · 点击继续加载").arg(_state.unsynced)
                       : QStringLiteral("%1 messages not synced yet · tap to load more").arg(_state.unsynced);
    return chinese ? QStringLiteral("还有 %1 封未同步").arg(_state.unsynced)
                   : QStringLiteral("%1 messages not synced yet").arg(_state.unsynced);
}

// The first case that applies wins: the note on combined lists, then loading, then the end of the
// list. With nothing left to fetch but 12 mails unsynced the text is empty, because the
// placeholder above already states that number.
QString MailListView::footerText() const
{
    if (_state.rows.isEmpty())
        return {};
    const bool chinese = zh();
    const bool loading = _loading || _state.busy;
    if (!_state.singleMailbox)
        return chinese ? QStringLiteral("聚合视图按实例分别拉取，滚到底会自动同步")
                       : QStringLiteral("Aggregate view pulls each instance separately — scrolling to the end syncs again");
    if (loading)
        return chinese ? QStringLiteral("加载中…") : QStringLiteral("Loading…");
    if (!_state.hasMore && _state.unsynced < 1)
        return chinese ? QStringLiteral("没有更多了") : QStringLiteral("No more messages");
    return {};
}

QString MailListView::countText() const
{
    if (_state.rows.isEmpty() || !_state.singleMailbox || !_state.cachedOfServer)
        return {};
    // Grouped digits as both languages write them ("12,890").
    const QLocale digits(QLocale::English);
    const QString cached = digits.toString(_state.cachedOfServer->first);
    const QString server = digits.toString(_state.cachedOfServer->second);
    return zh() ? QStringLiteral("已缓存 %1 / %2 封").arg(cached, server)
                : QStringLiteral("%1 of %2 cached").arg(cached, server);
}

QString MailListView::statusTitle() const
{
    // isVisibleTo() asks whether the block would show inside this view, so the answer does not
    // depend on the window being on screen.
    return _status->isVisibleTo(this) ? _statusTitle->text() : QString();
}

QString MailListView::statusDetail() const
{
    return _status->isVisibleTo(this) ? _statusDetail->text() : QString();
}

// Brings the visibility and texts around the rows in step with _state and _loading. Either the row
// list or the status block is shown, and the block has three forms: failed, loading or empty.
void MailListView::refreshChrome()
{
    const bool chinese = zh();
    const bool hasRows = !_state.rows.isEmpty();
    // Rows win over an error: when a reload fails, the mails already listed stay in view. With no
    // rows, an error in turn wins over loading.
    const bool failed = !hasRows && _state.error.has_value();
    const bool loading = !hasRows && !failed && _state.loading;
    _list->setVisible(hasRows);
    _status->setVisible(!hasRows);
    const ThemeData &theme = KitTheme::theme();
    if (failed) {
        _statusIcon->setPixmap(Icons::pixmap(QStringLiteral("cloud_off"), 40, theme.color(ColorRole::outline), devicePixelRatioF()));
        _statusTitle->setText(chinese ? QStringLiteral("加载失败") : QStringLiteral("Load failed"));
        _statusDetail->setText(*_state.error);
        _statusDetail->setVisible(!_state.error->isEmpty());
        _retry->setText(chinese ? QStringLiteral("重试") : QStringLiteral("Retry"));
        _retry->setAccessibleName(_retry->text());
        _retry->setVisible(true);
    } else if (loading) {
        _statusIcon->setPixmap(Icons::pixmap(QStringLiteral("sync"), 40, theme.color(ColorRole::outline), devicePixelRatioF()));
        _statusTitle->setText(chinese ? QStringLiteral("加载中…") : QStringLiteral("Loading…"));
        _statusDetail->clear();
        _statusDetail->setVisible(false);
        _retry->setVisible(false);
    } else if (!hasRows) {
        _statusIcon->setPixmap(
            Icons::pixmap(QStringLiteral("mark_email_read"), 40, theme.color(ColorRole::outline), devicePixelRatioF()));
        _statusTitle->setText(_state.emptyText);
        _statusDetail->clear();
        _statusDetail->setVisible(false);
        _retry->setVisible(false);
    }
    const QString unsynced = unsyncedText();
    _unsynced->setVisible(!unsynced.isEmpty());
    _unsyncedLabel->setText(unsynced);
    _unsyncedSpinner->setVisible(_loading);
    _unsyncedIcon->setVisible(!_loading);
    // The same condition as in eventFilter(), so the hand cursor shows exactly when a click would
    // do something.
    const bool tappable = _state.singleMailbox && !_loading;
    _unsynced->setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _unsynced->setAccessibleName(unsynced);
    const QString footer = footerText();
    // The footer stays as long as there are rows, even without text; its minimum height then
    // leaves a gap of 24 px after the last row.
    _footer->setVisible(hasRows);
    _footerLabel->setText(footer);
    _footerLabel->setVisible(!footer.isEmpty());
    _footerSpinner->setVisible(!footer.isEmpty() && (_loading || _state.busy));
    const QString count = countText();
    _countLabel->setText(count);
    _countLabel->setVisible(!count.isEmpty());
    _tail->setVisible(hasRows);
    // Texts and visibility above change the tail's height, so the scroll range is worked out again
    // at the end.
    _list->relayoutTail();
}

MailSelectionBar *MailListView::selectionBar() const
{
    return _bar.data();
}

void MailListView::setBottomBar(QWidget *bar)
{
    // The bar takes its own space in the layout, below the rows or the status block, and the
    // layout makes it a child of this view. The cast relies on the QVBoxLayout made in the
    // constructor.
    static_cast<QVBoxLayout *>(layout())->addWidget(bar);
    placeSelectionBar();
}

void MailListView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSelectionBar();
}

// The selection bar floats over the bottom of the view, outside the layout, so it has to be placed
// again on each resize. In a view 700 px high a bar of 56 px goes to 644 and the rows get an inset
// of 56. Without a bar the inset goes back to 0.
void MailListView::placeSelectionBar()
{
    if (!_bar) {
        _list->setBottomInset(0);
        return;
    }
    _bar->resize(width(), _bar->sizeHint().height());
    const int height = _bar->height(); // within the bar's own bounds
    _bar->move(0, this->height() - height);
    _bar->raise();
    // The last rows and the footer can still be scrolled clear of the bar.
    _list->setBottomInset(height);
}

bool MailListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _unsynced && event->type() == QEvent::MouseButtonRelease && _state.singleMailbox && !_loading) {
        // A tap by the user passes true for retryExhausted, where paging by scrolling passes
        // false.
        startDetached(advance(true));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Runs one load and returns early if another is under way. The view may be destroyed while it
// waits, so after the wait nothing of it is used without checking self.
QCoro::Task<void> MailListView::advance(bool retryExhausted)
{
    if (_loading || !_actions.loadMore)
        co_return;
    QPointer<MailListView> self(this);
    // Set before the first wait. refreshChrome() and the signals it causes can lead back to
    // maybeLoadMore(), which then sees a load in progress.
    _loading = true;
    _rowsAtLoad = int(_state.rows.size());
    refreshChrome();
    std::exception_ptr failure;
    try {
        auto loading = _actions.loadMore(retryExhausted);
        co_await loading;
    } catch (...) {
        // Held back so that the view leaves its loading state first; the caller gets the exception
        // at the end.
        failure = std::current_exception();
    }
    if (self) {
        // Reset before the refresh, as the spinners, the footer and the paging check all read it.
        _loading = false;
        if (_bound)
            refreshFromProviders(); // the controller's flags are read, not announced
        else
            refreshChrome();
        // Rows that arrived while the load ran were not followed up then.
        if (!failure)
            followGrowth(_rowsAtLoad);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void MailListView::maybeLoadMore()
{
    // Each call decides afresh, so a check left over from an earlier one is dropped.
    _recheck.cancel();
    QScrollBar *bar = _list->verticalScrollBar();
    if (_loading || _state.rows.isEmpty())
        return;
    // A list that fits its viewport has a maximum of 0 and passes this test, so a short list can
    // fill up without any scrolling.
    if (bar->value() < bar->maximum() - loadMoreDistance)
        return;
    const qint64 now = _clock->nowMs();
    if (_lastAutoLoadMs != 0 && now - _lastAutoLoadMs < autoLoadGapMs) {
        // Too soon after the last load: look again once the pause is over, so that a list held
        // at its end (a thumb dragged there, End held) goes on paging without a further scroll.
        QPointer<MailListView> self(this);
        // Waits for the rest of the pause: with the last load at 1000 and now at 1120, the next
        // look comes in 180 ms. By then the list may have been scrolled away, which the new call
        // checks for itself.
        _recheck = _clock->schedule(autoLoadGapMs - (now - _lastAutoLoadMs), [self] {
            if (self)
                self->maybeLoadMore();
        });
        return;
    }
    // Taken when the load starts, so the time spent loading counts towards the pause.
    _lastAutoLoadMs = now;
    startDetached(advance(false));
}

void MailListView::followGrowth(int previousRows)
{
    // Only rows that came in keep the paging going: a list whose last load brought nothing
    // waits for the user's next scroll instead of asking again and again. The first rows are
    // the first page's business.
    if (_loading || previousRows == 0 || int(_state.rows.size()) <= previousRows)
        return;
    // The position is still checked there, so rows that arrive while the user is further up the
    // list load nothing more.
    maybeLoadMore();
}

void MailListView::onPullChanged(int pixels)
{
    _pullIndicator->setVisible(pixels > 0);
    // The pixels were capped at the threshold by setPulled(), so the phase runs from 0 to 1.
    _pullIndicator->setPhase(double(pixels) / MailRowListView::pullThreshold);
}

void MailListView::onPullReleased(bool refresh)
{
    _pullIndicator->hide();
    if (refresh && _actions.refresh)
        _actions.refresh();
}

// ---- bound to the providers ----------------------------------------------------------------

void MailListView::bind(MailListBinding binding)
{
    // Compared before the old binding is overwritten. The same query and list node count as the
    // same list, whatever else the binding changes.
    const bool newScope = !_bound || !(binding.query == _binding.query) || binding.listNode != _binding.listNode;
    _binding = std::move(binding);
    if (!_watcher)
        _watcher = new ProviderWatcher(this, [this] { refreshFromProviders(); });
    _bound = true;
    // The table holds copies of the binding's callbacks, so it is filled again for each binding.
    bindActions();
    // A new list has to enter its selection scope once. Binding the same list again leaves the
    // flag alone, so an entry that is still waiting for the list to be shown is not lost.
    if (newScope)
        _scopePending = _binding.selectable;
    enterScopeWhenShown();
    refreshFromProviders();
    if (!_primed) {
        // The first page is asked for once in the life of the view, not once per binding. The call
        // is queued and uses the binding in force when it runs.
        _primed = true;
        QPointer<MailListView> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->primeFirstPage();
        }, Qt::QueuedConnection);
    }
}

// Called on binding and on showing, because either can come first; the one that finds all
// conditions met enters the scope.
void MailListView::enterScopeWhenShown()
{
    // A list kept alive on a page stack behind another one must not take the selection over.
    if (!_scopePending || !_watcher || !isVisible())
        return;
    _scopePending = false;
    // Keep the selection of this list, start an empty one for another list.
    _watcher->scope().read(mailSelectionProvider.notifier)->enter(selectionScopeForQuery(_binding.query, _binding.listNode));
}

// Fills the action table with calls on the providers. The helpers look up the query and the rows
// at the time of the call, so an action works on the current list. Most of them use self unchecked
// and therefore need the view to be alive when they are called.
void MailListView::bindActions()
{
    QPointer<MailListView> self(this);
    auto scope = [self]() -> ProviderScope & { return self->_watcher->scope(); };
    auto selection = [scope] { return scope().read(mailSelectionProvider.notifier); };
    auto controller = [self, scope] { return scope().read(mailListControllerProvider(self->_binding.query)); };
    auto refsAt = [self](int index) { return MailListModel::refOf(self->_model->rowAt(index)); };
    MailListViewActions a;
    a.open = _binding.onOpen;
    a.pressed = _binding.onPress;
    a.refresh = [controller] { startDetached(controller()->refresh()); };
    a.loadMore = [controller](bool retry) -> QCoro::Task<void> {
        // Captures belong to the function object in _actions, and a new binding during the load
        // replaces that object. The controller is fetched before the first wait, and after it the
        // coroutine uses its own locals.
        auto list = controller();
        auto loading = list->loadMore(retry);
        co_await loading;
    };
    a.selectionActive = [selection] { return selection()->state().isActive(); };
    a.selectOnly = [selection](int, MailRef ref) { selection()->selectOnly(ref); };
    a.toggle = [selection, refsAt](int index) { selection()->toggle(refsAt(index)); };
    a.extendTo = [selection](int index, QList<MailRef> refs) { selection()->extendTo(index, refs); };
    a.rightClick = [self, scope, selection](int index, QList<MailRef> refs) {
        // Has to come before the rows are read, so that the batch reflects the selection after the
        // click.
        selection()->rightClick(index, refs);
        return scope().read(selectedRowsProvider(self->_binding.query)).rows;
    };
    a.beginBand = [selection](int index, MailRef ref) { selection()->beginBand(index, ref); };
    a.updateBand = [selection](int start, int length) { selection()->updateBand(start, length); };
    // The row count passed in is not used; the selection gets the identities of the rows as they
    // stand when the band ends.
    a.endBand = [self, selection](int) { selection()->endBand(self->_model->refs()); };
    a.showMenu = [self, scope](const MailRow &row, std::optional<QPoint> at, QList<MailRow> batch) {
        // AI suggestions: the mail opens in the detail pane first (not on a compact window,
        // which has none), then the suggestion opens for it.
        auto onSuggest = [self, scope](const MailRow &row) {
            if (!self)
                return;
            const bool compact = self->window()->width() < SuggestFlow::dockMinWindowWidth;
            if (!compact && self->_binding.onOpen)
                self->_binding.onOpen(row);
            startDetached(SuggestFlow::open(self, scope().ref(), row));
        };
        startDetached(MailRowMenu::show(self, scope().ref(), row, onSuggest, at, std::move(batch)));
    };
    a.profileOf = [self](const QString &profileId) -> std::optional<Profile> {
        if (!self || !self->_watcher)
            return std::nullopt;
        // Watched, not read, so that a changed profile refreshes the list.
        return self->_watcher->watch(profileByIdProvider(profileId));
    };
    setActions(std::move(a));
}

QString MailListView::listFailureText(std::exception_ptr failure, bool chinese)
{
    // A locked database gets its own text because the user can do something about it; other
    // failures show the exception's description. The screen uses this for the profiles too, so
    // both failures read alike.
    if (isDatabaseLocked(failure))
        return chinese ? QStringLiteral("本地数据正被另一个程序（或本应用的另一个副本）占用，等了 5 秒仍没有放开。"
                                        "请关掉占用它的程序，再点「重试」。")
                       : QStringLiteral("The local data is held by another program (or another copy of this app) "
                                        "and was not released within 5 seconds. Close that program, then press Retry.");
    return state_detail::describeException(failure);
}

void MailListView::refreshFromProviders()
{
    if (!_bound || !_watcher)
        return;
    const MailListQuery &query = _binding.query;
    MailListViewState state;
    const AsyncValue<MailListRows> rows = _watcher->watch(mailListProvider(query));
    state.rows = rows.valueOr({});
    // As long as rows from an earlier read are there, a later failure is not turned into an error
    // text.
    if (rows.hasError() && !rows.hasValue())
        state.error = listFailureText(rows.error(), zh());
    // Until the list and what it is made of have been read, nothing says "No mail" (a
    // database held by another program keeps them waiting).
    state.loading = _binding.waiting || (!rows.hasValue() && !rows.hasError());
    // The list's own failure goes first; the one from the screen fills in when the list has none.
    if (_binding.inputError && !state.error)
        state.error = _binding.inputError;
    const auto controller = _watcher->scope().read(mailListControllerProvider(query));
    state.singleMailbox = query.singleMailbox();
    // These flags come from a controller that is read without being watched, so a change in them
    // alone causes no refresh; advance() refreshes after a load for that reason.
    state.hasMore = controller->hasMore();
    state.busy = controller->busy();
    // Two layers can be empty, the provider's result and the number in it; both give 0, which
    // hides the placeholder.
    state.unsynced = _watcher->watch(unsyncedPlaceholderProvider(query)).valueOr(std::nullopt).value_or(0);
    if (const auto count = _watcher->watch(mailboxCacheCountProvider(query)).valueOr(std::nullopt))
        state.cachedOfServer = std::pair<int, qint64>(count->cached, count->server);
    state.selectable = _binding.selectable;
    state.selected = _binding.selected;
    state.showInstance = _binding.showInstance;
    state.emptyText = _binding.emptyText;
    SelectedMails selected;
    if (_binding.selectable) {
        const MailSelection selection = _watcher->watch(mailSelectionProvider);
        const QString scope = selectionScopeForQuery(query, _binding.listNode);
        // The selection is shared between lists, so one that belongs to another scope marks
        // nothing here and shows no bar.
        if (selectionAppliesTo(selection, scope)) {
            state.selectionActive = true;
            // The selection is translated into row positions on each refresh, because a sync can
            // shift the rows under it.
            const QList<int> positions = selection.positions(refsOf(state.rows));
            state.positions = QSet<int>(positions.begin(), positions.end());
            selected = _watcher->watch(selectedRowsProvider(query));
        }
    }
    // The local state is moved away here, so the code below reads _state.
    setState(std::move(state));

    // The selection bar over the bottom of a narrow list.
    const bool narrow = !Breakpoints::panesOf(window() ? window()->width() : width());
    // A window with panes leaves the selection to the selection pane, so the bar is for windows
    // below that width.
    if (_state.selectionActive && narrow) {
        if (!_bar) {
            QPointer<MailListView> self(this);
            _bar = new MailSelectionBar(selected, [self] {
                // Takes the rows listed at the moment of the click, including any that came in
                // after the bar was made.
                if (self)
                    self->_watcher->scope().read(mailSelectionProvider.notifier)->selectAll(self->_model->refs());
            }, this);
            _bar->show();
        }
        _bar->setSelected(selected);
        placeSelectionBar();
    } else if (_bar) {
        _bar->hide();
        // Deleted later because a click on the bar itself may have ended the selection, and its
        // handler could still be running. It is hidden and forgotten at once, so the inset goes
        // back to 0 straight away.
        _bar->deleteLater();
        _bar = nullptr;
        placeSelectionBar();
    }
}

void MailListView::primeFirstPage()
{
    // A combined list asks for no first page here. The check is made when the queued call runs, so
    // it goes by the binding of that moment.
    if (!_bound || !_binding.query.singleMailbox())
        return;
    const auto controller = _watcher->scope().read(mailListControllerProvider(_binding.query));
    QPointer<MailListView> self(this);
    // View and controller are passed as parameters because a coroutine copies those into its
    // frame. Captures would vanish with the lambda when this method returns, while the coroutine
    // may still be waiting.
    auto prime = [](QPointer<MailListView> self, std::shared_ptr<MailListController> list) -> QCoro::Task<void> {
        // The controller's flag is at hand and is asked first; the wait for cachedBeyondWindow()
        // is needed just when the flag says there is no more.
        bool wanted = list->hasMore();
        if (!wanted) {
            auto beyond = list->cachedBeyondWindow();
            wanted = co_await beyond;
        }
        // The view may have gone during that wait. advance() guards itself against a load that
        // scrolling has started in the meantime.
        if (wanted && self) {
            auto advancing = self->advance(false);
            co_await advancing;
        }
    };
    startDetached(prime(self, controller));
}
