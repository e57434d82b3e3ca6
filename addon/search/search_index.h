#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QDebug>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SqliteConnection;
struct LocalMail;

namespace tavrin {

// One mail ready for the index: its texts normalised and cut (search_text.h) and the
// fingerprint of all of it, so an unchanged mail is never written again.
struct IndexEntry {
    QString profileId;
    qint64 emailId = 0;
    QString subject;
    QString body;
    QString sender;
    QString recipients;
    QString code;
    int type = 0;
    QString mailbox;
    std::optional<QDateTime> sentAt;
    QString hash;

    static IndexEntry of(const LocalMail &mail);
    // SHA-1 (40 lower-case hex digits) of the ten values joined by U+0000. It detects change
    // only; it protects nothing.
    static QString fingerprint(const QString &profileId, qint64 emailId, const QString &subject, const QString &body,
                               const QString &sender, const QString &recipients, const QString &code, int type,
                               const QString &mailbox, const std::optional<QDateTime> &sentAt);
    bool operator==(const IndexEntry &) const = default;
};

// One search result; texts are flattened for display.
struct SearchHit {
    QString profileId;
    qint64 emailId = 0;
    int type = 0; // 0 received, 1 sent (0 when the stored value is unreadable)
    QString subject;
    QString sender;
    QString snippet;
    QString mailbox;
    std::optional<QDateTime> sentAt;
    double rank = 0; // bm25: smaller is better

    // The location of the hit's mail: "/mail/<profile>/<id>", with "folder=send" for sent mail.
    static QString locationOf(const SearchHit &hit);
    QString toString() const;
    bool operator==(const SearchHit &) const = default;
};

// Time texts of the index: ISO 8601 with milliseconds ("Z" for UTC); unparsable text reads as
// none.
QString indexTimeText(const std::optional<QDateTime> &time);
std::optional<QDateTime> parseIndexTime(const QString &text);

// Asks a background search to stop; any thread may ask. Its statements end at their next
// progress check.
class SearchStop {
public:
    void request() { _requested.store(true); }
    bool requested() const { return _requested.load(); }

private:
    std::atomic<bool> _requested{false};
};

// What a background search answers: its hits, or that it was stopped or failed.
struct SearchOutcome {
    QList<SearchHit> hits;
    bool interrupted = false; // stopped by its SearchStop before it finished
    QString error;            // the database's error when it failed
    quint64 generation = 0;   // the index's write generation the hits were read at
    bool plain = false;       // ranked by the plain statement (no quoted phrases, a damaged map)
    // An early answer (SearchIndex::searchInStages): the hits from this one on have their stored
    // columns but no snippet yet. -1 when every hit has its snippet.
    qsizetype snippetsFrom = -1;
};

// A background search answering twice from one snapshot: `first` with every hit but the
// snippets of the first rows only (or everything, when there was no more to do), `complete`
// with all snippets. A newer search stops the rest as it stops the search.
struct StagedSearch {
    QFuture<SearchOutcome> first;
    QFuture<SearchOutcome> complete;
};

// Lets the second stage of a staged search wait until its first answer is shown: both stages
// run on the same few cores, and the first answer still has to be laid out and drawn on the UI
// thread. The wait ends when released, when the search is asked to stop, or after a bound.
class SearchHold {
public:
    static constexpr int kMaxWaitMs = 250;

    // Any thread; the search goes on.
    void release();
    // On the search's thread: until released or `stop` asks to stop, at most kMaxWaitMs.
    void wait(const SearchStop *stop);

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _released = false;
};

class SearchReaders;

// The add-on's own SQLite file of searchable mail: one FTS5 table with the text of every cached
// mail of every profile, a map from (profile, mail) to the FTS row with the entry's fingerprint,
// and a key-value table for scan progress. It can always be rebuilt from the mail cache. FTS
// rowids follow the mails' times (newest highest); an index from before that layout is emptied
// on opening and refilled by the indexer.
//
// Writes go through one connection on the UI thread, each in one transaction start to finish.
// Searches read through connections of their own on worker threads: the FTS rowids are cut into
// ranges, one per worker, each ranked by the same statement over its range (bm25 takes its
// statistics from the whole table, so every row scores as in one statement over all rows), and
// the best of all ranges are merged. All of a search's connections read one snapshot, taken
// between two write transactions.
class SearchIndex {
public:
    static constexpr int kMaxHits = 200;

    // "tavrin_search/index.sqlite" in the application's data folder (the temporary folder when
    // there is none).
    static QString defaultPath();
    // Creates the folder, opens or creates the file and its tables. Throws on any failure
    // (folder, file, pragmas, an SQLite without FTS5).
    static QCoro::Task<std::shared_ptr<SearchIndex>> open(QString path = {});
    // The same, synchronously (tools and benchmarks).
    static std::shared_ptr<SearchIndex> openNow(const QString &path = {});

    ~SearchIndex();
    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    // The `limit` best hits (lowest bm25) for an FTS5 match expression, best first, equal scores
    // in rowid order (the order of one ranked statement over all rows); nothing, and no SQL, for
    // a blank expression. Blocks the calling thread until the workers are done; throws
    // SqliteError when the database fails.
    QList<SearchHit> search(const QString &match, int limit = kMaxHits);
    // The same on a worker thread; the future finishes there. `stop` interrupts it.
    QFuture<SearchOutcome> searchInBackground(const QString &match, std::shared_ptr<SearchStop> stop,
                                              int limit = kMaxHits);
    // The same, answering first with the snippets of the first `snippetsFirst` hits only: what a
    // list shows before it is scrolled. The other snippets follow in `complete`.
    // With `hold`, the other snippets are read once it is released (see SearchHold).
    StagedSearch searchInStages(const QString &match, std::shared_ptr<SearchStop> stop, int snippetsFirst,
                                int limit = kMaxHits, std::shared_ptr<SearchHold> hold = {});
    // On the search thread, before any search of it: what the first search of the current
    // contents would otherwise do before ranking (the ranges, the rows' lengths). A search
    // screen asks for it while it opens.
    QFuture<void> prepareInBackground();
    // Counts committed write transactions (putAll, deleteAll, resetProfile).
    quint64 generation() const;
    // Whether the index holds that mail (a hit read before a later delete may no longer).
    bool holds(const QString &profileId, qint64 emailId);
    // Tests: runs on a search's thread once its snapshot is taken, before its statements.
    void setSnapshotHook(std::function<void()> hook);
    // Tests: how many mails make one range (small indexes are not cut otherwise).
    void setRowsPerRange(qint64 rows);
    // Tests: at most how many rows a word of the query has for a search of few rows, ranked on
    // its own thread (larger ones are ranked by the workers, which read whole ranges' row
    // lengths).
    void setFewRows(qint64 rows);

    // Stores entries, replacing earlier versions: one transaction per profile, in order of first
    // appearance; a failing profile is rolled back and the error propagates.
    void putAll(const QList<IndexEntry> &entries);
    void deleteAll(const QString &profileId, const QList<qint64> &emailIds);
    // Everything of the profile, its watermark included.
    void resetProfile(const QString &profileId);
    QSet<qint64> indexedIds(const QString &profileId);
    // How many mails of the profile the index holds.
    qint64 indexedCount(const QString &profileId);
    // The profiles the index holds mail of, ascending.
    QStringList profiles();
    std::optional<QString> storedHash(const QString &profileId, qint64 emailId);

    qint64 watermark(const QString &profileId);
    void setWatermark(const QString &profileId, qint64 emailId);
    std::optional<QDateTime> scanStartedAt();
    void setScanStartedAt(const QDateTime &time);

    SqliteConnection &connection() { return *_db; }
    const QString &path() const { return _path; }

private:
    explicit SearchIndex(const QString &path);
    void ensureSchema();
    void inTransaction(const std::function<void()> &action, qint64 rows = 1);
    void put(const IndexEntry &entry);
    qint64 nextRowid(qint64 block);
    std::optional<qint64> rowidOf(const QString &profileId, qint64 emailId);
    void setMeta(const QString &key, const QString &value);
    std::optional<QString> meta(const QString &key);
    qint64 metaInt(const QString &key);

    QString _path;
    std::unique_ptr<SqliteConnection> _db;
    std::shared_ptr<SearchReaders> _readers;
};

} // namespace tavrin

QDebug operator<<(QDebug debug, const tavrin::SearchHit &hit);
