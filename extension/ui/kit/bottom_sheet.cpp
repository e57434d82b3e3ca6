/*
 * Covers a window with a scrim and lays a content panel along its bottom edge. open() makes the
 * sheet a child of the window, shows it and places the focus; event filters on the window and the
 * panel then call place() when either changes size. Escape, a press on the scrim or a caller ends
 * in dismiss(), which hides the sheet, emits closed() and defers the deletion. From then until the
 * destructor _closing is set, and openOver(), closedOf() and the focus watch treat the sheet as
 * gone.
 */
#include "extension/ui/kit/bottom_sheet.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/theme_colors.h"

#include <QCoro/QCoroSignal>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// The little bar at the top of the sheet.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget *parent) : QWidget(parent) { setFixedHeight(22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(KitTheme::theme().color(ColorRole::onSurfaceVariant), 0.4));
        // In a panel 640 wide the bar starts at (640 - 32) / 2 = 304; 9 above it and 4 of its own
        // leave 9 below in the fixed height of 22.
        painter.drawRoundedRect(QRectF((width() - 32) / 2.0, 9, 32, 4), 2, 2);
    }
};
} // namespace

BottomSheet::BottomSheet(QWidget *window, QWidget *content, double maxHeightFraction)
    : QWidget(window), _content(content), _fraction(maxHeightFraction)
{
    setObjectName(QStringLiteral("kitBottomSheet"));
    setFocusPolicy(Qt::StrongFocus);
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("kitBottomSheetPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(_panel, [this](const ThemeData &theme) {
        _panel->setStyleSheet(QStringLiteral("QWidget#kitBottomSheetPanel { background: %1; border-top-left-radius: 16px;"
                                             " border-top-right-radius: 16px; }")
                                  .arg(cssColor(theme.color(ColorRole::surfaceContainerLow))));
        // The style sheet reaches the panel alone; the scrim is painted by hand from the theme and
        // needs its own repaint.
        update();
    });
    auto *layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    layout->addWidget(new DragHandle(_panel));
    content->setParent(_panel);
    layout->addWidget(content, 1);
    // A child gets no event when its window is resized, so the sheet listens in; the panel's
    // filter catches the layout request that follows a new size hint.
    window->installEventFilter(this);
    _panel->installEventFilter(this);
    // A control of the sheet that goes disabled or hidden with the focus on it (Generate once it
    // ran) would hand the focus to the page under the scrim, where Escape means something else:
    // the sheet keeps it instead.
    _focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (_closing || !isVisible() || !old || (old != this && !isAncestorOf(old)))
            return;
        // A null `now` goes on to the checks below, as a disabled control can leave the focus
        // nowhere.
        if (now && (now == this || isAncestorOf(now)))
            return;
        if (old->isEnabled() && old->isVisible())
            return; // moved on purpose, or the window lost its activation
        setFocus(Qt::OtherFocusReason);
    });
    place();
}

BottomSheet::~BottomSheet()
{
    // The automatic disconnect would come in ~QObject, after ~QWidget has deleted the children,
    // too late for a lambda that reads this class's members.
    disconnect(_focusWatch);
}

BottomSheet *BottomSheet::open(QWidget *context, QWidget *content, double maxHeightFraction)
{
    QWidget *window = context ? context->window() : nullptr;
    if (!window) {
        // The content is taken over even when no sheet opens, so a caller must not touch it after
        // a null result.
        delete content;
        return nullptr;
    }
    auto *sheet = new BottomSheet(window, content, maxHeightFraction);
    sheet->show();
    sheet->raise();
    // A content that names where the keys start (its focus proxy) gets the focus there.
    if (content->focusProxy())
        content->setFocus(Qt::OtherFocusReason);
    else
        sheet->setFocus();
    // The window owns the sheet and dismiss() deletes it later, so a pointer kept beyond that
    // should be a QPointer.
    return sheet;
}

BottomSheet *BottomSheet::openOver(const QWidget *widget)
{
    QWidget *window = widget ? widget->window() : nullptr;
    if (!window)
        return nullptr;
    // A closing sheet stays a child of the window until its deferred deletion runs, hence the
    // check of _closing.
    for (BottomSheet *sheet : window->findChildren<BottomSheet *>(QString(), Qt::FindDirectChildrenOnly))
        if (!sheet->_closing)
            return sheet;
    return nullptr;
}

QCoro::Task<void> BottomSheet::closedOf(QPointer<BottomSheet> sheet)
{
    // A sheet that is gone or closing has no closed() left to wait for, so the task completes at
    // once.
    if (!sheet || sheet->_closing)
        co_return;
    co_await qCoro(sheet.data(), &BottomSheet::closed);
}

void BottomSheet::dismiss()
{
    if (_closing)
        return;
    // Set before hide() and closed(): hiding can move the focus and wake the focus watch, and a
    // slot may call dismiss() or openOver() again.
    _closing = true;
    hide();
    emit closed();
    // Deferred because dismiss() also runs from the sheet's own mouse and key handlers, which
    // still need the object.
    deleteLater();
}

void BottomSheet::place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    setGeometry(window->rect());
    // In a window of 1000 by 800 a fraction of 0.7 allows 560. A panel that wants 300 gets x =
    // (1000 - 640) / 2 = 180 and y = 800 - 300 = 500; one that wants 700 is cut to 560. A window
    // narrower than 640 gives its whole width.
    const int maxHeight = int(window->height() * _fraction);
    const int wanted = std::min(maxHeight, _panel->sizeHint().height());
    const int width = std::min(window->width(), 640);
    _panel->setGeometry((window->width() - width) / 2, window->height() - wanted, width, wanted);
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == parentWidget() && event->type() == QEvent::Resize) ||
        (watched == _panel && event->type() == QEvent::LayoutRequest))
        place();
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // Presses that the panel's widgets ignored arrive here too, so the position decides. The event
    // stays accepted either way and does not travel on to the window.
    if (!_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    // The base class ignores the key, which lets it travel on to the window.
    QWidget::keyPressEvent(event);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(KitTheme::theme().color(ColorRole::shadow), 0.32));
}
