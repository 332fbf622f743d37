#include <QtTest>

#include <QDesktopServices>

#include "base/appclock.h"
#include "base/backupcopier.h"
#include "facilitytimezone.h"
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "ui/closedialog.h"
#include "ui/desktopurl.h"
#include "store/dbupdate.h"
#include "ui/idle.h"
#include "shell/mainwindow.h"
#include "store/passwordcipher.h"
#include "ui/passworddialog.h"
#include "device/serialport.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "ui/globalpollingsuspended.h"
#include "shellrig.h"
#include "manualclock.h"
#include "unansweredboxes.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "store/searchindexbuild.h"
#include "config/optiondialog.h"
#include "members/peopledlg.h"
#include "sync/membersender.h"
#include "testdatabases.h"
#include "ui_closedialog.h"
#include "ui_mainwindow.h"
#include "ui_passworddialog.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTimer>
#include <memory>

namespace {
// How long a test waits for what the wire should bring: a margin, not the
// device's timing (a sanitizer build under a full parallel run answers a
// poll of several requests in more than five seconds now and then).
const int WireTimeoutMs = 10000;


bool sameImage(const QPixmap &shown, const QString &resource)
{
    const QPixmap expected(resource);
    return !expected.isNull() && shown.toImage() == expected.toImage();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Polls until the device is empty and nothing is held back (at most
// `polls` of them), each answered.
void pollUntilSettled(MainWindow &w, ShellRig &rig, int polls)
{
    for (int poll = 0; poll < polls; ++poll) {
        if (rig.sim.passages().isEmpty()
            && ShellRig::eventsValue("SELECT COUNT(*) FROM PassaggiTrattenuti").toInt() == 0)
            return;
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
    }
}

// The settings of the device clock it received ("DT" with a date).
QList<DeviceSimulator::Frame> clockSettings(ShellRig &rig)
{
    QList<DeviceSimulator::Frame> found;
    for (const DeviceSimulator::Frame &f : rig.framesWith("DT")) {
        if (!f.fields.value(0).isEmpty())
            found.append(f);
    }
    return found;
}

// The poll sets a clock setting that fell due (reading the clock first
// while the device may hold passages): polled until it goes out.
void pollUntilClockSet(MainWindow &w, ShellRig &rig)
{
    const int before = clockSettings(rig).size();
    for (int poll = 0; poll < 5 && clockSettings(rig).size() == before; ++poll) {
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(clockSettings(rig).size() > before, WireTimeoutMs);
}

// Automatic expiry on, and one member whose subscription ran out three days ago.
void prepareExpiredMember(ShellRig &rig)
{
    rig.setValue("Message/AutoExp", 1);
    dbUpdate.loadSettings();
    rig.prepareDatabases();
    ShellRig::Member m;
    m.id = 1;
    m.expiry = QDate::currentDate().addDays(-3);
    rig.addMember(m);
}

// Answers the next close question with the given choice.
void answerClose(bool first)
{
    QTimer::singleShot(0, [=]() {
        auto *dialog = qobject_cast<CloseDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        if (first)
            dialog->ui->radioButton->setChecked(true);
        else
            dialog->ui->radioButton_2->setChecked(true);
        dialog->ui->closeButton->click();
    });
}

// Closes the next modal window that opens (a dialog the test does not drive).
void closeNextModal()
{
    QTimer::singleShot(0, []() {
        if (QWidget *m = QApplication::activeModalWidget())
            m->close();
    });
}

// Closes every modal window that opens while it lives, except those of one
// class that the test answers itself, and notes the class of each.
class ModalCloser : public QObject
{
public:
    explicit ModalCloser(const char *spare) : spared(spare)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            QWidget *m = QApplication::activeModalWidget();
            if (!m || m->inherits(spared) || m == last)
                return;
            last = m;
            seen << QString::fromLatin1(m->metaObject()->className());
            m->close();
        });
        timer.start();
    }
    QStringList seen;

private:
    const char *spared;
    QPointer<QWidget> last;
    QTimer timer;
};

void answerGate(const QString &typed, bool tick)
{
    QTimer::singleShot(0, [=]() {
        auto *dialog = qobject_cast<PasswordDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->ui->passEdit->setText(typed);
        dialog->ui->checkBox->setChecked(tick);
        dialog->ui->okButton->click();
    });
}
}

class TestMainWindow : public QObject
{
    Q_OBJECT

    // One row of fixedIntervals: sets the situation up and reads what runs.
    void observeInterval(const QString &what, int *observed)
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        auto active = [](QTimer *t) { return t->isActive() ? t->interval() : -1; };

        if (what == "pollBeforeOpen") {
            rig.setValue("Port/Name", rig.wd.filePath("nessuna-porta"));
            MainWindow w;
            *observed = active(w.pollTimer);
            return;
        }
        if (what == "firstAck" || what == "laterAck") {
            rig.prepareDatabases();
            for (int i = 0; i < 2; ++i) {
                ShellRig::Member m;
                m.id = i;
                m.expiry = QDate::currentDate().addYears(1);
                rig.addMember(m);
            }
            MainWindow w;
            PeopleDlg dialog;
            dialog.show();
            // The device takes the update mode and the erase, then leaves
            // the first two member records unanswered.
            int records = 0;
            QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim,
                             [&](const DeviceSimulator::Frame &f) {
                                 if (f.letters == "US")
                                     rig.sim.setSilent(++records <= 2);
                                 else if (f.letters == "ID")
                                     rig.sim.setSilent(false);
                             });
            dialog.findChild<QPushButton *>("sendAllButton")->click();
            QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("US").size(), 1, WireTimeoutMs);
            *observed = active(MemberSender::instance()->answerTimer());
            if (what == "laterAck") {
                MemberSender::instance()->timedOut(); // what the time-out does
                QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("US").size(), 2, WireTimeoutMs);
                *observed = active(MemberSender::instance()->answerTimer());
            }
            // The device answers again: the send ends as it should.
            QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), 3 * WireTimeoutMs);
            return;
        }
        if (what == "idleCycle") {
            ManualClock clock(QDateTime(QDate::currentDate(), QTime(12, 0, 0)));
            MainWindow w;
            const QString backup = rig.wd.filePath(MainWindow::backupTable(clock.moment.date())[0].second);
            for (int idle = 1; idle <= 3600 && !QFile::exists(backup); ++idle) {
                clock.advance(1);
                w.slot_Backup();
                w.backups->wait();
                if (QFile::exists(backup))
                    *observed = idle - 1;
            }
            return;
        }

        MainWindow w;
        if (what == "pollAfterOpen") {
            *observed = active(w.pollTimer);
        } else if (what == "pollDuringMonitor" || what == "pollAfterMonitor") {
            int during = -1;
            QTimer::singleShot(0, [&]() {
                if (QWidget *m = QApplication::activeModalWidget()) {
                    if (m->inherits("MonitorDialog"))
                        during = active(w.pollTimer);
                    m->close();
                }
            });
            w.monitor();
            *observed = what == "pollDuringMonitor" ? during : active(w.pollTimer);
        } else if (what == "reopen" || what == "pollAfterReopen") {
            rig.sim.setSilent(true);
            for (int tick = 0; tick < 3; ++tick)
                w.sendRS();
            QVERIFY(linkLost);
            QVERIFY(!w.pollTimer->isActive());
            *observed = active(w.reopenTimer);
            if (what == "pollAfterReopen") {
                rig.sim.setSilent(false);
                w.reopen_port();
                QVERIFY(!w.reopenTimer->isActive());
                *observed = active(w.pollTimer);
            }
        } else if (what == "blink") {
            *observed = active(w.blinkTimer);
        } else if (what == "idleCheck") {
            *observed = active(w.backupTimer);
        } else if (what == "idleSample") {
            *observed = active(w.idleCheckTimer);
        } else if (what == "chunkWait" || what == "chunkResends") {
            w.pollTimer->stop(); // as while the options window is open
            const QString image = rig.wd.filePath("logo.raw");
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(100, 'k'));
            file.close();
            OptionDialog dialog;
            dialog.findChild<QLineEdit *>("lineEditFile")->setText(image);
            // The device takes the upload, then stops answering.
            QObject::connect(&deviceProtocol, &CKiroProtocol::WriteBinaryReceived, &rig.sim,
                             [&rig]() { rig.sim.setSilent(true); });
            dialog.findChild<QPushButton *>("sendButtonFile")->click();
            QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("BPF").size(), 1, WireTimeoutMs);
            QTimer *resendTimer = dialog.findChild<QTimer *>("resendTimer");
            QVERIFY(resendTimer);
            *observed = active(resendTimer);
            if (what == "chunkResends") {
                for (int tick = 0; tick < 20 && resendTimer->isActive(); ++tick) {
                    dialog.resend(); // what the time-out does
                    if (resendTimer->isActive())
                        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("BPF").size(), tick + 2, WireTimeoutMs);
                }
                QTest::qWait(100);
                *observed = rig.framesWith("BPF").size() - 1;
            }
        } else {
            QFAIL(qPrintable("no such interval: " + what));
        }
    }

private slots:
    void init()
    {
        ShellRig::clearRunFlags();
    }

    // --- start-up -----------------------------------------------------------
    void startOpensPortAndDatabases()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        QVERIFY(w.databasesReady());
        QVERIFY(deviceProtocol.serialPort()->isOpen());
        QVERIFY(!linkLost);
        QCOMPARE(w.pollTimer->interval(), MainWindow::PollIntervalMs);
        QVERIFY(w.pollTimer->isActive());
        QVERIFY(!w.reopenTimer->isActive());
        QCOMPARE(w.blinkTimer->interval(), MainWindow::BlinkIntervalMs);
        QCOMPARE(w.backupTimer->interval(), MainWindow::BackupCheckIntervalMs);
        QCOMPARE(w.idleCheckTimer->interval(), MainWindow::IdleSampleIntervalMs);
        QVERIFY(w.idle->isRunning());
        QCOMPARE(w.windowTitle(), QString("Kelo"));
        QCOMPARE(w.toolTip(), QString("Kelo 2.3"));
        QVERIFY(w.trayIcon->isVisible());
        QCOMPARE(w.trayIcon->toolTip(), QString("Kelo"));
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        QCOMPARE(QCoreApplication::organizationName(), QString("Brevant"));
        QCOMPARE(QCoreApplication::applicationName(), QString("Kelo"));
        QCOMPARE(peopleDb.databaseName(), rig.wd.filePath("peopleDb.db3"));
        QCOMPARE(eventsDb.connectionName(), QString("event_connection"));
        QCOMPARE(eventsDb.databaseName(), rig.wd.filePath("eventsDb.db3"));
        // Every command can be found: by its picture or, without it, by name.
        for (QPushButton *b : w.findChildren<QPushButton *>()) {
            QVERIFY2(!b->icon().availableSizes().isEmpty() || b->text() == b->toolTip(),
                     qPrintable(b->objectName()));
            QVERIFY(b->isEnabled());
        }
    }

    void startWithoutPort()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.setValue("Port/Name", rig.wd.filePath("nessuna-porta"));
        MainWindow w;
        QVERIFY(linkLost);
        QCOMPARE(w.pollTimer->interval(), MainWindow::PollStartIntervalMs);
        QVERIFY(w.pollTimer->isActive());
        QVERIFY(w.reopenTimer->isActive());
        QCOMPARE(w.reopenTimer->interval(), MainWindow::ReopenIntervalMs);
        QTRY_VERIFY(!rig.rec.boxes.isEmpty());
        QCOMPARE(rig.rec.boxes[0].title, QString("Errore"));
        QCOMPARE(rig.rec.boxes[0].text, deviceProtocol.serialPort()->errorText);
        QVERIFY(!rig.rec.boxes[0].text.isEmpty());
    }

    void startWithMissingDatabase_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("text");
        QTest::newRow("people") << "peopleDb.db3"
                                << "Impossibile aprire il Database utenti. Recuperarne una copia di backup "
                                   "dalla finestra Opzioni.";
    }
    void startWithMissingDatabase()
    {
        QFETCH(QString, missing);
        QFETCH(QString, text);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.sim.queuePassage("-1");
        QVERIFY(QFile::remove(rig.wd.filePath(missing)));
        MainWindow w;
        QVERIFY(!w.databasesReady());
        QVERIFY(rig.rec.texts().contains(text));
        QVERIFY(!w.trayIcon->isVisible());
        QVERIFY(w.toolTip().isEmpty());
        QVERIFY(w.pollTimer->isActive());
        // The device is polled, but no passage is fetched that could not be stored.
        rig.sim.clearReceivedFrames();
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
        QCOMPARE(rig.letters(), QStringList({"RS"}));
        QCOMPARE(rig.sim.passages().size(), 1);
    }

    // A missing or empty events database would leave every passage in the
    // device for good: start-up lays it down as a new installation has it,
    // tells the operator that the history was missing (without a box that
    // waits), and passages are stored.
    void startWithMissingOrEmptyEventsDatabase_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("missing") << false;
        QTest::newRow("empty file") << true;
    }
    void startWithMissingOrEmptyEventsDatabase()
    {
        QFETCH(bool, empty);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.sim.queuePassage("-1", "UTENTE SCONOSCIUTO", QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        QVERIFY(QFile::remove(rig.wd.filePath("eventsDb.db3")));
        if (empty) {
            QFile f(rig.wd.filePath("eventsDb.db3"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        MainWindow w;
        QVERIFY(w.databasesReady());
        QVERIFY(w.trayIcon->isVisible());
        QVERIFY(rig.rec.boxes.isEmpty());
        QVERIFY(w.historyNotice);
        QVERIFY(w.historyNotice->isVisible());
        QVERIFY(!w.historyNotice->isModal());
        QVERIFY(w.historyNotice->text().contains("eventsDb.db3"));
        QCOMPARE(ShellRig::eventsValue("PRAGMA user_version").toInt(), 6);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM pragma_table_info('Eventi')").toInt(), 11);
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.passages().isEmpty(), WireTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 1, WireTimeoutMs);
    }

    // The events database deleted (or emptied) while the program runs is
    // laid down again during the run, as at start, with the same notice
    // that does not wait for a click, and the device's passage is stored.
    void eventsDatabaseGoneDuringTheRun_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("deleted") << false;
        QTest::newRow("emptied") << true;
    }
    void eventsDatabaseGoneDuringTheRun()
    {
        QFETCH(bool, empty);
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        QVERIFY(w.databasesReady());
        QVERIFY(!w.historyNotice);
        QVERIFY(QFile::remove(rig.wd.filePath("eventsDb.db3")));
        if (empty) {
            QFile f(rig.wd.filePath("eventsDb.db3"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        rig.sim.queuePassage("-1", "UTENTE SCONOSCIUTO", QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.passages().isEmpty(), WireTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 1, WireTimeoutMs);
        QCOMPARE(ShellRig::eventsValue("SELECT Data_ora FROM Eventi").toString(), QString("2026-03-02 09:00:00"));
        QCOMPARE(ShellRig::eventsValue("PRAGMA user_version").toInt(), 6);
        QVERIFY(rig.rec.boxes.isEmpty());
        QVERIFY(w.historyNotice);
        QVERIFY(w.historyNotice->isVisible());
        QVERIFY(!w.historyNotice->isModal());
        QCOMPARE(w.historyNotice->text(),
                 QString("Il database eventi (eventsDb.db3) mancava o era vuoto ed è stato creato di nuovo: lo "
                         "storico dei passaggi registrati finora non c'è. Recuperarne una copia di backup dalla "
                         "finestra Opzioni."));
    }

    // The first start on an events file of the previous layout with a long
    // history: the window comes up at once and says what it does while the
    // indexes of the member and badge searches are built beside the file,
    // the device is polled and its passage stored meanwhile, and that
    // passage is in the file that then takes the live one's place.
    void firstStartOnThePreviousLayout()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        QVERIFY(ShellRig::execEvents("DROP INDEX Eventi_Nome_Cognome_Data_nascita"));
        QVERIFY(ShellRig::execEvents("DROP INDEX Eventi_rfid"));
        QVERIFY(ShellRig::execEvents("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo)"
                                     " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59999)"
                                     " SELECT '7', datetime('2025-01-01 08:00:00', '+' || i || ' minutes'), 1007,"
                                     " 'INGRESSO', 'Socio7', 'Rossi', i FROM n"));
        rig.sim.queuePassage("-1", "UTENTE SCONOSCIUTO", QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        QSemaphore copyMade, goOn;
        SearchIndexBuild::setCopyHook([&] {
            copyMade.release();
            goOn.acquire();
        });
        const auto indexes = [] {
            return ShellRig::eventsValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN"
                                         " ('Eventi_Nome_Cognome_Data_nascita', 'Eventi_rfid')").toInt();
        };
        MainWindow w;
        // (a failure below must not leave the build waiting as the window goes)
        const auto release = qScopeGuard([&] {
            goOn.release(100);
            SearchIndexBuild::setCopyHook({});
        });
        QVERIFY(w.databasesReady());
        QVERIFY(w.trayIcon->isVisible());
        QVERIFY2(w.indexBuildNotice().startsWith("Aggiornamento del database eventi in corso"),
                 qPrintable(w.indexBuildNotice()));
        QCOMPARE(indexes(), 0);
        QVERIFY(copyMade.tryAcquire(1, 30000));
        // the device road runs while the indexes are built
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.passages().isEmpty(), WireTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 60001, WireTimeoutMs);
        QVERIFY(!w.indexBuildNotice().isEmpty());
        goOn.release();
        QTRY_VERIFY_WITH_TIMEOUT(w.indexBuildNotice().isEmpty(), 60000);
        QCOMPARE(indexes(), 2);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 60001);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi WHERE Data_ora = '2026-03-02 09:00:00'").toInt(), 1);
        QVERIFY(!QFile::exists(rig.wd.filePath("eventsDb.db3.indici")));
        QVERIFY(rig.rec.boxes.isEmpty());
    }

    // --- fixed intervals -------------------------------------------------------
    // Every interval and count the program is bound to, as numbers: each row
    // observes the running object (or the wire) and never reads the
    // program's own constants.
    void fixedIntervals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("expected");
        // device polling and the lost link
        QTest::newRow("poll until the port first opens, ms") << "pollBeforeOpen" << 7000;
        QTest::newRow("poll once the port is open, ms") << "pollAfterOpen" << 5000;
        QTest::newRow("poll while the passage monitor is open, ms") << "pollDuringMonitor" << 3000;
        QTest::newRow("poll after the passage monitor, ms") << "pollAfterMonitor" << 5000;
        QTest::newRow("re-open while the link is lost, ms") << "reopen" << 20000;
        QTest::newRow("poll after a re-open, ms") << "pollAfterReopen" << 5000;
        QTest::newRow("link icon blink, ms") << "blink" << 1000;
        // idle cycle
        QTest::newRow("idle cycle check, ms") << "idleCheck" << 5000;
        QTest::newRow("idle detector sample, ms") << "idleSample" << 10000;
        QTest::newRow("longest idle time without a cycle, s") << "idleCycle" << 300;
        // full member send
        QTest::newRow("first wait for a member's acknowledgement, ms") << "firstAck" << 4000;
        QTest::newRow("later waits for a member's acknowledgement, ms") << "laterAck" << 3000;
        // image upload: the program's own choice, fixed here so that a change is deliberate
        QTest::newRow("image chunk resend, ms") << "chunkWait" << 2000;
        QTest::newRow("image chunk resends before the upload stops") << "chunkResends" << 3;
    }
    void fixedIntervals()
    {
        QFETCH(QString, what);
        QFETCH(int, expected);
        int observed = -1;
        observeInterval(what, &observed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(observed, expected);
    }

    // --- passage road ---------------------------------------------------------
    void passageRoad()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        ShellRig::Member m = ShellRig::byEntries(5, 3);
        m.nome = "Mario";
        rig.addMember(m);
        rig.sim.queuePassage("5");
        MainWindow w;
        QVERIFY(w.databasesReady());
        rig.sim.clearReceivedFrames();

        // When "CR" reaches the device the record was sent and not yet acknowledged.
        QVariant syncAtConfirm;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &w,
                         [&](const DeviceSimulator::Frame &f) {
                             if (f.letters == "CR")
                                 syncAtConfirm = ShellRig::peopleValue(
                                     "SELECT Sincronizzato FROM Persone WHERE id = 5");
                         });
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(rig.letters().size() >= 4, WireTimeoutMs);
        // (the member sender's fence may follow once the record is answered)
        QCOMPARE(rig.letters().mid(0, 4), QStringList({"RS", "RR", "US", "CR"}));
        // the member's whole stored record: the device learns what the register holds
        const DeviceSimulator::Frame us = rig.framesWith("US").first();
        QCOMPARE(us.fields.mid(2, 3), QList<QByteArray>({"5", "1", "3"}));
        QCOMPARE(syncAtConfirm.toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 5").toInt(), 1, WireTimeoutMs);
        QCOMPARE(ShellRig::eventsValue("SELECT Tokens FROM Eventi").toString(), QString("2"));
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 1);
        QCOMPARE(ShellRig::peopleValue("SELECT Tokens FROM Abbonamenti").toInt(), 2);
        QVERIFY(rig.sim.passages().isEmpty());
        QVERIFY(!w.waitingReply);
    }

    // The record a charged entry sends is refused ("0"): the member stays
    // pending, the operator is told in the status bar without a box, and
    // the record is not sent again in a loop (it waits for the next
    // synchronisation).
    void refusedEntryRecordStaysPending()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        ShellRig::Member m = ShellRig::byEntries(5, 3);
        m.nome = "Mario";
        rig.addMember(m);
        rig.sim.queuePassage("5");
        rig.sim.storeMember({"5", "1005", "Mario Rossi", 1, 0});
        MainWindow w;
        QVERIFY(w.databasesReady());
        rig.sim.clearReceivedFrames();
        rig.sim.refuseMembers(1);
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("US").size(), 1, WireTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.memberRefusalText(),
                                  QString("Il dispositivo ha rifiutato l'utente Mario Rossi (numero 5): resta non "
                                          "sincronizzato"),
                                  WireTimeoutMs);
        QCOMPARE(ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 5").toInt(), 0);
        QCOMPARE(ShellRig::peopleValue("SELECT messaggio FROM Persone WHERE id = 5").toInt(), 3);
        QCOMPARE(rig.sim.members().value(5).message, 0);
        QTest::qWait(3000);
        QCOMPARE(rig.framesWith("US").size(), 1);
        QVERIFY2(rig.rec.texts().isEmpty(), qPrintable(rig.rec.texts().join('|')));
    }

    // A charged entry's record the device leaves unanswered for a minute:
    // the operator is told in the status bar, without a box, and the line
    // goes once the record reaches the device.
    void recordsThatCannotGoOutAreSaidWithoutABox()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        ShellRig::Member m = ShellRig::byEntries(5, 3);
        rig.addMember(m);
        rig.sim.queuePassage("5");
        rig.sim.storeMember({"5", "1005", "Mario Rossi", 1, 0});
        MainWindow w;
        QVERIFY(w.databasesReady());
        ManualClock clock;
        rig.sim.ignoreRequests({"US"});
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("US").size(), 1, WireTimeoutMs);
        QVERIFY(w.recordsWarning().isEmpty());
        clock.advance(61);
        QTRY_VERIFY_WITH_TIMEOUT(!w.recordsWarning().isEmpty(), MemberSender::BlockedCheckMs + 1000);
        QCOMPARE(w.recordsWarning(),
                 QString("Da oltre un minuto gli utenti non raggiungono il dispositivo: restano non sincronizzati e "
                         "saranno inviati appena il dispositivo risponde."));
        QVERIFY2(rig.rec.texts().isEmpty(), qPrintable(rig.rec.texts().join('|')));
        rig.sim.ignoreRequests({});
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 5").toInt(), 1,
                                  20000);
        QVERIFY(w.recordsWarning().isEmpty());
        QVERIFY2(rig.rec.texts().isEmpty(), qPrintable(rig.rec.texts().join('|')));
    }

    void storedPassagesOnePerPoll()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        ShellRig::Member m;
        m.id = 7;
        m.expiry = QDate::currentDate().addYears(1);
        rig.addMember(m);
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-600);
        for (int i = 0; i < 3; ++i)
            rig.sim.queuePassage("7", "INGRESSO", t0.addSecs(60 * i));
        MainWindow w;
        rig.sim.clearReceivedFrames();
        for (int poll = 1; poll <= 3; ++poll) {
            w.sendRS();
            QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), poll, WireTimeoutMs);
            QCOMPARE(rig.framesWith("RR").size(), poll);
            QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), poll);
            QCOMPARE(rig.sim.passages().size(), 3 - poll);
            QCOMPARE(w.unansweredPolls, 0);
        }
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
        QCOMPARE(rig.framesWith("RR").size(), 3);
    }

    // A device whose clock stands still: members 1, 1, 2, 2, 3 pass in turn
    // three times, all in its one second. The first passage that cannot be
    // told from a replay is held back; the next poll reads the device's
    // clock ("DT" with six empty fields), which stands at that second: every
    // passage but the repeats is stored and charged, and the operator is
    // told the clock is stuck.
    void stuckClockReadOnTheWire()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        for (int id : {1, 2, 3})
            rig.addMember(ShellRig::byEntries(id, 100));
        rig.setValue("Monitor/MinTimeIn", 0);
        const QDateTime now = QDateTime::currentDateTime().addSecs(-600);
        const QDateTime at(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
        rig.sim.setStuckClock(at);
        for (int round = 0; round < 3; ++round) {
            for (const char *code : {"1", "1", "2", "2", "3"})
                rig.sim.queuePassage(code, "INGRESSO", at);
        }
        MainWindow w;
        QVERIFY(w.databasesReady());
        rig.sim.clearReceivedFrames();
        pollUntilSettled(w, rig, 40);
        QVERIFY(rig.sim.passages().isEmpty());
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM PassaggiTrattenuti").toInt(), 0);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 9);
        for (int id : {1, 2, 3})
            QCOMPARE(ShellRig::peopleValue(QString("SELECT a.Tokens FROM Abbonamenti a JOIN Persone p"
                                                   " ON p.PrimaryID = a.PrimaryID WHERE p.id = %1").arg(id)).toInt(),
                     97);
        const QList<DeviceSimulator::Frame> reads = rig.framesWith("DT");
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().fields, QList<QByteArray>({"", "", "", "", "", ""}));
        QVERIFY2(w.statusBar()->currentMessage().startsWith("Orologio del dispositivo fermo alle"),
                 qPrintable(w.statusBar()->currentMessage()));
    }

    // A passage alike one of the last second stored, its clock running: held
    // back, the clock read (it runs: a replay may be under way), and the
    // device then reports nothing left. The held passage was the device's
    // own: stored and charged once.
    void heldPassageStoredWhenTheDeviceIsEmpty()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        for (int id : {1, 2})
            rig.addMember(ShellRig::byEntries(id, 10));
        rig.setValue("Monitor/MinTimeIn", 0);
        const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
        const QDateTime at(hourAgo.date(),
                           QTime(hourAgo.time().hour(), hourAgo.time().minute(), hourAgo.time().second()));
        for (int id : {1, 2})
            QVERIFY(ShellRig::storedPassage(id, at, id - 1));
        rig.sim.queuePassage("1", "INGRESSO", at);
        MainWindow w;
        QVERIFY(w.databasesReady());
        rig.sim.clearReceivedFrames();
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), 1, WireTimeoutMs);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM PassaggiTrattenuti").toInt(), 1);
        pollUntilSettled(w, rig, 4);
        QCOMPARE(rig.framesWith("DT").size(), 1);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM PassaggiTrattenuti").toInt(), 0);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 3);
        QCOMPARE(ShellRig::peopleValue("SELECT a.Tokens FROM Abbonamenti a JOIN Persone p"
                                       " ON p.PrimaryID = a.PrimaryID WHERE p.id = 1").toInt(),
                 9);
    }

    // A device whose clock stands still holds members 1, 1, 2, 2, 3 three
    // times over, all in its one second, when the program sets its clock:
    // at start (its last setting long ago), in the idle cycle, or from
    // "Sincronizza ora" in the options after two rounds were read (the
    // third made meanwhile). Set, the clock stands at the time set: the
    // program reads it before it sets it (the first two roads), or keeps
    // what it read before (the answer to the setting is no reading), and
    // every passage but the repeats is stored and charged.
    void stuckClockSetByTheProgram_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("at start") << "start";
        QTest::newRow("in the idle cycle") << "idle";
        QTest::newRow("from Sincronizza ora") << "options";
    }
    void stuckClockSetByTheProgram()
    {
        QFETCH(QString, road);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        for (int id : {1, 2, 3})
            rig.addMember(ShellRig::byEntries(id, 100));
        rig.setValue("Monitor/MinTimeIn", 0);
        ManualClock clock(QDateTime(QDate::currentDate(), QTime(12, 0, 0)));
        const QDateTime at(QDate::currentDate().addDays(-1), QTime(9, 30, 7));
        rig.sim.setStuckClock(at);
        for (int round = 0; round < 3; ++round) {
            for (const char *code : {"1", "1", "2", "2", "3"})
                rig.sim.queuePassage(code, "INGRESSO", at);
        }
        rig.setValue("Monitor/clockSet", road == "start" ? "2020-01-01T00:00:00Z"
                                                          : clock.moment.toUTC().toString(Qt::ISODate));
        MainWindow w;
        QVERIFY(w.databasesReady());
        w.pollTimer->stop();
        // polled until all but `leave` passages are confirmed
        const auto poll = [&](int times, int leave) {
            for (int i = 0; i < times && rig.framesWith("CR").size() < 15 - leave; ++i) {
                clock.advance(5);
                w.sendRS();
                QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
                QTest::qWait(50);   // the confirmation reaches the device
            }
        };
        if (road == "idle") {
            rig.setValue("Monitor/clockSet", "2020-01-01T00:00:00Z");
            clock.advance(MainWindow::IdleCycleSeconds + 1);
            w.slot_Backup();
        } else if (road == "options") {
            poll(14, 5);
            QTRY_COMPARE_WITH_TIMEOUT(rig.sim.passages().size(), 5, WireTimeoutMs);
            QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 6);
            {
                OptionDialog dialog;
                const int boxes = rig.rec.boxes.size();
                dialog.findChild<QPushButton *>("timeButton")->click();
                QTRY_COMPARE_WITH_TIMEOUT(rig.rec.boxes.size(), boxes + 1, WireTimeoutMs);
                QCOMPARE(rig.rec.boxes.last().title, QString("Comando eseguito"));
            }
        }
        poll(30, 0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.passages().isEmpty(), WireTimeoutMs);
        // the device reports nothing left
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM PassaggiTrattenuti").toInt(), 0);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 9);
        for (int id : {1, 2, 3})
            QCOMPARE(ShellRig::peopleValue(QString("SELECT a.Tokens FROM Abbonamenti a JOIN Persone p"
                                                   " ON p.PrimaryID = a.PrimaryID WHERE p.id = %1").arg(id)).toInt(),
                     97);
        // the device was set, and its clock stands at the time set
        QVERIFY(rig.sim.stuckClock() != at);
    }

    // A device clock that stands still holds members 1, 2, 1, 2 of its one
    // second: the third is held back and the clock read at the next poll.
    // The read's answer lost on the line, it is asked again at the poll
    // after; a dead clock (its passages and its read all zeros, year 0 among
    // them) stands still as well: all four are stored and charged.
    void clockReadUntilItTells_data()
    {
        QTest::addColumn<bool>("dead");
        QTest::newRow("the first answer lost") << false;
        QTest::newRow("a dead clock") << true;
    }
    void clockReadUntilItTells()
    {
        QFETCH(bool, dead);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        for (int id : {1, 2})
            rig.addMember(ShellRig::byEntries(id, 10));
        rig.setValue("Monitor/MinTimeIn", 0);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-600);
        if (dead)
            rig.sim.setZeroClock(true);
        else
            rig.sim.setStuckClock(QDateTime(before.date(), QTime(before.time().hour(), before.time().minute())));
        for (const char *code : {"1", "2", "1", "2"})
            rig.sim.queuePassage(code);
        MainWindow w;
        QVERIFY(w.databasesReady());
        w.pollTimer->stop();
        if (!dead)
            rig.sim.loseRequests(1, {"DT"});
        pollUntilSettled(w, rig, 12);
        QVERIFY(rig.sim.passages().isEmpty());
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM PassaggiTrattenuti").toInt(), 0);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 4);
        for (int id : {1, 2})
            QCOMPARE(ShellRig::peopleValue(QString("SELECT a.Tokens FROM Abbonamenti a JOIN Persone p"
                                                   " ON p.PrimaryID = a.PrimaryID WHERE p.id = %1").arg(id)).toInt(),
                     8);
    }

    // A device clock that stands still gives members 1, 2, 1, 2, 1, 2 of
    // its one second: each poll fetches one passage, the clock's read goes
    // beside the poll and never takes its place.
    void stuckClockCostsNoPoll()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        for (int id : {1, 2})
            rig.addMember(ShellRig::byEntries(id, 10));
        rig.setValue("Monitor/MinTimeIn", 0);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-600);
        rig.sim.setStuckClock(QDateTime(before.date(), QTime(before.time().hour(), before.time().minute())));
        for (int round = 0; round < 3; ++round) {
            for (const char *code : {"1", "2"})
                rig.sim.queuePassage(code);
        }
        MainWindow w;
        QVERIFY(w.databasesReady());
        w.pollTimer->stop();
        int polls = 0;
        while (ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt() < 6 && polls < 20) {
            ++polls;
            w.sendRS();
            QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
        }
        QCOMPARE(polls, 6);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 6);
        QCOMPARE(rig.framesWith("DT").size(), 1);
    }

    void failedInsertIsNotConfirmed_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("insert refused") << false;
        // Held by another connection: the insert gives up after the driver's
        // busy time-out (5 s).
        QTest::newRow("database locked") << true;
    }
    void failedInsertIsNotConfirmed()
    {
        QFETCH(bool, locked);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        ShellRig::Member m;
        m.id = 8;
        m.expiry = QDate::currentDate().addYears(1);
        rig.addMember(m);
        // Each row its own moment: the same moment and member again would be
        // taken for a repeat of the passage stored before.
        rig.sim.queuePassage("8", "INGRESSO", QDateTime::currentDateTime().addSecs(locked ? -120 : -60));
        MainWindow w;
        // The test polls by hand: a timer poll falling due during the busy
        // wait would ask for the passage again (as it should) and blur the count.
        w.pollTimer->stop();
        rig.sim.clearReceivedFrames();
        {
            QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
            locker.setDatabaseName(rig.wd.filePath("eventsDb.db3"));
            QVERIFY(locker.open());
            QSqlQuery hold(locker);
            if (locked) {
                // A write inside an open transaction keeps the file's write lock.
                QVERIFY(locker.transaction());
                QVERIFY(hold.exec("CREATE TABLE held(x)"));
            } else {
                // Every insert into Eventi fails while this trigger stands.
                QVERIFY(hold.exec("CREATE TRIGGER refuse BEFORE INSERT ON Eventi "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
            }
            w.sendRS();
            QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("RR").size(), 1, WireTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, 3 * WireTimeoutMs);
            QTest::qWait(100);
            QVERIFY(rig.framesWith("CR").isEmpty());
            QCOMPARE(rig.sim.passages().size(), 1);
            hold.finish();
            QVERIFY(locked ? locker.rollback() : hold.exec("DROP TRIGGER refuse"));
            locker.close();
        }
        QSqlDatabase::removeDatabase("locker");
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 0);

        // Writable again: the same passage is downloaded and confirmed.
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), 1, WireTimeoutMs);
        QCOMPARE(rig.framesWith("RR").size(), 2);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 1);
        QVERIFY(rig.sim.passages().isEmpty());
    }

    void lateRepliesAreIgnored()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        rig.sim.queuePassage("-1");
        MainWindow w;
        rig.sim.clearReceivedFrames();
        // An answer nobody waits for fetches and confirms nothing.
        w.waitingReply = false;
        emit deviceProtocol.EventsRead(1, 0);
        emit deviceProtocol.EventReceived(QString("01/01/2026 10:00:00\x17-1\x17INGRESSO"));
        QTest::qWait(50);
        QVERIFY(rig.letters().isEmpty());
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 0);
    }

    // --- link ------------------------------------------------------------------
    void linkLossAndReopen()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        rig.sim.clearReceivedFrames();
        rig.sim.setSilent(true);
        w.sendRS();
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.letters(), QStringList({"RS", "RS"}), WireTimeoutMs);
        QCOMPARE(w.unansweredPolls, 2);
        QVERIFY(!linkLost);
        w.sendRS(); // third tick
        QVERIFY(linkLost);
        QVERIFY(!w.pollTimer->isActive());
        QVERIFY(w.reopenTimer->isActive());
        QCOMPARE(w.reopenTimer->interval(), MainWindow::ReopenIntervalMs);
        QVERIFY(!deviceProtocol.serialPort()->isOpen());
        QTest::qWait(50);
        QCOMPARE(rig.letters().size(), 2);

        w.blinkPhase = true;
        w.blinkCom();
        QVERIFY(sameImage(w.ui->labelCom->pixmap(Qt::ReturnByValue), ":/new/res/images/serial small.png"));
        w.blinkCom();
        QVERIFY(sameImage(w.ui->labelCom->pixmap(Qt::ReturnByValue), ":/new/res/images/serial ko.png"));

        // Re-open attempt: the device answers again.
        rig.sim.setSilent(false);
        rig.sim.clearReceivedFrames();
        w.reopen_port();
        QVERIFY(linkLost); // until the device answers the poll
        QVERIFY(deviceProtocol.serialPort()->isOpen());
        QVERIFY(!w.reopenTimer->isActive());
        QVERIFY(w.pollTimer->isActive());
        QCOMPARE(w.pollTimer->interval(), MainWindow::PollIntervalMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.letters(), QStringList({"RS"}), WireTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!linkLost, WireTimeoutMs);
        QCOMPARE(w.unansweredPolls, 0);
        w.blinkCom();
        w.blinkCom();
        QVERIFY(sameImage(w.ui->labelCom->pixmap(Qt::ReturnByValue), ":/new/res/images/serial ok.png"));
    }

    void reopenFailsQuietly()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.setValue("Port/Name", rig.wd.filePath("nessuna-porta"));
        MainWindow w;
        rig.rec.clear();
        w.reopen_port();
        QVERIFY(w.reopenTimer->isActive());
        QVERIFY(linkLost);
        QVERIFY(rig.rec.boxes.isEmpty());
    }

    void suspendedPollingNeverLosesLink()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        rig.sim.setSilent(true);
        pollingSuspended = true;
        for (int i = 0; i < 5; ++i)
            w.sendRS();
        QCOMPARE(w.unansweredPolls, 0);
        QVERIFY(!linkLost);
        QVERIFY(w.pollTimer->isActive());
        pollingSuspended = false;
    }

    void openPassageByHand()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        rig.sim.clearReceivedFrames();
        bool entranceShown = false;
        QTimer::singleShot(0, [&]() {
            if (QWidget *m = QApplication::activeModalWidget()) {
                entranceShown = m->inherits("EntranceDialog");
                m->close();
            }
        });
        w.Open();
        QVERIFY(entranceShown);
        QTRY_COMPARE_WITH_TIMEOUT(rig.letters(), QStringList({"OP"}), WireTimeoutMs);
        QCOMPARE(rig.framesWith("OP").first().fields, QList<QByteArray>({"1"}));
    }

    // --- expiry queue -------------------------------------------------------------
    void expiryQueue()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.setValue("Message/AutoExp", 1);
        rig.setValue("Message/ExpUsed", 1);
        rig.setValue("Message/ExpDays", 15);
        dbUpdate.loadSettings();
        rig.prepareDatabases();
        const QDate today = QDate::currentDate();
        ShellRig::Member m;
        m.id = 1; m.expiry = today.addDays(-1); rig.addMember(m);                 // expired yesterday
        m.id = 2; m.expiry = today.addDays(14); rig.addMember(m);                 // expires in 14 days
        m.id = 3; m.expiry = today.addDays(15); rig.addMember(m);                 // in 15 days
        m.id = 4; m.expiry = today.addDays(-1); m.admin = true; rig.addMember(m); // administrator
        m.admin = false;
        m.id = 6; m.expiry = today.addDays(14); m.tipo = 1; m.tokens = 9; rig.addMember(m); // by entries

        // The rules' changes are stored at once, each member pending until
        // the device acknowledged the record that holds it.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        MainWindow w;
        QCOMPARE(ShellRig::peopleValue("SELECT Attivo FROM Persone WHERE id = 1").toInt(), 0);
        QCOMPARE(ShellRig::peopleValue("SELECT messaggio FROM Persone WHERE id = 2").toInt(), 3);
        QCOMPARE(ShellRig::peopleValue("SELECT COUNT(*) FROM Persone WHERE Sincronizzato = 0").toInt(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::peopleValue("SELECT COUNT(*) FROM Persone WHERE Sincronizzato = 0").toInt(),
                                  0, 3 * WireTimeoutMs);
        const auto us = rig.framesWith("US");
        QCOMPARE(us.size(), 2);
        QCOMPARE(us[0].fields.mid(2, 3), QList<QByteArray>({"1", "0", "0"}));
        QCOMPARE(us[1].fields.mid(2, 3), QList<QByteArray>({"2", "1", "3"}));
        QCOMPARE(ShellRig::peopleValue("SELECT Attivo FROM Persone WHERE id = 2").toInt(), 1);
        QCOMPARE(ShellRig::peopleValue("SELECT messaggio FROM Persone WHERE id = 3").toInt(), 0);
        QCOMPARE(ShellRig::peopleValue("SELECT Attivo FROM Persone WHERE id = 4").toInt(), 1);
        QCOMPARE(ShellRig::peopleValue("SELECT messaggio FROM Persone WHERE id = 6").toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::fromString(rig.value("Monitor/time").toString(), Qt::ISODate).isValid(),
                                 WireTimeoutMs);
        const QDateTime written = QDateTime::fromString(rig.value("Monitor/time").toString(), Qt::ISODate);
        QVERIFY(written >= before);
    }

    void expiryQueueDoesNotGrowAtIdleCycles()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        prepareExpiredMember(rig);
        rig.sim.setSilent(true); // the device never answers
        MainWindow w;
        w.checkUsersAtStart();
        w.checkUsersAtStart();
        // one member, one change, pending once
        QCOMPARE(ShellRig::peopleValue("SELECT COUNT(*) FROM Persone WHERE Sincronizzato = 0").toInt(), 1);
        QCOMPARE(ShellRig::peopleValue("SELECT Attivo FROM Persone WHERE id = 1").toInt(), 0);
        // one record in flight, whatever the checks: it is given up once
        // and sent again after the device answered again
        QTest::qWait(500);
        QCOMPARE(rig.framesWith("US").size(), 1);
        rig.sim.setSilent(false);
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 1").toInt(), 1,
                                  4 * WireTimeoutMs);
        QCOMPARE(rig.framesWith("US").size(), 2);
    }

    void unreadableMembersAreNotCheckedAsDone()
    {
        // With the people database held by another program the member check
        // cannot read the members: it sends nothing and does not mark the
        // check as done; once the file is free the next check does its work.
        ShellRig rig;
        QVERIFY(rig.ready());
        prepareExpiredMember(rig);
        MainWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::peopleValue("SELECT COUNT(*) FROM Persone WHERE Sincronizzato = 0").toInt(),
                                  0, 3 * WireTimeoutMs);
        rig.setValue("Monitor/time", "2020-01-01T00:00:00");
        QVERIFY(TestSql::exec(peopleDb, "UPDATE Persone SET Attivo = 1"));
        rig.sim.clearReceivedFrames();
        {
            peopleDb.close();
            HeldLock lock(peopleDb, rig.wd.filePath("peopleDb.db3"));
            QVERIFY(lock.isHeld());
            w.checkUsersAtStart();
            QCOMPARE(rig.value("Monitor/time").toString(), QString("2020-01-01T00:00:00"));
            QTest::qWait(500);
            QVERIFY(rig.framesWith("US").isEmpty());
        }
        peopleDb.close();
        w.checkUsersAtStart();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("US").size(), 1, WireTimeoutMs);
    }

    void interruptedFullSendOnlyWarns()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.setValue("Monitor/bSendingAll", 1);
        prepareExpiredMember(rig);
        MainWindow w;
        QCOMPARE(rig.rec.texts(),
                 QStringList({"Durante l'ultima sessione di lavoro la sincronizzazione del database utenti "
                              "è stata interrotta. E' necessario eseguirla di nuovo"}));
        QCOMPARE(rig.rec.boxes[0].icon, MessageBox::Critical);
        QTest::qWait(100);
        QVERIFY(rig.framesWith("US").isEmpty());
        QVERIFY(!rig.value("Monitor/time").isValid());
    }

    void startupWarnings()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.setValue("Message/Company", "");
        dbUpdate.loadSettings();
        rig.prepareDatabases();
        ShellRig::Member m;
        m.id = 1;
        m.expiry = QDate::currentDate().addYears(1);
        m.synchronised = 0;
        rig.addMember(m);
        MainWindow w;
        QCOMPARE(rig.rec.texts(),
                 QStringList({"La configurazione del sistema sembra essere andata persa. Recuperarne una "
                              "copia di backup dalla finestra Opzioni.",
                              "Sono presenti utenti non sincronizzati. Il programma li invia da solo al dispositivo"}));
        // Nothing to send: the check still records its moment.
        QVERIFY(QDateTime::fromString(rig.value("Monitor/time").toString(), Qt::ISODate).isValid());
    }

    // --- clock ------------------------------------------------------------------------
    void clockSync_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("sent");
        QTest::newRow("8 h and 1 s") << 28801 << true;
        QTest::newRow("exactly 8 h") << 28800 << false;
        QTest::newRow("fresh") << 60 << false;
        // The computer's clock was a day ahead at the last setting and has
        // been put right since: the device was set a day off, and is due.
        QTest::newRow("a day in the future") << -86400 << true;
        QTest::newRow("a second in the future") << -1 << true;
    }
    void clockSync()
    {
        QFETCH(int, age);
        QFETCH(bool, sent);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.sim.setSerialNumber("SN4711");
        ManualClock clock(QDateTime(QDate::currentDate(), QTime(12, 0, 0)));
        MainWindow w;
        rig.sim.clearReceivedFrames();
        const QString stored = clock.moment.toUTC().addSecs(-age).toString(Qt::ISODate);
        rig.setValue("Monitor/time", stored);
        w.syncDeviceClock();
        if (!sent) {
            QTest::qWait(100);
            QVERIFY(rig.letters().isEmpty());
            QCOMPARE(rig.value("Monitor/time").toString(), stored);
            return;
        }
        // the poll sets it, fenced by "ID"
        pollUntilClockSet(w, rig);
        QCOMPARE(clockSettings(rig).size(), 1);
        const QStringList letters = rig.letters();
        const int fence = letters.lastIndexOf("ID");
        QVERIFY(fence > 0);
        QCOMPARE(letters.at(fence - 1), QString("DT"));
        QCOMPARE(clockSettings(rig).first().fields.value(4), QByteArray("12"));
        QCOMPARE(rig.framesWith("ID").first().fields, QList<QByteArray>({""}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.value("Monitor/SN").toString(), QString("SN4711"), WireTimeoutMs);
        QCOMPARE(QDateTime::fromString(rig.value("Monitor/time").toString(), Qt::ISODate), clock.moment);
    }

    // The program left running across the change to summer time (in the
    // facility's time zone), its idle cycle running every 2 hours (each runs
    // the member check, which notes its own moment): the device clock is set
    // again once more than 8 hours have passed since its last setting, with
    // the new local hour, and not before. A file from before keeps its
    // "Monitor/time" as the moment of the last setting.
    void clockSetAgainWhileRunning()
    {
        const FacilityTimeZone facility;
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.sim.setSerialNumber("SN4711");
        // Saturday 20:00 winter time, the device last set 9 hours before
        ManualClock clock(QDateTime(QDate(2026, 3, 28), QTime(20, 0, 0)));
        rig.setValue("Monitor/time", clock.moment.toUTC().addSecs(-9 * 3600).toString(Qt::ISODate));
        rig.sim.clearReceivedFrames();
        MainWindow w;
        pollUntilClockSet(w, rig);
        QCOMPARE(clockSettings(rig).first().fields.value(4), QByteArray("20"));
        // 22:00, 00:00, 03:00 summer time (2 hours after 00:00), 05:00: at
        // most 8 hours since the setting
        for (const char *hour : {"22", "00", "03", "05"}) {
            clock.advance(2 * 3600);
            QCOMPARE(clock.moment.toString("HH"), QString(hour));
            w.slot_Backup();
            QVERIFY(!w.clockSettingDue);
            QCOMPARE(clockSettings(rig).size(), 1);
        }
        // 07:00 summer time, 10 hours after the setting: set to the new hour
        clock.advance(2 * 3600);
        w.slot_Backup();
        pollUntilClockSet(w, rig);
        QCOMPARE(clockSettings(rig).size(), 2);
        QCOMPARE(clockSettings(rig).last().fields.value(2), QByteArray("29"));
        QCOMPARE(clockSettings(rig).last().fields.value(4), QByteArray("07"));
    }

    void clockWithoutStoredTime()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        rig.sim.clearReceivedFrames();
        rig.setValue("Monitor/time", "");
        w.syncDeviceClock();
        QTest::qWait(50);
        QVERIFY(rig.letters().isEmpty());
    }

    // --- backups and idle cycle --------------------------------------------------------
    // The computer's clock is set a day back (or forward) while nobody uses
    // it: idle time is a length of time, so the cycle runs after 301 s all
    // the same, and not earlier.
    void idleCycleWhenThePcClockIsSet_data()
    {
        QTest::addColumn<int>("wallJump");
        QTest::newRow("a day back") << -86400;
        QTest::newRow("a day forward") << 86400;
    }
    void idleCycleWhenThePcClockIsSet()
    {
        QFETCH(int, wallJump);
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        MainWindow w;
        clock.setWallClock(wallJump);
        const auto table = MainWindow::backupTable(clock.moment.date());
        clock.advance(300);
        w.slot_Backup();
        w.backups->wait();
        QVERIFY(!QFile::exists(rig.wd.filePath(table[0].second)));
        clock.advance(1);
        w.slot_Backup();
        QTRY_VERIFY_WITH_TIMEOUT(!w.backups->isRunning(), 30000);
        QVERIFY(QFile::exists(rig.wd.filePath(table[0].second)));
        QCOMPARE(w.idle->idleSeconds(), 0);
    }

    void idleCycleMakesBackups()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        MainWindow w;
        const auto table = MainWindow::backupTable(clock.moment.date());
        clock.advance(MainWindow::IdleCycleSeconds);
        w.slot_Backup();
        w.backups->wait();
        for (const auto &entry : table)
            QVERIFY2(!QFile::exists(rig.wd.filePath(entry.second)), qPrintable(entry.second));
        clock.advance(1);
        rig.sim.clearReceivedFrames();
        w.slot_Backup();
        // the copies go on in the background, the window's thread is free
        QTRY_VERIFY_WITH_TIMEOUT(!w.backups->isRunning(), 30000);
        QVERIFY(w.idle->isRunning());
        QCOMPARE(w.idle->idleSeconds(), 0); // the detector restarted
        for (const auto &entry : table) {
            QByteArray live = fileBytes(rig.wd.filePath(entry.first));
            QByteArray copy = fileBytes(rig.wd.filePath(entry.second));
            QVERIFY(!live.isEmpty());
            if (entry.first == "kormi.ini") {
                // The member check that follows the copy records its moment.
                QCOMPARE(rig.value("Monitor/time").toString(), clock.moment.toString(Qt::ISODate));
                live = QString::fromUtf8(live).remove(QRegularExpression("time=[^\n]*")).toUtf8();
                copy = QString::fromUtf8(copy).remove(QRegularExpression("time=[^\n]*")).toUtf8();
            }
            QCOMPARE(copy, live);
        }
        QVERIFY(!QFile::exists(rig.wd.filePath(table[0].second + ".tmp")));
    }

    void backupNamesFollowWeekday()
    {
        const QDate monday(2026, 6, 8);
        const QString day = QLocale::system().dayName(1, QLocale::LongFormat);
        const auto table = MainWindow::backupTable(monday);
        QCOMPARE(table.size(), 3);
        QCOMPARE(table[0], qMakePair(QString("peopleDb.db3"), QString("peopleDb_%1_backup.db3").arg(day)));
        QCOMPARE(table[1], qMakePair(QString("eventsDb.db3"), QString("eventsDb_%1_backup.db3").arg(day)));
        QCOMPARE(table[2], qMakePair(QString("kormi.ini"), QString("kormi_%1_backup.ini").arg(day)));
    }

    void missingLiveFileKeepsBackup()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        MainWindow w;
        const auto table = MainWindow::backupTable(clock.moment.date());
        QFile old(rig.wd.filePath(table[1].second));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("eventi di una settimana fa");
        old.close();
        QVERIFY(QFile::remove(rig.wd.filePath("eventsDb.db3")));
        w.backupFiles();
        QCOMPARE(fileBytes(rig.wd.filePath(table[1].second)), QByteArray("eventi di una settimana fa"));
        QCOMPARE(fileBytes(rig.wd.filePath(table[0].second)), fileBytes(rig.wd.filePath("peopleDb.db3")));
    }

    void backupOverLastWeek_data()
    {
        QTest::addColumn<QString>("unreadable"); // live file whose copy fails
        // The copy of that file is whole but cannot take the backup's place.
        QTest::addColumn<bool>("lastStep");
        QTest::newRow("last week's backups are replaced") << "" << false;
        QTest::newRow("people copy fails") << "peopleDb.db3" << false;
        QTest::newRow("events copy fails") << "eventsDb.db3" << false;
        QTest::newRow("settings copy fails") << "kormi.ini" << false;
        QTest::newRow("disk full") << "*" << false; // every copy fails
        QTest::newRow("people copy cannot replace the backup") << "peopleDb.db3" << true;
        QTest::newRow("settings copy cannot replace the backup") << "kormi.ini" << true;
    }
    void backupOverLastWeek()
    {
        QFETCH(QString, unreadable);
        QFETCH(bool, lastStep);
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        MainWindow w;
        const auto table = MainWindow::backupTable(clock.moment.date());
        for (const auto &entry : table) {
            QFile old(rig.wd.filePath(entry.second));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("una settimana fa: " + entry.first.toUtf8());
        }
        std::unique_ptr<DiskFull> full;
        if (unreadable == "*") {
            // room for none of the copies: the disk fills up half-way
            full.reset(new DiskFull(64));
            if (!full->isStaged())
                QSKIP("no file size limit to stage a full disk with");
        } else if (lastStep) {
            for (const auto &entry : table)
                if (entry.first == unreadable)
                    qputenv("KELO_FAIL_COPY_INTO", entry.second.toUtf8());
        } else if (!unreadable.isEmpty()) {
            // A folder in the live file's place: it exists, but cannot be copied.
            QVERIFY(QFile::remove(rig.wd.filePath(unreadable)));
            QVERIFY(QDir(rig.wd.filePath(".")).mkpath(unreadable + "/dentro"));
        }
        // Every copy that failed is reported.
        for (const auto &entry : table)
            if (entry.first == unreadable || unreadable == "*")
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
                    "^backup: cannot copy \".*/" + QRegularExpression::escape(entry.first) + "\" to "));
        w.backupFiles();
        qunsetenv("KELO_FAIL_COPY_INTO");
        full.reset();
        for (const auto &entry : table) {
            const QByteArray expected = (entry.first == unreadable || unreadable == "*")
                                            ? "una settimana fa: " + entry.first.toUtf8()
                                            : fileBytes(rig.wd.filePath(entry.first));
            QVERIFY(!expected.isEmpty());
            QCOMPARE(fileBytes(rig.wd.filePath(entry.second)), expected);
        }
        // Nothing half-made is left beside the backups.
        const QStringList beside = QDir(rig.wd.filePath(".")).entryList({"*_backup*"}, QDir::AllEntries | QDir::Hidden);
        QCOMPARE(beside.size(), table.size());
    }

    void idleCycleIsNotReentered()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        MainWindow w;
        rig.rec.clear();
        // A tick of the backup timer while the cycle runs (its boxes may
        // let the events run) starts no second cycle: the clock is set once.
        rig.setValue("Monitor/time", "2020-01-01T00:00:00Z");
        rig.sim.clearReceivedFrames();
        clock.advance(MainWindow::IdleCycleSeconds + 1);
        int nested = 0;
        QTimer::singleShot(0, &w, [&]() {
            if (w.idleCycleRunning)
                ++nested;
            w.slot_Backup();
        });
        w.slot_Backup();
        QCoreApplication::processEvents();
        QVERIFY(nested <= 1);
        QVERIFY(!w.idleCycleRunning);
        pollUntilClockSet(w, rig);
        QTest::qWait(200);
        QCOMPARE(clockSettings(rig).size(), 1);
    }

    // Nobody is at the computer when the idle cycle runs: its warnings wait
    // for no click, the cycle ends, and the next one runs 301 s later with
    // its backups and clock setting while the notice is still unanswered.
    void idleCycleWaitsForNoClick_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("members not synchronised") << "unsynchronised";
        QTest::newRow("full send interrupted") << "interrupted";
        QTest::newRow("configuration lost") << "configuration";
    }
    void idleCycleWaitsForNoClick()
    {
        QFETCH(QString, trouble);
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        MainWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, WireTimeoutMs);
        UnansweredBoxes boxes(20000);
        if (trouble == "unsynchronised") {
            ShellRig::Member m;
            m.id = 1;
            m.expiry = QDate::currentDate().addYears(1);
            m.synchronised = 0;
            rig.addMember(m);
        } else if (trouble == "interrupted") {
            rig.setValue("Monitor/bSendingAll", 1);
        } else {
            rig.setValue("Message/Company", "");
            rig.setValue("Message/0", "");
            rig.setValue("Shift/weekDesc0", "");
            dbUpdate.loadSettings();
        }
        QElapsedTimer took;
        took.start();
        for (int cycle = 0; cycle < 2; ++cycle) {
            const auto table = MainWindow::backupTable(clock.moment.date());
            QFile::remove(rig.wd.filePath(table[0].second));
            // the device clock last set long ago
            rig.setValue("Monitor/time", "2020-01-01T00:00:00Z");
            rig.setValue("Monitor/clockSet", "2020-01-01T00:00:00Z");
            rig.sim.clearReceivedFrames();
            clock.advance(MainWindow::IdleCycleSeconds + 1);
            w.slot_Backup();
            QVERIFY(!w.idleCycleRunning);
            QTRY_VERIFY_WITH_TIMEOUT(!w.backups->isRunning(), 30000);
            QVERIFY(QFile::exists(rig.wd.filePath(table[0].second)));
            pollUntilClockSet(w, rig);
            QCOMPARE(clockSettings(rig).size(), 1);
        }
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join('\n')));
        QVERIFY(took.elapsed() < 20000);
        QPointer<QMessageBox> notice = trouble == "unsynchronised" ? w.unsynchronisedNotice
                                       : trouble == "interrupted"  ? w.interruptedSendNotice
                                                                   : w.configNotice;
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        QVERIFY(notice->windowModality() == Qt::NonModal);
        dbUpdate.loadSettings();
    }

    // The idle cycle's copy runs beside the poll, which may store a passage
    // meanwhile: a copy that saw its file written is thrown away and made
    // again; one that sees it written every time, or a write transaction
    // under way (a hot journal), leaves last week's backup whole.
    void backupCopyHoldsOneStateOfTheFile_data()
    {
        QTest::addColumn<int>("writes");      // copies that see the file written, -1 every one
        QTest::addColumn<QByteArray>("journal");  // the rollback journal's first bytes beside the file
        QTest::addColumn<bool>("copied");
        QTest::newRow("file left alone") << 0 << QByteArray() << true;
        QTest::newRow("written during the first copy") << 1 << QByteArray() << true;
        QTest::newRow("written during every copy") << -1 << QByteArray() << false;
        QTest::newRow("write transaction under way") << 0 << QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8)
                                                     << false;
        QTest::newRow("journal kept, header zeroed") << 0 << QByteArray(8, '\0') << true;
        QTest::newRow("journal kept, emptied") << 0 << QByteArray() + "" << true;
    }
    void backupCopyHoldsOneStateOfTheFile()
    {
        QFETCH(int, writes);
        QFETCH(QByteArray, journal);
        QFETCH(bool, copied);
        QTemporaryDir dir;
        const QString live = dir.filePath("eventsDb.db3");
        const QString backup = dir.filePath("eventsDb_lunedi_backup.db3");
        const auto write = [](const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode) {
            QFile f(path);
            QVERIFY(f.open(mode));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
        };
        write(live, QByteArray(300000, 'a'), QIODevice::WriteOnly);
        write(backup, "una settimana fa", QIODevice::WriteOnly);
        if (QTest::currentDataTag() == QByteArray("journal kept, emptied") || !journal.isEmpty())
            write(live + "-journal", journal, QIODevice::WriteOnly);
        BackupCopier copier;
        int copies = 0;
        copier.setCopyHook([&](const QString &path) {
            ++copies;
            if (writes < 0 || copies <= writes)
                write(path, "passaggio", QIODevice::Append);
        });
        if (!copied)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^backup: cannot copy \".*/eventsDb.db3\" to "));
        QVERIFY(copier.start({{live, backup}}));
        QTRY_VERIFY_WITH_TIMEOUT(!copier.isRunning(), 30000);
        QCOMPARE(fileBytes(backup), copied ? fileBytes(live) : QByteArray("una settimana fa"));
        // nothing half-made beside the backup
        QCOMPARE(QDir(dir.path()).entryList({"*_backup*"}, QDir::AllEntries | QDir::Hidden).size(), 1);
    }

    // A file unchanged since the copy made of it is not copied again, in
    // the idle cycle as at the window's end; a change of the file, or a
    // backup that is no longer that copy, makes the copy again.
    void unchangedFileIsNotCopiedAgain()
    {
        QTemporaryDir dir;
        const QString live = dir.filePath("eventsDb.db3");
        const QString backup = dir.filePath("eventsDb_lunedi_backup.db3");
        QFile f(live);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300000, 'a'));
        f.close();
        BackupCopier copier;
        int copies = 0;
        copier.setCopyHook([&](const QString &) { ++copies; });
        const BackupCopier::Files files{{live, backup}};
        copier.copyNow(files);
        QCOMPARE(copies, 1);
        QCOMPARE(fileBytes(backup), fileBytes(live));
        copier.copyNow(files);
        QVERIFY(copier.start(files));
        QTRY_VERIFY_WITH_TIMEOUT(!copier.isRunning(), 30000);
        QCOMPARE(copies, 1);
        // the backup written over (a copy by hand): made again
        QFile other(backup);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("altro");
        other.close();
        copier.copyNow(files);
        QCOMPARE(copies, 2);
        QCOMPARE(fileBytes(backup), fileBytes(live));
        // a passage stored since: made again
        QVERIFY(f.open(QIODevice::Append));
        f.write("passaggio");
        f.close();
        QVERIFY(copier.start(files));
        QTRY_VERIFY_WITH_TIMEOUT(!copier.isRunning(), 30000);
        QCOMPARE(copies, 3);
        QCOMPARE(fileBytes(backup), fileBytes(live));
    }

    void destructorMakesBackups()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        const auto table = MainWindow::backupTable(clock.moment.date());
        {
            MainWindow w;
        }
        for (const auto &entry : table)
            QCOMPARE(fileBytes(rig.wd.filePath(entry.second)), fileBytes(rig.wd.filePath(entry.first)));
    }

    // A database cut short (a full disk, an interrupted copy) must not take
    // the place of the day's good backup, at the close or in the idle cycle:
    // the backup stays as it was and the operator hears where to restore.
    void damagedDatabaseKeepsItsBackup_data()
    {
        QTest::addColumn<QString>("live");
        QTest::addColumn<bool>("idleCycle");   // else the close
        QTest::newRow("people, close") << "peopleDb.db3" << false;
        QTest::newRow("events, close") << "eventsDb.db3" << false;
        QTest::newRow("people, idle cycle") << "peopleDb.db3" << true;
        QTest::newRow("events, idle cycle") << "eventsDb.db3" << true;
    }
    void damagedDatabaseKeepsItsBackup()
    {
        QFETCH(QString, live);
        QFETCH(bool, idleCycle);
        ShellRig rig;
        QVERIFY(rig.ready());
        ManualClock clock;
        rig.prepareDatabases();
        for (int id = 1; id <= 2; ++id) {
            ShellRig::Member m;
            m.id = id;
            m.expiry = QDate::currentDate().addYears(1);
            rig.addMember(m);
        }
        for (int i = 0; i < 300; ++i)
            QVERIFY(ShellRig::storedPassage(1 + i % 2, QDateTime::currentDateTime().addSecs(-3600 + i), i + 1));
        QString backup;
        for (const auto &entry : MainWindow::backupTable(clock.moment.date()))
            if (entry.first == live)
                backup = rig.wd.filePath(entry.second);
        {
            MainWindow day;
        }
        const QByteArray good = fileBytes(backup);
        QCOMPARE(good, fileBytes(rig.wd.filePath(live)));
        QVERIFY(good.size() > 8192);
        peopleDb.close();
        eventsDb.close();
        QVERIFY(QFile::resize(rig.wd.filePath(live), 8192));
        rig.rec.clear();

        const QString restoreHint = QString::fromUtf8("\"Opzioni\" → \"Impostazioni\" → \"Database\"");
        const QRegularExpression refused("^backup: the copy of .*" + QRegularExpression::escape(live)
                                         + ".* is refused");
        QTest::ignoreMessage(QtWarningMsg, refused);
        {
            MainWindow w;
            if (idleCycle) {
                rig.rec.clear();
                clock.advance(MainWindow::IdleCycleSeconds + 1);
                w.slot_Backup();
                QTRY_VERIFY_WITH_TIMEOUT(!w.backups->isRunning(), 30000);
                QTRY_VERIFY_WITH_TIMEOUT(!w.backupNotice.isNull(), 5000);
                QCOMPARE(fileBytes(backup), good);
                QVERIFY(w.backupNotice->isVisible());
                QVERIFY(w.backupNotice->windowModality() == Qt::NonModal);
                const QString text = w.backupNotice->text();
                QVERIFY2(text.contains(live) && text.contains(QFileInfo(backup).fileName())
                             && text.contains(restoreHint), qPrintable(text));
                // no box waited for a click meanwhile
                QVERIFY2(!rig.rec.texts().join('\n').contains(QFileInfo(backup).fileName()),
                         qPrintable(rig.rec.texts().join('\n')));
                // unchanged since: refused again at the close, without a copy
                QTest::ignoreMessage(QtWarningMsg, refused);
            }
            rig.rec.clear();
        }
        QCOMPARE(fileBytes(backup), good);
        const QStringList told = rig.rec.texts();
        QCOMPARE(told.filter(QFileInfo(backup).fileName()).size(), 1);
        QVERIFY2(told.filter(QFileInfo(backup).fileName()).first().contains(restoreHint), qPrintable(told.join('\n')));
        // nothing half-made beside the backups
        QCOMPARE(QDir(rig.wd.filePath(".")).entryList({"*_backup*"}, QDir::AllEntries | QDir::Hidden).size(), 3);
    }

    // --- window commands ----------------------------------------------------------
    void passwordGateBeforeMembers()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.setValue("Port/key", PasswordCipher(AdminPasswordKey).encryptToString(QString("Kelo!")));
        MainWindow w;
        rig.rec.clear();
        ModalCloser closer("PasswordDialog");
        w.waitingReply = true;
        answerGate("kelo!", true);
        w.people();
        QCOMPARE(rig.rec.texts(), QStringList({"Password errata"}));
        QVERIFY(w.waitingReply); // refused: nothing touched
        QVERIFY(!passwordGiven);
        QVERIFY(closer.seen.isEmpty());

        answerGate("Kelo!", true);
        w.people();
        QCOMPARE(closer.seen, QStringList({"PeopleDlg"}));
        QVERIFY(!w.waitingReply);
        QVERIFY(passwordGiven);

        // No further questions for this session.
        closer.seen.clear();
        w.waitingReply = true;
        w.people();
        w.super();
        QCOMPARE(closer.seen, QStringList({"PeopleDlg", "SuperuserDialog"}));
        QVERIFY(!w.waitingReply);
    }

    void passwordGateWithoutTick()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.setValue("Port/key", PasswordCipher(AdminPasswordKey).encryptToString(QString("Kelo!")));
        MainWindow w;
        ModalCloser closer("PasswordDialog");
        answerGate("Kelo!", false);
        w.super();
        QCOMPARE(closer.seen, QStringList({"SuperuserDialog"}));
        QVERIFY(!passwordGiven);
        // The next protected command asks again.
        answerGate("sbagliata", false);
        w.people();
        QCOMPARE(closer.seen, QStringList({"SuperuserDialog"}));
        QCOMPARE(rig.rec.texts().last(), QString("Password errata"));
    }

    void optionsRestartPolling()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        passwordGiven = true;
        w.reopenTimer->start(MainWindow::ReopenIntervalMs);
        bool quietWhileOpen = false;
        QTimer::singleShot(0, [&]() {
            if (QWidget *m = QApplication::activeModalWidget()) {
                quietWhileOpen = m->inherits("OptionDialog") && !w.pollTimer->isActive()
                                 && !w.reopenTimer->isActive();
                m->close();
            }
        });
        w.options();
        QVERIFY(quietWhileOpen);
        QVERIFY(w.reopenTimer->isActive());
        QVERIFY(w.pollTimer->isActive());
        QCOMPARE(w.pollTimer->interval(), MainWindow::PollIntervalMs);
        int intervalDuringMonitor = 0;
        QTimer::singleShot(0, [&]() {
            if (QWidget *m = QApplication::activeModalWidget()) {
                if (m->inherits("MonitorDialog") && w.pollTimer->isActive())
                    intervalDuringMonitor = w.pollTimer->interval();
                m->close();
            }
        });
        w.monitor();
        QCOMPARE(intervalDuringMonitor, MainWindow::PollMonitorIntervalMs);
        QVERIFY(w.pollTimer->isActive());
        QCOMPARE(w.pollTimer->interval(), MainWindow::PollIntervalMs);
        // The history leaves polling alone.
        bool pollingDuringHistory = false;
        QTimer::singleShot(0, [&]() {
            if (QWidget *m = QApplication::activeModalWidget()) {
                pollingDuringHistory = m->inherits("QueryHistoryDialog") && w.pollTimer->isActive();
                m->close();
            }
        });
        w.history();
        QVERIFY(pollingDuringHistory);
        QVERIFY(w.pollTimer->isActive());
        QCOMPARE(w.pollTimer->interval(), MainWindow::PollIntervalMs);
    }

    void serialSettingsReopenPort()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        rig.sim.clearReceivedFrames();
        linkLost = true;
        w.unansweredPolls = 2;
        w.reopenTimer->start(MainWindow::ReopenIntervalMs);
        bool reopenStoppedInside = false;
        QTimer::singleShot(0, [&]() { reopenStoppedInside = !w.reopenTimer->isActive() && !w.pollTimer->isActive()
                                                          && !deviceProtocol.serialPort()->isOpen(); });
        closeNextModal();
        w.settings();
        QVERIFY(reopenStoppedInside);
        QVERIFY(!linkLost);
        QVERIFY(!w.reopenTimer->isActive());
        QVERIFY(w.pollTimer->isActive());
        QCOMPARE(w.pollTimer->interval(), MainWindow::PollIntervalMs);
        QCOMPARE(w.unansweredPolls, 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.letters(), QStringList({"RS"}), WireTimeoutMs);

        // A port that does not open any more.
        rig.setValue("Port/Name", rig.wd.filePath("nessuna-porta"));
        rig.rec.clear();
        closeNextModal();
        w.settings();
        QVERIFY(linkLost);
        QVERIFY(w.reopenTimer->isActive());
        QVERIFY(!w.pollTimer->isActive());
        QCOMPARE(rig.rec.boxes.size(), 1);
        QCOMPARE(rig.rec.boxes[0].title, QString("Errore"));
        QCOMPARE(rig.rec.boxes[0].text, deviceProtocol.serialPort()->errorText);
    }

    // --- tray and close choice ----------------------------------------------------
    void trayMenu()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        const QList<QAction *> actions = w.trayIconMenu->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0], w.restoreAction);
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2], w.quitAction);
        QCOMPARE(w.restoreAction->text(), QString("&Ripristina"));
        QCOMPARE(w.quitAction->text(), QString("&Esci"));
        QCOMPARE(w.trayIcon->contextMenu(), w.trayIconMenu);
        w.hide();
        w.restoreAction->trigger();
        QVERIFY(w.isVisible());
        rig.rec.clear();
        w.messageClicked();
        QCOMPARE(rig.rec.boxes.size(), 1);
        QCOMPARE(rig.rec.boxes[0].title, QString("Systray"));
    }

    // A member the device refused is said in the status bar whole: the
    // operator reads who it is and what follows, in the room the window has.
    void refusedMemberNoticeIsReadWhole()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        emit MemberSender::instance()->refused(7, 1234, QString::fromUtf8("Maria Antonietta Bianchi Sforza"));
        QCoreApplication::processEvents();
        const QString text = QString::fromUtf8("Il dispositivo ha rifiutato l'utente Maria Antonietta Bianchi "
                                               "Sforza (numero 1234): resta non sincronizzato");
        QLabel *notice = nullptr;
        for (QLabel *label : w.statusBar()->findChildren<QLabel *>()) {
            if (label->text() == text && label->isVisible())
                notice = label;
        }
        QVERIFY(notice);
        QVERIFY2(notice->height() >= notice->heightForWidth(notice->width()),
                 qPrintable(QStringLiteral("%1 pixels high, %2 needed").arg(notice->height())
                                .arg(notice->heightForWidth(notice->width()))));
        const QRect room = QRect(QPoint(0, 0), w.size());
        QVERIFY(room.contains(QRect(notice->mapTo(&w, QPoint(0, 0)), notice->size())));
    }

    // "Aiuto" hands the manual of the working directory to the desktop's
    // opener as a local-file address (spaces in the folder coded), without
    // waiting for it. A manual that is missing, or that the opener could not
    // open (its exit status), is said in a box; the opener's output goes to
    // the traces.
    void manualHelp_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<bool>("box");
        QTest::newRow("opened") << true << 0 << false;
        QTest::newRow("no viewer") << true << 3 << true;
        QTest::newRow("missing") << false << 0 << true;
    }
    void manualHelp()
    {
#ifndef Q_OS_UNIX
        QSKIP("the opener is a shell script");
#endif
        QFETCH(bool, present);
        QFETCH(int, exitStatus);
        QFETCH(bool, box);
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        // an opener that notes its arguments, says something and ends as a
        // desktop with or without a viewer does
        const QString noted = rig.wd.filePath("opened.txt");
        const QString opener = rig.wd.filePath("opener.sh");
        QFile script(opener);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n"
                                    "echo \"xdg-open: no method available for opening '$1'\"\nexit %2\n")
                         .arg(noted)
                         .arg(exitStatus)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString previousOpener = DesktopUrl::setOpener(opener);
        // the working directory lies in a folder with spaces
        const QString base = QDir::currentPath();
        QVERIFY(!base.contains(' ') && !base.contains('%'));
        QVERIFY(QDir(base).mkdir("cartella con spazi"));
        QVERIFY(QDir::setCurrent(base + "/cartella con spazi"));
        const QString path = QDir::currentPath() + "/manuale.pdf";
        if (present) {
            QFile manual(path);
            QVERIFY(manual.open(QIODevice::WriteOnly));
            manual.write("%PDF-1.4\n");
        }
        if (exitStatus != 0)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("the desktop did not open .*manuale\\.pdf \\(exit status 3\\): "
                                                    "xdg-open: no method available"));
        rig.rec.clear();
        w.ui->ManualButton->click();
        // the window does not wait for the opener
        QVERIFY(rig.rec.boxes.size() == (present ? 0 : 1));
        if (box) {
            QTRY_COMPARE(rig.rec.boxes.size(), 1);
            QCOMPARE(rig.rec.boxes[0].title, QString("Attenzione"));
            QCOMPARE(rig.rec.boxes[0].text, "Impossibile aprire il manuale " + path);
        } else {
            QTRY_VERIFY(QFile::exists(noted));
            QTest::qWait(500);
            QVERIFY(rig.rec.boxes.isEmpty());
        }
        if (present) {
            QFile args(noted);
            QVERIFY(args.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(args.readAll()),
                     "file://" + base + "/cartella%20con%20spazi/manuale.pdf\n");
        }
        if (!present)
            QVERIFY(!QFile::exists(noted));
        QDir::setCurrent(base);
        DesktopUrl::setOpener(previousOpener);
    }

    // The first choice keeps the program running: hidden in the tray where
    // there is one, minimised (and said so) where there is none, so that
    // the window can always be brought back.
    void closeChoice_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("firstChoice");
        QTest::newRow("no system tray") << false
                                        << "Continua l'esecuzione con la finestra ridotta a icona (consigliato)";
        // Last: its "Chiudi immediatamente" ends every event loop of the run.
        QTest::newRow("system tray") << true << "Continua l'esecuzione nella barra delle applicazioni (consigliato)";
    }
    void closeChoice()
    {
        QFETCH(bool, tray);
        QFETCH(QString, firstChoice);
        struct Tray
        {
            static bool yes() { return true; }
            static bool no() { return false; }
        };
        struct Restore
        {
            bool (*previous)() = MainWindow::systemTrayAvailable;
            ~Restore() { MainWindow::systemTrayAvailable = previous; }
        } restore;
        MainWindow::systemTrayAvailable = tray ? &Tray::yes : &Tray::no;
        ShellRig rig;
        QVERIFY(rig.ready());
        MainWindow w;
        w.show();
        QString offered;
        QTimer::singleShot(0, [&]() {
            auto *dialog = qobject_cast<CloseDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            offered = dialog->ui->radioButton->text();
            dialog->ui->radioButton->setChecked(true);
            dialog->ui->closeButton->click();
        });
        QVERIFY(!w.close());
        QCOMPARE(offered, firstChoice);
        if (tray) {
            QVERIFY(!w.isVisible()); // hidden in the tray, still running
        } else {
            QVERIFY(w.isVisible());
            QVERIFY(w.isMinimized());
        }
        w.restoreAction->trigger();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());

        if (!tray)
            return;
        // "Chiudi immediatamente" ends the event loop at once.
        QEventLoop loop;
        QTimer::singleShot(0, &w, [&]() {
            answerClose(false);
            w.close();
        });
        QTimer::singleShot(3000, &loop, [&]() { loop.exit(99); });
        QCOMPARE(loop.exec(), 0);
        QVERIFY(!w.isVisible());
    }
};

int runTestMainWindow(int argc, char **argv)
{
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
