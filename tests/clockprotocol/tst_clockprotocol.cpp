/*
 * Checks how AccessControlProtocol builds the set-clock, company and message frames, how it writes
 * XOR check bytes, and how it sends clock requests and puts clock replies back together. The
 * builders fill a caller's buffer and an offsets array and return how many offsets they wrote. The
 * tests compare whole frames byte by byte. The line tests use a LineRig, whose settings point the
 * protocol's serial port at a pseudo-terminal, so the test can read what was sent and write
 * replies back. The reply tests feed slot_newDataReceived a sequence of deliveries, with a request
 * before them or not, and collect the DateTimeReceived signals.
 */
#include <QtTest>

#include <QSerialPort>
#include <QSettings>

#include <cstring>
#include <memory>

#include "device/accesscontrolprotocol.h"
#include "ptypair.h"
#include "serialline.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "testsupport.h"

namespace {

// The length is given explicitly so the trailing zero byte is part of the expected request.
const QByteArray clockRequest("\x09GTIMER\x00", 8);

// Building from ints keeps zero bytes, which a string literal would end on.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

#ifdef Q_OS_UNIX
// A fresh working directory with every message box recorded, and the
// settings naming the slave side of a pseudo-terminal as the program's line.
struct LineRig
{
    // Members are built in declaration order before this body runs, so the settings are written
    // inside the fresh directory once the pseudo-terminal exists.
    LineRig()
    {
        if (line.isValid())
            storeSerialLine(line.slavePath);
    }
    TempWorkDir wd;
    MessageRecorder boxes;
    PtyPair line;
};
#endif

} // namespace

class TestClockProtocol : public QObject
{
    Q_OBJECT

private slots:
    void setClockFrame_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QByteArray>("data");
        // Year - 2000, month, day, day of week (Sunday 1), hour, minute,
        // second, zero, XOR of the bytes from the month on, zero.
        QTest::newRow("sunday") << 1 << QDate(2026, 6, 7) << QTime(23, 59, 58)
                                << bytes({0x1A, 6, 7, 1, 23, 59, 58, 0, 0x16, 0});
        // Check byte for the first row: 6 ^ 7 ^ 1 ^ 23 ^ 59 ^ 58 ^ 0 is 0x16, and 0x1A is 26, the
        // year minus 2000.
        QTest::newRow("saturday") << 0xFE << QDate(2026, 6, 6) << QTime(12, 0, 0)
                                  << bytes({0x1A, 6, 6, 7, 12, 0, 0, 0, 0x0B, 0});
        QTest::newRow("monday midnight") << 0x80 << QDate(2026, 6, 8) << QTime(0, 0, 0)
                                         << bytes({0x1A, 6, 8, 2, 0, 0, 0, 0, 0x0C, 0});
    }

    void setClockFrame()
    {
        QFETCH(int, address);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(QByteArray, data);
        AccessControlProtocol protocol;
        // Four spare bytes prefilled with 0x55 reveal any write past the frame.
        char buf[AccessControlProtocol::setClockFrameSize + 4];
        std::memset(buf, 0x55, sizeof buf);
        int offsets[2] = {-1, -1};
        QCOMPARE(protocol.buildSetClock(buf, offsets, uchar(address), date, time), 2);
        // The offsets are where the data block starts and where its check byte sits, 12 + 8 = 20.
        QCOMPARE(offsets[0], 12);
        QCOMPARE(offsets[1], 20);
        const QByteArray frame(buf, AccessControlProtocol::setClockFrameSize);
        QCOMPARE(frame.left(12), bytes({address, 0x09, 0xA3}) + "STIMER" + bytes({0, 0, 0xB7}));
        QCOMPARE(frame.mid(12), data);
        QCOMPARE(buf[AccessControlProtocol::setClockFrameSize], char(0x55)); // nothing written beyond
    }

    void companyFrame()
    {
        AccessControlProtocol protocol;
        char buf[AccessControlProtocol::companyFrameSize];
        int offsets[3] = {};
        // Three offsets come back: the start of the data block, of the text length byte and of the
        // final zero.
        QCOMPARE(protocol.buildCompanyFrame(buf, offsets, 2, "Palestra"), 3);
        QCOMPARE(QVector<int>(offsets, offsets + 3), QVector<int>({12, 15, 26}));
        // The two bytes after the header's zeros hold the length 11, the text length 8 plus 3,
        // high byte first.
        const QByteArray expected = bytes({2, 0x09, 0xAB}) + "COMPAN" + bytes({0, 0, 0xB5})
                                    + bytes({0, 0, 11, 0xAA, 8}) + "Palestra" + bytes({0x24, 0});
        QCOMPARE(QByteArray(buf, 27), expected);
    }

    // The text length travels in one byte: longer texts are cut, never
    // through the middle of a character.
    void frameTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("empty") << QString() << QByteArray();
        // Lengths count UTF-8 bytes, so "Caffè" takes six.
        QTest::newRow("accented") << QString::fromUtf8("Caffè") << QByteArray("Caff\xC3\xA8");
        QTest::newRow("longest") << QString(255, 'a') << QByteArray(255, 'a');
        QTest::newRow("too long") << QString(300, 'a') << QByteArray(255, 'a');
        // 254 bytes plus a two-byte character would pass 255, so the whole character is dropped
        // and 254 bytes remain.
        QTest::newRow("cut before a character")
            << QString(254, 'a') + QString::fromUtf8("èè") << QByteArray(254, 'a');
    }

    void frameTexts()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, sent);
        const int n = sent.size();
        AccessControlProtocol protocol;

        std::unique_ptr<char[]> company(new char[AccessControlProtocol::companyFrameSize]);
        int c[3] = {};
        protocol.buildCompanyFrame(company.get(), c, 1, text);
        QCOMPARE(c[2], 18 + n);
        // Company frames carry n + 3 big-endian in bytes 13 and 14; message frames below carry n +
        // 18 in bytes 14 and 15.
        QCOMPARE(uchar(company[13]) * 256 + uchar(company[14]), n + 3);
        QCOMPARE(uchar(company[16]), uchar(n));
        QCOMPARE(QByteArray(company.get() + 17, n), sent);
        // The zero at 18 + n ends the frame just after the check byte, whatever the text length.
        QCOMPARE(company[18 + n], '\0');

        std::unique_ptr<char[]> message(new char[AccessControlProtocol::messageFrameSize]);
        int m[4] = {};
        protocol.buildMessageFrame(message.get(), m, 1, text, "1", QDate(2026, 1, 1), QTime(0, 0),
                                   QDate(2026, 1, 2), QTime(0, 0));
        QCOMPARE(m[3], 34 + n);
        QCOMPARE(uchar(message[14]) * 256 + uchar(message[15]), n + 18);
        QCOMPARE(uchar(message[33]), uchar(n));
        QCOMPARE(QByteArray(message.get() + 34, n), sent);
    }

    void messageFrame()
    {
        AccessControlProtocol protocol;
        char buf[AccessControlProtocol::messageFrameSize];
        int offsets[4] = {};
        QCOMPARE(protocol.buildMessageFrame(buf, offsets, 3, "Ciao", "1234", QDate(2026, 6, 1), QTime(8, 30),
                                            QDate(2026, 6, 30), QTime(20, 15)),
                 4);
        // Four offsets: the data block, the length byte, the start of the text and the end of the
        // frame.
        QCOMPARE(QVector<int>(offsets, offsets + 4), QVector<int>({12, 32, 33, 38}));
        const QByteArray expected = bytes({3, 0x09, 0xAC}) + "MESSAG" + bytes({0, 0, 0xA2})
                                    + bytes({3, 0, 0, 22, 0}) + "4d2"
                                    + bytes({0, 0x1A, 6, 1, 8, 30, 0x1A, 6, 30, 20, 15, 0xAA, 0xCC, 4})
                                    + "Ciao";
        QCOMPARE(QByteArray(buf, 38), expected);
    }

    void messageNumber_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QByteArray>("field");
        // The number is parsed as decimal and written in hex: 1234 is 0x4d2; 4096 is 0x1000, of
        // which only "100" fits.
        QTest::newRow("three digits") << "1234" << QByteArray("4d2");
        QTest::newRow("first three") << "4096" << QByteArray("100");
        QTest::newRow("short") << "5" << QByteArray("5\0\0", 3);
        // A number that does not parse is sent as 0, and short results are padded with zero bytes.
        QTest::newRow("not a number") << "abc" << QByteArray("0\0\0", 3);
    }

    void messageNumber()
    {
        QFETCH(QString, number);
        QFETCH(QByteArray, field);
        AccessControlProtocol protocol;
        char buf[AccessControlProtocol::messageFrameSize];
        std::memset(buf, 0x55, sizeof buf);
        int offsets[4] = {};
        protocol.buildMessageFrame(buf, offsets, 3, "x", number, QDate(2026, 6, 1), QTime(8, 30),
                                   QDate(2026, 6, 30), QTime(20, 15));
        QCOMPARE(QByteArray(buf + 17, 3), field);
    }

    void xorCheck_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("after");
        // 'C' ^ 'D' is 0x07.
        QTest::newRow("three") << 1 << 3 << QByteArray("ABCD\x07\0G", 7);
        QTest::newRow("one") << 1 << 1 << QByteArray("AB\0\0EFG", 7);
        // With a count of zero or less, only a zero is written, at start + 1.
        QTest::newRow("zero") << 2 << 0 << QByteArray("ABC\0EFG", 7);
        QTest::newRow("negative") << 2 << -3 << QByteArray("ABC\0EFG", 7);
    }

    void xorCheck()
    {
        QFETCH(int, start);
        QFETCH(int, count);
        QFETCH(QByteArray, after);
        AccessControlProtocol protocol;
        char buf[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
        protocol.appendXorCheck(buf, start, count);
        QCOMPARE(QByteArray(buf, 7), after);
    }

#ifdef Q_OS_UNIX
    // Every request sends the address byte, then the request itself, with
    // the port switched from mark to space parity in between. The second
    // request starts from space parity and must still send its address.
    void clockRequestOverLine()
    {
        LineRig rig;
        QVERIFY(rig.line.isValid());

        AccessControlProtocol protocol;
        for (uchar address : {uchar(0x05), uchar(0xFA)}) {
            char buf[AccessControlProtocol::clockRequestLength];
            // The request is eight bytes, but the line carries nine, because the address byte goes
            // first.
            QCOMPARE(protocol.requestClock(buf, address), qint64(8));
            QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join(", ")));
            QCOMPARE(QByteArray(buf, 8), clockRequest);
            // The second request has to send its address too, even though the port is already at
            // space parity.
            QCOMPARE(rig.line.receive(9), QByteArray(1, char(address)) + clockRequest);
            QCOMPARE(protocol.port->serialPort()->parity(), QSerialPort::SpaceParity);
        }
    }

    void clockRequestWithoutLine()
    {
        TempWorkDir wd;
        MessageRecorder boxes;
        // The port named in the settings does not exist, so opening it fails.
        storeSerialLine(wd.filePath("no-such-port"));
        AccessControlProtocol protocol;
        QSignalSpy spy(&protocol, &AccessControlProtocol::DateTimeReceived);
        char buf[AccessControlProtocol::clockRequestLength];
        QCOMPARE(protocol.requestClock(buf, 1), qint64(-1));
        // One box for the failed open, not one per parity switch.
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Error"));
        // Nothing was asked, so nothing is awaited.
        QByteArray reply = bytes({'&', 26, 6, 7, 7, 23, 59, 58, 0});
        // Without a successful request, a complete reply must produce no signal.
        protocol.slot_newDataReceived(reply.data(), 4);
        protocol.slot_newDataReceived(reply.data() + 4, 5);
        QCOMPARE(spy.count(), 0);
    }

    void replyCollection_data()
    {
        const QByteArray request("<request>");
        const QByteArray reply = bytes({'&', 26, 6, 7, 7, 23, 59, 58, 0});
        const QDateTime sunday(QDate(2026, 6, 7), QTime(23, 59, 58));
        const QByteArray garbage(8, 'x');

        QTest::addColumn<QList<QByteArray>>("deliveries");
        QTest::addColumn<QList<QDateTime>>("received");
        // "<request>" stands for a requestClock call; every other entry is delivered as received
        // bytes.
        QTest::newRow("four and five") << QList<QByteArray>{request, reply.left(4), reply.mid(4)}
                                       << QList<QDateTime>{sunday};
        QTest::newRow("eight and one") << QList<QByteArray>{request, reply.left(8), reply.mid(8)}
                                       << QList<QDateTime>{sunday};
        QList<QByteArray> single{request};
        for (char c : reply)
            single << QByteArray(1, c);
        QTest::newRow("byte by byte") << single << QList<QDateTime>{sunday};
        // Zero bytes in the date count toward the reply length rather than ending it.
        QTest::newRow("zero bytes counted")
            << QList<QByteArray>{request, bytes({'&', 26, 1, 1}), bytes({5, 0, 0, 0, 0})}
            << QList<QDateTime>{QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0))};
        QTest::newRow("no request pending") << QList<QByteArray>{reply.left(4), reply.mid(4)}
                                            << QList<QDateTime>{};
        // A reply that arrives whole in one delivery is not accepted.
        QTest::newRow("whole reply in one delivery") << QList<QByteArray>{request, reply} << QList<QDateTime>{};
        // A 20-byte delivery is ignored, and the request stays pending for the real reply.
        QTest::newRow("long delivery skipped, reply still awaited")
            << QList<QByteArray>{request, QByteArray(20, '&'), reply.left(4), reply.mid(4)}
            << QList<QDateTime>{sunday};
        QTest::newRow("not a clock reply")
            << QList<QByteArray>{request, "X" + reply.mid(1, 3), reply.mid(4)} << QList<QDateTime>{};
        // Month 13 is not a date, so no signal is sent.
        QTest::newRow("not a date")
            << QList<QByteArray>{request, bytes({'&', 26, 13, 7}), reply.mid(4)} << QList<QDateTime>{};
        QTest::newRow("one reply per request")
            << QList<QByteArray>{request, reply.left(4), reply.mid(4), reply.left(4), reply.mid(4)}
            << QList<QDateTime>{sunday};
        // A new request throws away the three bytes left over from the earlier one.
        QTest::newRow("new request drops leftovers")
            << QList<QByteArray>{request, reply.left(3), request, reply.left(4), reply.mid(4)}
            << QList<QDateTime>{sunday};
        // After six 8-byte deliveries of junk and one more byte, the request is dropped, and a
        // later reply is ignored.
        QTest::newRow("buffer full gives the request up")
            << QList<QByteArray>{request, garbage, garbage, garbage, garbage, garbage, garbage, reply.left(1),
                                 reply.left(4), reply.mid(4)}
            << QList<QDateTime>{};
        QTest::newRow("next request after a full buffer")
            << QList<QByteArray>{request, garbage, garbage, garbage, garbage, garbage, garbage, garbage,
                                 request, reply.left(4), reply.mid(4)}
            << QList<QDateTime>{sunday};
    }

    void replyCollection()
    {
        QFETCH(QList<QByteArray>, deliveries);
        QFETCH(QList<QDateTime>, received);
        LineRig rig;
        QVERIFY(rig.line.isValid());

        AccessControlProtocol protocol;
        QSignalSpy spy(&protocol, &AccessControlProtocol::DateTimeReceived);
        // The delivery is copied because slot_newDataReceived takes a writable char pointer.
        for (QByteArray delivery : deliveries) {
            if (delivery == "<request>") {
                char buf[AccessControlProtocol::clockRequestLength];
                QCOMPARE(protocol.requestClock(buf, 1), qint64(8));
            } else {
                protocol.slot_newDataReceived(delivery.data(), delivery.size());
            }
        }
        QList<QDateTime> got;
        for (const QList<QVariant> &args : qAsConst(spy))
            got << args.at(0).toDateTime();
        QCOMPARE(got, received);
        // Dates must come back as local time, not UTC.
        for (const QDateTime &dt : qAsConst(got))
            QCOMPARE(dt.timeSpec(), Qt::LocalTime);
    }

    // The controller answers on the line in two pieces; the port hands them
    // on and the clock arrives.
    void replyOverLine()
    {
        LineRig rig;
        QVERIFY(rig.line.isValid());

        AccessControlProtocol protocol;
        QSignalSpy spy(&protocol, &AccessControlProtocol::DateTimeReceived);
        char buf[AccessControlProtocol::clockRequestLength];
        QCOMPARE(protocol.requestClock(buf, 7), qint64(8));
        // Reading the nine request bytes first keeps them apart from the reply.
        QCOMPARE(rig.line.receive(9).size(), 9);

        const QByteArray reply = bytes({'&', 26, 6, 7, 7, 23, 59, 58, 0});
        rig.line.write(reply.left(4));
        // Waiting until the port has read four bytes makes the two pieces arrive as separate
        // reads.
        QTRY_COMPARE(protocol.port->lastReadLength, 4);
        rig.line.write(reply.mid(4));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toDateTime(), QDateTime(QDate(2026, 6, 7), QTime(23, 59, 58)));
    }
#endif
};

QTEST_MAIN(TestClockProtocol)
#include "tst_clockprotocol.moc"
