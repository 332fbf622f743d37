#ifndef FITTINGDELEGATE_H
#define FITTINGDELEGATE_H

#include <QHash>
#include <QSize>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

// Item delegate of a long table: it draws and measures like the default
// delegate. While the table's columns are fitted to their contents
// (between beginFitting() and endFitting()) it measures each distinct text
// once and gives the same size again to the cells that show the same text
// with the same options: a thousand rows of a few names are fitted quickly.
class FittingDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void beginFitting();
    void endFitting();

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // True when `a` and `b` give the same size to the same text.
    static bool sameMeasure(const QStyleOptionViewItem &a, const QStyleOptionViewItem &b);

    bool fitting = false;
    mutable bool haveMeasure = false;
    mutable QStyleOptionViewItem measure;  // options of the remembered sizes
    mutable QHash<QString, QSize> sizes;
};

#endif // FITTINGDELEGATE_H
