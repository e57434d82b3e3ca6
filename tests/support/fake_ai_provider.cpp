#include "fake_ai_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace {

QByteArray event(const QJsonObject &object, const QByteArray &name = {})
{
    QByteArray text;
    if (!name.isEmpty())
        text += "event: " + name + "\n";
    return text + "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

QJsonObject openAiDelta(const QString &content, const QString &finishReason = {})
{
    QJsonObject choice{{QStringLiteral("index"), 0},
                       {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), content}}}};
    if (!finishReason.isEmpty())
        choice.insert(QStringLiteral("finish_reason"), finishReason);
    return QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}};
}

} // namespace

FakeAiProvider::FakeAiProvider() = default;

QByteArray FakeAiProvider::openAiEvents(const QStringList &pieces, const QString &finishReason)
{
    QByteArray body;
    for (const QString &piece : pieces)
        body += event(openAiDelta(piece));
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
    body += event({{QStringLiteral("type"), QStringLiteral("message_delta")},
                   {QStringLiteral("delta"), QJsonObject{{QStringLiteral("stop_reason"), stopReason}}}},
                  "message_delta");
    return body + event({{QStringLiteral("type"), QStringLiteral("message_stop")}}, "message_stop");
}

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
    return PeerReply::eventStream([pieces, holdAfter, closedSeen](PeerStreamWriter &writer) {
        for (int i = 0; i < pieces.size(); ++i) {
            if (!writer.write(event(openAiDelta(pieces.at(i))))) {
                closedSeen->store(true);
                return;
            }
            if (i < holdAfter && !writer.waitForRelease())
                return;
        }
        // Past the scripted pieces: keep writing (bounded) until the client is found gone.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (!writer.write(event(openAiDelta(QStringLiteral("!"))))) {
                closedSeen->store(true);
                return;
            }
            if (!writer.pause(10))
                return;
        }
    });
}
