#include "passages/rownumberheader.h"

#include <QEvent>
#include <QString>

RowNumberHeader::RowNumberHeader(QWidget *parent)
    : QHeaderView(Qt::Vertical, parent)
{
    // as a table view makes its own vertical header
    setSectionsClickable(true);
    setHighlightSections(true);
}

QSize RowNumberHeader::sizeHint() const
{
    const int digits = QString::number(count()).size();
    if (digits != measuredDigits || !measured.isValid()) {
        measured = QHeaderView::sizeHint();
        measuredDigits = digits;
    }
    return measured;
}

void RowNumberHeader::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measuredDigits = -1;
    QHeaderView::changeEvent(event);
}
