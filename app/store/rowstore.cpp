#include "store/rowstore.h"
#include "store/rowreader.h"

#include <QByteArray>
#include <QString>

#include <cstring>

#ifdef KELO_SHARED_SQLITE
#include <sqlite3.h>
#endif

struct RowStore::Cell
{
    qint32 type;  // QMetaType id of the value, or AsciiText
    qint32 size;  // length of a text; NullSize for a null value
    union {
        qint64 integer;
        double real;
        quint64 ref;  // text: block << 32 | offset; other types: index in `others`
    };
};

struct RowStore::Recent
{
    quint64 ref = 0;
    qint32 size = -1;
};

// A text as stored: ASCII bytes or UTF-16 units.
struct RowStore::TextRef
{
    const char *ascii = nullptr;
    const char16_t *utf16 = nullptr;
    int size = 0;
};

namespace {

constexpr int RowsPerChunkShift = 14;
constexpr int RowsPerChunk = 1 << RowsPerChunkShift;
// Blocks of a quarter of a megabyte: a store of a few thousand rows wastes
// little in its last block.
constexpr int TextChunkChars = 1 << 18;
constexpr qint32 NullSize = -1;
// Cell type of a text kept one byte a character (never a QMetaType id).
constexpr qint32 AsciiText = -2;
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
int orderClass(int type, int size)
{
    if (size == NullSize || type == QMetaType::UnknownType)
        return 0;
    switch (type) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
        return 1;
    case QMetaType::QString:
    case AsciiText:
        return 2;
    default:
        return 3;
    }
}

// The code point that starts at `at`, advancing it.
uint codePoint(const char16_t *text, int size, int &at)
{
    const char16_t unit = text[at++];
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
    const int chunk = rowCount >> RowsPerChunkShift;
    if (chunk == int(cellChunks.size()))
        cellChunks.emplace_back(new Cell[std::size_t(RowsPerChunk) * std::size_t(qMax(1, columnCount))]);
    return cellChunks[std::size_t(chunk)].get() + std::size_t(rowCount & (RowsPerChunk - 1)) * std::size_t(columnCount);
}

void RowStore::append(const RowReader &reader)
{
    Cell *row = newRow();
#ifdef KELO_SHARED_SQLITE
    if (void *handle = reader.sqliteStatement()) {
        // straight from the statement, without a QVariant or a QString on
        // the way for numbers and ASCII texts
        auto *statement = static_cast<sqlite3_stmt *>(handle);
        for (int column = 0; column < columnCount; ++column) {
            Cell &cell = row[column];
            cell.size = 0;
            cell.integer = 0;
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                cell.type = QMetaType::LongLong;
                cell.integer = sqlite3_column_int64(statement, column);
                break;
            case SQLITE_FLOAT:
                cell.type = QMetaType::Double;
                cell.real = sqlite3_column_double(statement, column);
                break;
            case SQLITE_NULL:
                cell.type = QMetaType::QString;
                cell.size = NullSize;
                break;
            case SQLITE_BLOB:
                put(cell, QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                     sqlite3_column_bytes(statement, column)));
                break;
            default: {
                const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                const int bytes = sqlite3_column_bytes(statement, column);
                if (utf8 && isAscii(utf8, bytes)) {
                    putAscii(cell, utf8, bytes);
                } else {
                    // the driver's own conversion, for any other text
                    const auto *utf16 = static_cast<const QChar *>(sqlite3_column_text16(statement, column));
                    cell.type = QMetaType::QString;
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
    cell.type = type;
    cell.size = 0;
    cell.integer = 0;
    if (type == QMetaType::QString) {
        const QString &text = *static_cast<const QString *>(value.constData());
        if (text.isNull())
            cell.size = NullSize;
        else
            putText(cell, text);
        return;
    }
    if (type != QMetaType::UnknownType && type < QMetaType::User && value.isNull()) {
        cell.size = NullSize;
        return;
    }
    switch (type) {
    case QMetaType::UnknownType:
        break;
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
        cell.integer = value.toLongLong();
        break;
    case QMetaType::ULongLong:
        cell.integer = qint64(value.toULongLong());
        break;
    case QMetaType::Double:
        cell.real = value.toDouble();
        break;
    default:
        cell.ref = quint64(others.size());
        others.append(value);
        break;
    }
}

void RowStore::putAscii(Cell &cell, const char *text, int length)
{
    cell.type = AsciiText;
    cell.size = length;
    Recent *slot = nullptr;
    if (length <= RecentMaxSize) {
        // FNV-1a over the bytes picks the slot of the texts seen lately
        quint32 hash = 2166136261u;
        for (int i = 0; i < length; ++i)
            hash = (hash ^ quint8(text[i])) * 16777619u;
        slot = &recent[hash & (RecentSlots - 1)];
        if (slot->size == length
            && std::memcmp(asciiChunks[std::size_t(slot->ref >> 32)].get() + (slot->ref & 0xffffffffu), text,
                           std::size_t(length))
                   == 0) {
            cell.ref = slot->ref;
            return;
        }
    }
    if (asciiChunks.empty() || TextChunkChars - asciiUsed < length) {
        asciiChunks.emplace_back(new char[std::size_t(qMax(length, TextChunkChars))]);
        asciiUsed = 0;
    }
    char *to = asciiChunks.back().get() + asciiUsed;
    if (length > 0)
        std::memcpy(to, text, std::size_t(length));
    cell.ref = (quint64(asciiChunks.size() - 1) << 32) | quint64(asciiUsed);
    asciiUsed += length;
    if (slot) {
        slot->ref = cell.ref;
        slot->size = length;
    }
}

void RowStore::putText(Cell &cell, const QString &text)
{
    const int length = text.size();
    if (textChunks.empty() || TextChunkChars - textUsed < length) {
        // a text longer than a block gets a block of its own
        textChunks.emplace_back(new char16_t[std::size_t(qMax(length, TextChunkChars))]);
        textUsed = 0;
    }
    char16_t *to = textChunks.back().get() + textUsed;
    if (length > 0)
        std::memcpy(static_cast<void *>(to), text.constData(), std::size_t(length) * sizeof(QChar));
    cell.size = length;
    cell.ref = (quint64(textChunks.size() - 1) << 32) | quint64(textUsed);
    textUsed += length;
}

RowStore::TextRef RowStore::text(const Cell &cell) const
{
    TextRef ref;
    ref.size = cell.size;
    if (cell.type == AsciiText)
        ref.ascii = asciiChunks[std::size_t(cell.ref >> 32)].get() + (cell.ref & 0xffffffffu);
    else
        ref.utf16 = textChunks[std::size_t(cell.ref >> 32)].get() + (cell.ref & 0xffffffffu);
    return ref;
}

QVariant RowStore::value(int row, int column) const
{
    if (row < 0 || row >= rowCount || column < 0 || column >= columnCount)
        return QVariant();
    const Cell &c = cell(row, column);
    if (c.size == NullSize)
        return QVariant(QVariant::Type(c.type));
    switch (c.type) {
    case QMetaType::UnknownType:
        return QVariant();
    case QMetaType::QString: {
        const TextRef t = text(c);
        return QString(reinterpret_cast<const QChar *>(t.utf16), t.size);
    }
    case AsciiText: {
        const TextRef t = text(c);
        return QString::fromLatin1(t.ascii, t.size);
    }
    case QMetaType::LongLong:
        return QVariant(qlonglong(c.integer));
    case QMetaType::Int:
        return QVariant(int(c.integer));
    case QMetaType::UInt:
        return QVariant(uint(c.integer));
    case QMetaType::ULongLong:
        return QVariant(qulonglong(c.integer));
    case QMetaType::Bool:
        return QVariant(c.integer != 0);
    case QMetaType::Double:
        return QVariant(c.real);
    default:
        return others.at(int(c.ref));
    }
}

int RowStore::compare(const RowStore &a, int rowA, const RowStore &b, int rowB, int column)
{
    const Cell &x = a.cell(rowA, column);
    const Cell &y = b.cell(rowB, column);
    const int classX = orderClass(x.type, x.size);
    const int classY = orderClass(y.type, y.size);
    if (classX != classY)
        return classX < classY ? -1 : 1;
    switch (classX) {
    case 0:
        return 0;
    case 1: {
        const bool realX = x.type == QMetaType::Double;
        const bool realY = y.type == QMetaType::Double;
        if (!realX && !realY)
            return x.integer < y.integer ? -1 : (x.integer > y.integer ? 1 : 0);
        const double dx = realX ? x.real : double(x.integer);
        const double dy = realY ? y.real : double(y.integer);
        return dx < dy ? -1 : (dx > dy ? 1 : 0);
    }
    case 2: {
        const TextRef tx = a.text(x);
        const TextRef ty = b.text(y);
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
            const uint cx = tx.ascii ? uchar(tx.ascii[i++]) : codePoint(tx.utf16, tx.size, i);
            const uint cy = ty.ascii ? uchar(ty.ascii[j++]) : codePoint(ty.utf16, ty.size, j);
            if (cx != cy)
                return cx < cy ? -1 : 1;
        }
        return (i < tx.size) ? 1 : (j < ty.size ? -1 : 0);
    }
    default: {
        const QByteArray bx = a.value(rowA, column).toByteArray();
        const QByteArray by = b.value(rowB, column).toByteArray();
        return bx < by ? -1 : (by < bx ? 1 : 0);
    }
    }
}
