#ifndef QUERYHISTORYDIALOG_H
#define QUERYHISTORYDIALOG_H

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
// Every search binds the operator's and the table's values; the search last
// run (its SQL and its values) is kept so that an ordering or a refresh
// after a deletion runs it again.
class QueryHistoryDialog : public QDialog
{
    Q_OBJECT

public:
    // Columns of every result; the row identity comes last so that a
    // deletion names exactly the rows shown.
    enum Column {
        DateTimeColumn = 0, NameColumn, SurnameColumn, OutcomeColumn, RfidColumn, IdColumn,
        BirthDateColumn, CourseColumn, ProgressivoColumn, RowIdColumn
    };
    static const char *const BaseQuery;
    // Pause after the wait cursor is shown, before the statements run.
    static constexpr int WaitCursorPauseMs = 100;

    explicit QueryHistoryDialog(QWidget *parent = nullptr);
    ~QueryHistoryDialog() override;

    Ui::QueryHistoryDialog *ui;
    CustomSqlModel *model;
    FittingDelegate *delegate;  // of the table
    QString currentQuery;        // base query and WHERE clause, never an ORDER BY
    QVariantList currentValues;  // values bound to currentQuery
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
    void runQuery(const QString &sql, const QVariantList &values, const QString &suffix);
    // Row of the table's current index, -1 when there is none.
    int currentRow() const;
    void startWait();
    void endWait();
};

#endif // QUERYHISTORYDIALOG_H
