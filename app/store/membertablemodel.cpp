/*
 * Holds the member list in memory as the rows select() reads front to back, with a vector of their
 * PrimaryIDs alongside, and answers the view from those rows rather than from a live result.
 * select() and placeMember() build their statements from columnList(), the bound filter and
 * orderByClause(), binding the filter's values in order. lessInOrder() repeats in C++ the order
 * the ORDER BY clause asks SQLite for, through compareStored(), so placeMember() can binary-search
 * a member's place and match what a full select would give. Blank rows from insertRows() are the
 * only rows the model adds or drops by itself; select() and placeMember() clear them.
 */
#include "store/membertablemodel.h"

#include "base/logcategories.h"

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstring>

namespace {

// SQLite's own order of stored values: NULL, then numbers by value, then
// texts byte by byte in UTF-8 (the BINARY collation), then blobs.
int storageClass(const QVariant &v)
{
    // NULL sorts before everything, whatever type the variant was declared with.
    if (v.isNull())
        return 0;
    // Every type not listed below, QString included, falls in the text class (2).
    switch (int(v.type())) {
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Double:
    // Bool counts as a number, so true compares as 1.
    case QVariant::Bool:
        return 1;
    case QVariant::ByteArray:
        return 3;
    default:
        return 2;
    }
}

// Answers -1, 0 or 1; values of different classes compare by class alone, so the integer 5 sorts
// before the text "1".
int compareStored(const QVariant &a, const QVariant &b)
{
    const int ca = storageClass(a);
    const int cb = storageClass(b);
    if (ca != cb)
        return ca < cb ? -1 : 1;
    switch (ca) {
    case 0:
        return 0;
    case 1:
        // Integers compare as 64-bit values so large numbers keep an exact order; only when either
        // side is a Double do both go through double, e.g. 3 against 2.5 gives 3.0 > 2.5, so 1.
        if (a.type() != QVariant::Double && b.type() != QVariant::Double) {
            const qlonglong x = a.toLongLong();
            const qlonglong y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const double x = a.toDouble();
            const double y = b.toDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    default: {
        // Text compares by its UTF-8 bytes, not by QString's UTF-16 order: "é" (first byte 0xC3)
        // sorts after "z" (0x7A).
        const QByteArray x = ca == 2 ? a.toString().toUtf8() : a.toByteArray();
        const QByteArray y = ca == 2 ? b.toString().toUtf8() : b.toByteArray();
        // With an equal common prefix the shorter value sorts first, so "ab" comes before "abc".
        const int common = std::memcmp(x.constData(), y.constData(), size_t(qMin(x.size(), y.size())));
        if (common != 0)
            return common < 0 ? -1 : 1;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    }
}

} // namespace

MemberTableModel::MemberTableModel(QObject *parent, QSqlDatabase db)
    : QSqlTableModel(parent, db)
{
}

void MemberTableModel::setTable(const QString &table)
{
    // The reset spans the new shape as well, so a view never sees old rows against new columns.
    beginResetModel();
    rows.clear();
    primaries.clear();
    blankRows = 0;
    QSqlTableModel::setTable(table);
    // shape fixes the column count and names that columnCount(), record(), columnList() and every
    // row vector follow.
    shape = QSqlTableModel::record();
    endResetModel();
}

void MemberTableModel::setBoundFilter(const QString &filter, const QVariantList &filterValues)
{
    // These are bound to the filter's "?" placeholders in order, so the filter must hold exactly
    // as many of them as there are values.
    values = filterValues;
    // QSqlTableModel::setFilter reads the table again at once when the model
    // holds a result; the caller selects when it wants to
    quiet = true;
    QSqlTableModel::setFilter(filter);
    quiet = false;
}

void MemberTableModel::setSort(int column, Qt::SortOrder order)
{
    // Kept here for orderByClause() and lessInOrder(), which must agree on the order.
    sortedColumn = column;
    this->order = order;
    QSqlTableModel::setSort(column, order);
}

QString MemberTableModel::orderByClause() const
{
    // PrimaryID breaks every tie: the order of the list is complete, and a
    // member placed alone lands where a select puts it
    const QString primary = database().driver()->escapeIdentifier(QStringLiteral("PrimaryID"), QSqlDriver::FieldName);
    // A column out of range, including -1 for no sort, gives PrimaryID alone; lessInOrder() makes
    // the same check.
    if (sortedColumn < 0 || sortedColumn >= shape.count())
        return QStringLiteral("ORDER BY ") + primary;
    const QString field = database().driver()->escapeIdentifier(shape.fieldName(sortedColumn), QSqlDriver::FieldName);
    // E.g. sorting column 1 (Cognome) descending gives ORDER BY Cognome DESC, PrimaryID with
    // escaped names: the tie breaker stays ascending in both directions, as lessInOrder() compares
    // PrimaryID ascending always.
    return QStringLiteral("ORDER BY ") + field
           + (order == Qt::AscendingOrder ? QStringLiteral(" ASC, ") : QStringLiteral(" DESC, ")) + primary;
}

QString MemberTableModel::columnList() const
{
    QStringList names;
    // Columns are listed in shape's order so query.value(column) lands on the model column of the
    // same index.
    for (int column = 0; column < shape.count(); ++column)
        names << database().driver()->escapeIdentifier(shape.fieldName(column), QSqlDriver::FieldName);
    return names.join(QLatin1Char(','));
}

QString MemberTableModel::withinFilter() const
{
    // The parentheses keep an OR inside the filter from escaping the AND with PrimaryID.
    return filter().isEmpty() ? QString() : QStringLiteral(" AND (") + filter() + QLatin1Char(')');
}

int MemberTableModel::primaryColumn() const
{
    return shape.indexOf(QStringLiteral("PrimaryID"));
}

int MemberTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

int MemberTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : shape.count();
}

QVariant MemberTableModel::data(const QModelIndex &index, int role) const
{
    // Only the display and edit roles carry values; every other role gets an empty variant.
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || !index.isValid() || index.row() >= rows.size()
        || index.column() >= shape.count())
        return QVariant();
    const Row &row = rows.at(index.row());
    // A blank row shows empty cells although its vector holds shape.count() entries.
    return row.blank ? QVariant() : row.values.at(index.column());
}

bool MemberTableModel::setData(const QModelIndex &, const QVariant &, int)
{
    // the list only shows: every change goes through the store
    return false;
}

Qt::ItemFlags MemberTableModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant MemberTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers number the rows from 1.
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    // A header set through setHeaderData() wins over the field name.
    const auto given = headers.constFind(section);
    if (given != headers.constEnd())
        return *given;
    return section >= 0 && section < shape.count() ? QVariant(shape.fieldName(section)) : QVariant();
}

bool MemberTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    // Display and edit roles share the one stored header value.
    if (orientation != Qt::Horizontal || section < 0 || section >= shape.count()
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    headers.insert(section, value);
    emit headerDataChanged(orientation, section, section);
    return true;
}

bool MemberTableModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // the blank rows of a new record, until it is stored or dropped
    if (parent.isValid() || row < 0 || row > rows.size() || count <= 0)
        return false;
    beginInsertRows(QModelIndex(), row, row + count - 1);
    Row blank;
    // Sized to the shape so data() and record() never index past the vector.
    blank.values.resize(shape.count());
    blank.blank = true;
    rows.insert(row, count, blank);
    // primaries stays aligned with rows; -1 marks a blank.
    primaries.insert(row, count, -1);
    blankRows += count;
    endInsertRows();
    return true;
}

bool MemberTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // only a new record's blank rows go without the store
    if (parent.isValid() || row < 0 || count <= 0 || row + count > rows.size())
        return false;
    // All or nothing: one stored row in the range refuses the whole request before anything is
    // removed.
    for (int r = row; r < row + count; ++r) {
        if (!rows.at(r).blank)
            return false;
    }
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows.remove(row, count);
    primaries.remove(row, count);
    blankRows -= count;
    endRemoveRows();
    return true;
}

void MemberTableModel::revertAll()
{
    // Walks backwards so a removal does not shift rows still to be visited, and stops as soon as
    // no blank row is left.
    for (int r = rows.size() - 1; r >= 0 && blankRows > 0; --r) {
        if (rows.at(r).blank)
            removeRows(r, 1);
    }
}

bool MemberTableModel::canFetchMore(const QModelIndex &) const
{
    // a select reads every row of the list
    return false;
}

void MemberTableModel::fetchMore(const QModelIndex &)
{
}

QSqlRecord MemberTableModel::record(int row) const
{
    // A copy of the shape: a row out of range or blank gives the field names with empty values.
    QSqlRecord r = shape;
    if (row < 0 || row >= rows.size() || rows.at(row).blank)
        return r;
    const QVector<QVariant> &v = rows.at(row).values;
    for (int column = 0; column < r.count(); ++column)
        r.setValue(column, v.at(column));
    return r;
}

bool MemberTableModel::lessInOrder(const QVector<QVariant> &a, const QVector<QVariant> &b) const
{
    // The sorted column decides first, with its direction, then PrimaryID ascending; callers must
    // have found a PrimaryID column, as primaryColumn() of -1 would index out of range.
    if (sortedColumn >= 0 && sortedColumn < shape.count()) {
        int c = compareStored(a.at(sortedColumn), b.at(sortedColumn));
        if (order == Qt::DescendingOrder)
            c = -c;
        if (c != 0)
            return c < 0;
    }
    const int primary = primaryColumn();
    return a.at(primary).toLongLong() < b.at(primary).toLongLong();
}

int MemberTableModel::placeMember(int primaryId)
{
    const int primary = primaryColumn();
    // A table without a PrimaryID column cannot place a member: -2, as for a failed read.
    if (primary < 0)
        return -2;
    // the stored row, when the filter shows it
    QVector<QVariant> fresh;
    bool shown = false;
    {
        QSqlQuery stored(database());
        stored.setForwardOnly(true);
        // The same filter as select() with PrimaryID first, so the row is found only when a select
        // would show it; e.g. member 42 with filter "Cognome LIKE ?" and value "%ros%" binds 42,
        // then "%ros%".
        stored.prepare(QStringLiteral("SELECT ") + columnList() + QStringLiteral(" FROM ") + tableName()
                       + QStringLiteral(" WHERE PrimaryID = ?") + withinFilter());
        stored.addBindValue(primaryId);
        for (const QVariant &v : qAsConst(values))
            stored.addBindValue(v);
        // On a failed read nothing has been changed yet: the list and its blank rows stay as they
        // were.
        if (!stored.exec()) {
            setLastError(stored.lastError());
            qCWarning(lcStore) << "member row not read:" << stored.lastError().text();
            return -2;
        }
        if (stored.next()) {
            fresh.resize(shape.count());
            for (int column = 0; column < shape.count(); ++column)
                fresh[column] = stored.value(column);
            shown = true;
        } else if (stored.lastError().isValid()) {
            setLastError(stored.lastError());
            return -2;
        }
    }
    // rows inserted by a new record and not stored go, as with a select
    revertAll();

    const int old = primaries.indexOf(primaryId);
    if (!shown) {
        if (old >= 0) {
            beginRemoveRows(QModelIndex(), old, old);
            rows.remove(old);
            primaries.remove(old);
            endRemoveRows();
        }
        return -1;
    }
    if (old >= 0) {
        // where it stands when the order still holds there
        const bool afterPrevious = old == 0 || lessInOrder(rows.at(old - 1).values, fresh);
        const bool beforeNext = old + 1 >= rows.size() || lessInOrder(fresh, rows.at(old + 1).values);
        if (afterPrevious && beforeNext) {
            rows[old].values = fresh;
            emit dataChanged(index(old, 0), index(old, shape.count() - 1));
            return old;
        }
        beginRemoveRows(QModelIndex(), old, old);
        rows.remove(old);
        primaries.remove(old);
        endRemoveRows();
    }
    // lower_bound needs the rows sorted by lessInOrder(), which rows from select() are; e.g.
    // surnames Bianchi(3), Rossi(1), Verdi(2) ascending put a new Rossi with PrimaryID 5 at row 2,
    // after Rossi(1).
    const auto at = std::lower_bound(rows.cbegin(), rows.cend(), fresh,
                                     [this](const Row &row, const QVector<QVariant> &v) {
                                         return lessInOrder(row.values, v);
                                     });
    const int place = int(at - rows.cbegin());
    beginInsertRows(QModelIndex(), place, place);
    Row row;
    row.values = fresh;
    rows.insert(place, row);
    primaries.insert(place, fresh.at(primary).toLongLong());
    endInsertRows();
    return place;
}

bool MemberTableModel::select()
{
    // Set by setBoundFilter() to swallow the read the base class's setFilter() starts.
    if (quiet)
        return true;
    QString statement = QStringLiteral("SELECT ") + columnList() + QStringLiteral(" FROM ") + tableName();
    if (!filter().isEmpty())
        statement += QStringLiteral(" WHERE (") + filter() + QLatin1Char(')');
    statement += QLatin1Char(' ') + orderByClause();
    // With no shape (no table set) there is nothing to select; the list is left as it was.
    if (shape.isEmpty())
        return false;

    // read front to back into the list: nothing of the result is kept
    QVector<Row> read;
    QVector<qint64> readPrimaries;
    const int primary = primaryColumn();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    if (ok) {
        for (const QVariant &v : qAsConst(values))
            query.addBindValue(v);
        ok = query.exec();
    }
    const int columns = shape.count();
    while (ok && query.next()) {
        Row row;
        row.values.resize(columns);
        for (int column = 0; column < columns; ++column)
            row.values[column] = query.value(column);
        // -1 when the table has no PrimaryID column; placeMember() refuses such a table anyway.
        readPrimaries.append(primary >= 0 ? row.values.at(primary).toLongLong() : -1);
        read.append(row);
    }
    // next() also stops on an error part-way through the result, which lastError() reveals.
    if (ok && query.lastError().isValid())
        ok = false;
    // rows inserted by a new record and not stored go away with the reload
    beginResetModel();
    rows.swap(read);
    primaries.swap(readPrimaries);
    blankRows = 0;
    endResetModel();
    if (!ok) {
        setLastError(query.lastError());
        qCWarning(lcStore) << __FILE__ << __LINE__ << Q_FUNC_INFO << query.lastError().text();
        return false;
    }
    // A successful select clears any earlier error.
    setLastError(QSqlError());
    return true;
}
