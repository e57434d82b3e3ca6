#include "extension/ui/kit/back_gestures.h"

#include "extension/ui/kit/bottom_sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace BackGestures {
namespace {

// What a page was given: its answer, kept as a child so it goes with the page.
class Handle : public QObject {
public:
    Handle(QWidget *page, std::function<bool()> goBack) : QObject(page), page(page), goBack(std::move(goBack))
    {
        setObjectName(QStringLiteral("back-gestures"));
    }
    QWidget *page;
    std::function<bool()> goBack;
};

bool isBackKey(const QKeyEvent *key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    switch (key->key()) {
    case Qt::Key_Escape:
        return modifiers == Qt::KeyboardModifiers(Qt::NoModifier);
    case Qt::Key_Left:
        return modifiers == Qt::KeyboardModifiers(Qt::AltModifier);
    case Qt::Key_Back:
        return true;
    default:
        return false;
    }
}

// The one application filter behind every page's gestures.
class Dispatcher : public QObject {
public:
    static Dispatcher &instance()
    {
        static Dispatcher *dispatcher = [] {
            auto *d = new Dispatcher;
            qApp->installEventFilter(d);
            return d;
        }();
        return *dispatcher;
    }

    void add(Handle *handle) { _handles.append(handle); }

    bool has(const QWidget *page) const
    {
        for (const QPointer<Handle> &handle : _handles)
            if (handle && handle->page == page)
                return true;
        return false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            return onKey(watched, static_cast<QKeyEvent *>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            return onMouse(watched, static_cast<QMouseEvent *>(event));
        default:
            return false;
        }
    }

private:
    QList<Handle *> live()
    {
        QList<Handle *> handles;
        for (auto it = _handles.begin(); it != _handles.end();) {
            if (!*it) {
                it = _handles.erase(it);
                continue;
            }
            handles.append(it->data());
            ++it;
        }
        return handles;
    }

    // Something modal stands between the user and the pages of `window`.
    static bool blocked(const QWidget *window)
    {
        if (QApplication::activePopupWidget())
            return true;
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->window() != window)
            return true;
        return BottomSheet::openOver(window) != nullptr;
    }

    // The innermost visible page holding `widget`, or null.
    Handle *innermostHolding(const QWidget *widget)
    {
        Handle *best = nullptr;
        for (Handle *handle : live()) {
            QWidget *page = handle->page;
            if (!page->isVisible() || (page != widget && !page->isAncestorOf(widget)))
                continue;
            if (!best || best->page->isAncestorOf(page))
                best = handle;
        }
        return best;
    }

    // Where the page stands among the window's children: overlays raised over the main view
    // come last.
    static int stackingOf(const QWidget *page, const QWidget *window)
    {
        const QWidget *top = page;
        while (top->parentWidget() && top->parentWidget() != window)
            top = top->parentWidget();
        return int(window->children().indexOf(const_cast<QWidget *>(top)));
    }

    // The visible page in front in `window`: the highest overlay, inside it the innermost page.
    Handle *frontOf(const QWidget *window)
    {
        Handle *best = nullptr;
        int bestStacking = -1;
        for (Handle *handle : live()) {
            QWidget *page = handle->page;
            if (!page->isVisible() || page->window() != window)
                continue;
            const int stacking = stackingOf(page, window);
            if (!best || stacking > bestStacking || (stacking == bestStacking && best->page->isAncestorOf(page))) {
                best = handle;
                bestStacking = stacking;
            }
        }
        return best;
    }

    static bool ask(Handle *handle)
    {
        if (!handle || !handle->goBack)
            return false;
        // The answer may delete the page (and this handle): copy it first.
        const std::function<bool()> goBack = handle->goBack;
        return goBack();
    }

    bool onKey(QObject *watched, QKeyEvent *key)
    {
        if (!isBackKey(key) || key->isAutoRepeat() || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        Handle *handle = nullptr;
        if (key->key() != Qt::Key_Escape) {
            // Alt+Left and Back mean nothing else to any widget (a scroll area or a button would
            // take Alt+Left as Left): the page holding the focus answers at once, else the page
            // in front of the window.
            if (!blocked(widget->window())) {
                handle = innermostHolding(widget);
                if (!handle)
                    handle = frontOf(widget->window());
            }
        } else {
            // Escape travels from the focus widget up through its parents while nobody takes it;
            // it is ours when it arrives at a page.
            for (Handle *candidate : live())
                if (candidate->page == widget && widget->isVisible())
                    handle = candidate;
        }
        // Or at the window without having met one.
        if (!handle && widget->isWindow() && !blocked(widget)) {
            const QWidget *focus = QApplication::focusWidget();
            if (!focus || focus->window() != widget || !innermostHolding(focus))
                handle = frontOf(widget);
        }
        if (!handle || !ask(handle))
            return false;
        key->accept();
        return true;
    }

    bool onMouse(QObject *watched, QMouseEvent *mouse)
    {
        if (mouse->button() != Qt::BackButton || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (mouse->type() == QEvent::MouseButtonRelease) {
            // The press went back: its release belongs to nobody.
            const bool swallow = _swallowRelease;
            _swallowRelease = false;
            if (swallow)
                mouse->accept();
            return swallow;
        }
        QWidget *window = widget->window();
        if (blocked(window))
            return false;
        Handle *handle = innermostHolding(widget);
        if (!handle)
            handle = frontOf(window);
        if (!handle || !ask(handle))
            return false;
        _swallowRelease = true;
        mouse->accept();
        return true;
    }

    QList<QPointer<Handle>> _handles;
    bool _swallowRelease = false;
};

} // namespace

void install(QWidget *page, std::function<bool()> goBack)
{
    if (!page || !qApp)
        return;
    Dispatcher::instance().add(new Handle(page, std::move(goBack)));
}

bool isInstalled(const QWidget *page)
{
    return qApp && Dispatcher::instance().has(page);
}

} // namespace BackGestures
