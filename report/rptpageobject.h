#ifndef RPTPAGEOBJECT_H
#define RPTPAGEOBJECT_H

#include "reportcommon.h"

#include <QDebug>
#include <QList>

class QDomElement;
class ReportEngine;
class RptBandObject;
class RptFieldObject;

// One page of a report template with its bands. Lengths are quarter
// millimetres; a new page is an A4 portrait sheet with 10 mm margins until a
// template element is loaded into it.
class RptPageObject
{
public:
    RptPageObject() = default;
    ~RptPageObject();
    RptPageObject(const RptPageObject &) = delete;
    RptPageObject &operator=(const RptPageObject &) = delete;

    int pageNo = 0;
    int orientation = 0;
    int pageHeight = 1188;
    int pageWidth = 840;
    int marginsLeft = 40;
    int marginsRight = 40;
    int marginsTop = 40;
    int marginsBottom = 40;
    QList<RptBandObject *> bandList; // owned

    // Loads the page attributes and its "ReportBand" children.
    void setProperty(ReportEngine *report, const QDomElement &e);
    // The last band of the given kind, or null.
    RptBandObject *getBand(BandType type) const;
    // The first field with exactly this name, bands and fields in order.
    RptFieldObject *findFieldObjectByName(const QString &name) const;
    void addBand(RptBandObject *band);
};

QDebug operator<<(QDebug debug, const RptPageObject &page);

#endif // RPTPAGEOBJECT_H
