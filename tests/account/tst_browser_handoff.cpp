// The road out to the browser and back on Linux: the desktop entry that makes the
// "tavrinmailpro" scheme start this program, read as gio and xdg-open read it (and run through
// the real openers where installed), and the system browser opener's answer.
#include "account/browser_opener.h"

#include "platform/async/wait.h"
#include "support/lettra_test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin;

namespace {

const QString kLink = QStringLiteral("tavrinmailpro://oauth2redirect?code=c-1%2B2&state=s%20t");

QString execValue(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return {};
}

// A key file's string value as GKeyFile reads it.
QString keyFileUnescaped(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next;
    }
    return out;
}

// The command line as the desktop entry rules (and so gio) build it for one link: the key
// file's escapes, then words split at blanks with double-quoted words whose backslash escapes
// "\"", "`", "$" and "\\"; "%u" is the link and "%%" a percent sign.
QStringList argvAsGio(const QString &exec, const QString &link)
{
    const QString line = keyFileUnescaped(exec);
    QStringList argv;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < line.size() && QStringLiteral("\"`$\\").contains(line.at(i + 1))) {
                word += line.at(++i);
            } else if (c == QLatin1Char('%') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('%')) {
                word += QLatin1Char('%');
                ++i;
            } else {
                word += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ')) {
            if (inWord)
                argv << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('%') && i + 1 < line.size()) {
            const QChar code = line.at(++i);
            if (code == QLatin1Char('%'))
                word += QLatin1Char('%');
            else if (code == QLatin1Char('u'))
                word += link;
        } else {
            word += c;
        }
    }
    if (inWord)
        argv << word;
    return argv;
}

// The command line xdg-open's generic fallback builds: `read first rest` (blanks split, a
// backslash keeps the next character, quotes are kept as they are), the first word is the
// command, the rest split at blanks with "%u" replaced by the link.
QStringList argvAsXdgOpen(const QString &exec, const QString &link)
{
    const QString line = keyFileUnescaped(exec).trimmed();
    QString first;
    qsizetype i = 0;
    for (; i < line.size() && line.at(i) != QLatin1Char(' '); ++i) {
        if (line.at(i) == QLatin1Char('\\') && i + 1 < line.size())
            ++i;
        first += line.at(i);
    }
    QStringList argv{first};
    for (const QString &word : line.mid(i).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        argv << (QStringLiteral("%f %F %u %U").split(QLatin1Char(' ')).contains(word) ? link : word);
    return argv;
}

// A program that writes its arguments, one a line, beside itself.
QString writeStub(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile stub(path);
    if (!stub.open(QIODevice::WriteOnly))
        return {};
    stub.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    stub.close();
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString readArgs(const QString &stub)
{
    QFile file(stub + QStringLiteral(".args"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// An opener stub under `dir` named `name` that answers with `code` and `error`.
void writeOpener(const QString &dir, const QString &name, int code, const QByteArray &error)
{
    QFile stub(QDir(dir).filePath(name));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\nprintf '%s\\n' \"" + error + "\" >&2\nexit " + QByteArray::number(code) + "\n");
    stub.close();
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

class TstBrowserHandoff : public QObject {
    Q_OBJECT
private slots:
    // The registered entry's Exec line starts the program with the link, read by the desktop
    // entry rules (gio, the desktops' openers) and, for a path that needs no quotes, by
    // xdg-open's generic fallback, which takes the first word literally.
    void execLineOpensTheProgramWithTheLink_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("bare");
        QTest::newRow("plain path") << QStringLiteral("/usr/lib/tavrin-mail/lettra") << true;
        QTest::newRow("percent") << QStringLiteral("/opt/100%/lettra") << false;
        QTest::newRow("space") << QStringLiteral("/home/mei/Tavrin Mail/lettra") << false;
        QTest::newRow("quote, dollar, backtick, backslash")
            << QStringLiteral("/tmp/a\"b$c`d\\e/lettra") << false;
    }
    void execLineOpensTheProgramWithTheLink()
    {
        QFETCH(QString, program);
        QFETCH(bool, bare);
        QTemporaryDir home;
        const SchemeRegistration registration(program, home.filePath(QStringLiteral("data/applications")),
                                              home.filePath(QStringLiteral("config")));
        QVERIFY(registration.ensure());
        QVERIFY(registration.pointsAtProgram());
        const QString exec = execValue(registration.desktopEntryPath());
        QVERIFY(!exec.isEmpty());
        QCOMPARE(argvAsGio(exec, kLink), (QStringList{program, kLink}));
        if (bare) {
            QVERIFY2(!exec.startsWith(QLatin1Char('"')), qPrintable(exec));
            QCOMPARE(argvAsXdgOpen(exec, kLink), (QStringList{program, kLink}));
        }
        QFile mimeApps(registration.mimeAppsPath());
        QVERIFY(mimeApps.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(mimeApps.readAll()).contains(QStringLiteral("x-scheme-handler/tavrinmailpro=tavrinmailpro-handler.desktop")));
    }

    // An entry written by an older build (a quoted plain path) is replaced.
    void oldQuotedEntryIsRewritten()
    {
        QTemporaryDir home;
        const SchemeRegistration registration(QStringLiteral("/usr/bin/lettra"), home.filePath(QStringLiteral("apps")),
                                              home.filePath(QStringLiteral("config")));
        QVERIFY(registration.ensure());
        QFile entry(registration.desktopEntryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(entry.readAll());
        entry.close();
        text.replace(QStringLiteral("Exec=/usr/bin/lettra"), QStringLiteral("Exec=\"/usr/bin/lettra\""));
        QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write(text.toUtf8());
        entry.close();
        QVERIFY(!registration.pointsAtProgram());
        QVERIFY(registration.ensure());
        QCOMPARE(execValue(registration.desktopEntryPath()), QStringLiteral("/usr/bin/lettra %u"));
    }

    // The real openers of this machine, in a temporary XDG home where the entry is the only
    // handler: the link reaches the program (a stub that writes down its arguments).
    void realOpenersHandTheLinkToTheProgram_data()
    {
        QTest::addColumn<QStringList>("opener");
        QTest::addColumn<QString>("programDir");
        QTest::newRow("gio open") << QStringList{QStringLiteral("gio"), QStringLiteral("open")} << QStringLiteral("bin");
        QTest::newRow("gio open, a path with a space") << QStringList{QStringLiteral("gio"), QStringLiteral("open")}
                                                       << QStringLiteral("Tavrin Mail");
        QTest::newRow("xdg-open") << QStringList{QStringLiteral("xdg-open")} << QStringLiteral("bin");
    }
    void realOpenersHandTheLinkToTheProgram()
    {
        QFETCH(QStringList, opener);
        QFETCH(QString, programDir);
        const QString found = QStandardPaths::findExecutable(opener.first());
        if (found.isEmpty())
            QSKIP(qPrintable(opener.first() + QStringLiteral(" is not installed here")));
        QTemporaryDir home;
        const QString program = writeStub(home.filePath(programDir + QStringLiteral("/lettra")));
        QVERIFY(!program.isEmpty());
        const SchemeRegistration registration(program, home.filePath(QStringLiteral("data/applications")),
                                              home.filePath(QStringLiteral("config")));
        QVERIFY(registration.ensure());
        QDir().mkpath(home.filePath(QStringLiteral("empty")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("empty")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("empty")));
        env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "DBUS_SESSION_BUS_ADDRESS", "BROWSER", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // A desktop session always has a display; xdg-open reads x-scheme-handler entries only
        // when it sees one (it is never contacted on this path), so the opener is run as the
        // desktop runs it, whatever the environment of the test itself lacks.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(found, opener.mid(1) << kLink);
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());
        QTRY_COMPARE_WITH_TIMEOUT(readArgs(program), kLink + QLatin1Char('\n'), 30000);
    }

    // The system opener reports what the desktop's opener said when it could not open the
    // address, and success when it could; with no opener at all it says so.
    void systemOpenerReportsTheOpenersAnswer_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("failure");
        QTest::newRow("xdg-open fails") << QStringLiteral("xdg-open") << 3 << false
                                        << QStringLiteral("xdg-open: no method available for opening the address");
        QTest::newRow("xdg-open opens") << QStringLiteral("xdg-open") << 0 << true << QString();
        QTest::newRow("gio fails") << QStringLiteral("gio") << 2 << false
                                   << QStringLiteral("gio: Failed to find default application for content type");
        QTest::newRow("no opener") << QString() << 0 << false << QStringLiteral("xdg-open / gio: not found");
    }
    void systemOpenerReportsTheOpenersAnswer()
    {
        QFETCH(QString, opener);
        QFETCH(int, code);
        QFETCH(bool, opened);
        QFETCH(QString, failure);
        QTemporaryDir bin;
        if (!opener.isEmpty())
            writeOpener(bin.path(), opener, code, "some noise\n" + failure.toUtf8());
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        SystemBrowserOpener system;
        const BrowserOpenResult result = syncWait(system.open(QUrl(QStringLiteral("http://127.0.0.1:9/auth?state=x"))));
        qputenv("PATH", path);
        QCOMPARE(result.opened, opened);
        QCOMPARE(result.failure, failure);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_browser_handoff, TstBrowserHandoff)
#include "tst_browser_handoff.moc"
