/*
 * Tests BarCode's defaults, the mapping from type and frame numbers to names and its list forms,
 * the value property, the placeholder drawing, a QDataStream round trip, and the reading of
 * dynamic properties. The placeholder is drawn into a white image by drawn(); the test then
 * compares pixels, both to locate the ink and to check that changing the value, frame or type
 * leaves the picture unchanged.
 */
#include <QtTest>

#include <QImage>
#include <QPainter>

#include "barcode.h"

namespace {

// The placeholder drawn in a 200 x 60 rectangle of a white image.
QImage drawn(BarCode &barcode)
{
    QImage image(200, 60, QImage::Format_ARGB32);
    // The white fill means any pixel that is not white afterwards is ink drawn by the barcode.
    image.fill(Qt::white);
    QPainter painter(&image);
    barcode.drawBarcode(&painter, QRectF(0, 0, 200, 60));
    return image;
}

} // namespace

class TestBarCode : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void barcodeTypeNames_data();
    void barcodeTypeNames();
    void frameTypeNames_data();
    void frameTypeNames();
    void lists();
    void valueProperty();
    void placeholderIsCentredAndIndependentOfSettings();
    void streamRoundTrip();
    void dynamicPropertiesNotNumbers();
};

void TestBarCode::defaults()
{
    BarCode barcode;
    QCOMPARE(barcode.value(), QString("ReportEngine"));
    QCOMPARE(barcode.barcodeType, 20);
    QCOMPARE(barcode.frameType, 0);
}

void TestBarCode::barcodeTypeNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("20") << 20 << "CODE128";
    QTest::newRow("first") << 1 << "CODE11";
    QTest::newRow("last") << 139 << "RSS_EXPSTACK_CC";
    QTest::newRow("QR") << 58 << "QRCODE";
    // A number with no name gives an empty string: a gap inside the range, 0, negatives, and
    // anything past 139 alike.
    QTest::newRow("gap 5") << 5 << "";
    QTest::newRow("0") << 0 << "";
    QTest::newRow("negative") << -1 << "";
    QTest::newRow("beyond") << 140 << "";
}

void TestBarCode::barcodeTypeNames()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(BarCode::barcodeTypeName(value), name);
}

void TestBarCode::frameTypeNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "NO_BORDER";
    QTest::newRow("2") << 2 << "BIND";
    QTest::newRow("4") << 4 << "BOX";
    QTest::newRow("1") << 1 << "";
    QTest::newRow("5") << 5 << "";
}

void TestBarCode::frameTypeNames()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(BarCode::frameTypeName(value), name);
}

void TestBarCode::lists()
{
    const QList<QPair<int, QString>> types = BarCode::barcodeTypeList();
    // 71 entries, with codes strictly ascending from 1 to 139; barcodeTypeNames returns the same
    // names in the same order.
    QCOMPARE(types.size(), 71);
    QCOMPARE(types.first(), qMakePair(1, QString("CODE11")));
    QCOMPARE(types.last(), qMakePair(139, QString("RSS_EXPSTACK_CC")));
    const QStringList names = BarCode::barcodeTypeNames();
    QCOMPARE(names.size(), 71);
    for (int i = 0; i < types.size(); ++i) {
        QCOMPARE(types.at(i).second, names.at(i));
        if (i > 0)
            QVERIFY(types.at(i).first > types.at(i - 1).first);
    }

    const QList<QPair<int, QString>> frames = BarCode::frameTypeList();
    QCOMPARE(frames, (QList<QPair<int, QString>>{{0, "NO_BORDER"}, {2, "BIND"}, {4, "BOX"}}));
}

void TestBarCode::valueProperty()
{
    BarCode barcode;
    // QObject::setProperty returns true only for a declared Q_PROPERTY; for an undeclared name it
    // would store a dynamic property and return false.
    QVERIFY(barcode.setProperty("value", QString("0012345")));
    QCOMPARE(barcode.value(), QString("0012345"));
    barcode.setValue("98765");
    QCOMPARE(barcode.property("value").toString(), QString("98765"));
    barcode.setFrameType(BarCode::BOX);
    QCOMPARE(barcode.frameType, 4);
}

void TestBarCode::placeholderIsCentredAndIndependentOfSettings()
{
    BarCode barcode;
    const QImage reference = drawn(barcode);

    // The placeholder's ink is centred in the rectangle.
    int left = reference.width(), right = -1, top = reference.height(), bottom = -1;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            if (reference.pixelColor(x, y) != QColor(Qt::white)) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    QVERIFY(right > left);
    // The rectangle's centre is (100, 30); the ink's centre may be off by up to 3 pixels
    // horizontally and 5 pixels vertically.
    QVERIFY(qAbs((left + right) / 2 - 100) <= 3);
    QVERIFY(qAbs((top + bottom) / 2 - 30) <= 5);

    barcode.setValue("another text");
    barcode.setFrameType(BarCode::BOX);
    barcode.barcodeType = BarCode::QRCODE;
    // A new value, frame and type must still produce exactly the same pixels as the defaults.
    QCOMPARE(drawn(barcode), reference);

    // On a form the widget paints itself without touching its settings.
    barcode.resize(120, 40);
    QVERIFY(!barcode.grab().isNull());
    QCOMPARE(barcode.value(), QString("another text"));
}

void TestBarCode::streamRoundTrip()
{
    BarCode source;
    source.setObjectName("barcodeTessera");
    source.setValue("0012345");
    source.setFrameType(BarCode::BIND);
    source.barcodeType = BarCode::EANX;

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // The writing stream sits in its own scope, so it is destroyed before the bytes are read
        // back.
        out << source;
        QCOMPARE(out.status(), QDataStream::Ok);
    }
    BarCode copy;
    QDataStream in(bytes);
    in >> copy;
    QCOMPARE(in.status(), QDataStream::Ok);
    // atEnd proves that reading consumed every byte that writing produced.
    QVERIFY(in.atEnd());
    QCOMPARE(copy.objectName(), QString("barcodeTessera"));
    QCOMPARE(copy.value(), QString("0012345"));
    // EANX and BIND are read back as the numbers 13 and 2.
    QCOMPARE(copy.barcodeType, 13);
    QCOMPARE(copy.frameType, 2);
}

void TestBarCode::dynamicPropertiesNotNumbers()
{
    BarCode barcode;
    barcode.setProperty("BarcodeTypes", QString("CODE128"));
    barcode.loadDynamicProperties();
    // A type given by name rather than by number leaves barcodeType at 0, not at the default of 20
    // seen in defaults().
    QCOMPARE(barcode.barcodeType, 0);
    QCOMPARE(barcode.frameType, 0);  // absent
}

QTEST_MAIN(TestBarCode)
#include "tst_barcode.moc"
