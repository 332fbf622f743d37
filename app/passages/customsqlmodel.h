#ifndef CUSTOMSQLMODEL_H
#define CUSTOMSQLMODEL_H

#include <QAbstractTableModel>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QVector>

#include "store/historyreader.h"

#include <memory>
#include <vector>

// Read-only model of passages, behind the live monitor and the history.
// The users put the events columns first in their query, in this order:
// 0 Data_ora, 1 Nome, 2 Cognome, 3 esito. The model shows the date and time
// as a local date-time, draws the names in blue and the outcome in dark
// green for a passage that was let through ("OK", "INGRESSO"), in red for
// any other outcome. The colour is decided from each row's own outcome.
//
// It answers like a QSqlQueryModel on the same query (values and their
// types, records, headers, rows fetched a block at a time), but it reads the
// query forward and keeps the rows itself, compactly in pages (RowStore):
// a result of a million rows is held and released without a heap block per
// value, and the query is let go as soon as its last row is read. Pages
// read elsewhere (on another thread) can be handed to it whole.
class RowReader;

class CustomSqlModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { DateTimeColumn = 0, NameColumn = 1, SurnameColumn = 2, OutcomeColumn = 3 };
    // Rows read by one fetchMore(), as a QSqlQueryModel does.
    static constexpr int FetchBlockRows = 255;

    explicit CustomSqlModel(QObject *parent = nullptr);
    ~CustomSqlModel() override;

    // Shows the result of an executed query in place of the current rows.
    // A query made forward-only before it ran is read without being cached
    // by the driver; the query is shared until its last row is read.
    void setQuery(const QSqlQuery &query);
    // Runs `sql` on `db` (forward-only) and shows its result.
    void setQuery(const QString &sql, const QSqlDatabase &db = QSqlDatabase());
    // Drops the rows, the query and the headers.
    void clear();
    // Shows these rows in place of the current ones (`order`, when not
    // empty, numbers the rows of the pages in the order shown), or appends
    // them after the rows shown. No query is left to fetch from.
    void setRows(const QSqlRecord &fields, const RowPages &pages, const QVector<int> &order = QVector<int>());
    void appendRows(const RowPages &pages);

    // Fetches every row of the current result, so that the model can be
    // read after its database has been closed.
    void fetchAll();

    // The row's values under the query's field names; an invalid row gives
    // the fields with invalid values, a negative one the bare fields.
    QSqlRecord record(int row) const;
    QSqlRecord record() const { return fields; }
    QSqlError lastError() const { return error; }
    // The value of a cell as the query gave it (no display conversion).
    QVariant value(int row, int column) const { return storedValue(row, column); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;

    // True when the outcome text lets the member through: exactly "OK" or
    // "INGRESSO" (case-sensitive).
    static bool isPassOutcome(const QString &outcome);

private:

    // Ends a reset that replaced `replaced` shown rows with `rows` rows.
    void endReset(int replaced, int rows);
    // The value stored at (row, column) as the query gave it.
    QVariant storedValue(int row, int column) const;
    // Reads up to `limit` more rows into the store (no limit when < 0) and
    // returns how many were read; the query is let go at its end.
    int readRows(int limit);
    void dropQuery();
    // Drops the rows: they are freed on a thread of their own (RowRelease),
    // and the memory of a large result goes back to the system.
    void releaseStore();
    // The page being filled by readRows, started when the last is full.
    RowStore &pageToFill();
    static constexpr int LargeResultRows = 100000;

    std::unique_ptr<QSqlQuery> query;  // until its last row is read
    // Steps the query's rows, straight from the SQLite statement where the
    // driver allows it: the driver's QVariant and QString for every value
    // were most of a large result's cost.
    std::unique_ptr<RowReader> reader;
    QSqlRecord fields;
    QSqlError error;
    // The rows: pages of PageRows rows each but the last.
    static constexpr int PageRows = HistoryReader::PageRows;
    std::vector<std::shared_ptr<const RowStore>> pages;
    std::vector<int> pageStarts;  // row number of each page's first row
    QVector<int> order;           // shown row -> stored row, when ordered here
    std::shared_ptr<RowStore> filling;  // last page, while readRows fills it
    int storedRows = 0;
    int shownRows = 0;
    bool atEnd = true;
    QVector<QHash<int, QVariant>> headers;
};

#endif // CUSTOMSQLMODEL_H
