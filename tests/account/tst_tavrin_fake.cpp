// tavrin-fake as a user starts it: its image proxy answers every address it is asked for, and
// the program is still serving afterwards.

#include "support/lettra_test_main.h"
#include "support/raw_http.h"
#include "support/test_images.h"
#include "support/test_peer.h"

#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

namespace {

int tavrinFakeFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return -1;
    return probe.serverPort();
}

QByteArray tavrinFakeProxyTarget(const QString &address)
{
    return "/?" + QUrl::toPercentEncoding(address);
}

} // namespace

class TstTavrinFake : public QObject {
    Q_OBJECT

    QProcess _fake;
    int _port = -1;
    TestPeer _site;

private slots:
    void initTestCase()
    {
        _site.route(QStringLiteral("GET"), QStringLiteral("/pic.png"), PeerReply::text(pngBytes(), 200, "image/png"));
        _site.route(QStringLiteral("GET"), QStringLiteral("/page"),
                    PeerReply::text("<html><body>not a picture</body></html>", 200, "text/html"));
        _site.route(QStringLiteral("GET"), QStringLiteral("/big.png"),
                    PeerReply::text(QByteArray(20 * 1024 * 1024, 'x'), 200, "image/png"));
        _port = tavrinFakeFreePort();
        QVERIFY(_port > 0);
        _fake.setProcessChannelMode(QProcess::MergedChannels);
        _fake.start(QStringLiteral(LETTRA_TAVRIN_FAKE), {QStringLiteral("--port"), QString::number(_port)});
        QVERIFY(_fake.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += _fake.readAll()).contains("serving") || _fake.state() != QProcess::Running, 10000);
        QVERIFY2(_fake.state() == QProcess::Running, said.constData());
    }

    void cleanupTestCase()
    {
        _fake.kill();
        _fake.waitForFinished(5000);
    }

    // Pictures on this machine are fetched, those of other hosts drawn; what cannot be fetched
    // is refused with an answer. The program stays up through all of them.
    void proxyAnswersEveryAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("picture");
        const QString site = _site.baseUrl();
        QTest::newRow("this machine") << site + QStringLiteral("/pic.png") << 200 << true;
        QTest::newRow("another host") << QStringLiteral("http://127.0.0.2:18790/pic.png") << 200 << true;
        QTest::newRow("another host, sized") << QStringLiteral("https://images.example/a.png?w=300&h=120") << 200 << true;
        QTest::newRow("unreachable port") << QStringLiteral("http://127.0.0.1:%1/pic.png").arg(tavrinFakeFreePort()) << 502 << false;
        QTest::newRow("not a picture") << site + QStringLiteral("/page") << 200 << false;
        QTest::newRow("20 MB") << site + QStringLiteral("/big.png") << 200 << false;
        QTest::newRow("not an address") << QStringLiteral("mailto:a@b.c") << 400 << false;
    }
    void proxyAnswersEveryAddress()
    {
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(bool, picture);
        const RawHttpResult result = rawHttpRequest(_port, "GET", tavrinFakeProxyTarget(address));
        QVERIFY2(result.answered, "the fake gave no answer");
        QCOMPARE(result.status, status);
        if (picture)
            QVERIFY(!QImage::fromData(result.body).isNull());
        QCOMPARE(_fake.state(), QProcess::Running);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_tavrin_fake, TstTavrinFake)
#include "tst_tavrin_fake.moc"
