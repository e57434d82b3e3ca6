/*
 * Draws what opens on top of the main window: the reminder sheet, a row's context menu, the send
 * queue and the update announcement. Each block seeds its own ScreenWorld, sets the locale, and
 * then builds a ShellWindow, which goes to the combined Inbox and settles. The overlay is then
 * opened by a direct call, a synthetic mouse event or a changed provider state. When one cannot be
 * opened, the block reports it on stderr and marks the run as failed, and the next block still
 * runs.
 */
#include "mail_more_screens.h"

#include "screen_world.h"
#include "support/fake_ai_provider.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/storage/prefs_store.h"
#include "core/update/update_manifest.h"
#include "features/update/update_controller.h"
#include "data/repositories/send_repository.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "features/ai/ui/remind_sheet.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/outbox/ui/send_queue_bar.h"
#include "features/update/ui/update_host.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "router.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>

#include <cstdio>

namespace {

// The main window's router on the combined Inbox, inside `wrap` when given (the update host).
struct ShellWindow {
    // A plain pointer for reaching the router and finding sheets; it sits inside `window`,
    // directly or within the wrapper, and must not be used after that is gone.
    RouterView *view = nullptr;
    std::unique_ptr<QWidget> window;

    ShellWindow(ScreenWorld &world, QSize size, const std::function<QWidget *(QWidget *)> &wrap = {})
    {
        view = new RouterView(world.scope->read(routerProvider));
        window = windowFor(world, wrap ? wrap(view) : view, size);
        view->router()->setWindowWidth(size.width());
        // The width is set before this navigation, so the page opens with it known.
        view->router()->go(QStringLiteral("/mail/all"));
        settleScreens(*world.scope, 1500);
    }
};

// Puts one pending mail into the outbox table of the "demo" profile, to be sent at `at`. It has to
// run before the ShellWindow is built if the queue bar should be there once the window has
// settled.
void queue(ScreenWorld &world, const QString &subject, const QStringList &to, const QString &html, const QDateTime &at,
           int attachments = 0)
{
    SendPayload payload;
    payload.accountId = 1;
    payload.sendEmail = QStringLiteral("demo@orvale.test");
    payload.receiveEmail = to;
    payload.subject = subject;
    payload.content = html;
    // Adds the same sample file as often as asked; just its name, size and type are given here,
    // and nothing in this function opens it.
    for (int i = 0; i < attachments; ++i)
        payload.attachments << SendAttachment{QStringLiteral("/home/demo/agenda.pdf"), QStringLiteral("agenda.pdf"), 184320,
                                              QStringLiteral("application/pdf")};
    // The write is asynchronous, so it is waited for here; the mails are then queued in the order
    // of the calls.
    syncWait(world.data->database->localDao().enqueue(QStringLiteral("demo"), SendRepository::encodePayload(payload), 0, at,
                                                      QStringLiteral("pending")),
             kScreenWaitMs);
}

} // namespace

bool saveMailMoreScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        // The reminder sheet over the main window, asked on a Monday afternoon.
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        // The locale is stored before the window is built, so its texts are Chinese from the
        // start.
        syncWait(world.data->prefsStore->setLocaleCode(QStringLiteral("zh")), kScreenWaitMs);
        ShellWindow shown(world, QSize(1280, 800));
        // The moment is handed in instead of read from the clock, so choices that depend on it do
        // not vary from run to run. The task is detached because it waits for an answer nobody
        // gives here, and the grab has to happen while the sheet is open.
        startDetached(RemindSheet::ask(shown.view, QDateTime(QDate(2026, 12, 14), QTime(16, 40))));
        settleScreens(*world.scope, 600);
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/remind-sheet-%1.png").arg(suffix));
        // The sheet is closed and the loop runs once more, so the detached task can finish while
        // the window and the world still exist.
        if (BottomSheet *open = BottomSheet::openOver(shown.view))
            open->dismiss();
        settleScreens(*world.scope, 300);
    }
    {
        // A right click on the third row, with the AI assistant set up.
        FakeAiProvider ai;
        // Declared after the fake provider, the world is destroyed first and never outlives the
        // server address it was given.
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        syncWait(world.data->prefsStore->setLocaleCode(QStringLiteral("zh")), kScreenWaitMs);
        world.useAi(ai.baseV1());
        ShellWindow shown(world, QSize(1280, 800));
        auto *list = shown.window->findChild<MailRowListView *>();
        // Row index 2 is the third row, so at least three rows are needed.
        if (list && list->model() && list->model()->rowCount() > 2) {
            // A point inside the row, 120 pixels left of its centre. It is in viewport
            // coordinates, which is why the event goes to the viewport and the global position is
            // mapped from there.
            const QPoint at = list->visualRect(list->model()->index(2, 0)).center() + QPoint(-120, 0);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
            QMenu *menu = nullptr;
            QElapsedTimer waiting;
            waiting.start();
            // The menu may appear some time after the event, so it is polled for up to three
            // seconds. It is a window of its own and not a child of the shell, hence the search
            // through the top-level widgets.
            while (!menu && waiting.elapsed() < 3000) {
                settleScreens(*world.scope, 50);
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *candidate = qobject_cast<QMenu *>(top); candidate && candidate->isVisible())
                        menu = candidate;
            }
            if (menu) {
                settleScreens(*world.scope, 200);
                // Grabbing the shell alone would leave out the menu, as it is a separate window.
                ok &= grabWithPopup(shown.window.get(), menu, out + QStringLiteral("/row-menu-%1.png").arg(suffix));
                menu->close();
            } else {
                std::fprintf(stderr, "the row menu did not open\n");
                ok = false;
            }
        } else {
            std::fprintf(stderr, "no mail list to right-click\n");
            ok = false;
        }
        settleScreens(*world.scope, 300);
    }
    {
        // Three mails waiting in the outbox; a click on the bar under the list opens the queue.
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        syncWait(world.data->prefsStore->setLocaleCode(QStringLiteral("zh")), kScreenWaitMs);
        // The send times are counted from now, so they lie ahead whenever this runs: 25 seconds,
        // 40 minutes (2,400 seconds) and 3 hours.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        queue(world, QStringLiteral("Re: 下周产品评审会议安排"), {QStringLiteral("wang.fang@orvale.test")},
              QStringLiteral("<p>收到，周二上午十点我会准时参加。</p>"), now.addSecs(25), 1);
        queue(world, QStringLiteral("十一月报销单"), {QStringLiteral("finance@orvale.test")},
              QStringLiteral("<p>附件是十一月的报销单，请查收。</p>"), now.addSecs(40 * 60));
        queue(world, QStringLiteral("Lunch on Friday?"), {QStringLiteral("anna@partner.example")},
              QStringLiteral("<p>Friday works for me — see you at noon!</p>"), now.addSecs(3 * 3600));
        ShellWindow shown(world, QSize(1280, 1000));
        auto *bar = shown.window->findChild<SendQueueBar *>();
        // The bar can exist without showing, so both are checked before the click.
        if (bar && bar->isShowing()) {
            QTest::mouseClick(bar, Qt::LeftButton);
            settleScreens(*world.scope, 800);
            ok &= grabTo(shown.window.get(), out + QStringLiteral("/send-queue-%1.png").arg(suffix));
        } else {
            std::fprintf(stderr, "the send queue bar is not showing\n");
            ok = false;
        }
        if (BottomSheet *open = BottomSheet::openOver(shown.view))
            open->dismiss();
        settleScreens(*world.scope, 300);
    }
    {
        // A newer release found by the update check, announced over the main window.
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        syncWait(world.data->prefsStore->setLocaleCode(QStringLiteral("zh")), kScreenWaitMs);
        // The update host is wrapped around the router's view, so the announcement can appear over
        // the page.
        ShellWindow shown(world, QSize(1280, 800), [](QWidget *child) { return new UpdateHost(child); });
        UpdateRelease release;
        release.version = QStringLiteral("1.5.0");
        release.buildNumber = 12;
        release.releaseUrl = QStringLiteral("https://github.com/ardelon/tavrin-mail/releases/tag/v1.5.0");
        // The result is written straight into the provider's state, so the picture does not depend
        // on a real check or on what is published.
        world.scope->read(updateCheckProvider.notifier)->setState(UpdateCheckState{UpdateCheckStatus::available, release, nullptr});
        settleScreens(*world.scope, 1200);
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/update-banner-%1.png").arg(suffix));
    }
    return ok;
}
