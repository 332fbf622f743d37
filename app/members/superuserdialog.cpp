/*
 * Runs the administrators window. The constructor loads the administrators from MemberStore into a
 * QSqlQueryModel and fills the form from the selected row. save() validates the form and inserts
 * or updates the row, then hands it to the shared MemberSender. The sender's queued synchronised
 * and refused signals are matched against lastSentId and awaitingAck, so only the answer for the
 * record just saved updates the form. Deleting moves the row to the recycle bin and tells the
 * sender. The camera window is built lazily, and its captured picture becomes the form's photo
 * path.
 */
#include "members/superuserdialog.h"
#include "ui_superuserdialog.h"

#include "members/camera.h"
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "device/memberrecordsender.h"
#include "store/dbupdate.h"
#include "ui/filedialogs.h"
#include "ui/messagebox.h"
#include "ui/rfiddialog.h"
#include "store/globaldbupdate.h"
#include "store/activitybyte.h"
#include "store/globalpeopledb.h"
#include "store/memberstore.h"
#include "store/memberrules.h"
#include "sync/membersender.h"
#include "base/logcategories.h"

#include <QDate>
#include <QDebug>
#include <QKeyEvent>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTimer>

// new_record sets it to the next free id and SetItems to the selected row's id. save compares it
// with nextUserId to choose between inserting and updating.
int SuperuserDialog::currentAdminId = 0;

namespace {
// The badge code as a number; 0 when it is empty, not a decimal number or
// beyond the 32-bit signed range.
int badgeNumber(const QString &text)
{
    // For example "00123" gives 123, while "12a" and "" give 0, so save treats a badge written as
    // 0 like a missing one.
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}
} // namespace

SuperuserDialog::SuperuserDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::SuperuserDialog)
{
    ui->setupUi(this);
    awaitingAck = false;

    // refreshView and SetItems below read through this handle, which is closed again at the end of
    // the constructor.
    peopleDb.open();
    model = new QSqlQueryModel(ui->userTable);
    refreshView();

    model->setHeaderData(0, Qt::Horizontal, tr("Nome"));
    model->setHeaderData(1, Qt::Horizontal, tr("Cognome"));
    model->setHeaderData(2, Qt::Horizontal, tr("Codice Rfid"));
    model->setHeaderData(3, Qt::Horizontal, tr("id"));
    ui->userTable->setModel(model);
    // Columns 3 to 5 are hidden, column 5 only after sorting is turned on. SetItems still reads id
    // and Sincronizzato from the record by field name.
    ui->userTable->hideColumn(3);
    ui->userTable->hideColumn(4);
    // This selection happens before the currentRowChanged connection below, so the explicit
    // SetItems call at the end fills the form for it.
    if (model->rowCount() > 0)
        ui->userTable->selectRow(model->rowCount() - 1);
    ui->userTable->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->userTable->resizeColumnsToContents();
    ui->userTable->setSortingEnabled(true);
    ui->userTable->hideColumn(5);
    // The hidden field still carries the id that save reads into lastSentId and that deleteRow
    // checks.
    ui->idEdit->hide();

    connect(ui->newButton, &QPushButton::clicked, this, &SuperuserDialog::new_record);
    connect(ui->submitButton, &QPushButton::clicked, this, &SuperuserDialog::save);
    connect(ui->browseButton, &QPushButton::clicked, this, &SuperuserDialog::browse);
    connect(ui->readrfidButton, &QPushButton::clicked, this, &SuperuserDialog::read);
    connect(ui->captureButton, &QPushButton::clicked, this, &SuperuserDialog::capture);
    connect(ui->revertButton, &QPushButton::clicked, this, &SuperuserDialog::deleteRow);
    connect(ui->newButton_2, &QPushButton::clicked, this, &SuperuserDialog::close);
    connect(ui->userTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SuperuserDialog::SetItems);
    // the program's one sender writes administrators too, and says what the
    // device answered (queued: nothing here holds the device road)
    connect(MemberSender::instance(), &MemberSender::synchronised, this, &SuperuserDialog::memberSynchronised,
            Qt::QueuedConnection);
    connect(MemberSender::instance(), &MemberSender::refused, this, &SuperuserDialog::memberRefused,
            Qt::QueuedConnection);

    // The timer fires only once the event loop runs. If capture is pressed before that, it builds
    // the window at once, and startCam's guard keeps this later call from building a second one.
    QTimer::singleShot(CameraDelayMs, this, &SuperuserDialog::startCam);

    SetItems();
    peopleDb.close();
}

SuperuserDialog::~SuperuserDialog()
{
    delete ui;
}

bool SuperuserDialog::reported(const StoreResult &result)
{
    // A failed operation is shown with its driver text, and the caller gets false so that it can
    // skip its follow-up steps.
    if (!result.ok)
        MessageBox::plain(result.error);
    return result.ok;
}

void SuperuserDialog::refreshView()
{
    MemberStore::administrators().run(peopleDb, [this](QSqlQuery &query) {
        model->setQuery(query);
        // the whole list is read before the handle closes
        while (model->canFetchMore())
            model->fetchMore();
    });
    // Runs after the lambda has fetched every row, so the widths fit the whole list.
    ui->userTable->resizeColumnsToContents();
    ui->userTable->setSortingEnabled(true);
}

bool SuperuserDialog::isStoredAdmin(int id)
{
    return MemberStore::isStoredAdmin(id);
}

void SuperuserDialog::showPhoto(const QString &path)
{
    // A path that is empty or cannot be loaded gives a null pixmap, which leaves the label blank.
    photoPixmap = QPixmap(path);
    ui->piclabel->setPixmap(photoPixmap);
}

void SuperuserDialog::SetItems()
{
    // With no current row the form keeps whatever it showed; only saving and deleting are
    // disabled.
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
    currentAdminId = record.value("id").toInt();

    // The photo is looked up by the id text just written into the hidden field.
    photoPath = dbUpdate.lookupPersonByCode(ui->idEdit->text(), peopleDb);
    showPhoto(photoPath);
    // Resetting the text replaces the "Rifiutato dal dispositivo" note that memberRefused may have
    // left.
    ui->sincroBox->setText(tr("Sincronizzato"));
    ui->sincroBox->setChecked(record.value("Sincronizzato").toBool());
    ui->submitButton->setEnabled(true);
    ui->revertButton->setEnabled(true);
}

void SuperuserDialog::new_record()
{
    // The id given here is checked again by save. If nextUserId still returns it there, the form
    // is inserted as a new row.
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
    // The table stays disabled, so a selection change cannot overwrite the new form until save
    // enables it again.
    ui->userTable->setEnabled(false);
}

void SuperuserDialog::read()
{
    RfidDialog dialog;
    dialog.exec();
    const QString code = dialog.code();
    if (!code.isEmpty())
        ui->rfidEdit->setText(code);
}

void SuperuserDialog::save()
{
    // Kept as the fallback row for memberSynchronised to reselect. It is -1 when nothing was
    // current.
    savedRow = ui->userTable->currentIndex().row();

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

    // From here the table can be used again, even when the badge check below stops the save.
    ui->userTable->setEnabled(true);
    // Starting at true means nothing counts as free unless the store says so.
    bool taken = true;
    const StoreResult checked = MemberStore::badgeTaken(code, currentAdminId, &taken);
    if (!checked.ok) {
        MessageBox::plain(checked.error);
        return;
    }
    if (taken) {
        MessageBox::critical(this, tr("Errore"),
                             tr("Codice Rfid già presente, impossibile procedere. Si prega di utilizzare un altro "
                                "codice oppure premere il tasto \"Sincronizza tutto\" della finestra Utenti per "
                                "sincronizzare il database sulla periferica Kelo"));
        return;
    }

    // A stored administrator may take a new badge at its number: the
    // device keeps one badge per number, so the record replaces the old card.
    const int n = dbUpdate.nextUserId(peopleDb);
    AdminForm admin;
    admin.nome = ui->nameEdit->text();
    admin.cognome = ui->surnameEdit->text();
    admin.badge = code;
    admin.percorsoFoto = photoPath;
    admin.id = currentAdminId;
    bool stored = false;
    if (currentAdminId == n) {
        stored = reported(MemberStore::insertAdmin(admin, MemberRules::today()));
        if (stored)
            DbUpdate::storeMaxId(currentAdminId, false);
    } else {
        const StoreResult result = MemberStore::updateAdmin(admin);
        stored = result.ok;
        // A failure without driver text means the update matched no row.
        if (!result.ok && result.error.isEmpty()) {
            // the row went away meanwhile: nothing was stored
            MessageBox::plain(tr("Nessun amministratore con id %1").arg(currentAdminId));
        } else {
            reported(result);
        }
    }

    // Refreshed on failure too, so the list matches the store either way.
    refreshView();
    if (!stored) {
        // the device never gets an administrator without its row
        return;
    }
    // In both branches this equals currentAdminId, and it is the id that the sender's answers are
    // matched against.
    lastSentId = ui->idEdit->text().toInt();
    ui->sincroBox->setChecked(false);
    // stored pending: the sender writes it to the device
    MemberSender::instance()->changed();
    ui->readrfidButton->setEnabled(false);
    ui->revertButton->setEnabled(true);
    // Only while this is set does memberSynchronised act; memberRefused clears it.
    awaitingAck = true;
}

void SuperuserDialog::slot_UserRead(char res)
{
    // the sender takes the device's answers; kept for callers of the slot
    Q_UNUSED(res);
}

void SuperuserDialog::memberSynchronised(int, int id)
{
    if (!awaitingAck || id != lastSentId)
        return;
    awaitingAck = false;
    refreshView();
    // back on the acknowledged administrator (a new one has no row of its own yet in savedRow)
    int row = savedRow;
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->record(i).value("id").toInt() == lastSentId) {
            row = i;
            break;
        }
    }
    // savedRow may be -1 or past the end of a shrunken list, in which case no row is selected.
    if (row >= 0 && row < model->rowCount())
        ui->userTable->selectRow(row);
    // Reloads the form from the row, including the Sincronizzato mark.
    SetItems();
}

void SuperuserDialog::memberRefused(int, int id, const QString &)
{
    // Unlike memberSynchronised, this acts even when no acknowledgement is awaited, as long as the
    // id matches.
    if (id != lastSentId)
        return;
    awaitingAck = false;
    // said beside the mark, without a box: it stays pending
    ui->sincroBox->setChecked(false);
    ui->sincroBox->setText(tr("Rifiutato dal dispositivo"));
}

void SuperuserDialog::deleteRow()
{
    bool isNumber = false;
    const int id = ui->idEdit->text().toInt(&isNumber);
    // only a stored administrator can be deleted: an empty form or a new
    // record not saved yet has no row
    if (!isNumber || !isStoredAdmin(id) || id != currentAdminId) {
        qCDebug(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "no stored administrator in the form";
        return;
    }
    // The box defaults to No, and any answer other than Yes leaves the row untouched.
    if (MessageBox::warning(this, tr("Attenzione"),
                            tr("Questa azione rimuoverà definitivamente l'utente dal database. Sulla periferica, "
                               "l'utente sarà disabilitato, per essere poi rimosso al prossimo allineamento. Si "
                               "vuole procedere?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;

    // the bin move leaves it pending: the sender disables it on the device
    if (reported(MemberStore::binAdmin(id)))
        MemberSender::instance()->changed();
    // The list is refreshed even if the bin move failed.
    refreshView();
    ui->revertButton->setEnabled(false);
}

void SuperuserDialog::startCam()
{
    // Both the startup timer and capture call this, so the window is built only once.
    if (camera)
        return;
    // The window is parented to the dialog and is deleted with it.
    camera = new Camera(this);
    connect(camera, &Camera::picCaptured, this, &SuperuserDialog::slot_picCaptured);
}

void SuperuserDialog::capture()
{
    // the window is normally built shortly after the dialog opens
    startCam();
    camera->show();
}

void SuperuserDialog::slot_picCaptured(QString path)
{
    // The new path is stored only when save runs.
    photoPath = path;
    showPhoto(path);
}

void SuperuserDialog::browse()
{
    const QString file = FileDialogs::getOpenFileName(nullptr, QString(), QString(), tr("Images (*.png *.xpm *.jpg)"));
    if (file.isEmpty())
        return;
    photoPath = file;
    showPhoto(file);
}

void SuperuserDialog::keyPressEvent(QKeyEvent *event)
{
    // Swallowing Return and Enter keeps QDialog from triggering its default button or closing on
    // them; other keys such as Escape go on to QDialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}
