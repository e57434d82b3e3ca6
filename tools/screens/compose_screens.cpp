/*
 * Takes pictures of two compose pages, each in a demo world of its own: a reply to all with an
 * attached file and a toolbar tooltip, and a forward with some files ready and one still loading.
 * Both functions fill the world first, open the page through the router, type into the visible
 * page and grab the window once it has settled. For the forward, the compose services are replaced
 * so that forwardedFileForPicture stands in for the attachment cache. A missing tooltip, bold
 * button or forward page is reported on stderr and ends the function with false.
 */
#include "compose_screens.h"

#include "screen_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "features/compose/compose_attachments.h"
#include "features/compose/compose_controller.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/ui/compose_launch.h"
#include "features/compose/ui/compose_screen.h"
#include "features/shell/routes.h"
#include "providers/core_providers.h"
#include "router.h"

#include "platform/async/wait.h"

#include <QCoro/QCoroTimer>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHelpEvent>

#include <chrono>
#include <cstdio>

namespace {

// A forwarded file for the picture: one with a file in the cache is there at once, any other
// stays on its way, two fifths fetched.
QCoro::Task<QString> forwardedFileForPicture(MailAttachment attachment, std::function<void(qint64, qint64)> progress)
{
    if (attachment.localPath)
        co_return *attachment.localPath;
    // The callback may be empty. For the slides of 2,411,724 bytes it reports 964,689 fetched, as
    // the integer division drops the remainder.
    if (progress)
        progress(attachment.size * 2 / 5, attachment.size);
    // An hour is far longer than the picture takes, so the file is still loading when the window
    // is grabbed and the empty result below is not reached.
    co_await QCoro::sleepFor(std::chrono::hours(1));
    co_return QString();
}

} // namespace

bool saveComposeScreens(const QString &out, const QString &suffix)
{
    ScreenWorld world;
    world.addProfile(true);
    world.addMail(QStringLiteral("demo"));
    const QString attachment = world.dir.filePath(QStringLiteral("Offsite plan.pdf"));
    {
        // The scope closes the file, so all 184,320 bytes (180 KB) are written out before the path
        // is handed to the page.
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
        // Replaces nothing at offset 0, so the text goes in front of whatever the reply already
        // holds.
        screen->editorController()->replaceText(0, 0, QStringLiteral("Sounds good, count me in. I'll bring the badges."));
    }
    settleScreens(*world.scope, 800);
    bool ok = grabTo(window.get(), out + QStringLiteral("/compose-%1.png").arg(suffix));

    // A tooltip over the toolbar's bold button: tooltips are windows of their own, drawn in the
    // theme's tooltip colours.
    QWidget *bold = nullptr;
    // There is no break, so with several visible buttons of this name the last one is used.
    for (auto *button : window->findChildren<QAbstractButton *>(QStringLiteral("ct-bold")))
        if (button->isVisible())
            bold = button;
    if (!bold) {
        std::fprintf(stderr, "no bold button on the compose toolbar\n");
        return false;
    }
    const QPoint middle = bold->rect().center();
    // The event is built and sent directly, so the tooltip needs neither a real pointer over the
    // button nor the usual hover delay. It carries the same point twice, in the button's
    // coordinates and in the screen's.
    QHelpEvent hover(QEvent::ToolTip, middle, bold->mapToGlobal(middle));
    QCoreApplication::sendEvent(bold, &hover);
    settleScreens(*world.scope, 300);
    QWidget *tip = nullptr;
    // QTipLabel is private to Qt, so it can be recognised only by its class name, not by a cast.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = widget;
    if (!tip) {
        std::fprintf(stderr, "the bold button showed no tooltip\n");
        return false;
    }
    ok &= grabWithPopup(window.get(), tip, out + QStringLiteral("/tooltip-%1.png").arg(suffix));
    // The tooltip is a top-level widget and does not belong to the window, so it is hidden here
    // instead of being left on screen for a later picture.
    tip->hide();
    return ok;
}

bool saveForwardScreens(const QString &out, const QString &suffix)
{
    // The page's services with the attachment cache played by the picture's files.
    ScreenWorld world(false, {composeServicesProvider.overrideWith([](Ref &ref) {
        auto services = std::make_shared<ComposeServices>();
        const auto database = ref.watch(databaseProvider);
        // This shared_ptr points at the dao but shares ownership of the database, so the database
        // stays alive for as long as the dao is held.
        services->dao = std::shared_ptr<LocalDao>(database, &database->localDao());
        services->mailAttachments = [database](QString profileId, qint64 emailId) {
            return database->mailDao().attachmentsOf(std::move(profileId), emailId);
        };
        services->cachedAttachment = [](MailAttachment attachment, QString, std::function<void(qint64, qint64)> progress) {
            // Moved into the coroutine's by-value parameters, which live in its frame. References
            // to this lambda's arguments would dangle once the coroutine suspends and the lambda
            // returns.
            return forwardedFileForPicture(std::move(attachment), std::move(progress));
        };
        return std::shared_ptr<const ComposeServices>(services);
    })});
    world.addProfile(true);
    world.addMail(QStringLiteral("demo"));
    // The invitation ("Agenda attached") carries three files; two lie in the cache already.
    struct File {
        qint64 attId;
        const char *name;
        const char *mime;
        qint64 size;
        bool cached;
    };
    const File files[] = {
        {801, "Agenda.pdf", "application/pdf", 48'211, true},
        {802, "Floor plan.png", "image/png", 231'977, true},
        {803, "Review slides.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", 2'411'724,
         false},
    };
    // Used for the attachment rows and again for the compose location, which must agree or the
    // forward page would look up another mail's files.
    const qint64 mailId = 993;
    MailDao &mails = world.data->database->mailDao();
    QList<MailAttachment> listed;
    for (const File &f : files) {
        MailAttachment a;
        a.attId = f.attId;
        a.emailId = mailId;
        a.key = QStringLiteral("att/") + QString::number(f.attId);
        a.filename = QString::fromUtf8(f.name);
        a.mimeType = QString::fromLatin1(f.mime);
        a.size = f.size;
        listed << a;
    }
    // The rows must exist before two of them are marked as downloaded below, and all of it is done
    // before the page opens and asks for them.
    syncWait(mails.upsertAttachments(QStringLiteral("demo"), mailId, listed), kScreenWaitMs);
    for (const File &f : files) {
        // The slides are skipped and keep no local path, which sends them down the loading branch
        // of forwardedFileForPicture.
        if (!f.cached)
            continue;
        QFile file(world.dir.filePath(QString::fromUtf8(f.name)));
        // Filled to the size given in the table, so the file on disk and its row agree.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(f.size, 'x'));
        file.close();
        syncWait(mails.markAttachmentDownloaded(QStringLiteral("demo"), f.attId, file.fileName()), kScreenWaitMs);
    }

    auto *view = new RouterView(world.scope->read(routerProvider));
    const QSize size(1100, 760);
    auto window = windowFor(world, view, size);
    view->router()->setWindowWidth(size.width());
    ComposeLocationOptions options;
    options.emailId = mailId;
    options.mode = ComposeMode::forward;
    view->router()->go(composeLocationAt(Routes::composeOf(QStringLiteral("demo"), options), QStringLiteral("/mail/demo")));
    settleScreens(*world.scope, 1500);
    bool found = false;
    for (ComposeScreen *screen : view->findChildren<ComposeScreen *>()) {
        if (!screen->isVisible())
            continue;
        found = true;
        screen->controller()->addRecipient(QStringLiteral("lena.park@orvale.test"));
        screen->editorController()->replaceText(0, 0, QStringLiteral("Here is the review pack, with the agenda and the slides."));
    }
    // Checked before the grab, so a window without the page leaves no misleading picture behind.
    if (!found) {
        std::fprintf(stderr, "no forward page\n");
        return false;
    }
    settleScreens(*world.scope, 800);
    return grabTo(window.get(), out + QStringLiteral("/forward-attachments-%1.png").arg(suffix));
}
