/*
 * Tests SerialPort, the serial line class: how it reads and writes the "Port" group of the
 * settings file, how it opens the device named there, how it hands received bytes on through
 * newDataReceived, and how it reacts to errors. Cases that touch settings start in a fresh
 * TempWorkDir, where SettingsFile::path() does not exist yet, and storeSerialLine writes a device
 * name there before a SerialPort is built. On Unix, PtyPair gives a pseudo-terminal: its slave
 * path is opened as the device, while the test reads and writes the other side. MessageRecorder
 * collects the message boxes shown, so a case can require none, or exactly one.
 */
#include <QtTest>

#include <memory>

#include "ptypair.h"
#include "serialline.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "device/globalsettingsport.h"
#include "testsupport.h"

#include <QFile>
#include <QSettings>

namespace {

// The exact errorText that openMissingDevice expects whenever the device cannot be found.
const char *const notFoundText =
    "Dispositivo non trovato, verificare l'impostazione della porta seriale sul computer";

// Collects every chunk newDataReceived hands on, checking its terminating
// zero while the pointer is still valid.
class ChunkCollector : public QObject
{
    Q_OBJECT
public:
    // One entry per emission, copied because the pointer is only valid during the call.
    QList<QByteArray> chunks;
    // Stays true only if every chunk so far had a zero byte right after its last byte.
    bool allTerminated = true;
public slots:
    // Connected within one thread, so this runs during the emission, while data still points at
    // the port's buffer.
    void take(char *data, int len)
    {
        chunks.append(QByteArray(data, len));
        // Reads the byte at index len, just past the data; a zero inside the data does not affect
        // this check.
        if (data[len] != '\0')
            allTerminated = false;
    }
};

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    // With no settings file, readSettings must supply every default.
    void readSettingsDefaultsWithoutFile()
    {
        TempWorkDir wd;
        SerialPort port;
        SerialPort::Settings s;
        // Fields readSettings should leave untouched, set to non-default values so a reset would
        // show.
        s.stringParity = "Even";
        s.localEchoEnabled = true;
        port.readSettings(&s);
        // Defaults: COM5 at 9600 baud, no parity (0) and no flow control (0), as QSerialPort
        // numbers them.
        QCOMPARE(s.name, QString("COM5"));
        QCOMPARE(s.baudRate, 9600);
        QCOMPARE(s.stringBaudRate, QString("9600"));
        // 8 data bits and 1 stop bit: a line the port can open (0 cannot)
        QCOMPARE(s.dataBits, 8);
        QCOMPARE(s.stringDataBits, QString("8"));
        QCOMPARE(s.parity, 0);
        QCOMPARE(s.stopBits, 1);
        QCOMPARE(s.flowControl, 0);
        // Fields the port does not own are left alone.
        QCOMPARE(s.stringParity, QString("Even"));
        QVERIFY(s.localEchoEnabled);
        // Reading alone does not create the settings file.
        QVERIFY(!QFile::exists(SettingsFile::path()));
    }

    // A stored value the port cannot use reads as the default of its key;
    // the other keys keep their stored values.
    void invalidStoredValuesFallBack_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        // Accepted ranges shown by the rows: data bits 5 to 8, stop bits 1 to 3, parity not 1 or
        // 6, flow control 0 to 2, baud from 1 to 4000000; anything else, text or empty reads as
        // the key's default.
        QTest::newRow("data bits 0") << "DataBits" << "0" << "8";
        QTest::newRow("data bits 4") << "DataBits" << "4" << "8";
        QTest::newRow("data bits 9") << "DataBits" << "9" << "8";
        QTest::newRow("data bits -1") << "DataBits" << "-1" << "8";
        QTest::newRow("data bits text") << "DataBits" << "otto" << "8";
        QTest::newRow("data bits empty") << "DataBits" << "" << "8";
        QTest::newRow("data bits 5 kept") << "DataBits" << "5" << "5";
        QTest::newRow("stop bits 0") << "StopBits" << "0" << "1";
        QTest::newRow("stop bits 4") << "StopBits" << "4" << "1";
        QTest::newRow("stop bits 3 kept") << "StopBits" << "3" << "3";
        QTest::newRow("parity 1") << "Parity" << "1" << "0";
        QTest::newRow("parity 6") << "Parity" << "6" << "0";
        QTest::newRow("parity 4 kept") << "Parity" << "4" << "4";
        QTest::newRow("flow control 3") << "FlowControl" << "3" << "0";
        QTest::newRow("flow control -1") << "FlowControl" << "-1" << "0";
        QTest::newRow("flow control 2 kept") << "FlowControl" << "2" << "2";
        QTest::newRow("baud 0") << "Baud" << "0" << "9600";
        QTest::newRow("baud negative") << "Baud" << "-9600" << "9600";
        QTest::newRow("baud text") << "Baud" << "veloce" << "9600";
        QTest::newRow("baud above 4000000") << "Baud" << "4000001" << "9600";
        // A non-standard rate inside the range is kept as it is.
        QTest::newRow("baud custom kept") << "Baud" << "250000" << "250000";
        QTest::newRow("empty name") << "Name" << "" << "COM5";
    }

    void invalidStoredValuesFallBack()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, read);
        TempWorkDir wd;
        {
            // All six keys get valid non-default values, then the key under test is overwritten;
            // closing the block destroys QSettings, which writes the file before SerialPort reads
            // it.
            QSettings s(SettingsFile::path(), QSettings::IniFormat);
            s.setValue("Port/Name", "/dev/ttyS1");
            s.setValue("Port/Baud", 19200);
            s.setValue("Port/DataBits", 7);
            s.setValue("Port/Parity", 2);
            s.setValue("Port/StopBits", 2);
            s.setValue("Port/FlowControl", 1);
            // stored is a QString, so "7" and "otto" both reach the file as text that readSettings
            // has to parse.
            s.setValue("Port/" + key, stored);
        }
        SerialPort port;
        SerialPort::Settings s;
        port.readSettings(&s);
        const QMap<QString, QString> got{{"Name", s.name},
                                         {"Baud", QString::number(s.baudRate)},
                                         {"DataBits", QString::number(s.dataBits)},
                                         {"Parity", QString::number(s.parity)},
                                         {"StopBits", QString::number(s.stopBits)},
                                         {"FlowControl", QString::number(s.flowControl)}};
        QMap<QString, QString> expected{{"Name", "/dev/ttyS1"}, {"Baud", "19200"}, {"DataBits", "7"},
                                        {"Parity", "2"},        {"StopBits", "2"},  {"FlowControl", "1"}};
        // Only the tested key may differ from the stored values, so a fallback on one key must not
        // reset the others.
        expected[key] = read;
        QCOMPARE(got, expected);
        // The text fields follow the numeric fallback: a stored DataBits of "0" gives dataBits 8
        // and stringDataBits "8".
        QCOMPARE(s.stringDataBits, expected["DataBits"]);
        QCOMPARE(s.stringBaudRate, expected["Baud"]);
    }

    void writeThenReadBack()
    {
        TempWorkDir wd;
        {
            QSettings s(SettingsFile::path(), QSettings::IniFormat);
            // Keys that SerialPort does not write, in its own group and in another one.
            s.setValue("Port/key", "secret");
            s.setValue("Monitor/time", "12");
        }
        SerialPort port;
        SerialPort::Settings out;
        out.name = "/dev/ttyUSB0";
        out.baudRate = 115200;
        out.dataBits = 7;
        out.parity = 2;
        out.stopBits = 2;
        out.flowControl = 1;
        port.writeSettings(&out);

        QSettings raw(SettingsFile::path(), QSettings::IniFormat);
        QCOMPARE(raw.value("Port/Name").toString(), QString("/dev/ttyUSB0"));
        QCOMPARE(raw.value("Port/Baud").toInt(), 115200);
        QCOMPARE(raw.value("Port/DataBits").toInt(), 7);
        QCOMPARE(raw.value("Port/FlowControl").toInt(), 1);
        QCOMPARE(raw.value("Port/Parity").toInt(), 2);
        QCOMPARE(raw.value("Port/StopBits").toInt(), 2);
        // Keys of others survive the write.
        QCOMPARE(raw.value("Port/key").toString(), QString("secret"));
        QCOMPARE(raw.value("Monitor/time").toString(), QString("12"));

        // A round trip, in which the text fields are rebuilt from the stored numbers.
        SerialPort::Settings in;
        port.readSettings(&in);
        QCOMPARE(in.name, out.name);
        QCOMPARE(in.baudRate, 115200);
        QCOMPARE(in.stringBaudRate, QString("115200"));
        QCOMPARE(in.dataBits, 7);
        QCOMPARE(in.stringDataBits, QString("7"));
        QCOMPARE(in.parity, 2);
        QCOMPARE(in.stopBits, 2);
        QCOMPARE(in.flowControl, 1);
    }

    void writeStoresUnchangedKeysToo()
    {
        TempWorkDir wd;
        SerialPort port;
        SerialPort::Settings s;
        port.readSettings(&s);
        // Writing the defaults straight back must still store all six keys, not only the ones that
        // changed.
        port.writeSettings(&s);
        QSettings raw(SettingsFile::path(), QSettings::IniFormat);
        raw.beginGroup("Port");
        QStringList keys = raw.childKeys();
        keys.sort();
        QCOMPARE(keys, QStringList({"Baud", "DataBits", "FlowControl", "Name", "Parity", "StopBits"}));
    }

    void openMissingDevice_data()
    {
        QTest::addColumn<QString>("name");
        // Nothing is stored, so the port tries its default name.
        QTest::newRow("no settings file") << QString();
        QTest::newRow("absent path") << QString("/nonexistent/ttyKelo0");
        QTest::newRow("absent name") << QString("ttyKeloMissing");
    }
    void openMissingDevice()
    {
        QFETCH(QString, name);
        TempWorkDir wd;
        if (!name.isEmpty())
            storeSerialLine(name);
        SerialPort port;
        // errorText is empty until an open fails.
        QVERIFY(port.errorText.isEmpty());
        QVERIFY(!port.openSerialPort());
        QVERIFY(!port.isOpen());
        // The same fixed text whichever name was missing.
        QCOMPARE(port.errorText, QString(notFoundText));
    }

    void globalSettingsPortIsNeverOpen()
    {
        // The global settingsPort is expected closed and with no error text.
        QVERIFY(!settingsPort.isOpen());
        QVERIFY(settingsPort.errorText.isEmpty());
    }

#ifdef Q_OS_UNIX
    void openWriteAndReadThroughPty_data()
    {
        QTest::addColumn<bool>("viaSymlink");
        QTest::newRow("slave path") << false;
        QTest::newRow("symlink") << true;
    }
    void openWriteAndReadThroughPty()
    {
        QFETCH(bool, viaSymlink);
        TempWorkDir wd;
        PtyPair pty;
        QVERIFY(pty.isValid());
        QString name = pty.slavePath;
        if (viaSymlink) {
            name = wd.filePath("kelo-tty");
            // Opening through a link to the slave must work as well as opening the slave path
            // itself.
            QVERIFY(QFile::link(pty.slavePath, name));
        }
        storeSerialLine(name);

        SerialPort port;
        ChunkCollector sink;
        connect(&port, &SerialPort::newDataReceived, &sink, &ChunkCollector::take);
        QVERIFY2(port.openSerialPort(), qPrintable(port.serialPort()->errorString()));
        QVERIFY(port.isOpen());

        // Eleven bytes, a zero byte among them, built with an explicit length so the zero is kept;
        // the literal is split so "DD" is not read as more hex digits of the escape before it.
        const QByteArray out("\x02!RS\x17" "DD\x03\x00\x0a\xff", 11);
        QCOMPARE(port.write(out.constData(), out.size()), qint64(out.size()));
        // A zero-length write returns 0.
        QCOMPARE(port.write(out.constData(), 0), qint64(0));
        // Waits until the bytes have left the port, so the pty read finds them.
        QVERIFY(port.serialPort()->waitForBytesWritten(1000));
        QCOMPARE(pty.read(out.size()), out);

        // A zero byte inside the data is passed on and counted.
        const QByteArray in("\x02!RS\x17" "3\x00" "7\x03", 10);
        // Ten bytes with a zero at index 6, which must not cut the data short.
        pty.write(in);
        // Data may arrive over several reads, so the macro runs the event loop until the joined
        // chunks match.
        QTRY_COMPARE(sink.chunks.join(), in);
        QVERIFY(sink.allTerminated);
        // lastRead and lastReadLength hold the final chunk.
        QCOMPARE(port.lastRead, sink.chunks.last());
        QCOMPARE(port.lastReadLength, sink.chunks.last().size());

        port.closePort();
        QVERIFY(!port.isOpen());
        // A second close is allowed and leaves the port closed.
        port.closePort();
        QVERIFY(!port.isOpen());
    }

    void singleByteIsOneEmission()
    {
        TempWorkDir wd;
        PtyPair pty;
        QVERIFY(pty.isValid());
        storeSerialLine(pty.slavePath);
        SerialPort port;
        ChunkCollector sink;
        connect(&port, &SerialPort::newDataReceived, &sink, &ChunkCollector::take);
        QVERIFY(port.openSerialPort());
        pty.write(QByteArray(1, '\x03'));
        // A single byte must arrive as exactly one chunk of length 1.
        QTRY_COMPARE(sink.chunks.size(), 1);
        QCOMPARE(sink.chunks.at(0), QByteArray(1, '\x03'));
        QVERIFY(sink.allTerminated);
    }

    void reopenWithParity_data()
    {
        QTest::addColumn<int>("parity");
        // QSerialPort parity values passed as plain ints.
        QTest::newRow("mark") << int(QSerialPort::MarkParity);
        QTest::newRow("space") << int(QSerialPort::SpaceParity);
    }
    void reopenWithParity()
    {
        QFETCH(int, parity);
        TempWorkDir wd;
        MessageRecorder rec;
        PtyPair pty;
        QVERIFY(pty.isValid());
        storeSerialLine(pty.slavePath);
        SerialPort port;
        QVERIFY(port.openSerialPort());
        // The given parity applies to this open only; the ordinary open below goes back to the
        // stored parity.
        port.reopenWithParity(parity);
        QVERIFY(port.isOpen());
        QCOMPARE(int(port.serialPort()->parity()), parity);
        // A reopen that succeeds shows no box.
        QVERIFY(rec.boxes.isEmpty());
        // The stored parity is used again at the next ordinary open.
        port.closePort();
        QVERIFY(port.openSerialPort());
        QCOMPARE(int(port.serialPort()->parity()), 0);
    }
#endif

    void reopenWithParityFailureIsShown()
    {
        TempWorkDir wd;
        MessageRecorder rec;
        storeSerialLine("/nonexistent/ttyKelo0");
        SerialPort port;
        // The device is absent, so the reopen fails and shows exactly one critical box titled
        // "Error".
        port.reopenWithParity(QSerialPort::MarkParity);
        QVERIFY(!port.isOpen());
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes.at(0).title, QString("Error"));
        QCOMPARE(int(rec.boxes.at(0).icon), int(MessageBox::Critical));
    }

    // A lost line is told through a signal, never a box: nothing on the
    // serial path waits for a click.
    void resourceErrorClosesThePort()
    {
        MessageRecorder rec;
        SerialPort port;
        QSignalSpy lost(&port, &SerialPort::lineLost);
        // Write, timeout and parity errors do not emit lineLost; only ResourceError does, and
        // afterwards the port is closed even though it was never opened.
        port.handleError(QSerialPort::WriteError);
        port.handleError(QSerialPort::TimeoutError);
        port.handleError(QSerialPort::ParityError);
        QCOMPARE(lost.count(), 0);
        port.handleError(QSerialPort::ResourceError);
        QCOMPARE(lost.count(), 1);
        QVERIFY(rec.boxes.isEmpty());
        QVERIFY(!port.isOpen());
    }

#ifdef Q_OS_UNIX
    void resourceErrorWhileOpen()
    {
        TempWorkDir wd;
        MessageRecorder rec;
        PtyPair pty;
        QVERIFY(pty.isValid());
        storeSerialLine(pty.slavePath);
        SerialPort port;
        QSignalSpy lost(&port, &SerialPort::lineLost);
        // The port is closed before the loss is told.
        bool openWhenTold = true;
        // The lambda records isOpen at the moment of emission.
        connect(&port, &SerialPort::lineLost, [&] { openWhenTold = port.isOpen(); });
        QVERIFY(port.openSerialPort());
        port.handleError(QSerialPort::ResourceError);
        QVERIFY(!port.isOpen());
        QVERIFY(!openWhenTold);
        // Once per loss, however often the port repeats it.
        port.handleError(QSerialPort::ResourceError);
        QCOMPARE(lost.count(), 1);
        QVERIFY(rec.boxes.isEmpty());
        // A new open arms it again.
        QVERIFY(port.openSerialPort());
        // After the new open, the next loss is told again.
        port.handleError(QSerialPort::ResourceError);
        QCOMPARE(lost.count(), 2);
    }

    // The pseudo-terminal's other side goes away while the port is open.
    void lineVanishesWhileOpen()
    {
        TempWorkDir wd;
        MessageRecorder rec;
        // Held by pointer so the pair can be destroyed halfway through the case.
        auto pty = std::make_unique<PtyPair>();
        QVERIFY(pty->isValid());
        storeSerialLine(pty->slavePath);
        SerialPort port;
        QSignalSpy lost(&port, &SerialPort::lineLost);
        QVERIFY(port.openSerialPort());
        // Destroying the pair while the port is open must lead to one lineLost within 5 seconds.
        pty.reset();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
        QVERIFY(!port.isOpen());
        // Waits a little longer so that a second emission would be seen.
        QTest::qWait(200);
        QCOMPARE(lost.count(), 1);
        QVERIFY(rec.boxes.isEmpty());
    }
#endif
};

// QTEST_MAIN supplies the event loop that the QTRY waits and the port's signals need.
QTEST_MAIN(TestSerialPort)
#include "tst_serialport.moc"
