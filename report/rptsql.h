#ifndef RPTSQL_H
#define RPTSQL_H

#include <QObject>
#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

// The SQL data source of one report page: a database connection and the
// query whose rows the page prints. Failures are written as debug traces
// only; a source that cannot answer gives no records and empty values.
class RptSql : public QObject
{
    Q_OBJECT
public:
    // Registers the connection without opening it. An empty connection name
    // gives the source a private connection of its own, so that the
    // program's default connection is never replaced; that private
    // connection is removed again when the source is destroyed.
    RptSql(QString dbType, QString dbName, QString dbHost, QString dbUser, QString dbPassword,
           int dbPort, QString dbConnectionName, QObject *parent = nullptr);
    ~RptSql() override;

    // Opens the database and runs the query; true when the query ran.
    bool openQuery(QString sql, QString dbCoding, QString charsetCoding);
    // Number of rows of the result; 0 when the query is not active or has none.
    int getRecordCount();
    // Column fieldName of row recNo (from 0) as text; empty when there is
    // no such row or column.
    QString getFieldValue(QString fieldName, int recNo);

private:
    QSqlDatabase db;
    QSqlQuery *query = nullptr;
    QString privateConnection;  // set when the connection is the source's own
};

#endif // RPTSQL_H
