/*
 * Draws a bar chart either into its own widget or into any painter handed to drawChart, and
 * carries its settings through Qt's property system. Graphs enter through addGraph or loadGraphs,
 * and each addition renormalises every bar and recomputes m_correctValue, the factor drawChart
 * applies to the plot height. setScaling should come before drawChart when painting at another
 * resolution, since every margin is multiplied by the stored factors at draw time. The stream
 * operators mirror the members into dynamic properties with storeDynamicProperties and read them
 * back with loadDynamicProperties; converting the graph list depends on the GraphParam types
 * registered in the constructor.
 */
#include "chart.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QFontMetrics>
#include <QMetaProperty>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <cmath>

#include "reportcommon.h"

namespace {

// Unscaled layout of the drawing.
constexpr int TitleHeight = 50;
constexpr int AxisMargin = 20;
constexpr int LegendWidth = 110;
constexpr int NoLegendWidth = 30;
constexpr int BottomSpace = 10;
// Legend row k sits at 120 + 20·k unscaled pixels from the top, before the vertical factor is
// applied.
constexpr int LegendTop = 120;
constexpr int LegendLine = 20;
constexpr int LabelHeight = 20;

// Builds one of the demonstration graphs the constructor shows; normalizedValue is left for
// addGraph to fill.
GraphParam exampleGraph(const QString &caption, const QColor &color, float value)
{
    GraphParam graph;
    graph.caption = caption;
    graph.color = color;
    graph.value = value;
    return graph;
}

// Drawn height of a bar in pixels: bars never reach below the X axis, and a
// value that is not a number draws nothing.
float barHeight(int fullScale, float normalizedValue)
{
    // With fullScale 300 and normalizedValue 0.5 the bar is 150 pixels tall.
    const float h = fullScale * normalizedValue;
    if (!std::isfinite(h) || h <= 0)
        return 0;
    return h;
}

} // namespace

Chart::Chart(QWidget *parent)
    : QWidget(parent),
      m_caption(QStringLiteral("Example 1")),
      m_drawGrid(true),
      m_drawHistory(true),
      m_drawCaption(true),
      m_drawGraphCaption(true),
      m_showPercent(true),
      m_autoFillData(false),
      m_rightSpaceWidth(LegendWidth),
      m_bottomSpaceHeight(BottomSpace),
      m_captionHeight(TitleHeight),
      m_correctValue(1),
      m_koefRes_h(1),
      m_koefRes_w(1),
      m_left(0),
      m_top(0)
{
    // The fourth call passes 150 as reference, so all four bars end up normalised against 150:
    // Graph 3 (220) gets 1.4667 and m_correctValue becomes 150/220 ≈ 0.68, which still draws it at
    // the full plot height while the grid shrinks to the 150 mark.
    addGraph(exampleGraph("Graph 1", colorFromString("rgba(255,255,0,255)"), 150), 0);
    addGraph(exampleGraph("Graph 2", colorFromString("rgba(0,0,255,255)"), 70), 0);
    addGraph(exampleGraph("Graph 3", colorFromString("rgba(255,0,0,255)"), 220), 0);
    addGraph(exampleGraph("Graph 4", colorFromString("rgba(0,128,128,255)"), 30), 150);
    // Registration lets loadDynamicProperties convert the "listOfGraph" variant back to a
    // GraphParamList and lets the stream operators write it.
    registerGraphParamTypes();
}

void Chart::setDisplayOptions(bool drawGrid, bool drawHistory, bool drawCaption,
                              bool drawGraphCaption, bool showPercent, QString caption,
                              bool autoFillData)
{
    m_drawGrid = drawGrid;
    m_drawHistory = drawHistory;
    m_drawCaption = drawCaption;
    m_drawGraphCaption = drawGraphCaption;
    m_showPercent = showPercent;
    m_caption = caption;
    m_autoFillData = autoFillData;
    // Without the legend the right margin shrinks to 30 unscaled pixels, which widens every bar in
    // drawChart.
    m_rightSpaceWidth = drawHistory ? LegendWidth : NoLegendWidth;
    m_bottomSpaceHeight = BottomSpace;
}

void Chart::clearGraphs()
{
    // m_correctValue keeps its value; the next addGraph recomputes it.
    listOfGraph.clear();
}

void Chart::setScaling(float koefRes_w, float koefRes_h, float left, float top)
{
    // The factors multiply the unscaled margins at draw time, and left/top shift the whole picture
    // so a drawing into a page painter lands at its frame.
    m_koefRes_w = koefRes_w;
    m_koefRes_h = koefRes_h;
    m_left = left;
    m_top = top;
}

void Chart::addGraph(GraphParam graph, float maxValue)
{
    listOfGraph.append(graph);

    // The largest value over all graphs, including the one just appended; negative values never
    // raise it above 0.
    float max = 0;
    for (const GraphParam &g : qAsConst(listOfGraph)) {
        if (g.value > max)
            max = g.value;
    }
    // A reference value only counts when it is a positive number.
    const bool reference = std::isfinite(maxValue) && maxValue > 0;

    for (GraphParam &g : listOfGraph) {
        if (!reference) {
            // Without a positive value every bar has zero height.
            g.normalizedValue = max > 0 ? g.value / max : 0;
            // Without a reference the plot height is used unscaled.
            m_correctValue = 1;
        } else {
            // Bars are normalised against the reference, and m_correctValue = maxValue / max
            // rescales the plot height so the tallest bar still reaches full height: maxValue 100
            // and max 200 give normalizedValue 2 and a factor 0.5.
            g.normalizedValue = g.value / maxValue;
            m_correctValue = max > 0 ? maxValue / max : 1;
        }
    }
}

GraphParamList Chart::graphs() const
{
    return listOfGraph;
}

QVariant Chart::option(int index) const
{
    // Index 1 is the title and 2 the legend, the reverse of the parameter order of
    // setDisplayOptions.
    switch (index) {
    case 0:
        return m_drawGrid;
    case 1:
        return m_drawCaption;
    case 2:
        return m_drawHistory;
    case 3:
        return m_drawGraphCaption;
    case 4:
        return m_showPercent;
    case 5:
        return m_caption;
    case 6:
        return m_autoFillData;
    default:
        return QVariant();
    }
}

void Chart::loadGraphs(QDomNode node)
{
    // Only a node with children replaces the graphs; an empty node keeps the current ones, the
    // demonstration graphs included.
    if (node.hasChildNodes())
        listOfGraph.clear();
    const QDomNodeList children = node.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        if (element.isNull())
            continue;  // comments and text between the graphs
        GraphParam graph;
        graph.color = colorFromString(element.attribute("color"));
        // toFloat gives 0 for text that is not a number, while formula keeps the raw attribute
        // text.
        graph.value = element.attribute("value").toFloat();
        graph.formula = element.attribute("value");
        graph.caption = element.attribute("caption");
        // Each addition uses the largest value as full scale, so loaded graphs never carry a
        // reference value.
        addGraph(graph, 0);
    }
}

void Chart::storeDynamicProperties()
{
    // Each member becomes a dynamic property under its own name; the stream operators write these
    // after the stored Qt properties.
    setProperty("m_caption", m_caption);
    setProperty("m_drawGrid", m_drawGrid);
    setProperty("m_drawHistory", m_drawHistory);
    setProperty("m_drawCaption", m_drawCaption);
    setProperty("m_drawGraphCaption", m_drawGraphCaption);
    setProperty("m_showPercent", m_showPercent);
    setProperty("m_autoFillData", m_autoFillData);
    setProperty("m_rightSpaceWidth", m_rightSpaceWidth);
    setProperty("m_bottomSpaceHeight", m_bottomSpaceHeight);
    setProperty("m_captionHeight", m_captionHeight);
    setProperty("m_correctValue", m_correctValue);
    setProperty("m_koefRes_h", m_koefRes_h);
    setProperty("m_koefRes_w", m_koefRes_w);
    setProperty("m_left", m_left);
    setProperty("m_top", m_top);
    // fromValue needs GraphParamList declared as a metatype, and streaming it needs the registered
    // stream operators.
    setProperty("listOfGraph", QVariant::fromValue(listOfGraph));
}

void Chart::loadDynamicProperties()
{
    m_caption = property("m_caption").toString();
    m_drawGrid = property("m_drawGrid").toBool();
    m_drawHistory = property("m_drawHistory").toBool();
    m_drawCaption = property("m_drawCaption").toBool();
    m_drawGraphCaption = property("m_drawGraphCaption").toBool();
    m_showPercent = property("m_showPercent").toBool();
    m_autoFillData = property("m_autoFillData").toBool();
    m_rightSpaceWidth = property("m_rightSpaceWidth").toInt();
    m_bottomSpaceHeight = property("m_bottomSpaceHeight").toInt();
    m_captionHeight = property("m_captionHeight").toInt();
    m_correctValue = property("m_correctValue").toFloat();
    m_koefRes_h = property("m_koefRes_h").toFloat();
    m_koefRes_w = property("m_koefRes_w").toFloat();
    m_left = property("m_left").toFloat();
    m_top = property("m_top").toFloat();

    const QVariant list = property("listOfGraph");
    const int listType = qMetaTypeId<GraphParamList>();
    // A variant of another type, or no property at all, empties the graphs.
    if (list.userType() == listType || list.canConvert(listType))
        listOfGraph = list.value<GraphParamList>();
    else
        listOfGraph.clear();
}

void Chart::drawChart(QPainter *painter)
{
    const float kw = m_koefRes_w;
    const float kh = m_koefRes_h;
    const float L = m_left;
    const float T = m_top;
    // W and H are the widget's own size, not multiplied by the factors.
    const int W = width();
    const int H = height();

    // Margins at the painter's resolution; the members keep the unscaled
    // values so that drawing again gives the same picture.
    const int capH = int(TitleHeight * kh);
    const int axisX = int(AxisMargin * kw);
    const int R = int(m_rightSpaceWidth * kw);
    const int B = int(m_bottomSpaceHeight * kh);

    QFont font = this->font();
    // fh pushes the title down by one font line, scaled vertically.
    const int fh = QFontMetrics(font).height();

    if (m_drawCaption) {
        // Weight 75 is bold and 50 normal; the font is set back so the legend and labels are not
        // bold.
        font.setWeight(75);
        painter->setFont(font);
        painter->drawText(QRectF(L, T + int(fh * kh), W, capH), Qt::AlignHCenter | Qt::AlignTop,
                          m_caption);
        font.setWeight(50);
        painter->setFont(font);
    }

    // The plot height is what the title and bottom margin leave, times m_correctValue: H 400, capH
    // 50, B 10 and factor 1 give 340.
    const int graphH = int((H - capH - B) * m_correctValue);
    const int n = listOfGraph.size();
    if (n > 0) {
        // Bars share the width between the Y axis and the legend equally, by integer division: W
        // 400, R 110, axisX 20 and four graphs give 67 pixels each.
        const int barW = qMax(0, (W - R - axisX) / n);
        for (int k = 0; k < n; ++k) {
            const GraphParam &graph = listOfGraph.at(k);
            const int x = int(axisX + 1 + k * barW + L);
            // y0 is the X axis line; bars grow upward from it.
            const int y0 = int(H - 1 - B + T);
            const int h = int(barHeight(graphH, graph.normalizedValue));
            painter->fillRect(QRect(x, y0 - h, barW, h), graph.color);

            if (m_drawHistory) {
                // The caption is padded with blanks so its text starts to the right of the colour
                // square drawn at 25·kw.
                const int ly = LegendTop + LegendLine * k;
                painter->drawText(QRectF(W + L - R + 20 * kw, ly * kh + T, R, LegendLine * kh),
                                  Qt::AlignLeft, QStringLiteral("         ") + graph.caption);
                painter->fillRect(QRectF(W + L - R + 25 * kw, (ly + 3) * kh + T, 10 * kw, 10 * kh),
                                  graph.color);
            }
        }

        if (m_drawGraphCaption) {
            for (int k = 0; k < n; ++k) {
                const GraphParam &graph = listOfGraph.at(k);
                // Percent labels show normalizedValue × 100 with one decimal, which exceeds 100
                // when a reference value lies below the largest graph; otherwise the raw value
                // with six significant digits.
                const QString text =
                    m_showPercent ? QString::number(100 * graph.normalizedValue, 'f', 1) + "%"
                                  : QString::number(graph.value, 'g', 6);
                // The label box sits directly above its bar, LabelHeight scaled pixels tall.
                const float top = H + T - barHeight(graphH, graph.normalizedValue)
                                  - LabelHeight * kh - B;
                painter->drawText(QRectF(axisX + k * barW + L + 1, top, barW + 5 * kw,
                                         LabelHeight * kh),
                                  Qt::AlignCenter, text);
            }
        }
    }

    // X axis
    const int axisY = int(H + T - 1 - B);
    // The X axis runs from the Y axis to 20 scaled pixels into the legend area, with its letter 10
    // scaled pixels past that.
    painter->drawLine(int(L + axisX), axisY, int(W + L - R + 20 * kw), axisY);
    painter->drawText(QPoint(int(W + L - R + 30 * kw), int(H + T - 1 - B + 5 * kh)),
                      QStringLiteral("X"));

    // Y axis
    painter->drawLine(int(axisX + L), axisY, int(axisX + L), int(capH + T - 10 * kh));
    // The Y axis ends 10 scaled pixels above the title's bottom edge, and its letter sits 5
    // further up.
    painter->drawText(QPoint(int(axisX + L - 2 * kw), int(capH + T - 15 * kh)),
                      QStringLiteral("Y"));

    if (m_drawGrid) {
        const int q = graphH / 4;
        for (int j = 4; j >= 1; --j) {
            const int y = int(H + T - 2 * kh - B - j * q);
            painter->drawLine(int(L + axisX - 5), y, int(W + L - R + 5), y);
        }
    }
}

void Chart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // Drawing the PE_Widget primitive first paints any style sheet background before the chart
    // goes over it.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    drawChart(&painter);
}

QDataStream &operator<<(QDataStream &out, Chart &chart)
{
    // Refreshing the dynamic properties first makes the stream carry the current members rather
    // than an older stored copy.
    chart.storeDynamicProperties();
    const QMetaObject *meta = chart.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isStored(&chart))
            out << property.read(&chart);
    }
    // Only values are written, not names, so the reader must meet the same dynamic property names
    // in the same order.
    const QList<QByteArray> names = chart.dynamicPropertyNames();
    for (const QByteArray &name : names)
        out << chart.property(name.constData());
    return out;
}

QDataStream &operator>>(QDataStream &in, Chart &chart)
{
    const QMetaObject *meta = chart.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isStored(&chart))
            continue;
        QVariant value;
        in >> value;
        // A null value leaves the property as it was.
        if (!value.isNull())
            property.write(&chart, value);
    }
    // Creating the dynamic properties from the current members rebuilds the names in the writer's
    // order, giving each streamed value its slot; loadDynamicProperties then copies the values
    // back into the members.
    chart.storeDynamicProperties();
    const QList<QByteArray> names = chart.dynamicPropertyNames();
    for (const QByteArray &name : names) {
        QVariant value;
        in >> value;
        chart.setProperty(name.constData(), value);
    }
    chart.loadDynamicProperties();
    return in;
}
