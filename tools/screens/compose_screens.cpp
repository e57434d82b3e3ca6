#include "compose_screens.h"

#include "screen_world.h"

#include "features/compose/compose_attachments.h"
#include "features/compose/compose_controller.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/ui/compose_launch.h"
#include "features/compose/ui/compose_screen.h"
#include "features/shell/routes.h"
#include "router.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHelpEvent>

#include <cstdio>

bool saveComposeScreens(const QString &out, const QString &suffix)
{
    ScreenWorld world;
    world.addProfile(true);
    world.addMail(QStringLiteral("demo"));
    const QString attachment = world.dir.filePath(QStringLiteral("Offsite plan.pdf"));
    {
        QFile file(attachment);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(184'320, 'x'));
    }
    auto *view = new RouterView(world.scope->read(routerProvider));
    const QSize size(1100, 760);
    auto window = windowFor(world, view, size);
    view->router()->setWindowWidth(size.width());
    ComposeLocationOptions options;
    options.emailId = 1000;
    options.mode = ComposeMode::replyAll;
    view->router()->go(composeLocationAt(Routes::composeOf(QStringLiteral("demo"), options), QStringLiteral("/mail/demo")));
    settleScreens(*world.scope, 1500);
    for (ComposeScreen *screen : view->findChildren<ComposeScreen *>()) {
        if (!screen->isVisible())
            continue;
        auto controller = screen->controller();
        controller->addRecipient(QStringLiteral("lena.park@orvale.test"));
        controller->addAttachments(ComposeAttachments::fromPaths({attachment}));
        screen->editorController()->replaceText(0, 0, QStringLiteral("Sounds good, count me in. I'll bring the badges."));
    }
    settleScreens(*world.scope, 800);
    bool ok = grabTo(window.get(), out + QStringLiteral("/compose-%1.png").arg(suffix));

    // A tooltip over the toolbar's bold button: tooltips are windows of their own, drawn in the
    // theme's tooltip colours.
    QWidget *bold = nullptr;
    for (auto *button : window->findChildren<QAbstractButton *>(QStringLiteral("ct-bold")))
        if (button->isVisible())
            bold = button;
    if (!bold) {
        std::fprintf(stderr, "no bold button on the compose toolbar\n");
        return false;
    }
    const QPoint middle = bold->rect().center();
    QHelpEvent hover(QEvent::ToolTip, middle, bold->mapToGlobal(middle));
    QCoreApplication::sendEvent(bold, &hover);
    settleScreens(*world.scope, 300);
    QWidget *tip = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = widget;
    if (!tip) {
        std::fprintf(stderr, "the bold button showed no tooltip\n");
        return false;
    }
    ok &= grabWithPopup(window.get(), tip, out + QStringLiteral("/tooltip-%1.png").arg(suffix));
    tip->hide();
    return ok;
}
