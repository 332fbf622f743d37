#include "shell/mainwindow.h"
#include "sync/passagedownload.h"
#include "base/deviceclockstamp.h"
#include "base/backupcopier.h"
#include "ui_mainwindow.h"

#include "base/appclock.h"
#include "base/logcategories.h"
#include "device/ckiroprotocol.h"
#include "ui/closedialog.h"
#include "ui/desktopurl.h"
#include "store/databasecheck.h"
#include "store/dbupdate.h"
#include "passages/entrancedialog.h"
#include "ui/idle.h"
#include "ui/messagebox.h"
#include "passages/monitordialog.h"
#include "config/optiondialog.h"
#include "ui/passworddialog.h"
#include "members/peopledlg.h"
#include "passages/queryhistorydialog.h"
#include "device/serialport.h"
#include "config/settingsdialog.h"
#include "members/superuserdialog.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "device/memberrecordsender.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "ui/globalpollingsuspended.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "store/memberrules.h"
#include "store/searchindexbuild.h"
#include "store/syncstore.h"
#include "sync/expirychanges.h"
#include "sync/membersender.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QSettings>
#include <QSqlDatabase>
#include <QThread>
#include <QTimer>

#include <functional>
#include <QUrl>

bool (*MainWindow::systemTrayAvailable)() = &QSystemTrayIcon::isSystemTrayAvailable;
const char *const MainWindow::ClockSetKey = DeviceClockStamp::Key;

namespace {
const char *const VersionText = "2.3";

// Buffer sizes handed to the request builders.
const int SmallFrame = 50;
const int LargeFrame = 100;

QString lastPortError()
{
    return deviceProtocol.serialPort()->errorText;
}

}

// The images of the interface live in the library's resources, which a
// static link only keeps when something asks for them.
static void loadInterfaceImages()
{
    Q_INIT_RESOURCE(kelo);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui((loadInterfaceImages(), new Ui::MainWindow)), backups(new BackupCopier(this)),
      waitingReply(PassageDownload::instance()->waitingReply)
{
    // 1. Form.
    ui->setupUi(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        // Without its picture a button would be a blank square.
        if (b->icon().isNull() || b->icon().availableSizes().isEmpty())
            b->setText(b->toolTip());
    }

    // 2.
    pollingSuspended = false;

    // 3. Identity.
    QCoreApplication::setOrganizationName("Brevant");
    QCoreApplication::setOrganizationDomain("brevant.it");
    QCoreApplication::setApplicationName("Kelo");
    // The window goes to the tray without ending the program; the program
    // ends only on "Chiudi immediatamente" or "&Esci".
    if (qApp)
        qApp->setQuitOnLastWindowClosed(false);

    // 4. Re-open and poll timers.
    reopenTimer = new QTimer(this);
    connect(reopenTimer, SIGNAL(timeout()), this, SLOT(reopen_port()));
    pollTimer = new QTimer(this);
    connect(pollTimer, SIGNAL(timeout()), this, SLOT(sendRS()));
    pollTimer->start(PollStartIntervalMs);

    // 5. Serial port. When it does not open, the box that says so is shown
    // once the constructor is over (on every way out of it): start-up must
    // not wait for the operator, so that a device plugged in later is read
    // by the re-open timer even while the box is still open.
    struct AtExit
    {
        std::function<void()> run;
        ~AtExit()
        {
            if (run)
                run();
        }
    } showPortFailure;
    if (deviceProtocol.openPort()) {
        pollTimer->start(PollIntervalMs);
    } else {
        portOpenFailed(false);
        const QString text = lastPortError();
        showPortFailure.run = [this, text]() {
            QTimer::singleShot(0, this, [text]() { MessageBox::critical(nullptr, tr("Errore"), text, QMessageBox::Ok); });
        };
    }

    // 6. Housekeeping timers.
    blinkTimer = new QTimer(this);
    connect(blinkTimer, SIGNAL(timeout()), this, SLOT(blinkCom()));
    blinkTimer->start(BlinkIntervalMs);
    backupTimer = new QTimer(this);
    connect(backupTimer, SIGNAL(timeout()), this, SLOT(slot_Backup()));
    // A database the program found damaged (or could not open) must not
    // take the place of the good copy a backup is kept for: each copy of a
    // database is checked, on the copying thread, before it replaces its
    // backup.
    backups->setCopyCheck([](const QString &live, const QString &copy, QString *why) {
        return !live.endsWith(QLatin1String(".db3")) || DatabaseCheck::whole(copy, why);
    });
    connect(backups, &BackupCopier::finished, this, [this] { showBackupRefusals(false); });
    backupTimer->start(BackupCheckIntervalMs);
    idleCheckTimer = new QTimer(this);
    connect(idleCheckTimer, SIGNAL(timeout()), this, SLOT(slot_timerIdleCheck()));
    idleCheckTimer->start(IdleSampleIntervalMs);

    // 7. Idle detector.
    idle = new Idle();
    idle->start();

    // 8. Buttons, device and database signals.
    connect(ui->PeopleButton, SIGNAL(clicked()), this, SLOT(people()));
    connect(ui->SettingsButton, SIGNAL(clicked()), this, SLOT(settings()));
    connect(ui->DateHourButton, SIGNAL(clicked()), this, SLOT(Open()));
    connect(ui->MonitorButton, SIGNAL(clicked()), this, SLOT(monitor()));
    connect(ui->OptionsButton, SIGNAL(clicked()), this, SLOT(options()));
    connect(ui->HistoryButton, SIGNAL(clicked()), this, SLOT(history()));
    connect(ui->SuperUsersButton, SIGNAL(clicked()), this, SLOT(super()));
    connect(ui->ManualButton, SIGNAL(clicked()), this, SLOT(openManual()));
    // The passages come by the one road the full send's download takes too;
    // the window keeps the link's state and the databases it stores into.
    connect(PassageDownload::instance(), &PassageDownload::answered, this, &MainWindow::deviceAnswered);
    connect(&deviceProtocol, &CKiroProtocol::clockRead, this, [this] {
        if (clockSettingDue)
            ++clockReadingsBeforeSetting;
    });
    PassageDownload::instance()->forget();
    PassageDownload::instance()->setStoreHooks([this] { return dbReady; }, [this] { eventsDatabaseAgainIfGone(); });
    // the serial number the device reports, but not to the member sender's
    // fences: those are its own
    connect(MemberSender::instance(), &MemberSender::serialNumberRead, this, &MainWindow::slot_SNreceived);
    connect(deviceProtocol.serialPort(), &SerialPort::lineLost, this, &MainWindow::slot_LineLost);
    connect(&dbUpdate, &DbUpdate::UpdateActivityOnKelo, this, &MainWindow::slot_UpdateActivityOnKelo);
    connect(&dbUpdate, &DbUpdate::storeFailed, this, &MainWindow::showStoreFailure);
    connect(&dbUpdate, &DbUpdate::storeRecovered, this, &MainWindow::clearStoreFailure);
    connect(&dbUpdate, &DbUpdate::deviceClockStuck, this, &MainWindow::showStuckClock);
    connect(&deviceProtocol, &CKiroProtocol::passagesRefused, this, &MainWindow::showRefusals);
    connect(&deviceProtocol, &CKiroProtocol::passagesTakenAgain, this, &MainWindow::clearRefusals);
    // A passage reply that repeats a stored passage is asked for again
    // before it is taken: it may be a late copy ahead of the device's answer.
    deviceProtocol.setStoredPassageCheck([this](const QString &text) {
        return dbReady && dbUpdate.deviceEventStored(text);
    });
    dbRetryTimer = new QTimer(this);
    connect(dbRetryTimer, &QTimer::timeout, this, &MainWindow::retryDatabases);
    // A failure reported before this window existed is still shown.
    if (dbUpdate.storeFailureShown())
        QTimer::singleShot(0, this, [this]() {
            if (dbUpdate.storeFailureShown())
                showStoreFailure(dbUpdate.storeFailureText());
        });


    // 9. Tray.
    buildTrayActions();
    buildTrayMenu();
    connect(trayIcon, SIGNAL(messageClicked()), this, SLOT(messageClicked()));
    connect(trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(iconActivated(QSystemTrayIcon::ActivationReason)));
    applyIcons();

    // 10.
    passwordGiven = false;

    // 12. Drivers and database files.
    QString path = QDir::currentPath();
    QCoreApplication::addLibraryPath(path + "/sqldrivers");
    path.append("/peopleDb.db3");

    // 13.
    if (!QSqlDatabase::drivers().contains("QSQLITE")) {
        MessageBox::critical(this, "Impossibile caricare il database",
                             "Questa applicazione richiede il driver SQLITE, si consiglia di "
                             "reinstallare l'applicazione",
                             QMessageBox::Ok);
    }

    // 14-17.
    peopleDb = QSqlDatabase::addDatabase("QSQLITE");
    if (!QFile::exists(path)) {
        MessageBox::plain("Impossibile aprire il Database utenti. Recuperarne una copia di backup "
                          "dalla finestra Opzioni.");
        return;
    }
    peopleDb.setDatabaseName(path);
    path = QDir::currentPath() + "/eventsDb.db3";
    eventsDb = QSqlDatabase::addDatabase("QSQLITE", "event_connection");
    eventsDb.setDatabaseName(path);
    // A missing or empty events database would leave every passage waiting
    // in the device for good: it is laid down again as a new installation
    // has it, and the operator is told that the history is gone (a backup
    // brings it back), without a box that waits for a click.
    if (!layDownEventsDatabase()) {
        MessageBox::plain("Impossibile aprire il Database eventi. Recuperarne una copia di backup "
                          "dalla finestra Opzioni.");
        return;
    }

    // 18. Schemas.
    openDatabases();

    // 19. Clock and members.
    waitingReply = false;
    syncDeviceClock();
    pause(StartPauseMs);
    // A record the device refused stays pending until the next
    // synchronisation: the operator hears of it here too, whichever window
    // (or charged entry) changed the member, without a box to click.
    connect(MemberSender::instance(), &MemberSender::refused, this, &MainWindow::memberRefused);
    connect(MemberSender::instance(), &MemberSender::vacatedRefused, this, &MainWindow::vacatedRefused);
    connect(MemberSender::instance(), &MemberSender::recordsBlocked, this, &MainWindow::showRecordsBlocked);
    // a full send a kill interrupted goes on, and pending members go out
    if (dbReady)
        MemberSender::instance()->resumeAtStart();
    checkUsersAtStart();

    // 20.
    trayIcon->show();
    setToolTip(QString("Kelo %1").arg(VersionText));
}

MainWindow::~MainWindow()
{
    // no poll while the window goes: the close's box below runs events, and
    // the store's checks are let go
    pollTimer->stop();
    disconnect(&dbUpdate, nullptr, this, nullptr);
    deviceProtocol.setStoredPassageCheck({});
    PassageDownload::instance()->setStoreHooks({}, {});
    dbUpdate.flushProgressivo();
    // the copy under way ends first; what it refused is said with the
    // close's own copies, in one box
    disconnect(backups, nullptr, this, nullptr);
    backupFiles();
    delete idle;
    delete ui;
}

// Lets the interface and the serial line catch up, then waits on this thread.
void MainWindow::pause(int ms)
{
    QCoreApplication::processEvents();
    QThread::msleep(ms);
}

// ---------------------------------------------------------------------------
// Polling and event download

void MainWindow::sendRS()
{
    if (pollingSuspended)
        return;
    if (unansweredPolls < MaxUnansweredPolls) {
        PassageDownload::ClockRead read = PassageDownload::ClockRead::AsNeeded;
        if (clockSettingDue && !PassageDownload::instance()->downloadingAll()) {
            // Passages the device still holds were stamped before the
            // setting, and no reading after it tells about them: the clock
            // is read at two polls first, where there may be any.
            const bool mayHold = !statusKnown || deviceProtocol.eventCount != 0
                                 || (dbReady && dbUpdate.heldBackCount() > 0);
            if (!mayHold || clockReadingsBeforeSetting >= ClockReadsBeforeSetting
                || clockReadPollsBeforeSetting >= ClockReadPollsBeforeSetting) {
                sendClockSetting();
                // its answer, if any, comes first: no read beside it
                read = PassageDownload::ClockRead::Never;
            } else {
                read = PassageDownload::ClockRead::Always;
                ++clockReadPollsBeforeSetting;
            }
        }
        // (nothing while the full send downloads to the end on the same road)
        if (PassageDownload::instance()->poll(read))
            ++unansweredPolls;
        return;
    }
    // Third tick with two polls unanswered: the link is lost.
    linkLost = true;
    reopenTimer->start(ReopenIntervalMs);
    pollTimer->stop();
    deviceProtocol.closePort();
}

void MainWindow::reopen_port()
{
    if (!deviceProtocol.openPort())
        return;
    reopenTimer->stop();
    unansweredPolls = 0;
    statusKnown = false;
    // A window that stops polling is open (options, serial settings): the
    // port is open again for it, and polling starts when it closes.
    if (pollingHeld > 0)
        return;
    pollTimer->start(PollIntervalMs);
    sendRS();
    // the line is back: what waits for the device goes out
    MemberSender::instance()->poke();
}

void MainWindow::slot_LineLost(const QString &reason)
{
    // The port is closed already; from here on it is a lost link like one
    // that stopped answering: the re-open timer brings it back, and the
    // passages wait in the device meanwhile.
    linkLost = true;
    waitingReply = false;
    unansweredPolls = 0;
    pollTimer->stop();
    reopenTimer->start(ReopenIntervalMs);
    showLinkNotice(reason);
}

// Tells the operator that the device line went away, without waiting for a
// click: the poll cycle and the re-open timer go on while it is shown. One
// box at most; a further loss updates it.
void MainWindow::showLinkNotice(const QString &reason)
{
    const QString text = tr("Collegamento con il dispositivo interrotto (%1). Nuovo tentativo ogni %2 "
                            "secondi; i passaggi restano nel dispositivo fino al ritorno della linea.")
                             .arg(reason)
                             .arg(ReopenIntervalMs / 1000);
    statusBar()->showMessage(tr("Collegamento con il dispositivo interrotto alle %1: nuovo tentativo ogni %2 secondi")
                                 .arg(AppClock::now().toString("HH:mm"))
                                 .arg(ReopenIntervalMs / 1000));
    if (trayIcon)
        trayIcon->showMessage(tr("Kelo"), text, QSystemTrayIcon::Critical, 10000);
    showNotice(linkNotice, text);
}

// One box per kind of trouble on the device road, shown without waiting for
// a click (polling and storing go on under it); a repeat updates its text.
void MainWindow::showNotice(QPointer<QMessageBox> &box, const QString &text)
{
    if (!box) {
        box = new QMessageBox(QMessageBox::Critical, tr("Kelo"), text, QMessageBox::Ok, this);
        box->setWindowModality(Qt::NonModal);
    } else {
        box->setText(text);
    }
    box->show();
    box->raise();
}

// The device answered a request of the passage road (the poll's).
void MainWindow::deviceAnswered()
{
    unansweredPolls = 0;
    statusKnown = true;
    if (linkLost && linkNotice)
        statusBar()->showMessage(tr("Collegamento con il dispositivo ripristinato"), 60000);
    if (linkNotice) {
        // The device answers again: the notice of the loss is out of date.
        linkNotice->hide();
        linkNotice->deleteLater();
        linkNotice = nullptr;
    }
    linkLost = false;
}

void MainWindow::slot_UpdateActivityOnKelo(QString code, unsigned char, unsigned char)
{
    // The charge left the member pending in its own commit: the program's
    // one sender writes its stored record, one record in flight at a time,
    // so that no answer meant for another window's record is taken here.
    bool ok = false;
    code.toInt(&ok);
    if (!ok)
        qCWarning(lcWindows) << "activity change of a member without a number:" << code;
    // the record leaves before this passage's "CR"
    MemberSender::instance()->sendNow();
}

void MainWindow::memberRefused(int, int id, const QString &fullName)
{
    showMemberRefusal(tr("Il dispositivo ha rifiutato l'utente %1 (numero %2): resta non sincronizzato")
                    .arg(fullName)
                    .arg(id));
}

void MainWindow::vacatedRefused(int id)
{
    showMemberRefusal(tr("Il dispositivo ha rifiutato di disattivare il numero %1, che nessun utente dell'archivio ha "
                   "più: il suo badge può ancora aprire il passaggio. Nuovo tentativo tra poco")
                    .arg(id));
}

void MainWindow::showMemberRefusal(const QString &text)
{
    qCWarning(lcWindows) << text;
    if (!refusalLabel) {
        refusalLabel = new QLabel(this);
        refusalLabel->setWordWrap(true);
        statusBar()->addWidget(refusalLabel, 1);
        refusalTimer = new QTimer(this);
        refusalTimer->setSingleShot(true);
        connect(refusalTimer, &QTimer::timeout, refusalLabel, [this] {
            refusalLabel->clear();
            refusalLabel->hide();
        });
    }
    refusalLabel->setText(text);
    refusalLabel->show();
    refusalTimer->start(RefusalShownMs);
}

QString MainWindow::memberRefusalText() const
{
    return refusalLabel && !refusalLabel->isHidden() ? refusalLabel->text() : QString();
}

void MainWindow::slot_UserRead(char)
{
    // the sender takes every answer to a member record
}

void MainWindow::slot_SNreceived(QString serial)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue("Monitor/SN", serial);
    s.sync();
}

void MainWindow::blinkCom()
{
    if (blinkPhase) {
        ui->labelCom->setPixmap(QPixmap(":/new/res/images/serial small.png"));
        blinkPhase = false;
    } else {
        blinkPhase = true;
        ui->labelCom->setPixmap(QPixmap(linkLost ? ":/new/res/images/serial ko.png"
                                                 : ":/new/res/images/serial ok.png"));
    }
}

void MainWindow::Open()
{
    char buffer[SmallFrame];
    deviceProtocol.openPassage(buffer, sizeof buffer, 1);
    Register();
}

void MainWindow::Register()
{
    EntranceDialog dialog(nullptr);
    dialog.exec();
}

// ---------------------------------------------------------------------------
// Member check, expiry queue and clock

void MainWindow::syncDeviceClock()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    // The moment of the last clock setting has a key of its own: the member
    // check rewrites "Monitor/time" at every start and idle cycle, and a
    // program left running would otherwise never set the device again (its
    // clock drifting, an hour off after each change of time). A file from
    // before keeps its "Monitor/time" as the last setting, taken over once.
    QString lastText = s.value(ClockSetKey, "").toString();
    if (lastText.isEmpty()) {
        lastText = s.value("Monitor/time", "").toString();
        if (QDateTime::fromString(lastText, Qt::ISODate).isValid()) {
            s.setValue(ClockSetKey, lastText);
            s.sync();
        }
    }
    const QDateTime last = QDateTime::fromString(lastText, Qt::ISODate);
    const QDateTime now = AppClock::nowUtc();
    if (!last.isValid())
        return;
    // A stored moment later than now was written while the computer's clock
    // was ahead: the device was set from that clock, so it is due now.
    const qint64 age = last.secsTo(now);
    if (age >= 0 && age <= ClockSyncAgeSeconds)
        return;
    // The poll sets it (reading it first where the device may hold
    // passages): a clock that stands still stands at the time set from
    // then on, and only a reading before the setting tells whether the
    // passages stamped before it are its own.
    if (!clockSettingDue) {
        clockSettingDue = true;
        clockReadingsBeforeSetting = 0;
        clockReadPollsBeforeSetting = 0;
    }
}

void MainWindow::sendClockSetting()
{
    clockSettingDue = false;
    const QDateTime local = AppClock::now();
    char buffer[LargeFrame];
    deviceProtocol.setDateTime(buffer, sizeof buffer, local.date(), local.time());
    // what the frame carries: the second after
    if (dbReady)
        dbUpdate.deviceClockSet(local.addSecs(1));
    // The protocol lists no answer to a setting: "ID" fences it, and its
    // answer stores the device's serial number.
    char snBuffer[SmallFrame];
    deviceProtocol.requestSerialNumber(snBuffer, sizeof snBuffer, QString());
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    const QString now = AppClock::nowUtc().toString(Qt::ISODate);
    s.setValue(ClockSetKey, now);
    s.setValue("Monitor/time", now);
    s.sync();
}

void MainWindow::checkUsersAtStart()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    // In the idle cycle nobody is there to click: a box that waited for a
    // click would hold the cycle (and every later one: no backups, no
    // expiry check, no clock setting) until someone came back. There the
    // warnings are shown without waiting, and the check goes on at once.
    const bool unattended = idleCycleRunning;
    auto warn = [this, unattended](QPointer<QMessageBox> &notice, MessageBox::Icon icon, QWidget *parent,
                                   const QString &title, const QString &text) {
        if (unattended) {
            qCWarning(lcWindows) << "member check:" << text;
            showNotice(notice, text);
        } else {
            MessageBox::show(parent, icon, title, text, QMessageBox::Ok);
        }
    };
    int stage = SyncStore::NoFullSend;
    SyncStore::stage(&stage);
    if (stage != SyncStore::NoFullSend) {
        // recorded in the register: the sender finishes it by itself
        statusBar()->showMessage(tr("Sincronizzazione del database utenti interrotta: viene ripresa ora"), 60000);
        return;
    }
    if (s.value("Monitor/bSendingAll", "0").toInt() != 0) {
        warn(interruptedSendNotice, MessageBox::Critical, this, tr("Kelo"),
             tr("Durante l'ultima sessione di lavoro la sincronizzazione del database "
                "utenti è stata interrotta. E' necessario eseguirla di nuovo"));
        return;
    }

    bool membersRead = false;
    const QList<DeviceChange> changes = ExpiryChanges::compute(&membersRead);

    const QString firstMessage = dbUpdate.messages.isEmpty() ? QString() : dbUpdate.messages.first();
    const QString firstBand = dbUpdate.bandNames[0];
    if (dbUpdate.company.isEmpty() && firstMessage.isEmpty() && firstBand.isEmpty()) {
        warn(configNotice, MessageBox::Warning, nullptr, "Attenzione",
             "La configurazione del sistema sembra essere andata persa. Recuperarne una "
             "copia di backup dalla finestra Opzioni.");
    }
    // Members that could not be read are not "all in order": nothing is
    // checked, and the check is not marked as done, so the next idle cycle
    // tries again.
    if (!membersRead) {
        qCWarning(lcWindows) << "member check skipped, the members cannot be read:" << dbUpdate.loadError;
        return;
    }
    if (!dbUpdate.allSynchronised) {
        warn(unsynchronisedNotice, MessageBox::Critical, this, tr("Kelo"),
             tr("Sono presenti utenti non sincronizzati. Il programma li invia da solo al dispositivo"));
    }

    // every check is a new synchronisation: members the device refused or
    // did not answer go out again
    MemberSender *sender = MemberSender::instance();
    if (changes.isEmpty()) {
        s.setValue("Monitor/time", AppClock::now().toString(Qt::ISODate));
        s.sync();
        sender->releaseAll();
        return;
    }
    // The expiry rules' changes are stored pending in one transaction; the
    // sender writes them, and the moment is noted once nothing is left.
    const StoreResult stored = SyncStore::applyDeviceChanges(changes);
    if (!stored.ok) {
        qCWarning(lcWindows) << "expiry changes not stored, tried again at the next check:" << stored.error;
        return;
    }
    QObject *noted = new QObject(this);
    connect(sender, &MemberSender::idle, noted, [noted] {
        QSettings settings(SettingsFile::path(), QSettings::IniFormat);
        settings.setValue("Monitor/time", AppClock::now().toString(Qt::ISODate));
        settings.sync();
        noted->deleteLater();
    });
    sender->releaseAll();
}

// ---------------------------------------------------------------------------
// Backups and idle cycle

QList<QPair<QString, QString>> MainWindow::backupTable(const QDate &day)
{
    const QString weekday = QLocale::system().dayName(day.dayOfWeek(), QLocale::LongFormat);
    return {
        {"peopleDb.db3", QString("peopleDb_%1_backup.db3").arg(weekday)},
        {"eventsDb.db3", QString("eventsDb_%1_backup.db3").arg(weekday)},
        {"kormi.ini", QString("kormi_%1_backup.ini").arg(weekday)},
    };
}

namespace {

// Today's backup table with the full paths of the working directory.
BackupCopier::Files backupPaths(const QList<QPair<QString, QString>> &table)
{
    const QDir dir(QDir::currentPath());
    BackupCopier::Files files;
    for (const auto &entry : table)
        files.append({dir.filePath(entry.first), dir.filePath(entry.second)});
    return files;
}

} // namespace

void MainWindow::backupFiles()
{
    // Each new copy is written beside its backup and takes its name in one
    // step once it is whole. Until then, and on any failure of the copy or
    // of that last step, last week's backup stays as it was: there is
    // always one good generation. A missing live file keeps its backup.
    backups->copyNow(backupPaths(backupTable(AppClock::today())));
    // at the end of the program nothing else waits: the operator reads it
    showBackupRefusals(true);
}

void MainWindow::showBackupRefusals(bool waitForIt)
{
    const QList<BackupCopier::Refusal> refusals = backups->takeRefusals();
    if (refusals.isEmpty())
        return;
    QStringList parts;
    QStringList backupsKept;
    for (const BackupCopier::Refusal &r : refusals) {
        // a copy refused by the cycle under way and again now: said once
        if (backupsKept.contains(r.backup))
            continue;
        backupsKept << r.backup;
        parts << tr("Il file %1 in uso non ha superato il controllo di integrità (%2): la copia di backup %3 "
                    "non è stata sostituita ed è conservata com'era.")
                     .arg(QFileInfo(r.live).fileName(), r.why, QFileInfo(r.backup).fileName());
    }
    const QString text = parts.join(QStringLiteral("\n"))
        + tr("\nSe il database in uso è danneggiato, recuperarne una copia di backup da \"Opzioni\" \u2192 "
             "\"Impostazioni\" \u2192 \"Database\".");
    if (waitForIt)
        MessageBox::warning(nullptr, tr("Kelo"), text);
    else
        showNotice(backupNotice, text);
}

void MainWindow::slot_Backup()
{
    if (idleCycleRunning)
        return;
    if (idle->idleSeconds() <= IdleCycleSeconds)
        return;
    // The cycle's message boxes run their own event loop: a second tick must
    // not start another cycle inside this one.
    idleCycleRunning = true;
    idle->stop();
    // While the member window rewrites the device, the device is in update
    // mode: no clock frames may cut in, and the send's own running mark is
    // no sign of an interrupted send.
    const bool fullSendRunning = PeopleDlg::isSendingAll();
    if (!fullSendRunning)
        syncDeviceClock();
    // The copies run on a thread of their own: the poll goes on meanwhile.
    // One still under way from the cycle before (a huge file) is let end.
    if (!backups->start(backupPaths(backupTable(AppClock::today()))))
        qCInfo(lcWindows) << "backup: the copy of the cycle before is still under way";
    // Without the people database there is no member to check.
    if (dbReady && !fullSendRunning)
        checkUsersAtStart();
    idle->start();
    idleCycleRunning = false;
}

void MainWindow::slot_secondsIdle(int)
{
}

void MainWindow::slot_timerIdleCheck()
{
    idle->idleSeconds();
}

// ---------------------------------------------------------------------------
// Tray

void MainWindow::buildTrayActions()
{
    restoreAction = new QAction(tr("&Ripristina"), this);
    connect(restoreAction, SIGNAL(triggered()), this, SLOT(showNormal()));
    quitAction = new QAction(tr("&Esci"), this);
    connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void MainWindow::buildTrayMenu()
{
    trayIconMenu = new QMenu(this);
    trayIconMenu->addAction(restoreAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayIconMenu);
}

void MainWindow::applyIcons()
{
    QIcon icon(QDir::currentPath() + "/kelo.png");
    if (icon.availableSizes().isEmpty())
        icon = QIcon(":/new/res/images/kelo.png");
    trayIcon->setIcon(icon);
    setWindowIcon(icon);
    trayIcon->setToolTip("Kelo");
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::MiddleClick)
        showMessage();
}

void MainWindow::showMessage()
{
    trayIcon->showMessage("Kelo", "Ciao", QSystemTrayIcon::Information, 1000);
}

void MainWindow::messageClicked()
{
    MessageBox::information(nullptr, tr("Systray"),
                            tr("Sorry, I already gave what help I could.\nMaybe you should try asking a human?"),
                            QMessageBox::Ok);
}

void MainWindow::openManual()
{
    const QString path = QDir::currentPath() + "/manuale.pdf";
    // The operator asked for help: a manual that is missing or that nothing
    // can open is said, not only logged. Whether the desktop opened it is
    // known only once its opener has ended; the window does not wait for it.
    const auto notOpened = [this, path] {
        MessageBox::warning(this, "Attenzione", QString("Impossibile aprire il manuale %1").arg(path));
    };
    if (!QFile::exists(path)) {
        qCWarning(lcWindows) << "manual not opened, it is missing:" << path;
        notOpened();
        return;
    }
    DesktopUrl::open(QUrl::fromLocalFile(path), this, [notOpened](bool opened) {
        if (!opened)
            notOpened();
    });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a system tray a hidden window has no icon to come back from:
    // the program then goes on with its window minimised.
    const bool tray = systemTrayAvailable && systemTrayAvailable();
    CloseDialog dialog(nullptr);
    dialog.setChoiceTexts(tray ? "Continua l'esecuzione nella barra delle applicazioni (consigliato)"
                               : "Continua l'esecuzione con la finestra ridotta a icona (consigliato)",
                          "Chiudi immediatamente");
    dialog.exec();
    if (dialog.firstChosen) {
        if (tray)
            hide();
        else
            showMinimized();
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// Window commands

void MainWindow::people()
{
    if (!PasswordDialog::askIfNeeded())
        return;
    waitingReply = false;
    {
        PeopleDlg dialog(nullptr);
        dialog.exec();
    }
    setWindowModality(Qt::ApplicationModal);
}

void MainWindow::super()
{
    if (!PasswordDialog::askIfNeeded())
        return;
    {
        SuperuserDialog dialog(nullptr);
        dialog.exec();
    }
    setWindowModality(Qt::ApplicationModal);
}

void MainWindow::options()
{
    if (!PasswordDialog::askIfNeeded())
        return;
    pollTimer->stop();
    // No re-open attempt may take the port while the options talk to it.
    const bool reopening = reopenTimer->isActive();
    reopenTimer->stop();
    {
        OptionDialog dialog(nullptr);
        ++pollingHeld;
        dialog.exec();
        --pollingHeld;
        pollTimer->start(PollIntervalMs);
        if (reopening)
            reopenTimer->start(ReopenIntervalMs);
        setWindowModality(Qt::ApplicationModal);
    } // the dialog's destructor saves every option

}

void MainWindow::monitor()
{
    pollTimer->stop();
    MonitorDialog dialog(nullptr);
    pollTimer->start(PollMonitorIntervalMs);
    dialog.exec();
    pollTimer->start(PollIntervalMs);
    setWindowModality(Qt::ApplicationModal);
}

void MainWindow::history()
{
    {
        QueryHistoryDialog dialog(nullptr);
        dialog.exec();
    }
    setWindowModality(Qt::ApplicationModal);
}

void MainWindow::settings()
{
    pollTimer->stop();
    reopenTimer->stop();
    deviceProtocol.closePort();
    {
        SettingsDialog dialog(nullptr);
        ++pollingHeld;
        dialog.exec();
        --pollingHeld;
    }
    if (deviceProtocol.openPort()) {
        pollTimer->start(PollIntervalMs);
        unansweredPolls = 0;
        linkLost = false;
        sendRS();
    } else {
        portOpenFailed();
    }
}

// A missing or empty events database would leave every passage waiting in
// the device for good: it is laid down again as a new installation has it,
// at start and whenever it is found gone during the run (deleted while the
// program runs), and the operator is told that the history is gone (a
// backup brings it back), without a box that waits for a click. False when
// it could not be made.
bool MainWindow::layDownEventsDatabase()
{
    const QString path = eventsDb.databaseName();
    if (path.isEmpty())
        return false;
    if (QFile::exists(path) && QFileInfo(path).size() > 0)
        return true;
    // A handle left open on the file that is gone would write nowhere.
    if (eventsDb.isOpen())
        eventsDb.close();
    QString failure;
    if (!DbUpdate::createEventsDatabase(&failure)) {
        qCWarning(lcWindows) << "events database missing, not made again:" << failure;
        return false;
    }
    qCWarning(lcWindows) << "events database missing or empty, made again:" << path;
    const QString text = tr("Il database eventi (eventsDb.db3) mancava o era vuoto ed è stato creato di "
                            "nuovo: lo storico dei passaggi registrati finora non c'è. Recuperarne una "
                            "copia di backup dalla finestra Opzioni.");
    showNotice(historyNotice, text);
    return true;
}

// The events file deleted while the program runs is made again before the
// next passage is fetched or stored, and brought to the current layout.
void MainWindow::eventsDatabaseAgainIfGone()
{
    const QString path = eventsDb.databaseName();
    if (!dbReady || path.isEmpty() || (QFile::exists(path) && QFileInfo(path).size() > 0))
        return;
    DbUpdate::DeviceRoad road;
    if (layDownEventsDatabase())
        openDatabases();
}

// Upgrades both databases. A database busy or unreadable at start-up
// (another program holds it, say) is not a reason to run without recording
// for the whole day: it is tried again at the re-open interval, and the
// passages wait in the device meanwhile.
bool MainWindow::openDatabases()
{
    QString failure;
    if (DbUpdate::upgradeEventsAtStart(&failure) && DbUpdate::upgradePeopleSchema(&failure)) {
        dbRetryTimer->stop();
        if (!dbReady)
            qCInfo(lcWindows) << "databases ready, passages are recorded";
        dbReady = true;
        dbUpdate.clearStoreFailure();
        buildSearchIndexesIfWanted();
        return true;
    }
    qCWarning(lcWindows) << "databases not ready, tried again in" << ReopenIntervalMs << "ms:" << failure;
    dbUpdate.reportStoreFailure(failure);
    if (!dbRetryTimer->isActive())
        dbRetryTimer->start(ReopenIntervalMs);
    return false;
}

// An events file of the previous layout lacks the indexes of the history's
// member and badge searches: on a long history they are built beside it
// while the window shows, the device is polled and the passages are
// stored; the window says so until they are in place.
void MainWindow::buildSearchIndexesIfWanted()
{
    if (!indexBuild) {
        indexBuild = new SearchIndexBuild(this);
        connect(indexBuild, &SearchIndexBuild::finished, this, [this](bool ok, const QString &failure) {
            if (indexLabel)
                indexLabel->hide();
            if (ok)
                statusBar()->showMessage(tr("Aggiornamento del database eventi completato"), 10000);
            else
                qCWarning(lcWindows) << "history search indexes not built:" << failure;
        });
    }
    if (indexBuild->isRunning() || !SearchIndexBuild::wanted(eventsDb.databaseName())
        || !indexBuild->start(eventsDb.databaseName()))
        return;
    if (!indexLabel) {
        indexLabel = new QLabel(this);
        indexLabel->setWordWrap(true);
        statusBar()->addWidget(indexLabel, 1);
    }
    indexLabel->setText(tr("Aggiornamento del database eventi in corso: costruzione degli indici delle ricerche "
                           "per utente e per badge. Fino al termine quelle ricerche dello storico sono più lente; "
                           "i passaggi sono registrati come sempre."));
    indexLabel->show();
}

QString MainWindow::indexBuildNotice() const
{
    return indexLabel && indexLabel->isVisibleTo(statusBar()) ? indexLabel->text() : QString();
}

void MainWindow::retryDatabases()
{
    DbUpdate::DeviceRoad road;
    openDatabases();
}

QString MainWindow::storeWarning() const
{
    return storeLabel ? storeLabel->text() : QString();
}

// The operator must see that passages are not being stored, but no box may
// wait for a click on the device road: a line in the status bar, a box that
// is shown without waiting, and a tray message, once per failure episode.
void MainWindow::showStoreFailure(QString text)
{
    const QString message =
        QString("Impossibile registrare i passaggi nel database: %1\n"
                "I passaggi restano nel dispositivo e saranno registrati appena il database "
                "torna disponibile.").arg(text.trimmed());
    if (!storeLabel) {
        storeLabel = new QLabel(this);
        storeLabel->setStyleSheet("QLabel { color: white; background: #b00020; font-weight: bold; padding: 2px; }");
        storeLabel->setWordWrap(true);
        statusBar()->addWidget(storeLabel, 1);
    }
    storeLabel->setText(message);
    storeLabel->show();
    showNotice(storeBox, message);
    if (trayIcon->isVisible())
        trayIcon->showMessage("Kelo", message, QSystemTrayIcon::Critical, 10000);
}

QString MainWindow::recordsWarning() const
{
    return recordsLabel && recordsLabel->isVisibleTo(statusBar()) ? recordsLabel->text() : QString();
}

void MainWindow::showRecordsBlocked(bool blocked)
{
    if (!blocked) {
        if (recordsLabel) {
            recordsLabel->clear();
            recordsLabel->hide();
        }
        statusBar()->showMessage(tr("Gli utenti vengono di nuovo inviati al dispositivo"), 60000);
        return;
    }
    const QString text = tr("Da oltre un minuto gli utenti non raggiungono il dispositivo: restano non "
                            "sincronizzati e saranno inviati appena il dispositivo risponde.");
    qCWarning(lcWindows) << text;
    if (!recordsLabel) {
        recordsLabel = new QLabel(this);
        recordsLabel->setObjectName("recordsLabel");
        recordsLabel->setStyleSheet("QLabel { color: white; background: #b00020; font-weight: bold; padding: 2px; }");
        recordsLabel->setWordWrap(true);
        statusBar()->addWidget(recordsLabel, 1);
    }
    recordsLabel->setText(text);
    recordsLabel->show();
    if (trayIcon && trayIcon->isVisible())
        trayIcon->showMessage(tr("Kelo"), text, QSystemTrayIcon::Warning, 10000);
}

void MainWindow::clearStoreFailure()
{
    if (storeLabel) {
        storeLabel->clear();
        storeLabel->hide();
    }
    if (storeBox)
        storeBox->hide();
    if (trayIcon->isVisible())
        trayIcon->showMessage("Kelo", "Registrazione dei passaggi ripristinata.", QSystemTrayIcon::Information, 5000);
}

// Passages refused for their checksum for a minute: told like a lost line,
// without waiting for a click; the notice goes when a passage is taken.
void MainWindow::showRefusals(int count, int seconds)
{
    const QString text = tr("Da %1 secondi le risposte del dispositivo arrivano danneggiate (%2 passaggi "
                            "rifiutati): i passaggi restano nel dispositivo. Controllare il cavo e la linea "
                            "seriale.")
                             .arg(seconds)
                             .arg(count);
    statusBar()->showMessage(tr("Passaggi rifiutati dalle %1: risposte del dispositivo danneggiate")
                                 .arg(AppClock::now().addSecs(-seconds).toString("HH:mm")));
    if (trayIcon)
        trayIcon->showMessage(tr("Kelo"), text, QSystemTrayIcon::Critical, 10000);
    showNotice(refusalNotice, text);
}

void MainWindow::clearRefusals()
{
    statusBar()->showMessage(tr("Passaggi di nuovo ricevuti dal dispositivo"), 60000);
    if (refusalNotice) {
        refusalNotice->hide();
        refusalNotice->deleteLater();
        refusalNotice = nullptr;
    }
}

// Passages with the same time as the last one cannot be told from copies of
// stored ones: they are stored as they come, and the operator is asked to
// set the device clock. No box waits for a click.
void MainWindow::showStuckClock(QString when)
{
    const QString text = tr("L'orologio del dispositivo sembra fermo: passaggi diversi arrivano con la stessa "
                            "ora (%1). Finché l'orologio non riparte, un passaggio uguale a uno già registrato "
                            "non si distingue da una sua copia. Impostare l'ora del dispositivo dalla finestra "
                            "Opzioni e controllarne la batteria.")
                             .arg(when);
    statusBar()->showMessage(tr("Orologio del dispositivo fermo alle %1").arg(when));
    if (!stuckClockNotice && trayIcon)
        trayIcon->showMessage(tr("Kelo"), text, QSystemTrayIcon::Warning, 10000);
    showNotice(stuckClockNotice, text);
}

void MainWindow::portOpenFailed(bool showBox)
{
    linkLost = true;
    reopenTimer->start(ReopenIntervalMs);
    if (showBox)
        MessageBox::critical(nullptr, tr("Errore"), lastPortError(), QMessageBox::Ok);
}
