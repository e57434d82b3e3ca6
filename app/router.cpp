#include "router.h"

#include "core/theme/instance_colors.h"
#include "core/ui/error_card.h"
#include "extension/ui/kit/back_gestures.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/shell/routes.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

RouterView::RouterView(std::shared_ptr<AppRouter> router, QWidget *parent)
    : QWidget(parent), _router(std::move(router)), _branchSlots(kBranchCount)
{
    setObjectName(QStringLiteral("router"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _rootStack = new QStackedWidget(this);
    _rootStack->setObjectName(QStringLiteral("router.root"));
    layout->addWidget(_rootStack);

    _branchStack = new QStackedWidget();
    _branchStack->setObjectName(QStringLiteral("router.branches"));
    for (int i = 0; i < kBranchCount; ++i) {
        auto *branch = new QStackedWidget(_branchStack);
        branch->setObjectName(QStringLiteral("router.branch%1").arg(i));
        _branches.append(branch);
        _branchStack->addWidget(branch);
    }
    const ShellPageBuilder shell = shellPageBuilder();
    _shell = buildViewGuarded(QStringLiteral("shell"), [&] { return shell ? shell(_branchStack, this) : _branchStack; });
    _rootStack->addWidget(_shell);

    _lastPanes = _router->panes();
    connect(_router.get(), &AppRouter::changed, this, &RouterView::sync);
    sync();
}

RouterView::~RouterView() = default;

AppRouter *RouterView::routerOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *view = qobject_cast<const RouterView *>(w))
            return view->router();
    return nullptr;
}

std::optional<bool> RouterView::panesOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *view = qobject_cast<const RouterView *>(w)) {
            const_cast<RouterView *>(view)->onWindowResized();
            return view->router()->panes();
        }
    }
    return std::nullopt;
}

QWidget *RouterView::currentPage() const
{
    if (_rootSlots.isEmpty())
        return nullptr;
    QWidget *top = _rootSlots.last().widget;
    if (top != _shell)
        return top;
    const auto &branch = _branchSlots.at(_router->currentBranch());
    return branch.isEmpty() ? nullptr : branch.last().widget.data();
}

QWidget *RouterView::buildPage(const RouteState &state)
{
    if (state.name == AppRouter::shellPage)
        return _shell;
    QWidget *page = buildPageWidget(state);
    // Every page over another one goes back the way its back arrow does: Escape, Alt+Left and
    // the mouse's back button pop it. Pages with a way back of their own (compose leaves
    // through its own steps, settings closes a sub-page first) install theirs.
    if (page && state.name != QLatin1String("compose") && !BackGestures::isInstalled(page)) {
        BackGestures::install(page, [router = QPointer<AppRouter>(_router.get())] {
            if (!router || !router->canPop())
                return false;
            router->pop();
            return true;
        });
    }
    return page;
}

QWidget *RouterView::buildPageWidget(const RouteState &state)
{
    return buildViewGuarded(QStringLiteral("route ") + state.name, [&]() -> QWidget * {
        if (state.name == AppRouter::notFoundPage)
            return new NotFoundScreen(state.location, this);
        if (const RouteDef *route = _router->routeOf(state); route && route->extensionBuilder) {
            QVariantMap params;
            const Location location = Location::parse(state.location);
            for (const auto &[key, value] : location.query.queryItems(QUrl::FullyDecoded))
                params.insert(key, value);
            for (auto it = state.params.cbegin(); it != state.params.cend(); ++it)
                params.insert(it.key(), it.value());
            return route->extensionBuilder(params, nullptr);
        }
        for (const auto &entry : routePageTable())
            if (entry.routeName == state.name)
                return entry.build(state, this);
        return new NotFoundScreen(state.location, this);
    });
}

void RouterView::syncStack(QStackedWidget *stack, QList<Slot> &entries, const QList<RouteState> &pages)
{
    QList<Slot> next;
    QList<bool> used(entries.size(), false);
    for (const auto &page : pages) {
        int found = -1;
        for (int i = 0; i < entries.size() && found < 0; ++i)
            if (!used.at(i) && entries.at(i).widget && entries.at(i).state.pageKey == page.pageKey)
                found = i;
        if (found >= 0) {
            used[found] = true;
            QWidget *widget = entries.at(found).widget;
            if (entries.at(found).state != page) {
                if (auto *routed = dynamic_cast<RoutedPage *>(widget)) {
                    routed->setRouteState(page);
                } else if (widget != _shell) {
                    stack->removeWidget(widget);
                    widget->deleteLater();
                    widget = buildPage(page);
                    stack->addWidget(widget);
                }
            }
            next.append({page, widget});
            continue;
        }
        QWidget *widget = buildPage(page);
        if (stack->indexOf(widget) < 0)
            stack->addWidget(widget);
        next.append({page, widget});
    }
    for (int i = 0; i < entries.size(); ++i) {
        QWidget *widget = entries.at(i).widget;
        if (used.at(i) || !widget || widget == _shell)
            continue;
        stack->removeWidget(widget);
        widget->deleteLater();
    }
    entries = next;
    if (!entries.isEmpty() && entries.last().widget)
        stack->setCurrentWidget(entries.last().widget);
}

void RouterView::sync()
{
    for (int i = 0; i < kBranchCount; ++i)
        syncStack(_branches.at(i), _branchSlots[i], _router->branchStack(i));
    _branchStack->setCurrentIndex(_router->currentBranch());
    syncStack(_rootStack, _rootSlots, _router->rootStack());
}

bool RouterView::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        watchWindow();
    else if (event->type() == QEvent::Resize && _window == this)
        onWindowResized();
    return QWidget::event(event);
}

void RouterView::watchWindow()
{
    QWidget *window = this->window();
    if (window == _window)
        return;
    if (_window && _window != this)
        _window->removeEventFilter(this);
    _window = window;
    if (_window && _window != this)
        _window->installEventFilter(this);
    onWindowResized();
}

bool RouterView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        onWindowResized();
    return QWidget::eventFilter(watched, event);
}

void RouterView::onWindowResized()
{
    if (!_window)
        return;
    _router->setWindowWidth(_window->width());
    const bool panes = Breakpoints::panesOf(_window->width());
    if (panes == _lastPanes)
        return;
    _lastPanes = panes;
    // Crossing the pane breakpoint folds a detail into its list or back: re-run the
    // redirects once the current resize is done, if the view is still shown.
    if (_refreshPosted)
        return;
    _refreshPosted = true;
    QTimer::singleShot(0, this, [this] {
        _refreshPosted = false;
        if (isVisible())
            _router->refresh();
    });
}

NotFoundScreen::NotFoundScreen(const QString &location, RouterView *view)
    : _message(QStringLiteral("无法打开：") + location)
{
    setObjectName(QStringLiteral("notFound"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 24);
    auto *title = new QLabel(QStringLiteral("页面不存在"), this);
    title->setObjectName(QStringLiteral("notFound.title"));
    applyTextStyle(title, TextStyle::titleLarge);
    layout->addWidget(title);
    layout->addStretch(1);
    auto *text = plainLabel(_message, this);
    text->setObjectName(QStringLiteral("notFound.message"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *back = makeButton(ButtonVariant::filled, QStringLiteral("回到收件箱"), {}, this);
    back->setObjectName(QStringLiteral("notFound.back"));
    layout->addWidget(back, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(back, &QPushButton::clicked, this, [view = QPointer<RouterView>(view)] {
        if (view)
            view->router()->go(Routes::mailAll);
    });
}

QString NotFoundScreen::message() const
{
    return _message;
}
