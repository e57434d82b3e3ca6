#pragma once

#include "ui/pass_through_host.h"

#include <QPointer>

class EngineView;

// Shows its child unchanged and, once per creation, after the first frame has been drawn, sets
// the window title to the application's name and version through the window channel
// ("setWindowTitle" with {"title": text}). An empty version name leaves the title as the host
// executable set it. The version comes from appVersionProvider of the scope above the host.
class WindowTitleHost : public PassThroughHost {
    Q_OBJECT
public:
    WindowTitleHost(QWidget *child, EngineView *engine, QWidget *parent = nullptr);

    bool titleSent() const { return _sent; }

private:
    void sendTitle();

    QPointer<EngineView> _engine;
    bool _done = false;
    bool _sent = false;
};
