// The device clock window: its own protocol object on its own port, the
// two displays and the set command.
#include <QtTest>

#include <QPushButton>
#include <QSerialPort>
#include <QSettings>

#include "base/appclock.h"
#include "device/ckiroprotocol.h"
#include "config/datehourdialog.h"
#include "devicesimulator.h"
#include "serialline.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "device/globalclockprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "testsupport.h"

namespace {

bool clockOpen() { return clockProtocol.serialPort()->isOpen(); }

// Fixes the program's clock for the life of the object.
struct FixedClock {
    explicit FixedClock(const QDateTime &when) { AppClock::setSource([when] { return when; }); }
    ~FixedClock() { AppClock::setSource({}); }
};

// The device port on one simulator; the clock window's port, named by the
// settings when it opens, on a second one.
struct Bench {
    TempWorkDir wd;
    MessageRecorder boxes;
    DeviceSimulator device;
    DeviceSimulator clock;

    bool ready = false; // both simulators' lines are there (pseudo-terminals)

    Bench()
    {
        ready = device.open(wd.filePath("ttyDEVICE")) && clock.open(wd.filePath("ttyCLOCK"));
        storeSerialLine(device.linkPath());
        deviceProtocol.openPort();
        storeSerialLine(clock.linkPath());
    }
    ~Bench()
    {
        deviceProtocol.closePort();
        clockProtocol.closePort();
    }
};

} // namespace

#define BENCH(name)                                   \
    Bench name;                                       \
    if (!name.ready)                                  \
        QSKIP("needs pseudo-terminals for the simulators")

class TestDeviceClock : public QObject
{
    Q_OBJECT

private slots:
    void showsTheDeviceClock()
    {
        BENCH(bench);
        {
            DateHourDialog dialog;
            QVERIFY(clockOpen());
            // Asked at once on opening, with six empty fields.
            QTRY_COMPARE(bench.clock.receivedFrames("DT").size(), 1);
            QCOMPARE(bench.clock.receivedFrames("DT").first().fields,
                     QList<QByteArray>({"", "", "", "", "", ""}));
            // The computer display is empty until the display timer ticks.
            QCOMPARE(dialog.computerTimeText(), QString());

            // The device clock at 23:59:58 on 7 June 2026. The simulator's
            // clock runs on, so the query is repeated until one answer
            // leaves the device within that same second.
            bool seen = false;
            for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
                QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 100, 2000);
                bench.clock.setClock(QDateTime(QDate(2026, 6, 7), QTime(23, 59, 58)));
                bench.clock.clearSentReplies();
                dialog.askTime();
                QTRY_VERIFY(!bench.clock.sentReplies().isEmpty());
                const QList<QByteArray> parts = bench.clock.sentReplies().first().split(DeviceSimulator::ETB);
                QVERIFY(parts.size() > 7);
                const QString second = QString::fromLatin1(parts.at(7));
                QTRY_COMPARE(dialog.deviceTimeText(), QString("23:59:%1 07-06-2026").arg(second));
                seen = second == "58";
            }
            QVERIFY(seen);
            QCOMPARE(dialog.deviceTimeText(), QString("23:59:58 07-06-2026"));
        }
        QVERIFY(!clockOpen());
        // Nothing of it went to the device port.
        QVERIFY(bench.device.receivedFrames().isEmpty());
        QVERIFY(bench.boxes.boxes.isEmpty());
    }

    void showsTheComputerClock()
    {
        BENCH(bench);
        FixedClock now(QDateTime(QDate(2027, 2, 1), QTime(9, 3, 7)));
        DateHourDialog dialog;
        dialog.showTime();
        QCOMPARE(dialog.computerTimeText(), QString("09:03:07 01-02-2027"));
        QCOMPARE(dialog.computerTimeText().size(), 19);
    }

    void timersRunAtTheirIntervals()
    {
        BENCH(bench);
        DateHourDialog dialog;
        QList<int> intervals;
        for (QTimer *timer : dialog.findChildren<QTimer *>())
            if (timer->isActive() && timer->parent() == &dialog)
                intervals << timer->interval();
        std::sort(intervals.begin(), intervals.end());
        QCOMPARE(intervals, QList<int>({DateHourDialog::DisplayIntervalMs, DateHourDialog::QueryIntervalMs}));
    }

    // "Imposta" sets the device to the computer's date, day of the week and
    // time, the second one ahead; each press sends the time of the moment.
    void setSendsTheComputerTime()
    {
        BENCH(bench);
        DateHourDialog dialog;
        QTRY_COMPARE(bench.clock.receivedFrames("DT").size(), 1);
        {
            FixedClock now(QDateTime(QDate(2026, 6, 7), QTime(10, 20, 30))); // a Sunday
            dialog.findChild<QPushButton *>("setButton")->click();
            QTRY_COMPARE(bench.clock.receivedFrames("DT").size(), 2);
        }
        {
            FixedClock now(QDateTime(QDate(2026, 12, 14), QTime(8, 5, 30))); // a Monday
            dialog.set();
            QTRY_COMPARE(bench.clock.receivedFrames("DT").size(), 3);
        }
        const QList<DeviceSimulator::Frame> sets = bench.clock.receivedFrames("DT");
        QCOMPARE(sets.at(1).fields, QList<QByteArray>({"2026", "06", "07", "07", "10", "20", "31"}));
        QCOMPARE(sets.at(2).fields, QList<QByteArray>({"2026", "12", "14", "01", "08", "05", "31"}));
        QVERIFY(sets.at(1).valid && sets.at(2).valid);
        // Set by hand counts as the last setting: the program's own setting
        // waits its 8 hours from the last press.
        QCOMPARE(QSettings(SettingsFile::path(), QSettings::IniFormat).value("Monitor/clockSet").toString(),
                 QDateTime(QDate(2026, 12, 14), QTime(8, 5, 30)).toUTC().toString(Qt::ISODate));
        // The device's answer to the set shows its new time.
        QTRY_VERIFY(dialog.deviceTimeText().endsWith("14-12-2026"));
    }

    void rsButtonSendsAStatusRequest()
    {
        BENCH(bench);
        DateHourDialog dialog;
        dialog.findChild<QPushButton *>("rsButton")->click();
        QTRY_COMPARE(bench.clock.receivedFrames("RS").size(), 1);
    }

    void portThatCannotOpenIsQuiet()
    {
        BENCH(bench);
        storeSerialLine(bench.wd.filePath("ttyNONE"));
        DateHourDialog dialog;
        QVERIFY(!clockOpen());
        dialog.askTime();
        dialog.set();
        dialog.showTime();
        QTest::qWait(100);
        QCOMPARE(dialog.deviceTimeText(), QString());
        QCOMPARE(dialog.computerTimeText().size(), 19);
        QVERIFY(bench.boxes.boxes.isEmpty());
        QVERIFY(bench.clock.receivedFrames().isEmpty());
        QVERIFY(bench.device.receivedFrames().isEmpty());
        // nothing was set: the program's own setting is not put off
        QVERIFY(!QSettings(SettingsFile::path(), QSettings::IniFormat).contains("Monitor/clockSet"));
    }
};

QTEST_MAIN(TestDeviceClock)
#include "tst_deviceclock.moc"
