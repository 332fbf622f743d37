#ifndef QUERYHISTORYDIALOG_H
#define QUERYHISTORYDIALOG_H

#include "store/historyqueries.h"
#include "store/namedquery.h"

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QVariantList>

class CustomSqlModel;
class FittingDelegate;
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
// after a deletion runs it again.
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

private:
    void runQuery(const NamedQuery &search, const QString &suffix);
    // Row of the table's current index, -1 when there is none.
    int currentRow() const;
    void startWait();
    void endWait();
};

#endif // QUERYHISTORYDIALOG_H
