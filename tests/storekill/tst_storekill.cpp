// The passage store under kills of the real program: `kelo` runs against the
// device simulator and is killed at each statement of the store of one
// passage, or while its commit waits for another program that reads the
// people database. After a restart every passage is stored once and charged
// once: never a row without its charge, never a charge without its row.

#include <QtTest>

#include "../shell_e2e/shellrig.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "ui/globalpollingsuspended.h"
#include "shell/mainwindow.h"

#include <QLoggingCategory>
#include "childprocess.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace {

const QString Program = QStringLiteral(KELO_BINARY_DIR "/app/kelo");

int eventRows()
{
    return ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt();
}

// Member 1, by entries, 3 entries left (or, charges false, by expiry with
// 3 entries noted that its passages do not touch); a re-entry window of 1
// minute.
void prepare(ShellRig &rig, bool charges = true)
{
    rig.prepareDatabases();
    ShellRig::Member member = ShellRig::byEntries(1, 3);
    if (!charges)
        member.tipo = 0;
    rig.addMember(member);
    rig.setValue("Monitor/MinTimeIn", 1);
    rig.sim.queuePassage("1", "INGRESSO", QDateTime::currentDateTime().addSecs(-3600));
}

// The program started again (in this process): it polls by hand until the
// device holds no passage.
void restartAndDrain(ShellRig &rig)
{
    MainWindow w;
    QVERIFY(w.databasesReady());
    for (int i = 0; i < 5 && !rig.sim.passages().isEmpty(); ++i) {
        w.waitingReply = false;
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(w.unansweredPolls, 0, 5000);
        QTest::qWait(800);
    }
    QVERIFY(rig.sim.passages().isEmpty());
}

// After the restart: one row, one entry charged (3 -> 2, expiry message 3),
// and the device has the member's new message or the member is marked as
// not synchronised.
void checkStoredOnce(ShellRig &rig, const QString &where)
{
    QVERIFY2(eventRows() == 1, qPrintable(where));
    QVERIFY2(ShellRig::eventsValue("SELECT Tokens FROM Eventi").toString() == "2", qPrintable(where));
    QVERIFY2(ShellRig::peopleValue("SELECT Tokens FROM Abbonamenti").toInt() == 2, qPrintable(where));
    QVERIFY2(ShellRig::peopleValue("SELECT messaggio FROM Persone WHERE id = 1").toInt() == 3, qPrintable(where));
    const bool deviceTold = rig.sim.members().value(1).message == 3;
    const bool markedUnsynchronised = ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 1").toInt() == 0;
    QVERIFY2(deviceTold || markedUnsynchronised, qPrintable(where));
}

// After the restart, for a member whose passages charge nothing: one row,
// the member as it was.
void checkStoredUncharged(const QString &where)
{
    QVERIFY2(eventRows() == 1, qPrintable(where));
    QVERIFY2(ShellRig::eventsValue("SELECT Tokens FROM Eventi").toString() == "-", qPrintable(where));
    QVERIFY2(ShellRig::peopleValue("SELECT Tokens FROM Abbonamenti").toInt() == 3, qPrintable(where));
    QVERIFY2(ShellRig::peopleValue("SELECT messaggio FROM Persone WHERE id = 1").toInt() == 0, qPrintable(where));
    QVERIFY2(ShellRig::peopleValue("SELECT Sincronizzato FROM Persone WHERE id = 1").toInt() == 1, qPrintable(where));
}

} // namespace

class TestStoreKill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("kelo.devsim.debug=false\nkelo.device.debug=false");
        QVERIFY2(QFile::exists(Program), qPrintable(Program));
    }
    void init()
    {
        ShellRig::clearRunFlags();
    }

    // The program is killed just before the 1st, 2nd, ... statement of the
    // store of one passage, and last at its "CR"; each time it is started
    // again and the device gives the passage again. A passage that charges
    // nothing writes and commits the events file alone.
    void killedAtEachStatement_data()
    {
        QTest::addColumn<bool>("charges");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("member by entries") << true
            << QStringList({"attach", "journal mode of the people database", "journal mode of the events database",
                            "begin", "stored copy", "member lookup", "subscription", "re-entry check", "charge",
                            "expiry message", "sequence number", "insert", "journal modes of the charge", "commit",
                            "detach"});
        QTest::newRow("member by expiry, nothing charged") << false
            << QStringList({"attach", "journal mode of the people database", "journal mode of the events database",
                            "begin", "stored copy", "member lookup", "subscription", "sequence number", "insert",
                            "commit", "detach"});
    }
    void killedAtEachStatement()
    {
        QFETCH(bool, charges);
        QFETCH(QStringList, expected);
        QStringList statements;
        for (int k = 1; k <= 30; ++k) {
            const QString where = QString("kill before statement %1").arg(k);
            ShellRig rig;
            QVERIFY(rig.ready());
            prepare(rig, charges);

            ChildProcess kelo;
            kelo.setProgram(Program);
            kelo.setWorkingDirectory(rig.wd.path());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("KELO_KILL_AT_STATEMENT", QString::number(k));
            env.insert("QT_QPA_PLATFORM", "offscreen");
            kelo.setProcessEnvironment(env);
            bool killedAtConfirm = false;
            QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim,
                             [&](const DeviceSimulator::Frame &f) {
                                 if (f.letters == "CR" && !killedAtConfirm) {
                                     // The "CR" never takes effect: the line drops with the program.
                                     killedAtConfirm = true;
                                     rig.sim.setSilent(true);
                                     kelo.kill();
                                 }
                             });
            kelo.start();
            QVERIFY(kelo.waitForStarted(10000));
            QTRY_COMPARE_WITH_TIMEOUT(kelo.state(), QProcess::NotRunning, 60000);
            const QString output = QString::fromLocal8Bit(kelo.readAllStandardError());
            const QRegularExpression killed(QString("killed before statement %1 of the passage store: ([^\\n]*)").arg(k));
            const QRegularExpressionMatch m = killed.match(output);
            QCOMPARE(rig.sim.passages().size(), 1);
            QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
            rig.sim.setSilent(false);

            restartAndDrain(rig);
            if (charges)
                checkStoredOnce(rig, where);
            else
                checkStoredUncharged(where);
            // The only box: the start-up check finding the member whose new
            // record the device may not have.
            for (const QString &text : rig.rec.texts())
                QVERIFY2(text.startsWith("Sono presenti utenti non sincronizzati"), qPrintable(text));
            if (!m.hasMatch()) {
                QVERIFY2(killedAtConfirm, qPrintable(output));
                break;
            }
            statements << m.captured(1);
        }
        QCOMPARE(statements, expected);
    }

    // Another program left both files in WAL mode, in which SQLite does not
    // commit a transaction over attached files atomically. The program sets
    // both back to a rollback journal; killed in the commit, then started
    // again, the passage is stored and charged once.
    void killedInTheCommitWithFilesInWal()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        prepare(rig);
        for (const QString &file : {QString("peopleDb.db3"), QString("eventsDb.db3")}) {
            const QString name = QUuid::createUuid().toString();
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
                db.setDatabaseName(rig.wd.filePath(file));
                QVERIFY(db.open());
                QSqlQuery q(db);
                QVERIFY(q.exec("PRAGMA journal_mode = WAL") && q.next());
                QCOMPARE(q.value(0).toString(), QString("wal"));
                q.finish();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
        ChildProcess kelo;
        kelo.setProgram(Program);
        kelo.setWorkingDirectory(rig.wd.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // the commit of the first passage: after attach, two journal
        // checks, begin, the copy lookup, member, subscription, re-entry,
        // charge, expiry message, sequence number, insert and the journals
        // read again
        env.insert("KELO_KILL_AT_STATEMENT", "14");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        kelo.setProcessEnvironment(env);
        kelo.start();
        QVERIFY(kelo.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(kelo.state(), QProcess::NotRunning, 60000);
        const QString output = QString::fromLocal8Bit(kelo.readAllStandardError());
        QVERIFY2(output.contains("killed before statement 14 of the passage store: commit"), qPrintable(output));
        QCOMPARE(rig.sim.passages().size(), 1);
        restartAndDrain(rig);
        checkStoredOnce(rig, "commit, files in WAL");
        QCOMPARE(ShellRig::eventsValue("PRAGMA journal_mode").toString(), QString("delete"));
        QCOMPARE(ShellRig::peopleValue("PRAGMA journal_mode").toString(), QString("delete"));
    }

    // Another program (a backup tool, a database browser) reads
    // peopleDb.db3 while a passage is stored: the commit waits for it, and
    // the program is killed in that wait. After the restart, with the
    // reader gone, the passage is stored and charged once.
    void killedWhileAReaderHoldsThePeopleDatabase()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        prepare(rig);

        const QString reader = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", reader);
            db.setDatabaseName(rig.wd.filePath("peopleDb.db3"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("BEGIN"));
            QVERIFY(q.exec("SELECT COUNT(*) FROM Persone") && q.next());
            q.finish();

            ChildProcess kelo;
            kelo.setProgram(Program);
            kelo.setWorkingDirectory(rig.wd.path());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            kelo.setProcessEnvironment(env);
            kelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            kelo.start();
            QVERIFY(kelo.waitForStarted(10000));
            QTRY_COMPARE_WITH_TIMEOUT(rig.framesWith("RR").size(), 1, 60000);
            // The reply is there at once; the commit then waits for the reader.
            QTest::qWait(2000);
            rig.sim.setSilent(true);
            kelo.kill();
            QVERIFY(kelo.waitForFinished(10000));
            QVERIFY(rig.framesWith("CR").isEmpty());
            QVERIFY(q.exec("COMMIT"));
            db.close();
        }
        QSqlDatabase::removeDatabase(reader);
        rig.sim.setSilent(false);
        QCOMPARE(rig.sim.passages().size(), 1);

        restartAndDrain(rig);
        checkStoredOnce(rig, "reader");
        QCOMPARE(rig.framesWith("CR").size(), 1);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestStoreKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storekill.moc"
