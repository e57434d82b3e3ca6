#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QRandomGenerator;

// Every path that reads a received or pasted body, as entries that take raw bytes: the reading
// view's preparation, rendering, cutting and layout; an attached mail file; the editor's
// sanitiser and paste; the suggestion input; the reply quote. Each returns what is wrong with the
// result ("" when nothing is). A crash or a sanitizer report is the other kind of finding.
//
// tst_reading_fuzz runs them over the seeds and a few hundred mutations at every test run; the
// `lettra_fuzz` program runs them as long as wanted (built under ASan+UBSan with
// scripts/test.sh --sanitize, it is what the hostile-input rounds run).
struct ReadingFuzzTarget {
    QString name;
    QString (*run)(const QByteArray &input);
};

const QList<ReadingFuzzTarget> &readingFuzzTargets();

// The starting inputs: small hostile shapes (nests, spans, open formatting, long words, foreign
// content, CSS tricks) and ordinary newsletter pieces. `fixtureDir`, when not empty, adds the
// files in it.
QList<QByteArray> readingFuzzSeeds(const QString &fixtureDir = {});

// One mutation of `input`: bytes changed, pieces of markup inserted, a range repeated (which
// deepens nests and lengthens runs), a range cut, or a splice with another seed. Never longer
// than `maxLength`.
QByteArray mutateReadingInput(const QByteArray &input, const QList<QByteArray> &corpus, QRandomGenerator &random,
                              qsizetype maxLength);
