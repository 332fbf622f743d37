/*
 * Builds one template page from its DOM element and owns its bands. setProperty reads the page
 * geometry, then creates a band for each "ReportBand" child element. Each band is linked back to
 * the page before it loads, and the bands in turn create their fields. getBand and
 * findFieldObjectByName search this tree in list order. The destructor deletes each band, and each
 * band deletes its fields.
 */
#include "rptpageobject.h"

#include "rptbandobject.h"
#include "rptfieldobject.h"

#include <QDomElement>

RptPageObject::~RptPageObject()
{
    qDeleteAll(bandList);
}

void RptPageObject::setProperty(ReportEngine *report, const QDomElement &e)
{
    pageHeight = templateLength(e, QStringLiteral("pageHeight"));
    pageWidth = templateLength(e, QStringLiteral("pageWidth"));
    marginsLeft = templateLength(e, QStringLiteral("marginsLeft"));
    marginsRight = templateLength(e, QStringLiteral("marginsRight"));
    marginsTop = templateLength(e, QStringLiteral("marginsTop"));
    marginsBottom = templateLength(e, QStringLiteral("marginsBottom"));
    // An absent or non-numeric orientation or pageNo becomes 0.
    orientation = e.attribute(QStringLiteral("orientation")).toInt();
    pageNo = e.attribute(QStringLiteral("pageNo")).toInt();

    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        const QDomElement child = n.toElement();
        // Comments, text and elements with other tags are skipped here, while a band turns every
        // child node into a field.
        if (child.isNull() || child.tagName() != QLatin1String("ReportBand"))
            continue;
        auto *band = new RptBandObject;
        band->parentReportPage = this;
        band->setProperty(report, child);
        bandList.append(band);
    }
}

RptBandObject *RptPageObject::getBand(BandType type) const
{
    RptBandObject *found = nullptr;
    // The loop never stops early, so each later match replaces an earlier one; with two bands of
    // one type, the second is returned.
    for (RptBandObject *band : bandList) {
        if (band->type == type)
            found = band;
    }
    return found;
}

RptFieldObject *RptPageObject::findFieldObjectByName(const QString &name) const
{
    for (RptBandObject *band : bandList) {
        // The search returns at the first match across all bands, so a name used in two bands
        // finds only the earlier one.
        for (RptFieldObject *field : band->fieldList) {
            if (field->name == name)
                return field;
        }
    }
    return nullptr;
}

void RptPageObject::addBand(RptBandObject *band)
{
    band->parentReportPage = this;
    bandList.append(band);
}

QDebug operator<<(QDebug debug, const RptPageObject &page)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "Report # " << page.pageNo << " (";
    for (int i = 0; i < page.bandList.size(); ++i) {
        if (i > 0)
            debug << ", ";
        debug << "0x" << QString::number(quintptr(page.bandList.at(i)), 16);
    }
    debug << ")";
    return debug;
}
