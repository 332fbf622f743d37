#include "passages/customsqlmodel.h"
#include "store/rowreader.h"
#include "base/wallclock.h"
#include "store/rowrelease.h"

#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <utility>

CustomSqlModel::CustomSqlModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

CustomSqlModel::~CustomSqlModel()
{
    // A window closed with millions of rows would otherwise free them on
    // its thread, the one the device poll runs on: they go as the rows of
    // a replaced result go.
    releaseStore();
}

bool CustomSqlModel::isPassOutcome(const QString &outcome)
{
    return outcome == QLatin1String("OK") || outcome == QLatin1String("INGRESSO");
}

void CustomSqlModel::setQuery(const QSqlQuery &newQuery)
{
    const int replaced = shownRows;
    beginResetModel();
    dropQuery();
    fields = newQuery.record();
    error = QSqlError();
    releaseStore();
    int rows = 0;
    if (newQuery.isActive()) {
        query.reset(new QSqlQuery(newQuery));
        if (!query->isForwardOnly())
            query->seek(QSql::BeforeFirstRow);
        atEnd = false;
        reader.reset(new RowReader(*query));
        rows = readRows(FetchBlockRows);
    } else {
        error = newQuery.lastError();
    }
    endReset(replaced, rows);
}

void CustomSqlModel::endReset(int replaced, int rows)
{
    // A table view told that many rows were reset to fewer, but not to
    // none, takes a time that grows with the rows it had (its header's
    // sections): after a large result the view is told of no rows, then
    // of the new ones inserted, which costs what the new rows cost.
    if (replaced < LargeResultRows || rows == 0) {
        shownRows = rows;
        endResetModel();
        return;
    }
    shownRows = 0;
    endResetModel();
    beginInsertRows(QModelIndex(), 0, rows - 1);
    shownRows = rows;
    endInsertRows();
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
    headers.clear();
    endResetModel();
}

void CustomSqlModel::setRows(const QSqlRecord &newFields, const RowPages &newPages, const QVector<int> &newOrder)
{
    const int replaced = shownRows;
    beginResetModel();
    dropQuery();
    fields = newFields;
    error = QSqlError();
    releaseStore();
    for (const auto &page : newPages) {
        pages.push_back(page);
        pageStarts.push_back(storedRows);
        storedRows += page->rows();
    }
    order = newOrder;
    endReset(replaced, storedRows);
}

void CustomSqlModel::appendRows(const RowPages &newPages)
{
    int added = 0;
    for (const auto &page : newPages)
        added += page->rows();
    if (added == 0)
        return;
    // appended rows follow the shown ones in their stored order
    beginInsertRows(QModelIndex(), shownRows, shownRows + added - 1);
    filling.reset();
    for (const auto &page : newPages) {
        if (page->rows() == 0)
            continue;
        pages.push_back(page);
        pageStarts.push_back(storedRows);
        storedRows += page->rows();
    }
    if (!order.isEmpty()) {
        for (int row = shownRows; row < storedRows; ++row)
            order.append(row);
    }
    shownRows = storedRows;
    endInsertRows();
}

RowStore &CustomSqlModel::pageToFill()
{
    if (!filling || filling->rows() >= PageRows) {
        filling = std::make_shared<RowStore>(fields.count());
        pages.push_back(filling);
        pageStarts.push_back(storedRows);
    }
    return *filling;
}

void CustomSqlModel::releaseStore()
{
    filling.reset();
    if (!pages.empty()) {
        // Freeing a large result's rows takes the thread that does it as
        // long as the rows are many: they go on a thread of their own once
        // this one is back in its event loop, so that the next search does
        // not wait for them. A small result goes the same way: its rows
        // came from a reader's thread, and freeing them here can give the
        // emptied blocks of a large result freed before it back to the
        // system, milliseconds of this thread. From here on the model
        // points into them no more.
        RowRelease::later(std::exchange(pages, {}), std::exchange(order, QVector<int>()));
    }
    order = QVector<int>();
    pageStarts.clear();
    pageStarts.shrink_to_fit();
    storedRows = 0;
    shownRows = 0;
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
        pageToFill().append(*reader);
        ++storedRows;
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
    const int stored = order.isEmpty() ? row : order.at(row);
    const auto page = std::upper_bound(pageStarts.begin(), pageStarts.end(), stored) - 1;
    return pages[std::size_t(page - pageStarts.begin())]->value(stored - *page, column);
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
        if (value.isValid() && index.column() == DateTimeColumn) {
            // The stored text is the device's wall clock: shown as it
            // stands, also for an hour the computer's local time skips.
            const QDateTime wall = WallClock::fromText(value.toString());
            return wall.isValid() ? wall : WallClock::of(value.toDateTime());
        }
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
