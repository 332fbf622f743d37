#ifndef RPTBANDOBJECT_H
#define RPTBANDOBJECT_H

#include "reportcommon.h"

#include <QDebug>
#include <QList>
#include <QString>

class QDomElement;
class ReportEngine;
class RptFieldObject;
class RptPageObject;

// One band of a template page with its fields.
class RptBandObject
{
public:
    RptBandObject() = default;
    ~RptBandObject();
    RptBandObject(const RptBandObject &) = delete;
    RptBandObject &operator=(const RptBandObject &) = delete;

    QString name;
    QString groupingField;
    int showInGroup = 0;
    int startNewPage = 0;
    int realHeight = 0; // working height; auto-height fields enlarge it
    int height = 0;
    int width = 0;
    int left = 0;
    int right = 0;
    BandType type = UnknownBand;
    QList<RptFieldObject *> fieldList; // owned
    RptPageObject *parentReportPage = nullptr;

    // Loads the band attributes; every child node becomes a field.
    void setProperty(ReportEngine *report, const QDomElement &e);
    void addField(RptFieldObject *field);
};

QDebug operator<<(QDebug debug, const RptBandObject &band);

#endif // RPTBANDOBJECT_H
