/*
 * Converts between a report template's attribute texts and the program's values: colour texts,
 * band and field kind names, alignment and pen style names, and lengths clamped into fixed bounds.
 * Band names and field names are both looked up in tables indexed by the enumerator values, so
 * each table's order must match its enum. Each parser falls back to a default (0, UnknownBand,
 * Text, a solid pen, no alignment) instead of failing on malformed input.
 */
#include "reportcommon.h"

#include <QDomElement>
#include <QtGlobal>
#include <QEvent>
#include <QMetaEnum>
#include <QStringList>

namespace {

const char *const bandTypeNames[] = {"ReportTitle",  "PageHeader",      "DataGroupHeader",
                                     "MasterHeader", "MasterData",      "MasterFooter",
                                     "DataGroupFooter", "ReportSummary", "PageFooter"};

const char *const fieldTypeNames[] = {"label",  "labelImage", "textRich", "image",
                                      "diagram", "reactangle", "roundedReactangle", "circle",
                                      "triangle", "rhombus",   "line",     "barcode"};

// Missing, non-numeric and out-of-range components all read as a value in 0..255: "300" gives 255,
// "-5" gives 0, and "x" or an absent fourth item gives 0.
int colorComponent(const QStringList &items, int index)
{
    if (index >= items.size())
        return 0;
    bool ok = false;
    // Read as a 64-bit number so that a text beyond the int range still clamps to 255 rather than
    // failing to parse.
    const qlonglong value = items.at(index).toLongLong(&ok);
    if (!ok)
        return 0;
    return int(qBound<qlonglong>(0, value, 255));
}

} // namespace

int clampTemplateLength(qint64 value)
{
    // Bounded in 64 bits, so a sum of two lengths past the int range still clamps: 250000 gives
    // 100000.
    return int(qBound<qint64>(-MaxTemplateLength, value, MaxTemplateLength));
}

// "2147483000" parses and clamps to 100000, while "3000000000" fails toInt and reads as 0.
int templateLength(const QDomElement &element, const QString &name)
{
    // Beyond the integer range the text is not a number and reads as 0.
    return clampTemplateLength(element.attribute(name).toInt());
}

QString colorToString(const QColor &color)
{
    if (!color.isValid())
        return QStringLiteral("rgba(0,0,0,255)");
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor colorFromString(const QString &text)
{
    // Trace "rgba(10,20,30,40)": open is 4, close is 16, length is 11, and inner is "10,20,30,40".
    // Without '(' open is -1 and the search starts at the text's beginning. Without ')' length is
    // negative and the rest of the text is taken, so "10,20" gives red 10, green 20, and blue and
    // alpha 0.
    const int open = text.indexOf('(');
    const int close = text.indexOf(')', open + 1);
    const int length = close - open - 1;
    const QString inner = length < 0 ? text.mid(open + 1) : text.mid(open + 1, length);
    const QStringList items = inner.split(',');

    QColor color;
    color.setRed(colorComponent(items, 0));
    color.setGreen(colorComponent(items, 1));
    color.setBlue(colorComponent(items, 2));
    color.setAlpha(colorComponent(items, 3));
    return color;
}

QString bandTypeName(int type)
{
    if (type < 0 || type > 8)
        return QString();
    return QString::fromLatin1(bandTypeNames[type]);
}

BandType bandTypeFromName(const QString &name)
{
    for (int i = 0; i <= 8; ++i) {
        if (name == QLatin1String(bandTypeNames[i]))
            return BandType(i);
    }
    return UnknownBand;
}

FieldType fieldTypeFromElement(const QDomElement &element)
{
    const QString type = element.attribute(QStringLiteral("type"), QStringLiteral("label"));
    static const struct { const char *name; FieldType type; } known[] = {
        {"barcode", Barcode},       {"reactangle", Reactangle}, {"roundedReactangle", RoundedReactangle},
        {"circle", Circle},         {"triangle", Triangle},     {"rhombus", Rhombus},
        {"textRich", TextRich},     {"label", Text},            {"labelImage", TextImage},
        {"image", Image}};
    for (const auto &entry : known) {
        if (type == QLatin1String(entry.name))
            return entry.type;
    }
    // Reached only by "diagram", "line" or an unknown type; a picture attribute other than "text"
    // then makes the field an Image, taking precedence over those two.
    if (element.hasAttribute(QStringLiteral("picture"))
        && element.attribute(QStringLiteral("picture")) != QLatin1String("text"))
        return Image;
    if (type == QLatin1String("diagram"))
        return Diagram;
    if (type == QLatin1String("line"))
        return Line;
    return Text;
}

QString fieldTypeName(int type)
{
    // Index 0 is "label" as well, so every value outside 1..11 reads the same as Text.
    if (type < 1 || type > 11)
        return QStringLiteral("label");
    return QString::fromLatin1(fieldTypeNames[type]);
}

Qt::Alignment alignmentFromElement(const QDomElement &element)
{
    Qt::Alignment alignment;
    const QString h = element.attribute(QStringLiteral("aligmentH"));
    if (h == QLatin1String("hLeft"))
        alignment |= Qt::AlignLeft;
    else if (h == QLatin1String("hRight"))
        alignment |= Qt::AlignRight;
    else if (h == QLatin1String("hCenter"))
        alignment |= Qt::AlignHCenter;
    else if (h == QLatin1String("hJustify"))
        alignment |= Qt::AlignJustify;

    const QString v = element.attribute(QStringLiteral("aligmentV"));
    if (v == QLatin1String("vTop"))
        alignment |= Qt::AlignTop;
    else if (v == QLatin1String("vBottom"))
        alignment |= Qt::AlignBottom;
    else if (v == QLatin1String("vCenter"))
        alignment |= Qt::AlignVCenter;
    return alignment;
}

Qt::PenStyle penStyleFromName(const QString &name)
{
    if (name == QLatin1String("dashed"))
        return Qt::DashLine;
    if (name == QLatin1String("dotted"))
        return Qt::DotLine;
    if (name == QLatin1String("dot-dash"))
        return Qt::DashDotLine;
    if (name == QLatin1String("dot-dot-dash"))
        return Qt::DashDotDotLine;
    return Qt::SolidLine;
}

QString eventTypeName(const QEvent *event)
{
    static const int enumIndex = QEvent::staticMetaObject.indexOfEnumerator("Type");
    const int type = int(event->type());
    // valueToKey gives null for a value that the enumerator does not name.
    const char *key = QEvent::staticMetaObject.enumerator(enumIndex).valueToKey(type);
    if (key)
        return QString::fromLatin1(key);
    return QString(QChar(type));
}
