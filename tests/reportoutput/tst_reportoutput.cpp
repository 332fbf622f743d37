// Report object: signals, the print preview with its export actions, PDF and
// HTML export, the HTML of a field, and SQL data sources of template pages.
#include <QtTest>

#include "reportcommon.h"
#include "reportengine.h"
#include "rptfieldobject.h"
#include "testsupport.h"

#include <QAction>
#include <QDomDocument>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>

namespace {

class Engine : public ReportEngine
{
public:
    using ReportEngine::ReportEngine;
    void setRecord(int recNo) { m_recNo = recNo; }
};

QDomDocument document(const QString &xml)
{
    QDomDocument doc;
    const bool ok = doc.setContent(xml);
    Q_ASSERT(ok);
    return doc;
}

QString readFile(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Creates a small SQLite database "orders.db3" in the working directory.
void createOrders(int rows)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
        db.setDatabaseName("orders.db3");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE orders (id INTEGER, cliente TEXT, total REAL)"));
        for (int i = 0; i < rows; ++i)
            QVERIFY(q.exec(QString("INSERT INTO orders VALUES (%1, 'Cliente %1', %2)").arg(i + 1).arg((i + 1) * 10.5)));
        db.close();
    }
    QSqlDatabase::removeDatabase("fixture");
}

QString sqlPage(const QString &attributes, const QString &query)
{
    return "<Page pageWidth=\"840\" pageHeight=\"1188\"><DataSource " + attributes + ">" + query
           + "</DataSource></Page>";
}

// Collects the debug output of a test.
QStringList traces;
void recordTrace(QtMsgType, const QMessageLogContext &, const QString &text)
{
    traces.append(text);
}

// An exported HTML document without blocks: declared UTF-8.
const char *const EmptyHtml = "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></HEAD><BODY></BODY></HTML>";

// A label script that spins 300 ms of script time, then gives a text; the
// display text of a label cannot hold "<" or ">" of its own.
const char *const Spin300 = "(function(){var e=new Date().getTime()+300;"
                            "while(Math.max(new Date().getTime(),e)==e){}return 'fatto '})()";

// One data row whose label runs the script, then shows the row's value.
// One page of every row of the orders table.
QDomDocument ordersReport()
{
    return document("<Reports>"
                    + sqlPage("type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\"",
                              "SELECT * FROM orders")
                    + "</Reports>");
}

QDomDocument scriptRow(const QString &script)
{
    const QString text = ("<" + script + ">[v]").toHtmlEscaped();
    return document(
        "<Reports><Page pageWidth=\"840\" pageHeight=\"1188\" marginsLeft=\"40\" marginsRight=\"40\" "
        "marginsTop=\"40\" marginsBottom=\"40\"><ReportBand type=\"MasterData\" height=\"50\">"
        "<field type=\"label\" left=\"0\" top=\"0\" width=\"760\" height=\"50\" fontColor=\"rgba(0,0,0,255)\" "
        "value=\"" + text + "\"/></ReportBand></Page></Reports>");
}

// Save-file answers and opened URLs of the export seams.
QStringList askedFilters;
QString savedName;
QList<QUrl> openedUrls;

} // namespace

class TestReportOutput : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void signalsInTheirOrder();
    void labelHtml();
    void alignmentWord_data();
    void alignmentWord();
    void imageHtml();
    void htmlExportOfAnEmptyReport();
    void htmlExportToAnUnwritablePlace();
    void pdfExport();
    void aFailedExportKeepsTheEarlierFile_data();
    void aFailedExportKeepsTheEarlierFile();
    void previewWithExportActions();
    void savedNamesGetTheFormatsExtension_data();
    void savedNamesGetTheFormatsExtension();
    void previewGoesBackInAnyLanguage();
    void previewAskedAgainDuringALongScript_data();
    void previewAskedAgainDuringALongScript();
    void previewClickedDuringAStoppedScript();
    void anExportDuringARenderingIsRefused_data();
    void anExportDuringARenderingIsRefused();
    void aPrintAskedDuringARenderingComesAfter();
    void eventsWaitForTheRendering_data();
    void eventsWaitForTheRendering();
    void aPollDueDuringARenderingTicksRightAfter_data();
    void aPollDueDuringARenderingTicksRightAfter();
    void renderedReportsHoldNoThread();
    void sqlSource_data();
    void sqlSource();
    void sqlSourceAnswersReferences();
    void sqlSourceKeepsDefaultConnection();
    void sqlQueryReplacement();
    void everyRenderingCountsAgain();
};

void TestReportOutput::init()
{
    askedFilters.clear();
    savedName.clear();
    openedUrls.clear();
    ReportEngine::setSaveFileAsker([](QWidget *, const QString &caption, const QString &filter) {
        askedFilters.append(caption + "|" + filter);
        return savedName;
    });
    ReportEngine::setUrlOpener([](const QUrl &url) {
        openedUrls.append(url);
        return true;
    });
    ReportEngine::setPreviewRunner([](QPrintPreviewDialog *) {});
}

void TestReportOutput::cleanup()
{
    ReportEngine::setSaveFileAsker(nullptr);
    ReportEngine::setUrlOpener(nullptr);
    ReportEngine::setPreviewRunner(nullptr);
}

void TestReportOutput::signalsInTheirOrder()
{
    const QMetaObject &mo = ReportEngine::staticMetaObject;
    QStringList methods;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        methods.append(QString::fromLatin1(mo.method(i).methodSignature()));
    QCOMPARE(methods, QStringList({"setValue(int,QString,QVariant&,int)", "setField(RptFieldObject&)",
                                   "setValueImage(int,QString,QImage&,int)", "setValueDiagram(Chart&)",
                                   "printPreview(QPrinter*)", "exportTo()"}));
}

void TestReportOutput::labelHtml()
{
    ReportEngine report;
    RptFieldObject field;
    field.value = "Hello";
    field.rect = QRect(40, 10, 200, 40);
    field.absoluteTop = 310;
    QFont font = field.font;
    font.setFamily("Sans Serif");
    font.setPointSize(10);
    field.font = font;
    field.aligment = Qt::AlignLeft | Qt::AlignVCenter;
    field.setDefaultFontColor(Qt::black);
    field.setDefaultBackgroundColor(Qt::white);
    // Lengths in pixels, one a quarter millimetre; a 10 pt font is 15px (its
    // point size plus 5); the report's font; a text cut at the field.
    QCOMPARE(report.fieldHtmlStyle(&field),
             QString("style='color:#000000;background:#ffffff;border-left: solid thin #000000;"
                     "border-right: solid thin #000000;border-top: solid thin #000000;"
                     "border-bottom: solid thin #000000;text-align:left;font-size:15px;"
                     "position: absolute; left: 40px;top: 310px;width: 200px;height: 40px;"
                     "font-family:\"Sans Serif\",sans-serif;white-space:pre;overflow:hidden;'"));

    font.setBold(true);
    font.setItalic(true);
    font.setPointSize(9);
    field.font = font;
    field.fontColor = QColor(255, 0, 16, 1); // no alpha in HTML
    const QString bold = report.fieldHtmlStyle(&field);
    QVERIFY(bold.startsWith("style='color:#ff0010;"));
    QVERIFY(bold.contains(";font-size:14px;"));
    QVERIFY2(bold.endsWith("height: 40px;font-weight: bold;font-style: italic;font-family:\"Sans Serif\",sans-serif;"
                           "white-space:pre;overflow:hidden;'"),
             qPrintable(bold));

    // Underline and strikeout; a wrapping field wraps at its width; a
    // family of the template never ends the string or the attribute.
    font.setUnderline(true);
    font.setStrikeOut(true);
    font.setFamily("DejaVu Serif'\"<x>;");
    field.font = font;
    field.textWrap = 1;
    const QString decorated = report.fieldHtmlStyle(&field);
    QVERIFY2(decorated.endsWith("font-family:\"DejaVu Serif\\27 \\22 \\3c x\\3e \\3b \",serif;"
                                "text-decoration: underline line-through;white-space:pre-wrap;overflow:hidden;'"),
             qPrintable(decorated));
    font.setFamily("DejaVu Sans Mono");
    font.setUnderline(false);
    font.setStrikeOut(false);
    field.font = font;
    field.textWrap = 0;
    QVERIFY(report.fieldHtmlStyle(&field).contains(";font-family:\"DejaVu Sans Mono\",monospace;white-space:pre;"));

    // A fully transparent colour is no colour at all: no text colour, no
    // background and no border where the template draws none.
    field.fontColor = QColor(0, 0, 0, 0);
    field.backgroundColor = QColor(255, 255, 255, 0);
    field.borderLeft = QColor(0, 0, 0, 0);
    field.borderRight = QColor(0, 0, 0, 0);
    field.borderTop = QColor(0, 0, 0, 0);
    const QString bare = report.fieldHtmlStyle(&field);
    QVERIFY2(bare.startsWith("style='border-bottom: solid thin #000000;text-align:left;"), qPrintable(bare));
    QVERIFY(!bare.contains("color:"));
    QVERIFY(!bare.contains("background"));
}

void TestReportOutput::alignmentWord_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QString>("word");
    QTest::newRow("none") << 0 << "";
    QTest::newRow("vertical only") << int(Qt::AlignVCenter) << "";
    QTest::newRow("right") << int(Qt::AlignRight) << "right";
    QTest::newRow("centre") << int(Qt::AlignHCenter | Qt::AlignTop) << "center";
    QTest::newRow("justify") << int(Qt::AlignJustify) << "justify";
    QTest::newRow("left wins over right") << int(Qt::AlignLeft | Qt::AlignRight) << "left";
}

void TestReportOutput::alignmentWord()
{
    QFETCH(int, alignment);
    QFETCH(QString, word);
    ReportEngine report;
    RptFieldObject field;
    field.aligment = Qt::Alignment(alignment);
    QVERIFY(report.fieldHtmlStyle(&field).contains("text-align:" + word + ";"));
}

void TestReportOutput::imageHtml()
{
    ReportEngine report;
    RptFieldObject field;
    field.fieldType = Image;
    field.imgFormat = "JPG";
    field.rect = QRect(8, 0, 100, 50);
    field.absoluteTop = 20;
    field.picture = QByteArray("\x89PNG\r\n", 6);
    QCOMPARE(report.fieldHtmlStyle(&field),
             QString("<div style='position: absolute; left: 8px;top: 20px;width: 100px;height: 50px;'>"
                     "<img width=100 height=50 src=\"data:image/png;base64,iVBORw0K\" /></div>\n"));
    field.fieldType = TextImage;
    QVERIFY(report.fieldHtmlStyle(&field).startsWith("<div style='position: absolute;"));
    field.fieldType = Circle;
    QVERIFY(report.fieldHtmlStyle(&field).isEmpty());
}

void TestReportOutput::htmlExportOfAnEmptyReport()
{
    TempWorkDir wd;
    ReportEngine report;
    const QString name = wd.filePath("rapporto #1.html");
    report.exportToHtml(name, true);
    QCOMPARE(readFile(name), QString(EmptyHtml));
    QCOMPARE(openedUrls, QList<QUrl>({QUrl::fromLocalFile(name)}));

    // A second export starts a new document.
    report.loadTemplate(document("<Reports><Page pageWidth=\"840\" pageHeight=\"1188\"/></Reports>"));
    report.exportToHtml(name, false);
    QCOMPARE(readFile(name), QString(EmptyHtml));
    QCOMPARE(openedUrls.size(), 1);
}

void TestReportOutput::htmlExportToAnUnwritablePlace()
{
    TempWorkDir wd;
    ReportEngine report;
    QStringList failures;
    report.exportFailed = [&failures](const QString &text) { failures << text; };
    QVERIFY(!report.exportToHtml(wd.filePath("missing/rapporto.html"), true));
    QCOMPARE(failures.size(), 1); // said, never taken for a saved file
    QVERIFY(!QFile::exists(wd.filePath("missing/rapporto.html")));
    QVERIFY(openedUrls.isEmpty());
}


// An export that cannot be written whole (here a disk that fills up) leaves
// the earlier file of that name as it was, and says so; nothing is opened.
void TestReportOutput::aFailedExportKeepsTheEarlierFile_data()
{
    QTest::addColumn<bool>("pdf");
    QTest::newRow("HTML") << false;
    QTest::newRow("PDF") << true;
}

void TestReportOutput::aFailedExportKeepsTheEarlierFile()
{
    QFETCH(bool, pdf);
    TempWorkDir wd;
    const QString name = wd.filePath(pdf ? "rapporto.pdf" : "rapporto.html");
    {
        QFile earlier(name);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("vecchio");
    }
    ReportEngine report;
    report.loadTemplate(document("<Reports><Page pageWidth=\"840\" pageHeight=\"1188\"/></Reports>"));
    QStringList failures;
    report.exportFailed = [&failures](const QString &text) { failures << text; };
    bool written = true;
    {
        DiskFull full(8);
        if (!full.isStaged())
            QSKIP("no file size limit to stage a full disk with");
        written = pdf ? report.exportToPdf(name, true) : report.exportToHtml(name, true);
    }
    QVERIFY(!written);
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures.first().contains(QFileInfo(name).fileName()));
    QCOMPARE(readFile(name), QString("vecchio"));
    QVERIFY(openedUrls.isEmpty());
    QCOMPARE(QDir(wd.path()).entryList(QDir::Files), QStringList({QFileInfo(name).fileName()}));

    // with room again the export replaces it
    QVERIFY(pdf ? report.exportToPdf(name, false) : report.exportToHtml(name, false));
    QVERIFY(readFile(name).startsWith(pdf ? "%PDF" : "<HTML>"));
}

void TestReportOutput::pdfExport()
{
    TempWorkDir wd;
    ReportEngine report;
    report.exportToPdf(wd.filePath("vuoto.pdf"), false);
    QVERIFY(!QFile::exists(wd.filePath("vuoto.pdf"))); // nothing loaded, nothing written

    report.loadTemplate(document("<Reports><Page pageWidth=\"840\" pageHeight=\"1188\"/></Reports>"));
    report.exportToPdf(wd.filePath("rapporto.pdf"), false);
    QVERIFY(readFile(wd.filePath("rapporto.pdf")).startsWith("%PDF"));
    QVERIFY(openedUrls.isEmpty());

    report.exportToPdf(wd.filePath("aperto.pdf"), true);
    QCOMPARE(openedUrls, QList<QUrl>({QUrl::fromLocalFile(wd.filePath("aperto.pdf"))}));
}

void TestReportOutput::previewWithExportActions()
{
    TempWorkDir wd;
    createOrders(2);
    Engine report;
    report.loadTemplate(ordersReport());

    bool ran = false;
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
        ran = true;
        QToolBar *toolBar = dialog->findChild<QToolBar *>();
        QVERIFY(toolBar);
        const QList<QAction *> actions = toolBar->actions();
        QVERIFY(actions.size() >= 2);
        QAction *pdf = actions.at(actions.size() - 2);
        QAction *html = actions.at(actions.size() - 1);
        QCOMPARE(pdf->text(), QString("Save as PDF"));
        QCOMPARE(pdf->objectName(), QString("actExpToPdf"));
        QVERIFY(!pdf->icon().isNull());
        QVERIFY(QFile::exists(":/pdf.png"));
        QVERIFY(QFile::exists(":/html.png"));
        QVERIFY(!pdf->icon().pixmap(16, 16).isNull());
        QCOMPARE(html->text(), QString("Save as HTML"));
        QCOMPARE(html->objectName(), QString("actExpToHtml"));
        QVERIFY(!html->icon().isNull());

        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        QCOMPARE(preview->zoomMode(), QPrintPreviewWidget::FitToWidth);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(dialog->geometry().topLeft(), QPoint(5, 30));
        QCOMPARE(dialog->geometry().right(), area.right() - 6);
        QCOMPARE(dialog->geometry().bottom(), area.bottom() - 6);

        // Showing the preview renders the report: the page's data source
        // is opened and counted.
        dialog->show();
        QTRY_COMPARE(report.recordCount, QList<int>({2}));

        // A cancelled save dialog does nothing.
        savedName.clear();
        pdf->trigger();
        QCOMPARE(askedFilters, QStringList({"Save File|PDF Files (*.pdf)"}));
        QVERIFY(QDir(wd.path()).entryList({"*.pdf"}).isEmpty());

        savedName = wd.filePath("anteprima.pdf");
        pdf->trigger();
        QVERIFY(QFile::exists(savedName));
        QVERIFY(openedUrls.isEmpty()); // the PDF is not opened

        savedName = wd.filePath("anteprima.html");
        html->trigger();
        QCOMPARE(askedFilters.last(), QString("Save File|HTML Files (*.html)"));
        QVERIFY(readFile(savedName).startsWith("<HTML><HEAD>"));
        QCOMPARE(openedUrls, QList<QUrl>({QUrl::fromLocalFile(savedName)}));
        dialog->close();
    });
    report.printReport(true, false, QString());
    QVERIFY(ran);
    QVERIFY(report.findChildren<QAction *>().isEmpty());
}

void TestReportOutput::savedNamesGetTheFormatsExtension_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("PDF without extension") << "actExpToPdf" << "anteprima" << "anteprima.pdf";
    QTest::newRow("PDF ending in a dot") << "actExpToPdf" << "anteprima." << "anteprima.pdf";
    QTest::newRow("PDF in a folder with a dot") << "actExpToPdf" << "cartella.2026/anteprima"
                                               << "cartella.2026/anteprima.pdf";
    QTest::newRow("PDF with its extension") << "actExpToPdf" << "anteprima.pdf" << "anteprima.pdf";
    QTest::newRow("PDF with capitals") << "actExpToPdf" << "anteprima.PDF" << "anteprima.PDF";
    QTest::newRow("PDF with another extension") << "actExpToPdf" << "anteprima.bak" << "anteprima.bak";
    QTest::newRow("HTML without extension") << "actExpToHtml" << "pagina" << "pagina.html";
    QTest::newRow("HTML with its extension") << "actExpToHtml" << "pagina.html" << "pagina.html";
}

void TestReportOutput::savedNamesGetTheFormatsExtension()
{
    QFETCH(QString, action);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    TempWorkDir wd;
    QVERIFY(QDir(wd.path()).mkpath("cartella.2026"));
    createOrders(2);
    Engine report;
    report.loadTemplate(ordersReport());
    bool ran = false;
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
        ran = true;
        dialog->show();
        QTRY_COMPARE(report.recordCount, QList<int>({2}));
        QAction *save = nullptr;
        for (QAction *a : dialog->findChild<QToolBar *>()->actions()) {
            if (a->objectName() == action)
                save = a;
        }
        QVERIFY(save);
        savedName = wd.filePath(typed);
        save->trigger();
        dialog->close();
    });
    report.printReport(true, false, QString());
    QVERIFY(ran);
    QVERIFY2(QFile::exists(wd.filePath(written)), qPrintable(written));
    if (typed != written)
        QVERIFY2(!QFileInfo(wd.filePath(typed)).isFile(), qPrintable(typed));
    const QByteArray head = readFile(wd.filePath(written)).left(6).toLatin1();
    QCOMPARE(head, QByteArray(action == "actExpToPdf" ? "%PDF-1" : "<HTML>"));
    if (action == "actExpToHtml")
        QCOMPARE(openedUrls, QList<QUrl>({QUrl::fromLocalFile(wd.filePath(written))}));
}

void TestReportOutput::previewGoesBackInAnyLanguage()
{
    // The toolkit's Italian translation, as the program loads it.
    QTranslator italian;
    QVERIFY(italian.load("qtbase_it", QLibraryInfo::location(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&italian);
    const QString previous = QCoreApplication::translate("QPrintPreviewDialog", "Previous page");
    QVERIFY(previous != "Previous page");

    ReportEngine report;
    QVERIFY(report.loadTemplate(document("<Reports><Page pageWidth=\"840\" pageHeight=\"1188\"/></Reports>")));
    int triggered = -1;
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
        QAction *back = nullptr;
        for (QAction *action : dialog->findChildren<QAction *>()) {
            if (action->text() == previous)
                back = action;
        }
        QVERIFY(back);
        QSignalSpy spy(back, &QAction::triggered);
        dialog->show();
        QTRY_VERIFY(dialog->isVisible());
        triggered = spy.count();
        dialog->close();
    });
    report.printReport(true, false, QString());
    QCoreApplication::removeTranslator(&italian);
    QCOMPARE(triggered, 1);
}

// A label script that runs past 100 ms of script time, or until the 2 s
// limit stops it, with a repaint, an orientation change or an export of the
// preview asked meanwhile: no rendering starts inside another, and what was
// asked is served once the rendering has ended.
void TestReportOutput::previewAskedAgainDuringALongScript_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("script");
    // Spins 400 ms of script time, then gives a text.
    const QString spin = "(function(){var e=new Date().getTime()+400;"
                         "while(Math.max(new Date().getTime(),e)==e){}return 'fatto '})()";
    const QString endless = "while(1){}";
    QTest::newRow("repaint") << "repaint" << spin;
    QTest::newRow("orientation action") << "orientation" << spin;
    QTest::newRow("export") << "export" << spin;
    QTest::newRow("repaint, script stopped") << "repaint" << endless;
    QTest::newRow("orientation action, script stopped") << "orientation" << endless;
    QTest::newRow("export, script stopped") << "export" << endless;
}

void TestReportOutput::previewAskedAgainDuringALongScript()
{
    QFETCH(QString, request);
    QFETCH(QString, script);
    TempWorkDir wd;
    Engine report;
    report.recordCount.append(1);
    const QString text = ("<" + script + ">[v]").toHtmlEscaped();
    QVERIFY(report.loadTemplate(document(
        "<Reports><Page pageWidth=\"840\" pageHeight=\"1188\" marginsLeft=\"40\" marginsRight=\"40\" "
        "marginsTop=\"40\" marginsBottom=\"40\"><ReportBand type=\"MasterData\" height=\"50\">"
        "<field type=\"label\" left=\"0\" top=\"0\" width=\"760\" height=\"50\" fontColor=\"rgba(0,0,0,255)\" "
        "value=\"" + text + "\"/></ReportBand></Page></Reports>")));
    // What happens, in order: "v" when the report asks for the row's value,
    // "|" when a rendering of the preview has ended.
    QString trace;
    connect(&report, &ReportEngine::setValue, this, [&trace](int, QString, QVariant &value, int) {
        trace += 'v';
        value = "riga";
    });
    QStringList failures;
    report.exportFailed = [&failures](const QString &text) { failures << text; };
    savedName = wd.filePath("durante.pdf");

    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        connect(dialog, &QPrintPreviewDialog::paintRequested, this, [&trace] { trace += '|'; });

        // Due 150 ms into the first rendering, which the script makes last
        // more than a second: served once it has ended.
        QTimer::singleShot(150, dialog, [&] {
            if (request == "repaint") {
                preview->updatePreview();
            } else if (request == "orientation") {
                const QString landscape = QCoreApplication::translate("QPrintPreviewDialog", "Landscape");
                for (QAction *action : dialog->findChildren<QAction *>()) {
                    if (action->text().remove('&') == landscape)
                        action->trigger();
                }
            } else {
                QAction *pdf = nullptr;
                for (QAction *action : dialog->findChildren<QToolBar *>().value(0)->actions()) {
                    if (action->objectName() == "actExpToPdf")
                        pdf = action;
                }
                pdf->trigger();
            }
        });
        dialog->show(); // draws the preview
        const QString first = trace;
        QVERIFY2(first.endsWith('|') && first.count('|') == 1 && first.count('v') >= 1, qPrintable(first));
        if (request == "export") {
            // the export asked meanwhile is made once the preview is drawn
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(savedName), 20000);
            QVERIFY(readFile(savedName).startsWith("%PDF"));
        } else {
            // the repaint asked meanwhile comes after, whole
            QTRY_COMPARE_WITH_TIMEOUT(trace.count('|'), 2, 20000);
            QCOMPARE(trace, first + first);
            QCOMPARE(preview->pageCount(), 1);
            if (request == "orientation")
                QCOMPARE(preview->orientation(), QPageLayout::Landscape);
        }
        QVERIFY(failures.isEmpty());
        dialog->close();
    });
    report.printReport(true, false, QString());
}

// An export asked while another rendering is under way (here by a handler of
// the report's values) cannot be laid out: it writes nothing, keeps the
// earlier file, fails and says so; the rendering under way goes on whole.
// The operator's click on the preview's toolbar while a script runs until
// its limit is not served inside the rendering, nor lost: it takes effect
// once the rendering is over.
void TestReportOutput::previewClickedDuringAStoppedScript()
{
    TempWorkDir wd;
    Engine report;
    report.recordCount.append(1);
    const QDomDocument endless = document(
        "<Reports><Page pageWidth=\"840\" pageHeight=\"1188\" marginsLeft=\"40\" marginsRight=\"40\" "
        "marginsTop=\"40\" marginsBottom=\"40\"><ReportBand type=\"MasterData\" height=\"50\">"
        "<field type=\"label\" left=\"0\" top=\"0\" width=\"760\" height=\"50\" fontColor=\"rgba(0,0,0,255)\" "
        "value=\"&lt;while(1){}&gt;\"/></ReportBand></Page></Reports>");
    QVERIFY(report.loadTemplate(endless));
    int renderings = 0;
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        QVERIFY(preview);
        connect(dialog, &QPrintPreviewDialog::paintRequested, this, [&renderings] { ++renderings; });
        dialog->show();
        QCOMPARE(renderings, 1);
        QCOMPARE(preview->orientation(), QPageLayout::Portrait);

        const QString landscape = QCoreApplication::translate("QPrintPreviewDialog", "Landscape");
        QToolButton *button = nullptr;
        for (QToolButton *b : dialog->findChildren<QToolButton *>()) {
            if (b->defaultAction() && b->defaultAction()->text().remove('&') == landscape)
                button = b;
        }
        QVERIFY(button);
        QVERIFY(button->isVisible());
        // A template loaded again runs its script again, until the limit;
        // the click waits in the queue meanwhile.
        QVERIFY(report.loadTemplate(endless));
        const QPoint centre = button->rect().center();
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, Qt::LeftButton,
                                                            Qt::NoButton, Qt::NoModifier));
        preview->updatePreview();
        QCOMPARE(renderings, 2);
        QCOMPARE(preview->orientation(), QPageLayout::Portrait);
        QTRY_COMPARE(preview->orientation(), QPageLayout::Landscape);
        QTRY_COMPARE(renderings, 3);
        QCOMPARE(preview->pageCount(), 1);
        dialog->close();
    });
    report.printReport(true, false, QString());
    QCOMPARE(renderings, 3);
}

void TestReportOutput::anExportDuringARenderingIsRefused_data()
{
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<bool>("outerPdf");
    QTest::addColumn<bool>("otherReport");
    QTest::newRow("HTML during HTML") << false << false << false;
    QTest::newRow("PDF during HTML") << true << false << false;
    QTest::newRow("HTML during PDF") << false << true << false;
    QTest::newRow("PDF during PDF") << true << true << false;
    // one rendering never starts inside another: another report's neither
    QTest::newRow("another report's HTML during HTML") << false << false << true;
    QTest::newRow("another report's PDF during PDF") << true << true << true;
}

void TestReportOutput::anExportDuringARenderingIsRefused()
{
    QFETCH(bool, pdf);
    QFETCH(bool, outerPdf);
    QFETCH(bool, otherReport);
    TempWorkDir wd;
    const QString name = wd.filePath(pdf ? "rapporto.pdf" : "rapporto.html");
    {
        QFile earlier(name);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("vecchio");
    }
    const QDomDocument rows = document(
        "<Reports><Page pageWidth=\"840\" pageHeight=\"1188\"><ReportBand type=\"MasterData\" height=\"50\">"
        "<field type=\"label\" left=\"0\" top=\"0\" width=\"760\" height=\"50\" value=\"Riga [v]\"/>"
        "</ReportBand></Page></Reports>");
    Engine report;
    report.recordCount.append(2);
    QVERIFY(report.loadTemplate(rows));
    Engine other;
    other.recordCount.append(2);
    QVERIFY(other.loadTemplate(rows));
    Engine &inner = otherReport ? other : report;
    QStringList failures;
    inner.exportFailed = [&failures](const QString &text) { failures << text; };
    QList<bool> answers;
    connect(&report, &ReportEngine::setValue, this, [&](int recNo, QString, QVariant &value, int) {
        value = QString::number(recNo + 1);
        if (answers.isEmpty())
            answers << (pdf ? inner.exportToPdf(name, true) : inner.exportToHtml(name, true));
    });
    const QString outer = wd.filePath(outerPdf ? "fuori.pdf" : "fuori.html");
    QVERIFY(outerPdf ? report.exportToPdf(outer, false) : report.exportToHtml(outer, false));

    QCOMPARE(answers, QList<bool>({false}));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains(QFileInfo(name).fileName()), qPrintable(failures.first()));
    QCOMPARE(readFile(name), QString("vecchio"));
    QVERIFY(openedUrls.isEmpty());
    QCOMPARE(QDir(wd.path()).entryList(QDir::Files).size(), 2); // no piece left behind
    // the rendering under way is whole, in the mode it began with
    if (outerPdf) {
        QVERIFY(readFile(outer).startsWith("%PDF"));
    } else {
        const QString html = readFile(outer);
        QVERIFY2(html.contains(">Riga 1</div>") && html.contains(">Riga 2</div>"), qPrintable(html));
    }
}

// A print preview asked from inside a rendering opens once that rendering
// is over, never inside it.
void TestReportOutput::aPrintAskedDuringARenderingComesAfter()
{
    TempWorkDir wd;
    Engine report;
    report.recordCount.append(1);
    QVERIFY(report.loadTemplate(document(
        "<Reports><Page pageWidth=\"840\" pageHeight=\"1188\"><ReportBand type=\"MasterData\" height=\"50\">"
        "<field type=\"label\" left=\"0\" top=\"0\" width=\"760\" height=\"50\" value=\"Riga [v]\"/>"
        "</ReportBand></Page></Reports>")));
    bool rendering = false;
    int asked = 0;
    QStringList previews;
    connect(&report, &ReportEngine::setValue, this, [&](int, QString, QVariant &value, int) {
        value = "uno";
        if (rendering && asked++ == 0)
            report.printReport(true, false, QString());
    });
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *) {
        previews << (rendering ? "inside" : "after");
    });
    rendering = true;
    QVERIFY(report.exportToHtml("fuori.html", false));
    rendering = false;
    QVERIFY(previews.isEmpty());
    QTRY_COMPARE(previews, QStringList({"after"}));
    QVERIFY(readFile("fuori.html").contains(">Riga uno</div>"));
}

void TestReportOutput::sqlSource_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QString>("trace");

    const QString sqlite = "type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\"";
    QTest::newRow("three rows") << sqlite << "\n  SELECT * FROM orders ORDER BY id\n" << QList<int>{3} << "open DB";
    QTest::newRow("empty result") << sqlite << "SELECT * FROM orders WHERE id > 99" << QList<int>{0} << "open DB";
    QTest::newRow("bad query") << sqlite << "SELECT * FROM ordini" << QList<int>{0} << "no such table";
    QTest::newRow("coding ignored by sqlite") << sqlite + " dbCoding=\"utf8\"" << "SELECT * FROM orders"
                                              << QList<int>{3} << "open DB";
    QTest::newRow("not SQL") << "type=\"XML\" name=\"orders\"" << "SELECT 1" << QList<int>{} << "";
    QTest::newRow("type in lower case") << "type=\"sql\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\""
                                        << "SELECT 1" << QList<int>{} << "";
}

void TestReportOutput::sqlSource()
{
    QFETCH(QString, attributes);
    QFETCH(QString, query);
    QFETCH(QList<int>, counts);
    QFETCH(QString, trace);

    TempWorkDir wd;
    createOrders(3);
    Engine report;
    report.loadTemplate(document("<Reports>" + sqlPage(attributes, query.toHtmlEscaped()) + "</Reports>"));
    traces.clear();
    // The trace looked for is a debug line, off unless turned on.
    QLoggingCategory::setFilterRules("kelo.report.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(recordTrace);
    report.openDataSource(0);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(report.recordCount, counts);
    if (!trace.isEmpty())
        QVERIFY2(traces.join('\n').contains(trace), qPrintable(traces.join('\n')));
}

void TestReportOutput::sqlSourceAnswersReferences()
{
    TempWorkDir wd;
    createOrders(3);
    Engine report;
    report.loadTemplate(document(
        "<Reports>"
        + sqlPage("type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\"", "SELECT * FROM orders")
        + "</Reports>"));
    int asked = 0;
    connect(&report, &ReportEngine::setValue, this, [&](int, QString, QVariant &value, int) {
        ++asked;
        value = "dall'applicazione";
    });
    report.openDataSource(0);
    report.setRecord(2);
    QCOMPARE(report.evaluateText(nullptr, "[orders.cliente]: [orders.total]", false, false, QString()),
             QString("Cliente 3: 31.5"));
    QCOMPARE(report.evaluateText(nullptr, "[orders.total]", false, false, "N#,###.##2"), QString("31.50"));
    QCOMPARE(report.evaluateText(nullptr, "[orders.cliente] == 'x'", true, false, QString()),
             QString("'Cliente 3' == 'x'"));
    // A reference without the source's name is not asked of the application.
    QCOMPARE(report.evaluateText(nullptr, "[total]", false, false, QString()), QString());
    QCOMPARE(asked, 0);
    report.setRecord(3);
    QCOMPARE(report.evaluateText(nullptr, "[orders.total]", false, false, QString()), QString());
}

void TestReportOutput::sqlSourceKeepsDefaultConnection()
{
    TempWorkDir wd;
    createOrders(3);
    {
        QSqlDatabase people = QSqlDatabase::addDatabase("QSQLITE");
        people.setDatabaseName("peopleDb.db3");
    }
    const QStringList before = QSqlDatabase::connectionNames();
    {
        Engine report;
        report.loadTemplate(document(
            "<Reports>"
            + sqlPage("type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\"", "SELECT * FROM orders")
            + "</Reports>"));
        report.openDataSource(0);
        report.openDataSource(0);
        QCOMPARE(report.recordCount, QList<int>({3}));
        QCOMPARE(QSqlDatabase::database(QSqlDatabase::defaultConnection, false).databaseName(),
                 QString("peopleDb.db3"));
    }
    // The report's private connections go with it.
    QCOMPARE(QSqlDatabase::connectionNames(), before);
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

void TestReportOutput::sqlQueryReplacement()
{
    TempWorkDir wd;
    createOrders(3);
    Engine report;
    report.loadTemplate(document(
        "<Reports>"
        + sqlPage("type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\"", "SELECT * FROM orders")
        + sqlPage("type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\"", "SELECT 1")
        + "</Reports>"));
    report.setSqlQuery("SELECT * FROM orders WHERE id = 2");
    report.openDataSource(0);
    report.openDataSource(1);
    QCOMPARE(report.recordCount, QList<int>({1, 1}));
    QCOMPARE(report.evaluateText(nullptr, "[orders.cliente]", false, false, QString()), QString("Cliente 2"));
}

void TestReportOutput::everyRenderingCountsAgain()
{
    TempWorkDir wd;
    createOrders(3);
    Engine report;
    report.loadTemplate(document(
        "<Reports>"
        + sqlPage("type=\"SQL\" name=\"orders\" dbType=\"QSQLITE\" dbName=\"orders.db3\"", "SELECT * FROM orders")
        + "<Page pageWidth=\"840\" pageHeight=\"1188\"/></Reports>"));
    report.exportToHtml("uno.html", false);
    report.exportToPdf("due.pdf", false);
    // Counted again by each rendering, at the page's own index.
    QCOMPARE(report.recordCount, QList<int>({3}));
}

// Whatever the program has to do when a rendering begins, or is asked to do
// by a handler of the report's values while it runs (a queued call, a timer,
// bytes arrived on a local socket, as the serial line's), is done after the
// rendering, never inside it, and nothing of it is lost; queued calls and
// timers keep their order. A random mix of requests, for each way a report
// is rendered: the two exports and the real preview dialog.
void TestReportOutput::eventsWaitForTheRendering_data()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("PDF export") << "pdf";
    QTest::newRow("HTML export") << "html";
    QTest::newRow("preview") << "preview";
}

void TestReportOutput::eventsWaitForTheRendering()
{
    QFETCH(QString, route);
    TempWorkDir wd;
    Engine report;
    report.recordCount.append(2);
    QVERIFY(report.loadTemplate(scriptRow(Spin300)));

    // A local socket pair stands for the serial line.
    QLocalServer server;
    const QString socketName = QString("kelo-report-%1").arg(QCoreApplication::applicationPid());
    QLocalServer::removeServer(socketName);
    QVERIFY(server.listen(socketName));
    QLocalSocket device;
    device.connectToServer(socketName);
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket *line = server.nextPendingConnection();
    QVERIFY(device.waitForConnected(5000));
    QCoreApplication::processEvents();

    bool rendering = false;
    QStringList ran;  // what ran, in order
    QStringList asked;
    QStringList inside; // what ran while the rendering was under way
    const auto note = [&](const QString &what) {
        ran << what;
        if (rendering)
            inside << what;
    };
    connect(line, &QLocalSocket::readyRead, this, [&] {
        if (line->bytesAvailable() > 0)
            note("read " + QString::fromLatin1(line->readAll()));
    });
    QRandomGenerator random(QRandomGenerator::global()->generate());
    const auto post = [&](const QString &when) {
        const QString id = when + QString::number(asked.size());
        switch (random.bounded(3)) {
        case 0:
            QMetaObject::invokeMethod(this, [&note, id] { note("call " + id); }, Qt::QueuedConnection);
            asked << "call " + id;
            break;
        case 1:
            QTimer::singleShot(0, this, [&note, id] { note("timer " + id); });
            asked << "timer " + id;
            break;
        default:
            device.write(id.toLatin1());
            device.flush();
            asked << "read " + id;
            break;
        }
    };
    const auto postBefore = [&] {
        const int before = 1 + random.bounded(4);
        for (int i = 0; i < before; ++i)
            post("b");
    };
    int during = random.bounded(4);
    connect(&report, &ReportEngine::setValue, this, [&](int, QString, QVariant &value, int) {
        value = "riga";
        if (rendering && during-- > 0)
            post("d");
    });
    // Bytes written to the line arrive together: compared apart from the
    // rest. Queued calls keep their order among themselves, and so do zero
    // timers; the event loop may serve the two kinds in either order.
    const auto calls = [](const QStringList &list) {
        QStringList out;
        for (const QString &what : list) {
            if (what.startsWith("call "))
                out << what;
        }
        for (const QString &what : list) {
            if (what.startsWith("timer "))
                out << what;
        }
        return out;
    };
    const auto bytes = [](const QStringList &list) {
        QString out;
        for (const QString &what : list) {
            if (what.startsWith("read "))
                out += what.mid(5);
        }
        return out;
    };

    if (route == "preview") {
        ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
            auto *preview = dialog->findChild<QPrintPreviewWidget *>();
            QVERIFY(preview);
            dialog->show();
            QTRY_VERIFY(dialog->isVisible());
            QCoreApplication::processEvents();
            ran.clear();
            postBefore();
            rendering = true;
            preview->updatePreview();
            rendering = false;
            QTRY_COMPARE_WITH_TIMEOUT(calls(ran).size(), calls(asked).size(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(bytes(ran), bytes(asked), 20000);
            dialog->close();
        });
        report.printReport(true, false, QString());
    } else {
        postBefore();
        rendering = true;
        QVERIFY(route == "pdf" ? report.exportToPdf("atomico.pdf", false) : report.exportToHtml("atomico.html", false));
        rendering = false;
        QTRY_COMPARE_WITH_TIMEOUT(calls(ran).size(), calls(asked).size(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(bytes(ran), bytes(asked), 20000);
    }
    QVERIFY2(inside.isEmpty(), qPrintable(inside.join(", ")));
    QVERIFY(during <= 0); // every request was made
    QCOMPARE(calls(ran), calls(asked));
}

// A poll timer that falls due while a long report renders ticks once right
// after the rendering, and goes on at its own pace: no tick inside the
// rendering, none swallowed, no burst of ticks afterwards.
void TestReportOutput::aPollDueDuringARenderingTicksRightAfter_data()
{
    QTest::addColumn<QString>("script");
    // four evaluations (a row of each of two records, two passes) of 300 ms each
    QTest::newRow("script that ends") << QString(Spin300);
    QTest::newRow("script stopped by the limit") << "while (true) {}";
}

void TestReportOutput::aPollDueDuringARenderingTicksRightAfter()
{
    QFETCH(QString, script);
    TempWorkDir wd;
    Engine report;
    report.recordCount.append(2);
    QVERIFY(report.loadTemplate(scriptRow(script)));
    connect(&report, &ReportEngine::setValue, this, [](int, QString, QVariant &value, int) { value = "riga"; });

    const int interval = 400;
    QTimer poll;
    poll.setInterval(interval);
    bool rendering = false;
    int ticks = 0;
    int ticksInside = 0;
    connect(&poll, &QTimer::timeout, this, [&] {
        ++ticks;
        if (rendering)
            ++ticksInside;
    });
    QElapsedTimer clock;
    poll.start();
    clock.start();
    rendering = true;
    QVERIFY(report.exportToPdf("lungo.pdf", false));
    rendering = false;
    QVERIFY2(clock.elapsed() > interval * 2, "the rendering must outlast the poll's interval");
    QCOMPARE(ticksInside, 0);

    // The tick that fell due comes before anything due half an interval on.
    bool halfWay = false;
    int ticksAtHalfWay = -1;
    QTimer::singleShot(interval / 2, this, [&] {
        halfWay = true;
        ticksAtHalfWay = ticks;
    });
    QTRY_VERIFY(halfWay);
    QCOMPARE(ticksAtHalfWay, 1);
}

// Threads of this process, where the system lists them (-1 elsewhere).
int processThreads()
{
    const QDir tasks("/proc/self/task");
    return tasks.exists() ? int(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()) : -1;
}

// A window keeps the report object of every print until it closes: once a
// rendering is over, its report holds no script thread (nor its engine),
// whatever ran in it, and a later rendering of the same report runs its
// scripts again. A random mix of exports over reports kept alive together.
void TestReportOutput::renderedReportsHoldNoThread()
{
    if (processThreads() < 0)
        QSKIP("the system does not list the threads of a process");
    TempWorkDir wd;
    const QStringList scripts{"1 + 1", "while (true) {}", QString(Spin300)};
    {
        // whatever the toolkit starts for itself at its first rendering
        Engine warm;
        warm.recordCount.append(1);
        QVERIFY(warm.loadTemplate(scriptRow("1 + 1")));
        QVERIFY(warm.exportToPdf("caldo.pdf", false));
    }
    QTest::qWait(200);
    const int before = processThreads();
    QRandomGenerator random(QRandomGenerator::global()->generate());
    std::vector<std::unique_ptr<Engine>> reports;
    QString steps;
    for (int step = 0; step < 6; ++step) {
        const QString script = scripts.at(random.bounded(scripts.size()));
        const bool pdf = random.bounded(2) == 0;
        steps += QString(" %1:%2").arg(pdf ? "pdf" : "html", script.left(12));
        reports.emplace_back(new Engine);
        Engine &report = *reports.back();
        report.recordCount.append(1);
        QVERIFY(report.loadTemplate(scriptRow(script)));
        connect(&report, &ReportEngine::setValue, this, [](int, QString, QVariant &value, int) { value = "riga"; });
        QVERIFY(pdf ? report.exportToPdf("tenuto.pdf", false) : report.exportToHtml("tenuto.html", false));
        // a thread that has finished leaves the system's list a moment later
        QTRY_VERIFY2(processThreads() == before,
                     qPrintable(QString("%1 threads, %2 before;").arg(processThreads()).arg(before) + steps));
    }
    // the first report renders again, its script run anew
    QVERIFY(reports.front()->exportToHtml("ancora.html", false));
    QTRY_COMPARE(processThreads(), before);
}

QTEST_MAIN(TestReportOutput)
#include "tst_reportoutput.moc"
