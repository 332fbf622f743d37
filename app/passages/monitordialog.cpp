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
#include "store/globalpeopledb.h"

#include <QDebug>
#include <QDir>
#include <QHeaderView>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

int MonitorDialog::monitorStartCount = -1;

const char *const MonitorDialog::MonitorQuery =
    "select Data_ora, Nome, Cognome, esito, rfid, Tokens, progressivo from Eventi WHERE progressivo > ?";

MonitorDialog::MonitorDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::MonitorDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);

    // Only what is recorded from now on is shown: everything up to the
    // largest sequence number present is already history.
    monitorStartCount = -1;
    if (eventsDb.open()) {
        QSqlQuery query(eventsDb);
        if (query.exec(QStringLiteral("SELECT MAX(progressivo) FROM Eventi")) && query.next()
            && !query.value(0).isNull())
            monitorStartCount = query.value(0).toInt();
        else if (query.lastError().isValid())
            qWarning() << "monitor start not read:" << query.lastError().text();
        query.finish();
        eventsDb.close();
    } else {
        qWarning() << "events database not opened:" << eventsDb.lastError().text();
    }

    model = new CustomSqlModel(ui->eventTable);
    readEvents();
    ui->eventTable->setModel(model);
    ui->eventTable->setItemDelegateForColumn(DateTimeColumn, new DateTimeDelegate(ui->eventTable));
    ui->eventTable->selectRow(model->rowCount() - 1);
    ui->eventTable->setSelectionMode(QAbstractItemView::SingleSelection);
    setHeaders();

    // The main window's handler was connected first and has stored the
    // event by the time this one re-reads the table.
    connect(&deviceProtocol, &CKiroProtocol::EventReceived, this, &MonitorDialog::slot_EventReceived);
    connect(ui->eventTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &MonitorDialog::SetPic);
    connect(ui->OpenButton, &QPushButton::clicked, this, &MonitorDialog::Open);
    connect(ui->RegisterButton, &QPushButton::clicked, this, &MonitorDialog::Register);
    connect(model, &QAbstractItemModel::rowsInserted, this, &MonitorDialog::slot_rowsInserted);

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
    if (!eventsDb.open()) {
        qWarning() << "events database not opened:" << eventsDb.lastError().text();
        model->setQuery(QSqlQuery());
        return;
    }
    QSqlQuery query(eventsDb);
    // read once, front to back: the driver keeps no second copy of the rows
    query.setForwardOnly(true);
    query.prepare(QString::fromLatin1(MonitorQuery));
    query.addBindValue(monitorStartCount);
    if (!query.exec())
        qWarning() << "monitor query failed:" << query.lastError().text();
    model->setQuery(query);
    // the table is read after the close: fetch every row now
    model->fetchAll();
    eventsDb.close();
}

void MonitorDialog::setHeaders()
{
    const char *const headers[] = {"Data e ora", "Nome", "Cognome", "Evento", "Rfid", "Ingressi rimanenti",
                                   "progressivo"};
    for (int column = 0; column <= ProgressivoColumn; ++column)
        model->setHeaderData(column, Qt::Horizontal, tr(headers[column]));
    ui->eventTable->resizeColumnsToContents();
    ui->eventTable->hideColumn(ProgressivoColumn);
}

void MonitorDialog::slot_EventReceived(QString record)
{
    Q_UNUSED(record)
    readEvents();
    setHeaders();
    ui->eventTable->selectRow(model->rowCount() - 1);
    SetPic();
    sendRS();
}

void MonitorDialog::sendRS()
{
    ui->labelIndex->setText(QStringLiteral("Eventi memorizzati sul dispositivo: %1").arg(deviceProtocol.eventCount));
}

QString MonitorDialog::photoPathForRfid(const QString &code)
{
    const QString unknown = QDir::currentPath() + QStringLiteral("/unknown.png");
    if (code.isEmpty())
        return QString();
    if (!peopleDb.open()) {
        qWarning() << "people database not opened:" << peopleDb.lastError().text();
        return QString();
    }
    QString path = unknown;
    bool isNumber = false;
    const qlonglong number = code.trimmed().toLongLong(&isNumber, 10);
    if (isNumber && number != 0) {
        QSqlQuery query(peopleDb);
        query.prepare(QStringLiteral("SELECT percorso_foto FROM Persone WHERE Codice_rfid = ?"
                                     " ORDER BY Codice_rfid LIMIT 1"));
        query.addBindValue(number);
        if (!query.exec())
            qWarning() << "photo lookup failed:" << query.lastError().text();
        else if (query.next())
            path = query.value(0).toString();
        query.finish();
    }
    peopleDb.close();
    return path;
}

void MonitorDialog::SetPic()
{
    const QModelIndex current = ui->eventTable->selectionModel()->currentIndex();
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
    slot_EventReceived(QString());
}

void MonitorDialog::slot_rowsInserted(const QModelIndex &parent, int first, int last)
{
    Q_UNUSED(parent)
    Q_UNUSED(last)
    ui->eventTable->scrollTo(model->index(first, DateTimeColumn), QAbstractItemView::EnsureVisible);
    ui->eventTable->scrollToBottom();
}
