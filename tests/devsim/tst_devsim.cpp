// The device simulator seen from the host's side of its pseudo-terminal:
// frames are written to the published link with plain POSIX calls and the
// replies are read back byte for byte.

#include <QtTest>

#ifdef Q_OS_UNIX
#include "devicesimulator.h"
#include "facilitytimezone.h"
#include "ptyclient.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>


namespace {

// Framing bytes: STX starts every request and reply, ETX ends it, and ETB closes the letters and
// each field.
const char STX = 0x02;
const char ETX = 0x03;
const char ETB = 0x17;

// Adds every byte as unsigned and keeps the low eight bits as two upper-case hex digits, padded
// with a zero. For example, the bytes of "!CR" plus ETB add up to 0xCD, which gives "CD".
QByteArray hexSum(const QByteArray &bytes)
{
    unsigned sum = 0;
    // The quint8 cast keeps bytes above 0x7F, such as Latin-1 letters, from being added as
    // negative values.
    for (char c : bytes)
        sum += quint8(c);
    // rightJustified pads a sum below 0x10 to two digits, so the frame always ends in exactly two
    // digits and then ETX.
    return QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
}

// A request frame laid out as the host sends it.
QByteArray request(const QByteArray &letters, const QList<QByteArray> &fields = {}, bool etb = true)
{
    // The request frame is STX, '!', the letters, an optional ETB, each field followed by ETB,
    // then the checksum and ETX.
    QByteArray f;
    f.append(STX).append('!').append(letters);
    // Passing etb as false leaves out the ETB after the letters, which is how the tests write the
    // "RD" request.
    if (etb)
        f.append(ETB);
    for (const QByteArray &x : fields)
        f.append(x).append(ETB);
    // mid(1) skips STX, so the checksum covers everything from '!' through the last ETB.
    f.append(hexSum(f.mid(1))).append(ETX);
    return f;
}

// A reply frame as the device must send it.
QByteArray reply(const QByteArray &letters, const QList<QByteArray> &fields = {})
{
    QByteArray f;
    // Unlike request(), a reply always has an ETB after its letters, even when it has no fields.
    f.append(STX).append('!').append(letters).append(ETB);
    for (const QByteArray &x : fields)
        f.append(x).append(ETB);
    f.append(hexSum(f.mid(1))).append(ETX);
    return f;
}

// An image chunk is the raw letters "BPF", one length byte, one CRC byte and the payload, with no
// STX, ETB, checksum or ETX. The length goes into a single char, so the payloads used here stay
// well under 256 bytes.
QByteArray chunk(const QByteArray &payload, int crc)
{
    QByteArray f("BPF");
    f.append(char(payload.size())).append(char(crc)).append(payload);
    return f;
}

// Joins time, code and outcome with ETB but adds none at the end. reply() adds the ETB that
// follows the last field.
QByteArray passageText(const QString &when, const QByteArray &code, const QByteArray &outcome)
{
    return when.toLatin1() + ETB + code + ETB + outcome;
}

} // namespace

// Each slot runs against a fresh simulator and a client already connected to its pseudo-terminal
// link, both created by init().
class TestDevsim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wireHelpers_data();
    void wireHelpers();
    void crc8_data();
    void crc8();

    void linkLifecycle();
    void checksumChecked_data();
    void checksumChecked();
    void statusCounts();
    void passageReadAndConfirm();
    void memberRecords();
    void badgeOutcome_data();
    void badgeOutcome();
    void clockSetAndRead_data();
    void clockSetAndRead();
    void clockKeepsItsHour();
    void serialNumber();
    void sameLetterReplies_data();
    void sameLetterReplies();
    void noReplyCommands();
    void imageUpload();
    void dropSilentSplit();
    void inputResync();
    void faultModesOnTheWire();
    void updateModeAndEraseModes();
    void textCommands_data();
    void textCommands();

private:
    // Waits until a whole reply has come in, which means an ETX has arrived, or until readReply's
    // default time-out. A request that gets no answer therefore costs the full wait, so tests that
    // expect silence call readFor with a short time instead.
    QByteArray ask(const QByteArray &frame)
    {
        client.write(frame);
        return client.readReply();
    }

    // The temporary directory lives as long as the test object, so every slot reuses the same
    // "ttyKelo" path, and each init() recreates the link there.
    QTemporaryDir dir;
    DeviceSimulator *sim = nullptr;
    PtyClient client;
};

void TestDevsim::init()
{
    // Turns off the simulator's debug logging so frame traces do not flood the test output.
    QLoggingCategory::setFilterRules(QStringLiteral("kelo.devsim.debug=false"));
    sim = new DeviceSimulator;
    // The simulator must publish the link before the client can open it. If publishing fails, the
    // message reports the simulator's own error.
    QVERIFY2(sim->open(dir.filePath("ttyKelo")), qPrintable(sim->errorString()));
    QVERIFY(client.open(dir.filePath("ttyKelo")));
}

void TestDevsim::cleanup()
{
    // The host end is closed before the simulator is deleted, so the next init() starts with no
    // stale descriptor open.
    client.close();
    delete sim;
    sim = nullptr;
}

void TestDevsim::wireHelpers_data()
{
    QTest::addColumn<QByteArray>("letters");
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QByteArray>("expected");
    // Worked row: '!' + 'C' + 'R' + ETB add up to 0xCD, so the frame ends in "CD" and then ETX.
    QTest::newRow("no field") << QByteArray("CR") << QList<QByteArray>()
                              << QByteArray("\x02!CR\x17" "CD\x03");
    QTest::newRow("status") << QByteArray("RS") << QList<QByteArray>{"3", "120", "0", "OK"}
                            << reply("RS", {"3", "120", "0", "OK"});
    // A byte above 0x7F must pass through replyFrame unchanged and count towards the checksum as
    // an unsigned value.
    QTest::newRow("latin-1 text") << QByteArray("ID") << QList<QByteArray>{"\xe8"}
                                  << QByteArray("\x02!ID\x17\xe8\x17") + hexSum("!ID\x17\xe8\x17") + ETX;
}

void TestDevsim::wireHelpers()
{
    QFETCH(QByteArray, letters);
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QByteArray, expected);
    // Checks the simulator's own frame builder against the test helper, so both sides of the tests
    // agree on the wire layout.
    QCOMPARE(DeviceSimulator::replyFrame(letters, fields), expected);
    // The worked request frames of the protocol carry the same checksum rule.
    QCOMPARE(request("RS"), QByteArray::fromHex("0221525317444403"));
    QCOMPARE(request("OP", {"1"}), QByteArray::fromHex("02214F5017311731 4603"));
    QCOMPARE(request("RD", {}, false), QByteArray::fromHex("02215244423703"));
}

void TestDevsim::crc8_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // With no input bytes the CRC stays at its starting value, 0.
    QTest::newRow("empty") << QByteArray() << 0x00;
    QTest::newRow("abc") << QByteArray("abc") << 0x8D;
    QTest::newRow("123456789") << QByteArray("123456789") << 0x63;
    // The published Dallas/Maxim CRC-8 gives 0x5E here.
    QTest::newRow("byte 01") << QByteArray("\x01") << 0x30;
}

void TestDevsim::crc8()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    // crc8 returns a byte-sized value; widening it to int lets it compare against the table's
    // column.
    QCOMPARE(int(DeviceSimulator::crc8(data)), crc);
}

void TestDevsim::linkLifecycle()
{
    const QString link = dir.filePath("ttyKelo");
    // The published path is a symbolic link whose target is the pseudo-terminal's slave device.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(link), sim->slavePath());

    // A second simulator on the same path replaces a stale link, never a file.
    DeviceSimulator other;
    const QString plain = dir.filePath("plain");
    {
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // An existing regular file at the path is refused with an error message and left as it is: it
    // still holds its four bytes.
    QVERIFY(!other.open(plain));
    QVERIFY(!other.errorString().isEmpty());
    QCOMPARE(QFileInfo(plain).size(), qint64(4));

    const QString stale = dir.filePath("stale");
    // The link points to a target that does not exist, which makes it stale. open() may replace
    // such a link with its own.
    QVERIFY(QFile::link(dir.filePath("nowhere"), stale));
    QVERIFY(other.open(stale));
    QCOMPARE(QFile::symLinkTarget(stale), other.slavePath());
    other.close();
    // Closing the simulator removes the link it published.
    QVERIFY(!QFileInfo(stale).isSymLink());

    // The host closing and re-opening the port keeps the line working.
    client.close();
    QVERIFY(client.open(link));
    // A freshly opened line with nothing stored answers a status request with zero counts.
    QCOMPARE(ask(request("RS")), reply("RS", {"0", "0", "0", "OK"}));

    sim->close();
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestDevsim::checksumChecked_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("good") << request("CR") << reply("CR");
    // The checksum digits are accepted in lower case too: this RS frame is answered normally.
    QTest::newRow("lower-case digits") << QByteArray::fromHex("0221525317646403")
                                       << reply("RS", {"0", "0", "0", "OK"});
    QByteArray bad = request("CR");
    // Changes the last checksum digit, which sits just before ETX. For CR, "CD" becomes "C0", and
    // the simulator answers with a "CK" reply.
    bad[bad.size() - 2] = bad.at(bad.size() - 2) == '0' ? '1' : '0';
    QTest::newRow("bad sum") << bad << reply("CK");
    // Digits that are not hex count as a checksum failure, not as an unknown command.
    QTest::newRow("digits not hex") << QByteArray("\x02!CR\x17ZZ\x03") << reply("CK");
    // A frame whose checksum is right but whose letters are unknown gets an "IL" reply.
    QTest::newRow("unknown letters") << request("ZZ") << reply("IL");
    QByteArray other = request("RS");
    other[1] = '"';
    // Replaces '!' with '"' and then recomputes the checksum over the bytes after STX, so only the
    // address is wrong. The device stays silent.
    other = other.left(other.size() - 3) + hexSum(other.mid(1, other.size() - 4)) + ETX;
    QTest::newRow("other address") << other << QByteArray();
    // A frame too short to hold letters, fields and two checksum digits gets no answer.
    QTest::newRow("too short") << QByteArray("\x02!R\x03") << QByteArray();
}

void TestDevsim::checksumChecked()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    client.write(frame);
    // When no answer is expected, wait only 150 ms so the row does not sit through readReply's
    // full time-out.
    const QByteArray got = expected.isEmpty() ? client.readFor(150) : client.readReply();
    QCOMPARE(got, expected);
    // Every row sends exactly one frame to a fresh simulator, and that frame is logged byte for
    // byte even when it is refused or ignored.
    QCOMPARE(sim->receivedFrames().size(), 1);
    QCOMPARE(sim->receivedFrames().first().raw, frame);
}

void TestDevsim::statusCounts()
{
    QCOMPARE(ask(request("RS")), reply("RS", {"0", "0", "0", "OK"}));
    // US fields are badge, name, member number, activity and message, and "1" in the reply means
    // the record was accepted.
    QCOMPARE(ask(request("US", {"111", "Anna Bianchi", "0", "1", "0"})), reply("US", {"1"}));
    QCOMPARE(ask(request("US", {"222", "Luca Neri", "1", "1", "0"})), reply("US", {"1"}));
    sim->queuePassages(3);
    // After two members and three passages, the status shows the passage count first and the
    // member count second.
    QCOMPARE(ask(request("RS")), reply("RS", {"3", "2", "0", "OK"}));
    // receivedFrames keeps the parsed form of each request: its letters, its fields (none for
    // "RS") and whether it checked out.
    const DeviceSimulator::Frame f = sim->receivedFrames().last();
    QCOMPARE(f.letters, QByteArray("RS"));
    QVERIFY(f.fields.isEmpty());
    QVERIFY(f.valid);
}

void TestDevsim::passageReadAndConfirm()
{
    const QDateTime t1(QDate(2026, 6, 7), QTime(23, 59, 58));
    // The passage text is the time as dd/MM/yyyy HH:mm:ss, then the code, then the outcome.
    sim->queuePassage("5", "INGRESSO", t1);
    // Code "-1" marks an unknown badge, stamped one second after the first passage.
    sim->queuePassage("-1", "UTENTE SCONOSCIUTO", t1.addSecs(1));

    const QByteArray first = passageText("07/06/2026 23:59:58", "5", "INGRESSO");
    QCOMPARE(ask(request("RR")), reply("RR", {first}));
    // Without a confirmation the same passage is read again.
    QCOMPARE(ask(request("RR")), reply("RR", {first}));
    // "CR" confirms the passage just read, so the next "RR" moves on to the following one.
    QCOMPARE(ask(request("CR")), reply("CR"));
    QCOMPARE(ask(request("RR")), reply("RR", {passageText("07/06/2026 23:59:59", "-1", "UTENTE SCONOSCIUTO")}));
    QCOMPARE(ask(request("CR")), reply("CR"));
    // Once both passages are confirmed, the status passage count is back to zero.
    QCOMPARE(ask(request("RS")), reply("RS", {"0", "0", "0", "OK"}));
    // Nothing stored: a read gets no answer, a confirmation changes nothing.
    client.write(request("RR"));
    QCOMPARE(client.readFor(150), QByteArray());
    QCOMPARE(ask(request("CR")), reply("CR"));

    // Passages queued within one second still get distinct times.
    sim->setClock(t1);
    // With no time given, a passage is stamped from the simulator's clock.
    sim->queuePassage("7");
    sim->queuePassage("7");
    // The second passage gets a strictly later time even though both were queued within the same
    // second of the clock.
    const auto stored = sim->passages();
    QCOMPARE(stored.size(), 2);
    QVERIFY(stored.at(1).when > stored.at(0).when);
}

void TestDevsim::memberRecords()
{
    QCOMPARE(ask(request("US", {"12345678", "Mario Rossi", "4", "35", "3"})), reply("US", {"1"}));
    QCOMPARE(sim->members().size(), 1);
    // members() is keyed by member number, the third US field, not by badge.
    DeviceSimulator::Member m = sim->members().value(4);
    QCOMPARE(m.id, QString("4"));
    QCOMPARE(m.badge, QString("12345678"));
    QCOMPARE(m.fullName, QString("Mario Rossi"));
    QCOMPARE(m.activity, 35);
    QCOMPARE(m.message, 3);

    // The host's activity update carries no badge and no name: they stay.
    QCOMPARE(ask(request("US", {"", "", "4", "0", "1"})), reply("US", {"1"}));
    m = sim->members().value(4);
    QCOMPARE(m.badge, QString("12345678"));
    QCOMPARE(m.fullName, QString("Mario Rossi"));
    QCOMPARE(m.activity, 0);
    QCOMPARE(m.message, 1);

    // A full record replaces the stored one; Latin-1 text arrives intact.
    QCOMPARE(ask(request("US", {"999", "Nicol\xe8", "4", "1", "0"})), reply("US", {"1"}));
    QCOMPARE(sim->members().value(4).fullName, QString::fromUtf8("Nicolè"));
    QCOMPARE(sim->members().value(4).badge, QString("999"));

    // A record without a member number is refused and stores nothing.
    QCOMPARE(ask(request("US", {"1", "X", "", "1", "0"})), reply("US", {"0"}));
    QCOMPARE(sim->members().size(), 1);

    // "RD" erases the member table.
    QCOMPARE(ask(request("RD", {}, false)), reply("RD"));
    QVERIFY(sim->members().isEmpty());
}

void TestDevsim::badgeOutcome_data()
{
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("outcome");
    // The code of an accepted badge is the member's number, here 3.
    QTest::newRow("active member") << "1001" << "3" << "INGRESSO";
    QTest::newRow("administrator") << "1003" << "9" << "INGRESSO";
    // The rows expect member 6, stored with activity 2, to get "NON ABILITATO", while activities 3
    // and 63 get "INGRESSO".
    QTest::newRow("disabled member") << "1002" << "6" << "NON ABILITATO";
    // A badge with leading zeros matches the member stored as "1001".
    QTest::newRow("leading zeros") << "0001001" << "3" << "INGRESSO";
    QTest::newRow("unknown badge") << "4242" << "-1" << "UTENTE SCONOSCIUTO";
}

void TestDevsim::badgeOutcome()
{
    QFETCH(QString, badge);
    QFETCH(QString, code);
    QFETCH(QString, outcome);
    // Three members with badges 1001, 1002 and 1003 and member numbers 3, 6 and 9 are stored
    // through the wire before each row runs.
    ask(request("US", {"1001", "Anna", "3", "3", "0"}));
    ask(request("US", {"1002", "Bruno", "6", "2", "0"}));
    ask(request("US", {"1003", "Capo", "9", "63", "0"}));
    // The clock is fixed at 10:00:00, so the passage is stamped within that minute.
    sim->setClock(QDateTime(QDate(2026, 6, 7), QTime(10, 0, 0)));

    // presentBadge stores the passage, so the "RR" below reads it back.
    const DeviceSimulator::Passage p = sim->presentBadge(badge);
    QCOMPARE(p.code, code);
    QCOMPARE(p.outcome, outcome);
    const QByteArray text = ask(request("RR"));
    // Only the time up to the minute is checked, because the seconds may have moved on by the time
    // of the read.
    QVERIFY(text.startsWith("\x02!RR\x17" "07/06/2026 10:00:"));
    // Code and outcome must appear as ETB-bounded fields in that order. On failure the reply text
    // is printed.
    QVERIFY2(text.contains(QByteArray(1, ETB) + code.toLatin1() + ETB + outcome.toLatin1() + ETB),
             text.constData());
}

void TestDevsim::clockSetAndRead_data()
{
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QDateTime>("expected");
    // DT fields are year, month, day, day of week, hour, minute and second. The day of week does
    // not affect the time that is set.
    QTest::newRow("plain") << QList<QByteArray>{"2026", "06", "07", "07", "23", "59", "58"}
                           << QDateTime(QDate(2026, 6, 7), QTime(23, 59, 58));
    // An older host sends second 59 plus one as "60": it rolls over.
    QTest::newRow("second 60") << QList<QByteArray>{"2026", "06", "07", "07", "23", "59", "60"}
                               << QDateTime(QDate(2026, 6, 8), QTime(0, 0, 0));
    // 30 February is not a valid date, so the clock keeps running from where it was.
    QTest::newRow("no date") << QList<QByteArray>{"2026", "02", "30", "01", "10", "00", "00"}
                             << QDateTime();
}

void TestDevsim::clockSetAndRead()
{
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QDateTime, expected);
    // An invalid date must leave the clock near this reading, which is why the time is taken
    // before the request.
    const QDateTime before = sim->clock();
    const QByteArray got = ask(request("DT", fields));
    const QDateTime target = expected.isValid() ? expected : before;
    // Two seconds of tolerance cover the time the clock runs on during the exchange.
    QVERIFY(qAbs(sim->clock().secsTo(target)) <= 2);

    // The reply carries year, month, day, day of week, hour, minute, second.
    const QList<QByteArray> parts = got.mid(5).split(ETB);
    QVERIFY2(parts.size() == 8, got.constData());
    const QDateTime said(QDate(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()),
                         QTime(parts[4].toInt(), parts[5].toInt(), parts[6].toInt()));
    QVERIFY(qAbs(said.secsTo(target)) <= 2);
    // The day-of-week field must match the reported date, counted as Qt counts it, with Monday as
    // 1.
    QCOMPARE(parts[3].toInt(), said.date().dayOfWeek());
    // The month is sent with two digits, so June reads "06".
    QCOMPARE(parts[1].size(), 2);

    // Six empty fields read the clock, which keeps running from the time set.
    const QByteArray read = ask(request("DT", {"", "", "", "", "", ""}));
    // Only the leading year field is checked, because the running clock may have moved on by a few
    // seconds.
    QVERIFY(read.startsWith("\x02!DT\x17" + QByteArray::number(target.date().year()) + ETB));
}

// A clock that does not change hour runs from 01:59 into 02:00 on the day
// the facility's local time skips that hour, and stamps its passages so.
void TestDevsim::clockKeepsItsHour()
{
    QString shown;
    DeviceSimulator::Passage p;
    {
        // The clock reading and the passage are both taken inside this block, while the
        // FacilityTimeZone object exists.
        const FacilityTimeZone facility;
        sim->setClockKeepsHour(true);
        // The clock is set one second before 02:00, and the 1.5 s wait lets it cross that point.
        sim->setClock(QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59), Qt::UTC));
        QTest::qWait(1500);
        shown = sim->clock().toString("yyyy-MM-dd HH:mm");
        // The passage is stamped from the clock, so its text must show the same 02:00 hour.
        p = sim->queuePassage("5", "INGRESSO");
    }
    QCOMPARE(shown, QString("2026-03-29 02:00"));
    QVERIFY2(DeviceSimulator::eventText(p).startsWith("29/03/2026 02:00:0"), DeviceSimulator::eventText(p).constData());
}

void TestDevsim::serialNumber()
{
    sim->setSerialNumber("KL0042");
    // An empty ID field reads the serial number.
    QCOMPARE(ask(request("ID", {""})), reply("ID", {"KL0042"}));
    // A non-empty ID field sets the serial number, and the reply echoes the new value.
    QCOMPARE(ask(request("ID", {"SN-77"})), reply("ID", {"SN-77"}));
    QCOMPARE(sim->serialNumber(), QString("SN-77"));
    QCOMPARE(ask(request("ID", {""})), reply("ID", {"SN-77"}));
}

void TestDevsim::sameLetterReplies_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("letters");
    // Each row expects a reply that holds only its letters, and the checks below confirm what the
    // command stored.
    QTest::newRow("UM") << request("UM", {"2", "Benvenuto"}) << QByteArray("UM");
    QTest::newRow("CM") << request("CM", {"Palestra Sole"}) << QByteArray("CM");
    // The first WS field picks the band, and the other fourteen times are stored for it in order.
    QTest::newRow("WS") << request("WS", {"1", "08:00", "08:00", "08:00", "08:00", "08:00", "08:00",
                                          "08:00", "20:00", "20:00", "20:00", "20:00", "20:00",
                                          "20:00", "20:00"})
                        << QByteArray("WS");
    QTest::newRow("UP") << request("UP", {"1"}) << QByteArray("UP");
    QTest::newRow("RD") << request("RD", {}, false) << QByteArray("RD");
    QTest::newRow("EE") << request("EE") << QByteArray("EE");
}

void TestDevsim::sameLetterReplies()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, letters);
    // One member and one queued passage are in place first, so the erase rows can show which of
    // the two each command clears.
    ask(request("US", {"1", "A", "0", "1", "0"}));
    sim->queuePassages(1);
    QCOMPARE(ask(frame), reply(letters));

    if (letters == "UM")
        QCOMPARE(sim->messages().value(2), QString("Benvenuto"));
    if (letters == "CM")
        QCOMPARE(sim->company(), QString("Palestra Sole"));
    if (letters == "WS") {
        QCOMPARE(sim->timeBands().value(1).size(), 14);
        QCOMPARE(sim->timeBands().value(1).last(), QString("20:00"));
    }
    if (letters == "UP") {
        // "UP" with "1" enters update mode, and "0" leaves it, each answered with bare letters.
        QVERIFY(sim->updateMode());
        QCOMPARE(ask(request("UP", {"0"})), reply("UP"));
        QVERIFY(!sim->updateMode());
    }
    if (letters == "RD") {
        // "RD" clears members but keeps passages.
        QVERIFY(sim->members().isEmpty());
        QCOMPARE(sim->passages().size(), 1);
    }
    if (letters == "EE") {
        // "EE" clears both members and passages.
        QVERIFY(sim->members().isEmpty());
        QVERIFY(sim->passages().isEmpty());
    }
}

void TestDevsim::noReplyCommands()
{
    // "OP" gets no reply, so only a short read is spent waiting.
    client.write(request("OP", {"1"}));
    QCOMPARE(client.readFor(150), QByteArray());
    // The opening is stored as a passage by command.
    QCOMPARE(sim->passages().size(), 1);
    // The opening is stored with code "-2".
    QCOMPARE(sim->passages().first().code, QString("-2"));

    // Update mode is turned on first so the check below can show that "RE" turns it off.
    ask(request("UP", {"1"}));
    client.write(request("RE"));
    QCOMPARE(client.readFor(150), QByteArray());
    // "RE" is not answered, counts one reset and leaves update mode.
    QCOMPARE(sim->resetCount(), 1);
    QVERIFY(!sim->updateMode());
}

void TestDevsim::imageUpload()
{
    QByteArray image;
    for (int i = 0; i < 100; ++i)
        image.append(char(i * 7 + 3));   // holds STX, ETX and ETB bytes too
    // "WB" announces the image name and its byte size before any chunk is sent.
    QCOMPARE(ask(request("WB", {"logo.raw", "100"})), reply("WB"));
    QCOMPARE(sim->imageName(), QString("logo.raw"));
    QCOMPARE(sim->imageSize(), qint64(100));

    // The image is sent in two chunks, of 58 and 42 bytes.
    const QByteArray a = image.left(58), b = image.mid(58);
    // "G" plus the number of bytes stored so far is the reply to a good chunk.
    QCOMPARE(ask(chunk(a, DeviceSimulator::crc8(a))), reply("BF", {"G", "58"}));
    // A damaged chunk is refused with the offset stored so far.
    QCOMPARE(ask(chunk(b, DeviceSimulator::crc8(b) ^ 0x01)), reply("BF", {"E", "58"}));
    QCOMPARE(ask(chunk(b, DeviceSimulator::crc8(b))), reply("BF", {"G", "100"}));
    QCOMPARE(sim->imageData(), image);
    // Nothing beyond the announced size is taken.
    QCOMPARE(ask(chunk("x", DeviceSimulator::crc8("x"))), reply("BF", {"E", "100"}));
    QCOMPARE(sim->imageData(), image);

    // Index 2 is the damaged chunk, after "WB" at 0 and the first chunk at 1. Its payload is
    // logged, and it is marked not valid because its CRC failed.
    const DeviceSimulator::Frame f = sim->receivedFrames().at(2);
    QCOMPARE(f.letters, QByteArray("BPF"));
    QCOMPARE(f.payload, b);
    QVERIFY(!f.valid);

    // An empty image is one chunk without payload: 42 50 46 00 00.
    QCOMPARE(ask(request("WB", {"empty.raw", "0"})), reply("WB"));
    // A chunk with length 0 and CRC 0 completes an empty transfer at offset 0. This matches crc8
    // of empty input, which is 0.
    QCOMPARE(ask(QByteArray::fromHex("4250460000")), reply("BF", {"G", "0"}));
    QVERIFY(sim->imageData().isEmpty());

    // A chunk outside a transfer is refused.
    ask(request("RE"));
    // After a reset no transfer is active, so a chunk gets "E" with offset 0.
    QCOMPARE(ask(chunk(a, DeviceSimulator::crc8(a))), reply("BF", {"E", "0"}));
}

void TestDevsim::dropSilentSplit()
{
    const QByteArray rs = reply("RS", {"0", "0", "0", "OK"});

    // The next two replies are swallowed, and the third request is answered.
    sim->dropReplies(2);
    client.write(request("RS"));
    QCOMPARE(client.readFor(150), QByteArray());
    client.write(request("RS"));
    QCOMPARE(client.readFor(150), QByteArray());
    QCOMPARE(ask(request("RS")), rs);

    // Silent: frames are seen and logged but neither acted on nor answered.
    sim->setSilent(true);
    client.write(request("US", {"1", "A", "0", "1", "0"}));
    QCOMPARE(client.readFor(150), QByteArray());
    QCOMPARE(sim->receivedFrames().last().letters, QByteArray("US"));
    QVERIFY(sim->members().isEmpty());
    sim->setSilent(false);
    QCOMPARE(ask(request("RS")), rs);

    // Split: one reply in several writes, the bytes unchanged and in order.
    sim->setSplitReplies(3);
    client.write(request("RS"));
    QCOMPARE(client.readReply(), rs);
    // With replies split into three writes, the client needs at least two reads to collect the
    // whole reply.
    QVERIFY2(client.reads >= 2, qPrintable(QString::number(client.reads)));
    // Two requests at once: both replies arrive whole and in order.
    client.write(request("CR") + request("RS"));
    // The two reply reads are joined, so the check holds however the bytes fall across the two
    // calls.
    QByteArray both = client.readReply();
    both += client.readReply();
    QCOMPARE(both, reply("CR") + rs);
    sim->setSplitReplies(1);

    // Lost on the line: a request of the letters named is never heard; the
    // others are answered.
    sim->loseRequests(1, {"US"});
    client.write(request("US", {"1", "A", "0", "1", "0"}));
    QCOMPARE(client.readFor(150), QByteArray());
    QVERIFY(sim->members().isEmpty());
    QCOMPARE(ask(request("RS")), rs);

    // Echo: every member answer comes again, the set delay after it.
    sim->repeatMemberAnswersAfter(200);
    client.write(request("US", {"1", "A", "0", "1", "0"}));
    const QByteArray us = reply("US", {"1"});
    QCOMPARE(client.readReply(), us);
    QCOMPARE(client.readFor(100), QByteArray());
    QCOMPARE(client.readFor(400), us);
    sim->repeatMemberAnswersAfter(0);
}

void TestDevsim::inputResync()
{
    const QByteArray rs = reply("RS", {"0", "0", "0", "OK"});
    // Garbage and a broken frame start before a good frame.
    client.write(QByteArray("xyz\x02!R") + request("RS"));
    QCOMPARE(client.readReply(), rs);

    // A frame spread over three writes.
    const QByteArray f = request("RS");
    client.write(f.left(3));
    // Nothing is answered until the last piece brings the ETX.
    QCOMPARE(client.readFor(50), QByteArray());
    client.write(f.mid(3, 3));
    QCOMPARE(client.readFor(50), QByteArray());
    client.write(f.mid(6));
    QCOMPARE(client.readReply(), rs);

    // An incomplete frame is dropped after its time-out; the next one counts.
    client.write(QByteArray("\x02!RS\x17"));
    client.readFor(50);
    // discardPartialInput drops the half frame held in the buffer without waiting for the
    // time-out, so the "CR" that follows is read on its own.
    sim->discardPartialInput();
    QCOMPARE(ask(request("CR")), reply("CR"));

    // A run of bytes with no end is dropped, and the line recovers.
    client.write(QByteArray(1, STX) + QByteArray(300, 'A'));
    client.readFor(50);
    QCOMPARE(ask(request("RS")), rs);
}

// A device locked in update mode answers no poll, and everything else; an
// erase done at once whose answer comes late, or never.
void TestDevsim::updateModeAndEraseModes()
{
    sim->queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
    // The passage is queued before this call, so the first status shows one passage.
    sim->setPollsUnansweredInUpdateMode(true);
    QCOMPARE(ask(request("RS")), reply("RS", {"1", "0", "0", "OK"}));
    QCOMPARE(ask(request("UP", {"1"})), reply("UP"));
    // Each of the poll commands "RS", "RR" and "CR" gets no answer in update mode. A 300 ms read
    // shows this for each one.
    for (const QByteArray &letters : {QByteArray("RS"), QByteArray("RR"), QByteArray("CR")}) {
        client.write(request(letters));
        QCOMPARE(client.readFor(300), QByteArray());
    }
    // The unanswered "CR" was not carried out: the passage is still stored.
    QCOMPARE(sim->passages().size(), 1);
    // Commands other than polls are still answered in update mode. With no serial set, "ID" reads
    // "KL0001".
    QCOMPARE(ask(request("ID", {""})), reply("ID", {"KL0001"}));
    QCOMPARE(ask(request("US", {"77", "Anna", "3", "1", "0"})), reply("US", {"1"}));
    QCOMPARE(ask(request("UP", {"0"})), reply("UP"));
    // Once update mode is left, polls are answered again, and the member stored meanwhile is
    // counted.
    QCOMPARE(ask(request("RS")), reply("RS", {"1", "1", "0", "OK"}));

    // The erase happens at once but its answer is held for 1500 ms. Nothing comes in the first
    // 1000 ms, yet the members are already gone.
    sim->setEraseAnswerDelay(1500);
    client.write(request("RD", {}, false));
    QCOMPARE(client.readFor(1000), QByteArray());
    QVERIFY(sim->members().isEmpty());
    QCOMPARE(client.readFor(1500), reply("RD"));
    sim->setEraseAnswerDelay(0);
    // The next erase answer is lost. A member is stored again so the erase has something to clear,
    // and the following "RD" is answered normally.
    sim->loseEraseAnswers(1);
    ask(request("US", {"77", "Anna", "3", "1", "0"}));
    client.write(request("RD", {}, false));
    QCOMPARE(client.readFor(500), QByteArray());
    QVERIFY(sim->members().isEmpty());
    QCOMPARE(ask(request("RD", {}, false)), reply("RD"));
}

void TestDevsim::faultModesOnTheWire()
{
    const QByteArray rs = reply("RS", {"1", "0", "0", "OK"});
    sim->queuePassage("5", "INGRESSO", QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
    const QByteArray rr = reply("RR", {"02/03/2026 09:00:00\x17" "5\x17" "INGRESSO"});

    // A damaged answer: one digit changed, the checksum that of the true one.
    sim->corruptEventReplies(1);
    client.write(request("RR"));
    const QByteArray damaged = client.readFor(300);
    QCOMPARE(damaged.size(), rr.size());
    int changed = 0;
    for (int i = 0; i < rr.size(); ++i)
        changed += damaged.at(i) != rr.at(i);
    QCOMPARE(changed, 1);
    // The last three bytes, the checksum digits and ETX, match the undamaged reply.
    QCOMPARE(damaged.right(3), rr.right(3));
    QCOMPARE(ask(request("RR")), rr);

    // A late copy of the answer ahead of the second reply after it.
    sim->setLateReplay(2);
    QCOMPARE(ask(request("RR")), rr);
    client.write(request("RS"));
    QCOMPARE(client.readFor(300), rs);
    client.write(request("RS"));
    QCOMPARE(client.readFor(300), rr + rs);
    client.write(request("RS"));
    QCOMPARE(client.readFor(300), rs);
    sim->setLateReplay(0);

    // Noise before the next reply only.
    sim->setJunkBeforeReplies(1);
    client.write(request("RS"));
    const QByteArray noisy = client.readFor(300);
    QVERIFY(noisy.size() > rs.size());
    QVERIFY(noisy.endsWith(rs));
    QVERIFY(noisy.left(noisy.size() - rs.size()).contains(STX));
    QCOMPARE(ask(request("RS")), rs);

    // The same byte damaged the same way in each of the next two answers.
    sim->garbleEventReplies(2);
    const QByteArray garbled = ask(request("RR"));
    QCOMPARE(garbled, QByteArray(rr).replace("\x17" "5\x17", "\x17" "6\x17"));
    QCOMPARE(ask(request("RR")), garbled);
    QCOMPARE(ask(request("RR")), rr);

    // A device that sums differently: every checksum one off.
    sim->setChecksumSkew(1);
    const QByteArray skewed = ask(request("RS"));
    QCOMPARE(skewed.left(skewed.size() - 3), rs.left(rs.size() - 3));
    QVERIFY(skewed.mid(skewed.size() - 3, 2) != rs.mid(rs.size() - 3, 2));
    sim->setChecksumSkew(0);
    QCOMPARE(ask(request("RS")), rs);

    // A device whose checksum is the two's complement of the byte sum.
    sim->setComplementSums(true);
    const QByteArray twos = ask(request("RS"));
    QCOMPARE(twos.left(twos.size() - 3), rs.left(rs.size() - 3));
    // Sums the bytes from '!' up to, but not including, the checksum digits. For this status reply
    // the sum is 0x264, so the plain checksum is "64" and the complement is 0x100 - 0x64 = "9C".
    unsigned sum = 0;
    for (int i = 1; i < rs.size() - 3; ++i)
        sum += quint8(rs.at(i));
    QCOMPARE(twos.mid(twos.size() - 3, 2),
             QByteArray::number((0x100 - (sum & 0xFF)) & 0xFF, 16).toUpper().rightJustified(2, '0'));
    sim->setComplementSums(false);
    QCOMPARE(ask(request("RS")), rs);

    // Two late copies of the answer ahead of the next reply.
    sim->setLateReplay(1, 2);
    QCOMPARE(ask(request("RR")), rr);
    client.write(request("RS"));
    QCOMPARE(client.readFor(300), rr + rr + rs);
    sim->setLateReplay(0);

    // A burst of noise in front of the next reply only, without a frame end.
    sim->setJunkBurst(3000);
    client.write(request("RS"));
    const QByteArray burst = client.readFor(500);
    QCOMPARE(burst.size(), 3000 + rs.size());
    QVERIFY(burst.endsWith(rs));
    QVERIFY(!burst.left(3000).contains(ETX));
    QCOMPARE(ask(request("RS")), rs);

    // The first replies of any kind damaged the same way, each with the
    // checksum of the true reply: a status reply with its checksum digits
    // changed, a passage answer as garble damages it.
    sim->damageReplies(3);
    const QByteArray spoiled = ask(request("RS"));
    QCOMPARE(spoiled.left(spoiled.size() - 3), rs.left(rs.size() - 3));
    QVERIFY(spoiled.mid(spoiled.size() - 3, 2) != rs.mid(rs.size() - 3, 2));
    QCOMPARE(ask(request("RS")), spoiled);
    QCOMPARE(ask(request("RR")), garbled);
    QCOMPARE(ask(request("RS")), rs);

    // A confirmation lost on the line: not answered, the passage stays.
    sim->loseConfirmations(1);
    client.write(request("CR"));
    QCOMPARE(client.readFor(300), QByteArray());
    QCOMPARE(sim->passages().size(), 1);
    // A copy of a passage ahead of the next passage answer only.
    sim->sendCopyBeforeNextAnswer(sim->passages().first());
    QCOMPARE(ask(request("RS")), rs);
    QCOMPARE(ask(request("RR")), rr + rr);
    QCOMPARE(ask(request("RR")), rr);
    // The read pointer goes back: the confirmed passage is given again.
    QCOMPARE(ask(request("CR")), reply("CR", {}));
    QVERIFY(sim->passages().isEmpty());
    // Rewinding by one brings back the passage that was just confirmed, and "RR" reads it again.
    sim->rewindReadPointer(1);
    QCOMPARE(sim->passages().size(), 1);
    QCOMPARE(ask(request("RR")), rr);

    // A stopped clock stamps every passage alike; a jump is taken as it is.
    sim->setStuckClock(QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
    sim->queuePassage("6");
    sim->queuePassage("6");
    QCOMPARE(sim->passages().at(1).when, QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
    QCOMPARE(sim->passages().at(2).when, QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
    sim->setStuckClock(QDateTime());
    sim->setClock(QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0)));
    // Moving the clock back an hour from 10:00 stamps the next passage near 09:00.
    sim->jumpClock(-3600);
    const DeviceSimulator::Passage back = sim->queuePassage("6");
    QVERIFY(qAbs(back.when.secsTo(QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)))) <= 2);
    // Confirms passages until only one is left, so the line tests below start from a known count.
    while (sim->passages().size() > 1)
        ask(request("CR"));

    // The line goes away and comes back at the same path; the passage stays.
    const QString path = dir.filePath("ttyKelo");
    client.close();
    // With 0 the line stays away until restoreLine. The link is removed and the simulator reports
    // itself closed.
    sim->vanishLine(0);
    QVERIFY(sim->lineVanished());
    QVERIFY(!sim->isOpen());
    QVERIFY(!QFileInfo::exists(path));
    sim->restoreLine();
    QVERIFY(!sim->lineVanished());
    QVERIFY(sim->isOpen());
    QCOMPARE(sim->linkPath(), path);
    QVERIFY(client.open(path));
    QCOMPARE(ask(request("RS")), rs);
    // Back by itself after the time given.
    client.close();
    // With a non-zero value the line comes back by itself. QTRY polls for up to 5 s while running
    // the event loop.
    sim->vanishLine(1);
    QVERIFY(!sim->isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(sim->isOpen(), 5000);
    QVERIFY(client.open(path));
    QCOMPARE(ask(request("RS")), rs);
}

void TestDevsim::textCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("passages");
    QTest::newRow("badge") << "badge 1001" << true << 1;
    QTest::newRow("passage") << "passage 5 NON ABILITATO" << true << 1;
    QTest::newRow("passages") << "passages 4" << true << 4;
    QTest::newRow("passages bad") << "passages x" << false << 0;
    QTest::newRow("demo") << "demo 20" << true << 0;
    QTest::newRow("member") << "member 3 1001 1 Anna Bianchi" << true << 0;
    QTest::newRow("member bad") << "member x 1 1" << false << 0;
    QTest::newRow("silent") << "silent on" << true << 0;
    QTest::newRow("silent bad") << "silent maybe" << false << 0;
    QTest::newRow("drop") << "drop 2" << true << 0;
    QTest::newRow("split") << "split 4" << true << 0;
    QTest::newRow("split bad") << "split 0" << false << 0;
    QTest::newRow("clock") << "clock 2026-06-07T23:59:58" << true << 0;
    QTest::newRow("clock bad") << "clock yesterday" << false << 0;
    QTest::newRow("junk") << "junk 2" << true << 0;
    QTest::newRow("junk on") << "junk on" << true << 0;
    QTest::newRow("junk bad") << "junk x" << false << 0;
    QTest::newRow("replay") << "replay 2" << true << 0;
    QTest::newRow("replay bad") << "replay -1" << false << 0;
    QTest::newRow("corrupt") << "corrupt 3" << true << 0;
    QTest::newRow("replay copies") << "replay 3 2" << true << 0;
    QTest::newRow("replay copies bad") << "replay 3 0" << false << 0;
    QTest::newRow("garble") << "garble 2" << true << 0;
    QTest::newRow("garble bad") << "garble x" << false << 0;
    QTest::newRow("damage") << "damage 4" << true << 0;
    QTest::newRow("damage bad") << "damage x" << false << 0;
    QTest::newRow("rewind") << "rewind 3" << true << 0;
    QTest::newRow("rewind bad") << "rewind -1" << false << 0;
    QTest::newRow("deaf") << "deaf 2" << true << 0;
    QTest::newRow("deaf bad") << "deaf x" << false << 0;
    QTest::newRow("skew") << "skew 1" << true << 0;
    QTest::newRow("skew bad") << "skew x" << false << 0;
    QTest::newRow("twos on") << "twos on" << true << 0;
    QTest::newRow("twos off") << "twos off" << true << 0;
    QTest::newRow("twos bad") << "twos maybe" << false << 0;
    QTest::newRow("keephour on") << "keephour on" << true << 0;
    QTest::newRow("keephour bad") << "keephour" << false << 0;
    QTest::newRow("burst") << "burst 3000" << true << 0;
    QTest::newRow("burst bad") << "burst -5" << false << 0;
    QTest::newRow("jump") << "jump -3600" << true << 0;
    QTest::newRow("jump bad") << "jump x" << false << 0;
    QTest::newRow("stuck") << "stuck 2026-03-02T09:00:00" << true << 0;
    QTest::newRow("stuck off") << "stuck off" << true << 0;
    QTest::newRow("stuck bad") << "stuck later" << false << 0;
    QTest::newRow("vanish") << "vanish 0" << true << 0;
    QTest::newRow("vanish bad") << "vanish x" << false << 0;
    QTest::newRow("back") << "back" << true << 0;
    QTest::newRow("echo") << "echo 300" << true << 0;
    QTest::newRow("echo bad") << "echo x" << false << 0;
    QTest::newRow("lose") << "lose 2 US" << true << 0;
    QTest::newRow("lose bad") << "lose x" << false << 0;
    QTest::newRow("updatedeaf") << "updatedeaf on" << true << 0;
    QTest::newRow("updatedeaf bad") << "updatedeaf" << false << 0;
    QTest::newRow("erasedelay") << "erasedelay 6000" << true << 0;
    QTest::newRow("erasedelay bad") << "erasedelay x" << false << 0;
    QTest::newRow("eraselost") << "eraselost 2" << true << 0;
    QTest::newRow("eraselost bad") << "eraselost -1" << false << 0;
    QTest::newRow("unknown") << "fly" << false << 0;
}

void TestDevsim::textCommands()
{
    QFETCH(QString, command);
    QFETCH(bool, ok);
    QFETCH(int, passages);
    // understood starts as the opposite of the expected result, so the comparison shows that
    // execute set it.
    bool understood = !ok;
    const QString answer = sim->execute(command, &understood);
    QCOMPARE(understood, ok);
    // Every command gets a text answer, whether or not it was understood.
    QVERIFY(!answer.isEmpty());
    QCOMPARE(sim->passages().size(), passages);

    if (command == "passage 5 NON ABILITATO")
        QCOMPARE(sim->passages().first().outcome, QString("NON ABILITATO"));
    if (command.startsWith("demo")) {
        QVERIFY(sim->demoRunning());
        // One demo tick adds exactly one passage.
        sim->demoTick();
        QCOMPARE(sim->passages().size(), 1);
    }
    if (ok && command.startsWith("member ")) {
        QCOMPARE(sim->members().value(3).fullName, QString("Anna Bianchi"));
        // The member added by text command is matched by badge like one stored over the wire.
        QCOMPARE(sim->presentBadge("1001").code, QString("3"));
    }
    if (command == "silent on")
        QVERIFY(sim->isSilent());
    if (command == "twos on")
        QVERIFY(sim->complementingSums());
    if (command == "keephour on")
        QVERIFY(sim->clockKeepsHour());
    if (command == "drop 2")
        QCOMPARE(sim->pendingDrops(), 2);
    if (command == "split 4")
        QCOMPARE(sim->splitReplies(), 4);
    if (command == "echo 300")
        QCOMPARE(sim->memberAnswerRepeatDelay(), 300);
    if (command == "updatedeaf on")
        QVERIFY(sim->pollsUnansweredInUpdateMode());
    if (command == "erasedelay 6000")
        QCOMPARE(sim->eraseAnswerDelay(), 6000);
    if (command == "eraselost 2")
        QCOMPARE(sim->pendingLostEraseAnswers(), 2);
    if (command == "lose 2 US")
        QCOMPARE(sim->pendingLostRequests(), 2);
    if (command == "junk 2")
        QCOMPARE(sim->junkBeforeReplies(), 2);
    // "junk on" is stored as -1, not as a count.
    if (command == "junk on")
        QCOMPARE(sim->junkBeforeReplies(), -1);
    if (command == "replay 2")
        QCOMPARE(sim->lateReplay(), 2);
    if (command == "corrupt 3")
        QCOMPARE(sim->pendingCorruptions(), 3);
    if (command == "vanish 0") {
        QVERIFY(sim->lineVanished());
        QVERIFY(!sim->isOpen());
        // "back" restores a vanished line and answers "line back".
        QCOMPARE(sim->execute("back", &understood), QString("line back"));
        QVERIFY(understood);
        QVERIFY(sim->isOpen());
    }
    if (command == "back")
        QVERIFY(sim->isOpen());
    if (!ok)
        QVERIFY(!DeviceSimulator::helpText().isEmpty());
    // Every accepted command word except "passage" must be listed in the help text followed by a
    // space.
    if (ok && command.split(' ').first() != "passage")
        QVERIFY2(DeviceSimulator::helpText().contains(command.split(' ').first() + " "),
                 qPrintable(command));
    if (command.startsWith("clock 2026"))
        QVERIFY(qAbs(sim->clock().secsTo(QDateTime(QDate(2026, 6, 7), QTime(23, 59, 58)))) <= 2);
}

// The client's read loop calls QCoreApplication::processEvents, so the test runs under a core
// application without a GUI.
QTEST_GUILESS_MAIN(TestDevsim)
#include "tst_devsim.moc"

#else
// The simulator needs POSIX pseudo-terminals.
class TestDevsim : public QObject
{
    Q_OBJECT
private slots:
    // Without POSIX pseudo-terminals the single slot skips, so the test reports as skipped, not
    // failed.
    void unavailable() { QSKIP("no pseudo-terminals on this platform"); }
};
QTEST_GUILESS_MAIN(TestDevsim)
#include "tst_devsim.moc"
#endif
