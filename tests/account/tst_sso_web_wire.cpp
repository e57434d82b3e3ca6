// The lines between the sign-in page's web program and the add-on: every report and command
// reads back as written, and whatever else the program's output may carry (a library's warning,
// a cut line, a wrong shape, a huge line) is not taken for a report.
#include "account/sso_web_wire.h"

#include "support/lettra_test_main.h"

#include <QtTest>

using namespace tavrin;

Q_DECLARE_METATYPE(SsoWebReport::Kind)

class TstSsoWebWire : public QObject {
    Q_OBJECT
private slots:
    // Each report is written, cut by one byte and read again, because the writer ends its line
    // with a newline while the reader takes the line without it. All fields are compared for every
    // kind, so a field the kind does not use has to come back at its default too.
    void reportsReadBack()
    {
        SsoWebReport window{SsoWebReport::Kind::window};
        // Window ids travel as JSON text: the rows further down refuse a bare number, zero, a word
        // and a negative value.
        window.windowId = 0x3e00007;
        SsoWebReport progress{SsoWebReport::Kind::progress};
        // 0.7 has no exact binary form, so this checks a fraction that has to survive being
        // printed and parsed.
        progress.value = 0.7;
        SsoWebReport redirect{SsoWebReport::Kind::redirect};
        redirect.url = QUrl(QStringLiteral("tavrinmailpro://oauth2redirect?code=a%20b&state=s"));
        SsoWebReport address{SsoWebReport::Kind::address};
        address.url = QUrl(QStringLiteral("https://login.example.com:8443/realms/ardelon?x=%E4%B8%AD"));
        SsoWebReport log{SsoWebReport::Kind::log};
        // Holds a line break, double quotes and non-ASCII characters, the three things most likely
        // to break a format of one JSON object per line.
        log.text = QStringLiteral("登录页拒绝了网页的请求：notifications\n\"quoted\"");
        for (const SsoWebReport &report : {window, progress, redirect, address, log, SsoWebReport{SsoWebReport::Kind::started},
                                           SsoWebReport{SsoWebReport::Kind::closed}}) {
            const QByteArray line = writeSsoWebReport(report);
            QVERIFY(line.endsWith('\n'));
            // The only newline may be the one that ends the line. The break inside the log text
            // has to be written as an escape, or that one report would arrive as two unreadable
            // halves.
            QCOMPARE(line.count('\n'), 1);
            const std::optional<SsoWebReport> read = readSsoWebReport(line.chopped(1));
            QVERIFY2(read, line.constData());
            QCOMPARE(read->kind, report.kind);
            QCOMPARE(read->windowId, report.windowId);
            QCOMPARE(read->value, report.value);
            QCOMPARE(read->url, report.url);
            QCOMPARE(read->text, report.text);
        }
        // `show` carries no text. QString treats null and empty as equal, so it does not matter
        // which of the two the reader leaves there.
        for (const SsoWebCommand &command : {SsoWebCommand{SsoWebCommand::Kind::show, {}},
                                             SsoWebCommand{SsoWebCommand::Kind::type, QStringLiteral("correct horse")},
                                             SsoWebCommand{SsoWebCommand::Kind::key, QStringLiteral("Tab")}}) {
            const std::optional<SsoWebCommand> read = readSsoWebCommand(writeSsoWebCommand(command).chopped(1));
            QVERIFY(read);
            QCOMPARE(read->kind, command.kind);
            QCOMPARE(read->text, command.text);
        }
    }

    void unreadableLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("a library's warning") << QByteArray("Gtk-WARNING **: cannot open display");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << QByteArray("{\"event\":\"progress\",\"val");
        QTest::newRow("an array") << QByteArray("[\"event\",\"started\"]");
        QTest::newRow("no event") << QByteArray("{\"text\":\"x\"}");
        QTest::newRow("event not a text") << QByteArray("{\"event\":3}");
        QTest::newRow("unknown event") << QByteArray("{\"event\":\"navigate\",\"url\":\"https://x\"}");
        QTest::newRow("window without id") << QByteArray("{\"event\":\"window\"}");
        QTest::newRow("window id zero") << QByteArray("{\"event\":\"window\",\"id\":\"0\"}");
        QTest::newRow("window id a word") << QByteArray("{\"event\":\"window\",\"id\":\"root\"}");
        QTest::newRow("window id negative") << QByteArray("{\"event\":\"window\",\"id\":\"-5\"}");
        QTest::newRow("window id as number") << QByteArray("{\"event\":\"window\",\"id\":12}");
        QTest::newRow("progress as text") << QByteArray("{\"event\":\"progress\",\"value\":\"1\"}");
        QTest::newRow("redirect without url") << QByteArray("{\"event\":\"redirect\"}");
        // The bracket of the IPv6 host is never closed, so QUrl finds the address invalid although
        // the JSON around it is in order.
        QTest::newRow("redirect not an address") << QByteArray("{\"event\":\"redirect\",\"url\":\"http://[::1\"}");
        // A good address under the wrong member does not count: `address` needs `url`, not `text`.
        QTest::newRow("address without url") << QByteArray("{\"event\":\"address\",\"text\":\"https://x\"}");
        QTest::newRow("address not an address") << QByteArray("{\"event\":\"address\",\"url\":\"http://[::1\"}");
        QTest::newRow("log without text") << QByteArray("{\"event\":\"log\",\"text\":null}");
        QTest::newRow("failed without text") << QByteArray("{\"event\":\"failed\"}");
        // The x's alone fill the limit, so the JSON around them pushes the line over it. The shape
        // is otherwise that of a log report, which leaves the length as the reason to refuse it.
        QTest::newRow("over the limit") << "{\"event\":\"log\",\"text\":\"" + QByteArray(kSsoWebLineLimit, 'x') + "\"}";
        // The length is given so that the bytes after the NUL are kept. Without it the array would
        // stop at the closing brace, after 19 bytes, and be a plain `started` report.
        QTest::newRow("nul inside") << QByteArray("{\"event\":\"started\"}\0garbage", 28);
    }
    void unreadableLines()
    {
        QFETCH(QByteArray, line);
        // Every row goes through both readers, so a broken report must not pass for a command
        // either.
        QVERIFY(!readSsoWebReport(line));
        QVERIFY(!readSsoWebCommand(line));
    }

    void unknownCommandsAreIgnored()
    {
        QVERIFY(!readSsoWebCommand("{\"command\":\"load\",\"text\":\"file:///etc/passwd\"}"));
        // `type` is refused without its text, whereas `show` below needs none and an extra member
        // beside it is ignored.
        QVERIFY(!readSsoWebCommand("{\"command\":\"type\"}"));
        QVERIFY(readSsoWebCommand("{\"command\":\"show\",\"extra\":1}"));
    }
};

LETTRA_TEST_MAIN(tst_sso_web_wire, TstSsoWebWire)
#include "tst_sso_web_wire.moc"
