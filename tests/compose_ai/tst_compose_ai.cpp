/*
 * Checks the text side of the compose AI tools without any widgets: cleaning an answer, putting it
 * into the document, deciding when a continuation is due, building its context and scanning a mail
 * before sending. Most tests build a small document in a FakeAiEditor, set its selection and call
 * a static function. They then read back the text, the caret and the edit count, which shows that
 * a refused operation left the document alone. Offsets count one position per character and one
 * per image, and selections are half-open, so the expected numbers follow from the literals.
 */
#include "fake_ai_editor.h"

#include "editor/editor_fixtures.h"
#include "features/ai/ai_prompts.h"
#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "features/compose/ai/ai_preflight.h"
#include "features/compose/ai/compose_ai.h"
#include "features/compose/ai/inline_continuation.h"
#include "features/compose/compose_quote.h"
#include "support/lettra_test_main.h"

#include <QTest>

#include <memory>
#include <stdexcept>

// Lets the enums be used as columns in the test tables. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(RewriteAction)
Q_DECLARE_METATYPE(RewriteApplyResult)

namespace {

// "ab" + image + "cd\n": the image is at offset 2.
Delta withImage()
{
    // Offsets: a 0, b 1, image 2, c 3, d 4, line break 5. The image takes one position, like a
    // character.
    return doc(R"([{"insert":"ab"},{"insert":{"image":"data:image/png;base64,AA=="}},{"insert":"cd\n"}])");
}

// `user` as the user's text, then a quoted mail holding `quote`.
Delta reply(const QString &user, const QString &quote)
{
    // The user's text starts at offset 0, so a caret at user.size() sits at its end, just before
    // the line break. The quote begins on the next line.
    Delta body;
    body.insert(user + QStringLiteral("\n"));
    body.insert(QStringLiteral("---\n") + quote + QStringLiteral("\n"));
    return ComposeQuote::markQuoted(body);
}

QCoro::Task<AiStart> failingStart()
{
    // The co_return after the throw is never reached, but it makes this function a coroutine. The
    // exception therefore ends up in the task and surfaces when that is awaited, not at the call.
    throw std::runtime_error("boom");
    co_return AiStart::refused({});
}

} // namespace

class TestComposeAi : public QObject {
    Q_OBJECT
private slots:
    void normalize_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("clean");
        // A fence with nothing inside has to come out as an empty string, because the insert
        // functions take that as "no answer".
        QTest::newRow("fence only") << "```markdown\n\n```" << "";
        QTest::newRow("fenced text") << "```text\n你好\n```\n" << "你好";
        // Six line breaks in a row, which is five blank lines, shrink to a single blank line.
        QTest::newRow("crlf and five blank lines") << "第一段\r\n\r\n\r\n\r\n\r\n\r\n第二段" << "第一段\n\n第二段";
        // The byte order mark and the zero width space go, and so does the space at the end; the
        // one between the words stays.
        QTest::newRow("zero width and bom") << QString::fromUtf8("\xEF\xBB\xBFHi\xE2\x80\x8B there ") << "Hi there";
        QTest::newRow("lone cr") << "a\rb" << "a\nb";
    }
    void normalize()
    {
        QFETCH(QString, answer);
        QFETCH(QString, clean);
        QCOMPARE(RewriteSelection::normalize(answer), clean);
    }

    void draftsAndEmptyAnswers()
    {
        // A fence-only answer: nothing written, no draft, an empty result for a rewrite.
        FakeAiEditor editor(doc(R"([{"insert":"Hello\n"}])"), {1, 3});
        QVERIFY(!ComposeAi::insertDraft(editor, "```js\n```"));
        QVERIFY(!ComposeAi::applyDraft(editor, "```\n\n```"));
        // "el" is what stands at 1 to 3 in "Hello", so the source text matches. The refusal comes
        // from the empty answer and not from text that has moved.
        QCOMPARE(ComposeAi::applyRewrite(editor, {RewriteAction::replace, "```\n```", 1, 3, "el"}),
                 RewriteApplyResult::emptyResult);
        QCOMPARE(editor.edits, 0);

        // No selection: the draft goes before the final line break.
        editor.sel = {};
        // "Hello\n" has its last line break at 5. The answer is trimmed to two characters, which
        // puts the caret at 5 + 2 = 7.
        QVERIFY(ComposeAi::insertDraft(editor, " 世界\r\n"));
        QCOMPARE(editor.doc.plainText(), "Hello世界\n");
        QCOMPARE(editor.sel.extent, 7);

        // A selection: at its extent, nothing removed.
        editor.sel = {5, 0};
        QVERIFY(ComposeAi::insertDraft(editor, "X"));
        QCOMPARE(editor.doc.plainText(), "XHello世界\n");
        QCOMPARE(editor.sel.base, 1);

        // The whole body on an empty document.
        FakeAiEditor empty(Delta::emptyDocument());
        // The blank lines are reduced here as well: 3 + 2 + 3 characters put the caret at 8,
        // before the final line break.
        QVERIFY(ComposeAi::applyDraft(empty, "第一行\n\n\n\n第二行"));
        QCOMPARE(empty.doc.plainText(), "第一行\n\n第二行\n");
        QCOMPARE(empty.sel.extent, 8);
    }

    void selectionsOverImages()
    {
        // Covers b, the image and c. The selected text leaves the image out, so it is shorter than
        // the range and its length can't stand in for the range's.
        FakeAiEditor editor(withImage(), {1, 4});
        QCOMPARE(RewriteSelection::selectedText(editor), "bc");
        QCOMPARE(RewriteSelection::replaceability(editor), SelectionReplaceability::hasEmbed);
        QVERIFY(!RewriteSelection::replaceSelection(editor, "x"));
        // Refused although the source text matches: replacing the range would delete the image.
        QCOMPARE(ComposeAi::applyRewrite(editor, {RewriteAction::replace, "新", 1, 4, "bc"}),
                 RewriteApplyResult::selectionHasEmbed);
        QCOMPARE(editor.edits, 0);
        // Allowed over an image, as nothing is removed. The answer loses its own line break and
        // goes in at 4 after a new one, so the caret ends at 4 + 1 + 1 = 6.
        QCOMPARE(ComposeAi::applyRewrite(editor, {RewriteAction::insertBelow, "新\n", 1, 4, "bc"}),
                 RewriteApplyResult::applied);
        QCOMPARE(editor.doc.plainText(), QStringLiteral("ab\uFFFCc\n新d\n"));
        QCOMPARE(editor.sel.extent, 6);

        // Ending at the image's offset: the image lies after the selection.
        FakeAiEditor before(withImage(), {0, 2});
        // The end is exclusive: 0 to 2 takes in a and b, while the image sits at 2.
        QCOMPARE(RewriteSelection::replaceability(before), SelectionReplaceability::ok);
        // Collapsed or absent.
        before.sel = {2, 2};
        QCOMPARE(RewriteSelection::replaceability(before), SelectionReplaceability::collapsed);
        QCOMPARE(RewriteSelection::selectedText(before), "");
        before.sel = {};
        QCOMPARE(RewriteSelection::replaceability(before), SelectionReplaceability::collapsed);
        QVERIFY(!RewriteSelection::insertBelow(before, "x"));
    }

    void rewriteGoesWhereItsTextStands_data()
    {
        QTest::addColumn<RewriteAction>("action");
        QTest::addColumn<QString>("edit");    // typed at offset 0 before applying ("" for none)
        QTest::addColumn<int>("caret");        // the selection when applying
        QTest::addColumn<RewriteApplyResult>("result");
        QTest::addColumn<QString>("after");
        // The outcome covers 5 to 11 of "Dear Zhang,", which is "Zhang," with its comma, so the
        // comma goes too.
        QTest::newRow("replace") << RewriteAction::replace << "" << 2 << RewriteApplyResult::applied << "Dear 张三\n";
        // Only the caret moved: the answer still goes to the text it was made for.
        QTest::newRow("caret moved") << RewriteAction::replace << "" << 0 << RewriteApplyResult::applied
                                     << "Dear 张三\n";
        QTest::newRow("insert below") << RewriteAction::insertBelow << "" << 9 << RewriteApplyResult::applied
                                      << "Dear Zhang,\n张三\n";
        // The text changed: whatever is selected now is left alone.
        QTest::newRow("text edited") << RewriteAction::replace << "Hi " << 0 << RewriteApplyResult::selectionGone
                                     << "Hi Dear Zhang,\n";
        QTest::newRow("text edited, below") << RewriteAction::insertBelow << "Hi " << 0
                                            << RewriteApplyResult::selectionGone << "Hi Dear Zhang,\n";
        QTest::newRow("discard") << RewriteAction::discard << "" << 2 << RewriteApplyResult::discarded
                                 << "Dear Zhang,\n";
    }
    void rewriteGoesWhereItsTextStands()
    {
        QFETCH(RewriteAction, action);
        QFETCH(QString, edit);
        QFETCH(int, caret);
        QFETCH(RewriteApplyResult, result);
        QFETCH(QString, after);
        FakeAiEditor editor(doc(R"([{"insert":"Dear Zhang,\n"}])"), {5, 11});
        // The source text has to be taken before the edit and the caret move below, while 5 to 11
        // is still selected and unchanged.
        const RewriteOutcome outcome{action, QStringLiteral("张三"), 5, 11, RewriteSelection::selectedText(editor)};
        if (!edit.isEmpty())
            editor.replaceText(0, 0, edit, 0);
        editor.sel = {caret, caret};
        // Read after the typing above, so that only the edits of applyRewrite count.
        const int edits = editor.edits;
        QCOMPARE(ComposeAi::applyRewrite(editor, outcome), result);
        QCOMPARE(editor.doc.plainText(), after);
        // An applied rewrite is one edit, not a removal followed by an insertion; every other
        // result makes none.
        QCOMPARE(editor.edits, edits + (result == RewriteApplyResult::applied ? 1 : 0));
    }

    void draftRequestText()
    {
        const DraftRequest request{QStringLiteral("a"), RewriteTone::formal, DraftLength::long_, true};
        // The first field, the user's own text, isn't in the output.
        QCOMPARE(request.toString(), "DraftRequest(formal, long, useSubject=true)");
    }

    void failedStartBecomesANotice()
    {
        // adopt() gives back a run even though the start fails, and the test takes ownership of
        // the pointer.
        std::unique_ptr<AiRun> run(ComposeAi::adopt(failingStart()));
        QTRY_VERIFY(!run->running());
        // The user sees a fixed notice; the exception's own "boom" doesn't reach the run.
        QCOMPARE(run->error(), "AI 调用失败，请稍后再试");
    }

    void shouldRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("due");
        QTest::newRow("caret at 0") << "Thanks for the note\n" << 0 << "" << false;
        // The text is 19 characters and a line break. Offset 19 is the end of the line, while 20
        // lies past the break and isn't due.
        QTest::newRow("caret at the end position") << "Thanks for the note\n" << 20 << "" << false;
        QTest::newRow("mid-line") << "Thanks for the note\n" << 6 << "" << false;
        QTest::newRow("7 characters") << "x\n  1234567  \n" << 11 << "" << false;
        // Caret 12 is made up of "x", a line break, two spaces and eight digits. Spaces at the
        // start of the line don't count towards the eight, as the seven-digit row shows.
        QTest::newRow("8 characters") << "x\n  12345678\n" << 12 << "" << true;
        QTest::newRow("before the next line") << "Thanks for the note\nnext\n" << 19 << "" << true;
        QTest::newRow("code block") << "Thanks for the note\n" << 19 << "code-block" << false;
        QTest::newRow("quote") << "Thanks for the note\n" << 19 << "blockquote" << false;
    }
    void shouldRequest()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, style);
        QFETCH(bool, due);
        Delta body;
        body.insert(text);
        FakeAiEditor editor(body, {caret, caret});
        if (!style.isEmpty())
            editor.style = {style};
        // The same editor must be refused as soon as either flag flips, so those checks make sense
        // only for a row that is otherwise due.
        QCOMPARE(InlineContinuation::shouldRequest(editor, true, false), due);
        if (due) {
            QVERIFY(!InlineContinuation::shouldRequest(editor, false, false));
            QVERIFY(!InlineContinuation::shouldRequest(editor, true, true));
            // The extent stays at the end of the line; the one selected character is the sole
            // reason to refuse.
            editor.sel = {caret - 1, caret};
            QVERIFY(!InlineContinuation::shouldRequest(editor, true, false));
        }
    }

    void contextBudget()
    {
        const QString marker = AiPrompts::caretMarker;
        // 2950 user characters with the marker, a 100-character quote: the quote is cut to 11.
        {
            // The marker counts towards the budget. User text and marker take 2950, the separator
            // 39 and the quote gets what is left: 3000 - 2950 - 39 = 11.
            const QString user(2950 - int(marker.size()), u'a');
            FakeAiEditor editor(reply(user, QString(100, u'q')));
            editor.sel = {int(user.size()), int(user.size())};
            const ContinuationInput input = InlineContinuation::build(editor);
            QCOMPARE(input.text.size(), 3000);
            QVERIFY(input.quoteTrimmed);
            QVERIFY(!input.userTrimmed);
            QCOMPARE(input.text, user + marker + InlineContinuation::quoteSeparator + QString(11, u'q'));
            QCOMPARE(input.toString(), "ContinuationInput(len=3000, quoteTrimmed=true, userTrimmed=false)");
        }
        // 3500: the quote dropped without its separator, the last 2961 user characters kept.
        {
            // The "S" marks the front of the text. User text and marker come to 3500, and the
            // first 539 characters are cut, "S" among them.
            const QString user = QStringLiteral("S") + QString(3500 - int(marker.size()) - 1, u'b');
            FakeAiEditor editor(reply(user, QString(100, u'q')));
            editor.sel = {int(user.size()), int(user.size())};
            const ContinuationInput input = InlineContinuation::build(editor);
            // 3000 - 39 = 2961: the room for the separator stays reserved even though the
            // separator is dropped with the quote.
            QCOMPARE(input.text.size(), 2961);
            QVERIFY(input.quoteTrimmed);
            QVERIFY(input.userTrimmed);
            QVERIFY(input.text.endsWith(marker));
            QVERIFY(!input.text.contains(u'S'));
        }
        // The caret inside the quote: the marker ends the user text; images take no room.
        {
            Delta body = doc(R"([{"insert":"Hi "},{"insert":{"image":"x"}},{"insert":"there\n"}])");
            body.insert(QStringLiteral("---\nold mail\n"));
            FakeAiEditor editor(ComposeQuote::markQuoted(body));
            editor.sel = {14, 14};
            const ContinuationInput input = InlineContinuation::build(editor);
            QCOMPARE(input.text, "Hi there" + marker + InlineContinuation::quoteSeparator + "old mail");
            QVERIFY(!input.quoteTrimmed);
        }
    }

    void acceptInsertsAsReceived()
    {
        FakeAiEditor editor(doc(R"([{"insert":"Dear all,\n"}])"), {9, 9});
        // An empty continuation must not count as an edit.
        InlineContinuation::accept(editor, QString());
        QCOMPARE(editor.edits, 0);
        // Unlike a draft, a continuation isn't trimmed: both spaces stay, and the caret moves from
        // 9 to 9 + 8 = 17.
        InlineContinuation::accept(editor, " thanks ");
        QCOMPARE(editor.doc.plainText(), "Dear all, thanks \n");
        QCOMPARE(editor.sel.extent, 17);
        editor.sel = {};
        // With no selection the text goes before the final line break, as it does for a draft.
        InlineContinuation::accept(editor, "!");
        QCOMPARE(editor.doc.plainText(), "Dear all, thanks !\n");
    }

    void preflight_data()
    {
        QTest::addColumn<int>("attachments");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("findings");
        const QString missing = AiPreflight::missingAttachment;
        QTest::newRow("clean") << 1 << "正文" << "主题" << QStringList{};
        QTest::newRow("请查收附件, none attached") << 0 << "请查收附件" << "主题" << QStringList{missing};
        QTest::newRow("请查收附件, one attached") << 1 << "请查收附件" << "主题" << QStringList{};
        // The character after 附 decides: this row and the next share the start of the word for an
        // attachment but mean something else.
        QTest::newRow("见附近的地图") << 0 << "见附近的地图" << "主题" << QStringList{};
        QTest::newRow("见附言") << 0 << "见附言" << "主题" << QStringList{};
        QTest::newRow("见附表") << 0 << "见附表" << "主题" << QStringList{missing};
        QTest::newRow("Encl.") << 0 << "ENCL. the report" << "s" << QStringList{missing};
        QTest::newRow("enclosed") << 0 << "Please find enclosed" << "s" << QStringList{missing};
        QTest::newRow("attached") << 0 << "the file attached" << "s" << QStringList{missing};
        // "attach" inside a longer word doesn't count.
        QTest::newRow("reattach") << 0 << "I will reattach it" << "s" << QStringList{};
        // Whitespace alone counts as empty. The expected list also fixes the order: subject first,
        // then body.
        QTest::newRow("empty subject and body")
            << 0 << "  \n" << " " << QStringList{AiPreflight::emptySubject, AiPreflight::emptyBody};
    }
    void preflight()
    {
        QFETCH(int, attachments);
        QFETCH(QString, body);
        QFETCH(QString, subject);
        QFETCH(QStringList, findings);
        QStringList messages;
        for (const PreflightFinding &finding : AiPreflight::checkLocal(attachments, body, subject))
            messages.append(finding.message);
        QCOMPARE(messages, findings);
    }
};

LETTRA_TEST_MAIN(tst_compose_ai, TestComposeAi)
#include "tst_compose_ai.moc"
