/*
 * Saves the roaming section and the pairing comparison dialog as pictures, working on a fake
 * device in a RoamWorld. The clocks, the stored items and enableRoaming() come first, because the
 * section is built over the device's live service and accounts. showAndGrab() owns each widget and
 * destroys it after its grab, so the section is gone before the service is stopped. The default
 * locale is switched for the whole run and put back at the end.
 */
#include "roam_screens.h"
#include "screen_world.h"

#include "roam_sync/roam_world.h"

#include "roam/roam_copy.h"
#include "roam/ui/roam_dialogs.h"
#include "roam/ui/roam_section.h"

#include <QApplication>

#include <memory>

using namespace tavrin;

namespace {

bool showAndGrab(QWidget *view, QSize size, const QString &path)
{
    // Takes ownership at once, so the widget is deleted on return whether or not the picture could
    // be saved.
    std::unique_ptr<QWidget> owner(view);
    view->resize(size);
    view->show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return grabTo(view, path);
}

} // namespace

bool saveRoamScreens(const QString &out, const QString &suffix)
{
    // A default-constructed QLocale copies the current default, so it must be taken before
    // setDefault() below.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const RoamCopy copy = RoamCopy::chinese();

    // One device that enabled roaming and synced its settings at a fixed time.
    RoamWorld world;
    const qint64 at = QDateTime(QDate(2026, 12, 14), QTime(21, 4), Qt::LocalTime).toMSecsSinceEpoch();
    world.clock.setNow(at);
    // This clock counts in seconds while the other two take milliseconds, hence the division.
    world.addon.setNowSeconds(at / 1000);
    world.roam.setNowMs(at);
    RoamWorld::Device &device = world.device(QStringLiteral("office-pc"));
    FakeRoamHost &host = device.fakeHost();
    host.set(QStringLiteral("instance:https://mail.orvale.test|mei.lin@orvale.test"), QJsonObject{{"name", "工作"}},
             QStringLiteral("instances"));
    host.set(QStringLiteral("instance:https://home.orvale.test|mei@home.test"), QJsonObject{{"name", "家里"}},
             QStringLiteral("instances"));
    for (int i = 0; i < 15; ++i)
        host.set(QStringLiteral("app.setting%1").arg(i, 2, 10, QLatin1Char('0')), QJsonObject{{"v", i}});
    bool ok = syncWait(device.service->enableRoaming()).ok;

    auto *section = new RoamSectionBody(copy, device.service.get(), device.accounts.get());
    section->setAdvancedOpen(true);
    ok &= showAndGrab(section, QSize(900, 1280), out + QStringLiteral("/roaming-%1.png").arg(suffix));

    auto *sas = new RoamSasDialog(copy, QStringLiteral("482913"), QStringLiteral("Mei 的 MacBook Air"), nullptr);
    ok &= showAndGrab(sas, QSize(460, 300), out + QStringLiteral("/roaming-sas-%1.png").arg(suffix));

    syncWait(device.service->stop());
    QLocale::setDefault(previous);
    return ok;
}
