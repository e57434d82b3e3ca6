// Small hostile mails in a real X session: tables nested forty deep, one word of 600,000
// characters, a staircase of row spans, a thousand formatting elements left open and a pre of a
// million short lines. Each used to hold the window in Qt's text layout for seconds to minutes
// (forty nested tables never came back). Read as a person reads them: a click on the first, then
// Down and Enter through the others, each one on screen as the body paints itself before the
// next key; the end of the last one reached by dragging the page's scroll bar, where a line says
// only its start is shown; then the window resized through the window manager (the body laid out
// again at the new width, the note drawn again at the page's end) and the dark theme chosen, the
// body painted again each time; last a click into the text and Home and End, which move the page.

#include "x11_client.h"

#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QPointer>

namespace {
struct HostileMail {
    const char *subject;
    QString html;
};

QList<HostileMail> hostileMails()
{
    const QString open = QStringLiteral("<table><tr><td>");
    const QString close = QStringLiteral("</td></tr></table>");
    QString staircase = QStringLiteral("<table>");
    for (int row = 0; row < 200; ++row)
        staircase += QStringLiteral("<tr><td rowspan=\"%1\">r%2</td><td>cell %2</td></tr>").arg(200 - row).arg(row);
    staircase += QStringLiteral("</table>");
    // Distinct elements (the parser rebuilds at most three alike): all 998 in every paragraph.
    QString formatting = QStringLiteral("<p>");
    for (int element = 0; element < 998; ++element)
        formatting += QStringLiteral("<b id=\"%1\">").arg(element);
    for (int paragraph = 0; paragraph < 19; ++paragraph)
        formatting += QStringLiteral("<p>Paragraph %1 after the open formatting</p>").arg(paragraph);
    // A long letter, whose first pieces come from its start written alone; and one whose start
    // is written deeper than the whole body (deep nests further down bound it), shown again
    // from the whole body once that is written.
    QString letter;
    for (int paragraph = 0; paragraph < 3000; ++paragraph)
        letter += QStringLiteral("<p>Paragraph %1 of a long letter</p>").arg(paragraph);
    const auto nest = [](int depth, const QString &inner) {
        return QStringLiteral("<div style=\"margin-left:3px\">").repeated(depth) + inner
               + QStringLiteral("</div>").repeated(depth);
    };
    QString deeperStart = nest(20, QStringLiteral("<p>Opening line</p>"));
    for (int paragraph = 0; paragraph < 2000; ++paragraph)
        deeperStart += QStringLiteral("<p>Filler paragraph %1</p>").arg(paragraph);
    for (int line = 0; line < 100; ++line)
        deeperStart += nest(30, QStringLiteral("<p>Deep line %1</p>").arg(line));
    return {
        {"A long letter", letter},
        {"A start written deeper than its whole", deeperStart},
        {"Forty nested tables", open.repeated(40) + QStringLiteral("The deepest cell") + close.repeated(40)},
        {"One long word", QStringLiteral("<p>Before the word</p><p>") + QString(600000, QLatin1Char('w'))
                              + QStringLiteral("</p><p>After the word</p>")},
        {"A staircase of row spans", staircase},
        {"Formatting left open", formatting},
        {"A million lines", QStringLiteral("<pre>") + QStringLiteral("line\n").repeated(1000000) + QStringLiteral("</pre>")},
    };
}

// Pixels of `image` far from the colour of its top-left corner (the page behind the text).
int inkPixels(const QImage &image)
{
    const QColor ground(image.pixel(0, 0));
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour(image.pixel(x, y));
            if (qAbs(colour.red() - ground.red()) + qAbs(colour.green() - ground.green())
                    + qAbs(colour.blue() - ground.blue())
                > 150)
                ++count;
        }
    }
    return count;
}

// The body of `emailId` prepared, in the view and drawn on the screen with its text. (The view
// is see-through over the page, so it is not compared with its own picture.)
QString bodyNotShown(X11Client &client, qint64 emailId, const QString &shotName)
{
    HtmlBodyView *body = nullptr;
    const bool ready = client.waitFor(
        [&] {
            body = X11Client::shown<HtmlBodyView>();
            return openMailId() == emailId && body && body->isComplete();
        },
        60000);
    if (!ready)
        return QStringLiteral("mail %1 open: %2, its body complete: %3")
            .arg(emailId)
            .arg(openMailId() == emailId)
            .arg(body && body->isComplete());
    QPointer<HtmlBodyView> view(body);
    QImage screen;
    const bool drawn = waitUntil(
        [&] {
            screen = view ? grabOnScreen(view) : QImage();
            return !screen.isNull() && inkPixels(screen) >= 20;
        },
        30000);
    keepShot(screen, shotName);
    if (!drawn)
        return screen.isNull() ? QStringLiteral("the body is not on screen") : QStringLiteral("no text on screen");
    return {};
}

// The part `rect` of `viewport` drawn on the screen with text (waiting for it), kept as `shotName`.
bool drawnOnScreen(QWidget *viewport, const QRect &rect, const QString &shotName)
{
    QImage shot;
    const bool drawn = waitUntil(
        [&] {
            shot = grabOnScreen(viewport, rect);
            return !shot.isNull() && inkPixels(shot) >= 20;
        },
        30000);
    keepShot(shot, shotName);
    return drawn;
}
} // namespace

class TestX11HostileMail : public QObject {
    Q_OBJECT

private slots:
    void hostileMailsShowAndTheWindowAnswers()
    {
        X11Client client;
        // The hostile mails are the newest of the demo user's own mailbox: the top of the list.
        QVERIFY(client.demoAccountId() > 0);
        QList<qint64> ids;
        const QList<HostileMail> mails = hostileMails();
        for (qsizetype i = 0; i < mails.size(); ++i)
            ids << client.addInboxMail(QStringLiteral("sender@hostile.test"), QStringLiteral("Hostile sender"),
                                       QString::fromLatin1(mails[i].subject), mails[i].html, int(i));
        QVERIFY(client.start());
        QVERIFY(client.signIn());

        MailListView *list = X11Client::shown<MailListView>();
        QVERIFY(list);
        QAbstractItemView *rows = list->listView();
        QVERIFY(client.waitFor([&] {
            return list->model()->rowCount() > ids.size() && listedMailId(list->model()->index(0, 0)) == ids.first();
        }));

        // A click on the first, then Down and Enter to each of the others.
        QVERIFY(X11Input::click(rows->viewport(), rows->visualRect(list->model()->index(0, 0)).center()));
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (i > 0) {
                QVERIFY(X11Input::key("Down"));
                QVERIFY2(client.waitFor([&] { return rows->currentIndex().row() == i; }, 20000),
                         qPrintable(QStringLiteral("Down after \"%1\" left the list at row %2")
                                        .arg(QLatin1String(mails[i - 1].subject))
                                        .arg(rows->currentIndex().row())));
                QVERIFY(X11Input::key("Return"));
            }
            const QString why = bodyNotShown(client, ids[i], QStringLiteral("x11-hostile-%1").arg(i));
            QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("\"%1\": %2").arg(QLatin1String(mails[i].subject), why)));
        }

        // The scroll bar of the million lines' page dragged to its end: the end of what is
        // shown, the line that says only the start is shown drawn on screen.
        HtmlBodyView *body = X11Client::shown<HtmlBodyView>();
        QVERIFY(body);
        auto *page = X11Client::shown<MailDetailScreen>()->findChild<QScrollArea *>(QStringLiteral("mail-detail-content"));
        QVERIFY(page);
        QScrollBar *bar = page->verticalScrollBar();
        const QRect slider = scrollBarThumb(bar);
        QVERIFY(X11Input::drag(bar, slider.center(), QPoint(slider.center().x(), bar->height() + 40)));
        const QTextBlock notice = body->document()->lastBlock();
        QVERIFY2(notice.text().startsWith(QStringLiteral("Only the first ")), qPrintable(notice.text()));
        const QRect noticeRect = body->document()->documentLayout()->blockBoundingRect(notice).toAlignedRect();
        const auto noticeOnPage = [&] {
            const QRect rect(body->viewport()->mapTo(page->viewport(), noticeRect.topLeft()), noticeRect.size());
            return page->viewport()->rect().contains(rect);
        };
        QVERIFY2(client.waitFor(noticeOnPage, 20000),
                 qPrintable(QStringLiteral("the page scrolled to %1 of %2").arg(bar->value()).arg(bar->maximum())));
        QVERIFY(drawnOnScreen(body->viewport(), noticeRect, QStringLiteral("x11-hostile-only-start")));

        // The window made narrower by the window manager, as a person drags its edge, with the
        // last hostile mail open; then the dark theme.
        QVERIFY2(client.resizeWindow(QSize(900, 700)), "the window kept its size");
        QString why = bodyNotShown(client, ids.last(), QStringLiteral("x11-hostile-resized"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The body is laid out again at the new width a step at a time; the page (the window's
        // own at the new size) dragged to its end again, the line that says only the start is
        // shown is drawn at its new place.
        HtmlBodyView *resizedBody = X11Client::shown<HtmlBodyView>();
        QVERIFY(resizedBody);
        auto *resizedPage =
            X11Client::shown<MailDetailScreen>()->findChild<QScrollArea *>(QStringLiteral("mail-detail-content"));
        QVERIFY(resizedPage);
        QScrollBar *resizedBar = resizedPage->verticalScrollBar();
        const QRect resizedSlider = scrollBarThumb(resizedBar);
        QVERIFY(X11Input::drag(resizedBar, resizedSlider.center(),
                               QPoint(resizedSlider.center().x(), resizedBar->height() + 40)));
        const QTextBlock resizedLast = resizedBody->document()->lastBlock();
        QVERIFY2(resizedLast.text().startsWith(QStringLiteral("Only the first ")), qPrintable(resizedLast.text()));
        const QRect resizedNotice =
            resizedBody->document()->documentLayout()->blockBoundingRect(resizedLast).toAlignedRect();
        QVERIFY2(client.waitFor(
                     [&] {
                         const QRect rect(resizedBody->viewport()->mapTo(resizedPage->viewport(), resizedNotice.topLeft()),
                                          resizedNotice.size());
                         return resizedPage->viewport()->rect().contains(rect);
                     },
                     20000),
                 qPrintable(QStringLiteral("the page scrolled to %1 of %2").arg(resizedBar->value()).arg(resizedBar->maximum())));
        QVERIFY(drawnOnScreen(resizedBody->viewport(), resizedNotice, QStringLiteral("x11-hostile-only-start-resized")));
        QVERIFY(client.useDarkTheme(true));
        why = bodyNotShown(client, ids.last(), QStringLiteral("x11-hostile-dark"));
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // A click into the text with the pointer, then Home and End on the keyboard: the page
        // goes to its start and back to its end, where the line is drawn again.
        HtmlBodyView *darkBody = X11Client::shown<HtmlBodyView>();
        auto *darkPage = X11Client::shown<MailDetailScreen>()->findChild<QScrollArea *>(QStringLiteral("mail-detail-content"));
        QVERIFY(darkBody && darkPage);
        QScrollBar *darkBar = darkPage->verticalScrollBar();
        const QPoint inText = darkBody->viewport()->mapFrom(darkPage->viewport(), QPoint(60, darkPage->viewport()->height() / 2));
        QVERIFY(X11Input::click(darkBody->viewport(), inText));
        QVERIFY2(client.waitFor([&] { return darkBody->hasFocus(); }, 20000), "the click left the keyboard elsewhere");
        QVERIFY(X11Input::key("Home"));
        QVERIFY2(client.waitFor([&] { return darkBar->value() == 0; }, 20000),
                 qPrintable(QStringLiteral("Home left the page at %1").arg(darkBar->value())));
        QVERIFY(X11Input::key("End"));
        QVERIFY2(client.waitFor([&] { return darkBar->value() == darkBar->maximum(); }, 20000),
                 qPrintable(QStringLiteral("End left the page at %1 of %2").arg(darkBar->value()).arg(darkBar->maximum())));
        const QRect darkNotice =
            darkBody->document()->documentLayout()->blockBoundingRect(darkBody->document()->lastBlock()).toAlignedRect();
        QVERIFY(drawnOnScreen(darkBody->viewport(), darkNotice, QStringLiteral("x11-hostile-end-key")));
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_hostile_mail, TestX11HostileMail)

#include "tst_x11_hostile_mail.moc"
