/*
 * Shows one root widget at a time in a stacked layout, deletes the one it replaces, and reports
 * the first frame through a zero-delay timer.
 */
#include "platform/ui/engine_view.h"

#include <QStackedLayout>
#include <QTimer>

EngineView::EngineView(QStringList arguments, QWidget *parent)
    : QWidget(parent), _messenger(new BinaryMessenger(this)), _arguments(std::move(arguments)),
      _layout(new QStackedLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
}

void EngineView::setRootView(QWidget *view)
{
    if (_root == view)
        return;
    QWidget *old = _root;
    _root = view;
    if (view) {
        _layout->addWidget(view);
        _layout->setCurrentWidget(view);
    }
    if (old) {
        _layout->removeWidget(old);
        old->deleteLater();
    }
    // The two flags stop a later root view from queuing a second signal; a null view leaves both
    // unset.
    if (!_firstFrameDone && !_firstFramePending && view) {
        _firstFramePending = true;
        QTimer::singleShot(0, this, [this] {
            _firstFramePending = false;
            _firstFrameDone = true;
            emit firstFrame();
        });
    }
}
