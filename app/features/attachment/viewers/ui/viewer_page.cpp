/*
 * Provides the frame around a viewer's content: a black or themed background, an app bar unless
 * embedded, and a single content widget that begins as a progress indicator and is swapped through
 * setContent(). The first show event queues start(), where a subclass reads its file. Leaving is
 * only requested: the arrow, the back gestures and Escape emit closeRequested, and the host acts
 * on it. openFull() is such a host; it hides the page, emits closed, which completes the awaited
 * task, and schedules the deletion.
 */
#include "features/attachment/viewers/ui/viewer_page.h"

#include "core/ui/page_column.h"
#include "extension/ui/kit/back_gestures.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

ViewerAppBar::ViewerAppBar(const QString &title, bool dark, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-app-bar"));
    setMinimumHeight(56);
    // Fixed white on the dark canvas, a theme role otherwise, so only the themed bar takes its
    // colours from the theme.
    const ThemeColor foreground = dark ? ThemeColor(QColor(Qt::white)) : ThemeColor(ColorRole::onSurface);
    if (dark) {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::black);
        setPalette(palette);
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 12, 4);
    row->setSpacing(4);
    _back = new IconButton(QStringLiteral("arrow_back"), QStringLiteral("返回 / Back"), foreground, 24, this);
    _back->setObjectName(QStringLiteral("viewer-back"));
    connect(_back, &IconButton::clicked, this, &ViewerAppBar::backPressed);
    row->addWidget(_back);
    row->addSpacing(8);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(0);
    _title = new ElidedLabel(title, Qt::ElideRight, this);
    _title->setObjectName(QStringLiteral("viewer-title"));
    QFont font = _title->font();
    font.setPixelSize(16);
    _title->setFont(font);
    KitTheme::bindColor(_title, foreground);
    _strip = plainLabel(QString(), this);
    _strip->setObjectName(QStringLiteral("viewer-strip"));
    applyTextStyle(_strip, TextStyle::bodySmall);
    KitTheme::bindColor(_strip, dark ? ThemeColor(QColor(255, 255, 255, 178)) : ThemeColor(ColorRole::onSurfaceVariant));
    // Hidden until setStrip() gets a text; a hidden widget takes no room in the layout, so the
    // title stays centred alone.
    _strip->hide();
    titles->addStretch(1);
    titles->addWidget(_title);
    titles->addWidget(_strip);
    titles->addStretch(1);
    row->addLayout(titles, 1);
    _actions = new QHBoxLayout();
    _actions->setSpacing(4);
    row->addLayout(_actions);
}

QString ViewerAppBar::title() const
{
    return _title->fullText();
}

void ViewerAppBar::setStrip(const QString &text)
{
    setPlainText(_strip, text);
    _strip->setVisible(!text.isEmpty());
}

QString ViewerAppBar::strip() const
{
    // isHidden() reports an explicit hide, unlike !isVisible(), which would also be true while the
    // page itself isn't on screen yet.
    return _strip->isHidden() ? QString() : plainTextOf(_strip);
}

void ViewerAppBar::addAction(QWidget *action)
{
    _actions->addWidget(action);
}

ViewerPage::ViewerPage(ViewerArgs args, Canvas canvas, QWidget *parent)
    : QWidget(parent), _args(std::move(args)), _canvas(canvas)
{
    setObjectName(QStringLiteral("viewer-page"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    if (_canvas == Canvas::dark) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::WindowText, Qt::white);
        setPalette(palette);
    } else {
        KitTheme::bindColor(this, ColorRole::surface, QPalette::Window);
    }
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    if (!_args.embedded) {
        _bar = new ViewerAppBar(_args.title, _canvas == Canvas::dark, this);
        connect(_bar, &ViewerAppBar::backPressed, this, &ViewerPage::closeRequested);
        _column->addWidget(_bar);
        // Escape, Alt+Left and the mouse's back button leave like the arrow.
        BackGestures::install(this, [this] {
            emit closeRequested();
            return true;
        });
    }
    // Comes last because setContent() needs _column, and because the content has to be added after
    // the bar to sit below it.
    setContent(loadingView());
}

void ViewerPage::setContent(QWidget *content)
{
    if (_content)
        retireWidget(_content);
    _content = content;
    // The bar was added without a stretch, so the content takes all the remaining height.
    _column->addWidget(_content, 1);
    // On a visible page the new content is shown at once; before that, showing the page brings it
    // up.
    if (isVisible())
        _content->show();
}

bool ViewerPage::chinese() const
{
    return localizationsOf(this).isChinese();
}

QWidget *ViewerPage::loadingView()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("viewer-loading"));
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(new CircularProgress(), 0, Qt::AlignCenter);
    column->addStretch(1);
    return box;
}

void ViewerPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be hidden and shown again, and each time brings a show event; the flag keeps
    // start() to one run.
    if (_scheduled)
        return;
    _scheduled = true;
    // After the first frame: the page is on screen before the file is read.
    QTimer::singleShot(0, this, [this] {
        // Set before start() so that settled() depends on isLoading() alone from here on. With
        // `this` as the timer's context, the call is dropped if the page is destroyed first.
        _started = true;
        start();
    });
}

void ViewerPage::keyPressEvent(QKeyEvent *event)
{
    // An embedded page passes Escape on, so that it can reach the host screen.
    if (!_args.embedded && event->key() == Qt::Key_Escape) {
        emit closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {
// Keeps a full-window page as large as its window.
class FollowWindow : public QObject {
public:
    // Being a child of the page, the filter is deleted with it, and Qt then drops it from the
    // window's filter list.
    FollowWindow(QWidget *page, QWidget *window) : QObject(page), _page(page) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && _page)
            _page->setGeometry(static_cast<QWidget *>(watched)->rect());
        // The event is only observed; returning true would keep the window from handling its own
        // resize.
        return false;
    }

private:
    QPointer<QWidget> _page;
};
} // namespace

// The page must not be embedded: it would have neither the arrow nor the Escape handling that ends
// the wait. It becomes a child of the window, which owns it from then on.
QCoro::Task<void> ViewerPage::openFull(QWidget *context, ViewerPage *page)
{
    QWidget *window = context->window();
    page->setParent(window);
    page->setGeometry(window->rect());
    new FollowWindow(page, window);
    connect(page, &ViewerPage::closeRequested, page, [page] {
        page->hide();
        // Emitted while the page is still alive, since deleteLater() waits for the event loop;
        // code resumed by the signal can still read from the page.
        emit page->closed();
        page->deleteLater();
    });
    // setParent() hides a widget, so the page has to be shown explicitly; raise() then puts it
    // above its siblings, and the focus directs key presses to it.
    page->show();
    page->raise();
    page->setFocus();
    co_await qCoro(page, &ViewerPage::closed);
}
