// The pure parts of the AI assistant: provider wire formats, prompts, action pool, the
// suggestion parser and the SSE decoder. Cases come from the provider interfaces' documented
// shapes and from what models actually answer (fences, prose, broken JSON).
#include "ai_metatypes.h"
#include "features/ai/ai_http_errors.h"
#include "features/ai/ai_prompts.h"
#include "features/ai/ai_provider.h"
#include "features/ai/ai_task.h"
#include "features/ai/mail_action.h"
#include "features/ai/sse_decoder.h"
#include "features/ai/remind_options.h"
#include "features/ai/suggest_draft.h"
#include "features/ai/suggestion_parser.h"
#include "core/model/mail_row.h"
#include "features/compose/html/document_codec.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Feeds one piece and keeps just the data of the events it completed. It does not call finish(),
// so an event still waiting for its blank line stays in the decoder and can be completed by the
// next call with the same decoder.
QStringList events(SseDecoder &decoder, const QString &text)
{
    QStringList out;
    for (const SseEvent &event : decoder.add(text))
        out << event.data;
    return out;
}

// Written out by hand: an action missing here is not allowed in the parser tests and would be
// dropped from their results.
QList<MailAction> all()
{
    return {MailAction::reply,    MailAction::forward,    MailAction::remind, MailAction::remove, MailAction::markRead,
            MailAction::markUnread, MailAction::star, MailAction::unstar, MailAction::none};
}

// Gives the ids used in prompts and answers, which can differ from the enumerator:
// MailAction::remove appears as "delete".
QStringList actionsOf(const Suggestion &suggestion)
{
    QStringList out;
    for (const SuggestionChoice &choice : suggestion.choices)
        out << enumName(choice.action);
    return out;
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name without the suffix, which
// Qt Test then runs once per row.
class TestAiWire : public QObject {
    Q_OBJECT

private slots:
    // In these rows the base is trimmed, loses one closing slash, and gets "/v1" added for
    // anthropic and newapi if it does not already end with it. The openai format takes the base as
    // given.
    void endpoints_data()
    {
        QTest::addColumn<AiApiFormat>("format");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("models");
        const auto a = AiApiFormat::anthropic;
        const auto o = AiApiFormat::openai;
        const auto n = AiApiFormat::newapi;
        QTest::newRow("anthropic /v1/") << a << "https://x.test/v1/" << "https://x.test/v1/messages" << "https://x.test/v1/models";
        QTest::newRow("anthropic /v1") << a << " https://x.test/v1 " << "https://x.test/v1/messages" << "https://x.test/v1/models";
        QTest::newRow("anthropic bare") << a << "https://x.test" << "https://x.test/v1/messages" << "https://x.test/v1/models";
        // The anthropic format knows only the lower-case "/v1", so "/V1" is taken as an ordinary
        // path and gets another "/v1". The newapi rows accept either case.
        QTest::newRow("anthropic /V1 kept") << a << "https://x.test/V1" << "https://x.test/V1/v1/messages" << "https://x.test/V1/v1/models";
        QTest::newRow("newapi adds /v1") << n << "https://gw.test" << "https://gw.test/v1/chat/completions" << "https://gw.test/v1/models";
        QTest::newRow("newapi /V1") << n << "https://gw.test/V1/" << "https://gw.test/V1/chat/completions" << "https://gw.test/V1/models";
        QTest::newRow("openai unchanged") << o << "https://o.test" << "https://o.test/chat/completions" << "https://o.test/models";
        // Only one slash goes: "/v1//" becomes "/v1/", and the appended path brings its own slash,
        // which leaves two in the result.
        QTest::newRow("openai one slash dropped") << o << "https://o.test/v1//" << "https://o.test/v1//chat/completions" << "https://o.test/v1//models";
    }
    void endpoints()
    {
        QFETCH(AiApiFormat, format);
        QFETCH(QString, base);
        const AiProvider provider(format, QStringLiteral("m"), base);
        QTEST(provider.endpoint(), "endpoint");
        QTEST(provider.modelsEndpoint(), "models");
    }

    void headersAndBodyOrder()
    {
        const AiRequest request{QStringLiteral("sys"), QStringLiteral("hi"), 10000, 0.4};
        const AiProvider openai(AiApiFormat::openai, QStringLiteral("gpt"), QStringLiteral("https://o.test/v1"));
        // The second argument asks for a stream and adds the accept header; the anthropic call
        // below passes false and has no such header.
        QCOMPARE(openai.headers(QStringLiteral("k1"), true),
                 (AiHeaders{{"content-type", "application/json"}, {"accept", "text/event-stream"}, {"authorization", "Bearer k1"}}));
        // Compared as bytes, so the order of the keys and the spelling of 0.4 count too. In this
        // format the system text is the first message.
        QCOMPARE(openai.body(request, false).toJson(),
                 QByteArray("{\"model\":\"gpt\",\"max_tokens\":10000,\"temperature\":0.4,\"stream\":false,\"thinking\":{\"type\":\"disabled\"},"
                            "\"messages\":[{\"role\":\"system\",\"content\":\"sys\"},{\"role\":\"user\",\"content\":\"hi\"}]}"));
        const AiProvider anthropic(AiApiFormat::anthropic, QStringLiteral("claude"), QStringLiteral("https://a.test"));
        QCOMPARE(anthropic.headers(QStringLiteral("k2"), false),
                 (AiHeaders{{"content-type", "application/json"}, {"x-api-key", "k2"}, {"anthropic-version", "2023-06-01"}}));
        // Without a second argument the body asks for a stream. The system text is a field of its
        // own here, and "messages" holds just the user's turn.
        QCOMPARE(anthropic.body(request).toJson(),
                 QByteArray("{\"model\":\"claude\",\"max_tokens\":10000,\"temperature\":0.4,\"stream\":true,\"system\":\"sys\","
                            "\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}"));
    }

    void answers_data()
    {
        QTest::addColumn<AiApiFormat>("format");
        QTest::addColumn<QString>("data");
        // A marker keeps "no text in this piece" apart from an empty text, which an empty cell
        // could not do.
        QTest::addColumn<QString>("delta"); // "<none>" for none
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("completion");
        const auto o = AiApiFormat::openai;
        const auto a = AiApiFormat::anthropic;
        QTest::newRow("openai delta") << o << "{\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}" << "Hi" << false << true;
        QTest::newRow("openai message") << o << "{\"choices\":[{\"message\":{\"content\":\"Yes\"}}]}" << "Yes" << false << true;
        // Reasoning is not shown as answer text, but it does prove that a model replied, so the
        // piece counts as a completion.
        QTest::newRow("openai reasoning only") << o << "{\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\"}}]}" << "<none>" << false << true;
        // The check for a cut answer looks past the first choice. The empty delta alone does not
        // make this a completion.
        QTest::newRow("openai length on 2nd choice") << o << "{\"choices\":[{\"delta\":{}},{\"finish_reason\":\"length\"}]}" << "<none>" << true << false;
        QTest::newRow("done") << o << " [DONE] " << "<none>" << false << false;
        QTest::newRow("not json") << o << "<html>oops</html>" << "<none>" << false << false;
        QTest::newRow("array") << o << "[1,2]" << "<none>" << false << false;
        // A single stream event carries text but is not a completion response; for this format
        // that takes a whole message, as in the rows with a top-level content list.
        QTest::newRow("anthropic text delta") << a << "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"A\"}}" << "A" << false << false;
        QTest::newRow("anthropic stop in delta") << a << "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}" << "<none>" << true << false;
        // Text blocks are joined in order, "a" and "b" giving "ab". A block without a type still
        // counts as text, while the thinking block is left out.
        QTest::newRow("anthropic whole message") << a << "{\"content\":[{\"type\":\"text\",\"text\":\"a\"},{\"text\":\"b\"},{\"type\":\"thinking\",\"thinking\":\"x\"}],\"stop_reason\":\"max_tokens\"}" << "ab" << true << true;
        QTest::newRow("anthropic thinking only") << a << "{\"content\":[{\"type\":\"thinking\",\"thinking\":\"x\"}]}" << "<none>" << false << true;
        // The error type decides, even though the object also has a content list like a whole
        // message.
        QTest::newRow("anthropic error") << a << "{\"type\":\"error\",\"content\":[\"x\"]}" << "<none>" << false << false;
    }
    void answers()
    {
        QFETCH(AiApiFormat, format);
        QFETCH(QString, data);
        QFETCH(QString, delta);
        const AiProvider provider(format, QStringLiteral("m"), QStringLiteral("https://x.test"));
        QCOMPARE(provider.textDelta(data).value_or(QStringLiteral("<none>")), delta);
        QTEST(provider.isTruncated(data), "truncated");
        QTEST(provider.isCompletionResponse(data), "completion");
    }

    void modelsKeysAndRedaction()
    {
        // A null "data" falls through to "models". There " m1 " is trimmed and dropped as a
        // duplicate of "m1", the blank name and the number 7 are skipped, and the order of the
        // rest is kept.
        QCOMPARE(AiProvider::parseModels("{\"data\":null,\"models\":[\"m1\",\" m1 \",{\"id\":\"m2\"},{\"name\":\"  \"},7]}"),
                 (QStringList{"m1", "m2"}));
        QCOMPARE(AiProvider::parseModels("nope"), QStringList());
        QCOMPARE(AiProvider::validateApiKey("sk a"), std::optional<QString>("whitespaceInKey"));
        QCOMPARE(AiProvider::validateApiKey(" key"), std::optional<QString>("whitespaceInKey"));
        // Blanks alone count as an empty key, so the test for emptiness has to come before the one
        // for whitespace.
        QCOMPARE(AiProvider::validateApiKey("   "), std::optional<QString>("emptyKey"));
        QCOMPARE(AiProvider::validateApiKey("abc"), std::nullopt);

        const QString key = QStringLiteral("secret-key-123456");
        // The key in use is replaced wherever the server repeats it, whatever words stand around
        // it.
        QCOMPARE(AiProvider::errorMessage(401, "{\"error\":{\"message\":\"bad key secret-key-123456\"}}", key), "bad key ***");
        // The given key is too short for a literal match here, so the three replacements come from
        // the patterns for bearer tokens, api_key pairs and "sk-" keys.
        QCOMPARE(AiProvider::errorMessage(401, "{\"message\":\"Bearer abcdefgh and api_key=zzzz9 and sk-abcdef123\"}", "short"),
                 "Bearer *** and api_key=*** and ***");
        // A body that is not JSON is not shown; the status stands in for it.
        QCOMPARE(AiProvider::errorMessage(504, "<html>Gateway</html>", key), "HTTP 504");
        // This key has 7 characters. Replacing such short strings literally could blank out
        // ordinary words in a message.
        QCOMPARE(AiProvider::redactSecrets("key abc1234", "abc1234"), "key abc1234"); // under 8: not literal
    }

    // The rule behind the rows: https passes, and plain http passes just for loopback. Addresses
    // in private networks are refused like public ones, because the key would still cross a
    // network unencrypted.
    void safeEndpoints_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("safe");
        QTest::newRow("https") << "https://api.example.com/v1/chat/completions" << true;
        QTest::newRow("http public") << "http://example.com/v1" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/v1" << true;
        QTest::newRow("http localhost") << "http://localhost:11434/v1" << true;
        QTest::newRow("http 10/8") << "http://10.1.2.3/v1" << false;
        QTest::newRow("http 172.16/12") << "http://172.31.0.1/v1" << false;
        QTest::newRow("http 172.32 public") << "http://172.32.0.1/v1" << false;
        QTest::newRow("http 192.168") << "http://192.168.1.5/v1" << false;
        QTest::newRow("http ::1") << "http://[::1]:8000/v1" << true;
        QTest::newRow("http fd00::") << "http://[fd00::1]/v1" << false;
        QTest::newRow("http fe80::") << "http://[fe80::1]/v1" << false;
        QTest::newRow("http private name") << "http://nas.local/v1" << false;
        // Loopback excuses a missing TLS layer but not another scheme.
        QTest::newRow("ftp") << "ftp://127.0.0.1/v1" << false;
        QTest::newRow("garbage") << "not a url" << false;
    }
    void safeEndpoints()
    {
        QFETCH(QString, url);
        QTEST(AiProvider::isSafeEndpoint(url), "safe");
    }

    void prompts()
    {
        // A subject of blanks must give exactly the prompt without a subject, so no empty subject
        // line reaches the model.
        const QString withBlank = AiPrompts::draft("p", RewriteTone::polish, DraftLength::short_, "   ");
        QCOMPARE(withBlank, AiPrompts::draft("p", RewriteTone::polish, DraftLength::short_));
        QVERIFY(withBlank.contains("不要代码块围栏。\n\n要点：\np"));
        QVERIFY(AiPrompts::draft("p", RewriteTone::formal, DraftLength::long_, " S ").contains("\n这封邮件的主题是：S\n\n要点：\n"));
        // Unlike the draft prompt, the preflight prompt names a missing subject, since that is
        // something a check before sending may want to point out.
        QVERIFY(AiPrompts::preflightReview(2, "b", "  ").endsWith("主题：（空）\n附件数：2\n\n正文：\nb"));
        QVERIFY(AiPrompts::rewrite("t", RewriteTone::concise, " more ").contains("\n额外要求：more\n\n原文：\nt"));

        // The prompt describes just the fields that the offered actions can use. With reply and
        // delete there is a replyDraft, but no forwardNote and no rule about none.
        const QString suggest = AiPrompts::suggest({"reply", "delete"}, QString(10, 'x'));
        QVERIFY(suggest.contains(",\"replyDraft\":\"…\"}"));
        QVERIFY(suggest.contains("- `replyDraft` 是"));
        QVERIFY(!suggest.contains("forwardNote"));
        QVERIFY(!suggest.contains("`none` 放进"));
        // An id without a known description is still listed, with nothing after the colon.
        QVERIFY(AiPrompts::suggest({"archive"}, "x").contains("\n- archive：\n"));
        // Builds a mail of exactly n characters to test the edges of the length hint: up to 599 is
        // short, 600 to 2000 is medium, and 2001 is long.
        const auto hint = [](int n) { return AiPrompts::suggest({"none"}, QString(n, 'x')); };
        QVERIFY(hint(599).contains("这封信很短（599 字）"));
        QVERIFY(hint(600).contains("长度中等（600 字）"));
        QVERIFY(hint(2000).contains("长度中等（2000 字）"));
        QVERIFY(hint(2001).contains("这封信很长（2001 字）"));
    }

    void answerLines()
    {
        // A list marker is removed only if a blank follows it, so "2.没空格" stays whole. Lines that
        // merely say there is nothing to report are dropped, regardless of case and closing
        // punctuation.
        QCOMPARE(AiPrompts::parseLines("1. 第一\n\n- 第二\n无。\n(3) 第三\n2.没空格\nNO ISSUES!\nnone"),
                 (QStringList{"第一", "第二", "第三", "2.没空格"}));
        // The two closing phrases are skipped before counting, so they do not use up one of the
        // three places; "d" is the fourth candidate and is cut.
        QCOMPARE(AiPrompts::replyCandidates("a\n以上供参考\nb\nHope this helps\nc\nd"), (QStringList{"a", "b", "c"}));
        // The label is matched without regard to case, and the brackets around the subject are
        // removed. In the next check the answer "无" means that there is no subject.
        QCOMPARE(AiPrompts::subjectLineIn("SUBJECT: 「季度复盘」\nother"), std::optional<QString>("季度复盘"));
        QCOMPARE(AiPrompts::subjectLineIn("  \n无\n"), std::nullopt);
    }

    void managedCalls()
    {
        const AiCall rewrite = AiTask::rewrite("sel", RewriteTone::translateEn, "   ");
        QCOMPARE(rewrite.task, "rewrite");
        // A blank instruction is left out of the input altogether instead of being sent as an
        // empty value.
        QVERIFY(!rewrite.input.contains("extraInstruction"));
        QCOMPARE(rewrite.input.value("tone").toString(), "translateEn");
        QStringList ids;
        for (int i = 0; i < 20; ++i)
            ids << QString::number(i);
        // Of the 20 ids the first 12 at most are sent, so a long list cannot make the request grow
        // without limit.
        QCOMPARE(AiTask::suggest(ids, "x").input.value("actionIds").toArray().size(), 12);
        // The emoji takes two UTF-16 units, so the result has three units but two code points.
        // Cutting by QString length would split the pair and leave half a character.
        QCOMPARE(AiTask::firstCodePoints(QStringLiteral("a😀b"), 2), QStringLiteral("a😀"));
        QCOMPARE(AiTask::draft("p", RewriteTone::polish, DraftLength::medium, " s ").input.value("subject").toString(), "s");
    }

    // Reply and forward need a body to work from. Of each opposite pair just the one that would
    // change the mail is offered, such as markUnread for a read mail, and none closes the list.
    void actionPool_data()
    {
        QTest::addColumn<bool>("hasBody");
        QTest::addColumn<bool>("starred");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("stars");
        QTest::addColumn<QStringList>("pool");
        QTest::newRow("full") << true << false << true << true
                              << QStringList{"reply", "forward", "remind", "delete", "markRead", "star", "none"};
        QTest::newRow("no body, starred, read") << false << true << false << true
                                                << QStringList{"remind", "delete", "markUnread", "unstar", "none"};
        QTest::newRow("no stars") << false << true << true << false << QStringList{"remind", "delete", "markRead", "none"};
    }
    void actionPool()
    {
        QFETCH(bool, hasBody);
        QFETCH(bool, starred);
        QFETCH(bool, unread);
        QFETCH(bool, stars);
        QStringList ids;
        for (MailAction action : suggestActionPool(hasBody, starred, unread, stars))
            ids << enumName(action);
        QTEST(ids, "pool");
    }

    void parser_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("replyAllowed");
        // An empty list marks an answer that cannot be read; parser() then skips the remaining
        // columns.
        QTest::addColumn<QStringList>("actions"); // empty: unreadable
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("replyDraft"); // on the first choice
        const QString clean = "{\"summary\":\" S \",\"points\":[\"p1\"],\"actions\":[{\"action\":\"reply\",\"reason\":\"r1\"},{\"action\":\"star\",\"reason\":\"r2\"}],\"replyDraft\":\"D\"}";
        QTest::newRow("clean json") << clean << true << QStringList{"reply", "star"} << QStringList{"r1", "r2"} << "S" << "D";
        QTest::newRow("fenced json") << "```json\n" + clean + "\n```" << true << QStringList{"reply", "star"}
                                     << QStringList{"r1", "r2"} << "S" << "D";
        QTest::newRow("prose around") << "Here you go: " + clean + " thanks" << true << QStringList{"reply", "star"}
                                      << QStringList{"r1", "r2"} << "S" << "D";
        // "archive" is unknown, reply is not allowed in this row, the second delete is a repeat
        // and "Star" has the wrong case. That leaves the first delete with its reason "b".
        QTest::newRow("not allowed, twice, unknown")
            << "{\"actions\":[{\"action\":\"archive\"},{\"action\":\"reply\",\"reason\":\"a\"},{\"action\":\"delete\",\"reason\":\"b\"},{\"action\":\"delete\",\"reason\":\"c\"},{\"action\":\"Star\"}]}"
            << false << QStringList{"delete"} << QStringList{"b"} << "" << "";
        QTest::newRow("empty actions list falls back to text") << "{\"actions\":[]}\nstar - keep" << true << QStringList{"star"}
                                                                << QStringList{"keep"} << "" << "";
        // An empty list is a valid answer that proposes nothing, so it turns into none. The next
        // row has no actions key at all and is unreadable.
        QTest::newRow("empty actions list, nothing else") << "{\"actions\":[]}" << true << QStringList{"none"} << QStringList{""}
                                                           << "" << "";
        QTest::newRow("summary only: unreadable") << "{\"summary\":\"x\"}" << true << QStringList{} << QStringList{} << "" << "";
        QTest::newRow("plain lines") << "reply: confirm the meeting time\nstar - keep for later" << true
                                     << QStringList{"reply", "star"} << QStringList{"confirm the meeting time", "keep for later"}
                                     << "" << "";
        // The first id in a line becomes the action and the rest its reason, without the closing
        // mark: "delete or reply。" gives delete with "or reply". Ids match as whole words, or
        // "unstar" would also be read as "star".
        QTest::newRow("first id in line wins; unstar is not star") << "delete or reply。\nunstar it" << true
                                                                   << QStringList{"delete", "unstar"} << QStringList{"or reply", "it"}
                                                                   << "" << "";
        // The JSON breaks off, so the action is found by searching the text. The finished
        // replyDraft string is recovered with its escapes resolved, whereas the summary is lost.
        QTest::newRow("truncated json with replyDraft")
            << "{\"summary\":\"s\",\"actions\":[{\"action\":\"reply\"}],\"replyDraft\":\"Hi,\\nthanks \\\"x\\\"\",\"forw" << true
            << QStringList{"reply"} << QStringList{""} << "" << "Hi,\nthanks \"x\"";
        QTest::newRow("draft but reply not allowed") << "{\"actions\":[{\"action\":\"star\"}],\"replyDraft\":\"D\"}" << false
                                                     << QStringList{"star"} << QStringList{""} << "" << "";
        QTest::newRow("empty") << "" << true << QStringList{} << QStringList{} << "" << "";
        // Thousands of open braces with no end must not exhaust the stack or hide the action
        // behind them.
        QTest::newRow("nested braces") << QString(3000, '{') + "reply" << true << QStringList{"reply"} << QStringList{""} << "" << "";
    }
    void parser()
    {
        QFETCH(QString, answer);
        QFETCH(bool, replyAllowed);
        QFETCH(QStringList, actions);
        QList<MailAction> allowed = all();
        // Reply is the one action the rows can forbid, because the draft depends on it.
        if (!replyAllowed)
            allowed.removeAll(MailAction::reply);
        const SuggestionParseResult result = SuggestionParser::parse(allowed, answer);
        // The raw answer is kept for display. Returning here also avoids first() on an empty list
        // of choices further down.
        if (actions.isEmpty()) {
            QVERIFY(!result.readable);
            QCOMPARE(result.rawAnswer, answer);
            return;
        }
        QVERIFY(result.readable);
        QCOMPARE(actionsOf(result.suggestion), actions);
        QStringList reasons;
        for (const SuggestionChoice &choice : result.suggestion.choices) {
            reasons << choice.reason;
            // The draft is a single field of the answer and belongs to the reply choice; another
            // action must not pick it up.
            if (choice.action != MailAction::reply)
                QVERIFY(choice.replyDraft.isEmpty());
        }
        QTEST(reasons, "reasons");
        QTEST(result.suggestion.summary, "summary");
        QTEST(result.suggestion.choices.first().replyDraft, "replyDraft");
    }

    void parserPoints()
    {
        // Points may also arrive as one string. It is split into lines, the markers "1.", "2)" and
        // "3、" are removed, and the list stops at six, so "g" and "h" are dropped.
        const auto parsed = SuggestionParser::parse(
            all(), "{\"points\":\"1. a\\n2) b\\n3、c\\n4. d\\n5. e\\n6. f\\n7. g\\n8. h\",\"actions\":[{\"action\":\"none\"}]}");
        QCOMPARE(parsed.suggestion.points, (QStringList{"a", "b", "c", "d", "e", "f"}));
        // " x " and "- x" both clean up to "x", so one remains, and the empty entry goes. Since
        // points gave a result, highlights is not consulted.
        const auto dup = SuggestionParser::parse(all(), "{\"points\":[\" x \",\"- x\",\"\"],\"highlights\":[\"y\"],\"actions\":[]}");
        QCOMPARE(dup.suggestion.points, QStringList{"x"});
        // An empty points list counts as missing, and the other key is tried.
        const auto fallback = SuggestionParser::parse(all(), "{\"points\":[],\"keyPoints\":[\"k\"],\"actions\":[]}");
        QCOMPARE(fallback.suggestion.points, QStringList{"k"});
    }

    // One event stream cut at every position gives the same events as the whole.
    void sseSplitAnywhere()
    {
        // Mixes both kinds of line ending on purpose. A cut between \r and \n is the hard case:
        // read as two line ends, it would close an event too early.
        const QString body = QStringLiteral(": comment\r\nevent: delta\r\ndata: {\"a\":1}\r\ndata:second\r\n\r\n"
                                            "id: 7\nretry: 10\ndata\ndata:  two blanks\n\nevent: ping\n\n"
                                            "data: [DONE]\n\ndata: after\n\ndata: last without blank");
        // Data lines of one event are joined with a line break, and one blank after the colon is
        // removed, which leaves " two blanks" with one. The bare "data" line adds nothing, while
        // the ping event comes through with empty data.
        const QStringList expected{"{\"a\":1}\nsecond", " two blanks", "", "[DONE]", "after", "last without blank"};
        // Runs up to and including the full size, so the first or the second half is empty at the
        // two ends. The decoder is new for each cut because it keeps unfinished lines.
        for (int cut = 0; cut <= body.size(); ++cut) {
            SseDecoder decoder;
            QStringList got = events(decoder, body.left(cut));
            got += events(decoder, body.mid(cut));
            // The last event has no blank line after it, so it comes out only when the stream is
            // declared finished.
            if (auto last = decoder.finish())
                got << last->data;
            QCOMPARE(got, expected);
        }
        // Names travel with their events and end with them.
        SseDecoder named;
        QStringList names;
        for (const SseEvent &event : named.add(body))
            names << event.event.value_or("-");
        // Five names against six events above, because finish() is not called here and the last
        // event is still waiting. The second entry is "-", so "delta" did not carry over.
        QCOMPARE(names, (QStringList{"delta", "-", "ping", "-", "-"}));
    }

    void quickTimes_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QStringList>("expected");
        const auto local = [](int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime); };
        // 2026-12-10 is a Thursday, 2026-12-13 a Sunday, 2026-12-14 a Monday.
        QTest::newRow("17:59") << local(2026, 12, 10, 17, 59)
                               << QStringList{"today 2026-12-10 18:00", "tomorrow 2026-12-11 09:00", "nextMonday 2026-12-14 09:00"};
        // At 18:00 sharp the offer for today is gone; the row before it, one minute earlier, still
        // has it.
        QTest::newRow("18:00") << local(2026, 12, 10, 18, 0)
                               << QStringList{"tomorrow 2026-12-11 09:00", "nextMonday 2026-12-14 09:00"};
        // Tomorrow and next Monday are the same moment on a Sunday, and both are kept.
        QTest::newRow("sunday") << local(2026, 12, 13, 20, 0)
                                << QStringList{"tomorrow 2026-12-14 09:00", "nextMonday 2026-12-14 09:00"};
        // On a Monday, next Monday means the one a week later, the 21st and not the 14th.
        QTest::newRow("monday") << local(2026, 12, 14, 8, 0)
                                << QStringList{"today 2026-12-14 18:00", "tomorrow 2026-12-15 09:00", "nextMonday 2026-12-21 09:00"};
        QTest::newRow("month end rolls over") << local(2026, 12, 31, 19, 0)
                                              << QStringList{"tomorrow 2027-01-01 09:00", "nextMonday 2027-01-04 09:00"};
    }
    void quickTimes()
    {
        QFETCH(QDateTime, now);
        QStringList got;
        // Prints kind and time together, so a right time under the wrong label also fails.
        for (const RemindOption &option : quickRemindOptions(now))
            got << enumName(option.kind) + ' ' + option.at.toString("yyyy-MM-dd HH:mm");
        QTEST(got, "expected");
        QCOMPARE(remindKindLabel(RemindKind::custom, false), "Custom…");
    }

    void suggestDrafts()
    {
        // Line endings are unified, the run of empty lines shrinks to one, and the block ends with
        // a single line break, so a quote can follow it directly.
        QCOMPARE(SuggestDraft::plainBlock("first\r\n\r\n\r\nsecond\r"), "first\n\nsecond\n");
        QCOMPARE(SuggestDraft::plainBlock(" \r\n "), QString());
        MailRow row;
        row.profileId = "p1";
        row.emailId = 7;
        row.sendEmail = " ann@example.com ";
        row.name = "Ann";
        row.subject = "Re: 周会";
        row.text = "original body";
        row.mailboxEmail = "me@example.com";
        // The subject prefix comes in as a function and the quote wording as a string, so the
        // draft code does not need to know the language. The empty text means that the reply
        // consists of the quote alone.
        const SuggestDraft reply = SuggestDraft::reply(QString(), "", [](const QString &s) { return "答复 " + s; }, row, "写道：");
        QCOMPARE(reply.recipientsJson, "[\"ann@example.com\"]");
        QCOMPARE(reply.subject, "答复 周会");
        QCOMPARE(reply.accountEmail, "me@example.com");
        const QString quoteOnly = DocumentCodec::decode(reply.content).plainText();
        QVERIFY(quoteOnly.startsWith("\n"));
        QVERIFY(quoteOnly.contains("original body"));
        const SuggestDraft withText = SuggestDraft::reply("Hi Ann,\r\n\r\n\r\nSee you.", "", [](const QString &s) { return "Re: " + s; }, row, "写道：");
        QCOMPARE(withText.subject, "Re: 周会");
        // The typed text goes in front as a block of its own and the quote stays unchanged, so the
        // whole equals the text plus the quote-only reply from above.
        QCOMPARE(DocumentCodec::decode(withText.content).plainText(), "Hi Ann,\n\nSee you.\n" + quoteOnly);
        // A blank note adds no text. Whom to forward to is left open, so there are no recipients,
        // and the subject gets no prefix.
        const SuggestDraft forward = SuggestDraft::forward("  ", "", row);
        QCOMPARE(forward.recipientsJson, QString());
        QCOMPARE(forward.subject, "Re: 周会");
        QVERIFY(DocumentCodec::decode(forward.content).plainText().contains("original body"));
    }

    void sseBounded()
    {
        SseDecoder decoder = providerSseDecoder(16);
        // The text has no line end, so the limit must also hold for a line still being collected;
        // otherwise an endless line would fill the memory.
        QVERIFY_THROWS_EXCEPTION(AiHttp::AiTransportException, decoder.add(QString(17, 'x')));
        SseDecoder events2 = providerSseDecoder(16);
        // Exactly 16 characters before the line end, which is still allowed. No blank line
        // follows, so this data stays in the decoder, and the same line again takes the event over
        // the limit.
        events2.add(QStringLiteral("data: 0123456789\n"));
        QVERIFY_THROWS_EXCEPTION(AiHttp::AiTransportException, events2.add(QStringLiteral("data: 0123456789\n")));
        // Caught by hand because the macro checks just the type, while the message and the status
        // matter here too.
        try {
            SseDecoder small = providerSseDecoder(4);
            small.add(QStringLiteral("data: long line\n"));
            QFAIL("no failure");
        } catch (const AiHttp::AiTransportException &error) {
            QCOMPARE(error.message(), AiHttp::tooLargeMessage);
            // The failure arises while reading the stream and not from an HTTP error answer, so
            // there is no status to report.
            QCOMPARE(error.status(), std::nullopt);
        }
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_ai_wire, TestAiWire)
#include "tst_ai_wire.moc"
