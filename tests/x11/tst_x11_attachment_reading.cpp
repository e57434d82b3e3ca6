// A long Markdown file attached to a mail, read in a real X session: the mail clicked in the
// list, its file's chip clicked and Preview chosen, the preview's scroll bar dragged far down.
// Then the window manager makes the window narrower, as a person drags its edge: the file is laid
// out again at the new width a step at a time, and the line that was at the top of the preview
// comes back to the top, drawn on screen (before, the resize laid out everything above the
// reader's place at once and left the preview showing another part of the file).

#include "x11_client.h"

#include "features/attachment/viewers/ui/text_viewer_screen.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "support/fake_orvale/fake_orvale.h"
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// About 400 KB of sections whose paragraphs wrap to more lines as the window narrows.
QByteArray handbook()
{
    QByteArray text;
    for (int i = 0; text.size() < 400000; ++i)
        text += QStringLiteral("## Section %1\n\nThe rules of section %1, in words long enough to wrap over more lines "
                               "as the window narrows: for a reader who keeps the handbook open beside the day's mail "
                               "and reads it through, one section after another.\n\n")
                    .arg(i)
                    .toUtf8();
    return text;
}

// Pixels of `image` far from its most frequent colour (the page behind the text).
int inkPixels(const QImage &image)
{
    QHash<QRgb, int> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++seen[image.pixel(x, y)];
    if (seen.isEmpty())
        return 0;
    const QColor ground(std::max_element(seen.cbegin(), seen.cend()).key());
    int count = 0;
    for (auto colour = seen.cbegin(); colour != seen.cend(); ++colour) {
        const QColor c(colour.key());
        if (qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue()) > 150)
            count += colour.value();
    }
    return count;
}
} // namespace

class TestX11AttachmentReading : public QObject {
    Q_OBJECT

private slots:
    void longAttachmentKeepsTheReadersPlaceAcrossAResize()
    {
        X11Client client;
        QVERIFY(client.demoAccountId() > 0);
        FakeOrvale &orvale = client.server().orvale();
        const QByteArray file = handbook();
        orvale.putFile(QStringLiteral("att/handbook.md"), file, "text/markdown");
        FakeOrvale::Mail mail;
        mail.userId = client.demo().userId;
        mail.accountId = client.demoAccountId();
        mail.sendEmail = QStringLiteral("office@harbour.example.org");
        mail.name = QStringLiteral("Harbour office");
        mail.toEmail = client.demo().email;
        mail.subject = QStringLiteral("The handbook");
        mail.content = QStringLiteral("<p>The handbook is attached.</p>");
        mail.text = mail.subject;
        mail.createTime = QDateTime::currentDateTimeUtc().addSecs(3600);
        mail.attachments = {FakeOrvale::Attachment{0, QStringLiteral("att/handbook.md"), QStringLiteral("handbook.md"),
                                                   QStringLiteral("text/markdown"), qint64(file.size())}};
        const qint64 id = orvale.addMail(mail);
        QVERIFY(client.start());
        QVERIFY(client.signIn());

        MailListView *list = X11Client::shown<MailListView>();
        QVERIFY(list);
        QVERIFY(client.waitFor([&] { return list->model()->rowCount() > 0 && listedMailId(list->model()->index(0, 0)) == id; }));
        QAbstractItemView *rows = list->listView();
        QVERIFY(X11Input::click(rows->viewport(), rows->visualRect(list->model()->index(0, 0)).center()));
        QVERIFY(client.waitFor([&] { return openMailId() == id; }));
        QVERIFY(client.click(QStringLiteral("detail-attachment")));
        QVERIFY(client.click(QStringLiteral("attachment-preview")));
        TextViewerScreen *viewer = nullptr;
        QVERIFY(client.waitFor([&] { return (viewer = X11Client::shown<TextViewerScreen>()) && viewer->renderedView(); }));
        QPointer<HtmlBodyView> view(viewer->renderedView());
        QVERIFY(client.waitFor([&] { return view && view->isComplete(); }, 120000));

        // The preview's scroll bar dragged to seven tenths down with the pointer.
        QScrollBar *bar = view->verticalScrollBar();
        QVERIFY(client.waitFor([&] { return bar->isVisible() && bar->maximum() > 0; }));
        const QRect thumb = scrollBarThumb(bar);
        QVERIFY(X11Input::drag(bar, thumb.center(), QPoint(thumb.center().x(), bar->height() * 7 / 10)));
        QVERIFY(client.waitFor([&] { return bar->value() > bar->maximum() / 2; }, 20000));
        const QTextCursor top = view->cursorForPosition(QPoint(0, 0));
        QVERIFY2(top.position() > 100000, qPrintable(QString::number(top.position())));
        const int topY = view->cursorRect(top).top();
        QImage screen;
        QVERIFY(waitUntil([&] { return inkPixels(screen = grabOnScreen(view->viewport())) >= 200; }, 30000));
        keepShot(screen, QStringLiteral("x11-attachment-far-down"));

        QVERIFY2(client.resizeWindow(QSize(700, 700)), "the window kept its size");
        QVERIFY(client.waitFor([&] { return view && view->isComplete(); }, 120000));
        QTextCursor place(view->document());
        place.setPosition(top.position());
        QCOMPARE(view->cursorRect(place).top(), topY);
        // That line on screen, at the top of the preview.
        const QRect line(0, std::max(0, topY), view->viewport()->width(), view->cursorRect(place).height());
        QVERIFY(waitUntil([&] { return inkPixels(screen = grabOnScreen(view->viewport())) >= 200; }, 30000));
        keepShot(screen, QStringLiteral("x11-attachment-resized"));
        QVERIFY(inkPixels(grabOnScreen(view->viewport(), line)) >= 20);
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_attachment_reading, TestX11AttachmentReading)

#include "tst_x11_attachment_reading.moc"
