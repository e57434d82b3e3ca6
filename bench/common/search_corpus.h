#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace tavrin {
class SearchIndex;
}

// The generated mailbox of the search benches: mixed Chinese and English mails (every fifth
// HTML only; words and ideographs drawn by Zipf's law, as in real mail a few words are in most
// mails and most words in few), spread over three profiles, one a minute.
//
// Generating and indexing a million mails takes minutes and about 2 GB, so an index is built
// once at a path and reused by later runs (and by other benches) while it holds the same count;
// the query classes drawn from the corpus are kept beside it ("<path>.queries").
namespace search_bench {

struct QueryClasses {
    QStringList mix;      // distinct words, 2–3-ideograph sequences and sequence + word, uniformly
    QStringList singles;  // single ideographs
    QStringList frequent; // the 10 terms found in most mails, most frequent first
};

struct BenchIndex {
    std::shared_ptr<tavrin::SearchIndex> index;
    QueryClasses queries;
    bool reused = false;
    double indexSeconds = 0; // time spent indexing (0 when reused)
};

// The index of `count` generated mails at `path`, built there when the file is missing or
// holds another count.
BenchIndex ensureBenchIndex(const QString &path, int count);

// "/tmp/tavrin_search_bench_<count>.sqlite": the place the benches share.
QString defaultBenchIndexPath(int count);

} // namespace search_bench
