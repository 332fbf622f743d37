#include "passages/rownumberheader.h"

#include <QEvent>
#include <QStyle>
#include <QString>

namespace {

// Widths measured by every row-number header, by font, style and screen
// resolution: each history window is a new header, and the first result of
// a window just opened would otherwise measure again what the windows
// before it measured.
QHash<QString, QHash<int, QSize>> &sharedWidths()
{
    static QHash<QString, QHash<int, QSize>> widths;
    return widths;
}

} // namespace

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
    // A style sheet can style one header apart from the others: such a
    // header keeps its widths to itself.
    QHash<int, QSize> &widths = testAttribute(Qt::WA_StyleSheet)
                                    ? measured
                                    : sharedWidths()[font().key() + QLatin1Char('|')
                                                     + QLatin1String(style()->metaObject()->className())
                                                     + QLatin1Char('|') + style()->objectName() + QLatin1Char('|')
                                                     + QString::number(logicalDpiX())];
    auto known = widths.constFind(digits);
    if (known == widths.constEnd())
        known = widths.insert(digits, QHeaderView::sizeHint());
    return known.value();
}

void RowNumberHeader::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measured.clear();
    QHeaderView::changeEvent(event);
}
