/*
 * Tests the monitor window that lists passages as they are stored, with each test building a
 * PassageFixture, adding members and events, then reading the monitor's model, table, label and
 * photo. Events go in through dbUpdate and become visible only when slot_EventReceived (or the
 * host's handler on Unix) makes the monitor re-read. Photos are matched to a passage by the
 * member's rfid and checked by sampling one pixel. The Unix-only test drives a DeviceSimulator
 * over a serial link through the global deviceProtocol, so the port is opened before and closed
 * after the monitor's scope.
 */
#include <QtTest>

#include "testselection.h"
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "passages/customsqlmodel.h"
#include "store/dbupdate.h"
#include "passages/entrancedialog.h"
#include "passages/monitordialog.h"
#include "passagefixture.h"
#include "ui_monitordialog.h"

#ifdef Q_OS_UNIX
#include "devicesimulator.h"
#include "store/globaldbupdate.h"
#endif

#include <QApplication>
#include <QHeaderView>
#include <QSqlRecord>
#include <QStyledItemDelegate>

using namespace Passages;

namespace {

// Upper bound for each QTRY wait on the simulator's replies, 3000 ms.
const int ReplyTimeoutMs = 3000;

// Samples only pixel (2, 2), so it expects a photo filled with a single colour; a null pixmap
// never matches, so a missing photo fails instead of being compared as an invalid colour.
bool sameColour(const QPixmap &pixmap, Qt::GlobalColor colour)
{
    return !pixmap.isNull() && pixmap.toImage().pixelColor(2, 2) == QColor(colour);
}

// Closes the next modal manual entry window and tells whether it came.
struct EntranceCloser
{
    bool seen = false;
    // The zero-time timer fires only once an event loop runs, which is the modal dialog's own loop
    // entered by the click; rejecting the dialog lets click() return, and `seen` stays false if no
    // EntranceDialog was the active modal widget.
    void arm()
    {
        QTimer::singleShot(0, [this] {
            auto *dialog = qobject_cast<EntranceDialog *>(QApplication::activeModalWidget());
            seen = dialog != nullptr;
            if (dialog)
                dialog->reject();
        });
    }
};

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT
private slots:
    // Silences the simulator's debug logging so test output stays readable.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("kelo.devsim.debug=false")); }

    void opensWithoutOldEvents_data()
    {
        // Each row gives the progressivo values already in Eventi and the start count the monitor
        // should record: the highest one, or -1 when the table is empty.
        QTest::addColumn<QList<int>>("progressivi");
        QTest::addColumn<int>("start");
        QTest::newRow("five rows") << QList<int>{0, 1, 2, 3, 4} << 4;
        QTest::newRow("after deletions") << QList<int>{0, 3, 5, 7, 9} << 9;
        QTest::newRow("empty table") << QList<int>() << -1;
    }

    void opensWithoutOldEvents()
    {
        QFETCH(QList<int>, progressivi);
        QFETCH(int, start);
        PassageFixture f;
        Member m;
        m.foto = writePhoto("rossi.png", Qt::green);
        QVERIFY(addMember(m));
        for (int p : progressivi) {
            Event e;
            e.dataOra = "2026-03-14 08:00:00";
            e.progressivo = p;
            QVERIFY(addEvent(e));
        }
        MonitorDialog monitor;
        QCOMPARE(MonitorDialog::monitorStartCount, start);
        // Events stored before the window opened are not listed.
        QCOMPARE(monitor.model->rowCount(), 0);
        QCOMPARE(monitor.ui->labelIndex->text(), QString("-"));
        QVERIFY(monitor.ui->piclabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(monitor.model->headerData(3, Qt::Horizontal).toString(), QString("Evento"));
        QCOMPARE(monitor.model->headerData(5, Qt::Horizontal).toString(), QString("Ingressi rimanenti"));
        QVERIFY(monitor.ui->eventTable->isColumnHidden(6));
        QVERIFY(monitor.labelTimer->isActive());
        // The label refreshes at least every 2 s.
        QVERIFY(monitor.labelTimer->interval() <= 2000);

        // the next recorded event, whatever its number, is listed and current
        dbUpdate.addManualEvent("INGRESSO", "5", QDateTime(QDate(2026, 3, 14), QTime(9, 0)));
        // An empty text is enough: the call makes the monitor re-read the table, which must now
        // list the new event as the current row with the member's green photo.
        monitor.slot_EventReceived(QString());
        QCOMPARE(monitor.model->rowCount(), 1);
        QCOMPARE(monitor.ui->eventTable->selectionModel()->currentIndex().row(), 0);
        QVERIFY(sameColour(monitor.ui->piclabel->pixmap(Qt::ReturnByValue), Qt::green));
    }

    void photoLookup_data()
    {
        QTest::addColumn<QString>("code");
        // "unknown" means the fallback unknown.png in the current directory; "" means an empty
        // path.
        QTest::addColumn<QString>("expected");   // "unknown", "" or the photo's name
        QTest::newRow("same number") << "42" << "verdi.png";
        QTest::newRow("leading zeros") << "0042" << "verdi.png";
        // 4294967338 is 2^32 + 42, so it must find the second member stored with that full value,
        // not the first with rfid 42.
        QTest::newRow("beyond 32 bits") << "4294967338" << "blu.png";
        QTest::newRow("nobody") << "43" << "unknown";
        QTest::newRow("zero") << "0" << "unknown";
        QTest::newRow("empty") << "" << "";
    }

    void photoLookup()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        PassageFixture f;
        Member m;
        m.rfid = 42;
        m.foto = "foto\\verdi.png";
        QVERIFY(addMember(m));
        // A second member needs its own id.
        m.id = 6;
        m.rfid = 4294967338LL; // 42 in the low 32 bits
        m.foto = "foto\\blu.png";
        QVERIFY(addMember(m));
        // The stored path comes back as stored, backslashes included.
        const QString path = MonitorDialog::photoPathForRfid(code);
        if (expected == "unknown")
            QCOMPARE(path, QDir::currentPath() + "/unknown.png");
        else if (expected.isEmpty())
            QVERIFY(path.isEmpty());
        else
            QCOMPARE(path, "foto\\" + expected);
    }

    // A photo stored the Windows way is shown; another row shows its own.
    void photoOfCurrentRow()
    {
        PassageFixture f;
        // The photos are written under foto, which must exist first.
        QDir().mkdir("foto");
        Member m;
        m.rfid = 42;
        // Backslashes in the stored path check that a path stored the Windows way still loads on
        // this platform.
        m.foto = writePhoto("foto/verdi.png", Qt::red).replace('/', '\\');
        QVERIFY(addMember(m));
        m.id = 6;
        m.rfid = 77;
        m.foto = writePhoto("foto/blu.png", Qt::blue);
        QVERIFY(addMember(m));
        MonitorDialog monitor;
        dbUpdate.addManualEvent("INGRESSO", "5", QDateTime(QDate(2026, 3, 14), QTime(9, 0)));
        dbUpdate.addManualEvent("INGRESSO", "6", QDateTime(QDate(2026, 3, 14), QTime(9, 1)));
        monitor.slot_EventReceived(QString());
        QCOMPARE(monitor.model->rowCount(), 2);
        // Blue means the newer passage, row 1, is current after the re-read.
        QVERIFY(sameColour(monitor.ui->piclabel->pixmap(Qt::ReturnByValue), Qt::blue));
        monitor.ui->eventTable->selectRow(0);
        // Row 0 is the passage of the member with rfid 42, so selecting it shows the red photo.
        QVERIFY(sameColour(monitor.ui->piclabel->pixmap(Qt::ReturnByValue), Qt::red));
        // a header click keeps the query's order
        monitor.ui->eventTable->horizontalHeader()->sectionClicked(1);
        QCOMPARE(monitor.model->record(0).value("rfid").toInt(), 42);
    }

#ifdef Q_OS_UNIX
    // The device holds a passage of a member with a photo. The host polls,
    // reads the event, stores and confirms it; the monitor, connected after
    // the host, shows the stored row with the member's names and photo.
    void livePassageFromDevice()
    {
        PassageFixture f;
        DeviceSimulator sim;
        const QString link = f.dir.filePath("ttyKelo");
        // The simulator serves a serial link at a path inside the fixture's directory, and
        // Port/Name points the protocol at it.
        QVERIFY2(sim.open(link), qPrintable(sim.errorString()));
        setSetting("Port/Name", link);
        QVERIFY(deviceProtocol.openPort());

        QVERIFY(addMemberWithFiveOtherPassages());

        // the host's handler comes first, as the main window's does
        char buffer[50];
        // Connected before the monitor exists, so Qt calls this handler first and the event is
        // stored and confirmed before the monitor re-reads.
        QMetaObject::Connection host = connect(&deviceProtocol, &CKiroProtocol::EventReceived, this,
                                               [&buffer](const QString &text) {
                                                   dbUpdate.parseDeviceEvent(text);
                                                   deviceProtocol.confirmEvent(buffer, sizeof buffer);
                                               });
        {
            MonitorDialog monitor;
            QCOMPARE(monitor.model->rowCount(), 0);

            sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 14), QTime(9, 30, 0)));
            deviceProtocol.requestStatus(buffer, sizeof buffer);
            // The status reply reports the one queued passage.
            QTRY_COMPARE_WITH_TIMEOUT(deviceProtocol.eventCount, 1, ReplyTimeoutMs);
            // Called directly instead of waiting for the label timer.
            monitor.sendRS();   // the label timer's tick
            QCOMPARE(monitor.ui->labelIndex->text(), QString("Eventi memorizzati sul dispositivo: 1"));

            deviceProtocol.readEvent(buffer, sizeof buffer);
            QTRY_COMPARE_WITH_TIMEOUT(monitor.model->rowCount(), 1, ReplyTimeoutMs);
            const QSqlRecord row = monitor.model->record(0);
            QCOMPARE(row.value("Nome").toString(), QString("Mario"));
            QCOMPARE(row.value("Cognome").toString(), QString("Rossi"));
            QCOMPARE(row.value("esito").toString(), QString("INGRESSO"));
            QCOMPARE(monitor.ui->eventTable->selectionModel()->selectedRows().size(), 1);
            QCOMPARE(monitor.ui->eventTable->selectionModel()->selectedRows().first().row(), 0);
            QVERIFY(sameColour(monitor.ui->piclabel->pixmap(Qt::ReturnByValue), Qt::green));
            // The simulator drops the passage once the host confirms it; a "CR" frame among those
            // received shows the confirmation went out.
            QTRY_VERIFY_WITH_TIMEOUT(sim.passages().isEmpty(), ReplyTimeoutMs);
            bool confirmed = false;
            for (const DeviceSimulator::Frame &frame : sim.receivedFrames())
                confirmed = confirmed || frame.letters == "CR";
            QVERIFY(confirmed);

            // "Apri": "OP" with 1 goes out, then the manual entry window opens
            sim.clearReceivedFrames();
            EntranceCloser closer;
            closer.arm();
            // Blocks in the modal manual entry window until the armed closer rejects it.
            monitor.ui->OpenButton->click();
            QVERIFY(closer.seen);
            QTRY_VERIFY_WITH_TIMEOUT(!sim.receivedFrames().isEmpty(), ReplyTimeoutMs);
            const DeviceSimulator::Frame open = sim.receivedFrames().first();
            QCOMPARE(open.letters, QByteArray("OP"));
            QCOMPARE(open.fields, QList<QByteArray>{"1"});
            QVERIFY(open.valid);
        }
        // The handler captures the stack buffer and deviceProtocol is global, so both the
        // connection and the port must end with this test.
        disconnect(host);
        deviceProtocol.closePort();
    }
#endif

    // "Registra" without registering still re-reads the table.
    void registerRefreshes()
    {
        PassageFixture f;
        Member m;
        QVERIFY(addMember(m));
        MonitorDialog monitor;
        dbUpdate.addManualEvent("INGRESSO", "5", QDateTime(QDate(2026, 3, 14), QTime(9, 0)));
        EntranceCloser closer;
        closer.arm();
        // The closer rejects the window without registering, yet the row added before the click
        // must be listed.
        monitor.ui->RegisterButton->click();
        QVERIFY(closer.seen);
        QCOMPARE(monitor.model->rowCount(), 1);
    }
    // The time of a passage is shown to the second, day first, whatever the
    // locale of the computer: an Italian locale's short format would drop
    // the seconds and two digits of the year.
    void timeShownToTheSecond_data() { addLocaleRows(); }

    void timeShownToTheSecond()
    {
        QFETCH(QString, localeName);
        // Each row runs with a different default locale, and the text must not change.
        DefaultLocale locale(localeName);
        PassageFixture f;
        Member m;
        QVERIFY(addMember(m));
        MonitorDialog monitor;
        dbUpdate.addManualEvent("INGRESSO", "5", QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7)));
        monitor.slot_EventReceived(QString());
        QCOMPARE(monitor.model->rowCount(), 1);
        // 4 March 2026 at 09:05:07 shows day first with four-digit year and seconds.
        QCOMPARE(shownText(monitor.ui->eventTable, 0, 0), QString("04/03/2026 09:05:07"));
    }
    // A portrait photo keeps its proportions in the square box: it is
    // centred on a transparent square instead of being stretched.
    void portraitPhotoKeepsItsShape()
    {
        PassageFixture f;
        // A 4×8 portrait in an 8×8 box is centred, so columns 2 to 5 are red and the two columns
        // on each side stay transparent; x=0 and x=7 check both margins.
        QImage portrait(4, 8, QImage::Format_RGB32);
        portrait.fill(Qt::red);
        QVERIFY(portrait.save("alto.png", "PNG"));
        Member m;
        m.foto = QDir::current().filePath("alto.png");
        QVERIFY(addMember(m));
        MonitorDialog monitor;
        dbUpdate.addManualEvent("INGRESSO", "5", QDateTime(QDate(2026, 3, 14), QTime(9, 0)));
        monitor.slot_EventReceived(QString());
        const QImage shown = monitor.ui->piclabel->pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(shown.size(), QSize(8, 8));
        QCOMPARE(shown.pixelColor(4, 4), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(0, 4).alpha(), 0);
        QCOMPARE(shown.pixelColor(7, 4).alpha(), 0);
    }
};

// Runs this class's slots through qExecSelected with the command-line arguments and returns its
// result.
int runMonitorTests(int argc, char **argv)
{
    TestMonitor t;
    return qExecSelected(&t, argc, argv);
}

#include "tst_monitor.moc"
