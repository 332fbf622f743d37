/*
 * Checks how Chart draws, streams and loads its bars. setUp gives a Chart a fixed layout and a
 * list of values. record then paints it onto a RecordingDevice, whose RecordingEngine keeps every
 * filled rectangle with its brush colour, every text with its position and every line. Tests pick
 * bars by colour with fillsOf and labels with textsOf. Other tests paint into a QImage or grab the
 * widget and measure pixel runs with columnRun. The remaining tests push Chart and GraphParam
 * through QDataStream, a QDomElement and dynamic properties, and compare what comes back.
 */
#include <QtTest>

#include <QDomDocument>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include "chart.h"

namespace {

// A paint device that records what is drawn on it: filled rectangles with
// their colour and texts with their position.
class RecordingEngine : public QPaintEngine
{
public:
    // A Fill keeps the brush colour current at draw time, which is how a test tells one bar from
    // another.
    struct Fill { QRectF rect; QColor color; };
    struct Text { QPointF pos; QString text; };

    // Claiming every feature keeps QPainter from emulating primitives, so rectangles, text and
    // lines reach the overrides below as such.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    // updateState ignores the state, so the colour is read from painter()->brush() at the moment
    // each rectangle is drawn.
    void drawRects(const QRectF *rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            fills.append({rects[i], painter()->brush().color()});
    }
    void drawRects(const QRect *rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            fills.append({QRectF(rects[i]), painter()->brush().color()});
    }
    // Only the position and the plain text are kept; font and layout are dropped.
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        texts.append({p, item.text()});
    }
    // Polygons and paths are not recorded, so anything the chart draws that way never shows up in
    // fills or lines.
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    void drawLines(const QLineF *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            this->lines.append(lines[i]);
    }
    void drawLines(const QLine *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            this->lines.append(QLineF(lines[i]));
    }
    Type type() const override { return User; }

    QList<Fill> fills;
    QList<Text> texts;
    QList<QLineF> lines;
};

class RecordingDevice : public QPaintDevice
{
public:
    RecordingDevice(int w, int h) : w(w), h(h) {}
    // paintEngine() is const but must hand out a writable engine, hence the mutable member.
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return w;
        case PdmHeight: return h;
        // Millimetre sizes assume 96 dots per inch in integer arithmetic, w * 25.4 / 96; a width
        // of 400 gives 105.
        case PdmWidthMM: return w * 254 / 960;
        case PdmHeightMM: return h * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        // The resolution metrics fall through to 96, which matches the millimetre sizes above.
        default: return 96;  // resolutions
        }
    }

private:
    int w, h;
};

// Draws the chart on a recorder of the chart's size (plus room for offsets).
RecordingEngine *record(Chart &chart, RecordingDevice &device)
{
    QPainter painter(&device);
    chart.drawChart(&painter);
    return &device.engine;
}

QStringList textsOf(const RecordingEngine *engine)
{
    QStringList texts;
    for (const auto &t : engine->texts)
        texts << t.text;
    return texts;
}

// The filled rectangles of one colour (bars and legend squares).
QList<QRectF> fillsOf(const RecordingEngine *engine, const QColor &color)
{
    QList<QRectF> rects;
    for (const auto &f : engine->fills) {
        if (f.color == color)
            rects << f.rect;
    }
    return rects;
}

const QColor barColors[] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow,
                            Qt::darkRed, Qt::darkGreen};

// Colours repeat every eight graphs; an empty caption becomes "G" plus the one-based index, so
// index 0 is "G1".
GraphParam graph(float value, int index, const QString &caption = QString())
{
    GraphParam g;
    g.value = value;
    g.color = barColors[index % 8];
    g.caption = caption.isEmpty() ? QString("G%1").arg(index + 1) : caption;
    return g;
}

// A chart as the renderer sets it up, with the given values.
void setUp(Chart &chart, const QList<float> &values, bool legend, bool percent, int w, int h,
           float maxValue = 0)
{
    // The second and fifth flags take the legend and percent choices; the caption is left empty.
    chart.setDisplayOptions(true, legend, false, true, percent, "", true);
    // A new Chart starts with example graphs, which exampleChart checks, so they are removed
    // before the test values go in.
    chart.clearGraphs();
    // Scale 1 by 1 with no offset, so the expected pixel positions below are unscaled.
    chart.setScaling(1, 1, 0, 0);
    chart.resize(w, h);
    // Every graph is added with the same reference value.
    for (int i = 0; i < values.size(); ++i)
        chart.addGraph(graph(values.at(i), i), maxValue);
}

// Height in pixels from the first to the last pixel of the colour in the
// image column x (grid lines drawn across a bar do not shorten it).
int columnRun(const QImage &image, int x, const QColor &color)
{
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) == color) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    // A column with no pixel of the colour gives 0.
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

class TestChart : public QObject
{
    Q_OBJECT
private slots:
    void exampleChart();
    void barsInProportion();
    void barHeights_data();
    void barHeights();
    void labels_data();
    void labels();
    void barWidths_data();
    void barWidths();
    void scaledDrawingIsRepeatable();
    void streamRoundTrip();
    void graphParamStreamOrder();
    void loadGraphsFromTemplate();
    void dynamicPropertiesWithoutList();
    void paintsOnAForm();
};

void TestChart::exampleChart()
{
    Chart chart;
    // Options 0 to 6 exist and option 7 gives an invalid QVariant.
    QCOMPARE(chart.option(0), QVariant(true));
    QCOMPARE(chart.option(5), QVariant(QString("Example 1")));
    QCOMPARE(chart.option(6), QVariant(false));
    QVERIFY(!chart.option(7).isValid());

    const GraphParamList graphs = chart.graphs();
    QCOMPARE(graphs.size(), 4);
    QCOMPARE(graphs.at(0).caption, QString("Graph 1"));
    QCOMPARE(graphs.at(3).color, QColor(0, 128, 128, 255));

    chart.storeDynamicProperties();
    // The stored correction equals the first graph's value over the largest, 150 / 220.
    QCOMPARE(chart.property("m_correctValue").toFloat(), 150.0f / 220.0f);

    chart.resize(400, 300);
    RecordingDevice device(400, 300);
    // Labels are relative to the first value, 150: 70 gives 46.7%, 220 gives 146.7% and 30 gives
    // 20.0%.
    const QStringList texts = textsOf(record(chart, device));
    for (const char *label : {"100.0%", "46.7%", "146.7%", "20.0%"})
        QVERIFY2(texts.contains(label), qPrintable(label));
    QVERIFY(texts.contains("Example 1"));
    QVERIFY(texts.contains("X"));
    QVERIFY(texts.contains("Y"));

    // Bars 150 : 70 : 220 : 30; the grid's full scale is the value 150.
    const int graphH = int((300 - 50 - 10) * (150.0f / 220.0f));
    // 240 pixels of plot height times 150 / 220 is 163.6, so the yellow bar is 163 pixels high.
    QCOMPARE(int(fillsOf(&device.engine, QColor(255, 255, 0)).first().height()), graphH);
    // The red bar is 163 * 220 / 150 = 239.07, so 239 pixels, and the blue bar below is 163 * 70 /
    // 150, so 76 pixels.
    QCOMPARE(int(fillsOf(&device.engine, QColor(255, 0, 0)).first().height()),
             int(graphH * (220.0f / 150.0f)));
    QCOMPARE(int(fillsOf(&device.engine, QColor(0, 0, 255)).first().height()),
             int(graphH * (70.0f / 150.0f)));
    // Four grid lines at quarters of that height above the X axis line.
    int gridLines = 0;
    for (const QLineF &line : device.engine.lines) {
        // Grid lines are the horizontal lines starting at x 15. The expected y runs from 288 - 4 *
        // 40 = 128 down to 248, so the test also requires them to be drawn from top to bottom.
        if (line.dy() == 0 && int(line.x1()) == 20 - 5)
            QCOMPARE(int(line.y1()), 300 - 2 - 10 - (4 - gridLines++) * (graphH / 4));
    }
    QCOMPARE(gridLines, 4);
}

void TestChart::barsInProportion()
{
    Chart chart;
    setUp(chart, {10, 20, 40}, false, true, 330, 240);

    QImage image(330, 240, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        chart.drawChart(&painter);
    }
    // Bars of (330 - 30 - 20) / 3 = 93 pixels from x 21; full height 240 - 50 - 10.
    QCOMPARE(columnRun(image, 21 + 46, barColors[0]), 45);
    QCOMPARE(columnRun(image, 21 + 93 + 46, barColors[1]), 90);
    QCOMPARE(columnRun(image, 21 + 186 + 46, barColors[2]), 180);
    // Bars stand on the X axis.
    QCOMPARE(image.pixelColor(21 + 46, 240 - 1 - 10 - 1), barColors[0]);
    QCOMPARE(image.pixelColor(21 + 46, 240 - 1 - 10 - 45), barColors[0]);
    QVERIFY(image.pixelColor(21 + 46, 240 - 1 - 10 - 46) != barColors[0]);

    RecordingDevice device(330, 240);
    record(chart, device);
    QStringList labels;
    for (const auto &t : device.engine.texts) {
        if (t.text.endsWith('%')) {
            labels << t.text;
            // Each label sits in the 20 pixels just above its bar.
            const int bar = labels.size() - 1;
            // The values double from bar to bar, so the bar tops are 229 - 45, 229 - 90 and 229 -
            // 180, giving 184, 139 and 49.
            const float top = 240 - 1 - 10 - 45 * (1 << bar);
            QVERIFY2(t.pos.y() < top && t.pos.y() > top - 25, qPrintable(t.text));
        }
    }
    // Percentages here are relative to the largest value, 40.
    QCOMPARE(labels, QStringList({"25.0%", "50.0%", "100.0%"}));
}

void TestChart::barHeights_data()
{
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<float>("maxValue");
    QTest::addColumn<QList<int>>("heights");

    // Full-scale height 240 - 50 - 10 = 180.
    QTest::newRow("largest value fills the height") << QList<float>{10, 20, 40} << 0.0f
                                                    << QList<int>{45, 90, 180};
    // All-zero and all-negative rows check that no bar gets a height and that the scale does not
    // divide by zero.
    QTest::newRow("all zero") << QList<float>{0, 0, 0} << 0.0f << QList<int>{0, 0, 0};
    QTest::newRow("all negative") << QList<float>{-5, -10} << 0.0f << QList<int>{0, 0};
    QTest::newRow("zero and negative with a reference") << QList<float>{0, -3} << 100.0f
                                                        << QList<int>{0, 0};
    QTest::newRow("negative bar next to a positive one") << QList<float>{10, -10} << 0.0f
                                                         << QList<int>{180, 0};
    // With a reference of 300 the bars still scale to the largest value, 150, so 75 gets 90 pixels
    // and 150 gets 180.
    QTest::newRow("reference value moves only the scale") << QList<float>{75, 150} << 300.0f
                                                          << QList<int>{90, 180};
    QTest::newRow("negative reference is no reference") << QList<float>{20, 40} << -1.0f
                                                        << QList<int>{90, 180};
    // A NaN value draws no bar and leaves the other bar at full height.
    QTest::newRow("not a number") << QList<float>{std::numeric_limits<float>::quiet_NaN(), 40}
                                   << 0.0f << QList<int>{0, 180};
}

void TestChart::barHeights()
{
    QFETCH(QList<float>, values);
    QFETCH(float, maxValue);
    QFETCH(QList<int>, heights);

    Chart chart;
    setUp(chart, values, false, true, 330, 240, maxValue);
    RecordingDevice device(330, 240);
    record(chart, device);
    for (int k = 0; k < values.size(); ++k) {
        const QList<QRectF> rects = fillsOf(&device.engine, barColors[k]);
        // A graph with no filled rectangle at all counts as height 0, so these rows accept either
        // a missing bar or an empty one.
        const int h = rects.isEmpty() ? 0 : int(rects.first().height());
        QCOMPARE(h, heights.at(k));
        if (!rects.isEmpty())
            QCOMPARE(int(rects.first().bottom()), 240 - 1 - 10);
    }
}

void TestChart::labels_data()
{
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QStringList>("labels");

    // One of three is 33.3% of the largest value.
    QTest::newRow("a third") << QList<float>{1, 3} << true << QStringList{"33.3%", "100.0%"};
    // Without percent, values are printed with six significant digits, so 1234.567 becomes
    // "1234.57" and 2 stays "2".
    QTest::newRow("six significant digits") << QList<float>{1234.567f, 2} << false
                                            << QStringList{"1234.57", "2"};
    QTest::newRow("all zero") << QList<float>{0, 0} << true << QStringList{"0.0%", "0.0%"};
}

void TestChart::labels()
{
    QFETCH(QList<float>, values);
    QFETCH(bool, percent);
    QFETCH(QStringList, labels);

    Chart chart;
    setUp(chart, values, true, percent, 400, 300);
    RecordingDevice device(400, 300);
    const QStringList texts = textsOf(record(chart, device));
    for (const QString &label : labels)
        QVERIFY2(texts.contains(label), qPrintable(label));
    // The legend writes each caption behind its colour square.
    QVERIFY(texts.contains("         G1"));
}

void TestChart::barWidths_data()
{
    QTest::addColumn<bool>("legend");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("barWidth");

    // The legend takes 110 pixels on the right, against 30 without it, and the axis takes 20 on
    // the left, so the bars are 66 or 93 pixels wide.
    QTest::newRow("with legend") << true << 330 << 3 << (330 - 110 - 20) / 3;
    QTest::newRow("without legend") << false << 330 << 3 << (330 - 30 - 20) / 3;
    // 150 - 30 - 20 leaves 100 pixels, and 100 / 7 is cut to 14 pixels per bar.
    QTest::newRow("seven bars on 100 pixels") << false << 150 << 7 << 14;
}

void TestChart::barWidths()
{
    QFETCH(bool, legend);
    QFETCH(int, width);
    QFETCH(int, count);
    QFETCH(int, barWidth);

    Chart chart;
    QList<float> values;
    for (int i = 0; i < count; ++i)
        values << 10;
    setUp(chart, values, legend, true, width, 240);
    RecordingDevice device(width, 240);
    record(chart, device);
    for (int k = 0; k < count; ++k) {
        const QRectF bar = fillsOf(&device.engine, barColors[k]).first();
        QCOMPARE(int(bar.width()), barWidth);
        // Bars touch each other and start at x 21.
        QCOMPARE(int(bar.left()), 21 + k * barWidth);
    }
}

void TestChart::scaledDrawingIsRepeatable()
{
    Chart chart;
    setUp(chart, {10, 20, 40}, true, true, 660, 480);
    // Both axes are doubled, and everything is shifted 100 pixels right and 50 pixels down.
    chart.setScaling(2, 2, 100, 50);

    RecordingDevice first(800, 600);
    record(chart, first);
    // Scaled margins: axis 40, legend 220, bottom 20, title 100.
    const QRectF bar = fillsOf(&first.engine, barColors[2]).first();
    // 480 - 100 - 20 gives a bar height of 360.
    QCOMPARE(int(bar.height()), 480 - 100 - 20);
    // 40 + 1 + 2 * 133 + 100 places the third bar at x 407.
    QCOMPARE(int(bar.left()), 40 + 1 + 2 * ((660 - 220 - 40) / 3) + 100);
    QCOMPARE(int(bar.bottom()), 480 - 1 - 20 + 50);

    RecordingDevice second(800, 600);
    // Drawing a second time must give the same rectangles, so drawChart must not pile scaling onto
    // state kept from the first draw.
    record(chart, second);
    QCOMPARE(second.engine.fills.size(), first.engine.fills.size());
    for (int i = 0; i < first.engine.fills.size(); ++i)
        QCOMPARE(second.engine.fills.at(i).rect, first.engine.fills.at(i).rect);
}

void TestChart::streamRoundTrip()
{
    Chart source;
    source.setObjectName("diagramIngressi");
    source.setDisplayOptions(false, false, true, true, false, "Ingressi", true);
    source.clearGraphs();
    GraphParam a = graph(12.5f, 0, "Lunedi");
    a.formula = "[lun]";
    a.expression = "<[lun]>";
    // The first graph gets no reference and the second gets 50, and the normalized values below
    // show both end up relative to 50: 12.5 gives 0.25 and 25 gives 0.5.
    source.addGraph(a, 0);
    source.addGraph(graph(25, 1, "Martedi"), 50);
    source.setScaling(2, 3, 4, 5);

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << source;
        QCOMPARE(out.status(), QDataStream::Ok);
    }
    Chart copy;
    {
        QDataStream in(bytes);
        in >> copy;
        QCOMPARE(in.status(), QDataStream::Ok);
        // atEnd shows that reading takes exactly the bytes that were written.
        QVERIFY(in.atEnd());
    }

    QCOMPARE(copy.objectName(), QString("diagramIngressi"));
    for (int i = 0; i <= 6; ++i)
        QCOMPARE(copy.option(i), source.option(i));
    const GraphParamList graphs = copy.graphs();
    QCOMPARE(graphs.size(), 2);
    QCOMPARE(graphs.at(0).caption, QString("Lunedi"));
    QCOMPARE(graphs.at(0).formula, QString("[lun]"));
    QCOMPARE(graphs.at(0).expression, QString());  // the expression is not streamed
    QCOMPARE(graphs.at(0).value, 12.5f);
    QCOMPARE(graphs.at(0).normalizedValue, 0.25f);
    QCOMPARE(graphs.at(1).color, barColors[1]);
    QCOMPARE(graphs.at(1).normalizedValue, 0.5f);
    copy.storeDynamicProperties();
    QCOMPARE(copy.property("m_koefRes_h").toFloat(), 3.0f);
    QCOMPARE(copy.property("m_top").toFloat(), 5.0f);
    // The right space is 30, the width used when there is no legend, since the legend flag was
    // off.
    QCOMPARE(copy.property("m_rightSpaceWidth").toInt(), 30);
    // The correction comes back as 2.0, the reference 50 over the largest value 25.
    QCOMPARE(copy.property("m_correctValue").toFloat(), 2.0f);
}

void TestChart::graphParamStreamOrder()
{
    GraphParam g = graph(7.5f, 2, "Corso");
    g.normalizedValue = 0.75f;
    g.formula = "[n]";
    g.expression = "ignored";

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << g;

    QDataStream in(bytes);
    QColor color;
    float normalized = 0, value = 0;
    QString caption, formula;
    in >> color >> normalized >> value >> caption >> formula;
    QCOMPARE(color, barColors[2]);
    QCOMPARE(normalized, 0.75f);
    QCOMPARE(value, 7.5f);
    QCOMPARE(caption, QString("Corso"));
    QCOMPARE(formula, QString("[n]"));
    QVERIFY(in.atEnd());

    // Lists travel inside variants under their registered names.
    Chart chart;  // registers the types
    // Without a Chart having been constructed first, this lookup could give UnknownType.
    QVERIFY(QMetaType::type("GraphParam") != QMetaType::UnknownType);
    QByteArray listBytes;
    {
        QDataStream listOut(&listBytes, QIODevice::WriteOnly);
        listOut << QVariant::fromValue(GraphParamList{g, g});
    }
    QDataStream listIn(listBytes);
    QVariant read;
    listIn >> read;
    // The variant comes back under its registered list name, not as an unknown user type.
    QCOMPARE(read.typeName(), "GraphParamList");
    QCOMPARE(read.value<GraphParamList>().size(), 2);
}

void TestChart::loadGraphsFromTemplate()
{
    QDomDocument doc;
    QVERIFY(doc.setContent(QString("<graphs>"
                                   "<graph color=\"rgba(255,0,0,255)\" value=\"12.5\" caption=\"A\"/>"
                                   "<!-- comment -->"
                                   "<graph value=\"abc\" caption=\"B\"/>"
                                   "<graph color=\"rgba(0,0,255,255)\" value=\"50\"/>"
                                   "</graphs>")));
    Chart chart;
    chart.loadGraphs(doc.documentElement());
    const GraphParamList graphs = chart.graphs();
    // The comment node is skipped, so only the three graph elements become graphs.
    QCOMPARE(graphs.size(), 3);
    QCOMPARE(graphs.at(0).color, QColor(255, 0, 0, 255));
    QCOMPARE(graphs.at(0).value, 12.5f);
    // The value text is also kept as the formula, and 12.5 normalized against the largest value,
    // 50, gives 0.25.
    QCOMPARE(graphs.at(0).formula, QString("12.5"));
    QCOMPARE(graphs.at(0).normalizedValue, 0.25f);
    // A value that does not parse becomes 0 while the formula keeps the text "abc"; a missing
    // colour gives transparent black.
    QCOMPARE(graphs.at(1).value, 0.0f);
    QCOMPARE(graphs.at(1).formula, QString("abc"));
    QCOMPARE(graphs.at(1).color, QColor(0, 0, 0, 0));
    // A missing caption stays empty rather than defaulting.
    QCOMPARE(graphs.at(2).caption, QString());

    // A node without children keeps the graphs.
    chart.loadGraphs(doc.createElement("graphs"));
    QCOMPARE(chart.graphs().size(), 3);
}

void TestChart::dynamicPropertiesWithoutList()
{
    Chart chart;
    chart.storeDynamicProperties();
    // listOfGraph holds a string, not a list, so the graphs are cleared while the other properties
    // still load.
    chart.setProperty("listOfGraph", QString("nothing"));
    chart.setProperty("m_caption", QString("Presenze"));
    chart.setProperty("m_drawGrid", false);
    chart.loadDynamicProperties();
    QVERIFY(chart.graphs().isEmpty());
    QCOMPARE(chart.option(5), QVariant(QString("Presenze")));
    // m_drawGrid is read back as option 0.
    QCOMPARE(chart.option(0), QVariant(false));
}

void TestChart::paintsOnAForm()
{
    Chart chart;
    setUp(chart, {10, 20}, true, true, 300, 200);
    // grab() paints the widget through its own paint path rather than through drawChart on a test
    // painter.
    const QImage image = chart.grab().toImage();
    // Bars of (300 - 110 - 20) / 2 = 85 pixels; full height 200 - 50 - 10.
    QCOMPARE(columnRun(image, 21 + 42, barColors[0]), 70);
    QCOMPARE(columnRun(image, 21 + 85 + 42, barColors[1]), 140);
}

QTEST_MAIN(TestChart)
#include "tst_chart.moc"
