/*
 * Takes a SQLite transaction lock on a file through a connection registered under a fresh UUID
 * name, so it never shares the program's own connections; release() rolls back and unregisters
 * that connection.
 */
#include "filelock.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

FileLock::FileLock(const QString &path, Mode mode)
    : name(QUuid::createUuid().toString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(path);
    if (!db.open())
        return;
    QSqlQuery q(db);
    held = q.exec(mode == Exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
    if (!held)
        qWarning() << "lock not taken:" << q.lastError().text();
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    // An empty name marks a lock already released, so the destructor after release() does nothing.
    if (name.isEmpty())
        return;
    {
        // Scoped so this handle is gone before removeDatabase, which expects no copy of the
        // connection to remain.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (held)
            QSqlQuery(db).exec("ROLLBACK");
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    name.clear();
    held = false;
}
