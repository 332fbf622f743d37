#ifndef BENCHDATABASES_H
#define BENCHDATABASES_H

// The program's two database handles on the files of a working directory
// laid down by the kit, both upgraded to the current layout, as the main
// window makes them.

#include "store/dbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "workdirkit.h"

#include <QDir>
#include <QSqlDatabase>
#include <QTemporaryDir>

namespace bench {

inline void openDatabases(const QTemporaryDir &dir)
{
    peopleDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    peopleDb.setDatabaseName(dir.filePath(WorkdirKit::PeopleFile));
    eventsDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("event_connection"));
    eventsDb.setDatabaseName(dir.filePath(WorkdirKit::EventsFile));
    DbUpdate::upgradeEventsSchema();
    DbUpdate::upgradePeopleSchema();
}

// A working directory laid down by the kit in `dir`, made the current one,
// with both databases open on it; false (the reason in *error) when the
// kit fails.
inline bool makeWorkingDirectory(const QTemporaryDir &dir, QString *error)
{
    QDir::setCurrent(dir.path());
    WorkdirKit kit(dir.path());
    if (!kit.create()) {
        *error = kit.errorText();
        return false;
    }
    openDatabases(dir);
    return true;
}

} // namespace bench

#endif // BENCHDATABASES_H
