// The roaming section and its dialogs, offscreen, over a real roaming service and the fake
// roaming service: what shows for each situation and what the flows send.
#include "roam_sync/roam_world.h"

#include "roam/roam_copy.h"
#include "roam/roam_pairing.h"
#include "roam/ui/roam_dialogs.h"
#include "roam/ui/roam_section.h"

#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/switch.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_tile.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace tavrin;

namespace {

// Gives the visible top-level widget with this type and object name, or null. It can be polled
// while a dialog is about to open, and because hidden widgets are skipped, a null result also
// shows that a dialog has closed, even if its object still exists.
template<typename T>
T *topLevel(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(widget); found && found->objectName() == name && found->isVisible())
            return found;
    return nullptr;
}

// A window with the roaming section in it and a record of the messages it shows. The service and
// the accounts are borrowed, so the RoamWorld has to be declared before the Screen. The message
// callback holds `this`, so a Screen must stay where it was built.
struct Screen {
    QWidget window;
    RoamSectionBody *body = nullptr;
    QStringList messages;

    Screen(RoamService *service, AccountStore *accounts)
    {
        window.resize(800, 900);
        auto *layout = new QVBoxLayout(&window);
        body = new RoamSectionBody(RoamCopy::english(), service, accounts, &window);
        layout->addWidget(body);
        MessageArea *area = MessageArea::install(&window);
        // Messages are stored when they are signalled, so a test can check one, or the absence of
        // any, whatever the bar shows at that moment.
        QObject::connect(area, &MessageArea::messageShown, &window, [this](const QString &text) { messages.append(text); });
        window.show();
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return body->findChild<T *>(name);
    }
    // Looks the tile up on each call, so it also works after the section has replaced its rows.
    // Without a status line it gives an empty text, and a polled comparison simply tries again.
    QString statusLine() const
    {
        auto *line = find<SettingsTile>(QStringLiteral("roam-status-line"));
        return line ? line->titleLabel()->text() : QString();
    }
};

// Fills the host with two kinds of settings: `instances` entries in the "instances" group and
// `others` plain ones. The plain keys are padded to two digits, so number 3 is "app.setting03".
void addSettings(FakeRoamHost &host, int instances, int others)
{
    for (int i = 0; i < instances; ++i)
        host.set(QStringLiteral("instance:https://mail%1.test|me@a.test").arg(i), QJsonObject{{"name", i}}, QStringLiteral("instances"));
    for (int i = 0; i < others; ++i)
        host.set(QStringLiteral("app.setting%1").arg(i, 2, 10, QLatin1Char('0')), QJsonObject{{"v", i}});
}

} // namespace

// Each test has a RoamWorld of its own, whose devices share one fake service but have their own
// service object and accounts. A click that opens a dialog returns before the dialog is answered,
// so the tests poll for the dialog and then work it as a user would.
class TstRoamSection : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test, also a failed one, so that a prepared answer left over cannot settle a
    // question in the next.
    void cleanup() { QuestionDialog::clearNextAnswer(); }

    void signedOutDisablesTheSwitch()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        // The session goes before the section is built, so the disabled switch belongs to its
        // first display.
        syncWait(a.accounts->clearSession());
        Screen screen(a.service.get(), a.accounts.get());
        QVERIFY(screen.find(QStringLiteral("roam-sign-in-note")));
        QVERIFY(!screen.find(QStringLiteral("roam-enable-switch"))->isEnabled());
        // Calls the flow directly, past the disabled switch. The flow has to refuse by itself: one
        // message, and no state request to the service.
        syncWait(screen.body->toggle(true));
        QCOMPARE(screen.messages, QStringList{RoamCopy::english().signInFirst});
        QCOMPARE(world.requests(QStringLiteral("state")), 0);
    }

    // Enabling on an empty cloud shows the new code until the user ticks that it is saved,
    // then the status line counts instances and items.
    void enableShowsTheCodeThenTheSyncedLine()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        addSettings(a.fakeHost(), 2, 15);
        Screen screen(a.service.get(), a.accounts.get());
        QVERIFY(screen.find(QStringLiteral("roam-enable-switch"))->isEnabled());
        QCOMPARE(screen.statusLine(), RoamCopy::english().statusOff);

        // The named widget is the whole row; the click has to go to the switch inside it.
        auto *row = screen.find<SwitchRow>(QStringLiteral("roam-enable-switch"));
        row->toggle()->click();
        RoamRecoveryCodeDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = topLevel<RoamRecoveryCodeDialog>(QStringLiteral("roam-recovery-code-dialog"))));
        // The section counts as busy for as long as the code is on show, not only while requests
        // run.
        QVERIFY(screen.body->busy());
        // Escape and the confirm button do nothing until the box is ticked.
        QVERIFY(!dialog->confirmButton()->isEnabled());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        const QString code = dialog->findChild<QLabel *>(QStringLiteral("roam-recovery-code"))->text();
        QCOMPARE(code.size(), 20);
        // The box comes first because click() on a disabled button does nothing, and the button is
        // enabled by the tick.
        dialog->savedBox()->click();
        dialog->confirmButton()->click();
        QTRY_VERIFY(!screen.body->busy());
        // The instances are part of the items: 2 instances and 15 other settings make 17.
        QTRY_COMPARE(screen.statusLine(), QStringLiteral("Synced · instances 2 · items 17"));
        QVERIFY(screen.find(QStringLiteral("roam-sync-now")));
        QVERIFY(screen.find(QStringLiteral("roam-instances-note")));
    }

    void spacesAsRecoveryCodeSendNothing()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        Screen screen(a.service.get(), a.accounts.get());
        // Taken after the section is built, so that only requests caused by the dialog would
        // change the count.
        const int before = world.requests(QStringLiteral("keyring"));
        screen.find<SettingsTile>(QStringLiteral("roam-recover"))->click();
        RoamRecoveryInputDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = topLevel<RoamRecoveryInputDialog>(QStringLiteral("roam-recovery-input-dialog"))));
        QTest::keyClicks(dialog->field(), QStringLiteral("   "));
        // A blank code closes the dialog as if it had been cancelled: no request, no message and
        // nothing left busy.
        dialog->restoreButton()->click();
        QTRY_VERIFY(!topLevel<RoamRecoveryInputDialog>(QStringLiteral("roam-recovery-input-dialog")));
        QVERIFY(!screen.body->busy());
        QCOMPARE(world.requests(QStringLiteral("keyring")), before);
        QVERIFY(screen.messages.isEmpty());
    }

    void wrongRecoveryCodeIsReported()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        // The first device has to enable roaming so that the service holds a key which the wrong
        // code can fail to open.
        const RoamEnableResult enabled = syncWait(a.service->enableRoaming());
        QVERIFY(enabled.ok);
        RoamWorld::Device &b = world.device(QStringLiteral("b"));
        Screen screen(b.service.get(), b.accounts.get());
        screen.find<SettingsTile>(QStringLiteral("roam-recover"))->click();
        RoamRecoveryInputDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = topLevel<RoamRecoveryInputDialog>(QStringLiteral("roam-recovery-input-dialog"))));
        QTest::keyClicks(dialog->field(), QStringLiteral("aaaa-bbbb-cccc-dddd-eeee"));
        // The field turns the typed letters into capitals, so the case the user types in does not
        // matter.
        QCOMPARE(dialog->field()->text(), QStringLiteral("AAAA-BBBB-CCCC-DDDD-EEEE"));
        dialog->restoreButton()->click();
        QTRY_VERIFY(!screen.messages.isEmpty());
        QCOMPARE(screen.messages.last(), RoamCopy::english().restoreFailed);
        // A failed restore must not leave keys behind on the device.
        QVERIFY(!b.service->hasLocalKeysNow());
    }

    // A rotation whose local save keeps failing: the line offers the retry whatever the phase;
    // the retry then shows the new code, the devices left behind and the message.
    void rotationRetryShowsCodeSkippedDevicesAndMessage()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        const RoamEnableResult enabled = syncWait(a.service->enableRoaming());
        QVERIFY(enabled.ok && enabled.recoveryCode);
        // Another device joins with the code, so the keyring lists it.
        RoamWorld::Device &other = world.device(QStringLiteral("other-device-42"));
        QCOMPARE(syncWait(other.service->recoverWithCode(*enabled.recoveryCode)).outcome, RoamRecoveryOutcome::success);
        // The next two writes of the key bundle fail. That is enough for the rotation to end
        // without its local save, and the failures are then used up, so the retry from the section
        // succeeds.
        a.secrets->failWrites[RoamKeys::kBundleKey] = 2;
        const RoamRotateResult failed = syncWait(a.service->rotate());
        QVERIFY(failed.rotationNeedsCommit);
        // Built after the failed rotation, so the pending line has to come from the state of the
        // service and not from anything this section did itself.
        Screen screen(a.service.get(), a.accounts.get());
        QCOMPARE(screen.statusLine(), RoamCopy::english().commitPendingLine);
        // The retry row belongs to the advanced part, which is opened directly here.
        screen.body->setAdvancedOpen(true);
        QVERIFY(screen.find(QStringLiteral("roam-retry-rotation")));

        screen.find<SettingsTile>(QStringLiteral("roam-retry-rotation"))->click();
        RoamRecoveryCodeDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = topLevel<RoamRecoveryCodeDialog>(QStringLiteral("roam-recovery-code-dialog"))));
        // The steps follow each other: confirming the code opens the list of skipped devices, and
        // confirming that list brings the message.
        dialog->savedBox()->click();
        dialog->confirmButton()->click();
        QuestionDialog *skipped = nullptr;
        QTRY_VERIFY((skipped = topLevel<QuestionDialog>(QStringLiteral("roam-skipped-dialog"))));
        // A device is listed by the first eight characters of its id, here "dev-othe", followed by
        // an ellipsis.
        QVERIFY(skipped->findChild<QLabel *>(QStringLiteral("questionText"))->text().contains(QStringLiteral("dev-othe…")));
        skipped->confirmButton()->click();
        QTRY_VERIFY(!screen.messages.isEmpty());
        QCOMPARE(screen.messages.last(), RoamCopy::english().rotateDone);
        // Polled, since the status line may change a moment after the message appears.
        QTRY_VERIFY(screen.statusLine() != RoamCopy::english().commitPendingLine);
    }

    // The sending side: the waiting device is chosen, the digits are shown, and declining them
    // withdraws the pairing on the service without a message.
    void declinedComparisonCancelsThePairing()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        // Only a device that holds the keys has something to send, so the offering side enables
        // roaming first.
        QVERIFY(syncWait(a.service->enableRoaming()).ok);
        RoamWorld::Device &b = world.device(QStringLiteral("b"));
        std::unique_ptr<RoamPairingController> waiting = b.service->startPairingAsNewDevice();
        // The second device has to be waiting before the first one asks; otherwise the flow ends
        // with the message that nobody waits, as in offeringWithNobodyWaiting.
        syncWait(waiting->startAsNewDevice());
        Screen screen(a.service.get(), a.accounts.get());
        screen.find<SettingsTile>(QStringLiteral("roam-offer-pairing"))->click();
        RoamPendingPairingDialog *chooser = nullptr;
        QTRY_VERIFY((chooser = topLevel<RoamPendingPairingDialog>(QStringLiteral("roam-pending-dialog"))));
        // The buttons are numbered by their place in the list, and 0 is the one device waiting
        // here.
        chooser->findChild<QPushButton *>(QStringLiteral("roam-pending-0"))->click();
        RoamSasDialog *sas = nullptr;
        QTRY_VERIFY((sas = topLevel<RoamSasDialog>(QStringLiteral("roam-sas-dialog"))));
        QCOMPARE(sas->findChild<QLabel *>(QStringLiteral("roam-sas-code"))->text().size(), 6);
        sas->cancelButton()->click();
        QTRY_VERIFY(!screen.body->busy());
        // Polled because the withdrawal may still be on its way when the section stops being busy.
        QTRY_VERIFY(world.requests(QStringLiteral("pair/cancel")) >= 1);
        QVERIFY(screen.messages.isEmpty());
    }

    // The receiving side: the dialog polls while it waits, shows the digits, adopts the keys
    // the other device sent and closes with the message; the cancel button is off meanwhile.
    void receivingAdoptsTheSentKeys()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        QVERIFY(syncWait(a.service->enableRoaming()).ok);
        RoamWorld::Device &b = world.device(QStringLiteral("b"));
        Screen screen(b.service.get(), b.accounts.get());
        screen.find<SettingsTile>(QStringLiteral("roam-receive-pairing"))->click();
        RoamReceivePairingDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = topLevel<RoamReceivePairingDialog>(QStringLiteral("roam-receive-dialog"))));
        QCOMPARE(dialog->shownText(), RoamCopy::english().pairingWaiting);

        // The sending side is driven through its controller and not through a second section,
        // which lets the test hold it between accepting and finishing.
        std::unique_ptr<RoamPairingController> sender = syncWait(a.service->startPairingAsOldDevice());
        const QList<RoamPendingPairing> pending = syncWait(sender->refreshPending());
        QCOMPARE(pending.size(), 1);
        // Accepting gives the digits as the sending side works them out. The dialog has to arrive
        // at the same six on its own side, and that match is what the two users compare.
        const std::optional<QString> digits = syncWait(sender->accept(pending.at(0)));
        QVERIFY(digits);
        // The dialog learns of the acceptance only when it next polls, so this wait and the one
        // for closing get 15 seconds in place of the usual five.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QLabel *>(QStringLiteral("roam-sas-code"))->text() == *digits, 15000);
        // The keys are sent only after the digits have matched, the order a user would follow.
        syncWait(sender->finish());
        QTRY_VERIFY_WITH_TIMEOUT(!topLevel<RoamReceivePairingDialog>(QStringLiteral("roam-receive-dialog")), 15000);
        QTRY_COMPARE(screen.messages, QStringList{RoamCopy::english().pairingDone});
        QVERIFY(b.service->hasLocalKeysNow());
        QTRY_VERIFY(!screen.body->busy());
    }

    void offeringWithNobodyWaiting()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        QVERIFY(syncWait(a.service->enableRoaming()).ok);
        Screen screen(a.service.get(), a.accounts.get());
        // Awaiting the flow directly means it is over when the next line runs, so the message can
        // be compared without polling.
        syncWait(screen.body->offerPairing());
        QCOMPARE(screen.messages, QStringList{RoamCopy::english().pairingNoneWaiting});
        QVERIFY(!topLevel<RoamPendingPairingDialog>(QStringLiteral("roam-pending-dialog")));
    }

    void offeringWhenTheRelayFails()
    {
        // A relay that cannot be asked is reported as such, not as nobody waiting.
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        QVERIFY(syncWait(a.service->enableRoaming()).ok);
        // Replaced after roaming was enabled, and only for the question who is waiting, so the
        // failure can come from no other request.
        world.addon.peer().route(QStringLiteral("POST"), QStringLiteral("/v1/roam/pair/pending"),
                                 PeerReply::json(R"({"code":"internal"})", 500));
        Screen screen(a.service.get(), a.accounts.get());
        syncWait(screen.body->offerPairing());
        QCOMPARE(screen.messages.size(), 1);
        // The exact text is left open; what counts is that there is one message, that it is not
        // empty and that it does not claim nobody is waiting.
        QVERIFY(screen.messages.first() != RoamCopy::english().pairingNoneWaiting);
        QVERIFY(!screen.messages.first().isEmpty());
    }

    void diagnosticsRows()
    {
        RoamWorld world;
        RoamWorld::Device &a = world.device(QStringLiteral("a"));
        Screen screen(a.service.get(), a.accounts.get());
        // The rows of the advanced part do not exist until it is opened, so the search finds
        // nothing and not merely a hidden row.
        QVERIFY(!screen.find(QStringLiteral("roam-last-sync")));
        screen.find<SettingsTile>(QStringLiteral("roam-advanced"))->click();
        QTRY_VERIFY(screen.find(QStringLiteral("roam-last-sync")));
        QCOMPARE(screen.find<QLabel>(QStringLiteral("roam-last-sync-value"))->text(), RoamCopy::english().neverSynced);
        // With nothing waiting to be sent the row is left out; it does not show a zero.
        QVERIFY(!screen.find(QStringLiteral("roam-pending-uploads")));
        QVERIFY(!screen.find(QStringLiteral("roam-rotate"))); // roaming is off
        // Month, day, hour and minute are padded to two digits and seconds are left out. The input
        // is in local time, so the expected text does not depend on the time zone of the machine.
        QCOMPARE(RoamSectionBody::formatTime(QDateTime(QDate(2025, 2, 3), QTime(9, 5), Qt::LocalTime)),
                 QStringLiteral("2025-02-03 09:05"));
    }
};

// These tests show real widgets, so they need the main with a full application, unlike the
// transport tests.
LETTRA_TEST_MAIN(tst_roam_section, TstRoamSection)
#include "tst_roam_section.moc"
