#ifndef REPORTCOMMON_H
#define REPORTCOMMON_H

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>
#include <Qt>

class QDomElement;
class QEvent;

// Band kinds of a report page; the template names them exactly like the
// enumerators. A band whose template names no known kind is kept with
// UnknownBand, which no band placement looks up.
enum BandType {
    UnknownBand = -1,
    ReportTitle = 0,
    PageHeader = 1,
    DataGroupHeader = 2,
    MasterHeader = 3,
    MasterData = 4,
    MasterFooter = 5,
    DataGroupFooter = 6,
    ReportSummary = 7,
    PageFooter = 8
};

// Field kinds; the template names them "label", "labelImage", "textRich",
// "image", "diagram", "reactangle", "roundedReactangle", "circle",
// "triangle", "rhombus", "line" and "barcode" (spelt as stored files have it).
enum FieldType {
    Text = 0,
    TextImage = 1,
    TextRich = 2,
    Image = 3,
    Diagram = 4,
    Reactangle = 5,
    RoundedReactangle = 6,
    Circle = 7,
    Triangle = 8,
    Rhombus = 9,
    Line = 10,
    Barcode = 11
};

// Attributes that conditional formatting can switch; the names are the keys
// of the rules in a field's "highlighting" text.
enum class HighlightAttribute { bold = 0, italic = 1, underline = 2, strikeout = 3, fontColor = 4, backgroundColor = 5 };

// One value read for a data reference while values are collected for sums
// and groups.
struct AggregateValue
{
    QString paramName;   // the reference as written, brackets included: "[price]"
    QVariant paramValue; // the value's text
    int recNo = 0;
    int reportPage = 0;
};

// Colour text "rgba(r,g,b,a)", components 0..255 without blanks.
QString colorToString(const QColor &color);
// Reads a colour text; components are clamped into 0..255, missing or
// non-numeric components read as 0, so malformed text is transparent black.
QColor colorFromString(const QString &text);

// Name of a band kind as templates write it; empty for values outside 0..8.
QString bandTypeName(int type);
// Band kind of a name (exact comparison); UnknownBand when none matches.
BandType bandTypeFromName(const QString &name);

FieldType fieldTypeFromElement(const QDomElement &element);
QString fieldTypeName(int type);
Qt::Alignment alignmentFromElement(const QDomElement &element);
Qt::PenStyle penStyleFromName(const QString &name);

// Bounds of template geometry. Templates are hand-edited files, and a length
// far beyond any sheet (2147483000, say) would overflow the sums of the
// layout; so every length is brought into a range that no real report
// leaves (25 metres either way) when it is loaded.
const int MaxTemplateLength = 100000;
const int MaxBorderWidth = 400;
const int MaxFontSize = 500;
// A length attribute read as a decimal integer (0 when absent or not a
// number), clamped into -MaxTemplateLength..MaxTemplateLength.
int templateLength(const QDomElement &element, const QString &name);
int clampTemplateLength(qint64 value);

// Diagnostic: name of an event's type.
QString eventTypeName(const QEvent *event);

#endif // REPORTCOMMON_H
