/*
 * Drives the compose AI sheets and the inline ghost text as a user would, by clicking widgets
 * found by object name and typing into a real edit. Each sheet gets a callback that starts a run.
 * The tests pass one that records the request and returns a run from Starter, whose scripted
 * stream they then feed, finish or find cancelled. Text reaches a sheet through the event loop, so
 * checks after feeding a stream poll, while checks right after a click don't need to. The ghost
 * test also uses a fake clock, since its requests depend on a pause in typing.
 */
#include "editor/editor_fixtures.h"
#include "extension/theme_data.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_stream_view.h"
#include "features/compose/ai/ui/ai_draft_sheet.h"
#include "features/compose/ai/ui/ai_ghost_text.h"
#include "features/compose/ai/ui/ai_preflight_sheet.h"
#include "features/compose/ai/ui/ai_rewrite_sheet.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "support/scripted_ai_run.h"

#include "platform/async/clock.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Lets a placement be a column of the ghostPlacement table.
Q_DECLARE_METATYPE(GhostPlacement)

namespace {

// Returns null when no such child exists. Many callers use the result unchecked, so the warning is
// what names the wrong key when a test breaks here.
template<typename T = QPushButton>
T *find(QWidget *root, const QString &key)
{
    T *widget = root->findChild<T *>(key);
    if (!widget)
        qWarning() << "no" << key;
    return widget;
}

// Whether a button is there to press: shown and enabled.
bool offered(QWidget *root, const QString &key)
{
    // A missing button counts as not offered, the same as a hidden or disabled one. Visibility is
    // taken relative to `root`, so it doesn't depend on the windows above it.
    QPushButton *button = root->findChild<QPushButton *>(key);
    return button && button->isVisibleTo(root) && button->isEnabled();
}

// Hands out runs of scripted streams and remembers what each start was asked for.
struct Starter {
    // Entries of `streams` and `runs` with the same index belong together. Shared ownership keeps
    // a stream readable after its sheet has dropped the run, which the cancelled() checks need.
    QList<std::shared_ptr<ScriptedAiStream>> streams;
    QList<AiRun *> runs;
    AiRun *next()
    {
        auto stream = std::make_shared<ScriptedAiStream>();
        streams << stream;
        runs << stream->run();
        return runs.last();
    }
    // Needs at least one call of next() before it. After a retry it means the new stream, no
    // longer the one fed earlier.
    ScriptedAiStream &last() { return *streams.last(); }
};

} // namespace

class TestComposeAiSheets : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots, so the theme is in place before the first sheet is built.
    void initTestCase() { KitTheme::install(fallbackTheme(Brightness::light)); }

    void draftSheet()
    {
        // A blank subject: no subject checkbox, requests never ask for it.
        {
            Starter starter;
            QList<DraftRequest> requests;
            // The callback refers to `requests` and `starter`, so both are declared before the
            // sheet and outlive it.
            AiDraftSheet sheet({[&](const DraftRequest &r) {
                                    requests << r;
                                    return starter.next();
                                },
                                QStringLiteral("  "), RewriteTone::polish, DraftLength::medium, std::nullopt});
            sheet.show();
            QVERIFY(!sheet.findChild<QCheckBox *>(QStringLiteral("draft-use-subject")));
            auto *points = find<QPlainTextEdit>(&sheet, "draft-points");
            points->setPlainText(QStringLiteral("   \n "));
            QVERIFY(!offered(&sheet, "draft-generate"));
            // Called directly to get past the disabled button: generate() itself must also refuse
            // points made of whitespace.
            sheet.generate();
            QVERIFY(requests.isEmpty());
            points->setPlainText(QStringLiteral(" 周四评审顺延 "));
            QVERIFY(offered(&sheet, "draft-generate"));
            QTest::mouseClick(find(&sheet, "tone-formal"), Qt::LeftButton);
            QTest::mouseClick(find(&sheet, "length-long"), Qt::LeftButton);
            QTest::mouseClick(find(&sheet, "draft-generate"), Qt::LeftButton);
            QCOMPARE(requests.size(), 1);
            // The points arrive trimmed, and the two chips have replaced the polish and medium
            // that the sheet was opened with.
            QCOMPARE(requests.first(), (DraftRequest{QStringLiteral("周四评审顺延"), RewriteTone::formal, DraftLength::long_, false}));
            // Streaming: generate and retry off, no insert yet.
            QVERIFY(!offered(&sheet, "draft-generate"));
            QVERIFY(!offered(&sheet, "ai-retry"));
            QVERIFY(!offered(&sheet, "draft-insert"));
            // The stream isn't finished here. What follows is a stop in the middle of an answer,
            // not a completed one.
            starter.last().add(QStringLiteral("各位好，评审顺延"));
            QTRY_COMPARE(sheet.run()->text(), QStringLiteral("各位好，评审顺延"));
            // A stop with partial text: insert gives it.
            QTest::mouseClick(find(&sheet, "ai-stop"), Qt::LeftButton);
            QVERIFY(offered(&sheet, "draft-insert"));
            QVERIFY(offered(&sheet, "ai-retry"));
            // Attached before the click, or the signal would be missed.
            QSignalSpy finished(&sheet, &AiDraftSheet::finished);
            QTest::mouseClick(find(&sheet, "draft-insert"), Qt::LeftButton);
            QCOMPARE(finished.size(), 1);
            QCOMPARE(sheet.result(), QStringLiteral("各位好，评审顺延"));
        }
        // A subject, the checkbox cleared: the task starts without it.
        {
            Starter starter;
            QList<DraftRequest> requests;
            AiDraftSheet sheet({[&](const DraftRequest &r) {
                                    requests << r;
                                    return starter.next();
                                },
                                QStringLiteral("评审"), RewriteTone::polish, DraftLength::medium, QStringLiteral("Tavrin AI")});
            sheet.show();
            auto *subject = find<QCheckBox>(&sheet, "draft-use-subject");
            QVERIFY(subject->isChecked());
            find<QPlainTextEdit>(&sheet, "draft-points")->setPlainText(QStringLiteral("要点"));
            sheet.generate();
            QVERIFY(requests.last().useSubject);
            // Cleared while the first run is still going: it must not touch the request already
            // sent, only the next one.
            subject->click();
            // A notice keeps insert off and offers retry.
            starter.last().finish();
            QTRY_VERIFY(!sheet.run()->error().isEmpty());
            QVERIFY(!offered(&sheet, "draft-insert"));
            // Retry reads the form again and doesn't repeat the stored request, so the cleared
            // checkbox takes effect.
            QTest::mouseClick(find(&sheet, "ai-retry"), Qt::LeftButton);
            QCOMPARE(requests.size(), 2);
            QVERIFY(!requests.last().useSubject);
            // The run before was stopped.
            QVERIFY(starter.streams.first()->cancelled());
        }
    }

    void polishSheet()
    {
        Starter starter;
        QList<QString> extras;
        AiPolishSheet sheet({[&](RewriteTone, const QString &extra) {
                                 extras << extra;
                                 return starter.next();
                             },
                             RewriteTone::polish, std::nullopt, false});
        sheet.show();
        // English texts, Chinese chips and retry.
        QCOMPARE(find(&sheet, "polish-generate")->text(), "Generate");
        QCOMPARE(find(&sheet, "polish-replace")->text(), "Replace the body");
        QCOMPARE(find<QLabel>(&sheet, "polish-note")->text(),
                 "Only your own text is polished — the quoted message is left exactly as is.");
        QCOMPARE(find(&sheet, "polish-tone-formal")->text(), rewriteToneLabel(RewriteTone::formal));
        QCOMPARE(find(&sheet, "polish-retry")->text(), "重新生成");
        find<QPlainTextEdit>(&sheet, "polish-extra")->setPlainText(QStringLiteral("  keep names "));
        QTest::mouseClick(find(&sheet, "polish-generate"), Qt::LeftButton);
        // The spaces around the extra requirement are gone before the callback sees it.
        QCOMPARE(extras, QStringList{"keep names"});
        // The run has started but no text has arrived, so the view shows its waiting state.
        QVERIFY(sheet.findChild<AiStreamView *>()->showsWaiting());
        // A truncated-looking or empty answer: a notice, replace stays off.
        starter.last().add(QStringLiteral(" "));
        starter.last().finish();
        QTRY_VERIFY(!sheet.run()->running());
        QVERIFY(!offered(&sheet, "polish-replace"));
        // Starts a second run with a stream of its own; starter.last() refers to that one from
        // here on.
        QTest::mouseClick(find(&sheet, "polish-retry"), Qt::LeftButton);
        starter.last().add(QStringLiteral("Polished."));
        starter.last().finish();
        QTRY_VERIFY(offered(&sheet, "polish-replace"));
        QTest::mouseClick(find(&sheet, "polish-replace"), Qt::LeftButton);
        QCOMPARE(sheet.result(), QStringLiteral("Polished."));
    }

    void rewriteSheet()
    {
        Starter starter;
        // Optional, so that a field left empty can be told from one that isn't given at all. This
        // test covers the first case.
        QList<std::optional<QString>> extras;
        AiRewriteSheet::Inputs inputs;
        inputs.sourceText = QStringLiteral("原文");
        // A range that isn't zero, so a sheet that lost it would show up in the outcome below.
        inputs.rangeStart = 3;
        inputs.rangeEnd = 5;
        inputs.start = [&](RewriteTone, const std::optional<QString> &extra) {
            extras << extra;
            return starter.next();
        };
        AiRewriteSheet sheet(inputs);
        sheet.show();
        QCOMPARE(find<QLabel>(&sheet, "ai-original")->text(), "原文");
        QVERIFY(!find<QPlainTextEdit>(&sheet, "ai-extra")->isVisible());
        QTest::mouseClick(find(&sheet, "ai-extra-toggle"), Qt::LeftButton);
        QVERIFY(find<QPlainTextEdit>(&sheet, "ai-extra")->isVisible());
        QTest::mouseClick(find(&sheet, "rewrite-generate"), Qt::LeftButton);
        // The extra field shown but empty: a blank requirement the prompt leaves out.
        QCOMPARE(extras.size(), 1);
        QCOMPARE(extras.first(), std::optional<QString>(QString()));
        // Generate disappears once a run has started; from then on retry is the way to ask again.
        QVERIFY(!find(&sheet, "rewrite-generate")->isVisibleTo(&sheet));
        QVERIFY(!offered(&sheet, "ai-retry"));
        QVERIFY(!offered(&sheet, "ai-replace"));
        starter.last().add(QStringLiteral("新文"));
        starter.last().finish();
        QTRY_VERIFY(offered(&sheet, "ai-replace"));
        QVERIFY(offered(&sheet, "ai-insert-below"));
        // Discard closes with an outcome as well, holding the answer and the action, so the caller
        // can tell it from a sheet with no result.
        QTest::mouseClick(find(&sheet, "ai-discard"), Qt::LeftButton);
        QVERIFY(sheet.result());
        QCOMPARE(sheet.result()->action, RewriteAction::discard);
        QCOMPARE(sheet.result()->text, "新文");
        // The range and text it was opened on travel with the outcome.
        QCOMPARE(sheet.result()->start, 3);
        QCOMPARE(sheet.result()->end, 5);
        QCOMPARE(sheet.result()->sourceText, "原文");
    }

    void replySheet()
    {
        QWidget window;
        window.resize(600, 700);
        Starter starter;
        // Gets the window as its parent, which also owns it and deletes it. The candidates are
        // later looked up from that window.
        auto *sheet = new AiReplySheet({QStringLiteral("下周能来开会吗？"), [&] { return starter.next(); }, std::nullopt},
                                       &window);
        window.show();
        // It starts at once; while running, retry and pick are off.
        QCOMPARE(starter.runs.size(), 1);
        QVERIFY(!offered(sheet, "ai-reply-insert"));
        // Four numbered answers and a closing remark. Three candidates are expected, so both the
        // fourth answer and the remark have to be left out.
        starter.last().add(QStringLiteral("1. 好的，我会准时参加。\n2. 抱歉，那天有事。\n3. 能否改到周三？\n4. 收到。\n以上是几种开头。"));
        starter.last().finish();
        QTRY_VERIFY(offered(sheet, "ai-reply-insert"));
        QSignalSpy finished(sheet, &AiReplySheet::finished);
        QTest::mouseClick(find(sheet, "ai-reply-insert"), Qt::LeftButton);
        // The list of candidates appears after the click, so its first entry is polled for. Once
        // it is there the others can be checked directly.
        QTRY_VERIFY(window.findChild<QPushButton *>(QStringLiteral("ai-reply-candidate-0")));
        QVERIFY(window.findChild<QPushButton *>(QStringLiteral("ai-reply-candidate-2")));
        QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("ai-reply-candidate-3")));
        // Candidates count from 0, so this is the second answer, and its "2. " is stripped in the
        // result.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("ai-reply-candidate-1")), Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(sheet->result(), QStringLiteral("抱歉，那天有事。"));

        // A run that ended with a notice: the pick is there and does nothing.
        Starter failing;
        // Made without a parent, so window() below is the sheet itself.
        AiReplySheet empty({QStringLiteral("x"), [&] { return failing.next(); }, std::nullopt});
        empty.show();
        failing.last().finish();
        QTRY_VERIFY(offered(&empty, "ai-reply-insert"));
        QTest::mouseClick(find(&empty, "ai-reply-insert"), Qt::LeftButton);
        // There is no text to split into candidates, so no list may open, although the button is
        // enabled.
        QVERIFY(!empty.window()->findChild<QWidget *>(QStringLiteral("ai-reply-candidates")));
    }

    void preflightSheet()
    {
        // No findings and no AI: the clean line and the two answers only.
        {
            // The second member is the callback that starts a review. Left empty, it takes the ask
            // button away altogether.
            AiPreflightSheet sheet({{}, {}, std::nullopt});
            sheet.show();
            QVERIFY(find<QLabel>(&sheet, "preflight-local-clean"));
            QVERIFY(!sheet.findChild<QPushButton *>(QStringLiteral("preflight-ask-ai")));
            QTest::mouseClick(find(&sheet, "preflight-back"), Qt::LeftButton);
            QCOMPARE(sheet.result(), PreflightDecision::backToEdit);
        }
        // With a review: sending while it streams stops it.
        {
            Starter starter;
            // Gives two findings, the missing attachment and the empty subject, which become the
            // rows local-0 and local-1.
            AiPreflightSheet sheet({AiPreflight::checkLocal(0, QStringLiteral("见附表"), QString()),
                                    [&] { return starter.next(); }, QStringLiteral("Tavrin AI")});
            sheet.show();
            QVERIFY(sheet.findChild<QWidget *>(QStringLiteral("local-0")));
            QVERIFY(sheet.findChild<QWidget *>(QStringLiteral("local-1")));
            QTest::mouseClick(find(&sheet, "preflight-ask-ai"), Qt::LeftButton);
            QVERIFY(!find(&sheet, "preflight-ask-ai")->isVisibleTo(&sheet));
            starter.last().add(QStringLiteral("- 称呼"));
            QTRY_COMPARE(sheet.run()->text(), QStringLiteral("- 称呼"));
            // A line has already arrived, but findings become rows only when the stream has
            // finished.
            QVERIFY(!sheet.findChild<QWidget *>(QStringLiteral("ai-finding-0")));
            QTest::mouseClick(find(&sheet, "preflight-send"), Qt::LeftButton);
            QCOMPARE(sheet.result(), PreflightDecision::sendAnyway);
            // The sheet has to cancel the review itself, as this stream never finishes on its own.
            QVERIFY(starter.last().cancelled());
        }
        // A finished review: one row per line, or the clean line.
        {
            Starter starter;
            AiPreflightSheet sheet({{}, [&] { return starter.next(); }, std::nullopt});
            sheet.show();
            sheet.startReview();
            starter.last().add(QStringLiteral("1. 称呼不对\n2. 缺少日期\n"));
            starter.last().finish();
            // Rows count from 0, so waiting for the second one shows that the answer was split
            // into both lines.
            QTRY_VERIFY(sheet.findChild<QWidget *>(QStringLiteral("ai-finding-1")));
            QVERIFY(!sheet.findChild<QWidget *>(QStringLiteral("preflight-ai-clean")));
        }
    }

    void ghostPlacement_data()
    {
        QTest::addColumn<QRect>("caret");
        QTest::addColumn<QSize>("overlay");
        QTest::addColumn<GhostPlacement>("placement");
        // The top is the caret's y plus its height, 40 + 22 = 62. QRect::bottom() would give 61.
        QTest::newRow("below the line") << QRect(30, 40, 0, 22) << QSize(800, 400) << GhostPlacement{30, 62, 420};
        // Below the line it would start at 370 + 22 = 392, with 8 pixels left of 400. So it goes
        // one caret height up instead, to 370 - 22 = 348.
        QTest::newRow("above at the bottom") << QRect(30, 370, 0, 22) << QSize(800, 400) << GhostPlacement{30, 348, 420};
        // From 700 the full width would reach 1120. The left edge moves back to 800 - 420 = 380
        // and the width stays.
        QTest::newRow("left-shifted at the right edge") << QRect(700, 40, 0, 22) << QSize(800, 400)
                                                       << GhostPlacement{380, 62, 420};
        // The overlay is narrower than 420, so the width shrinks to 300 and the left edge becomes
        // 300 - 300 = 0.
        QTest::newRow("narrow overlay") << QRect(200, 40, 0, 22) << QSize(300, 400) << GhostPlacement{0, 62, 300};
    }
    void ghostPlacement()
    {
        QFETCH(QRect, caret);
        QFETCH(QSize, overlay);
        QFETCH(GhostPlacement, placement);
        // The leading :: is needed because this slot has the same name and hides the free
        // function.
        QCOMPARE(::ghostPlacement(caret, overlay), placement);
    }

    void ghostText()
    {
        FakeClock clock;
        DeltaController controller(doc(R"([{"insert":"Thanks for\n"}])"));
        DeltaTextEdit edit(&controller);
        edit.resize(600, 300);
        edit.show();
        // Focus comes from the window system after a delay. The key presses below are meant for a
        // focused edit, so the test waits for the window and then for the focus.
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QApplication::setActiveWindow(&edit);
        edit.setFocus();
        QTRY_VERIFY(edit.hasFocus());
        Starter starter;
        // The last value is the pause in milliseconds before a request, measured on the fake
        // clock.
        AiGhostText ghost({&controller, &edit, true, [&] { return starter.next(); }, &clock, 1500});
        const auto typeAtEnd = [&](const QString &text) {
            // Length minus one is the place before the final line break. The caret is handed over
            // with the edit and lands after the inserted text.
            const int at = controller.length() - 1;
            controller.replaceText(at, 0, text, DeltaController::Selection{at + int(text.size()), at + int(text.size())});
        };
        // Caret at 0: nothing due.
        clock.advance(3000);
        QCOMPARE(starter.runs.size(), 0);
        // 10 characters on the line, the caret at its end: one request 1500 ms after the last key,
        // typing 1 s after the previous key restarts the wait.
        controller.setSelection(10, 10);
        clock.advance(1000);
        typeAtEnd(QStringLiteral(" "));
        // 2000 ms after the caret was set but only 1000 ms after the key. Without the restart a
        // request would have gone out at 1500 ms.
        clock.advance(1000);
        QCOMPARE(starter.runs.size(), 0);
        clock.advance(500);
        QCOMPARE(starter.runs.size(), 1);
        // waiting() is about the pause before a request, so it is over once the run has started.
        QVERIFY(!ghost.waiting());
        // Tab with nothing arrived is swallowed; the ghost stays.
        QTest::keyClick(&edit, Qt::Key_Tab);
        QCOMPARE(controller.plainText(), "Thanks for \n");
        QVERIFY(ghost.run());
        QVERIFY(!ghost.bubble()->isVisible());
        // Streaming text shows; Tab inserts what arrived and clears the ghost without a new request.
        starter.last().add(QStringLiteral("your help"));
        QTRY_VERIFY(ghost.bubble()->isVisible());
        QCOMPARE(ghost.bubble()->text(), "your help");
        QVERIFY(ghost.bubble()->font().italic());
        QTest::keyClick(&edit, Qt::Key_Tab);
        QCOMPARE(controller.plainText(), "Thanks for your help\n");
        QVERIFY(!ghost.run());
        // The stream was still open when its text was taken. Accepting has to cancel it, or later
        // text would arrive for a ghost that is gone.
        QVERIFY(starter.last().cancelled());
        QVERIFY(!ghost.waiting());
        // The accepted text changes the document and leaves the caret at the end of a long enough
        // line, which would normally be due. Accepting must not start a new wait by itself.
        clock.advance(3000);
        QCOMPARE(starter.runs.size(), 1);
        // Esc clears; an arrow key removes the ghost and cancels its stream.
        typeAtEnd(QStringLiteral("."));
        clock.advance(1500);
        QCOMPARE(starter.runs.size(), 2);
        QTest::keyClick(&edit, Qt::Key_Escape);
        QVERIFY(!ghost.run());
        QVERIFY(starter.last().cancelled());
        typeAtEnd(QStringLiteral("!"));
        clock.advance(1500);
        QCOMPARE(starter.runs.size(), 3);
        // Here the key moves the caret away from where the continuation would go, so the ghost
        // can't stay.
        QTest::keyClick(&edit, Qt::Key_Left);
        QVERIFY(!ghost.run());
        QVERIFY(starter.last().cancelled());
        // Switched off: no request.
        ghost.setAiEnabled(false);
        // Puts the caret back at the end of the line, where a request would be due. That leaves
        // the switch as the reason why the count stays at 3.
        controller.setSelection(controller.length() - 1, controller.length() - 1);
        clock.advance(3000);
        QCOMPARE(starter.runs.size(), 3);
    }
};

LETTRA_TEST_MAIN(tst_compose_ai_sheets, TestComposeAiSheets)
#include "tst_compose_ai_sheets.moc"
