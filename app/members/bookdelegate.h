#ifndef BOOKDELEGATE_H
#define BOOKDELEGATE_H

#include <QHash>
#include <QPair>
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

    // While the table's columns are fitted to their contents (between
    // beginFitting() and endFitting()), a cell showing a value already
    // measured, with the same options, gets that size again without being
    // laid out: the flags and courses of a thousand rows are measured once,
    // and a fitting after one row changed measures that row alone.
    void beginFitting();
    void endFitting();
    // Sizes kept at most from one fitting to the next.
    static constexpr int RememberedSizes = 20000;
    bool editorEvent(QEvent *event, QAbstractItemModel *model,
                     const QStyleOptionViewItem &option, const QModelIndex &index) override;

private:
    // True when `a` and `b` give the same size to the same value.
    static bool sameMeasure(const QStyleOptionViewItem &a, const QStyleOptionViewItem &b);

    bool fitting = false;
    mutable bool haveMeasure = false;
    mutable QStyleOptionViewItem measure;  // options of the remembered sizes
    mutable QHash<QPair<int, QString>, QSize> sizes;
    QPixmap star;   // ok icon
    QPixmap nostar; // ko icon
};

#endif // BOOKDELEGATE_H
