// The serial settings window: what it shows of the stored "Port" keys and
// what it writes back.
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QSqlDatabase>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "device/ckiroprotocol.h"
#include "devicesimulator.h"
#include "shell/mainwindow.h"
#include "device/serialport.h"
#include "device/portlist.h"
#include "config/settingsdialog.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "testsupport.h"

namespace {

// Offers the given ports in place of the system's list.
class FakePorts
{
public:
    // Swaps in a provider that returns the given list and keeps the one it replaced. Anything that
    // asks PortList for ports while this object lives sees only this list, so it must be built
    // before the SettingsDialog or MainWindow that reads it.
    explicit FakePorts(const QList<PortList::Port> &ports)
    {
        // The lambda captures the list by value, so it outlives the constructor's argument.
        previous = PortList::setProvider([ports] { return ports; });
    }
    // Restores the replaced provider. If several of these objects are nested, they have to end in
    // reverse order of creation, which scoped locals give.
    ~FakePorts() { PortList::setProvider(previous); }

private:
    PortList::Provider previous;
};

// Builds a port entry with no manufacturer, serial number or ids set.
PortList::Port port(const QString &name, const QString &description = QString())
{
    PortList::Port p;
    p.name = name;
    p.description = description;
    // A bare name gets the device folder as prefix, for example "ttyS0" becomes "/dev/ttyS0". A
    // name that is already a path, such as the simulator's link in the temporary directory, is
    // used as it stands.
    p.systemLocation = name.startsWith('/') ? name : "/dev/" + name;
    return p;
}

// Mirrors the six "Port" keys, with the enumerated settings kept as the plain integers written to
// the file. The tests read them back through the boxes, for example parity 2 as "Even", stop bits
// 3 as "1.5" and flow control 2 as "XON/XOFF".
struct Stored {
    QString name;
    int baud, dataBits, parity, stopBits, flowControl;
};

// Writes all six keys into the INI file that the dialog reads. The local QSettings writes them out
// when it is destroyed at the end of this function, so a dialog constructed afterwards sees them.
void store(const Stored &s)
{
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    settings.setValue("Port/Name", s.name);
    settings.setValue("Port/Baud", s.baud);
    settings.setValue("Port/DataBits", s.dataBits);
    settings.setValue("Port/FlowControl", s.flowControl);
    settings.setValue("Port/Parity", s.parity);
    settings.setValue("Port/StopBits", s.stopBits);
}

// A missing key comes back as an empty name or as 0, because toString and toInt of an invalid
// QVariant give those. The values in the braces follow the field order of Stored (parity, then
// stop bits, then flow control), not the order in which store writes them.
Stored readBack()
{
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    return {settings.value("Port/Name").toString(), settings.value("Port/Baud").toInt(),
            settings.value("Port/DataBits").toInt(), settings.value("Port/Parity").toInt(),
            settings.value("Port/StopBits").toInt(), settings.value("Port/FlowControl").toInt()};
}

// Returns an empty array when the file cannot be opened. Comparing raw bytes catches any rewrite
// of the file, not only changed values.
QByteArray fileBytes()
{
    QFile file(SettingsFile::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns null when the dialog has no combo box of that name, and the caller then dereferences it.
QComboBox *box(QDialog &d, const char *name) { return d.findChild<QComboBox *>(name); }

} // namespace

// Each argument is evaluated once into a local, so a call such as readBack() reads the file only
// once per comparison. QCOMPARE returns from the enclosing function on a mismatch, so the macro
// belongs only in void test slots. The do/while(0) lets it stand as a single statement.
#define COMPARE_STORED(actual, expected)                           \
    do {                                                           \
        const Stored a = (actual), e = (expected);                 \
        QCOMPARE(a.name, e.name);                                  \
        QCOMPARE(a.baud, e.baud);                                  \
        QCOMPARE(a.dataBits, e.dataBits);                          \
        QCOMPARE(a.parity, e.parity);                              \
        QCOMPARE(a.stopBits, e.stopBits);                          \
        QCOMPARE(a.flowControl, e.flowControl);                    \
    } while (0)

class TestSerialSettings : public QObject
{
    Q_OBJECT

private slots:
    // The simulator's port with 38400 baud, even parity, two stop bits and
    // RTS/CTS: shown as stored, and left unchanged by a close without apply.
    void showsTheStoredSettingsAndKeepsThemWithoutApply()
    {
        TempWorkDir wd;
        DeviceSimulator sim;
        // Without a pseudo-terminal there is no line to match against, so the test is skipped
        // rather than failed.
        if (!sim.open(wd.filePath("ttyKELO")))
            QSKIP("needs a pseudo-terminal for the simulator");
        const QString simulatorPort = sim.linkPath();
        // Two ports, with the simulator second, so choosing the first entry would not pass by
        // chance.
        FakePorts ports({port("ttyS0", "Porta seriale"), port(simulatorPort, "Simulatore")});
        // Non-default line settings, so each box has to show the stored value rather than a
        // default: parity 2 shows "Even", stop bits 2 shows "2" and flow control 1 shows
        // "RTS/CTS".
        const Stored stored{simulatorPort, 38400, 8, 2, 2, 1};
        store(stored);
        // The snapshot is taken after storing but before the dialog exists, so whatever the dialog
        // writes when it opens must also leave the bytes unchanged.
        const QByteArray before = fileBytes();

        SettingsDialog dialog;
        QCOMPARE(box(dialog, "serialPortInfoListBox")->currentText(), simulatorPort);
        QCOMPARE(dialog.findChild<QLabel *>("descriptionLabel")->text(), QString("Descrizione: Simulatore"));
        QCOMPARE(box(dialog, "baudRateBox")->currentText(), QString("38400"));
        // The box is not editable because an entry offers 38400; storedValuesNoEntryOffersAreKept
        // shows the opposite case with 250000.
        QVERIFY(!box(dialog, "baudRateBox")->isEditable());
        QCOMPARE(box(dialog, "dataBitsBox")->currentText(), QString("8"));
        QCOMPARE(box(dialog, "parityBox")->currentText(), QString("Even"));
        QCOMPARE(box(dialog, "stopBitsBox")->currentText(), QString("2"));
        QCOMPARE(box(dialog, "flowControlBox")->currentText(), QString("RTS/CTS"));

        // The dialog is shown first, so that isVisible afterwards proves the button closed it.
        dialog.show();
        dialog.findChild<QPushButton *>("newButton_2")->click();
        QVERIFY(!dialog.isVisible());
        COMPARE_STORED(readBack(), stored);
        QCOMPARE(fileBytes(), before);
    }

    // From the main window: a custom 250000 applied is what the device port
    // reopens with, and a poll goes out at once.
    void mainWindowReopensWithTheAppliedSettings()
    {
        TempWorkDir wd;
        MessageRecorder boxes;
        DeviceSimulator sim;
        if (!sim.open(wd.filePath("ttyKELO")))
            QSKIP("needs a pseudo-terminal for the simulator");
        FakePorts ports({port("ttyS0"), port(sim.linkPath(), "Simulatore")});
        store({sim.linkPath(), 9600, 8, 0, 1, 0});
        {
            MainWindow w;
            // Building MainWindow opens the global deviceProtocol's port, here with the stored
            // 9600 baud.
            QVERIFY(deviceProtocol.serialPort()->isOpen());
            QTest::qWait(300);
            // Startup traffic is allowed to arrive and then dropped, so the first frame checked
            // later is the one sent after the reopen.
            sim.clearReceivedFrames();

            bool portClosedInside = false;
            // w.settings() runs the dialog modally and blocks. A zero timer fires inside that
            // dialog's event loop, where activeModalWidget is the dialog, and drives it from
            // there.
            QTimer::singleShot(0, [&] {
                auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                // Records the state while the dialog is open: the port must be closed and polling
                // stopped at that moment.
                portClosedInside = !deviceProtocol.serialPort()->isOpen() && !w.pollTimer->isActive();
                QComboBox *baud = box(*dialog, "baudRateBox");
                // Choosing "Custom" makes the box editable with empty text, as
                // customRateIsStoredOnApply checks, so the typed digits become the whole rate.
                baud->setCurrentIndex(baud->findText("Custom"));
                QTest::keyClicks(baud->lineEdit(), "250000");
                dialog->findChild<QPushButton *>("applyButton")->click();
            });
            // Returns only after the apply button has closed the dialog.
            w.settings();

            QVERIFY(portClosedInside);
            COMPARE_STORED(readBack(), (Stored{sim.linkPath(), 250000, 8, 0, 1, 0}));
            QVERIFY(deviceProtocol.serialPort()->isOpen());
            QCOMPARE(deviceProtocol.serialPort()->serialPort()->baudRate(), 250000);
            QVERIFY(w.pollTimer->isActive());
            QCOMPARE(w.pollTimer->interval(), MainWindow::PollIntervalMs);
            // Well before the next tick of the poll timer.
            QTRY_VERIFY_WITH_TIMEOUT(!sim.receivedFrames().isEmpty(), 3000);
            QCOMPARE(sim.receivedFrames().first().letters, QByteArray("RS"));
        }
        // Resets global state once w has gone out of scope: the port is closed and both database
        // connections are removed, so the next test starts without them.
        deviceProtocol.closePort();
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
        QSqlDatabase::removeDatabase("event_connection");
    }

    void customRateIsStoredOnApply_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("shown");
        // In each row, the text typed into the Custom field, the value stored on apply, and what
        // the box shows after typing.
        QTest::newRow("250000") << "250000" << 250000 << "250000";
        // An empty custom field is stored as 0.
        QTest::newRow("nothing typed") << "" << 0 << "";
        // The letters are not accepted, so "12ab" leaves "12" in the box and 12 in the file.
        QTest::newRow("letters refused") << "12ab" << 12 << "12";
        // The eighth character is refused because 40000000 would exceed the limit, so the box
        // keeps "4000000" and that value is stored.
        QTest::newRow("above the limit") << "40000000" << 4000000 << "4000000";
    }
    void customRateIsStoredOnApply()
    {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        QFETCH(QString, shown);
        TempWorkDir wd;
        FakePorts ports({port("ttyS0")});
        // Stored values that differ from the defaults, so the comparison after apply proves that
        // only the rate changed.
        store({"ttyS0", 38400, 8, 2, 2, 1});

        SettingsDialog dialog;
        dialog.show();
        QComboBox *baud = box(dialog, "baudRateBox");
        baud->setCurrentIndex(baud->findText("Custom"));
        QVERIFY(baud->isEditable());
        QCOMPARE(baud->currentText(), QString());
        QTest::keyClicks(baud->lineEdit(), typed);
        QCOMPARE(baud->currentText(), shown);
        dialog.findChild<QPushButton *>("applyButton")->click();

        QVERIFY(!dialog.isVisible());
        COMPARE_STORED(readBack(), (Stored{"ttyS0", stored, 8, 2, 2, 1}));
        QCOMPARE(baud->count(), 8); // typed text never becomes an entry
    }

    // What the opening write stores when the file has no Port keys.
    void defaultsWhenNothingIsStored_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen");
        // COM5 is preferred when present; otherwise the first listed port is chosen, here COM1;
        // with no port at all the name is still COM5.
        QTest::newRow("COM5 present") << QStringList{"COM1", "COM5", "COM7"} << "COM5";
        QTest::newRow("COM5 absent") << QStringList{"COM1", "COM7"} << "COM1";
        QTest::newRow("no port at all") << QStringList{} << "COM5";
    }
    void defaultsWhenNothingIsStored()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        TempWorkDir wd;
        QList<PortList::Port> list;
        for (const QString &name : present)
            list << port(name);
        FakePorts ports(list);

        // No keys were stored. Constructing the dialog alone, without show or apply, writes the
        // defaults that readBack then finds.
        SettingsDialog dialog;
        QCOMPARE(box(dialog, "serialPortInfoListBox")->currentText(), chosen);
        QCOMPARE(box(dialog, "baudRateBox")->currentText(), QString("9600"));
        QCOMPARE(box(dialog, "dataBitsBox")->currentText(), QString("8"));
        QCOMPARE(box(dialog, "parityBox")->currentText(), QString("None"));
        QCOMPARE(box(dialog, "stopBitsBox")->currentText(), QString("1"));
        QCOMPARE(box(dialog, "flowControlBox")->currentText(), QString("None"));
        COMPARE_STORED(readBack(), (Stored{chosen, 9600, 8, 0, 1, 0}));
    }

    // Opening and closing the window leaves line settings the port can
    // open, whatever unusable value was stored before (an earlier version
    // stored 0 data bits on a fresh installation).
    void openAndCloseLeavesValidDataBits_data()
    {
        QTest::addColumn<QVariant>("stored");   // invalid: nothing stored
        // An invalid QVariant stands for a key that is absent, not for an empty value.
        QTest::newRow("nothing stored") << QVariant();
        QTest::newRow("0") << QVariant(0);
        QTest::newRow("not a number") << QVariant("otto");
        QTest::newRow("9") << QVariant(9);
    }
    void openAndCloseLeavesValidDataBits()
    {
        QFETCH(QVariant, stored);
        TempWorkDir wd;
        FakePorts ports({port("COM5")});
        // For the "nothing stored" row the key is left absent rather than written.
        if (stored.isValid())
            setSetting("Port/DataBits", stored);
        SettingsDialog dialog;
        dialog.show();
        QCOMPARE(box(dialog, "dataBitsBox")->currentText(), QString("8"));
        // Closing without apply still leaves 8 data bits and 1 stop bit in the file, so the value
        // written at opening must already be valid.
        dialog.findChild<QPushButton *>("newButton_2")->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(setting("Port/DataBits").toString(), QString("8"));
        QCOMPARE(setting("Port/StopBits").toString(), QString("1"));
    }

    // A stored port that is not plugged in, or a rate that no entry
    // offers, survives the write at opening.
    void storedValuesNoEntryOffersAreKept()
    {
        TempWorkDir wd;
        FakePorts ports({port("ttyS0"), port("ttyS1")});
        // None of these values appears in the lists: the port is not among the fake ones and no
        // rate entry is 250000. They are shown as "Odd", "1.5" and "XON/XOFF".
        const Stored stored{"ttyUSB3", 250000, 7, 3, 3, 2};
        store(stored);

        SettingsDialog dialog;
        QComboBox *portBox = box(dialog, "serialPortInfoListBox");
        QCOMPARE(portBox->currentText(), QString("ttyUSB3"));
        QCOMPARE(dialog.findChild<QLabel *>("descriptionLabel")->text(),
                 QString("Descrizione: Porta non presente sul computer"));
        // The box becomes editable because the stored rate matches no entry; that is how 250000
        // can be shown.
        QVERIFY(box(dialog, "baudRateBox")->isEditable());
        QCOMPARE(box(dialog, "baudRateBox")->currentText(), QString("250000"));
        QCOMPARE(box(dialog, "dataBitsBox")->currentText(), QString("7"));
        QCOMPARE(box(dialog, "parityBox")->currentText(), QString("Odd"));
        QCOMPARE(box(dialog, "stopBitsBox")->currentText(), QString("1.5"));
        QCOMPARE(box(dialog, "flowControlBox")->currentText(), QString("XON/XOFF"));
        COMPARE_STORED(readBack(), stored);
        // Item data index 4 holds the system location, as portEntriesCarryTheirDescriptions shows.
        // For a port that is not present it is empty.
        QCOMPARE(portBox->itemData(portBox->currentIndex()).toStringList().value(4), QString());

        // Choosing a present port and applying stores it.
        portBox->setCurrentText("ttyS1");
        // Applying here changes only the port name; the custom rate of 250000 goes back to the
        // file unchanged.
        dialog.apply();
        QCOMPARE(readBack().name, QString("ttyS1"));
        QCOMPARE(readBack().baud, 250000);
    }

#ifdef Q_OS_UNIX
    // The system's list leaves pseudo-terminals out; a stored one that is
    // there is shown as present.
    void storedDeviceFileOutsideTheListIsPresent()
    {
        TempWorkDir wd;
        DeviceSimulator sim;
        if (!sim.open(wd.filePath("ttyKELO")))
            QSKIP("needs a pseudo-terminal for the simulator");
        // The fake list lacks the simulator's link, yet the dialog still treats it as present: the
        // description is "N/A" and the location at index 4 is the link path.
        FakePorts ports({port("ttyS0")});
        store({sim.linkPath(), 9600, 8, 0, 1, 0});
        SettingsDialog dialog;
        QComboBox *portBox = box(dialog, "serialPortInfoListBox");
        QCOMPARE(portBox->currentText(), sim.linkPath());
        QCOMPARE(dialog.findChild<QLabel *>("descriptionLabel")->text(), QString("Descrizione: N/A"));
        QCOMPARE(portBox->currentData().toStringList().value(4), sim.linkPath());
    }
#endif

    void portEntriesCarryTheirDescriptions()
    {
        TempWorkDir wd;
        PortList::Port usb = port("ttyACM0", "Arduino Mega 2560");
        usb.manufacturer = "Arduino";
        usb.serialNumber = "8573531";
        usb.vendorId = 0x2341;
        usb.productId = 0x0042;
        FakePorts ports({usb, port("ttyS0")});
        store({"ttyACM0", 9600, 8, 0, 1, 0});

        SettingsDialog dialog;
        QComboBox *portBox = box(dialog, "serialPortInfoListBox");
        QLabel *label = dialog.findChild<QLabel *>("descriptionLabel");
        // Item data order: name, description, manufacturer, serial number, location, vendor id and
        // product id. The ids are shown in hexadecimal without padding, so 0x0042 becomes "42".
        QCOMPARE(portBox->itemData(0).toStringList(),
                 QStringList({"ttyACM0", "Arduino Mega 2560", "Arduino", "8573531", "/dev/ttyACM0",
                              "2341", "42"}));
        // Any field a port lacks is shown as "N/A", including both ids.
        QCOMPARE(portBox->itemData(1).toStringList(),
                 QStringList({"ttyS0", "N/A", "N/A", "N/A", "/dev/ttyS0", "N/A", "N/A"}));
        QCOMPARE(label->text(), QString("Descrizione: Arduino Mega 2560"));
        // The label follows the current index, not only the entry chosen when the dialog opened.
        portBox->setCurrentIndex(1);
        QCOMPARE(label->text(), QString("Descrizione: N/A"));
    }
};

// QTEST_MAIN supplies main and the application object that the widgets need. The moc include is
// needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSerialSettings)
#include "tst_serialsettings.moc"
