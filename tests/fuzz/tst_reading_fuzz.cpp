// Every path that reads received or pasted HTML, run over hostile seeds and mutations of them
// (a fixed seed, so a run can be repeated): nothing crashes, nothing trips the sanitizers in the
// sanitizer build, and the reading view is never handed active content, a foreign link scheme or
// an image outside its resource map. Longer runs: `lettra_fuzz` (see reading_fuzz_targets.h), or
// LETTRA_FUZZ_ROUNDS / LETTRA_FUZZ_SEED here.
#include "reading_fuzz_targets.h"
#include "support/lettra_test_main.h"

#include <QRandomGenerator>
#include <QtTest>

class TestReadingFuzz : public QObject {
    Q_OBJECT

private slots:
    void mutatedInputsReadSafely_data();
    void mutatedInputsReadSafely();
};

void TestReadingFuzz::mutatedInputsReadSafely_data()
{
    QTest::addColumn<int>("target");
    for (int i = 0; i < readingFuzzTargets().size(); ++i)
        QTest::newRow(qPrintable(readingFuzzTargets().at(i).name)) << i;
}

void TestReadingFuzz::mutatedInputsReadSafely()
{
    QFETCH(int, target);
    const ReadingFuzzTarget &entry = readingFuzzTargets().at(target);
    const QList<QByteArray> seeds = readingFuzzSeeds(QStringLiteral(LETTRA_LAYOUT_FIXTURES));
    const int rounds = qEnvironmentVariableIsSet("LETTRA_FUZZ_ROUNDS") ? qEnvironmentVariableIntValue("LETTRA_FUZZ_ROUNDS")
                                                                        : 150;
    const quint32 seed = qEnvironmentVariableIsSet("LETTRA_FUZZ_SEED") ? quint32(qEnvironmentVariableIntValue("LETTRA_FUZZ_SEED"))
                                                                        : 20261216u + quint32(target);
    QRandomGenerator random(seed);
    QList<QByteArray> pool = seeds;
    for (int round = -int(seeds.size()); round < rounds; ++round) {
        const QByteArray input = round < 0 ? seeds.at(round + seeds.size())
                                           : mutateReadingInput(pool.at(int(random.bounded(quint32(pool.size())))),
                                                                seeds, random, 16 * 1024);
        const QString problem = entry.run(input);
        if (!problem.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 on input %2 (seed %3): %4")
                                 .arg(entry.name, QString::fromLatin1(input.toBase64()), QString::number(seed), problem)));
        // Mutations build on earlier ones now and then, so nests and runs grow over a run.
        if (round >= 0 && random.bounded(4) == 0)
            pool.append(input);
    }
}

LETTRA_TEST_MAIN(tst_reading_fuzz, TestReadingFuzz)
#include "tst_reading_fuzz.moc"
