// A long run of the real main window (offscreen) signed in to an in-process orvale fake that
// receives a mail every second, as a busy mailbox does. Once a minute it prints the resident
// memory and how many of the delivered mails the local cache holds:
//   minute M: rss N MB, stored S of D
// and at the end the growth of the resident memory after the first ten minutes:
//   rss growth after minute 10: N MB (goal <= 10)
//   stored: S of D
// The poll interval is the shortest the settings allow (60 s).
// Usage: bench_soak [minutes, default 30]
#include "main.h"
#include "event_loop_wait.h"
#include "offscreen_window_bench.h"

#include "app.h"
#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/secure_storage.h"
#include "core/storage/token_store.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/shell/app_router.h"
#include "features/shell/routes.h"
#include "placement_memory.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/secure_store.h"
#include "platform/ui/engine_view.h"
#include "providers/core_providers.h"
#include "providers/settings_providers.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "support/fresh_home.h"
#include "ui/main_window.h"
#include "ui/screen_navigation.h"
#include "window_state_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString kProfileId = QStringLiteral("3b0c7f52-9d1e-4e8a-a0a4-6f1d2c9e5b71");

// VmRSS of this process in MB.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    const QByteArray homePath = home.path().toLocal8Bit();
    prepareOffscreenWindowBench(homePath);
    QApplication application(argc, argv);
    nameWindowBenchApplication();
    const int minutes = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 30;

    FakeOrvaleServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the fake server could not listen\n");
        return 1;
    }
    FakeOrvale &orvale = server.orvale();
    const QString email = QStringLiteral("me@orvale.test");
    const qint64 userId = orvale.addUser(email, QStringLiteral("soak12345"), QStringLiteral("Me"));
    const qint64 accountId = orvale.addAccount(userId, email, QStringLiteral("Me"));
    int delivered = 0;
    const auto deliver = [&] {
        FakeOrvale::Mail mail;
        mail.userId = userId;
        mail.accountId = accountId;
        mail.sendEmail = QStringLiteral("sender%1@example.net").arg(delivered % 37);
        mail.name = QStringLiteral("Sender %1").arg(delivered % 37);
        mail.toEmail = email;
        mail.subject = QStringLiteral("Soak mail %1").arg(delivered);
        mail.content = QStringLiteral("<p>Body of mail %1 with <b>some</b> markup and a "
                                      "<a href=\"https://example.com/%1\">link</a>.</p>")
                           .arg(delivered);
        mail.text = QStringLiteral("Body of mail %1").arg(delivered);
        mail.createTime = QDateTime::currentDateTimeUtc();
        orvale.addMail(mail);
        ++delivered;
    };

    auto secrets = std::make_shared<MemorySecureStore>();
    overrideSecureStorage(secrets);
    syncWait(secrets->write(TokenStore::tokenKey(kProfileId), orvale.issueToken(userId)));
    QDir(home.path()).mkpath(QStringLiteral("Documents"));
    {
        AppDatabase db(home.filePath(QStringLiteral("Documents/") + QString::fromLatin1(AppDatabase::fileName)));
        Profile profile;
        profile.id = kProfileId;
        profile.baseUrl = server.apiBase();
        profile.name = QStringLiteral("Soak");
        profile.email = email;
        profile.userId = userId;
        profile.createdAt = profile.lastActiveAt = QDateTime::currentDateTimeUtc();
        syncWait(db.profileDao().upsertProfile(profile));
    }

    BenchClientWindow client;
    MainWindow &window = client.window;
    if (!waitUntil([&] { return window.isVisible() && window.findChild<MailApp *>(); })) {
        std::fprintf(stderr, "the window did not show\n");
        return 1;
    }
    ProviderScope &scope = *ProviderScope::of(window.findChild<MailApp *>());
    startDetached(scope.read(pollIntervalProvider.notifier)->set(std::chrono::seconds(60)));
    screenNavigationOf(scope.read(routerProvider).get()).goTo(Routes::mailOf(kProfileId));
    const std::shared_ptr<AppDatabase> database = scope.read(databaseProvider);
    const auto stored = [&] {
        return syncWait(database->mailDao().countMailbox(kProfileId, accountId, true, 0));
    };

    QList<double> rss;
    QElapsedTimer clock;
    clock.start();
    for (int minute = 1; minute <= minutes; ++minute) {
        while (clock.elapsed() < minute * 60'000LL) {
            deliver();
            runFor(1000);
        }
        rss << residentMb();
        std::printf("minute %d: rss %.1f MB, stored %d of %d\n", minute, rss.last(), stored(), delivered);
        std::fflush(stdout);
    }
    // The last poll brings what arrived since the one before.
    runFor(65'000);
    if (rss.size() > 10) {
        double highest = rss.at(9);
        for (qsizetype i = 10; i < rss.size(); ++i)
            highest = std::max(highest, rss.at(i));
        std::printf("rss growth after minute 10: %.1f MB (goal <= 10)\n", highest - rss.at(9));
    }
    std::printf("stored: %d of %d\n", stored(), delivered);
    return 0;
}
