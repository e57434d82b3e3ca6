// orvale-fake: a seeded in-memory orvale instance on 127.0.0.1 for trying the client.

#include "support/fake_command_line.h"
#include "support/fake_orvale/fake_orvale_seed.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvale-fake"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A demo orvale mail server on 127.0.0.1, seeded in memory."));
    parser.addHelpOption();
    const QCommandLineOption portOption = fakePortOption(8787);
    const QCommandLineOption mailsOption(QStringLiteral("mails"), QStringLiteral("Number of demo mails (default 300)."),
                                         QStringLiteral("count"), QStringLiteral("300"));
    parser.addOption(portOption);
    parser.addOption(mailsOption);
    parser.process(app);

    const std::optional<quint16> port = fakePortValue(parser, portOption, "orvale-fake");
    if (!port)
        return 2;
    const int mails = qBound(0, parser.value(mailsOption).toInt(), 100000);

    FakeOrvaleServer server;
    const FakeDemoAccount demo = seedDemoInstance(server.orvale(), mails);
    if (!server.start(*port)) {
        std::fprintf(stderr, "orvale-fake: cannot listen on 127.0.0.1:%u\n", uint(*port));
        return 1;
    }
    std::printf("orvale-fake: serving %s (server address for the client)\n", qPrintable(server.hostRoot()));
    std::printf("orvale-fake: sign in as %s / %s; %d mails; Ctrl+C stops\n", qPrintable(demo.email),
                qPrintable(demo.password), mails);
    std::fflush(stdout);
    return app.exec();
}
