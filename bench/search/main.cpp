// Local search: indexing speed and index size, keystroke-to-results time per query class
// against the raw FTS5 statement, and the cost of hostile bodies.
//
// Generates mixed Chinese and English mails (every fifth HTML only; words and ideographs drawn
// by Zipf's law), indexes them through IndexEntry::of and putAll in batches of 500 and reports
// mails/s and the file size. Then, warm, times each query two ways, each the fastest of three
// runs: the screen's path (parse, search, hits built; the 300 ms pause left out) and the raw
// statement (one FTS5 query with the same MATCH, columns and snippet over the newest 200
// matches, ORDER BY rowid DESC LIMIT 200, then ordered by rank; every row read). Classes: the
// mix (sampled uniformly from the corpus's distinct words, 2–3-ideograph sequences and
// two-term queries), single ideographs, and the 10 most frequent
// terms. Reports p50/p95 per class and the queries slower than twice their raw statement.
//
// Usage: bench_search [--mails N] (default 100000) [--keep index-file]
#include "search/search_index.h"
#include "search/search_text.h"

#include "extension/local_mail.h"
#include "platform/sqlite/sqlite_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tavrin;

namespace {

const QString kIdeographs = QStringLiteral(
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经"
    "十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全"
    "表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象"
    "员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据"
    "处队南给色光门即保治北造百规热领七海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场身车"
    "例真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律叫且究观越织装影算低持音"
    "众书布复容儿须际商非验连断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精值号率族维划选标写存候毛亲"
    "快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属圆包火住调满县局照参红细引听该铁价严");

// A vocabulary with the long tail of real mail: words drawn by Zipf's law (rank r with weight
// 1/r), so a few words are in most mails and most words in few.
class ZipfPick {
public:
    explicit ZipfPick(qsizetype size)
    {
        double total = 0;
        for (qsizetype r = 1; r <= size; ++r)
            _cumulative.append(total += 1.0 / double(r));
    }
    qsizetype pick(QRandomGenerator &random) const
    {
        const double target = random.generateDouble() * _cumulative.last();
        return std::lower_bound(_cumulative.cbegin(), _cumulative.cend(), target) - _cumulative.cbegin();
    }

private:
    QList<double> _cumulative;
};

QStringList makeVocabulary(int size)
{
    static const QStringList syllables{"ka", "lo", "mi", "ne", "to", "ra", "si", "ve", "un", "pre", "con", "ter", "ment",
                                       "port", "del", "fin", "ser", "val", "tion", "ing", "er", "ship", "ex", "pro",
                                       "in", "re", "st", "or", "al", "an", "bo", "da", "gu", "he", "jo", "ku", "ly",
                                       "mo", "nu", "pi"};
    QStringList words;
    QSet<QString> seen;
    QRandomGenerator random(7);
    while (words.size() < size) {
        QString word;
        const int parts = 2 + random.bounded(3);
        for (int i = 0; i < parts; ++i)
            word += syllables.at(random.bounded(syllables.size()));
        if (!seen.contains(word)) {
            seen.insert(word);
            words.append(word);
        }
    }
    return words;
}

const QStringList &vocabulary()
{
    static const QStringList words = makeVocabulary(20000);
    return words;
}

const ZipfPick &wordPick()
{
    static const ZipfPick pick(vocabulary().size());
    return pick;
}

const ZipfPick &ideographPick()
{
    static const ZipfPick pick(kIdeographs.size());
    return pick;
}

QString pickWord(QRandomGenerator &random)
{
    return vocabulary().at(wordPick().pick(random));
}

QChar pickIdeograph(QRandomGenerator &random)
{
    return kIdeographs.at(ideographPick().pick(random));
}

struct Corpus {
    QList<LocalMail> mails;
    QHash<QString, int> wordCounts;      // English words and single ideographs, by mails containing them
    QSet<QString> ideographSequences;    // distinct 2-3 ideograph sequences seen in texts
};

QString chineseRun(QRandomGenerator &random, int length)
{
    QString run;
    for (int i = 0; i < length; ++i)
        run += pickIdeograph(random);
    return run;
}

QString sentence(QRandomGenerator &random, int pieces, Corpus &corpus, QSet<QString> &seen)
{
    static const QStringList punctuation{QStringLiteral("，"), QStringLiteral("。"), QStringLiteral(" "), QStringLiteral(", "),
                                         QStringLiteral(". ")};
    QString text;
    for (int i = 0; i < pieces; ++i) {
        if (random.bounded(2) == 0) {
            const QString word = pickWord(random);
            text += word;
            seen.insert(word);
        } else {
            const QString run = chineseRun(random, 2 + random.bounded(6));
            text += run;
            for (QChar c : run)
                seen.insert(QString(c));
            if (corpus.ideographSequences.size() < 200000) {
                const int length = 2 + random.bounded(2);
                const int start = random.bounded(int(run.size()));
                if (start + length <= run.size())
                    corpus.ideographSequences.insert(run.mid(start, length));
            }
        }
        text += punctuation.at(random.bounded(punctuation.size()));
    }
    return text;
}

Corpus makeCorpus(int count)
{
    QRandomGenerator random(35);
    Corpus corpus;
    corpus.mails.reserve(count);
    for (int id = 1; id <= count; ++id) {
        QSet<QString> seen;
        LocalMail mail;
        mail.profileId = QStringLiteral("profile-%1").arg(id % 3);
        mail.emailId = id;
        mail.type = id % 7 == 0 ? 1 : 0;
        mail.subject = sentence(random, 2 + random.bounded(3), corpus, seen);
        mail.name = id % 2 ? chineseRun(random, 2 + random.bounded(2)) : pickWord(random);
        mail.sendEmail = QStringLiteral("user%1@example.org").arg(id % 500);
        mail.toEmail = QStringLiteral("me@example.org");
        mail.mailboxEmail = QStringLiteral("me@example.org");
        const QString body = sentence(random, 20 + random.bounded(60), corpus, seen);
        if (id % 5 == 0) {
            mail.content = QStringLiteral("<html><body><div><p>") + body.toHtmlEscaped() +
                           QStringLiteral("</p><table><tr><td>") + sentence(random, 5, corpus, seen).toHtmlEscaped() +
                           QStringLiteral("</td></tr></table></div></body></html>");
        } else {
            mail.text = body;
        }
        mail.createTime = QDateTime::fromSecsSinceEpoch(1'760'000'000 + qint64(id) * 60, Qt::UTC);
        for (const QString &word : std::as_const(seen))
            corpus.wordCounts[word] += 1;
        corpus.mails.append(std::move(mail));
    }
    return corpus;
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index = std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values.at(index);
}

struct Timing {
    QString query;
    double ours = 0;
    double raw = 0;
    int hits = 0;
};

// Each path is run once to warm up, then timed three times; the fastest counts (the machine may
// be busy with other work).
Timing timeQuery(SearchIndex &index, const QString &typed)
{
    Timing timing;
    timing.query = typed;
    QElapsedTimer timer;
    auto ours = [&] {
        const SearchQuery query = SearchQuery::parse(typed);
        return int(index.search(query.match).size());
    };
    const QString match = SearchQuery::parse(typed).match;
    Statement raw = index.connection().prepare(QStringLiteral(
        "SELECT * FROM (SELECT rowid AS r, subject, sender, type, mailbox, sent_at, "
        "snippet(mail_fts, -1, '', '', '\u2026', 12), bm25(mail_fts) AS rank FROM mail_fts WHERE mail_fts MATCH ? "
        "ORDER BY rowid DESC LIMIT 200) ORDER BY rank, r DESC"));
    auto runRaw = [&] {
        raw.reset();
        raw.bindAll(match);
        int rows = 0;
        while (raw.step()) {
            for (int c = 0; c < 7; ++c)
                raw.column<std::optional<QString>>(c);
            ++rows;
        }
        return rows;
    };
    timing.hits = ours();
    runRaw();
    timing.ours = timing.raw = 1e9;
    for (int i = 0; i < 3; ++i) {
        timer.start();
        ours();
        timing.ours = std::min(timing.ours, timer.nsecsElapsed() / 1e6);
        timer.start();
        runRaw();
        timing.raw = std::min(timing.raw, timer.nsecsElapsed() / 1e6);
    }
    return timing;
}

void report(const char *name, const QList<Timing> &timings)
{
    QList<double> ours;
    QList<double> raw;
    int over = 0;
    const Timing *overWorst = nullptr; // the slowest query that took more than twice its raw statement
    QList<double> hits;
    for (const Timing &t : timings) {
        ours.append(t.ours);
        raw.append(t.raw);
        hits.append(t.hits);
        if (t.ours > 2 * t.raw) {
            ++over;
            if (!overWorst || t.ours > overWorst->ours)
                overWorst = &t;
        }
    }
    std::printf("%-18s n=%4lld  search p50 %7.2f ms  p95 %7.2f ms   raw p50 %7.2f ms  p95 %7.2f ms   over 2x raw: %d   "
                "hits p50 %.0f\n",
                name, static_cast<long long>(timings.size()), percentile(ours, 0.5), percentile(ours, 0.95),
                percentile(raw, 0.5), percentile(raw, 0.95), over, percentile(hits, 0.5));
    if (overWorst)
        std::printf("%-18s slowest of those: \"%s\" %.2f ms, raw %.2f ms, %d hits\n", "", qPrintable(overWorst->query),
                    overWorst->ours, overWorst->raw, overWorst->hits);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    const QStringList args = app.arguments();
    const qsizetype flag = args.indexOf(QStringLiteral("--mails"));
    if (flag >= 0 && flag + 1 < args.size())
        count = std::max(1, args.at(flag + 1).toInt());

    QTemporaryDir dir;
    // --keep <file> leaves the index there for a look with the sqlite3 shell.
    const qsizetype keep = args.indexOf(QStringLiteral("--keep"));
    const QString path = keep >= 0 && keep + 1 < args.size() ? args.at(keep + 1) : dir.filePath(QStringLiteral("index.sqlite"));
    auto index = SearchIndex::openNow(path);

    std::printf("generating %d mails...\n", count);
    const Corpus corpus = makeCorpus(count);

    QElapsedTimer timer;
    timer.start();
    QList<IndexEntry> batch;
    for (const LocalMail &mail : corpus.mails) {
        batch.append(IndexEntry::of(mail));
        if (batch.size() == 500) {
            index->putAll(batch);
            batch.clear();
        }
    }
    index->putAll(batch);
    const double seconds = timer.elapsed() / 1000.0;
    index->connection().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::printf("indexed %d mails in %.1f s: %.0f mails/s; index %.1f MiB\n", count, seconds, count / seconds,
                QFileInfo(path).size() / 1048576.0);

    // Query classes.
    QRandomGenerator random(1214);
    QStringList distinctWords;
    QStringList singles;
    for (auto it = corpus.wordCounts.cbegin(); it != corpus.wordCounts.cend(); ++it) {
        if (it.key().size() == 1 && isIndexIdeograph(it.key().at(0).unicode()))
            singles.append(it.key());
        else
            distinctWords.append(it.key());
    }
    std::sort(distinctWords.begin(), distinctWords.end());
    std::sort(singles.begin(), singles.end());
    QList<std::pair<int, QString>> byCount;
    for (auto it = corpus.wordCounts.cbegin(); it != corpus.wordCounts.cend(); ++it)
        byCount.append({it.value(), it.key()});
    std::sort(byCount.begin(), byCount.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QSet<QString> frequent;
    QStringList frequentTerms;
    for (int i = 0; i < 10 && i < byCount.size(); ++i) {
        frequent.insert(byCount.at(i).second);
        frequentTerms.append(byCount.at(i).second);
    }

    QStringList sequences(corpus.ideographSequences.cbegin(), corpus.ideographSequences.cend());
    std::sort(sequences.begin(), sequences.end());
    QStringList mix;
    for (int i = 0; i < 300; ++i) {
        switch (i % 3) {
        case 0: {
            const QString word = distinctWords.at(random.bounded(distinctWords.size()));
            if (!frequent.contains(word))
                mix.append(word);
            break;
        }
        case 1:
            mix.append(sequences.at(random.bounded(sequences.size())));
            break;
        default:
            mix.append(sequences.at(random.bounded(sequences.size())) + QLatin1Char(' ') +
                       distinctWords.at(random.bounded(distinctWords.size())));
            break;
        }
    }
    QStringList singleQueries;
    for (int i = 0; i < 60; ++i)
        singleQueries.append(singles.at(random.bounded(singles.size())));

    auto timeAll = [&](const QStringList &queries) {
        QList<Timing> timings;
        for (const QString &query : queries)
            timings.append(timeQuery(*index, query));
        return timings;
    };
    std::printf("keystroke to results (warm), per class:\n");
    report("mix", timeAll(mix));
    report("single ideograph", timeAll(singleQueries));
    report("10 most frequent", timeAll(frequentTerms));

    // Hostile bodies.
    auto timeEntry = [](const char *name, const LocalMail &mail) {
        QElapsedTimer clock;
        clock.start();
        const IndexEntry entry = IndexEntry::of(mail);
        std::printf("%-28s %7.1f ms (body %lld units)\n", name, clock.nsecsElapsed() / 1e6,
                    static_cast<long long>(entry.body.size()));
    };
    LocalMail hostile;
    hostile.profileId = QStringLiteral("p");
    hostile.content = QStringLiteral("<div>").repeated(20000) + QStringLiteral("deep");
    timeEntry("20,000 nested <div>", hostile);
    hostile.content = QStringLiteral("<div>").repeated(100000) + QStringLiteral("deep");
    timeEntry("100,000 nested <div>", hostile);
    hostile.content = (QStringLiteral("<div>").repeated(999) + QStringLiteral("x") + QStringLiteral("</div>").repeated(999))
                          .repeated(400);
    timeEntry("400 x 999 balanced <div>", hostile);
    hostile.content = QStringLiteral("<p>") + QStringLiteral("lorem ipsum 中文 ").repeated(50 * 1024 * 1024 / 15) +
                      QStringLiteral("</p>");
    timeEntry("50 MiB HTML body", hostile);
    hostile.content.reset();
    hostile.text = QStringLiteral("lorem ipsum 中文 ").repeated(50 * 1024 * 1024 / 15);
    timeEntry("50 MiB plain body", hostile);
    return 0;
}
