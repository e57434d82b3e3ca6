// Every line of received text is bounded where it is made: the list row's preview, subject and
// sender (through the real list, which must also paint the row inside its rectangle), attachment
// names, notifications, search hits and the window title, for one-grapheme, joined-emoji and
// long inputs.
#include "core/model/mail_attachment.h"
#include "core/notify/notification_service.h"
#include "core/theme/app_theme.h"
#include "core/version/app_version.h"
#include "extension/local_mail.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/attachment/attachment_format.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mail_row_tile.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/text/text_bounds.h"
#include "search/search_index.h"
#include "support/hostile_text.h"
#include "support/lettra_test_main.h"
#include "../notify/recording_notification_client.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QtTest>

#include <functional>

namespace {
// Builds an ordinary mail with short plain text. Only the id varies between calls, so two lists
// built from the same ids differ only in the text a test puts in afterwards.
MailRow boundsMail(qint64 id)
{
    MailRow row;
    row.emailId = id;
    row.profileId = QStringLiteral("p1");
    row.name = QStringLiteral("Ann");
    row.sendEmail = QStringLiteral("ann@example.org");
    row.subject = QStringLiteral("Quarterly report");
    row.text = QStringLiteral("Please see the figures below.");
    row.unread = 1;
    row.hasFullBody = true;
    return row;
}

// Which field of a mail the input goes to.
void putHostile(MailRow &row, const QString &field, const QString &input)
{
    if (field == QLatin1String("preview"))
        row.text = input;
    else if (field == QLatin1String("subject"))
        row.subject = input;
    else
        row.name = input;
}

// The list of three rows as the real list shows and paints them offscreen.
struct BoundsList {
    MailListView view;
    explicit BoundsList(const QList<MailRow> &rows)
    {
        MailListViewState state;
        state.rows = rows;
        state.singleMailbox = true;
        view.setState(state);
        view.resize(480, 600);
        view.show();
        QApplication::processEvents();
    }
    // The row's rectangle in a picture of the whole list (a picture of the rectangle alone
    // would paint only the rows that cross it).
    QImage rowImage(int index) const
    {
        const QRect rect = view.listView()->visualRect(view.model()->index(index));
        return view.listView()->viewport()->grab().toImage().copy(rect);
    }
};
} // namespace

// Qt Test pairs linesAreBounded with linesAreBounded_data by name and runs it once per data row.
// Q_OBJECT in a .cpp file is why the .moc file is included at the end.
class TestLineBounds : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first data row, so the theme is in place before any view is built or
    // painted.
    void initTestCase() { KitTheme::install(AppTheme::light()); }

    void linesAreBounded_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("input");
        // The first two inputs are a single grapheme of 300,001 UTF-16 units, which a limit
        // counted in graphemes would let through whole. One stacks its marks upwards and the other
        // downwards, towards the row before and the row after. The long input is 27 × 40,000 =
        // 1,080,000 units of ordinary words.
        const QList<std::pair<const char *, QString>> inputs{
            {"one grapheme above", QStringLiteral("a") + QStringLiteral("\u0301").repeated(300000)},
            {"one grapheme below", QStringLiteral("a") + QStringLiteral("\u0323").repeated(300000)},
            {"joined emoji", hostile_text::emojiChain(39000)},
            {"long", QStringLiteral("lorem ipsum dolor sit amet ").repeated(40000)},
        };
        // Ten places times four inputs give 40 data rows, named like "subject, long". These
        // strings also choose the branch in the test, and one that no branch knows ends up in the
        // search branch as a hit sender, so a new place needs its own branch.
        for (const char *where : {"preview", "subject", "sender", "attachment name", "notification title",
                                  "notification body", "snippet", "hit subject", "hit sender", "window title"}) {
            for (const auto &[name, input] : inputs)
                QTest::addRow("%s, %s", where, name) << QString::fromLatin1(where) << input;
        }
    }
    void linesAreBounded()
    {
        QFETCH(QString, where);
        QFETCH(QString, input);
        QString shown;
        if (where == QLatin1String("preview") || where == QLatin1String("subject") || where == QLatin1String("sender")) {
            MailRow hostile = boundsMail(2);
            putHostile(hostile, where, input);
            // The hostile mail sits at index 1, between two ordinary rows, so paint that spills
            // either way lands on a row that can be compared.
            BoundsList list({boundsMail(1), hostile, boundsMail(3)});
            const MailRowTile::Look look = list.view.tile()->lookOf(1);
            shown = where == QLatin1String("preview") ? look.preview
                : where == QLatin1String("subject")   ? look.subject
                                                      : look.sender;
            // The neighbours look as they do beside an ordinary mail: nothing of the row
            // painted over them.
            BoundsList reference({boundsMail(1), boundsMail(2), boundsMail(3)});
            // If the hostile row had grown taller, the row after it would start lower than in the
            // reference list. This is checked before the pixels, as the pictures are cut out by
            // each list's own rectangles.
            QCOMPARE(list.view.listView()->visualRect(list.view.model()->index(2)),
                     reference.view.listView()->visualRect(reference.view.model()->index(2)));
            QVERIFY(list.rowImage(0) == reference.rowImage(0));
            QVERIFY(list.rowImage(2) == reference.rowImage(2));
        } else if (where == QLatin1String("attachment name")) {
            MailAttachment attachment;
            attachment.attId = 7;
            attachment.filename = input;
            shown = shownAttachmentName(attachment);
        } else if (where.startsWith(QLatin1String("notification"))) {
            auto client = std::make_shared<RecordingNotificationClient>();
            FakeClock clock;
            // The client is kept here as well as handed to the service, so the test can read what
            // was recorded. The clock is declared before the service and so outlives this pointer
            // to it.
            auto service = std::make_shared<NotificationService>(client, clock);
            syncWait(service->init());
            MailRow row = boundsMail(5);
            row.unread = 0;
            // Sender and subject both carry the input, so the title and body cases share one
            // set-up.
            row.name = input;
            row.subject = input;
            syncWait(service->showFor(true, QStringLiteral("p1"), std::nullopt, {row}, true));
            // Stops the test before first() is called on an empty list.
            QCOMPARE(client->shown.size(), 1);
            shown = where.endsWith(QLatin1String("title")) ? client->shown.first().title : client->shown.first().body;
        } else if (where == QLatin1String("window title")) {
            shown = windowTitleFor(QStringLiteral("Tavrin Mail"), 0, input);
        } else {
            // Declared before the index, so the directory is removed only after the index pointer
            // has gone out of scope.
            QTemporaryDir dir;
            auto index = tavrin::SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
            LocalMail mail;
            mail.profileId = QStringLiteral("p1");
            mail.emailId = 9;
            // The plain word gives the query something to match whatever the input is. The space
            // after it keeps the input's first grapheme separate, and the final check still needs
            // the shown text to reach past these seven units into the input.
            mail.subject = QStringLiteral("findme ") + input;
            mail.name = QStringLiteral("findme ") + input;
            mail.sendEmail = QStringLiteral("ann@example.org");
            mail.text = QStringLiteral("findme ") + input;
            index->putAll({tavrin::IndexEntry::of(mail)});
            const QList<tavrin::SearchHit> hits = index->search(QStringLiteral("findme"));
            QCOMPARE(hits.size(), 1);
            shown = where == QLatin1String("snippet")   ? hits.first().snippet
                : where == QLatin1String("hit subject") ? hits.first().subject
                                                        : hits.first().sender;
        }
        // The length alone is not enough: a short line can still hold one tall stack of marks, so
        // the longest cluster and the longest run of marks have their own limits below.
        QVERIFY2(shown.size() <= TextBounds::kLineUnits + 1, qPrintable(QString::number(shown.size())));
        QVERIFY(hostile_text::longestCluster(shown) <= TextBounds::kClusterUnits);
        QVERIFY(hostile_text::longestMarkRun(shown) <= TextBounds::kMarksKept);
        // Bounded, not dropped: the line shows the start of what the mail wrote.
        QVERIFY2(shown.contains(input.left(2)), qPrintable(shown.left(40)));
    }
};

LETTRA_TEST_MAIN(tst_line_bounds, TestLineBounds)
#include "tst_line_bounds.moc"
