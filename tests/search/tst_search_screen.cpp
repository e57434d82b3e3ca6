// The search screen offscreen on a fake clock: the 300 ms pause, Return, the idle and empty
// states, clearing, opening hits and an index that cannot open; the app-bar button and the
// extension's route.
#include "search/search_index.h"
#include "search/ui/search_screen.h"
#include "ui/addon_views.h"

#include "extension/local_mail.h"
#include "platform/async/clock.h"
#include "platform/stores/preference_backend.h"
#include "extension/ui/kit/text_styles.h"
#include "support/lettra_test_main.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QInputMethodEvent>
#include <QSemaphore>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin;

namespace {

LocalMail mailOf(qint64 id, const QString &subject, const QString &text, int type = 0)
{
    LocalMail mail;
    mail.profileId = QStringLiteral("p1");
    mail.emailId = id;
    mail.type = type;
    mail.subject = subject;
    mail.name = QStringLiteral("Ann");
    mail.sendEmail = QStringLiteral("ann@example.org");
    mail.mailboxEmail = QStringLiteral("me@example.org");
    mail.text = text;
    mail.createTime = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 - 90'000);
    return mail;
}

struct ScreenWorld {
    QTemporaryDir dir;
    FakeClock clock{1'700'000'000'000};
    std::shared_ptr<SearchIndex> index = SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
    QStringList pushed;
    std::unique_ptr<SearchScreen> screen;

    explicit ScreenWorld(bool available = true)
    {
        index->putAll({IndexEntry::of(mailOf(1, QStringLiteral("Hello there"), QStringLiteral("HELLO and hello"))),
                       IndexEntry::of(mailOf(2, QStringLiteral("我们的会议"), QStringLiteral("明天见"), 1)),
                       IndexEntry::of(mailOf(3, QStringLiteral("Invoice"), QStringLiteral("numbers")))});
        SearchScreen::Options options;
        std::shared_ptr<SearchIndex> open = available ? index : nullptr;
        options.ensureOpen = [open]() -> QCoro::Task<std::shared_ptr<SearchIndex>> { co_return open; };
        options.clock = &clock;
        options.push = [this](const QString &location) { pushed.append(location); };
        screen = std::make_unique<SearchScreen>(std::move(options));
        screen->resize(600, 500);
        screen->show();
        QTRY_VERIFY(screen->indexOpen() || screen->body() == SearchScreen::Body::unavailable);
    }
    QLineEdit *field() const { return screen->field(); }
    QString hintText(const QString &page) const
    {
        auto *label = screen->findChild<QLabel *>(page + QStringLiteral("Text"));
        return label && label->isVisible() ? label->text() : QString();
    }
};

// Holds the index's searches after their snapshot until released (the first `held` of them).
struct SearchGate {
    QSemaphore entered;
    QSemaphore open;
    std::atomic<int> held{1};
    std::atomic<QThread *> thread{nullptr};

    void attach(SearchIndex &index)
    {
        index.setSnapshotHook([this] {
            thread = QThread::currentThread();
            if (held.fetch_sub(1) > 0) {
                entered.release();
                open.tryAcquire(1, 20000);
            }
        });
    }
};

// The rows (top, bottom) that hold the typed terms' bold orange ink at or right of `fromX`,
// or (-1, -1).
std::pair<int, int> orangeRows(const QImage &image, int fromX)
{
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = fromX; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > c.blue() + 60 && c.green() > c.blue()) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

// Mails 100, 101, … of the given subject (%1: the id), each saying "the weekly numbers" one to
// five times, put into `index`: `count` hits for "weekly".
void putWeeklyNotes(SearchIndex &index, const QString &subject, int count)
{
    QList<IndexEntry> many;
    for (int id = 100; id < 100 + count; ++id)
        many.append(IndexEntry::of(mailOf(id, subject.arg(id), QStringLiteral("the weekly numbers ").repeated(1 + id % 5))));
    index.putAll(many);
}

} // namespace

class TstSearchScreen : public QObject {
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::English)); }
    void typingWaitsForThePause();
    void returnSearchesAtOnce();
    void spacesShowTheIdleHint();
    void clearCancelsThePendingSearch();
    void hitsOpenTheirMail();
    void searchRunsOffTheUiThread();
    void newerTextInterruptsTheRunningSearch();
    void profileRemovedMidSearch();
    void snippetsBelowTheFirstRowsFollow();
    void firstRowsDrawnWithTheAnswer();
    void everyRowMeasuredOnceTheSnippetsCame();
    void unavailableIndex();
    void chineseTexts();
    void actionAndRoute();
    void hitLinesKeepTheirDescenders_data();
    void hitLinesKeepTheirDescenders();
};

void TstSearchScreen::typingWaitsForThePause()
{
    ScreenWorld world;
    QCOMPARE(world.screen->body(), SearchScreen::Body::idle);
    QCOMPARE(world.hintText(QStringLiteral("searchIdle")), QStringLiteral("Type a keyword to start searching"));
    QTest::keyClicks(world.field(), QStringLiteral("hel"));
    QCOMPARE(world.screen->body(), SearchScreen::Body::progress);
    world.clock.advance(200);
    QTest::keyClicks(world.field(), QStringLiteral("lo"));
    world.clock.advance(299);
    QCOMPARE(world.screen->body(), SearchScreen::Body::progress);
    world.clock.advance(1);
    // The search runs off the UI thread; its answer arrives a moment later.
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::hits);
    QCOMPARE(world.screen->hits().size(), 1);
    QCOMPARE(world.screen->hits().first().emailId, 1);
    QVERIFY(world.screen->hitList()->isVisible());

    QTest::keyClicks(world.field(), QStringLiteral("zzz"));
    world.clock.advance(300);
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::noHits);
    QCOMPARE(world.hintText(QStringLiteral("searchNoHits")), QStringLiteral("No matching mail"));
}

void TstSearchScreen::returnSearchesAtOnce()
{
    ScreenWorld world;
    // Chinese arrives as an input method's commit, as it does from a real one.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("会议"));
    QCoreApplication::sendEvent(world.field(), &typed);
    QCOMPARE(world.screen->body(), SearchScreen::Body::progress);
    QTest::keyClick(world.field(), Qt::Key_Return);
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::hits);
    QCOMPARE(world.screen->hits().first().subject, QStringLiteral("我们的会议"));
    QCOMPARE(world.clock.pendingTimers(), 0);
}

void TstSearchScreen::spacesShowTheIdleHint()
{
    ScreenWorld world;
    QTest::keyClicks(world.field(), QStringLiteral("   "));
    world.clock.advance(300);
    QCOMPARE(world.screen->body(), SearchScreen::Body::idle);
}

void TstSearchScreen::clearCancelsThePendingSearch()
{
    ScreenWorld world;
    QVERIFY(QTest::qWaitForWindowActive(world.screen.get()));
    QTRY_VERIFY(world.field()->hasFocus());
    auto *clear = world.screen->findChild<IconButton *>(QStringLiteral("searchClear"));
    QVERIFY(clear && !clear->isVisible());
    QTest::keyClicks(world.field(), QStringLiteral("hello"));
    world.clock.advance(300);
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::hits);
    QTest::keyClicks(world.field(), QStringLiteral(" there"));
    QVERIFY(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(world.field()->text(), QString());
    QCOMPARE(world.screen->body(), SearchScreen::Body::idle);
    QVERIFY(world.field()->hasFocus());
    QVERIFY(!clear->isVisible());
    world.clock.advance(1000);
    QTest::qWait(50);
    QCOMPARE(world.screen->body(), SearchScreen::Body::idle);
    QVERIFY(world.screen->hits().isEmpty());
}

void TstSearchScreen::hitsOpenTheirMail()
{
    ScreenWorld world;
    QTest::keyClicks(world.field(), QStringLiteral("Ann"));
    world.clock.advance(300);
    QTRY_COMPARE(world.screen->hits().size(), 3);
    QListView *list = world.screen->hitList();
    int sentRow = -1;
    for (int row = 0; row < world.screen->hits().size(); ++row)
        if (world.screen->hits().at(row).emailId == 2)
            sentRow = row;
    QVERIFY(sentRow >= 0);
    const QRect rect = list->visualRect(list->model()->index(sentRow, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(world.pushed, QStringList{QStringLiteral("/mail/p1/2?folder=send")});
    // By keyboard: the received mail opens without a query.
    const int receivedRow = sentRow == 0 ? 1 : 0;
    list->setCurrentIndex(list->model()->index(receivedRow, 0));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(world.pushed.size(), 2);
    QVERIFY(world.pushed.last() == QStringLiteral("/mail/p1/1") || world.pushed.last() == QStringLiteral("/mail/p1/3"));
}

// While a search runs, the window goes on: the field takes keys, timers fire and the body shows
// progress; the search itself ran on another thread.
void TstSearchScreen::searchRunsOffTheUiThread()
{
    ScreenWorld world;
    SearchGate gate;
    gate.attach(*world.index);
    QTest::keyClicks(world.field(), QStringLiteral("hello"));
    world.clock.advance(300);
    QVERIFY(gate.entered.tryAcquire(1, 10000));
    QCOMPARE(world.screen->body(), SearchScreen::Body::progress);
    bool fired = false;
    QTimer::singleShot(5, [&] { fired = true; });
    QTRY_VERIFY(fired);
    QTest::keyClick(world.field(), Qt::Key_Space);
    QTest::keyClick(world.field(), Qt::Key_Backspace);
    QCOMPARE(world.field()->text(), QStringLiteral("hello"));
    QCOMPARE(world.screen->body(), SearchScreen::Body::progress);
    gate.open.release();
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::hits);
    QCOMPARE(world.screen->hits().first().emailId, 1);
    QVERIFY(gate.thread.load() && gate.thread.load() != QThread::currentThread());
}

// A newer text stops the search still running for an older one (its statements are interrupted)
// and only the newer text's hits are ever shown.
void TstSearchScreen::newerTextInterruptsTheRunningSearch()
{
    ScreenWorld world;
    // Enough matching mail that the older search is still inside its statements when stopped.
    QList<IndexEntry> many;
    for (int id = 100; id < 2100; ++id)
        many.append(IndexEntry::of(mailOf(id, QStringLiteral("Ann's weekly notes"), QStringLiteral("numbers later"))));
    world.index->putAll(many);
    world.index->setRowsPerRange(250);
    SearchGate gate;
    gate.attach(*world.index);
    QList<int> shown;
    connect(world.screen->hitList()->model(), &QAbstractItemModel::modelReset, world.screen.get(),
            [&] { shown.append(int(world.screen->hits().size())); });
    QTest::keyClicks(world.field(), QStringLiteral("weekly"));
    world.clock.advance(300);
    QVERIFY(gate.entered.tryAcquire(1, 10000));
    world.field()->selectAll();
    QTest::keyClicks(world.field(), QStringLiteral("invoice"));
    world.clock.advance(300);
    QCOMPARE(world.screen->body(), SearchScreen::Body::progress);
    gate.open.release();
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::hits);
    QCOMPARE(world.screen->hits().size(), 1);
    QCOMPARE(world.screen->hits().first().emailId, 3);
    QTest::qWait(100);
    QCOMPARE(shown, QList<int>{1});
    QCOMPARE(world.screen->hits().first().emailId, 3);
}

// A profile removed while a search runs (its mails leave the index on the UI thread, without
// waiting for the search): the answer shows none of its mails, only the others.
void TstSearchScreen::profileRemovedMidSearch()
{
    ScreenWorld world;
    LocalMail other = mailOf(7, QStringLiteral("Hello from the other profile"), QStringLiteral("hello"));
    other.profileId = QStringLiteral("p2");
    world.index->putAll({IndexEntry::of(other)});
    SearchGate gate;
    gate.attach(*world.index);
    QTest::keyClicks(world.field(), QStringLiteral("hello"));
    world.clock.advance(300);
    QVERIFY(gate.entered.tryAcquire(1, 10000));
    world.index->resetProfile(QStringLiteral("p2"));
    gate.open.release();
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::hits);
    QCOMPARE(world.screen->hits().size(), 1);
    QCOMPARE(world.screen->hits().first().profileId, QStringLiteral("p1"));
    // The next search no longer finds it at all.
    QTest::keyClick(world.field(), Qt::Key_Return);
    QTRY_COMPARE(world.screen->hits().size(), 1);
    QCOMPARE(world.screen->hits().first().profileId, QStringLiteral("p1"));
}

// The first answer brings the snippets of the rows a window shows first; the others fill the
// same list in place right after, read from the same snapshot.
void TstSearchScreen::snippetsBelowTheFirstRowsFollow()
{
    ScreenWorld world;
    putWeeklyNotes(*world.index, QStringLiteral("Notes %1"), 60);
    const QList<SearchHit> expected = world.index->search(SearchQuery::parse(QStringLiteral("weekly")).match);
    QCOMPARE(expected.size(), 60);
    int resets = 0;
    QList<int> filledFrom;
    QAbstractItemModel *model = world.screen->hitList()->model();
    connect(model, &QAbstractItemModel::modelReset, world.screen.get(), [&] { ++resets; });
    connect(model, &QAbstractItemModel::dataChanged, world.screen.get(),
            [&](const QModelIndex &top, const QModelIndex &bottom) {
                filledFrom.append(top.row());
                QCOMPARE(bottom.row(), 59);
            });
    QTest::keyClicks(world.field(), QStringLiteral("weekly"));
    world.clock.advance(300);
    QTRY_COMPARE(world.screen->body(), SearchScreen::Body::hits);
    QTRY_COMPARE(world.screen->hits(), expected);
    QCOMPARE(resets, 1);
    QCOMPARE(filledFrom, QList<int>{SearchScreen::kSnippetsFirst});
}

// The answer's first rows are laid out and drawn before the window goes back to its events: a
// list laid out in batches draws no row until its last batch, each a turn of the event loop.
void TstSearchScreen::firstRowsDrawnWithTheAnswer()
{
    // Forwards to the screen's delegate and counts the rows it drew.
    class CountingDelegate : public QAbstractItemDelegate {
    public:
        explicit CountingDelegate(QAbstractItemDelegate *inner) : _inner(inner) {}
        void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
        {
            _inner->paint(painter, option, index);
            ++drawn;
        }
        QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
        {
            return _inner->sizeHint(option, index);
        }
        mutable int drawn = 0;

    private:
        QAbstractItemDelegate *_inner;
    };

    ScreenWorld world;
    putWeeklyNotes(*world.index, QStringLiteral("Notes %1"), 90);
    QListView *list = world.screen->hitList();
    QAbstractItemDelegate *own = list->itemDelegate();
    CountingDelegate counting(own);
    list->setItemDelegate(&counting);
    // Looked at once the search's answer has handed the UI thread back to the event loop.
    int drawnThen = -1;
    bool placedThen = false;
    connect(list->model(), &QAbstractItemModel::modelReset, world.screen.get(), [&] {
        QMetaObject::invokeMethod(world.screen.get(), [&] {
            drawnThen = counting.drawn;
            placedThen = list->indexAt(QPoint(1, 1)).isValid();
        }, Qt::QueuedConnection);
    });
    QTest::keyClicks(world.field(), QStringLiteral("weekly"));
    world.clock.advance(300);
    QTRY_VERIFY(drawnThen >= 0);
    QCOMPARE(world.screen->body(), SearchScreen::Body::hits);
    QVERIFY(placedThen);
    QVERIFY(drawnThen > 0);
    // The other snippets still follow into the same list.
    QTRY_COMPARE(world.screen->hits(), world.index->search(SearchQuery::parse(QStringLiteral("weekly")).match));
    list->setItemDelegate(own);
}

// The first answer measures the rows a window shows; the rows below take their heights from
// the fonts until the snippets come, and then every row is as tall as its texts laid out
// (a Chinese subject, drawn in a fallback font, is taller than the Latin line spacing).
void TstSearchScreen::everyRowMeasuredOnceTheSnippetsCame()
{
    ScreenWorld world;
    putWeeklyNotes(*world.index, QStringLiteral("会议纪要 %1"), 60);
    const QList<SearchHit> expected = world.index->search(SearchQuery::parse(QStringLiteral("weekly")).match);
    QCOMPARE(expected.size(), 60);
    QTest::keyClicks(world.field(), QStringLiteral("weekly"));
    world.clock.advance(300);
    QTRY_COMPARE(world.screen->hits(), expected);
    QListView *list = world.screen->hitList();
    // The list lays rows out in batches between events.
    QTRY_VERIFY(list->visualRect(list->model()->index(59, 0)).isValid());
    QTest::qWait(50);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    int top = list->visualRect(list->model()->index(0, 0)).top();
    for (int row = 0; row < 60; ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        const QRect shown = list->visualRect(index);
        option.rect = QRect(0, 0, shown.width(), 0);
        QCOMPARE(shown.height(), list->itemDelegate()->sizeHint(option, index).height());
        QCOMPARE(shown.top(), top);
        top = shown.bottom() + 1;
    }
}

void TstSearchScreen::unavailableIndex()
{
    ScreenWorld world(false);
    QCOMPARE(world.screen->body(), SearchScreen::Body::unavailable);
    QCOMPARE(world.hintText(QStringLiteral("searchUnavailable")), QStringLiteral("Search is unavailable"));
    QTest::keyClicks(world.field(), QStringLiteral("hello"));
    world.clock.advance(300);
    QTest::keyClick(world.field(), Qt::Key_Return);
    QCOMPARE(world.screen->body(), SearchScreen::Body::unavailable);
}

void TstSearchScreen::chineseTexts()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::Taiwan));
    ScreenWorld world;
    QCOMPARE(world.field()->placeholderText(), QStringLiteral("搜索邮件（主题、正文、发件人）"));
    QCOMPARE(world.hintText(QStringLiteral("searchIdle")), QStringLiteral("输入关键词开始搜索"));
    SearchAction action;
    QCOMPARE(action.toolTip(), QStringLiteral("搜索邮件"));
}

void TstSearchScreen::actionAndRoute()
{
    QStringList pushed;
    SearchAction action([&](const QString &location) { pushed.append(location); });
    QCOMPARE(action.toolTip(), QStringLiteral("Search mail"));
    QTest::mouseClick(&action, Qt::LeftButton);
    QCOMPARE(pushed, QStringList{QStringLiteral("/search")});

    const AddonViews views = addonViews(AddonServiceConfig{}, std::make_shared<MemoryPreferenceBackend>());
    const QList<ExtensionRoute> routes = views.mailBranchRoutes();
    QCOMPARE(routes.size(), 1);
    QCOMPARE(routes.first().path, QStringLiteral("/search"));
    const QList<ViewBuilder> actions = views.shellActions();
    QCOMPARE(actions.size(), 1);
    std::unique_ptr<QWidget> button(actions.first()(nullptr));
    QVERIFY(qobject_cast<SearchAction *>(button.get()));
}

// A line that mixes Chinese (drawn in a fallback font, taller than the Latin one) with letters
// that reach below the baseline keeps the bottoms of g, j, p and y: the row is as tall as its
// lines, and nothing clips them.
void TstSearchScreen::hitLinesKeepTheirDescenders_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("lines");
    QTest::newRow("sender") << QStringLiteral("sender") << int(TextStyle::bodyMedium) << 1;
    QTest::newRow("subject") << QStringLiteral("subject") << int(TextStyle::bodyMedium) << 1;
    QTest::newRow("snippet, two lines") << QStringLiteral("snippet") << int(TextStyle::bodySmall) << 2;
}

void TstSearchScreen::hitLinesKeepTheirDescenders()
{
    QFETCH(QString, field);
    QFETCH(int, style);
    QFETCH(int, lines);
    // Two lines: long enough to wrap (the snippet shows two lines at most), each line mixed.
    const QString text = lines == 1 ? QStringLiteral("会议纪要 gypsy jumping")
                                    : QStringLiteral("会议纪要 gypsy jumping ").repeated(12).trimmed();
    SearchHit hit;
    hit.profileId = QStringLiteral("p1");
    hit.emailId = 1;
    hit.sender = QStringLiteral("Ann");
    hit.subject = QStringLiteral("Notes");
    (field == QLatin1String("sender") ? hit.sender : field == QLatin1String("subject") ? hit.subject : hit.snippet) = text;
    SearchHitModel model;
    // Every word is a term, so the whole field is drawn in the terms' bold orange.
    model.setHits({hit}, {QStringLiteral("会议纪要"), QStringLiteral("gypsy"), QStringLiteral("jumping")});
    FakeClock clock{1'700'000'000'000};
    SearchHitDelegate delegate(SearchTexts::current(), &clock, nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 420, 10);
    const int rowHeight = delegate.sizeHint(option, model.index(0)).height();
    option.rect = QRect(0, 0, 420, rowHeight);
    QImage row(420, rowHeight + 40, QImage::Format_ARGB32);
    row.fill(Qt::white);
    {
        QPainter painter(&row);
        delegate.paint(&painter, option, model.index(0));
    }
    // Past the profile dot, which may be orange too.
    const auto [top, bottom] = orangeRows(row, 30);
    QVERIFY(top >= 0);

    // The same lines laid out on their own, one under the other, unclipped.
    QFont font = textStyleFont(TextStyle(style));
    font.setWeight(QFont::Bold);
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    qreal height = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        line.setLineWidth(lines == 1 ? 1000 : 360);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    QImage alone(1000, int(height) + 40, QImage::Format_ARGB32);
    alone.fill(Qt::white);
    {
        QPainter painter(&alone);
        painter.setPen(QColor(0xFFD97706));
        layout.draw(&painter, QPointF(0, 20));
    }
    const auto [aloneTop, aloneBottom] = orangeRows(alone, 0);
    QVERIFY(aloneTop >= 0);

    QVERIFY2(bottom - top >= aloneBottom - aloneTop - 1,
             qPrintable(QStringLiteral("ink %1 px high, %2 px on its own").arg(bottom - top).arg(aloneBottom - aloneTop)));
    QVERIFY2(bottom < rowHeight, qPrintable(QStringLiteral("ink to %1, row %2 high").arg(bottom).arg(rowHeight)));
}

LETTRA_TEST_MAIN(tst_search_screen, TstSearchScreen)
#include "tst_search_screen.moc"
