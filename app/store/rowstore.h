#ifndef ROWSTORE_H
#define ROWSTORE_H

#include <QMetaType>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

class RowReader;

// Rows of a query result held compactly. Every value takes one cell of
// eight bytes (a number, NULL or where its text lies; any other value
// apart); the cells of a run of rows share one block, and the characters of
// the texts are packed one after another in blocks: a text of plain ASCII
// one byte a character, any other text as UTF-16. A text equal to one
// stored a moment before (names, outcomes, courses repeat from row to row)
// is stored once. A million rows are therefore held and freed as a few
// hundred blocks instead of a heap block per value.
//
// A store is filled by one thread and then handed over whole: it has no
// lock of its own.
class RowStore
{
public:
    explicit RowStore(int columns);
    ~RowStore();
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;

    int rows() const { return rowCount; }
    int columns() const { return columnCount; }

    // Appends the row the reader is on, each value as the query would give
    // it (through Qt's SQLite driver: whole numbers as qlonglong, reals as
    // double, NULL as a null text, blobs as bytes, texts as text).
    void append(const RowReader &reader);
    // Appends a row of values.
    void append(const QVariantList &values);

    // The value at (row, column) as it was appended.
    QVariant value(int row, int column) const;

    // Orders two values of a column as SQLite's ORDER BY does with its
    // default collation: NULL first, then numbers by value, then texts by
    // their characters' code points, then blobs by their bytes. Negative,
    // zero or positive.
    static int compare(const RowStore &a, int rowA, const RowStore &b, int rowB, int column);

private:
    struct Cell;
    struct TextRef;

    Cell &cell(int row, int column);
    const Cell &cell(int row, int column) const;
    Cell *newRow();
    void put(Cell &cell, const QVariant &value);
    void putAscii(Cell &cell, const char *text, int length);
    void putText(Cell &cell, const QString &text);
    TextRef text(const Cell &cell) const;

    const int columnCount;
    int rowCount = 0;
    std::vector<std::unique_ptr<Cell[]>> cellChunks;
    std::vector<std::unique_ptr<char16_t[]>> textChunks;  // UTF-16, as QString holds it
    int textUsed = 0;
    std::vector<std::unique_ptr<char[]>> asciiChunks;  // texts of ASCII characters only
    int asciiUsed = 0;
    QVector<QVariant> others;  // values of any other type, rare in a result
    // Short ASCII texts stored lately, by a hash of their bytes.
    struct Recent;
    std::unique_ptr<Recent[]> recent;
};

#endif // ROWSTORE_H
