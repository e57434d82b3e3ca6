/*
 * Lays a list beside a right-hand pane with a draggable divider between them, and decides what
 * that pane is: an override, a reading pane for the selected mail, or a placeholder. A new
 * selection, override or factory goes through rebuildRight(), which compares a key and then
 * reuses, parks, deletes or builds panes before place() sets the geometry. The divider keeps only
 * its hover and drag state and reports movement through callbacks, so the widths live in
 * MailPanes. Reading panes come from functions held in static defaults, copied as a MailPanes is
 * constructed, so they have to be registered before that.
 */
#include "features/mail_list/ui/mail_panes.h"

#include "core/promo/ui/github_star_card.h"
#include "core/theme/instance_colors.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
// A static inside a function is built on first use, so registering from another file's start-up
// code works in whatever order the files initialise. The same holds for the two functions below.
MailPanes::DetailFactory &defaultDetailFactory()
{
    static MailPanes::DetailFactory factory;
    return factory;
}

MailPanes::DetailRetire &defaultDetailRetire()
{
    static MailPanes::DetailRetire retire;
    return retire;
}

MailPanes::DetailRetarget &defaultDetailRetarget()
{
    static MailPanes::DetailRetarget retarget;
    return retarget;
}
} // namespace

PaneHeaderBand::PaneHeaderBand(QWidget *child, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("paneHeaderBand"));
    // `height` is the class constant of 60 here, as it hides QWidget::height(). paintEvent()
    // therefore has to name QWidget::height() in full.
    setFixedHeight(height);
    auto *layout = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the child off the line painted in the last pixel row.
    layout->setContentsMargins(16, 0, 8, 1);
    layout->setSpacing(4);
    // A null child is a normal case: PaneHeader and the resize handle both pass none and adjust
    // the layout themselves.
    if (child)
        layout->addWidget(child, 1);
}

void PaneHeaderBand::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = KitTheme::theme();
    QPainter painter(this);
    painter.fillRect(rect(), theme.color(ColorRole::surface));
    painter.fillRect(QRect(0, QWidget::height() - 1, QWidget::width(), 1),
                     withOpacity(theme.color(ColorRole::outlineVariant), 0.5));
}

PaneHeader::PaneHeader(QWidget *title, const QList<QWidget *> &actions, QWidget *parent) : PaneHeaderBand(nullptr, parent)
{
    setObjectName(QStringLiteral("paneHeader"));
    // The cast relies on the PaneHeaderBand constructor having just installed a QHBoxLayout. A
    // different layout there has to be followed here.
    auto *row = static_cast<QHBoxLayout *>(layout());
    if (title)
        row->addWidget(title, 1);
    for (QWidget *action : actions)
        row->addWidget(action, 0, Qt::AlignVCenter);
}

NoSelectionPane::NoSelectionPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noSelectionPane"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    auto *center = new QHBoxLayout(content);
    center->addStretch(1);
    auto *column = new QWidget(content);
    column->setMaximumWidth(320);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(0);
    layout->addStretch(1);
    auto *thumb = new QLabel(QStringLiteral("👍"), column);
    QFont big = thumb->font();
    big.setPixelSize(64);
    thumb->setFont(big);
    thumb->setAlignment(Qt::AlignCenter);
    if (QFontMetrics(big).inFontUcs4(0x1F44D)) {
        layout->addWidget(thumb);
    } else {
        // No emoji font on this machine: the same thumb from the icon font.
        delete thumb;
        layout->addWidget(new IconView(QStringLiteral("thumb_up"), 64, ColorRole::primary, column), 0, Qt::AlignHCenter);
    }
    layout->addSpacing(16);
    // The label starts empty, since the language is read only in translate(), on show and on a
    // language change.
    _praise = plainLabel(QString(), column, 1.4);
    auto *praise = _praise;
    praise->setObjectName(QStringLiteral("noSelectionText"));
    praise->setAlignment(Qt::AlignCenter);
    praise->setWordWrap(true);
    applyTextStyle(praise, TextStyle::titleMedium);
    KitTheme::bindColor(praise, ColorRole::onSurface);
    layout->addWidget(praise);
    layout->addSpacing(20);
    auto *card = new GithubStarCard([this] { openGithubRepo(this); }, column);
    layout->addWidget(card);
    layout->addStretch(1);
    // With a stretch of 100 against 1 and 1, the column takes nearly all the width until its
    // maximum of 320, and the rest is shared by the sides. In 800 px the column gets 320 and each
    // side 240.
    center->addWidget(column, 100);
    center->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

void NoSelectionPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The language is known once the pane sits in the window.
    translate();
}

void NoSelectionPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        translate();
}

void NoSelectionPane::translate()
{
    const bool zh = localizationsOf(this).isChinese();
    setPlainText(_praise, zh ? QStringLiteral("对 Tavrin 的夸赞，需要大声说出口")
                             : QStringLiteral("Praise for Tavrin is meant to be said out loud."),
                 1.4);
}

OutboxNoSelectionPane::OutboxNoSelectionPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("outboxNoSelectionPane"));
    // The language is taken from the parent at construction, not on show as in NoSelectionPane. A
    // later LanguageChange event sets the text again.
    const bool zh = localizationsOf(parent).isChinese();
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(new IconView(QStringLiteral("outbox"), 40, ColorRole::outline, this), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    auto *text = plainLabel(zh ? QStringLiteral("选择一封邮件") : QStringLiteral("Pick a mail"), this);
    _text = text;
    applyTextStyle(text, TextStyle::bodyMedium);
    KitTheme::bindColor(text, ColorRole::onSurfaceVariant);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void OutboxNoSelectionPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _text)
        setPlainText(_text, localizationsOf(this).isChinese() ? QStringLiteral("选择一封邮件") : QStringLiteral("Pick a mail"));
}

// The wanted width is kept unclamped, as listWidth() clamps it at each use. The defaults are
// copied, so a later setDefault call does not reach panes that already exist. The list must not be
// null, and it becomes a child of this widget.
MailPanes::MailPanes(QWidget *list, double wantedWidth, std::function<void(double)> storeWidth, QWidget *parent)
    : QWidget(parent), _list(list), _wanted(wantedWidth), _storeWidth(std::move(storeWidth)),
      _detailFactory(defaultDetailFactory()), _detailRetire(defaultDetailRetire()),
      _detailRetarget(defaultDetailRetarget())
{
    setObjectName(QStringLiteral("mailPanes"));
    _list->setParent(this);
    _handle = new PaneResizeHandle([this](double dx) { dragBy(dx); }, [this] { endDrag(); }, this);
    _handle->setObjectName(QStringLiteral("paneResizeHandle"));
    // This comes last because rebuildRight() uses both the list and the handle.
    rebuildRight();
}

void MailPanes::setDefaultDetailFactory(DetailFactory factory)
{
    defaultDetailFactory() = std::move(factory);
}

void MailPanes::setDefaultDetailRetire(DetailRetire retire)
{
    defaultDetailRetire() = std::move(retire);
}

void MailPanes::setDefaultDetailRetarget(DetailRetarget retarget)
{
    defaultDetailRetarget() = std::move(retarget);
}

void MailPanes::setDetailFactory(DetailFactory factory)
{
    _detailFactory = std::move(factory);
    // The default retarget function belongs to the panes of the default factory, so it is dropped
    // with it. Clearing the key makes rebuildRight() replace the pane even though the selection is
    // the same.
    _detailRetarget = nullptr;
    _rightKey.clear();
    rebuildRight();
}

void MailPanes::setOnClose(std::function<void()> onClose)
{
    _onClose = std::move(onClose);
}

void MailPanes::setSelected(std::optional<MailRef> selected)
{
    _selected = std::move(selected);
    rebuildRight();
}

void MailPanes::setOverridePane(QWidget *pane)
{
    if (pane == _override)
        return;
    // The replaced override is deleted here, since the panes own it. It is hidden at once because
    // deleteLater() waits for the event loop, and `_right` is cleared so that rebuildRight() does
    // not take it for a pane still to be put away.
    if (_override && _override == _right) {
        _override->hide();
        _override->deleteLater();
        _right = nullptr;
    } else if (_override) {
        _override->deleteLater();
    }
    _override = pane;
    if (pane)
        pane->setParent(this);
    _rightKey.clear();
    rebuildRight();
}

int MailPanes::listWidth() const
{
    // Before the first resize event `_available` is 0, and the widget's current width stands in
    // for it.
    return int(std::lround(Breakpoints::clampListWidth(_wanted, _available > 0 ? _available : width())));
}

void MailPanes::dragBy(double dx)
{
    if (_available <= 0)
        return;
    // The step is added to the wanted width, and the clamped result becomes the new wanted width.
    // If 500 is wanted and the clamp stops at 400, a move of -10 gives 490, clamped to 400: the
    // list stays in place, but 400 is now what is wanted. A resize, by contrast, leaves the wanted
    // width alone.
    const double next = Breakpoints::clampListWidth(_wanted + dx, _available);
    if (next != _wanted) {
        _wanted = next;
        place();
    }
}

void MailPanes::endDrag()
{
    // The width is stored once, at the end of a drag, not at each move. A press and release
    // without movement also gets here and stores the unchanged width.
    if (_storeWidth)
        _storeWidth(_wanted);
}

void MailPanes::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _available = width();
    place();
}

void MailPanes::place()
{
    // With a width of 1000 and a list of 400, the handle covers 400 to 405 and the right pane
    // starts at 406 with 594 px. The right pane's width stops at 0 when the widget is too narrow.
    const int w = listWidth();
    _list->setGeometry(0, 0, w, height());
    _handle->setGeometry(w, 0, handleWidth, height());
    if (_right)
        _right->setGeometry(w + handleWidth, 0, std::max(0, width() - w - handleWidth), height());
    // A pane added later stacks above the older children, so the handle is raised again each time.
    _handle->raise();
}

void MailPanes::rebuildRight()
{
    QString key;
    if (_override)
        key = QStringLiteral("override");
    else if (_selected)
        key = QStringLiteral("%1#%2").arg(_selected->profileId).arg(_selected->emailId);
    else
        key = QStringLiteral("none");
    // Set before the early return, so the band follows the override and the selection even when
    // the pane stays. The override wins over the selection, and the key of a mail joins both ids:
    // profile 2 and mail 57 give "2#57".
    _handle->setWideBand(!_override && _selected.has_value());
    // `_right` is checked as well, because the QPointer turns null when the pane is destroyed
    // elsewhere. The same key then still leads to a new pane.
    if (key == _rightKey && _right)
        return;
    // The next mail in the reading pane already shown: nothing of the pane is built again.
    if (_selected && !_override && _right && _right->property("mailKey").isValid() && _detailRetarget
        && _detailRetarget(_right, *_selected)) {
        _rightKey = key;
        _right->setProperty("mailKey", key);
        return;
    }
    if (_right && _right != _override) {
        _right->hide();
        // Having a valid "mailKey" property is what marks a reading pane. The placeholder and the
        // override do not get one here, so they are neither retired nor parked.
        const bool detail = _right->property("mailKey").isValid();
        if (detail && _detailRetire)
            _detailRetire(_right);
        // At most one pane is parked, and only while a retarget function exists to give it another
        // mail. Other panes are deleted once control returns to the event loop.
        if (detail && _detailRetarget && !_parked)
            _parked = _right;
        else
            _right->deleteLater();
    } else if (_right) {
        // The pane is the override itself, for example after setDetailFactory() cleared the key
        // while it was shown. It is only hidden, as it is shown again below.
        _right->hide();
    }
    _rightKey = key;
    if (_override) {
        _right = _override;
    } else if (_selected) {
        // The callback reads `_onClose` when it is called, so setOnClose() also works after the
        // pane was built.
        auto close = [this] {
            if (_onClose)
                _onClose();
        };
        _right = nullptr;
        if (_parked && _detailRetarget) {
            // The kept pane shows before it takes the mail: the mail is laid out once, at the
            // width it shows at.
            _right = std::exchange(_parked, nullptr);
            place();
            _right->show();
            if (!_detailRetarget(_right, *_selected)) {
                _right->hide();
                _right->deleteLater();
                _right = nullptr;
            }
        }
        // Without a detail factory (a list shown on its own) the pane stays blank.
        if (!_right)
            _right = _detailFactory ? _detailFactory(*_selected, close) : new QWidget(this);
        // The default name is given only when the factory left the name empty.
        _right->setObjectName(_right->objectName().isEmpty() ? QStringLiteral("mailDetailPane") : _right->objectName());
        _right->setProperty("mailKey", key);
    } else {
        _right = new NoSelectionPane(this);
    }
    // A pane from the factory may have another parent or none. Reparenting hides a widget, so
    // show() has to follow.
    _right->setParent(this);
    // Placed before it shows: a detail lays its mail out once, at the width it will have.
    place();
    _right->show();
}

namespace {
// The divider's line: its width and colour are set by the handle as the hover fades in or out.
class DividerLine : public QWidget {
public:
    explicit DividerLine(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("paneHandleDivider"));
        // Mouse events pass through to the handle below, so a drag can start on the line itself.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setHover(double hover)
    {
        _hover = hover;
        update();
    }
    QColor color() const
    {
        const ThemeData &theme = KitTheme::theme();
        const QColor rest = theme.color(ColorRole::outlineVariant);
        const QColor hovered = theme.color(ColorRole::primary);
        // Blends each channel linearly: at a hover of 0.5, a channel going from 0.2 to 0.8 is 0.5.
        // The theme is read at every paint, so no colour is kept between paints.
        const auto mix = [this](double a, double b) { return a + (b - a) * _hover; };
        return QColor::fromRgbF(float(mix(rest.redF(), hovered.redF())), float(mix(rest.greenF(), hovered.greenF())),
                                float(mix(rest.blueF(), hovered.blueF())), float(mix(rest.alphaF(), hovered.alphaF())));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), color());
    }

private:
    double _hover = 0;
};
} // namespace

PaneResizeHandle::PaneResizeHandle(std::function<void(double)> onDrag, std::function<void()> onDragEnd, QWidget *parent)
    : QWidget(parent), _onDrag(std::move(onDrag)), _onDragEnd(std::move(onDragEnd))
{
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QStringLiteral("paneDivider"));
    _band = new PaneHeaderBand(nullptr, this);
    _band->setObjectName(QStringLiteral("paneHandleHeaderBand"));
    // This band holds no child, so it needs no margins and can shrink to the 1 px that bandWidth()
    // gives at rest.
    _band->layout()->setContentsMargins(0, 0, 0, 0);
    _band->setMinimumWidth(1);
    _band->setAttribute(Qt::WA_TransparentForMouseEvents);
    _divider = new DividerLine(this);
    _fade = new QVariantAnimation(this);
    _fade->setDuration(fadeMs);
    // Each animation step updates both halves of the hover look: the line blends its colour from
    // the value, and placeParts() derives the line's width from it.
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _hover = value.toDouble();
        static_cast<DividerLine *>(_divider)->setHover(_hover);
        placeParts();
    });
    placeParts();
}

void PaneResizeHandle::setWideBand(bool wide)
{
    _wideBand = wide;
    placeParts();
}

void PaneResizeHandle::placeParts()
{
    // The line's width below is 1 + 2 * hover, rounded: 1 px at 0, 2 px at 0.5 and 3 px at 1.
    _band->setGeometry(0, 0, bandWidth(), PaneHeaderBand::height);
    // The line is drawn over the band, from the top: it runs the whole height.
    _divider->setGeometry(0, 0, int(std::lround(1 + 2 * _hover)), height());
    _divider->raise();
}

void PaneResizeHandle::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeParts();
}

void PaneResizeHandle::setHovered(bool hovered)
{
    if (hovered == _hovered)
        return;
    _hovered = hovered;
    _fade->stop();
    // The fade starts from the current value, so turning back halfway does not jump: leaving at
    // 0.4 fades from 0.4 to 0, again over the full duration.
    _fade->setStartValue(_hover);
    _fade->setEndValue(hovered ? 1.0 : 0.0);
    _fade->start();
}

void PaneResizeHandle::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void PaneResizeHandle::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void PaneResizeHandle::mousePressEvent(QMouseEvent *event)
{
    // `_lastX` is both the last pointer position and the sign that a drag is running. It is a
    // global position because the handle moves along with the drag, which would distort local
    // coordinates.
    if (event->button() == Qt::LeftButton)
        _lastX = event->globalPosition().x();
}

void PaneResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!_lastX)
        return;
    const double x = event->globalPosition().x();
    const double dx = x - *_lastX;
    // Storing the position each time makes every step relative to the one before: 500, 507, 505
    // reports 7 and then -2.
    _lastX = x;
    if (_onDrag && dx != 0)
        _onDrag(dx);
}

void PaneResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button during a drag does not end it, and a release without a left press
    // before it is ignored.
    if (event->button() != Qt::LeftButton || !_lastX)
        return;
    _lastX.reset();
    if (_onDragEnd)
        _onDragEnd();
}
