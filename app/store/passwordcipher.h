#ifndef PASSWORDCIPHER_H
#define PASSWORDCIPHER_H

#include <QByteArray>
#include <QString>
#include <QVector>

// The one key with which the administrator password ("Port/key") is written
// by the options window and read back by the password gate. A file written
// with another key simply deciphers to the empty text.
constexpr quint64 AdminPasswordKey = Q_UINT64_C(0x5a3c96e1b4d2f087);

// Enciphers short texts (the administrator password) into a versioned,
// XOR-chained byte string with an integrity field, and that into Base64.
//
// Cipher bytes: version (3), flags (0x01 compressed, 0x02 CRC-16 present,
// 0x04 SHA-1 present), then the enciphered block. The clear block is one
// random byte, the integrity field (CRC-16 ISO 3309 big-endian, or the
// SHA-1 digest, of the payload) and the payload (the clear bytes, or their
// qCompress form at level 9). Each byte is XORed with key byte i mod 8 and
// with the previous cipher byte.
class PasswordCipher
{
public:
    enum CompressionMode {
        CompressionAuto = 0,   // compress only when it makes the payload shorter
        CompressionAlways = 1,
        CompressionNever = 2
    };
    enum IntegrityProtectionMode {
        ProtectionNone = 0,
        ProtectionChecksum = 1,
        ProtectionHash = 2
    };
    enum Error {
        ErrorNoError = 0,
        ErrorNoKeySet = 1,
        ErrorUnknownVersion = 2,
        ErrorIntegrityFailed = 3
    };

    PasswordCipher();
    explicit PasswordCipher(quint64 key);

    void useKey(quint64 key);

    QByteArray encryptToByteArray(const QByteArray &plain);
    QByteArray encryptToByteArray(const QString &plain);
    QString encryptToString(const QString &plain);
    QString encryptToString(const QByteArray &plain);

    QByteArray decryptToByteArray(const QByteArray &cypher);
    QByteArray decryptToByteArray(const QString &cypher);
    QString decryptToString(const QString &cypher);
    QString decryptToString(const QByteArray &cypher);

    CompressionMode compressionMode = CompressionAuto;
    IntegrityProtectionMode protectionMode = ProtectionChecksum;
    Error lastError = ErrorNoError;

    static constexpr char Version = 3;
    enum Flag { FlagCompressed = 0x01, FlagChecksum = 0x02, FlagHash = 0x04 };

private:
    char randomByte();

    quint64 key = 0;
    QVector<char> keyBytes;
    int lastRandom = -1;
};

#endif // PASSWORDCIPHER_H
