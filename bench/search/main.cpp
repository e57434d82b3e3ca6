// Local search: our search against the raw ranked FTS5 statement, per query class, at 100,000
// and 1,000,000 mails; the time from the last keystroke to the answer drawn on the search
// screen (the first hit row painted by the list, or "no matching mail" for a typed query that
// matches nothing, reported apart); indexing speed and index size; the cost of hostile bodies.
//
// The generated mailbox (bench/common/search_corpus.h) is indexed once per size into /tmp and
// reused by later runs. Each query is timed two ways in the same run, after one warm-up, the
// fastest of --runs runs (default 3; the machine may be busy with other work):
//   ours: SearchQuery::parse and SearchIndex::search (hits built, snippets and stored columns);
//         each query's first run is the search screen's: a staged search in the background, timed
//         to its first answer (every hit, the snippets of the first rows) and to all snippets;
//   raw:  the one ranked statement over all matches ("... WHERE mail_fts MATCH ? ORDER BY rank
//         LIMIT 200", joined with the map, with snippet and bm25), every row read.
// Every query's hits are also checked against that statement followed by one lookup of the
// stored columns per row: same mails, same order, same snippets, same scores to the bit.
// Classes: the mix (uniformly drawn distinct words, 2-3-ideograph sequences and sequence + word),
// single ideographs, the 10 most frequent terms, and named hard queries (common ideograph
// phrases, a common phrase with a rare word); the mix and the hard queries are also listed one
// by one at the largest size.
//
// Usage: bench_search [--mails N]... (default 100000 and 1000000) [--runs R] [--dir /tmp]
//                     [--no-first-hit] [--prepare (only build the missing indexes)]
//                     [--only mix|singles|frequent|hard|first-hit|hostile]... (those parts alone)
#include "search_corpus.h"

#include "search/search_index.h"
#include "search/search_text.h"
#include "search/ui/search_screen.h"

#include "extension/local_mail.h"
#include "platform/sqlite/sqlite_connection.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QAbstractItemDelegate>
#include <QListView>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace tavrin;

namespace {

int gRuns = 3;

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index = std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values.at(index);
}

const QString kRawStatement = QStringLiteral(
    "SELECT m.profile_id AS profile_id, m.email_id AS email_id,        m.rowid_ AS rowid_,        "
    "snippet(mail_fts, -1, '', '', '\u2026', 12) AS snip,        bm25(mail_fts) AS rank FROM mail_fts JOIN "
    "mail_index_map m ON m.rowid_ = mail_fts.rowid WHERE mail_fts MATCH ? ORDER BY rank LIMIT ?");

// The hits as the ranked statement and one lookup per row give them.
QList<SearchHit> referenceHits(SqliteConnection &db, const QString &match)
{
    QList<SearchHit> hits;
    Statement raw = db.prepare(kRawStatement);
    raw.bindAll(match, SearchIndex::kMaxHits);
    Statement meta = db.prepare(QStringLiteral("SELECT subject, sender, type, mailbox, sent_at FROM mail_fts WHERE rowid = ?"));
    while (raw.step()) {
        SearchHit hit;
        hit.profileId = raw.column<QString>(0);
        hit.emailId = raw.column<qint64>(1);
        hit.snippet = flattenForDisplay(raw.column<std::optional<QString>>(3).value_or(QString()));
        hit.rank = raw.column<double>(4);
        meta.reset();
        meta.bindAll(raw.column<qint64>(2));
        if (meta.step()) {
            auto text = [&](int c) { return meta.column<std::optional<QString>>(c).value_or(QString()); };
            hit.subject = flattenForDisplay(text(0));
            hit.sender = flattenForDisplay(text(1));
            bool ok = false;
            const int type = text(2).trimmed().toInt(&ok);
            hit.type = ok ? type : 0;
            hit.mailbox = text(3);
            hit.sentAt = parseIndexTime(text(4));
        }
        hits.append(hit);
    }
    return hits;
}

struct Timing {
    QString query;
    double ours = 0;
    double first = 0;    // ours, the query's first run as the search screen runs it (once): to its first answer,
    double complete = 0; // the hits with the snippets of the rows a window shows first; then to all snippets
    double raw = 0;
    int hits = 0;
    bool identical = false;
};

Timing timeQuery(SearchIndex &index, SqliteConnection &rawDb, const QString &typed)
{
    Timing timing;
    timing.query = typed;
    const QString match = SearchQuery::parse(typed).match;
    QElapsedTimer timer;
    auto ours = [&] { return index.search(SearchQuery::parse(typed).match); };
    Statement raw = rawDb.prepare(kRawStatement);
    auto runRaw = [&] {
        raw.reset();
        raw.bindAll(match, SearchIndex::kMaxHits);
        int rows = 0;
        while (raw.step()) {
            for (int c = 0; c < 5; ++c)
                raw.column<std::optional<QString>>(c);
            ++rows;
        }
        return rows;
    };
    timer.start();
    StagedSearch staged = index.searchInStages(SearchQuery::parse(typed).match, std::make_shared<SearchStop>(),
                                                     SearchScreen::kSnippetsFirst);
    staged.first.waitForFinished();
    timing.first = timer.nsecsElapsed() / 1e6;
    const QList<SearchHit> found = staged.complete.result().hits;
    timing.complete = timer.nsecsElapsed() / 1e6;
    timing.hits = int(found.size());
    timing.identical = found == referenceHits(rawDb, match);
    runRaw();
    timing.ours = timing.raw = 1e9;
    for (int i = 0; i < gRuns; ++i) {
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
    QList<double> first;
    QList<double> complete;
    QList<double> raw;
    QList<double> hits;
    int identical = 0;
    for (const Timing &t : timings) {
        ours.append(t.ours);
        first.append(t.first);
        complete.append(t.complete);
        raw.append(t.raw);
        hits.append(t.hits);
        identical += t.identical ? 1 : 0;
    }
    const double oursP95 = percentile(ours, 0.95);
    const double rawP95 = percentile(raw, 0.95);
    std::printf("  %-18s n=%4lld  ours p50 %7.2f  p95 %7.2f ms   raw p50 %7.2f  p95 %7.2f ms   p95 %.2fx raw   "
                "hits p50 %.0f   identical %d/%lld\n",
                name, static_cast<long long>(timings.size()), percentile(ours, 0.5), oursP95, percentile(raw, 0.5),
                rawP95, rawP95 > 0 ? oursP95 / rawP95 : 0.0, percentile(hits, 0.5), identical,
                static_cast<long long>(timings.size()));
    // The best of the runs above hides what a query costs when it is new, which is how the
    // search screen meets every query it runs.
    std::printf("  %-18s ours, each query's first run: p50 %7.2f  p95 %7.2f ms to the screen's answer (the first %d "
                "snippets), p50 %7.2f  p95 %7.2f ms to all snippets\n",
                "", percentile(first, 0.5), percentile(first, 0.95), SearchScreen::kSnippetsFirst,
                percentile(complete, 0.5), percentile(complete, 0.95));
    for (const Timing &t : timings)
        if (!t.identical)
            std::printf("    NOT IDENTICAL: \"%s\"\n", qPrintable(t.query));
    std::fflush(stdout);
}

void listQueries(const char *name, QList<Timing> timings, int count)
{
    std::sort(timings.begin(), timings.end(), [](const Timing &a, const Timing &b) { return a.raw > b.raw; });
    std::printf("  %s, one by one (slowest raw first%s):\n", name, count < timings.size() ? ", the slowest only" : "");
    for (int i = 0; i < std::min<int>(count, int(timings.size())); ++i) {
        const Timing &t = timings.at(i);
        std::printf("    %-28s ours %8.2f ms   raw %8.2f ms   %.2fx   %d hits\n", qPrintable(QLatin1Char('"') + t.query + QLatin1Char('"')),
                    t.ours, t.raw, t.raw > 0 ? t.ours / t.raw : 0.0, t.hits);
    }
    std::fflush(stdout);
}

void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes when the answer is first drawn: the first hit row painted by the list's delegate (a
// paint of the list before its rows are laid out draws none, so the list's own paint event is
// not enough), or the "no matching mail" hint (a query may match nothing: a sequence and a word
// drawn apart seldom meet in one mail). Which of the two was drawn is kept. The list's first
// paint event is noted too, to show how far it may come before the first row.
class FirstPaint : public QAbstractItemDelegate {
public:
    FirstPaint(QListView *list, QWidget *noHits) : _list(list), _noHits(noHits), _inner(list->itemDelegate())
    {
        list->setItemDelegate(this);
        list->viewport()->installEventFilter(this);
        // The answer reaching the list: what the UI thread does from there to the first row.
        QObject::connect(list->model(), &QAbstractItemModel::modelReset, this, [this] {
            if (_at < 0 && _resetAt < 0 && _list->model()->rowCount() > 0)
                _resetAt = clock.nsecsElapsed();
        });
        if (noHits)
            noHits->installEventFilter(this);
    }
    ~FirstPaint() override
    {
        if (_list->itemDelegate() == this)
            _list->setItemDelegate(_inner);
    }
    void arm()
    {
        _at = -1;
        _listPainted = -1;
        _resetAt = -1;
    }
    qint64 resetAt() const { return _resetAt; }
    qint64 at() const { return _at; }
    qint64 listPainted() const { return _listPainted; }
    bool drewHits() const { return _drewHits; }
    QElapsedTimer clock;
    std::function<void()> drawn; // called once when the answer is first drawn

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        _inner->paint(painter, option, index);
        if (_at < 0)
            const_cast<FirstPaint *>(this)->noteDrawn(true);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return _inner->sizeHint(option, index);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && _at < 0) {
            if (watched == _list->viewport() && _list->model()->rowCount() > 0 && _listPainted < 0)
                _listPainted = clock.nsecsElapsed();
            else if (watched == _noHits)
                noteDrawn(false);
        }
        return QAbstractItemDelegate::eventFilter(watched, event);
    }

private:
    void noteDrawn(bool hits)
    {
        _at = clock.nsecsElapsed();
        _drewHits = hits;
        if (drawn)
            drawn();
    }

    QListView *_list;
    QWidget *_noHits;
    QAbstractItemDelegate *_inner;
    qint64 _at = -1;
    qint64 _listPainted = -1;
    qint64 _resetAt = -1;
    bool _drewHits = false;
};

// The search screen over the index, shown offscreen: each query typed letter by letter (a real
// key event or input-method commit each, 80 ms apart), then the time from the last key to the first paint of the
// answer: the hits, or "no matching mail" for a query that matches nothing (counted apart).
void firstHit(const std::shared_ptr<SearchIndex> &index, const QStringList &queries, int mails)
{
    SearchScreen::Options options;
    options.ensureOpen = [index]() -> QCoro::Task<std::shared_ptr<SearchIndex>> { co_return index; };
    options.push = [](const QString &) {};
    SearchScreen screen(options);
    screen.resize(900, 700);
    screen.show();
    runEventsFor(200);
    FirstPaint paint(screen.hitList(), screen.findChild<QWidget *>(QStringLiteral("searchNoHits")));
    paint.clock.start();
    QList<double> times;     // every answer
    QList<double> hitTimes;  // answers with hits
    QList<double> listTimes; // the same, to the list's first paint event
    QList<double> uiTimes;   // the same, from the hits reaching the list (model reset) to the first row drawn
    QStringList unanswered;
    for (const QString &query : queries) {
        screen.field()->setFocus();
        screen.field()->selectAll();
        QTest::keyClick(screen.field(), Qt::Key_Backspace);
        runEventsFor(400);
        for (int i = 0; i < query.size(); ++i) {
            if (i + 1 == query.size())
                paint.arm();
            const QChar letter = query.at(i);
            if (letter.unicode() < 128) {
                QTest::keyClicks(screen.field(), QString(letter));
            } else {
                // Chinese arrives as an input method's commit, as from a real one.
                QInputMethodEvent typed;
                typed.setCommitString(QString(letter));
                QCoreApplication::sendEvent(screen.field(), &typed);
            }
            if (i + 1 < query.size())
                runEventsFor(80);
        }
        const qint64 last = paint.clock.nsecsElapsed();
        // One event loop until the answer is drawn: the harness wakes the UI thread for nothing
        // else meanwhile.
        if (paint.at() < 0) {
            QEventLoop loop;
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            paint.drawn = [&loop] { loop.quit(); };
            loop.exec();
            paint.drawn = nullptr;
        }
        if (paint.at() < 0) {
            unanswered.append(query);
            continue;
        }
        const double ms = (paint.at() - last) / 1e6;
        times.append(ms);
        if (paint.drewHits()) {
            hitTimes.append(ms);
            if (paint.listPainted() >= 0)
                listTimes.append((paint.listPainted() - last) / 1e6);
            if (paint.resetAt() >= 0)
                uiTimes.append((paint.at() - paint.resetAt()) / 1e6);
        }
    }
    std::printf("  answer drawn after the last key (300 ms pause included), %d mails: n=%lld  p50 %.1f ms  "
                "p95 %.1f ms  max %.1f ms\n",
                mails, static_cast<long long>(times.size()), percentile(times, 0.5), percentile(times, 0.95),
                percentile(times, 1.0));
    std::printf("  first hit drawn after the last key, the %lld queries with hits: p50 %.1f ms  p95 %.1f ms  "
                "max %.1f ms   (%lld showed \"no matching mail\")\n",
                static_cast<long long>(hitTimes.size()), percentile(hitTimes, 0.5), percentile(hitTimes, 0.95),
                percentile(hitTimes, 1.0), static_cast<long long>(times.size() - hitTimes.size()));
    std::printf("  the hit list's first paint event after the last key (it may come before any row is laid out, "
                "drawing none): p50 %.1f ms  p95 %.1f ms\n",
                percentile(listTimes, 0.5), percentile(listTimes, 0.95));
    std::printf("  the hits reaching the list (model reset) to the first row drawn: p50 %.2f ms  p95 %.2f ms  max %.2f ms\n",
                percentile(uiTimes, 0.5), percentile(uiTimes, 0.95), percentile(uiTimes, 1.0));
    for (const QString &query : std::as_const(unanswered))
        std::printf("    NO ANSWER DRAWN within 10 s: \"%s\"\n", qPrintable(query));
    std::fflush(stdout);
}

void hostileBodies()
{
    auto timeEntry = [](const char *name, const LocalMail &mail) {
        QElapsedTimer clock;
        clock.start();
        const IndexEntry entry = IndexEntry::of(mail);
        std::printf("  %-28s %7.1f ms (body %lld units)\n", name, clock.nsecsElapsed() / 1e6,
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
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> sizes;
    QString dir = QStringLiteral("/tmp");
    bool withFirstHit = true;
    bool prepareOnly = false; // only build the indexes that are missing
    QStringList only;         // the parts to run; all when empty
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QStringLiteral("--mails") && i + 1 < args.size())
            sizes.append(std::max(1, args.at(++i).toInt()));
        else if (args.at(i) == QStringLiteral("--runs") && i + 1 < args.size())
            gRuns = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QStringLiteral("--dir") && i + 1 < args.size())
            dir = args.at(++i);
        else if (args.at(i) == QStringLiteral("--no-first-hit"))
            withFirstHit = false;
        else if (args.at(i) == QStringLiteral("--prepare"))
            prepareOnly = true;
        else if (args.at(i) == QStringLiteral("--only") && i + 1 < args.size())
            only.append(args.at(++i));
    }
    const auto wanted = [&](const char *part) { return only.isEmpty() || only.contains(QLatin1String(part)); };
    if (sizes.isEmpty())
        sizes = {100000, 1000000};

    for (int count : sizes) {
        const QString path = QDir(dir).filePath(QFileInfo(search_bench::defaultBenchIndexPath(count)).fileName());
        search_bench::BenchIndex bench = search_bench::ensureBenchIndex(path, count);
        std::printf("%d mails (%s, %.1f MiB%s)\n", count, qPrintable(path), QFileInfo(path).size() / 1048576.0,
                    bench.reused ? ", reused" : "");
        if (!bench.reused)
            std::printf("  indexed in %.1f s: %.0f mails/s\n", bench.indexSeconds, count / bench.indexSeconds);
        if (prepareOnly)
            continue;
        // As the search screen has it done while it opens.
        bench.index->prepareInBackground().waitForFinished();
        SqliteConnection rawDb(path, SqliteConnection::OpenMode::ReadOnly);
        const QStringList hard{QStringLiteral("在的是"), QStringLiteral("的是"), QStringLiteral("一是在不"),
                               QStringLiteral("在的 ") + bench.queries.mix.first(),
                               QStringLiteral("的是 ") + bench.queries.mix.at(3)};
        auto timeAll = [&](const QStringList &queries) {
            QList<Timing> timings;
            for (const QString &query : queries)
                timings.append(timeQuery(*bench.index, rawDb, query));
            return timings;
        };
        std::printf("  per class (ours: parse + search; raw: the ranked statement alone; each the best of %d runs):\n", gRuns);
        QList<Timing> mix;
        if (wanted("mix")) {
            mix = timeAll(bench.queries.mix);
            report("mix", mix);
        }
        if (wanted("singles"))
            report("single ideograph", timeAll(bench.queries.singles));
        if (wanted("frequent"))
            report("10 most frequent", timeAll(bench.queries.frequent));
        QList<Timing> named;
        if (wanted("hard")) {
            named = timeAll(hard);
            report("hard phrases", named);
        }
        if (count == sizes.last()) {
            if (!named.isEmpty())
                listQueries("hard phrases", named, int(named.size()));
            if (!mix.isEmpty())
                listQueries("mix", mix, 25);
        }
        if (withFirstHit && wanted("first-hit") && count == 100000) {
            QStringList typed = bench.queries.mix.mid(0, 30);
            typed += bench.queries.frequent;
            firstHit(bench.index, typed, count);
        }
    }
    if (wanted("hostile")) {
        std::printf("hostile bodies:\n");
        hostileBodies();
    }
    return 0;
}
