#ifndef BTSERIALHARNESS_H
#define BTSERIALHARNESS_H

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothServer>
#include <QBluetoothServiceDiscoveryAgent>
#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <QList>
#include <QObject>
#include <QString>

// A self-contained harness for reaching a serial device over the Bluetooth
// Serial Port Profile. It wraps the default adapter, one device discovery
// agent, one service discovery agent, one RFCOMM client socket and one RFCOMM
// server with its SDP record. It keeps the Serial Port Profile services that
// service discovery reports (at most one per remote device), connects its
// client socket to a fixed peer or to the first kept service, writes a fixed
// test line, logs what it receives and answers pairing confirmations after a
// delay. Every step writes a line to the debug stream.
//
// Without a valid adapter only the adapter object exists, and every slot that
// needs an agent, the client socket or the server does nothing.
class BtSerialHarness : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString hostMode READ hostMode NOTIFY hostModeStateChanged)

public:
    // The Serial Port service class 0x1101 on the Bluetooth SIG base UUID.
    static const char *const serialPortProfileUuid;
    // The peer of connectToService().
    static const char *const fixedPeerAddress;
    // The only data the harness ever sends: six letters and a line feed.
    static const char testLine[];
    static constexpr int testLineLength = 7;
    // Delay between a pairing confirmation request and its answer.
    static constexpr int pairingConfirmationDelayMs = 3000;
    // Value carried by the error signal that reset() emits.
    static constexpr int resetMarker = 1000;
    // An adapter address that the self-check expects to be invalid.
    static const char *const testAddress;

    explicit BtSerialHarness(QObject *parent = nullptr);
    ~BtSerialHarness() override;

    QString hostMode() const;
    void dumpLocalDevice(QBluetoothLocalDevice *device);

    // The two independent tests on a discovered service: the kept list
    // follows the service UUID or class list, the serialServiceFound signal
    // follows the service name (exact, case-sensitive).
    static bool isSerialPortService(const QBluetoothServiceInfo &info);
    static bool hasSerialPortProfileName(const QBluetoothServiceInfo &info);
    // The text "Position|Audio|..." for the service classes of a device.
    static QString serviceClassText(QBluetoothDeviceInfo::ServiceClasses classes);

    // Serial Port Profile services found so far, in order of discovery.
    QList<QBluetoothServiceInfo> serialServices;

signals:
    void error(QBluetoothLocalDevice::Error error);
    void hostModeStateChanged();
    void serialServiceFound();
    void socketStateUpdate(int);

public slots:
    void dumpInformation();
    void powerOn();
    void reset();
    void setHostMode(int newMode);
    void requestPairingUpdate(bool isPairing);
    void pairingFinished(const QBluetoothAddress &address, QBluetoothLocalDevice::Pairing pairing);
    void connected(const QBluetoothAddress &addr);
    void disconnected(const QBluetoothAddress &addr);
    void pairingDisplayConfirmation(const QBluetoothAddress &address, const QString &pin);
    void confirmPairing();
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void discoveryFinished();
    void discoveryCanceled();
    void discoveryError(QBluetoothDeviceDiscoveryAgent::Error error);
    void startDiscovery();
    void stopDiscovery();
    void startServiceDiscovery(bool isMinimalDiscovery);
    void stopServiceDiscovery();
    void serviceDiscovered(const QBluetoothServiceInfo &info);
    void serviceDiscoveryFinished();
    void serviceDiscoveryCanceled();
    void serviceDiscoveryError(QBluetoothServiceDiscoveryAgent::Error error);
    void dumpServiceDiscovery();
    void connectToService();
    void connectToServiceViaSearch();
    void disconnectToService();
    void closeSocket();
    void abortSocket();
    void socketConnected();
    void socketDisconnected();
    void socketError(QBluetoothSocket::SocketError error);
    void socketStateChanged(QBluetoothSocket::SocketState);
    void dumpSocketInformation();
    void writeData();
    void readData();
    void serverError(QBluetoothServer::Error error);
    void serverListenPort();
    void serverListenUuid();
    void serverClose();
    void serverNewConnection();
    void clientSocketDisconnected();
    void clientSocketReadyRead();
    void dumpServerInformation();

private:
    QBluetoothLocalDevice *localDevice = nullptr;
    QBluetoothDeviceDiscoveryAgent *deviceAgent = nullptr;
    QBluetoothServiceDiscoveryAgent *serviceAgent = nullptr;
    QBluetoothSocket *clientSocket = nullptr;
    QBluetoothServer *server = nullptr;
    QList<QBluetoothSocket *> serverSockets;
    QBluetoothServiceInfo serverRecord;
};

#endif // BTSERIALHARNESS_H
