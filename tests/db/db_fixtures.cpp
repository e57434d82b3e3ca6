/*
 * Builds SQLite databases shaped like an older schema version by subtracting from today's table
 * descriptions. A cumulative list tells what the requested version did not have yet; a described
 * table is then either skipped or created without its later columns, and the version number is
 * written last. Version 0 takes a separate path that stops early and leaves the number alone.
 */
#include "db_fixtures.h"

#include "core/db/app_database.h"
#include "core/db/mapping/table_description.h"

#include "platform/sqlite/sqlite_connection.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace db_fixtures {

namespace {

// What each version lacked compared with the current one.
struct Lacks {
    QStringList tables;
    QHash<QString, QStringList> columns;
};

// The conditions add up, so an older version also collects the gaps of the later ones: version 5
// lacks uid, rev, draft_tombstones and draft_id, versions 6 and 7 lack just draft_id, and 8 lacks
// nothing. A column or table added to the schema later needs a condition here too.
Lacks lacksAt(int version)
{
    Lacks lacks;
    if (version < 2) {
        lacks.columns[QStringLiteral("outbox_entries")] << QStringLiteral("scheduled_at");
        lacks.columns[QStringLiteral("sync_states")] << QStringLiteral("remote_total") << QStringLiteral("backfill_done");
    }
    if (version < 3)
        lacks.tables << QStringLiteral("reminders");
    if (version < 4)
        lacks.columns[QStringLiteral("sync_states")] << QStringLiteral("remote_total_at");
    if (version < 5)
        lacks.tables << QStringLiteral("compose_pages");
    if (version < 6) {
        lacks.columns[QStringLiteral("drafts")] << QStringLiteral("uid") << QStringLiteral("rev");
        lacks.tables << QStringLiteral("draft_tombstones");
    }
    if (version < 8)
        lacks.columns[QStringLiteral("outbox_entries")] << QStringLiteral("draft_id");
    return lacks;
}

} // namespace

void createVersion(SqliteConnection &connection, int version)
{
    if (version == 0) {
        // A first opening that stopped halfway: some of today's tables, user_version still 0.
        for (const TableDescription *table : AppDatabase::entities()) {
            connection.exec(table->createStatement());
            if (table->name() == QLatin1String("drafts"))
                break;
        }
        return;
    }
    const Lacks lacks = lacksAt(version);
    for (const TableDescription *table : AppDatabase::entities()) {
        if (lacks.tables.contains(table->name()))
            continue;
        std::vector<ColumnDef> columns;
        for (const auto &column : table->columns())
            if (!lacks.columns.value(table->name()).contains(QString::fromLatin1(column.name)))
                columns.push_back(column);
        connection.exec(TableDescription(table->name(), columns, table->primaryKey()).createStatement());
    }
    connection.setUserVersion(version);
}

void createVersionFile(const QString &path, int version)
{
    // SQLite creates a database file but not its folder, so the folder has to exist before the
    // connection opens.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SqliteConnection connection(path);
    createVersion(connection, version);
}

} // namespace db_fixtures
