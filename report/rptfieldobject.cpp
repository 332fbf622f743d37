/*
 * Loads one printable field from a template element and keeps the state it needs for each record.
 * setProperty reads every attribute with its fallback and stores the loaded colours as both
 * current and default. For auto-filled diagrams, it also evaluates each child graph through the
 * ReportEngine. Later, for each record, updateHighlightingParam recomputes the font and colours,
 * and updateDiagramValue evaluates the graph expressions again. Both return at once unless
 * setProperty has stored a non-null engine.
 */
#include "rptfieldobject.h"

#include "reportengine.h"
#include "rptbandobject.h"

#include <QDomElement>

namespace {

// Without a default, an absent attribute gives empty text; toInt turns that, or any non-numeric
// text, into 0.
int intAttribute(const QDomElement &e, const QString &name, const QString &def = QString())
{
    return e.attribute(name, def).toInt();
}

QColor colorAttribute(const QDomElement &e, const QString &name)
{
    return colorFromString(e.attribute(name));
}

// The colour a default colour becomes on its way through its "rgba(...)"
// text and back, which is how a field without conditions takes it: an
// invalid colour comes back opaque black, any other in RGB.
QColor colorThroughText(const QColor &color)
{
    // Worked example: QColor(255, 0, 0, 128) comes back as (255, 0, 0, 128) with the RGB spec, and
    // an invalid QColor() comes back as (0, 0, 0, 255).
    const bool valid = color.isValid();
    QColor result;
    result.setRed(valid ? color.red() : 0);
    result.setGreen(valid ? color.green() : 0);
    result.setBlue(valid ? color.blue() : 0);
    result.setAlpha(valid ? color.alpha() : 255);
    return result;
}

} // namespace

// The defaults are black borders and text on white with a 12-point font, the same size setProperty
// falls back to.
RptFieldObject::RptFieldObject()
    : borderTop(Qt::black)
    , borderBottom(Qt::black)
    , borderLeft(Qt::black)
    , borderRight(Qt::black)
    , borderColor(Qt::black)
    , fontColor(Qt::black)
    , backgroundColor(Qt::white)
    , m_defaultFontColor(Qt::black)
    , m_defaultBackgroundColor(Qt::white)
{
    font.setPointSize(12);
}

void RptFieldObject::setProperty(ReportEngine *reportEngine, const QDomElement &e)
{
    report = reportEngine;

    highlighting = e.attribute(QStringLiteral("highlighting"));
    printing = e.attribute(QStringLiteral("printing"), QStringLiteral("1"));
    name = e.attribute(QStringLiteral("name"));
    value = e.attribute(QStringLiteral("value"));
    // The position and size are read through templateLength, so they share the band's length unit.
    rect = QRect(templateLength(e, QStringLiteral("left")), templateLength(e, QStringLiteral("top")),
                 templateLength(e, QStringLiteral("width")), templateLength(e, QStringLiteral("height")));
    borderTop = colorAttribute(e, QStringLiteral("borderTop"));
    borderBottom = colorAttribute(e, QStringLiteral("borderBottom"));
    borderLeft = colorAttribute(e, QStringLiteral("borderLeft"));
    borderRight = colorAttribute(e, QStringLiteral("borderRight"));
    // The pen is borderWidth * 5 pixels wide: an absurd width is bounded.
    borderWidth = qBound(0, e.attribute(QStringLiteral("borderWidth"), QStringLiteral("1"))
                                .remove(QStringLiteral("px")).toInt(), MaxBorderWidth);
    borderStyle = e.attribute(QStringLiteral("borderStyle"), QStringLiteral("solid"));
    borderColor = colorAttribute(e, QStringLiteral("borderColor"));
    aligment = alignmentFromElement(e);
    autoHeight = intAttribute(e, QStringLiteral("autoHeight"), QStringLiteral("0"));

    const int size = intAttribute(e, QStringLiteral("fontSize"));
    const QString family = e.attribute(QStringLiteral("fontFamily"));
    QFont f;
    if (!family.isEmpty())
        f.setFamily(family);
    // An absent, zero or negative size gives 12 points, and a size above MaxFontSize is cut down
    // to MaxFontSize.
    f.setPointSize(size > 0 ? qMin(size, MaxFontSize) : 12);
    // Any non-zero integer turns a flag on, e.g. "2" makes the font bold.
    f.setWeight(intAttribute(e, QStringLiteral("fontBold")) != 0 ? QFont::Bold : QFont::Normal);
    f.setItalic(intAttribute(e, QStringLiteral("fontItalic")) != 0);
    f.setUnderline(intAttribute(e, QStringLiteral("fontUnderline")) != 0);
    f.setStrikeOut(intAttribute(e, QStringLiteral("fontStrikeout")) != 0);
    // The font is built fresh, not edited, so an absent fontFamily leaves QFont's default family
    // rather than the one the field had before.
    font = f;

    // These setters fill both the current and the default colour, so the colour-free path of
    // updateHighlightingParam can restore the defaults after a highlighted record.
    setDefaultBackgroundColor(colorAttribute(e, QStringLiteral("backgroundColor")));
    setDefaultFontColor(colorAttribute(e, QStringLiteral("fontColor")));
    imgFormat = e.attribute(QStringLiteral("imgFormat"), QStringLiteral("PNG"));
    textWrap = intAttribute(e, QStringLiteral("textWrap"), QStringLiteral("1"));
    fieldType = fieldTypeFromElement(e);
    formatString = e.attribute(QStringLiteral("format"));
    barcodeType = intAttribute(e, QStringLiteral("barcodeType"), QStringLiteral("13"));
    barcodeFrameType = intAttribute(e, QStringLiteral("barcodeFrameType"), QStringLiteral("0"));
    // The attribute holds base64 text, which is decoded into the raw image bytes.
    picture = QByteArray::fromBase64(e.attribute(QStringLiteral("picture"), QStringLiteral("text")).toLatin1());
    ignoreAspectRatio = intAttribute(e, QStringLiteral("ignoreAspectRatio"), QStringLiteral("1"));
    showGrid = intAttribute(e, QStringLiteral("showGrid"), QStringLiteral("1"));
    showLegend = intAttribute(e, QStringLiteral("showLegend"), QStringLiteral("1"));
    showCaption = intAttribute(e, QStringLiteral("showCaption"), QStringLiteral("1"));
    showGraphCaption = intAttribute(e, QStringLiteral("showGraphCaption"), QStringLiteral("1"));
    showPercent = intAttribute(e, QStringLiteral("showPercent"), QStringLiteral("1"));
    caption = e.attribute(QStringLiteral("caption"), QStringLiteral("Example"));
    autoFillData = intAttribute(e, QStringLiteral("autoFillData"), QStringLiteral("0"));
    lineStartX = templateLength(e, QStringLiteral("lineStartX"));
    lineEndX = templateLength(e, QStringLiteral("lineEndX"));
    lineStartY = templateLength(e, QStringLiteral("lineStartY"));
    lineEndY = templateLength(e, QStringLiteral("lineEndY"));
    arrowStart = intAttribute(e, QStringLiteral("arrowStart"), QStringLiteral("0"));
    arrowEnd = intAttribute(e, QStringLiteral("arrowEnd"), QStringLiteral("0"));

    // Cleared first, so loading the same field again does not pile up graphs.
    graphList.clear();
    // Only auto-filled diagrams read their child nodes as graphs; every child node becomes a
    // graph, even one that is not an element.
    if (fieldType == Diagram && autoFillData == 1) {
        for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
            const QDomElement g = n.toElement();
            GraphParam graph;
            graph.color = colorFromString(g.attribute(QStringLiteral("color")));
            graph.expression = g.attribute(QStringLiteral("value"));
            // Values are only computed when an engine was given; updateDiagramValue computes them
            // again for each record.
            if (report)
                graph.value = report->evaluateText(parentBand, graph.expression, false, false, QString()).toFloat();
            graph.caption = g.attribute(QStringLiteral("caption"));
            graphList.append(graph);
        }
    }
}

void RptFieldObject::setDefaultFontColor(const QColor &color)
{
    fontColor = color;
    m_defaultFontColor = color;
}

void RptFieldObject::setDefaultBackgroundColor(const QColor &color)
{
    backgroundColor = color;
    m_defaultBackgroundColor = color;
}

void RptFieldObject::updateHighlightingParam()
{
    // Without an engine, the font and colours stay as they are.
    if (!report)
        return;
    if (highlighting.isEmpty()) {
        // No conditions: the field keeps its own style, set to plain bold and
        // italic, and its default colours. This is what the conditions' road
        // gives without a text per value; the font is only touched when it
        // changes, so that it keeps the font engine it found.
        const bool bold = font.weight() > QFont::Normal;
        // A weight above Normal counts as bold, e.g. DemiBold becomes Bold. Any non-normal style,
        // oblique included, counts as italic.
        const bool italic = font.style() != QFont::StyleNormal;
        const int weight = bold ? QFont::Bold : QFont::Normal;
        const uint set = QFont::WeightResolved | QFont::StyleResolved | QFont::UnderlineResolved
                         | QFont::StrikeOutResolved;
        // The font is rebuilt when one of the four properties is not explicitly set, or when the
        // weight or style differs from its plain form; otherwise the object is left untouched.
        if ((font.resolve() & set) != set || font.weight() != weight
            || font.style() != (italic ? QFont::StyleItalic : QFont::StyleNormal)) {
            QFont f = font;
            f.setWeight(weight);
            f.setItalic(italic);
            f.setUnderline(font.underline());
            f.setStrikeOut(font.strikeOut());
            font = f;
        }
        // Reset from the defaults on each call, so colours a condition set for an earlier record
        // do not carry over.
        backgroundColor = colorThroughText(m_defaultBackgroundColor);
        fontColor = colorThroughText(m_defaultFontColor);
        return;
    }
    // Each attribute is asked of the engine separately, for this field and the engine's current
    // record.
    const QVariant bold = report->highlightValue(this, HighlightAttribute::bold);
    const QVariant italic = report->highlightValue(this, HighlightAttribute::italic);
    const QVariant underline = report->highlightValue(this, HighlightAttribute::underline);
    const QVariant strikeout = report->highlightValue(this, HighlightAttribute::strikeout);
    const QVariant background = report->highlightValue(this, HighlightAttribute::backgroundColor);
    const QVariant foreground = report->highlightValue(this, HighlightAttribute::fontColor);

    QFont f = font;
    // A value that does not convert to a non-zero int turns the attribute off.
    f.setWeight(bold.toInt() != 0 ? QFont::Bold : QFont::Normal);
    f.setItalic(italic.toInt() != 0);
    f.setUnderline(underline.toInt() != 0);
    f.setStrikeOut(strikeout.toInt() != 0);
    font = f;
    // On this path the colours come only from the engine's text; the stored defaults are not used.
    backgroundColor = colorFromString(background.toString());
    fontColor = colorFromString(foreground.toString());
}

void RptFieldObject::setAbsoluteTop(int top)
{
    absoluteTop = top;
}

void RptFieldObject::updateDiagramValue()
{
    // Only auto-filled diagrams with an engine are evaluated again.
    if (autoFillData != 1 || !report)
        return;
    for (int i = 0; i < graphList.size(); ++i) {
        // Taken by reference, so the new value is written into graphList itself.
        GraphParam &graph = graphList[i];
        graph.value = report->evaluateText(parentBand, graph.expression, false, false, QString()).toFloat();
    }
}
