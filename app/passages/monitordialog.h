#ifndef MONITORDIALOG_H
#define MONITORDIALOG_H

#include "store/monitorqueries.h"

#include <QDialog>
#include <QModelIndex>
#include <QPixmap>
#include <QString>

class CustomSqlModel;
class QTimer;

namespace Ui {
class MonitorDialog;
}

// The live view of the passages. The main window downloads and stores
// each event; the monitor re-reads the events recorded since it opened
// whenever the device protocol reports an event, keeps the newest row
// current with its member's photo, shows how many events the device still
// holds, and opens the passage ("OP") or registers a manual entry.
class MonitorDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int LabelRefreshMs = 2000;
    static constexpr int OpenFrameSize = 50;
    enum Column {
        DateTimeColumn = MonitorQueries::DateTimeColumn, NameColumn = MonitorQueries::NameColumn,
        SurnameColumn = MonitorQueries::SurnameColumn, OutcomeColumn = MonitorQueries::OutcomeColumn,
        RfidColumn = MonitorQueries::RfidColumn, TokensColumn = MonitorQueries::TokensColumn,
        ProgressivoColumn = MonitorQueries::ProgressivoColumn
    };

    // Largest progressivo in Eventi when a monitor last opened (-1 for an
    // empty table): the monitor lists the events recorded after it. One
    // value for the program, as only one monitor is open at a time.
    static int monitorStartCount;

    explicit MonitorDialog(QWidget *parent = nullptr);
    ~MonitorDialog() override;

    // Photo path of the member whose badge code is `code`: empty for an
    // empty code or a closed database, the working directory's
    // "unknown.png" when nobody holds the code.
    static QString photoPathForRfid(const QString &code);

    Ui::MonitorDialog *ui;
    CustomSqlModel *model;
    QTimer *labelTimer;

public slots:
    void sendRS();
    void slot_EventReceived(QString record);
    void SetPic();
    void Open();
    void Register();
    void slot_rowsInserted(const QModelIndex &parent, int first, int last);

private:
    void readEvents();
    void setHeaders();

    QPixmap pic;
};

#endif // MONITORDIALOG_H
