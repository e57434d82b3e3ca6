#include "shell_screens.h"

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

constexpr int kWaitMs = 20000;

struct Sender {
    const char *name;
    const char *address;
    const char *subject;
    const char *preview;
};

const Sender kMails[] = {
    {"王芳", "wang.fang@orvale.test", "下周产品评审会议安排", "各位好，下周二上午十点在三楼会议室进行产品评审，请提前准备材料。"},
    {"GitHub", "noreply@github.example", "[tavrin/mail] Build succeeded", "All 214 checks passed in 4m 12s on main."},
    {"张伟", "zhang.wei@orvale.test", "Re: 接口文档更新", "文档已经更新到 v2.3，新增了批量标记已读的接口说明。"},
    {"Newsletter", "news@weekly.example", "Weekly digest: what's new", "This week: faster sync, a new reading pane and more."},
    {"人事部 HR", "hr@orvale.test", "年假申请已批准", "您提交的 12 月 23 日至 27 日的年假申请已经批准。"},
    {"Anna Schmidt", "anna@partner.example", "Lunch on Friday?", "Hey! Are you free for lunch on Friday? The new place near the office."},
    {"财务部", "finance@orvale.test", "十一月报销单待确认", "请在本周五前确认十一月的报销单，逾期将顺延到下月处理。"},
    {"陈杰", "chen.jie@orvale.test", "Invitation: Design review", "Thursday 15:00–16:00 · Room 301 · Agenda attached."},
};

void settle(ProviderScope &scope, int ms = 600)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        scope.flush();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

struct World {
    QTemporaryDir dir;
    std::shared_ptr<BootstrapData> data = std::make_shared<BootstrapData>();
    std::unique_ptr<ProviderScope> scope;

    explicit World(bool failure = false)
    {
        auto signal = std::make_shared<SettingsChangeSignal>();
        data->database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
        auto secure = std::make_shared<MemorySecureStore>();
        data->tokenStore = std::make_shared<TokenStore>(signal, [secure] { return secure; });
        data->prefsStore = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
        if (failure)
            data->failure = BootstrapFailure{
                QStringLiteral("本地数据打不开"),
                std::make_exception_ptr(StateError(QStringLiteral("SqliteError(26): file is not a database (orvale.sqlite)")))};
        scope = std::make_unique<ProviderScope>(std::vector<Override>{
            bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
            bootstrapRetryProvider.overrideWithValue(std::function<void()>([] {}))});
    }

    Profile addProfile(bool signedIn)
    {
        Profile p;
        p.id = QStringLiteral("demo");
        p.baseUrl = QStringLiteral("https://mail.orvale.example/api");
        p.name = QStringLiteral("Orvale");
        p.serverTitle = QStringLiteral("Orvale");
        if (signedIn) {
            p.email = QStringLiteral("demo@orvale.test");
            p.userId = 7;
        }
        syncWait(data->database->profileDao().upsertProfile(p), kWaitMs);
        return p;
    }

    void addMail()
    {
        QList<MailboxAccount> boxes;
        const QStringList addresses{QStringLiteral("demo@orvale.test"), QStringLiteral("work@orvale.test"),
                                    QStringLiteral("news@orvale.test")};
        for (int i = 0; i < addresses.size(); ++i) {
            MailboxAccount a;
            a.accountId = i + 1;
            a.email = addresses[i];
            a.allReceive = i == 0 ? 1 : 0;
            a.sort = i;
            boxes.append(a);
        }
        syncWait(data->database->profileDao().upsertMailboxes(QStringLiteral("demo"), boxes), kWaitMs);
        QList<MailRow> rows;
        const QDateTime newest(QDate(2026, 12, 14), QTime(16, 30), Qt::UTC);
        for (int i = 0; i < int(std::size(kMails)) * 3; ++i) {
            const Sender &s = kMails[i % std::size(kMails)];
            MailRow row;
            row.profileId = QStringLiteral("demo");
            row.emailId = 1000 - i;
            row.accountId = (i % 3) + 1;
            row.name = QString::fromUtf8(s.name);
            row.sendEmail = QString::fromLatin1(s.address);
            row.toEmail = addresses[i % 3];
            row.subject = QString::fromUtf8(s.subject);
            row.text = QString::fromUtf8(s.preview);
            row.createTime = newest.addSecs(-i * 2400);
            row.unread = i % 3 == 1 ? 1 : 0;
            rows.append(row);
        }
        syncWait(data->database->mailDao().upsertPage(rows, QDateTime::currentDateTimeUtc()), kWaitMs);
    }
};

bool grabTo(QWidget *window, const QString &path)
{
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A window carrying the scope (Chinese texts) around `content`.
std::unique_ptr<QWidget> windowFor(World &world, QWidget *content, QSize size)
{
    auto window = std::make_unique<QWidget>();
    world.scope->attachTo(window.get());
    setActiveLanguage(window.get(), QStringLiteral("zh"));
    window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    MessageArea::install(window.get());
    window->resize(size);
    window->show();
    return window;
}

bool routed(World &world, const QString &location, QSize size, const QString &path)
{
    auto *view = new RouterView(world.scope->read(routerProvider));
    auto window = windowFor(world, view, size);
    view->router()->setWindowWidth(size.width());
    view->router()->go(location);
    settle(*world.scope, 1500);
    return grabTo(window.get(), path);
}

} // namespace

bool saveShellScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        World world;
        world.addProfile(true);
        world.addMail();
        ok &= routed(world, QStringLiteral("/mail/all"), QSize(1280, 800), out + QStringLiteral("/shell-%1.png").arg(suffix));
    }
    {
        World world;
        world.addProfile(true);
        world.addMail();
        ok &= routed(world, QStringLiteral("/home"), QSize(420, 820), out + QStringLiteral("/home-%1.png").arg(suffix));
    }
    {
        World world;
        ok &= routed(world, QStringLiteral("/home"), QSize(420, 900), out + QStringLiteral("/welcome-%1.png").arg(suffix));
    }
    {
        World world;
        world.addProfile(false);
        settle(*world.scope, 300);
        auto *login = new LoginScreen(QStringLiteral("demo"), ScreenNavigation{});
        auto window = windowFor(world, login, QSize(900, 640));
        settle(*world.scope, 600);
        ok &= grabTo(window.get(), out + QStringLiteral("/sign-in-%1.png").arg(suffix));
    }
    {
        World world(true);
        auto *screen = new StartupFailureScreen();
        auto window = windowFor(world, screen, QSize(900, 680));
        settle(*world.scope, 300);
        ok &= grabTo(window.get(), out + QStringLiteral("/startup-failure-%1.png").arg(suffix));
    }
    return ok;
}

namespace {
qint64 queue(World &world, const QString &subject, const QStringList &to, const QString &html, const QString &status,
             qint64 attempts, std::optional<QDateTime> at, const QString &error = {}, int attachments = 0)
{
    SendPayload payload;
    payload.accountId = 1;
    payload.sendEmail = QStringLiteral("demo@orvale.test");
    payload.receiveEmail = to;
    payload.subject = subject;
    payload.content = html;
    for (int i = 0; i < attachments; ++i)
        payload.attachments << SendAttachment{QStringLiteral("/home/demo/Q4-report.pdf"), QStringLiteral("Q4-report.pdf"),
                                              1843200, QStringLiteral("application/pdf")};
    LocalDao &dao = world.data->database->localDao();
    const qint64 id = syncWait(dao.enqueue(QStringLiteral("demo"), SendRepository::encodePayload(payload), attempts, at, status),
                               kWaitMs);
    if (!error.isEmpty())
        syncWait(dao.recordLastError(id, error), kWaitMs);
    return id;
}

qint64 draft(World &world, const QString &profileId, const QString &subject, const QStringList &to, const QString &text,
             QStringList attachments = {})
{
    DraftValues values;
    values.profileId = profileId;
    values.subject = subject;
    values.recipientsJson = to.isEmpty() ? QString() : encodeRecipientAddresses(to);
    values.content = QStringLiteral("[{\"insert\":\"%1\\n\"}]").arg(text);
    values.attachmentPaths = attachments;
    return syncWait(world.data->database->localDao().saveDraft(std::nullopt, values), kWaitMs);
}
} // namespace

bool saveOutboxScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        World world;
        world.addProfile(true);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const qint64 scheduled = queue(
            world, QStringLiteral("第四季度报告"), {QStringLiteral("anna@partner.example")},
            QStringLiteral("<p>Anna，你好：</p><p>附件是第四季度的报告，图表见下方。</p>"
                           "<p><img src=\"https://charts.example/q4.png\" width=\"480\" height=\"200\"></p><p>祝好</p>"),
            QStringLiteral("pending"), 0, now.addSecs(240), {}, 1);
        queue(world, QStringLiteral("Re: 接口文档更新"), {QStringLiteral("zhang.wei@orvale.test")}, QStringLiteral("<p>收到，谢谢。</p>"),
              QStringLiteral("failed"), 3, std::nullopt, QStringLiteral("发件邮箱不可用"));
        queue(world, QStringLiteral("Lunch on Friday?"), {QStringLiteral("anna@partner.example"), QStringLiteral("chen.jie@orvale.test")},
              QStringLiteral("<p>Friday works for me!</p>"), QStringLiteral("unknown"), 1, std::nullopt, QStringLiteral("请求超时"));
        settle(*world.scope, 300);
        auto window = windowFor(world, new OutboxScreen(scheduled), QSize(1280, 800));
        settle(*world.scope, 1500);
        ok &= grabTo(window.get(), out + QStringLiteral("/outbox-%1.png").arg(suffix));
    }
    {
        World world;
        world.addProfile(true);
        draft(world, QStringLiteral("old"), QStringLiteral("旧实例上的草稿"), {}, QStringLiteral("这个实例已经移除了，草稿还在本机。"));
        const qint64 open = draft(world, QStringLiteral("demo"), QStringLiteral("下周产品评审会议安排"),
                                  {QStringLiteral("wang.fang@orvale.test"), QStringLiteral("zhang.wei@orvale.test")},
                                  QStringLiteral("各位好"), {QStringLiteral("/home/demo/agenda.pdf")});
        draft(world, QStringLiteral("demo"), QString(), {}, QStringLiteral("记得周五前确认十一月的报销单。"));
        syncWait(world.data->database->localDao().markComposeOpen(open), kWaitMs);
        settle(*world.scope, 300);
        auto window = windowFor(world, new DraftsScreen(), QSize(900, 640));
        settle(*world.scope, 1000);
        ok &= grabTo(window.get(), out + QStringLiteral("/drafts-%1.png").arg(suffix));
    }
    return ok;
}
