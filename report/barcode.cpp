/*
 * A barcode widget that draws only the text NO_BARCODE, in its paint event and in drawBarcode
 * alike, whatever its value and types. It keeps a value plus integer barcode and frame types, and
 * lists the keys of both enums through Qt's meta-object system. The stream operators write every
 * stored property and then every dynamic property; the two types travel as the dynamic properties
 * "BarcodeTypes" and "FrameTypes", mirrored into them before writing and copied back after
 * reading.
 */
#include "barcode.h"

#include <QDataStream>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPainter>

namespace {

const QString Placeholder = QStringLiteral("NO_BARCODE");

// Pairs each key's value with its name, in the enum's declaration order.
QList<QPair<int, QString>> enumList(const QMetaEnum &metaEnum)
{
    QList<QPair<int, QString>> list;
    for (int i = 0; i < metaEnum.keyCount(); ++i)
        list.append(qMakePair(metaEnum.value(i), QString::fromLatin1(metaEnum.key(i))));
    return list;
}

} // namespace

BarCode::BarCode(QWidget *parent)
    : QWidget(parent), barcodeType(CODE128), frameType(NO_BORDER),
      m_value(QStringLiteral("ReportEngine"))
{
}

QString BarCode::value() const
{
    return m_value;
}

void BarCode::setValue(QString value)
{
    m_value = value;
    // repaint paints at once, before returning.
    repaint();
}

void BarCode::setFrameType(int frameType)
{
    this->frameType = frameType;
}

QStringList BarCode::barcodeTypeNames()
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<BarcodeTypes>();
    QStringList names;
    for (int i = 0; i < metaEnum.keyCount(); ++i)
        names << QString::fromLatin1(metaEnum.key(i));
    return names;
}

QList<QPair<int, QString>> BarCode::barcodeTypeList()
{
    return enumList(QMetaEnum::fromType<BarcodeTypes>());
}

// Linear search of the key list; an unknown value gives a null string.
QString BarCode::barcodeTypeName(int value)
{
    const QList<QPair<int, QString>> list = barcodeTypeList();
    for (const auto &entry : list) {
        if (entry.first == value)
            return entry.second;
    }
    return QString();
}

QList<QPair<int, QString>> BarCode::frameTypeList()
{
    return enumList(QMetaEnum::fromType<FrameTypes>());
}

QString BarCode::frameTypeName(int value)
{
    return QString::fromLatin1(QMetaEnum::fromType<FrameTypes>().valueToKey(value));
}

void BarCode::drawBarcode(QPainter *painter, QRectF rect)
{
    // rect gives the centring area only; value and types are not used.
    painter->drawText(rect, Qt::AlignCenter, Placeholder);
}

void BarCode::storeDynamicProperties()
{
    setProperty("BarcodeTypes", barcodeType);
    setProperty("FrameTypes", frameType);
}

void BarCode::loadDynamicProperties()
{
    barcodeType = property("BarcodeTypes").toInt();
    frameType = property("FrameTypes").toInt();
}

void BarCode::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawText(QPoint(0, 0), Placeholder);
}

// Non-const because storeDynamicProperties runs first, so the two types are written among the
// dynamic properties.
QDataStream &operator<<(QDataStream &out, BarCode &barcode)
{
    barcode.storeDynamicProperties();
    const QMetaObject *meta = barcode.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isStored(&barcode))
            out << property.read(&barcode);
    }
    const QList<QByteArray> names = barcode.dynamicPropertyNames();
    for (const QByteArray &name : names)
        out << barcode.property(name.constData());
    return out;
}

QDataStream &operator>>(QDataStream &in, BarCode &barcode)
{
    // Values are read back in the order they were written, so the class's stored properties must
    // match the writer's.
    const QMetaObject *meta = barcode.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isStored(&barcode))
            continue;
        QVariant value;
        in >> value;
        // A null value leaves the property as it was.
        if (!value.isNull())
            property.write(&barcode, value);
    }
    // Mirroring first makes both type names present among the dynamic properties, so they are
    // among the names whose values are read next.
    barcode.storeDynamicProperties();
    const QList<QByteArray> names = barcode.dynamicPropertyNames();
    for (const QByteArray &name : names) {
        QVariant value;
        in >> value;
        barcode.setProperty(name.constData(), value);
    }
    // Copies the two type values just read back into barcodeType and frameType.
    barcode.loadDynamicProperties();
    return in;
}
