/*
 * Draws the mail list pages and the mailbox filter panel over seeded sample data. Each picture
 * gets its own block with a fresh ScreenWorld: profiles and mails are added first, then a window
 * is built, given time to settle and grabbed. Pages reached by a location go through
 * routedPicture, while the filter panel is put into a window directly. A failed picture is
 * remembered in the result but does not stop the ones after it.
 */
#include "list_screens.h"

#include "screen_world.h"

#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mailbox_filter_panel.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "providers/mail_detail_providers.h"
#include "router.h"

#include <QWidget>

namespace {
// The shell at `location`, with `prepare` run once the page stands.
bool routedPicture(ScreenWorld &world, const QString &location, QSize size, const QString &path,
                   const std::function<void(RouterView *)> &prepare = {})
{
    auto *view = new RouterView(world.scope->read(routerProvider));
    auto window = windowFor(world, view, size);
    // The width is set before the navigation, so the router already knows it when it opens the
    // location.
    view->router()->setWindowWidth(size.width());
    view->router()->go(location);
    settleScreens(*world.scope, 1500);
    if (prepare) {
        // What `prepare` changes needs a second, shorter settling before it can be seen in the
        // picture.
        prepare(view);
        settleScreens(*world.scope, 800);
    }
    return grabTo(window.get(), path);
}
} // namespace

bool saveListScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        // The inbox beside the selection pane: three mails chosen.
        ScreenWorld world;
        world.addProfile(true);
        world.addMail(QStringLiteral("demo"), 4);
        ok &= routedPicture(world, QStringLiteral("/mail/demo?account=1"), QSize(1280, 800),
                            out + QStringLiteral("/mail-list-%1.png").arg(suffix), [&](RouterView *view) {
                                MailListScreen *screen = nullptr;
                                // Only a visible list screen counts, since the router's view may
                                // hold hidden ones too; with several visible, the last one found
                                // is taken.
                                for (auto *candidate : view->findChildren<MailListScreen *>())
                                    if (candidate->isVisible())
                                        screen = candidate;
                                // Without a list nothing is selected, yet the picture is still
                                // saved and its result is that of the grab.
                                if (!screen)
                                    return;
                                const QList<MailRef> refs = screen->listView()->model()->refs();
                                auto selection = world.scope->read(mailSelectionProvider.notifier);
                                // The first row replaces the selection and the others are toggled
                                // into it, so rows 0, 2 and 3 end up chosen and row 1 is left out.
                                // An index past the end is skipped: with three mails, just 0 and 2
                                // are chosen.
                                for (int i : {0, 2, 3})
                                    if (i < refs.size())
                                        i == 0 ? selection->selectOnly(refs.at(i)) : selection->toggle(refs.at(i));
                            });
    }
    {
        ScreenWorld world;
        world.addProfile(true, QStringLiteral("demo"), QStringLiteral("Orvale"), 0);
        world.addProfile(true, QStringLiteral("work"), QStringLiteral("Work"), 3);
        world.addMail(QStringLiteral("demo"), 2);
        world.addMail(QStringLiteral("work"), 3);
        ok &= routedPicture(world, QStringLiteral("/starred"), QSize(1280, 800), out + QStringLiteral("/starred-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        world.addMail(QStringLiteral("demo"), 0, false);
        ok &= routedPicture(world, QStringLiteral("/sync"), QSize(1000, 760), out + QStringLiteral("/sync-status-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true, QStringLiteral("demo"), QStringLiteral("Orvale"), 0);
        world.addProfile(true, QStringLiteral("work"), QStringLiteral("Work"), 3);
        world.addMail(QStringLiteral("demo"));
        world.addMail(QStringLiteral("work"));
        // The seeded data gets time to settle before the panel is created.
        settleScreens(*world.scope, 300);
        auto *panel = new MailboxFilterPanel({});
        // Declared after the world, the window is destroyed before it.
        auto window = windowFor(world, panel, QSize(340, 420));
        settleScreens(*world.scope, 800);
        ok &= grabTo(window.get(), out + QStringLiteral("/mailbox-filter-%1.png").arg(suffix));
    }
    return ok;
}
