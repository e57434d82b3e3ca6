/*
 * Turns links delivered by extension streams into navigation. The constructor subscribes to the
 * streams that the registry's extensions offer, and each delivery goes through open(), which asks
 * the extensions for a location and then calls the show and go callbacks in that order. The
 * callbacks sit in _options and are read at the time of the call, so setNavigation() can replace
 * them while the subscriptions stay as they are.
 */
#include "features/deeplink/ui/external_link_host.h"

#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "platform/diag/debug_log.h"

#include <QPointer>

QString loggableLink(const QUrl &link)
{
    return link.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

ExternalLinkHost::ExternalLinkHost(QWidget *child, QWidget *parent) : ExternalLinkHost(child, Options{}, parent) {}

ExternalLinkHost::ExternalLinkHost(QWidget *child, Options options, QWidget *parent)
    : PassThroughHost(child, parent), _options(std::move(options))
{
    AppExtensionRegistry &registry = _options.registry ? *_options.registry : AppExtensionRegistry::instance();
    for (const auto &extension : registry.extensions()) {
        // The try block is inside the loop, so an extension that throws while its stream is set up
        // is logged and the next one still gets its turn.
        try {
            const auto stream = extension->externalUris();
            if (!stream)
                continue;
            // The listener holds a QPointer, which turns null once the host is destroyed, and its
            // own copy of the id, so logging a failed link does not go back to the extension.
            QPointer<ExternalLinkHost> self(this);
            const QString id = extension->id();
            _subscriptions.push_back(stream->listen([self, id](const QUrl &link) {
                // A link that fails on its way in is logged; the stream stays subscribed.
                try {
                    if (self)
                        self->open(link);
                } catch (...) {
                    DebugLog::write(QStringLiteral("扩展 ") + id + QStringLiteral(" 的外部链接流出错：") + describeCurrentError());
                }
            }));
        } catch (...) {
            DebugLog::write(QStringLiteral("扩展 ") + extension->id() + QStringLiteral(" 的外部链接流建不起来：") +
                            describeCurrentError());
        }
    }
}

ExternalLinkHost::~ExternalLinkHost()
{
    for (auto &subscription : _subscriptions)
        subscription.cancel();
    _subscriptions.clear();
}

void ExternalLinkHost::setNavigation(std::function<void(const QString &)> go, std::function<void()> showWindow)
{
    _options.go = std::move(go);
    _options.showWindow = std::move(showWindow);
}

void ExternalLinkHost::open(const QUrl &link)
{
    AppExtensionRegistry &registry = _options.registry ? *_options.registry : AppExtensionRegistry::instance();
    std::optional<QString> location;
    for (const auto &extension : registry.extensions()) {
        location = extension->routeForExternalUri(link);
        if (location)
            break;
    }
    if (!location) {
        DebugLog::write(QStringLiteral("没有扩展认领这条外部链接：") + loggableLink(link));
        return;
    }
    if (_options.showWindow) {
        try {
            _options.showWindow();
        } catch (...) {
            // a failing window channel does not stop the navigation
        }
    }
    // Either callback may be empty; its step is then skipped.
    if (_options.go)
        _options.go(*location);
}
