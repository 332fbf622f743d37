/*
 * Lists serial ports from an installed provider when there is one, otherwise from Qt Serial Port,
 * copying each QSerialPortInfo into a Port. The provider lives in one function-local static shared
 * by available and setProvider, so an empty provider falls back to the system list.
 */
#include "device/portlist.h"

#include <QSerialPortInfo>

namespace {
PortList::Provider &currentProvider()
{
    static PortList::Provider provider;
    return provider;
}
}

QList<PortList::Port> PortList::available()
{
    if (currentProvider())
        return currentProvider()();

    QList<Port> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        Port port;
        port.name = info.portName();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        port.systemLocation = info.systemLocation();
        // A missing identifier is stored as 0, the header's value for unknown.
        port.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        port.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        ports.append(port);
    }
    return ports;
}

PortList::Provider PortList::setProvider(Provider provider)
{
    Provider previous = currentProvider();
    currentProvider() = std::move(provider);
    return previous;
}
