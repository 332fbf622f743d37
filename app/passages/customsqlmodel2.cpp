#include "passages/customsqlmodel2.h"

#include <QColor>

CustomSqlModel2::CustomSqlModel2(QObject *parent)
    : QSqlQueryModel(parent)
{
}

void CustomSqlModel2::fetchAll()
{
    while (canFetchMore())
        fetchMore();
}

QVariant CustomSqlModel2::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ForegroundRole && index.isValid() && index.column() == NameColumn) {
        // Decided from the row's own Attivo, whether or not a view has
        // shown that column.
        const QVariant active = QSqlQueryModel::data(index.sibling(index.row(), ActiveColumn), Qt::DisplayRole);
        if (!active.toBool())
            return QColor(Qt::red);
    }
    return QSqlQueryModel::data(index, role);
}
