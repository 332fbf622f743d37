#ifndef TESTDATABASES_H
#define TESTDATABASES_H

#include "filelock.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Prepares the current working directory (normally a TempWorkDir) as an
// installation would, registers the program's connections peopleDb and
// eventsDb on its two files, and optionally upgrades both to the current
// layout as start-up does. The destructor closes and removes the
// connections again.
class TestDatabases
{
public:
    enum Upgrade { Upgraded, BaseLayout };
    explicit TestDatabases(Upgrade upgrade = Upgraded);
    ~TestDatabases();

    bool isValid() const { return valid; }
    QString peoplePath() const;
    QString eventsPath() const;

private:
    bool valid = false;
};

// Statements on a test database. Each opens db for the call when it is
// closed (and closes it again), and prints a failing statement with the
// driver's error.
namespace TestSql {

// Runs one statement with bound values.
bool exec(QSqlDatabase db, const QString &sql, const QVariantList &values = {});
// All rows of a query, each as a map column -> value.
QList<QVariantMap> rows(QSqlDatabase db, const QString &sql, const QVariantList &values = {});

} // namespace TestSql

// Another program holding a database file (see FileLock). The program's
// handle on that file is given a short busy wait from its next open on, so
// that a test does not sit out the driver's default of five seconds per
// statement.
class HeldLock : public FileLock
{
public:
    HeldLock(QSqlDatabase programHandle, const QString &file, Mode mode = Exclusive);
    bool isHeld() const { return held; }
};

#endif // TESTDATABASES_H
