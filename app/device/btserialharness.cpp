/*
 * Exercises one local Bluetooth adapter for testing: it logs adapter state, discovers devices and
 * services, connects a client RFCOMM socket either to a fixed peer or to the first serial service
 * found, and runs a server that accepts incoming sockets. Nearly every slot only writes to the
 * device log. serialServices is filled by service discovery and read by pairing requests and
 * connectToServiceViaSearch; serverSockets is filled by serverNewConnection and emptied on
 * disconnect and in the destructor. writeData sends the test line to the client and every server
 * socket. On an invalid adapter the constructor stops before creating the agents, socket and
 * server, and later methods check those pointers before use.
 */
#include "device/btserialharness.h"
#include "base/logcategories.h"

#include <QBluetoothHostInfo>
#include <QBluetoothUuid>
#include <QDebug>
#include <QTimer>

#include <memory>

const char *const BtSerialHarness::serialPortProfileUuid = "00001101-0000-1000-8000-00805f9b34fb";
const char *const BtSerialHarness::fixedPeerAddress = "34:47:07:B0:50:D0";
// Ends in a newline, which a line-based reader such as clientSocketReadyRead needs before
// canReadLine returns true.
const char BtSerialHarness::testLine[] = "PNTFWE\n";
const char *const BtSerialHarness::testAddress = "11:22:33:44:55:66";

namespace {

// Answer of the next pairing confirmation; shared by every harness of the
// process and flipped by each confirmation, so they alternate.
bool pairingAccepted = false;

QBluetoothUuid sppUuid()
{
    // Parsed from the text constant on every call; each comparison, connection and record uses
    // this value.
    return QBluetoothUuid(QString::fromLatin1(BtSerialHarness::serialPortProfileUuid));
}

// Name of a socket error for the client socket dump.
QString clientSocketErrorName(QBluetoothSocket::SocketError error)
{
    // Codes not listed, ServiceNotFoundError's short name aside, give an empty string, which each
    // caller replaces with its own fallback text.
    switch (error) {
    case QBluetoothSocket::NoSocketError: return QStringLiteral("NoSocketError");
    case QBluetoothSocket::UnknownSocketError: return QStringLiteral("UnknownSocketError");
    case QBluetoothSocket::HostNotFoundError: return QStringLiteral("HostNotFoundError");
    case QBluetoothSocket::NetworkError: return QStringLiteral("NetworkError");
    case QBluetoothSocket::UnsupportedProtocolError: return QStringLiteral("UnsupportedProtocolError");
    case QBluetoothSocket::ServiceNotFoundError: return QStringLiteral("ServiceNotFound");
    default: return QString();
    }
}

} // namespace

BtSerialHarness::BtSerialHarness(QObject *parent)
    : QObject(parent)
{
    // The adapter's signals are connected before the validity check, so errors, host-mode changes
    // and pairing events are logged even for an invalid adapter.
    localDevice = new QBluetoothLocalDevice(this);
    connect(localDevice, QOverload<QBluetoothLocalDevice::Error>::of(&QBluetoothLocalDevice::error),
            this, &BtSerialHarness::error);
    connect(localDevice, &QBluetoothLocalDevice::hostModeStateChanged,
            this, &BtSerialHarness::hostModeStateChanged);
    connect(localDevice, &QBluetoothLocalDevice::pairingFinished, this, &BtSerialHarness::pairingFinished);
    connect(localDevice, &QBluetoothLocalDevice::deviceConnected, this, &BtSerialHarness::connected);
    connect(localDevice, &QBluetoothLocalDevice::deviceDisconnected, this, &BtSerialHarness::disconnected);
    connect(localDevice, &QBluetoothLocalDevice::pairingDisplayConfirmation,
            this, &BtSerialHarness::pairingDisplayConfirmation);

    if (!localDevice->isValid())
        return;

    deviceAgent = new QBluetoothDeviceDiscoveryAgent(this);
    connect(deviceAgent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered,
            this, &BtSerialHarness::deviceDiscovered);
    connect(deviceAgent, &QBluetoothDeviceDiscoveryAgent::finished, this, &BtSerialHarness::discoveryFinished);
    connect(deviceAgent,
            QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
            this, &BtSerialHarness::discoveryError);
    connect(deviceAgent, &QBluetoothDeviceDiscoveryAgent::canceled, this, &BtSerialHarness::discoveryCanceled);

    serviceAgent = new QBluetoothServiceDiscoveryAgent(this);
    connect(serviceAgent, &QBluetoothServiceDiscoveryAgent::serviceDiscovered,
            this, &BtSerialHarness::serviceDiscovered);
    connect(serviceAgent, &QBluetoothServiceDiscoveryAgent::finished,
            this, &BtSerialHarness::serviceDiscoveryFinished);
    connect(serviceAgent, &QBluetoothServiceDiscoveryAgent::canceled,
            this, &BtSerialHarness::serviceDiscoveryCanceled);
    connect(serviceAgent,
            QOverload<QBluetoothServiceDiscoveryAgent::Error>::of(&QBluetoothServiceDiscoveryAgent::error),
            this, &BtSerialHarness::serviceDiscoveryError);

    clientSocket = new QBluetoothSocket(this);
    connect(clientSocket, &QBluetoothSocket::stateChanged, this, &BtSerialHarness::socketStateChanged);
    connect(clientSocket, QOverload<QBluetoothSocket::SocketError>::of(&QBluetoothSocket::error),
            this, &BtSerialHarness::socketError);
    connect(clientSocket, &QBluetoothSocket::connected, this, &BtSerialHarness::socketConnected);
    connect(clientSocket, &QBluetoothSocket::disconnected, this, &BtSerialHarness::socketDisconnected);
    connect(clientSocket, &QBluetoothSocket::readyRead, this, &BtSerialHarness::readData);

    server = new QBluetoothServer(QBluetoothServiceInfo::RfcommProtocol, this);
    // The server asks for no authentication or encryption on incoming connections.
    server->setSecurityFlags(QBluetooth::NoSecurity);
    connect(server, &QBluetoothServer::newConnection, this, &BtSerialHarness::serverNewConnection);
    connect(server, QOverload<QBluetoothServer::Error>::of(&QBluetoothServer::error),
            this, &BtSerialHarness::serverError);

    // The connection is still being set up when the write runs, so the
    // first write sends nothing.
    connectToService();
    writeData();
}

BtSerialHarness::~BtSerialHarness()
{
    while (!serverSockets.isEmpty()) {
        QBluetoothSocket *socket = serverSockets.takeFirst();
        // abort drops each connection at once without waiting for unsent data; the sockets are
        // children of this harness after serverNewConnection.
        socket->abort();
        socket->deleteLater();
    }
}

QString BtSerialHarness::hostMode() const
{
    // The switch covers each host mode; any other value falls through to the "<None>" text.
    switch (localDevice->hostMode()) {
    case QBluetoothLocalDevice::HostPoweredOff: return QStringLiteral("HostMode: Powered Off");
    case QBluetoothLocalDevice::HostConnectable: return QStringLiteral("HostMode: Connectable");
    case QBluetoothLocalDevice::HostDiscoverable: return QStringLiteral("HostMode: Discoverable");
    case QBluetoothLocalDevice::HostDiscoverableLimitedInquiry: return QStringLiteral("HostMode: DiscoverableLimit");
    }
    return QStringLiteral("HostMode: <None>");
}

void BtSerialHarness::dumpLocalDevice(QBluetoothLocalDevice *device)
{
    qCDebug(lcDevice) << "    Valid: " << device->isValid();
    qCDebug(lcDevice) << "    Name" << device->name();
    qCDebug(lcDevice) << "    Address" << device->address().toString();
    qCDebug(lcDevice) << "    HostMode" << int(device->hostMode());
}

bool BtSerialHarness::isSerialPortService(const QBluetoothServiceInfo &info)
{
    const QBluetoothUuid uuid = sppUuid();
    // A service counts as serial when its own UUID or any of its class UUIDs matches, so services
    // that list the profile only among their classes are kept too.
    return info.serviceUuid() == uuid || info.serviceClassUuids().contains(uuid);
}

bool BtSerialHarness::hasSerialPortProfileName(const QBluetoothServiceInfo &info)
{
    // Only an exact, case-sensitive service name matches; dumpServiceDiscovery uses this test
    // rather than the UUID test.
    return info.serviceName() == QLatin1String("Serial Port Profile");
}

QString BtSerialHarness::serviceClassText(QBluetoothDeviceInfo::ServiceClasses classes)
{
    static const struct {
        QBluetoothDeviceInfo::ServiceClass bit;
        const char *text;
    } names[] = {
        {QBluetoothDeviceInfo::PositioningService, "Position|"},
        {QBluetoothDeviceInfo::NetworkingService, "Network|"},
        {QBluetoothDeviceInfo::RenderingService, "Rendering|"},
        {QBluetoothDeviceInfo::CapturingService, "Capturing|"},
        {QBluetoothDeviceInfo::ObjectTransferService, "ObjectTra|"},
        {QBluetoothDeviceInfo::AudioService, "Audio|"},
        {QBluetoothDeviceInfo::TelephonyService, "Telephony|"},
        {QBluetoothDeviceInfo::InformationService, "Information|"},
    };
    // Each set bit appends its name with a trailing '|' and chop removes the last one: Audio plus
    // Telephony gives "Audio|Telephony". No set bits leave an empty string, on which chop does
    // nothing.
    QString text;
    for (const auto &name : names) {
        if (classes & name.bit)
            text += QLatin1String(name.text);
    }
    text.chop(1);
    return text;
}

// ---- Self-check --------------------------------------------------------

void BtSerialHarness::dumpInformation()
{
    qCDebug(lcDevice) << "###### default local device";
    dumpLocalDevice(localDevice);

    const QList<QBluetoothHostInfo> hosts = QBluetoothLocalDevice::allDevices();
    qCDebug(lcDevice) << "Found local devices: " << hosts.count();
    for (const QBluetoothHostInfo &host : hosts)
        qCDebug(lcDevice) << "   " << host.address().toString() << host.name();

    // Built from the test address text; the log line reports whether it parsed to a non-null
    // address.
    const QBluetoothAddress invalidAddress(QString::fromLatin1(testAddress));
    qCDebug(lcDevice) << "###### 11:22:33:44:55:66 address valid:" << !invalidAddress.isNull();
    {
        // Each temporary adapter object lives only inside its block, long enough to be dumped.
        QBluetoothLocalDevice temporary(invalidAddress);
        dumpLocalDevice(&temporary);
    }

    const QBluetoothAddress nullAddress;
    qCDebug(lcDevice) << "###### 00:00:00:00:00:00 address valid:" << !nullAddress.isNull();
    {
        QBluetoothLocalDevice temporary(nullAddress);
        dumpLocalDevice(&temporary);
    }

    const QBluetoothAddress peer(QString::fromLatin1(fixedPeerAddress));
    // Logs the pairing status of the fixed peer, the null address and the test address in turn.
    for (const QBluetoothAddress &address : {peer, nullAddress, invalidAddress}) {
        qCDebug(lcDevice) << "###### Bonding state with" << address.toString() << ":"
                 << int(localDevice->pairingStatus(address));
    }

    qCDebug(lcDevice) << "###### Connected Devices";
    const QList<QBluetoothAddress> connectedDevices = localDevice->connectedDevices();
    for (const QBluetoothAddress &address : connectedDevices)
        qCDebug(lcDevice) << "    " << address.toString();

    qCDebug(lcDevice) << "###### Discovered Devices";
    // Replays the agent's found devices through deviceDiscovered so they appear in the same log
    // format.
    if (deviceAgent) {
        const QList<QBluetoothDeviceInfo> devices = deviceAgent->discoveredDevices();
        for (const QBluetoothDeviceInfo &info : devices)
            deviceDiscovered(info);
    }

    // Agents on an adapter that does not exist must refuse to work; agents on
    // the local adapter must not.
    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> badDevices(
        new QBluetoothDeviceDiscoveryAgent(invalidAddress));
    // error() is read straight after start(), so only an error set during start itself shows up in
    // the check. The four agents are deleted by their unique_ptr when the function returns.
    badDevices->start();
    qCDebug(lcDevice) << "######" << "Testing device discovery agent constructor with invalid address";
    qCDebug(lcDevice) << "######"
             << (badDevices->error() == QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError)
             << "(Expected: true)";

    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> goodDevices(
        new QBluetoothDeviceDiscoveryAgent(localDevice->address()));
    goodDevices->start();
    qCDebug(lcDevice) << "######" << (goodDevices->error() == QBluetoothDeviceDiscoveryAgent::NoError)
             << "(Expected: true)";

    std::unique_ptr<QBluetoothServiceDiscoveryAgent> badServices(
        new QBluetoothServiceDiscoveryAgent(invalidAddress));
    badServices->start(QBluetoothServiceDiscoveryAgent::MinimalDiscovery);
    qCDebug(lcDevice) << "######" << "Testing service discovery agent constructor with invalid address";
    qCDebug(lcDevice) << "######"
             << (badServices->error() == QBluetoothServiceDiscoveryAgent::InvalidBluetoothAdapterError)
             << "(Expected: true)";

    std::unique_ptr<QBluetoothServiceDiscoveryAgent> goodServices(
        new QBluetoothServiceDiscoveryAgent(localDevice->address()));
    goodServices->start(QBluetoothServiceDiscoveryAgent::MinimalDiscovery);
    qCDebug(lcDevice) << "######" << (goodServices->error() == QBluetoothServiceDiscoveryAgent::NoError)
             << "(Expected: true)";
}

// ---- Adapter and pairing ----------------------------------------------

void BtSerialHarness::powerOn()
{
    qCDebug(lcDevice) << "Powering on";
    localDevice->powerOn();
}

void BtSerialHarness::reset()
{
    // The marker lies outside the adapter's own error codes; it travels as
    // the integer it is.
    emit error(static_cast<QBluetoothLocalDevice::Error>(resetMarker));
    // Clears the agent's found services and the kept serial list; later pairing requests then go
    // only to the fixed peer.
    if (serviceAgent)
        serviceAgent->clear();
    serialServices.clear();
}

void BtSerialHarness::setHostMode(int newMode)
{
    // The integer is cast to the host-mode enum without a range check, so the caller must pass one
    // of its values.
    localDevice->setHostMode(static_cast<QBluetoothLocalDevice::HostMode>(newMode));
}

void BtSerialHarness::requestPairingUpdate(bool isPairing)
{
    const QBluetoothLocalDevice::Pairing pairing =
        isPairing ? QBluetoothLocalDevice::Paired : QBluetoothLocalDevice::Unpaired;
    const QBluetoothAddress peer(QString::fromLatin1(fixedPeerAddress));
    // Returns when the fixed address text does not parse, before any pairing request is made.
    if (peer.isNull())
        return;
    localDevice->requestPairing(peer, pairing);
    // The fixed peer is requested first and then each kept serial service's device, so a peer that
    // is also in the list gets a second request.
    for (const QBluetoothServiceInfo &info : qAsConst(serialServices))
        localDevice->requestPairing(info.device().address(), pairing);
}

void BtSerialHarness::pairingFinished(const QBluetoothAddress &address,
                                      QBluetoothLocalDevice::Pairing pairing)
{
    qCDebug(lcDevice) << "(Un)Pairing finished" << address.toString() << int(pairing);
}

void BtSerialHarness::connected(const QBluetoothAddress &addr)
{
    qCDebug(lcDevice) << "Newly connected device" << addr.toString();
}

void BtSerialHarness::disconnected(const QBluetoothAddress &addr)
{
    qCDebug(lcDevice) << "Newly disconnected device" << addr.toString();
}

void BtSerialHarness::pairingDisplayConfirmation(const QBluetoothAddress &address, const QString &pin)
{
    Q_UNUSED(address)
    Q_UNUSED(pin)
    QTimer::singleShot(pairingConfirmationDelayMs, this, &BtSerialHarness::confirmPairing);
}

void BtSerialHarness::confirmPairing()
{
    // Flipped before it is sent: the first confirmation in the process answers true, the next
    // false, and so on across all harnesses.
    pairingAccepted = !pairingAccepted;
    qCDebug(lcDevice) << "######" << "Sending pairing confirmation: " << pairingAccepted;
    localDevice->pairingConfirmation(pairingAccepted);
}

// ---- Device discovery -------------------------------------------------

void BtSerialHarness::deviceDiscovered(const QBluetoothDeviceInfo &info)
{
    qCDebug(lcDevice) << "Found new device: " << info.name() << info.isValid() << info.address().toString()
             << info.rssi() << int(info.majorDeviceClass()) << int(info.minorDeviceClass())
             << serviceClassText(info.serviceClasses());
}

void BtSerialHarness::discoveryFinished()
{
    qCDebug(lcDevice) << "###### Device Discovery Finished";
}

void BtSerialHarness::discoveryCanceled()
{
    qCDebug(lcDevice) << "###### Device Discovery Canceled";
}

void BtSerialHarness::discoveryError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    // sender() is null when the slot is called directly, and nothing is logged then; the same
    // holds for serviceDiscoveryError and the other sender-based slots.
    auto *agent = qobject_cast<QBluetoothDeviceDiscoveryAgent *>(sender());
    if (!agent)
        return;
    qCDebug(lcDevice) << "###### Device Discovery Error:" << int(error) << agent->errorString();
}

void BtSerialHarness::startDiscovery()
{
    if (!deviceAgent)
        return;
    qCDebug(lcDevice) << "###### Starting device discovery process";
    deviceAgent->start();
}

void BtSerialHarness::stopDiscovery()
{
    if (!deviceAgent)
        return;
    qCDebug(lcDevice) << "Stopping device discovery process";
    deviceAgent->stop();
}

// ---- Service discovery ------------------------------------------------

void BtSerialHarness::startServiceDiscovery(bool isMinimalDiscovery)
{
    if (!serviceAgent)
        return;
    qCDebug(lcDevice) << "###### Starting service discovery process";
    // Minimal discovery lists services from the adapter's cache where available; full discovery
    // queries each device.
    serviceAgent->start(isMinimalDiscovery ? QBluetoothServiceDiscoveryAgent::MinimalDiscovery
                                           : QBluetoothServiceDiscoveryAgent::FullDiscovery);
}

void BtSerialHarness::stopServiceDiscovery()
{
    if (!serviceAgent)
        return;
    qCDebug(lcDevice) << "Stopping service discovery process";
    serviceAgent->stop();
}

void BtSerialHarness::serviceDiscovered(const QBluetoothServiceInfo &info)
{
    const QBluetoothAddress address = info.device().address();
    qCDebug(lcDevice) << "$$ Found new service" << address.toString() << info.serviceUuid().toString()
             << info.serviceName() << info.serviceDescription();

    // Every service is logged, but only serial ones are kept, at most one per device address: the
    // first found for an address wins.
    if (!isSerialPortService(info))
        return;
    for (const QBluetoothServiceInfo &kept : qAsConst(serialServices)) {
        if (kept.device().address() == address)
            return;
    }
    serialServices.append(info);
    qCDebug(lcDevice) << "@@@@@@@@ Adding:" << address.toString();
}

void BtSerialHarness::serviceDiscoveryFinished()
{
    qCDebug(lcDevice) << "###### Service Discovery Finished";
}

void BtSerialHarness::serviceDiscoveryCanceled()
{
    qCDebug(lcDevice) << "###### Service Discovery Canceled";
}

void BtSerialHarness::serviceDiscoveryError(QBluetoothServiceDiscoveryAgent::Error error)
{
    auto *agent = qobject_cast<QBluetoothServiceDiscoveryAgent *>(sender());
    if (!agent)
        return;
    qCDebug(lcDevice) << "###### Service Discovery Error:" << int(error) << agent->errorString();
}

void BtSerialHarness::dumpServiceDiscovery()
{
    if (!serviceAgent)
        return;
    qCDebug(lcDevice) << "Service Discovery active:" << serviceAgent->isActive();
    qCDebug(lcDevice) << "Error:" << int(serviceAgent->error()) << serviceAgent->errorString();
    const QList<QBluetoothServiceInfo> services = serviceAgent->discoveredServices();
    qCDebug(lcDevice) << "Discovered Services:" << services.count();

    // Scans the agent's complete list by service name and emits serialServiceFound once for each
    // match, so several matching services emit several times.
    for (const QBluetoothServiceInfo &info : services) {
        qCDebug(lcDevice) << info.device().address().toString() << info.device().name() << info.serviceName();
        if (hasSerialPortProfileName(info)) {
            emit serialServiceFound();
            qCDebug(lcDevice) << "TROVATA SERIALE BLUETOOTH SU:" << info.device().name()
                     << "UUID DEL SERVIZIO:" << info.serviceUuid().toString();
        }
    }

    qCDebug(lcDevice) << "###### TestServer offered by:";
    for (const QBluetoothServiceInfo &info : qAsConst(serialServices))
        qCDebug(lcDevice) << info.device().name() << info.device().address().toString();
}

// ---- Client connection and traffic --------------------------------------

void BtSerialHarness::connectToService()
{
    if (!clientSocket)
        return;
    // Connects by service UUID, leaving the channel lookup to the stack.
    clientSocket->connectToService(QBluetoothAddress(QString::fromLatin1(fixedPeerAddress)), sppUuid(),
                                   QIODevice::ReadWrite);
}

void BtSerialHarness::connectToServiceViaSearch()
{
    if (!clientSocket)
        return;
    qCDebug(lcDevice) << "###### Connecting to service socket";
    // Requires a prior service discovery that kept at least one serial service.
    if (serialServices.isEmpty()) {
        qCWarning(lcDevice) << "Perform search for test service before triggering this function";
        return;
    }
    clientSocket->connectToService(serialServices.first().device().address(), sppUuid(),
                                   QIODevice::ReadWrite);
}

void BtSerialHarness::disconnectToService()
{
    if (!clientSocket)
        return;
    qCDebug(lcDevice) << "###### Disconnecting socket";
    clientSocket->disconnectFromService();
}

void BtSerialHarness::closeSocket()
{
    if (!clientSocket)
        return;
    qCDebug(lcDevice) << "###### Closing socket";
    // Closes the client socket and then every server socket.
    clientSocket->close();
    if (!serverSockets.isEmpty()) {
        qCDebug(lcDevice) << "###### Closing server sockets";
        // Each socket leaves the list when its own disconnected arrives.
        const QList<QBluetoothSocket *> sockets = serverSockets;
        for (QBluetoothSocket *socket : sockets)
            socket->close();
    }
}

void BtSerialHarness::abortSocket()
{
    if (!clientSocket)
        return;
    qCDebug(lcDevice) << "###### Disconnecting socket";
    clientSocket->abort();
}

void BtSerialHarness::socketConnected()
{
    qCDebug(lcDevice) << "###### Socket connected";
}

void BtSerialHarness::socketDisconnected()
{
    qCDebug(lcDevice) << "###### Socket disconnected";
}

void BtSerialHarness::socketError(QBluetoothSocket::SocketError error)
{
    QString text;
    if (auto *socket = qobject_cast<QBluetoothSocket *>(sender()))
        text = socket->errorString();
    qCDebug(lcDevice) << "###### Socket error" << error << text;
}

void BtSerialHarness::socketStateChanged(QBluetoothSocket::SocketState state)
{
    qCDebug(lcDevice) << "###### Socket state" << state;
    // The same slot is connected to accepted server sockets, so state updates from any socket
    // reach this signal.
    emit socketStateUpdate(int(state));
}

void BtSerialHarness::dumpSocketInformation()
{
    if (!clientSocket) {
        qCDebug(lcDevice) << "No valid socket existing";
        return;
    }
    qCDebug(lcDevice) << "*******************************";
    qCDebug(lcDevice) << "Local info (addr, name, port):" << clientSocket->localAddress().toString()
             << clientSocket->localName() << clientSocket->localPort();
    qCDebug(lcDevice) << "Peer Info (adr, name, port):" << clientSocket->peerAddress().toString()
             << clientSocket->peerName() << clientSocket->peerPort();
    qCDebug(lcDevice) << "socket type:" << int(clientSocket->socketType());
    qCDebug(lcDevice) << "socket state:" << clientSocket->state();
    QString name = clientSocketErrorName(clientSocket->error());
    if (name.isEmpty())
        name = QStringLiteral("Undefined");
    qCDebug(lcDevice) << "socket error:" << name << clientSocket->errorString();
}

void BtSerialHarness::writeData()
{
    // The client gets the line only when already connected, while each server socket is written
    // whatever its state. This is why the write in the constructor sends nothing.
    if (clientSocket && clientSocket->state() == QBluetoothSocket::ConnectedState)
        clientSocket->write(testLine, testLineLength);
    for (QBluetoothSocket *socket : qAsConst(serverSockets))
        socket->write(testLine, testLineLength);
}

void BtSerialHarness::readData()
{
    if (!clientSocket)
        return;
    // Reads raw chunks until nothing is left; the empty-read check ends the loop if bytesAvailable
    // stays positive while nothing can be read. Unlike clientSocketReadyRead, no line structure is
    // expected.
    while (clientSocket->bytesAvailable()) {
        const QByteArray data = clientSocket->readAll();
        if (data.isEmpty())
            break;
        qCDebug(lcDevice) << ">>>>" << QString::fromUtf8(data);
    }
}

// ---- Server side ------------------------------------------------------

void BtSerialHarness::serverError(QBluetoothServer::Error error)
{
    qCDebug(lcDevice) << "###### Server socket error" << int(error);
}

void BtSerialHarness::serverListenPort()
{
    if (!server || !localDevice)
        return;
    // Refuses a second start while either the socket listens or the record is registered,
    // whichever way it was started.
    if (server->isListening() || serverRecord.isRegistered()) {
        qCDebug(lcDevice) << "###### Already listening" << serverRecord.isRegistered();
        return;
    }
    qCDebug(lcDevice) << "###### Start listening via port";
    // Port 0 leaves the channel choice to the system; serverPort() then reports the chosen
    // channel, which the RFCOMM protocol entry below carries.
    const bool listening = server->listen(localDevice->address(), 0);
    qCDebug(lcDevice) << "###### Listening(Expecting TRUE):" << listening;
    if (!listening)
        return;

    QBluetoothServiceInfo::Sequence profiles;
    profiles << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::SerialPort));
    serverRecord.setAttribute(QBluetoothServiceInfo::BluetoothProfileDescriptorList, profiles);

    QBluetoothServiceInfo::Sequence classIds = profiles;
    // Service class list: the harness's serial UUID first, then the standard SerialPort UUID.
    classIds.prepend(QVariant::fromValue(sppUuid()));
    serverRecord.setAttribute(QBluetoothServiceInfo::ServiceClassIds, classIds);

    serverRecord.setAttribute(QBluetoothServiceInfo::ServiceName, tr("Bt Chat Server"));
    serverRecord.setAttribute(QBluetoothServiceInfo::ServiceDescription, tr("Example bluetooth chat server"));
    serverRecord.setAttribute(QBluetoothServiceInfo::ServiceProvider, tr("kelo.local"));
    serverRecord.setServiceUuid(sppUuid());
    serverRecord.setAttribute(QBluetoothServiceInfo::BrowseGroupList,
                              QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::PublicBrowseGroup)));

    QBluetoothServiceInfo::Sequence protocols;
    QBluetoothServiceInfo::Sequence protocol;
    protocol << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::L2cap));
    protocols.append(QVariant::fromValue(protocol));
    protocol.clear();
    protocol << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::Rfcomm))
             << QVariant::fromValue(quint8(server->serverPort()));
    protocols.append(QVariant::fromValue(protocol));
    serverRecord.setAttribute(QBluetoothServiceInfo::ProtocolDescriptorList, protocols);

    qCDebug(lcDevice) << "###### Registering service on" << localDevice->address().toString();
    // When registration fails the server is closed again, so that neither listening nor a
    // registered record remains and a later call can retry.
    if (!serverRecord.registerService(localDevice->address())) {
        server->close();
        qCDebug(lcDevice) << "###### Reverting registration due to SDP failure.";
    }
}

void BtSerialHarness::serverListenUuid()
{
    if (!server)
        return;
    if (server->isListening() || serverRecord.isRegistered()) {
        qCDebug(lcDevice) << "###### Already listening" << serverRecord.isRegistered();
        return;
    }
    qCDebug(lcDevice) << "###### Start listening via UUID";
    // This listen both opens the server and registers a record; keeping the returned record lets
    // serverClose unregister it and lets the checks above see it.
    serverRecord = server->listen(sppUuid(), tr("Bt Chat Server"));
    qCDebug(lcDevice) << "###### Listening(Expecting TRUE, TRUE):" << serverRecord.isRegistered()
             << serverRecord.isValid();
}

void BtSerialHarness::serverClose()
{
    if (!server)
        return;
    qCDebug(lcDevice) << "###### Closing Server socket";
    // The record is unregistered before the server closes; sockets already accepted stay open.
    if (serverRecord.isRegistered())
        serverRecord.unregisterService();
    server->close();
}

void BtSerialHarness::serverNewConnection()
{
    if (!server)
        return;
    qCDebug(lcDevice) << "###### New incoming server connection, pending:" << server->hasPendingConnections();
    if (!server->hasPendingConnections()) {
        qCDebug(lcDevice) << "FAIL: expected pending server connection";
        return;
    }
    // One pending socket is taken per signal.
    QBluetoothSocket *socket = server->nextPendingConnection();
    if (!socket) {
        qCDebug(lcDevice) << "FAIL: Cannot obtain pending server connection";
        return;
    }
    // Parenting to the harness ties each accepted socket's lifetime to it; the list lets
    // writeData, closeSocket and the dumps reach it.
    socket->setParent(this);
    connect(socket, &QBluetoothSocket::disconnected, this, &BtSerialHarness::clientSocketDisconnected);
    connect(socket, &QBluetoothSocket::readyRead, this, &BtSerialHarness::clientSocketReadyRead);
    connect(socket, &QBluetoothSocket::stateChanged, this, &BtSerialHarness::socketStateChanged);
    connect(socket, QOverload<QBluetoothSocket::SocketError>::of(&QBluetoothSocket::error),
            this, &BtSerialHarness::socketError);
    connect(socket, &QBluetoothSocket::connected, this, &BtSerialHarness::socketConnected);
    serverSockets.append(socket);
}

void BtSerialHarness::clientSocketDisconnected()
{
    auto *socket = qobject_cast<QBluetoothSocket *>(sender());
    if (!socket)
        return;
    qCDebug(lcDevice) << "######" << "Removing server socket connection";
    // deleteLater instead of delete, since this slot runs inside the socket's own disconnected
    // signal.
    serverSockets.removeOne(socket);
    socket->deleteLater();
}

void BtSerialHarness::clientSocketReadyRead()
{
    auto *socket = qobject_cast<QBluetoothSocket *>(sender());
    if (!socket)
        return;
    // Only complete lines are read; a partial line stays buffered until its newline arrives.
    // trimmed removes the newline and surrounding whitespace.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        qCDebug(lcDevice) << ">>(" << socket->peerName() << ")>>" << QString::fromUtf8(line);
    }
}

void BtSerialHarness::dumpServerInformation()
{
    if (!server)
        return;
    qCDebug(lcDevice) << "*******************************";
    qCDebug(lcDevice) << "server port:" << server->serverPort() << "type:" << int(server->serverType())
             << "address:" << server->serverAddress().toString();
    qCDebug(lcDevice) << "error:" << int(server->error());
    qCDebug(lcDevice) << "listening:" << server->isListening() << "hasPending:" << server->hasPendingConnections()
             << "maxPending:" << server->maxPendingConnections();
    qCDebug(lcDevice) << "security:" << server->securityFlags();

    for (QBluetoothSocket *socket : qAsConst(serverSockets)) {
        qCDebug(lcDevice) << "##" << socket->localAddress().toString() << socket->localName() << socket->localPort();
        qCDebug(lcDevice) << "##" << socket->peerAddress().toString() << socket->peerName() << socket->peerPort();
        qCDebug(lcDevice) << int(socket->socketType()) << socket->state();
        QString name = clientSocketErrorName(socket->error());
        // An error without a name in clientSocketErrorName is logged as its number rather than
        // "Undefined".
        if (name.isEmpty())
            name = QString::number(int(socket->error()));
        qCDebug(lcDevice) << "socket error:" << name << socket->errorString();
    }
}
