/*
 * Tests the CKiroProtocol device protocol class. Request builders are checked byte for byte
 * against frames built by the local helpers. Guard bytes show that nothing is written past the
 * caller's size, and on Unix the bytes that reach a pseudo-terminal are read back through Wire.
 * Replies are fed as raw byte streams to slot_newDataReceived through deliver, and the signals
 * they raise are watched with QSignalSpy, AllSignals or connected lambdas. Further cases cover
 * ring positions, split and nested deliveries, junk and overruns, the matching of passage replies
 * to "RR" requests and the learning of the checksum rule, ending with two long seeded random runs.
 */
#include <QtTest>

#include "base/appclock.h"

#include "device/ckiroprotocol.h"
#include "ptypair.h"
#include "serialline.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "device/globalclockprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "device/globalsettingsport.h"
#include "testsupport.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>

#include <functional>
#include <random>

using Builder = std::function<void(CKiroProtocol &, char *, int)>;
// Registers Builder so that QTest::addColumn can hold it in data rows. Each Builder calls one
// protocol builder with the caller's buffer and the size that buffer claims, so one test body can
// check many builders.
Q_DECLARE_METATYPE(Builder)

namespace {

// The frame start, frame end and field terminator. The helpers below build every frame from these
// three bytes, so changing one changes every expected frame in the file.
const char STX = 0x02;
const char ETX = 0x03;
const char ETB = 0x17;

// A request or reply frame: STX, "!", the given letters and fields, the
// two-digit sum of every byte after STX, ETX.
QByteArray frameOf(const QByteArray &body)
{
    QByteArray f;
    f.append(STX).append('!').append(body);
    uint sum = 0;
    // The sum starts at index 1, so STX is left out and "!" is counted. For the body "RS" plus
    // ETB, 0x21+0x52+0x53+0x17 gives 0xDD, which checksum() expects as "DD".
    for (int i = 1; i < f.size(); ++i)
        sum += uchar(f.at(i));
    // The sum is taken modulo 256 and padded to two upper-case hex digits, so 0x0A gives "0A". The
    // frame is therefore always the body plus five framing bytes.
    f.append(QByteArray::number(sum % 256, 16).rightJustified(2, '0').toUpper());
    f.append(ETX);
    return f;
}

// "RS" + ETB + "3" + ETB ... written as fields joined by ETB.
QByteArray fields(const QList<QByteArray> &parts)
{
    // Every part, the last one included, gets its own ETB, so an empty list adds nothing and {"a"}
    // adds "a" plus ETB.
    QByteArray out;
    for (const QByteArray &p : parts)
        out.append(p).append(ETB);
    return out;
}

QByteArray reply(const char *letters, const QList<QByteArray> &parts = {})
{
    // The letters get their own ETB before the fields. So reply("CM") is frameOf("CM" plus ETB),
    // eight bytes in all: STX, "!", two letters, ETB, two digits and ETX.
    return frameOf(QByteArray(letters) + ETB + fields(parts));
}

// The same reply as a device sends it whose checksum is the two's
// complement of the byte sum.
QByteArray complementSummed(QByteArray r)
{
    // Sums the same bytes as frameOf does, from "!" up to the byte before the two checksum digits,
    // so the input must already be a complete frame.
    uint sum = 0;
    for (int i = 1; i < r.size() - 3; ++i)
        sum += uchar(r.at(i));
    // The outer % 256 turns a sum of 0 into "00" rather than "100". The result equals our own sum
    // only when twice the sum is 0 modulo 256, that is when the sum is 0x00 or 0x80.
    const QByteArray digits = QByteArray::number((0x100 - sum % 256) % 256, 16).rightJustified(2, '0').toUpper();
    r[r.size() - 3] = digits.at(0);
    r[r.size() - 2] = digits.at(1);
    return r;
}

// Status replies "RS n,0,0" that differ from each other, all with our sum.
QList<QByteArray> differentStatuses(int n)
{
    // The first field 100+i makes every reply's bytes different, for rows that need different
    // matching replies in a row rather than one reply repeated.
    QList<QByteArray> out;
    for (int i = 0; i < n; ++i)
        out << reply("RS", {QByteArray::number(100 + i), "0", "0"});
    return out;
}

// Takes the bytes by value so that the slot gets a writable char pointer into a private copy. It
// calls the slot directly, without any event loop.
void deliver(CKiroProtocol &p, QByteArray bytes)
{
    // This call is what lets a slot connected to a signal deliver more bytes while the protocol is
    // still inside its own slot.
    p.slot_newDataReceived(bytes.data(), bytes.size());
}

// One protocol object whose port is the slave side of a pseudo-terminal, so
// that what the builders write can be read back from the master side.
struct Wire {
    // Members are built in the order they are declared, so the temporary work directory exists
    // before the pty and the protocol, and the protocol is destroyed first.
    TempWorkDir wd;
#ifdef Q_OS_UNIX
    PtyPair pty;
#endif
    CKiroProtocol proto;

    // Stores the slave path with storeSerialLine before openPort so that the open uses that line.
    // It returns false when no pty could be made, and always on other platforms.
    bool open()
    {
#ifdef Q_OS_UNIX
        if (!pty.isValid())
            return false;
        storeSerialLine(pty.slavePath);
        return proto.openPort();
#else
        return false;
#endif
    }
    // Everything written so far; waits for at least `atLeast` bytes.
    QByteArray sent(int atLeast)
    {
#ifdef Q_OS_UNIX
        // Flushes the queued write (waiting up to 500 ms) so the builder's bytes reach the pty.
        // With atLeast 0 the read waits only 50 ms, which is how the tests show that nothing was
        // sent.
        proto.serialPort()->serialPort()->waitForBytesWritten(500);
        return pty.read(atLeast, atLeast > 0 ? 2000 : 50);
#else
        return QByteArray();
#endif
    }
};

// Opens the fixture's port, or skips where there are no pseudo-terminals.
#ifdef Q_OS_UNIX
#define OPEN_WIRE(wire) QVERIFY((wire).open())
#else
// Where there are no pseudo-terminals, each test that opens a wire is skipped rather than failed.
#define OPEN_WIRE(wire) QSKIP("needs a pseudo-terminal")
#endif

// Filler byte for the test buffers. Any byte that still holds it after a builder runs was not
// written by that builder.
const uchar Guard = 0xAA;

// Every signal of the protocol, watched at once.
struct AllSignals {
    // Starts at methodOffset, so only the signals declared by CKiroProtocol itself get a spy, not
    // QObject's own.
    explicit AllSignals(CKiroProtocol *p)
    {
        const QMetaObject &mo = CKiroProtocol::staticMetaObject;
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            const QMetaMethod m = mo.method(i);
            // Only signals get a spy. The slot slot_newDataReceived in the same method range is
            // skipped.
            if (m.methodType() == QMetaMethod::Signal)
                spies.append(new QSignalSpy(p, m));
        }
    }
    // The spies are owned here and freed with the watcher.
    ~AllSignals() { qDeleteAll(spies); }
    // Names of the signals raised, one entry per emission, by signal.
    QStringList raised() const
    {
        // Cuts each signature at "(", so "EventsRead(int,int)" gives "EventsRead". Because the
        // list is gathered spy by spy, emissions of different signals come out in declaration
        // order, not in the order they happened.
        QStringList out;
        for (QSignalSpy *s : spies)
            for (int i = 0; i < s->count(); ++i)
                out << QString::fromLatin1(s->signal().left(s->signal().indexOf('(')));
        return out;
    }
    // Counts every emission of every watched signal, for tests that only need to know whether
    // anything was raised.
    int total() const
    {
        int n = 0;
        for (QSignalSpy *s : spies)
            n += s->count();
        return n;
    }
    QList<QSignalSpy *> spies;
};

} // namespace

// Each private slot is a QtTest function, run in the order it is declared. A matching _data
// function fills rows that QFETCH reads back, and init runs before each function, so a filter rule
// a test changes is set again for the next one.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    // The traces some cases expect are debug lines, off unless turned on.
    void init() { QLoggingCategory::setFilterRules("kelo.device.debug=true"); }

    // -----------------------------------------------------------------
    // Requests

    void requestFrames_data()
    {
        // "size" is the buffer size passed to the builder. Rows that use a builder's smallest
        // accepted size pair with the rows in refusedRequests_data that are one byte short.
        QTest::addColumn<Builder>("build");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("expected");

        // The seven start times and seven end times for writeShift. The expected frame below sends
        // all the starts and then all the ends.
        const QTime start[7] = {QTime(8, 0), QTime(8, 30), QTime(9, 0), QTime(9, 5),
                                QTime(10, 0), QTime(0, 0), QTime(23, 59)};
        const QTime end[7] = {QTime(12, 0), QTime(12, 30), QTime(13, 0), QTime(13, 5),
                              QTime(14, 0), QTime(0, 0), QTime(23, 59)};
        // The expected shift frame is built by hand: the letters, the last argument 2, then each
        // time as HH:mm with its own ETB.
        QByteArray shift = "WS" + QByteArray(1, ETB) + "2" + ETB;
        for (const char *t : {"08:00", "08:30", "09:00", "09:05", "10:00", "00:00", "23:59",
                              "12:00", "12:30", "13:00", "13:05", "14:00", "00:00", "23:59"})
            shift.append(t).append(ETB);

        // The worked frames, byte for byte.
        QTest::newRow("RS") << Builder([](CKiroProtocol &p, char *b, int n) { p.requestStatus(b, n); })
                            << 9 << QByteArray("\x02\x21\x52\x53\x17\x44\x44\x03");
        // OP sends its argument as a field of its own. Size 11 is refused (see
        // refusedRequests_data), so 50 here leaves room.
        QTest::newRow("OP 1") << Builder([](CKiroProtocol &p, char *b, int n) { p.openPassage(b, n, 1); })
                              << 50 << QByteArray("\x02\x21\x4F\x50\x17\x31\x17\x31\x46\x03");
        // RD has no ETB after its letters, unlike RS.
        QTest::newRow("RD") << Builder([](CKiroProtocol &p, char *b, int n) { p.eraseDatabase(b, n); })
                            << 50 << QByteArray("\x02\x21\x52\x44\x42\x37\x03");
        QTest::newRow("US three texts")
            << Builder([](CKiroProtocol &p, char *b, int n) {
                   // The frame puts the third argument (the badge code) first, then the name, then
                   // the first argument, then 3 and 1. The last argument is not in the frame:
                   // writeUserRecordsKindEvenWhenRefused shows it is kept as userReplyKind.
                   p.writeUser(b, n, "12", "Mario Rossi", "00A1B2", 3, 1, 1);
               })
            << 100 << QByteArray("\x02!US\x17" "00A1B2\x17" "Mario Rossi\x17" "12\x17" "3\x17" "1\x17" "88\x03");
        // The e grave goes out as the single Latin-1 byte 0xE8, not as two UTF-8 bytes.
        QTest::newRow("CM with e grave")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeCompany(b, n, QString::fromUtf8("Caffè")); })
            << 100 << QByteArray("\x02!CM\x17" "Caff\xe8\x17" "37\x03");

        // An empty serial number still leaves its field, so ETB follows ETB.
        QTest::newRow("ID empty") << Builder([](CKiroProtocol &p, char *b, int n) { p.requestSerialNumber(b, n, QString()); })
                                  << 50 << frameOf(QByteArray("ID\x17\x17"));
        // 26 is the smallest size accepted ("ID 25" is refused), even though this frame is 17
        // bytes plus the terminator.
        QTest::newRow("ID written") << Builder([](CKiroProtocol &p, char *b, int n) { p.requestSerialNumber(b, n, "KL000123"); })
                                    << 26 << frameOf(QByteArray("ID\x17" "KL000123\x17"));
        // Empty texts keep their ETB terminators, and the numbers go out in decimal, 255 as three
        // digits.
        QTest::newRow("US empty texts")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "", "", "", 255, 3, 2); })
            << 100 << frameOf(QByteArray("US\x17\x17\x17\x17" "255\x17" "3\x17"));
        // A letter that Latin-1 holds goes out as its Latin-1 byte, and one it lacks, such as the
        // euro sign, becomes "?".
        QTest::newRow("US outside Latin-1")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "7", QString::fromUtf8("Zoë €"), "X", 1, 0, 3); })
            << 200 << frameOf(QByteArray("US\x17X\x17" "Zo\xeb ?\x17" "7\x17" "1\x17" "0\x17"));
        // The frame is 12 bytes and the terminator makes 13, the exact fit; "DU 12" is refused.
        QTest::newRow("DU") << Builder([](CKiroProtocol &p, char *b, int n) { p.deleteUserRequest(b, n, 1, 2); })
                            << 13 << frameOf(QByteArray("DU\x17" "1\x17" "2\x17"));
        // 12 is the smallest size accepted for UP ("UP 11" is refused), and the value goes out as
        // one decimal digit.
        QTest::newRow("UP 1") << Builder([](CKiroProtocol &p, char *b, int n) { p.setUpdateMode(b, n, 1); })
                              << 200 << frameOf(QByteArray("UP\x17" "1\x17"));
        QTest::newRow("UP 0") << Builder([](CKiroProtocol &p, char *b, int n) { p.setUpdateMode(b, n, 0); })
                              << 12 << frameOf(QByteArray("UP\x17" "0\x17"));
        // RE, EE, RR and CR are each their letters with one ETB and no fields.
        QTest::newRow("RE") << Builder([](CKiroProtocol &p, char *b, int n) { p.resetDevice(b, n); })
                            << 50 << frameOf(QByteArray("RE\x17"));
        QTest::newRow("EE") << Builder([](CKiroProtocol &p, char *b, int n) { p.formatEE(b, n); })
                            << 50 << frameOf(QByteArray("EE\x17"));
        QTest::newRow("RR") << Builder([](CKiroProtocol &p, char *b, int n) { p.readEvent(b, n); })
                            << 50 << frameOf(QByteArray("RR\x17"));
        QTest::newRow("CR") << Builder([](CKiroProtocol &p, char *b, int n) { p.confirmEvent(b, n); })
                            << 50 << frameOf(QByteArray("CR\x17"));
        // The number is padded with zeros to three digits and has no closing ETB. 14 is the
        // smallest size accepted, so "-32768" (six characters) needs 15 and is refused.
        QTest::newRow("RP 7") << Builder([](CKiroProtocol &p, char *b, int n) { p.sendRP(b, n, 7); })
                              << 14 << frameOf(QByteArray("RP\x17" "007"));
        // Six empty arguments give the letters' ETB plus six more in a row. A DT read needs a size
        // of at least 100 ("DT read 99" is refused).
        QTest::newRow("DT read")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.readDateTime(b, n, "", "", "", "", "", ""); })
            << 100 << frameOf(QByteArray("DT\x17\x17\x17\x17\x17\x17\x17"));
        // Each argument fills its own field in the order given, and empty ones stay empty.
        QTest::newRow("DT read some fields")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.readDateTime(b, n, "2026", "", "07", "", "", "5"); })
            << 100 << frameOf(QByteArray("DT\x17" "2026\x17\x17" "07\x17\x17\x17" "5\x17"));
        // The fields are year, month, day, the weekday in QDate::dayOfWeek numbering (7 here),
        // then hours, minutes and seconds. The time goes out one second later than given, so 30
        // becomes 31.
        QTest::newRow("DT set")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.setDateTime(b, n, QDate(2026, 6, 7), QTime(10, 20, 30)); })
            << 50 << frameOf(QByteArray("DT\x17" "2026\x17" "06\x17" "07\x17" "07\x17" "10\x17" "20\x17" "31\x17"));
        // Adding one second to 23:59:59 moves to the next day, so the day, the weekday (1) and the
        // whole time change together.
        QTest::newRow("DT set last second of the day")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.setDateTime(b, n, QDate(2026, 6, 7), QTime(23, 59, 59)); })
            << 50 << frameOf(QByteArray("DT\x17" "2026\x17" "06\x17" "08\x17" "01\x17" "00\x17" "00\x17" "00\x17"));
        // Adding one second to the last second of the year moves the year and month as well, and
        // the weekday becomes 5.
        QTest::newRow("DT set last second of the year")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.setDateTime(b, n, QDate(2026, 12, 31), QTime(23, 59, 59)); })
            << 100 << frameOf(QByteArray("DT\x17" "2027\x17" "01\x17" "01\x17" "05\x17" "00\x17" "00\x17" "00\x17"));
        // The lambda copies both arrays because the rows run after this _data function has
        // returned.
        QTest::newRow("WS") << Builder([start, end](CKiroProtocol &p, char *b, int n) { p.writeShift(b, n, start, end, 2); })
                            << 100 << frameOf(shift);
        QTest::newRow("UA") << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUserActivity(b, n, "abc", 1, 200); })
                            << 100 << frameOf(QByteArray("UA\x17" "abc\x17" "1\x17" "200\x17"));
        QTest::newRow("UM") << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUserMessage(b, n, 3, "Abbonamento in scadenza"); })
                            << 100 << frameOf(QByteArray("UM\x17" "3\x17" "Abbonamento in scadenza\x17"));
        QTest::newRow("CF") << Builder([](CKiroProtocol &p, char *b, int n) { p.sendCF(b, n, "cfg"); })
                            << 100 << frameOf(QByteArray("CF\x17" "cfg\x17"));
        // Only the part after the last "/" is sent, followed by the size in decimal.
        QTest::newRow("WB drops the folder")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeBinaryRequest(b, n, "/home/op/immagini/logo.raw", 15360); })
            << 100 << frameOf(QByteArray("WB\x17" "logo.raw\x17" "15360\x17"));
        // A zero character would end the C string in the middle of the frame, so it goes out as a
        // space.
        QTest::newRow("zero byte in a text goes out as a space")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeCompany(b, n, QString("AB") + QChar(0) + "CD"); })
            << 100 << frameOf(QByteArray("CM\x17" "AB CD\x17"));
        QTest::newRow("frame bytes in member texts go out as spaces")
            << Builder([](CKiroProtocol &p, char *b, int n) {
                   // STX, ETX, ETB, newline and 0x1f inside a text each become a space, so a text
                   // can neither end the frame nor add a field. The other characters stay where
                   // they were.
                   p.writeUser(b, n, "4\x17", "Ma\x02rio\x03 Ro\x17ssi\n", "12\x1f" "3", 1, 0, 2); })
            << 200 << frameOf("US\x17" "12 3\x17" "Ma rio  Ro ssi \x17" "4 \x17" "1\x17" "0\x17");
        // Control bytes in a message text are turned into spaces as well.
        QTest::newRow("control bytes in every text field")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUserMessage(b, n, 2, "\x01" "a\x1b"); })
            << 100 << frameOf("UM\x17" "2\x17" " a \x17");
        // With this badge code and these numbers the frame is 5+7+77+3+2+2+3 = 99 bytes plus the
        // terminator, which fills the work area, so a 76-character name is the longest that fits
        // whole.
        QTest::newRow("member texts just fit")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "12", QString(76, 'N'), "00A1B2", 1, 0, 2); })
            << 200 << frameOf("US\x17" "00A1B2\x17" + QByteArray(76, 'N') + "\x17" "12\x17" "1\x17" "0\x17");
        // One character more and the name alone is shortened, back to 76. The other texts are kept
        // and the frame is still sent.
        QTest::newRow("member name one over is cut")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "12", QString(77, 'N'), "00A1B2", 1, 0, 2); })
            << 200 << frameOf("US\x17" "00A1B2\x17" + QByteArray(76, 'N') + "\x17" "12\x17" "1\x17" "0\x17");
        // The name is cut at the end, so its leading "Maria " survives and 70 "N" remain.
        QTest::newRow("long member name is cut")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "12", "Maria " + QString(120, 'N'), "00A1B2", 1, 0, 2); })
            << 200 << frameOf("US\x17" "00A1B2\x17" "Maria " + QByteArray(70, 'N') + "\x17" "12\x17" "1\x17" "0\x17");
        // The largest frame that fits the work area: 99 bytes and the zero.
        QTest::newRow("CM of 90 characters")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeCompany(b, n, QString(90, 'x')); })
            << 200 << frameOf("CM\x17" + QByteArray(90, 'x') + ETB);
    }
    void requestFrames()
    {
        QFETCH(Builder, build);
        QFETCH(int, size);
        QFETCH(QByteArray, expected);
        Wire wire;
        OPEN_WIRE(wire);

        // Sixteen guard bytes past the claimed size catch any write beyond it.
        QByteArray buffer(size + 16, char(Guard));
        build(wire.proto, buffer.data(), size);
        // Compared as a C string, so everything up to the first zero must match the frame.
        QCOMPARE(QByteArray(buffer.constData()), expected);
        // The terminator must come right after the last frame byte.
        QCOMPARE(buffer.at(expected.size()), '\0');
        // Nothing beyond the caller's size is touched.
        QCOMPARE(buffer.mid(size), QByteArray(16, char(Guard)));
        // The port gets exactly the frame bytes, without the terminator.
        QCOMPARE(wire.sent(expected.size()), expected);
    }

    void openPortWhenOpenAlready()
    {
        Wire wire;
        OPEN_WIRE(wire);
        // openPort on a port that is already open still reports success.
        QVERIFY(wire.proto.openPort());
        QVERIFY(wire.proto.serialPort()->isOpen());
        wire.proto.closePort();
        QVERIFY(!wire.proto.serialPort()->isOpen());
        // A second closePort on a closed port must be harmless, and the port must open again
        // afterwards.
        wire.proto.closePort();
        QVERIFY(wire.proto.openPort());
    }

    void refusedRequests_data()
    {
        QTest::addColumn<Builder>("build");
        QTest::addColumn<int>("size");
        // "traced" says whether a debug line containing "refused" is expected. Rows below a
        // builder's fixed minimum size are refused without one.
        QTest::addColumn<bool>("traced");

        // Below each builder's minimum: empty buffer, nothing sent.
        QTest::newRow("RS 8") << Builder([](CKiroProtocol &p, char *b, int n) { p.requestStatus(b, n); }) << 8 << false;
        // Each row is the smallest size accepted for that builder, less one. The matching rows in
        // requestFrames_data and formatOnlyFrames_data use the size itself.
        QTest::newRow("OP 11") << Builder([](CKiroProtocol &p, char *b, int n) { p.openPassage(b, n, 1); }) << 11 << false;
        QTest::newRow("DU 12") << Builder([](CKiroProtocol &p, char *b, int n) { p.deleteUserRequest(b, n, 1, 1); }) << 12 << false;
        QTest::newRow("UP 11") << Builder([](CKiroProtocol &p, char *b, int n) { p.setUpdateMode(b, n, 1); }) << 11 << false;
        QTest::newRow("RE 8") << Builder([](CKiroProtocol &p, char *b, int n) { p.resetDevice(b, n); }) << 8 << false;
        QTest::newRow("EE 8") << Builder([](CKiroProtocol &p, char *b, int n) { p.formatEE(b, n); }) << 8 << false;
        QTest::newRow("RR 8") << Builder([](CKiroProtocol &p, char *b, int n) { p.readEvent(b, n); }) << 8 << false;
        QTest::newRow("CR 8") << Builder([](CKiroProtocol &p, char *b, int n) { p.confirmEvent(b, n); }) << 8 << false;
        QTest::newRow("RD 8") << Builder([](CKiroProtocol &p, char *b, int n) { p.eraseDatabase(b, n); }) << 8 << false;
        QTest::newRow("RP 13") << Builder([](CKiroProtocol &p, char *b, int n) { p.sendRP(b, n, 1); }) << 13 << false;
        QTest::newRow("ID 25") << Builder([](CKiroProtocol &p, char *b, int n) { p.requestSerialNumber(b, n, ""); }) << 25 << false;
        QTest::newRow("DT read 99") << Builder([](CKiroProtocol &p, char *b, int n) { p.readDateTime(b, n, "", "", "", "", "", ""); }) << 99 << false;
        QTest::newRow("DT set 49") << Builder([](CKiroProtocol &p, char *b, int n) { p.setDateTime(b, n, QDate(2026, 1, 1), QTime(1, 1)); }) << 49 << false;
        QTest::newRow("US 99") << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "1", "a", "b", 1, 0, 1); }) << 99 << false;
        QTest::newRow("UA 99") << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUserActivity(b, n, "a", 1, 1); }) << 99 << false;
        QTest::newRow("UM 99") << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUserMessage(b, n, 1, "a"); }) << 99 << false;
        QTest::newRow("CM 99") << Builder([](CKiroProtocol &p, char *b, int n) { p.writeCompany(b, n, "a"); }) << 99 << false;
        QTest::newRow("CF 99") << Builder([](CKiroProtocol &p, char *b, int n) { p.sendCF(b, n, "a"); }) << 99 << false;
        QTest::newRow("WB 99") << Builder([](CKiroProtocol &p, char *b, int n) { p.writeBinaryRequest(b, n, "a.raw", 1); }) << 99 << false;
        // Size 0 must be refused without writing even the terminator.
        QTest::newRow("RS 0") << Builder([](CKiroProtocol &p, char *b, int n) { p.requestStatus(b, n); }) << 0 << false;

        // Frames too long for the buffer or the 100-byte work area.
        // The name gives way (requestFrames); a badge code alone can still be too long.
        QTest::newRow("member badge code too long")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "12", "N", QString(120, '9'), 1, 0, 2); })
            << 200 << true;
        // Badge code 83+1, name "N"+1, and 5+3+2+2+3 bytes of letters, numbers and checksum make
        // 101 bytes. Even with the name cut to nothing that is 100, over the 99 that fit, so the
        // frame is refused.
        QTest::newRow("member texts just too long without the name")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUser(b, n, "12", "N", QString(83, '9'), 1, 0, 2); })
            << 200 << true;
        // 91 characters make the frame 100 bytes, one more than the 99 that "CM of 90 characters"
        // fills.
        QTest::newRow("company of 91 characters")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeCompany(b, n, QString(91, 'x')); }) << 200 << true;
        QTest::newRow("long message")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUserMessage(b, n, 2, QString(300, 'm')); }) << 100 << true;
        QTest::newRow("long file name")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeBinaryRequest(b, n, QString(95, 'f') + ".raw", 100); }) << 100 << true;
        // A 17-digit serial number makes the frame 26 bytes, and with the terminator 27 is over
        // the 26-byte buffer.
        QTest::newRow("serial number over the buffer")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.requestSerialNumber(b, n, QString(17, '9')); }) << 26 << true;
        QTest::newRow("serial number over the work area")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.requestSerialNumber(b, n, QString(200, '9')); }) << 200 << true;
        // Two 45-character fields and the other empty ones make 104 bytes, over the work area.
        QTest::newRow("clock texts")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.readDateTime(b, n, QString(45, '1'), QString(45, '2'), "", "", "", ""); })
            << 100 << true;
        QTest::newRow("status text")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.writeUserActivity(b, n, QString(99, 'a'), 1, 1); }) << 100 << true;
        // "-32768" makes the RP frame 14 bytes, and the terminator does not fit in 14.
        QTest::newRow("RP over the buffer")
            << Builder([](CKiroProtocol &p, char *b, int n) { p.sendRP(b, n, -32768); }) << 14 << true;
    }
    void refusedRequests()
    {
        QFETCH(Builder, build);
        QFETCH(int, size);
        QFETCH(bool, traced);
        Wire wire;
        OPEN_WIRE(wire);
        // ignoreMessage makes the test fail if no such trace appears. The debug rule set in init
        // is what lets the trace be written at all.
        if (traced)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("refused"));

        // 300 spare guard bytes catch even a long frame written past the claimed size.
        QByteArray buffer(size + 300, char(Guard));
        build(wire.proto, buffer.data(), size);
        // For size 0 the first byte must stay untouched as well, so only the later guard check
        // applies.
        if (size > 0)
            QCOMPARE(buffer.at(0), '\0');
        // Everything after the first byte must still hold the filler: a refused frame is not
        // written even partly.
        QCOMPARE(buffer.mid(1), QByteArray(size + 299, char(Guard)));
        // Nothing may wait in the port's write buffer...
        QCOMPARE(wire.proto.serialPort()->serialPort()->bytesToWrite(), qint64(0));
        // ...and nothing may arrive at the pty within the short wait.
        QCOMPARE(wire.sent(0), QByteArray());
    }

    void writeUserRecordsKindEvenWhenRefused()
    {
        CKiroProtocol p;
        char small[10];
        // A 10-byte buffer is too small, so writeUser returns false, sets lastFrameRefused and
        // leaves an empty string.
        QVERIFY(!p.writeUser(small, sizeof small, "1", "a", "b", 1, 0, 3));
        QVERIFY(p.lastFrameRefused);
        // The reply kind is kept even though the frame was refused, because a later "US" reply is
        // routed by it (see memberRecordReplyRouting).
        QCOMPARE(p.userReplyKind, 3);
        QCOMPARE(small[0], '\0');
        char big[200];
        // A 150-character name is cut to fit, so the frame counts as sent and lastFrameRefused is
        // cleared.
        QVERIFY(p.writeUser(big, sizeof big, "1", QString(150, 'a'), "b", 1, 0, 3)); // the name is cut
        QVERIFY(!p.lastFrameRefused);
        // A null buffer of size 0 sends nothing but still records the kind, which is how the
        // routing tests choose it.
        p.writeUser(nullptr, 0, "1", "a", "b", 1, 0, 2);
        QCOMPARE(p.userReplyKind, 2);
    }

    void closedPortStillBuildsTheFrame()
    {
        CKiroProtocol p;
        char buffer[50];
        // No port was opened here, yet the builder still fills the buffer with the same worked RS
        // frame.
        p.requestStatus(buffer, sizeof buffer);
        QCOMPARE(QByteArray(buffer), QByteArray("\x02\x21\x52\x53\x17\x44\x44\x03"));
    }

    void formatOnlyFrames_data()
    {
        QTest::addColumn<Builder>("build");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<QByteArray>("expected");

        // Builders whose frame is only their letters, with no ETB, all accepted from size 9.
        struct Bare { const char *name; void (CKiroProtocol::*fn)(char *, int); };
        const Bare bare[] = {
            {"DB", &CKiroProtocol::buildDB}, {"VN", &CKiroProtocol::buildVN}, {"VF", &CKiroProtocol::buildVF},
            {"IN", &CKiroProtocol::buildIN}, {"RM", &CKiroProtocol::buildRM}, {"WU", &CKiroProtocol::buildWU},
            {"NX", &CKiroProtocol::buildNX}, {"FF", &CKiroProtocol::buildFF}, {"RC", &CKiroProtocol::buildRC},
            {"ON", &CKiroProtocol::buildON}, {"OF", &CKiroProtocol::buildOF}, {"SC", &CKiroProtocol::buildSC},
            {"RV", &CKiroProtocol::buildRV}, {"HP", &CKiroProtocol::buildHP},
        };
        // Copies the member pointer into the lambda, because the bare array ends with this
        // function and the Builder runs later.
        for (const Bare &b : bare) {
            auto fn = b.fn;
            QTest::newRow(b.name) << Builder([fn](CKiroProtocol &p, char *buf, int n) { (p.*fn)(buf, n); })
                                  << 9 << frameOf(QByteArray(b.name));
        }
        // Builders whose frame is the letters, ETB and an optional tail with no closing ETB. The
        // SM tails are single bytes above 0x7F, sent as they are.
        struct WithEtb { const char *row; const char *letters; int minimum; void (CKiroProtocol::*fn)(char *, int); QByteArray tail; };
        const WithEtb withEtb[] = {
            {"SB", "SB", 11, &CKiroProtocol::buildSB, ""},
            {"SB second", "SB", 11, &CKiroProtocol::buildSB2, ""},
            {"RG", "RG", 11, &CKiroProtocol::buildRG, ""},
            {"RG second", "RG", 11, &CKiroProtocol::buildRG2, ""},
            {"ZP", "ZP", 9, &CKiroProtocol::buildZP, ""},
            {"ZM", "ZM", 13, &CKiroProtocol::buildZM, ""},
            {"ZE", "ZE", 11, &CKiroProtocol::buildZE, ""},
            {"SM 80", "SM", 11, &CKiroProtocol::buildSM80, "\x80"},
            {"SM 81", "SM", 11, &CKiroProtocol::buildSM81, "\x81"},
            {"SM B7", "SM", 11, &CKiroProtocol::buildSMB7, "\xb7"},
            {"SP U", "SP", 11, &CKiroProtocol::buildSPU, "U"},
            {"SP F", "SP", 11, &CKiroProtocol::buildSPF, "F"},
        };
        for (const WithEtb &w : withEtb) {
            auto fn = w.fn;
            QTest::newRow(w.row) << Builder([fn](CKiroProtocol &p, char *buf, int n) { (p.*fn)(buf, n); })
                                 << w.minimum << frameOf(QByteArray(w.letters) + ETB + w.tail);
        }
        // The character argument goes out as it is, right after the ETB.
        QTest::newRow("EB") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildEB(b, n, 'Z'); })
                            << 12 << frameOf(QByteArray("EB\x17Z"));
        // A byte above 0x7F goes out raw, with no escaping.
        QTest::newRow("SS") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildSS(b, n, char(0xF0)); })
                            << 10 << frameOf(QByteArray("SS\x17\xf0"));
        // Padded with zeros to three digits, like sendRP.
        QTest::newRow("RF") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildRF(b, n, 42); })
                            << 14 << frameOf(QByteArray("RF\x17" "042"));
        QTest::newRow("OU") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildOU(b, n, "ab"); })
                            << 12 << frameOf(QByteArray("OU\x17" "ab"));
        QTest::newRow("CI") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildCI(b, n, "12345"); })
                            << 20 << frameOf(QByteArray("CI\x17" "12345"));
        // With mode "M" the first text follows one empty field. With any other mode two empty
        // fields come first and the second text is sent instead.
        QTest::newRow("PF M") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildPF(b, n, "M", "uno", "due"); })
                              << 49 << frameOf(QByteArray("PF\x17\x17" "uno"));
        QTest::newRow("PF other") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildPF(b, n, "X", "uno", "due"); })
                                  << 49 << frameOf(QByteArray("PF\x17\x17\x17" "due"));
        // The number is padded to three digits, the name is padded with spaces to 12 characters,
        // and the value is padded with zeros to six digits.
        QTest::newRow("SF padded") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildSF(b, n, 5, "logo", 1234); })
                                   << 49 << frameOf(QByteArray("SF\x17" "005\x17" "logo        \x17" "001234"));
        // A name longer than 12 characters is cut to its first 12.
        QTest::newRow("SF cut") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildSF(b, n, 123, "abcdefghijklmnop", 7); })
                                << 49 << frameOf(QByteArray("SF\x17" "123\x17" "abcdefghijkl\x17" "000007"));
        // CA, unlike the other builders in this list, ends its one field with ETB.
        QTest::newRow("CA") << Builder([](CKiroProtocol &p, char *b, int n) { p.buildCA(b, n, "x"); })
                            << 49 << frameOf(QByteArray("CA\x17x\x17"));
    }
    void formatOnlyFrames()
    {
        QFETCH(Builder, build);
        QFETCH(int, minimum);
        QFETCH(QByteArray, expected);
        Wire wire;
        OPEN_WIRE(wire);

        // The builder gets exactly its minimum size, with guard bytes after it.
        QByteArray buffer(minimum + 16, char(Guard));
        build(wire.proto, buffer.data(), minimum);
        QCOMPARE(QByteArray(buffer.constData()), expected);
        QCOMPARE(buffer.mid(minimum), QByteArray(16, char(Guard)));

        // A second buffer with the same guard tail, now claiming one byte less than the minimum.
        QByteArray small(minimum + 15, char(Guard));
        // One byte below the minimum must give an empty string and nothing more.
        build(wire.proto, small.data(), minimum - 1);
        QCOMPARE(small.at(0), '\0');
        QCOMPARE(small.mid(1), QByteArray(minimum + 14, char(Guard)));

        // These builders only format: nothing reaches the port, even though it is open.
        QCOMPARE(wire.sent(0), QByteArray());
    }

    void formatOnlyTextTooLong()
    {
        CKiroProtocol p;
        QByteArray buffer(40, char(Guard));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("refused"));
        // Twelve characters make the CI frame 20 bytes, and with the terminator that is 21, over
        // the 20 claimed. The refusal is traced even with no port open.
        p.buildCI(buffer.data(), 20, QString(12, 'c'));
        QCOMPARE(buffer.at(0), '\0');
        QCOMPARE(buffer.mid(1), QByteArray(39, char(Guard)));
    }

    void checksum()
    {
        char f[16] = "\x02!RS\x17";
        // Appends two digits and ETX to the 5-byte prefix, so the buffer needs three bytes more
        // plus the terminator.
        CKiroProtocol::appendChecksum(f, 5);
        QCOMPARE(QByteArray(f), QByteArray("\x02!RS\x17" "DD\x03"));
        // The three bytes after STX add up to 0x106, and only the low byte, 0x06, is returned.
        QCOMPARE(CKiroProtocol::byteSum("\x02\xff\x02\x05", 1, 3), uchar(0x06));
        // An empty range sums to 0.
        QCOMPARE(CKiroProtocol::byteSum("abc", 0, 0), uchar(0));
    }

    void crc8_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        // The length is passed as a uchar, so an input can be at most 255 bytes.
        QTest::newRow("empty") << QByteArray() << 0x00;
        QTest::newRow("abc") << QByteArray("abc") << 0x8D;
        QTest::newRow("123456789") << QByteArray("123456789") << 0x63;
        // A single zero byte gives the same result as no input at all.
        QTest::newRow("zero byte") << QByteArray("\x00", 1) << 0x00;
    }
    void crc8()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        // Converted to int so the row value compares without sign trouble.
        QCOMPARE(int(CKiroProtocol::crc8(data.constData(), uchar(data.size()))), crc);
    }

    void imageChunks_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("expected");
        // Even an empty payload gives the five bytes "BPF", the length and the CRC.
        QTest::newRow("empty") << QByteArray() << QByteArray("BPF\x00\x00", 5);
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("BPF\x03\x8d" "abc", 8);
        // Zero bytes in the payload are sent as they are, not ended or replaced, and the CRC is
        // worked out here by crc8 itself.
        QTest::newRow("zero bytes kept") << QByteArray("\x00\x00\x07", 3)
                                         << QByteArray("BPF\x03", 4) + char(CKiroProtocol::crc8("\x00\x00\x07", 3))
                                                + QByteArray("\x00\x00\x07", 3);
        // 251 bytes is the largest payload accepted; 252 is refused in imageChunkTooLongIsRefused.
        const QByteArray full(251, '\x5a');
        QTest::newRow("largest") << full << QByteArray("BPF\xfb", 4) + char(CKiroProtocol::crc8(full.constData(), 251)) + full;
    }
    void imageChunks()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, expected);
        Wire wire;
        OPEN_WIRE(wire);
        // The return value is the number of bytes written: the payload plus five.
        QCOMPARE(wire.proto.sendBinaryFrame(payload.constData(), uchar(payload.size())), expected.size());
        QCOMPARE(wire.sent(expected.size()), expected);
    }

    void imageChunkTooLongIsRefused()
    {
        Wire wire;
        OPEN_WIRE(wire);
        const QByteArray payload(255, 'p');
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("refused"));
        // 252 bytes is refused: the call returns 0 and nothing reaches the line.
        QCOMPARE(wire.proto.sendBinaryFrame(payload.constData(), 252), 0);
        QCOMPARE(wire.sent(0), QByteArray());
    }

    // -----------------------------------------------------------------
    // Replies

    void signalsInOrder()
    {
        // Indexes from methodOffset, so this fixes the order of the class's own methods: fifteen
        // device signals, four more signals, then the slot. AllSignals::raised lists names in this
        // order.
        const QMetaObject &mo = CKiroProtocol::staticMetaObject;
        const QList<QByteArray> expected = {
            "DateTimeRx()", "EventsRead(int,int)", "UserRead(char)", "UserActivityRead(char)",
            "SuperUserRead(char)", "BinaryFrameReceived(char,long)", "EventReceived(QString)",
            "CommandExecuted()", "UserMessageRead()", "WriteBinaryReceived()", "NackReceived()",
            "CheckSumError()", "IllegalCommand()", "SNreceived(QString)", "ServiceCommandExecuted()"};
        // The declared order is checked because AllSignals and any index-based lookup depend on
        // it.
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaMethod m = mo.method(mo.methodOffset() + i);
            QCOMPARE(m.methodType(), QMetaMethod::Signal);
            QCOMPARE(m.methodSignature(), expected.at(i));
        }
        // The notices of refused passages come after the device's own.
        QCOMPARE(mo.method(mo.methodOffset() + expected.size()).methodSignature(),
                 QByteArray("passagesRefused(int,int)"));
        // passagesRefused comes first, then passagesTakenAgain, which refusalsForAMinuteAreTold
        // watches.
        QCOMPARE(mo.method(mo.methodOffset() + expected.size() + 1).methodSignature(),
                 QByteArray("passagesTakenAgain()"));
        // then a stored passage asked for again and a read of the clock
        QCOMPARE(mo.method(mo.methodOffset() + expected.size() + 2).methodSignature(),
                 QByteArray("passageAskedAgain()"));
        QCOMPARE(mo.method(mo.methodOffset() + expected.size() + 3).methodSignature(),
                 QByteArray("clockRead(QDateTime)"));
        // The receive slot comes right after the signals, taking a char pointer and a length.
        QCOMPARE(mo.method(mo.methodOffset() + expected.size() + 4).methodSignature(),
                 QByteArray("slot_newDataReceived(char*,int)"));
    }

    // The main window keeps the device port open until the program ends:
    // the program-wide object outlives the application object and must
    // still close cleanly.
    void programWideObjectsOpenAtExit()
    {
#ifdef Q_OS_UNIX
        // Static, so the pty outlives this function and stays open while the program-wide protocol
        // keeps its port open until after the application object is gone.
        static PtyPair pty;
        TempWorkDir wd;
        // Writes the port settings to the settings file in the temporary work directory, so that
        // openPort reads this line.
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        s.setValue("Port/Name", pty.slavePath);
        s.setValue("Port/DataBits", 8);
        s.setValue("Port/StopBits", 1);
        // sync writes the file before openPort reads it.
        s.sync();
        // On other platforms this function has an empty body and simply passes.
        QVERIFY(deviceProtocol.openPort());
#endif
    }

    void programWideObjects()
    {
        // The program-wide device, clock and settings objects must each have their own port.
        QVERIFY(&deviceProtocol != &clockProtocol);
        QVERIFY(deviceProtocol.serialPort() != clockProtocol.serialPort());
        QVERIFY(deviceProtocol.serialPort() != &settingsPort);
        // The port is a QObject child of the protocol, so it is destroyed with it.
        QCOMPARE(deviceProtocol.serialPort()->parent(), &deviceProtocol);
        // Nothing has set a reply kind yet, so "US" replies go nowhere until writeUser is called.
        QCOMPARE(deviceProtocol.userReplyKind, 0);
        // No clock reply has come yet, so the stored date and time is invalid.
        QVERIFY(!deviceProtocol.getDateTime().isValid());
        CKiroProtocol p;
        // The first field of the status reply sets both storedEventCount and eventCount.
        deliver(p, reply("RS", {"6", "1", "0"}));
        QCOMPARE(p.storedEventCount, 6);
        QCOMPARE(p.eventCount, 6);
    }

    void repliesRaiseTheirSignal_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The name of the one signal a row must raise, or empty for none at all.
        QTest::addColumn<QString>("raised");
        QTest::newRow("RS") << reply("RS", {"0", "5", "0", ""}) << "EventsRead";
        QTest::newRow("DT") << reply("DT", {"2026", "1", "2", "5", "3", "4", "5"}) << "DateTimeRx";
        QTest::newRow("UA") << reply("UA", {"1"}) << "UserActivityRead";
        QTest::newRow("BF") << reply("BF", {"G", "58"}) << "BinaryFrameReceived";
        QTest::newRow("RR") << reply("RR", {"x", "1", "INGRESSO"}) << "EventReceived";
        QTest::newRow("ID") << reply("ID", {"KL1", ""}) << "SNreceived";
        QTest::newRow("CM") << reply("CM") << "CommandExecuted";
        QTest::newRow("WS") << reply("WS") << "CommandExecuted";
        QTest::newRow("SP") << reply("SP") << "CommandExecuted";
        QTest::newRow("CR") << reply("CR") << "CommandExecuted";
        QTest::newRow("RD") << reply("RD") << "ServiceCommandExecuted";
        QTest::newRow("EE") << reply("EE") << "ServiceCommandExecuted";
        QTest::newRow("UM") << reply("UM") << "UserMessageRead";
        QTest::newRow("WB") << reply("WB") << "WriteBinaryReceived";
        QTest::newRow("CK") << reply("CK") << "CheckSumError";
        QTest::newRow("IL") << reply("IL") << "IllegalCommand";
        // Letters the protocol does not know raise nothing.
        QTest::newRow("unknown letters") << reply("ZZ", {"1"}) << QString();
        // A clock reply with year 0 raises nothing (see clockReply).
        QTest::newRow("DT year 0") << reply("DT", {"0", "1", "2", "5", "3", "4", "5"}) << QString();
        // A member record reply with no kind recorded raises nothing.
        QTest::newRow("US before any record") << reply("US", {"1"}) << QString();
        // The checksum is checked only for passage replies, so "ZZ" in place of the digits still
        // raises CommandExecuted.
        QTest::newRow("bad checksum is parsed") << QByteArray("\x02!CM\x17ZZ\x03") << "CommandExecuted";
        // A first byte other than STX still lets the frame be parsed.
        QTest::newRow("no STX is parsed") << QByteArray("X!CM\x17" "00\x03") << "CommandExecuted";
    }
    void repliesRaiseTheirSignal()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, raised);
        // Debug traces off for these rows; the rule is cleared at the end.
        QLoggingCategory::setFilterRules("kelo.device.debug=false");
        CKiroProtocol p;
        // A passage reply is taken only as the answer to a request.
        char request[50];
        // The request makes an "RR" reply an expected answer; without it, the "RR" row would raise
        // nothing.
        p.readEvent(request, sizeof request);
        // The watcher is made after the request, so it sees only what the reply raises.
        AllSignals all(&p);
        deliver(p, bytes);
        // Exactly one emission of the named signal, and no other signal, must be raised.
        QCOMPARE(all.raised(), raised.isEmpty() ? QStringList() : QStringList(raised));
        QLoggingCategory::setFilterRules(QString());
    }

    void statusReply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("events");
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("text");
        // With flag 0 the old text stays, and the fourth field is ignored.
        QTest::newRow("flag 0 keeps the text") << reply("RS", {"3", "120", "0", "nuovo"}) << 3 << 120 << 0 << "prima";
        // A flag other than zero replaces the text with the fourth field.
        QTest::newRow("flag 2 takes the text") << reply("RS", {"0", "7", "2", "Porta aperta"}) << 0 << 7 << 2 << "Porta aperta";
        // Leading blanks and a sign are accepted, and flag 1 takes an empty text too.
        QTest::newRow("blanks and sign") << reply("RS", {"  +12", "-4", "1", ""}) << 12 << -4 << 1 << "";
        // A field with no digits reads as 0.
        QTest::newRow("no digits") << reply("RS", {"abc", "", "0"}) << 0 << 0 << 0 << "prima";
        // Reading stops at the first character that is not a digit, so "9 9" gives 9.
        QTest::newRow("digits then junk") << reply("RS", {"42x", "9 9", "0"}) << 42 << 9 << 0 << "prima";
        // A number too large for an int is held at INT_MAX.
        QTest::newRow("huge number") << reply("RS", {"99999999999999999999", "1", "0"}) << INT_MAX << 1 << 0 << "prima";
    }
    void statusReply()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, events);
        QFETCH(int, users);
        QFETCH(int, flag);
        QFETCH(QString, text);
        CKiroProtocol p;
        // Preset values, so the test can see whether and when the reply replaces them.
        p.statusFlag = 9;
        p.statusText = "prima";
        // Filled in by the slot, to show what the flag and text were while EventsRead was being
        // raised.
        int flagDuring = -1;
        QString textDuring;
        QList<QPair<int, int>> got;
        // While the signal runs, the counts must already be new but the flag and text not yet.
        connect(&p, &CKiroProtocol::EventsRead, [&](int e, int u) {
            got.append({e, u});
            flagDuring = p.statusFlag;
            textDuring = p.statusText;
            QCOMPARE(p.eventCount, e);
            QCOMPARE(p.userCount, u);
        });
        deliver(p, bytes);
        // One emission, carrying the first two fields.
        QCOMPARE(got, (QList<QPair<int, int>>{{events, users}}));
        // During the signal the previous reply's status is still there.
        QCOMPARE(flagDuring, 9);
        QCOMPARE(textDuring, QString("prima"));
        // After the signal, the flag and text hold the new reply's values.
        QCOMPARE(p.statusFlag, flag);
        QCOMPARE(p.statusText, text);
        QCOMPARE(p.eventCount, events);
        QCOMPARE(p.userCount, users);
    }

    void statusReplySplitOverThreeDeliveries()
    {
        CKiroProtocol p;
        QSignalSpy spy(&p, &CKiroProtocol::EventsRead);
        const QByteArray whole = reply("RS", {"3", "120", "0", ""});
        // The first cut falls inside the letters.
        const int inLetters = 3;             // STX, "!", "R"
        // The second cut falls after the "1" of "120", inside a field.
        const int inFields = whole.indexOf("120") + 1;
        // No signal until the ETX has come.
        deliver(p, whole.left(inLetters));
        QCOMPARE(spy.count(), 0);
        deliver(p, whole.mid(inLetters, inFields - inLetters));
        QCOMPARE(spy.count(), 0);
        // The last piece finishes the frame, and it raises once with the whole numbers.
        deliver(p, whole.mid(inFields));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 3);
        QCOMPARE(spy.at(0).at(1).toInt(), 120);
        // All bytes are used up, so read and write positions meet.
        QCOMPARE(p.ringReadIndex, p.ringWriteIndex);
    }

    void clockReply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QDateTime>("expected");
        // The fields are year, month, day, a fourth field, hours, minutes and seconds. The fourth
        // field does not change the result, which is in local time.
        QTest::newRow("Part example") << reply("DT", {"2026", "6", "7", "7", "23", "59", "58"})
                                      << QDateTime(QDate(2026, 6, 7), QTime(23, 59, 58), Qt::LocalTime);
        // Leading zeros are read as ordinary digits.
        QTest::newRow("two-digit fields") << reply("DT", {"2025", "01", "09", "04", "07", "05", "00"})
                                          << QDateTime(QDate(2025, 1, 9), QTime(7, 5, 0), Qt::LocalTime);
    }
    void clockReply()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QDateTime, expected);
        CKiroProtocol p;
        QDateTime during;
        // getDateTime already holds the new value while DateTimeRx is raised.
        connect(&p, &CKiroProtocol::DateTimeRx, [&] { during = p.getDateTime(); });
        deliver(p, bytes);
        QCOMPARE(during, expected);
        QCOMPARE(p.getDateTime(), expected);
        // A reply whose year reads 0 changes nothing.
        during = QDateTime();
        // A year of 0 raises no signal and leaves the stored value as it was.
        deliver(p, reply("DT", {"0", "1", "1", "1", "1", "1", "1"}));
        QVERIFY(!during.isValid());
        QCOMPARE(p.getDateTime(), expected);
    }

    void memberRecordReplyRouting_data()
    {
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QString>("raised");
        // Kind 1 goes to UserActivityRead, 2 to UserRead and 3 to SuperUserRead.
        QTest::newRow("main window") << QList<int>{1} << "UserActivityRead";
        QTest::newRow("member dialog") << QList<int>{2} << "UserRead";
        QTest::newRow("administrators") << QList<int>{3} << "SuperUserRead";
        // Only the last kind written counts.
        QTest::newRow("last request wins") << QList<int>{3, 1, 2} << "UserRead";
        // A kind outside 1 to 3 raises nothing.
        QTest::newRow("unknown kind") << QList<int>{7} << QString();
    }
    void memberRecordReplyRouting()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(QString, raised);
        CKiroProtocol p;
        // A null buffer of size 0 sends nothing; each call only records its kind.
        for (int kind : kinds)
            p.writeUser(nullptr, 0, "1", "a", "b", 1, 0, kind);
        AllSignals all(&p);
        QList<char> results;
        auto take = [&](char c) { results.append(c); };
        connect(&p, &CKiroProtocol::UserRead, take);
        connect(&p, &CKiroProtocol::UserActivityRead, take);
        connect(&p, &CKiroProtocol::SuperUserRead, take);
        deliver(p, reply("US", {"1"}));
        QCOMPARE(all.raised(), raised.isEmpty() ? QStringList() : QStringList(raised));
        // The signal carries the first character of the first field, here "1".
        if (!raised.isEmpty())
            QCOMPARE(results, QList<char>{'1'});
        // The kind stays for the next reply.
        QCOMPARE(p.userReplyKind, kinds.last());
    }

    void imageChunkReply()
    {
        CKiroProtocol p;
        QList<QPair<char, long>> got;
        connect(&p, &CKiroProtocol::BinaryFrameReceived, [&](char r, long b) { got.append({r, b}); });
        // Two replies in one delivery: each raises with its first field's character and its second
        // field as a long.
        deliver(p, reply("BF", {"G", "1160"}) + reply("BF", {"E", "0"}));
        QCOMPARE(got, (QList<QPair<char, long>>{{'G', 1160L}, {'E', 0L}}));
    }

    void serialNumberReply()
    {
        CKiroProtocol p;
        QStringList got;
        connect(&p, &CKiroProtocol::SNreceived, [&](const QString &s) { got.append(s); });
        // The first field is the serial number, even when empty. The byte 0xB0 is read as Latin-1.
        deliver(p, reply("ID", {"KL000123", "x"}) + reply("ID", {"", "x"}) + reply("ID", {"N\xb0" "7"}));
        QCOMPARE(got, QStringList({"KL000123", "", QString::fromUtf8("N°7")}));
    }

    void eventTexts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("texts");
        // The text is the first three fields joined by their ETBs. A fourth field is dropped.
        QTest::newRow("passage") << reply("RR", {"07/06/26 23:59:58", "12", "INGRESSO", "extra"})
                                 << QStringList{QString("07/06/26 23:59:58\x17" "12\x17" "INGRESSO")};
        // One request, one answer: a second reply is nobody's answer.
        QTest::newRow("two in one delivery, one request")
            << reply("RR", {"01/01/26 08:00:00", "5", "INGRESSO"}) + reply("RR", {"01/01/26 08:00:07", "-1", "NON ABILITATO"})
            << QStringList{QString("01/01/26 08:00:00\x17" "5\x17" "INGRESSO")};
        // The outcome text is read as Latin-1.
        QTest::newRow("Latin-1 outcome") << reply("RR", {"d", "3", "SCADUTO \xe8"})
                                         << QStringList{QString::fromUtf8("d\x17" "3\x17" "SCADUTO è")};
        // With fewer fields the text ends before the last ETB.
        QTest::newRow("fewer fields ends at the last ETB") << reply("RR", {"d", "3"})
                                                            << QStringList{QString("d\x17" "3")};
        // A reply with no fields still raises, with an empty text.
        QTest::newRow("no fields") << frameOf("RR") << QStringList{QString()};
    }
    void eventTexts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, texts);
        // Warnings off for these rows, such as one about the second, unrequested reply; the rule
        // is cleared at the end.
        QLoggingCategory::setFilterRules("kelo.device.warning=false");
        CKiroProtocol p;
        char request[50];
        // One request, so exactly one passage reply is taken.
        p.readEvent(request, sizeof request);
        QStringList got;
        connect(&p, &CKiroProtocol::EventReceived, [&](const QString &s) { got.append(s); });
        deliver(p, bytes);
        QCOMPARE(got, texts);
        QLoggingCategory::setFilterRules(QString());
    }

    // A stream of replies cut into deliveries at the given points, starting
    // at a given ring position: the same signals in the same order.
    void deliveriesAndRingPositions_data()
    {
        // Starting positions near the end of the ring make the stream wrap past index 0.
        QTest::addColumn<int>("ringStart");
        QTest::addColumn<int>("chunk");
        for (int start : {0, 1000, 2000, 2030, 2040, 2047})
            for (int chunk : {1, 5, 64, 4096})
                QTest::newRow(qPrintable(QString("at %1, chunks of %2").arg(start).arg(chunk))) << start << chunk;
    }
    void deliveriesAndRingPositions()
    {
        // With both chunk sizes 1 and 4096, the result must not depend on how the stream is cut.
        QFETCH(int, ringStart);
        QFETCH(int, chunk);
        // Status, passage, confirmation, passage, serial number: the two passage replies each need
        // a request, which the slots below make.
        const QByteArray stream = reply("RS", {"2", "17", "1", "Batteria"})
                                  + reply("RR", {"01/02/26 10:00:00", "9", "INGRESSO"})
                                  + reply("CR")
                                  + reply("RR", {"01/02/26 10:00:09", "-2", "APERTURA"})
                                  + reply("ID", {"SN-1"});
        CKiroProtocol p;
        // Equal positions mean an empty ring, starting at ringStart.
        p.ringReadIndex = p.ringWriteIndex = ringStart;
        QStringList seen;
        // Each answer asks for the next passage, as the main window does.
        char request[50];
        // Asks for the next passage from inside the slot, so the first "RR" reply has its request.
        connect(&p, &CKiroProtocol::EventsRead, [&](int e, int u) {
            seen << QString("RS %1 %2").arg(e).arg(u);
            p.readEvent(request, sizeof request);
        });
        connect(&p, &CKiroProtocol::EventReceived, [&](const QString &s) { seen << "RR " + s; });
        connect(&p, &CKiroProtocol::CommandExecuted, [&] {
            seen << "CR";
            p.readEvent(request, sizeof request);
        });
        connect(&p, &CKiroProtocol::SNreceived, [&](const QString &s) { seen << "ID " + s; });
        // Pieces of "chunk" bytes, the last one possibly shorter.
        for (int i = 0; i < stream.size(); i += chunk)
            deliver(p, stream.mid(i, chunk));
        QCOMPARE(seen, QStringList({"RS 2 17", QString("RR 01/02/26 10:00:00\x17" "9\x17" "INGRESSO"), "CR",
                                    QString("RR 01/02/26 10:00:09\x17" "-2\x17" "APERTURA"), "ID SN-1"}));
        QCOMPARE(p.statusText, QString("Batteria"));
        // Every byte was used.
        QCOMPARE(p.ringReadIndex, p.ringWriteIndex);
        // The write position moves on by the stream length, wrapping at RingSize.
        QCOMPARE(p.ringWriteIndex, (ringStart + stream.size()) % CKiroProtocol::RingSize);
    }

    // A receiver that delivers more bytes from inside its slot (as the main
    // window does when it lets the event loop run): every frame once.
    void deliveryFromInsideASlot()
    {
        // Each "RR" reply needs its own request, which the slot makes again each time.
        CKiroProtocol p;
        QStringList seen;
        bool nested = false;
        // Every passage taken asks for the next one.
        char request[50];
        // The request for the first passage.
        p.readEvent(request, sizeof request);
        // Records only the first character, enough to tell A to E apart.
        connect(&p, &CKiroProtocol::EventReceived, [&](const QString &s) {
            seen << s.left(1);
            p.readEvent(request, sizeof request);
            if (!nested) {
                nested = true;
                // While handling A, two more whole frames and the first six bytes of a third
                // arrive.
                deliver(p, reply("RR", {"C", "1", "X"}) + reply("RR", {"D", "1", "X"}) + reply("RR", {"E"}).left(6));
            }
        });
        // Expected order A, B, C, D: the frames inside the slot are handled after B, which was
        // already waiting, not in the middle of it.
        deliver(p, reply("RR", {"A", "1", "X"}) + reply("RR", {"B", "1", "X"}));
        QCOMPARE(seen, QStringList({"A", "B", "C", "D"}));
        // The unfinished frame waits for its end.
        deliver(p, reply("RR", {"E", "1", "X"}).mid(6));
        // The rest of E completes the frame left waiting in the ring.
        QCOMPARE(seen, QStringList({"A", "B", "C", "D", "E"}));
    }

    void statusFromInsideASlotKeepsTheNewer()
    {
        CKiroProtocol p;
        QList<int> events;
        // While the first reply is being raised, a second status reply is delivered from inside
        // the slot.
        connect(&p, &CKiroProtocol::EventsRead, [&](int e, int) {
            events << e;
            if (e == 1)
                deliver(p, reply("RS", {"2", "0", "5", "nuovo"}));
        });
        // Both replies raise EventsRead, in order.
        deliver(p, reply("RS", {"1", "0", "3", "vecchio"}));
        QCOMPARE(events, QList<int>({1, 2}));
        // Flag and text come from the inner, newer reply: the outer reply's status, stored after
        // its signal, must not overwrite them.
        QCOMPARE(p.statusFlag, 5);
        QCOMPARE(p.statusText, QString("nuovo"));
    }

    void shortFramesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("junk");
        // Runs that end with ETX but are too short to hold letters and a checksum.
        QTest::newRow("lone ETX") << QByteArray("\x03");
        QTest::newRow("STX ETX") << QByteArray("\x02\x03");
        QTest::newRow("two bytes") << QByteArray("\x02!\x03");
        // The shortest of them, still dropped: STX, "!", one letter and ETX.
        QTest::newRow("three bytes") << QByteArray("\x02!R\x03");
    }
    void shortFramesAreDropped()
    {
        QFETCH(QByteArray, junk);
        // Debug traces about the dropped runs are silenced; the rule is cleared at the end.
        QLoggingCategory::setFilterRules("kelo.device.debug=false");
        CKiroProtocol p;
        AllSignals all(&p);
        // One good frame first, so the check below can tell whether it is raised again.
        deliver(p, reply("CM"));
        QCOMPARE(all.total(), 1);
        // Alone: no signal, and the previous frame is not raised again.
        deliver(p, junk);
        QCOMPARE(all.total(), 1);
        // Between two frames: both frames raise their signal.
        deliver(p, reply("UM") + junk + reply("WB"));
        QCOMPARE(all.raised(), QStringList({"CommandExecuted", "UserMessageRead", "WriteBinaryReceived"}));
        // All bytes are used up, the junk included.
        QCOMPARE(p.ringReadIndex, p.ringWriteIndex);
        QLoggingCategory::setFilterRules(QString());
    }

    void garbageThenGoodFrame_data()
    {
        QTest::addColumn<int>("garbage");
        QTest::addColumn<int>("chunk");
        // Junk lengths around 255, the longest frame accepted (see longestFrameIsParsed), and well
        // past it.
        for (int garbage : {254, 255, 300, 1000})
            for (int chunk : {1, 7, 100, 2000})
                QTest::newRow(qPrintable(QString("%1 bytes in chunks of %2").arg(garbage).arg(chunk))) << garbage << chunk;
    }
    void garbageThenGoodFrame()
    {
        QFETCH(int, garbage);
        QFETCH(int, chunk);
        QLoggingCategory::setFilterRules("kelo.device.debug=false");
        QByteArray junk;
        // Characters from 0x20 to 0x79, so the junk holds no STX, ETX or ETB.
        for (int i = 0; i < garbage; ++i)
            junk.append(char(' ' + i % 90));
        // The reply comes after the junk, in the same stream.
        const QByteArray stream = junk + reply("RS", {"4", "8", "0"});
        CKiroProtocol p;
        AllSignals all(&p);
        QSignalSpy spy(&p, &CKiroProtocol::EventsRead);
        // Pieces of "chunk" bytes, the last one possibly shorter.
        for (int i = 0; i < stream.size(); i += chunk)
            deliver(p, stream.mid(i, chunk));
        // The frame starts at its STX, however much junk came before.
        QCOMPARE(all.total(), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 4);
        // All bytes are used up, the junk included.
        QCOMPARE(p.ringReadIndex, p.ringWriteIndex);
        QLoggingCategory::setFilterRules(QString());
    }

    // Noise in front of a reply: the frame starts at the last STX before
    // its ETX, in one delivery or byte by byte.
    void junkBeforeAReply_data()
    {
        // Each row is put in front of both replies.
        QTest::addColumn<QByteArray>("junk");
        QTest::newRow("letters") << QByteArray("xyz");
        QTest::newRow("stray STX") << QByteArray("\x02");
        QTest::newRow("STX and a field") << QByteArray("\x7f\x02#%\x17" "5");
        // The first seven bytes of a status reply: a frame start with no ETX.
        QTest::newRow("half a reply") << reply("RS", {"9", "9"}).left(7);
        // Two frame starts and two empty fields, ending in a blank.
        QTest::newRow("two STX and ETB") << QByteArray("\x02\x02\x17\x17 ");
    }
    void junkBeforeAReply()
    {
        QFETCH(QByteArray, junk);
        QLoggingCategory::setFilterRules("kelo.device.debug=false");
        // Sizes 1, 3 and 1000: byte by byte, small pieces, and all at once.
        for (int chunk : {1, 3, 1000}) {
            CKiroProtocol p;
            QList<int> events;
            connect(&p, &CKiroProtocol::EventsRead, [&](int e, int) { events << e; });
            // The junk comes twice, in front of each reply, so the parser must recover twice.
            const QByteArray stream = junk + reply("RS", {"4", "8", "0"}) + junk + reply("RS", {"5", "8", "0"});
            for (int i = 0; i < stream.size(); i += chunk)
                deliver(p, stream.mid(i, chunk));
            QCOMPARE(events, QList<int>({4, 5}));
        }
        QLoggingCategory::setFilterRules(QString());
    }

    // Passage replies are matched to "RR" requests: each step is a request
    // ("RR"), a confirmation ("CR") or bytes delivered; the texts are those
    // handed on.
    void passageRepliesMatchRequests_data()
    {
        // Each step is "RR" (calls readEvent), "CR" (calls confirmEvent) or bytes to deliver.
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QStringList>("texts");
        // The real answers a and b: two passages with different times and codes.
        const QByteArray a = reply("RR", {"01/02/26 10:00:00", "9", "INGRESSO"});
        const QByteArray b = reply("RR", {"01/02/26 10:00:05", "4", "INGRESSO"});
        const QString ta = QString("01/02/26 10:00:00\x17" "9\x17" "INGRESSO");
        const QString tb = QString("01/02/26 10:00:05\x17" "4\x17" "INGRESSO");
        // The same reply with its time changed by one digit, checksum kept.
        QByteArray damaged = a;
        // Changes the last seconds digit of a but keeps its checksum, so the sum no longer
        // matches.
        damaged[damaged.indexOf("10:00:00") + 7] = '7';
        QByteArray damagedElsewhere = a;
        // A second damaged copy of a, with the code changed instead, so its bytes differ from
        // those of damaged.
        damagedElsewhere[damagedElsewhere.indexOf("\x17" "9\x17") + 1] = '8';

        // A passage reply nobody asked for is not taken.
        QTest::newRow("no request") << QList<QByteArray>{a} << QStringList();
        // A request answered by a: the one text taken.
        QTest::newRow("one request") << QList<QByteArray>{"RR", a} << QStringList{ta};
        // One request takes one answer; the copy after it is ignored.
        QTest::newRow("late copy after the answer") << QList<QByteArray>{"RR", a, a} << QStringList{ta};
        // A copy after the confirmation has no request, so it is ignored.
        QTest::newRow("late copy after the confirmation")
            << QList<QByteArray>{"RR", a, "CR", a} << QStringList{ta};
        // The copy of a confirmed passage comes before the true answer.
        QTest::newRow("late copy ahead of the next answer")
            << QList<QByteArray>{"RR", a, "CR", "RR", a, b} << QStringList{ta, tb};
        // The device really has it again (our "CR" was lost): taken when it
        // answers a later request too.
        QTest::newRow("confirmation lost on the line")
            << QList<QByteArray>{"RR", a, "CR", "RR", a, "RR", a} << QStringList{ta, ta};
        // The damaged reply is refused, and asking again takes the good one.
        QTest::newRow("wrong checksum is asked again")
            << QList<QByteArray>{"RR", damaged, "RR", a} << QStringList{ta};
        // Until the device's replies show how it sums, a wrong checksum is
        // damage: the same damage twice in a row at the start is refused.
        QTest::newRow("same damage twice before the sums are known")
            << QList<QByteArray>{"RR", damaged, "RR", damaged, "RR", a} << QStringList{ta};
        // Two different damages in a row are both refused.
        QTest::newRow("two different damages")
            << QList<QByteArray>{"RR", damaged, "RR", damagedElsewhere, "RR", a} << QStringList{ta};
        // Checksum digits in lower case are accepted.
        QTest::newRow("checksum in lower case")
            << QList<QByteArray>{"RR", a.left(a.size() - 3) + a.mid(a.size() - 3, 2).toLower() + "\x03"}
            << QStringList{ta};
        // Once the device has sent one matching checksum it sums as we do:
        // a line that damages the same byte the same way never gets in.
        const QByteArray status = reply("RS", {"1", "0", "0"});
        // A status reply whose checksum no longer matches.
        QByteArray badStatus = status;
        // Index size-2 is the second checksum digit: it is changed from "0" to "1", or from
        // anything else to "0", so the digit always changes.
        badStatus[badStatus.size() - 2] = badStatus.at(badStatus.size() - 2) == '0' ? '1' : '0';
        // One good status reply teaches that the device sums as we do, after which even the same
        // damaged bytes three times in a row are refused.
        QTest::newRow("after a good status reply the same damage twice is refused")
            << QList<QByteArray>{status, "RR", damaged, "RR", damaged, "RR", damaged, "RR", a}
            << QStringList{ta};
        // A damaged copy of b, with the code changed.
        QByteArray damagedB = b;
        damagedB[damagedB.indexOf("\x17" "4\x17") + 1] = '5';
        // Here the good passage reply a is what teaches the rule.
        QTest::newRow("after a good passage reply the same damage twice is refused")
            << QList<QByteArray>{"RR", a, "CR", "RR", damagedB, "RR", damagedB, "RR", b}
            << QStringList{ta, tb};
        // A reply with a wrong sum teaches nothing, so the two identical damaged replies are still
        // refused.
        QTest::newRow("a reply with a wrong checksum teaches nothing")
            << QList<QByteArray>{badStatus, "RR", damaged, "RR", damaged} << QStringList();
        // Ten replies in a row with a wrong checksum show a device that sums
        // otherwise: from then on the same bytes twice in a row are taken.
        QByteArray skewed = a;
        // The same passage as a with a checksum that no other reply here has: the kind of reply a
        // device that sums otherwise sends.
        skewed[skewed.size() - 2] = skewed.at(skewed.size() - 2) == '0' ? '1' : '0';
        // Makes n status replies with wrong sums, all identical.
        auto wrongStatuses = [&](int n) {
            QList<QByteArray> steps;
            for (int i = 0; i < n; ++i)
                steps << badStatus;
            return steps;
        };
        // Eight wrong statuses plus the first skewed reply make only nine wrong sums, so the
        // second skewed reply, though identical, is refused.
        QTest::newRow("nine wrong sums in a row are not enough")
            << wrongStatuses(8) + QList<QByteArray>{"RR", skewed, "RR", skewed} << QStringList();
        // With nine wrong statuses the first skewed reply is the tenth wrong sum, and the
        // identical second one is taken.
        QTest::newRow("ten wrong sums in a row: the device sums otherwise")
            << wrongStatuses(9) + QList<QByteArray>{"RR", skewed, "RR", skewed} << QStringList{ta};
        // The damaged reply and the skewed ones differ, so the first skewed reply is a first
        // sighting and only its repeat is taken.
        QTest::newRow("after ten wrong sums a damage is still refused once")
            << wrongStatuses(10) + QList<QByteArray>{"RR", damaged, "RR", skewed, "RR", skewed}
            << QStringList{ta};
        // The matching status in the middle breaks the run of wrong sums and shows the device sums
        // as we do, so skewed is refused and only a is taken.
        QTest::newRow("a matching sum among them: the device sums as we do")
            << wrongStatuses(5) + QList<QByteArray>{status} + wrongStatuses(5)
                   + QList<QByteArray>{"RR", skewed, "RR", skewed, "RR", a}
            << QStringList{ta};
        // Once learnt to sum otherwise, a device whose sum agrees with ours by
        // chance (about one reply in 256) is no device that sums as we do:
        // its passages are still taken. Ten matching replies in a row are.
        QTest::newRow("after ten wrong sums one matching by chance changes nothing")
            << wrongStatuses(10) + QList<QByteArray>{status, "RR", skewed, "RR", skewed} << QStringList{ta};
        // Once learnt otherwise, nine different matching replies are not enough to change the
        // view.
        QTest::newRow("after ten wrong sums nine matching in a row change nothing")
            << wrongStatuses(10) + differentStatuses(9) + QList<QByteArray>{"RR", skewed, "RR", skewed}
            << QStringList{ta};
        // Ten different matching replies change it, and the same damage twice is then refused.
        QTest::newRow("after ten wrong sums ten matching in a row: the device sums as we do")
            << wrongStatuses(10) + differentStatuses(10)
                   + QList<QByteArray>{"RR", damaged, "RR", damaged, "RR", a}
            << QStringList{ta};
        // Chance matches spread over hours are no row: each wrong sum after
        // one starts the count again.
        QList<QByteArray> spread = wrongStatuses(10);
        // A wrong sum after each matching reply breaks the row every time.
        for (const QByteArray &matching : differentStatuses(10))
            spread << matching << badStatus;
        // So skewed is still taken when it comes twice alike.
        QTest::newRow("after ten wrong sums ten matching ones, each followed by a wrong one, change nothing")
            << spread + QList<QByteArray>{"RR", skewed, "RR", skewed} << QStringList{ta};
        // A reply the device repeats unchanged agrees with our sum every
        // time once it does by chance: the repeats are no evidence.
        QTest::newRow("after ten wrong sums one matching reply ten times changes nothing")
            << wrongStatuses(10) + (QVector<QByteArray>(10, status).toList())
                   + QList<QByteArray>{"RR", skewed, "RR", skewed}
            << QStringList{ta};
        // A device whose checksum is the two's complement of the sum: its
        // status reply "RS 16,0,0" agrees with our sum by chance, and it
        // gives it at every poll, between the passage replies that do not.
        // (here the first count that does so with our address byte). Neither that
        // reply nor its repeats make it a device that sums as we do: ten passage replies in a row show how it sums, and its
        // passage is taken when it comes twice alike.
        QByteArray chance;
        // Looks for the first status count whose reply gets the same checksum by both rules, that
        // is one whose sum is 0x00 or 0x80. The bound keeps the search finite.
        for (int n = 0; chance.isEmpty() && n < 100000; ++n) {
            const QByteArray r = reply("RS", {QByteArray::number(n), "0", "0"});
            // complementSummed leaves the frame unchanged only when both checksums agree.
            if (complementSummed(r) == r)
                chance = r;
        }
        // Stops the test if no such reply was found.
        QVERIFY(!chance.isEmpty());
        // The passage a as a two's complement device sends it, so its checksum differs from ours.
        const QByteArray twos = complementSummed(a);
        QList<QByteArray> polls;
        // Eleven polls, each with the matching status, a request and the passage. Only the passage
        // replies disagree with our sum.
        for (int i = 0; i < 11; ++i)
            polls << chance << "RR" << twos;
        // One text expected: a is taken once, and its later copies are already stored.
        QTest::newRow("status agreeing by chance at every poll, two's complement device") << polls << QStringList{ta};
        // Learnt to sum as we do, then another device is put on the line
        // while the port stays open: ten wrong sums in a row turn the view.
        QList<QByteArray> swapped = differentStatuses(10);
        // After learning that the device sums as we do, eleven polls of a two's complement device
        // are enough to turn the view.
        for (int i = 0; i < 11; ++i)
            swapped << chance << "RR" << twos;
        // One text expected, as in the row before.
        QTest::newRow("device that sums as we do swapped for a two's complement one") << swapped << QStringList{ta};
        // And back: ten different matching replies in a row.
        QList<QByteArray> back;
        // Ten two's complement statuses with counts 200 to 209. These counts do not come out alike
        // by both rules here, since the test expects them to teach that the device sums otherwise.
        for (int i = 0; i < 10; ++i)
            back << complementSummed(reply("RS", {QByteArray::number(200 + i), "0", "0"}));
        // Ten different matching statuses then turn the view back, so the same damage twice is
        // refused and only a is taken.
        back << differentStatuses(10) << "RR" << damaged << "RR" << damaged << "RR" << a;
        QTest::newRow("two's complement device swapped for one that sums as we do") << back << QStringList{ta};
        // Copies of a confirmed passage piling up in one wait are all stale;
        // the device's real answer behind them is the one taken.
        QTest::newRow("two late copies ahead of the next answer")
            << QList<QByteArray>{"RR", a, "CR", "RR", a, a, b} << QStringList{ta, tb};
        // The copies and the real answer arrive in one delivery.
        QTest::newRow("three late copies, one delivery")
            << QList<QByteArray>{"RR", a, "CR", "RR", a + a + a + b} << QStringList{ta, tb};
        // Two more passages, c and d, for the rows about older stored passages.
        const QByteArray c = reply("RR", {"01/02/26 10:00:09", "7", "INGRESSO"});
        const QByteArray d = reply("RR", {"01/02/26 10:00:12", "8", "USCITA"});
        const QString tc = QString("01/02/26 10:00:09\x17" "7\x17" "INGRESSO");
        const QString td = QString("01/02/26 10:00:12\x17" "8\x17" "USCITA");
        // Not only the passage confirmed last: one confirmed a few
        // passages ago is a stale copy too.
        QTest::newRow("copy of a passage confirmed three passages ago")
            << QList<QByteArray>{"RR", a, "CR", "RR", b, "CR", "RR", c, "CR", "RR", a, d}
            << QStringList{ta, tb, tc, td};
        // However many passages were stored since, a late copy of the first
        // (the oldest) or of the last (the newest) is dropped ahead of the
        // device's answer: what counts is that it is stored, not a window.
        QList<QByteArray> many;
        // The texts the forty passages are expected to give, in order.
        QStringList manyTexts;
        // Forty passages, each asked for, delivered and confirmed.
        for (int i = 0; i < 40; ++i) {
            // Each passage is one second after the last, so every text is different.
            const QString time = QTime(11, 0).addSecs(i).toString("HH:mm:ss");
            many << "RR" << reply("RR", {"01/02/26 " + time.toLatin1(), "3", "INGRESSO"}) << "CR";
            manyTexts << QString("01/02/26 " + time + "\x17" "3\x17" "INGRESSO");
        }
        // Element 1 of many is the first reply, since element 0 is "RR".
        QTest::newRow("late copy of the oldest of 40 stored passages")
            << many + QList<QByteArray>{"RR", many.at(1), d} << manyTexts + QStringList{td};
        // The second to last element is the last reply, since the last element is "CR".
        QTest::newRow("late copy of the newest of 40 stored passages")
            << many + QList<QByteArray>{"RR", many.at(many.size() - 2), d} << manyTexts + QStringList{td};
        // A frame with no checksum digits before its ETX is not taken.
        QTest::newRow("no checksum") << QList<QByteArray>{"RR", QByteArray("\x02!RR\x17" "x\x03")}
                                     << QStringList();
    }
    // Runs the steps in order against one protocol object.
    void passageRepliesMatchRequests()
    {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QStringList, texts);
        // Warning traces off for these rows; the rule is cleared at the end.
        QLoggingCategory::setFilterRules("kelo.device.warning=false");
        CKiroProtocol p;
        QStringList got;
        connect(&p, &CKiroProtocol::EventReceived, [&](const QString &s) { got.append(s); });
        // A passage handed on is stored, as the store does at once.
        p.setStoredPassageCheck([&](const QString &text) { return got.contains(text); });
        char request[50];
        // A step that is neither "RR" nor "CR" is delivered as bytes.
        for (const QByteArray &step : steps) {
            if (step == "RR")
                p.readEvent(request, sizeof request);
            else if (step == "CR")
                p.confirmEvent(request, sizeof request);
            else
                deliver(p, step);
        }
        QCOMPARE(got, texts);
        QLoggingCategory::setFilterRules(QString());
    }

    // A device that sums its replies another way (here: exclusive or of
    // the same bytes) agrees with our sum now and then by chance. Random
    // passages of such a device, each asked for until it is taken, with
    // status replies between: once its first replies have shown how it
    // sums, every passage is handed on exactly once and in order, however
    // many of its replies happen to match ours.
    void deviceThatSumsOtherwiseKeepsBeingRead()
    {
        // Warnings and info traces off for this long run.
        QLoggingCategory::setFilterRules("kelo.device.warning=false\nkelo.device.info=false");
        // A fixed seed, so every run sends the same replies.
        std::mt19937 rng(20261213);
        // Writes the exclusive or of the same bytes that frameOf sums into the two checksum
        // digits.
        auto xorSummed = [](QByteArray r) {
            uchar x = 0;
            for (int i = 1; i < r.size() - 3; ++i)
                x ^= uchar(r.at(i));
            const QByteArray digits = QByteArray::number(x, 16).rightJustified(2, '0').toUpper();
            r[r.size() - 3] = digits.at(0);
            r[r.size() - 2] = digits.at(1);
            return r;
        };
        // mid(2, size-5) takes out STX and "!" at the front and the two digits and ETX at the
        // back, so framing it again gives the reply's bytes only if the xor and our sum agree.
        auto matches = [&](const QByteArray &r) {
            // our sum of the same reply, written the same way
            return frameOf(r.mid(2, r.size() - 5)) == r;
        };
        // A status reply with a random second field, so that now and then one matches our sum by
        // chance.
        auto status = [&](int events) {
            return xorSummed(reply("RS", {QByteArray::number(events), QByteArray::number(int(rng() % 500)), "0"}));
        };
        // Counts the replies that matched our sum by chance, checked at the end.
        int coincidences = 0;
        // Twenty independent protocol objects, each learning from scratch.
        for (int round = 0; round < 20; ++round) {
            CKiroProtocol p;
            QStringList got;
            connect(&p, &CKiroProtocol::EventReceived, [&](const QString &s) { got.append(s); });
            p.setStoredPassageCheck([&](const QString &text) { return got.contains(text); });
            char request[50];
            // Its first ten replies all differ from our sum.
            for (int i = 0; i < CKiroProtocol::WrongSumsToLearn;) {
                // A chance match is skipped and not counted, so the learning sees only wrong sums.
                const QByteArray r = status(1);
                if (!matches(r)) {
                    deliver(p, r);
                    ++i;
                }
            }
            // The texts the device sent, in order, to compare with those taken.
            QStringList sent;
            // Each passage falls in its own minute with a random second, so no two texts are the
            // same.
            const QDateTime start(QDate(2026, 12, 13), QTime(8, 0));
            for (int n = 0; n < 100; ++n) {
                const QDateTime when = start.addSecs(qint64(n) * 60 + int(rng() % 60));
                const QByteArray code = QByteArray::number(int(rng() % 3000));
                // One passage in four is "USCITA" and the rest are "INGRESSO".
                const QByteArray r = xorSummed(reply("RR", {when.toString("dd/MM/yy HH:mm:ss").toLatin1(), code,
                                                            rng() % 4 ? "INGRESSO" : "USCITA"}));
                // mid(5) skips STX, "!", the letters and their ETB, and the text runs to the last
                // ETB: the three fields.
                sent << QString::fromLatin1(r.mid(5, r.lastIndexOf(ETB) - 5));
                // Up to three tries per passage. Each try sends a status reply, a request and the
                // same passage reply again.
                for (int tries = 0; tries < 3 && got.size() < sent.size(); ++tries) {
                    const QByteArray s = status(1);
                    coincidences += matches(s) ? 1 : 0;
                    deliver(p, s);
                    p.readEvent(request, sizeof request);
                    coincidences += matches(r) ? 1 : 0;
                    deliver(p, r);
                }
                // Each passage must be taken within its three tries.
                QCOMPARE(got.size(), sent.size());
                // Confirms it, so the next passage starts a new request.
                p.confirmEvent(request, sizeof request);
            }
            // Every passage is taken exactly once and in order.
            QCOMPARE(got, sent);
        }
        // the sequences hold replies that match our sum by chance
        QVERIFY(coincidences > 0);
        QLoggingCategory::setFilterRules(QString());
    }

    // The trace says which checksum rule is in use for passage replies.
    void checksumRuleIsTraced()
    {
        // No status reply first, so the device's checksum rule is still unknown.
        CKiroProtocol p;
        QByteArray bad = reply("RR", {"01/02/26 10:00:00", "9", "INGRESSO"});
        // Changes the second checksum digit so the sum no longer matches.
        bad[bad.size() - 2] = bad.at(bad.size() - 2) == '0' ? '1' : '0';
        char request[50];
        // The request makes the damaged reply an answer, so its checksum is checked.
        p.readEvent(request, sizeof request);
        // The first refusal says that the rule is not yet known.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not yet known how the device sums"));
        deliver(p, bad);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("the device sums as we do"));
        // RightSumsToLearn different matching statuses teach that the device sums as we do, which
        // is traced at info level.
        for (const QByteArray &status : differentStatuses(CKiroProtocol::RightSumsToLearn))
            deliver(p, status);
        // The same damaged reply is then refused with a message that such a reply is never taken.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the device sums as we do, such a reply is never taken"));
        deliver(p, bad);
    }

    // Passage replies refused for their checksum for a minute (on the
    // monotonic clock) are told once; a passage taken ends it.
    void refusalsForAMinuteAreTold()
    {
        // The test's own time, advanced by hand below.
        qint64 now = 5000000;
        // AppClock reads the monotonic time from this lambda until it is reset at the end.
        AppClock::setMonotonicSource([&] { return now; });
        QLoggingCategory::setFilterRules("kelo.device.warning=false");
        CKiroProtocol p;
        QSignalSpy refused(&p, &CKiroProtocol::passagesRefused);
        QSignalSpy again(&p, &CKiroProtocol::passagesTakenAgain);
        const QByteArray good = reply("RR", {"01/02/26 10:00:00", "9", "INGRESSO"});
        // damaged another way every time, as a noisy line does
        int damages = 0;
        // Each call damages a different one of the eight characters of "10:00:00", cycling through
        // them.
        const auto bad = [&] {
            QByteArray b = good;
            // The position moves on by one with each call.
            const int at = b.indexOf("10:00:00") + (damages++ % 8);
            // A ":" becomes "." and a digit becomes the next digit, wrapping 9 to 0, so the bytes
            // always change.
            b[at] = b.at(at) == ':' ? '.' : char('0' + (b.at(at) - '0' + 1) % 10);
            return b;
        };
        char request[50];
        for (const QByteArray &status : differentStatuses(CKiroProtocol::RightSumsToLearn))
            deliver(p, status);   // the device sums as we do
        // Thirteen refusals, one every 5 seconds, at 0 to 60 seconds. The thirteenth comes a
        // minute after the first and raises passagesRefused once.
        for (int i = 0; i <= 12; ++i) {            // one refusal every 5 s
            p.readEvent(request, sizeof request);
            deliver(p, bad());
            QCOMPARE(refused.size(), i < 12 ? 0 : 1);
            now += 5000;
        }
        // The arguments are the number of refusals, 13, and the seconds they covered, 60.
        QCOMPARE(refused[0][0].toInt(), 13);
        QCOMPARE(refused[0][1].toInt(), 60);
        // A fourteenth refusal in the same episode is not told again.
        p.readEvent(request, sizeof request);
        deliver(p, bad());
        QCOMPARE(refused.size(), 1);               // told once
        QVERIFY(again.isEmpty());
        // The good reply is taken and ends the episode with passagesTakenAgain.
        deliver(p, good);
        QCOMPARE(again.size(), 1);
        // A new episode counts from its own first refusal.
        p.readEvent(request, sizeof request);
        // The first refusal of a new episode.
        deliver(p, bad());
        // 59 seconds later the second refusal still falls short of a minute.
        now += 59000;
        p.readEvent(request, sizeof request);
        deliver(p, bad());
        QCOMPARE(refused.size(), 1);
        // An empty function puts AppClock back on its own source.
        AppClock::setMonotonicSource({});
        QLoggingCategory::setFilterRules(QString());
    }

    // Other replies keep being taken whatever their checksum says.
    void otherRepliesIgnoreTheChecksum()
    {
        CKiroProtocol p;
        QList<int> events;
        connect(&p, &CKiroProtocol::EventsRead, [&](int e, int) { events << e; });
        QByteArray r = reply("RS", {"3", "1", "0"});
        // Changes the second checksum digit so the sum no longer matches.
        r[r.size() - 2] = r.at(r.size() - 2) == '0' ? '1' : '0';
        // The same bytes twice in one delivery.
        deliver(p, r + r);
        // Both copies are taken: status replies neither check the sum nor drop repeats.
        QCOMPARE(events, QList<int>({3, 3}));
    }

    void longestFrameIsParsed()
    {
        CKiroProtocol p;
        // 255 bytes including the ETX fill the frame buffer exactly.
        QByteArray body = "ID\x17" + QByteArray(246, 'S') + ETB;
        // The body is 3+246+1 = 250 bytes, and the framing makes 255.
        const QByteArray f = frameOf(body);
        QCOMPARE(f.size(), 255);
        QStringList got;
        connect(&p, &CKiroProtocol::SNreceived, [&](const QString &s) { got << s; });
        // The longest frame and a normal one after it, in one delivery.
        deliver(p, f + reply("ID", {"next"}));
        QCOMPARE(got, QStringList({QString(246, 'S'), "next"}));
        // One byte more and the run is dropped up to the next STX.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("no ETX within"));
        // A 256-byte frame is dropped and traced, and the reply after it is still parsed.
        deliver(p, frameOf("ID\x17" + QByteArray(247, 'S') + ETB) + reply("ID", {"after"}));
        QCOMPARE(got, QStringList({QString(246, 'S'), "next", "after"}));
    }

    // More bytes in one delivery than the ring holds: the newest 2047 are
    // kept, the oldest dropped, and frames are cut from the first STX on.
    void fullRingKeepsNewestBytes()
    {
        CKiroProtocol p;
        QSignalSpy spy(&p, &CKiroProtocol::CommandExecuted);
        // The same eight-byte reply, repeated 300 times below.
        const QByteArray one = reply("CM");           // 8 bytes
        QByteArray many;
        for (int i = 0; i < 300; ++i)
            many += one;                              // 2400 bytes
        // 2400 bytes less the 2047 kept gives the 353 in the trace.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("receive ring overrun: 353 oldest bytes dropped"));
        deliver(p, many);
        // 2047 = 7 bytes of a frame without its start, then 255 whole frames.
        QCOMPARE(spy.count(), 255);
        // The rest of a frame without its start raises nothing, and the whole frame after it
        // raises once.
        deliver(p, one.mid(3) + one);
        QCOMPARE(spy.count(), 256);
    }

    // A burst of noise longer than the ring, with the reply behind it, in
    // one delivery or on top of bytes already waiting: the reply is kept.
    void longJunkBurstKeepsTheReply_data()
    {
        QTest::addColumn<int>("junkBytes");
        QTest::addColumn<QByteArray>("waiting");   // unparsed bytes before the burst
        // Bursts larger than the ring.
        QTest::newRow("2048 bytes") << 2048 << QByteArray();
        QTest::newRow("3000 bytes") << 3000 << QByteArray();
        QTest::newRow("10000 bytes") << 10000 << QByteArray();
        // Six bytes of a status reply wait first, and the burst that follows is larger than the
        // ring.
        QTest::newRow("2040 bytes on half a frame") << 2040 << reply("RS", {"7", "1", "0"}).left(6);
        // Neither part is larger than the ring, but together they are.
        QTest::newRow("1500 bytes on 1000 waiting") << 1500 << QByteArray(1000, 'x');
        // Waiting bytes and the burst overrun the ring together, the burst
        // alone does not: exactly as many of the oldest bytes must go as
        // make room, or the ring wraps round to look empty.
        QTest::newRow("1990 bytes on an unfinished frame") << 1990 << QByteArray("\x02!RR\x17") + QByteArray(96, '7');
    }
    void longJunkBurstKeepsTheReply()
    {
        QFETCH(int, junkBytes);
        QFETCH(QByteArray, waiting);
        QLoggingCategory::setFilterRules("kelo.device.debug=false");
        CKiroProtocol p;
        QList<int> events;
        connect(&p, &CKiroProtocol::EventsRead, [&](int e, int) { events << e; });
        // The pattern has STX and ETB bytes but no ETX, so the burst holds frame starts that never
        // end.
        const QByteArray pattern("\x7f\x02#%\x17\xff\x00RR\x02!");
        QByteArray junk;
        // Repeats the pattern and then cuts it to exactly junkBytes.
        while (junk.size() < junkBytes)
            junk += pattern;
        junk.truncate(junkBytes);
        // Bytes left waiting in the ring before the burst arrives.
        if (!waiting.isEmpty())
            deliver(p, waiting);
        // The burst and the reply come in one delivery: only the reply's signal is raised.
        deliver(p, junk + reply("RS", {"3", "1", "0"}));
        QCOMPARE(events, QList<int>({3}));
        // A second reply shows that the parser keeps working after the overrun.
        deliver(p, reply("RS", {"4", "1", "0"}));
        QCOMPARE(events, QList<int>({3, 4}));
        QLoggingCategory::setFilterRules(QString());
    }

    void readUntilAndAuxBuffer()
    {
        CKiroProtocol p;
        const QByteArray bytes("ab;cd");
        // Writes straight into the ring from position 0, so the read position is still 0.
        for (char c : bytes)
            p.ring[p.ringWriteIndex++] = c;
        char dst[8] = {};
        // Returns the 2 bytes before the ";", copies them and the ";", and moves the read position
        // past it.
        QCOMPARE(p.readUntil(dst, ';'), 2);
        QCOMPARE(QByteArray(dst, 3), QByteArray("ab;"));
        QCOMPARE(p.ringReadIndex, 3);
        // Without another ";" waiting it returns 0 and the position stays.
        QCOMPARE(p.readUntil(dst, ';'), 0);
        QCOMPARE(p.ringReadIndex, 3);
        // A run longer than the destination is left where it is.
        p.ring[p.ringWriteIndex++] = ';';
        // With a limit of 2, the run "cd;" of three bytes does not fit, so nothing is read.
        QCOMPARE(p.readUntil(dst, ';', 2), 0);
        QCOMPARE(p.ringReadIndex, 3);

        // A count other than zero, to see the reset clear it.
        p.auxCount = 5;
        p.resetAuxBuffer();
        QCOMPARE(p.auxCount, 0);
        // The reset fills all 256 bytes with the character "0", not with zero bytes.
        QCOMPARE(QByteArray(p.auxBuffer, 256), QByteArray(256, '0'));
    }

    // -----------------------------------------------------------------
    // Robustness

    // Random deliveries of a stream that mixes good replies, damaged
    // replies (bytes changed, lost or doubled), runs of junk and now and then
    // more bytes than the ring holds; some deliveries are made from inside a
    // slot. The parser stays within its buffers (the sanitizers watch) and
    // its ring positions stay in range.
    void randomDeliveries()
    {
        // Debug traces off for the million deliveries.
        QLoggingCategory::setFilterRules("kelo.device.debug=false");
        // A fixed seed, so every run makes the same stream.
        std::mt19937 rng(20260607);
        // Every reply's letters, plus the unknown "ZZ".
        const char *const letters[] = {"RS", "DT", "US", "UA", "BF", "RR", "ID", "CM", "WS", "SP",
                                       "CR", "RD", "EE", "UM", "WB", "CK", "IL", "ZZ"};
        // The framing bytes that the junk runs are mostly made of.
        const char control[] = {STX, ETX, ETB};
        QByteArray source;
        // Keeps at least 8192 bytes queued. Kinds 0 to 5 are good replies, 6 to 9 damaged replies,
        // 10 to 14 short junk runs and 15 long runs of one byte.
        auto refill = [&] {
            while (source.size() < 8192) {
                const unsigned kind = rng() % 16;
                // Kinds 0 to 9 are replies, 10 in 16.
                if (kind < 10) {
                    QList<QByteArray> parts;
                    const int count = int(rng() % 8);
                    for (int i = 0; i < count; ++i) {
                        // One field in 300 may have up to 399 bytes, so some frames go past the
                        // 255-byte limit. The others have at most 11 bytes.
                        const int n = int(rng() % 300 == 0 ? rng() % 400 : rng() % 12);
                        QByteArray f;
                        for (int j = 0; j < n; ++j)
                            f.append(rng() % 4 ? char('0' + rng() % 10) : char(rng() & 0xff));
                        parts << f;
                    }
                    QByteArray r = reply(letters[rng() % (sizeof letters / sizeof *letters)], parts);
                    // Kinds 6 to 9 are damaged replies.
                    if (kind >= 6) {
                        // Damage: change, drop or double a byte.
                        const int at = int(rng() % r.size());
                        switch (rng() % 3) {
                        case 0: r[at] = char(rng() & 0xff); break;
                        case 1: r.remove(at, 1); break;
                        default: r.insert(at, r.at(at)); break;
                        }
                    }
                    source += r;
                } else if (kind < 15) {
                    // Up to 39 bytes, two in three of them framing bytes.
                    const int n = int(rng() % 40);
                    for (int j = 0; j < n; ++j)
                        source.append(rng() % 3 ? control[rng() % 3] : char(rng() & 0xff));
                } else {
                    // Up to 599 copies of one random byte.
                    source += QByteArray(int(rng() % 600), char(rng() & 0xff));
                }
            }
        };
        // Takes the next len bytes, refilling first so there are always enough.
        auto take = [&](int len) {
            refill();
            const QByteArray chunk = source.left(len);
            source.remove(0, len);
            return chunk;
        };
        // One piece in 1000 has up to 2999 bytes, more than the ring holds. The rest have at most
        // 11.
        auto chunkLength = [&]() -> int { return rng() % 1000 == 0 ? int(rng() % 3000) : int(rng() % 12); };

        CKiroProtocol p;
        // How deep the nested deliveries go.
        int depth = 0;
        long signalsSeen = 0;
        // Counts every signal. With chance 1 in 16, and never more than three deep, it also
        // delivers more bytes from inside the slot.
        auto nest = [&] {
            ++signalsSeen;
            // Three levels at most, so the nesting ends.
            if (depth < 3 && rng() % 16 == 0) {
                ++depth;
                deliver(p, take(chunkLength()));
                --depth;
            }
        };
        // Every reply signal is connected, so any of them may start a nested delivery.
        connect(&p, &CKiroProtocol::EventReceived, nest);
        connect(&p, &CKiroProtocol::EventsRead, nest);
        connect(&p, &CKiroProtocol::CommandExecuted, nest);
        connect(&p, &CKiroProtocol::SNreceived, nest);
        connect(&p, &CKiroProtocol::DateTimeRx, nest);
        connect(&p, &CKiroProtocol::BinaryFrameReceived, nest);
        connect(&p, &CKiroProtocol::UserActivityRead, nest);
        connect(&p, &CKiroProtocol::UserRead, nest);
        connect(&p, &CKiroProtocol::ServiceCommandExecuted, nest);

        // A million deliveries.
        const int deliveries = 1000000;
        for (int i = 0; i < deliveries; ++i) {
            // Every 1000 deliveries a new reply kind from 0 to 3 is chosen, so "US" replies raise
            // different signals or none.
            if (i % 1000 == 0)
                p.writeUser(nullptr, 0, "", "", "", 0, 0, int(rng() % 4));
            deliver(p, take(chunkLength()));
            // After each delivery both ring positions must be in range.
            QVERIFY(p.ringReadIndex >= 0 && p.ringReadIndex < CKiroProtocol::RingSize);
            QVERIFY(p.ringWriteIndex >= 0 && p.ringWriteIndex < CKiroProtocol::RingSize);
        }
        // Prints the count for whoever reads the output.
        qInfo() << "signals raised:" << signalsSeen;
        // At least one signal per 50 deliveries on average, so good replies keep getting through
        // the noise.
        QVERIFY(signalsSeen > deliveries / 50);
        QLoggingCategory::setFilterRules(QString());
    }

    // A stream of good replies cut at random points and started at random
    // ring positions: every reply is raised once, in order.
    void randomSplitsOfGoodReplies()
    {
        // A fixed seed, so every run makes the same stream.
        std::mt19937 rng(4242);
        CKiroProtocol p;
        QStringList seen;
        // Every reply asks for the next passage, so each passage reply has
        // its request.
        char request[50];
        // The request for the first passage.
        p.readEvent(request, sizeof request);
        // Every passage taken asks for the next one.
        connect(&p, &CKiroProtocol::EventReceived, [&](const QString &s) {
            seen << s;
            p.readEvent(request, sizeof request);
        });
        // A status reply also asks for the next passage.
        connect(&p, &CKiroProtocol::EventsRead, [&](int e, int u) {
            seen << QString("RS %1 %2").arg(e).arg(u);
            p.readEvent(request, sizeof request);
        });
        // The texts expected, in stream order.
        QStringList expected;
        QByteArray stream;
        // 20000 replies, one in three a status reply.
        for (int i = 0; i < 20000; ++i) {
            // One in three is a status reply.
            if (rng() % 3 == 0) {
                const int e = int(rng() % 1000), u = int(rng() % 1000);
                stream += reply("RS", {QByteArray::number(e), QByteArray::number(u), "0"});
                expected << QString("RS %1 %2").arg(e).arg(u);
            } else {
                const QByteArray code = QByteArray::number(int(rng() % 5000));
                const QByteArray outcome(int(rng() % 60), char('A' + rng() % 26));
                stream += reply("RR", {"12/03/26 08:15:00", code, outcome});
                // The expected text is the three fields joined by their ETBs.
                expected << QString::fromLatin1("12/03/26 08:15:00\x17" + code + "\x17" + outcome);
            }
        }
        // Pieces of 0 to 299 bytes, so empty deliveries happen too.
        int pos = 0;
        while (pos < stream.size()) {
            // The length may go past the end, and mid then returns what is left.
            const int len = int(rng() % 300);
            deliver(p, stream.mid(pos, len));
            pos += len;
        }
        // Checks the count first, so a missing reply gives a clear failure.
        QCOMPARE(seen.size(), expected.size());
        QCOMPARE(seen, expected);
    }
};

// Creates the application object and runs every test function in the order it is declared.
QTEST_MAIN(TestProtocol)
#include "tst_protocol.moc"
