#ifndef ROWNUMBERHEADER_H
#define ROWNUMBERHEADER_H

#include <QHash>
#include <QHeaderView>
#include <QSize>

// Vertical header of a long table of passages, which numbers its rows. Qt's
// header works its width out again for every new result by measuring the
// labels of two hundred rows; here the labels are the row numbers, whose
// width follows from how many digits they have: the width is measured once
// for each count of digits, font and style, and every row-number header
// of the program uses it (a header styled by a style sheet keeps its own,
// measured again after a change of font or style). A search empties the
// table before its rows come, so the sizes of both are kept; a header of
// no rows has a size of its own.
class RowNumberHeader : public QHeaderView
{
    Q_OBJECT

public:
    explicit RowNumberHeader(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    // by the digits of the row count, 0 for no rows: a header styled by a
    // style sheet's own
    mutable QHash<int, QSize> measured;
};

#endif // ROWNUMBERHEADER_H
