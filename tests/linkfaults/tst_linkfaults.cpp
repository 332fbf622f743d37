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
#include "base/appclock.h"
#include "testseed.h"
#include "facilitytimezone.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QRandomGenerator>

#include <memory>


namespace {

const int WireTimeoutMs = 5000;

// Every row of Eventi as "code time outcome", oldest first.
QString storedRows()
{
    return ShellRig::eventsValue("SELECT group_concat(r, '|') FROM (SELECT id || ' ' || Data_ora || ' ' || esito"
                                 " AS r FROM Eventi ORDER BY Data_ora, id)")
        .toString();
}

// Member numbers of the rows, in the order they were stored.
QString storedCodes()
{
    return ShellRig::eventsValue("SELECT group_concat(id, '|') FROM (SELECT id FROM Eventi ORDER BY progressivo)")
        .toString();
}

// Entries left to each member, by member number: "1:19|2:20".
QString tokensByMember()
{
    return ShellRig::peopleValue("SELECT group_concat(t, '|') FROM (SELECT p.id || ':' || a.Tokens AS t"
                                 " FROM Persone p JOIN Abbonamenti a ON a.PrimaryID = p.PrimaryID ORDER BY p.id)")
        .toString();
}

// Members by entries, 20 entries each.
void addEntryMembers(ShellRig &rig, QList<int> ids)
{
    for (int id : ids)
        rig.addMember(ShellRig::byEntries(id, 20));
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

// The program-wide protocol object outlives its port: before the main
// window opens it, the object hears one status reply with a matching sum
// from the device, on an opening of its own that then ends.
bool earlierOpeningWithGoodSums()
{
    if (!deviceProtocol.openPort())
        return false;
    QSignalSpy status(&deviceProtocol, &CKiroProtocol::EventsRead);
    char buffer[50];
    deviceProtocol.requestStatus(buffer, sizeof buffer);
    const bool answered = status.wait(WireTimeoutMs);
    deviceProtocol.closePort();
    return answered;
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
        ShellRig::clearRunFlags();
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
        // The notice of the loss goes once the device answers again.
        QVERIFY(!w.linkNotice);
        QVERIFY(w.statusBar()->currentMessage().startsWith("Collegamento con il dispositivo ripristinato"));
        QCOMPARE(lost.count(), 1);
        QCOMPARE(boxes.maxDepth, 0);
        QCOMPARE(boxes.boxes.size(), 0);
    }

    // The line goes away while the options window is open and comes back
    // before it closes: the re-open only opens the port, and polling waits
    // for the window to close.
    void lineBackWhileOptionsOpen()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        MainWindow w;
        passwordGiven = true;
        rig.sim.clearReceivedFrames();
        bool sawOptions = false, lost = false, reopened = false, pollingInside = true;
        int polls = -1;
        QTimer::singleShot(0, [&]() {
            QWidget *m = QApplication::activeModalWidget();
            sawOptions = m && m->inherits("OptionDialog");
            rig.sim.vanishLine(0);
            QElapsedTimer t;
            t.start();
            while (!linkLost && t.elapsed() < WireTimeoutMs)
                QTest::qWait(50);
            lost = linkLost;
            rig.sim.restoreLine();
            w.reopen_port();
            reopened = deviceProtocol.serialPort()->isOpen();
            QTest::qWait(1000);
            pollingInside = w.pollTimer->isActive();
            polls = rig.framesWith("RS").size();
            if (m)
                m->close();
        });
        w.options();
        QVERIFY(sawOptions);
        QVERIFY(lost);
        QVERIFY(reopened);
        QVERIFY(!pollingInside);
        QCOMPARE(polls, 0);
        // Closed: polling as usual, and the device answers.
        QVERIFY(w.pollTimer->isActive());
        QCOMPARE(w.pollTimer->interval(), 5000);
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(w.unansweredPolls, 0, WireTimeoutMs);
        QVERIFY(!linkLost);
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
        // The same byte damaged the same way in two answers in a row: the
        // device's own sums show that it sums as we do, so neither is taken.
        QTest::newRow("same damage twice in a row") << "garble 2";
        QTest::newRow("same damage four times in a row") << "garble 4";
        // Two copies of a confirmed passage in one wait, ahead of the answer.
        QTest::newRow("two late copies ahead of the next answer") << "replay 3 2";
        // More noise in one read than the receive ring holds.
        QTest::newRow("noise burst longer than the ring") << "burst 3000";
        // A device that sums differently from the port's opening on: once
        // ten replies in a row have shown it, every answer is taken when it
        // comes twice alike.
        QTest::newRow("device that sums differently") << "skew 1";
        // The first replies after the port opens, status replies included,
        // damaged the same way: no damaged answer is taken (another member
        // would be charged) before the device's sums are known.
        QTest::newRow("first replies after the port opens damaged alike") << "damage 4";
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
        // What the object learnt of the line before is no guide to the
        // device found at the next opening (another device may be there).
        QVERIFY(earlierOpeningWithGoodSums());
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

    // Passages the device gives again long after they were stored (its
    // read pointer went back, or a late copy of an old one comes ahead of
    // the device's answer), also after a restart: confirmed, never stored or
    // charged again, and the device's next passages are read, not lost.
    void storedPassagesComeBack_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("restart");
        QTest::newRow("read pointer back 3") << "rewind 3" << false;
        QTest::newRow("read pointer back 17") << "rewind 17" << false;
        QTest::newRow("read pointer back 20, after a restart") << "rewind 20" << true;
        QTest::newRow("late copy of the 17th back") << "copy 17" << false;
        QTest::newRow("late copy of the 20th back, after a restart") << "copy 20" << true;
        QTest::newRow("late copy of the oldest, after a restart") << "copy 24" << true;
        QTest::newRow("late copy of the newest") << "copy 1" << false;
        // Our confirmation lost on the line: the device gives the passage
        // again, and it is confirmed without a second row.
        QTest::newRow("confirmation lost on the line") << "deaf 1" << false;
        QTest::newRow("two confirmations lost on the line") << "deaf 2" << false;
    }
    void storedPassagesComeBack()
    {
        QFETCH(QString, fault);
        QFETCH(bool, restart);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addEntryMembers(rig, {1, 2});
        const QDateTime start(QDate(2026, 3, 2), QTime(8, 0));
        for (int i = 0; i < 24; ++i)
            rig.sim.queuePassage(QString::number(1 + i % 2), "INGRESSO", start.addSecs(300 * i));
        auto w = std::make_unique<MainWindow>();
        QVERIFY(w->databasesReady());
        drain(*w, rig, 40);
        QVERIFY(rig.sim.passages().isEmpty());
        QCOMPARE(tokensByMember(), QString("1:8|2:8"));
        if (restart) {
            w.reset();
            w = std::make_unique<MainWindow>();
        }
        rig.sim.queuePassage("1", "INGRESSO", start.addSecs(300 * 24));
        rig.sim.queuePassage("2", "INGRESSO", start.addSecs(300 * 25));
        const int back = fault.section(' ', 1).toInt();
        if (!fault.startsWith("copy")) {
            bool ok = false;
            rig.sim.execute(fault, &ok);
            QVERIFY(ok);
        } else {
            const QList<DeviceSimulator::Passage> done = rig.sim.confirmedPassages();
            rig.sim.sendCopyBeforeNextAnswer(done.at(done.size() - back));
        }
        rig.sim.clearReceivedFrames();
        drain(*w, rig, 60);
        QVERIFY(rig.sim.passages().isEmpty());
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 26);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM (SELECT DISTINCT Data_ora, id FROM Eventi)").toInt(), 26);
        QCOMPARE(tokensByMember(), QString("1:7|2:7"));
        // one confirmation per passage the device gave: the two new ones and
        // each given again
        QCOMPARE(rig.framesWith("CR").size(), 2 + (fault.startsWith("copy") ? 0 : back));
        QVERIFY(rig.rec.boxes.isEmpty());
    }

    // Every passage the device holds is stored and charged exactly once,
    // whatever mix of faults comes between: late copies, a read pointer
    // gone back (into a second shared by passages, or before it), lost
    // confirmations, damaged answers, restarts, and the device swapped for
    // one whose checksum is the two's complement of the sum (and back)
    // while the port stays open. The device's clock does not change hour:
    // its passages are stamped through the changes of time of the
    // facility's time zone, and stored with the device's own times. At the
    // end: one row per passage, each member charged once per entry row, and
    // nothing left in the device.
    void everyPassageOnceThroughMixedFaults_data()
    {
        QTest::addColumn<QDateTime>("start");   // the device's wall clock at the first passage
        QTest::newRow("an ordinary day") << QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
        QTest::newRow("through the hour skipped in March") << QDateTime(QDate(2026, 3, 29), QTime(1, 40), Qt::UTC);
        QTest::newRow("through the hour given twice in October")
            << QDateTime(QDate(2026, 10, 25), QTime(1, 40), Qt::UTC);
    }
    void everyPassageOnceThroughMixedFaults()
    {
        QFETCH(QDateTime, start);
        const FacilityTimeZone facility;
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addEntryMembers(rig, {1, 2, 3});
        bool ok = false;
        rig.sim.execute("keephour on", &ok);
        QVERIFY(ok);
        QDateTime next = start;
        QMap<int, int> entries;
        QStringList times;   // every passage's time as the device stamps it
        int passages = 0;
        auto w = std::make_unique<MainWindow>();
        QVERIFY(w->databasesReady());
        const QStringList faults = {"replay 1", "replay 3", "replay 3 2", "deaf 1", "corrupt 2", "rewind 1",
                                    "rewind 2", "rewind 3", "rewind 5", "junk 3", "damage 3", "restart",
                                    "replay 0", "twos on", "twos off"};
        for (int round = 0; round < 10; ++round) {
            for (int i = 1 + random.bounded(3); i > 0; --i) {
                const int id = 1 + random.bounded(3);
                const bool entry = random.bounded(4) != 0;
                const QString outcome = entry ? "INGRESSO" : "FUORI ORARIO";
                // now and then two passages in one second (of other members)
                const bool shared = passages > 0 && random.bounded(3) == 0;
                if (!shared)
                    next = next.addSecs(60 + random.bounded(600));
                const QString stamp = next.toString("yyyy-MM-dd HH:mm:ss");
                bool taken = false;
                for (const DeviceSimulator::Passage &p : rig.sim.confirmedPassages() + rig.sim.passages())
                    taken = taken || (p.when == next && p.code == QString::number(id));
                if (taken)
                    continue;
                rig.sim.queuePassage(QString::number(id), outcome, next);
                times << stamp;
                if (entry)
                    ++entries[id];
                ++passages;
            }
            const QString fault = faults.at(random.bounded(faults.size()));
            qInfo("round %d: %s", round, qPrintable(fault));
            if (fault == "restart") {
                w.reset();
                w = std::make_unique<MainWindow>();
                QVERIFY(w->databasesReady());
            } else {
                rig.sim.execute(fault, &ok);
                QVERIFY(ok);
            }
            drain(*w, rig, 80);
            QVERIFY2(rig.sim.passages().isEmpty(), qPrintable(QString("seed %1, round %2").arg(seed).arg(round)));
            rig.sim.execute("replay 0");
        }
        // the device reports nothing left
        w->sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(w->unansweredPolls, 0, WireTimeoutMs);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), passages);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM (SELECT DISTINCT Data_ora, id, esito FROM Eventi)").toInt(),
                 passages);
        times.sort();
        QCOMPARE(ShellRig::eventsValue("SELECT group_concat(Data_ora, '|') FROM (SELECT Data_ora FROM Eventi"
                                       " ORDER BY Data_ora)").toString(),
                 times.join('|'));
        QCOMPARE(tokensByMember(), QString("1:%1|2:%2|3:%3")
                                       .arg(20 - entries.value(1))
                                       .arg(20 - entries.value(2))
                                       .arg(20 - entries.value(3)));
        // each member charged once per entry row
        for (int id : {1, 2, 3})
            QCOMPARE(ShellRig::eventsValue(QString("SELECT COUNT(*) FROM Eventi WHERE id = '%1' AND esito = 'INGRESSO'")
                                               .arg(id))
                         .toInt(),
                     entries.value(id));
        QVERIFY(!w->stuckClockNotice);
    }

    // A line that damages every answer: nothing is stored, and after a
    // minute of refused passages the operator is told as for a lost line,
    // without a box that waits; the notice goes when a passage comes in.
    void refusedPassagesAreTold()
    {
        qint64 elapsed = 1000000;
        AppClock::setMonotonicSource([&] { return elapsed; });
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addMember(rig, 5);
        rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
        MainWindow w;
        QVERIFY(w.databasesReady());
        bool ok = false;
        rig.sim.execute("corrupt 1000", &ok);
        QVERIFY(ok);
        for (int i = 0; i < 4; ++i) {
            w.sendRS();
            QTRY_COMPARE_WITH_TIMEOUT(w.unansweredPolls, 0, WireTimeoutMs);
            QTest::qWait(300);
            QVERIFY(!w.refusalNotice);
            elapsed += 15000;
        }
        w.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(w.refusalNotice, WireTimeoutMs);
        QVERIFY(w.refusalNotice->isVisible());
        QVERIFY(!w.refusalNotice->isModal());
        QVERIFY(w.refusalNotice->text().contains("danneggiate"));
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 0);
        rig.sim.execute("corrupt 0", &ok);
        drain(w, rig, 5);
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi").toInt(), 1);
        QVERIFY(!w.refusalNotice);
        QVERIFY(rig.rec.boxes.isEmpty());
        AppClock::setMonotonicSource({});
    }

    // A device whose clock battery is flat stamps every passage with the
    // same time: 30 passages of three members by entries. A passage equal to
    // the one stored last is a repeat; one alike an older passage of that
    // second is held back, for a replay would give the passages stored
    // after it next, until the device's clock, read at the next poll, shows
    // it stands at that second: then every passage of it is stored but a
    // repeat. The second fifteen are the first fifteen again, in the order
    // they were stored (what a device whose read pointer went back to the
    // start of that second would give), and are stored too: 16 rows, each
    // entry charged once, the device emptied, the clock read once.
    void stuckDeviceClock()
    {
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addEntryMembers(rig, {1, 2, 3});
        bool ok = false;
        rig.sim.execute("stuck 2026-03-02T09:00:00", &ok);
        QVERIFY(ok);
        const int codes[] = {1, 1, 2, 2, 3, 2, 2, 1, 1, 3, 3, 3, 1, 1, 2};
        for (int i = 0; i < 30; ++i)
            rig.sim.queuePassage(QString::number(codes[i % 15]), "INGRESSO");
        MainWindow w;
        QVERIFY(w.databasesReady());

        // A passage alike a confirmed one is asked for twice (it may be a stale
        // copy): up to two polls each.
        drain(w, rig, 70);
        QVERIFY(rig.sim.passages().isEmpty());
        // the device reports nothing left
        w.sendRS();
        QTRY_COMPARE_WITH_TIMEOUT(w.unansweredPolls, 0, WireTimeoutMs);
        QCOMPARE(rig.framesWith("CR").size(), 30);
        QCOMPARE(storedCodes(), QString("1|2|3|2|1|3|1|2|1|2|3|2|1|3|1|2"));
        QCOMPARE(ShellRig::eventsValue("SELECT COUNT(*) FROM Eventi WHERE Data_ora = '2026-03-02 09:00:00'").toInt(),
                 16);
        QCOMPARE(tokensByMember(), QString("1:14|2:14|3:16"));
        QCOMPARE(rig.framesWith("DT").size(), 1);
        QVERIFY(rig.rec.boxes.isEmpty());
        // The operator is told that the clock seems stuck, without a box
        // that waits for a click.
        QVERIFY(w.stuckClockNotice);
        QVERIFY(w.stuckClockNotice->isVisible());
        QVERIFY(!w.stuckClockNotice->isModal());
        QVERIFY(w.stuckClockNotice->text().contains("2026-03-02 09:00:00"));
    }

    // One member by entries enters 12 times, two minutes apart, with a
    // re-entry window of 1 minute, while the device's clock jumps: every
    // entry is charged once, whatever time the device stamps on it.
    void deviceClockJumps_data()
    {
        QTest::addColumn<QList<int>>("jumps");   // seconds the clock jumps before each entry
        const auto none = [] {
            QList<int> j;
            for (int i = 0; i < 12; ++i)
                j << 0;
            return j;
        };
        const auto from7th = [&](int seconds) {
            QList<int> j = none();
            j[6] = seconds;
            return j;
        };
        QTest::newRow("an hour back from the 7th entry") << from7th(-3600);
        QTest::newRow("a day back from the 7th entry") << from7th(-86400);
        QTest::newRow("a year back from the 7th entry") << from7th(-365 * 86400);
        QList<int> ahead = none();
        ahead[4] = 365 * 86400;
        ahead[6] = -365 * 86400;
        QTest::newRow("two entries a year ahead") << ahead;
    }
    void deviceClockJumps()
    {
        QFETCH(QList<int>, jumps);
        ShellRig rig;
        QVERIFY(rig.ready());
        rig.prepareDatabases();
        addEntryMembers(rig, {1});
        rig.setValue("Monitor/MinTimeIn", 1);
        rig.sim.setClock(QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
        for (int i = 0; i < 12; ++i) {
            bool ok = false;
            if (jumps.at(i) != 0)
                rig.sim.execute(QString("jump %1").arg(jumps.at(i)), &ok);
            rig.sim.queuePassage("1", "INGRESSO");
            rig.sim.execute("jump 120", &ok);
            QVERIFY(ok);
        }
        MainWindow w;
        QVERIFY(w.databasesReady());

        drain(w, rig, 20);
        QVERIFY(rig.sim.passages().isEmpty());
        QCOMPARE(ShellRig::eventsValue("SELECT group_concat(Tokens, '|') FROM (SELECT Tokens FROM Eventi"
                                       " ORDER BY progressivo)").toString(),
                 QString("19|18|17|16|15|14|13|12|11|10|9|8"));
        QCOMPARE(tokensByMember(), QString("1:8"));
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
