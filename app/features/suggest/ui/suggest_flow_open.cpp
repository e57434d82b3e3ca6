/*
 * Opens the suggestion for one mail, in the dock or as a page, and runs the action picked on the
 * page. A window of at least dockMinWindowWidth only gets a dock request and the call ends there.
 * A narrower one waits for the choice, reads the row again and executes the action.
 */
#include "features/suggest/ui/suggest_flow_open.h"

#include "features/ai/ui/mail_action_runner.h"
#include "features/suggest/suggest_dock.h"
#include "features/suggest/suggest_flow.h"
#include "features/suggest/ui/suggest_view.h"

#include <QPointer>
#include <QWidget>

namespace SuggestFlow {

QCoro::Task<void> open(QWidget *context, Ref ref, MailRow row, std::function<void()> onDeleted)
{
    QPointer<QWidget> guard(context);
    if (!guard)
        co_return;
    const MailRef mail{row.profileId, row.emailId};
    const SuggestDeps deps = SuggestFlow::deps(ref, row);
    try {
        if (ref.read(suggestDockStateProvider).isOpenFor(mail))
            co_return;
    } catch (...) {
    }
    const QWidget *window = guard->window();
    if (window && window->width() >= dockMinWindowWidth) {
        try {
            ref.read(suggestDockRequestProvider.notifier)->request(mail);
        } catch (...) {
        }
        co_return;
    }
    auto showing = showSuggestPage(guard, deps.start, deps.refresh, row, deps.sourceLabel, deps.canStar);
    const std::optional<SuggestionChoice> choice = co_await showing;
    // The widget can disappear during an await, so the guard is tested again after it.
    if (!choice || !guard)
        co_return;
    // The row may have changed while the page was open.
    auto reading = reread(ref, mail);
    const std::optional<MailRow> fresh = co_await reading;
    if (!guard)
        co_return;
    auto running = MailActionRunner::execute(guard, ref, fresh.value_or(row), *choice, std::move(onDeleted));
    co_await running;
}

} // namespace SuggestFlow
