// Drives the real main window (offscreen, the host's window with the application module
// started in it) over a profile of 10,000 cached mails and reports, for each action a person
// takes, the longest stall of the event loop it causes: the longest time between two ticks of
// a 1 ms timer from the moment the action runs until the window has settled. One line each:
//   stall theme: N ms            light → dark
//   stall pack: N ms             one theme pack on, then another one
//   stall language: N ms         Chinese → English
//   stall open-2mb-mail: N ms    a mail with a 2 MB HTML body opened from the list
//   time-to-body 2mb: N ms       a 2 MB mail of 4,600 table rows clicked in the list until the
//                                start of its body is on screen
//   stall theme-with-2mb-mail: N ms
//                                light → dark while that mail is open, until its body is
//                                complete in the new colours
//   html-prepare 300k median: N ms
//                                the preparation of the 300 KB newsletter of bench_html_prepare
//                                (prepareMailBody, then renderMailBody), median of 30 rounds
//   time-to-body 300k: N ms      that newsletter clicked in the list until the start of its
//                                body is on screen, the median of 7 opens (with its share of
//                                the median above, and the median time at which the body was
//                                handed to the view: what comes before it is the worker's
//                                preparation or the page's build, whichever ends last; what
//                                comes after, the first piece's layout and paint)
//   stall open-table-draft: N ms a draft with a 300 × 5 table opened
//   stall table-typing: N ms     p95 over 50 keystrokes in a middle cell of that table
//   stall scroll-10k: N ms       the mail list scrolled from the first to the last mail; when
//                                it does not reach the last one within 120 s the line says how
//                                far it got instead, and the program ends with status 1
//   append-page 1000: N ms, 9000: M ms (M/N)
//                                one page of 50 cached rows added to a list of 1,000 and of
//                                9,000 rows (the combined list of every mailbox): from the
//                                window's growth until the list holds the rows and has laid
//                                them out, the median of 7 pages each
//   stall search-1m: N ms        the search opened from the app bar and a frequent word typed
//                                into it letter by letter over an index of 1,000,000 mails
//                                (each letter after the 300 ms pause, so every prefix is searched)
// The search index is generated once into /tmp (bench/common/search_corpus.h; a few minutes the
// first time) and shared with bench_search.
// Usage: bench_ui_actions [mail count] [--search-index path] [--search-only] [--bodies-only] [--list-only]
// (--bodies-only: the big mails' lines alone, up to the newsletter's; --list-only: the mail
// list's lines alone, scroll-10k and append-page, over a small search index.)
// Profiling one stretch: mkfifo PATH; LETTRA_BENCH_PERF_FIFO=PATH LETTRA_BENCH_PERF_AT=1000|9000|body
// perf record -g --control fifo:PATH -D -1 bench_ui_actions … (the append-page pages at 1,000 or
// 9,000 rows, or the newsletter's opens until its body shows).
#include "main.h"
#include "newsletter_corpus.h"
#include "search_corpus.h"
#include "event_loop_wait.h"
#include "offscreen_window_bench.h"

#include "app.h"
#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/secure_storage.h"
#include "core/util/process_memory.h"
#include "features/compose/table/ui/table_block.h"
#include "features/compose/ui/compose_screen.h"
#include "features/mail_detail/mail_body_renderer.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/settings/ui/settings_screen.h"
#include "features/shell/app_router.h"
#include "extension/app_extension_registry.h"
#include "features/shell/routes.h"
#include "placement_memory.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/secure_store.h"
#include "platform/ui/engine_view.h"
#include "providers/mail_list_providers.h"
#include "providers/settings_providers.h"
#include "support/fresh_home.h"
#include "search/search_index.h"
#include "search/ui/search_screen.h"
#include "ui/main_window.h"
#include "ui/screen_navigation.h"
#include "window_state_store.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kPageSize = 50;
// How often the newsletter is opened for its time to the body.
constexpr int kNewsletterOpens = 7;
const QString kProfileId = QStringLiteral("7d1c2b7e-5a51-4d7b-9d5b-2f0f3c1e9a10");

// The longest gap between two ticks of a precise 1 ms timer since the last reset.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        _tick.setTimerType(Qt::PreciseTimer);
        _tick.setInterval(1);
        connect(&_tick, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.elapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        _clock.start();
        _tick.start();
    }
    void reset()
    {
        _last = _clock.elapsed();
        _longest = 0;
    }
    qint64 longest() const { return _longest; }
    qint64 now() const { return _clock.elapsed(); }

private:
    QTimer _tick;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

// A big HTML body: about 2 MB of paragraphs, lists and a table, as newsletters and reports are.
QString twoMegabyteHtml()
{
    QString html = QStringLiteral("<html><body><h1>Quarterly report</h1>");
    int i = 0;
    while (html.size() < 2 * 1024 * 1024) {
        html += QStringLiteral("<p>Paragraph %1 of the report: <b>revenue</b> grew by %2 %, "
                               "<a href=\"https://example.com/item/%1\">details</a> and a note in "
                               "<i>italics</i> about the quarter's figures, 季度报告的说明文字。</p>")
                    .arg(i)
                    .arg(i % 17);
        if (i % 40 == 0) {
            html += QStringLiteral("<table border=\"1\">");
            for (int r = 0; r < 5; ++r)
                html += QStringLiteral("<tr><td>Row %1</td><td>%2</td><td>%3</td></tr>").arg(r).arg(i * r).arg(i + r);
            html += QStringLiteral("</table><ul><li>first point</li><li>second point</li></ul>");
        }
        ++i;
    }
    return html + QStringLiteral("</body></html>");
}

// A statement of 2 MB: one table of about 4,600 simple rows.
QString tableRowsHtml()
{
    QString html = QStringLiteral("<html><body><p>Statement of account</p><table width=\"100%\" cellpadding=\"4\" "
                                  "cellspacing=\"0\" style=\"border-collapse:collapse\">");
    for (int i = 0; html.size() < 2 * 1024 * 1024; ++i) {
        const QString cell = QStringLiteral("<td style=\"border-bottom:1px solid #dddddd;color:#333333\">");
        html += QStringLiteral("<tr>%1%2</td>%1%3</td>%1Payment received from customer %4 for invoice %5, thank "
                               "you</td>%1<a href=\"https://example.com/i/%2\">details</a></td>%1%6.%7</td></tr>")
                    .arg(cell)
                    .arg(i)
                    .arg(QStringLiteral("2026-01-%1").arg(i % 28 + 1, 2, 10, QLatin1Char('0')))
                    .arg(i * 7)
                    .arg(i * 3)
                    .arg(i * 13 % 10000)
                    .arg(i % 100, 2, 10, QLatin1Char('0'));
    }
    return html + QStringLiteral("</table></body></html>");
}

QList<MailRow> makePage(int first, int count, qint64 accountId)
{
    QList<MailRow> page;
    for (int i = first; i < first + kPageSize && i < count; ++i) {
        MailRow row;
        row.profileId = kProfileId;
        row.emailId = i + 1;
        row.accountId = accountId;
        row.mailboxEmail = QStringLiteral("me@orvale.test");
        row.sendEmail = QStringLiteral("sender%1@example.com").arg(i % 97);
        row.name = QStringLiteral("Sender %1").arg(i % 97);
        row.subject = QStringLiteral("季度报告 %1 — quarterly report with a few words").arg(i);
        row.toEmail = QStringLiteral("me@orvale.test");
        row.recipient = {Recipient{row.toEmail, QStringLiteral("Me")}};
        row.message = QStringLiteral("A short preview of the mail body for row %1").arg(i);
        row.unread = i % 5 == 0 ? 0 : 1;
        row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i * 60, Qt::UTC);
        row.starKnown = true;
        row.hasFullBody = i >= count - 3;
        if (i == count - 1) {
            // The newest mail, first in the list: the big one.
            row.subject = QStringLiteral("The big report");
            row.content = twoMegabyteHtml();
            row.text = QStringLiteral("Quarterly report");
        } else if (i == count - 2) {
            row.subject = QStringLiteral("The big statement");
            row.content = tableRowsHtml();
            row.text = QStringLiteral("Statement of account");
        } else if (i == count - 3) {
            row.subject = QStringLiteral("The weekly newsletter");
            row.content = layoutNewsletter(300 * 1024);
            row.text = QStringLiteral("Weekly");
        }
        page << row;
    }
    return page;
}

QString tableDraftContent()
{
    QString table = QStringLiteral("<table>");
    for (int r = 0; r < 300; ++r) {
        table += QStringLiteral("<tr>");
        for (int c = 0; c < 5; ++c)
            table += QStringLiteral("<td>cell %1.%2</td>").arg(r).arg(c);
        table += QStringLiteral("</tr>");
    }
    table += QStringLiteral("</table>");
    const QJsonArray ops{QJsonObject{{QStringLiteral("insert"), QStringLiteral("The figures:\n")}},
                         QJsonObject{{QStringLiteral("insert"), QJsonObject{{QStringLiteral("x-email-table"), table}}}},
                         QJsonObject{{QStringLiteral("insert"), QStringLiteral("\n")}}};
    return QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact));
}

// The profile with its cached mails, and the draft with the table; returns the draft's id.
qint64 makeDatabase(const QString &path, int count)
{
    AppDatabase db(path);
    Profile profile;
    profile.id = kProfileId;
    profile.baseUrl = QStringLiteral("http://127.0.0.1:9/api");
    profile.name = QStringLiteral("Bench");
    profile.email = QStringLiteral("me@orvale.test");
    profile.userId = 1;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    profile.createdAt = now;
    profile.lastActiveAt = now;
    syncWait(db.profileDao().upsertProfile(profile), 60000);
    for (int first = 0; first < count; first += kPageSize)
        syncWait(db.mailDao().upsertPage(makePage(first, count, 1), now), 60000);
    DraftValues draft;
    draft.profileId = kProfileId;
    draft.accountEmail = QStringLiteral("me@orvale.test");
    draft.subject = QStringLiteral("Figures with a big table");
    draft.content = tableDraftContent();
    return syncWait(db.localDao().saveDraft(std::nullopt, draft), 60000);
}

// The first visible widget of type T (named `name` if given) under `root`. Only widgets are
// walked, not the other objects they hold (a mail's document has an object for each of its
// tables): the probe runs between the window's events while a time is taken, and must cost
// next to nothing itself.
template<typename T>
T *shownIn(QWidget *root, const QString &name = {})
{
    for (QObject *child : root->children()) {
        if (!child->isWidgetType())
            continue;
        auto *widget = static_cast<QWidget *>(child);
        if (!widget->isVisible())
            continue;
        if (T *found = qobject_cast<T *>(widget); found && (name.isEmpty() || found->objectName() == name))
            return found;
        if (T *found = shownIn<T>(widget, name))
            return found;
    }
    return nullptr;
}

class Bench {
public:
    Bench(MainWindow &window) : _window(window) {}

    ProviderScope &scope() const { return *ProviderScope::of(_window.findChild<MailApp *>()); }
    void go(const QString &location) const
    {
        screenNavigationOf(scope().read(routerProvider).get()).goTo(location);
    }
    template<typename N, typename V>
    void set(const N &provider, V value) const
    {
        startDetached(scope().read(provider.notifier)->set(std::move(value)));
    }

    // Runs `action` from the event loop, waits until `done` and then `settleMs` more, and
    // returns the longest stall seen meanwhile.
    qint64 measure(const std::function<void()> &action, const std::function<bool()> &done = {}, int settleMs = 1000,
                   int idleBeforeMs = 200)
    {
        runFor(idleBeforeMs);
        _meter.reset();
        QTimer::singleShot(0, &_window, action);
        runFor(1);
        if (done && !waitUntil(done))
            std::fprintf(stderr, "  (the action did not finish within 60 s)\n");
        runFor(settleMs);
        return _meter.longest();
    }

    void report(const char *action, qint64 ms) const
    {
        std::printf("stall %s: %lld ms\n", action, (long long)ms);
        std::fflush(stdout);
    }

    MainWindow &_window;
    StallMeter _meter;
};

} // namespace

int main(int argc, char **argv)
{
    // As the client does before its first large body (the bench opens a 2 MB mail).
    configureProcessAllocator();
    QTemporaryDir home;
    const QByteArray homePath = home.path().toLocal8Bit();
    prepareOffscreenWindowBench(homePath);
    QApplication application(argc, argv);
    nameWindowBenchApplication();
    int count = 10'000;
    QString searchIndexPath = search_bench::defaultBenchIndexPath(1'000'000);
    bool searchOnly = false; // only the search (the other actions take minutes)
    bool bodiesOnly = false;
    bool listOnly = false;
    QStringList failures;    // actions that did not get where they should (exit status 1)
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QStringLiteral("--search-index") && i + 1 < argc)
            searchIndexPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QStringLiteral("--search-only"))
            searchOnly = true;
        else if (arg == QStringLiteral("--bodies-only"))
            bodiesOnly = true;
        else if (arg == QStringLiteral("--list-only"))
            listOnly = true;
        else
            count = std::max(kPageSize, arg.toInt());
    }
    // The search screen reads the million-mail index; no indexer touches it (its mails are not
    // in this cache, and a reconcile would remove them).
    const int indexedMails = listOnly ? 1'000 : 1'000'000;
    if (listOnly)
        searchIndexPath = search_bench::defaultBenchIndexPath(indexedMails);
    const search_bench::BenchIndex searchIndex = search_bench::ensureBenchIndex(searchIndexPath, indexedMails);
    AppExtensionRegistry quietRegistry;
    tavrin::SearchService::Options searchOptions;
    searchOptions.registry = &quietRegistry;
    searchOptions.openIndex = [index = searchIndex.index]() -> QCoro::Task<std::shared_ptr<tavrin::SearchIndex>> {
        co_return index;
    };
    QString frequentWord;
    for (const QString &term : searchIndex.queries.frequent)
        if (frequentWord.isEmpty() && term.size() > 2 && term.at(0).unicode() < 128)
            frequentWord = term;

    overrideSecureStorage(std::make_shared<MemorySecureStore>());
    QDir(home.path()).mkpath(QStringLiteral("Documents"));
    QElapsedTimer making;
    making.start();
    const qint64 draftId =
        makeDatabase(home.filePath(QStringLiteral("Documents/") + QString::fromLatin1(AppDatabase::fileName)), count);
    std::fprintf(stderr, "database: %d cached mails made in %.1f s\n", count, making.elapsed() / 1000.0);

    const std::unique_ptr<WindowStateStore> store = WindowStateStore::createDefault();
    PlacementMemory memory(*store);
    MainWindow window(memory, HostLanguage::English);
    window.setTrayAvailability([] { return false; });
    window.setStartMaximized(false);
    window.resize(1280, 800);
    auto *engine = new EngineView();
    window.setEngineView(engine);
    AppMainOptions startOptions;
    startOptions.search = std::move(searchOptions);
    appMain(engine, std::move(startOptions));
    if (!waitUntil([&] { return window.isVisible() && window.findChild<MailApp *>(); })) {
        std::fprintf(stderr, "the window did not show\n");
        return 1;
    }
    Bench bench(window);
    // With LETTRA_BENCH_PERF_FIFO naming perf's control fifo (perf record --control
    // fifo:PATH -D -1) and LETTRA_BENCH_PERF_AT naming a stretch (1000 or 9000: those pages of
    // append-page; body: the newsletter's opens until its body shows), perf samples it alone.
    const QByteArray perfFifo = qgetenv("LETTRA_BENCH_PERF_FIFO");
    const QByteArray perfAt = qgetenv("LETTRA_BENCH_PERF_AT");
    const auto perfControl = [&](const char *at, const char *command) {
        if (perfFifo.isEmpty() || perfAt != at)
            return;
        if (FILE *fifo = std::fopen(perfFifo.constData(), "w")) {
            std::fputs(command, fifo);
            std::fclose(fifo);
        }
    };
    const auto listRows = [&]() -> int {
        MailListScreen *list = shownIn<MailListScreen>(&window);
        return list ? list->listView()->listView()->model()->rowCount() : 0;
    };

    // The start: light, no pack, Chinese, the mail list of the profile.
    bench.set(themeModeProvider, ThemeMode::light);
    bench.set(themePackProvider, std::optional<QString>());
    bench.set(localeProvider, std::optional<QString>(QStringLiteral("zh")));
    bench.go(Routes::mailOf(kProfileId));
    if (!waitUntil([&] { return listRows() > 0; }))
        std::fprintf(stderr, "the mail list shows no rows\n");
    runFor(1500);

    if (!searchOnly) {
        if (!listOnly) {
        bench.go(Routes::mailOf(kProfileId));
        waitUntil([&] { return listRows() > 0; });
        runFor(1000);
        bench.report("open-2mb-mail", bench.measure(
                                          [&] {
                                              QAbstractItemView *rows = shownIn<MailListScreen>(&window)->listView()->listView();
                                              const QRect place = rows->visualRect(rows->model()->index(0, 0));
                                              QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
                                          },
                                          [&] { return shownIn<MailDetailScreen>(&window) != nullptr; }, 2000));

        // The big mails: a click on a row until the start of the body is painted.
        const auto bodyView = [&]() -> HtmlBodyView * {
            MailDetailScreen *detail = shownIn<MailDetailScreen>(&window);
            return detail ? shownIn<HtmlBodyView>(detail) : nullptr;
        };
        const auto bodyStartsWith = [&](const QString &marker) {
            HtmlBodyView *view = bodyView();
            if (!view)
                return false;
            int blocks = 0;
            for (QTextBlock block = view->document()->begin(); block.isValid() && blocks < 200; block = block.next(), ++blocks)
                if (block.text().contains(marker))
                    return true;
            return false;
        };
        // `handedOver`: when the view was given the prepared body (HtmlBodyView::prepared).
        const auto timeToBody = [&](int row, const QString &marker, const char *perfStretch = "",
                                    qint64 *handedOver = nullptr) -> qint64 {
            bench.go(Routes::mailOf(kProfileId));
            waitUntil([&] { return listRows() > row; });
            runFor(1000);
            QAbstractItemView *rows = shownIn<MailListScreen>(&window)->listView()->listView();
            const QRect place = rows->visualRect(rows->model()->index(row, 0));
            // The click and what it sets off run in an event loop, as in the application, so that
            // what the window leaves to its loop (deferred deletes) runs when it would there, not
            // during a later measurement.
            QElapsedTimer clock;
            QEventLoop loop;
            QTimer check;
            check.setInterval(0);
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (bodyStartsWith(marker) || clock.elapsed() >= 60000)
                    loop.quit();
            });
            QTimer::singleShot(0, &loop, [&] {
                perfControl(perfStretch, "enable\n");
                clock.start();
                QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
                if (HtmlBodyView *view = bodyView(); view && handedOver) {
                    *handedOver = -1;
                    QObject::connect(view, &HtmlBodyView::prepared, &loop, [&, handedOver] {
                        if (*handedOver < 0)
                            *handedOver = clock.elapsed();
                    });
                }
                check.start();
            });
            loop.exec();
            perfControl(perfStretch, "disable\n");
            if (!bodyStartsWith(marker)) {
                HtmlBodyView *view = bodyView();
                std::fprintf(stderr, "  (no body starting with \"%s\" within 60 s: %s)\n", qPrintable(marker),
                             view ? qPrintable(view->document()->firstBlock().text().left(60)) : "no mail view");
            }
            // ... and painted.
            if (HtmlBodyView *view = bodyView())
                view->viewport()->repaint();
            const qint64 elapsed = clock.elapsed();
            waitUntil([&] { return bodyView() && bodyView()->isComplete(); }, 120000);
            runFor(1000);
            return elapsed;
        };
        std::printf("time-to-body 2mb: %lld ms\n", (long long)timeToBody(1, QStringLiteral("Statement of account")));
        std::fflush(stdout);
        bench.report("theme-with-2mb-mail",
                     bench.measure([&] { bench.set(themeModeProvider, ThemeMode::dark); },
                                   [&] { return bodyView() && bodyView()->isComplete()
                                                && bodyView()->palette().color(QPalette::Text).lightness() > 128; }));
        bench.set(themeModeProvider, ThemeMode::light);
        runFor(1500);

        // The newsletter's preparation in this run, then its time to the body.
        std::vector<double> prepareTimes;
        const QString newsletter = layoutNewsletter(300 * 1024);
        for (int round = -1; round < 30; ++round) {
            QElapsedTimer timer;
            timer.start();
            const PreparedMailBody prepared = prepareMailBody(newsletter, QStringLiteral("https://mail.example.org/api/oss/"));
            const RenderedMailBody rendered = renderMailBody(prepared, ExternalResourcePolicy(prepared.baseUrl));
            if (round >= 0)
                prepareTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(prepareTimes.begin(), prepareTimes.end());
        const double prepareMedian = prepareTimes[prepareTimes.size() / 2];
        std::printf("html-prepare 300k median: %.1f ms\n", prepareMedian);
        // A single open varies by half between runs (what the worker threads and the window's
        // timers happen to do meanwhile): the median of several is set against the median above.
        std::vector<qint64> newsletterTimes;
        std::vector<qint64> handOvers;
        for (int open = 0; open < kNewsletterOpens; ++open) {
            qint64 handedOver = -1;
            newsletterTimes.push_back(timeToBody(2, QStringLiteral("Issue 0"), "body", &handedOver));
            handOvers.push_back(handedOver);
        }
        std::sort(newsletterTimes.begin(), newsletterTimes.end());
        std::sort(handOvers.begin(), handOvers.end());
        const qint64 newsletterTime = newsletterTimes[newsletterTimes.size() / 2];
        std::printf("time-to-body 300k: %lld ms (median of %d opens, %.1f x the median above; fastest %lld, slowest %lld;"
                    " handed over at %lld ms)\n",
                    (long long)newsletterTime, kNewsletterOpens, double(newsletterTime) / std::max(0.1, prepareMedian),
                    (long long)newsletterTimes.front(), (long long)newsletterTimes.back(),
                    (long long)handOvers[handOvers.size() / 2]);
        std::fflush(stdout);
        if (bodiesOnly)
            return 0;

        // The table is shown once its block lies in the body with its 300 rows.
        const auto tableBlock = [&]() -> MailTableBlock * {
            MailTableBlock *block = shownIn<MailTableBlock>(&window);
            return block && block->content().model().rowCount() > 150 ? block : nullptr;
        };
        bench.report("open-table-draft",
                     bench.measure([&] { bench.go(Routes::composeOf(kProfileId, ComposeLocationOptions{0, draftId, 0, {}})); },
                                   [&] { return tableBlock() != nullptr; }, 2000));

        // Typing in a middle cell: a click into it, then 50 letters, each measured on its own.
        qint64 typing = -1;
        if (MailTableBlock *block = tableBlock()) {
            QWidget *grid = block->grid();
            QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, block->cellRect(150, 2).center());
            runFor(300);
            QWidget *target = block->cellEditor(150, 2);
            if (!target)
                std::fprintf(stderr, "the click did not open the middle cell\n");
            QList<qint64> stalls;
            for (int i = 0; i < 50; ++i) {
                stalls << bench.measure(
                    [&, i] {
                        QWidget *focus = QApplication::focusWidget();
                        QTest::keyClick(focus ? focus : target ? target : grid, char('a' + i % 26));
                    },
                    {}, 60, 20);
            }
            std::sort(stalls.begin(), stalls.end());
            typing = stalls.at(std::min<qsizetype>(stalls.size() - 1, (stalls.size() * 95 + 99) / 100 - 1));
        } else {
            std::fprintf(stderr, "the table is not shown\n");
        }
        bench.report("table-typing", typing);

        // The appearance settings, where a person changes these, with the shell around them and
        // the mail and the draft opened before still alive in their branches.
        bench.go(Routes::settings);
        waitUntil([&] { return shownIn<SettingsScreen>(&window) != nullptr; });
        shownIn<SettingsScreen>(&window)->select(QStringLiteral("appearance"));
        runFor(1000);

        bench.report("theme", bench.measure([&] { bench.set(themeModeProvider, ThemeMode::dark); }));

        bench.set(themePackProvider, std::optional<QString>(QStringLiteral("qinghua")));
        runFor(1500);
        bench.report("pack", bench.measure([&] { bench.set(themePackProvider, std::optional<QString>(QStringLiteral("jiguang"))); }));

        bench.report("language", bench.measure([&] { bench.set(localeProvider, std::optional<QString>(QStringLiteral("en"))); }));

        // Back to the default look for the rest.
        bench.set(themePackProvider, std::optional<QString>());
        bench.set(themeModeProvider, ThemeMode::light);
        runFor(1500);
        }

        // Scrolling the whole list, a page-sized step at a time as a wheel or a dragged thumb does.
        bench.go(Routes::mailOf(kProfileId));
        waitUntil([&] { return listRows() > 0; });
        runFor(1000);
        qint64 scrolling = 0;
        int steps = 0;
        QElapsedTimer scrollTime;
        scrollTime.start();
        while (scrollTime.elapsed() < 120000) {
            QAbstractItemView *rows = shownIn<MailListScreen>(&window)->listView()->listView();
            QScrollBar *bar = rows->verticalScrollBar();
            if (bar->value() >= bar->maximum() && listRows() >= count)
                break;
            scrolling = std::max(scrolling, bench.measure([bar] { bar->setValue(bar->value() + bar->pageStep() * 4); }, {}, 30, 5));
            ++steps;
        }
        std::fprintf(stderr, "scrolled %d rows in %d steps\n", listRows(), steps);
        QAbstractItemView *rows = shownIn<MailListScreen>(&window)->listView()->listView();
        const bool reachedEnd = listRows() >= count && rows->verticalScrollBar()->value() >= rows->verticalScrollBar()->maximum();
        if (reachedEnd) {
            bench.report("scroll-10k", scrolling);
        } else {
            // A stall over part of the list says nothing about the whole of it.
            std::printf("stall scroll-10k: failed, the list reached row %d of %d within 120 s\n", listRows(), count);
            std::fflush(stdout);
            failures << QStringLiteral("scroll-10k");
        }
    }

    // One page added to a long list, at 1,000 and at 9,000 rows, on the combined list of every
    // mailbox (a list of its own, whose window starts at 200 again).
    if (!searchOnly && !bodiesOnly && count >= 9'100) {
        bench.go(Routes::mailOf(QStringLiteral("all")));
        waitUntil([&] { return listRows() > 0; });
        MailListView *view = shownIn<MailListScreen>(&window)->listView();
        QAbstractItemView *rows = view->listView();
        // At its top the list asks for no rows by itself while pages are measured.
        rows->scrollToTop();
        runFor(1000);
        const MailListQuery query = view->binding().query;
        // The list's own scope: the window the view's rows follow.
        ProviderScope *listScope = ProviderScope::of(view);
        // With one profile the combined list is the list scrolled above, whose window holds every
        // mail by now: its window and rows start again from the first 200.
        if (listRows() > MailListWindowController::initialRows) {
            listScope->invalidate(mailListWindowProvider(query));
            listScope->invalidate(mailListProvider(query));
            listScope->flush();
            if (!waitUntil([&] { return listRows() <= MailListWindowController::initialRows; }))
                std::fprintf(stderr, "the combined list kept %d rows\n", listRows());
            runFor(1000);
        }
        auto windowNotifier = listScope->read(mailListWindowProvider(query).notifier);
        const auto growTo = [&](int target) {
            windowNotifier->revealMore(target - windowNotifier->state());
            if (!waitUntil([&] { return rows->model()->rowCount() >= target; }))
                std::fprintf(stderr, "the list did not reach %d rows\n", target);
            runFor(500);
        };
        // From the window's growth until the rows are in the list and laid out.
        const auto appendPage = [&]() -> double {
            runFor(100);
            const int wanted = rows->model()->rowCount() + MailListWindowController::revealStep;
            QEventLoop loop;
            bool came = false;
            const auto in = QObject::connect(rows->model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
                if (rows->model()->rowCount() >= wanted) {
                    came = true;
                    loop.quit();
                }
            });
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            QElapsedTimer took;
            took.start();
            windowNotifier->revealMore(MailListWindowController::revealStep);
            loop.exec();
            rows->doItemsLayout();
            const double ms = took.nsecsElapsed() / 1e6;
            QObject::disconnect(in);
            return came ? ms : -1.0;
        };
        const auto medianOf = [&](int pages) {
            QList<double> times;
            for (int i = 0; i < pages; ++i)
                times << appendPage();
            std::sort(times.begin(), times.end());
            return times.at(times.size() / 2);
        };
        growTo(1000);
        perfControl("1000", "enable\n");
        const double at1k = medianOf(7);
        perfControl("1000", "disable\n");
        growTo(9000);
        perfControl("9000", "enable\n");
        const double at9k = medianOf(7);
        perfControl("9000", "disable\n");
        if (at1k < 0 || at9k < 0) {
            std::printf("append-page: failed, a page did not come in within 10 s (the list holds %d rows)\n",
                        rows->model()->rowCount());
            failures << QStringLiteral("append-page");
        } else {
            std::printf("append-page 1000: %.2f ms, 9000: %.2f ms (%.2fx)\n", at1k, at9k, at9k / at1k);
        }
        std::fflush(stdout);
    }

    if (listOnly)
        return failures.isEmpty() ? 0 : 1;

    // Search: the app bar's button, then the word letter by letter, each letter after the pause.
    runFor(1000);
    qint64 searching = -1;
    if (auto *action = shownIn<tavrin::SearchAction>(&window)) {
        QTest::mouseClick(action, Qt::LeftButton);
        const auto screen = [&] { return shownIn<tavrin::SearchScreen>(&window); };
        if (waitUntil([&] { return screen() && screen()->indexOpen(); })) {
            runFor(1000);
            QElapsedTimer answered;
            bench._meter.reset();
            for (QChar letter : std::as_const(frequentWord)) {
                QTest::keyClicks(screen()->field(), QString(letter));
                runFor(tavrin::SearchScreen::kDebounceMs + 50);
            }
            answered.start();
            waitUntil([&] { return screen()->body() == tavrin::SearchScreen::Body::hits; });
            std::fprintf(stderr, "\"%s\": %lld hits, the last answer %lld ms after the pause\n", qPrintable(frequentWord),
                         (long long)screen()->hits().size(), (long long)answered.elapsed());
            runFor(1000);
            searching = bench._meter.longest();
        } else {
            std::fprintf(stderr, "the search screen did not open its index\n");
        }
    } else {
        std::fprintf(stderr, "the app bar shows no search button\n");
    }
    bench.report("search-1m", searching);
    if (!failures.isEmpty()) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(failures.join(QStringLiteral(", "))));
        return 1;
    }
    return 0;
}
