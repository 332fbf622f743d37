/*
 * Records, in the given SQLite database, which member's row each retired device number still
 * names, links from a member's earlier rows to its current one, and the highest number given.
 * Reading functions check sqlite_master through hasTable first, so they never create a table. Each
 * writing function calls ensure first, which creates any missing table. Every function returns
 * false on the first failing statement and leaves the driver's error text in *failure.
 */
#include "store/formernumbers.h"

#include "base/logcategories.h"
#include "store/storesql.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// A bound statement; on failure *failure holds the driver's text.
bool run(QSqlQuery &query, const QString &sql, std::initializer_list<QVariant> values, QString *failure)
{
    // failure must not be null; it is written only when the statement fails.
    if (StoreSql::execBound(query, sql, values))
        return true;
    *failure = query.lastError().text();
    return false;
}


} // namespace

// Reading must not write: a file that never had the table notes nothing.
bool FormerNumbers::hasTable(QSqlDatabase db, const QString &name, bool *has, QString *failure)
{
    QSqlQuery q(db);
    // The name is bound and looked up in the main schema only, so an attached database's table
    // does not count.
    if (!run(q, QStringLiteral("SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?"), {name},
             failure))
        return false;
    *has = q.next() && q.value(0).toInt() > 0;
    return true;
}

bool FormerNumbers::ensure(QSqlDatabase db, QString *failure)
{
    // The && chain stops at the first failing creation; tables created before it stay.
    return StoreSql::execOn(db, QStringLiteral("CREATE TABLE IF NOT EXISTS SyncFormer (id INTEGER PRIMARY KEY, PrimaryID INTEGER,"
                                          " Nome TEXT, Cognome TEXT)"),
                {}, failure)
        && StoreSql::execOn(db, QStringLiteral("CREATE TABLE IF NOT EXISTS SyncState (name TEXT PRIMARY KEY, value INTEGER)"), {},
                failure)
        && StoreSql::execOn(db, QStringLiteral("CREATE TABLE IF NOT EXISTS SyncMoved (PrimaryID INTEGER PRIMARY KEY,"
                                               " Codice_rfid TEXT, NewPrimaryID INTEGER, NewCodice_rfid TEXT)"),
                            {}, failure);
}

bool FormerNumbers::personOf(QSqlDatabase db, int number, bool *noted, int *primaryId, QString *failure)
{
    *noted = false;
    *primaryId = -1;
    bool has = false;
    if (!hasTable(db, QStringLiteral("SyncFormer"), &has, failure))
        return false;
    // A file without the table reports success with *noted false and *primaryId -1.
    if (!has)
        return true;
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT PrimaryID FROM main.SyncFormer WHERE id = ?"), {number}, failure))
        return false;
    if (q.next()) {
        *noted = true;
        *primaryId = q.value(0).isNull() ? -1 : q.value(0).toInt();
    }
    return true;
}

bool FormerNumbers::note(QSqlDatabase db, int number, int primaryId, const QString &nome, const QString &cognome,
                         QString *failure)
{
    // id is the primary key, so noting a number again replaces its earlier row.
    return ensure(db, failure)
        && StoreSql::execOn(db,
                            QStringLiteral("INSERT OR REPLACE INTO SyncFormer (id, PrimaryID, Nome, Cognome)"
                                           " VALUES (?, ?, ?, ?)"),
                            {number, primaryId, nome, cognome}, failure);
}

bool FormerNumbers::follow(QSqlDatabase db, int oldPrimary, int newPrimary, QString *failure)
{
    // Every noted number moves: numbers 5 and 9 noted under row 12, follow(12, 30) leaves both
    // under 30.
    return ensure(db, failure)
        && StoreSql::execOn(db, QStringLiteral("UPDATE SyncFormer SET PrimaryID = ? WHERE PrimaryID = ?"), {newPrimary, oldPrimary},
                failure);
}

bool FormerNumbers::moved(QSqlDatabase db, int oldPrimary, const QString &oldBadge, int newPrimary,
                          const QString &newBadge, QString *failure)
{
    // Links that ended at the old row are redirected first, then the old row's own link is added.
    // With 3→7 stored, moved(7, …, 11, …) leaves 3→11 and 7→11.
    return ensure(db, failure)
        && StoreSql::execOn(db, QStringLiteral("UPDATE SyncMoved SET NewPrimaryID = ?, NewCodice_rfid = ?"
                                               " WHERE NewPrimaryID = ?"),
                            {newPrimary, newBadge, oldPrimary}, failure)
        && StoreSql::execOn(db, QStringLiteral("INSERT OR REPLACE INTO SyncMoved (PrimaryID, Codice_rfid, NewPrimaryID,"
                                               " NewCodice_rfid) VALUES (?, ?, ?, ?)"),
                            {oldPrimary, oldBadge, newPrimary, newBadge}, failure);
}

bool FormerNumbers::forgetAll(QSqlDatabase db, QString *failure)
{
    // Only the numbersGiven entry of SyncState is removed; SyncMoved keeps its links.
    return ensure(db, failure) && StoreSql::execOn(db, QStringLiteral("DELETE FROM SyncFormer"), {}, failure)
        && StoreSql::execOn(db, QStringLiteral("DELETE FROM SyncState WHERE name = 'numbersGiven'"), {}, failure);
}

bool FormerNumbers::largestHeld(QSqlDatabase db, int *largest, QString *failure)
{
    *largest = 0;
    // Each source's table is checked before its query, so an absent table contributes nothing
    // instead of failing.
    const struct {
        const char *table;
        const char *sql;
    } sources[] = {
        {"SyncFormer", "SELECT MAX(id) FROM main.SyncFormer"},
        {"SyncVacated", "SELECT MAX(id) FROM main.SyncVacated"},
        {"SyncState", "SELECT MAX(value) FROM main.SyncState WHERE name = 'numbersGiven'"},
    };
    for (const auto &source : sources) {
        bool has = false;
        if (!hasTable(db, QLatin1String(source.table), &has, failure))
            return false;
        if (!has)
            continue;
        QSqlQuery q(db);
        if (!run(q, QLatin1String(source.sql), {}, failure))
            return false;
        // MAX over an empty table gives NULL, which is skipped. SyncFormer up to 40, SyncVacated
        // missing, numbersGiven 52: *largest is 52.
        if (q.next() && !q.value(0).isNull())
            *largest = qMax(*largest, q.value(0).toInt());
    }
    return true;
}

bool FormerNumbers::raiseGiven(QSqlDatabase db, int number, QString *failure)
{
    // A missing numbersGiven row counts as 0.
    int given = 0;
    {
        QSqlQuery q(db);
        // The tables are ensured here because the same call may write SyncState below.
        if (!ensure(db, failure)
            || !run(q, QStringLiteral("SELECT value FROM SyncState WHERE name = 'numbersGiven'"), {}, failure))
            return false;
        if (q.next())
            given = q.value(0).toInt();
    }
    // The value is never lowered: with 52 stored, 40 writes nothing and 60 stores 60.
    if (given >= number)
        return true;
    return StoreSql::execOn(db, QStringLiteral("INSERT OR REPLACE INTO SyncState (name, value) VALUES ('numbersGiven', ?)"),
                {number}, failure);
}
