/*
 * Checks what the draft sync settings panel displays while no draft store is attached to its
 * service. The widget tests build a PanelWorld, which puts the process-wide sync settings on an
 * in-memory backend and makes a service over them, then open a panel on that service. State
 * reaches the panel in two ways: by clicking its switch, or by setting a status directly on the
 * service, so no sync has to run. The results are read back by finding child widgets through their
 * object names. The last test needs no panel and checks the megabyte formatting alone.
 */
#include "sync/draft_sync_service.h"
#include "sync/draft_sync_settings.h"
#include "sync/ui/draft_sync_panel.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_note.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "support/lettra_test_main.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace tavrin;

namespace {

// A service whose application never attaches its draft store.
struct PanelWorld {
    // Declared before the service, which is given a raw pointer to it: members are destroyed in
    // reverse order, so the registry outlives the service.
    AppExtensionRegistry registry;
    std::shared_ptr<MemoryPreferenceBackend> prefs = std::make_shared<MemoryPreferenceBackend>();
    std::unique_ptr<DraftSyncService> service;

    explicit PanelWorld(bool enabled)
    {
        // The order matters: the preference is written first, then the backend is installed, then
        // load() reads it. The settings are static, so all this comes before the service and panel
        // are made.
        prefs->setBool(DraftSyncSettings::kEnabledKey, enabled);
        DraftSyncSettings::setBackend(prefs);
        syncWait(DraftSyncSettings::load());
        DraftSyncService::Options options;
        options.registry = &registry;
        // No account id is ever available here.
        options.accountId = [] { return std::optional<QString>(); };
        service = std::make_unique<DraftSyncService>(std::move(options));
    }
    // The backend is static state, so it is taken out again to keep one test's preferences from
    // reaching the next.
    ~PanelWorld() { DraftSyncSettings::setBackend(nullptr); }

    // The panel is built on a reference to this world's service, so the caller must let it go
    // before the world. Declaring it after the world does that.
    std::unique_ptr<DraftSyncPanel> show(DraftSyncCopy copy = DraftSyncCopy::english())
    {
        auto panel = std::make_unique<DraftSyncPanel>(*service, copy);
        panel->resize(640, 720);
        panel->show();
        return panel;
    }
};

// A missing label gives an empty string, so a comparison with expected wording fails instead of
// dereferencing null.
QString text(QWidget *panel, const char *name)
{
    auto *label = panel->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// Asks for visibility relative to the panel, so a hidden parent between the two counts as hidden.
// A widget that doesn't exist also counts as not shown, so a negated check passes for both cases.
bool shown(QWidget *panel, const char *name)
{
    auto *widget = panel->findChild<QWidget *>(QString::fromLatin1(name));
    return widget && widget->isVisibleTo(panel);
}

} // namespace

class TestDraftSyncPanel : public QObject {
    Q_OBJECT

private slots:
    void offShowsTheNoteAndTheSwitchOnly()
    {
        PanelWorld world(false);
        auto panel = world.show();
        QVERIFY(shown(panel.get(), "draft-sync-privacy"));
        QVERIFY(shown(panel.get(), "draft-sync-switch"));
        QVERIFY(!shown(panel.get(), "draft-sync-details"));
        QVERIFY(!shown(panel.get(), "draft-sync-now"));
        QVERIFY(!panel->findChild<SwitchRow *>(QStringLiteral("draft-sync-switch"))->isOn());
        QVERIFY(panel->findChild<SettingsNote *>()->label()->text().contains(QStringLiteral("plain text")));
    }

    void quotaFigures_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<qint64>("maxFile");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("largest");
        // A largest file of 0 means the limit isn't known and is shown as a word, whereas 0 bytes
        // used is a real figure, "0.0 MB".
        QTest::newRow("no largest file") << false << qint64(0) << QStringLiteral("0.0 MB / 100.0 MB") << QStringLiteral("Unknown");
        QTest::newRow("Chinese, no largest file") << true << qint64(0) << QStringLiteral("0.0 MB / 100.0 MB") << QStringLiteral("未知");
        // 26,214,400 / 1,048,576 = 25, hence "25.0 MB".
        QTest::newRow("largest stated") << false << qint64(26'214'400) << QStringLiteral("0.0 MB / 100.0 MB")
                                        << QStringLiteral("25.0 MB");
    }
    void quotaFigures()
    {
        QFETCH(bool, chinese);
        QFETCH(qint64, maxFile);
        QFETCH(QString, used);
        QFETCH(QString, largest);
        PanelWorld world(true);
        auto panel = world.show(chinese ? DraftSyncCopy::chinese() : DraftSyncCopy::english());
        // Before any quota arrives the used figure is unknown too. The checks after set() don't
        // wait, so the open panel must update within that call.
        QCOMPARE(text(panel.get(), "draft-sync-used"), chinese ? QStringLiteral("未知") : QStringLiteral("Unknown"));
        DraftSyncStatus status;
        status.quota = DraftQuota{0, 104'857'600, maxFile};
        world.service->status().set(status);
        QCOMPARE(text(panel.get(), "draft-sync-used"), used);
        QCOMPARE(text(panel.get(), "draft-sync-max-file"), largest);
    }

    void switchedOnBeforeTheDraftStoreWaits()
    {
        PanelWorld world(false);
        auto panel = world.show();
        auto *toggle = panel->findChild<SwitchRow *>(QStringLiteral("draft-sync-switch"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The click's work may finish later, so both the switch state and the end of the busy
        // phase are awaited before the settings are read.
        QTRY_VERIFY(panel->isOn());
        QTRY_VERIFY(!panel->isBusy());
        // The choice must be in the loaded settings and also in the backend, where a later load()
        // would find it.
        QVERIFY(DraftSyncSettings::enabled());
        QCOMPARE(world.prefs->getBool(DraftSyncSettings::kEnabledKey), std::optional<bool>(true));
        QCOMPARE(text(panel.get(), "draft-sync-phase"), QStringLiteral("Waiting for the local draft database…"));
        // With no draft store the button is visible but disabled.
        QVERIFY(shown(panel.get(), "draft-sync-now"));
        QVERIFY(!panel->findChild<QPushButton *>(QStringLiteral("draft-sync-now"))->isEnabled());
        QCOMPARE(text(panel.get(), "draft-sync-last-success"), QStringLiteral("No successful sync yet"));
        // Off again: the service stops and the details go.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(!panel->isOn());
        QTRY_VERIFY(!panel->isBusy());
        QVERIFY(!DraftSyncSettings::enabled());
        QVERIFY(!shown(panel.get(), "draft-sync-details"));
    }

    void statusRows_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("phaseText");
        QTest::addColumn<bool>("ring");
        QTest::newRow("failed start") << int(DraftSyncPhase::error) << QStringLiteral("Error") << false;
        // The text and the ring are decided separately: a syncing phase turns the ring on even
        // while the text still says the store is awaited.
        QTest::newRow("syncing, not busy") << int(DraftSyncPhase::syncing) << QStringLiteral("Waiting for the local draft database…")
                                           << true;
    }
    void statusRows()
    {
        QFETCH(int, phase);
        QFETCH(QString, phaseText);
        QFETCH(bool, ring);
        PanelWorld world(true);
        auto panel = world.show();
        DraftSyncStatus status;
        status.phase = DraftSyncPhase(phase);
        status.lastError = QStringLiteral("云草稿启动失败（StateError）");
        // Single-digit month, day and hour show that the format pads with zeros.
        status.lastSuccess = QDateTime(QDate(2025, 5, 7), QTime(9, 3));
        world.service->status().set(status);
        QCOMPARE(text(panel.get(), "draft-sync-phase"), phaseText);
        QCOMPARE(panel->findChild<CircularProgress *>(QStringLiteral("draft-sync-progress")) != nullptr, ring);
        QCOMPARE(text(panel.get(), "draft-sync-last-success"), QStringLiteral("2025-05-07 09:03"));
        QTRY_VERIFY(shown(panel.get(), "draft-sync-last-error"));
        QVERIFY(!panel->findChild<QPushButton *>(QStringLiteral("draft-sync-now"))->isEnabled());
    }

    void formats_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0.0 MB");
        // 1,572,864 / 1,048,576 = 1.5: a megabyte here is 1024 × 1024 bytes.
        QTest::newRow("one and a half") << qint64(1'572'864) << QStringLiteral("1.5 MB");
        QTest::newRow("hundred") << qint64(104'857'600) << QStringLiteral("100.0 MB");
    }
    void formats()
    {
        QFETCH(qint64, bytes);
        // This local hides the text() helper inside the test.
        QFETCH(QString, text);
        QCOMPARE(draftSyncMegabytes(bytes), text);
    }
};

LETTRA_TEST_MAIN(tst_draft_sync_panel, TestDraftSyncPanel)
#include "tst_draft_sync_panel.moc"
