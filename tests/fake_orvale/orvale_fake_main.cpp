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
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("Answer requests to an API path with a fault, e.g. /email/send=reset-after-storing "
                       "(also stall-after-storing, huge-after-storing: a 50 MB answer after acting, close-after-storing: "
                       "the connection closed without any answer after acting, cut-upload-half: the connection "
                       "dropped when half the request body has arrived (nothing acted on), stall-upload-half: the "
                       "server stops reading at half the body, html-200, html-500, "
                       "html-502, html-503, html-504, stall, close; "
                       "\"*\" for every path). Repeatable."),
        QStringLiteral("path=fault"));
    parser.addOption(portOption);
    parser.addOption(mailsOption);
    parser.addOption(faultOption);
    parser.process(app);

    const std::optional<quint16> port = fakePortValue(parser, portOption, "orvale-fake");
    if (!port)
        return 2;
    const int mails = qBound(0, parser.value(mailsOption).toInt(), 100000);

    FakeOrvaleServer server;
    const FakeDemoAccount demo = seedDemoInstance(server.orvale(), mails);
    for (const QString &spec : parser.values(faultOption)) {
        const QString path = spec.section(QLatin1Char('='), 0, 0).trimmed();
        const auto fault = FakeOrvale::faultNamed(spec.section(QLatin1Char('='), 1).trimmed());
        if (path.isEmpty() || !fault) {
            std::fprintf(stderr, "orvale-fake: --fault wants path=fault, got \"%s\"\n", qPrintable(spec));
            return 2;
        }
        server.orvale().setFault(path, *fault);
        std::printf("orvale-fake: %s answers with %s\n", qPrintable(path), qPrintable(FakeOrvale::faultName(*fault)));
    }
    if (!server.start(*port)) {
        std::fprintf(stderr, "orvale-fake: cannot listen on 127.0.0.1:%u\n", uint(*port));
        return 1;
    }
    std::printf("orvale-fake: serving %s (server address for the client)\n", qPrintable(server.apiBase()));
    std::printf("orvale-fake: sign in as %s / %s; %d mails; Ctrl+C stops\n", qPrintable(demo.email),
                qPrintable(demo.password), mails);
    std::fflush(stdout);
    return app.exec();
}
