// The program's device link against the device simulator over a real
// pseudo-terminal: the settings file names the simulator's link, the
// program-wide protocol object opens it, and requests and replies cross the
// line as they would with the device.

#include <QtTest>

#ifdef Q_OS_UNIX
#include "device/ckiroprotocol.h"
#include "devicerig.h"
#include "devicesimulator.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "testsupport.h"

#include <QSettings>
#include <QSignalSpy>

namespace {

// Upper bound for each QTRY wait on a reply. The macros return as soon as the condition holds, so
// a larger value only lengthens a failing run.
const int ReplyTimeoutMs = 3000;

} // namespace

// Each test gets a fresh DeviceRig from init. The program-wide deviceProtocol is shared by every
// test, so cleanup closes its port before the rig goes away.
class TestLinkE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusReachesEventsRead();
    void queuedPassageComesBackExactly();
    void badgeOfStoredMember();
    void repliesSplitAndLost();
    void clockAndSerialNumber();
    void imageUpload();

private:
    DeviceRig *rig = nullptr;
    // Scratch space handed to each request with a length of 50, 100 or 200, none larger than the
    // array.
    char buffer[200];
};

void TestLinkE2e::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kelo.devsim.debug=false"));
}

void TestLinkE2e::init()
{
    rig = new DeviceRig;
    // A non-empty error means the rig could not set up the simulator's link; the test stops with
    // that text.
    QVERIFY2(rig->error().isEmpty(), qPrintable(rig->error()));
}

void TestLinkE2e::cleanup()
{
    // The port is closed while the rig, and with it the simulator's end of the line, still exists.
    deviceProtocol.closePort();
    // The texts are copied first because the recorder belongs to the rig deleted next.
    const QStringList texts = rig->boxes.texts();
    delete rig;
    rig = nullptr;
    // Any message box shown during the test fails it, checked only after the rig is gone so the
    // next test starts clean.
    QVERIFY2(texts.isEmpty(), qPrintable(texts.join('\n')));
}

// With three passages queued, the status reply's first value is 3, and the same count lands in
// eventCount.
void TestLinkE2e::statusReachesEventsRead()
{
    DeviceSimulator::Member m;
    m.id = "0";
    m.badge = "1001";
    m.activity = 1;
    rig->sim.storeMember(m);
    rig->sim.queuePassages(3);

    QSignalSpy spy(&deviceProtocol, &CKiroProtocol::EventsRead);
    deviceProtocol.requestStatus(buffer, 50);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, ReplyTimeoutMs);
    QCOMPARE(spy.at(0).at(0).toInt(), 3);
    QCOMPARE(spy.at(0).at(1).toInt(), 1);
    QCOMPARE(deviceProtocol.eventCount, 3);

    // On the wire: exactly the status request, with a good checksum.
    const QList<DeviceSimulator::Frame> frames = rig->sim.receivedFrames();
    QCOMPARE(frames.size(), 1);
    // Compared byte for byte, so any change to how the status request is framed or summed shows
    // here.
    QCOMPARE(frames.first().raw, QByteArray::fromHex("0221525317444403"));
    QVERIFY(frames.first().valid);
}

// Passages come back one per read, oldest first, as "dd/MM/yyyy hh:mm:ss", code and outcome joined
// by 0x17; an unknown badge carries code -1.
void TestLinkE2e::queuedPassageComesBackExactly()
{
    rig->sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 6, 7), QTime(23, 59, 58)));
    rig->sim.queuePassage("-1", "UTENTE SCONOSCIUTO", QDateTime(QDate(2026, 6, 7), QTime(23, 59, 59)));

    QSignalSpy events(&deviceProtocol, &CKiroProtocol::EventReceived);
    QSignalSpy done(&deviceProtocol, &CKiroProtocol::CommandExecuted);
    deviceProtocol.readEvent(buffer, 50);
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, ReplyTimeoutMs);
    QCOMPARE(events.at(0).at(0).toString(), QString("07/06/2026 23:59:58\x17" "5\x17INGRESSO"));

    // The confirmation drops that passage; the next read brings the other.
    deviceProtocol.confirmEvent(buffer, 50);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, ReplyTimeoutMs);
    // The confirmation removes the first passage in the simulator, leaving one of the two.
    QCOMPARE(rig->sim.passages().size(), 1);
    deviceProtocol.readEvent(buffer, 50);
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 2, ReplyTimeoutMs);
    QCOMPARE(events.at(1).at(0).toString(), QString("07/06/2026 23:59:59\x17-1\x17UTENTE SCONOSCIUTO"));
}

void TestLinkE2e::badgeOfStoredMember()
{
    // The member dialog's record, then the member presents the badge.
    QSignalSpy ack(&deviceProtocol, &CKiroProtocol::UserRead);
    // Writes member 4 with activity 0x23 and message 3; the simulator stores those values and
    // answers with UserRead carrying '1'.
    deviceProtocol.writeUser(buffer, 200, "4", QString::fromUtf8("Nicolò Rossi"), "12345678", 0x23, 3, 2);
    QTRY_COMPARE_WITH_TIMEOUT(ack.count(), 1, ReplyTimeoutMs);
    QCOMPARE(ack.at(0).at(0).value<char>(), '1');
    const DeviceSimulator::Member m = rig->sim.members().value(4);
    QCOMPARE(m.badge, QString("12345678"));
    QCOMPARE(m.fullName, QString::fromUtf8("Nicolò Rossi"));
    QCOMPARE(m.activity, 0x23);
    QCOMPARE(m.message, 3);

    rig->sim.setClock(QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0)));
    rig->sim.presentBadge("12345678");
    QSignalSpy events(&deviceProtocol, &CKiroProtocol::EventReceived);
    deviceProtocol.readEvent(buffer, 50);
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, ReplyTimeoutMs);
    const QString text = events.at(0).at(0).toString();
    // Only the time down to the tens of seconds is checked, since the simulator's clock may tick
    // on before the passage is stamped.
    QVERIFY2(text.startsWith("01/03/2026 08:30:0"), qPrintable(text));
    QVERIFY2(text.endsWith("\x17" "4\x17INGRESSO"), qPrintable(text));

    // The main window's activity update disables it; the badge then refuses.
    QSignalSpy activity(&deviceProtocol, &CKiroProtocol::UserActivityRead);
    // With empty name and badge, the write is answered through UserActivityRead, not UserRead,
    // whose count stays 1. With activity 0x22 the simulator refuses the badge.
    deviceProtocol.writeUser(buffer, 100, "4", "", "", 0x22, 0, 1);
    QTRY_COMPARE_WITH_TIMEOUT(activity.count(), 1, ReplyTimeoutMs);
    QCOMPARE(ack.count(), 1);
    QCOMPARE(rig->sim.presentBadge("12345678").outcome, QString("NON ABILITATO"));
}

void TestLinkE2e::repliesSplitAndLost()
{
    rig->sim.queuePassages(2);
    QSignalSpy spy(&deviceProtocol, &CKiroProtocol::EventsRead);

    // A reply in four writes still raises its signal once.
    rig->sim.setSplitReplies(4);
    deviceProtocol.requestStatus(buffer, 50);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, ReplyTimeoutMs);
    // Waits past the last of the four pieces plus 50 ms, so a second signal raised by a later
    // piece would be seen.
    QTest::qWait(4 * DeviceSimulator::SplitPieceDelayMs + 50);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 2);
    rig->sim.setSplitReplies(1);

    // A lost reply raises nothing; the next request is answered again.
    rig->sim.dropReplies(1);
    deviceProtocol.requestStatus(buffer, 50);
    QTest::qWait(200);
    QCOMPARE(spy.count(), 1);
    deviceProtocol.requestStatus(buffer, 50);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, ReplyTimeoutMs);
    // All three requests reached the simulator; only the reply to the middle one was dropped.
    QCOMPARE(rig->sim.receivedFrames().size(), 3);
}

void TestLinkE2e::clockAndSerialNumber()
{
    QSignalSpy clock(&deviceProtocol, &CKiroProtocol::DateTimeRx);
    const QDateTime now = QDateTime::currentDateTime();
    deviceProtocol.setDateTime(buffer, 100, now.date(), now.time());
    QTRY_COMPARE_WITH_TIMEOUT(clock.count(), 1, ReplyTimeoutMs);
    // The program sets the device one second ahead of its own clock.
    QVERIFY(qAbs(now.addSecs(1).secsTo(deviceProtocol.getDateTime())) <= 2);
    QVERIFY(qAbs(now.addSecs(1).secsTo(rig->sim.clock())) <= 2);

    deviceProtocol.readDateTime(buffer, 100, "", "", "", "", "", "");
    QTRY_COMPARE_WITH_TIMEOUT(clock.count(), 2, ReplyTimeoutMs);

    QSignalSpy sn(&deviceProtocol, &CKiroProtocol::SNreceived);
    deviceProtocol.requestSerialNumber(buffer, 50, "KL2026");
    QTRY_COMPARE_WITH_TIMEOUT(sn.count(), 1, ReplyTimeoutMs);
    QCOMPARE(sn.at(0).at(0).toString(), QString("KL2026"));
    // An empty serial number reads back the one stored before, "KL2026".
    deviceProtocol.requestSerialNumber(buffer, 50, "");
    QTRY_COMPARE_WITH_TIMEOUT(sn.count(), 2, ReplyTimeoutMs);
    QCOMPARE(sn.at(1).at(0).toString(), QString("KL2026"));
}

void TestLinkE2e::imageUpload()
{
    QByteArray image;
    // 100 bytes falling from 255 to 156, so a lost or reordered chunk changes the stored data.
    for (int i = 0; i < 100; ++i)
        image.append(char(255 - i));
    QSignalSpy accepted(&deviceProtocol, &CKiroProtocol::WriteBinaryReceived);
    QSignalSpy stored(&deviceProtocol, &CKiroProtocol::BinaryFrameReceived);
    deviceProtocol.writeBinaryRequest(buffer, 100, "logo.raw", image.size());
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, ReplyTimeoutMs);

    int offset = 0;
    int chunks = 0;
    while (offset < image.size()) {
        // Chunks of at most 58 bytes: 100 bytes go as 58 and then 42.
        const int len = qMin(58, image.size() - offset);
        deviceProtocol.sendBinaryFrame(image.constData() + offset, uchar(len));
        ++chunks;
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), chunks, ReplyTimeoutMs);
        offset += len;
        QCOMPARE(stored.last().at(0).value<char>(), 'G');
        // Each frame's reply carries 'G' and the bytes stored so far: 58, then 100.
        QCOMPARE(stored.last().at(1).value<long>(), long(offset));
    }
    QCOMPARE(rig->sim.imageName(), QString("logo.raw"));
    QCOMPARE(rig->sim.imageData(), image);
}

QTEST_MAIN(TestLinkE2e)
#include "tst_link_e2e.moc"

#else
// The simulator needs POSIX pseudo-terminals.
class TestLinkE2e : public QObject
{
    Q_OBJECT
private slots:
    // Without POSIX pseudo-terminals the whole suite is one skipped test.
    void unavailable() { QSKIP("no pseudo-terminals on this platform"); }
};
QTEST_GUILESS_MAIN(TestLinkE2e)
#include "tst_link_e2e.moc"
#endif
