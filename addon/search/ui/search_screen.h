#pragma once

#include "search/search_index.h"
#include "search/search_service.h"
#include "search/search_text.h"

#include "extension/ui/kit/buttons.h"
#include "extension/view_builder.h"
#include "platform/async/subscription.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>

class Clock;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace tavrin {

// The texts of the search screen and its button, English or Chinese by the locale.
struct SearchTexts {
    QString fieldHint;
    QString idle;
    QString noResults;
    QString unavailable;
    QString clear;
    QString unknownSender;
    QString noSubject;
    QString action;

    static SearchTexts current();
};

// The hits of the last search, in rank order.
class SearchHitModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void setHits(const QList<SearchHit> &hits, const QStringList &terms);
    // The snippets of the same hits, read after the first answer was shown; false (nothing
    // changed) when `complete` is not the list shown or brings no new snippet.
    bool addSnippets(const QList<SearchHit> &complete);
    const QList<SearchHit> &hits() const { return _hits; }
    const QStringList &terms() const { return _terms; }

private:
    QList<SearchHit> _hits;
    QStringList _terms;
};

// Paints one hit: profile dot, sender and time, subject, snippet (two lines at most) and
// mailbox, the typed terms in bold orange.
class SearchHitDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    SearchHitDelegate(SearchTexts texts, Clock *clock, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Rows from `row` on are given the height their texts take in the fonts' own line spacing,
    // without laying the texts out (-1: every row is measured). For a layout of the rows out
    // of view that is measured again soon after.
    void setMeasuredRows(int rows) { _measuredRows = rows; }

private:
    SearchTexts _texts;
    Clock *_clock;
    int _measuredRows = -1;
};

// "/search": searches all cached mail of all profiles while typing (300 ms after the last
// keystroke, at once on Return), ranked, with the matched words highlighted; a hit opens its
// mail on top of the screen. The search runs on the index's worker threads, so the window never
// waits for it; a newer text stops the search still running, and only the newest text's hits
// are shown.
class SearchScreen final : public QWidget {
    Q_OBJECT
public:
    enum class Body { unavailable, progress, hits, noHits, idle };

    struct Options {
        SearchService::IndexOpener ensureOpen; // the search service's when empty
        Clock *clock = nullptr;                // the system clock when null
        // Opens a location on top of the screen (the extension registry's navigator when empty).
        std::function<void(const QString &)> push;
    };

    explicit SearchScreen(Options options, QWidget *parent = nullptr);
    ~SearchScreen() override;

    QLineEdit *field() const { return _field; }
    Body body() const { return _body; }
    bool indexOpen() const { return static_cast<bool>(_index); }
    const QList<SearchHit> &hits() const { return _model->hits(); }
    QListView *hitList() const { return _list; }
    // Opens the hit of that row.
    void openHit(int row);

    static constexpr int kDebounceMs = 300;
    // Hits whose snippets come with the first answer: more than a tall window shows at once.
    static constexpr int kSnippetsFirst = 24;

private:
    QCoro::Task<void> openIndex();
    void onEdited(const QString &text);
    void run(const QString &text);
    QCoro::Task<void> search(SearchQuery query, QString text, quint64 serial, std::shared_ptr<SearchStop> stop);
    void clear();
    void refresh();
    void drawAnswer();
    void measureAllRows();
    void warmUpHitDrawing();

    Options _options;
    Clock *_clock;
    SearchTexts _texts;
    std::shared_ptr<SearchIndex> _index;
    bool _unavailable = false;
    QString _answered;
    Subscription _debounce;
    std::shared_ptr<SearchStop> _running; // the search under way, if any
    quint64 _searchSerial = 0;            // counts the searches started; only the last one answers
    Body _body = Body::progress;

    QLineEdit *_field = nullptr;
    IconButton *_clearButton = nullptr;
    QStackedWidget *_stack = nullptr;
    QWidget *_progressPage = nullptr;
    QWidget *_unavailablePage = nullptr;
    QWidget *_noHitsPage = nullptr;
    QWidget *_idlePage = nullptr;
    QListView *_list = nullptr;
    SearchHitModel *_model = nullptr;
    SearchHitDelegate *_delegate = nullptr;
    bool _rowsEstimated = false; // rows below the first screen have estimated heights
};

// The app bar's search button: pushes "/search".
class SearchAction final : public IconButton {
    Q_OBJECT
public:
    explicit SearchAction(std::function<void(const QString &)> push = {}, QWidget *parent = nullptr);

private:
    std::function<void(const QString &)> _push;
};

// The route and the button as the extension hands them to the core.
QList<ExtensionRoute> searchRoutes();
QList<ViewBuilder> searchShellActions();

} // namespace tavrin
