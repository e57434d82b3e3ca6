// The route page table: which page each route of the router shows.
//
// To plug a screen in, replace its line with a builder of the screen, for example
//     {QStringLiteral("mail"), [](const RouteState &s, RouterView *v) {
//          return new MailListScreen(mailListArgsOf(s.location, v->router()->panes())); }},
// The argument readers for every screen are in features/shell/routes.h. A screen that takes a
// new location in place (a list whose selection changes) implements RoutedPage; any other
// page is rebuilt when its location changes. Routes an extension contributes bring their own
// builders and need no line here.
#include "router.h"

#include "features/mail_list/ui/mail_list_screen.h"
#include "features/starred/ui/starred_screen.h"
#include "features/sync/ui/sync_status_screen.h"

#include "extension/ui/kit/buttons.h"
#include "features/home/ui/home_menu_screen.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/compose/ui/compose_entry.h"
#include "features/compose/ui/drafts_screen.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/outbox/ui/outbox_preview.h"
#include "features/outbox/ui/outbox_screen.h"
#include "features/settings/ui/attachment_cache_screen.h"
#include "features/settings/ui/settings_screen.h"
#include "features/shell/routes.h"
#include "features/shell/ui/app_shell.h"
#include "features/startup/ui/startup_failure_screen.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/screen_navigation.h"

namespace {

// The mail detail as a page of its own; the reading pane builds the same screen embedded.
RoutePageBuilder mailDetailPage(MailDetailArgs (*argsOf)(const QString &))
{
    return [argsOf](const RouteState &state, RouterView *view) -> QWidget * {
        const MailDetailArgs args = argsOf(state.location);
        return new MailDetailScreen(args.profileId, args.mailId, false, {}, screenNavigationOf(view->router()));
    };
}

void registerMailPaneDetail()
{
    MailPanes::setDefaultDetailFactory([](const MailRef &mail, std::function<void()> onClose) -> QWidget * {
        return new MailDetailScreen(mail.profileId, mail.emailId, true, std::move(onClose), ScreenNavigation{});
    });
    MailPanes::setDefaultDetailRetire([](QWidget *detail) {
        if (auto *screen = qobject_cast<MailDetailScreen *>(detail))
            screen->retire();
    });
    MailPanes::setDefaultDetailRetarget([](QWidget *detail, const MailRef &mail) {
        auto *screen = qobject_cast<MailDetailScreen *>(detail);
        return screen && screen->showMail(mail);
    });
}

} // namespace

const QList<RoutePageEntry> &routePageTable()
{
    static const bool paneDetailRegistered = (registerMailPaneDetail(), true);
    Q_UNUSED(paneDetailRegistered);
    static const QList<RoutePageEntry> table = {
        // Full-window routes.
        {QStringLiteral("startupFailure"), [](const RouteState &, RouterView *) -> QWidget * { return new StartupFailureScreen(); }},
        {QStringLiteral("login"),
         [](const RouteState &s, RouterView *v) -> QWidget * {
             return new LoginScreen(loginProfileIdOf(s.location), screenNavigationOf(v->router()));
         }},
        {QStringLiteral("syncStatus"), [](const RouteState &, RouterView *) -> QWidget * { return new SyncStatusScreen(); }},
        // Mail branch.
        {QStringLiteral("home"),
         [](const RouteState &, RouterView *v) -> QWidget * { return new HomeMenuScreen(screenNavigationOf(v->router())); }},
        {QStringLiteral("mail"), buildMailListPage},
        {QStringLiteral("mailDetail"), mailDetailPage(mailDetailArgsOf)},
        {QStringLiteral("outbox"),
         [](const RouteState &s, RouterView *) -> QWidget * { return new OutboxScreen(outboxPreselectOf(s.location)); }},
        {QStringLiteral("outboxEntry"),
         [](const RouteState &s, RouterView *) -> QWidget * { return new OutboxEntryScreen(outboxEntryIdOf(s.location)); }},
        {QStringLiteral("drafts"), [](const RouteState &, RouterView *) -> QWidget * { return new DraftsScreen(); }},
        {QStringLiteral("compose"),
         [](const RouteState &s, RouterView *v) -> QWidget * {
             return new ComposeEntry(composeArgsOf(s.location), screenNavigationOf(v->router()));
         }},
        {QStringLiteral("attachmentCache"), [](const RouteState &, RouterView *) -> QWidget * { return new AttachmentCacheScreen(); }},
        // Starred branch.
        {QStringLiteral("starred"), buildStarredPage},
        {QStringLiteral("starredDetail"), mailDetailPage(starredDetailArgsOf)},
        // Settings branch.
        {QStringLiteral("settings"),
         [](const RouteState &, RouterView *v) -> QWidget * { return new SettingsScreen(screenNavigationOf(v->router())); }},
    };
    return table;
}

ShellPageBuilder shellPageBuilder()
{
    return [](QWidget *branches, RouterView *view) -> QWidget * { return new AppShell(branches, view->router()); };
}
