// Roaming's preferences: defaults, the account text, the pending-pull mark and failed writes.
#include "roam/roam_settings.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"
#include "support/lettra_test_main.h"

#include <QtTest>

using namespace tavrin;

// Each test builds its own memory backend and hands it to RoamSettings as a shared pointer, so a
// test can seed, inspect or break the stored keys behind the object's back. What the object
// answers and what the backend holds are checked separately, because the two may differ.
class TstRoamSettings : public QObject {
    Q_OBJECT

private slots:
    void loadsDefaultsAndStoredValues()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        RoamSettings empty(prefs);
        empty.load();
        QVERIFY(!empty.enabled());
        QVERIFY(!empty.account());
        QVERIFY(!empty.pendingPull());
        QVERIFY(empty.groupEnabled(QStringLiteral("compose")));

        prefs->setBool(RoamSettings::kEnabledKey, true);
        // Stored text made only of blanks has to load as no account, not as an account with an
        // empty name.
        prefs->setString(RoamSettings::kAccountKey, QStringLiteral("   "));
        prefs->setBool(RoamSettings::kPendingPullKey, true);
        // The list names the groups that are switched off, so a group missing from it counts as
        // enabled: "ai" is off here and "compose" stays on.
        prefs->setStringList(RoamSettings::kDisabledGroupsKey, {QStringLiteral("ai")});
        RoamSettings stored(prefs);
        stored.load();
        QVERIFY(stored.enabled());
        QVERIFY(!stored.account());
        QVERIFY(stored.pendingPull());
        QVERIFY(!stored.groupEnabled(QStringLiteral("ai")));
        QVERIFY(stored.groupEnabled(QStringLiteral("compose")));
    }

    void accountIsTrimmed()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        RoamSettings settings(prefs);
        settings.setAccount(QStringLiteral("  acct_1 "));
        QCOMPARE(settings.account().value_or(QString()), QStringLiteral("acct_1"));
        QCOMPARE(prefs->getString(RoamSettings::kAccountKey).value_or(QString()), QStringLiteral("acct_1"));
        // Blank text clears the account and removes its key, so no empty string is left behind in
        // the backend.
        settings.setAccount(QStringLiteral("  "));
        QVERIFY(!settings.account());
        QVERIFY(!prefs->contains(RoamSettings::kAccountKey));
    }

    void pendingPullIsConsumedOnce_data()
    {
        QTest::addColumn<bool>("inMemory");
        QTest::addColumn<bool>("stored");
        QTest::newRow("neither") << false << false;
        QTest::newRow("memory only") << true << false;
        QTest::newRow("stored only") << false << true;
        QTest::newRow("both") << true << true;
    }
    void pendingPullIsConsumedOnce()
    {
        QFETCH(bool, inMemory);
        QFETCH(bool, stored);
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        RoamSettings settings(prefs);
        if (inMemory)
            settings.markPendingPull();
        // The stored side is forced here whatever markPendingPull() left in the backend; without
        // the removal, the "memory only" row could not be told from "both".
        if (stored)
            prefs->setBool(RoamSettings::kPendingPullKey, true);
        else
            prefs->remove(RoamSettings::kPendingPullKey);
        // load() is never called, so in the "stored only" row the true can come only from
        // consumePendingPull() reading the backend itself.
        QCOMPARE(settings.consumePendingPull(), inMemory || stored);
        QVERIFY(!prefs->contains(RoamSettings::kPendingPullKey));
        QVERIFY(!settings.consumePendingPull());
    }

    void failedWritesStayInForce()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        RoamSettings settings(prefs);
        prefs->failWrites(true);
        // The capture has to exist before the refused writes, or their log lines would be missed.
        DebugLogCapture log;
        settings.setEnabled(true);
        settings.markPendingPull();
        QVERIFY(settings.enabled());
        QVERIFY(settings.pendingPull());
        QVERIFY(log.contains(QStringLiteral("配置漫游设置写入失败（本次运行内仍生效）：")));
        QVERIFY(!prefs->contains(RoamSettings::kEnabledKey));
        prefs->failWrites(false);
        settings.clearPendingPull();
        QVERIFY(!settings.pendingPull());
    }

    // A stored mark that cannot be removed: clearing says so and memory is cleared; consuming
    // still answers true for a mark read as set, and says it fell back.
    void pendingPullRemovalFails()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        prefs->setBool(RoamSettings::kPendingPullKey, true);
        RoamSettings settings(prefs);
        settings.load();
        prefs->failWrites(true);
        DebugLogCapture log;
        settings.clearPendingPull();
        QVERIFY(!settings.pendingPull());
        QVERIFY(log.contains(QStringLiteral("配置漫游待拉标记清除失败：")));
        // clearPendingPull() has already emptied the memory side, so this true comes from the mark
        // that the refused removal left in the backend.
        QVERIFY(settings.consumePendingPull());
        QVERIFY(log.contains(QStringLiteral("配置漫游待拉标记读取失败（按内存快照处理）：")));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_settings, TstRoamSettings)
#include "tst_roam_settings.moc"
