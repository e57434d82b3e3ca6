#pragma once

#include <QString>

class SqliteConnection;

// A transaction that rolls back unless committed. Inside another transaction on the same
// connection it becomes a savepoint, so an inner failure undoes only the inner work.
class Transaction {
public:
    enum class Mode {
        Immediate, // takes the write lock at once (default: no lock upgrade that could fail as busy)
        Deferred,  // takes locks on first use (reads)
    };

    explicit Transaction(SqliteConnection &connection, Mode mode = Mode::Immediate);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    void rollback();
    bool isActive() const { return _active; }

private:
    void finish();

    SqliteConnection &_connection;
    QString _savepoint; // empty for the outermost transaction
    bool _active = true;
};
