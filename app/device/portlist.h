#ifndef PORTLIST_H
#define PORTLIST_H

#include <QList>
#include <QString>
#include <functional>

// The serial ports present on the computer, as the settings window lists
// them. The program asks Qt Serial Port; tests install a provider (Qt does
// not list pseudo-terminals, so a simulator's port is offered that way).
class PortList
{
public:
    struct Port {
        QString name;            // as the operating system spells it ("COM5", "ttyUSB0")
        QString description;
        QString manufacturer;
        QString serialNumber;
        QString systemLocation;  // full path of the device ("\\.\COM5", "/dev/ttyUSB0")
        quint16 vendorId = 0;    // 0 when unknown
        quint16 productId = 0;   // 0 when unknown
    };

    using Provider = std::function<QList<Port>()>;

    // The ports in the order in which the system lists them.
    static QList<Port> available();

    // Replaces the system's list; an empty provider restores it. Returns
    // the previous provider.
    static Provider setProvider(Provider provider);
};

#endif // PORTLIST_H
