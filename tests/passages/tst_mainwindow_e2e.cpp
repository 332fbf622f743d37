// The passage windows opened from the main window, against the device
// simulator: the main window polls, downloads, stores and confirms; the
// monitor and the manual entry work beside it as they do in the program.

#include <QtTest>

#ifdef Q_OS_UNIX
#include "testselection.h"
#include "device/ckiroprotocol.h"
#include "passages/customsqlmodel.h"
#include "store/dbupdate.h"
#include "devicesimulator.h"
#include "passages/entrancedialog.h"
#include "shell/mainwindow.h"
#include "passages/monitordialog.h"
#include "passagefixture.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "ui/globallinklost.h"
#include "ui/globalpollingsuspended.h"
#include "store/globaldbupdate.h"
#include "ui_entrancedialog.h"
#include "ui_mainwindow.h"
#include "ui_monitordialog.h"

#include <QApplication>
#include <QSettings>
#include <QSqlRecord>
#include <QTimer>
#include <functional>

using namespace Passages;

namespace {

// Upper bound in milliseconds for each wait on serial frames or model rows; the QTRY macros poll
// until the condition holds or this time runs out.
const int WireTimeoutMs = 5000;

// A working directory with both databases, the simulator on a
// pseudo-terminal named in "Port/Name", and message boxes recorded.
struct Rig
{
    TempWorkDir dir;
    // Records the texts of message boxes and can be given an answer in advance, so a question from
    // the program returns without user input.
    MessageRecorder boxes;
    DeviceSimulator sim;
    // Set true only as the constructor's last step; every early return leaves it false, and each
    // test checks it right after building the rig.
    bool ok = false;

    // Closes the port first, so the main window built afterwards opens the new link. The databases
    // are filled inside their own scope, so the TestDatabases object is destroyed before the
    // program opens the files. A failing QVERIFY inside `fill` only returns from the lambda, but
    // the test is still marked failed.
    explicit Rig(const std::function<void()> &fill)
    {
        deviceProtocol.closePort();
        {
            TestDatabases dbs;
            if (!dbs.isValid())
                return;
            fill();
        }
        const QString link = dir.filePath("ttyKelo");
        if (!sim.open(link))
            return;
        // The port settings are written and synced to the program's settings file before dbUpdate
        // reloads them, so the program reads the simulator's link and not an older value.
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        s.setValue("Port/Name", link);
        s.setValue("Port/Baud", 9600);
        s.setValue("Port/DataBits", 8);
        s.setValue("Port/StopBits", 1);
        s.sync();
        dbUpdate.loadSettings();
        ok = true;
    }
    // The port is closed in the body, which runs before the members are destroyed, so it closes
    // while the simulator is still open.
    ~Rig() { deviceProtocol.closePort(); }

    // Keeps the simulator's order of arrival, so last() is the most recent frame with those
    // letters.
    QList<DeviceSimulator::Frame> frames(const QByteArray &letters) const
    {
        QList<DeviceSimulator::Frame> found;
        for (const DeviceSimulator::Frame &f : sim.receivedFrames())
            if (f.letters == letters)
                found << f;
        return found;
    }
};

// Runs `drive` inside the next modal window of type T, then closes it.
template<typename T>
void insideNextModal(const std::function<void(T *)> &drive, bool *seen = nullptr)
{
    // A zero-delay timer fires only once an event loop runs, which here is the modal loop the
    // caller starts next. It must therefore be scheduled before the call that opens the window. If
    // no window of type T is active, `seen` becomes false and nothing is closed.
    QTimer::singleShot(0, [drive, seen] {
        T *window = qobject_cast<T *>(QApplication::activeModalWidget());
        if (seen)
            *seen = window != nullptr;
        if (!window)
            return;
        drive(window);
        window->close();
    });
}

bool sameColour(const QPixmap &pixmap, Qt::GlobalColor colour)
{
    // Samples the pixel at (2, 2); a null pixmap never matches.
    return !pixmap.isNull() && pixmap.toImage().pixelColor(2, 2) == QColor(colour);
}

// Rows of a database file through a connection of the test's own, beside
// the program's connections.
QList<QVariantMap> fileRows(const QString &file, const QString &sql)
{
    const QString name = QStringLiteral("e2e-reader");
    QList<QVariantMap> result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(QDir::current().filePath(file));
        result = Passages::rows(db, sql);
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

Member memberWithEntries(int tokens)
{
    Member m;
    m.tipo = 1;
    m.tokens = tokens;
    return m;
}

} // namespace

class TestMainWindowPassages : public QObject
{
    Q_OBJECT
private slots:
    // Resets the global link-lost and polling-suspended flags before each test function, so state
    // left by one case cannot affect the next.
    void init()
    {
        linkLost = false;
        pollingSuspended = false;
    }

    void monitorFromMainWindow()
    {
        QString photo;
        Rig rig([&photo] { QVERIFY(addMemberWithFiveOtherPassages(&photo)); });
        QVERIFY(rig.ok);
        MainWindow w;
        QVERIFY(w.databasesReady());
        QVERIFY(w.ui->MonitorButton->isEnabled());

        // The polling interval is read while the monitor is open and compared only after it
        // closes, together with the restored normal interval.
        int pollWhileOpen = 0;
        bool seen = false;
        insideNextModal<MonitorDialog>([&](MonitorDialog *monitor) {
            pollWhileOpen = w.pollTimer->interval();
            QCOMPARE(monitor->model->rowCount(), 0);

            // Clearing first means the later count of "CR" frames covers only the confirmation for
            // this passage.
            rig.sim.clearReceivedFrames();
            // (a moment no other case uses: a repeat of the last event is dropped)
            rig.sim.queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 15), QTime(7, 45)));
            // Polls at once instead of waiting for the poll timer.
            w.sendRS();
            QTRY_COMPARE_WITH_TIMEOUT(monitor->model->rowCount(), 1, WireTimeoutMs);
            const QSqlRecord row = monitor->model->record(0);
            QCOMPARE(row.value("Nome").toString(), QString("Mario"));
            QCOMPARE(row.value("Cognome").toString(), QString("Rossi"));
            QCOMPARE(monitor->ui->eventTable->selectionModel()->selectedRows().size(), 1);
            QVERIFY(sameColour(monitor->ui->piclabel->pixmap(Qt::ReturnByValue), Qt::green));
            QTRY_COMPARE_WITH_TIMEOUT(rig.frames("CR").size(), 1, WireTimeoutMs);

            // the device's count as of the last poll, shown within one tick
            QVERIFY(monitor->labelTimer->isActive());
            // An interval of at most 2000 ms with a 2500 ms wait checks that the label is
            // refreshed within one tick.
            QVERIFY(monitor->labelTimer->interval() <= 2000);
            QTRY_COMPARE_WITH_TIMEOUT(monitor->ui->labelIndex->text(),
                                      QString("Eventi memorizzati sul dispositivo: 1"), 2500);

            // "Apri": "OP" 1 on the wire and the manual entry window
            rig.sim.clearReceivedFrames();
            bool entrance = false;
            // Scheduled inside the monitor's own modal loop, before the click that opens the
            // manual entry window; the empty drive just closes that window again.
            insideNextModal<EntranceDialog>([](EntranceDialog *) {}, &entrance);
            monitor->ui->OpenButton->click();
            QVERIFY(entrance);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.frames("OP").isEmpty(), WireTimeoutMs);
            QCOMPARE(rig.frames("OP").first().fields, QList<QByteArray>{"1"});
        }, &seen);
        // Blocks in the monitor's modal loop, where the scheduled lambda runs.
        w.monitor();
        QVERIFY(seen);
        QCOMPARE(pollWhileOpen, int(MainWindow::PollMonitorIntervalMs));
        QCOMPARE(w.pollTimer->interval(), int(MainWindow::PollIntervalMs));
        QVERIFY(w.pollTimer->isActive());
    }

    void manualEntryReachesDevice_data()
    {
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("tokensText");
        QTest::addColumn<int>("attivo");
        QTest::addColumn<QByteArrayList>("usRecord");   // number, activity, message of the last "US"; empty: none sent
        // A preset answer of 0 means no answer is given. With three entries the stored Tokens text
        // is "2"; with none left, answering Yes still stores a row but with "-", sets Attivo to 0
        // and sends activity "0".
        QTest::newRow("three entries") << 3 << 0 << 1 << "2" << 1 << QByteArrayList{"5", "1", "3"};
        QTest::newRow("none left, No") << 0 << int(QMessageBox::No) << 0 << "" << 1 << QByteArrayList();
        QTest::newRow("none left, Yes") << 0 << int(QMessageBox::Yes) << 1 << "-" << 0
                                        << QByteArrayList{"5", "0", "0"};
    }

    void manualEntryReachesDevice()
    {
        QFETCH(int, tokens);
        QFETCH(int, answer);
        QFETCH(int, rows);
        QFETCH(QString, tokensText);
        QFETCH(int, attivo);
        QFETCH(QByteArrayList, usRecord);
        Rig rig([tokens] { QVERIFY(addMember(memberWithEntries(tokens))); });
        QVERIFY(rig.ok);
        MainWindow w;
        QVERIFY(w.databasesReady());
        rig.sim.clearReceivedFrames();
        // Cleared before the answer is preset, so only messages from this registration are
        // checked.
        rig.boxes.clear();
        if (answer)
            rig.boxes.answer(QMessageBox::StandardButton(answer));

        bool seen = false;
        insideNextModal<EntranceDialog>([](EntranceDialog *d) { d->ui->RegisterButton->click(); }, &seen);
        w.Register();
        QVERIFY(seen);

        // The success message must appear exactly when a row is expected.
        QCOMPARE(rig.boxes.texts().contains("Registrazione effettuata"), rows == 1);
        const auto stored = fileRows("eventsDb.db3", "SELECT esito, Tokens FROM Eventi");
        QCOMPARE(stored.size(), rows);
        if (rows) {
            QCOMPARE(stored.first().value("esito").toString(), QString("INGRESSO MANUALE"));
            QCOMPARE(stored.first().value("Tokens").toString(), tokensText);
        }
        QCOMPARE(fileRows("peopleDb.db3", "SELECT Attivo FROM Persone").first().value("Attivo").toInt(), attivo);
        if (usRecord.isEmpty()) {
            // A short wait gives any "US" frame time to arrive before its absence is asserted.
            QTest::qWait(200);
            QVERIFY(rig.frames("US").isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!rig.frames("US").isEmpty(), WireTimeoutMs);
            // the member's whole stored record, its badge included
            QCOMPARE(rig.frames("US").last().fields.mid(2, 3), usRecord);
            QCOMPARE(rig.frames("US").last().fields.value(0), QByteArray("123456"));
        }
    }
};

// Runs the test functions picked out by the command line on this object.
int runMainWindowTests(int argc, char **argv)
{
    TestMainWindowPassages t;
    return qExecSelected(&t, argc, argv);
}

#include "tst_mainwindow_e2e.moc"

#else
// Without Unix support the tests are not run, and the function returns 0.
int runMainWindowTests(int, char **)
{
    return 0;
}
#endif
