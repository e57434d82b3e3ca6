#pragma once

#include "test_peer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A fake AI provider on 127.0.0.1: the OpenAI-style "/v1/chat/completions" and "/v1/models"
// and the Anthropic-style "/v1/messages". Each test scripts the answers on `peer` (streams
// split anywhere, comments, "[DONE]" then more, limit stops, error statuses, HTML pages,
// redirects, silence); the peer records method, path, headers and raw body.
class FakeAiProvider {
public:
    FakeAiProvider();

    TestPeer peer;

    // "http://127.0.0.1:<port>/v1".
    QString baseV1() const { return peer.baseUrl() + QStringLiteral("/v1"); }

    // An OpenAI-style event stream of `pieces`; the last event carries `finishReason` ("stop",
    // "length"); "[DONE]" ends it.
    static QByteArray openAiEvents(const QStringList &pieces, const QString &finishReason = QStringLiteral("stop"));
    // An Anthropic-style event stream of `pieces`, with `stopReason` ("end_turn", "max_tokens").
    static QByteArray anthropicEvents(const QStringList &pieces, const QString &stopReason = QStringLiteral("end_turn"));

    // A streamed answer that writes `body` cut at the given offsets (bytes), one write each.
    static PeerReply streamed(const QByteArray &body, const QList<int> &cuts = {});
    // Streams `pieces` OpenAI-style one event at a time, pausing for a release() after each of
    // the first `holdAfter` events; then keeps writing until a write fails or the events run
    // out, and reports in `*closedSeen` whether the connection was found closed.
    static PeerReply slowOpenAi(const QStringList &pieces, int holdAfter, std::shared_ptr<std::atomic<bool>> closedSeen);

    // A chat completion answering `answer` the way `request` asks for it: streamed OpenAI-style
    // when its "stream" is true, else as one JSON completion.
    static PeerReply completionAsAsked(const PeerRequest &request, const QString &answer);

    // The demo provider's routes (ai-fake): canned answers to chat completions (a suggestion
    // for mail suggestion requests, a short text otherwise), streamed when the request asks
    // for a stream and as one JSON completion when it does not, and a one-model list.
    static void serveDemo(TestPeer &peer);

    void answerChat(PeerReply reply) { peer.route(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), reply); }
    void answerMessages(PeerReply reply) { peer.route(QStringLiteral("POST"), QStringLiteral("/v1/messages"), reply); }
    void answerModels(PeerReply reply) { peer.route(QStringLiteral("GET"), QStringLiteral("/v1/models"), reply); }
};
