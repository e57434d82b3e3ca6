// tavrin-fake: the add-on's service and its sign-in provider on 127.0.0.1 for trying the account
// pages, draft sync and settings roaming without the real service.

#include "support/fake_command_line.h"
#include "support/fake_addon_service.h"
#include "support/fake_draft_routes.h"
#include "support/fake_roam_routes.h"
#include "support/fake_sso_provider.h"

#include <QCoreApplication>

#include <cstdio>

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
    parser.addOption(portOption);
    parser.addOption(faultOption);
    parser.addOption(ignoreKeysOption);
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
