#ifndef QUERYHISTORYDIALOG_H
#define QUERYHISTORYDIALOG_H

#include "store/historyqueries.h"
#include "store/historyreader.h"
#include "store/namedquery.h"

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QVariantList>

class CustomSqlModel;
class FittingDelegate;
class QSqlRecord;
class ReportEngine;

namespace Ui {
class QueryHistoryDialog;
}

// "Storico Eventi": the passages of the events database in a table, with
// one-click searches, an advanced search, ordering by a clicked column, the
// photo of the current row's member, deletion of duplicates and of the
// selected events, and printing through the report engine.
//
// The searches are the store's (HistoryQueries); the search last
// run is kept so that an ordering or a refresh
// after a deletion runs it again. Every search ("Tutti" and the window's
// opening as any other) is read on a thread of its own (HistoryReader) and
// shown a page at a time as it arrives: the window, and the device poll
// that runs in the same event loop, go on meanwhile, however many rows the
// search selects.
class QueryHistoryDialog : public QDialog
{
    Q_OBJECT

public:
    // Columns of every result; the row identity comes last so that a
    // deletion names exactly the rows shown.
    enum Column {
        DateTimeColumn = HistoryQueries::DateTimeColumn, NameColumn = HistoryQueries::NameColumn,
        SurnameColumn = HistoryQueries::SurnameColumn, OutcomeColumn = HistoryQueries::OutcomeColumn,
        RfidColumn = HistoryQueries::RfidColumn, IdColumn = HistoryQueries::IdColumn,
        BirthDateColumn = HistoryQueries::BirthDateColumn, CourseColumn = HistoryQueries::CourseColumn,
        ProgressivoColumn = HistoryQueries::ProgressivoColumn, RowIdColumn = HistoryQueries::RowIdColumn
    };
    // Pause after the wait cursor is shown, before the statements run.
    static constexpr int WaitCursorPauseMs = 100;

    explicit QueryHistoryDialog(QWidget *parent = nullptr);
    ~QueryHistoryDialog() override;

    Ui::QueryHistoryDialog *ui;
    CustomSqlModel *model;
    FittingDelegate *delegate;  // of the table
    FittingDelegate *dateDelegate;  // of its date-time column
    NamedQuery currentQuery;     // the search last run, never with an ORDER BY
    QString queryLabel;          // description of the search last run, for printing
    QPixmap photo;
    QString photoPath;
    ReportEngine *report = nullptr;
    HistoryReader *reader;       // the background read of the searches

    // Whether a search is still being read in the background.
    bool isLoading() const;
    // Rows fitted to their contents when a result is shown in a window not
    // yet on screen (on screen: the rows in view).
    static constexpr int FittedRows = 100;

public slots:
    void querySelected();
    void queryAll();
    void queryToday();
    void queryMonth();
    void queryAdv();
    void queryWeek();
    void SetPic();
    void queryCorso();
    void SearchKey();
    void print();
    void setValue(const int recNo, const QString paramName, QVariant &paramValue, const int reportPage);
    void slot_sortByColumn(int column);
    void DeleteSelection();
    void on_deleteDuplicatesButton_clicked();

signals:
    // A result is shown whole: the background read of a search ended.
    void resultShown();

private:
    // Runs a search in the background, ordered by a column of the result
    // (-1 for none).
    void runSearch(const NamedQuery &search, int sortColumn);
    void rowsRead(const QSqlRecord &fields, const RowPages &pages, const QVector<int> &order, bool replace);
    void readingEnded(const QString &error);
    // The rows of the result replaced are freed from now on (RowRelease).
    void letReplacedRowsGo();
    bool releaseHeld = false;
    // Headers and hidden columns of a result just set.
    void setUpColumns();
    // The header's arrow says the order the rows are in: ascending by a
    // column, or no arrow for the stored order.
    void showSortOrder(int column);
    // The newest row current (its member's photo shown), the columns fitted.
    void showResult();

    // The answers of one print, each row read once: setValue hands them out
    // as they stand.
    struct PrintRow
    {
        QString dataOra, nome, cognome, esito, corso;
    };
    QVector<PrintRow> printRows;
    QString printDate;
    bool printing = false;
    void readPrintRows();
    // Row of the table's current index, -1 when there is none.
    int currentRow() const;
    void startWait();
    void endWait();
};

#endif // QUERYHISTORYDIALOG_H
