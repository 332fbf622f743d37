#ifndef MEMBERTABLEMODEL_H
#define MEMBERTABLEMODEL_H

#include <QHash>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QVariantList>
#include <QVector>

// Table model of the member list. Its filter may hold "?" placeholders whose
// values are bound when the list is read, so operator text never becomes
// part of a statement.
//
// The list holds the rows it read, in an order that ties never leave open:
// by the sorted column, then by PrimaryID (by PrimaryID alone when no column
// is sorted). A member changed or added by the window therefore takes its
// place without the register being read again (placeMember): the list then
// shows what a new select would show.
class MemberTableModel : public QSqlTableModel
{
    Q_OBJECT

public:
    explicit MemberTableModel(QObject *parent, QSqlDatabase db);

    void setTable(const QString &table) override;
    void setBoundFilter(const QString &filter, const QVariantList &values);
    QVariantList filterValues() const { return values; }

    // Brings the list level with the stored row of one member (PrimaryID):
    // added at its sorted place, moved or changed, or dropped when the row
    // is gone or left the filter. Blank rows of a new record go, as with a
    // select. Returns the member's row afterwards, -1 when the list does not
    // hold it; -2 when the row could not be read (the list is untouched).
    int placeMember(int primaryId);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;
    QSqlRecord record(int row) const;
    QSqlRecord record() const { return shape; }
    void setSort(int column, Qt::SortOrder order) override;
    int sortColumn() const { return sortedColumn; }
    Qt::SortOrder sortOrder() const { return order; }
    // Whether `row` is a blank row of a new record, not stored.
    bool isBlankRow(int row) const { return row >= 0 && row < rows.size() && rows.at(row).blank; }

public slots:
    bool select() override;
    // nothing waits to be stored: the list only shows
    bool submit() override { return true; }
    void revertAll();

protected:
    QString orderByClause() const override;

private:
    struct Row
    {
        QVector<QVariant> values;
        bool blank = false;
    };
    QString columnList() const;
    QString withinFilter() const;
    bool lessInOrder(const QVector<QVariant> &a, const QVector<QVariant> &b) const;
    int primaryColumn() const;

    QVariantList values;
    bool quiet = false;
    int sortedColumn = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    QSqlRecord shape;
    QVector<Row> rows;
    // each row's PrimaryID (-1 for a blank row), beside the rows: a member is
    // found among many without touching their values
    QVector<qint64> primaries;
    int blankRows = 0;
    QHash<int, QVariant> headers;
};

#endif // MEMBERTABLEMODEL_H
