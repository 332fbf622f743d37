#ifndef BENCHDATABASES_H
#define BENCHDATABASES_H

// The program's two database handles on the files of a working directory
// laid down by the kit, both upgraded to the current layout, as the main
// window makes them.

#include "store/dbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "workdirkit.h"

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

} // namespace bench

#endif // BENCHDATABASES_H
