#ifndef CHART_H
#define CHART_H

#include <QDomNode>
#include <QVariant>
#include <QWidget>

#include "graphparam.h"

class QPainter;

// Bar chart of a report's "diagram" field: one bar per graph, side by side
// from the left axis, with optional value or percent labels above the bars,
// a legend on the right, a bold title, the two axes and horizontal grid
// lines. The renderer draws it straight into the page painter at the
// printer's resolution; on a form it paints itself.
class Chart : public QWidget
{
    Q_OBJECT
public:
    explicit Chart(QWidget *parent = nullptr);

    void setDisplayOptions(bool drawGrid, bool drawHistory, bool drawCaption,
                           bool drawGraphCaption, bool showPercent, QString caption,
                           bool autoFillData);
    void clearGraphs();
    // Resolution factors and the offset of the drawing on the painter.
    void setScaling(float koefRes_w, float koefRes_h, float left, float top);
    // Appends a graph and rescales every bar. With maxValue 0 the largest
    // value is the full scale; otherwise maxValue is, for the grid and the
    // percent labels.
    void addGraph(GraphParam graph, float maxValue);
    GraphParamList graphs() const;
    // 0 grid, 1 title, 2 legend, 3 bar labels, 4 percent, 5 title text,
    // 6 graphs from the template; anything else is invalid.
    QVariant option(int index) const;
    // Replaces the graphs by the "color", "value" and "caption" of the
    // node's child elements.
    void loadGraphs(QDomNode node);

    void storeDynamicProperties();
    void loadDynamicProperties();

    void drawChart(QPainter *painter);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    GraphParamList listOfGraph;
    QString m_caption;
    bool m_drawGrid;
    bool m_drawHistory;
    bool m_drawCaption;
    bool m_drawGraphCaption;
    bool m_showPercent;
    bool m_autoFillData;
    int m_rightSpaceWidth;
    int m_bottomSpaceHeight;
    int m_captionHeight;
    float m_correctValue;
    float m_koefRes_h;
    float m_koefRes_w;
    float m_left;
    float m_top;
};

// Stored properties of the widget, then its dynamic properties.
QDataStream &operator<<(QDataStream &out, Chart &chart);
QDataStream &operator>>(QDataStream &in, Chart &chart);

#endif // CHART_H
