#ifndef GLOBALPEOPLEDB_H
#define GLOBALPEOPLEDB_H

#include <QSqlDatabase>

// The people database handle ("peopleDb.db3"). It stays empty until start-up
// registers the connection; every operation opens it when it needs it.
extern QSqlDatabase peopleDb;

#endif // GLOBALPEOPLEDB_H
