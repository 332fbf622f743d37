// Printing the passage history end to end: the history window's print
// command, the default "report.xml" of the working-directory kit, the
// preview and its export actions, checked on the files they write.
#include <QtTest>

#include "base/appclock.h"
#include "store/dbupdate.h"
#include "passages/queryhistorydialog.h"
#include "reportcommon.h"
#include "reportengine.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "testdatabases.h"
#include "testsupport.h"
#include "workdirkit.h"

#include <QAction>
#include <QPrintPreviewDialog>
#include <QProcess>

#include "childprocess.h"
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolBar>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

namespace {

// A fixed local clock at 18:30 on 1 March 2026; init() installs it, so "Ultimo giorno" means 1
// March and an event on 28 February falls outside the query.
const QDateTime Now(QDate(2026, 3, 1), QTime(18, 30, 0), Qt::LocalTime);

// Inserts one row into Eventi through eventsDb, opening and closing the connection on each call;
// id and PrimaryID are progressivo + 1, so progressivo 0 gives id 1. rfid, birth date and Tokens
// are the same for every row. It returns false if the open or the insert fails, and a failed
// insert also logs the SQL error.
bool addEvent(const QString &dataOra, const QString &nome, const QString &cognome, const QString &esito,
              const QString &corso, int progressivo)
{
    if (!eventsDb.open())
        return false;
    bool ok;
    {
        // Kept in its own block so the query is destroyed before eventsDb.close() runs.
        QSqlQuery q(eventsDb);
        q.prepare("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo, Data_nascita, Corso,"
                  " Tokens, PrimaryID) VALUES (?, ?, 123456, ?, ?, ?, ?, '1990-05-17', ?, '-', ?)");
        // The binding order must follow the placeholders: id, Data_ora, esito, Nome, Cognome,
        // progressivo, Corso, PrimaryID.
        for (const QVariant &v : QVariantList{progressivo + 1, dataOra, esito, nome, cognome, progressivo, corso,
                                              progressivo + 1})
            q.addBindValue(v);
        ok = q.exec();
        if (!ok)
            qWarning() << q.lastError().text();
    }
    eventsDb.close();
    return ok;
}

// The lines of text of each page of a PDF file (pdftotext, layout kept).
QList<QStringList> pdfLines(const QString &fileName)
{
    ChildProcess process;
    // With "-" as the output name, pdftotext writes the text to standard output and separates
    // pages with form feeds.
    process.start("pdftotext", {"-layout", fileName, "-"});
    // On a timeout after 60 s or a nonzero exit, the result is an empty list, so a caller's
    // page-count check fails instead of reading partial text.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QList<QStringList> pages;
    const QStringList texts = QString::fromUtf8(process.readAllStandardOutput()).split(QChar('\f'));
    for (const QString &text : texts) {
        QStringList lines;
        for (const QString &line : text.split('\n')) {
            // Spaces are collapsed, so layout columns compare as single spaces, and blank lines
            // are dropped.
            const QString simple = line.simplified();
            if (!simple.isEmpty())
                lines.append(simple);
        }
        pages.append(lines);
    }
    // The text ends with a form feed after the last page.
    if (!pages.isEmpty() && pages.last().isEmpty())
        pages.removeLast();
    return pages;
}

QAction *toolBarAction(QPrintPreviewDialog *dialog, const QString &name)
{
    // Searches only the first QToolBar child of the preview dialog; actions are matched by
    // objectName, such as "actExpToPdf". It returns null if there is no toolbar or no action
    // matches.
    const auto *bar = dialog->findChild<QToolBar *>();
    if (!bar)
        return nullptr;
    for (QAction *action : bar->actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

// One placed block of an exported HTML file: its line and its box.
struct HtmlBlock
{
    QString line;
    QRect box;
};

// The document around the blocks and the blocks, one a line as the export
// writes them.
bool splitHtml(const QString &html, QString &head, QList<HtmlBlock> &blocks, QString &tail)
{
    // head is everything before the first "<div ", and tail is everything after the last
    // "</div>\n". Each non-empty line between them becomes one block.
    const int first = html.indexOf("<div ");
    const int end = html.lastIndexOf("</div>\n");
    if (first < 0 || end < first)
        return false;
    head = html.left(first);
    // 7 is the length of "</div>\n", so the tail starts right after the final newline.
    tail = html.mid(end + 7);
    const QRegularExpression length("(left|top|width|height):\\s*(-?\\d+)px");
    for (const QString &line : html.mid(first, end + 7 - first).split('\n', Qt::SkipEmptyParts)) {
        QMap<QString, int> values;
        // Only the opening tag, up to its first '>', is searched, so block text such as "width:
        // 5px" cannot count as a style length.
        auto it = length.globalMatch(line.left(line.indexOf('>')));
        while (it.hasNext()) {
            const auto m = it.next();
            values.insert(m.captured(1), m.captured(2).toInt());
        }
        // All four lengths are required; for example, "left:10px;top:20px;width:30px;height:12px"
        // gives QRect(10, 20, 30, 12). A block missing any of them makes the whole split fail.
        // blocks is appended to and never cleared.
        if (values.size() != 4)
            return false;
        blocks.append({line, QRect(values["left"], values["top"], values["width"], values["height"])});
    }
    return true;
}

// The browser engine's environment: it draws without a display.
QProcessEnvironment headless()
{
    // Starts from the test's own environment and only forces the offscreen platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// The page as a browser engine draws it (wkhtmltoimage), or a null image.
QImage browserPicture(const QString &html, const QString &name)
{
    {
        // The HTML is written next to the image in the current working directory. The inner block
        // closes the file before the engine reads it.
        QFile file(name + ".html");
        if (!file.open(QIODevice::WriteOnly))
            return QImage();
        file.write(html.toUtf8());
    }
    ChildProcess engine;
    engine.setProcessEnvironment(headless());
    // Rendered 1000 pixels wide. A failed write or a failed engine run gives a null image.
    engine.start("wkhtmltoimage", {"--quiet", "--format", "png", "--width", "1000", "--disable-javascript",
                                   name + ".html", name + ".png"});
    if (!engine.waitForFinished(60000) || engine.exitCode() != 0)
        return QImage();
    return QImage(name + ".png");
}

} // namespace

class TestReportRenderHistory : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Every test function sees the fixed Now as the application's time.
        AppClock::setSource([] { return Now; });
    }
    void cleanup()
    {
        // Clears the clock source and the three ReportEngine hooks so that lambdas capturing a
        // finished test's locals are not called later, and resets the company name that the tests
        // set.
        AppClock::setSource({});
        ReportEngine::setPreviewRunner(nullptr);
        ReportEngine::setSaveFileAsker(nullptr);
        ReportEngine::setUrlOpener(nullptr);
        dbUpdate.company.clear();
    }
    void printsTheLastDay();
    void exportsHtmlFromThePreview();
    void shippedTemplateGivesReadableHtml();
    void htmlInABrowserReadsAsThePdf();
    void aPrintLetsThePreviousReportGo_data();
    void aPrintLetsThePreviousReportGo();
};

void TestReportRenderHistory::printsTheLastDay()
{
    TempWorkDir dir;
    MessageRecorder boxes;
    TestDatabases dbs;
    QVERIFY(dbs.isValid());
    // The working-directory fixtures must already have put a report.xml in place before the
    // history is printed.
    QVERIFY(QFile::exists("report.xml"));
    dbUpdate.company = "Palestra Kelo";
    // The 28 February event is outside "Ultimo giorno", so only the three 1 March rows are
    // expected in the report.
    QVERIFY(addEvent("2026-02-28 19:00:00", "Ieri", "Passato", "INGRESSO", "Yoga", 0));
    QVERIFY(addEvent("2026-03-01 08:01:00", "Anna", "Uno", "INGRESSO", "Yoga", 1));
    QVERIFY(addEvent("2026-03-01 09:02:03", "Bice", "Due", "INGRESSO MANUALE", "Nuoto", 2));
    QVERIFY(addEvent("2026-03-01 10:03:00", "Carla", "Tre", "SCADUTO", "Judo", 3));

    const QString pdf = dir.filePath("storico del giorno.pdf");
    QStringList captions;
    QList<QUrl> opened;
    // Stands in for the save dialog; it records the caption and filter it was asked with and
    // always answers the PDF path.
    ReportEngine::setSaveFileAsker([&](QWidget *, const QString &caption, const QString &filter) {
        captions.append(caption + "|" + filter);
        return pdf;
    });
    ReportEngine::setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    int previews = 0;
    // Instead of showing the preview, this triggers its PDF export action, so the print writes the
    // file without user input.
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
        ++previews;
        QAction *action = toolBarAction(dialog, "actExpToPdf");
        QVERIFY(action);
        action->trigger();
    });

    QueryHistoryDialog history;
    auto *today = history.findChild<QPushButton *>("todayButton");
    QVERIFY(today);
    QCOMPARE(today->text(), QString("Ultimo giorno"));
    today->click();
    // Loading the history finishes later than the click; printing before it ends would print an
    // incomplete history, so the test waits up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(!history.isLoading(), 30000);
    history.findChild<QPushButton *>("printButton")->click();

    QCOMPARE(previews, 1);
    QCOMPARE(captions, QStringList({"Save File|PDF Files (*.pdf)"}));
    QVERIFY(opened.isEmpty()); // a PDF export is not opened
    QVERIFY(history.report);
    // The report is a child of the history window, so it lives as long as the window and not
    // beyond it.
    QCOMPARE(history.report->parent(), &history);
    QCOMPARE(history.report->recordCount, QList<int>({3}));

    const QList<QStringList> pages = pdfLines(pdf);
    QCOMPARE(pages.size(), 1);
    const QStringList lines = pages.first();
    QCOMPARE(lines.value(0), QString("Palestra Kelo"));
    QVERIFY(lines.value(1).startsWith("Storico eventi"));
    QCOMPARE(lines.value(2), QString("Giorno: 01/03/2026"));
    // Because pdfLines simplifies each line, the column headings read with single spaces between
    // them.
    QCOMPARE(lines.value(3), QString("N. Data e ora Nome Cognome Esito Corso"));
    QCOMPARE(lines.value(4), QString("1 08:01:00 01/03/2026 Anna Uno INGRESSO Yoga"));
    QCOMPARE(lines.value(5), QString("2 09:02:03 01/03/2026 Bice Due INGRESSO MANUALE Nuoto"));
    QCOMPARE(lines.value(6), QString("3 10:03:00 01/03/2026 Carla Tre SCADUTO Judo"));
    QCOMPARE(lines.value(7), QString("Totale: 3"));
    QCOMPARE(lines.value(8), QString("Pagina 1 di 1"));
    QCOMPARE(lines.size(), 9);
    // No message box was recorded during the whole print.
    QVERIFY(boxes.boxes.isEmpty());
}

void TestReportRenderHistory::exportsHtmlFromThePreview()
{
    TempWorkDir dir;
    MessageRecorder boxes;
    TestDatabases dbs;
    QVERIFY(dbs.isValid());
    // The ampersand and the angle brackets check that the company name is escaped in the HTML.
    dbUpdate.company = "Bar & Sport <Centro>";
    QVERIFY(addEvent("2026-03-01 08:01:00", "Anna", "D'Uno", "INGRESSO", "Yoga", 0));

    // A name with a blank, "#" and "?" still opens as this very file.
    const QString html = dir.filePath("storico #1 ?.html");
    QList<QUrl> opened;
    ReportEngine::setSaveFileAsker([&](QWidget *, const QString &, const QString &) { return html; });
    ReportEngine::setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) {
        QAction *action = toolBarAction(dialog, "actExpToHtml");
        QVERIFY(action);
        action->trigger();
    });

    QueryHistoryDialog history;
    history.findChild<QPushButton *>("todayButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!history.isLoading(), 30000);
    history.findChild<QPushButton *>("printButton")->click();

    // Unlike the PDF export, the HTML export is opened once, as a local file URL that converts
    // back to exactly the chosen path.
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first().isLocalFile());
    QCOMPARE(opened.first().toLocalFile(), html);
    QFile file(html);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith("<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                            "</HEAD><BODY><div "));
    QVERIFY(text.endsWith("</div>\n</BODY></HTML>"));
    QVERIFY(text.contains(">Bar &amp; Sport &lt;Centro&gt;</div>"));
    QVERIFY(text.contains(">Totale: 1</div>"));
    // The page footer is not written into the HTML export.
    QVERIFY(!text.contains("Pagina"));
    // Either an escaped or a plain apostrophe is accepted.
    QVERIFY(text.contains(">D&#x27;Uno</div>") || text.contains(">D'Uno</div>"));
    // Title (4 labels), the column heads (6), one row (6) and the total.
    QCOMPARE(text.count("<div "), 4 + 6 + 6 + 1);
}

void TestReportRenderHistory::shippedTemplateGivesReadableHtml()
{
    TempWorkDir dir;
    // Creates the working-directory kit, which includes the default report.xml.
    QVERIFY(WorkdirKit(dir.path()).create());
    QVERIFY(QFile::exists("report.xml"));
    ReportEngine report;
    // Answers every field request: "NN" gets 1 and any other field gets "Valore " plus its name.
    // That is how the Cognome field is shown to be present.
    connect(&report, &ReportEngine::setValue, &report, [](const int, const QString name, QVariant &value, const int) {
        value = name == "NN" ? QVariant(1) : QVariant("Valore " + name);
    });
    // Two records give two detail rows, hence the 2 * 6 blocks counted below.
    report.recordCount.append(2);
    QVERIFY(report.loadTemplate(QString("report.xml")));
    report.exportToHtml("storico.html", false);
    QFile file("storico.html");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(html.contains(">Storico eventi</div>"));
    QVERIFY(html.contains(">Valore Cognome</div>"));

    // Every block: its text colour, when it has one, differs from its
    // background, and a border is written only where the template draws one.
    const QRegularExpression block("<div style='([^']*)'>([^<]*)</div>");
    int blocks = 0;
    auto it = block.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        ++blocks;
        const QString style = m.captured(1);
        // The colour must start the style or follow a ';', so that a property that merely ends in
        // "color:" is not taken as the text colour.
        const QString colour = QRegularExpression("(?:^|;)color:(#[0-9a-f]{6});").match(style).captured(1);
        const QString background = QRegularExpression("background:(#[0-9a-f]{6});").match(style).captured(1);
        QVERIFY2(colour != background, qPrintable(style));
        // A block either has no background or a white one.
        QVERIFY2(background.isEmpty() || background == "#ffffff", qPrintable(style));
        QVERIFY2(!style.contains("border-left") && !style.contains("border-right"), qPrintable(style));
        // The rows draw no border at all.
        if (m.captured(2).startsWith("Valore "))
            QVERIFY2(!style.contains("border"), qPrintable(m.captured(2) + ": " + style));
    }
    QCOMPARE(blocks, 4 + 6 + 2 * 6 + 1);
    // Guards specifically against black text on a black background.
    QVERIFY(!html.contains("#000000;background:#000000"));
}

// The exported history opened in a browser engine shows what the PDF shows:
// accented names as written, and every text within its own field, so that
// no row runs into the next one and no column into its neighbour, whatever
// the browser's own default font.
void TestReportRenderHistory::htmlInABrowserReadsAsThePdf()
{
    // Skipped, not failed, when any of the three external tools is missing.
    if (QStandardPaths::findExecutable("wkhtmltoimage").isEmpty()
        || QStandardPaths::findExecutable("wkhtmltopdf").isEmpty()
        || QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("no browser engine (wkhtmltopdf) or pdftotext: run scripts/setup");
    TempWorkDir dir;
    MessageRecorder boxes;
    TestDatabases dbs;
    QVERIFY(dbs.isValid());
    dbUpdate.company = "Palestra Kelo";
    QVERIFY(addEvent("2026-03-01 08:01:00", "Niccolò", "Fà", "INGRESSO", "Yoga", 0));
    // Unknown users with empty name, surname and course; three of them must show in the browser
    // output.
    QVERIFY(addEvent("2026-03-01 08:05:00", "", "", "UTENTE SCONOSCIUTO", "", 1));
    QVERIFY(addEvent("2026-03-01 08:06:00", "", "", "UTENTE SCONOSCIUTO", "", 2));
    // Long names and a long course put pressure on the column widths.
    QVERIFY(addEvent("2026-03-01 09:00:00", "Anna Maria", "Bonaccorsi Aldobrandini Della Gherardesca",
                     "INGRESSO MANUALE", "Sala pesi e cardio", 3));
    QVERIFY(addEvent("2026-03-01 09:30:00", "", "", "UTENTE SCONOSCIUTO", "", 4));

    const QString html = dir.filePath("storico.html");
    ReportEngine::setSaveFileAsker([&](QWidget *, const QString &, const QString &) { return html; });
    ReportEngine::setUrlOpener([](const QUrl &) { return true; });
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *dialog) { toolBarAction(dialog, "actExpToHtml")->trigger(); });
    QueryHistoryDialog history;
    history.findChild<QPushButton *>("todayButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!history.isLoading(), 30000);
    history.findChild<QPushButton *>("printButton")->click();
    QFile file(html);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());

    // Read back as the browser engine lays it out.
    {
        ChildProcess engine;
        engine.setProcessEnvironment(headless());
        // The browser engine lays out the exported HTML as a PDF, which pdfLines then reads like
        // the report's own PDF.
        engine.start("wkhtmltopdf", {"--quiet", "--disable-javascript", html, "browser.pdf"});
        QVERIFY(engine.waitForFinished(60000));
        QCOMPARE(engine.exitCode(), 0);
    }
    const QList<QStringList> pages = pdfLines("browser.pdf");
    QCOMPARE(pages.size(), 1);
    const QString shown = pages.first().join('\n');
    QVERIFY2(shown.contains("Niccolò Fà INGRESSO Yoga"), qPrintable(shown));
    QCOMPARE(shown.count("UTENTE SCONOSCIUTO"), 3);

    // Drawn in two halves like a chessboard, rows against columns: each
    // half's text stays within that half's own fields, so no field's text
    // reaches into a neighbour above, below or beside it.
    QString head, tail;
    QList<HtmlBlock> blocks;
    QVERIFY2(splitHtml(text, head, blocks, tail), qPrintable(text));
    // The distinct block tops in the order they first appear; each one is a row of the layout.
    QList<int> rowTops;
    for (const HtmlBlock &block : blocks) {
        if (!rowTops.contains(block.box.top()))
            rowTops.append(block.box.top());
    }
    QCOMPARE(rowTops.size(), 3 + 1 + 5 + 1); // title lines, heads, rows, total
    for (int half = 0; half < 2; ++half) {
        QString page = head;
        QList<QRect> fields;
        QMap<int, int> columnOfRow;
        for (const HtmlBlock &block : blocks) {
            const int row = rowTops.indexOf(block.box.top());
            // A block's column is its position among the blocks of its row seen so far, in file
            // order.
            const int column = columnOfRow[row]++;
            // Chessboard split: row 0 column 0 goes into half 0, while row 0 column 1 and row 1
            // column 0 go into half 1. Within a half, no two fields are side by side or directly
            // above one another.
            if ((row + column) % 2 != half)
                continue;
            page += block.line + '\n';
            fields.append(block.box.adjusted(-2, -2, 2, 2)); // a thin border lies outside the field
        }
        page += tail;
        const QImage picture = browserPicture(page, QString("half%1").arg(half));
        QVERIFY(!picture.isNull());
        // Converted so that each scan line can be read as QRgb values.
        const QImage image = picture.convertToFormat(QImage::Format_RGB32);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A pixel counts as ink when its darkest channel is below 160; for example, (200,
                // 150, 220) is ink because 150 < 160.
                if (qMin(qRed(line[x]), qMin(qGreen(line[x]), qBlue(line[x]))) >= 160)
                    continue;
                ++inked;
                bool inside = false;
                for (const QRect &box : qAsConst(fields))
                    inside = inside || box.contains(x, y);
                if (!inside) {
                    // The failing picture is saved as outside.png in the work directory for
                    // inspection.
                    picture.save(dir.filePath("outside.png"));
                    QFAIL(qPrintable(QString("ink outside its field at %1,%2 in half %3").arg(x).arg(y).arg(half)));
                }
            }
        }
        // Each half must draw something; a blank image would otherwise pass the field check
        // trivially.
        QVERIFY(inked > 0);
    }
    QVERIFY(boxes.boxes.isEmpty());
}

// The window keeps the report of its last print only: each "Stampa" lets
// the previous report go (with the values it collected, some megabytes for
// a long history), and one asked from inside a print's preview, while that
// report is in use, opens nothing.
void TestReportRenderHistory::aPrintLetsThePreviousReportGo_data()
{
    // Each row sets the number of print clicks, whether a click comes from inside the first
    // preview, and how many previews must then open.
    QTest::addColumn<int>("prints");
    QTest::addColumn<bool>("askedInsideThePreview");
    QTest::addColumn<int>("previews");
    QTest::newRow("three prints") << 3 << false << 3;
    // The inner click happens while the first report's preview is running, so it opens no second
    // preview.
    QTest::newRow("a print asked inside the preview") << 1 << true << 1;
}

void TestReportRenderHistory::aPrintLetsThePreviousReportGo()
{
    QFETCH(int, prints);
    QFETCH(bool, askedInsideThePreview);
    QFETCH(int, previews);
    TempWorkDir dir;
    MessageRecorder boxes;
    TestDatabases dbs;
    QVERIFY(dbs.isValid());
    QVERIFY(addEvent("2026-03-01 08:01:00", "Anna", "Uno", "INGRESSO", "Yoga", 0));
    QVERIFY(addEvent("2026-03-01 09:02:03", "Bice", "Due", "INGRESSO", "Nuoto", 1));

    QueryHistoryDialog history;
    auto *printButton = history.findChild<QPushButton *>("printButton");
    QVERIFY(printButton);
    int shown = 0;
    // Replaces the preview; when asked, it clicks Print again from inside the first preview.
    ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *) {
        ++shown;
        if (askedInsideThePreview && shown == 1)
            printButton->click();
    });
    history.findChild<QPushButton *>("todayButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!history.isLoading(), 30000);

    // A QPointer becomes null when its report is deleted, which is how the test tells that earlier
    // reports were released.
    QList<QPointer<ReportEngine>> made;
    for (int i = 0; i < prints; ++i) {
        printButton->click();
        made.append(history.report);
        // After every click, the window holds exactly one report.
        QCOMPARE(history.findChildren<ReportEngine *>().size(), 1);
    }
    QCOMPARE(shown, previews);
    QVERIFY(made.last());
    QCOMPARE(history.findChildren<ReportEngine *>(), QList<ReportEngine *>({made.last().data()}));
    // Every report except the last one must already be deleted.
    for (int i = 0; i + 1 < made.size(); ++i)
        QVERIFY2(!made.at(i), qPrintable(QString("the report of print %1 is still there").arg(i + 1)));
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(TestReportRenderHistory)
#include "tst_reportrenderhistory.moc"
