#include "core/version/ui/window_title_host.h"

#include "core/version/app_brand.h"
#include "core/version/app_version.h"
#include "core/version/app_version_provider.h"
#include "core/window/window_channel.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/engine_view.h"

#include <QTimer>

namespace {
// The channel travels by value in the frame, so the call outlives the host safely; the
// channel swallows its own failures (the title then stays as it was).
QCoro::Task<void> setTitleOnWindowChannel(WindowChannel channel, QString title)
{
    co_await channel.setTitle(std::move(title));
}
} // namespace

WindowTitleHost::WindowTitleHost(QWidget *child, EngineView *engine, QWidget *parent)
    : PassThroughHost(child, parent), _engine(engine)
{
    if (!engine)
        return;
    if (engine->hasRenderedFirstFrame())
        QTimer::singleShot(0, this, &WindowTitleHost::sendTitle); // after the frame that shows this host
    else
        connect(engine, &EngineView::firstFrame, this, &WindowTitleHost::sendTitle, Qt::SingleShotConnection);
}

void WindowTitleHost::sendTitle()
{
    if (_done || !_engine)
        return;
    _done = true;
    QString title;
    try {
        const ProviderScope *scope = ProviderScope::of(this);
        const AppVersion version = scope ? scope->read(appVersionProvider) : loadAppVersion();
        if (version.version().trimmed().isEmpty())
            return;
        title = windowTitleFor(AppBrand::windowName(), version.build(), version.version());
    } catch (...) {
        DebugLog::write(QStringLiteral("窗口标题：版本不可用，保持原样。") + describeCurrentError());
        return;
    }
    _sent = true;
    startDetached(setTitleOnWindowChannel(WindowChannel(_engine->messenger()), title));
}
