#pragma once

#include "platform/channel/method_channel.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QStackedLayout;

// The surface the host embeds and the application module draws into: it holds the
// application's root view and the messenger that carries the host's method channels.
// `firstFrame` fires once, on the event-loop turn after the first root view was set.
class EngineView : public QWidget {
    Q_OBJECT
public:
    explicit EngineView(QStringList arguments = {}, QWidget *parent = nullptr);

    BinaryMessenger *messenger() const { return _messenger; }
    const QStringList &arguments() const { return _arguments; }

    // Replaces the root view; the view is owned by the engine view from then on.
    void setRootView(QWidget *view);
    QWidget *rootView() const { return _root; }
    bool hasRenderedFirstFrame() const { return _firstFrameDone; }

signals:
    void firstFrame();

private:
    BinaryMessenger *_messenger;
    QStringList _arguments;
    QStackedLayout *_layout;
    QPointer<QWidget> _root;
    bool _firstFrameDone = false;
    bool _firstFramePending = false;
};
