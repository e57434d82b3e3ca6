/*
 * Builds the common pieces of a page: a centred scrolling column, themed cards, error headings,
 * text fields and a scroll box of limited height. The builders return widgets or layouts owned by
 * the parent passed in, and the caller fills them. Themed parts register with KitTheme, so their
 * colours come from roles rather than constants. BoundedScrollBox is the only piece with behaviour
 * of its own: it watches its content and its window and recomputes its height when either changes.
 */
#include "core/ui/page_column.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Follows its content's height up to a share of its window's height; the window's resizes
// and the content's changes ask the layout again.
class BoundedScrollBox : public QScrollArea {
public:
    // The Maximum policy lets a layout shrink the box below its hint but not stretch it beyond, so
    // short content leaves no blank area. setWidget() makes the box the owner of `content`.
    BoundedScrollBox(QWidget *content, QWidget *parent, double share, int minHeight)
        : QScrollArea(parent), _share(share), _minHeight(minHeight)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        setProperty("kitTransparent", true);
        setWidget(content);
        content->installEventFilter(this);
    }

    // With a window 800 high and a share of 0.4 the limit is 320: content of 200 gives a box of
    // 200, content of 900 gives 320 and scrolls.
    QSize sizeHint() const override
    {
        const QSize base = QScrollArea::sizeHint();
        return QSize(base.width(), std::min(contentHeight(), limit()));
    }
    // Content shorter than the minimum keeps its own height: 40 with a minimum of 96 stays 40,
    // while content of 900 can be squeezed to 96.
    QSize minimumSizeHint() const override
    {
        return QSize(QScrollArea::minimumSizeHint().width(), std::min(contentHeight(), _minHeight));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == _window && type == QEvent::Resize)
            refit();
        else if (watched == widget()
                 && (type == QEvent::LayoutRequest || type == QEvent::FontChange || type == QEvent::Resize))
            refit();
        // The base class must still see the event, because QScrollArea tracks its widget's resizes
        // through this same filter.
        return QScrollArea::eventFilter(watched, event);
    }
    void showEvent(QShowEvent *event) override
    {
        // The top-level window is settled only once the box is shown, and may differ at a later
        // show after reparenting. The filter moves along, so a former window no longer triggers
        // refits.
        QWidget *top = window();
        if (top != _window) {
            if (_window)
                _window->removeEventFilter(this);
            _window = top;
            if (top && top != this)
                top->installEventFilter(this);
        }
        refit();
        QScrollArea::showEvent(event);
    }

private:
    int limit() const
    {
        const QWidget *top = window();
        // window() returns the box itself when it has no parent; its own height would then feed
        // back into its limit, so 600 is used. The minimum wins in small windows: 200 * 0.4 is 80,
        // which becomes 96.
        const int height = top && top != this ? top->height() : 600;
        return std::max(_minHeight, int(height * _share));
    }
    int contentHeight() const
    {
        const QWidget *content = widget();
        if (!content)
            return 0;
        // Before the first layout the viewport may have no width, so the content's preferred width
        // stands in. Wrapped text needs a width, since its height depends on it.
        const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return std::max(0, height) + 2 * frameWidth();
    }
    void refit()
    {
        const int cap = limit();
        if (maximumHeight() != cap)
            setMaximumHeight(cap);
        // Needed even when the cap is unchanged, because the content's height, and with it the
        // size hint, may have changed.
        updateGeometry();
    }

    double _share;
    int _minHeight;
    QPointer<QWidget> _window;
};

} // namespace

// `owner` must not have a layout yet, since this installs one. The returned layout belongs to the
// inner column, so widgets added to it scroll and keep within `maxWidth`.
QVBoxLayout *buildCentredColumn(QWidget *owner, int maxWidth, bool centreVertically, int pageMargin)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setProperty("kitTransparent", true);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
    auto *column = new QWidget(page);
    column->setMaximumWidth(maxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *centre = new QHBoxLayout();
    // The column alone has a stretch factor, so it takes the full width until it reaches its
    // maximum; the spacers then share the rest. With 752 available and a maximum of 480, each side
    // gets 136.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    if (centreVertically)
        pageLayout->addStretch(1);
    pageLayout->addLayout(centre);
    // Present in both modes: alone it holds the column at the top, and together with the stretch
    // above it centres the column.
    pageLayout->addStretch(1);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QFrame *makeCard(QWidget *parent, const QString &objectName, ColorRole background)
{
    auto *card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setAttribute(Qt::WA_StyledBackground);
    // The colours are written into the style sheet as text, so the whole sheet is rebuilt from the
    // theme data handed in.
    KitTheme::watch(card, [card, objectName, background](const ThemeData &c) {
        // The name in the selector keeps the border off child labels, which are QFrames too.
        // `objectName` therefore has to be a valid style sheet identifier and must not change
        // later.
        card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                                .arg(objectName, cssColor(c.color(background)),
                                     cssColor(withOpacity(c.color(ColorRole::outlineVariant), 0.6))));
    });
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    return card;
}

// Appends to the end of `layout`, which must already sit on a widget, because that widget becomes
// the parent of the icon and labels. Either out pointer may be null.
void addErrorHeading(QVBoxLayout *layout, const QString &title, const QString &explanation, QLabel **titleLabel,
                     QLabel **explanationLabel)
{
    QWidget *column = layout->parentWidget();
    layout->addWidget(new IconView(QStringLiteral("error_outline"), 48, ColorRole::error, column), 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto *heading = plainLabel(title, column);
    heading->setAlignment(Qt::AlignHCenter);
    applyTextStyle(heading, TextStyle::headlineSmall);
    KitTheme::bindColor(heading, ColorRole::onSurface);
    layout->addWidget(heading);
    layout->addSpacing(8);

    auto *text = plainLabel(explanation, column);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    applyTextStyle(text, TextStyle::bodyMedium);
    KitTheme::bindColor(text, ColorRole::onSurfaceVariant);
    layout->addWidget(text);
    layout->addSpacing(20);
    if (titleLabel)
        *titleLabel = heading;
    if (explanationLabel)
        *explanationLabel = text;
}

QLabel *selectableMonospaceLabel(const QString &text, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(monospaceFont(textStylePixelSize(TextStyle::bodySmall)));
    // Set once from the initial text; code that later calls setText() has to update the accessible
    // name too.
    label->setAccessibleName(text);
    KitTheme::bindColor(label, ColorRole::onSurface);
    return label;
}

QScrollArea *boundedScrollBox(QWidget *content, QWidget *parent, double share, int minHeight)
{
    return new BoundedScrollBox(content, parent, share, minHeight);
}

// Accepts null. Because deletion is deferred, a widget can be retired from a handler of its own
// signal.
void retireWidget(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
}

QLineEdit *iconTextField(QWidget *parent, const QString &objectName, const QString &icon, int minHeight)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setMinimumHeight(minHeight);
    // This grey is a constant and, unlike the labels above, does not follow the theme.
    edit->addAction(Icons::icon(icon, QColor(0x80, 0x80, 0x80), 18), QLineEdit::LeadingPosition);
    return edit;
}
