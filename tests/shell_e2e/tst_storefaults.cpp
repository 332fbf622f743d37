// The passage road while the databases fail, end to end: the real main
// window polls the device simulator on a pseudo-terminal while another
// connection holds a database file, and message boxes are left open as if
// nobody were at the desk.

#include <QtTest>

#include "ui/globalpollingsuspended.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "device/ckiroprotocol.h"
#include "store/dbupdate.h"
#include "filelock.h"
#include "shell/mainwindow.h"
#include "shellrig.h"
#include "unansweredboxes.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

#include "childprocess.h"
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <memory>

namespace {

int eventRows()
{
    return ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt();
}

int tokensLeft()
{
    return ShellRig::peopleValue("SELECT SUM(Tokens) FROM Abbonamenti").toInt();
}

// Members 1 and 2 with 20 entries each.
void addEntryMembers(ShellRig &rig)
{
    rig.prepareDatabases();
    for (int id = 1; id <= 2; ++id)
        rig.addMember(ShellRig::byEntries(id, 20));
}

// Runs one statement on peopleDb.db3 through a connection of its own.
bool execPeople(const QString &sql)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(QDir::currentPath() + "/peopleDb.db3");
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok)
                qWarning() << sql << q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

class TestStoreFaults : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        ShellRig::clearRunFlags();
    }

    // eventsDb.db3 is held by another connection when the program starts
    // (20 s) and twice more while it runs (12 s each). Nobody clicks: every
    // box stays open. Every passage is stored once and charged once, the
    // device is emptied, and the program never has to be restarted.
    void lockedEventsDatabaseNobodyClicking()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        addEntryMembers(rig);
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-3600);
        const int passages = 5;
        for (int i = 0; i < passages; ++i)
            rig.sim.queuePassage(QString::number(1 + i % 2), "INGRESSO", t0.addSecs(60 * i));
        // Long enough to fail any test a box on the device road would block,
        // short enough to fail it instead of hanging it.
        UnansweredBoxes boxes(150000);

        auto lock = std::make_unique<FileLock>(rig.wd.filePath("eventsDb.db3"));
        QVERIFY(lock->held);
        QElapsedTimer started;
        started.start();
        QTimer::singleShot(20000, [&] { lock->release(); });
        MainWindow w;
        QVERIFY(!w.databasesReady());
        QVERIFY(w.dbRetryTimer->isActive());
        QCOMPARE(w.dbRetryTimer->interval(), 20000);
        QVERIFY(w.storeWarning().contains("locked"));
        QVERIFY(w.storeWarningBox() && w.storeWarningBox()->isVisible());
        QVERIFY(!w.storeWarningBox()->isModal());

        // Recording starts by itself once the file is free.
        QTRY_VERIFY_WITH_TIMEOUT(w.databasesReady(), 60000);
        QVERIFY(started.elapsed() >= 20000);
        QTRY_VERIFY_WITH_TIMEOUT(eventRows() >= 1, 30000);
        QVERIFY(w.storeWarning().isEmpty());

        // Twice more while it runs, 12 s each.
        for (int round = 0; round < 2; ++round) {
            const int before = eventRows();
            FileLock midRun(rig.wd.filePath("eventsDb.db3"));
            QVERIFY(midRun.held);
            QTRY_VERIFY_WITH_TIMEOUT(!w.storeWarning().isEmpty(), 30000);
            QTest::qWait(12000 - 5000);
            midRun.release();
            QTRY_VERIFY_WITH_TIMEOUT(eventRows() > before, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(w.storeWarning().isEmpty(), 10000);
        }

        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.passages().isEmpty(), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), passages, 10000);
        QCOMPARE(eventRows(), passages);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(DISTINCT Data_ora) FROM Eventi").toInt(), passages);
        QCOMPARE(tokensLeft(), 40 - passages);
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join(" | ")));
        QVERIFY(!w.storeWarningBox()->isVisible());
    }

    // peopleDb.db3 locked: the member cannot be looked up, so the passage is
    // neither stored (as an unknown member) nor confirmed; once the file is
    // free it is stored with the member's data and charged.
    void lockedPeopleDatabase()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        addEntryMembers(rig);
        rig.sim.queuePassage("1", "INGRESSO", QDateTime::currentDateTime().addSecs(-60));
        // Long enough to fail any test a box on the device road would block,
        // short enough to fail it instead of hanging it.
        UnansweredBoxes boxes(150000);
        MainWindow w;
        QVERIFY(w.databasesReady());
        rig.sim.clearReceivedFrames();
        {
            FileLock lock(rig.wd.filePath("peopleDb.db3"));
            QVERIFY(lock.held);
            w.sendRS();
            QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("RR").size(), 1, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!w.waitingReply, 20000);
            QVERIFY(rig.framesWith("CR").isEmpty());
            QVERIFY(!w.storeWarning().isEmpty());
        }
        QCOMPARE(eventRows(), 0);
        QCOMPARE(rig.sim.passages().size(), 1);

        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), 1, 5000);
        QCOMPARE(eventRows(), 1);
        QCOMPARE(ShellRig::eventsValue("SELECT Nome FROM Eventi").toString(), QString("Socio1"));
        QCOMPARE(ShellRig::eventsValue("SELECT rfid FROM Eventi").toInt(), 1001);
        QVERIFY(ShellRig::eventsValue("SELECT PrimaryID FROM Eventi").toInt() > 0);
        QCOMPARE(tokensLeft(), 39);
        QVERIFY(w.storeWarning().isEmpty());
        QVERIFY(boxes.boxes.isEmpty());
    }

    // A change on the people database that fails on the device road (member
    // 1 cannot be marked as not synchronised after its charge) is shown,
    // and stays shown while other passages are stored, until that change
    // goes in.
    // The device acknowledged a member's new record but the register does
    // not take the mark: the member stays pending, the operator sees why
    // without a box to click, and the warning goes once the mark is stored.
    void memberChangeFailureStaysUntilItWorks()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        for (int id = 1; id <= 2; ++id)
            rig.addMember(ShellRig::byEntries(id, id == 1 ? 3 : 20));
        QVERIFY(execPeople("CREATE TRIGGER refuse BEFORE UPDATE OF Sincronizzato ON Persone"
                           " WHEN OLD.Sincronizzato = 0 AND NEW.Sincronizzato = 1"
                           " BEGIN SELECT RAISE(ABORT, 'modifica rifiutata'); END"));
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-3600);
        rig.sim.queuePassage("1", "INGRESSO", t0);
        rig.sim.queuePassage("2", "INGRESSO", t0.addSecs(60));
        MainWindow w;
        QVERIFY(w.databasesReady());

        // Member 1 down to 2 entries: "US" with message 3, then the mark fails.
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w.storeWarning().contains("modifica rifiutata"), 10000);
        QCOMPARE(rig.framesWith("US").value(0).fields.value(4), QByteArray("3"));
        QVERIFY(w.storeWarningBox() && w.storeWarningBox()->isVisible());
        QCOMPARE(ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 1").toInt(), 0);

        // Another passage stored does not end it.
        w.waitingReply = false;
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), 2, 10000);
        QCOMPARE(eventRows(), 2);
        QVERIFY(w.storeWarning().contains("modifica rifiutata"));

        // The mark goes in once the register takes it: the warning goes.
        QVERIFY(execPeople("DROP TRIGGER refuse"));
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 1").toInt(), 1,
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(w.storeWarning().isEmpty(), 5000);
        QVERIFY(!w.storeWarningBox()->isVisible());
        QVERIFY(rig.rec.boxes.isEmpty());
    }

    // The real program is killed after it stored a passage and sent "CR",
    // before the device acted on it; the device sends the passage again to
    // the restarted program, which confirms it without a second row or
    // charge.
    void killedBetweenCommitAndConfirm()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs the pseudo-terminal simulator");
#endif
        ShellRig rig;
        QVERIFY(rig.ready());
        addEntryMembers(rig);
        rig.sim.queuePassage("1", "INGRESSO", QDateTime::currentDateTime().addSecs(-60));
        const QString program = QStringLiteral(KELO_BINARY_DIR "/app/kelo");
        QVERIFY2(QFile::exists(program), qPrintable(program));

        ChildProcess kelo;
        kelo.setProgram(program);
        kelo.setWorkingDirectory(rig.wd.path());
        kelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bool killAtConfirm = true;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim,
                         [&](const DeviceSimulator::Frame &f) {
                             if (f.letters == "CR" && killAtConfirm) {
                                 // The "CR" never takes effect: the line drops with the program.
                                 rig.sim.setSilent(true);
                                 kelo.kill();
                             }
                         });
        kelo.start();
        QVERIFY(kelo.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("CR").size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(kelo.state(), QProcess::NotRunning, 10000);
        QCOMPARE(eventRows(), 1);
        QCOMPARE(tokensLeft(), 39);
        QCOMPARE(rig.sim.passages().size(), 1);

        killAtConfirm = false;
        rig.sim.setSilent(false);
        kelo.start();
        QVERIFY(kelo.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.passages().isEmpty(), 60000);
        QCOMPARE(rig.framesWith("CR").size(), 2);
        QCOMPARE(eventRows(), 1);
        QCOMPARE(tokensLeft(), 39);
        kelo.kill();
        kelo.waitForFinished(10000);
    }
};

int runTestStoreFaults(int argc, char **argv)
{
    TestStoreFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storefaults.moc"
