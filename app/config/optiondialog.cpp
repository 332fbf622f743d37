/*
 * Runs the options window: it edits the settings kept in dbUpdate (time bands, user messages,
 * company name, expiry rules, courses), writes them to the settings file through saveAll, and
 * sends some of them to the access device through deviceProtocol. Every device exchange goes
 * through a RequestTries object. Its start receives a function that writes one frame and returns
 * whether it was written, answered() is called from the protocol's reply slot, and its done or
 * failed(reachedPort) signal reports the outcome. An image upload uses uploadTries only for the
 * write request; the image chunks are paced by resendTimer. The restore actions replace the
 * people, events or settings file from a chosen backup, then tell the operator what the device
 * still holds.
 */
#include "config/optiondialog.h"
#include "base/deviceclockstamp.h"
#include "config/requesttries.h"
#include "ui_optiondialog.h"

#include "device/ckiroprotocol.h"
#include "ui/closedialog.h"
#include "ui/desktopurl.h"
#include "store/dbupdate.h"
#include "ui/emaildialog.h"
#include "ui/filedialogs.h"
#include "ui/messagebox.h"
#include "store/passwordcipher.h"
#include "config/servicedialog.h"
#include "base/settingsfile.h"
#include "base/checkedcopy.h"
#include "base/logcategories.h"
#include "device/globaldeviceprotocol.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/memberstore.h"
#include "sync/membersender.h"
#include "sync/peoplerestore.h"
#include "store/eventsrestore.h"
#include "store/settingsrestore.h"
#include "ui/workingbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUrl>

// Settings key that check_update reads for the address of the updates page; DefaultUpdatePage is
// used when the key is absent.
const char *const OptionDialog::UpdatePageKey = "Update/Page";
const char *const OptionDialog::DefaultUpdatePage = "https://www.example.org/kelo/aggiornamenti";

namespace {

// Names of the live database files, resolved against the current directory when dbrestore replaces
// them.
const char *const PeopleFile = "peopleDb.db3";
const char *const EventsFile = "eventsDb.db3";

const char *const DoneTitle = "Comando eseguito";
const char *const DoneText = "Le informazioni sono state salvate sul dispositivo di accesso";
const char *const ErrorTitle = "Errore";

// Anything other than an explicit Yes returns false, No being the default button, so every caller
// treats a dismissed box as a refusal.
bool askToProceed(QWidget *parent, const QString &text)
{
    return MessageBox::warning(parent, "Attenzione", text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No)
           == QMessageBox::Yes;
}

// The bands in use as a settings file holds them (read as the program's
// copy of the settings reads them).
void bandsUsedIn(const QSettings &s, bool used[4])
{
    // A missing key reads as "" and toInt gives 0, so an absent band counts as unused. The uchar
    // cast keeps only the low byte: a stored 2 reads as used, a stored 256 as unused.
    for (int b = 0; b < 4; ++b)
        used[b] = uchar(s.value(QStringLiteral("Shift/week%1used").arg(b), "").toInt()) != 0;
}

} // namespace

// Fills the form from the settings file, wires the buttons and the protocol replies, and builds
// the four RequestTries objects and the two timers that pace device traffic.
OptionDialog::OptionDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::OptionDialog)
{
    ui->setupUi(this);

    // The seven start and end editors, Monday first by their names, are copied into the member
    // arrays so that showBand, storeBand and enableBandEdits can loop over the days by index.
    QTimeEdit *const starts[7] = {ui->timeEdit_ls, ui->timeEdit_ms, ui->timeEdit_mes, ui->timeEdit_gs,
                                  ui->timeEdit_vs, ui->timeEdit_ss, ui->timeEdit_ds};
    QTimeEdit *const ends[7] = {ui->timeEdit_le, ui->timeEdit_me, ui->timeEdit_mee, ui->timeEdit_ge,
                                ui->timeEdit_ve, ui->timeEdit_se, ui->timeEdit_de};
    for (int d = 0; d < 7; ++d) {
        startEdits[d] = starts[d];
        endEdits[d] = ends[d];
    }
    // Buttons drawn with an icon only get their tool tip as text when the
    // icon is missing, so that none of them is blank.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        // A null 16-pixel pixmap means the button's icon could not be loaded.
        if (b->text().isEmpty() && b->icon().pixmap(16).isNull())
            b->setText(b->toolTip());
    }

    // loadForm must come before showBand, which reads the bands that loadSettings has just filled
    // into dbUpdate.
    loadForm();
    // radioButton stands for band 0, which checkedBand also returns when none of the other three
    // is checked.
    ui->radioButton->setChecked(true);
    showBand(0);

    connect(ui->sendButtonCompany, &QPushButton::clicked, this, &OptionDialog::sendCompany);
    connect(ui->sendButtonMessaggi, &QPushButton::clicked, this, &OptionDialog::sendMessages);
    connect(ui->sendButtonOrari, &QPushButton::clicked, this, &OptionDialog::sendTimes);
    connect(ui->openButtonFile, &QPushButton::clicked, this, &OptionDialog::openFile);
    connect(ui->sendButtonFile, &QPushButton::clicked, this, &OptionDialog::sendFile);
    connect(ui->salvaTurno, &QPushButton::clicked, this, &OptionDialog::saveShift);
    connect(ui->salvaExpiry, &QPushButton::clicked, this, &OptionDialog::saveExpiry);
    connect(ui->radioButton, &QRadioButton::clicked, this, &OptionDialog::checkShift);
    connect(ui->radioButton_2, &QRadioButton::clicked, this, &OptionDialog::checkShift);
    connect(ui->radioButton_3, &QRadioButton::clicked, this, &OptionDialog::checkShift);
    connect(ui->radioButton_4, &QRadioButton::clicked, this, &OptionDialog::checkShift);
    connect(ui->usedBox, &QCheckBox::clicked, this, &OptionDialog::checkTimeEdit);
    connect(ui->expiry_usedBox, &QCheckBox::clicked, this, &OptionDialog::checkExp);
    connect(ui->emailButton, &QPushButton::clicked, this, &OptionDialog::emailConf);
    connect(ui->email_birthButton, &QPushButton::clicked, this, &OptionDialog::email_birthConf);
    connect(ui->debugButton, &QPushButton::clicked, this, &OptionDialog::debug);
    connect(ui->salvaPassword, &QPushButton::clicked, this, &OptionDialog::savePassword);
    connect(ui->insertButton, &QPushButton::clicked, this, &OptionDialog::insertCorso);
    connect(ui->cleanButton, &QPushButton::clicked, this, &OptionDialog::deleteCorso);
    connect(ui->dbrestoreButton, &QPushButton::clicked, this, &OptionDialog::dbrestore);
    connect(ui->inirestoreButton, &QPushButton::clicked, this, &OptionDialog::inirestore);
    connect(ui->checkeButton, &QPushButton::clicked, this, &OptionDialog::check_update);
    connect(ui->timeButton, &QPushButton::clicked, this, &OptionDialog::setTime);

    // The protocol's replies are routed to the slots that call answered() on the matching
    // RequestTries or drive the chunk upload.
    connect(&deviceProtocol, &CKiroProtocol::CommandExecuted, this, &OptionDialog::slot_CommandExecuted);
    connect(&deviceProtocol, &CKiroProtocol::UserMessageRead, this, &OptionDialog::slot_UserMessageRead);
    connect(&deviceProtocol, &CKiroProtocol::WriteBinaryReceived, this,
            &OptionDialog::slot_WriteBinaryReceived);
    connect(&deviceProtocol, &CKiroProtocol::BinaryFrameReceived, this,
            &OptionDialog::slot_BinaryFrameReceived);

    // Repeating timer: while a chunk waits for acknowledgement, each timeout makes resend send it
    // again, up to MaxResends times.
    resendTimer = new QTimer(this);
    resendTimer->setObjectName("resendTimer");
    resendTimer->setInterval(ResendIntervalMs);
    connect(resendTimer, &QTimer::timeout, this, &OptionDialog::resend);

    // Single-shot gap between the device's answer to one message and the sending of the next; it
    // is started in messageAnswered.
    messageTimer = new QTimer(this);
    messageTimer->setObjectName("messageTimer");
    messageTimer->setSingleShot(true);
    messageTimer->setTimerType(Qt::PreciseTimer);
    messageTimer->setInterval(MessageGapMs);
    connect(messageTimer, &QTimer::timeout, this, &OptionDialog::sendNextMessage);

    // Each device command says what came of it once its tries are over.
    commandTries = new RequestTries(this);
    connect(commandTries, &RequestTries::done, this,
            [this] { MessageBox::information(this, DoneTitle, DoneText, QMessageBox::Ok); });
    // commandNotDone is set by sendTimes or sendCompany just before start, so the failure names
    // the command that was tried; the true argument says its values are already saved.
    connect(commandTries, &RequestTries::failed, this,
            [this](bool reachedPort) { tellNotDone(commandNotDone, reachedPort, true); });

    messageTries = new RequestTries(this);
    connect(messageTries, &RequestTries::done, this, &OptionDialog::messageAnswered);
    connect(messageTries, &RequestTries::failed, this, [this](bool reachedPort) {
        // messageIndex counts the messages already answered: if the third message fails,
        // messageIndex is 2 and the text reports 2 of FormMessages.
        messagesActive = false;
        const QString what = messageIndex == 0
                                 ? QString::fromUtf8("I messaggi non sono stati inviati al dispositivo")
                                 : QString::fromUtf8("Il dispositivo ha ricevuto solo %1 dei %2 messaggi")
                                       .arg(messageIndex)
                                       .arg(FormMessages);
        // the texts reach the settings file when the transfer ends, or
        // when the window closes
        tellNotDone(what, reachedPort, false);
    });

    // The clock setting has its own tries, so setTime is not held back by a company or band
    // command still waiting on commandTries.
    clockTries = new RequestTries(this);
    // The protocol lists no answer to a setting of the clock: the "ID" sent
    // after it fences it, and its answer tells that the device took it.
    connect(MemberSender::instance(), &MemberSender::serialNumberRead, this, [this] { clockTries->answered(); });
    connect(clockTries, &RequestTries::done, this, [this] {
        // Set by hand counts as set once the device has taken it: the
        // automatic setting waits its 8 hours from now.
        DeviceClockStamp::noteNow();
        MessageBox::information(this, DoneTitle,
                                QString::fromUtf8("Data e ora del dispositivo sono state impostate "
                                                  "dall'orologio del computer"));
    });
    connect(clockTries, &RequestTries::failed, this, [this](bool reachedPort) {
        tellNotDone(QString::fromUtf8("L'orologio del dispositivo non è stato impostato"), reachedPort, false);
    });

    // Covers only the write request; once the device accepts it, slot_WriteBinaryReceived calls
    // answered() and the chunks are then repeated by resendTimer instead.
    uploadTries = new RequestTries(this);
    connect(uploadTries, &RequestTries::failed, this, [this](bool reachedPort) {
        // A failed request also clears writeRequested, so a late acceptance from the device cannot
        // start the chunk transfer.
        stopUpload();
        tellNotDone(QString::fromUtf8("L'immagine non è stata inviata al dispositivo"), reachedPort, false);
    });

    // The course flag is kept in the file but not offered to the operator.
    ui->usedCorsoBox->hide();
}

// On destruction the form's values are written one last time through saveAll.
OptionDialog::~OptionDialog()
{
    // No reply may reach the dialog while it is being taken down (a message
    // box of saveAll runs an event loop).
    disconnect(&deviceProtocol, nullptr, this, nullptr);
    resendTimer->stop();
    messageTimer->stop();
    // Cancelled so that no done or failed box is raised for a request cut short by the closing
    // window.
    for (RequestTries *tries : {commandTries, messageTries, clockTries, uploadTries})
        tries->cancel();
    saveAll();
    delete ui;
}

// ------------------------------------------------------------------ form

void OptionDialog::loadForm()
{
    // Refills dbUpdate from the settings file; every control below is then set from it, so the
    // form shows exactly what the file holds.
    dbUpdate.loadSettings();

    // Slots beyond the messages read from the file are shown empty.
    for (int i = 0; i < FormMessages; ++i)
        messageEdit(i)->setText(i < dbUpdate.messages.size() ? dbUpdate.messages.at(i) : QString());
    ui->lineEditCompany->setText(dbUpdate.company);

    ui->courseBox->clear();
    ui->courseBox->addItems(dbUpdate.courses);
    ui->usedCorsoBox->setChecked(dbUpdate.coursesUsed);
    ui->expiry_certBox->setChecked(dbUpdate.certificateUsed);
    ui->expiry_tessBox->setChecked(dbUpdate.cardUsed);
    ui->expiry_usedBox->setChecked(dbUpdate.expiryWarningUsed);
    ui->days_spinBox->setValue(dbUpdate.expiryDays);
    ui->autoexpiry_usedBox->setChecked(dbUpdate.autoExpire);
    ui->mins_spinBox->setValue(dbUpdate.minTimeIn);

    // The service button is offered only while the service lock is off.
    ui->debugButton->setVisible(!dbUpdate.serviceLocked);
}

// Maps message slots 0 to 3 to their line edits; any index above 2, and any negative one, gives
// the fourth edit.
QLineEdit *OptionDialog::messageEdit(int index) const
{
    switch (index) {
    case 0: return ui->lineEdit_1;
    case 1: return ui->lineEdit_2;
    case 2: return ui->lineEdit_3;
    default: return ui->lineEdit_4;
    }
}

// band must be 0 to 3, since it indexes timeBands and bandNames unchecked; callers pass
// checkedBand() or 0.
void OptionDialog::showBand(int band)
{
    const TimeBand &b = dbUpdate.timeBands[band];
    for (int d = 0; d < 7; ++d) {
        startEdits[d]->setTime(b.start[d]);
        endEdits[d]->setTime(b.end[d]);
    }
    ui->lineEditDesc->setText(dbUpdate.bandNames[band]);
    ui->usedBox->setChecked(b.used);
    // The editors are usable only for a band marked as used.
    enableBandEdits(b.used);
}

void OptionDialog::enableBandEdits(bool on)
{
    for (int d = 0; d < 7; ++d) {
        startEdits[d]->setEnabled(on);
        endEdits[d]->setEnabled(on);
    }
}

// Text of the radio button for a band, used to name the band in messages; any index other than 1
// to 3 gives band 0's label.
QString OptionDialog::bandLabel(int band) const
{
    switch (band) {
    case 1: return ui->radioButton_2->text();
    case 2: return ui->radioButton_3->text();
    case 3: return ui->radioButton_4->text();
    default: return ui->radioButton->text();
    }
}

// The first checked button among 2, 3 and 4 wins; otherwise band 0.
int OptionDialog::checkedBand() const
{
    if (ui->radioButton_2->isChecked())
        return 1;
    if (ui->radioButton_3->isChecked())
        return 2;
    if (ui->radioButton_4->isChecked())
        return 3;
    return 0;
}

// Copies the editors, the used box and the description into the checked band's slot in dbUpdate
// and returns that band's index. Nothing is written to the file here; saveAll does that, and it
// calls this itself first.
int OptionDialog::storeBand()
{
    const int band = checkedBand();
    TimeBand &b = dbUpdate.timeBands[band];
    for (int d = 0; d < 7; ++d) {
        b.start[d] = startEdits[d]->time();
        b.end[d] = endEdits[d]->time();
    }
    b.used = ui->usedBox->isChecked() ? 1 : 0;
    dbUpdate.bandNames[band] = ui->lineEditDesc->text();
    return band;
}

void OptionDialog::checkShift()
{
    showBand(checkedBand());
}

void OptionDialog::checkTimeEdit()
{
    enableBandEdits(ui->usedBox->isChecked());
}

// Stores the visible band and saves; the confirmation appears only when saveAll reports both the
// file written and the bands in use accepted.
void OptionDialog::saveShift()
{
    const int band = storeBand();
    if (saveAll()) {
        MessageBox::information(this, DoneTitle,
                                QString::fromUtf8("La fascia oraria \"%1\" è stata salvata nelle impostazioni")
                                    .arg(bandLabel(band)));
    }
}

// Handles pending events other than user input, then blocks the window's thread for ms
// milliseconds; keyboard and mouse events wait until it returns.
void OptionDialog::settle(int ms)
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(ms);
}

// OK saves before closing, so the operator's last edits reach the file even if no save button was
// pressed.
void OptionDialog::accept()
{
    saveAll();
    close();
}

// ------------------------------------------------------- device commands

bool OptionDialog::commandStillWaiting()
{
    // The device answers the company name and a band alike: a second
    // command sent meanwhile could take the first one's answer for its own.
    if (!commandTries->waiting())
        return false;
    MessageBox::information(this, "Attenzione",
                            QString::fromUtf8("Il comando precedente attende ancora la risposta del "
                                              "dispositivo: riprovare tra qualche secondo."));
    return true;
}

// Stores and saves the checked band, then sends it; it refuses to start while a company or band
// command is still waiting for its reply.
void OptionDialog::sendTimes()
{
    if (commandStillWaiting())
        return;
    settle(SettleMs);
    const int band = storeBand();
    // Copies taken now and captured by value, so every try sends the same band even if the form is
    // edited meanwhile.
    QTime start[7];
    QTime end[7];
    for (int d = 0; d < 7; ++d) {
        start[d] = dbUpdate.timeBands[band].start[d];
        end[d] = dbUpdate.timeBands[band].end[d];
    }
    saveAll();
    commandNotDone = QString::fromUtf8("La fascia oraria \"%1\" non è stata inviata al dispositivo")
                         .arg(bandLabel(band));
    // each try sends the band as it was saved
    commandTries->start([this, start, end, band] {
        deviceProtocol.writeShift(buffer, FrameBufferSize, start, end, uchar(band));
        return deviceProtocol.lastFrameWritten;
    });
}

// Restarts the transfer from message 0; a pending gap timer is stopped so it cannot send a message
// out of order.
void OptionDialog::sendMessages()
{
    messageTimer->stop();
    messageIndex = 0;
    messagesActive = true;
    sendNextMessage();
}

void OptionDialog::slot_UserMessageRead()
{
    // Only a reply to the message just sent moves the transfer on, and it
    // does so from the window's own loop (messageAnswered).
    if (messagesActive)
        messageTries->answered();
}

// Called once per answered message: after the last one (messageIndex reaching FormMessages, e.g. 4
// answers for 4 slots) the texts are saved and success shown; otherwise the gap timer schedules
// the next message.
void OptionDialog::messageAnswered()
{
    if (!messagesActive)
        return;
    ++messageIndex;
    if (messageIndex >= FormMessages) {
        messagesActive = false;
        saveAll();
        MessageBox::information(this, DoneTitle, DoneText, QMessageBox::Ok);
        return;
    }
    messageTimer->start();
}

// The text is read from its edit when the message is sent, not when the transfer began; the
// captured copy keeps every retry of one message identical.
void OptionDialog::sendNextMessage()
{
    if (!messagesActive)
        return;
    const int index = messageIndex;
    const QString text = messageEdit(index)->text();
    messageTries->start([this, index, text] {
        deviceProtocol.writeUserMessage(buffer, FrameBufferSize, index, text);
        return deviceProtocol.lastFrameWritten;
    });
}

// The company name is stored in dbUpdate and saved before it is sent, so a failure leaves it in
// the settings, as tellNotDone then says.
void OptionDialog::sendCompany()
{
    if (commandStillWaiting())
        return;
    const QString text = ui->lineEditCompany->text();
    dbUpdate.company = text;
    saveAll();
    commandNotDone = QString::fromUtf8("Il nome ditta non è stato inviato al dispositivo");
    commandTries->start([this, text] {
        deviceProtocol.writeCompany(buffer, FrameBufferSize, text);
        return deviceProtocol.lastFrameWritten;
    });
}

// Called for a reply to any command; only commandTries decides whether it counts.
void OptionDialog::slot_CommandExecuted()
{
    // a reply with no command of the dialog waiting shows nothing
    commandTries->answered();
}

// Sends the computer's date and time, then asks for the serial number; the answer to that request,
// relayed by MemberSender, marks the clock setting as taken.
void OptionDialog::setTime()
{
    // each try sends the computer's clock as it is then
    clockTries->start([this] {
        const QDateTime now = QDateTime::currentDateTime();
        deviceProtocol.setDateTime(buffer, FrameBufferSize, now.date(), now.time());
        // When the clock frame could not be written, the try fails without asking for the serial
        // number, so no answer can be mistaken for a confirmation.
        if (!deviceProtocol.lastFrameWritten)
            return false;
        // a reading after it tells nothing of the passages stamped before
        dbUpdate.deviceClockSet(now.addSecs(1));
        deviceProtocol.requestSerialNumber(buffer, FrameBufferSize, QString());
        return deviceProtocol.lastFrameWritten;
    });
}

// Builds one error text from what was not done and why: reachedPort picks between no reply after
// RequestTries::Tries tries and a port that is not open. savedInSettings adds the sentence that
// the values stay in the settings.
void OptionDialog::tellNotDone(const QString &what, bool reachedPort, bool savedInSettings)
{
    const QString why = reachedPort
                            ? QString::fromUtf8("il dispositivo non ha risposto dopo %1 tentativi")
                                  .arg(RequestTries::Tries)
                            : QString::fromUtf8("la porta di comunicazione non è aperta");
    QString text = what + QStringLiteral(": ") + why + QStringLiteral(".");
    if (savedInSettings)
        text += QString::fromUtf8(" I valori restano salvati nelle impostazioni.");
    text += QString::fromUtf8(" Verificare il collegamento e riprovare.");
    MessageBox::critical(this, ErrorTitle, text);
}

// ------------------------------------------------------------ image upload

QString OptionDialog::baseFileName(const QString &path)
{
    // The later of the last '/' and the last '\' marks the cut, so both separator styles work:
    // "C:\img\logo.raw" gives "logo.raw". With neither present both give -1 and the whole text is
    // returned.
    const int cut = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return path.mid(cut + 1);
}

void OptionDialog::openFile()
{
    const QString path = FileDialogs::getOpenFileName(this, QString(), QString(),
                                                      "Immagini raw (*.raw)");
    if (!path.isEmpty())
        ui->lineEditFile->setText(path);
}

// Reads the chosen image whole into imageData and asks the device to accept a write of that name
// and size; the chunks follow only when slot_WriteBinaryReceived sees the acceptance.
void OptionDialog::sendFile()
{
    const QString path = ui->lineEditFile->text();
    if (path.isEmpty())
        return;
    if (!askToProceed(this, QString::fromUtf8(
                                "Questa azione invierà l'immagine selezionata sul dispositivo e "
                                "richiederà alcuni minuti, durante i quali il dispositivo risulterà "
                                "bloccato. Si vuole procedere?")))
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBox::critical(this, "Errore",
                             QString("Impossibile aprire il file %1: %2").arg(path, file.errorString()));
        return;
    }
    // Any earlier upload is stopped before imageData is replaced, so its resend timer cannot send
    // bytes from the new file at old offsets.
    stopUpload();
    imageData = file.readAll();
    file.close();

    settle(SettleMs);
    const QString name = baseFileName(path);
    const long size = long(imageData.size());
    // Set before start so that the acceptance, whenever it arrives, is recognised as belonging to
    // this request.
    writeRequested = true;
    uploadTries->start([this, name, size] {
        deviceProtocol.writeBinaryRequest(buffer, FrameBufferSize, name, size);
        return deviceProtocol.lastFrameWritten;
    });
    // A zero first byte in the frame buffer after the request is treated as the device refusing
    // the file name for its length: the tries are cancelled and nothing is uploaded.
    if (buffer[0] == '\0') {
        uploadTries->cancel();
        writeRequested = false;
        MessageBox::critical(this, "Errore",
                             QString::fromUtf8("Il nome del file è troppo lungo per il dispositivo: "
                                               "rinominarlo e riprovare."));
    }
}

// Ignores acceptances nobody asked for; a valid one is taken once, ends the request's tries and
// starts the chunks from offset 0 with the progress bar sized to the image.
void OptionDialog::slot_WriteBinaryReceived()
{
    if (!writeRequested)
        return;
    writeRequested = false;
    uploadTries->answered();
    ui->progressBar->setRange(0, imageData.size());
    ui->progressBar->setValue(0);
    sentOffset = 0;
    uploadActive = true;
    sendChunk();
}

// Sends the chunk that starts at sentOffset and arms the resend timer.
void OptionDialog::sendChunk()
{
    chunkOffset = sentOffset;
    // Each chunk is at most MaxChunkLength bytes; the cast to uchar means a chunk length must fit
    // in one byte. A 450-byte image sent in chunks of 200 goes out as 0–200, 200–400 and 400–450,
    // and sentOffset ends at 450.
    chunkLength = qMin(MaxChunkLength, imageData.size() - chunkOffset);
    deviceProtocol.sendBinaryFrame(imageData.constData() + chunkOffset, uchar(chunkLength));
    sentOffset = chunkOffset + chunkLength;
    // Each new chunk starts with a fresh allowance of resends.
    resendCount = 0;
    resendTimer->start();
}

// Handles the device's acknowledgement of a chunk: status and offset say how much it holds.
void OptionDialog::slot_BinaryFrameReceived(char status, long offset)
{
    if (!uploadActive)
        return;
    if (status == 'G')
        ui->progressBar->setValue(int(qBound(0L, offset, long(imageData.size()))));

    // The device holds everything sent so far (or, with 'G', the whole
    // image): the next chunk goes out, or the upload is complete. Any other
    // offset is an old or refused acknowledgement and sends nothing; the
    // resend timer repeats the outstanding chunk.
    const bool complete = status == 'G' && offset >= imageData.size();
    // With chunk 200–400 outstanding, sentOffset is 400: an acknowledgement of 400 sends the next
    // chunk, one of 200 is ignored and left to the resend timer.
    if (offset != sentOffset && !complete)
        return;
    resendTimer->stop();
    // The upload also ends when the chunk just acknowledged was the last one; for an empty image
    // the first chunk has length 0 and ends it.
    if (complete || sentOffset >= imageData.size()) {
        stopUpload();
        ui->progressBar->setValue(imageData.size());
        // said from the window's loop, not from inside the reply's handling
        QTimer::singleShot(0, this, [this] { MessageBox::information(this, DoneTitle, DoneText, QMessageBox::Ok); });
        return;
    }
    sendChunk();
}

// Timer slot: sends the outstanding chunk again, and after MaxResends repeats stops the upload and
// reports that the device stopped confirming.
void OptionDialog::resend()
{
    if (!uploadActive) {
        resendTimer->stop();
        return;
    }
    if (resendCount >= MaxResends) {
        stopUpload();
        MessageBox::critical(this, "Errore",
                             "Il dispositivo non conferma la ricezione dell'immagine: "
                             "invio interrotto. Verificare il collegamento e riprovare.");
        return;
    }
    ++resendCount;
    qCDebug(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "chunk at" << chunkOffset << "sent again,"
             << "attempt" << resendCount;
    deviceProtocol.sendBinaryFrame(imageData.constData() + chunkOffset, uchar(chunkLength));
}

// Clears every piece of upload state; imageData is kept until the next sendFile replaces it.
void OptionDialog::stopUpload()
{
    uploadTries->cancel();
    resendTimer->stop();
    uploadActive = false;
    writeRequested = false;
}

// ------------------------------------------------- expiry, password, courses

void OptionDialog::checkExp()
{
    // The days field and its labels are usable only while the expiry warning is on.
    const bool on = ui->expiry_usedBox->isChecked();
    ui->days_spinBox->setEnabled(on);
    ui->label_exp1->setEnabled(on);
    ui->label_exp2->setEnabled(on);
}

// Copies the expiry rules into dbUpdate as 0 or 1 flags and saves them with the rest of the form.
void OptionDialog::saveExpiry()
{
    dbUpdate.expiryWarningUsed = ui->expiry_usedBox->isChecked() ? 1 : 0;
    dbUpdate.expiryDays = ui->days_spinBox->value();
    dbUpdate.autoExpire = ui->autoexpiry_usedBox->isChecked() ? 1 : 0;
    dbUpdate.certificateUsed = ui->expiry_certBox->isChecked() ? 1 : 0;
    dbUpdate.cardUsed = ui->expiry_tessBox->isChecked() ? 1 : 0;
    if (saveAll())
        MessageBox::information(this, DoneTitle,
                                QString::fromUtf8("Le regole di scadenza sono state salvate nelle impostazioni"));
}

// Changes the administrator password: the typed current one must equal the decrypted stored value,
// and the two new entries must match before the encrypted new value replaces it.
void OptionDialog::savePassword()
{
    PasswordCipher cipher(AdminPasswordKey);
    // Only the password key is written here; the rest of the form is not saved by this action.
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    const QString current = cipher.decryptToString(s.value("Port/key", "").toString());

    if (current != ui->passEdit->text()) {
        MessageBox::critical(this, "Errore", "Password errata");
        return;
    }
    if (ui->newpassEdit->text() != ui->newpassEdit_2->text()) {
        MessageBox::critical(this, "Errore", "Password non coincidenti");
        return;
    }
    s.setValue("Port/key", cipher.encryptToString(ui->newpassEdit->text()));
    s.sync();
    // sync flushes to disk, and status then reports whether the write succeeded.
    if (s.status() != QSettings::NoError) {
        MessageBox::critical(this, "Errore",
                             QString("Impossibile salvare la password nel file %1").arg(SettingsFile::path()));
        return;
    }
    MessageBox::information(this, DoneTitle, QString::fromUtf8("La nuova password è stata salvata"));
}

// Appends a course to dbUpdate and to the combo box, keeping courseCount equal to the list's size.
void OptionDialog::insertCorso()
{
    // The list reaches the settings file with the window's next save, at
    // the latest when it closes: the line says so, as a box for every
    // course would be in the way.
    const QString name = ui->lineEditDescCourse->text();
    // Names made only of spaces are refused, but an accepted name is stored as typed, with its
    // spaces.
    if (name.trimmed().isEmpty()) {
        ui->courseStatus->setText(QString::fromUtf8("Nessun corso aggiunto: scrivere il nome del corso in "
                                                    "Descrizione"));
        return;
    }
    ui->lineEditDescCourse->clear();
    dbUpdate.courses.append(name);
    dbUpdate.courseCount = dbUpdate.courses.size();
    ui->courseBox->addItem(name);
    ui->courseBox->setCurrentIndex(ui->courseBox->count() - 1);
    ui->courseStatus->setText(QString::fromUtf8("Corso \"%1\" aggiunto: l'elenco sarà salvato nelle impostazioni "
                                                "alla chiusura della finestra")
                                  .arg(name));
}

// Removes the selected course from both the combo box and dbUpdate.
void OptionDialog::deleteCorso()
{
    const int index = ui->courseBox->currentIndex();
    if (index < 0) {
        ui->courseStatus->setText(QString::fromUtf8("Nessun corso da eliminare"));
        return;
    }
    const QString name = ui->courseBox->itemText(index);
    // Guarded because the combo box could hold more entries than dbUpdate.courses.
    if (index < dbUpdate.courses.size())
        dbUpdate.courses.removeAt(index);
    dbUpdate.courseCount = dbUpdate.courses.size();
    ui->courseBox->removeItem(index);
    ui->courseStatus->setText(QString::fromUtf8("Corso \"%1\" eliminato: l'elenco sarà salvato nelle impostazioni "
                                                "alla chiusura della finestra")
                                  .arg(name));
}

// --------------------------------------------------------- settings writer

bool OptionDialog::saveAll()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);

    // The band on screen is stored first, so edits not yet saved with their own button are
    // included.
    storeBand();
    // A member's device record holds only the bands in use: the members whose
    // record changes with them are pending before the file says so (a kill
    // between the two leaves them pending, never marked with the old record).
    // When the register cannot take it, the bands in use stay as they are.
    bool before[4];
    bool after[4];
    // The bands in use are read from the file before it is overwritten, so before and after differ
    // exactly by this save's change.
    bandsUsedIn(s, before);
    for (int b = 0; b < 4; ++b)
        after[b] = dbUpdate.timeBands[b].used != 0;
    QString bandsError;
    const bool bandsTaken = MemberSender::bandsInUseChanging(before, after, &bandsError);
    if (!bandsTaken) {
        qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "bands in use not changed:" << bandsError;
        // When refused, every band's flag goes back to the file's value and the visible checkbox
        // and editors follow, so the file keeps its bands in use.
        for (int b = 0; b < 4; ++b)
            dbUpdate.timeBands[b].used = before[b] ? 1 : 0;
        ui->usedBox->setChecked(before[checkedBand()]);
        enableBandEdits(before[checkedBand()]);
    }
    for (int b = 0; b < 4; ++b) {
        const TimeBand &band = dbUpdate.timeBands[b];
        for (int d = 0; d < 7; ++d) {
            const QString key = QStringLiteral("Shift/week%1day%2").arg(b).arg(d);
            s.setValue(key + "starth", band.start[d].hour());
            s.setValue(key + "startm", band.start[d].minute());
            s.setValue(key + "endh", band.end[d].hour());
            s.setValue(key + "endm", band.end[d].minute());
        }
        s.setValue(QStringLiteral("Shift/weekDesc%1").arg(b), dbUpdate.bandNames[b]);
        s.setValue(QStringLiteral("Shift/week%1used").arg(b), band.used ? 1 : 0);
    }

    // The count is written back unchanged; the form never adds or removes messages.
    s.setValue("Message/NMessages", dbUpdate.messageCount);

    // Only the messages the file holds are taken from the form: a file
    // with fewer than four keeps its count.
    const int shown = qMin(FormMessages, qMin(dbUpdate.messageCount, dbUpdate.messages.size()));
    for (int i = 0; i < shown; ++i)
        dbUpdate.messages[i] = messageEdit(i)->text();
    dbUpdate.coursesUsed = ui->usedCorsoBox->isChecked();
    dbUpdate.minTimeIn = ui->mins_spinBox->value();

    for (int i = 0; i < shown; ++i)
        s.setValue(QStringLiteral("Message/%1").arg(i), dbUpdate.messages.at(i));

    s.setValue("Corsi/Used", dbUpdate.coursesUsed);
    s.setValue("Corsi/NCorsi", dbUpdate.courseCount);
    // Course names come from the combo box, which insertCorso and deleteCorso keep in step with
    // dbUpdate.courses.
    for (int i = 0; i < dbUpdate.courseCount; ++i)
        s.setValue(QStringLiteral("Corsi/%1").arg(i), ui->courseBox->itemText(i));

    s.setValue("Message/Company", ui->lineEditCompany->text());

    s.setValue("Message/ExpUsed", int(dbUpdate.expiryWarningUsed));
    s.setValue("Message/CertUsed", int(dbUpdate.certificateUsed));
    s.setValue("Message/TessUsed", int(dbUpdate.cardUsed));
    s.setValue("Message/ExpDays", dbUpdate.expiryDays);
    s.setValue("Message/AutoExp", int(dbUpdate.autoExpire));
    s.setValue("Monitor/MinTimeIn", dbUpdate.minTimeIn);

    s.sync();
    const bool written = s.status() == QSettings::NoError;
    if (!written) {
        qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "settings not written:" << s.status();
        MessageBox::critical(this, "Errore",
                             QString("Impossibile salvare le impostazioni nel file %1").arg(SettingsFile::path()));
    }
    // dbUpdate is reloaded from the file just written, so later actions work on what the file
    // holds.
    dbUpdate.loadSettings();
    if (!bandsTaken) {
        MessageBox::critical(this, "Errore",
                             tr("Fasce orarie in uso non modificate: il database utenti non può registrarle (%1)")
                                 .arg(bandsError));
    }
    // Both failures have already been shown to the operator; callers only decide whether to
    // confirm.
    return written && bandsTaken;
}

// ---------------------------------------------------------------- restore

bool OptionDialog::restoreFile(const QString &source, const QString &target, bool settings)
{
    const QFileInfo from(source);
    const QFileInfo to(target);
    // canonicalFilePath is compared only when both files exist, so two paths to one file are
    // caught, links included.
    if (to.exists() && from.exists() && from.canonicalFilePath() == to.canonicalFilePath()) {
        MessageBox::critical(this, "Errore",
                             QString::fromUtf8("Il file scelto è quello in uso (%1): scegliere una "
                                               "copia di backup.").arg(to.fileName()));
        return false;
    }
    QString why;
    const bool replaced = settings ? SettingsRestore::replace(source, target, &why)
                                   : CheckedCopy::replaceFile(source, target, &why);
    if (!replaced) {
        qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << source << "->" << target << why;
        MessageBox::critical(this, "Errore",
                             QString::fromUtf8("Recupero non riuscito: %1\nIl file %2 non è stato "
                                               "modificato.").arg(why, to.fileName()));
        return false;
    }
    return true;
}

// The question before an events backup replaces the history: the passages
// stored since it leave the history with it. The newest passage the backup
// holds, when it can be read, tells the operator from when.
QString OptionDialog::eventsRestoreQuestion(const QString &backupPath)
{
    const QDateTime when = EventsRestore::newestPassage(backupPath);
    const QString since = when.isValid()
                              ? QString::fromUtf8(" (il suo ultimo passaggio è del %1)")
                                    .arg(when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                              : QString();
    return QString::fromUtf8("Lo storico dei passaggi torna a quello della copia %1%2: i passaggi registrati "
                             "dopo la copia non sono in essa ed escono dallo storico con il ripristino. "
                             "Si vuole procedere?")
        .arg(QFileInfo(backupPath).fileName(), since);
}

// Restores either the people or the events database from a backup, after a warning, a choice
// between the two, a file pick and a same-file check.
void OptionDialog::dbrestore()
{
    if (!askToProceed(this, "La funzione di recupero del database deve essere utilizzata solo nel "
                            "caso che si sia ricevuto un messaggio di errore. Si vuole procedere?"))
        return;

    CloseDialog choice(this);
    // the form's own title speaks of closing the program
    choice.setWindowTitle(tr("Ripristino database"));
    choice.setChoiceTexts("Database Utenti", "Database eventi");
    // Closing the choice without confirming restores nothing.
    if (choice.exec() != QDialog::Accepted)
        return;

    // The first choice is the people database, the second the events database.
    const bool people = choice.firstChosen;
    const QString filter = people ? "Database utenti (peopleDb*backup.db3)"
                                  : "Database eventi (events*backup.db3)";
    const QString path = FileDialogs::getOpenFileName(this, QString(), QString(), filter);
    if (path.isEmpty())
        return;
    // The live file is resolved against the current directory.
    const QString target = QDir::current().filePath(people ? PeopleFile : EventsFile);
    const QFileInfo from(path);
    const QFileInfo to(target);
    if (to.exists() && from.exists() && from.canonicalFilePath() == to.canonicalFilePath()) {
        MessageBox::critical(this, "Errore",
                             QString::fromUtf8("Il file scelto è quello in uso (%1): scegliere una "
                                               "copia di backup.").arg(to.fileName()));
        return;
    }
    const auto refused = [&](const QString &error) {
        qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << path << "->" << target << error;
        MessageBox::critical(this, "Errore",
                             QString::fromUtf8("Recupero non riuscito: %1\nIl file %2 non è stato "
                                               "modificato.").arg(error, to.fileName()));
    };
    if (!people) {
        // What leaves the history goes with the question, before anything
        // is replaced.
        if (MessageBox::question(this, tr("Ripristino database"), eventsRestoreQuestion(path), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
            != QMessageBox::Yes)
            return;
        // Through the passage store: the copy is brought to the present
        // layout and keeps the passages held back now before it takes the
        // live file's place. The copy and its layout take seconds on a long
        // history: they run on a thread of their own, and this box says so
        // while the window's thread goes on storing passages.
        EventsRestore restore;
        WorkingBox working(this, tr("Ripristino database"),
                           QString::fromUtf8("Ripristino del database eventi dalla copia %1 in corso...")
                               .arg(QFileInfo(path).fileName()));
        StoreResult restored;
        // The handler records the outcome and ends the working box; exec keeps the window's loop
        // running until then.
        connect(&restore, &EventsRestore::finished, &working, [&](bool ok, const QString &error) {
            restored = ok ? StoreResult::success() : StoreResult::failure(error);
            working.finish();
        });
        if (restore.start(path, target))
            working.exec();
        if (!restored.ok) {
            refused(restored.error);
            return;
        }
        MessageBox::information(this, tr("Ripristino database"),
                                QString::fromUtf8("Il database eventi è stato ripristinato dalla copia %1.")
                                    .arg(QFileInfo(path).fileName()));
        return;
    }
    // The copy is made ready for the device (nobody synchronised, the send
    // state of the register in use) before it takes the live file's place,
    // and the sender writes it to the device at once.
    const PeopleRestore::Result restored = PeopleRestore::restore(path, target);
    if (!restored.ok) {
        refused(restored.error);
        return;
    }
    // needsFullSend picks which follow-up the operator is told: a full synchronisation from the
    // Users window, or the automatic resend.
    if (restored.needsFullSend) {
        MessageBox::information(this, tr("Ripristino database"),
                                tr("Il database utenti è stato ripristinato. Tutti gli utenti risultano ora non "
                                   "sincronizzati, perché il dispositivo contiene ancora i dati inviati dopo la "
                                   "copia di backup: aprire la finestra Utenti e premere \"Sincronizza tutto\"."));
    } else {
        MessageBox::information(this, tr("Ripristino database"),
                                tr("Il database utenti è stato ripristinato. Tutti gli utenti risultano ora non "
                                   "sincronizzati, perché il dispositivo contiene ancora i dati inviati dopo la "
                                   "copia di backup: vengono inviati di nuovo al dispositivo."));
    }
}

// Restores the settings file from a backup; the bands in use of the live file and of the backup
// are compared first, and the restore stops if the people register cannot take the change.
void OptionDialog::inirestore()
{
    if (!askToProceed(this, "La funzione di recupero delle impostazioni deve essere utilizzata solo "
                            "nel caso che si sia ricevuto un messaggio di errore. Si vuole procedere?"))
        return;

    const QString path = FileDialogs::getOpenFileName(this, QString(), QString(),
                                                      "File impostazioni (kormi*backup.ini)");
    if (path.isEmpty())
        return;
    // The members whose device record changes with the restored bands in use
    // are pending before the restored file takes the place of the live one.
    bool before[4];
    bool after[4];
    bandsUsedIn(QSettings(SettingsFile::path(), QSettings::IniFormat), before);
    bandsUsedIn(QSettings(path, QSettings::IniFormat), after);
    QString why;
    if (!MemberSender::bandsInUseChanging(before, after, &why)) {
        qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "settings not restored:" << why;
        MessageBox::critical(this, "Errore",
                             QString::fromUtf8("Recupero non riuscito: il database utenti non può registrare "
                                               "le fasce orarie in uso (%1)\nIl file %2 non è stato modificato.")
                                 .arg(why, QFileInfo(SettingsFile::path()).fileName()));
        return;
    }
    // true routes the copy through SettingsRestore.
    if (!restoreFile(path, SettingsFile::path(), true))
        return;

    // The form shows the restored file at once, so that closing the dialog
    // writes the restored values back.
    loadForm();
    ui->radioButton->setChecked(true);
    showBand(0);
    MessageBox::information(this, tr("Ripristino impostazioni"),
                            QString::fromUtf8("Le impostazioni sono state ripristinate dalla copia %1. Il "
                                              "dispositivo tiene i messaggi, le fasce orarie e il nome ditta "
                                              "di prima: per cambiarli inviarli con i loro pulsanti.")
                                .arg(QFileInfo(path).fileName()));
}

// ------------------------------------------------------------ other windows

void OptionDialog::emailConf()
{
    // The same email dialog serves both buttons; setBirthdayMode chooses which configuration it
    // edits.
    EmailDialog dialog(this);
    dialog.setBirthdayMode(false);
    dialog.exec();
}

void OptionDialog::email_birthConf()
{
    EmailDialog dialog(this);
    dialog.setBirthdayMode(true);
    dialog.exec();
}

void OptionDialog::debug()
{
    ServiceDialog dialog(this);
    dialog.exec();
}

// Opens the updates page from the settings, or the default page, in the desktop's browser; an
// invalid address is reported at once, a failed opening later through the callback.
void OptionDialog::check_update()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    const QUrl url(s.value(UpdatePageKey, DefaultUpdatePage).toString());
    // the desktop's answer comes once its opener has ended: the window does
    // not wait for it
    const auto notOpened = [this, url] {
        MessageBox::warning(this, "Attenzione",
                            QString("Impossibile aprire la pagina degli aggiornamenti %1").arg(url.toString()));
    };
    if (!url.isValid()) {
        notOpened();
        return;
    }
    DesktopUrl::open(url, this, [notOpened](bool opened) {
        if (!opened)
            notOpened();
    });
}
