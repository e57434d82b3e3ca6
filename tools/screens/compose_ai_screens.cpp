/*
 * Opens a compose page in a demo world and photographs two AI sheets over it. The answers are
 * fixed texts that answeredRun feeds into a run, so no AI provider is set up. Both sheets follow
 * the same path: fill the inputs, open the sheet, start its run, settle, grab, dismiss. They share
 * one page, so the first sheet has to be gone before the second opens.
 */
#include "compose_ai_screens.h"

#include "screen_world.h"

#include "extension/ui/kit/bottom_sheet.h"
#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "features/ai/ui/ai_sheet.h"
#include "features/compose/ai/ai_preflight.h"
#include "features/compose/ai/ui/ai_draft_sheet.h"
#include "features/compose/ai/ui/ai_preflight_sheet.h"
#include "features/compose/compose_controller.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/ui/compose_launch.h"
#include "features/compose/ui/compose_screen.h"
#include "features/shell/routes.h"
#include "platform/async/post.h"
#include "platform/async/single_stream.h"
#include "platform/async/task.h"
#include "router.h"

#include <QPlainTextEdit>

namespace {

// A run that has received `answer` and ended.
AiRun *answeredRun(const QString &answer)
{
    SingleStreamController<QString> deltas;
    AiStream stream;
    stream.deltas = deltas.stream();
    stream.cancel = [] {};
    // The run is created without a parent, so whoever receives it has to take care of its
    // lifetime.
    auto *run = new AiRun();
    // The run adopts the stream before anything is added to it, so it is attached when the answer
    // and the close arrive.
    run->adopt(AiStart::running(stream));
    deltas.add(answer);
    deltas.close();
    // The full text is completed in a later turn of the event loop, after this function has
    // returned. The lambda therefore holds copies of the text handle and the answer, because the
    // locals are gone by then.
    postToMain([text = stream.text, answer]() mutable { text.complete(answer); });
    return run;
}

ComposeScreen *shownCompose(QWidget *view)
{
    // isVisible is also false when an ancestor is hidden, so a page kept in a hidden part of the
    // router is passed over.
    for (ComposeScreen *screen : view->findChildren<ComposeScreen *>())
        if (screen->isVisible())
            return screen;
    return nullptr;
}

} // namespace

bool saveComposeAiScreens(const QString &out, const QString &suffix)
{
    ScreenWorld world;
    world.addProfile(true);
    world.addMail(QStringLiteral("demo"));
    auto *view = new RouterView(world.scope->read(routerProvider));
    const QSize size(1100, 820);
    auto window = windowFor(world, view, size);
    view->router()->setWindowWidth(size.width());
    view->router()->go(composeLocationAt(Routes::composeOf(QStringLiteral("demo"), {}), QStringLiteral("/mail/demo")));
    settleScreens(*world.scope, 1500);
    ComposeScreen *screen = shownCompose(view);
    if (!screen)
        return false;
    screen->controller()->addRecipient(QStringLiteral("team@orvale.test"));
    settleScreens(*world.scope, 300);

    bool ok = true;
    {
        AiDraftSheet::Inputs inputs;
        inputs.subject = QStringLiteral("评审改期");
        inputs.sourceLabel = QStringLiteral("Tavrin AI");
        inputs.start = [](const DraftRequest &) {
            return answeredRun(QStringLiteral(
                "各位好：\n\n原定周四下午三点的方案评审顺延，新的时间待定，确定后我会第一时间通知大家。"
                "给大家带来不便，敬请谅解。\n\n谢谢！"));
        };
        auto *sheet = new AiDraftSheet(inputs);
        // The points go in before generate() is called, so they are there when the draft is asked
        // for.
        sheet->findChild<QPlainTextEdit *>(QStringLiteral("draft-points"))
            ->setPlainText(QStringLiteral("周四下午三点评审顺延\n新时间待定"));
        // Detached, so that this function can go on to start the run and take the picture instead
        // of waiting for the sheet's task.
        startDetached(openAiSheet(screen, sheet));
        sheet->generate();
        settleScreens(*world.scope, 600);
        ok &= grabTo(window.get(), out + QStringLiteral("/ai-draft-sheet-%1.png").arg(suffix));
        // Looked up again instead of kept from the opening, so a sheet that has already closed is
        // simply skipped.
        if (BottomSheet *open = BottomSheet::openOver(screen))
            open->dismiss();
        settleScreens(*world.scope, 300);
    }
    {
        AiPreflightSheet::Inputs inputs;
        inputs.findings = AiPreflight::checkLocal(0, QStringLiteral("请查收附件里的会议纪要。"), QString());
        inputs.sourceLabel = QStringLiteral("Tavrin AI");
        inputs.review = [] {
            return answeredRun(QStringLiteral("1. 正文提到附件，但没有附上文件\n2. 建议补一个主题，比如「会议纪要」"));
        };
        auto *sheet = new AiPreflightSheet(inputs);
        startDetached(openAiSheet(screen, sheet));
        sheet->startReview();
        settleScreens(*world.scope, 600);
        ok &= grabTo(window.get(), out + QStringLiteral("/preflight-sheet-%1.png").arg(suffix));
        if (BottomSheet *open = BottomSheet::openOver(screen))
            open->dismiss();
        settleScreens(*world.scope, 300);
    }
    return ok;
}
