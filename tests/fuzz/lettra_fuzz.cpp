// lettra_fuzz: runs the reading paths (reading_fuzz_targets.h) over mutated inputs for as long as
// asked, by hand; built under ASan+UBSan (scripts/test.sh --sanitize) it is the hostile-input
// round's fuzzer.
//
//   lettra_fuzz TARGET|all [--seconds N] [--runs N] [--seed N] [--max-len BYTES] [--slow-ms N]
//               [SEED_FILE_OR_DIR...]
//
// An input that crashes is written to "lettra-fuzz-crash-TARGET.bin" in the current directory
// before the process dies; one whose result is wrong to "lettra-fuzz-finding-TARGET-N.bin"; one
// that takes longer than --slow-ms (default 1000: a window held that long is a finding too) to
// "lettra-fuzz-slow-TARGET-N.bin".
#include "reading_fuzz_targets.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Declared weak, so the program also links without a sanitizer runtime. The symbol's address is
// then null, which is why main tests it before calling.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The input being run and where it goes if the process dies on it (set before each run; the
// handlers only write what is already there).
QByteArray g_current;
// A fixed buffer that main fills before a target's first run, so the handlers need not build a
// name while the process is dying.
char g_crashPath[256] = "lettra-fuzz-crash.bin";

// Called both from the signal handler and from the sanitizer's death callback, so it keeps to
// plain open, write and close on data that is already in place. If both fire for one crash,
// O_TRUNC makes the second call write the same file afresh.
void writeCurrentInput()
{
    const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    const char *data = g_current.constData();
    qsizetype left = g_current.size();
    // write may take fewer bytes than asked, so the loop moves on by what was really written and
    // gives up on an error.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written <= 0)
            break;
        data += written;
        left -= written;
    }
    ::close(fd);
    static const char note[] = "lettra_fuzz: the input is in lettra-fuzz-crash-*.bin\n";
    (void)!::write(2, note, sizeof note - 1);
}

void onFatalSignal(int signal)
{
    writeCurrentInput();
    // With the default action back in place, raising the signal again ends the process with the
    // original signal, so the caller still sees a crash and not a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int usage()
{
    std::fprintf(stderr, "usage: lettra_fuzz TARGET|all [--seconds N] [--runs N] [--seed N] [--max-len BYTES] "
                         "[--slow-ms N] [SEED_FILE_OR_DIR...]\ntargets:");
    for (const ReadingFuzzTarget &target : readingFuzzTargets())
        std::fprintf(stderr, " %s", qPrintable(target.name));
    std::fprintf(stderr, "\n");
    // 2 marks a wrong command line, apart from the 1 that main returns for findings.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Lets the fuzzer run without a display, while a platform set in the environment still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString which = args.takeFirst();
    double seconds = 60;
    // Negative means no count was given, and the time budget ends the loop instead.
    qint64 runs = -1;
    // Differs from run to run unless --seed is given. The summary line prints it so that a round
    // can be repeated.
    quint32 seed = quint32(QDateTime::currentMSecsSinceEpoch());
    qsizetype maxLength = 64 * 1024;
    double slowMs = 1000;
    QList<QByteArray> seeds = readingFuzzSeeds();
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // An option that stands last has no value, so it drops through to the file tests and ends
        // in the usage text unless a file has that name.
        const bool hasValue = i + 1 < args.size();
        if (arg == u"--seconds" && hasValue)
            seconds = args.at(++i).toDouble();
        else if (arg == u"--runs" && hasValue)
            runs = args.at(++i).toLongLong();
        else if (arg == u"--seed" && hasValue)
            seed = args.at(++i).toUInt();
        else if (arg == u"--max-len" && hasValue)
            maxLength = args.at(++i).toLongLong();
        else if (arg == u"--slow-ms" && hasValue)
            slowMs = args.at(++i).toDouble();
        else if (QFileInfo(arg).isDir()) {
            const QDir dir(arg);
            // Sorted by name, because the order of the seeds decides what a given --seed produces.
            // Files are cut to the maximum length known so far, so --max-len takes effect on those
            // named after it.
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
                QFile file(dir.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    seeds.append(file.readAll().left(maxLength));
            }
        } else if (QFileInfo(arg).isFile()) {
            QFile file(arg);
            if (file.open(QIODevice::ReadOnly))
                seeds.append(file.readAll().left(maxLength));
        } else {
            return usage();
        }
    }
    QList<ReadingFuzzTarget> targets;
    for (const ReadingFuzzTarget &target : readingFuzzTargets()) {
        if (which == u"all" || target.name == which)
            targets.append(target);
    }
    if (targets.isEmpty())
        return usage();

    for (const int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, onFatalSignal);
    // Covers the deaths where the sanitizer ends the process itself after its report, without one
    // of the signals above.
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(writeCurrentInput);

    int findings = 0;
    int slow = 0;
    for (const ReadingFuzzTarget &target : targets) {
        std::snprintf(g_crashPath, sizeof g_crashPath, "lettra-fuzz-crash-%s.bin", qPrintable(target.name));
        // Each target starts from the same seed and a fresh pool, so it draws the same inputs
        // alone as it does under "all".
        QRandomGenerator random(seed);
        QList<QByteArray> pool = seeds;
        QElapsedTimer timer;
        timer.start();
        // The time is shared evenly: 60 seconds over 7 targets gives each about 8.6. A --runs
        // count is not shared but applies to each target in full.
        const double budgetMs = seconds * 1000.0 / double(targets.size());
        qint64 done = 0;
        double slowestMs = 0;
        while (runs >= 0 ? done < runs : double(timer.elapsed()) < budgetMs) {
            // The seeds run unchanged first, then come mutations of the pool. The splice partner
            // is taken from the seeds, not from the pool.
            const QByteArray input = done < seeds.size()
                ? seeds.at(done)
                : mutateReadingInput(pool.at(int(random.bounded(quint32(pool.size())))), seeds, random, maxLength);
            g_current = input;
            QElapsedTimer one;
            one.start();
            const QString problem = target.run(input);
            const double ms = one.nsecsElapsed() / 1e6;
            slowestMs = std::max(slowestMs, ms);
            ++done;
            if (ms > slowMs) {
                const QString path = QStringLiteral("lettra-fuzz-slow-%1-%2.bin").arg(target.name).arg(++slow);
                QFile file(path);
                if (file.open(QIODevice::WriteOnly))
                    file.write(input);
                std::printf("%s: %.0f ms on one input (in %s)\n", qPrintable(target.name), ms, qPrintable(path));
                std::fflush(stdout);
            }
            if (!problem.isEmpty()) {
                const QString path = QStringLiteral("lettra-fuzz-finding-%1-%2.bin").arg(target.name).arg(++findings);
                QFile file(path);
                if (file.open(QIODevice::WriteOnly))
                    file.write(input);
                std::printf("%s: %s (input in %s)\n", qPrintable(target.name), qPrintable(problem), qPrintable(path));
            }
            // One mutated input in four joins the pool, so later mutations build on earlier ones.
            // With 14 seeds, done is 15 after the first mutated input, the first that can join. At
            // 4000 entries a random one is replaced, which bounds memory.
            if (done > seeds.size() && random.bounded(4) == 0) {
                if (pool.size() < 4000)
                    pool.append(input);
                else
                    pool[int(random.bounded(quint32(pool.size())))] = input;
            }
        }
        std::printf("%s: %lld inputs in %.1f s (seed %u), slowest %.0f ms\n", qPrintable(target.name),
                    static_cast<long long>(done), timer.elapsed() / 1000.0, seed, slowestMs);
        std::fflush(stdout);
    }
    // Wrong results alone set the exit status; slow inputs are reported and saved.
    return findings == 0 ? 0 : 1;
}
