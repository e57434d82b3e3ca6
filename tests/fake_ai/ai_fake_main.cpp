// ai-fake: an OpenAI-style AI provider on 127.0.0.1 with canned answers, for trying the
// client's AI features without a real provider: a suggestion for mail suggestion requests, a
// short text for everything else (streamed when the request asks for a stream), and a model
// list.

#include "support/fake_command_line.h"
#include "support/fake_ai_provider.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ai-fake"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A demo OpenAI-style AI provider on 127.0.0.1 with canned answers."));
    parser.addHelpOption();
    const QCommandLineOption portOption = fakePortOption(8789);
    parser.addOption(portOption);
    parser.process(app);

    const std::optional<quint16> port = fakePortValue(parser, portOption, "ai-fake");
    if (!port)
        return 2;

    TestPeer peer(TestPeer::Tls::Off, int(*port));
    if (peer.port() != int(*port)) {
        std::fprintf(stderr, "ai-fake: cannot listen on 127.0.0.1:%u\n", uint(*port));
        return 1;
    }
    peer.setBodyStoreLimit(256 * 1024);
    FakeAiProvider::serveDemo(peer);
    std::printf("ai-fake: serving %s/v1 (OpenAI-style; any API key, model \"demo-model\"); Ctrl+C stops\n",
                qPrintable(peer.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
