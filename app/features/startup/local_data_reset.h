#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The outcome of moving the local database aside.
struct LocalDataMoveResult {
    QStringList movedTo; // the new names, in the order moved
    QString error;       // empty on success

    bool ok() const { return error.isEmpty(); }
};

// Moves the database file and its "-wal" and "-shm" companions aside, to names that carry
// `time` ("orvale.sqlite.20261214-173000.bak"), so that the next start creates a fresh
// database; nothing is deleted. The companions move first (a journal left beside a fresh
// database would be replayed into it); when a move fails, the files already moved are put
// back and the error names the file. Files that do not exist are skipped.
LocalDataMoveResult moveLocalDataAside(const QString &databasePath, const QDateTime &time);
