// App core: crash log, version and window title, theme colours and breakpoints, localisation
// and shared defaults.
#include "core/defaults/app_defaults.h"
#include "core/diagnostics/crash_log.h"
#include "core/diagnostics/diag_log.h"
#include "core/theme/app_theme.h"
#include "core/theme/instance_colors.h"
#include "core/util/pool_run.h"
#include "extension/tonal_palette.h"
#include "core/version/app_brand.h"
#include "core/version/app_version.h"
#include "l10n/app_localizations.h"

#include "extension/app_extension_registry.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/async/work_pool.h"
#include "support/lettra_test_main.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Gives an empty string when the file can't be opened, so a missing file looks like an empty one;
// callers notice it through their checks on the content. The bytes are decoded as UTF-8, which is
// why size checks encode the text again with toUtf8().
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Smallest extension that can carry a display name. The optional is passed through unchanged, so
// brandTakesTheExtensionsName() can feed a blank name as well as a real one.
class NamedExtension final : public AppExtension {
public:
    explicit NamedExtension(std::optional<QString> name) : _name(std::move(name)) {}
    QString id() const override { return QStringLiteral("named"); }
    std::optional<QString> appDisplayName() const override { return _name; }
    std::optional<QString> _name;
};
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without that ending runs once for each row, reading the columns with QFETCH by
// name and type; a renamed column or changed type must be altered in both.
class TestAppCore : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. CrashLog is used through
    // static functions, so queued entries or an attached folder would otherwise carry over into
    // the next test.
    void init() { CrashLog::resetForTesting(); }

    // --- crash log ---------------------------------------------------------------------------

    void crashLogKeepsTheLast50UntilAttached()
    {
        // Sixty entries go into a queue that holds fifty: errors 1 to 10 drop out, leaving 11 to
        // 60 in their order. The oldest are lost, not the newest.
        for (int i = 1; i <= 60; ++i)
            CrashLog::record(QStringLiteral("uncaught"), QStringLiteral("error %1").arg(i));
        QCOMPARE(CrashLog::pendingEntries().size(), 50);
        QTemporaryDir dir;
        // The "support" folder doesn't exist yet, so attaching has to create it as well as write
        // out the queue.
        CrashLog::attachStorage(dir.path() + QStringLiteral("/support"));
        const QString text = readAll(dir.path() + QStringLiteral("/support/crash.log"));
        // Each entry ends in a line break, so a plain split would leave an empty 51st part.
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 50);
        QVERIFY(lines.first().endsWith(QStringLiteral("] uncaught: error 11")));
        QVERIFY(lines.last().endsWith(QStringLiteral("] uncaught: error 60")));
        QVERIFY(CrashLog::pendingEntries().isEmpty());
        // The running size counts UTF-8 bytes, not characters, and must match what was written
        // when the queue was flushed.
        QCOMPARE(CrashLog::runningSize(), qint64(text.toUtf8().size()));
        // Later entries go straight to the file.
        CrashLog::record(QStringLiteral("PlumeError"), QStringLiteral("late"), std::nullopt, QStringLiteral("MailView"));
        // A place given by the caller appears as " @ place" between the source and the colon. With
        // no stack, the entry is one line closed by a line break.
        QVERIFY(readAll(dir.path() + QStringLiteral("/support/crash.log")).endsWith(QStringLiteral("] PlumeError @ MailView: late\n")));
    }

    void crashLogStartsAfreshWhenAnEntryWouldPassTheLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("crash.log"));
        {
            // The inner scope closes the file, so the filler is on disk before attachStorage()
            // takes its size.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(65000, 'x'));
        }
        CrashLog::attachStorage(dir.path());
        QCOMPARE(CrashLog::runningSize(), qint64(65000));
        const QString error(600, QLatin1Char('e'));
        // The entry takes 637 bytes: 25 for the bracketed time, 11 for " uncaught: " with its
        // leading space, 600 for the error and 1 for the line break. On top of 65000 that makes
        // 65637, past the limit, so the old content is dropped instead of being added to.
        CrashLog::record(QStringLiteral("uncaught"), error);
        const QString text = readAll(path);
        QVERIFY(!text.contains(QLatin1Char('x')));
        // The filler had no line break at its end, yet the fresh file holds just the entry's own.
        // The break that separates an entry from a torn line must not be put at the head of a new
        // file.
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
        QVERIFY(text.endsWith(QStringLiteral("uncaught: ") + error + QLatin1Char('\n')));
        QCOMPARE(CrashLog::runningSize(), qint64(text.toUtf8().size()));
        // Entries below the limit are appended whole.
        CrashLog::record(QStringLiteral("uncaught"), QStringLiteral("next"));
        QCOMPARE(readAll(path).count(QLatin1Char('\n')), 2);
    }

    // A process that dies while writing leaves a last line without a line break. Appending
    // straight after it would glue the first entry of the next run to the torn one and make both
    // hard to read.
    void crashLogEntryAfterATornWriteStartsOnItsOwnLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("crash.log"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[2026-01-01T00:00:00.000] uncaught: whole\n[2026-01-01T00:00:01.000] unca");
        }
        CrashLog::attachStorage(dir.path());
        CrashLog::record(QStringLiteral("uncaught"), QStringLiteral("after restart"));
        const QStringList lines = readAll(path).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4); // whole, torn, the new entry, and the empty rest after "\n"
        QVERIFY(lines.at(2).endsWith(QStringLiteral("] uncaught: after restart")));
        // The extra line break put before the entry counts too; leaving it out would let the
        // running size drift from the real one.
        QCOMPARE(CrashLog::runningSize(), QFileInfo(path).size());
    }

    void crashLogCountsBytesOfWideText()
    {
        // A file of Chinese entries stays within the byte limit.
        QTemporaryDir dir;
        CrashLog::attachStorage(dir.path());
        // An entry here takes 637 bytes but just 237 characters. A limit counted in characters
        // would let the file grow to more than twice its allowed size; the 300 entries come to
        // 191100 bytes, enough to show it.
        const QString error = QString(200, QChar(0x9519)); // 3 bytes each in UTF-8
        for (int i = 0; i < 300; ++i)
            CrashLog::record(QStringLiteral("uncaught"), error);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("crash.log"))).size() <= CrashLog::maxFileSize);
    }

    void crashLogEntryFormat_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("stackLines");
        QTest::addColumn<bool>("hasPlace");
        QTest::addColumn<int>("writtenStackLines");
        // A stack count of -1 means that no stack is passed at all, which the test turns into an
        // empty optional.
        QTest::newRow("no place, no stack") << QString() << -1 << false << 0;
        QTest::newRow("place given") << QStringLiteral("ListView") << -1 << true << 0;
        QTest::newRow("stack of 30 keeps 20") << QString() << 30 << false << 20;
        QTest::newRow("short stack whole") << QString() << 3 << false << 3;
    }

    void crashLogEntryFormat()
    {
        QFETCH(QString, where);
        QFETCH(int, stackLines);
        QFETCH(bool, hasPlace);
        QFETCH(int, writtenStackLines);
        std::optional<QString> stack;
        if (stackLines >= 0) {
            QStringList lines;
            for (int i = 1; i <= stackLines; ++i)
                lines << QStringLiteral("#%1 frame").arg(i);
            // The blank lines at the end imitate untidy stack text. They must not be written as
            // frames or counted, or the three-frame row would give more than three lines.
            stack = lines.join(QLatin1Char('\n')) + QStringLiteral("\n  \n");
        }
        const QString entry = CrashLog::formatEntry(QStringLiteral("uncaught"), QStringLiteral("boom"), stack, where);
        // Being static, the pattern is compiled once and not again for each row. It stops after
        // the source because a place or the colon may follow.
        static const QRegularExpression header(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] uncaught"));
        QVERIFY2(header.match(entry).hasMatch(), qPrintable(entry));
        QCOMPARE(entry.contains(QStringLiteral(" @ ")), hasPlace);
        const QStringList lines = entry.split(QLatin1Char('\n'));
        QCOMPARE(lines.size() - 1, writtenStackLines);
        // Frames are compared from #1 on, so the row with 30 shows that the first 20 are kept, not
        // the last 20. Each is indented by four spaces, which sets it apart from a header line.
        for (qsizetype i = 1; i < lines.size(); ++i)
            QCOMPARE(lines.at(i), QStringLiteral("    #%1 frame").arg(i));
        QVERIFY(lines.first().endsWith(QStringLiteral(": boom")));
    }

    void crashLogWithoutUsableFolderKeepsQueueing()
    {
        QTemporaryDir dir;
        // A plain file stands where a parent folder would be needed, so "file/sub" can't be
        // created. This fails whatever rights the user running the test has, unlike a folder made
        // read-only.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        CrashLog::attachStorage(dir.filePath(QStringLiteral("file/sub")));
        QVERIFY(!CrashLog::filePath());
        CrashLog::record(QStringLiteral("uncaught"), QStringLiteral("kept"));
        // With no file path the entry has to stay in the queue, so that it isn't lost and a later
        // successful attach could still write it.
        QCOMPARE(CrashLog::pendingEntries().size(), 1);
    }

    void crashLogRecordsQtCriticalMessagesOnce()
    {
        CrashLog::install();
        // The second call must change nothing. A handler installed on top of itself would record
        // the message twice, and the count of one below would fail.
        CrashLog::install();
        QVERIFY(CrashLog::isInstalled());
        // Qt Test fails a test whose announced message doesn't arrive. So this also checks that
        // the crash log's handler passes the message on to the handler that was there before it.
        QTest::ignoreMessage(QtCriticalMsg, "layout exploded");
        qCritical("layout exploded");
        const auto pending = CrashLog::pendingEntries();
        QCOMPARE(pending.size(), 1);
        QVERIFY(pending.first().contains(QStringLiteral("] PlumeError")));
        QVERIFY(pending.first().endsWith(QStringLiteral(": layout exploded")));
    }

    void crashCardSummary_data()
    {
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("summary");
        QTest::newRow("first line trimmed") << QStringLiteral("  bad state  \nat frame 1") << QStringLiteral("bad state");
        // The mark comes on top of the 400 characters, so a shortened summary is 401 long. The
        // next row pins the edge: at exactly 400 nothing is cut and no mark is added.
        QTest::newRow("1000 characters cut to 400") << QString(1000, QLatin1Char('a')) << QString(400, QLatin1Char('a')) + QStringLiteral("…");
        QTest::newRow("exactly 400 kept") << QString(400, QLatin1Char('b')) << QString(400, QLatin1Char('b'));
    }

    void crashCardSummary()
    {
        QFETCH(QString, details);
        QFETCH(QString, summary);
        QCOMPARE(CrashLog::cardSummary(details), summary);
    }

    void diagTracePassesTheResultThrough()
    {
        // The task stands in for any traced operation. Tracing wraps it, and syncWait() runs the
        // wrapper to its end, so the 7 shows that the result isn't swallowed or altered on the
        // way.
        auto step = []() -> QCoro::Task<int> { co_return 7; };
        QCOMPARE(syncWait(DiagLog::trace(QStringLiteral("fetch websiteConfig"), step())), 7);
    }

    // --- version and title -------------------------------------------------------------------

    void compareVersionNames_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("v prefix and missing patch") << "v1.2" << "1.2.0" << 0;
        QTest::newRow("release newer than pre-release") << "1.2.0-beta" << "1.2.0" << -1;
        // Compared as text, "10" would sort before "2" and give 1; as numbers 2 is below 10, which
        // gives -1.
        QTest::newRow("numeric identifiers as numbers") << "1.2.0-alpha.2" << "1.2.0-alpha.10" << -1;
        QTest::newRow("text identifier above numeric") << "1.2.0-alpha" << "1.2.0-1" << 1;
        QTest::newRow("more identifiers newer") << "1.2.0-alpha" << "1.2.0-alpha.1" << -1;
        QTest::newRow("build metadata ignored") << "1.2.3+77" << "1.2.3" << 0;
        QTest::newRow("minor decides") << "1.10.0" << "1.9.9" << 1;
        // Text that can't be read as a version ranks above one that can; two such texts are
        // compared with each other as text, as the next row shows.
        QTest::newRow("not a version: plain text") << "release-7" << "1.0.0" << 1;
        QTest::newRow("both text") << "abc" << "abd" << -1;
    }

    void compareVersionNames()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        // The leading "::" is needed: inside the class the plain name finds this test slot, which
        // hides the free function. The same holds for composeAppVersion() and windowTitleFor()
        // below.
        QCOMPARE(::compareVersionNames(a, b), expected);
        // Swapping the sides must flip the sign. Sorting relies on this, and it checks each rule
        // from both directions without doubling the table.
        QCOMPARE(::compareVersionNames(b, a), -expected);
    }

    void appVersionComparesBuildsAfterNames()
    {
        const AppVersion older(QStringLiteral("0.1.15"), 427, {}, std::nullopt, QStringLiteral("pro"));
        const AppVersion newer(QStringLiteral("0.1.15"), 428, {}, std::nullopt, QStringLiteral("pro"));
        // The names are equal, so the build numbers decide: 428 is above 427. Build 0 means there
        // is none to show, so the display leaves out "+0".
        QVERIFY(newer.isNewerThan(older));
        QVERIFY(!older.isNewerThan(newer));
        QCOMPARE(newer.display(), QStringLiteral("0.1.15+428"));
        QCOMPARE(AppVersion(QStringLiteral("1.0"), 0, {}, std::nullopt, {}).display(), QStringLiteral("1.0"));
    }

    void composeAppVersion_data()
    {
        QTest::addColumn<QString>("buildName");
        QTest::addColumn<QString>("buildNumber");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("builtAt");
        QTest::addColumn<QString>("platformVersion");
        QTest::addColumn<QString>("platformBuild");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("expectedChannel");
        QTest::addColumn<bool>("hasBuiltAt");
        QTest::newRow("build-time values") << " 0.1.15 " << "428" << "pro" << "2026-11-13T02:42:27Z" << "9" << "1" << "0.1.15+428" << "pro" << true;
        // The platform's values step in where the build's are empty. A channel of blanks counts as
        // empty too, and falls back to "pro".
        QTest::newRow("platform fills empty values") << "" << "" << " " << "" << "2.0.0" << "12" << "2.0.0+12" << "pro" << false;
        // "x12" isn't a number and the platform offers none, so the display has no build part.
        // "yesterday" can't be parsed as a time, so the build time stays unset instead of being
        // made up.
        QTest::newRow("build not a number") << "1.0.0" << "x12" << "beta" << "yesterday" << "" << "" << "1.0.0" << "beta" << false;
    }

    void composeAppVersion()
    {
        QFETCH(QString, buildName);
        QFETCH(QString, buildNumber);
        QFETCH(QString, channel);
        QFETCH(QString, builtAt);
        QFETCH(QString, platformVersion);
        QFETCH(QString, platformBuild);
        QFETCH(QString, display);
        QFETCH(QString, expectedChannel);
        QFETCH(bool, hasBuiltAt);
        const BuildSettings settings{buildName, buildNumber, channel, QStringLiteral(" e04d4e7 "), builtAt};
        // The platform's build comes before its version here. Both are strings, so the compiler
        // won't notice if they are swapped.
        const AppVersion v = ::composeAppVersion(settings, platformBuild, platformVersion);
        QCOMPARE(v.display(), display);
        QCOMPARE(v.channel(), expectedChannel);
        QCOMPARE(v.commit(), QStringLiteral("e04d4e7"));
        QCOMPARE(v.builtAt().has_value(), hasBuiltAt);
        if (hasBuiltAt)
            QCOMPARE(v.builtAt()->timeSpec(), Qt::UTC);
    }

    void buildSettingsComeFromTheBuild()
    {
        const auto settings = BuildSettings::current();
        QCOMPARE(settings.versionName, QStringLiteral(LETTRA_VERSION_NAME));
        QVERIFY(!settings.buildNumber.isEmpty());
    }

    void windowTitleFor_data()
    {
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("title");
        QTest::newRow("name, version and build") << 428 << "0.1.15" << "Tavrin Mail Pro v0.1.15+428";
        QTest::newRow("build 0 has no +0") << 0 << "0.1.15" << "Tavrin Mail Pro v0.1.15";
        // The build number depends on the version: with a blank version, 428 is left out as well,
        // so the title never ends in a lone "+428".
        QTest::newRow("empty version: name alone") << 428 << "  " << "Tavrin Mail Pro";
    }

    void windowTitleFor()
    {
        QFETCH(int, build);
        QFETCH(QString, version);
        QFETCH(QString, title);
        QCOMPARE(::windowTitleFor(QStringLiteral("Tavrin Mail Pro"), build, version), title);
    }

    void brandTakesTheExtensionsName()
    {
        AppExtensionRegistry empty;
        QCOMPARE(AppBrand::windowName(empty), QStringLiteral("Tavrin Mail"));
        AppExtensionRegistry blank;
        // A name of blanks counts as no name, so the window falls back to the default just as with
        // an empty registry.
        blank.registerAll({std::make_shared<NamedExtension>(QStringLiteral("  "))});
        QCOMPARE(AppBrand::windowName(blank), QStringLiteral("Tavrin Mail"));
        AppExtensionRegistry named;
        named.registerAll({std::make_shared<NamedExtension>(QStringLiteral("Tavrin Mail Pro"))});
        QCOMPARE(AppBrand::windowName(named), QStringLiteral("Tavrin Mail Pro"));
        QCOMPARE(AppBrand::extensionName(named).value(), QStringLiteral("Tavrin Mail Pro"));
    }

    // --- theme -------------------------------------------------------------------------------

    void instanceNextIndex_data()
    {
        // The next index is the least used of the eight, and the lowest one on a tie. With 0 used
        // twice and 1 to 7 once, that is 1. Indexes outside the range are wrapped first: -1 takes
        // up 7, and 8 takes up 0, so {8, 1} leaves 2 as the lowest free one.
        QTest::addColumn<QList<int>>("inUse");
        QTest::addColumn<int>("next");
        QTest::newRow("nothing in use") << QList<int>{} << 0;
        QTest::newRow("all once and 0 twice") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 0} << 1;
        QTest::newRow("-1 counts as 7") << QList<int>{-1} << 0;
        QTest::newRow("-1 and 0..6 leave none") << QList<int>{-1, 0, 1, 2, 3, 4, 5, 6} << 0;
        QTest::newRow("wraps modulo 8") << QList<int>{8, 1} << 2;
    }

    void instanceNextIndex()
    {
        QFETCH(QList<int>, inUse);
        QFETCH(int, next);
        QCOMPARE(InstanceColors::nextIndex(inUse), next);
    }

    void instanceInitial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("blanks only") << "   " << "?";
        QTest::newRow("lower-case word") << " work" << "W";
        // The accent is a separate code point after the letter. Taking just the first QChar would
        // lose it, so the initial is the whole visible character, two QChars here, in upper case.
        QTest::newRow("letter with combining accent") << QStringLiteral("e\u0301cole") << QStringLiteral("E\u0301");
        QTest::newRow("Chinese") << QStringLiteral("公司") << QStringLiteral("公");
    }

    void instanceInitial()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(InstanceColors::initial(name), initial);
    }

    void instanceColourWrapsNegativeIndexes()
    {
        // In C++, -1 % 8 is -1, which would reach outside the table, so negative indexes need
        // their own wrap. -1 gives the eighth colour, and 8 is back at the first.
        QCOMPARE(InstanceColors::at(-1), QColor::fromRgba(0xFFDB2777));
        QCOMPARE(InstanceColors::at(8), QColor::fromRgba(0xFF2F6FED));
    }

    void avatarIndex()
    {
        // FNV-1a of "a": 0xE40C292C = 3826002220; mod 12 = 4.
        QCOMPARE(AvatarColors::indexOf(QStringLiteral("a")), 4);
        // Blanks around the address and the case of its letters are dropped before hashing, so one
        // sender keeps one colour however a message spells the address.
        QCOMPARE(AvatarColors::indexOf(QStringLiteral("  Bob@Example.COM ")), AvatarColors::indexOf(QStringLiteral("bob@example.com")));
        QCOMPARE(AvatarColors::of(QStringLiteral("a")), QColor::fromRgba(0xFFB91C1C));
    }

    void clampListWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("result");
        // The largest width follows from the space available, but itself stays between 320 and
        // 480. That keeps it from falling below the smallest width: with 700 available it would,
        // so it is raised to 320 and the wished 400 becomes 320.
        QTest::newRow("fits, largest 474") << 400.0 << 900.0 << 400.0;
        QTest::newRow("largest bottoms at 320") << 400.0 << 700.0 << 320.0;
        QTest::newRow("largest tops at 480") << 500.0 << 2000.0 << 480.0;
        QTest::newRow("below 320") << 200.0 << 2000.0 << 320.0;
    }

    void clampListWidth()
    {
        QFETCH(double, width);
        QFETCH(double, available);
        QFETCH(double, result);
        QCOMPARE(Breakpoints::clampListWidth(width, available), result);
    }

    void breakpoints()
    {
        // Panes begin at exactly 1024, and compact layout ends just before 600. The 1023.5 makes
        // sure that a fractional width isn't rounded up into the wider layout.
        QVERIFY(Breakpoints::panesOf(1024));
        QVERIFY(!Breakpoints::panesOf(1023.5));
        QVERIFY(!Breakpoints::compactOf(600));
        QVERIFY(Breakpoints::compactOf(599));
    }

    void appThemeRolesFollowBrightness()
    {
        const ThemeData light = AppTheme::light();
        const ThemeData dark = AppTheme::dark();
        QCOMPARE(light.brightness(), Brightness::light);
        QCOMPARE(dark.brightness(), Brightness::dark);
        // The cast relies on the roles being numbered from 0 without gaps up to colorRoleCount. A
        // role added without a colour in either theme fails here under its own name.
        for (int i = 0; i < colorRoleCount; ++i) {
            QVERIFY2(light.color(ColorRole(i)).isValid(), qPrintable(colorRoleName(ColorRole(i))));
            QVERIFY2(dark.color(ColorRole(i)).isValid(), qPrintable(colorRoleName(ColorRole(i))));
        }
        // Tone runs from 0 for black to 100 for white, so differences of 40 and 60 are large
        // shares of the whole range.
        auto tone = [](const ThemeData &t, ColorRole r) { return TonalPalette::toneOf(t.color(r)); };
        // Readable pairs: text roles sit far from their backgrounds in tone.
        QVERIFY(std::abs(tone(light, ColorRole::onPrimary) - tone(light, ColorRole::primary)) > 40);
        QVERIFY(std::abs(tone(dark, ColorRole::onSurface) - tone(dark, ColorRole::surface)) > 60);
        QVERIFY(tone(light, ColorRole::surface) > tone(dark, ColorRole::surface));
        // The primary keeps the seed's hue; the error role is a red.
        QVERIFY(std::abs(TonalPalette::hueOf(light.color(ColorRole::primary)) - TonalPalette::hueOf(QColor::fromRgba(AppTheme::seed))) < 3);
        const QColor error = light.color(ColorRole::error);
        QVERIFY(error.red() > error.green() && error.red() > error.blue());
        QCOMPARE(light.components().cardRadius, 12.0);
        QCOMPARE(light.components().inputRadius, 8.0);
    }

    void tonalPaletteToneIsLightness()
    {
        const TonalPalette palette(270.0, 40.0);
        // Reading the tone back from the colour must give what was asked for, to within 1. At the
        // two ends the result is exact: pure black and pure white.
        for (double t : {10.0, 40.0, 80.0, 95.0})
            QVERIFY(std::abs(TonalPalette::toneOf(palette.tone(t)) - t) < 1.0);
        QCOMPARE(palette.tone(0), QColor(0, 0, 0));
        QCOMPARE(palette.tone(100), QColor(255, 255, 255));
    }

    // --- localisation and defaults ------------------------------------------------------------

    void catalogueHasBothLanguagesForEveryKey()
    {
        const auto &entries = AppLocalizations::entries();
        QVERIFY(!entries.isEmpty());
        const auto &en = lookupAppLocalizations(QStringLiteral("en"));
        const auto &zh = lookupAppLocalizations(QStringLiteral("zh"));
        QSet<QString> keys;
        // Matches the numbered places such as "%1" that arguments are put into. A translation with
        // fewer of them would silently lose an argument, so the counts must agree between the
        // languages; which numbers are used isn't compared.
        static const QRegularExpression place(QStringLiteral("%\\d"));
        for (const auto &entry : entries) {
            QVERIFY2(!keys.contains(entry.key), qPrintable(entry.key));
            keys.insert(entry.key);
            QVERIFY2(!entry.en.trimmed().isEmpty(), qPrintable(entry.key));
            QVERIFY2(!entry.zh.trimmed().isEmpty(), qPrintable(entry.key));
            QCOMPARE(entry.en.count(place), entry.zh.count(place));
            QCOMPARE(en.text(entry.key), entry.en);
            QCOMPARE(zh.text(entry.key), entry.zh);
        }
        QCOMPARE(en.selectionDeleteConfirm(3), QStringLiteral("Delete the 3 selected messages? This cannot be undone."));
        QCOMPARE(zh.selectionDeleteConfirm(3), QStringLiteral("删除选中的 3 封邮件？此操作不可恢复。"));
        // The subject itself contains "%1". It has to come out untouched: filling places again in
        // text that already holds the argument would damage it.
        QCOMPARE(zh.replySubject(QStringLiteral("100%1 sure")), QStringLiteral("答复 100%1 sure"));
        QCOMPARE(en.replySubject(QStringLiteral("Hi")), QStringLiteral("Re: Hi"));
        QCOMPARE(zh.wrote(), QStringLiteral("写道："));
        QCOMPARE(zh.aiApiFormatOpenai(), QStringLiteral("OpenAI 兼容"));
        QVERIFY(zh.isChinese());
        QVERIFY(!en.isChinese());
    }

    void lookupFollowsTheLanguageCode()
    {
        // Just the language part decides; script and region are ignored, and both "-" and "_"
        // separate them. The lookup throws for an unsupported language, so callers should go
        // through isSupported() or resolve() first.
        QCOMPARE(lookupAppLocalizations(QStringLiteral("zh-Hant-TW")).localeName(), QStringLiteral("zh"));
        QCOMPARE(lookupAppLocalizations(QStringLiteral("en_GB")).localeName(), QStringLiteral("en"));
        QVERIFY_THROWS_EXCEPTION(StateError, lookupAppLocalizations(QStringLiteral("fr")));
        QVERIFY(AppLanguage::isSupported(QStringLiteral("zh-CN")));
        QVERIFY(!AppLanguage::isSupported(QStringLiteral("fr-FR")));
        // "iw" is the older code for Hebrew and is turned into today's "he", so both spellings
        // compare as one language.
        QCOMPARE(AppLanguage::languageCodeOf(QStringLiteral("iw-IL")), QStringLiteral("he"));
    }

    void languageChoice_data()
    {
        QTest::addColumn<QString>("chosen"); // empty: follow the system
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("language");
        QTest::newRow("French system, no choice: English") << "" << QStringList{"fr-FR", "fr"} << "en";
        QTest::newRow("Chinese system") << "" << QStringList{"zh-Hans-CN"} << "zh";
        // The system list is in order of preference: German isn't supported and is skipped, then
        // "zh-TW" matches before "en-US" is reached.
        QTest::newRow("first supported system language") << "" << QStringList{"de-DE", "zh-TW", "en-US"} << "zh";
        QTest::newRow("choice wins over system") << "en" << QStringList{"zh-CN"} << "en";
        QTest::newRow("Chinese chosen") << "zh" << QStringList{"fr-FR"} << "zh";
        // Once a choice is given, the system list no longer counts. An unsupported choice
        // therefore gives English, even though the system's Chinese would be available.
        QTest::newRow("unsupported choice: English") << "fr" << QStringList{"zh-CN"} << "en";
    }

    void languageChoice()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, system);
        QFETCH(QString, language);
        const std::optional<QString> choice = chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
        QCOMPARE(AppLanguage::resolve(choice, system), language);
    }

    void nearestPollChoice_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<qint64>("seconds");
        // 150 s lies 30 s from both 120 and 180, and the shorter wins. Values beyond the ends go
        // to the nearest end.
        QTest::newRow("tie 150 s takes the shorter") << qint64(150'000) << qint64(120);
        QTest::newRow("0 gives 60") << qint64(0) << qint64(60);
        QTest::newRow("10000 s gives 3600") << qint64(10'000'000) << qint64(3600);
        QTest::newRow("exact choice") << qint64(900'000) << qint64(900);
        // One millisecond past the middle already tips to 180. Rounding to whole seconds before
        // comparing would make this a tie again and give 120.
        QTest::newRow("just past the tie") << qint64(150'001) << qint64(180);
    }

    void nearestPollChoice()
    {
        QFETCH(qint64, ms);
        QFETCH(qint64, seconds);
        QCOMPARE(AppDefaults::nearestPollChoice(std::chrono::milliseconds(ms)).count(), seconds);
    }

    void sessionExpiry()
    {
        // The test and the estimate read the same fake clock, so the expiry can be compared
        // exactly; with real time the two readings would differ.
        FakeClock clock;
        const QDateTime now = clock.nowUtc();
        // A session is taken to last 30 days from its latest time. 25 days ago leaves 5, which
        // counts as soon; 20 days ago leaves 10, which doesn't.
        const auto soon = SessionExpiry::estimate(true, now.addDays(-25), std::nullopt, clock);
        QVERIFY(soon.expiringSoon);
        QCOMPARE(soon.expiresAt.value(), now.addDays(5));
        QVERIFY(!SessionExpiry::estimate(true, now.addDays(-20), std::nullopt, clock).expiringSoon);
        // The later of the two times counts.
        QVERIFY(!SessionExpiry::estimate(true, now.addDays(-25), now.addDays(-1), clock).expiringSoon);
        // With the first argument false, or with no time known, nothing can be estimated, and the
        // result equals a default one instead of carrying a guessed date.
        QCOMPARE(SessionExpiry::estimate(false, now, now, clock), SessionExpiry{});
        QCOMPARE(SessionExpiry::estimate(true, std::nullopt, std::nullopt, clock), SessionExpiry{});
    }

    void promoIsHiddenInThisBuild()
    {
        QVERIFY(!PromoConfig::current().visibleFor(QStringLiteral("zh")));
        // The link is padded with blanks, which must not hide the promotion. The last text is
        // blank and belongs to the English set, so that language stays hidden while Chinese shows.
        PromoConfig promo{QStringLiteral(" https://promo.test/x "), QStringLiteral("标题"), QStringLiteral("正文"), QStringLiteral("去看看"),
                          QStringLiteral("Title"), QStringLiteral("Body"), QStringLiteral(" ")};
        QVERIFY(promo.visibleFor(QStringLiteral("zh")));
        QVERIFY(!promo.visibleFor(QStringLiteral("en")));
        // An ftp link hides the promotion although the Chinese texts are still complete.
        promo.url = QStringLiteral("ftp://promo.test");
        QVERIFY(!promo.visibleFor(QStringLiteral("zh")));
    }

    // --- work on the thread pool -------------------------------------------------------------

    void poolRunRunsEveryIndexOnce_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("none") << qsizetype(0);
        QTest::newRow("one") << qsizetype(1);
        QTest::newRow("two") << qsizetype(2);
        QTest::newRow("more than the pool has threads") << qsizetype(200);
    }

    void poolRunRunsEveryIndexOnce()
    {
        QFETCH(qsizetype, count);
        // The vector gets its full size at once, since atomics can't be moved and it couldn't grow
        // later. The counts start at 0.
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        // The results are read right after this call, so it must not return before the last index
        // is done.
        runOnPool(count, [&](qsizetype index) { runs[size_t(index)].fetch_add(1); });
        for (qsizetype index = 0; index < count; ++index)
            QCOMPARE(runs[size_t(index)].load(), 1);

        // Used in order, each result is complete when waitFor returns.
        std::vector<int> squares(size_t(count), -1);
        {
            // The results are declared outside the block so that they outlive the run, whose work
            // writes to them by reference. They are plain ints, so waitFor() must also make the
            // worker's write visible to this thread.
            PoolRun run(count, [&](qsizetype index) { squares[size_t(index)] = int(index * index); });
            for (qsizetype index = 0; index < count; ++index) {
                run.waitFor(index);
                QCOMPARE(squares[size_t(index)], int(index * index));
            }
        }
    }

    void busyWorkPoolHoldsNeitherItsRunsNorPainting()
    {
        // Every pool thread held: the calling thread runs all the work itself, and the helpers
        // the pool starts afterwards find nothing left (and touch nothing of the finished run).
        QThreadPool *pool = workPool();
        const int threads = pool->maxThreadCount();
        QSemaphore started;
        QSemaphore release;
        for (int k = 0; k < threads; ++k) {
            pool->start([&] {
                started.release();
                release.acquire();
            });
        }
        // Waits until each blocking task is really running. Otherwise a pool thread could still be
        // free and take a share of the work, and the test would no longer show that the caller
        // copes alone.
        started.acquire(threads);
        std::vector<std::atomic<int>> runs(8);
        {
            PoolRun run(8, [&](qsizetype index) { runs[size_t(index)].fetch_add(1); });
            run.waitFor(7);
            QCOMPARE(runs[7].load(), 1);
        }
        // A second round over the same counters: together with the run above, each index ends at
        // 2.
        runOnPool(8, [&](qsizetype index) { runs[size_t(index)].fetch_add(1); });
        // Our threads all held, as by long preparations: a large fill, which Qt's raster engine
        // splits over its global pool and waits for part by part, still ends (in that pool it
        // waited for our tasks to end).
        std::atomic<bool> filled{false};
        // The fill has its own thread so that this one can give up after 30 seconds. Painting here
        // would hang the whole test if the fill had to wait for the held tasks.
        std::thread painter([&] {
            QImage image(1200, 1200, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.fillRect(image.rect(), QColor(0, 0, 0, 128));  // blended: span by span
            painter.end();
            // Half-transparent black over white gives about 127, well below 200, while an
            // unpainted pixel stays at 255. Row 1100 lies near the bottom, so the later parts of
            // the fill must be done as well.
            filled = qRed(image.pixel(600, 1100)) < 200;
        });
        const bool filledMeanwhile = QTest::qWaitFor([&] { return filled.load(); }, 30000);
        // The tasks are let go before the join: a fill stuck behind them could then still finish,
        // and the join would return. The result was stored earlier, so a fill that ends only now
        // still counts as failed. It is checked after the join, because a failing QVERIFY leaves
        // the function and destroying a joinable std::thread ends the program.
        release.release(threads);
        painter.join();
        QVERIFY(filledMeanwhile);
        // Helpers queued by the two runs start only now. Waiting for them before counting means
        // that one which wrongly repeated an index would show up as a 3.
        QVERIFY(pool->waitForDone(30000));
        for (const std::atomic<int> &count : runs)
            QCOMPARE(count.load(), 2);
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in this source file
// and not in a header; without it the class's meta-object code would be missing when linking.
LETTRA_TEST_GUILESS_MAIN(tst_appcore, TestAppCore)
#include "tst_appcore.moc"
