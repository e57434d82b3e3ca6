#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDebug>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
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

// The add-on's own SQLite file of searchable mail: one FTS5 table with the text of every cached
// mail of every profile, a map from (profile, mail) to the FTS row with the entry's fingerprint,
// and a key-value table for scan progress. It can always be rebuilt from the mail cache. FTS
// rowids follow the mails' times (newest highest), so searches read the newest hits only; an
// index from before that layout is emptied on opening and refilled by the indexer.
//
// One connection, used synchronously on the UI thread; each write runs in one transaction start
// to finish, so a search never sees half of one.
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

    // The hits of the newest `limit` mails that match an FTS5 match expression, best (lowest
    // bm25) first, equal scores newest first; nothing, and no SQL, for a blank expression. The
    // work does not grow with the number of mails that match.
    QList<SearchHit> search(const QString &match, int limit = kMaxHits);

    // Stores entries, replacing earlier versions: one transaction per profile, in order of first
    // appearance; a failing profile is rolled back and the error propagates.
    void putAll(const QList<IndexEntry> &entries);
    void deleteAll(const QString &profileId, const QList<qint64> &emailIds);
    // Everything of the profile, its watermark included.
    void resetProfile(const QString &profileId);
    QSet<qint64> indexedIds(const QString &profileId);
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
    void inTransaction(const std::function<void()> &action);
    void put(const IndexEntry &entry);
    qint64 nextRowid(qint64 block);
    std::optional<qint64> rowidOf(const QString &profileId, qint64 emailId);
    void setMeta(const QString &key, const QString &value);
    std::optional<QString> meta(const QString &key);
    qint64 metaInt(const QString &key);

    QString _path;
    std::unique_ptr<SqliteConnection> _db;
};

} // namespace tavrin

QDebug operator<<(QDebug debug, const tavrin::SearchHit &hit);
