/*
 * Keeps one handler for the whole process and forwards pushes to it; a later install replaces the
 * earlier one.
 */
#include "extension/ui/extension_navigation.h"

namespace ExtensionNavigation {

namespace {
Handler &handler()
{
    static Handler installed;
    return installed;
}
} // namespace

void install(Handler handler_)
{
    handler() = std::move(handler_);
}

QCoro::Task<bool> push(QWidget *context, QString location)
{
    // The copy keeps the callable alive while this coroutine waits, even if install replaces the
    // handler meanwhile.
    const Handler current = handler();
    if (!current)
        co_return false;
    auto pushing = current(context, std::move(location));
    co_return co_await std::move(pushing);
}

} // namespace ExtensionNavigation
