/*
 * Reads for the passage monitor: largestProgressivo() and photoForBadge() each open their database
 * object for one read and close it again, while eventsAfter() only builds a NamedQuery for a model
 * to run later.
 */
#include "store/monitorqueries.h"

#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

int MonitorQueries::largestProgressivo()
{
    // -1 covers an empty table (MAX gives NULL), a failed query and an events database that does
    // not open.
    int largest = -1;
    if (eventsDb.open()) {
        QSqlQuery query(eventsDb);
        if (query.exec(QStringLiteral("SELECT MAX(progressivo) FROM Eventi")) && query.next()
            && !query.value(0).isNull())
            largest = query.value(0).toInt();
        else if (query.lastError().isValid())
            qCWarning(lcStore) << "monitor start not read:" << query.lastError().text();
        // The statement is finished before the close so the connection holds no active query.
        query.finish();
        eventsDb.close();
    } else {
        qCWarning(lcStore) << "events database not opened:" << eventsDb.lastError().text();
    }
    return largest;
}

NamedQuery MonitorQueries::eventsAfter(int progressivo)
{
    // Rows with exactly `progressivo` are excluded, so passing largestProgressivo() at opening
    // gives only later passages.
    return NamedQuery(QStringLiteral("monitor query"),
                      QStringLiteral("select Data_ora, Nome, Cognome, esito, rfid, Tokens, progressivo"
                                     " from Eventi WHERE progressivo > ?"),
                      {progressivo});
}

QString MonitorQueries::photoForBadge(const QString &code, const QString &unknown)
{
    if (code.isEmpty())
        return QString();
    if (!peopleDb.open()) {
        qCWarning(lcStore) << "people database not opened:" << peopleDb.lastError().text();
        return QString();
    }
    QString path = unknown;
    bool isNumber = false;
    // The code is trimmed and read in base 10: " 1234 " looks up 1234, while "0", "abc" or "12a"
    // answer `unknown` without a query.
    const qlonglong number = code.trimmed().toLongLong(&isNumber, 10);
    if (isNumber && number != 0) {
        QSqlQuery query(peopleDb);
        // When several rows hold the badge, LIMIT 1 returns a single photo.
        query.prepare(QStringLiteral("SELECT percorso_foto FROM Persone WHERE Codice_rfid = ?"
                                     " ORDER BY Codice_rfid LIMIT 1"));
        query.addBindValue(number);
        // A failed lookup also answers `unknown`, after the warning.
        if (!query.exec())
            qCWarning(lcStore) << "photo lookup failed:" << query.lastError().text();
        else if (query.next())
            path = query.value(0).toString();
        query.finish();
    }
    peopleDb.close();
    return path;
}
