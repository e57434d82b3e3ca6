// ai-fake: an OpenAI-style AI provider on 127.0.0.1 with canned, streamed answers, for trying
// the client's AI features without a real provider: a suggestion for mail suggestion requests,
// a short text for everything else, and a model list.

#include "support/fake_command_line.h"
#include "support/fake_ai_provider.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

const char *suggestionAnswer =
    R"({"summary":"发件人希望你在周四前回复确认，并对附件草案提出意见。",)"
    R"("points":["周四前需要回复","附件是待审阅的草案"],)"
    R"("actions":[{"action":"reply","reason":"对方在等你的确认"},)"
    R"({"action":"remind","reason":"今天来不及看完就先设个提醒"}],)"
    R"("replyDraft":"你好，\n\n收到，我会在周四前看完草案并回复意见。\n\n谢谢！"})";

const char *plainAnswer = "这是演示用的 AI 回答：内容由本机的 ai-fake 生成，没有经过真实的模型。";

} // namespace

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
    peer.route(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), [](const PeerRequest &request) {
        // The suggestion task asks for a JSON answer with a reply draft.
        const bool suggestion = request.body.contains("replyDraft");
        const QString answer = QString::fromUtf8(suggestion ? suggestionAnswer : plainAnswer);
        QStringList pieces;
        for (qsizetype at = 0; at < answer.size(); at += 24)
            pieces << answer.mid(at, 24);
        return FakeAiProvider::streamed(FakeAiProvider::openAiEvents(pieces));
    });
    peer.route(QStringLiteral("GET"), QStringLiteral("/v1/models"),
               PeerReply::json(R"({"object":"list","data":[{"id":"demo-model","object":"model"}]})"));
    std::printf("ai-fake: serving %s/v1 (OpenAI-style; any API key, model \"demo-model\"); Ctrl+C stops\n",
                qPrintable(peer.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
