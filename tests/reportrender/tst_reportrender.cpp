// Report rendering: bands laid over pages in two passes, page ranges, data
// groups, the HTML export, and the painting of lines, images, diagrams and
// rich text, checked on the PDF that the report writes.
#include <QtTest>

#include "chart.h"
#include "pdftext.h"
#include "reportcommon.h"
#include "reportengine.h"
#include "rptbandobject.h"
#include "rptfieldobject.h"
#include "rptpageobject.h"
#include "testseed.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDomDocument>
#include <QPixmap>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace {

// Makes renderReport callable from the tests and exposes the page count of the last rendering.
class Engine : public ReportEngine
{
public:
    using ReportEngine::ReportEngine;
    using ReportEngine::renderReport;
    // pagination checks this count against the number of pages found in the PDF.
    int pages() const { return totalPage; }
};

// Answers the report's data references from a table of rows.
class Rows : public QObject
{
    Q_OBJECT
public:
    // Indexed by the record number that setValue receives.
    QList<QMap<QString, QVariant>> rows;
    // A constant wins over any row value with the same name, whatever the record.
    QMap<QString, QVariant> constants;
    // The same picture answers every image reference, whatever its name.
    QImage image;
    // Every image name requested, in order, repeats included.
    QStringList imageNames;

    void connectTo(ReportEngine &report)
    {
        // Both objects live in the test's thread, so the default connection is direct and the
        // slots can write through the reference arguments before the signal returns.
        connect(&report, &ReportEngine::setValue, this, &Rows::setValue);
        connect(&report, &ReportEngine::setValueImage, this, &Rows::setValueImage);
    }
    // Answers report from these rows and tells it how many there are.
    void serve(ReportEngine &report, const QList<QMap<QString, QVariant>> &table)
    {
        rows = table;
        connectTo(report);
        // Each entry in recordCount is the record count for one template page. secondTemplatePage
        // and htmlOfSeveralPages fill this list themselves for two pages.
        report.recordCount.append(table.size());
    }

public slots:
    // A name found in neither constants nor the row, or a record number outside the rows, leaves
    // paramValue as the engine passed it.
    void setValue(const int recNo, const QString paramName, QVariant &paramValue, const int)
    {
        if (constants.contains(paramName))
            paramValue = constants.value(paramName);
        else if (recNo >= 0 && recNo < rows.size() && rows.at(recNo).contains(paramName))
            paramValue = rows.at(recNo).value(paramName);
    }
    // The record number and the last argument are ignored; the name is only logged.
    void setValueImage(const int, const QString paramName, QImage &paramValue, const int)
    {
        imageNames.append(paramName);
        paramValue = image;
    }
};

QList<QMap<QString, QVariant>> numberedRows(int count)
{
    QList<QMap<QString, QVariant>> rows;
    for (int i = 0; i < count; ++i)
        rows.append({{"NN", i + 1}, {"Nome", QString("Nome%1").arg(i + 1)}});
    return rows;
}

const char *const black = "rgba(0,0,0,255)";

// A label field; left, top, width and height in quarter millimetres.
QString label(const QString &value, int left, int top, int width, int height, const QString &extra = QString())
{
    // Units are quarter millimetres, so the default 760 width is 190 mm, the page's width inside
    // its margins.
    QDomDocument doc;
    QDomElement e = doc.createElement("field");
    e.setAttribute("type", "label");
    e.setAttribute("value", value);
    e.setAttribute("left", left);
    e.setAttribute("top", top);
    e.setAttribute("width", width);
    e.setAttribute("height", height);
    e.setAttribute("fontColor", black);
    e.setAttribute("fontSize", 10);
    e.setAttribute("aligmentH", "hLeft");
    e.setAttribute("aligmentV", "vCenter");
    e.setAttribute("textWrap", 0);
    doc.appendChild(e);
    // toString(-1) writes the element on a single line without indentation, which the textual
    // splice below and the replace in autoHeightGrowsTheRow rely on.
    QString xml = doc.toString(-1).trimmed();
    if (!extra.isEmpty())
        xml.replace("<field ", "<field " + extra + " ");
    return xml;
}

QString band(const QString &type, int height, const QString &fields, const QString &extra = QString())
{
    // The two-argument arg fills %3 and %4 in one pass, so text in fields that looks like a
    // placeholder is not substituted again.
    return QString("<ReportBand type=\"%1\" height=\"%2\" %3>%4</ReportBand>").arg(type).arg(height).arg(extra, fields);
}

QString page(const QString &bands, int width = 840, int height = 1188, int margin = 40)
{
    // The defaults are A4 in quarter millimetres: 840 × 1188 is 210 × 297 mm, with a 10 mm margin
    // on every side.
    return QString("<Page pageNo=\"1\" pageWidth=\"%1\" pageHeight=\"%2\" marginsLeft=\"%3\" marginsRight=\"%3\" "
                   "marginsTop=\"%3\" marginsBottom=\"%3\">%4</Page>")
        .arg(width)
        .arg(height)
        .arg(margin)
        .arg(bands);
}

QDomDocument document(const QString &pages)
{
    QDomDocument doc("Reports");
    const bool ok = doc.setContent("<Reports>" + pages + "</Reports>");
    // Q_ASSERT is compiled out in release builds; there a malformed string yields an empty
    // document, which loadTemplate is then handed.
    Q_ASSERT(ok);
    return doc;
}

// Title, page header, master header, rows of 50, page footer and summary.
QString listTemplate()
{
    // Every band is 50 units high, and the page has 1188 − 2 × 40 = 1108 units between its
    // margins.
    return page(band("ReportTitle", 50, label("Elenco passaggi", 0, 0, 760, 50))
                + band("PageHeader", 50, label("Intestazione", 0, 0, 760, 50))
                + band("MasterHeader", 50, label("Numero Nome", 0, 0, 760, 50))
                + band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50))
                + band("PageFooter", 50, label("Pagina <Page> di <TotalPages>", 0, 0, 760, 50))
                + band("ReportSummary", 50, label("Totale: <Count([NN])>", 0, 0, 760, 50)));
}

// The numbers of the "Riga n" lines of a page.
QList<int> rowNumbers(const PdfPage &page)
{
    QList<int> numbers;
    const QStringList lines = page.lines();
    for (const QString &line : lines) {
        // Lines that are not rows, such as the title or the footer, are skipped; "Riga " is five
        // characters long, so mid(5) is the number.
        if (line.startsWith("Riga "))
            numbers.append(line.mid(5).toInt());
    }
    return numbers;
}

QList<int> range(int from, int to)
{
    QList<int> list;
    // Inclusive at both ends; from greater than to gives an empty list.
    for (int i = from; i <= to; ++i)
        list.append(i);
    return list;
}

QString readFile(const QString &name)
{
    QFile file(name);
    // A missing file reads as an empty string, so the content checks fail instead of aborting.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestReportRender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pagination_data();
    void pagination();
    void footerOnEveryPage();
    void renderingAgainCollectsOnce();
    void twoReportsShareNothing();
    void pageRange();
    void rowEndingAtTheLimit_data();
    void rowEndingAtTheLimit();
    void groups_data();
    void groups();
    void htmlExport();
    void htmlExportOfAList();
    void htmlEscapesTexts();
    void lineWithArrowHeads_data();
    void lineWithArrowHeads();
    void applicationImage();
    void diagramPercentages();
    void richTextReferences_data();
    void richTextReferences();
    void autoHeightGrowsTheRow();
    void pageWithoutSize();
    void landscapePage();
    void secondTemplatePage();
    void countBelongsToItsPage();
    void pageBandScriptsRunOncePerPage();
    void htmlOfSeveralPages();
    void groupAfterTheLoop();
    void masterFooterInAGroupReadsTheLastRecord();
    void previewShowsThePages();
    void backgroundImage();
    void shapes_data();
    void shapes();
    void templateImage_data();
    void templateImage();
};

void TestReportRender::initTestCase()
{
    // Every test reads its PDF through these tools, so the whole run stops here when either one is
    // missing from PATH.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty() || QStandardPaths::findExecutable("pdftoppm").isEmpty())
        QFAIL("poppler-utils (pdftotext, pdftoppm) are needed: run scripts/setup");
}

void TestReportRender::pagination_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<QList<int>>>("pages");
    QTest::addColumn<QString>("total");

    // Usable height 1108 less the footer's 50 is 1058. Page 1: title, page header and master
    // header take 150, and 18 rows take 900, for 1050. Page 2: the page and master headers take
    // 100, and 19 rows take 950. Page 3 holds rows 38 to 40 and the summary.
    QTest::newRow("40 rows") << 40 << QList<QList<int>>{range(1, 18), range(19, 37), range(38, 40)} << "Totale: 40";
    // With no rows there is still one page, and the summary counts zero.
    QTest::newRow("no rows") << 0 << QList<QList<int>>{{}} << "Totale: 0";
    // 150 + 17 × 50 = 1000, and the summary's 50 still ends within 1058.
    QTest::newRow("summary fits") << 17 << QList<QList<int>>{range(1, 17)} << "Totale: 17";
    // The summary would reach into the footer's room.
    QTest::newRow("summary on its own page") << 18 << QList<QList<int>>{range(1, 18), {}} << "Totale: 18";
    // The 19th row would reach into the footer's room.
    QTest::newRow("one row over") << 19 << QList<QList<int>>{range(1, 18), {19}} << "Totale: 19";
}

void TestReportRender::pagination()
{
    QFETCH(int, rows);
    QFETCH(QList<QList<int>>, pages);
    QFETCH(QString, total);

    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, numberedRows(rows));
    QVERIFY(report.loadTemplate(document(listTemplate())));
    report.exportToPdf("list.pdf", false);

    const QList<PdfPage> pdf = pdfPages("list.pdf");
    QCOMPARE(pdf.size(), pages.size());
    // The engine's own page count must match the pages the PDF actually has.
    QCOMPARE(report.pages(), pages.size());
    for (int i = 0; i < pdf.size(); ++i) {
        QCOMPARE(rowNumbers(pdf.at(i)), pages.at(i));
        const QStringList lines = pdf.at(i).lines();
        QCOMPARE(lines.contains("Elenco passaggi"), i == 0);
        QVERIFY(lines.contains("Intestazione"));
        // The master header stands above the rows of every page.
        QCOMPARE(lines.contains("Numero Nome"), i == 0 || !pages.at(i).isEmpty());
        // The summary appears only on the last page.
        QCOMPARE(lines.contains(total), i == pdf.size() - 1);
    }
}

void TestReportRender::footerOnEveryPage()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, numberedRows(40));
    QVERIFY(report.loadTemplate(document(listTemplate())));
    report.exportToPdf("list.pdf", false);

    const QList<PdfPage> pdf = pdfPages("list.pdf");
    QCOMPARE(pdf.size(), 3);
    // The footer band lies 50 above the bottom margin: from 1098 to 1148
    // quarter millimetres from the sheet's top, the text centred in it.
    const double mm = 72.0 / 25.4;
    for (int i = 0; i < pdf.size(); ++i) {
        // The total of 3 is known only after the whole layout has run, so each footer shows the
        // final page count. On failure the message lists the page's lines separated by '|'.
        const QRectF box = pdf.at(i).lineBox(QString("Pagina %1 di 3").arg(i + 1));
        QVERIFY2(!box.isNull(), qPrintable(pdf.at(i).lines().join('|')));
        // 1098 / 4 = 274.5 mm ≈ 778.1 pt, and 1148 / 4 = 287 mm ≈ 813.5 pt.
        QVERIFY(box.top() > 1098 / 4.0 * mm);
        QVERIFY(box.bottom() < 1148 / 4.0 * mm);
        // The left margin is 40 units, that is 10 mm ≈ 28.3 pt.
        QVERIFY(box.left() >= 10 * mm);
        // Nothing below the footer.
        for (const PdfWord &word : pdf.at(i).words)
            QVERIFY(word.box.top() <= box.top() + 0.5);
    }
}

void TestReportRender::renderingAgainCollectsOnce()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, numberedRows(40));
    QVERIFY(report.loadTemplate(document(listTemplate())));
    report.exportToPdf("first.pdf", false);
    // One collected value per row, 40 in all, which the Count in the summary reads.
    QCOMPARE(report.aggregateValues.size(), 40);
    report.exportToPdf("second.pdf", false);
    // A second export of the same template must not append another 40.
    QCOMPARE(report.aggregateValues.size(), 40);
    QVERIFY(pdfPages("second.pdf").last().lines().contains("Totale: 40"));

    // A list emptied behind the report's back is collected anew.
    report.aggregateValues.clear();
    // The emptied list is filled again during the rendering.
    report.exportToPdf("third.pdf", false);
    QCOMPARE(report.aggregateValues.size(), 40);
    QVERIFY(pdfPages("third.pdf").last().lines().contains("Totale: 40"));

    // A new template starts from nothing.
    QVERIFY(report.loadTemplate(document(listTemplate())));
    // Loading a template discards the values collected for the previous one.
    QVERIFY(report.aggregateValues.isEmpty());
    report.exportToPdf("fourth.pdf", false);
    QCOMPARE(report.aggregateValues.size(), 40);
}

// Two report objects side by side, in a random sequence of template loads
// and exports, some of which load a template from inside a rendering: each
// report's totals are those of its own rows, whatever the other did; a
// template load into the report being rendered is refused and the rendering
// goes on whole, one into the other report is made. The program loads its
// templates by file name: every load goes through the document and through
// the file alike.
void TestReportRender::twoReportsShareNothing()
{
    TempWorkDir dir;
    // Count and Sum over NN. For n rows the sum is n(n + 1) / 2: 3 rows give 6, and 5 rows give
    // 15.
    const QDomDocument doc = document(page(band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50))
                                           + band("ReportSummary", 50,
                                                  label("Totale: <Count([NN])> somma <Sum([NN])>", 0, 0, 760, 50))));
    const QString file = QStringLiteral("report.xml");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The same template is written to a file so that loadTemplate(file) loads what
        // loadTemplate(doc) loads.
        QVERIFY(out.write(doc.toByteArray()) > 0);
    }
    Engine reports[2];
    Rows data[2];
    const int rows[2] = {3, 5};
    // An action for report r, run once from its next setValue emission, that is, from inside its
    // rendering.
    std::function<void()> inside[2];
    for (int r = 0; r < 2; ++r) {
        data[r].serve(reports[r], numberedRows(rows[r]));
        QVERIFY(reports[r].loadTemplate(doc));
        // inside is captured by reference and r by value. The action is copied and the slot
        // cleared before the call, so setValue emitted during the action does not run it a second
        // time.
        connect(&reports[r], &ReportEngine::setValue, this, [&inside, r] {
            if (inside[r]) {
                const std::function<void()> once = inside[r];
                inside[r] = nullptr;
                once();
            }
        });
    }

    const quint32 seed = testSeed();
    // The seed opens the steps text, so a failing message shows the seed together with every
    // report:action pair that came before.
    QRandomGenerator random(seed);
    QString steps = QString("seed %1:").arg(seed);
    // every action comes at least once, in a random order, before the rest
    QList<int> first = {0, 1, 2, 3};
    // The first four steps are a permutation of 0 to 3, so each action runs at least once.
    std::shuffle(first.begin(), first.end(), random);
    for (int step = 0; step < 24; ++step) {
        const int r = random.bounded(2);
        const int other = 1 - r;
        // 0 loads a template only; 1 exports; 2 exports while loading twice into the other report;
        // 3 exports while loading twice into the report being rendered.
        const int action = step < first.size() ? first.at(step) : random.bounded(4);
        steps += QString(" %1:%2").arg(r).arg(action);
        if (action == 0) {
            // Either kind of load is picked at random; both must succeed when no rendering is
            // running.
            QVERIFY(random.bounded(2) ? reports[r].loadTemplate(doc) : reports[r].loadTemplate(file));
            continue;
        }
        QList<bool> loads;
        if (action == 2)
            inside[r] = [&] { loads << reports[other].loadTemplate(doc) << reports[other].loadTemplate(file); };
        if (action == 3)
            inside[r] = [&] { loads << reports[r].loadTemplate(doc) << reports[r].loadTemplate(file); };
        QVERIFY(reports[r].exportToHtml("totale.html", false));
        // Both loads into the other report succeed, and both loads into the rendering report are
        // refused.
        if (action >= 2)
            QVERIFY2(loads == QList<bool>({action == 2, action == 2}), qPrintable(steps));
        const QString html = readFile("totale.html");
        const int n = rows[r];
        // For example, 5 rows must give ">Totale: 5 somma 15</div>".
        const QString total = QString(">Totale: %1 somma %2</div>").arg(n).arg(n * (n + 1) / 2);
        QVERIFY2(html.contains(total), qPrintable(steps + "\n" + total + " not in " + html));
        // Each row appears exactly once, so the refused load cut nothing short and the other
        // report's loads changed nothing here.
        QCOMPARE(html.count(">Riga "), n);
    }
}

void TestReportRender::pageRange()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, numberedRows(40));
    QVERIFY(report.loadTemplate(document(listTemplate())));
    {
        // The printer is inside a block so that it is destroyed, and its file finished, before
        // pdfTextPages reads it.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName("range.pdf");
        printer.setPrintRange(QPrinter::PageRange);
        // Only the second of the three pages is printed.
        printer.setFromTo(2, 2);
        report.renderReport(&printer);
    }
    const QList<PdfPage> pdf = pdfPages("range.pdf");
    QCOMPARE(pdf.size(), 1);
    QCOMPARE(rowNumbers(pdf.first()), range(19, 37));
    // The footer still counts all three pages, though only one was printed.
    QVERIFY(pdf.first().lines().contains("Pagina 2 di 3"));
    QVERIFY(!pdf.first().lines().contains("Elenco passaggi"));
    QVERIFY(!pdf.first().lines().contains("Totale: 40"));
}

void TestReportRender::rowEndingAtTheLimit_data()
{
    QTest::addColumn<int>("titleHeight");
    QTest::addColumn<QList<int>>("firstPage");

    // Usable height 1108 less the footer's 50 leaves 1058: title + master
    // header 50 + 18 rows of 50 = 1058 exactly when the title is 108.
    QTest::newRow("ends at the limit") << 108 << range(1, 18);
    // A title of 109 gives 109 + 50 + 18 × 50 = 1059, one unit past 1058, so row 18 moves to the
    // second page.
    QTest::newRow("one unit more") << 109 << range(1, 17);
}

void TestReportRender::rowEndingAtTheLimit()
{
    QFETCH(int, titleHeight);
    QFETCH(QList<int>, firstPage);

    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, numberedRows(20));
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", titleHeight, label("Titolo", 0, 0, 760, 40))
                                              + band("MasterHeader", 50, label("Numero Nome", 0, 0, 760, 50))
                                              + band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50))
                                              + band("PageFooter", 50, label("Piede", 0, 0, 760, 50))))));
    report.exportToPdf("limit.pdf", false);
    const QList<PdfPage> pdf = pdfPages("limit.pdf");
    QCOMPARE(pdf.size(), 2);
    QCOMPARE(rowNumbers(pdf.at(0)), firstPage);
    // The rows not printed on the first page, up to 20.
    QCOMPARE(rowNumbers(pdf.at(1)), range(firstPage.size() + 1, 20));
    // The master header repeats above the rows that go on.
    QCOMPARE(pdf.at(1).lines().first(), QString("Numero Nome"));
}

void TestReportRender::groups_data()
{
    QTest::addColumn<int>("startNewPage");
    QTest::addColumn<QList<QStringList>>("pages");

    // Groups appear in order of first appearance: Yoga (records 1 and 3), Pilates (2) and Judo
    // (4). <LineNo> counts printed rows across all groups, so Nome3 comes second and Nome2 third.
    const QStringList b = {"Corso: Yoga", "1 Nome1", "2 Nome3", "Iscritti: 2"};
    const QStringList a = {"Corso: Pilates", "3 Nome2", "Iscritti: 1"};
    const QStringList c = {"Corso: Judo", "4 Nome4", "Iscritti: 1"};
    QTest::newRow("one page") << 0 << QList<QStringList>{b + a + c};
    // With startNewPage each group begins a page of its own.
    QTest::newRow("new page per group") << 1 << QList<QStringList>{b, a, c};
    // Only a data reference names a group.
    QTest::newRow("grouping text without brackets") << -1 << QList<QStringList>{{}};
}

void TestReportRender::groups()
{
    QFETCH(int, startNewPage);
    QFETCH(QList<QStringList>, pages);

    TempWorkDir dir;
    Engine report;
    Rows data;
    const QStringList courses = {"Yoga", "Pilates", "Yoga", "Judo"};
    for (int i = 0; i < courses.size(); ++i)
        data.rows.append({{"NN", i + 1}, {"Nome", QString("Nome%1").arg(i + 1)}, {"Corso", courses.at(i)}});
    data.connectTo(report);
    report.recordCount.append(courses.size());
    // The -1 row gives no startNewPage attribute and a grouping field without brackets, and it
    // expects a single page with no lines at all.
    const QString header = startNewPage < 0 ? QString("groupingField=\"Corso\"")
                                            : QString("groupingField=\"[Corso]\" startNewPage=\"%1\"").arg(startNewPage);
    QVERIFY(report.loadTemplate(document(
        page(band("DataGroupHeader", 50, label("Corso: [Corso]", 0, 0, 760, 50), header)
             + band("MasterData", 50, label("<LineNo> [Nome]", 0, 0, 760, 50))
             + band("DataGroupFooter", 50, label("Iscritti: <Count([Nome])>", 0, 0, 760, 50), "showInGroup=\"1\"")))));
    report.exportToPdf("groups.pdf", false);

    const QList<PdfPage> pdf = pdfPages("groups.pdf");
    QCOMPARE(pdf.size(), pages.size());
    for (int i = 0; i < pdf.size(); ++i)
        QCOMPARE(pdf.at(i).lines(), pages.at(i));
}

void TestReportRender::htmlExport()
{
    TempWorkDir dir;
    ReportEngine report;
    QVERIFY(report.loadTemplate(document(page(band(
        "ReportTitle", 40,
        label("Hello", 40, 0, 200, 40,
              "fontFamily=\"Sans Serif\" backgroundColor=\"rgba(255,255,255,255)\" borderTop=\"rgba(0,0,0,255)\" "
              "borderBottom=\"rgba(0,0,0,255)\" borderLeft=\"rgba(0,0,0,255)\" borderRight=\"rgba(0,0,0,255)\""))))));
    report.exportToHtml("one.html", false);
    const QString html = readFile("one.html");
    // The top is captured and then built into the expected text, since it may come out as 0 or 1.
    const QRegularExpression top("top: (\\d+)px;");
    const QRegularExpressionMatch match = top.match(html);
    QVERIFY(match.hasMatch());
    // The label lies at the top of the page: within a unit of 0, as the
    // position goes through whole printer pixels.
    QVERIFY(match.captured(1).toInt() <= 1);
    // A 10 pt font is 15px: its point size plus 5.
    QCOMPARE(html, "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></HEAD><BODY><div style='color:#000000;background:#ffffff;"
                   "border-left: solid thin #000000;border-right: solid thin #000000;border-top: solid thin #000000;"
                   "border-bottom: solid thin #000000;text-align:left;font-size:15px;position: absolute; "
                   "left: 40px;top: "
                       + match.captured(1)
                       + "px;width: 200px;height: 40px;font-family:\"Sans Serif\",sans-serif;white-space:pre;"
                         "overflow:hidden;'>Hello</div>\n</BODY></HTML>");
}

void TestReportRender::htmlExportOfAList()
{
    TempWorkDir dir;
    ReportEngine report;
    Rows data;
    data.serve(report, numberedRows(40));
    QVERIFY(report.loadTemplate(document(listTemplate())));
    report.exportToHtml("list.html", false);
    const QString html = readFile("list.html");
    // 43 blocks: the title, the master header, 40 rows and the summary.
    QCOMPARE(html.count("<div "), 43);
    // The page header and the footer are left out of the HTML.
    QVERIFY(!html.contains("Pagina"));
    QVERIFY(!html.contains("Intestazione"));
    QVERIFY(html.contains(">Totale: 40</div>"));
    // One long page: the rows follow each other down the document.
    QRegularExpression row("top: (\\d+)px;[^>]*>Riga (\\d+)<");
    QList<int> tops;
    auto it = row.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        QCOMPARE(m.captured(2).toInt(), tops.size() + 1);
        tops.append(m.captured(1).toInt());
    }
    QCOMPARE(tops.size(), 40);
    // Consecutive rows are 50 pixels apart: 39 gaps make 1950, give or take 1.
    QVERIFY(qAbs(tops.last() - tops.first() - 39 * 50) <= 1);
}

void TestReportRender::htmlEscapesTexts()
{
    TempWorkDir dir;
    ReportEngine report;
    Rows data;
    // A value holding markup, quotes and an ampersand.
    data.rows = {{{"Nome", "<script>alert('x')</script> & Co"}}};
    data.connectTo(report);
    report.recordCount.append(1);
    QVERIFY(report.loadTemplate(document(page(band("MasterData", 50, label("[Nome]", 0, 0, 760, 50))))));
    report.exportToHtml("escape.html", false);
    const QString html = readFile("escape.html");
    // Either form of the apostrophe is accepted, escaped or left as is.
    QVERIFY2(html.contains(">&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; Co</div>")
                 || html.contains(">&lt;script&gt;alert('x')&lt;/script&gt; &amp; Co</div>"),
             qPrintable(html));
    QVERIFY(!html.contains("<script>"));
}

void TestReportRender::lineWithArrowHeads_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("arrowStart");
    QTest::addColumn<int>("arrowEnd");

    QTest::newRow("end arrow") << 400 << 0 << 1;
    QTest::newRow("start arrow") << 400 << 1 << 0;
    QTest::newRow("both") << 400 << 1 << 1;
    // Only the value 1 draws a head.
    QTest::newRow("value 2 is no head") << 400 << 2 << 2;
    // For a zero-length line, only a blue spot at most 2 pixels wide may appear.
    QTest::newRow("zero length") << 0 << 1 << 1;
}

void TestReportRender::lineWithArrowHeads()
{
    QFETCH(int, length);
    QFETCH(int, arrowStart);
    QFETCH(int, arrowEnd);

    TempWorkDir dir;
    ReportEngine report;
    // A horizontal line at y = 100 from x = 200 to 200 + length, in template units.
    const QString line = QString("<field type=\"line\" lineStartX=\"200\" lineStartY=\"100\" lineEndX=\"%1\" "
                                 "lineEndY=\"100\" arrowStart=\"%2\" arrowEnd=\"%3\" borderWidth=\"1\" "
                                 "borderColor=\"rgba(0,0,255,255)\"/>")
                             .arg(200 + length)
                             .arg(arrowStart)
                             .arg(arrowEnd);
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", 200, line)))));
    report.exportToPdf("line.pdf", false);

    // 200 dots per inch: a quarter millimetre is about 2 pixels; the margin
    // is 40 units. A head is 10 units long and 10 wide.
    const int dpi = 200;
    const QImage picture = pdfPicture("line.pdf", 1, dpi);
    QVERIFY(!picture.isNull());
    // Pixels per quarter millimetre: 200 / 25.4 / 4 ≈ 1.97.
    const double unit = dpi / 25.4 / 4;
    // Adds the 40-unit margin. Example: px(100) = round(140 × 1.97) = 276.
    const auto px = [unit](int units) { return int(std::lround((units + 40) * unit)); };
    const auto blue = [&picture](int x, int y) {
        const QRgb p = picture.pixel(x, y);
        // Blue dominant with little red and green; anti-aliased edges count when they are blue
        // enough.
        return qBlue(p) > 150 && qRed(p) < 120 && qGreen(p) < 120;
    };
    // A point inside a head: 7 units back from the tip, where the head is 8
    // units wide, and 1.5 units off the line.
    const int y = px(100);
    // round(1.5 × 1.97) = 3 pixels above and below the line.
    const int off = int(std::lround(1.5 * unit));
    // Both samples must be blue, so the pixels of the bare line alone do not count as a head.
    const bool endHead = blue(px(200 + length - 7), y - off) && blue(px(200 + length - 7), y + off);
    const bool startHead = blue(px(200 + 7), y - off) && blue(px(200 + 7), y + off);
    QCOMPARE(endHead, length > 0 && arrowEnd == 1);
    QCOMPARE(startHead, length > 0 && arrowStart == 1);
    if (length > 0) {
        // The line itself, in the middle.
        bool onLine = false;
        for (int dy = -2; dy <= 2; ++dy)
            onLine = onLine || blue(px(200 + length / 2), y + dy);
        QVERIFY(onLine);
        // Nothing beyond the tips.
        QVERIFY(!blue(px(200 + length + 6), y - off));
        QVERIFY(!blue(px(200 - 6), y - off));
    } else {
        // Tolerance 100 accepts any strongly blue pixel.
        QVERIFY(!colourBox(picture, Qt::blue, 100).isValid() || colourBox(picture, Qt::blue, 100).width() <= 2);
    }
}

void TestReportRender::applicationImage()
{
    TempWorkDir dir;
    ReportEngine report;
    Rows data;
    // A 200 × 100 picture, handed out through setValueImage.
    data.image = QImage(200, 100, QImage::Format_RGB32);
    data.image.fill(Qt::red);
    data.connectTo(report);
    // A square field of 400 units at (100, 100) with both centre flags: the
    // picture, twice as wide as high, fills its width and half its height.
    const QString field = "<field type=\"labelImage\" value=\"[photo]\" left=\"100\" top=\"100\" width=\"401\" "
                          "height=\"400\" aligmentH=\"hCenter\" aligmentV=\"vCenter\" "
                          "backgroundColor=\"rgba(255,255,255,0)\" borderTop=\"rgba(255,255,255,0)\" "
                          "borderBottom=\"rgba(255,255,255,0)\" borderLeft=\"rgba(255,255,255,0)\" "
                          "borderRight=\"rgba(255,255,255,0)\"/>";
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", 600, field)))));
    report.exportToPdf("image.pdf", false);
    // The image is requested once, by the name inside the brackets.
    QCOMPARE(data.imageNames, QStringList({"photo"}));

    const int dpi = 100;
    const double unit = dpi / 25.4 / 4;
    const QImage picture = pdfPicture("image.pdf", 1, dpi);
    const QRect red = colourBox(picture, Qt::red);
    QVERIFY(red.isValid());
    // 400 units wide and 200 high; vertical centring leaves (400 − 200) / 2 = 100 above it, plus
    // the field's top of 100 and the 40-unit margin.
    const QRectF expected((100 + 40) * unit, (100 + 100 + 40) * unit, 400 * unit, 200 * unit);
    QVERIFY2(qAbs(red.left() - expected.left()) <= 2 && qAbs(red.right() - expected.right()) <= 2
                 && qAbs(red.top() - expected.top()) <= 2 && qAbs(red.bottom() - expected.bottom()) <= 2,
             qPrintable(QString("%1,%2 %3x%4").arg(red.left()).arg(red.top()).arg(red.width()).arg(red.height())));
}

void TestReportRender::diagramPercentages()
{
    TempWorkDir dir;
    ReportEngine report;
    // Percentages are taken of the largest value, 40: 10, 20 and 40 give 25%, 50% and 100%.
    const QString field =
        "<field type=\"diagram\" name=\"chart\" left=\"0\" top=\"0\" width=\"600\" height=\"400\" autoFillData=\"1\" "
        "showGrid=\"0\" showLegend=\"0\" showCaption=\"0\" showGraphCaption=\"1\" showPercent=\"1\" "
        "backgroundColor=\"rgba(255,255,255,0)\">"
        "<graph color=\"rgba(255,0,0,255)\" value=\"10\" caption=\"A\"/>"
        "<graph color=\"rgba(0,160,0,255)\" value=\"20\" caption=\"B\"/>"
        "<graph color=\"rgba(0,0,255,255)\" value=\"40\" caption=\"C\"/></field>";
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", 500, field)))));
    report.exportToPdf("chart.pdf", false);

    const QList<PdfPage> pdf = pdfPages("chart.pdf");
    QCOMPARE(pdf.size(), 1);
    QStringList words;
    for (const PdfWord &word : pdf.first().words)
        words.append(word.text);
    QVERIFY(words.contains("25.0%"));
    QVERIFY(words.contains("50.0%"));
    QVERIFY(words.contains("100.0%"));

    const QImage picture = pdfPicture("chart.pdf", 1, 100);
    // The bar heights go as 1:2:4 within a few pixels, the bars share a baseline, and they stand
    // left to right in template order.
    const QRect a = colourBox(picture, QColor(255, 0, 0), 40);
    const QRect b = colourBox(picture, QColor(0, 160, 0), 40);
    const QRect c = colourBox(picture, QColor(0, 0, 255), 40);
    QVERIFY(a.isValid() && b.isValid() && c.isValid());
    QVERIFY(qAbs(b.height() - 2 * a.height()) <= 2);
    QVERIFY(qAbs(c.height() - 4 * a.height()) <= 3);
    QVERIFY(qAbs(a.bottom() - c.bottom()) <= 1);
    QVERIFY(a.left() < b.left() && b.left() < c.left());
}

void TestReportRender::richTextReferences_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain value") << "Anna" << "Socio: Anna attivo";
    // Markup in a value is printed literally, not rendered.
    QTest::newRow("markup in a plain value stays text") << "<i>Anna</i>" << "Socio: <i>Anna</i> attivo";
    // A value that is a whole document is data too: it goes in as text and
    // makes no heading.
    QTest::newRow("a document's body in a value stays text")
        << "<body><h1>PWN</h1>ED</body>" << "Socio: <body><h1>PWN</h1>ED</body> attivo";
    // lines() rebuilds spacing with one blank, so the gaps left by the empty Nome and Cognome
    // still read as "Socio: attivo".
    QTest::newRow("empty value") << "" << "Socio: attivo";
}

void TestReportRender::richTextReferences()
{
    QFETCH(QString, nome);
    QFETCH(QString, line);

    TempWorkDir dir;
    ReportEngine report;
    Rows data;
    data.rows = {{{"Nome", nome}, {"Cognome", QString()}}};
    data.connectTo(report);
    report.recordCount.append(1);
    // The rich text is escaped inside the XML attribute; it reads <p>Socio: [Nome]
    // <b>[Cognome]</b> attivo</p>.
    const QString field = "<field type=\"textRich\" left=\"0\" top=\"0\" width=\"760\" height=\"100\" "
                          "value=\"&lt;p&gt;Socio: [Nome] &lt;b&gt;[Cognome]&lt;/b&gt; attivo&lt;/p&gt;\"/>";
    QVERIFY(report.loadTemplate(document(page(band("MasterData", 100, field)))));
    report.exportToPdf("rich.pdf", false);
    const QList<PdfPage> pdf = pdfPages("rich.pdf");
    QCOMPARE(pdf.size(), 1);
    // One line only: no heading or extra paragraph arises from a value.
    QCOMPARE(pdf.first().lines(), QStringList({line}));
}

void TestReportRender::autoHeightGrowsTheRow()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    // Sixty words, far more than fit in a 300-unit-wide field on one line.
    const QString longText = QString("parola ").repeated(60).trimmed();
    data.rows = {{{"NN", 1}, {"Testo", longText}}, {{"NN", 2}, {"Testo", "breve"}}};
    data.connectTo(report);
    report.recordCount.append(2);
    QVERIFY(report.loadTemplate(document(page(
        band("MasterData", 50,
             label("[NN]", 0, 0, 100, 50) + label("[Testo]", 100, 0, 300, 50, "autoHeight=\"1\"").replace("textWrap=\"0\"", "textWrap=\"1\""))))));
    report.exportToPdf("auto.pdf", false);
    const QList<PdfPage> pdf = pdfPages("auto.pdf");
    QCOMPARE(pdf.size(), 1);
    const QRectF first = pdf.first().lineBox("1");
    const QRectF second = pdf.first().lineBox("2");
    QVERIFY(!first.isNull() && !second.isNull());
    // The long text wraps over several lines, and the second row starts
    // below all of them.
    double lastWord = 0;
    for (const PdfWord &word : pdf.first().words) {
        if (word.text == "parola")
            lastWord = qMax(lastWord, word.box.bottom());
    }
    // One band height of 50 units is 12.5 mm ≈ 35.4 pt.
    const double row = 50 / 4.0 * 72 / 25.4;
    // The text runs past two rows' height, so the band grew.
    QVERIFY(lastWord > first.top() + 2 * row);
    // The second row starts below the grown first one.
    QVERIFY(second.top() > lastWord);
}

void TestReportRender::pageWithoutSize()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, numberedRows(3));
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", 50, label("Titolo", 0, 0, 760, 50))
                                                  + band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50)),
                                              0, 0, 0))));
    report.exportToPdf("empty.pdf", false);
    const QList<PdfPage> pdf = pdfPages("empty.pdf");
    QCOMPARE(pdf.size(), 1);
    // The PDF still has one page, with no words on it, and the HTML body is empty.
    QVERIFY(pdf.first().words.isEmpty());
    QCOMPARE(report.pages(), 1);
    report.exportToHtml("empty.html", false);
    QCOMPARE(readFile("empty.html"), QString("<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></HEAD><BODY></BODY></HTML>"));
}

void TestReportRender::landscapePage()
{
    // A landscape template (1188 wide, 840 high) goes on an upright A4
    // sheet, turned: its top runs down the sheet's right edge.
    TempWorkDir dir;
    ReportEngine report;
    // 1188 × 840 units is A4 lying on its side.
    QString xml = page(band("ReportTitle", 50, label("Titolo", 0, 0, 1100, 50))
                           + band("PageFooter", 50, label("Piede", 0, 0, 1100, 50)),
                       1188, 840);
    // orientation is not a parameter of page(), so it is spliced into the tag.
    xml.replace("<Page ", "<Page orientation=\"1\" ");
    QVERIFY(report.loadTemplate(document(xml)));
    report.exportToPdf("landscape.pdf", false);
    const QList<PdfPage> pdf = pdfPages("landscape.pdf");
    QCOMPARE(pdf.size(), 1);
    // An upright A4 sheet in points is 595 × 842.
    QVERIFY(qAbs(pdf.first().width - 595) < 2 && qAbs(pdf.first().height - 842) < 2);
    const QRectF title = pdf.first().lineBox("Titolo");
    const QRectF footer = pdf.first().lineBox("Piede");
    QVERIFY(!title.isNull() && !footer.isNull());
    const double mm = 72.0 / 25.4;
    // Turned text: taller than wide, near the top of the sheet.
    QVERIFY(title.height() > title.width() && title.top() < 20 * mm);
    // The title lies just inside the right margin, the footer just inside
    // the left one.
    QVERIFY(title.right() <= 595 - 10 * mm + 1 && title.left() > 595 - 25 * mm);
    QVERIFY(footer.left() >= 10 * mm - 1 && footer.right() < 25 * mm);
}

void TestReportRender::secondTemplatePage()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.rows = numberedRows(2);
    data.connectTo(report);
    // The second template page reads one record; Rows answers it with the first row, so it prints
    // "Altra 1".
    report.recordCount << 2 << 1;
    const QString footer = band("PageFooter", 50, label("Pagina <Page> di <TotalPages>", 0, 0, 760, 50));
    QVERIFY(report.loadTemplate(document(
        page(band("ReportTitle", 50, label("Primo", 0, 0, 760, 50))
             + band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50)) + footer)
        + page(band("ReportTitle", 50, label("Secondo", 0, 0, 760, 50))
               + band("MasterData", 50, label("Altra [NN]", 0, 0, 760, 50)) + footer))));
    report.exportToPdf("two.pdf", false);
    const QList<PdfPage> pdf = pdfPages("two.pdf");
    QCOMPARE(pdf.size(), 2);
    // Page numbers and the total run across both template pages.
    QCOMPARE(pdf.at(0).lines(), QStringList({"Primo", "Riga 1", "Riga 2", "Pagina 1 di 2"}));
    QCOMPARE(pdf.at(1).lines(), QStringList({"Secondo", "Altra 1", "Pagina 2 di 2"}));
}

// A script in the page footer runs for each output page, even where two
// pages begin at the same record (a summary too tall for the page of the
// last row goes on a page of its own).
void TestReportRender::pageBandScriptsRunOncePerPage()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, numberedRows(1));
    QVERIFY(report.loadTemplate(document(
        page(band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50))
             + band("PageFooter", 50, label("Foglio <Math.fogli = (Math.fogli || 0) + 1>", 0, 0, 760, 50))
             + band("ReportSummary", 1050, label("Fine", 0, 0, 760, 50))))));
    report.exportToPdf("fogli.pdf", false);
    const QList<PdfPage> pdf = pdfPages("fogli.pdf");
    QCOMPARE(pdf.size(), 2);
    QCOMPARE(pdf.at(0).lines(), QStringList({"Riga 1", "Foglio 1"}));
    QCOMPARE(pdf.at(1).lines(), QStringList({"Fine", "Foglio 2"}));
}

void TestReportRender::countBelongsToItsPage()
{
    TempWorkDir dir;
    {
        // The fixture has its own connection name. The block ends the handle's life before
        // removeDatabase, which Qt warns about while a connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
        db.setDatabaseName("orders.db3");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE orders (id INTEGER, cliente TEXT)"));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(q.exec(QString("INSERT INTO orders VALUES (%1, 'Cliente %1')").arg(i)));
        db.close();
    }
    QSqlDatabase::removeDatabase("fixture");

    // The first page has no data source and nobody counts its records; the
    // second reads three rows from SQL.
    Engine report;
    Rows data;
    // No serve: recordCount starts empty, and the engine fills it during the rendering.
    data.connectTo(report);
    QVERIFY(report.loadTemplate(document(
        page(band("ReportTitle", 50, label("Primo", 0, 0, 760, 50))
             + band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50)))
        + "<Page pageWidth=\"840\" pageHeight=\"1188\" marginsLeft=\"40\" marginsRight=\"40\" marginsTop=\"40\" "
          "marginsBottom=\"40\"><DataSource type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\">"
          "SELECT * FROM orders ORDER BY id</DataSource>"
        + band("ReportTitle", 50, label("Secondo", 0, 0, 760, 50))
        + band("MasterData", 50, label("[orders.cliente]", 0, 0, 760, 50)) + "</Page>")));
    report.exportToPdf("count.pdf", false);
    // Zero for the page without a source, three for the SQL query.
    QCOMPARE(report.recordCount, QList<int>({0, 3}));
    const QList<PdfPage> pdf = pdfPages("count.pdf");
    QCOMPARE(pdf.size(), 2);
    // The first page's data band prints no rows.
    QCOMPARE(pdf.at(0).lines(), QStringList({"Primo"}));
    QCOMPARE(pdf.at(1).lines(), QStringList({"Secondo", "Cliente 1", "Cliente 2", "Cliente 3"}));
}

void TestReportRender::htmlOfSeveralPages()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.rows = numberedRows(2);
    data.connectTo(report);
    report.recordCount << 2 << 1;
    QVERIFY(report.loadTemplate(document(
        page(band("ReportTitle", 50, label("Primo", 0, 0, 760, 50))
             + band("MasterData", 50, label("Riga [NN]", 0, 0, 760, 50)))
        + page(band("ReportTitle", 50, label("Secondo", 0, 0, 760, 50))
               + band("MasterData", 50, label("Altra [NN]", 0, 0, 760, 50))))));
    report.exportToHtml("pages.html", false);
    const QString html = readFile("pages.html");
    // One long page: every block lies below the one before it, the second
    // template page's included.
    QRegularExpression block("top: (\\d+)px;[^>]*>([^<]+)<");
    QStringList texts;
    QList<int> tops;
    auto it = block.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        tops.append(m.captured(1).toInt());
        texts.append(m.captured(2));
    }
    QCOMPARE(texts, QStringList({"Primo", "Riga 1", "Riga 2", "Secondo", "Altra 1"}));
    for (int i = 1; i < tops.size(); ++i)
        QVERIFY2(tops.at(i) >= tops.at(i - 1) + 49, qPrintable(html));
}

void TestReportRender::groupAfterTheLoop()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    const QStringList courses = {"Yoga", "Pilates", "Yoga"};
    for (int i = 0; i < courses.size(); ++i)
        data.rows.append({{"Nome", QString("Nome%1").arg(i + 1)}, {"Corso", courses.at(i)}});
    data.connectTo(report);
    report.recordCount.append(courses.size());
    // The summary after the group loop counts within the group of the last
    // collected record (Yoga: records 1 and 3), not within the group printed
    // last (Pilates).
    QVERIFY(report.loadTemplate(document(
        page(band("DataGroupHeader", 50, label("Corso: [Corso]", 0, 0, 760, 50), "groupingField=\"[Corso]\"")
             + band("MasterData", 50, label("[Nome]", 0, 0, 760, 50))
             + band("ReportSummary", 50, label("Nel gruppo: <Count([Nome])>", 0, 0, 760, 50),
                    "showInGroup=\"1\"")))));
    report.exportToPdf("after.pdf", false);
    const QList<PdfPage> pdf = pdfPages("after.pdf");
    QCOMPARE(pdf.size(), 1);
    // Pilates is printed last, but Count gives 2, the Yoga count.
    QCOMPARE(pdf.first().lines(),
             QStringList({"Corso: Yoga", "Nome1", "Nome3", "Corso: Pilates", "Nome2", "Nel gruppo: 2"}));
}

// A master footer shown in each group reads the record the data band
// walked last, which is the data's last record whatever the group: the data
// band walks every record, printing those of the group.
void TestReportRender::masterFooterInAGroupReadsTheLastRecord()
{
    TempWorkDir dir;
    Engine report;
    Rows data;
    data.serve(report, {{{"N", 1}, {"Nome", "mario rossi"}, {"Verso", "INGRESSO"}},
                        {{"N", 2}, {"Nome", "anna bianchi"}, {"Verso", "INGRESSO"}},
                        {{"N", 3}, {"Nome", "luca verdi"}, {"Verso", "USCITA"}}});
    QVERIFY(report.loadTemplate(document(
        page(band("DataGroupHeader", 50, label("[Verso]", 0, 0, 760, 50), "groupingField=\"[Verso]\"")
             + band("MasterData", 50, label("[Nome]", 0, 0, 760, 50))
             + band("MasterFooter", 50, label("N. [N] [Nome]", 0, 0, 760, 50), "showInGroup=\"1\"")))));
    report.exportToPdf("footer.pdf", false);
    const QList<PdfPage> pdf = pdfPages("footer.pdf");
    QCOMPARE(pdf.size(), 1);
    // Each footer shows record 3, luca verdi, even under INGRESSO.
    QCOMPARE(pdf.first().lines(), QStringList({"INGRESSO", "mario rossi", "anna bianchi", "N. 3 luca verdi",
                                               "USCITA", "luca verdi", "N. 3 luca verdi"}));
}

void TestReportRender::previewShowsThePages()
{
    TempWorkDir dir;
    ReportEngine report;
    Rows data;
    data.serve(report, numberedRows(40));
    QVERIFY(report.loadTemplate(document(listTemplate())));
    int pages = -1;
    // The runner is called with the dialog in place of showing it. It is set through the class
    // rather than this object, so it is cleared right after the print.
    ReportEngine::setPreviewRunner([&pages](QPrintPreviewDialog *dialog) {
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        // QVERIFY leaves only the lambda; a failure here still shows at the end, because pages
        // then stays -1.
        QVERIFY(preview);
        // The preview generates its pages only here; before this call pageCount has nothing to
        // count.
        preview->updatePreview();
        pages = preview->pageCount();
    });
    report.printReport(true, false, QString());
    ReportEngine::setPreviewRunner(nullptr);
    QCOMPARE(pages, 3);
}

void TestReportRender::backgroundImage()
{
    TempWorkDir dir;
    ReportEngine report;
    // A tenth of the template's page size, 840 × 1188 units, so it has about the page's shape.
    QPixmap green(84, 119);
    green.fill(QColor(0, 200, 0));
    report.setBackgroundImage(green);
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", 50, label("Titolo", 0, 0, 760, 50))))));
    report.exportToPdf("background.pdf", false);
    // The picture covers the whole sheet, margins included.
    const QImage picture = pdfPicture("background.pdf", 1, 50);
    const QRect box = colourBox(picture, QColor(0, 200, 0), 30);
    QVERIFY(box.isValid());
    // Within a pixel of every edge of the picture.
    QVERIFY(box.left() <= 1 && box.top() <= 1);
    QVERIFY(box.right() >= picture.width() - 2 && box.bottom() >= picture.height() - 2);
}

void TestReportRender::shapes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("drawn");

    QTest::newRow("rectangle") << "reactangle" << true;
    QTest::newRow("rounded rectangle") << "roundedReactangle" << true;
    QTest::newRow("circle") << "circle" << true;
    QTest::newRow("triangle") << "triangle" << true;
    QTest::newRow("rhombus") << "rhombus" << true;
    // A barcode with no value draws no orange fill.
    QTest::newRow("barcode prints nothing") << "barcode" << false;
}

void TestReportRender::shapes()
{
    QFETCH(QString, type);
    QFETCH(bool, drawn);

    TempWorkDir dir;
    ReportEngine report;
    const QString field = QString("<field type=\"%1\" left=\"100\" top=\"100\" width=\"201\" height=\"200\" "
                                  "backgroundColor=\"rgba(255,160,0,255)\" borderColor=\"rgba(0,0,0,255)\" "
                                  "borderTop=\"rgba(255,0,0,255)\" borderBottom=\"rgba(255,0,0,255)\" "
                                  "borderLeft=\"rgba(255,0,0,255)\" borderRight=\"rgba(255,0,0,255)\"/>")
                              .arg(type);
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", 400, field)))));
    report.exportToPdf("shape.pdf", false);
    const int dpi = 100;
    const double unit = dpi / 25.4 / 4;
    const QImage picture = pdfPicture("shape.pdf", 1, dpi);
    const QRect fill = colourBox(picture, QColor(255, 160, 0), 40);
    QCOMPARE(fill.isValid(), drawn);
    // A shape has no field borders.
    QVERIFY(!colourBox(picture, QColor(255, 0, 0), 40).isValid());
    if (drawn) {
        const QRectF expected((100 + 40) * unit, (100 + 40) * unit, 200 * unit, 200 * unit);
        QVERIFY(qAbs(fill.left() - expected.left()) <= 2 && qAbs(fill.top() - expected.top()) <= 2);
        QVERIFY(qAbs(fill.right() - expected.right()) <= 2 && qAbs(fill.bottom() - expected.bottom()) <= 2);
    }
}

void TestReportRender::templateImage_data()
{
    QTest::addColumn<int>("ignoreAspectRatio");
    QTest::addColumn<QSize>("size");

    // Stretched into the field, or one template unit per picture pixel.
    QTest::newRow("into the field") << 1 << QSize(300, 100);
    // A 40 × 20 picture then covers 40 × 20 units, 10 × 5 mm.
    QTest::newRow("one unit per pixel") << 0 << QSize(40, 20);
}

void TestReportRender::templateImage()
{
    QFETCH(int, ignoreAspectRatio);
    QFETCH(QSize, size);

    TempWorkDir dir;
    ReportEngine report;
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG bytes go into the template as base64 in the picture attribute.
    image.save(&buffer, "PNG");
    const QString field = QString("<field type=\"image\" left=\"100\" top=\"0\" width=\"301\" height=\"100\" "
                                  "imgFormat=\"PNG\" ignoreAspectRatio=\"%1\" picture=\"%2\"/>")
                              .arg(ignoreAspectRatio)
                              .arg(QString::fromLatin1(bytes.toBase64()));
    QVERIFY(report.loadTemplate(document(page(band("ReportTitle", 200, field)))));
    report.exportToPdf("image.pdf", false);
    const int dpi = 100;
    const double unit = dpi / 25.4 / 4;
    const QRect blue = colourBox(pdfPicture("image.pdf", 1, dpi), QColor(0, 0, 255), 40);
    QVERIFY(blue.isValid());
    QVERIFY(qAbs(blue.left() - (100 + 40) * unit) <= 2);
    // The field's top is 0, so only the 40-unit margin lies above it.
    QVERIFY(qAbs(blue.top() - 40 * unit) <= 2);
    QVERIFY2(qAbs(blue.width() - size.width() * unit) <= 2 && qAbs(blue.height() - size.height() * unit) <= 2,
             qPrintable(QString("%1x%2").arg(blue.width()).arg(blue.height())));

    // The HTML export carries the picture itself.
    report.exportToHtml("image.html", false);
    // The HTML embeds the same bytes as a data URI.
    QVERIFY(readFile("image.html").contains("src=\"data:image/png;base64," + QString::fromLatin1(bytes.toBase64())
                                            + "\" /></div>"));
}

// The moc include below is needed because this file declares Q_OBJECT classes.
QTEST_MAIN(TestReportRender)
#include "tst_reportrender.moc"
