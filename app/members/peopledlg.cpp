#include "members/peopledlg.h"
#include "ui_peopledlg.h"

#include "members/bookdelegate.h"
#include "members/camera.h"
#include "device/ckiroprotocol.h"
#include "store/dbupdate.h"
#include "ui/desktopurl.h"
#include "ui/emaildialog.h"
#include "ui/filedialogs.h"
#include "ui/messagebox.h"
#include "ui/rfiddialog.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "device/memberrecordsender.h"
#include "ui/globallinklost.h"
#include "ui/globalpollingsuspended.h"
#include "store/globaldbupdate.h"
#include "store/activitybyte.h"
#include "store/globalpeopledb.h"
#include "store/memberstore.h"
#include "ui/globalpasswordgiven.h"
#include "base/likepattern.h"
#include "base/logcategories.h"
#include "store/memberrules.h"
#include "store/syncstore.h"
#include "sync/binrestore.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const char *const DateFormat = "yyyy-MM-dd";
const int ExpiryMessage = 3;

// Columns of Persone as the model numbers them.
enum Column {
    ColNome = 0, ColCognome = 1, ColIndirizzo = 2, ColIscrizione = 3, ColAttivo = 13,
    ColSincronizzato = 19, ColCorso = 20
};

// The searches of the member list, in the store's order.
const char *const criteria[MemberStore::SearchCount] = {
    QT_TRANSLATE_NOOP("PeopleDlg", "Cognome"),
    QT_TRANSLATE_NOOP("PeopleDlg", "Nome"),
    QT_TRANSLATE_NOOP("PeopleDlg", "Corso"),
    QT_TRANSLATE_NOOP("PeopleDlg", "In scadenza, 1 mese"),
    QT_TRANSLATE_NOOP("PeopleDlg", "In scadenza, 15 giorni"),
    QT_TRANSLATE_NOOP("PeopleDlg", "Non attivi (scaduti)"),
    QT_TRANSLATE_NOOP("PeopleDlg", "Non sincronizzati"),
    QT_TRANSLATE_NOOP("PeopleDlg", "Giornalieri"),
};

QDate dateOf(const QVariant &value)
{
    const QString text = value.toString().trimmed();
    QDate d = QDate::fromString(text.left(10), QString::fromLatin1(DateFormat));
    if (!d.isValid())
        d = QDate::fromString(text, Qt::ISODate);
    return d;
}

// Letters that the mail draft carries as their Latin-1 codes.
const struct {
    ushort letter;
    const char *code;
} letterCodes[] = {
    {0x00E8, "%E8"}, {0x00E9, "%E9"}, {0x00E0, "%E0"}, {0x00F2, "%F2"}, {0x00F9, "%F9"},
    {0x00C8, "%C8"}, {0x00C0, "%C0"}, {0x00D2, "%D2"}, {0x00D9, "%D9"},
};

// Percent-encodes a subject or body for the query of a "mailto:" URL: the
// nine letters above by their Latin-1 codes, everything that is not an
// unreserved character (the URL's own delimiters & # % + included) by its
// UTF-8 bytes.
QString encodeForMailto(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        bool coded = false;
        for (const auto &lc : letterCodes) {
            if (c.unicode() == lc.letter) {
                out += QLatin1String(lc.code);
                coded = true;
                break;
            }
        }
        if (coded)
            continue;
        if (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == '-' || c == '.' || c == '_' || c == '~'))
            out += c;
        else
            out += QString::fromLatin1(QUrl::toPercentEncoding(QString(c)));
    }
    return out;
}

// The code of the badge the operator shows or types in the badge entry
// dialog; empty when the dialog is closed without one.
QString askBadge()
{
    RfidDialog dialog;
    dialog.exec();
    return dialog.code();
}

// A field of the member the form shows already, set to the value it holds,
// is left alone: setting it again repaints it, and a save refills the whole
// form with what it shows. Another member's values are always set: setting
// starts the field anew (its undo history, cursor and selection), so that
// nothing typed for one member is ever undone into another's form.
void showValue(QLineEdit *edit, const QString &text, bool sameMember)
{
    if (!sameMember || edit->text() != text)
        edit->setText(text);
}

// A date edit cannot be empty: a date the row does not hold (empty, NULL or
// unreadable) shows as the field's lowest date. Left as it was, the field
// would keep the previous member's date, and a save would store it.
void showValue(QDateEdit *edit, const QDate &stored, bool sameMember)
{
    const QDate date = stored.isValid() ? stored : edit->minimumDate();
    if (!sameMember || edit->date() != date)
        edit->setDate(date);
}

// The date a field holds for the save: none when it shows its lowest date
// (a member stored without that date, see showValue).
QDate heldDate(const QDateEdit *edit)
{
    return edit->date() == edit->minimumDate() ? QDate() : edit->date();
}

} // namespace

// ---------------------------------------------------------------- window

bool PeopleDlg::isSendingAll()
{
    return MemberSender::fullSendRunning();
}

PeopleDlg::PeopleDlg(QWidget *parent)
    : QDialog(parent), ui(new Ui::PeopleDlg)
{
    ui->setupUi(this);
    // The device's answers reach the window through the program's one
    // sender: the window only edits and shows. Queued: a box shown here
    // must never hold the device road.
    MemberSender *sender = MemberSender::instance();
    connect(sender, &MemberSender::synchronised, this, &PeopleDlg::recordAcknowledged, Qt::QueuedConnection);
    connect(sender, &MemberSender::refused, this, &PeopleDlg::recordRefused, Qt::QueuedConnection);
    connect(sender, &MemberSender::givenUp, this, &PeopleDlg::recordUnanswered, Qt::QueuedConnection);
    connect(sender, &MemberSender::recordsBlocked, this, &PeopleDlg::recordsBlocked, Qt::QueuedConnection);
    connect(
        sender, &MemberSender::vacatedRefused, this,
        [this](int id) {
            ui->labelIndex->setText(tr("Il dispositivo ha rifiutato di disattivare il numero %1, che nessun utente "
                                       "dell'archivio ha più: nuovo tentativo tra poco")
                                        .arg(id));
        },
        Qt::QueuedConnection);
    connect(sender, &MemberSender::fullSendProgress, this, &PeopleDlg::fullSendProgress, Qt::QueuedConnection);
    connect(sender, &MemberSender::fullSendReceived, this, &PeopleDlg::fullSendReceived, Qt::QueuedConnection);
    connect(sender, &MemberSender::fullSendGivenUp, this, &PeopleDlg::fullSendInterrupted, Qt::QueuedConnection);
    connect(sender, &MemberSender::fullSendFinished, this, &PeopleDlg::finishFullSend, Qt::QueuedConnection);
    fullSendShown = MemberSender::fullSendRunning();
    // a button drawn only by its picture would be a blank square without it
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text().isEmpty() && (b->icon().isNull() || b->icon().availableSizes().isEmpty()))
            b->setText(b->toolTip());
    }

    keepButtonsInPlace();

    QCheckBox *bands[4] = {ui->checkBox_1f, ui->checkBox_2f, ui->checkBox_3f, ui->checkBox_4f};
    for (int i = 0; i < 4; ++i) {
        const QString &name = dbUpdate.bandNames[i];
        bands[i]->setText(name.trimmed().isEmpty() ? tr("Fascia %1").arg(i + 1) : name);
        bands[i]->setEnabled(dbUpdate.timeBands[i].used != 0);
    }

    if (ui->comboMessage->count() == 0)
        ui->comboMessage->addItems(dbUpdate.messages);
    ui->abboBox->addItem(tr("Abbonamento a scadenza"));
    ui->abboBox->addItem(tr("Abbonamento a ingressi"));
    ui->abboBox->addItem(tr("Abbonamento giornaliero"));
    ui->courseBox->clear();
    ui->courseBox->addItems(dbUpdate.courses);
    ui->courseBox->addItem(QString());
    for (const char *c : criteria)
        ui->comboCriterio->addItem(tr(c));

    peopleDb.open();
    model = new MemberTableModel(ui->peopleTable, peopleDb);
    model->setEditStrategy(QSqlTableModel::OnFieldChange);
    model->setTable(QStringLiteral("Persone"));
    model->setBoundFilter(QLatin1String(MemberStore::MemberFilter), {});
    currentFilter = QLatin1String(MemberStore::MemberFilter);
    model->setHeaderData(ColNome, Qt::Horizontal, tr("Nome"));
    model->setHeaderData(ColCognome, Qt::Horizontal, tr("Cognome"));
    model->setHeaderData(ColIndirizzo, Qt::Horizontal, tr("Indirizzo"));
    model->setHeaderData(ColIscrizione, Qt::Horizontal, tr("Data iscrizione"));

    if (!model->select()) {
        showDatabaseError(model->lastError().text());
        return;
    }

    fetchAll();
    ui->peopleTable->setModel(model);
    ui->peopleTable->setItemDelegate(new BookDelegate(ui->peopleTable));
    ui->peopleTable->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->peopleTable->horizontalHeader()->moveSection(ColSincronizzato, ColCorso);
    // a list of up to this many rows is measured whole, whatever is in view
    ui->peopleTable->horizontalHeader()->setResizeContentsPrecision(FittedRows);
    for (int c = 2; c <= 12; ++c)
        ui->peopleTable->hideColumn(c);
    for (int c = 14; c <= 18; ++c)
        ui->peopleTable->hideColumn(c);
    for (int c = 21; c <= 23; ++c)
        ui->peopleTable->hideColumn(c);

    connect(ui->peopleTable->horizontalHeader(), &QHeaderView::sectionClicked, this, &PeopleDlg::slot_sortByColumn);
    connect(ui->submitButton, &QPushButton::clicked, this, &PeopleDlg::submit);
    connect(ui->revertButton, &QPushButton::clicked, this, &PeopleDlg::deleteRow);
    connect(ui->newButton, &QPushButton::clicked, this, &PeopleDlg::new_record);
    connect(ui->browseButton, &QPushButton::clicked, this, &PeopleDlg::browse);
    connect(ui->sendAllButton, &QPushButton::clicked, this, &PeopleDlg::sendAllUsers);
    connect(ui->searchButton, &QPushButton::clicked, this, &PeopleDlg::Search);
    // Return in the search field runs the search (the dialog swallows it otherwise).
    connect(ui->searchEdit, &QLineEdit::returnPressed, this, &PeopleDlg::Search);
    connect(ui->searchkeyButton, &QPushButton::clicked, this, &PeopleDlg::SearchKey);
    connect(ui->viewbinButton, &QPushButton::clicked, this, &PeopleDlg::toggleBin);
    connect(ui->undeleteButton, &QPushButton::clicked, this, &PeopleDlg::unDelete);
    connect(ui->allButton, &QPushButton::clicked, this, &PeopleDlg::All);
    connect(ui->precButton, &QPushButton::clicked, this, &PeopleDlg::previousRecord);
    connect(ui->nextButton, &QPushButton::clicked, this, &PeopleDlg::nextRecord);
    connect(ui->lastButton, &QPushButton::clicked, this, &PeopleDlg::lastRecord);
    connect(ui->firstButton, &QPushButton::clicked, this, &PeopleDlg::firstRecord);
    connect(ui->loadkeyButton, &QPushButton::clicked, this, &PeopleDlg::read);
    connect(ui->changekeyButton, &QPushButton::clicked, this, &PeopleDlg::changekey);
    connect(ui->captureButton, &QPushButton::clicked, this, &PeopleDlg::capture);
    connect(ui->emailButton, &QPushButton::clicked, this, &PeopleDlg::email);
    connect(ui->emailbirthdButton, &QPushButton::clicked, this, &PeopleDlg::emailBirth);
    connect(ui->dailyUserButton, &QPushButton::clicked, this, &PeopleDlg::setDailyUser);
    connect(ui->deleteAllButton, &QPushButton::clicked, this, &PeopleDlg::deleteDailies);
    connect(ui->checkBoxActive, &QCheckBox::clicked, this, &PeopleDlg::checkifUser);
    connect(ui->peopleTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PeopleDlg::setThingsFromDB);
    connect(ui->comboMessage, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PeopleDlg::SetMessage);
    connect(ui->abboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PeopleDlg::SetAbbo);
    connect(&dbUpdate, &DbUpdate::UpdateViewOnpeople, this, &PeopleDlg::slot_UpdateViewOnpeople);
    QTimer::singleShot(CameraDelayMs, this, &PeopleDlg::startCam);
    watchEdits();

    // kept for the slots of the same name; never started
    sendAllTicker = new QTimer(this);
    connect(sendAllTicker, &QTimer::timeout, this, &PeopleDlg::sendAllTimer);

    ui->peopleTable->setCurrentIndex(model->index(0, 0));
    ui->peopleTable->resizeColumnsToContents();
    // The entries and the expiry date share a row of the form: with no
    // member to show, the form still shows the one of a new subscription,
    // not both on top of each other.
    updateSubscriptionWidgets();
    setThingsFromDB();

    ui->messEdit->hide();
    ui->orarioEdit->hide();
    ui->pathEdit->hide();
    photoPath = ui->pathEdit->text();
    binPixmap = QPixmap(QStringLiteral(":/new/res/images/trash-icon.png"));
    peoplePixmap = QPixmap(QStringLiteral(":/new/res/images/people.png"));
    setWindowFlags(Qt::Window);

    showBin(false, true);
    binShown = false;

    // The line's state is read as it stands, at the opening and while the
    // window is open: a line that came back is not shown as offline.
    showLineState();
    QTimer *lineWatch = new QTimer(this);
    connect(lineWatch, &QTimer::timeout, this, &PeopleDlg::showLineState);
    lineWatch->start(LineWatchMs);

    connect(this, &QDialog::accepted, this, &PeopleDlg::OnCloseDialog);
    connect(this, &QDialog::rejected, this, &PeopleDlg::OnCloseDialog);
    connect(this, &PeopleDlg::dialogIsClosing, this, &PeopleDlg::OnCloseDialog);
}

PeopleDlg::~PeopleDlg()
{
    // the poll runs again, unless the program's full send still needs it quiet
    if (!MemberSender::fullSendRunning())
        pollingSuspended = false;
    delete ui;
}

void PeopleDlg::keepButtonsInPlace()
{
    // Nothing moves under the pointer: the fields a subscription type hides
    // keep their room (the entries and the expiry date share one row), and
    // the status line is always as high as its longest messages, so that a
    // click aimed at a button never lands on the one that took its place.
    for (QWidget *field : {static_cast<QWidget *>(ui->spinTokens), static_cast<QWidget *>(ui->label_ing),
                           static_cast<QWidget *>(ui->outdateEdit), static_cast<QWidget *>(ui->label_scad),
                           static_cast<QWidget *>(ui->outdateEdit_2), static_cast<QWidget *>(ui->label_scad_2),
                           static_cast<QWidget *>(ui->outdateEdit_3), static_cast<QWidget *>(ui->label_scad_3)}) {
        QSizePolicy policy = field->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        field->setSizePolicy(policy);
    }
    ui->labelIndex->setWordWrap(true);
    ui->labelIndex->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // as high as the label itself makes that many lines
    const QString shown = ui->labelIndex->text();
    ui->labelIndex->setText(QStringLiteral("-\n").repeated(StatusLines - 1) + QStringLiteral("-"));
    ui->labelIndex->setFixedHeight(ui->labelIndex->sizeHint().height());
    ui->labelIndex->setText(shown);
}

void PeopleDlg::showDatabaseError(const QString &text)
{
    MessageBox::critical(this, tr("Unable to initialize Database"), tr("Error initializing database: ") + text);
}

bool PeopleDlg::reported(const StoreResult &result)
{
    if (!result.ok)
        MessageBox::plain(result.error);
    return result.ok;
}

void PeopleDlg::fetchAll()
{
    while (model->canFetchMore())
        model->fetchMore();
}

// ---------------------------------------------------------------- form

void PeopleDlg::setThingsFromDB()
{
    // A reload moving the list under the form, or a badge change waiting
    // for the device: the form stays as it is.
    if (holdForm)
        return;
    const int row = ui->peopleTable->currentIndex().row();
    if (row < 0) {
        ui->submitButton->setEnabled(false);
        return;
    }
    const QSqlRecord record = model->record(row);
    const int primary = record.value("PrimaryID").toInt();
    // the form shows this member already (a save, a reload): equal values stay
    const bool same = subscriptionId == primary;
    DbUpdate::loadSubscription(primary, subscription);
    // the subscription shown is the member's own, also when it has no row yet
    subscription.PrimaryID = primary;

    showValue(ui->nameEdit, record.value("Nome").toString(), same);
    showValue(ui->surnameEdit, record.value("Cognome").toString(), same);
    showValue(ui->rfidEdit, record.value("Codice_rfid").toString(), same);
    showValue(ui->idEdit, record.value("id").toString(), same);
    showValue(ui->telEdit, record.value("Telefono").toString(), same);
    showValue(ui->addressEdit, record.value("Indirizzo").toString(), same);
    showValue(ui->pathEdit, record.value("percorso_foto").toString(), same);
    showValue(ui->indateEdit, dateOf(record.value("Data_iscrizione")), same);
    showValue(ui->outdateEdit, subscription.Data_scadenza, same);
    showValue(ui->outdateEdit_2, dateOf(record.value("Data_scadenza2")), same);
    showValue(ui->outdateEdit_3, dateOf(record.value("Data_scadenza3")), same);
    showValue(ui->birthdateEdit, dateOf(record.value("Data_nascita")), same);
    showValue(ui->emailEdit, record.value("Email").toString(), same);
    ui->checkBox_1f->setChecked(record.value("Orario").toInt() != 0);
    ui->checkBox_2f->setChecked(record.value("Orario2").toInt() != 0);
    ui->checkBox_3f->setChecked(record.value("Orario3").toInt() != 0);
    ui->checkBox_4f->setChecked(record.value("Orario4").toInt() != 0);
    ui->comboMessage->setCurrentIndex(record.value("messaggio").toInt());
    recordInBin = record.value("Duplicato").toInt() == 1;
    recordIsAdmin = record.value("SuperUtente").toInt() == 1;
    photoPath = ui->pathEdit->text();

    SetPic();
    checkUser(record.value("Attivo").toInt() != 0);
    colourExpiryDates();

    // a course no longer in the list stays the member's own until changed
    if (ui->courseBox->findText(subscription.Corso) < 0)
        ui->courseBox->insertItem(ui->courseBox->count() - 1, subscription.Corso);
    ui->courseBox->setCurrentIndex(ui->courseBox->findText(subscription.Corso));
    ui->noteEdit->setText(subscription.Note);
    {
        const QSignalBlocker blocker(ui->abboBox);
        ui->abboBox->setCurrentIndex(subscription.Tipo);
    }
    updateSubscriptionWidgets();
    subscriptionId = primary;
    ui->submitButton->setEnabled(!binShown);
    // a stored member: its badge changes only through "Cambia"
    ui->loadkeyButton->setEnabled(false);
    const bool editable = !binShown && !fullSendShown;
    ui->revertButton->setEnabled(editable);
    ui->changekeyButton->setEnabled(editable);
    formEdited = false;
    loaded = MemberLoaded();
    loaded.primaryId = primary;
    loaded.active = ui->checkBoxActive->isChecked();
    loaded.message = messageIndex();
    loaded.tokens = ui->spinTokens->value();
    loaded.expiry = ui->outdateEdit->date();
}

void PeopleDlg::markEdited()
{
    formEdited = true;
}

void PeopleDlg::watchEdits()
{
    // Only the operator's own changes count: programmatic fills of the form
    // are followed by a reset of the flag.
    for (QLineEdit *edit : {ui->nameEdit, ui->surnameEdit, ui->addressEdit, ui->telEdit, ui->emailEdit})
        connect(edit, &QLineEdit::textEdited, this, &PeopleDlg::markEdited);
    connect(ui->noteEdit, &QTextEdit::textChanged, this, &PeopleDlg::markEdited);
    for (QDateEdit *edit : {ui->indateEdit, ui->outdateEdit, ui->outdateEdit_2, ui->outdateEdit_3, ui->birthdateEdit})
        connect(edit, &QDateEdit::dateChanged, this, &PeopleDlg::markEdited);
    connect(ui->spinTokens, QOverload<int>::of(&QSpinBox::valueChanged), this, &PeopleDlg::markEdited);
    for (QCheckBox *box : {ui->checkBox_1f, ui->checkBox_2f, ui->checkBox_3f, ui->checkBox_4f, ui->checkBoxActive})
        connect(box, &QCheckBox::clicked, this, &PeopleDlg::markEdited);
    for (QComboBox *combo : {ui->comboMessage, ui->abboBox, ui->courseBox})
        connect(combo, QOverload<int>::of(&QComboBox::activated), this, &PeopleDlg::markEdited);
}

void PeopleDlg::updateSubscriptionWidgets()
{
    const int tipo = subscription.Tipo;
    const bool byEntries = tipo == Subscription::ByEntries;
    const bool daily = tipo == Subscription::Daily;
    ui->spinTokens->setVisible(byEntries);
    ui->label_ing->setVisible(byEntries);
    if (byEntries)
        ui->spinTokens->setValue(subscription.Tokens);
    ui->outdateEdit->setVisible(!byEntries);
    ui->label_scad->setVisible(!byEntries);
    const bool otherDates = tipo == Subscription::ByExpiry || byEntries;
    ui->outdateEdit_2->setVisible(otherDates);
    ui->label_scad_2->setVisible(otherDates);
    ui->outdateEdit_3->setVisible(otherDates);
    ui->label_scad_3->setVisible(otherDates);
    ui->abboBox->setEnabled(!daily);
    ui->checkBoxActive->setEnabled(!daily);
}

void PeopleDlg::colourExpiryDates()
{
    const QDate today = MemberRules::today();
    // a style sheet set again, even the same one, polishes and repaints the
    // field: only a change of colour is set
    for (QDateEdit *edit : {ui->outdateEdit, ui->outdateEdit_2, ui->outdateEdit_3}) {
        const QString sheet = edit->date() < today ? QStringLiteral("color: red") : QStringLiteral("color: black");
        if (edit->styleSheet() != sheet)
            edit->setStyleSheet(sheet);
    }
}

void PeopleDlg::checkUser(bool active)
{
    ui->checkBoxActive->setChecked(active);
    ui->piclabel->setEnabled(active);
    ui->comboMessage->setEnabled(active);
    ui->groupBoxOre->setEnabled(active);
    ui->groupBoxPic->setEnabled(active);
}

void PeopleDlg::checkifUser()
{
    checkUser(ui->checkBoxActive->isChecked());
}

void PeopleDlg::SetMessage(int index)
{
    ui->messEdit->setText(QString::number(index));
}

void PeopleDlg::SetAbbo(int index)
{
    subscription.Tipo = index;
    updateSubscriptionWidgets();
}

void PeopleDlg::clearForm()
{
    ui->addressEdit->clear();
    ui->nameEdit->clear();
    ui->surnameEdit->clear();
    ui->telEdit->clear();
    ui->emailEdit->clear();
    ui->comboMessage->setCurrentIndex(0);
    for (QCheckBox *box : {ui->checkBox_1f, ui->checkBox_2f, ui->checkBox_3f, ui->checkBox_4f})
        box->setChecked(false);
    checkUser(true);
    photoPath.clear();
    ui->pathEdit->clear();
    ui->piclabel->clear();
    ui->rfidEdit->clear();
    recordInBin = false;
}

void PeopleDlg::refreshView(bool keepForm)
{
    // The member of the form is taken before the reload: dropping a new
    // record's blank row moves the current row to the one above, and the
    // form must not follow it there.
    bool isNumber = false;
    const int id = ui->idEdit->text().toInt(&isNumber);
    const bool wasHeld = holdForm;
    holdForm = true;
    peopleDb.open();
    if (binShown)
        model->setBoundFilter(QLatin1String(MemberStore::BinFilter), {});
    else
        model->setBoundFilter(currentFilter, currentValues);
    model->select();
    fetchAll();
    fitColumns();

    // back on the member of the form when the list holds it; the id is read
    // cell by cell: a whole record per row would cost more than the reload
    bool found = false;
    const int idColumn = model->fieldIndex(QStringLiteral("id"));
    for (int row = 0; isNumber && idColumn >= 0 && row < model->rowCount(); ++row) {
        if (model->data(model->index(row, idColumn), Qt::EditRole).toInt() == id) {
            ui->peopleTable->selectRow(row);
            found = true;
            break;
        }
    }
    holdForm = wasHeld;
    if (found && !keepForm)
        setThingsFromDB();
}

void PeopleDlg::firstRecord()
{
    if (model->rowCount() > 0)
        ui->peopleTable->selectRow(0);
}

void PeopleDlg::lastRecord()
{
    if (model->rowCount() > 0)
        ui->peopleTable->selectRow(model->rowCount() - 1);
}

void PeopleDlg::nextRecord()
{
    const int r = ui->peopleTable->currentIndex().row();
    if (r + 1 < model->rowCount())
        ui->peopleTable->selectRow(r + 1);
}

void PeopleDlg::previousRecord()
{
    const int r = ui->peopleTable->currentIndex().row() - 1;
    if (r >= 0)
        ui->peopleTable->selectRow(r);
}

void PeopleDlg::slot_UpdateViewOnpeople()
{
    // A passage counted elsewhere changes the list, not the operator's
    // typing: a form with unsaved edits (or a badge change waiting) stays.
    if (formEdited) {
        refreshView(true);
        return;
    }
    const int row = ui->peopleTable->currentIndex().row();
    refreshView();
    if (!ui->peopleTable->currentIndex().isValid() && row >= 0 && row < model->rowCount())
        ui->peopleTable->setCurrentIndex(model->index(row, 0));
}

// ---------------------------------------------------------------- photo

void PeopleDlg::SetPic()
{
    QString path = ui->pathEdit->text();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    photoPixmap = QPixmap(path);
    shownPhotoPath = path;
    ui->piclabel->setPixmap(photoPixmap);
}

void PeopleDlg::browse()
{
    const QString file = FileDialogs::getOpenFileName(nullptr, QString(), QString(), tr("Images (*.png *.xpm *.jpg)"));
    if (file.isEmpty())
        return;
    ui->pathEdit->setText(file);
    photoPath = file;
    SetPic();
    formEdited = true;
    ui->pathEdit->setFocus();
    QCoreApplication::processEvents();
    QThread::msleep(100);
    ui->nameEdit->setFocus();
}

void PeopleDlg::startCam()
{
    if (camera)
        return;
    camera = new Camera(this);
    connect(camera, &Camera::picCaptured, this, &PeopleDlg::slot_picCaptured);
}

void PeopleDlg::capture()
{
    startCam();
    camera->show();
}

void PeopleDlg::slot_picCaptured(QString path)
{
    ui->pathEdit->setText(path);
    photoPath = path;
    SetPic();
    formEdited = true;
}

// ---------------------------------------------------------------- search and bin

void PeopleDlg::Search()
{
    const int index = ui->comboCriterio->currentIndex();
    if (index < 0 || index >= MemberStore::SearchCount)
        return;
    QVariantList values;
    const QString filter = MemberStore::searchFilter(MemberStore::Search(index), ui->searchEdit->text(),
                                                     MemberRules::today(), &values);
    peopleDb.open();
    currentFilter = filter;
    currentValues = values;
    model->setBoundFilter(currentFilter, currentValues);
    model->select();
    fetchAll();
    fitColumns();
    ui->peopleTable->selectRow(0);
    if (model->rowCount() == 0)
        emptyForm();
}

void PeopleDlg::emptyForm()
{
    // nobody found: no command may act on the member shown before
    clearForm();
    ui->idEdit->clear();
    ui->noteEdit->clear();
    formEdited = false;
    loaded = MemberLoaded();
    ui->submitButton->setEnabled(false);
    ui->revertButton->setEnabled(false);
    ui->changekeyButton->setEnabled(false);
    ui->loadkeyButton->setEnabled(false);
}

void PeopleDlg::All()
{
    peopleDb.open();
    currentFilter = QLatin1String(MemberStore::MemberFilter);
    currentValues.clear();
    model->setBoundFilter(currentFilter, currentValues);
    model->select();
    fetchAll();
    fitColumns();
}

void PeopleDlg::slot_sortByColumn(int column)
{
    if (!peopleDb.open())
        return;
    if (binShown)
        model->setBoundFilter(QLatin1String(MemberStore::BinFilter), {});
    else
        model->setBoundFilter(currentFilter, currentValues);
    model->setSort(column, Qt::AscendingOrder);
    if (model->select()) {
        fetchAll();
        ui->peopleTable->resizeColumnsToContents();
        if (!ui->peopleTable->isSortingEnabled()) {
            const QSignalBlocker blocker(ui->peopleTable->horizontalHeader());
            ui->peopleTable->horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder);
            ui->peopleTable->setSortingEnabled(true);
        }
    } else {
        MessageBox::warning(this, tr("Attenzione"), tr("Azione non riuscita, chiudere la finestra e riaprirla"));
    }
}

void PeopleDlg::toggleBin()
{
    showBin(!binShown, true);
}

void PeopleDlg::showBin(bool bin, bool reload)
{
    QWidget *listOnly[] = {ui->submitButton, ui->revertButton, ui->searchButton, ui->comboCriterio,
                           ui->searchkeyButton, ui->allButton, ui->changekeyButton, ui->newButton};
    if (bin) {
        ui->viewbinButton->setText(tr("Nascondi"));
        clearForm();
        binShown = true;
        ui->labelIcon->setPixmap(binPixmap);
        for (QWidget *w : listOnly)
            w->setEnabled(false);
        ui->undeleteButton->setEnabled(!fullSendShown);
        if (reload) {
            peopleDb.open();
            model->setBoundFilter(QLatin1String(MemberStore::BinFilter), {});
            model->select();
            fetchAll();
            ui->peopleTable->resizeColumnsToContents();
            ui->peopleTable->selectRow(0);
        }
    } else {
        ui->viewbinButton->setText(tr("Mostra"));
        ui->labelIcon->setPixmap(peoplePixmap);
        binShown = false;
        for (QWidget *w : listOnly)
            w->setEnabled(true);
        ui->undeleteButton->setEnabled(false);
        if (reload)
            All();
        ui->peopleTable->selectRow(0);
        // nothing to save until a row is chosen or a new record started
        if (!ui->peopleTable->currentIndex().isValid())
            ui->submitButton->setEnabled(false);
        if (fullSendShown)
            setSingleSendCommandsEnabled(false);
    }
}

bool PeopleDlg::formHoldsStoredMember(int *primaryId) const
{
    bool isNumber = false;
    const int id = ui->idEdit->text().toInt(&isNumber);
    if (!isNumber)
        return false;
    bool found = false;
    const StoreResult read = MemberStore::storedMember(id, &found, primaryId);
    if (!read.ok) {
        // a database that cannot be read is said, never taken for an empty form
        MessageBox::plain(read.error);
        return false;
    }
    return found;
}

void PeopleDlg::deleteRow()
{
    if (refuseDuringFullSend())
        return;
    int primary = -1;
    if (!formHoldsStoredMember(&primary)) {
        // an empty form or a new record not saved yet: no row to move
        qCDebug(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "no stored member in the form";
        return;
    }
    if (!confirmed(tr("Questa azione rimuoverà l'utente dal database. Sulla periferica, l'utente sarà "
                      "disabilitato, per essere poi rimosso al prossimo allineamento. Si vuole procedere?")))
        return;

    const QString binnedName = ui->nameEdit->text() + QLatin1Char(' ') + ui->surnameEdit->text();
    const QString binnedId = ui->idEdit->text();
    // the bin move leaves the member pending in the same statement: the
    // sender disables it on the device
    if (reported(MemberStore::moveToBin(primary))) {
        followMember(primary);
        MemberSender::instance()->changed(primary);
        awaitRecords({primary}, binnedName, binnedId);
    }
    All();
    // The form leaves the member that went to the bin: left in it, the
    // member's values would be taken for the operator's at the next save.
    if (model->rowCount() > 0) {
        ui->peopleTable->selectRow(0);
        setThingsFromDB();
    } else {
        emptyForm();
    }
}

void PeopleDlg::unDelete()
{
    if (refuseDuringFullSend())
        return;
    // The row restored is the stored row shown in the bin, never the form:
    // a bin reached through a badge search shows its row with an empty form.
    const int row = ui->peopleTable->currentIndex().row();
    if (row < 0 || !binShown || model->record(row).value("Duplicato").toInt() != 1) {
        ui->labelIndex->setText(tr("Nessun utente del cestino selezionato: niente da ripristinare"));
        return;
    }
    const int restoredPrimary = model->record(row).value("PrimaryID").toInt();
    const BinRestore::Result restored = BinRestore::restore(restoredPrimary);
    if (restored.outcome == BinRestore::Result::Restored)
        followMember(restoredPrimary);
    switch (restored.outcome) {
    case BinRestore::Result::NoRow:
        ui->labelIndex->setText(tr("Nessun utente del cestino selezionato: niente da ripristinare"));
        return;
    case BinRestore::Result::BadgeTaken:
        // the save's own words: two active members never hold one badge
        MessageBox::critical(this, tr("Errore"), badgeTakenText());
        return;
    case BinRestore::Result::Retired:
        ui->labelIndex->setText(tr("Vecchio numero di un utente che ha cambiato badge: sarà rimosso dopo la conferma "
                                   "del dispositivo"));
        return;
    case BinRestore::Result::StoreFailed:
        MessageBox::plain(restored.error);
        break;
    case BinRestore::Result::Restored:
        break;
    }
    toggleBin();
    if (restored.outcome == BinRestore::Result::Restored)
        awaitRecords({restoredPrimary}, restored.nome + QLatin1Char(' ') + restored.cognome,
                     model->record(row).value("id").toString());
    if (restored.outcome == BinRestore::Result::Restored && !restored.active)
        MessageBox::warning(this, tr("Attenzione"),
                            tr("L'utente %1 %2 è stato ripristinato come non attivo: il suo abbonamento è scaduto o "
                               "senza ingressi. Rinnovarlo per riattivarlo.")
                                .arg(restored.nome, restored.cognome));
}

void PeopleDlg::deleteDailies()
{
    if (!confirmed(tr("Questa azione cancellerà tutti gli utenti giornalieri scaduti. Per riutilizzare i "
                      "badge occorre effettuare poi una sincronizzazione. Si vuole procedere?")))
        return;
    reported(MemberStore::binExpiredDailies());
    // a move of many members: the device's lists are read again whole
    dbUpdate.loadPeople(peopleDb);
    All();
}

// ---------------------------------------------------------------- save

void PeopleDlg::new_record()
{
    // the blank row of a new record not saved before is dropped; the model
    // takes one new row at a time
    model->revertAll();
    const int r = model->rowCount();
    if (!model->insertRow(r)) {
        MessageBox::plain(tr("Could not add row "));
        qCDebug(lcWindows) << "insert row" << QStringLiteral("\"%1\"").arg(model->lastError().text());
        accept();
        return;
    }
    ui->peopleTable->selectRow(r);
    ui->idEdit->setText(QString::number(dbUpdate.nextUserId(peopleDb)));

    const QDate today = MemberRules::today();
    ui->submitButton->setEnabled(true);
    ui->superEdit->setText(QStringLiteral("0"));
    ui->indateEdit->setDate(today);
    ui->outdateEdit->setDate(today.addMonths(1));
    ui->outdateEdit_2->setDate(today.addMonths(1));
    ui->outdateEdit_3->setDate(today.addMonths(1));
    ui->checkBoxActive->setChecked(true);
    ui->loadkeyButton->setEnabled(true);
    ui->changekeyButton->setEnabled(false);
    ui->birthdateEdit->setDate(QDate(1980, 1, 1));
    ui->revertButton->setEnabled(false);
    clearForm();
    ui->noteEdit->clear();
    subscriptionId = -1;
    loaded = MemberLoaded();
    colourExpiryDates();
    // a record not stored yet is unsaved work
    formEdited = true;
}

void PeopleDlg::setDaily()
{
    ui->outdateEdit->setDate(MemberRules::today());
    for (QCheckBox *box : {ui->checkBox_1f, ui->checkBox_2f, ui->checkBox_3f, ui->checkBox_4f})
        box->setChecked(true);
}

void PeopleDlg::setDailyUser()
{
    if (refuseDuringFullSend())
        return;
    new_record();
    setDaily();
    ui->abboBox->setCurrentIndex(Subscription::Daily);
    subscription.Tipo = Subscription::Daily;
    updateSubscriptionWidgets();
    ui->nameEdit->setText(QStringLiteral("Utente"));
    ui->surnameEdit->setText(QStringLiteral("Giornaliero"));
    read();
    submit();
}

void PeopleDlg::checkTokens()
{
}

int PeopleDlg::messageIndex() const
{
    // with no device message listed the member keeps the first one
    return qMax(0, ui->comboMessage->currentIndex());
}

void PeopleDlg::submit()
{
    if (refuseDuringFullSend())
        return;
    save();
}

bool PeopleDlg::confirmed(const QString &question)
{
    return MessageBox::warning(this, tr("Attenzione"), question, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No)
        == QMessageBox::Yes;
}

bool PeopleDlg::validateForm(int badge, int id)
{
    return checkFormFields(badge) && isBadgeFree(badge, id);
}

bool PeopleDlg::checkFormFields(int badge)
{
    if (badge == 0) {
        MessageBox::critical(this, tr("Errore"), tr("Nessun codice Rfid, impossibile procedere"));
        return false;
    }
    if (ui->nameEdit->text().isEmpty()) {
        MessageBox::critical(this, tr("Errore"), tr("Nessun nome utente, impossibile procedere"));
        return false;
    }
    if (ui->surnameEdit->text().isEmpty()) {
        MessageBox::critical(this, tr("Errore"), tr("Nessun cognome utente, impossibile procedere"));
        return false;
    }
    const int tipo = ui->abboBox->currentIndex();
    const bool active = ui->checkBoxActive->isChecked();
    if (tipo == Subscription::ByEntries && ui->spinTokens->value() == 0 && active) {
        MessageBox::critical(this, tr("Errore"), tr("Un utente attivo non può avere nessun ingresso"));
        return false;
    }
    if ((tipo == Subscription::ByExpiry || tipo == Subscription::Daily)
        && MemberRules::expired(ui->outdateEdit->date(), MemberRules::today()) && active) {
        MessageBox::critical(this, tr("Errore"), tr("Un utente attivo deve avere una data di scadenza futura!"));
        return false;
    }
    return true;
}

bool PeopleDlg::isBadgeFree(int badge, int id)
{
    bool taken = true;
    const StoreResult checked = MemberStore::badgeTaken(badge, id, &taken);
    // a list that cannot be read proves no badge free
    if (!checked.ok) {
        MessageBox::plain(checked.error);
        return false;
    }
    if (!taken)
        return true;
    MessageBox::critical(this, tr("Errore"), badgeTakenText());
    return false;
}

QString PeopleDlg::badgeTakenText() const
{
    return tr("Codice Rfid già presente, impossibile procedere. Si prega di utilizzare un altro "
              "codice. Qualora il codice appartenesse ad un utente cestinato sarà possibile "
              "utilizzarlo solo dopo aver allineato il database sulla periferica Kelo, tramite il "
              "tasto \"Sincronizza tutto\"");
}

bool PeopleDlg::save()
{
    const int badge = ui->rfidEdit->text().toInt();
    const int formId = ui->idEdit->text().toInt();
    const int tipo = ui->abboBox->currentIndex();
    const bool active = ui->checkBoxActive->isChecked();

    // the form's own fields first; the badge check follows the warnings
    if (!checkFormFields(badge))
        return false;
    const int days = MemberRules::leadDays();
    const QDate today = MemberRules::today();
    if (MemberRules::expired(ui->outdateEdit_2->date(), today) && active)
        MessageBox::warning(this, tr("Attenzione!"), tr("Certificato scaduto!"));
    if (MemberRules::expired(ui->outdateEdit_3->date(), today) && active)
        MessageBox::warning(this, tr("Attenzione"), tr("Tesseramento scaduto!"));
    // the message follows the subscription as it now stands: a renewal or a
    // top-up of entries takes the expiry message back
    MemberRules::Standing standing =
        MemberRules::fromSubscription(tipo, ui->outdateEdit->date(), ui->spinTokens->value(), active,
                                      ui->comboMessage->currentIndex(), days, today);
    // A member by entries keeps its own message: the save only takes the
    // expiry message back after a top-up (the passages give it when few
    // entries are left).
    if (tipo == Subscription::ByEntries && standing.message == MemberRules::ExpiryMessage)
        standing.message = ui->comboMessage->currentIndex();
    if (standing.message != ui->comboMessage->currentIndex() && standing.message < ui->comboMessage->count())
        ui->comboMessage->setCurrentIndex(standing.message);

    colourExpiryDates();
    if (!isBadgeFree(badge, formId))
        return false;

    subscription.Corso = ui->courseBox->currentText();
    subscription.Data_scadenza = ui->outdateEdit->date();
    subscription.PrimaryID = subscriptionId;
    subscription.Tipo = tipo;
    subscription.Note = ui->noteEdit->toPlainText();
    subscription.Tokens = ui->spinTokens->value();

    const bool isNew = dbUpdate.nextUserId(peopleDb) == formId;
    // A stored member's badge changes only through "Cambia", which retires
    // the old badge on the device first.
    if (!isNew && MemberStore::storedBadgeDiffers(formId, ui->rfidEdit->text().toLongLong())) {
        MessageBox::critical(this, tr("Errore"),
                             tr("Il codice Rfid di un utente registrato si cambia solo con il tasto Cambia, "
                                "che disabilita il vecchio badge sul dispositivo."));
        return false;
    }
    MemberForm member;
    member.nome = ui->nameEdit->text();
    member.cognome = ui->surnameEdit->text();
    member.indirizzo = ui->addressEdit->text();
    member.telefono = ui->telEdit->text();
    member.email = ui->emailEdit->text();
    member.percorsoFoto = ui->pathEdit->text();
    member.corso = ui->courseBox->currentText();
    member.badgeText = ui->rfidEdit->text();
    member.badge = badge;
    member.id = formId;
    member.iscrizione = ui->indateEdit->date();
    member.scadenza = ui->outdateEdit->date();
    member.scadenza2 = heldDate(ui->outdateEdit_2);
    member.scadenza3 = heldDate(ui->outdateEdit_3);
    member.nascita = heldDate(ui->birthdateEdit);
    member.bands[0] = ui->checkBox_1f->isChecked() ? 1 : 0;
    member.bands[1] = ui->checkBox_2f->isChecked() ? 1 : 0;
    member.bands[2] = ui->checkBox_3f->isChecked() ? 1 : 0;
    member.bands[3] = ui->checkBox_4f->isChecked() ? 1 : 0;
    member.active = active;
    member.message = messageIndex();

    // The member row and its subscription are written together or not at
    // all; a failure is shown after the rollback. The values the operator
    // left alone are the stored ones (a passage may have changed them since
    // the form was filled); a new member has none, a badge change reads them
    // from the row it retired.
    MemberLoaded keep = loaded;
    if (isNew)
        keep = MemberLoaded();
    int primary = subscriptionId;
    MemberSaved saved;
    if (!reported(MemberStore::saveMember(member, subscription, isNew, &primary, &keep, &saved)))
        return false;
    // the record sent is the one stored
    if (keep.primaryId >= 0) {
        checkUser(saved.active);
        if (saved.message < ui->comboMessage->count())
            ui->comboMessage->setCurrentIndex(saved.message);
        ui->spinTokens->setValue(saved.tokens);
        ui->outdateEdit->setDate(saved.expiry);
    }
    saveNote = overriddenNote(saved.overridden);
    if (!saveNote.isEmpty())
        ui->labelIndex->setText(saveNote);

    // A new member's number needs no "Monitor/maxid": numbers are never
    // handed out twice as long as the largest stored number and that
    // setting together cover every number given since the device was last
    // erased. The new row holds its number itself, and a row leaves the
    // register only as a badge change's old number (its successor holds a
    // larger one) or in a full send, which erases the device and sets the
    // setting again. Writing it here would add two forced writes of the
    // settings file to every save.
    if (isNew) {
        ui->revertButton->setEnabled(true);
        subscriptionId = primary;
    }
    followMember(primary);
    ui->loadkeyButton->setEnabled(false);
    ui->changekeyButton->setEnabled(true);
    formEdited = false;
    // stored pending: the sender writes it to the device
    MemberSender::instance()->changed(primary);
    awaitRecords({primary}, member.nome + QLatin1Char(' ') + member.cognome, QString::number(member.id));
    refreshSavedMember();
    return true;
}

void PeopleDlg::fitColumns()
{
    auto *delegate = dynamic_cast<BookDelegate *>(ui->peopleTable->itemDelegate());
    if (delegate)
        delegate->beginFitting();
    ui->peopleTable->resizeColumnsToContents();
    if (delegate)
        delegate->endFitting();
}

void PeopleDlg::refreshSavedMember()
{
    // The saved member, new or stored, takes its place in the list alone:
    // the list then shows what a reload of the whole register shows,
    // without reading the register.
    peopleDb.open();
    const bool sameFilter = binShown ? model->filter() == QLatin1String(MemberStore::BinFilter)
                                     : model->filter() == currentFilter && model->filterValues() == currentValues;
    if (!sameFilter) {
        refreshView();
        return;
    }
    const bool wasHeld = holdForm;
    holdForm = true;
    const int row = model->placeMember(subscriptionId);
    if (row == -2) {
        holdForm = wasHeld;
        refreshView();
        return;
    }
    fitColumns();
    // a member the list no longer shows leaves no row current, and the form
    // keeps it, as after a reload
    if (row >= 0)
        ui->peopleTable->selectRow(row);
    else
        ui->peopleTable->selectionModel()->clear();
    holdForm = wasHeld;
    if (row >= 0)
        setThingsFromDB();
}

void PeopleDlg::followMember(int primaryId)
{
    // The device's member lists take the changed row alone; a row that
    // cannot be read alone brings the whole lists level instead.
    if (!dbUpdate.refreshMember(peopleDb, primaryId))
        dbUpdate.loadPeople(peopleDb);
}

// ---------------------------------------------------------------- badges

void PeopleDlg::read()
{
    const QString code = askBadge();
    if (!code.isEmpty())
        ui->rfidEdit->setText(code);
}

void PeopleDlg::SearchKey()
{
    const QString code = askBadge();
    if (code.isEmpty())
        return;
    peopleDb.open();
    clearForm();
    currentFilter = QLatin1String(MemberStore::BadgeFilter);
    currentValues = {code.toInt()};
    model->setBoundFilter(currentFilter, currentValues);
    model->select();
    fetchAll();
    ui->peopleTable->selectRow(0);
    if (model->rowCount() == 0) {
        emptyForm();
        return;
    }
    if (recordIsAdmin) {
        MessageBox::warning(this, tr("Attenzione"),
                            tr("L'utente collegato a questo badge è un amministratore! Per modificare i suoi dati "
                               "occorre utilizzare la finestra apposita"));
        // the administrator's row must not be saved over from this form
        clearForm();
        ui->idEdit->clear();
        ui->submitButton->setEnabled(false);
        All();
    } else if (recordInBin) {
        showBin(true, false);
        MessageBox::warning(this, tr("Attenzione"),
                            tr("L'utente collegato a questo badge è ancora presente nel cestino. Se si intende "
                               "assegnare il badge occorre poi procedere all'allineamento"));
    }
}

void PeopleDlg::changekey()
{
    if (refuseDuringFullSend())
        return;
    int oldPrimary = -1;
    if (!formHoldsStoredMember(&oldPrimary)) {
        qCDebug(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "no stored member in the form";
        return;
    }
    if (formEdited) {
        // the change carries the stored member over: unsaved edits would be lost
        MessageBox::warning(this, tr("Attenzione"),
                            tr("Salvare prima le modifiche dell'utente, poi cambiarne il codice Rfid."));
        return;
    }
    if (!confirmed(tr("Questa azione cambierà il codice Rfid dell'utente. Si vuole procedere?")))
        return;
    const QString code = askBadge();
    if (code.isEmpty())
        return;

    const int oldId = ui->idEdit->text().toInt();
    const QString oldCode = ui->rfidEdit->text();
    const int newId = dbUpdate.nextUserId(peopleDb);
    // a badge the save would refuse changes nothing
    ui->rfidEdit->setText(code);
    ui->idEdit->setText(QString::number(newId));
    const bool valid = validateForm(code.toInt(), newId);
    ui->rfidEdit->setText(oldCode);
    ui->idEdit->setText(QString::number(oldId));
    if (!valid)
        return;

    // One transaction: the member lives on under its new number and badge,
    // the old number waits in the bin until the device holds it disabled
    // (with its own, old badge) and then goes. A kill leaves either the
    // member as it was or the whole change pending for the sender.
    int newPrimary = -1;
    if (!reported(SyncStore::changeBadge(oldPrimary, code, newId, &newPrimary)))
        return;
    DbUpdate::storeMaxId(newId, false);
    // both rows changed in one transaction: the lists take them together
    if (!dbUpdate.refreshMembers(peopleDb, {oldPrimary, newPrimary}))
        dbUpdate.loadPeople(peopleDb);
    MemberSender::instance()->changed(oldPrimary);
    // the old number disabled and the new one written: both answered is received
    awaitRecords({oldPrimary, newPrimary}, ui->nameEdit->text() + QLatin1Char(' ') + ui->surnameEdit->text(),
                 QString::number(newId));
    ui->idEdit->setText(QString::number(newId));
    subscriptionId = newPrimary;
    refreshView();
}

// ---------------------------------------------------------------- device

void PeopleDlg::send()
{
    // the form's member is stored pending: the sender writes it
    MemberSender::instance()->changed(subscriptionId);
    awaitRecords({subscriptionId}, ui->nameEdit->text() + QLatin1Char(' ') + ui->surnameEdit->text(),
                 ui->idEdit->text());
}

void PeopleDlg::sendActive(int)
{
    send();
}

bool PeopleDlg::refuseDuringFullSend()
{
    if (!fullSendShown)
        return false;
    OnCloseDialog();
    return true;
}

void PeopleDlg::setSingleSendCommandsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(ui->submitButton), static_cast<QWidget *>(ui->revertButton),
                       static_cast<QWidget *>(ui->newButton), static_cast<QWidget *>(ui->dailyUserButton),
                       static_cast<QWidget *>(ui->changekeyButton), static_cast<QWidget *>(ui->undeleteButton),
                       static_cast<QWidget *>(ui->sendAllButton), static_cast<QWidget *>(ui->deleteAllButton)})
        w->setEnabled(enabled);
    if (enabled) {
        // the bin view keeps its own set
        showBin(binShown, false);
    }
}

bool PeopleDlg::cleanAll()
{
    if (linkLost) {
        MessageBox::warning(this, tr("Non disponibile"), tr("Modalità non disponibile per mancanza di comunicazione"));
        return false;
    }
    return confirmed(tr("Questa azione aggiornerà tutti gli utenti sul dispositivo e richiederà alcuni "
                        "minuti,durante i quali il dispositivo risulterà bloccato. Si vuole procedere?"));
}

void PeopleDlg::sendAllUsers()
{
    if (fullSendShown || MemberSender::fullSendRunning())
        return;
    // a register that cannot be read is said before anything is asked
    bool renumber = false;
    const StoreResult read = MemberStore::needsRenumbering(&renumber);
    if (!read.ok) {
        MessageBox::plain(read.error);
        return;
    }
    if (!cleanAll())
        return;
    QString error;
    switch (MemberSender::instance()->startFullSend(&error)) {
    case MemberSender::FullSendStart::StoreFailed:
        // the register does not take the send: the device was not touched
        MessageBox::plain(error);
        return;
    case MemberSender::FullSendStart::AlreadyRunning:
        return;
    case MemberSender::FullSendStart::Started:
        break;
    }
    ui->labelIndex->setText(tr("Invio di tutti gli utenti in corso"));
    // the full send says what comes of every member
    awaited.clear();
    fullSendShown = true;
    ui->closeButton->setEnabled(false);
    setSingleSendCommandsEnabled(false);
    ui->progressBar->setValue(0);
}

void PeopleDlg::fullSendProgress(int value, int maximum)
{
    ui->progressBar->setMaximum(maximum);
    ui->progressBar->setValue(value);
}

void PeopleDlg::fullSendReceived(int value)
{
    ui->labelIndex->setText(tr("Utente ricevuto: %1").arg(value));
}

// A full send that cannot go on: the window works again and says why.
void PeopleDlg::fullSendInterrupted(const QString &why)
{
    fullSendShown = false;
    ui->closeButton->setEnabled(true);
    setSingleSendCommandsEnabled(true);
    MemberSender *sender = MemberSender::instance();
    ui->labelIndex->setText(tr("Invio interrotto: il dispositivo ha confermato %1 utenti su %2")
                                .arg(sender->confirmedCount())
                                .arg(sender->sendTotal()));
    MessageBox::critical(this, tr("Errore"), why);
}

void PeopleDlg::finishFullSend()
{
    fullSendShown = false;
    ui->closeButton->setEnabled(true);
    setSingleSendCommandsEnabled(true);
    All();
    MemberSender *sender = MemberSender::instance();
    const QStringList unconfirmed = sender->unconfirmedMembers();
    if (sender->unconfirmedCount() == 0 && sender->confirmedCount() == sender->sendTotal()) {
        ui->labelIndex->setText(tr("Invio completato"));
        return;
    }
    // How many of how many, said plainly: a send that the device did not
    // confirm is not "completed". The members left stay pending.
    const int shown = 20;
    QStringList names;
    const QStringList who = sender->unconfirmedNames();
    for (int i = 0; i < unconfirmed.size() && i < shown; ++i)
        names << tr("%1 (numero %2)").arg(who.value(i), unconfirmed.at(i));
    const int left = qMax(sender->unconfirmedCount(), int(unconfirmed.size()));
    if (left > qMin(shown, int(unconfirmed.size())))
        names << tr("... e altri %1").arg(left - qMin(shown, int(unconfirmed.size())));
    ui->labelIndex->setText(tr("Invio terminato: il dispositivo ha confermato %1 utenti su %2")
                                .arg(sender->confirmedCount())
                                .arg(sender->sendTotal()));
    MessageBox::warning(this, tr("Attenzione"),
                        tr("Il dispositivo ha confermato %1 utenti su %2. Non confermati:\n%3\n"
                           "Restano da sincronizzare e saranno inviati di nuovo; se il problema continua, ripetere "
                           "la sincronizzazione con il tasto Sincronizza tutto.")
                            .arg(sender->confirmedCount())
                            .arg(sender->sendTotal())
                            .arg(names.join(QLatin1Char('\n'))));
}

void PeopleDlg::showLineState()
{
    const QString offline =
        tr("Modalità non in linea, le modifiche al database saranno salvate sulla periferica al ritorno della linea");
    if (linkLost && !fullSendShown) {
        if (ui->labelIndex->text() != offline)
            ui->labelIndex->setText(offline);
        shownOffline = true;
    } else if (shownOffline) {
        shownOffline = false;
        if (ui->labelIndex->text() == offline)
            ui->labelIndex->setText(awaited.isEmpty() ? QString() : awaitingText());
    }
}

QString PeopleDlg::overriddenNote(int fields) const
{
    QStringList names;
    if (fields & MemberSaved::Entries)
        names << tr("ingressi");
    if (fields & MemberSaved::Activity)
        names << tr("stato attivo");
    if (fields & MemberSaved::Message)
        names << tr("messaggio");
    if (fields & MemberSaved::Expiry)
        names << tr("scadenza");
    if (names.isEmpty())
        return QString();
    return tr("Salvato il valore inserito per %1, cambiato nel frattempo da un passaggio")
        .arg(names.join(QStringLiteral(", ")));
}

void PeopleDlg::awaitRecords(const QSet<int> &primaryIds, const QString &fullName, const QString &id)
{
    awaited = primaryIds;
    awaitedName = fullName.trimmed();
    awaitedId = id;
    ui->labelIndex->setText(awaitingText());
}

QString PeopleDlg::awaitingText() const
{
    const QString waiting = tr("Utente %1 (numero %2) inviato al dispositivo: in attesa di conferma")
                                .arg(awaitedName, awaitedId);
    // what the save replaced stays said
    return saveNote.isEmpty() ? waiting : tr("%1. %2").arg(waiting, saveNote);
}

void PeopleDlg::recordAcknowledged(int primaryId)
{
    // the answers of a full send are shown by its progress
    if (fullSendShown)
        return;
    // the line speaks of the record last sent from the window
    if (awaited.remove(primaryId) && awaited.isEmpty()) {
        ui->labelIndex->setText(saveNote.isEmpty() ? tr("Utente ricevuto dal dispositivo")
                                                   : tr("Utente ricevuto dal dispositivo. %1").arg(saveNote));
        saveNote.clear();
    }
    if (primaryId != subscriptionId) {
        // another member's answer: the list shows its mark, the form stays
        refreshView(true);
        return;
    }
    // an acknowledgement that comes late must not wipe what is being typed
    refreshView(formEdited);
}

void PeopleDlg::recordRefused(int primaryId, int id, const QString &fullName)
{
    // said whoever the member is: it stays pending until it changes or
    // the next synchronisation
    ui->labelIndex->setText(tr("Il dispositivo ha rifiutato l'utente %1 (numero %2): resta non sincronizzato")
                                .arg(fullName)
                                .arg(id));
    if (awaited.contains(primaryId)) {
        awaited.clear();
        saveNote.clear();
    }
    if (primaryId == subscriptionId)
        saveNote.clear();
}

void PeopleDlg::recordUnanswered(int primaryId, int id)
{
    // The sender sends the record again (a few times at once, then now and
    // then): an answer to it is still said when it comes.
    if (fullSendShown || !awaited.contains(primaryId))
        return;
    ui->labelIndex->setText(tr("Il dispositivo non ha risposto per l'utente %1 (numero %2): resta non "
                               "sincronizzato e sarà inviato di nuovo")
                                .arg(awaitedName)
                                .arg(id));
}

void PeopleDlg::recordsBlocked(bool blocked)
{
    // a record that cannot leave (the port closed) is never answered nor given up
    if (!blocked || fullSendShown || awaited.isEmpty())
        return;
    ui->labelIndex->setText(tr("I dati degli utenti non raggiungono il dispositivo: l'utente %1 (numero %2) resta "
                               "non sincronizzato e sarà inviato appena possibile")
                                .arg(awaitedName, awaitedId));
}

void PeopleDlg::OnCloseDialog()
{
    if (fullSendShown)
        MessageBox::critical(this, tr("Kelo"),
                             tr("E' in corso la sincronizzazione del database utenti. Si prega di attendere"));
}

void PeopleDlg::sendAll()
{
}

void PeopleDlg::sendAllTimer()
{
}

// ---------------------------------------------------------------- e-mail

QString PeopleDlg::fillEmailTemplate(const QString &source) const
{
    QString text = source;
    text.replace(QLatin1String("[nome]"), ui->nameEdit->text());
    text.replace(QLatin1String("[cognome]"), ui->surnameEdit->text());
    text.replace(QLatin1String("[data]"), ui->outdateEdit->date().toString(QStringLiteral("dd/MM/yyyy")));
    return encodeForMailto(text);
}

void PeopleDlg::openDraft(const QString &subjectTemplate, const QString &bodyTemplate)
{
    const QString body = fillEmailTemplate(bodyTemplate);
    const QString subject = fillEmailTemplate(subjectTemplate);
    // The address is coded too: a "?", "&" or "#" typed or stored in it
    // would otherwise start fields of its own (a hidden copy to a stranger,
    // a replaced subject). "@" and the "," between addresses stay.
    const QString address = QString::fromLatin1(
        QUrl::toPercentEncoding(ui->emailEdit->text().trimmed(), QByteArrayLiteral("@,+")));
    const QString text = QStringLiteral("mailto:%1?subject=%2&body=%3").arg(address, subject, body);
    // a desktop without a mail client is said in the traces
    DesktopUrl::open(QUrl(text, QUrl::TolerantMode), this, nullptr);
}

void PeopleDlg::email()
{
    EmailDialog dialog;
    const EmailTemplates t = dialog.templates();
    openDraft(t.subject, t.text);
}

void PeopleDlg::emailBirth()
{
    EmailDialog dialog;
    const EmailTemplates t = dialog.templates();
    openDraft(t.subject_birth, t.text_birth);
}

// ---------------------------------------------------------------- window events

void PeopleDlg::reject()
{
    if (fullSendShown) {
        // Escape too: the device stays in update mode until the send ends
        OnCloseDialog();
        return;
    }
    QDialog::reject();
}

void PeopleDlg::accept()
{
    if (fullSendShown) {
        OnCloseDialog();
        return;
    }
    QDialog::accept();
}

void PeopleDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void PeopleDlg::closeEvent(QCloseEvent *event)
{
    emit dialogIsClosing();
    if (fullSendShown) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PeopleDlg::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        qCDebug(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << qRound(event->localPos().y());
    QDialog::mouseReleaseEvent(event);
}
