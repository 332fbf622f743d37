/*
 * Checks a Bluetooth serial test harness through its slots, its meta-object and the debug lines it
 * writes. HarnessLog captures only the lines logged from the harness's own source file, so each
 * test can compare exactly what the harness reported for one call. The service helper builds
 * remote service records to feed the discovery slots. Tests that need no adapter skip themselves
 * when the default local device is valid; the rest run either way. The pairing test must run
 * first, because the harness's confirmation answer alternates for the whole process.
 */
#include <QtTest>

#include <QBluetoothLocalDevice>
#include <QBluetoothServiceInfo>
#include <QBluetoothUuid>
#include <QLoggingCategory>

#include <cstring>
#include <functional>

#include "device/btserialharness.h"

using HarnessCall = std::function<void(BtSerialHarness &)>;
// Registers the call type so that data rows can carry a lambda, which the test function then runs
// against a fresh harness.
Q_DECLARE_METATYPE(HarnessCall)

namespace {

// Collects the debug lines that the harness itself writes; lines of Qt and of
// other code go on to the previous handler.
class HarnessLog
{
public:
    // The handler is a plain function and reaches this instance only through the static pointer,
    // so one HarnessLog is live at a time.
    HarnessLog()
    {
        current = this;
        // The harness writes debug lines, off unless turned on.
        QLoggingCategory::setFilterRules(QStringLiteral("kelo.device.debug=true"));
        // The returned handler is kept so that lines from other code can be handed on, and so that
        // the destructor can put it back.
        previous = qInstallMessageHandler(&HarnessLog::handle);
    }
    ~HarnessLog()
    {
        // Puts back the handler saved at construction before dropping the pointer that the handler
        // reads.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        current = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        // A line counts as the harness's when its context names a source file ending in
        // btserialharness.cpp. When the context carries no file name, the line is not captured and
        // is passed on instead.
        if (current && context.file && QByteArray(context.file).endsWith("btserialharness.cpp")) {
            current->lines.append(msg);
            return;
        }
        // When there is no previous handler, a line from other code is dropped.
        if (current && current->previous)
            current->previous(type, context, msg);
    }
    static HarnessLog *current;
    QtMessageHandler previous = nullptr;
};

HarnessLog *HarnessLog::current = nullptr;

// Text form of the harness's serial port profile UUID, used both to build matching records and to
// compare the UUID in log lines.
const QString spp = QString::fromLatin1(BtSerialHarness::serialPortProfileUuid);

// A made-up service record of a remote device.
QBluetoothServiceInfo service(const QString &address, const QString &name, const QBluetoothUuid &serviceId,
                              const QList<QBluetoothUuid> &classes = {}, int channel = 1)
{
    // The description "canale N" lets log comparisons tell apart records of the same device on
    // different channels.
    QBluetoothServiceInfo info;
    info.setDevice(QBluetoothDeviceInfo(QBluetoothAddress(address), QStringLiteral("Lettore"), 0));
    info.setServiceName(name);
    info.setServiceDescription(QStringLiteral("canale %1").arg(channel));
    // A null serviceId leaves the record without a service UUID, so only the class list or the
    // name can match.
    if (!serviceId.isNull())
        info.setServiceUuid(serviceId);
    // The class list is stored as a Sequence of QVariant-wrapped UUIDs under ServiceClassIds; an
    // empty list sets no attribute at all.
    if (!classes.isEmpty()) {
        QBluetoothServiceInfo::Sequence ids;
        for (const QBluetoothUuid &uuid : classes)
            ids << QVariant::fromValue(uuid);
        info.setAttribute(QBluetoothServiceInfo::ServiceClassIds, ids);
    }
    return info;
}

bool adapterPresent()
{
    // A default-constructed QBluetoothLocalDevice refers to the default adapter, and isValid is
    // false when none exists.
    return QBluetoothLocalDevice().isValid();
}

} // namespace

class TestBtHarness : public QObject
{
    Q_OBJECT

private slots:
    // Must stay the first to confirm: the answer alternates for the whole
    // process, starting with acceptance.
    void pairingConfirmationAlternates()
    {
        // The harness is built before the log, so lines written by its constructor are not
        // captured and only the two confirmations are counted.
        BtSerialHarness harness;
        HarnessLog log;
        harness.confirmPairing();
        harness.confirmPairing();
        QCOMPARE(log.lines.size(), 2);
        QVERIFY2(log.lines[0].startsWith("###### Sending pairing confirmation: "), qPrintable(log.lines[0]));
        // The first answer accepts and the second refuses.
        QVERIFY2(log.lines[0].endsWith(" true"), qPrintable(log.lines[0]));
        QVERIFY2(log.lines[1].endsWith(" false"), qPrintable(log.lines[1]));
    }

    void interfaceIsComplete()
    {
        const QMetaObject &mo = BtSerialHarness::staticMetaObject;
        QStringList signalNames, slotNames;
        // Starting at methodOffset skips QObject's own methods, so only members the harness
        // declares are listed. Meta-object order follows declaration order, so both comparisons
        // also check order.
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            const QMetaMethod m = mo.method(i);
            // Signals are listed at any access, slots only when public.
            if (m.methodType() == QMetaMethod::Signal)
                signalNames << m.name();
            else if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public)
                slotNames << m.name();
        }
        QCOMPARE(signalNames, QStringList({"error", "hostModeStateChanged", "serialServiceFound",
                                           "socketStateUpdate"}));
        const QStringList expectedSlots = {
            "dumpInformation", "powerOn", "reset", "setHostMode", "requestPairingUpdate",
            "pairingFinished", "connected", "disconnected", "pairingDisplayConfirmation",
            "confirmPairing", "deviceDiscovered", "discoveryFinished", "discoveryCanceled",
            "discoveryError", "startDiscovery", "stopDiscovery", "startServiceDiscovery",
            "stopServiceDiscovery", "serviceDiscovered", "serviceDiscoveryFinished",
            "serviceDiscoveryCanceled", "serviceDiscoveryError", "dumpServiceDiscovery",
            "connectToService", "connectToServiceViaSearch", "disconnectToService", "closeSocket",
            "abortSocket", "socketConnected", "socketDisconnected", "socketError",
            "socketStateChanged", "dumpSocketInformation", "writeData", "readData", "serverError",
            "serverListenPort", "serverListenUuid", "serverClose", "serverNewConnection",
            "clientSocketDisconnected", "clientSocketReadyRead", "dumpServerInformation"};
        // Guards the expected list itself against an accidental addition or loss.
        QCOMPARE(expectedSlots.size(), 43);
        QCOMPARE(slotNames, expectedSlots);

        const int index = mo.indexOfProperty("hostMode");
        QVERIFY(index >= 0);
        const QMetaProperty property = mo.property(index);
        // hostMode is read-only and announces its changes through hostModeStateChanged.
        QVERIFY(!property.isWritable());
        QCOMPARE(property.notifySignal().name(), QByteArray("hostModeStateChanged"));

        BtSerialHarness harness;
        const QStringList modes = {"HostMode: Powered Off", "HostMode: Connectable",
                                   "HostMode: Discoverable", "HostMode: DiscoverableLimit"};
        QVERIFY2(modes.contains(harness.property("hostMode").toString()),
                 qPrintable(harness.property("hostMode").toString()));
        // With no adapter, the mode must be the powered-off text.
        if (!adapterPresent())
            QCOMPARE(harness.hostMode(), QString("HostMode: Powered Off"));
    }

    // Without an adapter only the adapter object exists: every slot that
    // needs an agent, the client socket or the server does nothing at all.
    // The slots that read their sender do nothing when called directly.
    void slotsWithoutTheirObjectsDoNothing_data()
    {
        // Each row pairs a call with the exact list of harness lines it must write.
        QTest::addColumn<HarnessCall>("call");
        QTest::addColumn<QStringList>("expected");
        // An empty list means the call writes no line at all.
        const QStringList none;
        auto row = [](const char *name, HarnessCall call, const QStringList &expected) {
            QTest::newRow(name) << call << expected;
        };
        row("startDiscovery", [](BtSerialHarness &h) { h.startDiscovery(); }, none);
        row("stopDiscovery", [](BtSerialHarness &h) { h.stopDiscovery(); }, none);
        row("startServiceDiscovery(minimal)", [](BtSerialHarness &h) { h.startServiceDiscovery(true); }, none);
        row("startServiceDiscovery(full)", [](BtSerialHarness &h) { h.startServiceDiscovery(false); }, none);
        row("stopServiceDiscovery", [](BtSerialHarness &h) { h.stopServiceDiscovery(); }, none);
        row("dumpServiceDiscovery", [](BtSerialHarness &h) { h.dumpServiceDiscovery(); }, none);
        row("connectToService", [](BtSerialHarness &h) { h.connectToService(); }, none);
        row("connectToServiceViaSearch", [](BtSerialHarness &h) { h.connectToServiceViaSearch(); }, none);
        row("disconnectToService", [](BtSerialHarness &h) { h.disconnectToService(); }, none);
        row("closeSocket", [](BtSerialHarness &h) { h.closeSocket(); }, none);
        row("abortSocket", [](BtSerialHarness &h) { h.abortSocket(); }, none);
        row("writeData", [](BtSerialHarness &h) { h.writeData(); }, none);
        row("readData", [](BtSerialHarness &h) { h.readData(); }, none);
        row("serverListenPort", [](BtSerialHarness &h) { h.serverListenPort(); }, none);
        row("serverListenUuid", [](BtSerialHarness &h) { h.serverListenUuid(); }, none);
        row("serverClose", [](BtSerialHarness &h) { h.serverClose(); }, none);
        row("serverNewConnection", [](BtSerialHarness &h) { h.serverNewConnection(); }, none);
        row("dumpServerInformation", [](BtSerialHarness &h) { h.dumpServerInformation(); }, none);
        // The one slot that writes even without a socket, saying that none exists.
        row("dumpSocketInformation", [](BtSerialHarness &h) { h.dumpSocketInformation(); },
            {"No valid socket existing"});
        // Called directly, these slots have no sender agent, so they ignore the call.
        row("discoveryError direct",
            [](BtSerialHarness &h) { h.discoveryError(QBluetoothDeviceDiscoveryAgent::InputOutputError); }, none);
        row("serviceDiscoveryError direct",
            [](BtSerialHarness &h) { h.serviceDiscoveryError(QBluetoothServiceDiscoveryAgent::InputOutputError); },
            none);
        row("clientSocketDisconnected direct", [](BtSerialHarness &h) { h.clientSocketDisconnected(); }, none);
        row("clientSocketReadyRead direct", [](BtSerialHarness &h) { h.clientSocketReadyRead(); }, none);
    }

    void slotsWithoutTheirObjectsDoNothing()
    {
        // With an adapter these slots have real objects and would act, so the expectations hold
        // only without one.
        if (adapterPresent())
            QSKIP("A Bluetooth adapter is present");
        QFETCH(HarnessCall, call);
        QFETCH(QStringList, expected);
        // The log exists before the harness here, so lines written during construction count too
        // and must also be absent.
        HarnessLog log;
        BtSerialHarness harness;
        call(harness);
        QCOMPARE(log.lines, expected);
    }

    void loggingOnlySlots_data()
    {
        QTest::addColumn<HarnessCall>("call");
        QTest::addColumn<QString>("expected");
        // Addresses appear in QDebug's quoted form in the expected lines.
        const QBluetoothAddress peer(QStringLiteral("34:47:07:B0:50:D0"));
        // Enums without a debug name are logged as integers: Paired is 1 and PoweredOffError is 2.
        // Socket enums print their qualified names.
        QTest::newRow("pairingFinished")
            << HarnessCall([peer](BtSerialHarness &h) { h.pairingFinished(peer, QBluetoothLocalDevice::Paired); })
            << "(Un)Pairing finished \"34:47:07:B0:50:D0\" 1";
        QTest::newRow("connected") << HarnessCall([peer](BtSerialHarness &h) { h.connected(peer); })
                                   << "Newly connected device \"34:47:07:B0:50:D0\"";
        QTest::newRow("disconnected") << HarnessCall([peer](BtSerialHarness &h) { h.disconnected(peer); })
                                      << "Newly disconnected device \"34:47:07:B0:50:D0\"";
        QTest::newRow("serverError")
            << HarnessCall([](BtSerialHarness &h) { h.serverError(QBluetoothServer::PoweredOffError); })
            << "###### Server socket error 2";
        QTest::newRow("socketError direct")
            << HarnessCall([](BtSerialHarness &h) { h.socketError(QBluetoothSocket::NetworkError); })
            << "###### Socket error QBluetoothSocket::NetworkError \"\"";
        QTest::newRow("socketStateChanged")
            << HarnessCall([](BtSerialHarness &h) { h.socketStateChanged(QBluetoothSocket::ConnectedState); })
            << "###### Socket state QBluetoothSocket::ConnectedState";
    }

    void loggingOnlySlots()
    {
        QFETCH(HarnessCall, call);
        QFETCH(QString, expected);
        BtSerialHarness harness;
        HarnessLog log;
        call(harness);
        // Each call writes exactly one line.
        QCOMPARE(log.lines, QStringList(expected));
    }

    void socketStateIsForwarded()
    {
        BtSerialHarness harness;
        // The state must be re-emitted as socketStateUpdate with the same enum value, not only
        // logged.
        QSignalSpy spy(&harness, &BtSerialHarness::socketStateUpdate);
        harness.socketStateChanged(QBluetoothSocket::ConnectingState);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), int(QBluetoothSocket::ConnectingState));
    }

    // The kept list follows the service UUID or the class list, one entry per
    // device, first come first kept.
    void serialServicesAreKeptPerDevice()
    {
        BtSerialHarness harness;
        HarnessLog log;
        const QString a = "00:11:22:33:44:01", b = "00:11:22:33:44:02", c = "00:11:22:33:44:03",
                      d = "00:11:22:33:44:04";
        // Trace: a's first record is kept and logged as added, and a's second record on channel 2
        // is dropped because a is already kept. b is kept. c carries another service UUID, but its
        // class list includes the serial profile, so it is kept. d matches only by name and is
        // logged but not kept. Result: three entries in the order a, b, c.
        harness.serviceDiscovered(service(a, "Seriale 1", QBluetoothUuid(spp), {}, 1));
        harness.serviceDiscovered(service(a, "Seriale 2", QBluetoothUuid(spp), {}, 2));
        harness.serviceDiscovered(service(b, "Seriale", QBluetoothUuid(spp)));
        // Matches only through its class list.
        harness.serviceDiscovered(service(c, "Porta", QBluetoothUuid(QBluetoothUuid::ObexObjectPush),
                                          {QBluetoothUuid(QBluetoothUuid::ObexObjectPush), QBluetoothUuid(spp)}));
        // Matches only by its name: announced, never kept.
        harness.serviceDiscovered(service(d, "Serial Port Profile", QBluetoothUuid(QBluetoothUuid::Handsfree),
                                          {QBluetoothUuid(QBluetoothUuid::Handsfree)}));

        QCOMPARE(harness.serialServices.size(), 3);
        QCOMPARE(harness.serialServices[0].device().address().toString(), a);
        QCOMPARE(harness.serialServices[0].serviceName(), QString("Seriale 1"));
        QCOMPARE(harness.serialServices[1].device().address().toString(), b);
        QCOMPARE(harness.serialServices[2].device().address().toString(), c);

        const QStringList adding = log.lines.filter("@@@@@@@@ Adding:");
        QCOMPARE(adding, QStringList({"@@@@@@@@ Adding: \"" + a + "\"", "@@@@@@@@ Adding: \"" + b + "\"",
                                      "@@@@@@@@ Adding: \"" + c + "\""}));
        // Five records give five found lines, one per call, including the dropped duplicate and
        // the name-only record.
        QCOMPARE(log.lines.filter("$$ Found new service").size(), 5);
        // The found line holds the address, service UUID, name and description, each quoted.
        QCOMPARE(log.lines.first(), "$$ Found new service \"" + a + "\" \"" + QBluetoothUuid(spp).toString()
                                        + "\" \"Seriale 1\" \"canale 1\"");

        // reset forgets the kept services and reports the reset marker.
        QSignalSpy errors(&harness, &BtSerialHarness::error);
        harness.reset();
        QCOMPARE(errors.count(), 1);
        // The marker lies outside the enumeration: read it as the integer it
        // travels as.
        const QVariant marker = errors.at(0).at(0);
        // The signal argument keeps the local device error type even though its value is not an
        // enumerator.
        QCOMPARE(marker.userType(), qMetaTypeId<QBluetoothLocalDevice::Error>());
        int value = 0;
        // The value is read from the variant's storage as an int, sizeof(int) bytes.
        std::memcpy(&value, marker.constData(), sizeof value);
        QCOMPARE(value, 1000);
        // After reset, no serial service remains kept.
        QVERIFY(harness.serialServices.isEmpty());
    }

    void serviceTests_data()
    {
        // kept is the result of isSerialPortService and announced that of
        // hasSerialPortProfileName; each row fixes both independently.
        QTest::addColumn<QBluetoothServiceInfo>("info");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("announced");
        const QString a = "00:11:22:33:44:01";
        QTest::newRow("uuid and name") << service(a, "Serial Port Profile", QBluetoothUuid(spp)) << true << true;
        QTest::newRow("class list only")
            << service(a, "Porta", QBluetoothUuid(), {QBluetoothUuid(spp)}) << true << false;
        QTest::newRow("name only") << service(a, "Serial Port Profile", QBluetoothUuid()) << false << true;
        // The name match is case sensitive: a lower-case name is not announced, though the UUID
        // still makes the record kept.
        QTest::newRow("name in other case") << service(a, "serial port profile", QBluetoothUuid(spp)) << true
                                            << false;
        // The short SerialPort UUID from QBluetoothUuid also counts as the serial profile when
        // found in the class list.
        QTest::newRow("short 0x1101 class")
            << service(a, "Porta", QBluetoothUuid(), {QBluetoothUuid(QBluetoothUuid::SerialPort)}) << true << false;
        QTest::newRow("other service")
            << service(a, "Audio", QBluetoothUuid(QBluetoothUuid::AudioSource)) << false << false;
    }

    void serviceTests()
    {
        QFETCH(QBluetoothServiceInfo, info);
        QFETCH(bool, kept);
        QFETCH(bool, announced);
        QCOMPARE(BtSerialHarness::isSerialPortService(info), kept);
        QCOMPARE(BtSerialHarness::hasSerialPortProfileName(info), announced);
    }

    void deviceDiscoveredLine_data()
    {
        // classes holds the eight service-class bits as QBluetoothDeviceInfo::serviceClasses
        // returns them.
        QTest::addColumn<int>("classes");
        QTest::addColumn<QString>("text");
        // Trace: 0x61 sets bits 0, 5 and 6, which are positioning, audio and telephony. They are
        // printed in bit order, joined by bars.
        QTest::newRow("0x61") << 0x61 << "Position|Audio|Telephony";
        // With no bit set, the quoted list is empty.
        QTest::newRow("none") << 0x00 << "";
        QTest::newRow("all") << 0xff
                             << "Position|Network|Rendering|Capturing|ObjectTra|Audio|Telephony|Information";
    }

    void deviceDiscoveredLine()
    {
        QFETCH(int, classes);
        QFETCH(QString, text);
        // Class of device: service classes from bit 13, major class from bit
        // 8, minor class from bit 2.
        const quint32 classOfDevice = quint32(classes) << 13 | quint32(QBluetoothDeviceInfo::PhoneDevice) << 8
                                      | 3u << 2;
        QBluetoothDeviceInfo info(QBluetoothAddress(QStringLiteral("00:11:22:33:44:01")),
                                  QStringLiteral("Lettore"), classOfDevice);
        info.setRssi(-40);
        // Checks the packing before the harness sees it.
        QCOMPARE(int(info.serviceClasses()), classes);

        BtSerialHarness harness;
        HarnessLog log;
        harness.deviceDiscovered(info);
        // The line shows name, validity, address, RSSI, major class, minor class and then the
        // service names.
        QCOMPARE(log.lines, QStringList(QString("Found new device:  \"Lettore\" true \"00:11:22:33:44:01\" -40 2 3 \"%1\"")
                                            .arg(text)));
    }

    void selfCheckWithoutAdapter()
    {
        if (adapterPresent())
            QSKIP("A Bluetooth adapter is present");
        BtSerialHarness harness;
        HarnessLog log;
        // The first two lines name the default device and report that it is invalid.
        harness.dumpInformation();
        QVERIFY(!log.lines.isEmpty());
        QCOMPARE(log.lines.first(), QString("###### default local device"));
        QCOMPARE(log.lines.at(1), QString("    Valid:  false"));
        const QStringList labels = {"###### 11:22:33:44:55:66 address valid: true",
                                    "###### 00:00:00:00:00:00 address valid: false",
                                    "###### Connected Devices", "###### Discovered Devices"};
        // last starts at -1, so a missing label (indexOf gives -1) fails, and each label must come
        // after the one before it.
        int last = -1;
        for (const QString &label : labels) {
            const int at = log.lines.indexOf(label);
            QVERIFY2(at > last, qPrintable(label));
            last = at;
        }
        // There are three bonding-state lines and four lines reporting an expected true value.
        QCOMPARE(log.lines.filter("###### Bonding state with").size(), 3);
        QCOMPARE(log.lines.filter("(Expected: true)").size(), 4);
        // Agents on an adapter that does not exist refuse to work.
        QCOMPARE(log.lines.filter("###### true (Expected: true)").size(), 2);
    }
};

// QTEST_MAIN runs the private slots in declaration order, which is what keeps
// pairingConfirmationAlternates first.
QTEST_MAIN(TestBtHarness)
#include "tst_btharness.moc"
