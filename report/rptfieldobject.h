#ifndef RPTFIELDOBJECT_H
#define RPTFIELDOBJECT_H

#include "graphparam.h"
#include "reportcommon.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QDomElement;
class ReportEngine;
class RptBandObject;

// One printable element of a band: text, rich text, image, diagram, shape,
// line or barcode. Lengths are quarter millimetres relative to the band.
class RptFieldObject
{
public:
    RptFieldObject();

    QString name;
    QString value;
    QRect rect;
    QColor borderTop;
    QColor borderBottom;
    QColor borderLeft;
    QColor borderRight;
    QColor borderColor;
    QColor fontColor;       // current text colour (highlighting changes it)
    QColor backgroundColor; // current fill colour (highlighting changes it)
    int borderWidth = 1;
    int autoHeight = 0;
    int textWrap = 0;
    Qt::Alignment aligment = Qt::AlignLeft | Qt::AlignVCenter;
    QString borderStyle;
    QFont font;
    FieldType fieldType = Text;
    QString formatString;
    QString highlighting;
    QString imgFormat;
    QString printing = QStringLiteral("1");
    int barcodeType = 0;
    int barcodeFrameType = 0;
    int ignoreAspectRatio = 0;
    QByteArray picture;
    RptBandObject *parentBand = nullptr;
    int lineStartX = 0;
    int lineEndX = 0;
    int lineStartY = 0;
    int lineEndY = 0;
    int arrowStart = 0;
    int arrowEnd = 0;
    int showGrid = 0;
    int showLegend = 0;
    int showCaption = 0;
    int showGraphCaption = 0;
    int showPercent = 0;
    int autoFillData = 0;
    QString caption;
    GraphParamList graphList;
    QColor m_defaultFontColor;
    QColor m_defaultBackgroundColor;
    int recNo = 0;
    int reportPage = 0;
    int absoluteTop = 0;
    ReportEngine *report = nullptr;

    // Loads every attribute from the template element; absent or malformed
    // attributes fall back to their defaults. parentBand must be set first.
    void setProperty(ReportEngine *report, const QDomElement &e);
    void setDefaultFontColor(const QColor &color);
    void setDefaultBackgroundColor(const QColor &color);
    // Applies the conditional formatting for the current record.
    void updateHighlightingParam();
    void setAbsoluteTop(int top);
    // Evaluates the graph values again for the current record.
    void updateDiagramValue();
};

#endif // RPTFIELDOBJECT_H
