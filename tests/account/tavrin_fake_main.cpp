// tavrin-fake: the add-on's service and its sign-in provider on 127.0.0.1 for trying the account
// pages, draft sync and settings roaming without the real service.

#include "support/fake_command_line.h"
#include "support/fake_addon_service.h"
#include "support/fake_draft_routes.h"
#include "support/fake_roam_routes.h"
#include "support/fake_sso_provider.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Set by the first Ctrl+C or SIGTERM: the main loop writes the sign-ins once more and stops.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int signal)
{
    stopRequested = 1;
    // A second one stops at once.
    std::signal(signal, SIG_DFL);
}

// The sign-ins kept in the --state file: the provider's sessions and tokens, and the service's
// registered devices with their signing secrets.
QByteArray stateBytes(const FakeSsoProvider &provider, const FakeAddonService &service)
{
    const QJsonObject state{{QStringLiteral("version"), 1},
                            {QStringLiteral("signIn"), provider.sessions()},
                            {QStringLiteral("service"), service.sessions()}};
    return QJsonDocument(state).toJson(QJsonDocument::Indented);
}

// Reads the file into the provider and the service. A missing file is a first start; a file
// that cannot be read or holds something else leaves both empty and says why.
void loadState(const QString &path, FakeSsoProvider &provider, FakeAddonService &service)
{
    QFile file(path);
    if (!file.exists()) {
        std::printf("tavrin-fake: no sign-ins kept in %s yet; it is written at the first one\n", qPrintable(path));
        return;
    }
    QString problem;
    QJsonParseError parsing{};
    QJsonDocument document;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        document = QJsonDocument::fromJson(file.read(16 * 1024 * 1024), &parsing);
        if (parsing.error != QJsonParseError::NoError)
            problem = QStringLiteral("not JSON: ") + parsing.errorString();
        else if (!document.isObject() || document.object().value(QStringLiteral("version")).toInt() != 1)
            problem = QStringLiteral("not a tavrin-fake state of version 1");
    }
    if (problem.isEmpty()) {
        const QJsonObject state = document.object();
        const QJsonObject empty = provider.sessions();
        if (!provider.restoreSessions(state.value(QStringLiteral("signIn")).toObject()))
            problem = QStringLiteral("its sign-ins are malformed");
        else if (!service.restoreSessions(state.value(QStringLiteral("service")).toObject())) {
            provider.restoreSessions(empty);
            problem = QStringLiteral("its devices are malformed");
        }
    }
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tavrin-fake: warning: cannot use the sign-ins kept in %s (%s); starting without any, "
                             "the file is replaced at the next sign-in\n",
                     qPrintable(path), qPrintable(problem));
        return;
    }
    std::printf("tavrin-fake: sign-ins kept in %s restored\n", qPrintable(path));
}

// Replaces the file with the bytes in one step (a new file renamed over the old one).
bool writeState(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-fake"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The add-on's service and sign-in provider on 127.0.0.1 (plain http)."));
    parser.addHelpOption();
    const QCommandLineOption portOption = fakePortOption(8788);
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("Answer signed requests to a path with a fault, e.g. /v1/drafts/push=cut-after-applying:1 "
                       "(hold: carried out, answer held until the fake stops; cut-after-applying: carried out, "
                       "answer broken off mid-body; 502-after-applying: carried out, then an HTML 502 page; "
                       "close: connection closed without an answer, nothing carried out). \":N\" limits it to "
                       "the next N requests (default: every one); \"*\" for every signed path. Repeatable."),
        QStringLiteral("path=fault[:N]"));
    const QCommandLineOption ignoreKeysOption(
        QStringLiteral("ignore-push-keys"),
        QStringLiteral("Treat a draft push sent again (same \"pushKey\") like any other push, as a service that "
                       "does not know the key would."));
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("Keep the sign-ins (sessions, tokens and registered devices) in FILE, so that a restarted "
                       "fake still knows them and the client stays signed in. Read at start (a missing file starts "
                       "empty; an unreadable or malformed one starts empty with a warning) and written again "
                       "after every change, atomically (a new file replaces the old one). Without it the "
                       "sign-ins live in memory only."),
        QStringLiteral("FILE"));
    parser.addOption(portOption);
    parser.addOption(faultOption);
    parser.addOption(ignoreKeysOption);
    parser.addOption(stateOption);
    parser.process(app);

    const std::optional<quint16> port = fakePortValue(parser, portOption, "tavrin-fake");
    if (!port)
        return 2;
    struct FaultSpec {
        QString path;
        FakeAddonService::Fault fault;
        int times;
    };
    QList<FaultSpec> faults;
    for (const QString &spec : parser.values(faultOption)) {
        const QString path = spec.section(QLatin1Char('='), 0, 0).trimmed();
        const QString rest = spec.section(QLatin1Char('='), 1).trimmed();
        const auto fault = FakeAddonService::faultNamed(rest.section(QLatin1Char(':'), 0, 0));
        bool counted = true;
        const int times = rest.contains(QLatin1Char(':')) ? rest.section(QLatin1Char(':'), 1).toInt(&counted) : -1;
        if (path.isEmpty() || !fault || !counted || times == 0 || times < -1) {
            std::fprintf(stderr, "tavrin-fake: --fault wants path=fault[:N], got \"%s\"\n", qPrintable(spec));
            return 2;
        }
        faults.append({path, *fault, times});
    }
    try {
        FakeAddonService service(TestPeer::Tls::Off, int(*port));
        FakeSsoProvider provider(&service.peer());
        provider.setSignInForm(true);
        service.serveSso([&provider](const QString &token) { return provider.isValidAccessToken(token); });
        service.serveImageProxy();
        service.serveUsage();
        FakeDraftRoutes drafts(service);
        FakeRoamRoutes roaming(service);
        drafts.setHonourPushKeys(!parser.isSet(ignoreKeysOption));
        for (const FaultSpec &spec : faults) {
            service.setFault(spec.path, spec.fault, spec.times);
            std::printf("tavrin-fake: %s answers with %s%s\n", qPrintable(spec.path),
                        qPrintable(FakeAddonService::faultName(spec.fault)),
                        spec.times > 0 ? qPrintable(QStringLiteral(" (next %1)").arg(spec.times)) : "");
        }
        const QString statePath = parser.value(stateOption);
        QByteArray written;
        bool writeFailed = false;
        const auto keepState = [&] {
            if (statePath.isEmpty())
                return;
            const QByteArray now = stateBytes(provider, service);
            if (now == written)
                return;
            if (writeState(statePath, now)) {
                written = now;
                writeFailed = false;
            } else if (!writeFailed) {
                // Said once per run of failures; tried again at every tick.
                writeFailed = true;
                std::fprintf(stderr, "tavrin-fake: warning: cannot write the sign-ins to %s\n", qPrintable(statePath));
            }
        };
        if (!statePath.isEmpty()) {
            loadState(statePath, provider, service);
            written = stateBytes(provider, service);
        }
        // With a state file, Ctrl+C and SIGTERM write the last changes before stopping.
        if (!statePath.isEmpty()) {
            std::signal(SIGINT, requestStop);
            std::signal(SIGTERM, requestStop);
        }
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &app, [&] {
            // The stop is read before the write: a change the service made before the stop was
            // asked for (a client signed in, then Ctrl+C) is then always in the last write, even
            // when this thread was held up between writing and looking at the stop.
            const bool stopping = stopRequested;
            keepState();
            if (stopping)
                QCoreApplication::quit();
        });
        tick.start(200);
        std::printf("tavrin-fake: serving %s\n", qPrintable(service.baseUrl()));
        std::printf("tavrin-fake: start the client with TAVRIN_PRO_SERVICE_URL=%s TAVRIN_PRO_SSO_URL=%s\n",
                    qPrintable(service.baseUrl()), qPrintable(service.baseUrl()));
        std::printf("tavrin-fake: the sign-in page takes any user name and password; remote mail images go through %s/\n",
                    qPrintable(service.baseUrl()));
        std::printf("tavrin-fake: Ctrl+C stops\n");
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tavrin-fake: cannot listen on 127.0.0.1:%u (%s)\n", uint(*port), error.what());
        return 1;
    }
}
