/*
 * Builds one template band from its DOM element and owns the fields it creates. setProperty reads
 * the band's size and grouping attributes, then makes a field from each child node. Each field is
 * linked back to the band before it loads, so it can use its band while loading. addField attaches
 * a field built elsewhere the same way, and the destructor deletes every field in fieldList.
 */
#include "rptbandobject.h"

#include "rptfieldobject.h"

#include <QDomElement>

RptBandObject::~RptBandObject()
{
    qDeleteAll(fieldList);
}

void RptBandObject::setProperty(ReportEngine *report, const QDomElement &e)
{
    name = e.attribute(QStringLiteral("name"));
    realHeight = templateLength(e, QStringLiteral("height"));
    height = templateLength(e, QStringLiteral("height"));
    width = templateLength(e, QStringLiteral("width"));
    left = templateLength(e, QStringLiteral("left"));
    right = templateLength(e, QStringLiteral("right"));
    groupingField = e.attribute(QStringLiteral("groupingField"));
    showInGroup = e.attribute(QStringLiteral("showInGroup"), QStringLiteral("0")).toInt();
    startNewPage = e.attribute(QStringLiteral("startNewPage"), QStringLiteral("0")).toInt();
    type = bandTypeFromName(e.attribute(QStringLiteral("type")));

    // A child that is not an element gives a null QDomElement, so its field takes the defaults of
    // absent attributes.
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        auto *field = new RptFieldObject;
        // Set before the field loads, because an auto-filled diagram evaluates its graphs against
        // parentBand inside setProperty.
        field->parentBand = this;
        field->setProperty(report, n.toElement());
        fieldList.append(field);
    }
}

void RptBandObject::addField(RptFieldObject *field)
{
    field->parentBand = this;
    fieldList.append(field);
}

QDebug operator<<(QDebug debug, const RptBandObject &band)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << '"' << band.name << "\" (";
    for (int i = 0; i < band.fieldList.size(); ++i) {
        if (i > 0)
            debug << ", ";
        // Fields are printed as their hex addresses, which identifies the objects but not their
        // contents.
        debug << "0x" << QString::number(quintptr(band.fieldList.at(i)), 16);
    }
    debug << ")";
    return debug;
}
