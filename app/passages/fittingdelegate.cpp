#include "passages/fittingdelegate.h"

#include <QApplication>
#include <QStyle>

void FittingDelegate::beginFitting()
{
    fitting = true;
    haveMeasure = false;
    sizes.clear();
}

void FittingDelegate::endFitting()
{
    fitting = false;
    haveMeasure = false;
    sizes.clear();
    sizes.squeeze();
}

bool FittingDelegate::sameMeasure(const QStyleOptionViewItem &a, const QStyleOptionViewItem &b)
{
    return a.widget == b.widget && a.font == b.font && a.features == b.features
           && a.displayAlignment == b.displayAlignment && a.decorationAlignment == b.decorationAlignment
           && a.decorationPosition == b.decorationPosition && a.decorationSize == b.decorationSize
           && a.textElideMode == b.textElideMode && a.direction == b.direction && a.rect == b.rect
           && a.state == b.state && a.checkState == b.checkState && a.viewItemPosition == b.viewItemPosition
           && a.showDecorationSelected == b.showDecorationSelected;
}

QSize FittingDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // as the default delegate measures a cell
    const QVariant hint = index.data(Qt::SizeHintRole);
    if (hint.isValid())
        return qvariant_cast<QSize>(hint);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    // only a plain text is remembered: an icon or a check box is measured
    const bool remembered = fitting && opt.icon.isNull()
                            && !(opt.features & (QStyleOptionViewItem::HasDecoration
                                                 | QStyleOptionViewItem::HasCheckIndicator));
    if (!remembered)
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    if (!haveMeasure || !sameMeasure(measure, opt)) {
        sizes.clear();
        measure = opt;
        haveMeasure = true;
    }
    auto found = sizes.constFind(opt.text);
    if (found != sizes.constEnd())
        return found.value();
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    sizes.insert(opt.text, size);
    return size;
}
