#include "device/ckiroprotocol.h"
#include "device/globalclockprotocol.h"
#include "device/globaldeviceprotocol.h"

#include "device/serialport.h"
#include "base/appclock.h"
#include "base/logcategories.h"

#include <QByteArray>
#include <QDebug>
#include <QFileInfo>
#include <QLoggingCategory>

#include <climits>
#include <cstdio>
#include <cstring>

CKiroProtocol deviceProtocol;
CKiroProtocol clockProtocol;

namespace {

const char STX = 0x02;
const char ETX = 0x03;
const char ETB = 0x17;
// Device address 1, sent as address + 0x20.
const char AddressByte = 1 + 0x20;

// Fewest bytes a frame needs before its ETX: STX, address, two letters.
const int MinimumFrameBody = 4;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal number the way atol does: leading blanks, an optional
// sign, then the digits that follow; no digits give 0. Only the bytes of
// [p, end) are looked at, and the result is held within the range of long
// (32 bits on every platform the program runs on).
long readNumber(const char *p, const char *end)
{
    while (p < end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (value <= INT_MAX)
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return long(value);
}

} // namespace

// Lays a request frame out in the work area, refusing (and remembering that
// it refused) every byte that would not fit.
class CKiroProtocol::FrameWriter
{
public:
    FrameWriter(const char *letters, bool etbAfterLetters)
    {
        letters_[0] = letters[0];
        letters_[1] = letters[1];
        letters_[2] = 0;
        put(STX);
        put(AddressByte);
        put(letters[0]);
        put(letters[1]);
        if (etbAfterLetters)
            put(ETB);
    }

    void put(char c)
    {
        // A zero byte would end the zero-terminated frame; it is left out.
        if (c == 0)
            return;
        if (len >= WorkAreaSize) {
            overflow = true;
            return;
        }
        area[len++] = c;
    }
    void etb() { put(ETB); }
    // A text as its Latin-1 bytes. A control byte in a stored text (a name
    // or code holding STX, ETX or ETB) would end or shift the fields, or even
    // forge a frame of its own: every byte below 0x20 goes out as a space.
    void text(const QString &s)
    {
        const QByteArray bytes = s.toLatin1();
        for (char c : bytes)
            put(uchar(c) < 0x20 ? ' ' : c);
    }
    void raw(const char *s)
    {
        while (*s)
            put(*s++);
    }
    void number(const char *format, long long value)
    {
        char digits[32];
        std::snprintf(digits, sizeof digits, format, value);
        raw(digits);
    }
    // One-digit arguments go out as "0" plus the value.
    void digit(int value) { put(char('0' + value)); }

    char area[WorkAreaSize];
    int len = 0;
    bool overflow = false;
    char letters_[3];
};

CKiroProtocol::CKiroProtocol(QObject *parent)
    : QObject(parent)
    , port(new SerialPort(this))
{
    std::memset(auxBuffer, 0, sizeof auxBuffer);
    std::memset(frame, 0, sizeof frame);
    std::memset(ring, 0, sizeof ring);
    connect(port, SIGNAL(newDataReceived(char *, int)), this, SLOT(slot_newDataReceived(char *, int)));
}

bool CKiroProtocol::openPort()
{
    if (port->isOpen())
        return true;
    if (!port->openSerialPort())
        return false;
    // Another device may be on the line now: how it sums is learnt afresh.
    resetChecksumView();
    qCInfo(lcDevice) << "port open; no passage reply with a wrong checksum is taken until the device's"
                        " replies show how it sums";
    return true;
}

void CKiroProtocol::closePort()
{
    port->closePort();
}

QDateTime CKiroProtocol::getDateTime() const
{
    return lastDateTime;
}

bool CKiroProtocol::finish(FrameWriter &w, char *buffer, int size, int minimum, bool send)
{
    lastFrameRefused = true;
    lastFrameWritten = false;
    if (!buffer || size <= 0) {
        qCDebug(lcDevice) << "no buffer for the frame" << w.letters_;
        return false;
    }
    buffer[0] = 0;
    if (size < minimum)
        return false;
    // Checksum, ETX and the terminating zero follow the frame.
    const int needed = w.len + 4;
    if (w.overflow || needed > qMin(size, int(WorkAreaSize))) {
        qCDebug(lcDevice).nospace() << "frame " << w.letters_ << " refused: it needs "
                                    << (w.overflow ? ">" : "") << needed
                                    << " bytes, the buffer holds " << size
                                    << " and the work area " << WorkAreaSize;
        return false;
    }
    appendChecksum(w.area, w.len);
    std::memcpy(buffer, w.area, size_t(needed));
    lastFrameRefused = false;
    if (send)
        lastFrameWritten = port->write(buffer, w.len + 3) == w.len + 3;
    return true;
}

void CKiroProtocol::appendChecksum(char *frame, int len)
{
    const uchar sum = byteSum(frame, 1, len - 1);
    static const char hex[] = "0123456789ABCDEF";
    frame[len] = hex[sum >> 4];
    frame[len + 1] = hex[sum & 0x0F];
    frame[len + 2] = ETX;
    frame[len + 3] = 0;
}

uchar CKiroProtocol::crc8(const char *data, uchar len)
{
    uchar crc = 0;
    for (int i = 0; i < len; ++i) {
        uchar byte = uchar(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            const bool feedback = (byte ^ crc) & 0x01;
            // Shifted as a signed byte: bit 7 keeps its value.
            crc = uchar((crc >> 1) | (crc & 0x80));
            if (feedback)
                crc ^= 0x8C;
            byte >>= 1;
        }
    }
    return crc;
}

uchar CKiroProtocol::byteSum(const char *data, int start, int count)
{
    uchar sum = 0;
    for (int i = 0; i < count; ++i)
        sum = uchar(sum + uchar(data[start + i]));
    return sum;
}

// ---------------------------------------------------------------------------
// Requests sent to the device

void CKiroProtocol::requestStatus(char *buffer, int size)
{
    FrameWriter w("RS", true);
    finish(w, buffer, size, 9, true);
}

void CKiroProtocol::openPassage(char *buffer, int size, int n)
{
    FrameWriter w("OP", true);
    w.digit(n);
    w.etb();
    finish(w, buffer, size, 12, true);
}

void CKiroProtocol::deleteUserRequest(char *buffer, int size, int a, int b)
{
    FrameWriter w("DU", true);
    w.digit(a);
    w.etb();
    w.digit(b);
    w.etb();
    finish(w, buffer, size, 13, true);
}

void CKiroProtocol::setUpdateMode(char *buffer, int size, int on)
{
    FrameWriter w("UP", true);
    w.digit(on);
    w.etb();
    finish(w, buffer, size, 12, true);
}

void CKiroProtocol::resetDevice(char *buffer, int size)
{
    FrameWriter w("RE", true);
    finish(w, buffer, size, 9, true);
}

void CKiroProtocol::formatEE(char *buffer, int size)
{
    FrameWriter w("EE", true);
    finish(w, buffer, size, 9, true);
}

void CKiroProtocol::readDateTime(char *buffer, int size, const QString &year, const QString &month,
                                 const QString &day, const QString &hour, const QString &minute,
                                 const QString &second)
{
    FrameWriter w("DT", true);
    bool read = true;
    for (const QString *field : {&year, &month, &day, &hour, &minute, &second}) {
        w.text(*field);
        w.etb();
        read = read && field->isEmpty();
    }
    if (finish(w, buffer, size, 100, true))
        clockReadSent = read;
}

void CKiroProtocol::setDateTime(char *buffer, int size, const QDate &date, const QTime &time)
{
    // The frame reaches the device about a second after it is built. The
    // second is added to the whole date and time, so that 23:59:59 goes out
    // as 00:00:00 of the next day, with that day's day of week.
    const QDateTime sent = QDateTime(date, time).addSecs(1);
    const QDate d = sent.date();
    const QTime t = sent.time();
    FrameWriter w("DT", true);
    w.number("%lld", d.year());
    w.etb();
    w.number("%02lld", d.month());
    w.etb();
    w.number("%02lld", d.day());
    w.etb();
    w.number("%02lld", d.dayOfWeek());
    w.etb();
    w.number("%02lld", t.hour());
    w.etb();
    w.number("%02lld", t.minute());
    w.etb();
    w.number("%02lld", t.second());
    w.etb();
    if (finish(w, buffer, size, 50, true))
        clockReadSent = false;
}

void CKiroProtocol::writeShift(char *buffer, int size, const QTime start[7], const QTime end[7], uchar band)
{
    FrameWriter w("WS", true);
    w.digit(band);
    w.etb();
    for (const QTime *times : {start, end}) {
        for (int day = 0; day < 7; ++day) {
            char hhmm[32];
            std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", times[day].hour(), times[day].minute());
            w.raw(hhmm);
            w.etb();
        }
    }
    finish(w, buffer, size, 100, true);
}

bool CKiroProtocol::writeUser(char *buffer, int size, const QString &id, const QString &fullName,
                              const QString &rfidCode, uchar activity, uchar message, int replyKind)
{
    // The kind is recorded even when the frame is not sent.
    userReplyKind = replyKind;
    // A name with no bound must not cost the member its record: the record
    // without the name is laid out first, and the name gets the room left
    // (checksum, ETX and the terminating zero follow).
    FrameWriter bare("US", true);
    bare.text(rfidCode);
    bare.etb();
    bare.etb();
    bare.text(id);
    bare.etb();
    bare.number("%lld", activity);
    bare.etb();
    bare.number("%lld", message);
    bare.etb();
    const int room = qMax(0, qMin(size, int(WorkAreaSize)) - 4 - bare.len);

    FrameWriter w("US", true);
    w.text(rfidCode);
    w.etb();
    w.text(fullName.left(room));
    w.etb();
    w.text(id);
    w.etb();
    w.number("%lld", activity);
    w.etb();
    w.number("%lld", message);
    w.etb();
    return finish(w, buffer, size, 100, true);
}

void CKiroProtocol::writeUserActivity(char *buffer, int size, const QString &text, uchar a, uchar b)
{
    FrameWriter w("UA", true);
    w.text(text);
    w.etb();
    w.number("%lld", a);
    w.etb();
    w.number("%lld", b);
    w.etb();
    finish(w, buffer, size, 100, true);
}

void CKiroProtocol::readEvent(char *buffer, int size)
{
    FrameWriter w("RR", true);
    finish(w, buffer, size, 9, true);
    // From now on one passage reply is expected (even when the write failed:
    // a reply then simply never comes).
    if (buffer && size > 0 && buffer[0] != 0) {
        eventRequestOutstanding = true;
        ++eventRequests;
    }
}

void CKiroProtocol::sendRP(char *buffer, int size, short n)
{
    FrameWriter w("RP", true);
    w.number("%03lld", n);
    finish(w, buffer, size, 14, true);
}

void CKiroProtocol::confirmEvent(char *buffer, int size)
{
    FrameWriter w("CR", true);
    finish(w, buffer, size, 9, true);
}

void CKiroProtocol::writeUserMessage(char *buffer, int size, int index, const QString &text)
{
    FrameWriter w("UM", true);
    w.number("%lld", index);
    w.etb();
    w.text(text);
    w.etb();
    finish(w, buffer, size, 100, true);
}

void CKiroProtocol::eraseDatabase(char *buffer, int size)
{
    FrameWriter w("RD", false);
    finish(w, buffer, size, 9, true);
}

void CKiroProtocol::writeCompany(char *buffer, int size, const QString &text)
{
    FrameWriter w("CM", true);
    w.text(text);
    w.etb();
    finish(w, buffer, size, 100, true);
}

void CKiroProtocol::sendCF(char *buffer, int size, const QString &text)
{
    FrameWriter w("CF", true);
    w.text(text);
    w.etb();
    finish(w, buffer, size, 100, true);
}

void CKiroProtocol::writeBinaryRequest(char *buffer, int size, const QString &fileName, long fileSize)
{
    FrameWriter w("WB", true);
    w.text(QFileInfo(fileName).fileName());
    w.etb();
    w.number("%lld", fileSize);
    w.etb();
    finish(w, buffer, size, 100, true);
}

void CKiroProtocol::requestSerialNumber(char *buffer, int size, const QString &sn)
{
    FrameWriter w("ID", true);
    w.text(sn);
    w.etb();
    finish(w, buffer, size, 26, true);
}

int CKiroProtocol::sendBinaryFrame(const char *data, uchar len)
{
    if (len > MaxChunkPayload || (len > 0 && !data)) {
        qCDebug(lcDevice) << "image chunk of" << len << "bytes refused: at most"
                          << MaxChunkPayload << "fit a frame";
        return 0;
    }
    char chunk[256];
    std::memset(chunk, 0, sizeof chunk);
    chunk[0] = 'B';
    chunk[1] = 'P';
    chunk[2] = 'F';
    chunk[3] = char(len);
    chunk[4] = char(crc8(data, len));
    if (len > 0)
        std::memcpy(chunk + 5, data, len);
    return int(port->write(chunk, len + 5));
}

// ---------------------------------------------------------------------------
// Frames that are built but never sent

#define KELO_BARE_FRAME(name, letters)                 \
    void CKiroProtocol::name(char *buffer, int size)   \
    {                                                  \
        FrameWriter w(letters, false);                 \
        finish(w, buffer, size, 9, false);             \
    }

KELO_BARE_FRAME(buildDB, "DB")
KELO_BARE_FRAME(buildVN, "VN")
KELO_BARE_FRAME(buildVF, "VF")
KELO_BARE_FRAME(buildIN, "IN")
KELO_BARE_FRAME(buildRM, "RM")
KELO_BARE_FRAME(buildWU, "WU")
KELO_BARE_FRAME(buildNX, "NX")
KELO_BARE_FRAME(buildFF, "FF")
KELO_BARE_FRAME(buildRC, "RC")
KELO_BARE_FRAME(buildON, "ON")
KELO_BARE_FRAME(buildOF, "OF")
KELO_BARE_FRAME(buildSC, "SC")
KELO_BARE_FRAME(buildRV, "RV")
KELO_BARE_FRAME(buildHP, "HP")

#undef KELO_BARE_FRAME

#define KELO_EMPTY_FIELD_FRAME(name, letters, minimum) \
    void CKiroProtocol::name(char *buffer, int size)   \
    {                                                  \
        FrameWriter w(letters, true);                  \
        finish(w, buffer, size, minimum, false);       \
    }

KELO_EMPTY_FIELD_FRAME(buildSB, "SB", 11)
KELO_EMPTY_FIELD_FRAME(buildSB2, "SB", 11)
KELO_EMPTY_FIELD_FRAME(buildRG, "RG", 11)
KELO_EMPTY_FIELD_FRAME(buildRG2, "RG", 11)
KELO_EMPTY_FIELD_FRAME(buildZP, "ZP", 9)
KELO_EMPTY_FIELD_FRAME(buildZM, "ZM", 13)
KELO_EMPTY_FIELD_FRAME(buildZE, "ZE", 11)

#undef KELO_EMPTY_FIELD_FRAME

#define KELO_ONE_BYTE_FRAME(name, letters, byte)       \
    void CKiroProtocol::name(char *buffer, int size)   \
    {                                                  \
        FrameWriter w(letters, true);                  \
        w.put(char(byte));                             \
        finish(w, buffer, size, 11, false);            \
    }

KELO_ONE_BYTE_FRAME(buildSM80, "SM", 0x80)
KELO_ONE_BYTE_FRAME(buildSM81, "SM", 0x81)
KELO_ONE_BYTE_FRAME(buildSMB7, "SM", 0xB7)
KELO_ONE_BYTE_FRAME(buildSPU, "SP", 'U')
KELO_ONE_BYTE_FRAME(buildSPF, "SP", 'F')

#undef KELO_ONE_BYTE_FRAME

void CKiroProtocol::buildEB(char *buffer, int size, char value)
{
    FrameWriter w("EB", true);
    w.put(value);
    finish(w, buffer, size, 12, false);
}

void CKiroProtocol::buildSS(char *buffer, int size, char value)
{
    FrameWriter w("SS", true);
    w.put(value);
    finish(w, buffer, size, 10, false);
}

void CKiroProtocol::buildRF(char *buffer, int size, short n)
{
    FrameWriter w("RF", true);
    w.number("%03lld", n);
    finish(w, buffer, size, 14, false);
}

void CKiroProtocol::buildOU(char *buffer, int size, const QString &text)
{
    FrameWriter w("OU", true);
    w.text(text);
    finish(w, buffer, size, 12, false);
}

void CKiroProtocol::buildCI(char *buffer, int size, const QString &text)
{
    FrameWriter w("CI", true);
    w.text(text);
    finish(w, buffer, size, 20, false);
}

void CKiroProtocol::buildPF(char *buffer, int size, const QString &mode, const QString &text1,
                            const QString &text2)
{
    FrameWriter w("PF", true);
    w.etb();
    if (mode == QLatin1String("M")) {
        w.text(text1);
    } else {
        w.etb();
        w.text(text2);
    }
    finish(w, buffer, size, 49, false);
}

void CKiroProtocol::buildSF(char *buffer, int size, short n, const QString &text, short m)
{
    FrameWriter w("SF", true);
    w.number("%03lld", n);
    w.etb();
    w.text(text.left(12).leftJustified(12, QLatin1Char(' ')));
    w.etb();
    w.number("%06lld", m);
    finish(w, buffer, size, 49, false);
}

void CKiroProtocol::buildCA(char *buffer, int size, const QString &text)
{
    FrameWriter w("CA", true);
    w.text(text);
    w.etb();
    finish(w, buffer, size, 49, false);
}

// ---------------------------------------------------------------------------
// Receive side

void CKiroProtocol::resetAuxBuffer()
{
    auxCount = 0;
    std::memset(auxBuffer, '0', sizeof auxBuffer);
}

int CKiroProtocol::readUntil(char *dst, char terminator, int dstSize)
{
    if (!dst || dstSize <= 0)
        return 0;
    int r = ringReadIndex;
    int copied = 0;
    while (r != ringWriteIndex) {
        if (copied == dstSize)
            return 0;
        const char c = ring[r];
        r = (r + 1) % RingSize;
        dst[copied++] = c;
        if (c == terminator) {
            ringReadIndex = r;
            return copied - 1;
        }
    }
    return 0;
}

void CKiroProtocol::slot_newDataReceived(char *data, int len)
{
    if (data && len > 0) {
        // A burst longer than the ring has room for: the newest bytes are
        // kept, since a reply comes after the noise that precedes it. What
        // is dropped is the oldest; a frame that lost its start with it is
        // skipped up to the next STX.
        const int used = (ringWriteIndex - ringReadIndex + RingSize) % RingSize;
        const int room = RingSize - 1 - used;
        if (len > room) {
            if (len >= RingSize - 1) {
                qCDebug(lcDevice) << "receive ring overrun:" << used + len - (RingSize - 1)
                                  << "oldest bytes dropped";
                data += len - (RingSize - 1);
                len = RingSize - 1;
                ringReadIndex = ringWriteIndex;
            } else {
                qCDebug(lcDevice) << "receive ring overrun:" << len - room << "oldest bytes dropped";
                ringReadIndex = (ringReadIndex + len - room) % RingSize;
            }
            skippingToStx = true;
        }
        for (int i = 0; i < len; ++i) {
            ring[ringWriteIndex] = data[i];
            ringWriteIndex = (ringWriteIndex + 1) % RingSize;
        }
    }
    // Receivers of the signals may run the event loop, and with it a nested
    // delivery that parses further frames; the ring positions are members
    // and are read afresh for every frame, so each frame goes out once.
    int length = 0;
    while (cutFrame(&length))
        dispatch(length);
}

// Cuts the next complete frame out of the ring into `frame` and consumes
// it. A frame starts at the last STX before its ETX, so noise in front of a
// reply does not cost the reply. Returns false when no complete frame is
// waiting; the bytes of an incomplete one stay in the ring for the next
// delivery.
bool CKiroProtocol::cutFrame(int *length)
{
    for (;;) {
        if (skippingToStx) {
            while (ringReadIndex != ringWriteIndex && ring[ringReadIndex] != STX)
                ringReadIndex = (ringReadIndex + 1) % RingSize;
            if (ringReadIndex == ringWriteIndex)
                return false;
            skippingToStx = false;
        }

        int n = 0;   // bytes of the frame being cut, from ringReadIndex
        int r = ringReadIndex;
        bool restart = false;
        while (r != ringWriteIndex) {
            const char c = ring[r];
            if (c == STX && n > 0) {
                // Whatever came before this STX was no frame of its own.
                qCDebug(lcDevice) << n << "bytes before a frame start dropped";
                n = 0;
                ringReadIndex = r;
            }
            r = (r + 1) % RingSize;
            frame[n++] = c;
            if (c == ETX) {
                frame[n] = 0;
                ringReadIndex = r;
                if (n - 1 < MinimumFrameBody) {
                    qCDebug(lcDevice) << "frame of" << n - 1 << "bytes before its ETX dropped";
                    restart = true;
                    break;
                }
                *length = n;
                return true;
            }
            if (n == FrameSize - 1) {
                frame[n] = 0;
                ringReadIndex = r;
                skippingToStx = true;
                qCDebug(lcDevice) << "no ETX within" << n << "bytes: dropped, waiting for the next STX";
                restart = true;
                break;
            }
        }
        if (!restart)
            return false;
    }
}

// True when the two digits before the ETX are the sum of the bytes from the
// address byte up to them (upper or lower case hexadecimal).
bool CKiroProtocol::checksumMatches(int length) const
{
    // STX, address, two letters, two digits, ETX at the least.
    if (length < 7)
        return false;
    const uchar sum = byteSum(frame, 1, length - 4);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    const int high = digit(frame[length - 3]);
    const int low = digit(frame[length - 2]);
    return high >= 0 && low >= 0 && ((high << 4) | low) == sum;
}

void CKiroProtocol::resetChecksumView()
{
    sumView = SumView::Unknown;
    wrongSumsInARow = 0;
    rightSumsInARow = 0;
    matchingReplies.clear();
    lastBadEventReply.clear();
}

// Replies of the device's own letters teach how it sums (see sumView).
void CKiroProtocol::learnChecksum(int length)
{
    static const char *const replies[] = {"RS", "DT", "US", "UA", "BF", "RR", "ID", "CM", "WS",
                                          "SP", "CR", "RD", "EE", "UM", "WB", "CK", "IL"};
    bool known = false;
    for (const char *letters : replies)
        known = known || (frame[2] == letters[0] && frame[3] == letters[1]);
    if (!known)
        return;
    if (checksumMatches(length)) {
        const QByteArray bytes(frame, length);
        if (matchingReplies.contains(bytes))
            return;   // agreed before: no more evidence now
        matchingReplies.append(bytes);
        if (matchingReplies.size() > MatchingRepliesKept)
            matchingReplies.removeFirst();
        wrongSumsInARow = 0;
        if (++rightSumsInARow >= RightSumsToLearn && sumView != SumView::AsWe) {
            sumView = SumView::AsWe;
            lastBadEventReply.clear();
            qCInfo(lcDevice) << RightSumsToLearn << "different replies in a row with a matching checksum: the device"
                                " sums as we do, a passage reply with a wrong checksum is never taken";
        }
        return;
    }
    rightSumsInARow = 0;
    if (++wrongSumsInARow >= WrongSumsToLearn && sumView != SumView::Otherwise) {
        sumView = SumView::Otherwise;
        qCWarning(lcDevice) << WrongSumsToLearn << "replies in a row with a wrong checksum: the device sums"
                               " otherwise, a passage reply is taken when it comes twice alike";
    }
}

void CKiroProtocol::noteRefusal()
{
    const qint64 now = AppClock::monotonicMs();
    if (refusedSince < 0)
        refusedSince = now;
    ++refusedReplies;
    if (!refusalNoticed && now - refusedSince >= RefusalNoticeMs) {
        refusalNoticed = true;
        emit passagesRefused(refusedReplies, int((now - refusedSince) / 1000));
    }
}

void CKiroProtocol::noteTaken()
{
    const bool noticed = refusalNoticed;
    refusedReplies = 0;
    refusedSince = -1;
    refusalNoticed = false;
    if (noticed)
        emit passagesTakenAgain();
}

void CKiroProtocol::dispatch(int length)
{
    // The bytes before the ETX; fields end at the ETX at the latest.
    const int body = length - 1;
    const char *const begin = frame;
    const char *const bodyEnd = frame + body;

    auto byteAt = [&](int i) -> char { return i < body ? frame[i] : char(0); };
    auto nextEtb = [&](const char *p) -> const char * {
        while (p < bodyEnd && *p != ETB)
            ++p;
        return p;
    };
    // Field k (from 1) starts at byte 5; it ends before the next ETB.
    auto field = [&](int k, const char **start, const char **end) {
        const char *p = begin + qMin(5, body);
        for (int i = 1; i < k && p < bodyEnd; ++i) {
            p = nextEtb(p);
            if (p < bodyEnd)
                ++p;
        }
        *start = p;
        *end = nextEtb(p);
    };
    auto number = [&](int k) -> long {
        const char *s, *e;
        field(k, &s, &e);
        return readNumber(s, e);
    };
    auto text = [&](int k) -> QString {
        const char *s, *e;
        field(k, &s, &e);
        return QString::fromLatin1(s, int(e - s));
    };

    const char a = frame[2];
    const char b = frame[3];
    auto is = [&](const char *letters) { return a == letters[0] && b == letters[1]; };
    learnChecksum(length);

    if (is("RS")) {
        const int events = int(number(1));
        const int users = int(number(2));
        const char *s, *e;
        field(3, &s, &e);
        const int flag = s < e ? *s - '0' : 0;
        const QString status = text(4);
        eventCount = events;
        userCount = users;
        const quint64 mine = ++statusReplies;
        emit EventsRead(events, users);
        // A reply parsed while the signal was out is newer; it keeps its status.
        if (statusReplies == mine) {
            statusFlag = flag;
            if (flag != 0)
                statusText = status;
        }
    } else if (is("DT")) {
        const int year = int(number(1));
        const QDate date(year, int(number(2)), int(number(3)));
        const QTime time(int(number(5)), int(number(6)), int(number(7)), 0);
        const QDateTime when = year == 0 ? QDateTime() : QDateTime(date, time, Qt::LocalTime);
        if (year != 0) {
            lastDateTime = when;
            emit DateTimeRx();
        }
        if (clockReadSent)
            emit clockRead(when);
    } else if (is("US")) {
        const char res = byteAt(5);
        switch (userReplyKind) {
        case 1: emit UserActivityRead(res); break;
        case 2: emit UserRead(res); break;
        case 3: emit SuperUserRead(res); break;
        default:
            qCDebug(lcDevice) << "member record reply with no record sent";
            break;
        }
    } else if (is("UA")) {
        emit UserActivityRead(byteAt(5));
    } else if (is("BF")) {
        const char res = byteAt(5);
        const char *s = begin + qMin(7, body);
        const long bytes = readNumber(s, nextEtb(s));
        emit BinaryFrameReceived(res, bytes);
    } else if (is("RR")) {
        // A passage reply is answered with "CR", which makes the device drop
        // its oldest passage: a reply taken for the wrong request costs a
        // passage that was never read. So one is taken only as the answer to
        // an outstanding "RR", only once, and only when it is intact.
        if (!eventRequestOutstanding) {
            qCWarning(lcDevice) << "passage reply with no read request outstanding dropped:"
                                << QByteArray(frame, length);
            return;
        }
        const QByteArray bytes(frame, length);
        if (!checksumMatches(length)) {
            if (!deviceSumsOtherwise()) {
                // A line that damages the same byte the same way would pass
                // any number of tries: only the device's own sums can show
                // that a wrong checksum is no damage.
                qCWarning(lcDevice) << "passage reply with a wrong checksum dropped, to be asked again"
                                    << (sumView == SumView::AsWe
                                            ? "(the device sums as we do, such a reply is never taken):"
                                            : "(not yet known how the device sums):")
                                    << bytes;
                lastBadEventReply.clear();
                noteRefusal();
                return;
            }
            // A device that sums otherwise sends the same bytes every time;
            // a damaged reply does not come twice alike.
            if (bytes != lastBadEventReply) {
                lastBadEventReply = bytes;
                qCWarning(lcDevice) << "passage reply with a wrong checksum dropped, to be asked again"
                                       " (the device sums otherwise, the same bytes twice are taken):"
                                    << bytes;
                noteRefusal();
                return;
            }
            qCWarning(lcDevice) << "passage reply with a wrong checksum received twice alike: taken"
                                   " (the device sums otherwise)";
        }
        lastBadEventReply.clear();

        // Date and time, ETB, code, ETB, outcome: up to the third ETB. With
        // fewer ETBs the text ends at the last one, where the fields end.
        const char *start = begin + qMin(5, body);
        const char *end = start;
        int etbs = 0;
        for (const char *p = start; p < bodyEnd && etbs < 3; ++p) {
            if (*p == ETB) {
                ++etbs;
                end = p;
            }
        }
        const QString text = QString::fromLatin1(start, int(end - start));
        if (storedPassage && storedPassage(text)) {
            // A passage stored already: a copy on the line, or the device
            // gives it again (it lost our confirmation, or its read pointer
            // went back). Only when it comes again for a later request is
            // it the device's own; copies that pile up in one wait are all
            // stale, and taking one would confirm (and so drop) the next
            // passage, never read.
            if (staleCandidate != text) {
                staleCandidate = text;
                staleCandidateRequest = eventRequests;
                qCWarning(lcDevice) << "passage reply repeats a stored passage: dropped, to be asked again:"
                                    << bytes;
                emit passageAskedAgain();
                return;
            }
            if (staleCandidateRequest == eventRequests) {
                qCWarning(lcDevice) << "stored passage repeated again in the same wait: dropped:" << bytes;
                return;
            }
            qCWarning(lcDevice) << "stored passage given again for a later request: taken";
        }
        staleCandidate.clear();
        eventRequestOutstanding = false;
        noteTaken();
        emit EventReceived(text);
    } else if (is("ID")) {
        emit SNreceived(text(1));
    } else if (is("CM") || is("WS") || is("SP") || is("CR")) {
        emit CommandExecuted();
    } else if (is("RD") || is("EE")) {
        emit ServiceCommandExecuted();
    } else if (is("UM")) {
        emit UserMessageRead();
    } else if (is("WB")) {
        emit WriteBinaryReceived();
    } else if (is("CK")) {
        emit CheckSumError();
    } else if (is("IL")) {
        emit IllegalCommand();
    } else {
        qCDebug(lcDevice) << "reply with unknown letters dropped:" << QByteArray(frame, length);
    }
}
