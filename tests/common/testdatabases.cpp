#include "testdatabases.h"

#include "dbupdate.h"
#include "workdirkit.h"

#include <QDir>

TestDatabases::TestDatabases(Upgrade upgrade)
{
    WorkdirKit kit(QDir::currentPath());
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
