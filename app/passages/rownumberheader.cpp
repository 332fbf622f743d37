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
    const int rows = count();
    const int digits = rows > 0 ? QString::number(rows).size() : 0;
    auto known = measured.constFind(digits);
    if (known == measured.constEnd())
        known = measured.insert(digits, QHeaderView::sizeHint());
    return known.value();
}

void RowNumberHeader::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measured.clear();
    QHeaderView::changeEvent(event);
}
