/*
 * Opens a database only when it is closed, and closes it on destruction only in that case, leaving
 * an already open connection open.
 */
#include "store/openguard.h"

#include "base/logcategories.h"

#include <QDebug>
#include <QSqlError>

OpenGuard::OpenGuard(QSqlDatabase db)
    : handle(db)
{
    wasOpen = handle.isOpen();
    ok = wasOpen || handle.open();
    if (!ok)
        qCWarning(lcStore) << "cannot open" << handle.connectionName() << handle.databaseName()
                           << handle.lastError().text();
}

OpenGuard::~OpenGuard()
{
    if (ok && !wasOpen)
        handle.close();
}
