/*
 * Helpers shared by the store's SQL code. They open a short-lived named connection on a file, run
 * statements with bound values and log failures, and keep a schema on a rollback journal.
 * execStoreWrite records whether its last failure was SQLITE_BUSY, so that callers can tell a lock
 * from any other error.
 */
#include "store/storesql.h"
#include "store/globaleventsdb.h"

#include "base/logcategories.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>

namespace StoreSql {

// Set by each failed execStoreWrite: true for a busy database, false for any other failure. A
// success leaves it as it was.
bool storeWriteBusy = false;
bool storeJournalSwitched = false;

QString textValue(const QString &text)
{
    // A null QString becomes an empty one, so the value is bound as an empty text rather than as
    // NULL.
    return text.isNull() ? QStringLiteral("") : text;
}

QString dateText(const QDate &date)
{
    // An invalid or null date gives an empty text instead of a null one.
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("");
}

bool execBound(QSqlQuery &query, const QString &sql, std::initializer_list<QVariant> values)
{
    if (!query.prepare(sql))
        return false;
    // Bound by position, in the order of the statement's placeholders.
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

bool onFile(const QString &path, const QString &connection,
            const std::function<bool(QSqlDatabase &db)> &work, QString *failure)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            *failure = db.lastError().text();
        } else {
            ok = work(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

bool execOn(QSqlDatabase db, const QString &sql, std::initializer_list<QVariant> values, QString *failure)
{
    QSqlQuery query(db);
    if (execBound(query, sql, values))
        return true;
    *failure = query.lastError().text();
    qCWarning(lcStore) << "statement failed:" << sql << *failure;
    return false;
}

bool journalMode(QSqlDatabase db, const QString &schema, QString *mode, QString *failure)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA %1.journal_mode").arg(schema)) || !query.next()) {
        *failure = query.lastError().text();
        return false;
    }
    *mode = query.value(0).toString().toLower();
    return true;
}

bool isRollbackJournal(const QString &mode)
{
    // The wal, memory and off modes answer false and are switched back by rollbackJournal.
    return mode == QLatin1String("delete") || mode == QLatin1String("truncate") || mode == QLatin1String("persist");
}

bool rollbackJournal(QSqlDatabase db, const QString &schema, QString *failure)
{
    QString mode;
    if (!journalMode(db, schema, &mode, failure))
        return false;
    if (isRollbackJournal(mode))
        return true;
    QSqlQuery query(db);
    QString why;
    if (query.exec(QStringLiteral("PRAGMA %1.journal_mode = DELETE").arg(schema)) && query.next()
        && query.value(0).toString().toLower() == QLatin1String("delete")) {
        qCInfo(lcStore) << "journal of" << schema << "set back from" << mode << "to a rollback journal";
        return true;
    }
    // With no driver error, the reason given is the mode SQLite kept.
    why = query.lastError().isValid() ? query.lastError().text() : query.value(0).toString();
    // Only main is the file this connection opened; any other schema is named after the events
    // connection's file.
    const QString file = schema == QLatin1String("main") ? db.databaseName() : eventsDb.databaseName();
    *failure = QStringLiteral("il database %1 usa il giornale \"%2\" e non è stato possibile riportarlo al giornale"
                              " di rollback (%3); finché resta così i passaggi non vengono registrati, perché"
                              " passaggio e scalo degli ingressi non sarebbero più salvati insieme")
                   .arg(QFileInfo(file).fileName(), mode, why);
    qCWarning(lcStore) << "journal mode not set:" << *failure;
    return false;
}

bool busy(const QSqlQuery &query)
{
    // The low byte of an extended result code is its primary code, so the busy variants count too.
    // A code that is not a number reads as 0.
    return (query.lastError().nativeErrorCode().toInt() & 0xff) == 5; // SQLITE_BUSY
}

bool execStoreWrite(QSqlDatabase db, const QString &sql, std::initializer_list<QVariant> values, QString *failure)
{
    QSqlQuery query(db);
    if (execBound(query, sql, values))
        return true;
    *failure = query.lastError().text();
    storeWriteBusy = busy(query);
    qCWarning(lcStore) << "statement failed:" << sql << *failure;
    return false;
}

} // namespace StoreSql
