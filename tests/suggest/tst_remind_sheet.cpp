// The reminder sheet: the quick entries of a given moment with their keys and labels, a quick
// pick, dismissing, and the custom entry with scripted date and time pickers (cancelling
// either leaves the sheet open).
#include "extension/ui/kit/bottom_sheet.h"
#include "features/ai/ui/remind_sheet.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "support/lettra_test_main.h"

#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Starts the sheet and keeps its answer.
struct Asked {
    // Tells a finished sheet from a pending one: a dismissed sheet also leaves value empty, so
    // value alone can't show that the answer has come.
    bool done = false;
    std::optional<QDateTime> value;
};

std::shared_ptr<Asked> ask(QWidget *root, QDateTime now)
{
    // Shared between the caller and the detached coroutine, so the coroutine still has somewhere
    // to write if the test returns early on a failed check.
    auto asked = std::make_shared<Asked>();
    // Everything comes in as a by-value parameter, which is kept in the coroutine frame. Captures
    // would live in the lambda object, which is gone once ask returns while the coroutine may
    // still be suspended.
    auto run = [](QWidget *root, QDateTime now, std::shared_ptr<Asked> asked) -> QCoro::Task<void> {
        auto asking = RemindSheet::ask(root, now);
        asked->value = co_await asking;
        // Set after value, so a test that sees done can read the answer.
        asked->done = true;
    };
    startDetached(run(root, now, asked));
    return asked;
}

// Gives an empty list while no sheet is open, so QTRY_COMPARE can keep polling it. It takes in all
// push buttons of the content, so an extra or reordered entry fails the comparison too.
QStringList entryKeys(QWidget *root)
{
    QStringList keys;
    BottomSheet *sheet = BottomSheet::openOver(root);
    if (!sheet)
        return keys;
    for (QPushButton *button : sheet->content()->findChildren<QPushButton *>())
        keys << button->objectName();
    return keys;
}

// Null when no sheet is open or no button has that key; wait for the sheet before using the
// result.
QPushButton *entry(QWidget *root, const QString &key)
{
    BottomSheet *sheet = BottomSheet::openOver(root);
    return sheet ? sheet->content()->findChild<QPushButton *>(key) : nullptr;
}

} // namespace

class TestRemindSheet : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        _root = std::make_unique<QWidget>();
        _root->resize(700, 600);
        setActiveLanguage(_root.get(), QStringLiteral("en"));
        _root->show();
    }
    void cleanup()
    {
        // The pickers outlive a test unless they are reset here, and those set in custom() hold
        // references to its locals.
        RemindSheet::setPickers({}, {});
        _root.reset();
    }

    void quickEntries_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QStringList>("keys");
        const QStringList all{"remind-today", "remind-tomorrow", "remind-nextMonday", "remind-custom"};
        // 2026-12-16 is a Wednesday.
        QTest::newRow("17:59") << QDateTime(QDate(2026, 12, 16), QTime(17, 59)) << all;
        // The boundary itself: at 17:59 today's entry is still offered, at 18:00 exactly it is
        // gone.
        QTest::newRow("18:00") << QDateTime(QDate(2026, 12, 16), QTime(18, 0))
                               << QStringList{"remind-tomorrow", "remind-nextMonday", "remind-custom"};
    }

    void quickEntries()
    {
        QFETCH(QDateTime, now);
        QFETCH(QStringList, keys);
        auto asked = ask(_root.get(), now);
        QTRY_COMPARE(entryKeys(_root.get()), keys);
        QCOMPARE(entry(_root.get(), QStringLiteral("remind-custom"))->text(), QStringLiteral("Custom…"));
        // Tomorrow 9:00 closes the sheet with that time.
        entry(_root.get(), QStringLiteral("remind-tomorrow"))->click();
        QTRY_VERIFY(asked->done);
        QCOMPARE(asked->value, std::optional<QDateTime>(QDateTime(now.date().addDays(1), QTime(9, 0))));
    }

    void dismissed()
    {
        auto asked = ask(_root.get(), QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
        QTRY_VERIFY(BottomSheet::openOver(_root.get()));
        BottomSheet::openOver(_root.get())->dismiss();
        QTRY_VERIFY(asked->done);
        QVERIFY(!asked->value);
    }

    void custom()
    {
        // The date picker is asked from today to 1 January of the year after next; cancelling
        // the time picker leaves the sheet open; the next try picks both.
        QDate first, last;
        int timeAnswers = 0;
        RemindSheet::setPickers(
            [&](QWidget *, QDate from, QDate, QDate to) -> QCoro::Task<std::optional<QDate>> {
                first = from;
                last = to;
                co_return QDate(2026, 12, 24);
            },
            [&](QWidget *, QTime initial) -> QCoro::Task<std::optional<QTime>> {
                // The counter goes up after the comparison, so the first call cancels and the
                // second answers one hour after the proposed time.
                if (timeAnswers++ == 0)
                    co_return std::nullopt;
                co_return initial.addSecs(3600);
            });
        // The 42 seconds must not reach the answer: 10:15:42 plus the picker's hour is expected as
        // 11:15:00.
        auto asked = ask(_root.get(), QDateTime(QDate(2026, 12, 16), QTime(10, 15, 42)));
        QTRY_VERIFY(entry(_root.get(), QStringLiteral("remind-custom")));
        entry(_root.get(), QStringLiteral("remind-custom"))->click();
        QTRY_COMPARE(timeAnswers, 1);
        // Gives a wrongly closing sheet time to do so; without the wait the two checks below could
        // pass merely by running too early.
        QTest::qWait(10);
        QVERIFY(!asked->done);
        QVERIFY(BottomSheet::openOver(_root.get()));
        QCOMPARE(first, QDate(2026, 12, 16));
        QCOMPARE(last, QDate(2028, 1, 1));
        entry(_root.get(), QStringLiteral("remind-custom"))->click();
        QTRY_VERIFY(asked->done);
        QCOMPARE(asked->value, std::optional<QDateTime>(QDateTime(QDate(2026, 12, 24), QTime(11, 15))));
    }

private:
    std::unique_ptr<QWidget> _root;
};

LETTRA_TEST_MAIN(tst_remind_sheet, TestRemindSheet)
#include "tst_remind_sheet.moc"
