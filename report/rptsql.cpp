/*
 * Wraps one QSqlDatabase connection and the single QSqlQuery whose rows a report reads. The
 * constructor only registers the connection. openQuery opens it, replaces any earlier query, may
 * set the MySQL character set and the locale codec, and then runs the SQL. getRecordCount and
 * getFieldValue read that query by row number and fall back to 0 or empty text. The destructor
 * deletes the query before it closes and removes a private connection.
 */
#include "rptsql.h"
#include "reportlogging.h"

#include <QAtomicInt>
#include <QDebug>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextCodec>

namespace {

QString newPrivateConnectionName()
{
    // An atomic static counter gives each source its own name, even across threads: the first is
    // "kelo_report_source_1", the next "kelo_report_source_2".
    static QAtomicInt counter;
    return QStringLiteral("kelo_report_source_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

} // namespace

RptSql::RptSql(QString dbType, QString dbName, QString dbHost, QString dbUser,
               QString dbPassword, int dbPort, QString dbConnectionName, QObject *parent)
    : QObject(parent)
{
    QString connection = dbConnectionName;
    if (connection.isEmpty()) {
        privateConnection = newPrivateConnectionName();
        connection = privateConnection;
    }
    // A non-empty name is used as it stands, so QSqlDatabase replaces any connection already
    // registered under it.
    db = QSqlDatabase::addDatabase(dbType, connection);
    db.setDatabaseName(dbName);
    db.setHostName(dbHost);
    db.setUserName(dbUser);
    db.setPassword(dbPassword);
    // A port of 0 leaves the driver's own default port.
    if (dbPort != 0)
        db.setPort(dbPort);
}

RptSql::~RptSql()
{
    // The query is deleted first and db is reset to an empty handle, so that no query or copy
    // still uses the connection when removeDatabase runs.
    delete query;
    query = nullptr;
    if (!privateConnection.isEmpty()) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(privateConnection);
    }
}

bool RptSql::openQuery(QString sql, QString dbCoding, QString charsetCoding)
{
    // A failed open is only traced; the query below is still created and run, and its failure is
    // reported on the error path.
    if (db.open()) {
        qCDebug(lcReport) << "open DB";
    } else {
        qCDebug(lcReport) << "Failed open DB";
        qCDebug(lcReport).noquote() << db.lastError().text();
    }

    // Any earlier query is deleted, so the source holds only the result of the last call.
    delete query;
    query = new QSqlQuery(db);

    if (!dbCoding.isEmpty() && db.driverName().contains(QLatin1String("MYSQL"))) {
        // A character set name is a plain word; anything else never reaches the server.
        static const QRegularExpression charsetName(QStringLiteral("^[A-Za-z0-9_]+$"));
        if (charsetName.match(dbCoding).hasMatch())
            query->exec(QStringLiteral("set names '") + dbCoding + QStringLiteral("'"));
        else
            qCDebug(lcReport).noquote() << "Invalid character set name" << dbCoding;
    }

    // The locale codec is set for the whole process, not only for this source.
    if (!charsetCoding.isEmpty())
        QTextCodec::setCodecForLocale(QTextCodec::codecForName(charsetCoding.toLocal8Bit()));

    if (query->exec(sql))
        return true;
    QString error = query->lastError().text();
    if (error.trimmed().isEmpty())
        error = db.lastError().text();  // the query never reached a closed database
    qCDebug(lcReport).noquote() << error;
    return false;
}

int RptSql::getRecordCount()
{
    if (!query || !query->isActive())
        return 0;
    // last() leaves the query on its final row; at() counts from 0, so 5 rows give at() 4 and a
    // count of 5.
    if (!query->last())
        return 0;
    return query->at() + 1;
}

QString RptSql::getFieldValue(QString fieldName, int recNo)
{
    if (!query || !query->isActive()) {
        qCDebug(lcReport) << "Query is not active";
        return QString();
    }
    // A negative row is rejected before any seek.
    if (recNo < 0)
        return QString();
    // The seek itself tells whether the row exists; counting the rows first
    // would move to the last row on every value read.
    if (!query->seek(recNo)) {
        qCDebug(lcReport) << "recNo more than recordCount";
        return QString();
    }
    const int column = query->record().indexOf(fieldName);
    // A column name missing from the result gives -1 and so empty text.
    if (column < 0)
        return QString();
    return query->value(column).toString();
}
