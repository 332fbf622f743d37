// The service window against the device simulator: format, erase, serial
// number, the key table and the firmware programmer.
#include <QtTest>

#include "sync/membersender.h"
#include "testdatabases.h"
#include "store/globalpeopledb.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "device/ckiroprotocol.h"
#include "devicesimulator.h"
#include "ui/filedialogs.h"
#include "base/processlauncher.h"
#include "ui/rfiddialog.h"
#include "serialline.h"
#include "device/serialport.h"
#include "config/servicedialog.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "testsupport.h"
#include "unansweredboxes.h"
#include "store/syncstore.h"

namespace {

// The exact text that the success box must carry after a device command is acknowledged.
const char *const Executed = "Le informazioni sono state salvate sul dispositivo di accesso";

// Reads the state of the global deviceProtocol, which every test and every dialog share.
bool deviceOpen() { return deviceProtocol.serialPort()->isOpen(); }

// A working directory with a simulator on the port that deviceProtocol
// opens, and every message box recorded.
struct Bench {
    // Members are built in declaration order, so the directory exists before the simulator opens
    // its link in it. They are destroyed in reverse order, after the destructor body has already
    // closed the port.
    TempWorkDir wd;
    DeviceSimulator sim;
    MessageRecorder boxes;
    QString link;
    bool ready = false; // the simulator's line is there (pseudo-terminals)

    // ready is false when the simulator cannot open the link; BENCH then skips the test.
    Bench()
    {
        link = wd.filePath("ttyKELO");
        ready = sim.open(link);
        if (!ready)
            qWarning() << "simulator:" << sim.errorString();
        // The link is stored as the serial line before the global protocol is closed and reopened.
        // A port left open by an earlier test is dropped, and the reopen reads the new line.
        storeSerialLine(link);
        deviceProtocol.closePort();
        if (!deviceProtocol.openPort())
            qWarning() << "device port:" << deviceProtocol.serialPort()->errorText;
    }
    // The port is closed before the simulator and the directory go away, so the shared protocol
    // holds no handle on a vanished link.
    ~Bench() { deviceProtocol.closePort(); }
};

// Members 0 to count - 1 in the register, marked synchronised, and the same
// on the device.
void synchronisedMembers(DeviceSimulator &sim, int count)
{
    // For example, count 3 gives ids 0, 1 and 2 with codes "101", "102" and "103", marked
    // synchronised in the register and stored with the same codes on the simulator, so register
    // and device agree.
    for (int id = 0; id < count; ++id) {
        QVERIFY(TestSql::exec(peopleDb,
                              "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id, Attivo,"
                              " SuperUtente, Duplicato, Sincronizzato)"
                              " VALUES ('Mario', 'Rossi', '2026-01-01', ?, ?, 1, 0, 0, 1)",
                              {QString::number(101 + id), id}));
        sim.storeMember({QString::number(id), QString::number(101 + id), "Mario Rossi", 1, 0});
    }
}

int pendingMembers()
{
    // Starts at -1, so a count that pendingCount does not write reads as -1 and never as zero
    // pending.
    int count = -1;
    SyncStore::pendingCount(&count);
    return count;
}

// Answers the next badge dialog with code, as a reader or the operator
// would, and closes it.
void answerBadgeDialog(const QString &code)
{
    // The badge dialog opens modally only after the click, inside its own event loop, so a timer
    // polling every 10 ms waits for it. The timer has no parent and removes itself with
    // deleteLater once it has answered.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, code] {
        auto *dialog = qobject_cast<RfidDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->findChild<QLineEdit *>("rfidEdit")->setText(code);
        dialog->close();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

void createKeysTable(bool withTable = true)
{
    // Reuses the default connection when a previous step added it, and otherwise adds an SQLite
    // one. The file name is relative, so the database lies in the current temporary directory.
    QSqlDatabase db = QSqlDatabase::contains(QSqlDatabase::defaultConnection)
                          ? QSqlDatabase::database(QSqlDatabase::defaultConnection, false)
                          : QSqlDatabase::addDatabase("QSQLITE");
    db.setDatabaseName("peopleDb.db3");
    QVERIFY(db.open());
    // withTable set to false leaves a database without the keys table, for the test of the error
    // path.
    if (withTable)
        QVERIFY(QSqlQuery(db).exec("CREATE TABLE keys (rfid INTEGER)"));
    // Closed again, so the dialog opens the connection itself; the key tests then check that it is
    // closed after each entry.
    db.close();
}

QList<int> storedKeys()
{
    QList<int> keys;
    QSqlDatabase db = QSqlDatabase::database();
    {
        // The query lives in an inner scope so it is destroyed before the connection closes.
        // Ordering by rowid gives insertion order.
        QSqlQuery query("SELECT rfid FROM keys ORDER BY rowid", db);
        while (query.next())
            keys << query.value(0).toInt();
    }
    db.close();
    return keys;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened, for example before prog.bat has been
    // written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stand-in programmer: records each argument on a line of its own.
void installStandInProgrammer(const QString &dir)
{
    QDir().mkpath(dir);
    QFile script(dir + "/avrdude");
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script prints each argument on its own line into args.tmp and then renames it to
    // args.txt. A test waiting for args.txt to exist therefore never reads a half-written list.
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                 "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    script.close();
    // The script is made executable, so both the real shell launch and the PATH lookup can run it.
    script.setPermissions(script.permissions() | QFile::ExeOwner | QFile::ExeUser);
    QFile conf(dir + "/avrdude.conf");
    // Only creates an empty file; the file is closed when conf is destroyed. Whether this file
    // sits in the programmer folder decides whether a -C option appears in the command line.
    QVERIFY(conf.open(QIODevice::WriteOnly));
}

// Records launches instead of starting anything.
struct LaunchRecorder {
    QList<ProcessLauncher::Request> requests;
    bool result = true;
    ProcessLauncher::Handler previous;
    LaunchRecorder()
    {
        // The lambda captures this, so the recorder must outlive every launch made while it is
        // installed. Setting result to false makes each launch report failure.
        previous = ProcessLauncher::setHandler([this](const ProcessLauncher::Request &r) {
            requests << r;
            return result;
        });
    }
    // Puts back the handler that was in place before, so later tests launch as before.
    ~LaunchRecorder() { ProcessLauncher::setHandler(previous); }
};

} // namespace

// The tests that talk to the simulator need a pseudo-terminal.
#define BENCH(name)                                   \
    Bench name;                                       \
    if (!name.ready)                                  \
        QSKIP("needs a pseudo-terminal for the simulator")

class TestServiceDialog : public QObject
{
    Q_OBJECT

private slots:
    // Registers the kelo resources once, before any dialog is built.
    void initTestCase() { Q_INIT_RESOURCE(kelo); }

    void deviceCommandsNeedYes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("letters");
        QTest::addColumn<bool>("yes");
        // Each button is paired with the letters of the frame it must send, once answered Yes and
        // once No.
        QTest::newRow("Format EE") << "EEformatButton" << QByteArray("EE") << true;
        QTest::newRow("Format EE refused") << "EEformatButton" << QByteArray("EE") << false;
        QTest::newRow("DB Erase") << "DBErasetButton" << QByteArray("RD") << true;
        QTest::newRow("DB Erase refused") << "DBErasetButton" << QByteArray("RD") << false;
    }
    void deviceCommandsNeedYes()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, letters);
        QFETCH(bool, yes);
        BENCH(bench);
        QVERIFY(deviceOpen());
        ServiceDialog dialog;
        // The answer is set before the click, because the question box appears during the click
        // itself.
        bench.boxes.answer(yes ? QMessageBox::Yes : QMessageBox::No);
        dialog.findChild<QPushButton *>(button)->click();

        QCOMPARE(bench.boxes.boxes.size(), 1);
        const MessageBox::Request question = bench.boxes.boxes.first();
        QCOMPARE(question.title, QString("Attenzione"));
        QVERIFY(question.text.endsWith("Si vuole procedere?"));
        QCOMPARE(question.defaultButton, QMessageBox::No);
        if (!yes) {
            // A short wait gives a frame sent despite the No time to arrive, so the empty list
            // proves nothing was sent.
            QTest::qWait(200);
            QVERIFY(bench.sim.receivedFrames().isEmpty());
            return;
        }
        // The second box appears only once the device has answered, hence the retrying compare.
        QTRY_COMPARE(bench.boxes.boxes.size(), 2);
        QCOMPARE(bench.sim.receivedFrames(letters).size(), 1);
        QVERIFY(bench.sim.receivedFrames(letters).first().valid);
        QCOMPARE(bench.boxes.boxes.at(1).title, QString("Comando eseguito"));
        QCOMPARE(bench.boxes.boxes.at(1).text, QString(Executed));
        QCOMPARE(bench.boxes.boxes.at(1).icon, MessageBox::Information);
    }

    // Once the device acknowledged the erase of its members (or the format
    // that takes them with it), nobody in the register counts as
    // synchronised: every member goes to the device again.
    void eraseLeavesEveryMemberPending_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("DB Erase") << "DBErasetButton";
        QTest::newRow("Format EE") << "EEformatButton";
    }
    void eraseLeavesEveryMemberPending()
    {
        QFETCH(QString, button);
        BENCH(bench);
        QVERIFY(deviceOpen());
        {
            TestDatabases databases;
            for (int id = 0; id < 2; ++id) {
                QVERIFY(TestSql::exec(peopleDb,
                                      "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id, Attivo,"
                                      " SuperUtente, Duplicato, Sincronizzato)"
                                      " VALUES ('Mario', 'Rossi', '2026-01-01', ?, ?, 1, 0, 0, 1)",
                                      {QString::number(101 + id), id}));
                bench.sim.storeMember({QString::number(id), QString::number(101 + id), "Mario Rossi", 1, 0});
            }
            // the program's sender is there from the start, as in the program
            MemberSender::instance();
            // the device does not answer the records that follow: what
            // counts is the register at the erase's acknowledgement
            int synchronisedAtTheAnswer = -1;
            // The simulator is the connection's context object. The lambda counts synchronised
            // rows at the moment of acknowledgement, using the first row's column "n", and then
            // silences the simulator.
            QObject::connect(&deviceProtocol, &CKiroProtocol::ServiceCommandExecuted, &bench.sim, [&] {
                synchronisedAtTheAnswer =
                    TestSql::rows(peopleDb, "SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato = 1")
                        .value(0)
                        .value("n")
                        .toInt();
                bench.sim.setSilent(true);
            });
            ServiceDialog dialog;
            bench.boxes.answer(QMessageBox::Yes);
            dialog.findChild<QPushButton *>(button)->click();
            QTRY_COMPARE(bench.boxes.boxes.size(), 2);
            QCOMPARE(bench.boxes.boxes.at(1).title, QString("Comando eseguito"));
            QVERIFY(bench.sim.members().isEmpty());
            // Zero at the acknowledgement means the register was cleared before the signal, while
            // both members had been marked synchronised.
            QCOMPARE(synchronisedAtTheAnswer, 0);
            // Removes the lambda, which holds references to this function's locals, because the
            // global deviceProtocol outlives the test.
            QObject::disconnect(&deviceProtocol, &CKiroProtocol::ServiceCommandExecuted, &bench.sim, nullptr);
            // The sender is stopped while TestDatabases still exists, before its databases go
            // away.
            MemberSender::shutdown();
        }
    }

    // "Comando eseguito" left open by the technician: the members the
    // erase left pending are written and acknowledged meanwhile, each once.
    void openCommandBoxHoldsNoAnswer()
    {
        BENCH(bench);
        {
            TestDatabases databases;
            // Three synchronised members, so the erase leaves three to send again.
            synchronisedMembers(bench.sim, 3);
            MemberSender::instance();
            ServiceDialog dialog;
            bench.boxes.answer(QMessageBox::Yes);
            // The Yes answer was set beforehand, so the click sends the erase at once.
            dialog.findChild<QPushButton *>("DBErasetButton")->click();
            // what happens while the box is open is seen from inside its
            // own event loop, as the program runs on while a box waits
            UnansweredBoxes unanswered(6000);
            bool writtenWhileOpen = false;
            QTimer watch;
            // Every 50 ms, records whether all members were sent while exactly one box was open,
            // that is from inside that box's own event loop.
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (unanswered.depth == 1 && pendingMembers() == 0 && !MemberSender::instance()->busy())
                    writtenWhileOpen = true;
            });
            watch.start(50);
            // Exactly one erase frame reaches the device.
            QTRY_COMPARE_WITH_TIMEOUT(bench.sim.receivedFrames("RD").size(), 1, 3000);
            // Waits until the single box has been shown and has closed again, with depth back at
            // zero.
            QTRY_VERIFY_WITH_TIMEOUT(unanswered.boxes.size() == 1 && unanswered.depth == 0, 20000);
            QCOMPARE(unanswered.boxes.first().title, QString("Comando eseguito"));
            QVERIFY(writtenWhileOpen);
            QCOMPARE(bench.sim.members().size(), 3);
            // Three "US" frames for three members means each was written once.
            QCOMPARE(bench.sim.receivedFrames("US").size(), 3);
            // The UnansweredBoxes object is released before the sender stops.
            unanswered.letGo();
            MemberSender::shutdown();
        }
    }

    // The member sender's fences ask the device's number too: their answers
    // leave the number the technician typed as it is, and are not news of
    // the device's number to anyone.
    void fencesLeaveTheSerialNumberField()
    {
        BENCH(bench);
        {
            TestDatabases databases;
            // The device reports OLD-0001 while the field will hold NEW-0002, so any answer
            // written into the field would show.
            bench.sim.setSerialNumber("OLD-0001");
            synchronisedMembers(bench.sim, 2);
            // Marks both members unsynchronised with messaggio set, which gives the sender work
            // whose fences ask for the number.
            QVERIFY(TestSql::exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = 0"));
            ServiceDialog dialog;
            QSignalSpy read(MemberSender::instance(), &MemberSender::serialNumberRead);
            QLineEdit *number = dialog.findChild<QLineEdit *>("lineEdit");
            number->setText("NEW-0002");
            MemberSender::instance()->changed();
            QTRY_VERIFY_WITH_TIMEOUT(!bench.sim.receivedFrames("ID").isEmpty(), 5000);
            // Waits until the sender has nothing pending and is idle.
            QTRY_VERIFY_WITH_TIMEOUT(pendingMembers() == 0 && !MemberSender::instance()->busy(), 10000);
            // The extra wait lets late answers arrive before the field and the spy are checked.
            QTest::qWait(300);
            QCOMPARE(number->text(), QString("NEW-0002"));
            QCOMPARE(read.size(), 0);
            // the window's own question is answered into the field
            dialog.findChild<QPushButton *>("ReadSNButton")->click();
            QTRY_COMPARE(number->text(), QString("OLD-0001"));
            // Only the dialog's own request emits serialNumberRead; the sender's fences earlier
            // emitted nothing.
            QCOMPARE(read.size(), 1);
            MemberSender::shutdown();
        }
    }

    void serialNumberIsReadAndWritten()
    {
        BENCH(bench);
        bench.sim.setSerialNumber("KL4242");
        ServiceDialog dialog;
        QLineEdit *number = dialog.findChild<QLineEdit *>("lineEdit");

        dialog.findChild<QPushButton *>("ReadSNButton")->click();
        QTRY_COMPARE(number->text(), QString("KL4242"));
        // A read is an "ID" frame with one empty field.
        QCOMPARE(bench.sim.receivedFrames("ID").first().fields, QList<QByteArray>{QByteArray()});
        QVERIFY(bench.boxes.boxes.isEmpty());

        number->setText("KL9001");
        dialog.findChild<QPushButton *>("WriteSNButton")->click();
        QTRY_COMPARE(bench.sim.receivedFrames("ID").size(), 2);
        // A write is an "ID" frame whose single field is the number.
        QCOMPARE(bench.sim.receivedFrames("ID").last().fields, QList<QByteArray>{"KL9001"});
        QCOMPARE(bench.boxes.boxes.size(), 1); // the question
        // The device takes the new number a moment after the frame, so the compare retries.
        QTRY_COMPARE(bench.sim.serialNumber(), QString("KL9001"));
        // What the device then reports is shown.
        bench.sim.setSerialNumber("KL9001-R");
        dialog.findChild<QPushButton *>("ReadSNButton")->click();
        // The field shows what the device reports, not what was last typed.
        QTRY_COMPARE(number->text(), QString("KL9001-R"));
    }

    // The number travels in a 50-byte frame: a longer one is refused with
    // a message instead of being cut or sent broken.
    void serialNumberLengthIsBounded_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("sent");
        // The boundary: the longest allowed length is sent, one more is refused, and so are far
        // longer and empty numbers.
        QTest::newRow("longest that fits") << ServiceDialog::MaxSerialNumberLength << true;
        QTest::newRow("one more") << ServiceDialog::MaxSerialNumberLength + 1 << false;
        QTest::newRow("far longer") << 200 << false;
        QTest::newRow("empty") << 0 << false;
    }
    void serialNumberLengthIsBounded()
    {
        QFETCH(int, length);
        QFETCH(bool, sent);
        BENCH(bench);
        ServiceDialog dialog;
        // A string of `length` copies of '7', for example 0 gives an empty number.
        const QString sn(length, QChar('7'));
        dialog.findChild<QLineEdit *>("lineEdit")->setText(sn);
        // Calls WriteSN directly, without the button.
        dialog.WriteSN();
        if (sent) {
            QTRY_COMPARE(bench.sim.receivedFrames("ID").size(), 1);
            QVERIFY(bench.sim.receivedFrames("ID").first().valid);
            QCOMPARE(bench.sim.receivedFrames("ID").first().fields, QList<QByteArray>{sn.toLatin1()});
            // The longest number makes the raw frame one byte shorter than FrameBufferSize.
            QCOMPARE(bench.sim.receivedFrames("ID").first().raw.size(), ServiceDialog::FrameBufferSize - 1);
        } else {
            QCOMPARE(bench.boxes.boxes.size(), 1);
            QCOMPARE(bench.boxes.boxes.first().icon, MessageBox::Warning);
            QCOMPARE(bench.boxes.boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            // A short wait gives a wrongly sent frame time to arrive before checking that none
            // did.
            QTest::qWait(100);
            QVERIFY(bench.sim.receivedFrames("ID").isEmpty());
        }
    }

    void keyEnteredTwiceIsStoredOnce()
    {
        TempWorkDir wd;
        MessageRecorder boxes;
        createKeysTable();
        ServiceDialog dialog;

        // The answer is armed before the button opens the badge dialog.
        answerBadgeDialog("42");
        dialog.findChild<QPushButton *>("loadkeyButton")->click();
        QCOMPARE(storedKeys(), QList<int>{42});
        // A stored key is followed by one box with empty text and an empty title.
        QCOMPARE(boxes.texts(), QStringList{QString()});
        QCOMPARE(boxes.boxes.first().title, QString());

        boxes.clear();
        answerBadgeDialog("42");
        dialog.read();
        QCOMPARE(storedKeys(), QList<int>{42});
        // The repeated entry adds nothing and shows the critical "Chiave già presente" box first,
        // then the same empty box as before.
        QCOMPARE(boxes.texts(), QStringList({"Chiave già presente", QString()}));
        QCOMPARE(boxes.boxes.first().title, QString("Comando non eseguito"));
        QCOMPARE(boxes.boxes.first().icon, MessageBox::Critical);
        // The connection is closed even when the insert is refused.
        QVERIFY(!QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen());
    }

    // A code that is no badge number never reaches the table (in particular
    // never as key 0).
    void codesThatAreNoBadgeAreRefused_data()
    {
        QTest::addColumn<QString>("code");
        // "dialog closed empty" is the one row where no error is expected.
        QTest::addColumn<bool>("refused"); // false: nothing to do at all
        QTest::newRow("dialog closed empty") << "" << false;
        QTest::newRow("letters") << "abc" << true;
        QTest::newRow("digits and letters") << "12ab" << true;
        QTest::newRow("negative") << "-5" << true;
        QTest::newRow("zero") << "0" << true;
        // 2147483648 is one above the largest signed 32-bit value.
        QTest::newRow("above 32 bits") << "2147483648" << true;
        QTest::newRow("far too long") << "99999999999999999999999" << true;
        QTest::newRow("inner blank") << "4 2" << true;
        QTest::newRow("blanks only") << "   " << true;
        QTest::newRow("SQL") << "1 OR 1=1" << true;
    }
    void codesThatAreNoBadgeAreRefused()
    {
        QFETCH(QString, code);
        QFETCH(bool, refused);
        TempWorkDir wd;
        MessageRecorder boxes;
        createKeysTable();
        ServiceDialog dialog;
        answerBadgeDialog(code);
        dialog.read();
        // For every row, nothing reaches the table.
        QCOMPARE(storedKeys(), QList<int>());
        if (refused) {
            // A refusal shows the critical "non valido" box and then one more box.
            QCOMPARE(boxes.boxes.size(), 2);
            QCOMPARE(boxes.boxes.first().icon, MessageBox::Critical);
            QVERIFY(boxes.boxes.first().text.contains("non valido"));
        } else {
            QCOMPARE(boxes.texts(), QStringList{QString()});
        }
    }

    void validCodesAreStoredAsNumbers_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("stored");
        QTest::newRow("plain") << "1234567" << 1234567;
        // Leading zeros are dropped: "0012345678" is stored as 12345678, and blanks around the
        // digits are trimmed.
        QTest::newRow("leading zeros") << "0012345678" << 12345678;
        QTest::newRow("blanks around") << " 99 " << 99;
        // 2147483647, the largest signed 32-bit value, is accepted; one more is refused in the
        // previous test.
        QTest::newRow("largest") << "2147483647" << 2147483647;
    }
    void validCodesAreStoredAsNumbers()
    {
        QFETCH(QString, code);
        QFETCH(int, stored);
        TempWorkDir wd;
        MessageRecorder boxes;
        createKeysTable();
        ServiceDialog dialog;
        answerBadgeDialog(code);
        dialog.read();
        QCOMPARE(storedKeys(), QList<int>{stored});
        QCOMPARE(boxes.texts(), QStringList{QString()});
    }

    void missingKeyTableShowsTheDatabaseError()
    {
        TempWorkDir wd;
        MessageRecorder boxes;
        createKeysTable(false);
        ServiceDialog dialog;
        answerBadgeDialog("42");
        dialog.read();
        QCOMPARE(boxes.boxes.size(), 1);
        // The single box carries the database error, which names the missing table, and the
        // connection is closed afterwards.
        QVERIFY(boxes.boxes.first().text.contains("keys"));
        QVERIFY(!QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen());
    }

    void browseChoosesTheFirmwareFile()
    {
        TempWorkDir wd;
        QList<FileDialogs::Request> asked;
        QString answer = "/home/op/fw/kelo.hex";
        // The handler records each request and returns the current value of answer, so clearing
        // answer later acts as a cancelled choice.
        auto previous = FileDialogs::setHandler([&](const FileDialogs::Request &r) {
            asked << r;
            return answer;
        });
        ServiceDialog dialog;
        QLineEdit *file = dialog.findChild<QLineEdit *>("lineEditFile");
        dialog.findChild<QPushButton *>("browseButton")->click();
        QCOMPARE(file->text(), answer);
        QCOMPARE(asked.first().filter, QString("File di programmazione (*.hex)"));
        QCOMPARE(asked.first().kind, FileDialogs::Request::Open);
        answer.clear(); // cancelled
        dialog.browse();
        // A cancelled choice keeps the path chosen before.
        QCOMPARE(file->text(), QString("/home/op/fw/kelo.hex"));
        // Puts back the handler that was in place before, for later tests.
        FileDialogs::setHandler(previous);
    }

    void batchLine_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain paths")
            << "E:/Acc/programmer/" << "COM5" << "E:/fw/a.hex"
            << R"(E:\Acc\programmer\avrdude -D -V -patmega2560 -P\\.\COM5 -b115200 -CE:\Acc\programmer\avrdude.conf -cwiring -xsnooze=1000 -Uflash:w:E:\fw\a.hex:i -v)";
        QTest::newRow("blanks in paths")
            << "C:/Program Files/Kelo/programmer/" << "COM3" << "D:/nuovo fw/a.hex"
            << R"("C:\Program Files\Kelo\programmer\avrdude" -D -V -patmega2560 -P\\.\COM3 -b115200 "-CC:\Program Files\Kelo\programmer\avrdude.conf" -cwiring -xsnooze=1000 "-Uflash:w:D:\nuovo fw\a.hex:i" -v)";
        QTest::newRow("ampersand in firmware path")
            << "E:/Acc/programmer/" << "COM5" << "E:/R&D/a.hex"
            << R"(E:\Acc\programmer\avrdude -D -V -patmega2560 -P\\.\COM5 -b115200 -CE:\Acc\programmer\avrdude.conf -cwiring -xsnooze=1000 "-Uflash:w:E:\R&D\a.hex:i" -v)";
        QTest::newRow("empty firmware field")
            << "E:/Acc/programmer/" << "COM5" << ""
            << R"(E:\Acc\programmer\avrdude -D -V -patmega2560 -P\\.\COM5 -b115200 -CE:\Acc\programmer\avrdude.conf -cwiring -xsnooze=1000 -Uflash:w::i -v)";
    }
    void batchLine()
    {
        QFETCH(QString, dir);
        QFETCH(QString, port);
        QFETCH(QString, firmware);
        QFETCH(QString, line);
        // batchLine is static, so no dialog or device is needed.
        QCOMPARE(ServiceDialog::batchLine(dir, port, firmware), line);
    }

    // Start: the batch file, "RE" on the wire, the port closed, the
    // programmer launched; the dialog's end gives the port back.
    void startProgramsTheFirmware()
    {
        BENCH(bench);
        const QString dir = QDir::currentPath() + "/programmer/";
        // The programmer folder exists with its configuration file, so the expected line carries
        // -C.
        installStandInProgrammer(dir);
        LaunchRecorder launches;
        {
            ServiceDialog dialog;
            dialog.findChild<QLineEdit *>("lineEditFile")->setText("E:/fw/a.hex");
            dialog.findChild<QPushButton *>("startButton")->click();

            QCOMPARE(bench.boxes.boxes.size(), 1); // the question only
            QVERIFY(bench.boxes.boxes.first().text.endsWith("Si vuole procedere?"));
            const QString expected =
                QString(dir + "avrdude -D -V -patmega2560 -P\\\\.\\" + bench.link
                        + " -b115200 -C" + dir + "avrdude.conf -cwiring -xsnooze=1000 -Uflash:w:E:/fw/a.hex:i -v")
                    .replace('/', '\\');
            QCOMPARE(QString::fromLocal8Bit(fileContents(dir + "prog.bat")), expected);

            QTRY_COMPARE(bench.sim.receivedFrames("RE").size(), 1);
            QVERIFY(bench.sim.receivedFrames("RE").first().valid);
            // The port is closed after "RE" has gone out.
            QVERIFY(!deviceOpen());
            QCOMPARE(launches.requests.size(), 1);
            const ProcessLauncher::Request launched = launches.requests.first();
#ifdef Q_OS_WIN
            QCOMPARE(launched.kind, ProcessLauncher::Request::Detached);
            QCOMPARE(launched.program, QDir::toNativeSeparators(dir + "prog.bat"));
#else
            QCOMPARE(launched.kind, ProcessLauncher::Request::ShellCommand);
            QCOMPARE(launched.commandLine,
                     dir + "avrdude -D -V -patmega2560 -P" + bench.link + " -b115200 -C" + dir
                         + "avrdude.conf -cwiring -xsnooze=1000 -Uflash:w:E:/fw/a.hex:i -v");
#endif
            QVERIFY(!deviceOpen()); // stays closed while the dialog is open
        }
        // Destroying the dialog reopens the port.
        QVERIFY(deviceOpen());
    }

#ifndef Q_OS_WIN
    // The real launch through the shell, from a working directory whose
    // path holds blanks: the stand-in programmer gets every argument whole.
    void startRunsTheProgrammerThroughTheShell()
    {
        BENCH(bench);
        const QString previous = QDir::currentPath();
        // A working directory with a blank in its path.
        QVERIFY(QDir().mkpath("Kelo Acc"));
        QDir::setCurrent(previous + "/Kelo Acc");
        // The simulator's line is stored again after the directory change.
        storeSerialLine(bench.link);
        const QString dir = QDir::currentPath() + "/programmer/";
        installStandInProgrammer(dir);
        // A firmware path with a blank and an apostrophe, both of which a shell would split or end
        // on.
        const QString firmware = QDir::currentPath() + "/nuovo fw/kelo's.hex";
        {
            ServiceDialog dialog;
            dialog.findChild<QLineEdit *>("lineEditFile")->setText(firmware);
            dialog.start();
            // No LaunchRecorder is installed, so the real launch runs; the wait ends only once the
            // script has renamed its output.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + "args.txt"), 10000);
        }
        // Each line of args.txt is one argument, so the comparison proves no argument was split or
        // merged.
        const QStringList args = QString::fromLocal8Bit(fileContents(dir + "args.txt")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(args, QStringList({"-D", "-V", "-patmega2560", "-P" + bench.link, "-b115200",
                                    "-C" + dir + "avrdude.conf", "-cwiring", "-xsnooze=1000",
                                    "-Uflash:w:" + firmware + ":i", "-v"}));
        // The batch file quotes the paths with blanks.
        const QString batch = QString::fromLocal8Bit(fileContents(dir + "prog.bat"));
        QVERIFY(batch.startsWith('"'));
        QVERIFY(batch.contains("\"-Uflash:w:"));
        // The working directory is restored only when every check above has passed.
        QDir::setCurrent(previous);
    }

    // Without a programmer in the folder the system's avrdude is used; with
    // none at all the operator is told and the device is left alone.
    void programmerLookup()
    {
        BENCH(bench);
        LaunchRecorder launches;
        const QByteArray path = qgetenv("PATH");
        const QString binDir = QDir::currentPath() + "/bin";
        installStandInProgrammer(binDir);
        // PATH holds only binDir, and the current directory has no programmer folder, so the
        // lookup has to fall back to PATH.
        qputenv("PATH", binDir.toLocal8Bit());
        {
            ServiceDialog dialog;
            dialog.findChild<QLineEdit *>("lineEditFile")->setText("/fw/a.hex");
            dialog.start();
            // The launch is recorded synchronously inside start.
            QCOMPARE(launches.requests.size(), 1);
            // No configuration file in the programmer folder: avrdude's own.
            QCOMPARE(launches.requests.first().commandLine,
                     binDir + "/avrdude -D -V -patmega2560 -P" + bench.link
                         + " -b115200 -cwiring -xsnooze=1000 -Uflash:w:/fw/a.hex:i -v");
        }
        QTRY_COMPARE(bench.sim.receivedFrames("RE").size(), 1);
        bench.sim.clearReceivedFrames();
        bench.boxes.clear();
        launches.requests.clear();

        // With PATH pointing nowhere, no programmer is found.
        qputenv("PATH", QByteArray("/nonexistent"));
        {
            ServiceDialog dialog;
            dialog.start();
            // The question, then an error box that names the program.
            QCOMPARE(bench.boxes.boxes.size(), 2);
            QCOMPARE(bench.boxes.boxes.at(1).title, QString("Errore"));
            QVERIFY(bench.boxes.boxes.at(1).text.contains("avrdude"));
            QVERIFY(deviceOpen());
        }
        // PATH is restored before the remaining checks.
        qputenv("PATH", path);
        QTest::qWait(100);
        // No "RE" frame and no launch mean the device was left untouched.
        QVERIFY(bench.sim.receivedFrames("RE").isEmpty());
        QVERIFY(launches.requests.isEmpty());
    }
#endif

    void programmerThatCannotStartIsReported()
    {
        BENCH(bench);
        installStandInProgrammer(QDir::currentPath() + "/programmer");
        LaunchRecorder launches;
        // Every launch now reports failure.
        launches.result = false;
        ServiceDialog dialog;
        dialog.start();
        QCOMPARE(launches.requests.size(), 1);
        QCOMPARE(bench.boxes.boxes.size(), 2);
        QCOMPARE(bench.boxes.boxes.at(1).title, QString("Errore"));
        QCOMPARE(bench.boxes.boxes.at(1).text, QString("Impossibile avviare il programmatore"));
        // A launch that fails leaves the port open right away.
        QVERIFY(deviceOpen()); // nothing holds the port: it is back at once
    }

    void batchThatCannotBeWrittenStopsTheStart()
    {
        BENCH(bench);
        const QString dir = QDir::currentPath() + "/programmer";
        installStandInProgrammer(dir);
        // A directory named prog.bat makes the batch file impossible to write.
        QVERIFY(QDir().mkpath(dir + "/prog.bat")); // a folder where the file belongs
        LaunchRecorder launches;
        ServiceDialog dialog;
        dialog.start();
        QCOMPARE(bench.boxes.boxes.size(), 2);
        QCOMPARE(bench.boxes.boxes.at(1).title, QString("Errore"));
        QTest::qWait(100);
        // A batch file that cannot be written stops the start before "RE" is sent or anything is
        // launched.
        QVERIFY(bench.sim.receivedFrames("RE").isEmpty());
        QVERIFY(launches.requests.isEmpty());
        QVERIFY(deviceOpen());
    }

    void startRefusedDoesNothing()
    {
        BENCH(bench);
        installStandInProgrammer(QDir::currentPath() + "/programmer");
        LaunchRecorder launches;
        ServiceDialog dialog;
        // A No answer to the question.
        bench.boxes.answer(QMessageBox::No);
        dialog.start();
        QTest::qWait(100);
        // Refusing writes no batch file, sends no frame and launches nothing.
        QVERIFY(!QFile::exists("programmer/prog.bat"));
        QVERIFY(bench.sim.receivedFrames().isEmpty());
        QVERIFY(launches.requests.isEmpty());
        QVERIFY(deviceOpen());
    }

    void missingPortNameGivesCom5()
    {
        TempWorkDir wd;
        MessageRecorder boxes;
        // An empty port name is stored, and there is no simulator, since the batch file is all
        // this test reads.
        storeSerialLine(QString());
        installStandInProgrammer(QDir::currentPath() + "/programmer");
        // The recorder keeps the script from actually running.
        LaunchRecorder launches;
        ServiceDialog dialog;
        dialog.start();
        // An empty stored name gives COM5 in the batch line, between the same options as in the
        // other lines.
        QVERIFY(QString::fromLocal8Bit(fileContents("programmer/prog.bat")).contains(" -P\\\\.\\COM5 -b115200 "));
    }
};

// QTEST_MAIN supplies main and the application object; the moc include is needed for the Q_OBJECT
// class in this file.
QTEST_MAIN(TestServiceDialog)
#include "tst_servicedialog.moc"
