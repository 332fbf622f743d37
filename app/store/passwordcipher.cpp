/*
 * Turns short texts into a cipher and back: the clear payload, optionally compressed, gets a
 * random byte and a CRC-16 or SHA-1 field in front. The whole block is XOR-chained with the 8-byte
 * key and led by a clear version and flags byte. The String overloads go through UTF-8 and Base64.
 * Every method that finishes sets lastError, so a caller reads it right after the call.
 * compressionMode and protectionMode are read at each encryption, and the flags carry that choice
 * to the reader.
 */
#include "store/passwordcipher.h"
#include "base/logcategories.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QRandomGenerator>

namespace {

quint16 crc16(const QByteArray &data)
{
    // The CRC is the ISO 3309 variant, so a reader must use the same one.
    return qChecksum(data.constData(), uint(data.size()), Qt::ChecksumIso3309);
}

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

} // namespace

PasswordCipher::PasswordCipher() = default;

PasswordCipher::PasswordCipher(quint64 key)
{
    useKey(key);
}

void PasswordCipher::useKey(quint64 newKey)
{
    key = newKey;
    // Clearing first lets useKey be called again on the same object without keeping bytes of the
    // old key.
    keyBytes.clear();
    // Little-endian: key 0x0102 gives keyBytes 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        keyBytes.append(char((key >> (8 * i)) & 0xff));
}

// The leading random byte only makes two ciphers of one text differ; the
// reader throws it away. One object never uses the same byte twice in a
// row, so two encryptions in succession always differ.
char PasswordCipher::randomByte()
{
    int value;
    // lastRandom starts at -1, so the first draw is never rejected.
    do {
        value = int(QRandomGenerator::global()->bounded(256u));
    } while (value == lastRandom);
    lastRandom = value;
    return char(value);
}

QByteArray PasswordCipher::encryptToByteArray(const QByteArray &plain)
{
    if (keyBytes.isEmpty()) {
        qCWarning(lcStore) << "No key set.";
        lastError = ErrorNoKeySet;
        return QByteArray();
    }

    char flags = 0;
    QByteArray payload = plain;
    // qCompress puts a 4-byte length in front of the zlib data, so a short password such as "abc"
    // comes out longer and CompressionAuto leaves it plain.
    if (compressionMode != CompressionNever) {
        const QByteArray compressed = qCompress(plain, 9);
        if (compressionMode == CompressionAlways || compressed.size() < plain.size()) {
            payload = compressed;
            flags |= FlagCompressed;
        }
    }

    QByteArray integrity;
    // The integrity field covers the payload as stored, which may be the compressed form, so the
    // reader checks it before uncompressing.
    if (protectionMode == ProtectionChecksum) {
        const quint16 sum = crc16(payload);
        integrity.append(char(sum >> 8));
        integrity.append(char(sum & 0xff));
        flags |= FlagChecksum;
    } else if (protectionMode == ProtectionHash) {
        integrity = sha1(payload);
        flags |= FlagHash;
    }

    QByteArray block;
    block.reserve(1 + integrity.size() + payload.size());
    block.append(randomByte());
    block.append(integrity);
    block.append(payload);

    // Each cipher byte is the clear byte XOR key[i % 8] XOR the previous cipher byte, starting
    // from 0. The random byte at index 0 therefore changes every byte after it.
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        block[i] = char(block[i] ^ keyBytes[i % 8] ^ previous);
        previous = block[i];
    }

    QByteArray result;
    result.reserve(2 + block.size());
    // The version and flags stay in clear: for "abc" with a checksum the result is 2 + 1 + 2 + 3 =
    // 8 bytes, 12 Base64 characters.
    result.append(Version);
    result.append(flags);
    result.append(block);
    lastError = ErrorNoError;
    return result;
}

QByteArray PasswordCipher::encryptToByteArray(const QString &plain)
{
    return encryptToByteArray(plain.toUtf8());
}

QString PasswordCipher::encryptToString(const QString &plain)
{
    return encryptToString(plain.toUtf8());
}

QString PasswordCipher::encryptToString(const QByteArray &plain)
{
    const QByteArray cypher = encryptToByteArray(plain);
    return QString::fromLatin1(cypher.toBase64());
}

QByteArray PasswordCipher::decryptToByteArray(const QByteArray &cypher)
{
    if (keyBytes.isEmpty()) {
        qCWarning(lcStore) << "No key set.";
        lastError = ErrorNoKeySet;
        return QByteArray();
    }
    if (cypher.size() < 3)
        return QByteArray();
    // Only version 3 is read; a text made with any other first byte is refused before the key is
    // used.
    if (cypher.at(0) != Version) {
        qCWarning(lcStore) << "Invalid version or not a cyphertext.";
        lastError = ErrorUnknownVersion;
        return QByteArray();
    }

    const char flags = cypher.at(1);
    QByteArray block = cypher.mid(2);
    // Undoing the chain needs the cipher byte, not the recovered one, as the next "previous", so c
    // is kept before block[i] is overwritten.
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        const char c = block.at(i);
        block[i] = char(c ^ previous ^ keyBytes[i % 8]);
        previous = c;
    }
    block.remove(0, 1); // the random byte

    // The checksum flag is tested first: when both integrity flags are set, only the CRC is
    // checked.
    if (flags & FlagChecksum) {
        if (block.size() < 2) {
            lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = quint16((quint8(block.at(0)) << 8) | quint8(block.at(1)));
        block.remove(0, 2);
        if (stored != crc16(block)) {
            lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    } else if (flags & FlagHash) {
        if (block.size() < 20) {
            lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = block.left(20);
        block.remove(0, 20);
        if (stored != sha1(block)) {
            lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    }

    // qUncompress returns an empty array for data it cannot unpack, and that empty result is
    // returned with ErrorNoError.
    if (flags & FlagCompressed)
        block = qUncompress(block);
    lastError = ErrorNoError;
    return block;
}

QByteArray PasswordCipher::decryptToByteArray(const QString &cypher)
{
    // Base64 is decoded from Latin-1, which matches encryptToString writing it with fromLatin1.
    return decryptToByteArray(QByteArray::fromBase64(cypher.toLatin1()));
}

QString PasswordCipher::decryptToString(const QString &cypher)
{
    return QString::fromUtf8(decryptToByteArray(cypher));
}

QString PasswordCipher::decryptToString(const QByteArray &cypher)
{
    return QString::fromUtf8(decryptToByteArray(cypher));
}
