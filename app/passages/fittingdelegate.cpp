#include "passages/fittingdelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QStyle>
#include <QVector>

#include <cstring>

void FittingDelegate::beginFitting()
{
    fitting = true;
    // The sizes are kept from one fitting to the next: the searches of one
    // window show the same members again and again. A text's size depends
    // on nothing but the text and the options, which are compared at every
    // cell; only the count is bounded.
    if (sizes.size() > RememberedSizes) {
        sizes.clear();
        sizes.squeeze();
    }
}

void FittingDelegate::endFitting()
{
    fitting = false;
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
    // While fitting, a cell measured by its text alone (no font, icon or
    // check box of its own) is looked up by that text before a style
    // option is built for it: the options of two such cells differ only in
    // their text, alignment and colours, and colours take no room.
    const bool remembered = fitting && !index.data(Qt::FontRole).isValid()
                            && !index.data(Qt::DecorationRole).isValid()
                            && !index.data(Qt::CheckStateRole).isValid();
    Key key;
    if (remembered) {
        if (!haveMeasure || !sameMeasure(measure, option)) {
            sizes.clear();
            measure = option;
            haveMeasure = true;
        }
        const QVariant display = index.data(Qt::DisplayRole);
        const QVariant alignment = index.data(Qt::TextAlignmentRole);
        key.shown = display.isValid() && !display.isNull();
        if (key.shown)
            key.text = shapeOf(displayText(display, option.locale), option.font);
        key.alignment = alignment.isValid() ? alignment.toInt() : -1;
        const auto found = sizes.constFind(key);
        if (found != sizes.constEnd())
            return found.value();
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    if (remembered)
        sizes.insert(key, size);
    return size;
}

namespace {

// The characters of dates, times and numbers.
const char *const DigitMarks = "0123456789/:.,- ";

} // namespace

QString FittingDelegate::shapeOf(const QString &text, const QFont &font) const
{
    bool digits = false;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 || !std::strchr(DigitMarks, c.toLatin1()))
            return text;
        digits = digits || c.isDigit();
    }
    if (!digits || !digitsAlike(font))
        return text;
    QString shape = text;
    for (QChar &c : shape) {
        if (c.isDigit())
            c = QLatin1Char('0');
    }
    return shape;
}

bool FittingDelegate::digitsAlike(const QFont &font) const
{
    const QString key = font.key();
    const auto known = alikeFonts.constFind(key);
    if (known != alikeFonts.constEnd())
        return known.value();
    // Every digit as wide as any other, and no two of these characters
    // drawn closer or wider together than apart: then two texts that differ
    // only in their digits are laid out to one width.
    const QFontMetricsF metrics(font);
    const QString marks = QString::fromLatin1(DigitMarks);
    QVector<qreal> single;
    for (const QChar c : marks)
        single << metrics.horizontalAdvance(QString(c));
    bool alike = true;
    for (int i = 1; alike && i < 10; ++i)
        alike = single.at(i) == single.at(0);
    for (int a = 0; alike && a < marks.size(); ++a) {
        for (int b = 0; alike && b < marks.size(); ++b)
            alike = metrics.horizontalAdvance(QString(marks.at(a)) + marks.at(b)) == single.at(a) + single.at(b);
    }
    alikeFonts.insert(key, alike);
    return alike;
}

uint qHash(const FittingDelegate::Key &key, uint seed)
{
    return qHash(key.text, seed) ^ uint(key.alignment) ^ (key.shown ? 0x9e3779b9u : 0u);
}
