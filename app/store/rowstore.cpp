/*
 * Packs query rows into 8-byte cells held in chunks of 16,384 rows, so that a large result costs
 * little memory and no QVariant per value. Integers and short texts are encoded in the cell
 * itself, with the text's characters copied into shared blocks (ASCII as bytes, any other text as
 * UTF-16), while short ASCII texts seen lately are reused rather than copied again; every other
 * value is kept in `others`. Rows are only ever appended, from a RowReader or a value list, and
 * value() rebuilds each one as Qt's SQLite driver would give it. compare() orders a column of two
 * stores as SQLite orders storage classes.
 */
#include "store/rowstore.h"
#include "store/rowreader.h"

#include <QByteArray>
#include <QString>

#include <cstring>

#ifdef KELO_SHARED_SQLITE
#include <sqlite3.h>
#endif

// One value in eight bytes: a tag in the low three bits, the rest as the
// tag says. Whole numbers that fit 61 bits, NULL and texts of up to 65,535
// characters (the values of an events table) are held in the cell itself;
// anything else in `others`.
struct RowStore::Cell
{
    // The low three bits hold a Tag; how the upper 61 bits are read depends on that tag.
    quint64 bits;
};

struct RowStore::Recent
{
    // A text cell stored earlier, whose bits a repeat of the same text takes over so both cells
    // share one copy.
    quint64 ref = 0;  // the cell of the text
    // -1 marks an empty slot: no text length matches it.
    qint32 size = -1;
};

// A text as stored: ASCII bytes or UTF-16 units.
struct RowStore::TextRef
{
    // Exactly one of the two pointers is set, as the cell's tag says.
    const char *ascii = nullptr;
    const char16_t *utf16 = nullptr;
    int size = 0;
};

namespace {

// Text fields use length in bits 48 to 63, block in bits 18 to 47 and offset in bits 3 to 17. For
// example, 5 ASCII bytes at offset 100 of block 2 encode as (5 << 48) | (2 << 18) | (100 << 3) |
// 2.
enum Tag : quint64 {
    NullText = 0,   // NULL, as Qt's SQLite driver gives it: a null text
    SmallInteger = 1,  // qlonglong, value << 3
    Ascii = 2,      // text of ASCII characters: length << 48 | block << 18 | offset
    Utf16 = 3,      // any other text, the same fields
    Other = 4,      // index in `others` << 3
};
constexpr quint64 TagMask = 7;
constexpr int MaxTextLength = 0xffff;
constexpr int TextBlockBits = 30;  // blocks of one store
// The 61-bit signed range survives the shift by three; decoding shifts the signed value back,
// restoring the sign (-5 encodes as (quint64(-5) << 3) | 1 and decodes to -5).
constexpr qint64 SmallMin = -(qint64(1) << 60);
constexpr qint64 SmallMax = (qint64(1) << 60) - 1;

quint64 textBits(Tag tag, int length, std::size_t block, int offset)
{
    return (quint64(length) << 48) | (quint64(block) << 18) | (quint64(offset) << 3) | tag;
}

// Row r lies in chunk r >> 14 at index r & 16383; for example, row 20000 is index 3616 of chunk 1.
constexpr int RowsPerChunkShift = 14;
constexpr int RowsPerChunk = 1 << RowsPerChunkShift;
// Blocks of a quarter of a megabyte: a store of a few thousand rows wastes
// little in its last block.
constexpr int TextChunkChars = 1 << 15;
// A power of two, so that hash & 1023 picks the slot; texts longer than 64 bytes are never looked
// up or remembered.
constexpr int RecentSlots = 1024;
constexpr int RecentMaxSize = 64;

bool isAscii(const char *text, int length)
{
    for (int i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

// Storage class of a value in SQLite's ordering: NULL, number, text, blob.
int orderClass(const QVariant &value)
{
    // An invalid value counts as NULL too.
    if (value.isNull() || !value.isValid())
        return 0;
    switch (value.userType()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
        return 1;
    case QMetaType::QString:
        return 2;
    // A QByteArray and any other type fall into the blob class.
    default:
        return 3;
    }
}

// The code point that starts at `at`, advancing it.
uint codePoint(const char16_t *text, int size, int &at)
{
    const char16_t unit = text[at++];
    // An unpaired surrogate is returned as its own unit and advances by one.
    if (QChar::isHighSurrogate(unit) && at < size && QChar::isLowSurrogate(text[at]))
        return QChar::surrogateToUcs4(unit, text[at++]);
    return unit;
}

} // namespace

RowStore::RowStore(int columns)
    : columnCount(columns)
    , recent(new Recent[RecentSlots])
{
}

RowStore::~RowStore() = default;

RowStore::Cell &RowStore::cell(int row, int column)
{
    return cellChunks[std::size_t(row >> RowsPerChunkShift)]
                     [std::size_t(row & (RowsPerChunk - 1)) * std::size_t(columnCount) + std::size_t(column)];
}

const RowStore::Cell &RowStore::cell(int row, int column) const
{
    return cellChunks[std::size_t(row >> RowsPerChunkShift)]
                     [std::size_t(row & (RowsPerChunk - 1)) * std::size_t(columnCount) + std::size_t(column)];
}

RowStore::Cell *RowStore::newRow()
{
    // A new chunk opens each time rowCount reaches a multiple of 16,384. qMax keeps a store of
    // zero columns from allocating an empty array. The row is not counted here: each caller fills
    // it and then increments rowCount.
    const int chunk = rowCount >> RowsPerChunkShift;
    if (chunk == int(cellChunks.size()))
        cellChunks.emplace_back(new Cell[std::size_t(RowsPerChunk) * std::size_t(qMax(1, columnCount))]);
    return cellChunks[std::size_t(chunk)].get() + std::size_t(rowCount & (RowsPerChunk - 1)) * std::size_t(columnCount);
}

void RowStore::append(const RowReader &reader)
{
    // Takes the row the reader's last successful next() moved to.
    Cell *row = newRow();
#ifdef KELO_SHARED_SQLITE
    if (void *handle = reader.sqliteStatement()) {
        // straight from the statement, without a QVariant or a QString on
        // the way for numbers and ASCII texts
        auto *statement = static_cast<sqlite3_stmt *>(handle);
        for (int column = 0; column < columnCount; ++column) {
            Cell &cell = row[column];
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER: {
                const qint64 value = sqlite3_column_int64(statement, column);
                // A larger integer goes to `others` as qlonglong, which is how the driver gives
                // it.
                if (value >= SmallMin && value <= SmallMax)
                    cell.bits = (quint64(value) << 3) | SmallInteger;
                else
                    put(cell, QVariant(qlonglong(value)));
                break;
            }
            case SQLITE_FLOAT:
                put(cell, QVariant(sqlite3_column_double(statement, column)));
                break;
            case SQLITE_NULL:
                // Read back as a null QString, like the driver's NULL.
                cell.bits = NullText;
                break;
            case SQLITE_BLOB:
                put(cell, QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                     sqlite3_column_bytes(statement, column)));
                break;
            default: {
                const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                const int bytes = sqlite3_column_bytes(statement, column);
                // A text over 65,535 bytes, or one with any byte of 0x80 or above, goes through
                // UTF-16; putText moves it to `others` if it still exceeds the limit.
                if (utf8 && bytes <= MaxTextLength && isAscii(utf8, bytes)) {
                    putAscii(cell, utf8, bytes);
                } else {
                    // the driver's own conversion, for any other text
                    const auto *utf16 = static_cast<const QChar *>(sqlite3_column_text16(statement, column));
                    putText(cell, QString(utf16, sqlite3_column_bytes16(statement, column) / int(sizeof(QChar))));
                }
                break;
            }
            }
        }
        ++rowCount;
        return;
    }
#endif
    // Any other driver: the values as the query gives them.
    for (int column = 0; column < columnCount; ++column)
        put(row[column], reader.value(column));
    ++rowCount;
}

void RowStore::append(const QVariantList &values)
{
    Cell *row = newRow();
    for (int column = 0; column < columnCount; ++column)
        put(row[column], column < values.size() ? values.at(column) : QVariant());
    ++rowCount;
}

void RowStore::put(Cell &cell, const QVariant &value)
{
    const int type = value.userType();
    if (type == QMetaType::QString) {
        const QString &text = *static_cast<const QString *>(value.constData());
        // A null text is NULL; an empty but non-null text is stored as a zero-length text, so
        // value() keeps the two apart.
        if (text.isNull())
            cell.bits = NullText;
        else
            putText(cell, text);
        return;
    }
    // A null qlonglong is not encoded as a number: it is kept in `others` as it stands.
    if (type == QMetaType::LongLong && !value.isNull()) {
        const qint64 number = value.toLongLong();
        if (number >= SmallMin && number <= SmallMax) {
            cell.bits = (quint64(number) << 3) | SmallInteger;
            return;
        }
    }
    // any other value, and a null one of another type, as it stands
    cell.bits = (quint64(others.size()) << 3) | Other;
    others.append(value);
}

void RowStore::putAscii(Cell &cell, const char *text, int length)
{
    Recent *slot = nullptr;
    if (length <= RecentMaxSize) {
        // FNV-1a over the bytes picks the slot of the texts seen lately
        quint32 hash = 2166136261u;
        for (int i = 0; i < length; ++i)
            hash = (hash ^ quint8(text[i])) * 16777619u;
        slot = &recent[hash & (RecentSlots - 1)];
        // On a hash collision the slot holds only the text stored last, so an earlier text that
        // shared the slot gets copied again.
        if (slot->size == length) {
            const TextRef known = this->text(Cell{slot->ref});
            if (std::memcmp(known.ascii, text, std::size_t(length)) == 0) {
                cell.bits = slot->ref;
                return;
            }
        }
    }
    // A block overfilled by one long text leaves asciiUsed above TextChunkChars, so this test
    // fails for the next text and a fresh block opens; offsets thus stay below 32,768 and fit
    // their 15 bits.
    if (asciiChunks.empty() || TextChunkChars - asciiUsed < length) {
        // a text longer than a block gets a block of its own
        asciiChunks.emplace_back(new char[std::size_t(qMax(length, TextChunkChars))]);
        asciiUsed = 0;
    }
    char *to = asciiChunks.back().get() + asciiUsed;
    if (length > 0)
        std::memcpy(to, text, std::size_t(length));
    // The index of the block just written, which is always the last one.
    cell.bits = textBits(Ascii, length, asciiChunks.size() - 1, asciiUsed);
    asciiUsed += length;
    // Each miss replaces the slot's text with this one.
    if (slot) {
        slot->ref = cell.bits;
        slot->size = length;
    }
}

// No recent-text lookup here: each UTF-16 text is copied.
void RowStore::putText(Cell &cell, const QString &text)
{
    const int length = text.size();
    // Longer than the 16-bit length field allows.
    if (length > MaxTextLength) {
        cell.bits = (quint64(others.size()) << 3) | Other;
        others.append(text);
        return;
    }
    if (textChunks.empty() || TextChunkChars - textUsed < length) {
        textChunks.emplace_back(new char16_t[std::size_t(qMax(length, TextChunkChars))]);
        textUsed = 0;
    }
    char16_t *to = textChunks.back().get() + textUsed;
    if (length > 0)
        std::memcpy(static_cast<void *>(to), text.constData(), std::size_t(length) * sizeof(QChar));
    cell.bits = textBits(Utf16, length, textChunks.size() - 1, textUsed);
    textUsed += length;
}

RowStore::TextRef RowStore::text(const Cell &cell) const
{
    TextRef ref;
    const std::size_t block = std::size_t((cell.bits >> 18) & ((quint64(1) << TextBlockBits) - 1));
    // Fifteen bits, matching the block size of 1 << 15 characters.
    const int offset = int((cell.bits >> 3) & 0x7fff);
    ref.size = int(cell.bits >> 48);
    if ((cell.bits & TagMask) == Ascii)
        ref.ascii = asciiChunks[block].get() + offset;
    else
        ref.utf16 = textChunks[block].get() + offset;
    return ref;
}

QVariant RowStore::value(int row, int column) const
{
    // Out of range gives an invalid QVariant rather than a null text.
    if (row < 0 || row >= rowCount || column < 0 || column >= columnCount)
        return QVariant();
    const Cell &c = cell(row, column);
    switch (c.bits & TagMask) {
    case NullText:
        return QVariant(QVariant::String);
    case SmallInteger:
        return QVariant(qlonglong(qint64(c.bits) >> 3));
    case Ascii: {
        const TextRef t = text(c);
        // ASCII bytes read the same as Latin-1, so no UTF-8 decoding is needed.
        return QString::fromLatin1(t.ascii, t.size);
    }
    case Utf16: {
        const TextRef t = text(c);
        return QString(reinterpret_cast<const QChar *>(t.utf16), t.size);
    }
    default:
        return others.at(int(c.bits >> 3));
    }
}

// Returns -1, 0 or 1. rowA and rowB must exist in their stores and column must lie below both
// stores' column counts, because cell() checks nothing.
int RowStore::compare(const RowStore &a, int rowA, const RowStore &b, int rowB, int column)
{
    const Cell &x = a.cell(rowA, column);
    const Cell &y = b.cell(rowB, column);
    const quint64 tagX = x.bits & TagMask;
    const quint64 tagY = y.bits & TagMask;
    // the common cases straight from the cells
    if (tagX == SmallInteger && tagY == SmallInteger) {
        const qint64 vx = qint64(x.bits) >> 3;
        const qint64 vy = qint64(y.bits) >> 3;
        return vx < vy ? -1 : (vx > vy ? 1 : 0);
    }
    const bool textX = tagX == Ascii || tagX == Utf16;
    const bool textY = tagY == Ascii || tagY == Utf16;
    if (textX && textY) {
        const TextRef tx = a.text(x);
        const TextRef ty = b.text(y);
        // Bytes below 0x80 are their own code points, so memcmp gives code point order and, on a
        // tie, the shorter text comes first.
        if (tx.ascii && ty.ascii) {
            const int common = qMin(tx.size, ty.size);
            const int c = common > 0 ? std::memcmp(tx.ascii, ty.ascii, std::size_t(common)) : 0;
            if (c != 0)
                return c < 0 ? -1 : 1;
            return tx.size < ty.size ? -1 : (tx.size > ty.size ? 1 : 0);
        }
        // UTF-8 bytes order as their code points do
        int i = 0;
        int j = 0;
        while (i < tx.size && j < ty.size) {
            // A mixed pair is compared by code point: for example, ASCII "z" (0x7A) sorts before
            // UTF-16 "é" (U+00E9).
            const uint cx = tx.ascii ? uchar(tx.ascii[i++]) : codePoint(tx.utf16, tx.size, i);
            const uint cy = ty.ascii ? uchar(ty.ascii[j++]) : codePoint(ty.utf16, ty.size, j);
            if (cx != cy)
                return cx < cy ? -1 : 1;
        }
        return (i < tx.size) ? 1 : (j < ty.size ? -1 : 0);
    }
    // NULL cells, integers beyond 61 bits, reals, blobs and texts kept in `others` land here; a
    // text in `others` still compares with a cell text through the class-2 branch.
    const QVariant vx = a.value(rowA, column);
    const QVariant vy = b.value(rowB, column);
    const int classX = orderClass(vx);
    const int classY = orderClass(vy);
    // Classes run NULL, then number, then text, then blob, so for example any integer sorts before
    // any text.
    if (classX != classY)
        return classX < classY ? -1 : 1;
    switch (classX) {
    case 0:
        return 0;
    case 1: {
        const bool realX = vx.userType() == QMetaType::Double;
        const bool realY = vy.userType() == QMetaType::Double;
        // Two integers compare exactly as 64-bit values; a double on either side makes both
        // compare as doubles.
        if (!realX && !realY) {
            const qint64 ix = vx.toLongLong();
            const qint64 iy = vy.toLongLong();
            return ix < iy ? -1 : (ix > iy ? 1 : 0);
        }
        const double dx = vx.toDouble();
        const double dy = vy.toDouble();
        return dx < dy ? -1 : (dx > dy ? 1 : 0);
    }
    case 2: {
        // a text too long for a cell
        const QString sx = vx.toString();
        const QString sy = vy.toString();
        int i = 0;
        int j = 0;
        const auto *ux = reinterpret_cast<const char16_t *>(sx.constData());
        const auto *uy = reinterpret_cast<const char16_t *>(sy.constData());
        while (i < sx.size() && j < sy.size()) {
            const uint cx = codePoint(ux, sx.size(), i);
            const uint cy = codePoint(uy, sy.size(), j);
            if (cx != cy)
                return cx < cy ? -1 : 1;
        }
        return (i < sx.size()) ? 1 : (j < sy.size() ? -1 : 0);
    }
    default: {
        // Blobs compare bytewise through QByteArray's ordering.
        const QByteArray bx = vx.toByteArray();
        const QByteArray by = vy.toByteArray();
        return bx < by ? -1 : (by < bx ? 1 : 0);
    }
    }
}
