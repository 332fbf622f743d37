#include "device/serialport.h"
#include "device/globalsettingsport.h"

#include "base/errorreport.h"
#include "base/logcategories.h"
#include "base/settingsfile.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>
#include <initializer_list>
#include <vector>

SerialPort settingsPort;

SerialPort::SerialPort(QObject *parent)
    : QObject(parent)
    , port(new QSerialPort(this))
{
    connect(port, SIGNAL(readyRead()), this, SLOT(readData()));
    connect(port, SIGNAL(error(QSerialPort::SerialPortError)),
            this, SLOT(handleError(QSerialPort::SerialPortError)));
}

SerialPort::~SerialPort()
{
    // Close while this object still exists, so that no notification of the
    // port reaches a half-destroyed receiver.
    if (port->isOpen())
        port->close();
}

namespace {

// One stored line setting as a number the port can use: a key that is
// absent, not a number or outside `valid` gives `fallback`. 0 data bits or
// 0 stop bits would leave the port unable to open the line, so they count
// as invalid too; a value that is present but unusable is logged.
int lineSetting(const QSettings &settings, const char *key, std::initializer_list<int> valid, int fallback)
{
    const QVariant stored = settings.value(QLatin1String(key));
    if (!stored.isValid())
        return fallback;
    bool isNumber = false;
    const int value = stored.toString().trimmed().toInt(&isNumber);
    if (isNumber && std::find(valid.begin(), valid.end(), value) != valid.end())
        return value;
    qCWarning(lcDevice) << "stored" << key << stored.toString() << "is not usable; using" << fallback;
    return fallback;
}

} // namespace

void SerialPort::readSettings(Settings *s)
{
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    s->name = settings.value("Port/Name").toString().trimmed();
    if (s->name.isEmpty())
        s->name = QStringLiteral("COM5");
    bool isNumber = false;
    s->baudRate = settings.value("Port/Baud", "9600").toString().trimmed().toInt(&isNumber);
    if (!isNumber || s->baudRate <= 0 || s->baudRate > 4000000) {
        if (settings.contains("Port/Baud"))
            qCWarning(lcDevice) << "stored Port/Baud" << settings.value("Port/Baud").toString() << "is not usable; using 9600";
        s->baudRate = 9600;
    }
    s->dataBits = lineSetting(settings, "Port/DataBits", {5, 6, 7, 8}, 8);
    s->flowControl = lineSetting(settings, "Port/FlowControl", {0, 1, 2}, 0);
    s->parity = lineSetting(settings, "Port/Parity", {0, 2, 3, 4, 5}, 0);
    s->stopBits = lineSetting(settings, "Port/StopBits", {1, 2, 3}, 1);
    s->stringDataBits = QString::number(s->dataBits);
    s->stringBaudRate = QString::number(s->baudRate);
}

void SerialPort::writeSettings(const Settings *s)
{
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    settings.setValue("Port/Name", s->name);
    settings.setValue("Port/Baud", s->baudRate);
    settings.setValue("Port/DataBits", s->dataBits);
    settings.setValue("Port/FlowControl", s->flowControl);
    settings.setValue("Port/Parity", s->parity);
    settings.setValue("Port/StopBits", s->stopBits);
    settings.sync();
}

void SerialPort::applySettings(const Settings &s, int parity)
{
    // On Linux the name may also be a full device path (/dev/ttyUSB0, or a
    // symbolic link to a pseudo-terminal); QSerialPort takes it as it is.
    port->setPortName(s.name);
    port->setBaudRate(s.baudRate, QSerialPort::AllDirections);
    port->setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits));
    port->setParity(static_cast<QSerialPort::Parity>(parity));
    port->setFlowControl(static_cast<QSerialPort::FlowControl>(s.flowControl));
    port->setStopBits(static_cast<QSerialPort::StopBits>(s.stopBits));
}

bool SerialPort::openSerialPort()
{
    readSettings(&portSettings);
    applySettings(portSettings, portSettings.parity);
    if (port->open(QIODevice::ReadWrite)) {
        // A new line: its loss will be reported again.
        lossReported = false;
        return true;
    }

    switch (port->error()) {
    case QSerialPort::DeviceNotFoundError:
        errorText = tr("Dispositivo non trovato, verificare l'impostazione della porta seriale sul computer");
        break;
    case QSerialPort::UnknownError:
        errorText = tr("Dispositivo non trovato, verificare che il dispositivo remoto sia acceso");
        break;
    default:
        break;
    }
    qCDebug(lcDevice) << "cannot open" << portSettings.name << port->errorString();
    return false;
}

void SerialPort::reopenWithParity(int parity)
{
    port->close();
    readSettings(&portSettings);
    applySettings(portSettings, parity);
    if (!port->open(QIODevice::ReadWrite))
        ErrorReport::critical(tr("Error"), port->errorString());
}

void SerialPort::closePort()
{
    if (port->isOpen())
        port->close();
}

bool SerialPort::isOpen() const
{
    return port->isOpen();
}

qint64 SerialPort::write(const char *data, int len)
{
    if (len <= 0)
        return 0;
    // A closed port fails quietly; the caller notices the missing reply.
    if (!port->isOpen())
        return -1;
    return port->write(data, len);
}

void SerialPort::readData()
{
    lastRead = port->readAll();
    lastReadLength = lastRead.size();
    if (lastReadLength == 0)
        return;
    // The receivers see a zero-terminated copy that lives while the signal
    // is emitted; a nested read (a receiver running the event loop) makes a
    // copy of its own.
    const QByteArray bytes = lastRead;
    const int count = lastReadLength;
    std::vector<char> copy(bytes.constData(), bytes.constData() + count);
    copy.push_back('\0');
    emit newDataReceived(copy.data(), count);
    qCDebug(lcDevice).nospace() << "received " << bytes;
}

void SerialPort::handleError(QSerialPort::SerialPortError error)
{
    // A read that fails (on a pseudo-terminal whose other side closed it is
    // an end of file, reported as a read error) means the same as a
    // resource error: the line is gone, and the port would repeat the error
    // at every turn of the event loop for as long as it stays open.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    // The line is gone (an adapter unplugged, the device switched off). The
    // port is closed before anyone hears of it: while it stays open it
    // raises the same error again at every turn of the event loop, and a
    // box waiting for a click here would nest one box inside the other
    // until the stack runs out. The loss is told once, without waiting for
    // anybody; whoever owns the link re-opens it later.
    const QString systemText = port->errorString();
    closePort();
    if (lossReported)
        return;
    lossReported = true;
    qCWarning(lcDevice) << "serial line lost:" << portSettings.name << systemText;
    // The system's text after an end of file is whatever error came last:
    // the operator is told which line went away instead.
    emit lineLost(tr("porta %1 non più disponibile").arg(portSettings.name));
}
