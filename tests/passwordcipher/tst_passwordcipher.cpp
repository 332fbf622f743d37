/*
 * Checks PasswordCipher from outside: whatever it encrypts comes back unchanged through every
 * overload, and the bytes it writes follow a layout the tests rebuild by hand. In that layout byte
 * 0 is the version (3) and byte 1 holds flags (0x01 compressed, 0x02 checksum, 0x04 hash, as the
 * data rows show). The rest is one block made of a random byte, the integrity field and the
 * payload, chained so that each cipher byte also depends on the one before it. x25 and encipher
 * are independent reference code used to build and read that block. Each test makes its own
 * PasswordCipher and reads lastError right after the call it is about.
 */
#include <QtTest>

#include "store/passwordcipher.h"

namespace {

// CRC-16 of ISO 3309 (X.25), written out bit by bit so that the cipher's
// integrity field is checked against the format and not against itself.
quint16 x25(const QByteArray &data)
{
    // Starts at 0xffff and consumes each byte low bit first, which is why the polynomial appears
    // in its bit-reversed form 0x8408.
    quint16 crc = 0xffff;
    for (char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
    }
    // The final complement means an empty input gives ~0xffff = 0x0000.
    return quint16(~crc);
}

// Reference encryption: clear byte i is XORed with key byte i % 8, counted from the least
// significant end, and with the previous cipher byte (0 for the first). With key
// 0x0102030405060708, byte 0 uses 0x08, byte 7 uses 0x01 and byte 8 wraps back to 0x08.
QByteArray encipher(const QByteArray &clear, quint64 key)
{
    QByteArray out = clear;
    char previous = 0;
    for (int i = 0; i < out.size(); ++i) {
        out[i] = char(out[i] ^ char((key >> (8 * (i % 8))) & 0xff) ^ previous);
        // The chain carries the cipher byte just written, not the clear byte, so a reader can XOR
        // with the received byte before the current one.
        previous = out[i];
    }
    return out;
}

} // namespace

class TestPasswordCipher : public QObject
{
    Q_OBJECT
private slots:
    // The cases cover the empty string, a single byte, multi-byte UTF-8 and a text long enough to
    // be compressible.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("one character") << QStringLiteral("a");
        QTest::newRow("password") << QStringLiteral("Segreto2024!");
        QTest::newRow("non-ASCII") << QStringLiteral("città è più àèìòù €");
        QTest::newRow("long repetitive") << QString(200, QLatin1Char('x'));
        QTest::newRow("apostrophe") << QStringLiteral("dell'Orto");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        PasswordCipher writer(AdminPasswordKey);
        const QString cipher = writer.encryptToString(text);
        QCOMPARE(writer.lastError, PasswordCipher::ErrorNoError);
        QVERIFY(!cipher.isEmpty());
        QVERIFY(cipher != text || text.isEmpty());

        // A second object with the same key decrypts, so the writer keeps nothing between calls
        // that the reader needs.
        PasswordCipher reader(AdminPasswordKey);
        QCOMPARE(reader.decryptToString(cipher), text);
        QCOMPARE(reader.lastError, PasswordCipher::ErrorNoError);
        // the byte overloads agree with the text ones
        QCOMPARE(reader.decryptToString(QByteArray::fromBase64(cipher.toLatin1())), text);
        // Bytes in, bytes out: the UTF-8 of the text must survive both the raw cipher and the
        // base64 string form.
        QCOMPARE(reader.decryptToByteArray(writer.encryptToByteArray(text.toUtf8())), text.toUtf8());
        QCOMPARE(reader.decryptToByteArray(writer.encryptToString(text.toUtf8())), text.toUtf8());
    }

    void twoEncryptionsDiffer()
    {
        PasswordCipher c(AdminPasswordKey);
        // Fifty pairs of encryptions of the same word: each pair must differ, yet both halves
        // still decrypt.
        for (int i = 0; i < 50; ++i) {
            const QString a = c.encryptToString(QStringLiteral("admin"));
            const QString b = c.encryptToString(QStringLiteral("admin"));
            QVERIFY(a != b);
            QCOMPARE(c.decryptToString(a), QStringLiteral("admin"));
            QCOMPARE(c.decryptToString(b), QStringLiteral("admin"));
        }
    }

    void compressionFlags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("flags");
        // Flag 0x01 marks compression and 0x02 the default checksum. Automatic mode leaves one
        // character uncompressed (0x02) but compresses 300 repeated letters (0x03), while Always
        // and Never override that choice.
        QTest::newRow("one character, automatic") << QStringLiteral("a") << int(PasswordCipher::CompressionAuto) << 0x02;
        QTest::newRow("repetitive, automatic") << QString(300, QLatin1Char('z')) << int(PasswordCipher::CompressionAuto) << 0x03;
        QTest::newRow("one character, always") << QStringLiteral("a") << int(PasswordCipher::CompressionAlways) << 0x03;
        QTest::newRow("repetitive, never") << QString(300, QLatin1Char('z')) << int(PasswordCipher::CompressionNever) << 0x02;
    }
    void compressionFlags()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(int, flags);
        PasswordCipher c(AdminPasswordKey);
        c.compressionMode = PasswordCipher::CompressionMode(mode);
        const QByteArray cipher = c.encryptToByteArray(text);
        // Whatever the compression mode, byte 0 stays version 3.
        QCOMPARE(int(cipher.at(0)), 3);
        QCOMPARE(int(cipher.at(1)), flags);
        QCOMPARE(c.decryptToString(cipher), text);
    }

    void protectionModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("integritySize");
        QTest::newRow("none") << int(PasswordCipher::ProtectionNone) << 0x00 << 0;
        QTest::newRow("checksum") << int(PasswordCipher::ProtectionChecksum) << 0x02 << 2;
        QTest::newRow("hash") << int(PasswordCipher::ProtectionHash) << 0x04 << 20;
    }
    void protectionModes()
    {
        QFETCH(int, mode);
        QFETCH(int, flags);
        QFETCH(int, integritySize);
        PasswordCipher c(AdminPasswordKey);
        c.compressionMode = PasswordCipher::CompressionNever;
        c.protectionMode = PasswordCipher::IntegrityProtectionMode(mode);
        const QByteArray cipher = c.encryptToByteArray(QByteArray("pw"));
        QCOMPARE(int(cipher.at(1)), flags);
        // Two header bytes, one random byte, the integrity field and the two bytes of "pw", stored
        // as they are because compression is off: 5, 7 or 25 bytes.
        QCOMPARE(cipher.size(), 2 + 1 + integritySize + 2);
        QCOMPARE(c.decryptToByteArray(cipher), QByteArray("pw"));
    }

    void everyChangedByteIsRejected_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("checksum") << int(PasswordCipher::ProtectionChecksum);
        QTest::newRow("hash") << int(PasswordCipher::ProtectionHash);
    }
    void everyChangedByteIsRejected()
    {
        QFETCH(int, mode);
        PasswordCipher c(AdminPasswordKey);
        c.protectionMode = PasswordCipher::IntegrityProtectionMode(mode);
        const QByteArray cipher = c.encryptToByteArray(QStringLiteral("password"));
        // byte 2 is the random byte: changing it alters every clear byte
        // after it through the chaining, so it must fail as well
        for (int i = 2; i < cipher.size(); ++i) {
            // Each pass flips bit 0x20 of one byte in a fresh copy, leaving header bytes 0 and 1
            // alone. The result must be empty, with ErrorIntegrityFailed.
            QByteArray tampered = cipher;
            tampered[i] = char(tampered[i] ^ 0x20);
            QVERIFY2(c.decryptToByteArray(tampered).isEmpty(), qPrintable(QString::number(i)));
            QCOMPARE(c.lastError, PasswordCipher::ErrorIntegrityFailed);
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("cipher");
        QTest::addColumn<int>("error");
        PasswordCipher c(AdminPasswordKey);
        QByteArray good = c.encryptToByteArray(QStringLiteral("x"));
        // A valid cipher with only the version byte changed.
        QByteArray version2 = good;
        version2[0] = 2;
        QTest::newRow("version 2") << version2 << int(PasswordCipher::ErrorUnknownVersion);
        QTest::newRow("not base64 text") << QByteArray::fromBase64("!!not a cipher!!") << int(PasswordCipher::ErrorUnknownVersion);
        // A header plus two bytes cannot hold the random byte and the two checksum bytes, and a
        // header plus three cannot hold a 20-byte hash. Both count as integrity failures.
        QTest::newRow("checksum cut off") << QByteArray("\x03\x02\x11\x22", 4) << int(PasswordCipher::ErrorIntegrityFailed);
        QTest::newRow("hash cut off") << QByteArray("\x03\x04\x11\x22\x33", 5) << int(PasswordCipher::ErrorIntegrityFailed);
        // With only the header, the result is empty but no error is set.
        QTest::newRow("too short") << QByteArray("\x03\x02", 2) << int(PasswordCipher::ErrorNoError);
    }
    void refusals()
    {
        QFETCH(QByteArray, cipher);
        QFETCH(int, error);
        PasswordCipher c(AdminPasswordKey);
        QVERIFY(c.decryptToByteArray(cipher).isEmpty());
        QCOMPARE(int(c.lastError), error);
    }

    void withoutKey()
    {
        PasswordCipher c;
        // ignoreMessage absorbs one matching warning, so it is registered again before the second
        // call that warns.
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QVERIFY(c.encryptToByteArray(QStringLiteral("x")).isEmpty());
        QCOMPARE(c.lastError, PasswordCipher::ErrorNoKeySet);
        PasswordCipher keyed(AdminPasswordKey);
        const QByteArray cipher = keyed.encryptToByteArray(QStringLiteral("x"));
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QVERIFY(c.decryptToByteArray(cipher).isEmpty());
        QCOMPARE(c.lastError, PasswordCipher::ErrorNoKeySet);
        // Calling useKey on the same object is enough to make the earlier cipher readable.
        c.useKey(AdminPasswordKey);
        QCOMPARE(c.decryptToString(cipher), QStringLiteral("x"));
    }

    void emptyStoredKeyIsEmptyPassword()
    {
        PasswordCipher c(AdminPasswordKey);
        // An empty stored value decrypts to an empty string without an error.
        QCOMPARE(c.decryptToString(QString()), QString());
        QCOMPARE(c.lastError, PasswordCipher::ErrorNoError);
    }

    void otherKeyGivesEmptyText()
    {
        PasswordCipher writer(Q_UINT64_C(0x1122334455667788));
        PasswordCipher reader(AdminPasswordKey);
        // A cipher made under another key comes back as empty text, not as scrambled characters.
        QCOMPARE(reader.decryptToString(writer.encryptToString(QStringLiteral("password"))), QString());
    }

    void handBuiltCipher_data()
    {
        QTest::addColumn<quint64>("key");
        QTest::addColumn<int>("random");
        QTest::addColumn<QString>("text");
        // Random bytes 0x00, 0x5a and 0xff, and an 18-byte text longer than the 8-byte key, so the
        // key bytes wrap around.
        QTest::newRow("ascii") << Q_UINT64_C(0x0102030405060708) << 0x5a << QStringLiteral("kelo");
        QTest::newRow("longer than the key") << Q_UINT64_C(0xfedcba9876543210) << 0xff << QStringLiteral("una password lunga");
        QTest::newRow("non-ASCII") << Q_UINT64_C(0x8000000000000001) << 0x00 << QStringLiteral("perché");
    }
    void handBuiltCipher()
    {
        QFETCH(quint64, key);
        QFETCH(int, random);
        QFETCH(QString, text);
        const QByteArray payload = text.toUtf8();
        const quint16 crc = x25(payload);
        // The clear block is the random byte, then the checksum high byte first, then the UTF-8
        // payload. In the header, 3 is the version and 0x02 marks a checksum with no compression.
        QByteArray clear;
        clear.append(char(random));
        clear.append(char(crc >> 8));
        clear.append(char(crc & 0xff));
        clear.append(payload);
        const QByteArray cipher = QByteArray(1, 3) + QByteArray(1, 0x02) + encipher(clear, key);
        // Passing base64 text exercises the QString overload of decryptToString.
        const QString base64 = QString::fromLatin1(cipher.toBase64());

        PasswordCipher c(key);
        QCOMPARE(c.decryptToString(base64), text);
        QCOMPARE(c.lastError, PasswordCipher::ErrorNoError);
    }

    void writerMatchesTheFormat()
    {
        // decipher what the class wrote by hand and check every field
        const quint64 key = Q_UINT64_C(0x0123456789abcdef);
        PasswordCipher c(key);
        const QByteArray cipher = c.encryptToByteArray(QStringLiteral("abc"));
        QCOMPARE(int(cipher.at(0)), 3);
        QCOMPARE(int(cipher.at(1)), 0x02);
        // Everything after the two header bytes is one chained block.
        QByteArray block = cipher.mid(2);
        QByteArray clear(block.size(), 0);
        char previous = 0;
        for (int i = 0; i < block.size(); ++i) {
            // This is the inverse of encipher: XOR with the previous cipher byte and the key byte
            // recovers the clear byte. previous takes the cipher byte, as on the writing side.
            clear[i] = char(block[i] ^ previous ^ char((key >> (8 * (i % 8))) & 0xff));
            previous = block[i];
        }
        // The payload at offset 3 reads "abc" unchanged, so the writer did not compress this text
        // under its default mode.
        QCOMPARE(clear.mid(3), QByteArray("abc"));
        const quint16 crc = x25("abc");
        // The checksum sits high byte first in bytes 1 and 2 of the clear block; byte 0 is random
        // and is not checked.
        QCOMPARE(quint8(clear.at(1)), quint8(crc >> 8));
        QCOMPARE(quint8(clear.at(2)), quint8(crc & 0xff));
    }
};

// A GUI-less main, since these tests need only QCoreApplication.
QTEST_GUILESS_MAIN(TestPasswordCipher)
#include "tst_passwordcipher.moc"
