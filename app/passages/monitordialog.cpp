/*
 * Keeps a live table of the events recorded after the window opened. The constructor takes the
 * largest sequence number, reads the later events into the model and wires the table, buttons and
 * device signal. Each EventReceived from the device protocol makes slot_EventReceived re-read the
 * table, set its headers again, make the last row current and show that member's photo. A timer
 * refreshes the count of events held on the device. Open and Register both end by re-reading the
 * table.
 */
#include "passages/monitordialog.h"
#include "ui_monitordialog.h"

#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "passages/customsqlmodel.h"
#include "passages/datetimedelegate.h"
#include "store/dbupdate.h"
#include "passages/photobox.h"
#include "passages/entrancedialog.h"
#include "store/globaleventsdb.h"
#include "store/monitorqueries.h"

#include <QDebug>
#include <QDir>
#include <QHeaderView>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

int MonitorDialog::monitorStartCount = -1;

MonitorDialog::MonitorDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::MonitorDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);

    // Only what is recorded from now on is shown: everything up to the
    // largest sequence number present is already history.
    monitorStartCount = MonitorQueries::largestProgressivo();

    // Parented to the table, so it is freed with the window's widgets.
    model = new CustomSqlModel(ui->eventTable);
    readEvents();
    ui->eventTable->setModel(model);
    ui->eventTable->setItemDelegateForColumn(DateTimeColumn, new DateTimeDelegate(ui->eventTable));
    // With no rows this is row -1, which selects nothing.
    ui->eventTable->selectRow(model->rowCount() - 1);
    ui->eventTable->setSelectionMode(QAbstractItemView::SingleSelection);
    setHeaders();

    // The main window's handler was connected first and has stored the
    // event by the time this one re-reads the table.
    connect(&deviceProtocol, &CKiroProtocol::EventReceived, this, &MonitorDialog::slot_EventReceived);
    // The table has a selection model only once setModel has run, so this connection comes after
    // it.
    connect(ui->eventTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &MonitorDialog::SetPic);
    connect(ui->OpenButton, &QPushButton::clicked, this, &MonitorDialog::Open);
    connect(ui->RegisterButton, &QPushButton::clicked, this, &MonitorDialog::Register);
    connect(model, &QAbstractItemModel::rowsInserted, this, &MonitorDialog::slot_rowsInserted);

    // The row selected above was picked before this connection existed, so its photo is shown by
    // hand.
    SetPic();

    labelTimer = new QTimer(this);
    connect(labelTimer, &QTimer::timeout, this, &MonitorDialog::sendRS);
    labelTimer->start(LabelRefreshMs);
}

MonitorDialog::~MonitorDialog()
{
    delete ui;
}

void MonitorDialog::readEvents()
{
    MonitorQueries::eventsAfter(monitorStartCount).run(eventsDb, [this](QSqlQuery &query) {
        model->setQuery(query);
        // the table is read after the close: fetch every row now
        model->fetchAll();
    });
}

void MonitorDialog::setHeaders()
{
    const char *const headers[] = {"Data e ora", "Nome", "Cognome", "Evento", "Rfid", "Ingressi rimanenti",
                                   "progressivo"};
    // headers holds one text per column, from 0 up to ProgressivoColumn, in the model's order.
    // Columns are fitted before progressivo is hidden.
    for (int column = 0; column <= ProgressivoColumn; ++column)
        model->setHeaderData(column, Qt::Horizontal, tr(headers[column]));
    ui->eventTable->resizeColumnsToContents();
    ui->eventTable->hideColumn(ProgressivoColumn);
}

void MonitorDialog::slot_EventReceived(QString record)
{
    // The whole list is read again, so the record text is not needed; Register calls this with an
    // empty one.
    Q_UNUSED(record)
    readEvents();
    setHeaders();
    ui->eventTable->selectRow(model->rowCount() - 1);
    SetPic();
    sendRS();
}

void MonitorDialog::sendRS()
{
    // Also run by the timer, since the device's count changes between events.
    ui->labelIndex->setText(QStringLiteral("Eventi memorizzati sul dispositivo: %1").arg(deviceProtocol.eventCount));
}

QString MonitorDialog::photoPathForRfid(const QString &code)
{
    return MonitorQueries::photoForBadge(code, QDir::currentPath() + QStringLiteral("/unknown.png"));
}

void MonitorDialog::SetPic()
{
    const QModelIndex current = ui->eventTable->selectionModel()->currentIndex();
    // With no current row the code is empty, the path is empty and load gives a null pixmap, which
    // clears the photo box.
    const QSqlRecord record = current.isValid() ? model->record(current.row()) : QSqlRecord();
    pic = PhotoBox::load(PhotoBox::filePath(photoPathForRfid(record.value(QStringLiteral("rfid")).toString())));
    ui->piclabel->setPixmap(PhotoBox::square(pic));
}

void MonitorDialog::Open()
{
    char buffer[OpenFrameSize];
    deviceProtocol.openPassage(buffer, sizeof buffer, 1);
    Register();
}

void MonitorDialog::Register()
{
    {
        // Parented to the monitor, so that the modal dialog stays above it.
        EntranceDialog dialog(this);
        dialog.exec();
    }
    // The dialog is gone by now, and the table is read again whether or not an entry was stored.
    slot_EventReceived(QString());
}

void MonitorDialog::slot_rowsInserted(const QModelIndex &parent, int first, int last)
{
    Q_UNUSED(parent)
    Q_UNUSED(last)
    ui->eventTable->scrollTo(model->index(first, DateTimeColumn), QAbstractItemView::EnsureVisible);
    ui->eventTable->scrollToBottom();
}
