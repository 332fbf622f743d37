// The options window against the device simulator over a pseudo-terminal:
// time bands, messages, company name, clock and the display image upload,
// checked on the wire, in the simulator's memory and in the settings file.

#include <QtTest>

#ifdef Q_OS_UNIX
#include "device/ckiroprotocol.h"
#include "store/dbupdate.h"
#include "devicerig.h"
#include "devicesimulator.h"
#include "config/optiondialog.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "store/globaldbupdate.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimeEdit>

namespace {

const int ReplyTimeoutMs = 5000;
const char *const DoneText = "Le informazioni sono state salvate sul dispositivo di accesso";

// Whether a message box is shown while the device's reply is being handled:
// each reply signal of the protocol is watched from before the window's own
// slots (connected before the window is made) to after them (connected
// after), and every box is recorded with the depth it was shown at.
class ReplyHandlingWatch
{
public:
    // The constructor connects a depth increment to each reply signal. It must run before the
    // OptionDialog is made, so that for the same emission these increments are called before the
    // window's own slots, since Qt calls slots in the order they were connected.
    ReplyHandlingWatch() { watch([this] { ++depth; }); }
    // The previous handler is put back only if windowMade installed a wrapper; before that,
    // previous is still empty.
    ~ReplyHandlingWatch()
    {
        if (installed)
            MessageBox::setHandler(previous);
    }
    // Once the window is made.
    void windowMade()
    {
        // These decrements are connected after the window's slots. So depth stays above zero from
        // the start of an emission until the window's slots for it have returned.
        watch([this] { --depth; });
        installed = true;
        // The wrapper hands every request on to the earlier handler, so the rig still records and
        // answers each box. Boxes shown while depth is above zero are also kept here.
        previous = MessageBox::setHandler([this](const MessageBox::Request &r) {
            if (depth > 0)
                insideReplies << r.text;
            // The answer of the earlier handler is returned unchanged, so the window gets the same
            // button it would get without the watch.
            return previous(r);
        });
    }
    // Texts of the boxes shown while a reply was being handled. deviceCommandsSayWhatCameOfThem
    // expects this to be empty.
    QStringList insideReplies;

private:
    // Connects f to all five reply signals of the protocol with context as receiver. Destroying
    // the watch therefore cuts every one of these connections.
    template <typename F>
    void watch(F f)
    {
        QObject::connect(&deviceProtocol, &CKiroProtocol::CommandExecuted, &context, f);
        QObject::connect(&deviceProtocol, &CKiroProtocol::UserMessageRead, &context, f);
        QObject::connect(&deviceProtocol, &CKiroProtocol::DateTimeRx, &context, f);
        QObject::connect(&deviceProtocol, &CKiroProtocol::WriteBinaryReceived, &context, f);
        QObject::connect(&deviceProtocol, &CKiroProtocol::BinaryFrameReceived, &context, f);
    }
    QObject context;
    // Count of reply emissions still being handled. A nested emission raises it further.
    int depth = 0;
    bool installed = false;
    MessageBox::Handler previous;
};

QByteArray pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 37 + 11) & 0xFF));
    return bytes;
}

} // namespace

// Drives a real OptionDialog against the device simulator through a DeviceRig. Each test function,
// and each data row, gets a fresh rig.
class TestOptionsDevice : public QObject
{
    Q_OBJECT

private slots:
    // Silences the simulator's debug category for the whole run.
    void initTestCase();
    // Builds a new rig for each test. If the rig could not be set up, the test stops with the
    // rig's own error text.
    void init();
    // Deletes the rig and then rereads the global dbUpdate's settings. Values a test changed in
    // memory, such as the company name in companyName, are then read again rather than carried
    // into the next test.
    void cleanup();

    void timeBandSent();
    void unusedBandStillSent();
    void messagesOneAfterAnother();
    void messagesWithFewerInFile();
    void companyName();
    void replyWithNothingPending();
    void clock_data();
    void clock();
    void deviceCommandsSayWhatCameOfThem_data();
    void deviceCommandsSayWhatCameOfThem();
    void silentDeviceSaysNotDone_data();
    void silentDeviceSaysNotDone();
    void secondCommandWaitsForTheFirst();

    void upload_data();
    void upload();
    void uploadNameWithoutDirectory();
    void droppedAcknowledgement_data();
    void droppedAcknowledgement();
    void silentDeviceStopsUpload();
    void staleAcknowledgementSendsNothing();
    void uploadNotStarted_data();
    void uploadNotStarted();

private:
    // Counts only success boxes, matched by both title and DoneText. The clock's success box has
    // its own text, so it is never counted here.
    int doneBoxes() const;
    // Performs one command by its name, for the data-driven tests. An unknown name fails the test.
    void press(OptionDialog &dlg, const QString &command);
    // Writes bytes to a file in the rig's work directory and returns its path, or an empty string
    // if the file could not be opened.
    QString writeImage(const QString &name, const QByteArray &bytes);

    DeviceRig *rig = nullptr;
};

void TestOptionsDevice::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kelo.devsim.debug=false"));
}

void TestOptionsDevice::init()
{
    rig = new DeviceRig;
    QVERIFY2(rig->error().isEmpty(), qPrintable(rig->error()));
}

void TestOptionsDevice::cleanup()
{
    delete rig;
    rig = nullptr;
    dbUpdate.loadSettings();
}

int TestOptionsDevice::doneBoxes() const
{
    int n = 0;
    for (const MessageBox::Request &r : rig->boxes.boxes) {
        if (r.title == "Comando eseguito" && r.text == DoneText)
            ++n;
    }
    return n;
}

QString TestOptionsDevice::writeImage(const QString &name, const QByteArray &bytes)
{
    // The QFile is closed when it goes out of scope at return, so the bytes are on disk before the
    // dialog reads the path.
    const QString path = rig->workDir.filePath(name);
    QFile f(path);
    // An empty path signals failure. uploadNameWithoutDirectory checks for it.
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

// ------------------------------------------------------------- time bands

void TestOptionsDevice::timeBandSent()
{
    OptionDialog dlg;
    // The third radio button. Its WS frame carries "2" as the first field, so bands are counted
    // from zero on the wire.
    child<QRadioButton>(&dlg, "radioButton_3")->click();
    child<QTimeEdit>(&dlg, "timeEdit_ls")->setTime(QTime(7, 30));
    child<QTimeEdit>(&dlg, "timeEdit_le")->setTime(QTime(21, 0));

    // What the settings file holds at the moment the frame arrives.
    QVariantList atFrame;
    // This slot runs when the simulator receives the frame, before any reply exists. Four values
    // read here prove the window saved the band to the file before sending it.
    connect(&rig->sim, &DeviceSimulator::frameReceived, this, [&atFrame](const DeviceSimulator::Frame &f) {
        if (f.letters != "WS")
            return;
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        atFrame << s.value("Shift/week2day0starth") << s.value("Shift/week2day0startm")
                << s.value("Shift/week2day0endh") << s.value("Shift/week2day0endm");
    });
    child<QPushButton>(&dlg, "sendButtonOrari")->click();
    // The send is complete once the window has shown its single box.
    QTRY_COMPARE_WITH_TIMEOUT(rig->boxes.boxes.size(), 1, ReplyTimeoutMs);

    QCOMPARE(atFrame.size(), 4);
    QCOMPARE(atFrame.at(0).toInt(), 7);
    QCOMPARE(atFrame.at(1).toInt(), 30);
    QCOMPARE(atFrame.at(2).toInt(), 21);
    QCOMPARE(atFrame.at(3).toInt(), 0);

    const QList<DeviceSimulator::Frame> ws = rig->sim.receivedFrames("WS");
    QCOMPARE(ws.size(), 1);
    QVERIFY(ws.first().valid);
    QCOMPARE(ws.first().fields.value(0), QByteArray("2"));
    // Fourteen times: the seven starts from Monday, then the seven ends. Only Monday was edited;
    // Tuesday's start and Sunday's end show that the other days keep the values the band already
    // had.
    const QStringList times = rig->sim.timeBands().value(2);
    QCOMPARE(times.size(), 14);
    QCOMPARE(times.at(0), QString("07:30"));  // Monday start
    QCOMPARE(times.at(1), QString("08:00"));  // Tuesday start
    QCOMPARE(times.at(7), QString("21:00"));  // Monday end
    QCOMPARE(times.at(13), QString("20:00")); // Sunday end

    // Waits a little longer so that a late second box would be counted by the checks below.
    QTest::qWait(100);
    QCOMPARE(doneBoxes(), 1);
    QCOMPARE(rig->boxes.boxes.size(), 1);
    QCOMPARE(rig->boxes.boxes.first().icon, MessageBox::Information);
}

void TestOptionsDevice::unusedBandStillSent()
{
    // Marks the band stored as week1 as used, with a start hour of 14 for day index 4. This is
    // written before the dialog is made, so the dialog reads it.
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue("Shift/week1used", 1);
    s.setValue("Shift/week1day4starth", 14);
    s.sync();

    OptionDialog dlg;
    // The second radio button selects the band stored under week1.
    child<QRadioButton>(&dlg, "radioButton_2")->click();
    QCheckBox *used = child<QCheckBox>(&dlg, "usedBox");
    QVERIFY(used->isChecked());
    // Unchecks "used" before sending. The band still reaches the device, and the file then records
    // it as unused while keeping its times.
    used->click();
    child<QPushButton>(&dlg, "sendButtonOrari")->click();
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 1, ReplyTimeoutMs);

    // Start hour 14 with no minutes in the file reaches the device as "14:00".
    QCOMPARE(rig->sim.timeBands().value(1).value(4), QString("14:00"));
    QSettings after(SettingsFile::path(), QSettings::IniFormat);
    QCOMPARE(after.value("Shift/week1used").toInt(), 0);
    QCOMPARE(after.value("Shift/week1day4starth").toInt(), 14);
}

// --------------------------------------------------------------- messages

void TestOptionsDevice::messagesOneAfterAnother()
{
    // Each reply is timed before the dialog sees it.
    QElapsedTimer clock;
    clock.start();
    // Times at which each UM request reached the simulator, and at which each reply reached the
    // protocol.
    QList<qint64> requestTimes;
    QList<qint64> replyTimes;
    connect(&rig->sim, &DeviceSimulator::frameReceived, this, [&](const DeviceSimulator::Frame &f) {
        if (f.letters == "UM")
            requestTimes << clock.elapsed();
    });
    // Connected before the dialog is made, so each reply is timed before the window's slot can
    // send the next message.
    connect(&deviceProtocol, &CKiroProtocol::UserMessageRead, this,
            [&]() { replyTimes << clock.elapsed(); });

    OptionDialog dlg;
    const QStringList texts{"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i)
        child<QLineEdit>(&dlg, qPrintable(QString("lineEdit_%1").arg(i + 1)))->setText(texts.at(i));

    child<QPushButton>(&dlg, "sendButtonMessaggi")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig->boxes.boxes.size(), 1, ReplyTimeoutMs);
    // Drops the reply-timing slot, which captures local lists by reference.
    disconnect(&deviceProtocol, &CKiroProtocol::UserMessageRead, this, nullptr);

    const QList<DeviceSimulator::Frame> um = rig->sim.receivedFrames("UM");
    QCOMPARE(um.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The four UM frames come in order, each carrying its index from 0 to 3 and then its text.
        QCOMPARE(um.at(i).fields.value(0), QByteArray::number(i));
        QCOMPARE(um.at(i).fields.value(1), texts.at(i).toLatin1());
        QVERIFY(um.at(i).valid);
    }
    QCOMPARE(replyTimes.size(), 4);
    // Checks that request i comes at least MessageGapMs after the reply to request i-1. For
    // example, message 2 must follow reply 1 by that gap; otherwise the failure message shows how
    // soon it went.
    for (int i = 1; i < 4; ++i) {
        QVERIFY2(requestTimes.at(i) - replyTimes.at(i - 1) >= OptionDialog::MessageGapMs,
                 qPrintable(QString("message %1 went %2 ms after the reply")
                                .arg(i).arg(requestTimes.at(i) - replyTimes.at(i - 1))));
    }
    QCOMPARE(rig->sim.messages().value(3), QString("D"));

    QTest::qWait(100);
    QCOMPARE(doneBoxes(), 1);
    QCOMPARE(rig->boxes.boxes.size(), 1);
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    // All four texts are also saved under Message/0 to Message/3.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(s.value(QString("Message/%1").arg(i)).toString(), texts.at(i));
}

void TestOptionsDevice::messagesWithFewerInFile()
{
    {
        // This writer lives in its own scope, so it is synced and gone before the dialog opens the
        // file.
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        s.setValue("Message/NMessages", 2);
        s.setValue("Message/0", "zero");
        s.setValue("Message/1", "uno");
        s.sync();
    }
    OptionDialog dlg;
    // lineEdit_2 is device message 1 and lineEdit_4 is message 3. lineEdit_3 is left empty and
    // goes out as an empty message 2.
    child<QLineEdit>(&dlg, "lineEdit_2")->setText("due");
    child<QLineEdit>(&dlg, "lineEdit_4")->setText("tre");
    child<QPushButton>(&dlg, "sendButtonMessaggi")->click();
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 1, ReplyTimeoutMs);

    // The device gets all four lines; the file keeps its two messages.
    QCOMPARE(rig->sim.messages().value(1), QString("due"));
    QCOMPARE(rig->sim.messages().value(2), QString());
    QCOMPARE(rig->sim.messages().value(3), QString("tre"));
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    // The count in the file stays at 2. Only Message/1 is rewritten, and keys from index 2 up are
    // not added.
    QCOMPARE(s.value("Message/NMessages").toInt(), 2);
    QCOMPARE(s.value("Message/1").toString(), QString("due"));
    QVERIFY(!s.contains("Message/2"));
    QVERIFY(!s.contains("Message/3"));
}

// --------------------------------------------------------- company, clock

void TestOptionsDevice::companyName()
{
    OptionDialog dlg;
    // The non-ASCII letter shows whether the name reaches the device, the file and dbUpdate
    // unchanged.
    child<QLineEdit>(&dlg, "lineEditCompany")->setText(QString::fromUtf8("Palestra Città"));
    child<QPushButton>(&dlg, "sendButtonCompany")->click();
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 1, ReplyTimeoutMs);
    QCOMPARE(rig->sim.company(), QString::fromUtf8("Palestra Città"));
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    QCOMPARE(s.value("Message/Company").toString(), QString::fromUtf8("Palestra Città"));
    // The global dbUpdate is updated too. cleanup reloads it afterwards.
    QCOMPARE(dbUpdate.company, QString::fromUtf8("Palestra Città"));

    // An empty name goes out as an empty field.
    child<QLineEdit>(&dlg, "lineEditCompany")->clear();
    child<QPushButton>(&dlg, "sendButtonCompany")->click();
    // Boxes are cumulative, so a second success box means the second send finished.
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 2, ReplyTimeoutMs);
    QCOMPARE(rig->sim.company(), QString());
}

void TestOptionsDevice::replyWithNothingPending()
{
    // The dialog exists but has sent nothing, so it is waiting for no reply.
    OptionDialog dlg;
    QSignalSpy done(&deviceProtocol, &CKiroProtocol::CommandExecuted);
    char buffer[100];
    // Writes the company name directly through the protocol. The device's CommandExecuted answer
    // then reaches a window that did not ask for it.
    deviceProtocol.writeCompany(buffer, 100, "Altro");
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, ReplyTimeoutMs);
    // A short extra wait after the signal. No box at all shows the window ignores a reply it was
    // not waiting for.
    QTest::qWait(50);
    QVERIFY(rig->boxes.boxes.isEmpty());
}

// "Sincronizza ora" sets the device clock and fences the setting with "ID",
// which the protocol answers: a device that answers the setting and one
// that sets its clock without a word are both told set, at the first try.
void TestOptionsDevice::clock_data()
{
    QTest::addColumn<bool>("settingAnswered");
    QTest::newRow("the setting answered") << true;
    QTest::newRow("the clock set silently") << false;
}

void TestOptionsDevice::clock()
{
    QFETCH(bool, settingAnswered);
    // Sets the simulator's clock well away from now, so a clock within 3 s of now proves it was
    // set.
    rig->sim.setClock(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    // In the silent row the simulator sets its clock but does not answer DT. The window must then
    // rely on the ID answer.
    rig->sim.setSilentClockSettings(!settingAnswered);
    OptionDialog dlg;
    child<QPushButton>(&dlg, "timeButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig->boxes.boxes.size(), 1, ReplyTimeoutMs);
    // Silence is switched off again before the checks, so the rest of the test is not affected.
    rig->sim.setSilentClockSettings(false);
    QVERIFY(qAbs(QDateTime::currentDateTime().secsTo(rig->sim.clock())) <= 3);
    // Exactly one DT and one ID frame: neither row needs a retry.
    QCOMPARE(rig->sim.receivedFrames("DT").size(), 1);
    QCOMPARE(rig->sim.receivedFrames("ID").size(), 1);
    QCOMPARE(rig->boxes.boxes.first().text,
             QString("Data e ora del dispositivo sono state impostate dall'orologio del computer"));
    // set by hand counts as the last setting of the device clock
    const QDateTime noted = QDateTime::fromString(
        QSettings(SettingsFile::path(), QSettings::IniFormat).value("Monitor/clockSet").toString(), Qt::ISODate);
    // The time the clock was set is stored as an ISO date in Monitor/clockSet, and must be within
    // 3 s of the current UTC time.
    QVERIFY2(noted.isValid() && qAbs(noted.secsTo(QDateTime::currentDateTimeUtc())) <= 3, qPrintable(noted.toString()));
    QCOMPARE(rig->boxes.boxes.first().icon, MessageBox::Information);
}

void TestOptionsDevice::press(OptionDialog &dlg, const QString &command)
{
    if (command == "company") {
        child<QLineEdit>(&dlg, "lineEditCompany")->setText("Palestra");
        child<QPushButton>(&dlg, "sendButtonCompany")->click();
    } else if (command == "band") {
        child<QRadioButton>(&dlg, "radioButton_3")->click();
        child<QPushButton>(&dlg, "sendButtonOrari")->click();
    } else if (command == "messages") {
        child<QPushButton>(&dlg, "sendButtonMessaggi")->click();
    } else if (command == "clock") {
        child<QPushButton>(&dlg, "timeButton")->click();
    } else if (command == "image") {
        // A 100-byte image, which goes out in two chunks like the first upload row.
        child<QLineEdit>(&dlg, "lineEditFile")->setText(writeImage("logo.raw", pattern(100)));
        child<QPushButton>(&dlg, "sendButtonFile")->click();
    } else {
        QFAIL(qPrintable("no command " + command));
    }
}

// Every device command of the window says, once the device has answered,
// that it was done: from the window, never from inside the reply's handling.
void TestOptionsDevice::deviceCommandsSayWhatCameOfThem_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("text");
    QTest::newRow("company name") << "company" << DoneText;
    QTest::newRow("time band") << "band" << DoneText;
    QTest::newRow("messages") << "messages" << DoneText;
    QTest::newRow("clock") << "clock"
                           << "Data e ora del dispositivo sono state impostate dall'orologio del computer";
    QTest::newRow("image") << "image" << DoneText;
}

void TestOptionsDevice::deviceCommandsSayWhatCameOfThem()
{
    QFETCH(QString, command);
    QFETCH(QString, text);
    // The watch is made before the dialog and completed after it. This puts the dialog's reply
    // slots between the watch's increments and decrements.
    ReplyHandlingWatch watch;
    OptionDialog dlg;
    watch.windowMade();
    press(dlg, command);
    // The upload first asks a yes/no question, which counts as one more box before the result.
    const int asked = command == "image" ? 1 : 0; // the upload asks first
    // Three reply timeouts are allowed, since the image takes several round trips.
    QTRY_COMPARE_WITH_TIMEOUT(rig->boxes.boxes.size(), asked + 1, 3 * ReplyTimeoutMs);
    const MessageBox::Request told = rig->boxes.boxes.last();
    QCOMPARE(told.icon, MessageBox::Information);
    QCOMPARE(told.title, QString("Comando eseguito"));
    QCOMPARE(told.text, text);
    // The final box, and every other box, was shown outside the handling of any reply.
    QCOMPARE(watch.insideReplies, QStringList());
    // nothing is waited for any more, nothing goes again
    for (QTimer *t : dlg.findChildren<QTimer *>("replyTimer"))
        QVERIFY(!t->isActive());
}

// With the device silent each command is sent three times, 3 s apart, and
// then the window says it was not done and why; meanwhile the window's
// thread goes on (the tries are a timer, not a wait). A port that takes
// nothing says so at once.
void TestOptionsDevice::silentDeviceSaysNotDone_data()
{
    QTest::addColumn<QString>("command");
    // letters are the frame letters each command sends. answeredFirst is how many of those
    // requests the simulator answers before it goes silent. portClosed closes the port before the
    // press.
    QTest::addColumn<QByteArray>("letters");
    QTest::addColumn<int>("answeredFirst");
    QTest::addColumn<bool>("portClosed");
    QTest::addColumn<QString>("text");
    // Pieces of the expected error text. "kept" appears only for the company name and the band,
    // whose values stay in the settings; the others end with "check" alone.
    const QString noAnswer = QString::fromUtf8(": il dispositivo non ha risposto dopo 3 tentativi.");
    const QString kept = QString::fromUtf8(" I valori restano salvati nelle impostazioni.");
    const QString check = QString::fromUtf8(" Verificare il collegamento e riprovare.");
    QTest::newRow("company name") << "company" << QByteArray("CM") << 0 << false
                                  << QString::fromUtf8("Il nome ditta non è stato inviato al dispositivo") + noAnswer
                                         + kept + check;
    QTest::newRow("time band") << "band" << QByteArray("WS") << 0 << false
                               << QString::fromUtf8("La fascia oraria \"Terza\" non è stata inviata al dispositivo")
                                      + noAnswer + kept + check;
    QTest::newRow("messages") << "messages" << QByteArray("UM") << 0 << false
                              << QString::fromUtf8("I messaggi non sono stati inviati al dispositivo") + noAnswer
                                     + check;
    // With messages, one answered request changes the text to say how many of the four reached the
    // device.
    QTest::newRow("messages, silent after the first") << "messages" << QByteArray("UM") << 1 << false
                                                      << QString::fromUtf8("Il dispositivo ha ricevuto solo 1 dei 4 "
                                                                           "messaggi")
                                                             + noAnswer + check;
    QTest::newRow("clock") << "clock" << QByteArray("DT") << 0 << false
                           << QString::fromUtf8("L'orologio del dispositivo non è stato impostato") + noAnswer + check;
    QTest::newRow("image") << "image" << QByteArray("WB") << 0 << false
                           << QString::fromUtf8("L'immagine non è stata inviata al dispositivo") + noAnswer + check;
    // With the port closed, the text gives the closed port as the reason instead of the three
    // tries.
    QTest::newRow("company name, port closed")
        << "company" << QByteArray("CM") << 0 << true
        << QString::fromUtf8("Il nome ditta non è stato inviato al dispositivo: la porta di comunicazione non è "
                             "aperta.")
               + kept + check;
}

void TestOptionsDevice::silentDeviceSaysNotDone()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, letters);
    QFETCH(int, answeredFirst);
    QFETCH(bool, portClosed);
    QFETCH(QString, text);
    // The clock-set time from before the press, so a failed clock command can be shown to leave it
    // alone.
    const QVariant clockSetBefore = setting("Monitor/clockSet");
    if (portClosed)
        deviceProtocol.closePort();
    // the device answers so many requests, then none
    QElapsedTimer clock;
    QList<qint64> sentAt;
    // Times each request with the command's letters. Once more than answeredFirst have arrived,
    // the simulator is silenced. For example, with answeredFirst 1, the first UM is answered and
    // the second one, with its retries, is not.
    connect(&rig->sim, &DeviceSimulator::frameReceived, this, [&](const DeviceSimulator::Frame &f) {
        if (f.letters != letters)
            return;
        sentAt << clock.elapsed();
        if (sentAt.size() > answeredFirst)
            rig->sim.setSilent(true);
    });
    // the window's thread: the longest it went without turning its loop
    QTimer ticker;
    // longestHold is the largest gap between ticks of a 20 ms timer. A blocking 3 s wait on the
    // window's thread would show up as about 3000 here.
    qint64 lastTick = 0;
    qint64 longestHold = 0;
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestHold = qMax(longestHold, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    OptionDialog dlg;
    const int asked = command == "image" ? 1 : 0;
    // The clock starts just before the ticker, so lastTick of 0 matches its first interval.
    clock.start();
    ticker.start(20);
    press(dlg, command);
    // Up to 30 s is allowed: three tries 3 s apart, plus the question for the image.
    QTRY_COMPARE_WITH_TIMEOUT(rig->boxes.boxes.size(), asked + 1, 30000);
    const qint64 toldAt = clock.elapsed();
    ticker.stop();
    disconnect(&rig->sim, &DeviceSimulator::frameReceived, this, nullptr);

    const MessageBox::Request told = rig->boxes.boxes.last();
    QCOMPARE(told.icon, MessageBox::Critical);
    QCOMPARE(told.title, QString("Errore"));
    QCOMPARE(told.text, text);
    if (portClosed) {
        QVERIFY(sentAt.isEmpty());
    } else {
        // the answered requests, then the one unanswered request three times
        QCOMPARE(sentAt.size(), answeredFirst + 3);
        // Each retry comes at least 2900 ms after the one before it, which is 3 s less a margin.
        // The box comes at least 8900 ms after the first unanswered try, after three waits.
        for (int i = answeredFirst + 1; i < sentAt.size(); ++i)
            QVERIFY2(sentAt[i] - sentAt[i - 1] >= 2900,
                     qPrintable(QString("try %1 went %2 ms after the one before").arg(i).arg(sentAt[i] - sentAt[i - 1])));
        QVERIFY2(toldAt - sentAt[answeredFirst] >= 8900, qPrintable(QString::number(toldAt - sentAt[answeredFirst])));
        // The window's event loop kept turning throughout, so the tries are driven by a timer
        // rather than by waiting.
        QVERIFY2(longestHold < 2000, qPrintable(QString("the window's thread was held %1 ms").arg(longestHold)));
    }
    // nothing more goes out, and nothing else is said
    QTest::qWait(200);
    // After a further 200 ms, no further request went out and no second box appeared.
    QCOMPARE(rig->sim.receivedFrames(letters).size(), portClosed ? 0 : answeredFirst + 3);
    QCOMPARE(rig->boxes.boxes.size(), asked + 1);
    QCOMPARE(doneBoxes(), 0);
    // a clock the device never took is not noted as set
    if (command == "clock")
        QCOMPARE(setting("Monitor/clockSet"), clockSetBefore);
}

// The company name and a band get the same answer from the device: while
// one waits for it, the other is not sent, and the operator is told so.
void TestOptionsDevice::secondCommandWaitsForTheFirst()
{
    // The simulator never answers, so the company command stays pending when the band is pressed.
    rig->sim.setSilent(true);
    OptionDialog dlg;
    press(dlg, "company");
    press(dlg, "band");
    // 200 ms is well short of the 3 s retry, so exactly one CM frame is expected.
    QTest::qWait(200);
    QCOMPARE(rig->sim.receivedFrames("CM").size(), 1);
    QCOMPARE(rig->sim.receivedFrames("WS").size(), 0);
    // The only box is the warning about the pending command; the band produced no frame.
    QCOMPARE(rig->boxes.boxes.size(), 1);
    QCOMPARE(rig->boxes.boxes[0].title, QString("Attenzione"));
    QCOMPARE(rig->boxes.boxes[0].text,
             QString::fromUtf8("Il comando precedente attende ancora la risposta del dispositivo: riprovare tra "
                               "qualche secondo."));
}

// ----------------------------------------------------------- image upload

void TestOptionsDevice::upload_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("chunks");
    // Chunks hold at most 58 bytes, and the last one holds the rest. An empty file still sends one
    // empty chunk. 500 bytes gives 8 × 58 = 464 plus a last chunk of 36.
    QTest::newRow("100 bytes") << 100 << QList<int>{58, 42};
    QTest::newRow("58 bytes") << 58 << QList<int>{58};
    QTest::newRow("59 bytes") << 59 << QList<int>{58, 1};
    QTest::newRow("empty") << 0 << QList<int>{0};
    QTest::newRow("500 bytes") << 500 << QList<int>{58, 58, 58, 58, 58, 58, 58, 58, 36};
}

void TestOptionsDevice::upload()
{
    QFETCH(int, size);
    QFETCH(QList<int>, chunks);
    const QByteArray image = pattern(size);
    OptionDialog dlg;
    child<QLineEdit>(&dlg, "lineEditFile")->setText(writeImage("logo.raw", image));
    child<QPushButton>(&dlg, "sendButtonFile")->click();
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 1, ReplyTimeoutMs);

    // The question first, then the one confirmation.
    QCOMPARE(rig->boxes.boxes.size(), 2);
    QCOMPARE(rig->boxes.boxes.first().title, QString("Attenzione"));
    // The question defaults to No, so only an explicit Yes starts the upload.
    QCOMPARE(rig->boxes.boxes.first().defaultButton, QMessageBox::No);

    const QList<DeviceSimulator::Frame> wb = rig->sim.receivedFrames("WB");
    QCOMPARE(wb.size(), 1);
    // The single WB frame announces the file name and the total size before any chunk is sent.
    QCOMPARE(wb.first().fields.value(0), QByteArray("logo.raw"));
    QCOMPARE(wb.first().fields.value(1), QByteArray::number(size));

    const QList<DeviceSimulator::Frame> sent = rig->sim.receivedFrames("BPF");
    QCOMPARE(sent.size(), chunks.size());
    int offset = 0;
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent.at(i).payload.size(), chunks.at(i));
        QCOMPARE(sent.at(i).payload, image.mid(offset, chunks.at(i)));
        // The frame is valid only if its checksum matched.
        QVERIFY2(sent.at(i).valid, "CRC-8 of the chunk");
        offset += chunks.at(i);
    }
    // The acknowledgements the device gave, in order.
    QList<QByteArray> acks;
    // Replies with "BF" at positions 2 and 3 are the acknowledgements. Each one must carry G and
    // the offset after its chunk, each followed by a 0x17 byte. For 100 bytes that means 58, then
    // 100.
    for (const QByteArray &r : rig->sim.sentReplies()) {
        if (r.mid(2, 2) == "BF")
            acks << r;
    }
    QCOMPARE(acks.size(), chunks.size());
    offset = 0;
    for (int i = 0; i < acks.size(); ++i) {
        offset += chunks.at(i);
        QVERIFY2(acks.at(i).contains("G\x17" + QByteArray::number(offset) + "\x17"), acks.at(i).constData());
    }
    QCOMPARE(rig->sim.imageName(), QString("logo.raw"));
    QCOMPARE(rig->sim.imageData(), image);
    QProgressBar *bar = child<QProgressBar>(&dlg, "progressBar");
    // The progress bar runs from 0 to the file size and ends full. The resend timer is stopped
    // once the upload is done.
    QCOMPARE(bar->maximum(), size);
    QCOMPARE(bar->value(), size);
    QVERIFY(!child<QTimer>(&dlg, "resendTimer")->isActive());
}

void TestOptionsDevice::uploadNameWithoutDirectory()
{
    // On this system a backslash is part of a file name, as it would be a
    // directory separator on another.
    const QString path = writeImage("immagini\\logo2.raw", pattern(10));
    QVERIFY(!path.isEmpty());
    OptionDialog dlg;
    child<QLineEdit>(&dlg, "lineEditFile")->setText(path);
    child<QPushButton>(&dlg, "sendButtonFile")->click();
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 1, ReplyTimeoutMs);
    // Only the part after the last backslash is sent as the file name, both in WB and in the
    // simulator's stored name.
    QCOMPARE(rig->sim.receivedFrames("WB").value(0).fields.value(0), QByteArray("logo2.raw"));
    QCOMPARE(rig->sim.imageName(), QString("logo2.raw"));
}

void TestOptionsDevice::droppedAcknowledgement_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("lostChunk");
    QTest::newRow("first of two") << 100 << 0;
    QTest::newRow("last of two") << 100 << 1;
}

void TestOptionsDevice::droppedAcknowledgement()
{
    QFETCH(int, size);
    QFETCH(int, lostChunk);
    const QByteArray image = pattern(size);
    int chunkCount = 0;
    // Counts the chunks and drops the simulator's reply to chunk number lostChunk.
    connect(&rig->sim, &DeviceSimulator::frameReceived, this, [&](const DeviceSimulator::Frame &f) {
        if (f.letters == "BPF" && chunkCount++ == lostChunk)
            rig->sim.dropReplies(1);
    });

    OptionDialog dlg;
    QTimer *timer = child<QTimer>(&dlg, "resendTimer");
    child<QLineEdit>(&dlg, "lineEditFile")->setText(writeImage("logo.raw", image));
    child<QPushButton>(&dlg, "sendButtonFile")->click();
    QTRY_COMPARE_WITH_TIMEOUT(chunkCount, lostChunk + 1, ReplyTimeoutMs);
    QTest::qWait(200);
    // Stuck: the acknowledgement never came.
    QCOMPARE(chunkCount, lostChunk + 1);
    QCOMPARE(doneBoxes(), 0);
    // With the acknowledgement missing, the upload waits on the resend timer at ResendIntervalMs.
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), OptionDialog::ResendIntervalMs);

    // The timer fires: the same chunk goes out again and the upload ends.
    dlg.resend();
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 1, ReplyTimeoutMs);
    const QList<DeviceSimulator::Frame> sent = rig->sim.receivedFrames("BPF");
    // The frame after the lost one repeats the lost chunk's payload.
    QCOMPARE(sent.at(lostChunk + 1).payload, sent.at(lostChunk).payload);
    for (const DeviceSimulator::Frame &f : sent)
        QVERIFY(f.valid);
    QCOMPARE(rig->sim.imageData(), image);
    QCOMPARE(child<QProgressBar>(&dlg, "progressBar")->value(), size);
    QVERIFY(!timer->isActive());
    // Two boxes only: the question and the success box.
    QCOMPARE(rig->boxes.boxes.size(), 2);
}

void TestOptionsDevice::silentDeviceStopsUpload()
{
    const QByteArray image = pattern(100);
    OptionDialog dlg;
    QTimer *timer = child<QTimer>(&dlg, "resendTimer");
    child<QLineEdit>(&dlg, "lineEditFile")->setText(writeImage("logo.raw", image));
    QSignalSpy accepted(&deviceProtocol, &CKiroProtocol::WriteBinaryReceived);
    // The window's slot for WriteBinaryReceived was connected earlier and runs first. The first
    // chunk is therefore already sent when this silences the simulator, so it arrives but gets no
    // acknowledgement.
    connect(&deviceProtocol, &CKiroProtocol::WriteBinaryReceived, &rig->sim, [this]() { rig->sim.setSilent(true); });
    child<QPushButton>(&dlg, "sendButtonFile")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig->sim.receivedFrames("BPF").size(), 1, ReplyTimeoutMs);
    disconnect(&deviceProtocol, &CKiroProtocol::WriteBinaryReceived, &rig->sim, nullptr);

    // Each of the MaxResends resends repeats the first 58 bytes and keeps the timer running.
    for (int i = 1; i <= OptionDialog::MaxResends; ++i) {
        dlg.resend();
        QTRY_COMPARE_WITH_TIMEOUT(rig->sim.receivedFrames("BPF").size(), 1 + i, ReplyTimeoutMs);
        QCOMPARE(rig->sim.receivedFrames("BPF").last().payload, image.left(58));
        QVERIFY(timer->isActive());
    }
    // One resend beyond MaxResends gives up. It stops the timer and shows a critical error box.
    dlg.resend();
    QVERIFY(!timer->isActive());
    QCOMPARE(rig->boxes.boxes.size(), 2);
    QCOMPARE(rig->boxes.boxes.last().icon, MessageBox::Critical);
    QCOMPARE(rig->boxes.boxes.last().title, QString("Errore"));

    // Nothing more goes out, and a late acknowledgement is ignored.
    dlg.resend();
    dlg.slot_BinaryFrameReceived('G', 58);
    QTest::qWait(100);
    QCOMPARE(rig->sim.receivedFrames("BPF").size(), 1 + OptionDialog::MaxResends);
    QCOMPARE(rig->boxes.boxes.size(), 2);
}

void TestOptionsDevice::staleAcknowledgementSendsNothing()
{
    const QByteArray image = pattern(200);
    OptionDialog dlg;
    child<QLineEdit>(&dlg, "lineEditFile")->setText(writeImage("logo.raw", image));
    // The device stops answering after the second chunk has been stored.
    int chunks = 0;
    // After the second chunk, the simulator drops every reply; 1000 is far more than this test
    // ever provokes.
    connect(&rig->sim, &DeviceSimulator::frameReceived, this, [&](const DeviceSimulator::Frame &f) {
        if (f.letters == "BPF" && ++chunks == 2)
            rig->sim.dropReplies(1000);
    });
    child<QPushButton>(&dlg, "sendButtonFile")->click();
    QTRY_COMPARE_WITH_TIMEOUT(chunks, 2, ReplyTimeoutMs);
    QTest::qWait(100);

    // An old acknowledgement (the first chunk's, again) sends nothing and
    // moves the progress bar to the offset it names.
    QProgressBar *bar = child<QProgressBar>(&dlg, "progressBar");
    // Offsets 0 and 58 are behind the pending one, and 'E' is not an acknowledgement of success.
    // None of these sends a chunk, and the bar ends at 58.
    dlg.slot_BinaryFrameReceived('G', 0);
    dlg.slot_BinaryFrameReceived('G', 58);
    dlg.slot_BinaryFrameReceived('E', 58);
    QTest::qWait(100);
    QCOMPARE(chunks, 2);
    QCOMPARE(bar->value(), 58);
    QVERIFY(child<QTimer>(&dlg, "resendTimer")->isActive());
    // Only the question box has been shown, so a stale acknowledgement neither finishes nor fails
    // the upload.
    QVERIFY(rig->boxes.boxes.size() == 1);

    // The matching acknowledgement moves the upload on.
    rig->sim.dropReplies(0);
    // Offset 116 is the one pending. The third chunk goes out from 116, and the fourth chunk of
    // the remaining 26 bytes completes the upload.
    dlg.slot_BinaryFrameReceived('G', 116);
    QTRY_COMPARE_WITH_TIMEOUT(doneBoxes(), 1, ReplyTimeoutMs);
    QCOMPARE(chunks, 4);
    QCOMPARE(rig->sim.receivedFrames("BPF").at(2).payload, image.mid(116, 58));
    QCOMPARE(rig->sim.imageData(), image);
}

void TestOptionsDevice::uploadNotStarted_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<int>("expectedBoxes");
    // Without a file name, nothing is asked. Answered No, only the question appears. A missing
    // file gets the question and then a critical error.
    QTest::newRow("no file named") << QString() << true << 0;
    QTest::newRow("answered No") << "logo.raw" << false << 1;
    QTest::newRow("file missing") << "manca.raw" << true << 2;
}

void TestOptionsDevice::uploadNotStarted()
{
    QFETCH(QString, file);
    QFETCH(bool, answerYes);
    QFETCH(int, expectedBoxes);
    // logo.raw exists, so the "answered No" row fails only because of the answer.
    writeImage("logo.raw", pattern(100));
    OptionDialog dlg;
    if (!file.isEmpty())
        child<QLineEdit>(&dlg, "lineEditFile")->setText(rig->workDir.filePath(file));
    // Makes the rig answer No to the upload question.
    if (!answerYes)
        rig->boxes.answer(QMessageBox::No);
    child<QPushButton>(&dlg, "sendButtonFile")->click();
    QTest::qWait(200);
    // In every row, not a single frame reaches the simulator.
    QVERIFY(rig->sim.receivedFrames().isEmpty());
    QCOMPARE(rig->boxes.boxes.size(), expectedBoxes);
    if (expectedBoxes == 2)
        QCOMPARE(rig->boxes.boxes.last().icon, MessageBox::Critical);
}

QTEST_MAIN(TestOptionsDevice)
#include "tst_options_device.moc"

#else
// The simulator needs POSIX pseudo-terminals.
class TestOptionsDevice : public QObject
{
    Q_OBJECT
private slots:
    // Where there are no pseudo-terminals, the whole test is skipped.
    void unavailable() { QSKIP("no pseudo-terminals on this platform"); }
};
QTEST_MAIN(TestOptionsDevice)
#include "tst_options_device.moc"
#endif
