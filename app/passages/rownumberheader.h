#ifndef ROWNUMBERHEADER_H
#define ROWNUMBERHEADER_H

#include <QHeaderView>
#include <QSize>

// Vertical header of a long table of passages, which numbers its rows. Qt's
// header works its width out again for every new result by measuring the
// labels of two hundred rows; here the labels are the row numbers, whose
// width follows from how many digits they have: the width is measured once
// for each count of digits (again after a change of font or style).
class RowNumberHeader : public QHeaderView
{
    Q_OBJECT

public:
    explicit RowNumberHeader(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    mutable int measuredDigits = -1;
    mutable QSize measured;
};

#endif // ROWNUMBERHEADER_H
