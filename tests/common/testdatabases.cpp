/*
 * Lays out the program's two SQLite files in the working directory and registers the default
 * connection and event_connection on them. It also offers statement helpers that leave a
 * connection open or closed as they found it, and a lock that makes the program's handle wait only
 * briefly. The destructor closes the handles, drops them and then removes both connections.
 */
#include "testdatabases.h"

#include "store/dbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "workdirkit.h"

#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

TestDatabases::TestDatabases(Upgrade upgrade)
{
    WorkdirKit kit(QDir::currentPath());
    // valid only reflects the kit's layout; the connections are registered whether or not it
    // succeeded.
    valid = kit.create();
    peopleDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    peopleDb.setDatabaseName(peoplePath());
    eventsDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("event_connection"));
    eventsDb.setDatabaseName(eventsPath());
    if (upgrade == Upgraded) {
        DbUpdate::upgradeEventsSchema();
        DbUpdate::upgradePeopleSchema();
    }
}

TestDatabases::~TestDatabases()
{
    peopleDb.close();
    eventsDb.close();
    // Handles are reset before removeDatabase, since Qt warns and keeps the connection while a
    // QSqlDatabase copy still refers to it.
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QSqlDatabase::removeDatabase(QStringLiteral("event_connection"));
}

QString TestDatabases::peoplePath() const
{
    return QDir::currentPath() + QLatin1Char('/') + QLatin1String(WorkdirKit::PeopleFile);
}

QString TestDatabases::eventsPath() const
{
    return QDir::currentPath() + QLatin1Char('/') + QLatin1String(WorkdirKit::EventsFile);
}

namespace TestSql {

bool exec(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    // A database the caller left open stays open; one opened here is closed only after the query
    // object has been destroyed.
    const bool wasOpen = db.isOpen();
    if (!wasOpen && !db.open())
        return false;
    bool ok;
    {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        ok = q.exec();
        if (!ok)
            qWarning() << sql << q.lastError().text();
    }
    if (!wasOpen)
        db.close();
    return ok;
}

QList<QVariantMap> rows(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    const bool wasOpen = db.isOpen();
    QList<QVariantMap> result;
    if (!wasOpen && !db.open())
        return result;
    {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        // A failed statement is only printed; next() then yields no rows, so the caller gets an
        // empty list.
        if (!q.exec())
            qWarning() << sql << q.lastError().text();
        while (q.next()) {
            QVariantMap row;
            const QSqlRecord rec = q.record();
            // Columns are keyed by field name, so two result columns with the same name keep only
            // the later value.
            for (int i = 0; i < rec.count(); ++i)
                row.insert(rec.fieldName(i), q.value(i));
            result << row;
        }
    }
    if (!wasOpen)
        db.close();
    return result;
}

} // namespace TestSql

HeldLock::HeldLock(QSqlDatabase programHandle, const QString &file, Mode mode)
    : FileLock(file, mode)
{
    // The busy timeout takes effect when this handle is next opened; the file lock itself has
    // already been taken by the base constructor.
    programHandle.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
}
