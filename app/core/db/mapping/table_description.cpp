/*
 * Describes a table and derives from that its SQL definition and the check of values before a
 * write. The constructor turns the column flags into bit masks, with bit i standing for column i
 * as in ColumnSink. Both the CREATE and the ALTER statement take their column text from
 * columnDefinition, so a column added later is defined like one created with the table. Unknown
 * column names raise std::invalid_argument, while bad row data raises InvalidDataError.
 */
#include "core/db/mapping/table_description.h"

#include "core/db/mapping/invalid_data_error.h"

#include <QSet>

#include <stdexcept>

bool ColumnDef::isAutoIncrementKey() const
{
    return QLatin1String(constraint).contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
}

TableDescription::TableDescription(QString name, std::vector<ColumnDef> columns, QStringList primaryKey)
    : _name(std::move(name)), _alias(_name), _columns(std::move(columns)), _primaryKey(std::move(primaryKey))
{
    // Checked before the loop, because shifting a 64-bit value by 64 or more is undefined.
    if (_columns.size() > 64)
        throw std::invalid_argument(QStringLiteral("table %1 has more than 64 columns").arg(_name).toStdString());
    // For a lone Integer key id, a NOT NULL name without default and a nullable note, the masks
    // become not-null 3, required 2 and key 1.
    const QStringList required = requiredColumns();
    for (size_t i = 0; i < _columns.size(); ++i) {
        const QString columnName = QString::fromLatin1(_columns[i].name);
        const quint64 bit = quint64(1) << i;
        if (!_columns[i].nullable)
            _notNullMask |= bit;
        if (required.contains(columnName))
            _requiredMask |= bit;
        if (_primaryKey.contains(columnName))
            _keyMask |= bit;
    }
}

TableDescription TableDescription::aliased(const QString &alias) const
{
    TableDescription copy = *this;
    copy._alias = alias;
    return copy;
}

// Matches the SQL name, case included, and not the field name. The pointer is valid as long as
// this description is.
const ColumnDef *TableDescription::column(const QString &name) const
{
    for (const auto &c : _columns)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

bool TableDescription::hasAutoIncrementKey() const
{
    for (const auto &c : _columns)
        if (c.isAutoIncrementKey())
            return true;
    return false;
}

QStringList TableDescription::requiredColumns() const
{
    QStringList required;
    for (const auto &c : _columns) {
        if (c.nullable || c.defaultValue || c.isAutoIncrementKey())
            continue;
        // SQLite fills in a single INTEGER primary key when an insert omits it. In a key of two
        // columns neither is filled in, so both stay required unless they have a default.
        const bool rowIdKey = c.kind == ColumnKind::Integer && _primaryKey.size() == 1 &&
                              _primaryKey.first() == QLatin1String(c.name);
        if (!rowIdKey)
            required << QString::fromLatin1(c.name);
    }
    return required;
}

namespace {
const char *sqlType(ColumnKind kind) { return kind == ColumnKind::Text ? "TEXT" : "INTEGER"; }
} // namespace

QString quoteIdentifier(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString sqlLiteral(const SqlValue &value)
{
    if (const auto *text = std::get_if<QString>(&value)) {
        QString escaped = *text;
        escaped.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }
    if (const auto *integer = std::get_if<qint64>(&value))
        return QString::number(*integer);
    // 17 significant digits are enough to read back the same double.
    if (const auto *real = std::get_if<double>(&value))
        return QString::number(*real, 'g', 17);
    return QStringLiteral("NULL");
}

QString TableDescription::columnDefinition(const ColumnDef &c) const
{
    QString definition = quoteIdentifier(QString::fromLatin1(c.name)) + QLatin1Char(' ') + QLatin1String(sqlType(c.kind));
    definition += c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
    if (c.defaultValue)
        definition += QStringLiteral(" DEFAULT ") + sqlLiteral(*c.defaultValue);
    QStringList constraints;
    if (c.constraint && *c.constraint)
        constraints << QString::fromLatin1(c.constraint);
    // A Boolean with default false ends in NOT NULL DEFAULT 0 CHECK ("seen" IN (0, 1)) for a
    // column named seen. In a nullable column NULL still passes, as a CHECK fails only on a false
    // result.
    if (c.kind == ColumnKind::Boolean)
        constraints << QStringLiteral("CHECK (%1 IN (0, 1))").arg(quoteIdentifier(QString::fromLatin1(c.name)));
    if (!constraints.isEmpty())
        definition += QLatin1Char(' ') + constraints.join(QLatin1Char(' '));
    return definition;
}

QString TableDescription::createStatement() const
{
    QStringList definitions;
    for (const auto &c : _columns)
        definitions << columnDefinition(c);
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoteIdentifier(_name) + QStringLiteral(" (") +
                  definitions.join(QStringLiteral(", "));
    // An AUTOINCREMENT column states PRIMARY KEY in its own constraint, and SQLite rejects a
    // second one. Other tables need at least one key column, since PRIMARY KEY () is not valid
    // SQL.
    if (!hasAutoIncrementKey()) {
        QStringList keys;
        for (const auto &k : _primaryKey)
            keys << quoteIdentifier(k);
        sql += QStringLiteral(", PRIMARY KEY (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return sql + QStringLiteral(");");
}

// SQLite refuses to add a NOT NULL column without a non-null default, or a primary key column.
QString TableDescription::addColumnStatement(const QString &name) const
{
    const ColumnDef *c = column(name);
    if (!c)
        throw std::invalid_argument(QStringLiteral("%1 has no column %2").arg(_name, name).toStdString());
    return QStringLiteral("ALTER TABLE ") + quoteIdentifier(_name) + QStringLiteral(" ADD COLUMN ") +
           columnDefinition(*c) + QLatin1Char(';');
}

void TableDescription::checkIntegrity(const ColumnValues &values, bool inserting) const
{
    QStringList missing;
    QStringList nulls;
    QSet<QString> given;
    for (const auto &[name, value] : values) {
        const ColumnDef *c = column(QString::fromLatin1(name));
        if (!c)
            throw std::invalid_argument(QStringLiteral("%1 has no column %2").arg(_name, QLatin1String(name)).toStdString());
        // Recorded even for NULL, so a required column given as NULL is listed under nulls and not
        // as missing too.
        given.insert(QString::fromLatin1(name));
        if (isNull(value) && !c->nullable)
            nulls << QString::fromLatin1(c->field);
    }
    // Outside an insert, omitted columns are accepted.
    if (inserting) {
        for (const auto &required : requiredColumns())
            if (!given.contains(required))
                missing << QString::fromLatin1(column(required)->field);
    }
    if (!missing.isEmpty() || !nulls.isEmpty())
        throw InvalidDataError(_name, missing, nulls);
}
