/*
 * Drives one reply page through its sheets, menus and dialogs and saves a picture of each. The
 * steps share the page, its editor and kOwnText at the start of the body, and they find their
 * places by offsets into that text, so a step that inserts something takes it out again for the
 * next one. For the AI steps, answer() prepares the fake provider before the action that sends the
 * request, and waitFor runs the event loop until the sheet or the run is ready. A sheet that fails
 * to appear makes the result false and the rest go on; only a missing compose page ends the work
 * at once.
 */
#include "compose_more_screens.h"

#include "screen_world.h"
#include "support/fake_ai_provider.h"

#include "core/storage/prefs_store.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "features/ai/ai_run.h"
#include "features/compose/ai/ui/ai_draft_sheet.h"
#include "features/compose/ai/ui/ai_ghost_text.h"
#include "features/compose/ai/ui/ai_rewrite_sheet.h"
#include "features/compose/ai/ui/compose_ai_actions.h"
#include "features/compose/compose_controller.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/editor/ui/link_dialog.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "features/compose/ui/compose_launch.h"
#include "features/compose/ui/compose_screen.h"
#include "features/compose/ui/sender_picker.h"
#include "features/shell/routes.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "router.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <cstdio>

namespace {

// Tests the condition before each slice of event handling and once more at the end, so one that
// comes true in the last slice still counts. `done` can be called again after it has returned
// true, so it must be repeatable; several callers also use it to store the widget they were
// looking for.
bool waitFor(ScreenWorld &world, const std::function<bool()> &done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        settleScreens(*world.scope, 50);
    return done();
}

// A null run counts as not ended, so waiting on a sheet that has not made its run yet goes on
// waiting.
bool ended(const AiRun *run)
{
    return run && !run->running();
}

// Has to be called before the click or call that sends the request, so that the reply is ready
// when the request arrives.
void answer(FakeAiProvider &ai, const QStringList &pieces)
{
    ai.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents(pieces)));
}

// The window with the modal dialog where the desktop puts it: centred over the window.
bool grabWithDialog(QWidget *window, QWidget *dialog, const QString &path)
{
    // The dialog is a window of its own and is missing from the grab of the main window, so the
    // two are put together by hand.
    QPixmap picture = window->grab();
    const QPixmap shown = dialog->grab();
    QPainter painter(&picture);
    // The veil is painted before the dialog, so it dims only the window behind it.
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    // Across, the free space is halved; down, it is divided by three, so the dialog sits above the
    // middle. A dialog 220 high over a window 820 high starts at (820 - 220) / 3 = 200.
    const QPoint at((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 3);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawRect(QRect(at, shown.size()).adjusted(-1, -1, 0, 0));
    painter.drawPixmap(at, shown);
    painter.end();
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Also fine to call when the sheet never appeared: then it only lets pending events run.
void dismissSheet(ScreenWorld &world, QWidget *over)
{
    if (BottomSheet *open = BottomSheet::openOver(over))
        open->dismiss();
    settleScreens(*world.scope, 400);
}

const QString kOwnText = QStringLiteral("王芳你好，\n\n周二上午十点我可以参加评审，材料我周一下班前发给你。"
                                        "第三项发布节奏我这边有几点想法，会上一起聊一下吧。\n\n");

} // namespace

bool saveComposeMoreScreens(const QString &out, const QString &suffix)
{
    FakeAiProvider ai;
    ScreenWorld world;
    world.addProfile(true);
    world.addMail(QStringLiteral("demo"));
    world.addProfile(true, QStringLiteral("lab"), QStringLiteral("Lab server"), 3);
    world.addMail(QStringLiteral("lab"));
    world.useAi(ai.baseV1(), true);
    syncWait(world.data->prefsStore->setLocaleCode(QStringLiteral("zh")), 20000);
    auto *view = new RouterView(world.scope->read(routerProvider));
    const QSize size(1100, 820);
    auto window = windowFor(world, view, size);
    view->router()->setWindowWidth(size.width());
    ComposeLocationOptions options;
    options.emailId = 1000;
    options.mode = ComposeMode::reply;
    view->router()->go(composeLocationAt(Routes::composeOf(QStringLiteral("demo"), options), QStringLiteral("/mail/demo")));
    ComposeScreen *screen = nullptr;
    // The condition stores the page in `screen` and also asks for its AI part to be available,
    // because the polish, rewrite, reply and ghost text steps depend on it.
    waitFor(world, [&] { return (screen = ComposeScreen::shownIn(window.get())) && screen->ai() && screen->ai()->available(); });
    if (!screen) {
        std::fprintf(stderr, "the compose page did not open\n");
        return false;
    }
    DeltaController *editor = screen->editorController();
    DeltaTextEdit *edit = screen->editor()->textEdit();
    // Inserted at 0 with nothing replaced, so an offset in kOwnText is the same offset in the
    // document. The steps below count on that.
    editor->replaceText(0, 0, kOwnText);
    settleScreens(*world.scope, 500);
    bool ok = true;

    // The sender sheet: the mailboxes of both instances, the current one checked.
    if (auto *sender = screen->findChild<SenderField *>()) {
        QTest::mouseClick(sender, Qt::LeftButton);
        settleScreens(*world.scope, 400);
        if (sender->sheet())
            ok &= grabWithPopup(window.get(), sender->sheet(), out + QStringLiteral("/sender-sheet-%1.png").arg(suffix));
        else
            ok = false;
        // toggleSheet would open a closed sheet, so it is called only while one is still there.
        if (sender->sheet())
            sender->toggleSheet();
        settleScreens(*world.scope, 300);
    } else {
        ok = false;
    }

    // The "/" menu, typed on an empty line of the body.
    {
        // The text ends in two line breaks, and the place between them is an empty line. With
        // "ab\n\n" the size is 4, and offset 3 is the start of that line.
        const int at = int(kOwnText.size()) - 1;
        editor->setSelection(at, at);
        edit->setFocus();
        settleScreens(*world.scope, 200);
        QTest::keyClicks(edit, QStringLiteral("/"));
        settleScreens(*world.scope, 500);
        ok &= grabTo(window.get(), out + QStringLiteral("/slash-menu-%1.png").arg(suffix));
        // Sent to whichever widget has the focus, as that need not be the editor while the menu is
        // open.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settleScreens(*world.scope, 200);
        // Takes the typed "/" out again, so the body matches kOwnText for the steps that follow.
        editor->replaceText(at, 1, QString());
        settleScreens(*world.scope, 300);
    }

    // The link dialog from the toolbar, over "材料" selected.
    {
        const int at = int(kOwnText.indexOf(QStringLiteral("材料")));
        // "材料" is two UTF-16 units long, hence at + 2.
        editor->setSelection(at, at + 2);
        settleScreens(*world.scope, 200);
        if (auto *link = screen->findChild<QToolButton *>(QStringLiteral("ct-link"))) {
            QTest::mouseClick(link, Qt::LeftButton);
            LinkDialog *dialog = nullptr;
            waitFor(world, [&] {
                // The dialog is searched among the top-level widgets. Each cast overwrites
                // `dialog`, so a widget of another type sets it back to null, and returning at the
                // first visible match is what keeps the pointer.
                for (QWidget *top : QApplication::topLevelWidgets())
                    if ((dialog = qobject_cast<LinkDialog *>(top)) && dialog->isVisible())
                        return true;
                return false;
            }, 3000);
            if (dialog) {
                QTest::keyClicks(dialog->input(), QStringLiteral("wiki.tavrin.example/review"));
                settleScreens(*world.scope, 200);
                ok &= grabWithDialog(window.get(), dialog, out + QStringLiteral("/link-dialog-%1.png").arg(suffix));
                // Rejected, not accepted, so the address typed for the picture is not applied to
                // the selected text.
                dialog->reject();
            } else {
                std::fprintf(stderr, "the link dialog did not open\n");
                ok = false;
            }
        } else {
            ok = false;
        }
        settleScreens(*world.scope, 300);
    }

    // The image actions sheet, for a photo pasted into the body.
    {
        const int at = int(kOwnText.size()) - 1;
        editor->setSelection(at, at);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The picture is encoded to PNG in memory, because insertPastedImage takes the encoded
        // bytes.
        demoLandscape(QSize(480, 300)).save(&buffer, "PNG");
        screen->insertPastedImage(png);
        settleScreens(*world.scope, 500);
        // The image takes up one position in the document, at the caret where it was pasted. The
        // same offset therefore serves for the tap here and for the removal of length 1 below.
        screen->onImageTap(at);
        settleScreens(*world.scope, 500);
        ok &= grabTo(window.get(), out + QStringLiteral("/image-sheet-%1.png").arg(suffix));
        dismissSheet(world, screen);
        editor->replaceText(at, 1, QString());
        settleScreens(*world.scope, 300);
    }

    // Polishing the whole message: the tone chips and the streamed result.
    {
        answer(ai, {QStringLiteral("王芳你好：\n\n周二上午十点的评审我会准时参加，相关材料会在周一下班前发给你。"),
                    QStringLiteral("关于第三项发布节奏，我有几点想法，届时在会上和大家一起讨论。\n\n谢谢！")});
        // The header's polish button, as a user reaches it.
        if (auto *polish = screen->findChild<QAbstractButton *>(QStringLiteral("compose-polish")))
            QTest::mouseClick(polish, Qt::LeftButton);
        AiPolishSheet *sheet = nullptr;
        waitFor(world, [&] { return (sheet = window->findChild<AiPolishSheet *>()) != nullptr; }, 3000);
        if (sheet) {
            sheet->generate();
            // Waits for the end of the stream so that the picture shows the whole answer. After
            // five seconds the grab is made anyway.
            waitFor(world, [&] { return ended(sheet->run()); }, 5000);
            settleScreens(*world.scope, 400);
            ok &= grabTo(window.get(), out + QStringLiteral("/polish-sheet-%1.png").arg(suffix));
        } else {
            ok = false;
        }
        dismissSheet(world, screen);
    }

    // Rewriting a selection.
    {
        const int at = int(kOwnText.indexOf(QStringLiteral("第三项")));
        // The two characters of "吧。" are added to its offset, so the selection takes in the
        // closing full stop.
        const int end = int(kOwnText.indexOf(QStringLiteral("吧。"))) + 2;
        editor->setSelection(at, end);
        answer(ai, {QStringLiteral("关于第三项发布节奏，"), QStringLiteral("我准备了几点建议，想在会上和大家讨论。")});
        startDetached(screen->ai()->rewriteSelection(RewriteTone::formal));
        AiRewriteSheet *sheet = nullptr;
        waitFor(world, [&] { return (sheet = window->findChild<AiRewriteSheet *>()) != nullptr; }, 3000);
        if (sheet) {
            sheet->generate();
            waitFor(world, [&] { return ended(sheet->run()); }, 5000);
            settleScreens(*world.scope, 400);
            ok &= grabTo(window.get(), out + QStringLiteral("/rewrite-sheet-%1.png").arg(suffix));
        } else {
            ok = false;
        }
        dismissSheet(world, screen);
    }

    // Reply openings for the answered mail.
    {
        answer(ai, {QStringLiteral("1. 收到，周二上午十点我会准时参加评审。\n"),
                    QStringLiteral("2. 谢谢安排，材料我会在周一前发给你。\n"),
                    QStringLiteral("3. 周二上午我有冲突，能否改到下午？")});
        startDetached(screen->ai()->suggestReply());
        AiReplySheet *sheet = nullptr;
        waitFor(world, [&] { return (sheet = window->findChild<AiReplySheet *>()) != nullptr; }, 3000);
        if (sheet) {
            // No generate() here, unlike the polish and rewrite steps: the run is expected to
            // start without it, and the step only waits for it to end.
            waitFor(world, [&] { return ended(sheet->run()); }, 5000);
            settleScreens(*world.scope, 400);
            ok &= grabTo(window.get(), out + QStringLiteral("/reply-sheet-%1.png").arg(suffix));
        } else {
            ok = false;
        }
        dismissSheet(world, screen);
    }

    // The continuation as you type: a pause at the end of a line brings the ghost text.
    {
        answer(ai, {QStringLiteral("另外，"), QStringLiteral("议程里能否留十分钟给新版阅读窗格的演示？")});
        const int at = int(kOwnText.indexOf(QStringLiteral("吧。"))) + 2;
        // The caret goes right behind "吧。", the end of its line, and the space typed next is the
        // keystroke that leads to the continuation.
        editor->setSelection(at, at);
        edit->setFocus();
        settleScreens(*world.scope, 200);
        QTest::keyClick(edit, Qt::Key_Space);
        AiGhostText *ghost = screen->ai()->ghost();
        // Asks for a visible bubble and an ended run together: a bubble alone could still show
        // half of the streamed text.
        waitFor(world, [&] { return ghost && ghost->bubble() && ghost->bubble()->isVisible() && ended(ghost->run()); },
                8000);
        settleScreens(*world.scope, 300);
        // The typed space stays in the body. A step added after this one would find the offsets
        // behind "吧。" moved by one.
        ok &= grabTo(window.get(), out + QStringLiteral("/ghost-text-%1.png").arg(suffix));
    }
    return ok;
}
