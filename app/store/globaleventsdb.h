#ifndef GLOBALEVENTSDB_H
#define GLOBALEVENTSDB_H

#include <QSqlDatabase>

// The events database handle ("eventsDb.db3"). It stays empty until start-up
// registers the connection; every operation opens it when it needs it.
extern QSqlDatabase eventsDb;

#endif // GLOBALEVENTSDB_H
