#pragma once

#include "search/search_index.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

class SqliteConnection;
class QThreadPool;

namespace tavrin {

struct RowLengths;

// The read side of the search index: connections of its own (one per worker, opened on first
// use and kept), the cut of the FTS rowids into ranges, and the ranked search over them.
class SearchReaders {
public:
    explicit SearchReaders(QString path);
    ~SearchReaders();
    SearchReaders(const SearchReaders &) = delete;
    SearchReaders &operator=(const SearchReaders &) = delete;

    // Held exclusively by every write transaction; a search holds it shared while its
    // connections take their snapshots, so all of them see the same commits.
    std::shared_mutex &writeLock() { return _writeLock; }
    // After a committed write of about `rows` rows.
    void noteWrite(qint64 rows);
    quint64 generation() const { return _generation.load(); }

    // The `limit` best hits for `match` (not blank). Interrupted searches come back with
    // `interrupted` set; database errors throw. With `early`, and `snippetsFirst` fewer than the
    // hits, `early` gets the hits first with only the first `snippetsFirst` snippets
    // (`snippetsFrom` tells), and the hits come back with all of them.
    SearchOutcome run(const QString &match, int limit, const SearchStop *stop, int snippetsFirst = -1,
                      const std::function<void(const SearchOutcome &)> &early = {});

    // Does ahead what a search of a new write generation would do first: cuts the rows into
    // ranges and reads every range's row lengths. Errors are left to the next search.
    void prepare();

    void setSnapshotHook(std::function<void()> hook);
    void setRowsPerRange(qint64 rows);
    void setFewRows(qint64 rows);

    // The worker threads of all searches of the process, and how many ranges a search uses.
    static QThreadPool &workers();
    static int rangeCount();
    // The thread background searches are driven from (one at a time).
    static QThreadPool &driver();

private:
    struct Reader;
    struct Ranked;
    struct Leased;

    std::unique_ptr<Reader> lease();
    void giveBack(std::unique_ptr<Reader> reader);
    std::vector<qint64> boundsFor(Reader &reader, int ranges);
    // The row lengths of a range at that generation: kept from an earlier search, or read now
    // when `read` (nothing otherwise).
    std::shared_ptr<const RowLengths> lengthsFor(Reader &reader, int range, qint64 from, qint64 to,
                                                 quint64 generation, bool read);

    QString _path;
    std::shared_mutex _writeLock;
    std::atomic<quint64> _generation{0};
    std::atomic<qint64> _changedRows{0};
    std::atomic<qint64> _fewRows; // at most this many matching rows: ranked on the search's thread

    QMutex _mutex; // guards what follows
    std::vector<std::unique_ptr<Reader>> _idle;
    std::vector<qint64> _bounds;
    int _boundsRanges = 0;
    qint64 _boundsRows = -1;
    qint64 _changedAtBounds = 0;
    qint64 _rowsPerRange;
    std::function<void()> _snapshotHook;
    std::vector<std::shared_ptr<const RowLengths>> _lengths; // per range, of the last generation read
};

} // namespace tavrin
