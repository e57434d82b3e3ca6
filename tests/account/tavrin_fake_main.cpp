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
    parser.addOption(portOption);
    parser.process(app);

    const std::optional<quint16> port = fakePortValue(parser, portOption, "tavrin-fake");
    if (!port)
        return 2;
    try {
        FakeAddonService service(TestPeer::Tls::Off, int(*port));
        FakeSsoProvider provider(&service.peer());
        provider.setSignInForm(true);
        service.serveSso([&provider](const QString &token) { return provider.isValidAccessToken(token); });
        service.serveImageProxy();
        service.serveUsage();
        FakeDraftRoutes drafts(service);
        FakeRoamRoutes roaming(service);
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
