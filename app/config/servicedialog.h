#ifndef SERVICEDIALOG_H
#define SERVICEDIALOG_H

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

namespace Ui {
class ServiceDialog;
}

// Service window of the access-control device: EEPROM format, erase of the
// member records stored in the device, serial number, badge codes of the
// key table and firmware programming through the AVR programmer "avrdude"
// kept in the folder "programmer" of the working directory.
//
// All device traffic goes through deviceProtocol; each request is built in
// a frame buffer of its own and nothing waits for the reply, which arrives
// as a signal of the protocol object.
class ServiceDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int FrameBufferSize = 50;
    // An "ID" frame holds 10 bytes besides the serial number (STX, address,
    // letters, two ETB, checksum, ETX and the terminating zero), so this is
    // the longest number that fits the frame buffer.
    static constexpr int MaxSerialNumberLength = FrameBufferSize - 10;
    // Pause before and after the reset that precedes the programmer.
    static constexpr int ResetSettleMs = 100;
    // How long after "Read SN" or "Write SN" the device's number is taken
    // into the field (the last one that comes in that time).
    static constexpr int SerialAnswerWaitMs = 3000;

    explicit ServiceDialog(QWidget *parent = nullptr);
    // Reopens the device port (closed by a firmware start).
    ~ServiceDialog() override;

    // The one line of "prog.bat": the programmer folder (with forward or
    // backward slashes, ending in a separator), the port name and the
    // firmware file; paths holding blanks are quoted.
    static QString batchLine(const QString &programmerDir, const QString &portName,
                             const QString &firmware);
    // The same programmer command for the system shell of a POSIX system:
    // program, port device path and optional configuration file, each
    // argument quoted for the shell where needed.
    static QString shellCommandLine(const QString &program, const QString &portName,
                                    const QString &configFile, const QString &firmware);
    // A badge code as the key table stores it: decimal digits only (blanks
    // around them allowed), from 1 to the largest 32-bit integer.
    static bool parseBadgeCode(const QString &text, int *value);

public slots:
    void EEFormat();
    void DBErase();
    void ReadSN();
    void WriteSN();
    void slot_SNreceived(QString sn);
    void slot_ServiceCommandExecuted();
    void read();
    void browse();
    void start();

private:
    bool confirm(const QString &question);
    bool eraseRecorded();

    Ui::ServiceDialog *ui;
    // since the window last asked the device's serial number
    QElapsedTimer serialAsked;
};

#endif // SERVICEDIALOG_H
