#ifndef SERIALPORT_H
#define SERIALPORT_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// One serial line to the access-control device. It opens the port with the
// line settings stored in the "Port" group of the settings file, writes raw
// bytes and hands every chunk it reads on through newDataReceived. It knows
// nothing of frames.
class SerialPort : public QObject
{
    Q_OBJECT

public:
    // One set of line settings. The integers are those of QSerialPort's
    // enumerations; the text forms of parity, stop bits and flow control and
    // the local echo flag belong to the settings dialog only.
    struct Settings {
        QString name;
        int baudRate = 0;
        QString stringBaudRate;
        int dataBits = 0;
        QString stringDataBits;
        int parity = 0;
        QString stringParity;
        int stopBits = 0;
        QString stringStopBits;
        int flowControl = 0;
        QString stringFlowControl;
        bool localEchoEnabled = false;
    };

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    // Reads the stored line settings into s (defaults when a key is absent).
    void readSettings(Settings *s);
    // Stores the six line settings of s and forces the file to disk.
    void writeSettings(const Settings *s);

    // Opens the port with the stored settings; on failure errorText says why.
    bool openSerialPort();
    // Closes and re-opens the port with the stored settings but the given
    // parity (an integer of QSerialPort::Parity).
    void reopenWithParity(int parity);
    void closePort();
    bool isOpen() const;
    // Writes len bytes unchanged; returns what the port accepted, or -1.
    qint64 write(const char *data, int len);

    // The record the serial settings dialog edits; the port never uses it.
    Settings dialogSettings;
    // The bytes of the most recent read and their count.
    QByteArray lastRead;
    int lastReadLength = 0;
    // Why the last open failed, in words for the operator.
    QString errorText;

    // The underlying port, for callers that need to watch it.
    QSerialPort *serialPort() const { return port; }

signals:
    // Every chunk read: dataReceived points at len bytes followed by a zero
    // byte, valid only while the signal is being emitted.
    void newDataReceived(char *dataReceived, int len);
    // The open line went away (resource or read error): the port is closed
    // already.
    // Raised once per loss; the next successful open re-arms it.
    void lineLost(const QString &reason);

public slots:
    void readData();
    void handleError(QSerialPort::SerialPortError error);

private:
    void applySettings(const Settings &s, int parity);

    QSerialPort *port;
    Settings portSettings;
    bool lossReported = false;
};

#endif // SERIALPORT_H
