#pragma once

#include <QString>
#include <QStringList>

class SqliteConnection;

// Databases of older schema versions, built the way those versions left them: the tables of
// that time (today's definitions less the columns and tables added later), no indexes but
// the primary keys, and the version in user_version. Version 0 stands for a first opening that
// stopped halfway: some tables of today's schema and user_version 0.
namespace db_fixtures {

void createVersion(SqliteConnection &connection, int version);
// Creates a file at `path` holding `version`'s schema.
void createVersionFile(const QString &path, int version);

} // namespace db_fixtures
