/*
 * Makes a repeatable search index of invented mails, together with queries that suit it.
 * ensureBenchIndex reuses the index at a path when the queries file beside it records the same
 * mail count. Otherwise it clears the old files, draws mails from a Generator with fixed seeds,
 * indexes them in batches and then derives the queries from the words the Generator counted. The
 * queries file is removed first and written last, so a build that was cut short is not taken for a
 * finished one.
 */
#include "search_corpus.h"

#include "search/search_index.h"
#include "search/search_text.h"

#include "extension/local_mail.h"
#include "platform/sqlite/sqlite_connection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cstdio>

using namespace tavrin;

namespace search_bench {

namespace {

// The position in this string is the rank used for drawing: characters at the front turn up most
// often.
const QString kIdeographs = QStringLiteral(
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经"
    "十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全"
    "表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象"
    "员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据"
    "处队南给色光门即保治北造百规热领七海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场身车"
    "例真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律叫且究观越织装影算低持音"
    "众书布复容儿须际商非验连断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精值号率族维划选标写存候毛亲"
    "快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属圆包火住调满县局照参红细引听该铁价严");

// Draws index r - 1 with a weight of 1/r by looking up a random point in the running sums. For
// size 3 the sums are 1, 1.5 and 1.83; a random 0.7 gives the target 1.28, which falls to index 1.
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
        // generateDouble stays below 1, so the target does not pass the last sum and the index is
        // in range. The size must be at least 1, as an empty list has no last sum.
        const double target = random.generateDouble() * _cumulative.last();
        return std::lower_bound(_cumulative.cbegin(), _cumulative.cend(), target) - _cumulative.cbegin();
    }

private:
    QList<double> _cumulative;
};

// Joins two to four syllables per word, with a seed of its own so that the list is the same in
// each run. A word that came up before is drawn again, so the result has exactly `size` different
// words; the loop needs a size that the syllables can supply.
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

// Draws the mails one by one, counting in how many mails each word and ideograph occurs and
// collecting ideograph sequences for queries.
class Generator {
public:
    Generator() : _words(makeVocabulary(20000)), _wordPick(_words.size()), _ideographPick(kIdeographs.size()) {}

    // Subject and body share one `seen` set, so a word counts once per mail however often it
    // occurs; the sender's name is not counted. All draws come from one random sequence, so
    // adding, removing or moving a draw changes the mails that follow.
    LocalMail next(int id)
    {
        QSet<QString> seen;
        LocalMail mail;
        mail.profileId = QStringLiteral("profile-%1").arg(id % 3);
        mail.emailId = id;
        mail.type = id % 7 == 0 ? 1 : 0;
        mail.subject = sentence(2 + _random.bounded(3), seen);
        mail.name = id % 2 ? chineseRun(2 + _random.bounded(2)) : word();
        mail.sendEmail = QStringLiteral("user%1@example.org").arg(id % 500);
        mail.toEmail = QStringLiteral("me@example.org");
        mail.mailboxEmail = QStringLiteral("me@example.org");
        const QString body = sentence(20 + _random.bounded(60), seen);
        // Every fifth mail carries HTML instead of plain text, with one more sentence in a table
        // cell, whose words are counted too.
        if (id % 5 == 0) {
            mail.content = QStringLiteral("<html><body><div><p>") + body.toHtmlEscaped() +
                           QStringLiteral("</p><table><tr><td>") + sentence(5, seen).toHtmlEscaped() +
                           QStringLiteral("</td></tr></table></div></body></html>");
        } else {
            mail.text = body;
        }
        // Mails lie one minute apart, so a higher id means a later time.
        mail.createTime = QDateTime::fromSecsSinceEpoch(1'760'000'000 + qint64(id) * 60, Qt::UTC);
        for (const QString &word : std::as_const(seen))
            _wordCounts[word] += 1;
        return mail;
    }

    // Call it after the mails are drawn: the picks below need at least one word, one ideograph and
    // one sequence. Its own seed keeps the choice of queries apart from the drawing of mails.
    QueryClasses queries() const
    {
        QRandomGenerator random(1214);
        QStringList distinctWords;
        QStringList singles;
        for (auto it = _wordCounts.cbegin(); it != _wordCounts.cend(); ++it) {
            // Generated words have at least four letters, so a key of one character is an
            // ideograph from a Chinese run.
            if (it.key().size() == 1 && isIndexIdeograph(it.key().at(0).unicode()))
                singles.append(it.key());
            else
                distinctWords.append(it.key());
        }
        // Hash order can differ between runs; without sorting, the same random numbers would pick
        // other queries.
        std::sort(distinctWords.begin(), distinctWords.end());
        std::sort(singles.begin(), singles.end());
        QList<std::pair<int, QString>> byCount;
        for (auto it = _wordCounts.cbegin(); it != _wordCounts.cend(); ++it)
            byCount.append({it.value(), it.key()});
        // Highest count first, with ties settled by the text so that the top ten are the same each
        // time.
        std::sort(byCount.begin(), byCount.end(),
                  [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
        QueryClasses classes;
        QSet<QString> frequent;
        for (int i = 0; i < 10 && i < byCount.size(); ++i) {
            frequent.insert(byCount.at(i).second);
            classes.frequent.append(byCount.at(i).second);
        }
        QStringList sequences(_sequences.cbegin(), _sequences.cend());
        std::sort(sequences.begin(), sequences.end());
        // The rounds take turns between a word, an ideograph sequence and both together. A word
        // from the top ten is skipped without a replacement, so the mix can hold fewer than 300
        // queries.
        for (int i = 0; i < 300; ++i) {
            switch (i % 3) {
            case 0: {
                const QString word = distinctWords.at(random.bounded(distinctWords.size()));
                if (!frequent.contains(word))
                    classes.mix.append(word);
                break;
            }
            case 1:
                classes.mix.append(sequences.at(random.bounded(sequences.size())));
                break;
            default:
                // The two parts are picked independently, so no single mail has to contain both.
                classes.mix.append(sequences.at(random.bounded(sequences.size())) + QLatin1Char(' ') +
                                   distinctWords.at(random.bounded(distinctWords.size())));
                break;
            }
        }
        for (int i = 0; i < 60; ++i)
            classes.singles.append(singles.at(random.bounded(singles.size())));
        return classes;
    }

private:
    QString word() { return _words.at(_wordPick.pick(_random)); }
    QChar ideograph() { return kIdeographs.at(_ideographPick.pick(_random)); }
    QString chineseRun(int length)
    {
        QString run;
        for (int i = 0; i < length; ++i)
            run += ideograph();
        return run;
    }
    // Each piece is, with equal chance, a word or a run of two to seven ideographs. A run enters
    // `seen` as single characters, not as a whole, which is what later gives the one-character
    // queries.
    QString sentence(int pieces, QSet<QString> &seen)
    {
        static const QStringList punctuation{QStringLiteral("，"), QStringLiteral("。"), QStringLiteral(" "),
                                             QStringLiteral(", "), QStringLiteral(". ")};
        QString text;
        for (int i = 0; i < pieces; ++i) {
            if (_random.bounded(2) == 0) {
                const QString w = word();
                text += w;
                seen.insert(w);
            } else {
                const QString run = chineseRun(2 + _random.bounded(6));
                text += run;
                for (QChar c : run)
                    seen.insert(QString(c));
                // The limit bounds the memory used for sequences in a large corpus.
                if (_sequences.size() < 200000) {
                    const int length = 2 + _random.bounded(2);
                    const int start = _random.bounded(int(run.size()));
                    // A sequence that would pass the end of the run is dropped: in a run of 4,
                    // length 3 from position 2 would end at 5, while from position 1 it fits.
                    if (start + length <= run.size())
                        _sequences.insert(run.mid(start, length));
                }
            }
            // A separator follows each piece; without it two neighbouring words would run together
            // into one that was never counted.
            text += punctuation.at(_random.bounded(punctuation.size()));
        }
        return text;
    }

    QRandomGenerator _random{35};
    // Must stay declared before _wordPick: members are initialised in declaration order, and the
    // pick takes the size of this list.
    QStringList _words;
    ZipfPick _wordPick;
    ZipfPick _ideographPick;
    QHash<QString, int> _wordCounts;
    QSet<QString> _sequences;
};

QString queriesPath(const QString &path)
{
    return path + QStringLiteral(".queries");
}

std::optional<QueryClasses> readQueries(const QString &path, int count)
{
    QFile file(queriesPath(path));
    if (!QFileInfo::exists(path) || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // Broken JSON gives an empty object, whose count reads as 0 and so does not match a real one.
    // Only the count is compared, so after a change to the Generator old files have to be removed
    // by hand to get a new index.
    if (object.value(QStringLiteral("mails")).toInt() != count)
        return std::nullopt;
    auto list = [&](const char *key) {
        QStringList values;
        for (const QJsonValue &value : object.value(QLatin1String(key)).toArray())
            values.append(value.toString());
        return values;
    };
    return QueryClasses{list("mix"), list("singles"), list("frequent")};
}

void writeQueries(const QString &path, int count, const QueryClasses &queries)
{
    QFile file(queriesPath(path));
    // A failed open is not reported; the current run has its queries in memory, and without the
    // file the next run builds the index again.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("mails"), count},
                                         {QStringLiteral("mix"), QJsonArray::fromStringList(queries.mix)},
                                         {QStringLiteral("singles"), QJsonArray::fromStringList(queries.singles)},
                                         {QStringLiteral("frequent"), QJsonArray::fromStringList(queries.frequent)}})
                   .toJson());
}

} // namespace

QString defaultBenchIndexPath(int count)
{
    // With the count in the name, indexes of different sizes can exist side by side.
    return QStringLiteral("/tmp/tavrin_search_bench_%1.sqlite").arg(count);
}

BenchIndex ensureBenchIndex(const QString &path, int count)
{
    BenchIndex result;
    // On reuse no mail is generated, and indexSeconds is left as it was initialised.
    if (auto queries = readQueries(path, count)) {
        result.index = SearchIndex::openNow(path);
        result.queries = *queries;
        result.reused = true;
        return result;
    }
    // The -wal and -shm files belong to the old database and have to go with it, or SQLite could
    // find a log that does not fit the new file.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    QFile::remove(queriesPath(path));
    result.index = SearchIndex::openNow(path);
    std::fprintf(stderr, "generating and indexing %d mails into %s...\n", count, qPrintable(path));
    Generator generator;
    QElapsedTimer timer;
    timer.start();
    QList<IndexEntry> batch;
    for (int id = 1; id <= count; ++id) {
        batch.append(IndexEntry::of(generator.next(id)));
        // 1200 mails are stored as two batches of 500 here and the remaining 200 after the loop.
        if (batch.size() == 500) {
            result.index->putAll(batch);
            batch.clear();
        }
        if (id % 100000 == 0)
            std::fprintf(stderr, "  %d mails, %.0f s\n", id, timer.elapsed() / 1000.0);
    }
    result.index->putAll(batch);
    // The time covers generating the mails as well as indexing them, but not the checkpoint below.
    result.indexSeconds = timer.elapsed() / 1000.0;
    // Moves the write-ahead log into the database file and cuts the log to zero length, so
    // searches do not start with a large log left from the build.
    result.index->connection().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    result.queries = generator.queries();
    writeQueries(path, count, result.queries);
    return result;
}

} // namespace search_bench
