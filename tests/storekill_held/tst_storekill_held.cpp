// The passage store under kills of the real program while a passage of the
// device is held back: `kelo` runs against the device simulator and is
// killed at each statement of the store from the passage held back until it
// is settled. After a restart every passage is stored once and charged once,
// and nothing stays held.

#include <QtTest>

#include "../shell_e2e/shellrig.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "ui/globalpollingsuspended.h"
#include "shell/mainwindow.h"

#include <QLoggingCategory>
#include "childprocess.h"

#include <QProcess>

namespace {

const QString Program = QStringLiteral(KELO_BINARY_DIR "/app/kelo");

int eventRows()
{
    return ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt();
}

// Member 1 by entries with 3 entries left, member 2 by expiry, no re-entry
// window; both passed the device in one second an hour ago, and the events
// file holds both passages. The device gives again the first of them (its
// read pointer went back, replay) or gives a passage of its own alike it
// (its clock stands still).
void prepareHeld(ShellRig &rig, bool replay)
{
    rig.prepareDatabases();
    rig.addMember(ShellRig::byEntries(1, 3));
    ShellRig::Member second;
    second.id = 2;
    second.expiry = QDate::currentDate().addYears(1);
    rig.addMember(second);
    rig.setValue("Monitor/MinTimeIn", 0);
    const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
    const QDateTime second_(at.date(), QTime(at.time().hour(), at.time().minute(), at.time().second()));
    for (int id : {1, 2})
        QVERIFY(ShellRig::storedPassage(id, second_, id - 1));
    rig.sim.queuePassage("1", "INGRESSO", second_);
    if (replay)
        rig.sim.queuePassage("2", "INGRESSO", second_);
}

int heldRows()
{
    const QVariant n = ShellRig::eventsValue("SELECT COUNT(*) FROM PassaggiTrattenuti");
    return n.isValid() ? n.toInt() : -1;
}

// The device holds nothing, nothing is held back, and the events file has
// its rows.
bool settled(ShellRig &rig, int rows)
{
    return rig.sim.passages().isEmpty() && heldRows() == 0 && eventRows() == rows;
}

} // namespace

class TestStoreKillHeld : public QObject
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

    // A passage alike one of the last second stored, not the last one, is
    // held back in the events file and confirmed; the program is killed
    // just before the 1st, 2nd, ... statement of the store from then until
    // the held passage is settled, the kill after its "CR" included. Started
    // again, the program settles it: a replay (the device goes on to the
    // last passage stored) leaves no row and no charge, a passage of a
    // stuck clock (the device then has nothing left) one row and one
    // charge; nothing stays held and the device is empty.
    void killedAtEachStatementWhileHeld_data()
    {
        QTest::addColumn<bool>("replay");
        QTest::addColumn<int>("from");   // the first statement killed at
        QTest::addColumn<int>("to");     // the last one (0: until the program runs through)
        QTest::addColumn<QStringList>("expected");
        const QStringList held = {"attach", "journal mode of the people database", "journal mode of the events database",
                                  "begin", "stored copy", "last device passage", "hold", "commit of the hold"};
        // the statements before the hold are those of the stuck clock
        QTest::newRow("replay from the first of two in one second") << true << 7 << 0
            << QStringList(held.mid(6) + QStringList({"attach", "journal mode of the people database",
                                   "journal mode of the events database", "begin", "stored copy",
                                   "last device passage", "held copies dropped", "commit of the held passages"}));
        const QStringList stored = {"attach", "journal mode of the people database",
                                    "journal mode of the events database", "begin", "member lookup", "subscription",
                                    "re-entry check", "charge", "expiry message", "sequence number", "insert",
                                    "held passage taken", "journal modes of the charge", "commit", "detach"};
        QTest::newRow("a stuck clock, the device then empty, up to the charge") << false << 1 << 15
            << QStringList(held + stored.mid(0, 7));
        QTest::newRow("a stuck clock, the device then empty, from the charge") << false << 16 << 0
            << QStringList(stored.mid(7));
    }
    void killedAtEachStatementWhileHeld()
    {
        QFETCH(bool, replay);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, expected);
        const int rows = replay ? 2 : 3;
        const int tokens = replay ? 3 : 2;
        QStringList statements;
        for (int k = from; k <= (to ? to : 40); ++k) {
            const QString where = QString("kill before statement %1").arg(k);
            ShellRig rig;
            QVERIFY(rig.ready());
            prepareHeld(rig, replay);

            ChildProcess kelo;
            kelo.setProgram(Program);
            kelo.setWorkingDirectory(rig.wd.path());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("KELO_KILL_AT_STATEMENT", QString::number(k));
            env.insert("QT_QPA_PLATFORM", "offscreen");
            kelo.setProcessEnvironment(env);
            kelo.start();
            QVERIFY(kelo.waitForStarted(10000));
            // killed at the statement, or it settles everything untouched
            QTRY_VERIFY_WITH_TIMEOUT(kelo.state() == QProcess::NotRunning || settled(rig, rows), 60000);
            // the rows read settled as soon as the store commits: the
            // statements after its commit (the detach) still come, and on a
            // loaded machine the kill at one of them comes a moment later
            if (kelo.state() != QProcess::NotRunning)
                kelo.waitForFinished(3000);
            const bool ranThrough = kelo.state() != QProcess::NotRunning;
            if (ranThrough) {
                kelo.kill();
                QVERIFY(kelo.waitForFinished(10000));
            }
            const QString output = QString::fromLocal8Bit(kelo.readAllStandardError());
            const QRegularExpression killed(QString("killed before statement %1 of the passage store: ([^\\n]*)").arg(k));
            const QRegularExpressionMatch m = killed.match(output);
            QVERIFY2(ranThrough || m.hasMatch(), qPrintable(where + "\n" + output));

            {
                MainWindow w;
                QVERIFY(w.databasesReady());
                for (int i = 0; i < 8 && !settled(rig, rows); ++i) {
                    w.waitingReply = false;
                    w.sendRS();
                    QTRY_COMPARE_WITH_TIMEOUT(w.unansweredPolls, 0, 5000);
                    if (QTest::qWaitFor([&] { return settled(rig, rows); }, 800))
                        break;
                }
            }
            QVERIFY2(rig.sim.passages().isEmpty(), qPrintable(where));
            QVERIFY2(heldRows() == 0, qPrintable(where));
            QVERIFY2(eventRows() == rows, qPrintable(where));
            QVERIFY2(ShellRig::eventsValue("SELECT COUNT(*) FROM (SELECT DISTINCT Data_ora, id, esito FROM Eventi)")
                         .toInt() == 2, qPrintable(where));
            QVERIFY2(ShellRig::peopleValue("SELECT Tokens FROM Abbonamenti a JOIN Persone p ON p.PrimaryID ="
                                           " a.PrimaryID WHERE p.id = 1").toInt() == tokens, qPrintable(where));
            if (ranThrough)
                break;
            statements << m.captured(1);
        }
        QCOMPARE(statements, expected);
    }
};

int main(int argc, char **argv)
{
    // every kill waits for the device poll (every 5 s) two or three times:
    // the kill test takes longer than the watchdog's 5 minutes
    qputenv("QTEST_FUNCTION_TIMEOUT", "1100000");
    QApplication app(argc, argv);
    TestStoreKillHeld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storekill_held.moc"
