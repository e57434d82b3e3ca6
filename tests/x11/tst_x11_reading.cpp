// Mails read one after another in a real X session, as a person sees them. A long HTML mail
// clicked in the list: the page's scroll bar comes while the rest of the body is still being
// laid out, and the part of the body in view is on screen in its text colour. Down and Enter
// open the next mail in the same page: its text is on screen and the long one's is gone, and
// the list keeps the keyboard. The page closed and the long mail clicked again: the same page
// comes back with it drawn. Then the search: a word typed into it, and the first rows are on
// screen as the answer comes, the word in the highlight's colour.

#include "x11_client.h"

#include "features/mail_detail/ui/external_resource_banner.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "search/search_service.h"
#include "search/ui/search_screen.h"
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>

namespace {
// The two mails' text colours, far apart, so the screen tells whose text it shows.
const QColor kLongInk(0xC0, 0x20, 0x20);
const QColor kShortInk(0x20, 0x40, 0xD0);
// The search's highlight (bold orange).
const QColor kHighlight(0xD9, 0x77, 0x06);
// In the subjects of the two mails and of others: what is searched for.
const QString kWord = QStringLiteral("quillwort");

// About 300 KB of paragraphs: pieces enough to go on being appended after the first screen.
QString longHtml()
{
    QString html = QStringLiteral("<html><body>");
    for (int i = 0; i < 2500; ++i)
        html += QStringLiteral("<p style=\"color:#c02020;font-size:20px\"><b>Northbound paragraph %1</b> of the "
                               "timetable, with the stops and the times of the morning trains</p>")
                    .arg(i);
    // One remote image at the end (blocked, never fetched): the card above the body counts it.
    return html + QStringLiteral("<img src=\"http://localhost:1/north.png\" width=\"20\" height=\"20\"></body></html>");
}

QString shortHtml()
{
    return QStringLiteral("<html><body><p style=\"color:#2040d0;font-size:20px\"><b>Southbound notes</b></p>"
                          "<p style=\"color:#2040d0;font-size:20px\"><b>Three lines of blue text, the whole of "
                          "the second mail</b></p><p style=\"color:#2040d0;font-size:20px\"><b>The end</b></p>"
                          "<img src=\"http://localhost:1/south-a.png\" width=\"20\" height=\"20\">"
                          "<img src=\"http://localhost:1/south-b.png\" width=\"20\" height=\"20\"></body></html>");
}

// Empty once the page's subject reads `subject` and is drawn on screen (`drawn`: its grab), with
// the bar's reply button drawn beside it; else what is missing.
QString headerOnScreen(X11Client &client, const QString &subject, QImage &drawn)
{
    QString missing;
    client.waitFor([&] {
        auto *label = X11Client::shown<QLabel>(QStringLiteral("detail-subject"));
        auto *reply = X11Client::shown<QWidget>(QStringLiteral("detail-reply"));
        if (!label || label->text() != subject) {
            missing = QStringLiteral("no subject \"%1\" shown").arg(subject);
            return false;
        }
        drawn = grabOnScreen(label);
        if (isFlat(drawn)) {
            missing = QStringLiteral("the subject is not drawn");
            return false;
        }
        if (!reply || isFlat(grabOnScreen(reply))) {
            missing = QStringLiteral("the bar's reply button is not drawn");
            return false;
        }
        missing.clear();
        return true;
    }, 10000);
    return missing;
}

// Empty once the card above `body` shows `count` in its title, drawn on screen (the grab in
// `shown`); else what it shows.
QString cardTitleOnScreen(X11Client &client, HtmlBodyView *body, const QString &count, QImage &shown)
{
    QString why = QStringLiteral("no card title shown");
    const bool drawn = client.waitFor(
        [&] {
            auto *title = body->banner()->findChild<QLabel *>(QStringLiteral("banner-title"));
            if (!title || !title->isVisible())
                return false;
            why = QStringLiteral("the card's title says \"%1\"").arg(title->text());
            if (title->text() != body->banner()->model().title || !title->text().contains(count))
                return false;
            shown = grabOnScreen(title);
            why += shown.isNull() || isFlat(shown) ? QStringLiteral(", not drawn") : QString();
            return !shown.isNull() && !isFlat(shown);
        },
        30000);
    return drawn ? QString() : why;
}

// The part of the body's text area that the page shows, as on screen.
QImage visibleBody(MailDetailContent *page, HtmlBodyView *body)
{
    QWidget *port = page->viewport();
    const QRect shown = QRect(body->viewport()->mapTo(port, QPoint(0, 0)), body->viewport()->size()) & port->rect();
    return shown.isEmpty() ? QImage() : grabOnScreen(port, shown);
}

// Pixels of `image` lighter than mid grey: the light theme's page behind the text.
int lightPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += qGray(line[x]) > 160;
    }
    return count;
}

// Empty when the page shows the body on a light ground with at least `minInk` pixels in `ink`
// and fewer than `maxOther` in `other`; else what the screen shows.
QString bodyOnScreen(MailDetailContent *page, HtmlBodyView *body, const QColor &ink, int minInk, const QColor &other,
                     int maxOther, const QString &shotName)
{
    QImage screen;
    QString why = QStringLiteral("the body is not on screen");
    const bool shown = waitUntil(
        [&] {
            screen = visibleBody(page, body);
            if (screen.isNull())
                return false;
            const int area = screen.width() * screen.height();
            const int inked = pixelsNear(screen, ink, 40);
            const int others = pixelsNear(screen, other, 40);
            why = QStringLiteral("%1x%2 on screen: %3 light, %4 in %5, %6 in %7")
                      .arg(screen.width())
                      .arg(screen.height())
                      .arg(lightPixels(screen))
                      .arg(inked)
                      .arg(ink.name())
                      .arg(others)
                      .arg(other.name());
            return lightPixels(screen) * 2 > area && inked >= minInk && others < maxOther;
        },
        30000);
    keepShot(screen, shotName);
    return shown ? QString() : why;
}

// Notes, when the reading page's vertical scroll bar first shows, whether the body in that
// page had its start in and the rest still to come.
class BarWatch : public QObject {
public:
    bool seen = false;
    bool bodyStarted = false;
    bool bodyComplete = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || seen)
            return false;
        auto *bar = qobject_cast<QScrollBar *>(watched);
        if (!bar || bar->orientation() != Qt::Vertical)
            return false;
        for (QWidget *above = bar->parentWidget(); above; above = above->parentWidget()) {
            auto *page = qobject_cast<MailDetailContent *>(above);
            if (!page || page->verticalScrollBar() != bar)
                continue;
            seen = true;
            bodyStarted = !page->bodyView()->document()->isEmpty();
            bodyComplete = page->bodyView()->isComplete();
            break;
        }
        return false;
    }
};
} // namespace

class TestX11Reading : public QObject {
    Q_OBJECT

private slots:
    void mailsReadOneAfterAnotherThenSearched()
    {
        X11Client client;
        QVERIFY(client.demoAccountId() > 0);
        // The newest two of the mailbox: the long mail first in the list, the short one below.
        const auto addMail = [&](const QString &subject, const QString &html, int minutesAgo) {
            return client.addInboxMail(QStringLiteral("rail@timetable.test"), QStringLiteral("Rail office"), subject, html,
                                       minutesAgo);
        };
        const qint64 longId = addMail(QStringLiteral("Northbound timetable, quillwort line"), longHtml(), 0);
        const qint64 shortId = addMail(QStringLiteral("Southbound notes, quillwort line"), shortHtml(), 1);
        // More hits than the search list lays out in one batch, so its first rows show only when
        // the answer is laid out whole.
        constexpr int kOtherHits = 14;
        for (int i = 0; i < kOtherHits; ++i)
            addMail(QStringLiteral("Quillwort line, stop %1").arg(i), QStringLiteral("<p>Stop %1</p>").arg(i), 2 + i);
        QVERIFY(client.start());
        QVERIFY(client.signIn());

        MailListView *list = X11Client::shown<MailListView>();
        QVERIFY(list);
        QAbstractItemView *rows = list->listView();
        QVERIFY(client.waitFor([&] {
            return list->model()->rowCount() > 2 && listedMailId(list->model()->index(0, 0)) == longId
                && listedMailId(list->model()->index(1, 0)) == shortId;
        }));

        // The long mail clicked: the page's bar comes with the body's start, before its end.
        BarWatch bar;
        qApp->installEventFilter(&bar);
        QVERIFY(X11Input::click(rows->viewport(), rows->visualRect(list->model()->index(0, 0)).center()));
        QPointer<MailDetailContent> page;
        QPointer<HtmlBodyView> body;
        QVERIFY2(client.waitFor([&] {
            page = X11Client::shown<MailDetailContent>();
            body = page ? page->bodyView() : nullptr;
            return openMailId() == longId && body && body->toPlainText().startsWith(QStringLiteral("Northbound")) && bar.seen;
        }),
                 qPrintable(QStringLiteral("mail %1 open, its body started: %2, the page's bar shown: %3")
                                .arg(openMailId())
                                .arg(body && !body->document()->isEmpty())
                                .arg(bar.seen)));
        qApp->removeEventFilter(&bar);
        QVERIFY2(bar.bodyStarted && !bar.bodyComplete,
                 qPrintable(QStringLiteral("when the page's bar showed, the body had started: %1, was complete: %2")
                                .arg(bar.bodyStarted)
                                .arg(bar.bodyComplete)));
        QString why = bodyOnScreen(page, body, kLongInk, 400, kShortInk, 20, QStringLiteral("x11-reading-long"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(!isFlat(grabOnScreen(page->verticalScrollBar())),
                 "the page's scroll bar is not drawn");
        // The header and the bar, built while held hidden, are drawn with the page.
        QImage firstSubject;
        why = headerOnScreen(client, QStringLiteral("Northbound timetable, quillwort line"), firstSubject);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The card above the body counts the mail's one blocked image, its title drawn.
        QImage firstTitle;
        why = cardTitleOnScreen(client, body, QStringLiteral("1"), firstTitle);
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // Down and Enter in the list: the next mail in the same page, the list keeping the keys.
        QVERIFY(rows->hasFocus());
        QVERIFY(X11Input::key("Down"));
        QVERIFY(client.waitFor([&] { return rows->currentIndex().row() == 1; }, 20000));
        QVERIFY(X11Input::key("Return"));
        QVERIFY2(client.waitFor([&] { return openMailId() == shortId && body && body->isComplete(); }),
                 qPrintable(QStringLiteral("mail %1 open, the page's body %2").arg(openMailId()).arg(body ? "kept" : "gone")));
        QCOMPARE(X11Client::shown<MailDetailContent>(), page.data());
        QVERIFY2(body->toPlainText().startsWith(QStringLiteral("Southbound notes"))
                     && !body->toPlainText().contains(QStringLiteral("Northbound")),
                 qPrintable(body->toPlainText().left(200)));
        why = bodyOnScreen(page, body, kShortInk, 200, kLongInk, 20, QStringLiteral("x11-reading-next"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The header built again for this mail, in the page on screen, is drawn with its subject.
        QImage nextSubject;
        why = headerOnScreen(client, QStringLiteral("Southbound notes, quillwort line"), nextSubject);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(nextSubject != firstSubject, "the subject drawn is still the first mail's");
        // The card, kept in the page, now counts this mail's two images on screen.
        QImage nextTitle;
        why = cardTitleOnScreen(client, body, QStringLiteral("2"), nextTitle);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(nextTitle != firstTitle);
        QVERIFY2(rows->hasFocus() && client.window()->isActiveWindow(),
                 qPrintable(QStringLiteral("the keyboard is on %1")
                                .arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                 : "nothing")));

        // The page closed by its bar's close button, then the long mail clicked again: the page
        // kept hidden meanwhile comes back with the long mail drawn in it, the list keeping the keys.
        QVERIFY(client.click(QStringLiteral("detail-close")));
        QVERIFY(client.waitFor([&] { return openMailId() == 0 && !page->isVisible(); }));
        QVERIFY(X11Input::click(rows->viewport(), rows->visualRect(list->model()->index(0, 0)).center()));
        QVERIFY2(client.waitFor([&] {
            return openMailId() == longId && body && body->toPlainText().startsWith(QStringLiteral("Northbound"));
        }),
                 qPrintable(QStringLiteral("mail %1 open, the page's body %2").arg(openMailId()).arg(body ? "kept" : "gone")));
        QCOMPARE(X11Client::shown<MailDetailContent>(), page.data());
        why = bodyOnScreen(page, body, kLongInk, 400, kShortInk, 20, QStringLiteral("x11-reading-again"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QImage againSubject;
        why = headerOnScreen(client, QStringLiteral("Northbound timetable, quillwort line"), againSubject);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(rows->hasFocus() && client.window()->isActiveWindow(),
                 qPrintable(QStringLiteral("the keyboard is on %1")
                                .arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                 : "nothing")));

        // The search: the word typed, and the first rows on screen as the answer comes (looked at
        // before the window's next turn of events), the word in the highlight's colour.
        QVERIFY(client.click(QStringLiteral("searchAction")));
        tavrin::SearchScreen *search = nullptr;
        QVERIFY(client.waitFor([&] {
            search = X11Client::shown<tavrin::SearchScreen>();
            return search && search->indexOpen() && search->field()->hasFocus();
        }));
        // The indexer has the mails (a search before that answers nothing and stays so).
        const QString match = tavrin::SearchQuery::parse(kWord).match;
        QVERIFY(client.waitFor([&] {
            const std::shared_ptr<tavrin::SearchIndex> index = tavrin::SearchService::instance().index();
            return index && index->search(match).size() == 2 + kOtherHits;
        }));
        QListView *hits = search->hitList();
        QImage firstRows;
        int answers = 0;
        const auto answered = connect(
            hits->model(), &QAbstractItemModel::modelReset, this,
            [&] {
                if (hits->model()->rowCount() == 0 || answers++ > 0)
                    return;
                // The rest of the answer's own work is done by now, nothing after it yet.
                const QRect top = hits->visualRect(hits->model()->index(0, 0))
                                      .united(hits->visualRect(hits->model()->index(1, 0)));
                firstRows = grabOnScreen(hits->viewport(), top.adjusted(40, 0, 0, 0));
            },
            Qt::QueuedConnection);
        QVERIFY(X11Input::type(kWord));
        QVERIFY2(client.waitFor([&] { return answers > 0; }, 30000),
                 qPrintable(QStringLiteral("the search shows %1 hits").arg(search->hits().size())));
        disconnect(answered);
        keepShot(firstRows, QStringLiteral("x11-reading-search"));
        QCOMPARE(search->hits().size(), 2 + kOtherHits);
        QVERIFY2(!firstRows.isNull() && pixelsNear(firstRows, kHighlight, 40) >= 40,
                 qPrintable(QStringLiteral("the first rows show %1 pixels of the highlight")
                                .arg(firstRows.isNull() ? -1 : pixelsNear(firstRows, kHighlight, 40))));
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_reading, TestX11Reading)

#include "tst_x11_reading.moc"
