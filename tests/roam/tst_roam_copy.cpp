// The roaming section's texts: the placeholders, the short device ids and the failure table.
#include "roam/roam_copy.h"
#include "support/lettra_test_main.h"

#include <QtTest>

using namespace tavrin;

// Compares the texts with literals written out here, so a change of wording has to be made in both
// places.
class TstRoamCopy : public QObject {
    Q_OBJECT

private slots:
    void linesFillTheirPlaceholders()
    {
        // Two different numbers show a swap of the arguments: instances come first, then items.
        QCOMPARE(RoamCopy::english().syncedLine(2, 17), QStringLiteral("Synced · instances 2 · items 17"));
        QCOMPARE(RoamCopy::chinese().syncedLine(2, 17), QStringLiteral("已同步 · 实例 2 · 条目 17"));
        // The key epoch is the first argument although it is printed last.
        QCOMPARE(RoamCopy::english().instancesItemsLine(4, 2, 17), QStringLiteral("Instances 2 · items 17 · key epoch 4"));
        QVERIFY(RoamCopy::chinese().instancesNoteText(3).startsWith(QStringLiteral("漫游过来的 3 个邮箱实例")));
        // The language alone decides: Chinese for Taiwan gets the same simplified text, and
        // German, which has no copy, falls back to English.
        QCOMPARE(RoamCopy::forLocale(QLocale(QLocale::Chinese, QLocale::Taiwan)).title, QStringLiteral("配置漫游"));
        QCOMPARE(RoamCopy::forLocale(QLocale(QLocale::German)).title, QStringLiteral("Config roaming"));
        // Pins the layout of the dialog text: six lines, the second one blank.
        QCOMPARE(RoamCopy::english().rotateConfirmBody.split(QLatin1Char('\n')).size(), 6);
        QVERIFY(RoamCopy::english().rotateConfirmBody.split(QLatin1Char('\n')).at(1).isEmpty());
    }

    void shortIds_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("text");
        // The limit lies between these two rows: 12 characters stay whole, 13 become the first
        // eight and an ellipsis.
        QTest::newRow("12 characters whole") << QStringList{"abcdefghijkl"} << "abcdefghijkl";
        QTest::newRow("13 characters cut") << QStringList{"abcdefghijklm"} << "abcdefgh…";
        // Given out of order on purpose. The 13-character id is cut to aa-12345… and sorts before
        // zz.
        QTest::newRow("sorted") << QStringList{"zz", "aa-1234567890"} << "aa-12345…, zz";
        QTest::newRow("none") << QStringList{} << "";
    }
    void shortIds()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, text);
        // The ids pass through a QSet, which keeps no order, so the function has to sort them
        // itself.
        QCOMPARE(shortDeviceIds(QSet<QString>(ids.begin(), ids.end())), text);
    }

    void failureTexts_data()
    {
        QTest::addColumn<int>("failure"); // -1: none
        QTest::addColumn<QString>("text");
        const RoamCopy en = RoamCopy::english();
        // No failure value at all reads the same as a server failure: the generic text.
        QTest::newRow("none") << -1 << en.failureGeneric;
        QTest::newRow("network") << int(RoamFailure::network) << en.failureNetwork;
        QTest::newRow("auth") << int(RoamFailure::auth) << en.failureAuth;
        QTest::newRow("itemTooLarge") << int(RoamFailure::itemTooLarge) << en.failureItemLimit;
        QTest::newRow("tooManyItems") << int(RoamFailure::tooManyItems) << en.failureItemLimit;
        QTest::newRow("pairingConflict") << int(RoamFailure::pairingConflict) << en.pairingFailed;
        QTest::newRow("pairingExpired") << int(RoamFailure::pairingExpired) << en.pairingExpired;
        QTest::newRow("keyEpochChanged") << int(RoamFailure::keyEpochChanged) << en.failureKeyEpochChanged;
        QTest::newRow("server") << int(RoamFailure::server) << en.failureGeneric;
        QTest::newRow("unavailable") << int(RoamFailure::unavailable) << en.failureUnavailable;
    }
    void failureTexts()
    {
        QFETCH(int, failure);
        QFETCH(QString, text);
        // The column is a plain int, so -1 stands for the empty optional and other values are cast
        // back to the enum.
        const auto value = failure < 0 ? std::nullopt : std::optional<RoamFailure>(RoamFailure(failure));
        QCOMPARE(roamFailureText(RoamCopy::english(), value), text);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_copy, TstRoamCopy)
#include "tst_roam_copy.moc"
