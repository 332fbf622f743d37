/*
 * Drives the clock request over a 9-bit multi-drop line and lays out the outgoing frames.
 * requestClock sends the address byte with mark parity, drains the port, reopens it with space
 * parity, writes the request and arms replyState. slot_newDataReceived then gathers deliveries in
 * replyBuffer until nine bytes starting with '&' form a reply, decodes a local date-time from them
 * and disarms. replyState, replyBuffer and replyCount are shared between those two methods. The
 * builders write into caller buffers through putHeader and appendXorCheck and report the positions
 * of their parts in offsets.
 */
#include "device/accesscontrolprotocol.h"

#include "device/serialport.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#endif

namespace {

// The text in UTF-8, cut to at most max bytes without splitting a character.
QByteArray clippedUtf8(const QString &text, int max)
{
    // When the text is too long, cut starts at max and steps back over UTF-8 continuation bytes
    // (10xxxxxx) until it reaches a lead byte, so truncate drops the whole partial character.
    // Example with max 255: a 3-byte character at 254..256 makes byte 255 a continuation byte, so
    // cut becomes 254 and bytes 0..253 are kept. bytes.at(cut) is always in range because this
    // branch runs only when size > max.
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > max) {
        int cut = max;
        while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
            --cut;
        qCDebug(lcDevice) << "text cut to" << cut << "bytes:" << text.left(20) + "...";
        bytes.truncate(cut);
    }
    return bytes;
}

// Lets the bytes written so far leave the port before it is reopened:
// closing a port drops what is still queued, and changing the line settings
// under a byte still being sent would corrupt it. Every wait is bounded, so
// a line held back by flow control cannot stop the program.
void drain(SerialPort *port)
{
    QSerialPort *serial = port->serialPort();
    if (!serial || !serial->isOpen())
        return;
    // The clock is started before the flush, so the driver-queue poll below shares one
    // addressWriteTimeoutMs budget with everything before it.
    QElapsedTimer clock;
    clock.start();
    // flush hands Qt's write buffer to the system; waitForBytesWritten follows only if something
    // is still pending in Qt's buffer.
    serial->flush();
    if (serial->bytesToWrite() > 0)
        serial->waitForBytesWritten(AccessControlProtocol::addressWriteTimeoutMs);
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int queued = 0;
    // Polls the driver's output queue every millisecond until it is empty, the ioctl fails, or the
    // time budget is spent.
    while (::ioctl(int(serial->handle()), TIOCOUTQ, &queued) == 0 && queued > 0
           && clock.elapsed() < AccessControlProtocol::addressWriteTimeoutMs)
        QThread::msleep(1);
#endif
    // The last byte may still be in the transmitter: one character time.
    const qint32 baud = qMax<qint32>(serial->baudRate(), 300);
    QThread::usleep(quint64(11 * 1000000 / baud + 1));
}

} // namespace

AccessControlProtocol::AccessControlProtocol(QObject *parent)
    : QObject(parent)
    , port(new SerialPort(this))
    , replyState(-1)
{
    connect(port, SIGNAL(newDataReceived(char*,int)), this, SLOT(slot_newDataReceived(char*,int)));
    clearReply();
}

void AccessControlProtocol::clearReply()
{
    std::memset(replyBuffer, 0, sizeof replyBuffer);
    replyCount = 0;
}

qint64 AccessControlProtocol::requestClock(char *buf, uchar address)
{
    // A null buffer returns -1 before the port or the reply state is touched.
    if (!buf)
        return -1;
    // A new request starts a new reply: whatever an unanswered request left
    // behind is dropped.
    replyState = -1;
    clearReply();

    // The address byte carries the ninth bit set (mark parity), whatever
    // parity an earlier request left the port in.
    port->reopenWithParity(QSerialPort::MarkParity);
    // When a reopen fails the request is not sent and replyState stays -1, so no later bytes are
    // taken as a reply.
    if (!port->isOpen())
        return -1;
    const char addressByte = char(address);
    port->write(&addressByte, 1);
    // The address byte must be out of the port before the reopen; otherwise the parity switch
    // would close or reconfigure the line under it.
    drain(port);

    port->reopenWithParity(QSerialPort::SpaceParity);
    if (!port->isOpen())
        return -1;
    // The request bytes are also copied into buf, so the caller sees exactly what was written.
    static const char request[clockRequestLength] = {'\x09', 'G', 'T', 'I', 'M', 'E', 'R', '\x00'};
    std::memcpy(buf, request, clockRequestLength);
    const qint64 written = port->write(buf, clockRequestLength);
    // The reply is armed only after the request has been written, whatever that write returned.
    replyState = 0;
    return written;
}

void AccessControlProtocol::slot_newDataReceived(char *data, int len)
{
    if (replyState != 0)
        return;
    if (!data || len <= 0)
        return;
    // A delivery longer than maxReplyDelivery is dropped whole; the request stays armed and
    // nothing is appended.
    if (len > maxReplyDelivery) {
        qCDebug(lcDevice) << "clock reply: delivery of" << len << "bytes ignored";
        return;
    }
    // replyBuffer holds replyBufferSize bytes plus two spare, so this check keeps every memcpy
    // inside it.
    if (replyCount + len > replyBufferSize) {
        // Nothing that fills the buffer can still be a reply: give the
        // request up and wait for the next one.
        qCDebug(lcDevice) << "clock reply: no reply in" << replyCount + len << "bytes, request abandoned";
        clearReply();
        replyState = -1;
        return;
    }
    std::memcpy(replyBuffer + replyCount, data, size_t(len));
    replyCount += len;

    // Decoding waits for exactly nine bytes with '&' first. Deliveries of 5 and 4 bytes decode on
    // the second; deliveries of 5 and 5 make 10, never match, and keep collecting until the buffer
    // limit abandons the request.
    if (replyCount != clockReplyLength || replyBuffer[0] != '&')
        return;

    // Bytes are read as signed, so a byte above 0x7F becomes negative and makes the date or time
    // invalid. Byte 4 is not read.
    const auto field = [this](int i) { return int(static_cast<signed char>(replyBuffer[i])); };
    const QDate date(2000 + field(1), field(2), field(3));
    const QTime time(field(5), field(6), field(7), 0);
    const QDateTime dateTime(date, time, Qt::LocalTime);
    if (!date.isValid() || !time.isValid()) {
        qCDebug(lcDevice) << "clock reply: not a date and time:" << field(1) << field(2) << field(3) << field(5)
                 << field(6) << field(7);
    }
    // The request ends here even when the fields are no valid date-time; in that case no signal is
    // emitted.
    clearReply();
    replyState = -1;
    if (!dateTime.isValid())
        return;
    emit DateTimeReceived(dateTime);
}

int AccessControlProtocol::putHeader(char *buf, uchar address, uchar code, const char *letters, uchar code2)
{
    // Returns 12, the offset where each frame's own data starts. letters must hold at least six
    // bytes, since exactly six are copied and no terminator is written.
    putByte(buf + 0, char(address));
    putByte(buf + 1, '\x09');
    putByte(buf + 2, char(code));
    std::memcpy(buf + 3, letters, 6);
    putByte(buf + 9, '\x00');
    putByte(buf + 10, '\x00');
    putByte(buf + 11, char(code2));
    return 12;
}

int AccessControlProtocol::buildSetClock(char *buf, int *offsets, uchar address, const QDate &date,
                                         const QTime &time)
{
    const int data = putHeader(buf, address, 0xA3, "STIMER", 0xB7);
    putByte(buf + data, char(date.year() - 2000));
    putByte(buf + data + 1, char(date.month()));
    putByte(buf + data + 2, char(date.day()));
    // Sunday first: Qt counts Monday 1 .. Sunday 7.
    putByte(buf + data + 3, char(date.dayOfWeek() % 7 + 1));
    putByte(buf + data + 4, char(time.hour()));
    putByte(buf + data + 5, char(time.minute()));
    putByte(buf + data + 6, char(time.second()));
    putByte(buf + data + 7, '\x00');
    offsets[0] = data;
    offsets[1] = data + 8;
    // With start 12 the year byte is left out of the XOR; the check byte lands at offsets[1], 20,
    // and a zero at 21.
    appendXorCheck(buf, offsets[0], offsets[1] - offsets[0]);
    return 2;
}

int AccessControlProtocol::buildCompanyFrame(char *buf, int *offsets, uchar address, const QString &text)
{
    const QByteArray bytes = clippedUtf8(text, maxTextBytes);
    // n is at most maxTextBytes (255), so it fits the single length byte at block + 1, and n + 3
    // fits the two-byte field: n = 10 gives 0x00 0x0D.
    const int n = bytes.size();
    const int data = putHeader(buf, address, 0xAB, "COMPAN", 0xB5);
    putByte(buf + data, '\x00');
    putByte(buf + data + 1, char((n + 3) >> 8));
    putByte(buf + data + 2, char((n + 3) & 0xFF));
    const int block = data + 3;
    putByte(buf + block, char(0xAA));
    putByte(buf + block + 1, char(n));
    std::memcpy(buf + block + 2, bytes.constData(), size_t(n));
    // start is the 0xAA byte at 15 and is left out, so the XOR covers the length byte and the text
    // (16 .. 16 + n); the check goes to 17 + n and the zero to 18 + n, which offsets[2] points at.
    // The frame is 19 + n bytes, matching companyFrameSize.
    appendXorCheck(buf, block, n + 2);
    offsets[0] = data;
    offsets[1] = block;
    offsets[2] = block + n + 3;
    return 3;
}

int AccessControlProtocol::buildMessageFrame(char *buf, int *offsets, uchar address, const QString &text,
                                             const QString &number, const QDate &fromDate,
                                             const QTime &fromTime, const QDate &toDate, const QTime &toTime)
{
    const QByteArray bytes = clippedUtf8(text, maxTextBytes);
    const int n = bytes.size();
    const int data = putHeader(buf, address, 0xAC, "MESSAG", 0xA2);
    int at = data;
    putByte(buf + at++, char(address));
    putByte(buf + at++, '\x00');
    putByte(buf + at++, char((n + 18) >> 8));
    putByte(buf + at++, char((n + 18) & 0xFF));
    putByte(buf + at++, '\x00');

    bool ok = false;
    const qulonglong value = number.trimmed().toULongLong(&ok);
    if (!ok)
        qCDebug(lcDevice) << "message number is not a number:" << number;
    // The number is written as up to three lowercase hex digits, zero-padded on the right: "300"
    // gives "12c", "10" gives "a" and two zero bytes, a non-number gives "0", and 4096 ("1000")
    // keeps only "100".
    const QByteArray hex = QByteArray::number(ok ? value : 0, 16).left(3);
    for (int i = 0; i < 3; ++i)
        putByte(buf + at++, i < hex.size() ? hex.at(i) : '\x00');
    putByte(buf + at++, '\x00');

    for (const auto &stamp : {qMakePair(fromDate, fromTime), qMakePair(toDate, toTime)}) {
        putByte(buf + at++, char(stamp.first.year() - 2000));
        putByte(buf + at++, char(stamp.first.month()));
        putByte(buf + at++, char(stamp.first.day()));
        putByte(buf + at++, char(stamp.second.hour()));
        putByte(buf + at++, char(stamp.second.minute()));
    }
    putByte(buf + at++, char(0xAA));

    const int check = at;
    // The XOR covers 13..31 and lands at 32; the zero that appendXorCheck writes at 33 is then
    // overwritten with the text length n.
    appendXorCheck(buf, data, check - data);
    const int block = check + 1;
    putByte(buf + block, char(n));
    std::memcpy(buf + block + 1, bytes.constData(), size_t(n));
    offsets[0] = data;
    offsets[1] = check;
    offsets[2] = block;
    // The last text byte is at 33 + n; with n at its maximum of 255 that is 288, the last byte of
    // messageFrameSize.
    offsets[3] = block + 1 + n;
    return 4;
}

void AccessControlProtocol::appendXorCheck(char *buf, int start, int count)
{
    // The byte at start itself is never part of the XOR. With count 3 the check is buf[start+1] ^
    // buf[start+2], written at start + 3 with a zero at start + 4.
    if (count <= 0) {
        buf[start + 1] = '\x00';
        return;
    }
    char check = 0;
    for (int i = start + 1; i < start + count; ++i)
        check ^= buf[i];
    buf[start + count] = check;
    buf[start + count + 1] = '\x00';
}

void AccessControlProtocol::putByte(char *out, char value)
{
    *out = value;
}
