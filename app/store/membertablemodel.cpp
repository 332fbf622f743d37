#include "store/membertablemodel.h"

#include "base/logcategories.h"

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

MemberTableModel::MemberTableModel(QObject *parent, QSqlDatabase db)
    : QSqlTableModel(parent, db)
{
}

void MemberTableModel::setBoundFilter(const QString &filter, const QVariantList &filterValues)
{
    values = filterValues;
    // QSqlTableModel::setFilter reads the table again at once when the model
    // holds a result; the caller selects when it wants to
    quiet = true;
    QSqlTableModel::setFilter(filter);
    quiet = false;
}

void MemberTableModel::setSort(int column, Qt::SortOrder order)
{
    sortedColumn = column;
    QSqlTableModel::setSort(column, order);
}

QVariant MemberTableModel::data(const QModelIndex &index, int role) const
{
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && index.isValid() && !freshRows.isEmpty()) {
        const auto fresh = freshRows.constFind(index.row());
        if (fresh != freshRows.constEnd())
            return fresh->value(index.column());
    }
    return QSqlTableModel::data(index, role);
}

QSqlRecord MemberTableModel::record(int row) const
{
    const auto fresh = freshRows.constFind(row);
    return fresh != freshRows.constEnd() ? *fresh : QSqlTableModel::record(row);
}

bool MemberTableModel::refreshRow(int row)
{
    if (row < 0 || row >= rowCount() || isDirty())
        return false;
    const QSqlRecord shown = record(row);
    const int primaryIndex = shown.indexOf(QStringLiteral("PrimaryID"));
    const int idIndex = shown.indexOf(QStringLiteral("id"));
    if (primaryIndex < 0 || idIndex < 0)
        return false;
    const QString within = filter().isEmpty() ? QString() : QStringLiteral(" AND (") + filter() + QLatin1Char(')');

    // the same id twice in the list: a reload finds the first one
    {
        QSqlQuery twins(database());
        twins.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + tableName() + QStringLiteral(" WHERE id = ?") + within);
        twins.addBindValue(shown.value(idIndex));
        for (const QVariant &v : qAsConst(values))
            twins.addBindValue(v);
        if (!twins.exec() || !twins.next() || twins.value(0).toInt() != 1)
            return false;
    }

    QStringList names;
    for (int column = 0; column < shown.count(); ++column)
        names << database().driver()->escapeIdentifier(shown.fieldName(column), QSqlDriver::FieldName);
    QSqlQuery stored(database());
    stored.prepare(QStringLiteral("SELECT ") + names.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + tableName()
                   + QStringLiteral(" WHERE PrimaryID = ?") + within);
    stored.addBindValue(shown.value(primaryIndex));
    for (const QVariant &v : qAsConst(values))
        stored.addBindValue(v);
    if (!stored.exec() || !stored.next())
        return false;
    QSqlRecord fresh = shown;
    for (int column = 0; column < fresh.count(); ++column)
        fresh.setValue(column, stored.value(column));
    if (fresh.value(idIndex) != shown.value(idIndex))
        return false;
    if (sortedColumn >= 0 && sortedColumn < fresh.count() && fresh.value(sortedColumn) != shown.value(sortedColumn))
        return false;
    freshRows.insert(row, fresh);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    return true;
}

bool MemberTableModel::select()
{
    if (quiet)
        return true;
    freshRows.clear();
    const QString statement = selectStatement();
    if (statement.isEmpty())
        return false;
    // rows inserted by a new record and not stored go away with the reload
    revertAll();
    QSqlQuery query(database());
    bool ok = query.prepare(statement);
    if (ok) {
        for (const QVariant &v : qAsConst(values))
            query.addBindValue(v);
        ok = query.exec();
    }
    setQuery(query);
    if (!ok) {
        setLastError(query.lastError());
        qCWarning(lcStore) << __FILE__ << __LINE__ << Q_FUNC_INFO << query.lastError().text();
    }
    return ok && !lastError().isValid();
}

