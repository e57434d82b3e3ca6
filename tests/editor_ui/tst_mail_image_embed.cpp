// Images in the body editor: remote images of quoted mail load only as the remote-content
// policy allows; data and content-id images are decoded locally.
#include "features/compose/editor/delta.h"
#include "support/lettra_test_main.h"
#include "support/test_images.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/editor/ui/mail_image_embed.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/mail_detail/mail_image_cache.h"
#include "support/test_peer.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

namespace {


} // namespace

// Checks when MailImageRenderer lets MailImageCache go to the network and what it makes of each
// kind of image source. Two tests run a real view against a local TestPeer: quoted HTML becomes a
// document with an image embed, painting the view asks the renderer for it, and the request counts
// show whether anything was sent. The remaining test calls the renderer without a view, one source
// per data row, and expects no requests at all.
class TestMailImageEmbed : public QObject {
    Q_OBJECT
private slots:
    void quotedRemoteImageWaitsForATap();
    void allowListedHostLoadsAtOnce();
    void localSources_data();
    void localSources();
};

// With no allowed host the image resolves to Blocked, and painting sends nothing until a tap
// releases that one address.
void TestMailImageEmbed::quotedRemoteImageWaitsForATap()
{
    TestPeer peer;
    peer.route(QStringLiteral("GET"), QStringLiteral("/p.gif"), PeerReply::text(pngBytes(40, 20), 200, "image/png"));
    MailImageCache cache;
    const QString url = peer.url(QStringLiteral("/p.gif"));
    DeltaController controller(MailHtmlToDelta::convert(QStringLiteral("<p>quoted</p><img src=\"%1\">").arg(url)));
    // An embed takes one position in the plain text, shown as U+FFFC, so this index is also the
    // position embedAt expects.
    const int position = int(controller.plainText().indexOf(QChar(0xFFFC)));
    QVERIFY(position > 0);

    auto renderer = std::make_shared<MailImageRenderer>(MailImageRenderer::Options{&cache, {}, false, {}, {}});
    DeltaTextEdit view(&controller);
    view.setEmbedRenderer(QStringLiteral("image"), renderer);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.viewport()->repaint();
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // request time to reach the peer.
    QTest::qWait(50);
    QCOMPARE(peer.requestCount(), 0);
    QCOMPARE(cache.requestsSent(), 0);
    QCOMPARE(renderer->resolve(url).kind, MailImageSource::Kind::Blocked);

    // The tile loads that one image.
    QSignalSpy finished(&cache, &MailImageCache::finished);
    QVERIFY(renderer->tap(*controller.embedAt(position), position));
    view.viewport()->repaint();
    // QSignalSpy::wait only notices signals emitted after it starts, so a load that has already
    // finished is caught by the count.
    QVERIFY(finished.count() > 0 || finished.wait(5000));
    QCOMPARE(peer.requestCount(), 1);
    QCOMPARE(cache.state(url), MailImageCache::State::Loaded);
    QCOMPARE(renderer->size(*controller.embedAt(position), 600), QSizeF(40, 20));
    // The document keeps the address as it was.
    QCOMPARE(controller.embedAt(position)->embedText(), url);
}

// The renderer's second option lists the peer's host, so painting alone starts the load and no tap
// is needed.
void TestMailImageEmbed::allowListedHostLoadsAtOnce()
{
    TestPeer peer;
    peer.route(QStringLiteral("GET"), QStringLiteral("/p.gif"), PeerReply::text(pngBytes(900, 90), 200, "image/png"));
    MailImageCache cache;
    const QString url = peer.url(QStringLiteral("/p.gif"));
    DeltaController controller(MailHtmlToDelta::convert(QStringLiteral("<img src=\"%1\">").arg(url)));
    auto renderer = std::make_shared<MailImageRenderer>(
        MailImageRenderer::Options{&cache, {QStringLiteral("127.0.0.1")}, false, {}, {}});
    DeltaTextEdit view(&controller);
    // The spy is created before the view is shown, because the first paint may start and finish
    // the load while the test still waits for exposure.
    QSignalSpy finished(&cache, &MailImageCache::finished);
    view.setEmbedRenderer(QStringLiteral("image"), renderer);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.viewport()->repaint();
    QVERIFY(finished.count() > 0 || finished.wait(5000));
    QCOMPARE(peer.requestCount(), 1);
    // Wide pictures are drawn at most 480 wide.
    const int position = int(controller.plainText().indexOf(QChar(0xFFFC)));
    // The 900 × 90 picture is scaled by 480/900, so its height becomes 90 × 480 / 900 = 48.
    QCOMPARE(renderer->size(*controller.embedAt(position), 600), QSizeF(480, 48));
}

void TestMailImageEmbed::localSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("kind");
    const QString png = QString::fromLatin1(pngBytes(2, 2).toBase64());
    QTest::newRow("data image") << QStringLiteral("data:image/png;base64,") + png << int(MailImageSource::Kind::Bytes);
    // "@" is not in the base64 alphabet, so the data cannot be decoded.
    QTest::newRow("broken data") << QStringLiteral("data:image/png;base64,@@") << int(MailImageSource::Kind::Broken);
    // The part after "cid:" is looked up among the attachments that localSources() hands the
    // renderer, where only logo@x exists.
    QTest::newRow("attachment by content id") << QStringLiteral("cid:logo@x") << int(MailImageSource::Kind::Bytes);
    QTest::newRow("unknown content id") << QStringLiteral("cid:other@x") << int(MailImageSource::Kind::Broken);
    QTest::newRow("file address") << QStringLiteral("file:///etc/passwd") << int(MailImageSource::Kind::Broken);
    // Schemes such as file and ftp give Broken, not the Blocked state that a tap can release.
    QTest::newRow("ftp address") << QStringLiteral("ftp://x.example/a.png") << int(MailImageSource::Kind::Broken);
    QTest::newRow("blank") << QStringLiteral(" ") << int(MailImageSource::Kind::Empty);
    QTest::newRow("remote") << QStringLiteral("https://t.example/p.gif") << int(MailImageSource::Kind::Blocked);
}

void TestMailImageEmbed::localSources()
{
    QFETCH(QString, source);
    QFETCH(int, kind);
    MailImageCache cache;
    // No host is allowed here, which is why the https row ends as Blocked.
    MailImageRenderer renderer(MailImageRenderer::Options{&cache, {}, false, {{QStringLiteral("logo@x"), pngBytes(3, 3)}}, {}});
    QCOMPARE(int(renderer.resolve(source).kind), kind);
    // Nothing local is ever fetched.
    renderer.size(DeltaOp::embed(QStringLiteral("image"), source), 600);
    QCOMPARE(cache.requestsSent(), 0);
}

LETTRA_TEST_MAIN(tst_mail_image_embed, TestMailImageEmbed)
#include "tst_mail_image_embed.moc"
