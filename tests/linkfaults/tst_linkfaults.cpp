// The passage road under faults of the device line, end to end: the real
// main window against the device simulator on a pseudo-terminal, with the
// simulator's fault modes (line gone, noise, late copies, damaged answers).

#include <QtTest>

#include "../shell_e2e/shellrig.h"
#include "ui/globalpollingsuspended.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "device/ckiroprotocol.h"
#include "store/dbupdate.h"
#include "shell/mainwindow.h"
#include "ui/messagebox.h"
#include "device/serialport.h"
#include "unansweredboxes.h"
#include "device/globaldeviceprotocol.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>

namespace {

const int WireTimeoutMs = 5000;

// Every row of Eventi as "code time outcome", oldest first.
QString storedRows()
{
    return ShellRig::eventsValue("SELECT group_concat(r, '|') FROM (SELECT id || ' ' || Data_ora || ' ' || esito"
                                 " AS r FROM Eventi ORDER BY Data_ora, id)")
        .toString();
}

void addMember(ShellRig &rig, int id)
{
    ShellRig::Member m;
    m.id = id;
    m.nome = "Mario";
    m.expiry = QDate::currentDate().addYears(1);
    rig.addMember(m);
}

// Polls by hand until the device holds no passage: each poll waits for its
// answer, then leaves time for the passage it fetches.
void drain(MainWindow &w, ShellRig &rig, int maxPolls)
{
    for (int i = 0; i < maxPolls && !rig.sim.passages().isEmpty(); ++i) {
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(w.unansweredPolls, 0, WireTimeoutMs);
        QTest::qWait(300);
    }
}

} // namespace

class TestLinkFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("kelo.devsim.debug=false\nkelo.device.debug=false");
    }
    void init()
    {
        linkLost = false;
        pollingSuspended = false;
        passwordGiven = false;
    }

    // The device is unplugged when the program starts, and the "Errore" box
    // that says so is left open. The adapter is plugged in 5 s later: the
    // re-open timer finds it, and every passage is stored while the box is
    // still waiting for a click.
    void unpluggedAtStartNobodyClicking()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addMember(rig, 5);
        rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
        rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0)));
        rig.sim.vanishLine(5);

        UnansweredBoxes boxes(60000);
        MainWindow w;
        QVERIFY(linkLost);
        QVERIFY(w.databasesReady());
        QCOMPARE(w.reopenTimer->interval(), 20000);

        // Checked from inside the open box's own event loop.
        QString storedWhileOpen;
        QTimer check;
        check.setInterval(200);
        connect(&check, &QTimer::timeout, [&] {
            if (boxes.depth > 0 && storedWhileOpen.isEmpty()
                && ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt() == 2) {
                storedWhileOpen = storedRows();
                boxes.letGo();
            }
        });
        check.start();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.isEmpty(), WireTimeoutMs);
        check.stop();
        QCOMPARE(boxes.boxes[0].title, QString("Errore"));
        QCOMPARE(storedWhileOpen, QString("5 2026-03-02 09:00:00 INGRESSO|5 2026-03-02 09:30:00 INGRESSO"));
        QVERIFY(rig.sim.passages().isEmpty());
        QVERIFY(!linkLost);
    }

    // The line goes away for 25 s while the program runs on its own timers
    // (polls every 5000 ms, re-open every 20000 ms). The port is closed at
    // once, the loss is told once without a box, and when the line is back
    // every passage stored meanwhile comes down, with no restart.
    void lineVanishesAndComesBack()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addMember(rig, 5);
        UnansweredBoxes boxes;
        MainWindow w;
        QVERIFY(w.databasesReady());
        QVERIFY(deviceProtocol.serialPort()->isOpen());
        QSignalSpy lost(deviceProtocol.serialPort(), &SerialPort::lineLost);
        boxes.boxes.clear();

        rig.sim.vanishLine(25);
        QTRY_VERIFY_WITH_TIMEOUT(linkLost, WireTimeoutMs);
        QVERIFY(!deviceProtocol.serialPort()->isOpen());
        QVERIFY(!w.pollTimer->isActive());
        QVERIFY(w.reopenTimer->isActive());
        QCOMPARE(w.reopenTimer->interval(), 20000);
        // Told once, where the operator sees it, and nothing waits for a click.
        QVERIFY(w.linkNotice);
        QVERIFY(w.linkNotice->isVisible());
        QVERIFY(!w.linkNotice->isModal());
        QVERIFY(w.statusBar()->currentMessage().startsWith("Collegamento con il dispositivo interrotto"));
        QTest::qWait(1000);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(boxes.boxes.size(), 0);

        // Passages at the reader while the line is gone.
        rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
        rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0)));
        rig.sim.queuePassage("-1", "UTENTE SCONOSCIUTO", QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0)));

        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.isOpen(), 40000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.passages().isEmpty(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 3, WireTimeoutMs);
        QCOMPARE(storedRows(), QString("5 2026-03-02 09:00:00 INGRESSO|5 2026-03-02 09:30:00 INGRESSO|"
                                       "-1 2026-03-02 10:00:00 UTENTE SCONOSCIUTO"));
        QVERIFY(!linkLost);
        QVERIFY(deviceProtocol.serialPort()->isOpen());
        QVERIFY(w.pollTimer->isActive());
        QVERIFY(!w.reopenTimer->isActive());
        QCOMPARE(lost.count(), 1);
        QCOMPARE(boxes.maxDepth, 0);
        QCOMPARE(boxes.boxes.size(), 0);
    }

    // Faults of the line between the device and the program: every passage
    // is stored once, as the device recorded it, and none is lost.
    void passagesThroughLineFaults_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("noise before every reply") << "junk on";
        QTest::newRow("late copy before the next reply") << "replay 1";
        QTest::newRow("late copy after the next poll") << "replay 2";
        QTest::newRow("late copy ahead of the next answer") << "replay 3";
        QTest::newRow("damaged digits, wrong checksum") << "corrupt 3";
    }
    void passagesThroughLineFaults()
    {
        QFETCH(QString, command);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addMember(rig, 5);
        addMember(rig, 6);
        rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
        rig.sim.queuePassage("6", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 1)));
        rig.sim.queuePassage("5", "USCITA", QDateTime(QDate(2026, 3, 2), QTime(9, 15, 0)));
        rig.sim.queuePassage("6", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 20, 0)));
        MainWindow w;
        QVERIFY(w.databasesReady());
        bool ok = false;
        rig.sim.execute(command, &ok);
        QVERIFY(ok);

        drain(w, rig, 30);
        QVERIFY(rig.sim.passages().isEmpty());
        QCOMPARE(storedRows(), QString("5 2026-03-02 09:00:00 INGRESSO|6 2026-03-02 09:00:01 INGRESSO|"
                                       "5 2026-03-02 09:15:00 USCITA|6 2026-03-02 09:20:00 INGRESSO"));
        QCOMPARE(rig.framesWith("CR").size(), 4);
        QVERIFY(!linkLost);
        QVERIFY(rig.rec.boxes.isEmpty());
    }

    // Texts with frame bytes in them (a name, a badge, a crafted id) go out
    // as one "US" frame with exactly its five fields: nothing shifts, and no
    // frame of their own reaches the device.
    void controlBytesInMemberTexts()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        QVERIFY(deviceProtocol.openPort());
        rig.sim.clearReceivedFrames();
        // After the ETX a whole "EE" frame (format the memory), checksum C2.
        const QString id = QString::fromLatin1("7\x03\x02!EE\x17" "C2\x03");
        char buffer[200];
        deviceProtocol.writeUser(buffer, sizeof buffer, id, QString::fromLatin1("Ma\x02rio\x17Ro\x03ssi"),
                                 QString::fromLatin1("12\x17" "34"), 1, 0, 2);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.receivedFrames().size(), 1, WireTimeoutMs);
        QTest::qWait(200);
        QCOMPARE(rig.letters(), QStringList({"US"}));
        const DeviceSimulator::Frame us = rig.sim.receivedFrames().first();
        QVERIFY(us.valid);
        QCOMPARE(us.fields, QList<QByteArray>({"12 34", "Ma rio Ro ssi", "7  !EE C2 ", "1", "0"}));
        deviceProtocol.closePort();
    }

    // Extreme values of the settings the device road reads: no overflow
    // (the sanitizers stop the run at the first one), no hang, and the
    // start-up member check and the next passage behave sensibly.
    void settingsExtremes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expiryRecords");   // "US" sent at start, -1: not looked at
        QTest::addColumn<int>("rows");            // passages stored, -1: not looked at
        QTest::newRow("ExpDays lowest") << "Message/ExpDays" << "-2147483648" << 0 << 1;
        QTest::newRow("ExpDays highest") << "Message/ExpDays" << "2147483647" << 1 << 1;
        QTest::newRow("ExpDays -1") << "Message/ExpDays" << "-1" << 0 << 1;
        QTest::newRow("ExpDays 30") << "Message/ExpDays" << "30" << 1 << 1;
        QTest::newRow("ExpDays not a number") << "Message/ExpDays" << "abc" << 0 << 1;
        QTest::newRow("ExpDays too long") << "Message/ExpDays" << "99999999999999999999" << 0 << 1;
        QTest::newRow("MinTimeIn lowest") << "Monitor/MinTimeIn" << "-2147483648" << 0 << 1;
        QTest::newRow("MinTimeIn highest") << "Monitor/MinTimeIn" << "2147483647" << 0 << 1;
        QTest::newRow("AutoExp lowest") << "Message/AutoExp" << "-2147483648" << 0 << 1;
        QTest::newRow("ExpUsed highest") << "Message/ExpUsed" << "2147483647" << 0 << 1;
        QTest::newRow("time far past") << "Monitor/time" << "0001-01-01T00:00:00" << 0 << 1;
        QTest::newRow("time far future") << "Monitor/time" << "9999-12-31T23:59:59" << 0 << 1;
        QTest::newRow("bSendingAll lowest") << "Monitor/bSendingAll" << "-2147483648" << 0 << 1;
        QTest::newRow("Baud lowest") << "Port/Baud" << "-2147483648" << -1 << -1;
        QTest::newRow("Baud highest") << "Port/Baud" << "2147483647" << -1 << -1;
        QTest::newRow("DataBits highest") << "Port/DataBits" << "2147483647" << -1 << -1;
        QTest::newRow("StopBits lowest") << "Port/StopBits" << "-2147483648" << -1 << -1;
        QTest::newRow("Parity highest") << "Port/Parity" << "2147483647" << -1 << -1;
        QTest::newRow("FlowControl lowest") << "Port/FlowControl" << "-2147483648" << -1 << -1;
    }
    void settingsExtremes()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, expiryRecords);
        QFETCH(int, rows);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        // Expiry message on; one member whose subscription ends in 20 days.
        rig.setValue("Message/ExpUsed", 1);
        rig.setValue("Message/ExpDays", 15);
        ShellRig::Member m;
        m.id = 5;
        m.nome = "Mario";
        m.expiry = QDate::currentDate().addDays(20);
        rig.addMember(m);
        rig.setValue(key, value);
        // A moment of its own for every row: the program keeps the last
        // passage it stored and would take the same one again for a repeat.
        static int row = 0;
        rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)).addSecs(++row));

        MainWindow w;
        QVERIFY(w.databasesReady());
        if (expiryRecords >= 0) {
            QTest::qWait(300);
            QCOMPARE(rig.framesWith("US").size(), expiryRecords);
        }
        if (rows >= 0) {
            // Whatever the start-up queue still awaits, a poll fetches the passage.
            w.waitingReply = false;
            w.sendingPending = false;
            drain(w, rig, 5);
            QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), rows);
        } else {
            // The port may not open with such a setting; the program stays up.
            w.sendRS();
            QTest::qWait(300);
        }
    }
};

QTEST_MAIN(TestLinkFaults)
#include "tst_linkfaults.moc"
