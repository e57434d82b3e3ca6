/*
 * Draws the pictures of the shell, sign-in, start-up failure, outbox and drafts pages. Pages that
 * have a location go through routed(), which drives a real router view; the others are built
 * directly and put in a window. The outbox and drafts pictures first write their rows through
 * queue() and draft() into the world's local database, and the ids these return tell the later
 * steps which row to preview or mark. Each block has its own world, so no rows carry over from one
 * picture to the next.
 */
#include "shell_screens.h"

#include "screen_world.h"

#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "extension/ui/kit/message_bar.h"
#include "data/repositories/send_repository.h"
#include "features/compose/compose_text.h"
#include "features/compose/ui/drafts_screen.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/outbox/ui/outbox_screen.h"
#include "features/shell/routes.h"
#include "features/startup/ui/startup_failure_screen.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "router.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Opens a location in a router view of the given size and grabs the result. The world must be
// seeded before the call, as the view reads its router from the world's scope.
bool routed(ScreenWorld &world, const QString &location, QSize size, const QString &path)
{
    auto *view = new RouterView(world.scope->read(routerProvider));
    auto window = windowFor(world, view, size);
    // The router learns the width before it gets the location, so the page is opened for the
    // picture's own width, such as 420 for the home menu and 1280 for the shell.
    view->router()->setWindowWidth(size.width());
    view->router()->go(location);
    settleScreens(*world.scope, 1500);
    return grabTo(window.get(), path);
}

} // namespace

bool saveShellScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        ok &= routed(world, QStringLiteral("/mail/all"), QSize(1280, 800), out + QStringLiteral("/shell-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        ok &= routed(world, QStringLiteral("/home"), QSize(420, 820), out + QStringLiteral("/home-%1.png").arg(suffix));
    }
    {
        // Same location as the home menu above. The difference is that no profile is added, and
        // that is what brings up the welcome view.
        ScreenWorld world;
        ok &= routed(world, QStringLiteral("/home"), QSize(420, 900), out + QStringLiteral("/welcome-%1.png").arg(suffix));
    }
    {
        // A mail opened on a narrow window: a page over its list, led by the back arrow.
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        // The location carries the profile id and then the mail id, so the mail has to be seeded
        // before the router goes there.
        ok &= routed(world, QStringLiteral("/mail/demo/1000"), QSize(560, 820),
                     out + QStringLiteral("/mail-narrow-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        // The profile is added as not signed in, and the login screen is then told which profile
        // it is for by id.
        world.addProfile(false);
        settleScreens(*world.scope, 300);
        auto *login = new LoginScreen(QStringLiteral("demo"), ScreenNavigation{});
        auto window = windowFor(world, login, QSize(900, 640));
        settleScreens(*world.scope, 600);
        ok &= grabTo(window.get(), out + QStringLiteral("/sign-in-%1.png").arg(suffix));
    }
    {
        ScreenWorld world(true);
        auto *screen = new StartupFailureScreen();
        auto window = windowFor(world, screen, QSize(900, 680));
        settleScreens(*world.scope, 300);
        ok &= grabTo(window.get(), out + QStringLiteral("/startup-failure-%1.png").arg(suffix));
    }
    return ok;
}

// Needs both profiles: the first is signed in and "lab" is not, so the sign-in page belongs to a
// further instance and not to a first start. The query at the end of the location names the place
// to return to.
bool saveSecondInstanceScreens(const QString &out, const QString &suffix)
{
    ScreenWorld world;
    world.addProfile(true);
    world.addMail();
    world.addProfile(false, QStringLiteral("lab"), QStringLiteral("Lab server"), 3);
    settleScreens(*world.scope, 300);
    // Where "Add and sign in" goes for an instance just added.
    return routed(world, Routes::loginOf(QStringLiteral("lab")) + QStringLiteral("?next=settings"), QSize(1100, 760),
                  out + QStringLiteral("/second-instance-sign-in-%1.png").arg(suffix));
}

namespace {
// Puts one entry into the outbox of the "demo" profile and returns its row id. Status and attempt
// count are stored as given, without any sending, so an entry can start out in a state that would
// otherwise take failed attempts to reach. An empty `at` means that no time is set.
qint64 queue(ScreenWorld &world, const QString &subject, const QStringList &to, const QString &html, const QString &status,
             qint64 attempts, std::optional<QDateTime> at, const QString &error = {}, int attachments = 0)
{
    SendPayload payload;
    payload.accountId = 1;
    payload.sendEmail = QStringLiteral("demo@orvale.test");
    payload.receiveEmail = to;
    payload.subject = subject;
    payload.content = html;
    // Adds the same PDF entry as often as asked. The size is a plain number, 1800 × 1024 = 1843200
    // bytes, and no file is created for the path here.
    for (int i = 0; i < attachments; ++i)
        payload.attachments << SendAttachment{QStringLiteral("/home/demo/Q4-report.pdf"), QStringLiteral("Q4-report.pdf"),
                                              1843200, QStringLiteral("application/pdf")};
    LocalDao &dao = world.data->database->localDao();
    const qint64 id = syncWait(dao.enqueue(QStringLiteral("demo"), SendRepository::encodePayload(payload), attempts, at, status),
                               kScreenWaitMs);
    // The error text is a second write because enqueue() takes none; it needs the id that
    // enqueue() returned. Without an error text the row is left as it was queued.
    if (!error.isEmpty())
        syncWait(dao.recordLastError(id, error), kScreenWaitMs);
    return id;
}

// Saves a new draft, as no existing id is passed, and returns the id it was given. The profile id
// is free text here, so a draft can belong to a profile the world does not have.
qint64 draft(ScreenWorld &world, const QString &profileId, const QString &subject, const QStringList &to, const QString &text,
             QStringList attachments = {})
{
    DraftValues values;
    values.profileId = profileId;
    values.subject = subject;
    // Without recipients the field stays a null string and is not an encoded empty list.
    values.recipientsJson = to.isEmpty() ? QString() : encodeRecipientAddresses(to);
    // The body is a JSON list with one insert operation that ends in a newline: 各位好 becomes
    // [{"insert":"各位好\n"}]. The text is put in without escaping, so callers must pass text free of
    // quotes and backslashes.
    values.content = QStringLiteral("[{\"insert\":\"%1\\n\"}]").arg(text);
    values.attachmentPaths = attachments;
    return syncWait(world.data->database->localDao().saveDraft(std::nullopt, values), kScreenWaitMs);
}
} // namespace

bool saveOutboxScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        ScreenWorld world;
        world.addProfile(true);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Due 240 seconds, or four minutes, after `now`, which leaves the entry still waiting when
        // the picture is taken. Its id is kept because the outbox screen is opened with it below.
        const qint64 scheduled = queue(
            world, QStringLiteral("第四季度报告"), {QStringLiteral("anna@partner.example")},
            QStringLiteral("<p>Anna，你好：</p><p>附件是第四季度的报告，图表见下方。</p>"
                           "<p><img src=\"https://charts.example/q4.png\" width=\"480\" height=\"200\"></p><p>祝好</p>"),
            QStringLiteral("pending"), 0, now.addSecs(240), {}, 1);
        // A failed entry: three attempts made, no time for another one, and an error text to show.
        queue(world, QStringLiteral("Re: 接口文档更新"), {QStringLiteral("zhang.wei@orvale.test")}, QStringLiteral("<p>收到，谢谢。</p>"),
              QStringLiteral("failed"), 3, std::nullopt, QStringLiteral("发件邮箱不可用"));
        // Two recipients and the status "unknown" after one attempt, so the three entries show
        // three different states.
        queue(world, QStringLiteral("Lunch on Friday?"), {QStringLiteral("anna@partner.example"), QStringLiteral("chen.jie@orvale.test")},
              QStringLiteral("<p>Friday works for me!</p>"), QStringLiteral("unknown"), 1, std::nullopt, QStringLiteral("请求超时"));
        settleScreens(*world.scope, 300);
        auto window = windowFor(world, new OutboxScreen(scheduled), QSize(1280, 800));
        settleScreens(*world.scope, 1500);
        ok &= grabTo(window.get(), out + QStringLiteral("/outbox-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        // No profile "old" is added to this world, so this draft appears as one whose instance is
        // gone.
        draft(world, QStringLiteral("old"), QStringLiteral("旧实例上的草稿"), {}, QStringLiteral("这个实例已经移除了，草稿还在本机。"));
        const qint64 open = draft(world, QStringLiteral("demo"), QStringLiteral("下周产品评审会议安排"),
                                  {QStringLiteral("wang.fang@orvale.test"), QStringLiteral("zhang.wei@orvale.test")},
                                  QStringLiteral("各位好"), {QStringLiteral("/home/demo/agenda.pdf")});
        // Has neither subject nor recipients, which makes the page show how it lists a draft with
        // nothing but body text.
        draft(world, QStringLiteral("demo"), QString(), {}, QStringLiteral("记得周五前确认十一月的报销单。"));
        // Marks the second draft as open in a compose window. This is done before the page is
        // built, so its first load already sees the mark.
        syncWait(world.data->database->localDao().markComposeOpen(open), kScreenWaitMs);
        settleScreens(*world.scope, 300);
        auto window = windowFor(world, new DraftsScreen(), QSize(900, 640));
        settleScreens(*world.scope, 1000);
        ok &= grabTo(window.get(), out + QStringLiteral("/drafts-%1.png").arg(suffix));
    }
    return ok;
}
