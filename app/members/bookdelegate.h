#ifndef BOOKDELEGATE_H
#define BOOKDELEGATE_H

#include <QPixmap>
#include <QSqlRelationalDelegate>

// Item delegate of the member table: the flag columns "Attivo" and
// "Sincronizzato" show an ok or ko icon instead of their value, every cell
// gets a thin grid line on its right and bottom edges, and the
// "Sincronizzato" flag can never be edited from the table (only the program
// writes it).
class BookDelegate : public QSqlRelationalDelegate
{
public:
    // Positions of the flag columns in the member table.
    static constexpr int ActiveColumn = 13;
    static constexpr int SyncedColumn = 19;
    // Distance of the icon from the cell's left edge.
    static constexpr int ActiveIconOffset = 10;
    static constexpr int SyncedIconOffset = 25;

    explicit BookDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model,
                     const QStyleOptionViewItem &option, const QModelIndex &index) override;

private:
    QPixmap star;   // ok icon
    QPixmap nostar; // ko icon
};

#endif // BOOKDELEGATE_H
