// The client's memory around one opening of the sign-in page. The real main window (offscreen,
// in a home of its own, the add-on's service and provider at a tavrin-fake started here) opens
// Settings → Account → Sign in, waits until the provider's page is loaded, closes the page with
// its close button, and prints
//   sign-in page: before N MB, open N MB, closed N MB, engine processes left N
// the client's resident size before, while the page is open and 5 s after it closed, and how
// many of the browser engine's processes (the web program and Qt WebEngine's page processes)
// still run then. While the page is open it also prints what the engine's processes hold.
// Usage: bench_sign_in [--sign-in] [--tavrin-fake PATH]
#include "main.h"
#include "event_loop_wait.h"
#include "offscreen_window_bench.h"
#include "support/process_table.h"
#include "placement_memory.h"
#include "platform/ui/engine_view.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include "account/ui/sso_login_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct ProcessInfo {
    qint64 pid = 0;
    qint64 parent = 0;
    QString name;
    double residentMb = 0;
};

double residentMbOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

QList<ProcessInfo> processes()
{
    QList<ProcessInfo> all;
    for (const ProcessEntry &process : runningProcesses())
        all << ProcessInfo{process.pid, process.parent, process.name, residentMbOf(process.pid)};
    return all;
}

// The browser engine's processes descending from this one (which adopts orphans, so a page
// process whose program ended still counts).
QList<ProcessInfo> engineProcesses()
{
    const QList<ProcessInfo> all = processes();
    QSet<qint64> ours{::getpid()};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const ProcessInfo &process : all) {
            if (!ours.contains(process.pid) && ours.contains(process.parent)) {
                ours.insert(process.pid);
                grew = true;
            }
        }
    }
    QList<ProcessInfo> engine;
    for (const ProcessInfo &process : all) {
        if (process.pid != ::getpid() && ours.contains(process.pid) &&
            (process.name.startsWith(QLatin1String("QtWebEngine")) || process.name.startsWith(QLatin1String("lettra-sso-web"))))
            engine << process;
    }
    return engine;
}

int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QWidget *shown(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (QWidget *widget : top->findChildren<QWidget *>(name)) {
            if (widget->isVisible())
                return widget;
        }
    }
    return nullptr;
}

bool click(const QString &name)
{
    QWidget *target = nullptr;
    if (!waitUntil([&] { return (target = shown(name)) != nullptr; }, 30000)) {
        std::fprintf(stderr, "no %s on screen\n", qPrintable(name));
        return false;
    }
    runFor(200);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QString fake = QStringLiteral(LETTRA_TAVRIN_FAKE);
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--tavrin-fake") == 0 && i + 1 < argc)
            fake = QString::fromLocal8Bit(argv[++i]);
    }
    // Page processes left behind by an ended program become this process's children.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    QTemporaryDir home;
    prepareOffscreenWindowBench(home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("TAVRIN_PRO_WEB_ENGINE"))
        qputenv("TAVRIN_PRO_WEB_ENGINE", LETTRA_SSO_WEB_PROGRAM);
    QApplication application(argc, argv);
    nameWindowBenchApplication();

    const int port = freePort();
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(fake, {QStringLiteral("--port"), QString::number(port)});
    if (!service.waitForStarted(10000) || !waitUntil([&] { return service.readAll().contains("serving"); }, 20000)) {
        std::fprintf(stderr, "tavrin-fake did not start (%s)\n", qPrintable(fake));
        return 1;
    }
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(port);
    qputenv("TAVRIN_PRO_SERVICE_URL", address);
    qputenv("TAVRIN_PRO_SSO_URL", address);

    BenchClientWindow client;
    MainWindow &window = client.window;
    if (!waitUntil([&] { return window.isVisible(); })) {
        std::fprintf(stderr, "the window did not show\n");
        return 1;
    }
    // Without instances the client opens its settings; the account section is one click away.
    if (!click(QStringLiteral("settings-entry-ext:ardelon.tavrin_mail.pro.account")))
        return 1;
    runFor(5000);
    const double before = residentMbOf(::getpid());

    if (!click(QStringLiteral("account-sign-in")))
        return 1;
    tavrin::SsoLoginPage *page = nullptr;
    const bool loaded = waitUntil(
        [&] {
            page = static_cast<tavrin::SsoLoginPage *>(shown(QStringLiteral("sso-login-page")));
            return page && page->phase() == tavrin::SsoLoginPage::Phase::web && page->progress() == 1.0;
        },
        60000);
    if (!loaded) {
        std::fprintf(stderr, "the provider's page did not load (phase %d)\n", page ? int(page->phase()) : -1);
        return 1;
    }
    runFor(3000);
    const double open = residentMbOf(::getpid());
    double engineOpen = 0;
    const QList<ProcessInfo> running = engineProcesses();
    for (const ProcessInfo &process : running)
        engineOpen += process.residentMb;
    std::printf("while open: %lld engine processes holding %.0f MB\n", (long long)running.size(), engineOpen);

    if (!click(QStringLiteral("sso-login-close")))
        return 1;
    runFor(5000);
    const double closed = residentMbOf(::getpid());
    const QList<ProcessInfo> left = engineProcesses();
    std::printf("sign-in page: before %.0f MB, open %.0f MB, closed %.0f MB, engine processes left %lld\n", before, open, closed,
                (long long)left.size());
    std::fflush(stdout);
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
