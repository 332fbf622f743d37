#ifndef ROWREADER_H
#define ROWREADER_H

#include <QByteArray>
#include <QDate>
#include <QSqlError>
#include <QString>
#include <QVariant>

class QSqlQuery;

// Reads the rows of a query that has just run, front to back, with the
// values as the query itself would give them. Where Qt's SQLite driver runs
// on the system's SQLite library the rows are stepped straight from the
// driver's statement: a register read this way builds no QVariant (and no
// UTF-16 copy from SQLite) for its numbers and plain texts. Any other
// driver, or a query already advanced or scrollable, is read through the
// query as usual.
class RowReader
{
public:
    // `query` has run (exec), is forward-only and not yet advanced; it must
    // outlive the reader.
    explicit RowReader(QSqlQuery &query);

    // Moves to the next row; false at the end or when a row could not be
    // fetched (lastError then tells why).
    bool next();
    QSqlError lastError() const;

    // Each as value(column).toInt() / .toString() of the query would give.
    QVariant value(int column) const;
    int toInt(int column) const;
    QString toString(int column) const;
    // The same, but `same` itself when the value is that very text: a list
    // read again keeps its unchanged strings instead of making new ones.
    QString toString(int column, const QString &same) const;
    // A stored date: the ASCII text "yyyy-MM-dd..." read from its digits,
    // anything else (and a date that does not exist) by `fallback`, which
    // gets the value as the query gives it.
    QDate isoDate(int column, QDate (*fallback)(const QVariant &)) const;
    // The SQLite statement (sqlite3_stmt *) the rows are stepped from, for a
    // reader of its own that takes the row next() moved to; null when the
    // rows are read through the query.
    void *sqliteStatement() const { return statement; }

private:
    QSqlQuery &query;
    void *statement = nullptr;
    bool rowWaits = false;
    bool started = false;
    QSqlError error;
};

#endif // ROWREADER_H
