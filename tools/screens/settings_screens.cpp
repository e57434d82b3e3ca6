/*
 * Draws the settings pictures, each from a ScreenWorld of its own. A block seeds that world, puts
 * a settings screen in a window, lets the pending work settle and grabs the window into a PNG
 * whose name ends in the theme suffix. Seeding comes before the window and settling before the
 * grab, because a picture shows only what has been loaded by then. The attachment cache picture
 * also writes real files, so it runs with QStandardPaths in test mode and clears its folder again.
 */
#include "settings_screens.h"

#include "screen_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/storage/attachment_cache.h"
#include "features/settings/ui/attachment_cache_screen.h"
#include "features/settings/ui/settings_screen.h"
#include "platform/async/wait.h"
#include "providers/core_providers.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWidget>

namespace {

// A settings window on the wide layout with `key` selected.
bool saveSettingsEntry(ScreenWorld &world, const QString &key, const QString &path)
{
    // The pointer is kept because the entry is chosen by a call on the screen itself, once the
    // window around it exists.
    auto *screen = new SettingsScreen(ScreenNavigation{});
    auto window = windowFor(world, screen, QSize(1280, 860));
    screen->select(key);
    settleScreens(*world.scope, 1000);
    return grabTo(window.get(), path);
}

// Downloaded attachments of the demo instance, with their files in the cache folder.
void addDownloads(ScreenWorld &world)
{
    // One row describes both the database record and the file on disk, so the two agree.
    struct Download {
        qint64 attId;
        qint64 mailId;
        const char *name;
        const char *mime;
        int size;
    };
    const Download downloads[] = {
        {501, 1000, "Q4 report.pdf", "application/pdf", 482133},
        {502, 999, "budget-2027.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", 48211},
        {503, 998, "team photo.jpg", "image/jpeg", 2311977},
        {504, 997, "notes.md", "text/markdown", 2048},
    };
    auto cache = world.scope->read(attachmentCacheProvider);
    MailDao &mails = world.data->database->mailDao();
    // The order inside the loop matters: the attachment record is stored first, then the file is
    // written, and only then is the record, found by profile and attachment id, marked as
    // downloaded with the file's path.
    for (const Download &d : downloads) {
        MailAttachment a;
        a.attId = d.attId;
        a.emailId = d.mailId;
        a.filename = QString::fromUtf8(d.name);
        a.mimeType = QString::fromLatin1(d.mime);
        a.size = d.size;
        syncWait(mails.upsertAttachments(QStringLiteral("demo"), d.mailId, {a}), kScreenWaitMs);
        const QString folder = cache->directoryForNow(QStringLiteral("demo"), d.mailId);
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + a.filename);
        // The content is filler of exactly the recorded length: attachment 501 gets 482133 letters
        // x. It is no readable PDF, but its size on disk matches the size in the record.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(d.size, 'x'));
        syncWait(mails.markAttachmentDownloaded(QStringLiteral("demo"), d.attId, file.fileName()), kScreenWaitMs);
    }
}
} // namespace

bool saveSettingsScreens(const QString &out, const QString &suffix)
{
    // Results are joined with &=, which still evaluates its right side after a failure, so one
    // failed picture does not keep the later ones from being drawn.
    bool ok = true;
    {
        ScreenWorld world;
        world.addProfile(true);
        world.addProfile(false, QStringLiteral("lab"), QStringLiteral("Lab server"), 3);
        settleScreens(*world.scope, 300);
        // Nothing is selected here, so the picture shows the entry the screen opens with.
        auto window = windowFor(world, new SettingsScreen(ScreenNavigation{}), QSize(1280, 800));
        settleScreens(*world.scope, 1000);
        ok &= grabTo(window.get(), out + QStringLiteral("/settings-instances-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        auto window = windowFor(world, new SettingsScreen(ScreenNavigation{}), QSize(600, 900));
        settleScreens(*world.scope, 600);
        ok &= grabTo(window.get(), out + QStringLiteral("/settings-narrow-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        world.addProfile(false, QStringLiteral("lab"), QStringLiteral("Lab server"), 3);
        settleScreens(*world.scope, 300);
        ok &= saveSettingsEntry(world, QStringLiteral("mailboxes"), out + QStringLiteral("/settings-mailboxes-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        ok &= saveSettingsEntry(world, QStringLiteral("about"), out + QStringLiteral("/settings-about-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        ok &= saveSettingsEntry(world, QStringLiteral("ai"), out + QStringLiteral("/ai-settings-%1.png").arg(suffix));
    }
    {
        // The cache folder of the pictures lives in the test-mode locations, never the user's.
        QStandardPaths::setTestModeEnabled(true);
        // The world is built after the switch to test mode, so cache paths worked out from here on
        // fall under the test locations.
        ScreenWorld world;
        world.addProfile(true);
        world.addMail();
        addDownloads(world);
        auto *screen = new AttachmentCacheScreen();
        auto window = windowFor(world, screen, QSize(1280, 800));
        settleScreens(*world.scope, 1000);
        // The key joins profile id and attachment id, so this taps the first download, "Q4
        // report.pdf". The tap needs the list to be loaded, hence one settling before it and
        // another after it.
        screen->tap(QStringLiteral("demo:501"));
        settleScreens(*world.scope, 300);
        ok &= grabTo(window.get(), out + QStringLiteral("/attachment-cache-%1.png").arg(suffix));
        // The folder is removed while test mode is still on. Once it is off, the same lookup could
        // lead to the user's own cache.
        QDir(world.scope->read(attachmentCacheProvider)->rootNow()).removeRecursively();
        QStandardPaths::setTestModeEnabled(false);
    }
    return ok;
}
