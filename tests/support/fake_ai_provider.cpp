/*
 * Builds chat answers in the streaming formats of the OpenAI and Anthropic interfaces for tests
 * and a local demo. Single events are framed by one helper, joined into a body by openAiEvents or
 * anthropicEvents, and sent by streamed, which can split the bytes at chosen places. slowOpenAi
 * writes its events one at a time instead, so that a test can hold the stream or leave it early.
 * Nothing is kept between requests; each reply captures what it needs.
 */
#include "fake_ai_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace {

// One server-sent event: an optional "event:" line, a "data:" line and the blank line that ends
// it. The JSON must be compact, since a line break inside it would end the data line.
QByteArray event(const QJsonObject &object, const QByteArray &name = {})
{
    QByteArray text;
    if (!name.isEmpty())
        text += "event: " + name + "\n";
    return text + "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// "finish_reason" is left out while text is still coming; its presence marks the last event.
QJsonObject openAiDelta(const QString &content, const QString &finishReason = {})
{
    QJsonObject choice{{QStringLiteral("index"), 0},
                       {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), content}}}};
    if (!finishReason.isEmpty())
        choice.insert(QStringLiteral("finish_reason"), finishReason);
    return QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}};
}

// The adjacent raw strings join into one JSON text. The "\n" in the draft stays a JSON escape and
// becomes a line break only when the client parses it.
const char *demoSuggestion =
    R"({"summary":"发件人希望你在周四前回复确认，并对附件草案提出意见。",)"
    R"("points":["周四前需要回复","附件是待审阅的草案"],)"
    R"("actions":[{"action":"reply","reason":"对方在等你的确认"},)"
    R"({"action":"remind","reason":"今天来不及看完就先设个提醒"}],)"
    R"("replyDraft":"你好，\n\n收到，我会在周四前看完草案并回复意见。\n\n谢谢！"})";

const char *demoPlain = "这是演示用的 AI 回答：内容由本机的 ai-fake 生成，没有经过真实的模型。";

} // namespace

FakeAiProvider::FakeAiProvider() = default;

PeerReply FakeAiProvider::completionAsAsked(const PeerRequest &request, const QString &answer)
{
    // Like the real interface: a stream only when asked for one ("stream" is false when absent).
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (!body.value(QStringLiteral("stream")).toBool(false)) {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), answer}};
        const QJsonObject completion{
            {QStringLiteral("id"), QStringLiteral("chatcmpl-demo")},
            {QStringLiteral("object"), QStringLiteral("chat.completion")},
            {QStringLiteral("model"), body.value(QStringLiteral("model")).toString(QStringLiteral("demo-model"))},
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                    {QStringLiteral("message"), message},
                                    {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}}};
        return PeerReply::json(QJsonDocument(completion).toJson(QJsonDocument::Compact));
    }
    QStringList pieces;
    // Pieces of 24 UTF-16 units: an answer of 50 gives 24, 24 and 2. An empty answer gives no
    // piece, only the closing events.
    for (qsizetype at = 0; at < answer.size(); at += 24)
        pieces << answer.mid(at, 24);
    return streamed(openAiEvents(pieces));
}

void FakeAiProvider::serveDemo(TestPeer &peer)
{
    peer.route(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), [](const PeerRequest &request) {
        // The suggestion task asks for a JSON answer with a reply draft.
        const bool suggestion = request.body.contains("replyDraft");
        return completionAsAsked(request, QString::fromUtf8(suggestion ? demoSuggestion : demoPlain));
    });
    peer.route(QStringLiteral("GET"), QStringLiteral("/v1/models"),
               PeerReply::json(R"({"object":"list","data":[{"id":"demo-model","object":"model"}]})"));
}

QByteArray FakeAiProvider::openAiEvents(const QStringList &pieces, const QString &finishReason)
{
    QByteArray body;
    for (const QString &piece : pieces)
        body += event(openAiDelta(piece));
    // The reason comes in an event of its own with empty content. The end mark after it is not
    // JSON and so bypasses the helper.
    body += event(openAiDelta(QString(), finishReason));
    return body + "data: [DONE]\n\n";
}

QByteArray FakeAiProvider::anthropicEvents(const QStringList &pieces, const QString &stopReason)
{
    QByteArray body = event({{QStringLiteral("type"), QStringLiteral("message_start")}}, "message_start");
    for (const QString &piece : pieces)
        body += event({{QStringLiteral("type"), QStringLiteral("content_block_delta")},
                       {QStringLiteral("index"), 0},
                       {QStringLiteral("delta"), QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")},
                                                             {QStringLiteral("text"), piece}}}},
                      "content_block_delta");
    // The stop reason travels here, before the closing message_stop, which carries nothing but its
    // type.
    body += event({{QStringLiteral("type"), QStringLiteral("message_delta")},
                   {QStringLiteral("delta"), QJsonObject{{QStringLiteral("stop_reason"), stopReason}}}},
                  "message_delta");
    return body + event({{QStringLiteral("type"), QStringLiteral("message_stop")}}, "message_stop");
}

// `cuts` are byte offsets into the body and may fall inside a line or a UTF-8 character. Offsets
// that do not move forward or lie outside are skipped: 10 bytes with cuts 3, 3, 12, 7 are written
// as 3, 4 and 3 bytes.
PeerReply FakeAiProvider::streamed(const QByteArray &body, const QList<int> &cuts)
{
    return PeerReply::eventStream([body, cuts](PeerStreamWriter &writer) {
        int from = 0;
        for (int cut : cuts) {
            if (cut <= from || cut >= body.size())
                continue;
            if (!writer.write(body.mid(from, cut - from)))
                return;
            from = cut;
        }
        writer.write(body.mid(from));
    });
}

PeerReply FakeAiProvider::slowOpenAi(const QStringList &pieces, int holdAfter,
                                     std::shared_ptr<std::atomic<bool>> closedSeen)
{
    // The reply shares ownership of closedSeen, so the flag stays valid for the writer even if the
    // test drops its pointer; it must not be null.
    return PeerReply::eventStream([pieces, holdAfter, closedSeen](PeerStreamWriter &writer) {
        for (int i = 0; i < pieces.size(); ++i) {
            if (!writer.write(event(openAiDelta(pieces.at(i))))) {
                closedSeen->store(true);
                return;
            }
            // Waits after each of the first `holdAfter` pieces: with 2 of 3 pieces, the third
            // follows the second release at once. A wait that fails ends the stream without
            // setting closedSeen.
            if (i < holdAfter && !writer.waitForRelease())
                return;
        }
        // Past the scripted pieces: keep writing (bounded) until the client is found gone.
        for (int attempt = 0; attempt < 500; ++attempt) {
            // A closed connection may show only on a later write, so one failed attempt is awaited
            // over up to 500 extra events.
            if (!writer.write(event(openAiDelta(QStringLiteral("!"))))) {
                closedSeen->store(true);
                return;
            }
            if (!writer.pause(10))
                return;
        }
    });
}
