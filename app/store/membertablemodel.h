#ifndef MEMBERTABLEMODEL_H
#define MEMBERTABLEMODEL_H

#include <QHash>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QVariantList>

// Table model of the member list. Its filter may hold "?" placeholders whose
// values are bound when the list is read, so operator text never becomes
// part of a statement.
class MemberTableModel : public QSqlTableModel
{
    Q_OBJECT

public:
    explicit MemberTableModel(QObject *parent, QSqlDatabase db);

    void setBoundFilter(const QString &filter, const QVariantList &values);
    QVariantList filterValues() const { return values; }

    // Reads the stored row of the member shown at `row` again, alone, in
    // place of the fetched one. Refused (false, nothing changed) when a new
    // select could show the list otherwise: rows waiting to be stored, the
    // member no longer within the filter, its value in the sorted column
    // changed, or its id shown by another row of the list too.
    bool refreshRow(int row);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QSqlRecord record(int row) const;
    QSqlRecord record() const { return QSqlTableModel::record(); }
    void setSort(int column, Qt::SortOrder order) override;

public slots:
    bool select() override;

private:
    QVariantList values;
    bool quiet = false;
    int sortedColumn = -1;
    // rows read again alone since the last select
    QHash<int, QSqlRecord> freshRows;
};

#endif // MEMBERTABLEMODEL_H
