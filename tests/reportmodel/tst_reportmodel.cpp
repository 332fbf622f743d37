// Report templates: pages, bands and fields loaded from XML, with the
// defaults for absent or malformed attributes, and the colour text form.
#include <QtTest>

#include "reportcommon.h"
#include "reportengine.h"
#include "rptbandobject.h"
#include "rptfieldobject.h"
#include "rptpageobject.h"
#include "testsupport.h"

#include <QDomDocument>

namespace {

// Parses inline XML for the tests; in debug builds Q_ASSERT stops the test at once when the string
// is not well-formed XML.
QDomDocument document(const QString &xml)
{
    QDomDocument doc;
    const bool ok = doc.setContent(xml);
    Q_ASSERT(ok);
    return doc;
}

// Loads one field element inside a one-band, one-page template.
RptFieldObject *loadField(ReportEngine &report, const QString &fieldXml)
{
    // Wraps the field in one Page and one MasterData ReportBand, so the field is always at index 0
    // of page 0, band 0; each call replaces the engine's earlier pages.
    report.loadTemplate(document("<Reports><Page><ReportBand type=\"MasterData\">" + fieldXml
                                 + "</ReportBand></Page></Reports>"));
    return report.pageList.at(0)->bandList.at(0)->fieldList.at(0);
}

} // namespace

// Each slot ending in _data fills a table of named rows with QTest::newRow, and QtTest runs the
// slot of the same name without the suffix once per row, reading the columns with QFETCH.
class TestReportModel : public QObject
{
    Q_OBJECT
private slots:
    void everyRootChildIsAPage();
    void pageAttributes();
    void bandAttributes();
    void getBandReturnsTheLastOfItsType();
    void findFieldReturnsTheFirstMatch();
    void fieldDefaults();
    void fieldAttributes_data();
    void fieldAttributes();
    void fieldTypes_data();
    void fieldTypes();
    void diagramGraphsFilledAtLoad();
    void colorFromString_data();
    void colorFromString();
    void colorRoundTrip();
    void penStyles_data();
    void penStyles();
    void illFormedFileKeepsOldPages();
    void getBandElement();
};

void TestReportModel::everyRootChildIsAPage()
{
    ReportEngine report;
    // QDomDocument drops whitespace-only text between elements by default, so the root has four
    // children: two Page elements, the comment and Other.
    QVERIFY(report.loadTemplate(document(
        "<Reports>\n  <Page pageNo=\"1\"/>\n  <!-- note -->\n  <Other pageNo=\"2\"/>\n  <Page pageNo=\"3\"/>\n</Reports>")));
    // Every child becomes a page whatever its tag: the comment becomes page 1 with every number
    // read as 0, and Other at index 2 still takes its pageNo of 2.
    QCOMPARE(report.pageList.size(), 4);
    const RptPageObject *comment = report.pageList.at(1);
    QCOMPARE(comment->pageNo, 0);
    QCOMPARE(comment->pageWidth, 0);
    QCOMPARE(comment->pageHeight, 0);
    QCOMPARE(comment->marginsLeft, 0);
    QCOMPARE(comment->orientation, 0);
    QVERIFY(comment->bandList.isEmpty());
    QCOMPARE(report.pageList.at(2)->pageNo, 2);
    QCOMPARE(report.pageList.at(3)->pageNo, 3);
}

void TestReportModel::pageAttributes()
{
    // A default-constructed page has the 840 by 1188 size and margins of 40, but the loaded pages
    // below do not inherit these values.
    RptPageObject fresh;
    QCOMPARE(fresh.pageHeight, 1188);
    QCOMPARE(fresh.pageWidth, 840);
    QCOMPARE(fresh.marginsLeft, 40);
    QCOMPARE(fresh.marginsBottom, 40);

    ReportEngine report;
    report.loadTemplate(document("<Reports><Page pageNo=\"7\" orientation=\"1\" pageHeight=\"1188\" pageWidth=\"840\" "
                                 "marginsLeft=\"20\" marginsRight=\"24\" marginsTop=\"28\" marginsBottom=\"32\"/>"
                                 "<Page pageWidth=\"abc\"/></Reports>"));
    const RptPageObject *p = report.pageList.at(0);
    QCOMPARE(p->pageNo, 7);
    QCOMPARE(p->orientation, 1);
    QCOMPARE(p->pageHeight, 1188);
    QCOMPARE(p->pageWidth, 840);
    QCOMPARE(p->marginsLeft, 20);
    QCOMPARE(p->marginsRight, 24);
    QCOMPARE(p->marginsTop, 28);
    QCOMPARE(p->marginsBottom, 32);
    // Absent or malformed attributes give 0, the size included.
    const RptPageObject *q = report.pageList.at(1);
    // The second page's width "abc" and its absent height and top margin all read as 0, not the
    // constructor's 840, 1188 and 40.
    QCOMPARE(q->pageWidth, 0);
    QCOMPARE(q->pageHeight, 0);
    QCOMPARE(q->marginsTop, 0);
}

void TestReportModel::bandAttributes()
{
    ReportEngine report;
    report.loadTemplate(document(
        "<Reports><Page>"
        "<ReportBand name=\"rows\" type=\"MasterData\" height=\"120\" width=\"760\" left=\"4\" right=\"8\" "
        "groupingField=\"[corso]\" showInGroup=\"1\" startNewPage=\"1\"><a/><b/></ReportBand>"
        "<ReportBand type=\"PageFooter\"/>"
        "<reportband type=\"MasterData\"/>"
        "<ReportBand type=\"masterdata\"/>"
        "</Page></Reports>"));
    const RptPageObject *page = report.pageList.at(0);
    // Tag names are case-sensitive: "reportband" is skipped, so only three of the four children
    // become bands, while the band's own children a and b become fields whatever their tags.
    QCOMPARE(page->bandList.size(), 3); // the lower-case tag is not a band
    const RptBandObject *b = page->bandList.at(0);
    QCOMPARE(b->name, QString("rows"));
    QCOMPARE(b->type, MasterData);
    QCOMPARE(b->height, 120);
    // realHeight starts equal to height at load.
    QCOMPARE(b->realHeight, 120);
    QCOMPARE(b->width, 760);
    QCOMPARE(b->left, 4);
    QCOMPARE(b->right, 8);
    QCOMPARE(b->groupingField, QString("[corso]"));
    QCOMPARE(b->showInGroup, 1);
    QCOMPARE(b->startNewPage, 1);
    QCOMPARE(b->fieldList.size(), 2);
    // Loading links each band back to its page and each field back to its band.
    QCOMPARE(b->parentReportPage, page);
    QCOMPARE(b->fieldList.at(1)->parentBand, b);

    const RptBandObject *footer = page->bandList.at(1);
    QCOMPARE(footer->type, PageFooter);
    QCOMPARE(footer->showInGroup, 0);
    QCOMPARE(footer->startNewPage, 0);
    QCOMPARE(footer->height, 0);
    QVERIFY(footer->name.isEmpty());
    // A type name in the wrong case names no type.
    QCOMPARE(page->bandList.at(2)->type, UnknownBand);
}

void TestReportModel::getBandReturnsTheLastOfItsType()
{
    ReportEngine report;
    report.loadTemplate(document("<Reports><Page><ReportBand name=\"first\" type=\"MasterData\"/>"
                                 "<ReportBand name=\"title\" type=\"ReportTitle\"/>"
                                 "<ReportBand name=\"second\" type=\"MasterData\"/></Page></Reports>"));
    const RptPageObject *page = report.pageList.at(0);
    // Two MasterData bands exist, and getBand returns "second", the later one; it returns a null
    // pointer when no band has the type.
    QCOMPARE(page->getBand(MasterData)->name, QString("second"));
    QCOMPARE(page->getBand(ReportTitle)->name, QString("title"));
    QVERIFY(!page->getBand(PageFooter));
}

void TestReportModel::findFieldReturnsTheFirstMatch()
{
    ReportEngine report;
    report.loadTemplate(document("<Reports><Page>"
                                 "<ReportBand type=\"PageHeader\"><f name=\"x\" value=\"header\"/></ReportBand>"
                                 "<ReportBand type=\"MasterData\"><f name=\"x\" value=\"data\"/>"
                                 "<f name=\"y\" value=\"other\"/></ReportBand>"
                                 "</Page></Reports>"));
    const RptPageObject *page = report.pageList.at(0);
    // Both bands hold a field "x"; the search goes through the bands in order and returns the
    // header's field. Names are matched case-sensitively, so "X" finds nothing.
    QCOMPARE(page->findFieldObjectByName("x")->value, QString("header"));
    QCOMPARE(page->findFieldObjectByName("y")->value, QString("other"));
    QVERIFY(!page->findFieldObjectByName("X"));
}

void TestReportModel::fieldDefaults()
{
    // An unloaded field differs from a loaded one: the constructor gives alignment 129
    // (Qt::AlignLeft 1 | Qt::AlignVCenter 128), black text and a white background, while a loaded
    // field has alignment 0 and every colour transparent black.
    RptFieldObject unloaded;
    QCOMPARE(unloaded.printing, QString("1"));
    QCOMPARE(unloaded.borderWidth, 1);
    QCOMPARE(int(unloaded.aligment), 129);
    QCOMPARE(unloaded.font.pointSize(), 12);
    QCOMPARE(unloaded.fontColor, QColor(Qt::black));
    QCOMPARE(unloaded.backgroundColor, QColor(Qt::white));

    ReportEngine report;
    const RptFieldObject *f = loadField(report, "<label name=\"n\" value=\"v\"/>");
    // Loading stores the owning engine in each field.
    QCOMPARE(f->report, &report);
    QCOMPARE(f->name, QString("n"));
    QCOMPARE(f->value, QString("v"));
    QCOMPARE(f->fieldType, Text);
    QCOMPARE(f->rect, QRect(0, 0, 0, 0));
    QCOMPARE(f->printing, QString("1"));
    QVERIFY(f->highlighting.isEmpty());
    QCOMPARE(f->borderWidth, 1);
    QCOMPARE(f->borderStyle, QString("solid"));
    QCOMPARE(f->textWrap, 1);
    QCOMPARE(f->autoHeight, 0);
    QCOMPARE(f->imgFormat, QString("PNG"));
    QCOMPARE(f->barcodeType, 13);
    QCOMPARE(f->barcodeFrameType, 0);
    QCOMPARE(f->ignoreAspectRatio, 1);
    QCOMPARE(f->showGrid, 1);
    QCOMPARE(f->showLegend, 1);
    QCOMPARE(f->showCaption, 1);
    QCOMPARE(f->showGraphCaption, 1);
    QCOMPARE(f->showPercent, 1);
    QCOMPARE(f->autoFillData, 0);
    QCOMPARE(f->caption, QString("Example"));
    QCOMPARE(f->arrowStart, 0);
    QCOMPARE(f->arrowEnd, 0);
    QCOMPARE(int(f->aligment), 0);
    QCOMPARE(f->font.pointSize(), 12);
    QCOMPARE(f->font.weight(), int(QFont::Normal));
    QVERIFY(!f->font.italic());
    const QColor transparentBlack(0, 0, 0, 0);
    for (const QColor &c : {f->borderTop, f->borderBottom, f->borderLeft, f->borderRight, f->borderColor,
                            f->fontColor, f->backgroundColor, f->m_defaultFontColor, f->m_defaultBackgroundColor})
        QCOMPARE(c, transparentBlack);
    // With no picture attribute, picture holds no decodable image.
    QVERIFY(f->picture.isEmpty() || QImage::fromData(f->picture).isNull());
}

void TestReportModel::fieldAttributes_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariant>("expected");

    // The suffix "px" is stripped before the number is read, case-sensitively: "3px" gives 3,
    // while "px" alone and "3PX" give 0.
    QTest::newRow("borderWidth px") << "borderWidth=\"3px\"" << "borderWidth" << QVariant(3);
    QTest::newRow("borderWidth px alone") << "borderWidth=\"px\"" << "borderWidth" << QVariant(0);
    QTest::newRow("borderWidth PX") << "borderWidth=\"3PX\"" << "borderWidth" << QVariant(0);
    // QRect's right() is left + width - 1, so left 20 and width 100 give 119; bottom is likewise
    // 10 + 40 - 1 = 49.
    QTest::newRow("right edge") << "left=\"20\" width=\"100\"" << "right" << QVariant(119);
    QTest::newRow("bottom edge") << "top=\"10\" height=\"40\"" << "bottom" << QVariant(49);
    // The expected ints are the OR of Qt alignment flags: hCenter|vCenter is 4|128 = 132,
    // hRight|vBottom is 2|64 = 66, and hJustify|vTop is 8|32 = 40.
    QTest::newRow("centred") << "aligmentH=\"hCenter\" aligmentV=\"vCenter\"" << "aligment" << QVariant(132);
    QTest::newRow("right bottom") << "aligmentH=\"hRight\" aligmentV=\"vBottom\"" << "aligment" << QVariant(66);
    QTest::newRow("justify top") << "aligmentH=\"hJustify\" aligmentV=\"vTop\"" << "aligment" << QVariant(40);
    // Only the attributes spelt aligmentH and aligmentV are read, and their values are
    // case-sensitive.
    QTest::newRow("usual spelling ignored") << "alignmentH=\"hCenter\"" << "aligment" << QVariant(0);
    QTest::newRow("wrong case ignored") << "aligmentH=\"hcenter\"" << "aligment" << QVariant(0);
    // A nonzero number makes the font bold; text that is not a number leaves it normal.
    QTest::newRow("fontBold 2") << "fontBold=\"2\"" << "weight" << QVariant(int(QFont::Bold));
    QTest::newRow("fontBold text") << "fontBold=\"yes\"" << "weight" << QVariant(int(QFont::Normal));
    QTest::newRow("fontSize") << "fontSize=\"9\"" << "pointSize" << QVariant(9);
    // A size of zero keeps the default of 12 points.
    QTest::newRow("fontSize 0") << "fontSize=\"0\"" << "pointSize" << QVariant(12);
    QTest::newRow("italic") << "fontItalic=\"1\"" << "italic" << QVariant(true);
    QTest::newRow("underline") << "fontUnderline=\"1\"" << "underline" << QVariant(true);
    QTest::newRow("strikeout") << "fontStrikeout=\"1\"" << "strikeout" << QVariant(true);
    QTest::newRow("font colour")
        << "fontColor=\"rgba(255,0,0,255)\"" << "fontColor" << QVariant(QString("rgba(255,0,0,255)"));
    QTest::newRow("background") << "backgroundColor=\"rgba(1,2,3,4)\"" << "backgroundColor"
                                << QVariant(QString("rgba(1,2,3,4)"));
    QTest::newRow("printing") << "printing=\"[qty] > 0\"" << "printing" << QVariant(QString("[qty] > 0"));
    QTest::newRow("format") << "format=\"N#,###.##2\"" << "formatString" << QVariant(QString("N#,###.##2"));
    QTest::newRow("line") << "lineStartX=\"1\" lineEndX=\"2\" lineStartY=\"3\" lineEndY=\"4\" arrowEnd=\"1\""
                          << "line" << QVariant(QString("1,2,3,4,0,1"));
    QTest::newRow("textWrap off") << "textWrap=\"0\"" << "textWrap" << QVariant(0);
    QTest::newRow("autoHeight on") << "autoHeight=\"1\"" << "autoHeight" << QVariant(1);
}

void TestReportModel::fieldAttributes()
{
    QFETCH(QString, attributes);
    QFETCH(QString, member);
    QFETCH(QVariant, expected);

    ReportEngine report;
    const RptFieldObject *f = loadField(report, "<label " + attributes + "/>");
    // member picks which property of the loaded field is read, so one data table covers attributes
    // of different types; each branch stores a value of the same type as the expected column.
    QVariant actual;
    if (member == "borderWidth")
        actual = f->borderWidth;
    else if (member == "right")
        actual = f->rect.right();
    else if (member == "bottom")
        actual = f->rect.bottom();
    else if (member == "aligment")
        actual = int(f->aligment);
    else if (member == "weight")
        actual = f->font.weight();
    else if (member == "pointSize")
        actual = f->font.pointSize();
    else if (member == "italic")
        actual = f->font.italic();
    else if (member == "underline")
        actual = f->font.underline();
    else if (member == "strikeout")
        actual = f->font.strikeOut();
    else if (member == "fontColor") {
        actual = colorToString(f->fontColor);
        // A colour read from the template also becomes the field's default colour.
        QCOMPARE(f->m_defaultFontColor, f->fontColor);
    } else if (member == "backgroundColor") {
        actual = colorToString(f->backgroundColor);
        QCOMPARE(f->m_defaultBackgroundColor, f->backgroundColor);
    } else if (member == "printing")
        actual = f->printing;
    else if (member == "formatString")
        actual = f->formatString;
    else if (member == "line")
        actual = QString("%1,%2,%3,%4,%5,%6")
                     .arg(f->lineStartX).arg(f->lineEndX).arg(f->lineStartY).arg(f->lineEndY)
                     .arg(f->arrowStart).arg(f->arrowEnd);
    else if (member == "textWrap")
        actual = f->textWrap;
    else if (member == "autoHeight")
        actual = f->autoHeight;
    QCOMPARE(actual, expected);
}

void TestReportModel::fieldTypes_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("type");

    // Type names are matched exactly and case-sensitively: an absent type, "rectangle" and
    // "Circle" all fall back to Text.
    QTest::newRow("absent") << "" << int(Text);
    QTest::newRow("label") << "type=\"label\"" << int(Text);
    QTest::newRow("labelImage") << "type=\"labelImage\"" << int(TextImage);
    QTest::newRow("textRich") << "type=\"textRich\"" << int(TextRich);
    QTest::newRow("image") << "type=\"image\"" << int(Image);
    QTest::newRow("diagram") << "type=\"diagram\"" << int(Diagram);
    QTest::newRow("reactangle") << "type=\"reactangle\"" << int(Reactangle);
    QTest::newRow("roundedReactangle") << "type=\"roundedReactangle\"" << int(RoundedReactangle);
    QTest::newRow("circle") << "type=\"circle\"" << int(Circle);
    QTest::newRow("triangle") << "type=\"triangle\"" << int(Triangle);
    QTest::newRow("rhombus") << "type=\"rhombus\"" << int(Rhombus);
    QTest::newRow("line") << "type=\"line\"" << int(Line);
    QTest::newRow("barcode") << "type=\"barcode\"" << int(Barcode);
    QTest::newRow("rectangle spelt usually") << "type=\"rectangle\"" << int(Text);
    // For the two encoded values here, a picture attribute turns the field's type into Image; the
    // value "text" leaves it Text.
    QTest::newRow("rectangle with picture") << "type=\"rectangle\" picture=\"iVBORw0KGgo=\"" << int(Image);
    QTest::newRow("picture text") << "type=\"rectangle\" picture=\"text\"" << int(Text);
    QTest::newRow("diagram with picture") << "type=\"diagram\" picture=\"AAAA\"" << int(Image);
    QTest::newRow("wrong case") << "type=\"Circle\"" << int(Text);
}

void TestReportModel::fieldTypes()
{
    QFETCH(QString, attributes);
    QFETCH(int, type);
    ReportEngine report;
    QCOMPARE(int(loadField(report, "<f " + attributes + "/>")->fieldType), type);
}

void TestReportModel::diagramGraphsFilledAtLoad()
{
    // fieldTypeName maps an index to the template's type word, and an index outside the known
    // ones, such as 42, gives "label".
    QCOMPARE(fieldTypeName(0), QString("label"));
    QCOMPARE(fieldTypeName(42), QString("label"));
    QCOMPARE(fieldTypeName(5), QString("reactangle"));
    QCOMPARE(fieldTypeName(11), QString("barcode"));

    ReportEngine report;
    const RptFieldObject *filled = loadField(
        report, "<f type=\"diagram\" autoFillData=\"1\">"
                "<g color=\"rgba(255,0,0,255)\" value=\"12.5\" caption=\"Ingressi\"/>"
                "<!-- a comment is a graph too -->"
                "<g value=\"&lt;2*3&gt;\" caption=\"Calcolato\"/>"
                "</f>");
    // The comment node counts as a graph, giving three; graphs are built only when autoFillData is
    // 1, as the manual field below shows.
    QCOMPARE(filled->graphList.size(), 3);
    QCOMPARE(filled->graphList.at(0).color, QColor(255, 0, 0, 255));
    QCOMPARE(filled->graphList.at(0).value, 12.5f);
    QCOMPARE(filled->graphList.at(0).expression, QString("12.5"));
    QCOMPARE(filled->graphList.at(0).caption, QString("Ingressi"));
    QVERIFY(filled->graphList.at(0).formula.isEmpty());
    // The comment graph has no colour and no value, so it gets transparent black and 0.
    QCOMPARE(filled->graphList.at(1).color, QColor(0, 0, 0, 0));
    QCOMPARE(filled->graphList.at(1).value, 0.0f);
    // A value in angle brackets is evaluated at load: "<2*3>" gives 6.
    QCOMPARE(filled->graphList.at(2).value, 6.0f);

    const RptFieldObject *manual =
        loadField(report, "<f type=\"diagram\" autoFillData=\"0\"><g value=\"1\"/></f>");
    QVERIFY(manual->graphList.isEmpty());
}

void TestReportModel::colorFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");

    QTest::newRow("teal") << "rgba(0,128,128,255)" << QColor(0, 128, 128, 255);
    // Components are clamped to 0..255, even one too large for an int. A missing fourth component
    // gives alpha 0, and a missing closing bracket is tolerated. Any other form gives transparent
    // black.
    QTest::newRow("clamped") << "rgba(300,-5,7,255)" << QColor(255, 0, 7, 255);
    QTest::newRow("three items") << "rgba(10,20,30)" << QColor(10, 20, 30, 0);
    QTest::newRow("no closing bracket") << "rgba(10,20,30,40" << QColor(10, 20, 30, 40);
    QTest::newRow("empty") << "" << QColor(0, 0, 0, 0);
    QTest::newRow("hex code") << "#ff0000" << QColor(0, 0, 0, 0);
    QTest::newRow("colour name") << "red" << QColor(0, 0, 0, 0);
    QTest::newRow("huge component") << "rgba(99999999999,1,2,3)" << QColor(255, 1, 2, 3);
}

void TestReportModel::colorFromString()
{
    QFETCH(QString, text);
    QFETCH(QColor, color);
    // The global function is qualified with :: because this slot has the same name.
    const QColor read = ::colorFromString(text);
    QVERIFY(read.isValid());
    QCOMPARE(read, color);
    // Alpha is compared explicitly as well as through QColor's equality.
    QCOMPARE(read.alpha(), color.alpha());
}

void TestReportModel::colorRoundTrip()
{
    for (const QString text : {"rgba(255,255,0,255)", "rgba(0,128,128,255)", "rgba(1,2,3,0)"})
        QCOMPARE(colorToString(::colorFromString(text)), text);
    // An invalid QColor is written as opaque black.
    QCOMPARE(colorToString(QColor()), QString("rgba(0,0,0,255)"));
}

void TestReportModel::penStyles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("style");
    QTest::newRow("solid") << "solid" << int(Qt::SolidLine);
    QTest::newRow("dashed") << "dashed" << int(Qt::DashLine);
    QTest::newRow("dotted") << "dotted" << int(Qt::DotLine);
    QTest::newRow("dot-dash") << "dot-dash" << int(Qt::DashDotLine);
    QTest::newRow("dot-dot-dash") << "dot-dot-dash" << int(Qt::DashDotDotLine);
    // Names are matched exactly; a capitalised or unknown name gives a solid line.
    QTest::newRow("capital") << "Dashed" << int(Qt::SolidLine);
    QTest::newRow("unknown") << "wavy" << int(Qt::SolidLine);
}

void TestReportModel::penStyles()
{
    QFETCH(QString, name);
    QFETCH(int, style);
    QCOMPARE(int(penStyleFromName(name)), style);

    // The engine's pen takes the style and five device pixels per unit.
    ReportEngine report;
    // The field is built directly, not loaded, so only the two members set below shape its pen.
    RptFieldObject field;
    field.borderStyle = name;
    field.borderWidth = 2;
    const QPen pen = report.getPen(&field);
    QCOMPARE(int(pen.style()), style);
    // A border width of 2 gives a pen of 10 pixels, five per unit.
    QCOMPARE(pen.width(), 10);
}

void TestReportModel::illFormedFileKeepsOldPages()
{
    TempWorkDir wd;
    QFile good("good.xml");
    QVERIFY(good.open(QIODevice::WriteOnly));
    good.write("<Reports><Page pageNo=\"1\"/><Page pageNo=\"2\"/></Reports>");
    good.close();
    QFile bad("bad.xml");
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("<Reports><Page pageNo=\"9\"></Reports>");
    bad.close();

    ReportEngine report;
    QVERIFY(report.loadTemplate(QString("good.xml")));
    QCOMPARE(report.pageList.size(), 2);

    report.aggregateValues.append(AggregateValue());
    // A template that is not well-formed leaves both earlier pages in place, and so does a missing
    // file.
    QVERIFY(!report.loadTemplate(QString("bad.xml")));
    QCOMPARE(report.pageList.size(), 2);
    QCOMPARE(report.pageList.at(1)->pageNo, 2);

    QVERIFY(!report.loadTemplate(QString("missing.xml")));
    QCOMPARE(report.pageList.size(), 2);

    // A successful load replaces the pages and forgets collected values.
    report.aggregateValues.append(AggregateValue());
    report.groupRecNos.append(1);
    // A successful load from a QDomDocument also clears the aggregateValues and groupRecNos
    // appended before it.
    QVERIFY(report.loadTemplate(document("<Reports><Page pageNo=\"5\"/></Reports>")));
    QCOMPARE(report.pageList.size(), 1);
    QVERIFY(report.aggregateValues.isEmpty());
    QVERIFY(report.groupRecNos.isEmpty());
}

void TestReportModel::getBandElement()
{
    const QDomDocument doc = document("<Reports><Page><ReportBand name=\"a\" type=\"MasterData\"/>"
                                      "<ReportBand name=\"b\" type=\"MasterData\"/><ReportBand name=\"c\"/>"
                                      "</Page></Reports>");
    const QDomElement page = doc.documentElement().firstChildElement();
    ReportEngine report;
    // Unlike getBand, getBandElement returns the first band of a type: "a", not "b".
    QCOMPARE(report.getBandElement(MasterData, page).toElement().attribute("name"), QString("a"));
    // Type 42 matches band "c", which has no type attribute; PageFooter matches nothing and gives
    // a null node.
    QCOMPARE(report.getBandElement(42, page).toElement().attribute("name"), QString("c"));
    QVERIFY(report.getBandElement(PageFooter, page).isNull());
}

// QTEST_MAIN creates the application object and runs the private slots in the order they are
// declared.
QTEST_MAIN(TestReportModel)
#include "tst_reportmodel.moc"
