#ifndef ACCESSCONTROLPROTOCOL_H
#define ACCESSCONTROLPROTOCOL_H

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>

class SerialPort;

// The binary protocol of a controller on a multi-drop line with 9-bit
// addressing: an address byte marked by the parity bit, then data bytes sent
// with space parity. It asks the controller for its clock and decodes the
// answer, and it lays out the set-clock, company and message frames.
//
// Frame layouts (offsets in bytes):
//
//   header, all frames   0 address, 1 0x09, 2 code, 3..8 six letters,
//                        9 0x00, 10 0x00, 11 code
//   set clock ("STIMER", 0xA3/0xB7)
//                        12 year - 2000, 13 month, 14 day, 15 day of week
//                        (1 Sunday .. 7 Saturday), 16 hour, 17 minute,
//                        18 second, 19 0x00, 20 XOR of 13..19, 21 0x00
//   company ("COMPAN", 0xAB/0xB5)
//                        12 0x00, 13..14 n + 3 (high byte first), 15 0xAA,
//                        16 n, 17.. the n text bytes, then the XOR of the
//                        bytes from 16 to the end of the text, then 0x00
//   message ("MESSAG", 0xAC/0xA2)
//                        12 address, 13 0x00, 14..15 n + 18 (high byte
//                        first), 16 0x00, 17..19 number, 20 0x00, 21..25 and
//                        26..30 two dates (year - 2000, month, day, hour,
//                        minute), 31 0xAA, 32 XOR of 13..31, 33 n, 34.. the
//                        n text bytes
//
// The two-byte lengths count the bytes that follow them up to the end of the
// frame. Texts are UTF-8, at most maxTextBytes bytes (longer texts are cut at
// a character boundary).
class AccessControlProtocol : public QObject
{
    Q_OBJECT

public:
    // The clock reply: "&" and eight binary bytes.
    static constexpr int clockReplyLength = 9;
    // Longest delivery of the port that is taken as part of a clock reply.
    static constexpr int maxReplyDelivery = 8;
    static constexpr int replyBufferSize = 48;
    // Bytes that requestClock lays out in the caller's buffer.
    static constexpr int clockRequestLength = 8;
    static constexpr int maxTextBytes = 255;
    // Buffer sizes the builders need, trailing zero bytes included.
    static constexpr int setClockFrameSize = 22;
    static constexpr int companyFrameSize = 19 + maxTextBytes;
    static constexpr int messageFrameSize = 34 + maxTextBytes;
    // Longest wait for the address byte to leave before the parity switch.
    static constexpr int addressWriteTimeoutMs = 100;

    explicit AccessControlProtocol(QObject *parent = nullptr);

    // Sends the address byte with mark parity, switches the port to space
    // parity and sends the clock request, laid out in buf (at least
    // clockRequestLength bytes). Returns the result of the request's write,
    // or -1 when the port could not be opened.
    qint64 requestClock(char *buf, uchar address);

    // Each builder lays out its frame in buf, fills offsets with the
    // positions listed below and returns how many it filled.
    //   set clock: data, check byte                                    (2)
    //   company:   length field, data block, end of the data block     (3)
    //   message:   data, check byte, text block, end of the text block (4)
    int buildSetClock(char *buf, int *offsets, uchar address, const QDate &date, const QTime &time);
    int buildCompanyFrame(char *buf, int *offsets, uchar address, const QString &text);
    int buildMessageFrame(char *buf, int *offsets, uchar address, const QString &text, const QString &number,
                          const QDate &fromDate, const QTime &fromTime, const QDate &toDate,
                          const QTime &toTime);

    // Writes at start + count the XOR of the bytes start + 1 .. start + count - 1
    // and a zero byte after it. With a count of 0 or less the byte at start
    // stays as it is and a zero byte is written after it.
    void appendXorCheck(char *buf, int start, int count);
    void putByte(char *out, char value);

    SerialPort *port;

signals:
    void DateTimeReceived(QDateTime date_time);

public slots:
    void slot_newDataReceived(char *data, int len);

private:
    void clearReply();
    int putHeader(char *buf, uchar address, uchar code, const char *letters, uchar code2);

    // -1 while no clock reply is expected, 0 after a clock request.
    int replyState;
    char replyBuffer[replyBufferSize + 2];
    int replyCount = 0;
};

#endif // ACCESSCONTROLPROTOCOL_H
