#include "passages/customsqlmodel.h"
#include "store/rowreader.h"

#include <QColor>
#include <QDateTime>

#include <cstring>

#ifdef KELO_SHARED_SQLITE
#include <sqlite3.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

// The fetched rows. Every value takes one fixed-size cell; the cells of a
// run of rows share one block, and the characters of the texts are packed
// one after another in large blocks: a text of plain ASCII one byte a
// character, any other text as UTF-16. Freeing a million rows therefore
// frees a few hundred blocks instead of a heap block per text.
class CustomSqlModel::Store
{
public:
    explicit Store(int columns) : columns(columns) {}

    int rows() const { return rowCount; }

    // Appends the row the query is on.
    void append(const QSqlQuery &query)
    {
        Cell *row = newRow();
        for (int column = 0; column < columns; ++column)
            put(row[column], query.value(column));
        ++rowCount;
    }

#ifdef KELO_SHARED_SQLITE
    // Appends the row the statement is on, each value as Qt's SQLite driver
    // gives it (whole numbers as qlonglong, reals as double, NULL as a null
    // text, blobs as bytes, texts as the driver's UTF-16 text), without a
    // QVariant or a QString on the way for numbers and ASCII texts.
    void append(sqlite3_stmt *statement)
    {
        Cell *row = newRow();
        for (int column = 0; column < columns; ++column) {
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
    }
#endif

    QVariant value(int row, int column) const
    {
        const Cell &cell = cellChunks[row >> RowsPerChunkShift]
                                     [std::size_t(row & (RowsPerChunk - 1)) * std::size_t(columns) + column];
        if (cell.size == NullSize)
            return QVariant(QVariant::Type(cell.type));
        switch (cell.type) {
        case QMetaType::UnknownType:
            return QVariant();
        case QMetaType::QString:
            return QString(reinterpret_cast<const QChar *>(textChunks[std::size_t(cell.ref >> 32)].get()
                                                          + (cell.ref & 0xffffffffu)),
                           cell.size);
        case AsciiText:
            return QString::fromLatin1(asciiChunks[std::size_t(cell.ref >> 32)].get() + (cell.ref & 0xffffffffu),
                                       cell.size);
        case QMetaType::LongLong:
            return QVariant(qlonglong(cell.integer));
        case QMetaType::Int:
            return QVariant(int(cell.integer));
        case QMetaType::UInt:
            return QVariant(uint(cell.integer));
        case QMetaType::ULongLong:
            return QVariant(qulonglong(cell.integer));
        case QMetaType::Bool:
            return QVariant(cell.integer != 0);
        case QMetaType::Double:
            return QVariant(cell.real);
        default:
            return others.at(int(cell.ref));
        }
    }

private:
    struct Cell
    {
        qint32 type;  // QMetaType id of the value
        qint32 size;  // length of a text; NullSize for a null value
        union {
            qint64 integer;
            double real;
            quint64 ref;  // text: block << 32 | offset; other types: index in `others`
        };
    };

    static constexpr int RowsPerChunkShift = 14;
    static constexpr int RowsPerChunk = 1 << RowsPerChunkShift;
    static constexpr int TextChunkChars = 1 << 20;
    static constexpr qint32 NullSize = -1;
    // Cell type of a text kept one byte a character (never a QMetaType id).
    static constexpr qint32 AsciiText = -2;

    Cell *newRow()
    {
        const int chunk = rowCount >> RowsPerChunkShift;
        if (chunk == int(cellChunks.size()))
            cellChunks.emplace_back(new Cell[std::size_t(RowsPerChunk) * std::size_t(columns)]);
        return cellChunks[chunk].get() + std::size_t(rowCount & (RowsPerChunk - 1)) * std::size_t(columns);
    }

    static bool isAscii(const char *text, int length)
    {
        for (int i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                return false;
        }
        return true;
    }

    void putAscii(Cell &cell, const char *text, int length)
    {
        if (asciiChunks.empty() || TextChunkChars - asciiUsed < length) {
            asciiChunks.emplace_back(new char[std::size_t(qMax(length, TextChunkChars))]);
            asciiUsed = 0;
        }
        char *to = asciiChunks.back().get() + asciiUsed;
        if (length > 0)
            std::memcpy(to, text, std::size_t(length));
        cell.type = AsciiText;
        cell.size = length;
        cell.ref = (quint64(asciiChunks.size() - 1) << 32) | quint64(asciiUsed);
        asciiUsed += length;
    }

    void put(Cell &cell, const QVariant &value)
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
            cell.integer = value.toLongLong();
            break;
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

    void putText(Cell &cell, const QString &text)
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

    const int columns;
    int rowCount = 0;
    std::vector<std::unique_ptr<Cell[]>> cellChunks;
    std::vector<std::unique_ptr<char16_t[]>> textChunks;  // UTF-16, as QString holds it
    int textUsed = 0;
    std::vector<std::unique_ptr<char[]>> asciiChunks;  // texts of ASCII characters only
    int asciiUsed = 0;
    QVector<QVariant> others;  // values of any other type, rare in a result
};

CustomSqlModel::CustomSqlModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

CustomSqlModel::~CustomSqlModel() = default;

bool CustomSqlModel::isPassOutcome(const QString &outcome)
{
    return outcome == QLatin1String("OK") || outcome == QLatin1String("INGRESSO");
}

void CustomSqlModel::setQuery(const QSqlQuery &newQuery)
{
    beginResetModel();
    dropQuery();
    fields = newQuery.record();
    error = QSqlError();
    releaseStore();
    store.reset(new Store(fields.count()));
    shownRows = 0;
    if (newQuery.isActive()) {
        query.reset(new QSqlQuery(newQuery));
        if (!query->isForwardOnly())
            query->seek(QSql::BeforeFirstRow);
        atEnd = false;
        reader.reset(new RowReader(*query));
        shownRows = readRows(FetchBlockRows);
    } else {
        error = newQuery.lastError();
    }
    endResetModel();
}

void CustomSqlModel::setQuery(const QString &sql, const QSqlDatabase &db)
{
    QSqlQuery newQuery(db);
    newQuery.setForwardOnly(true);
    newQuery.exec(sql);
    setQuery(newQuery);
}

void CustomSqlModel::clear()
{
    beginResetModel();
    dropQuery();
    fields = QSqlRecord();
    error = QSqlError();
    releaseStore();
    shownRows = 0;
    headers.clear();
    endResetModel();
}

void CustomSqlModel::releaseStore()
{
    const bool large = store && store->rows() >= LargeResultRows;
    store.reset();
#ifdef __GLIBC__
    // The blocks of a large result came, after the first one freed, from
    // the heap rather than from blocks of their own: the allocator keeps
    // them for the process unless told to give the free pages back.
    if (large)
        malloc_trim(0);
#else
    Q_UNUSED(large)
#endif
}

void CustomSqlModel::dropQuery()
{
    // the reader holds the query
    reader.reset();
    query.reset();
    atEnd = true;
}

int CustomSqlModel::readRows(int limit)
{
    if (atEnd || !query || !reader)
        return 0;
    int read = 0;
    while (limit < 0 || read < limit) {
        if (!reader->next()) {
            if (reader->lastError().isValid())
                error = reader->lastError();
            dropQuery();
            break;
        }
#ifdef KELO_SHARED_SQLITE
        if (void *statement = reader->sqliteStatement())
            store->append(static_cast<sqlite3_stmt *>(statement));
        else
#endif
            store->append(*query);
        ++read;
    }
    return read;
}

bool CustomSqlModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !atEnd;
}

void CustomSqlModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || atEnd)
        return;
    const int read = readRows(FetchBlockRows);
    if (read > 0) {
        beginInsertRows(QModelIndex(), shownRows, shownRows + read - 1);
        shownRows += read;
        endInsertRows();
    }
}

void CustomSqlModel::fetchAll()
{
    // every remaining row in one insertion
    const int read = readRows(-1);
    if (read > 0) {
        beginInsertRows(QModelIndex(), shownRows, shownRows + read - 1);
        shownRows += read;
        endInsertRows();
    }
}

int CustomSqlModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : shownRows;
}

int CustomSqlModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : fields.count();
}

QVariant CustomSqlModel::storedValue(int row, int column) const
{
    if (row < 0 || row >= shownRows || column < 0 || column >= fields.count())
        return QVariant();
    return store->value(row, column);
}

QSqlRecord CustomSqlModel::record(int row) const
{
    if (row < 0)
        return fields;
    QSqlRecord values = fields;
    for (int column = 0; column < values.count(); ++column)
        values.setValue(column, storedValue(row, column));
    return values;
}

QVariant CustomSqlModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return QVariant();
    if (role == Qt::EditRole)
        return storedValue(index.row(), index.column());
    if (role == Qt::DisplayRole) {
        const QVariant value = storedValue(index.row(), index.column());
        if (value.isValid() && index.column() == DateTimeColumn)
            return value.toDateTime().toTimeSpec(Qt::LocalTime);
        return value;
    }
    if (role == Qt::ForegroundRole) {
        switch (index.column()) {
        case NameColumn:
        case SurnameColumn:
            return QColor(Qt::blue);
        case OutcomeColumn: {
            // Read the outcome of this very row: the colour never depends on
            // which cells a view happened to draw before.
            const QVariant outcome = storedValue(index.row(), index.column());
            if (!outcome.isNull() && !isPassOutcome(outcome.toString()))
                return QColor(Qt::red);
            return QColor(Qt::darkGreen);
        }
        default:
            break;
        }
    }
    return QVariant();
}

QVariant CustomSqlModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0) {
        if (section < headers.size()) {
            QVariant value = headers.at(section).value(role);
            if (role == Qt::DisplayRole && !value.isValid())
                value = headers.at(section).value(Qt::EditRole);
            if (value.isValid())
                return value;
        }
        if (role == Qt::DisplayRole && section < fields.count())
            return fields.fieldName(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool CustomSqlModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return false;
    if (headers.size() <= section)
        headers.resize(qMax(section + 1, 16));
    headers[section][role] = value;
    emit headerDataChanged(orientation, section, section);
    return true;
}
