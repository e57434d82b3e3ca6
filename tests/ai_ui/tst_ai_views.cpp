/*
 * Exercises the view that shows an AI answer as it arrives and the panel header with its source
 * chip. The view tests drive an AiRun by script: adopt() attaches a ScriptedAiStream, add() pushes
 * text pieces and addError() a failure, while the view under test is built on a pointer to the
 * run. What the user would see is then read back through the view's own state methods and through
 * child widgets found by object name. Pushed pieces and errors take effect later, so the checks
 * after them wait with the QTRY macros.
 */
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_panel_header.h"
#include "features/ai/ui/ai_stream_view.h"

#include "extension/ui/kit/elided_label.h"
#include "support/lettra_test_main.h"
#include "support/scripted_ai_run.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <stdexcept>

class TestAiViews : public QObject {
    Q_OBJECT
private slots:
    void streamViewFollowsTheRun()
    {
        // Declared before the view so that the view goes first: locals are destroyed in reverse
        // order, and the view was given a pointer to the run.
        ScriptedAiStream stream;
        AiRun run;
        AiStreamView view(&run, QStringLiteral("正在起草…"));
        view.resize(400, 300);
        view.show();
        auto *stop = view.findChild<QPushButton *>(QStringLiteral("ai-stop"));
        QVERIFY(stop);
        // Nothing is adopted yet, and the view already shows the waiting text and the stop button.
        QVERIFY(view.showsWaiting());
        QVERIFY(!view.showsNotice());
        QVERIFY(stop->isVisible());

        run.adopt(stream.start());
        stream.add(QStringLiteral("你好，"));
        // The tags must come out as typed, which shows that a name in a piece is not read as
        // markup.
        stream.add(QStringLiteral("<b>张三</b>"));
        QTRY_COMPARE(view.shownText(), QStringLiteral("你好，<b>张三</b>"));
        QVERIFY(!view.showsWaiting());
        // Model text is plain text.
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("ai-stream-text"))->textFormat(), Qt::PlainText);

        // Stop: the button goes, the partial text stays, no notice.
        QTest::mouseClick(stop, Qt::LeftButton);
        // No QTRY here: the click has to end the run and cancel its stream before mouseClick
        // returns.
        QVERIFY(!run.running());
        QVERIFY(stream.cancelled());
        QVERIFY(!stop->isVisible());
        QCOMPARE(view.shownText(), QStringLiteral("你好，<b>张三</b>"));
        QVERIFY(!view.showsNotice());

        // The answer area grows with the text up to 240, then scrolls.
        auto *answer = view.findChild<QScrollArea *>(QStringLiteral("ai-stream-answer"));
        const int short_ = answer->height();
        QVERIFY(short_ < 240);
        ScriptedAiStream longStream;
        AiRun longRun;
        AiStreamView longView(&longRun, QStringLiteral("…"));
        longView.resize(400, 600);
        longView.show();
        longRun.adopt(longStream.start());
        // Sixty lines need far more than 240, and the window is 600 high, so the limit comes from
        // the answer area and not from the window.
        longStream.add(QStringLiteral("一行\n").repeated(60));
        QTRY_COMPARE(longView.findChild<QScrollArea *>(QStringLiteral("ai-stream-answer"))->height(), 240);
    }

    void streamViewShowsTheNotice()
    {
        // An error on the piece stream while the run still runs: the notice and no stop.
        {
            ScriptedAiStream stream;
            AiRun run;
            run.adopt(stream.start());
            stream.addError(std::make_exception_ptr(std::runtime_error("x")));
            QTRY_VERIFY(!run.error().isEmpty());
            QVERIFY(run.running());
            // Built after the error came in, so the view must read the run's present state and not
            // wait for a change.
            AiStreamView view(&run, QStringLiteral("正在改写…"));
            view.show();
            QVERIFY(view.showsNotice());
            QVERIFY(!view.findChild<QPushButton *>(QStringLiteral("ai-stop"))->isVisible());
            // The exception's own text, "x", is not what the user reads.
            QCOMPARE(view.findChild<QLabel *>(QStringLiteral("ai-notice-text"))->text(), "AI 调用失败，请稍后再试");
        }
        // A refusal, and an empty answer, end in the notice.
        {
            std::unique_ptr<AiRun> refused(refusedAiRun(QStringLiteral("还没有配置 AI")));
            AiStreamView view(refused.get(), QStringLiteral("…"));
            view.show();
            QVERIFY(view.showsNotice());
            ScriptedAiStream stream;
            // Blanks and a line break alone count as an empty answer.
            std::unique_ptr<AiRun> empty(answeredAiRun(stream, QStringLiteral("  \n")));
            AiStreamView emptyView(empty.get(), QStringLiteral("…"));
            emptyView.show();
            QTRY_VERIFY(emptyView.showsNotice());
            QCOMPARE(empty->error(), AiRun::emptyAnswerMessage);
        }
    }

    void panelHeader()
    {
        AiPanelHeader plain(QStringLiteral("AI 起草"), std::nullopt);
        QVERIFY(!plain.chip());
        QVERIFY(!plain.findChild<AiSourceChip *>());
        QCOMPARE(plain.title(), QStringLiteral("AI 起草"));

        const QString longLabel(80, QChar(u'通'));
        AiPanelHeader managed(QString(60, QChar(u'题')), longLabel);
        managed.resize(360, 40);
        managed.show();
        QVERIFY(managed.chip());
        // label() keeps the full 80 characters; only the drawn text is shortened.
        QCOMPARE(managed.chip()->label(), longLabel);
        QVERIFY(managed.chip()->width() <= 220);
        // Both cut to one line with an ellipsis.
        auto *title = managed.findChild<ElidedLabel *>(QStringLiteral("ai-panel-title"));
        QVERIFY(title);
        QVERIFY(title->text().endsWith(QChar(0x2026)));
        QTRY_VERIFY2(managed.chip()->findChild<ElidedLabel *>()->text().endsWith(QChar(0x2026)),
                     qPrintable(QStringLiteral("%1 %2").arg(managed.chip()->width()).arg(managed.chip()->findChild<ElidedLabel *>()->text())));
    }
};

LETTRA_TEST_MAIN(tst_ai_views, TestAiViews)
#include "tst_ai_views.moc"
