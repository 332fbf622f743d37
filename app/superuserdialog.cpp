/*
 * Lists the administrators of the people register (rows with SuperUtente = 1 not marked Duplicato)
 * and lets one be added, edited or deleted, with each stored change also written to the device.
 * Selecting a row fills the form through SetItems and sets the shared currentAdminId. new_record
 * clears the form and takes the next user number, and save picks insert or update by comparing
 * currentAdminId with that number again. A stored change is sent with sendToDevice and awaitingAck
 * set; the device's SuperUserRead reply then marks lastSentId synchronised and reselects it. The
 * database handle is opened around each use and closed after it, so every model query is fetched
 * whole first.
 */
#include "superuserdialog.h"
#include "ui_superuserdialog.h"

#include "camera.h"
#include "ckiroprotocol.h"
#include "dbupdate.h"
#include "filedialogs.h"
#include "memberrules.h"
#include "messagebox.h"
#include "rfiddialog.h"

#include <QDate>
#include <QDebug>
#include <QKeyEvent>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTimer>

// Shared by every instance: the id of the administrator the form stands for, set by SetItems and
// new_record and read by save, sendToDevice and deleteRow.
int SuperuserDialog::currentAdminId = 0;

// Columns by position: 0 Nome, 1 Cognome, 2 Codice_rfid, 3 id, 4 SuperUtente, 5 Sincronizzato. The
// constructor hides 3 to 5, and column 5 is shown only through sincroBox. Rows with Duplicato = 1
// are deleted administrators and drop out of the list.
const char *const SuperuserDialog::ListQuery =
    "select Nome, Cognome, Codice_rfid, id, SuperUtente, Sincronizzato from Persone"
    " WHERE SuperUtente = 1 AND Duplicato <> 1";

namespace {
// Size of the stack buffer handed to writeUser for one record.
const int FrameBufferSize = 200;
// An administrator passes in every time band.
const bool AllBands[4] = {true, true, true, true};

// The badge code as a number; 0 when it is empty, not a decimal number or
// beyond the 32-bit signed range.
int badgeNumber(const QString &text)
{
    bool ok = false;
    // Base-10 toInt fails, and so gives 0, for text such as "12a" or "3000000000". "0" also gives
    // 0, so save treats a zero badge like a missing one.
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}
} // namespace

SuperuserDialog::SuperuserDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::SuperuserDialog)
{
    ui->setupUi(this);
    awaitingAck = false;

    peopleDb.open();
    // Parented to the table, so it goes with the dialog's widgets.
    model = new QSqlQueryModel(ui->userTable);
    refreshView(QString::fromLatin1(ListQuery));

    model->setHeaderData(0, Qt::Horizontal, tr("Nome"));
    model->setHeaderData(1, Qt::Horizontal, tr("Cognome"));
    model->setHeaderData(2, Qt::Horizontal, tr("Codice Rfid"));
    model->setHeaderData(3, Qt::Horizontal, tr("id"));
    ui->userTable->setModel(model);
    ui->userTable->hideColumn(3);
    ui->userTable->hideColumn(4);
    // Starts on the last administrator in the order read, before sorting is enabled.
    if (model->rowCount() > 0)
        ui->userTable->selectRow(model->rowCount() - 1);
    ui->userTable->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->userTable->resizeColumnsToContents();
    ui->userTable->setSortingEnabled(true);
    ui->userTable->hideColumn(5);
    // The id lives in a hidden field: save, deleteRow and slot_UserRead read it back from idEdit.
    ui->idEdit->hide();

    connect(ui->newButton, &QPushButton::clicked, this, &SuperuserDialog::new_record);
    connect(ui->submitButton, &QPushButton::clicked, this, &SuperuserDialog::save);
    connect(ui->browseButton, &QPushButton::clicked, this, &SuperuserDialog::browse);
    connect(ui->readrfidButton, &QPushButton::clicked, this, &SuperuserDialog::read);
    connect(ui->captureButton, &QPushButton::clicked, this, &SuperuserDialog::capture);
    connect(ui->revertButton, &QPushButton::clicked, this, &SuperuserDialog::deleteRow);
    connect(ui->newButton_2, &QPushButton::clicked, this, &SuperuserDialog::close);
    // Every change of the current row refills the form and the shared id.
    connect(ui->userTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SuperuserDialog::SetItems);
    // The device's answer to a written record; slot_UserRead acts on it only while awaitingAck is
    // set.
    connect(&deviceProtocol, &CKiroProtocol::SuperUserRead, this, &SuperuserDialog::slot_UserRead);

    // The camera is built after a delay; capture builds it at once if the user asks before the
    // timer fires.
    QTimer::singleShot(CameraDelayMs, this, &SuperuserDialog::startCam);

    // Fills the form from the row selected above, or disables Submit and Delete when the list is
    // empty.
    SetItems();
    peopleDb.close();
}

SuperuserDialog::~SuperuserDialog()
{
    delete ui;
}

// Runs the query. On failure the driver's error goes to the log and to a message box, and false
// tells the caller nothing was stored.
bool SuperuserDialog::execAndReport(QSqlQuery &query)
{
    if (query.exec())
        return true;
    qWarning() << __FILE__ << __LINE__ << Q_FUNC_INFO << query.lastError().text();
    MessageBox::plain(query.lastError().text());
    return false;
}

void SuperuserDialog::refreshView(const QString &sql)
{
    peopleDb.open();
    // QSqlQueryModel fetches rows lazily through the connection, so every row is fetched here to
    // keep them all readable once the handle is closed.
    model->setQuery(sql, peopleDb);
    // the whole list is read before the handle closes
    while (model->canFetchMore())
        model->fetchMore();
    peopleDb.close();
    ui->userTable->resizeColumnsToContents();
    ui->userTable->setSortingEnabled(true);
}

// Asks the register rather than the model, so an id left in the form counts only when a live
// administrator row holds it. The handle is left open or closed as it was found, and a handle that
// cannot be opened answers false.
bool SuperuserDialog::isStoredAdmin(int id)
{
    const bool wasOpen = peopleDb.isOpen();
    if (!wasOpen && !peopleDb.open())
        return false;
    bool found = false;
    {
        // The query lives in its own scope so it is gone before the connection may close.
        QSqlQuery query(peopleDb);
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM Persone WHERE id = ? AND SuperUtente = 1"
                                     " AND Duplicato <> 1"));
        query.addBindValue(id);
        found = query.exec() && query.next() && query.value(0).toInt() > 0;
    }
    if (!wasOpen)
        peopleDb.close();
    return found;
}

void SuperuserDialog::showPhoto(const QString &path)
{
    photoPixmap = QPixmap(path);
    ui->piclabel->setPixmap(photoPixmap);
}

void SuperuserDialog::SetItems()
{
    // With no valid index (empty list, nothing selected) the fields keep their text and only
    // Submit and Delete are disabled.
    const QModelIndex current = ui->userTable->currentIndex();
    if (!current.isValid()) {
        ui->submitButton->setEnabled(false);
        ui->revertButton->setEnabled(false);
        return;
    }
    const QSqlRecord record = model->record(current.row());
    ui->nameEdit->setText(record.value("Nome").toString());
    ui->surnameEdit->setText(record.value("Cognome").toString());
    ui->rfidEdit->setText(record.value("Codice_rfid").toString());
    ui->idEdit->setText(QString::number(record.value("id").toInt()));
    // An existing row's id differs from what nextUserId returns, so save will update this row.
    currentAdminId = record.value("id").toInt();

    // The photo comes from dbUpdate's lookup by member number, since ListQuery carries no photo
    // column.
    photoPath = dbUpdate.lookupPersonByCode(ui->idEdit->text(), peopleDb);
    showPhoto(photoPath);
    // Shows the stored mark, which slot_UserRead sets once the device answered.
    ui->sincroBox->setChecked(record.value("Sincronizzato").toBool());
    ui->submitButton->setEnabled(true);
    ui->revertButton->setEnabled(true);
}

void SuperuserDialog::new_record()
{
    // save recomputes nextUserId: if it gives 8 here and again there, the record is inserted with
    // id 8, while an id picked from the list, say 3, differs and leads to an update.
    const int n = dbUpdate.nextUserId(peopleDb);
    currentAdminId = n;
    ui->nameEdit->clear();
    ui->surnameEdit->clear();
    ui->rfidEdit->clear();
    ui->piclabel->clear();
    photoPixmap = QPixmap();
    ui->idEdit->setText(QString::number(n));
    ui->readrfidButton->setEnabled(true);
    ui->submitButton->setEnabled(true);
    // a record not stored yet has nothing to delete
    ui->revertButton->setEnabled(false);
    ui->sincroBox->setChecked(false);
    photoPath.clear();
    // The list is locked until save, so selecting a row cannot overwrite the shared id of the
    // record being typed.
    ui->userTable->setEnabled(false);
}

void SuperuserDialog::read()
{
    // Blocks until the reading dialog closes; an empty code keeps the badge already in the form.
    RfidDialog dialog;
    dialog.exec();
    const QString code = dialog.code();
    if (!code.isEmpty())
        ui->rfidEdit->setText(code);
}

void SuperuserDialog::save()
{
    // Taken before refreshView replaces the model, for slot_UserRead to fall back on; -1 when no
    // row is current.
    savedRow = ui->userTable->currentIndex().row();

    // Badge, then name, then surname are checked, and each failed check returns before anything is
    // read or written.
    const int code = badgeNumber(ui->rfidEdit->text());
    if (code == 0) {
        MessageBox::critical(this, tr("Errore"), tr("Nessun codice Rfid, impossibile procedere"));
        return;
    }
    if (ui->nameEdit->text().isEmpty()) {
        MessageBox::critical(this, tr("Errore"), tr("Nessun nome utente, impossibile procedere"));
        return;
    }
    if (ui->surnameEdit->text().isEmpty()) {
        MessageBox::critical(this, tr("Errore"), tr("Nessun cognome utente, impossibile procedere"));
        return;
    }

    ui->userTable->setEnabled(true);
    // the badge is checked against every stored one: a list that cannot be
    // read checks nothing
    if (!dbUpdate.loadPeople(peopleDb)) {
        MessageBox::plain(dbUpdate.loadError);
        return;
    }

    // Codes are compared as numbers, so "0123" and "123" clash. The administrator being edited is
    // skipped, so saving one with its own badge passes.
    for (int i = 0; i < dbUpdate.memberIds.size(); ++i) {
        if (badgeNumber(dbUpdate.memberCodes.at(i)) == code
            && dbUpdate.memberIds.at(i).toInt() != currentAdminId) {
            MessageBox::critical(this, tr("Errore"),
                                 tr("Codice Rfid già presente, impossibile procedere. Si prega di utilizzare un altro "
                                    "codice oppure premere il tasto Invia tutti per sincronizzare il database sulla "
                                    "periferica Kelo"));
            return;
        }
    }

    const int n = dbUpdate.nextUserId(peopleDb);
    const QString name = ui->nameEdit->text();
    const QString surname = ui->surnameEdit->text();
    bool stored = false;
    peopleDb.open();
    {
        QSqlQuery query(peopleDb);
        // Equal only for a record started with new_record and still matching the next number:
        // insert. Otherwise the row with currentAdminId is updated.
        if (currentAdminId == n) {
            const QDate today = MemberRules::today();
            query.prepare(QStringLiteral(
                "insert into Persone (Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza, Telefono,"
                " Codice_rfid, percorso_foto, id, Orario, Orario2,Orario3, Orario4, Attivo, Data_nascita,"
                " messaggio, SuperUtente, Duplicato, Email, Sincronizzato, Corso)"
                " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            // A new administrator is registered today, expires in one year, has Attivo 1,
            // SuperUtente 1 and Duplicato 0, and starts unsynchronised. Fields the form does not
            // ask for are stored as empty text.
            const QVariantList values = {name, surname, QStringLiteral(""),
                                         today.toString("yyyy-MM-dd"),
                                         today.addYears(1).toString("yyyy-MM-dd"), QStringLiteral(""), code,
                                         photoPath.isNull() ? QStringLiteral("") : photoPath, currentAdminId,
                                         0, 0, 0, 0, 1, QStringLiteral(""), 0, 1, 0, QStringLiteral(""), 0,
                                         QStringLiteral("")};
            for (const QVariant &v : values)
                query.addBindValue(v);
            stored = execAndReport(query);
            peopleDb.close();
            if (stored)
                DbUpdate::storeMaxId(currentAdminId, false);
        } else {
            // Sincronizzato returns to 0 in the same statement as the change, so the row stays
            // unsynchronised until slot_UserRead marks it.
            query.prepare(QStringLiteral(
                "UPDATE Persone SET SuperUtente = 1, Nome = ?, Cognome = ?, Codice_rfid = ?, Attivo = 1,"
                " Sincronizzato = 0, percorso_foto = ? WHERE ID = ?"));
            query.addBindValue(name);
            query.addBindValue(surname);
            query.addBindValue(code);
            query.addBindValue(photoPath.isNull() ? QStringLiteral("") : photoPath);
            query.addBindValue(currentAdminId);
            stored = execAndReport(query);
            if (stored && query.numRowsAffected() < 1) {
                // the row went away meanwhile: nothing was stored
                stored = false;
                MessageBox::plain(tr("Nessun amministratore con id %1").arg(currentAdminId));
            }
            peopleDb.close();
        }
    }

    refreshView(QString::fromLatin1(ListQuery));
    if (!stored) {
        // the device never gets an administrator without its row
        return;
    }
    // The id the device's answer is credited to, fixed now so a later selection cannot change it.
    lastSentId = ui->idEdit->text().toInt();
    ui->sincroBox->setChecked(false);
    // Sent only after the row was stored, as an active record passing every band.
    sendToDevice(true);
    ui->readrfidButton->setEnabled(false);
    ui->revertButton->setEnabled(true);
    // Only while this is set does slot_UserRead mark a row.
    awaitingAck = true;
}

void SuperuserDialog::sendToDevice(bool active)
{
    char buffer[FrameBufferSize];
    // The device slot is currentAdminId and the name is first name, a blank and surname. The
    // activity byte allows every band, active or not as asked.
    deviceProtocol.writeUser(buffer, FrameBufferSize, QString::number(currentAdminId),
                             ui->nameEdit->text() + QLatin1Char(' ') + ui->surnameEdit->text(),
                             ui->rfidEdit->text(), MemberRules::activityByte(active, AllBands, true), 0, 3);
}

void SuperuserDialog::slot_UserRead(char res)
{
    // The answer's value is not read: any SuperUserRead while a send is awaited counts for
    // lastSentId. The flag is cleared first, so a second answer marks nothing.
    Q_UNUSED(res);
    if (!awaitingAck)
        return;
    awaitingAck = false;
    DbUpdate::setSynchronised(lastSentId, 1);
    refreshView(QString::fromLatin1(ListQuery));
    // back on the acknowledged administrator (a new one has no row of its own yet in savedRow)
    int row = savedRow;
    // Sorting or a new row may have moved the administrator, so it is looked up by id; savedRow is
    // used only when the id is not in the list.
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->record(i).value("id").toInt() == lastSentId) {
            row = i;
            break;
        }
    }
    // savedRow is -1 when nothing was current at save, and a shorter list may end before it.
    if (row >= 0 && row < model->rowCount())
        ui->userTable->selectRow(row);
    SetItems();
}

void SuperuserDialog::deleteRow()
{
    bool isNumber = false;
    const int id = ui->idEdit->text().toInt(&isNumber);
    // only a stored administrator can be deleted: an empty form or a new
    // record not saved yet has no row
    if (!isNumber || !isStoredAdmin(id) || id != currentAdminId) {
        qDebug() << __FILE__ << __LINE__ << Q_FUNC_INFO << "no stored administrator in the form";
        return;
    }
    // Any answer but Yes leaves the row as it is.
    if (MessageBox::warning(this, tr("Attenzione"),
                            tr("Questa azione rimuoverà definitivamente l'utente dal database. Sulla periferica, "
                               "l'utente sarà disabilitato, per essere poi rimosso al prossimo allineamento. Si "
                               "vuole procedere?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;

    bool done = false;
    peopleDb.open();
    {
        QSqlQuery query(peopleDb);
        // The row is kept, marked Duplicato and inactive, so ListQuery no longer shows it and the
        // device receives the same slot disabled.
        query.prepare(QStringLiteral("UPDATE Persone SET Duplicato = 1, Attivo = 0 WHERE id = ?"));
        query.addBindValue(id);
        done = execAndReport(query);
    }
    peopleDb.close();
    if (done)
        sendToDevice(false);
    refreshView(QString::fromLatin1(ListQuery));
    ui->revertButton->setEnabled(false);
}

void SuperuserDialog::startCam()
{
    // At most one Camera per dialog, since both the timer and capture call this.
    if (camera)
        return;
    camera = new Camera(this);
    connect(camera, &Camera::picCaptured, this, &SuperuserDialog::slot_picCaptured);
}

void SuperuserDialog::capture()
{
    // the window is normally built shortly after the dialog opens
    startCam();
    // camera is set here: startCam returned early only when one already existed.
    camera->show();
}

void SuperuserDialog::slot_picCaptured(QString path)
{
    // A captured picture replaces any photo chosen before and is stored only on the next save.
    photoPath = path;
    showPhoto(path);
}

void SuperuserDialog::browse()
{
    const QString file = FileDialogs::getOpenFileName(nullptr, QString(), QString(), tr("Images (*.png *.xpm *.jpg)"));
    // A cancelled dialog keeps the current photo.
    if (file.isEmpty())
        return;
    photoPath = file;
    showPhoto(file);
}

void SuperuserDialog::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter are swallowed so typing in a field cannot trigger QDialog's default button;
    // other keys, Escape included, keep their usual handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}
