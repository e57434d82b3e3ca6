// orvale-fake: a seeded in-memory orvale instance on 127.0.0.1 for trying the client.

#include "support/fake_orvale/fake_orvale_seed.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvale-fake"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A demo orvale mail server on 127.0.0.1, seeded in memory."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8787)."),
                                        QStringLiteral("port"), QStringLiteral("8787"));
    const QCommandLineOption mailsOption(QStringLiteral("mails"), QStringLiteral("Number of demo mails (default 300)."),
                                         QStringLiteral("count"), QStringLiteral("300"));
    parser.addOption(portOption);
    parser.addOption(mailsOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "orvale-fake: --port needs a number from 1 to 65535\n");
        return 2;
    }
    const int mails = qBound(0, parser.value(mailsOption).toInt(), 100000);

    FakeOrvaleServer server;
    const FakeDemoAccount demo = seedDemoInstance(server.orvale(), mails);
    if (!server.start(quint16(port))) {
        std::fprintf(stderr, "orvale-fake: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("orvale-fake: serving %s (server address for the client)\n", qPrintable(server.hostRoot()));
    std::printf("orvale-fake: sign in as %s / %s; %d mails; Ctrl+C stops\n", qPrintable(demo.email),
                qPrintable(demo.password), mails);
    std::fflush(stdout);
    return app.exec();
}
