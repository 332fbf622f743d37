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
// Texts of digits measure by their shape where the font allows (see
// shapeOf).
class FittingDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void beginFitting();
    void endFitting();
    // Sizes kept at most from one fitting to the next.
    static constexpr int RememberedSizes = 20000;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // What decides the size of a cell measured by its text alone.
    struct Key
    {
        QString text;
        int alignment = -1;  // the cell's own, -1 for none
        bool shown = false;  // a value is shown at all
        bool operator==(const Key &other) const
        {
            return shown == other.shown && alignment == other.alignment && text == other.text;
        }
    };

private:
    // The text itself, or for a text of digits and their marks (dates,
    // times, numbers) its digits all made '0' when the font lays any digits
    // out alike: a day of passages then measures one text for its times.
    QString shapeOf(const QString &text, const QFont &font) const;
    bool digitsAlike(const QFont &font) const;
    mutable QHash<QString, bool> alikeFonts;  // by QFont::key()

    // True when `a` and `b` give the same size to the same text.
    static bool sameMeasure(const QStyleOptionViewItem &a, const QStyleOptionViewItem &b);

    bool fitting = false;
    mutable bool haveMeasure = false;
    mutable QStyleOptionViewItem measure;  // options of the remembered sizes
    mutable QHash<Key, QSize> sizes;
};

uint qHash(const FittingDelegate::Key &key, uint seed = 0);

#endif // FITTINGDELEGATE_H
