// Printing a long passage history through the history window: an events
// database of 10,000 passages, the window showing all of them, and the
// operator's path from "Stampa" to the preview's "Save as PDF" (the preview
// is not shown: its one action is triggered) with the default "report.xml"
// of the working-directory kit. The window answers the report's requests
// for values as it does for the operator. In the same run a plain QPainter
// loop draws the same texts and rules at the same positions on the same
// number of pages into another PDF file, from strings made beforehand. Both
// run in turn over several rounds; the ratio of each round is printed as
// the median, then min-max.
//
//   bench_reportprint [ROWS] [TEMPLATE] [ROUNDS]
#include "benchdatabases.h"
#include "benchfigures.h"
#include "base/appclock.h"
#include "passages/customsqlmodel.h"
#include "passages/queryhistorydialog.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "ui/messagebox.h"
#include "ui_queryhistorydialog.h"
#include "reportcommon.h"
#include "reportengine.h"
#include "rptbandobject.h"
#include "rptfieldobject.h"
#include "rptpageobject.h"
#include "workdirkit.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QEventLoop>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

using bench::figures;

namespace {

const char *const QueryLabel = "Mese: marzo 2026";
const char *const Company = "Palestra Centrale";

// The history's answers, as the passage history window gives them.
class History : public QObject
{
    Q_OBJECT
public:
    // Each row is 97 seconds after the one before. The name changes every row over eight names,
    // the surname every third row over seven, the outcome every seventh row over four, and the
    // course every fifth row over five. For example, i = 10 gives names[2] "Giulia", surnames[3]
    // "Esposito", outcomes[1] "INGRESSO MANUALE" and courses[2] "Yoga".
    explicit History(int rows)
    {
        const QStringList names = {"Anna", "Marco", "Giulia", "Luca", "Sara", "Paolo", "Elena", "Davide"};
        const QStringList surnames = {"Rossi", "Bianchi", "Ferrari", "Esposito", "Romano", "Colombo", "Ricci"};
        const QStringList outcomes = {"INGRESSO", "INGRESSO MANUALE", "SCADUTO", "FUORI ORARIO"};
        const QStringList courses = {"Sala pesi", "Nuoto", "Yoga", "Pilates", "Judo"};
        const QDateTime start(QDate(2026, 3, 2), QTime(7, 0));
        for (int i = 0; i < rows; ++i) {
            Row row;
            // The same instant is kept in two formats: the first is what store() writes to the
            // events database, the second is what value() answers for "Data_ora".
            row.stored = start.addSecs(i * 97).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            row.dataOra = start.addSecs(i * 97).toString(QStringLiteral("hh:mm:ss dd/MM/yyyy"));
            row.nome = names.at(i % names.size());
            row.cognome = surnames.at((i / 3) % surnames.size());
            row.esito = outcomes.at((i / 7) % outcomes.size());
            row.corso = courses.at((i / 5) % courses.size());
            table.append(row);
        }
    }

    // The report-wide names ("Company", "date", "QueryType") are answered before the range check,
    // so header and footer bands get them whatever recNo they pass. An out-of-range record or an
    // unknown name gives an invalid QVariant.
    QVariant value(int recNo, const QString &name) const
    {
        if (name == QLatin1String("Company"))
            return QString::fromLatin1(Company);
        if (name == QLatin1String("date"))
            return AppClock::today().toString(QStringLiteral("dd/MM/yyyy"));
        if (name == QLatin1String("QueryType"))
            return QString::fromLatin1(QueryLabel);
        if (recNo < 0 || recNo >= table.size())
            return QVariant();
        const Row &row = table.at(recNo);
        // The row number is 1-based: record 0 answers 1.
        if (name == QLatin1String("NN"))
            return recNo + 1;
        if (name == QLatin1String("Data_ora"))
            return row.dataOra;
        if (name == QLatin1String("Nome"))
            return row.nome;
        if (name == QLatin1String("Cognome"))
            return row.cognome;
        if (name == QLatin1String("esito"))
            return row.esito;
        if (name == QLatin1String("Corso"))
            return row.corso;
        return QVariant();
    }

public slots:
    void setValue(const int recNo, const QString paramName, QVariant &paramValue, const int)
    {
        const QVariant answer = value(recNo, paramName);
        if (answer.isValid())
            paramValue = answer;
    }

    // The same passages as rows of the events database.
    bool store() const
    {
        // All rows go in under one transaction, so the whole history is committed once rather than
        // once per insert.
        if (!eventsDb.open())
            return false;
        eventsDb.transaction();
        QSqlQuery insert(eventsDb);
        insert.prepare(QStringLiteral("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo,"
                                      " Corso) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < table.size(); ++i) {
            const Row &row = table.at(i);
            // id and rfid cycle over 50 values, so the passages belong to 50 recurring people. For
            // example, i = 51 gives id 1 and rfid 100001, the same as i = 1. progressivo stays
            // unique.
            insert.addBindValue(i % 50);
            insert.addBindValue(row.stored);
            insert.addBindValue(100000 + i % 50);
            insert.addBindValue(row.esito);
            insert.addBindValue(row.nome);
            insert.addBindValue(row.cognome);
            insert.addBindValue(i);
            insert.addBindValue(row.corso);
            if (!insert.exec()) {
                std::fprintf(stderr, "insert failed: %s\n", qPrintable(insert.lastError().text()));
                return false;
            }
        }
        insert.finish();
        eventsDb.commit();
        eventsDb.close();
        return true;
    }

private:
    struct Row
    {
        QString stored, dataOra, nome, cognome, esito, corso;
    };
    QList<Row> table;
};

// Here it only loads the template, so that its first page's bands can be handed to PlainPrinter.
class Engine : public ReportEngine
{
public:
    using ReportEngine::ReportEngine;
    int pages() const { return totalPage; }
};

// The plain loop: the template's bands stacked by hand, one drawText per
// label and one line per visible border, no evaluation and no second pass.
class PlainPrinter
{
public:
    // It keeps a reference to history and a pointer into the Engine's page list, so both must
    // outlive the printer.
    PlainPrinter(const RptPageObject *page, const History &history, int rows)
        : page(page)
        , history(history)
        , rows(rows)
    {
    }

    // The template's sizes are divided by 4 for millimetres. kh and kw are paint-rect pixels per
    // template unit; for example, a usable height of 1000 units on a 4000-pixel paint rect gives
    // kh = 4. It runs two passes: the first, with no painter, only counts pages, so that the
    // second can already print the total in every footer. It returns the page count.
    int print(const QString &fileName)
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fileName);
        printer.setPageSize(QPageSize(QSizeF(page->pageWidth / 4, page->pageHeight / 4), QPageSize::Millimeter));
        printer.setPageMargins(QMarginsF(page->marginsLeft / 4 + 0.01, page->marginsTop / 4 + 0.01,
                                         page->marginsRight / 4 + 0.01, page->marginsBottom / 4 + 0.01),
                               QPageLayout::Millimeter);
        const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
        // usable is in template units, between the top and bottom margins; layout() compares y
        // against it.
        usable = page->pageHeight - page->marginsTop - page->marginsBottom;
        kh = float(area.height()) / usable;
        kw = float(area.width()) / (page->pageWidth - page->marginsLeft - page->marginsRight);

        // Count the pages first, as the footer names their total.
        totalPages = layout(nullptr, nullptr);
        QPainter painter(&printer);
        layout(&printer, &painter);
        return totalPages;
    }

private:
    // With a null painter only y and pageNo move. Both passes take the same branches, so the
    // counting pass gives the page total the drawing pass reaches. The pages are numbered from 1,
    // so the last pageNo is the page count.
    int layout(QPrinter *printer, QPainter *painter)
    {
        const RptBandObject *title = page->getBand(ReportTitle);
        const RptBandObject *header = page->getBand(PageHeader);
        const RptBandObject *masterHeader = page->getBand(MasterHeader);
        const RptBandObject *data = page->getBand(MasterData);
        const RptBandObject *footer = page->getBand(PageFooter);
        const RptBandObject *summary = page->getBand(ReportSummary);
        const int footerHeight = footer ? footer->height : 0;
        int pageNo = 1;
        int y = 0;
        // This draws a band at the current y, then moves y down by its height. A band missing from
        // the template is skipped.
        const auto place = [&](const RptBandObject *band, int recNo) {
            if (!band)
                return;
            if (painter)
                drawBand(painter, band, y, recNo, pageNo);
            y += band->height;
        };
        // Each new page starts with the page header at the top. The footer is drawn at a fixed
        // place at the bottom, usable minus its height, and does not move y. printer is only used
        // when painter is set; the two are passed together.
        const auto newPage = [&]() {
            if (painter)
                printer->newPage();
            ++pageNo;
            y = 0;
            place(header, 0);
            if (footer && painter)
                drawBand(painter, footer, usable - footer->height, 0, pageNo);
        };

        // The first page gets the title, page header and master header in that order, and then its
        // footer.
        place(title, 0);
        place(header, 0);
        place(masterHeader, 0);
        if (footer && painter)
            drawBand(painter, footer, usable - footer->height, 0, pageNo);
        for (int i = 0; data && i < rows; ++i) {
            // A row that would run into the footer's space opens a new page. For example, with
            // usable 1000, footer 50, y 930 and a data height of 30, 960 > 950 breaks the page.
            // The master header is repeated under the page header.
            if (y + data->height > usable - footerHeight) {
                newPage();
                place(masterHeader, 0);
            }
            place(data, i);
        }
        // The summary moves to a new page only when it does not fit after the last row.
        if (summary && y + summary->height > usable - footerHeight)
            newPage();
        place(summary, 0);
        return pageNo;
    }

    // The page number, the total pages and any <Count([...])> are replaced first; Count always
    // gives rows, whatever its argument. Then each [name] becomes history's value for recNo, and
    // an unknown name becomes empty. For example, "[Nome] [Cognome]" on record 0 reads "Anna
    // Rossi".
    QString text(const QString &value, int recNo, int pageNo) const
    {
        QString result = value;
        result.replace(QLatin1String("<Page>"), QString::number(pageNo));
        result.replace(QLatin1String("<TotalPages>"), QString::number(totalPages));
        // Count has to be replaced before the bracket pass. Otherwise its inner [..] would be
        // substituted first and the Count pattern would no longer match.
        static const QRegularExpression count(QStringLiteral("<Count\\(\\[[^\\]]*\\]\\)>"));
        result.replace(count, QString::number(rows));
        static const QRegularExpression reference(QStringLiteral("\\[([^\\]]*)\\]"));
        QRegularExpressionMatch match;
        while ((match = reference.match(result)).hasMatch())
            result.replace(match.capturedStart(), match.capturedLength(),
                           history.value(recNo, match.captured(1)).toString());
        return result;
    }

    // Only Text fields are drawn. Template coordinates are scaled by kw and kh, with top as the
    // band's top in template units. A border whose colour is fully transparent is not drawn. The
    // text is inset 10 pixels from the left and drawn 15 pixels narrower, without clipping.
    void drawBand(QPainter *painter, const RptBandObject *band, int top, int recNo, int pageNo) const
    {
        for (const RptFieldObject *field : band->fieldList) {
            if (field->fieldType != Text)
                continue;
            const int left = int(kw * field->rect.left());
            const int width = int(kw * (field->rect.width() - 1));
            const int y = int(kh * (top + field->rect.top()));
            const int height = int(kh * field->rect.height());
            const auto border = [&](const QColor &color, int x1, int y1, int x2, int y2) {
                if (color.alpha() == 0)
                    return;
                painter->setPen(QPen(color, field->borderWidth * 5));
                painter->drawLine(x1, y1, x2, y2);
            };
            border(field->borderTop, left, y, left + width, y);
            border(field->borderBottom, left, y + height, left + width, y + height);
            border(field->borderLeft, left, y, left, y + height);
            border(field->borderRight, left + width, y, left + width, y + height);
            int flags = int(field->aligment) | Qt::TextDontClip;
            if (field->textWrap == 1)
                flags |= Qt::TextWordWrap;
            painter->setFont(field->font);
            painter->setPen(field->fontColor);
            painter->drawText(QRect(left + 10, y, width - 15, height), flags, text(field->value, recNo, pageNo));
        }
    }

    const RptPageObject *page;
    const History &history;
    int rows;
    // These start at 1 until print() sets them; layout() and drawBand() are only reached from
    // print().
    int usable = 1;
    int totalPages = 1;
    float kh = 1;
    float kw = 1;
};

// Pages of a PDF file written by Qt: its page objects.
int pdfPages(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = file.readAll();
    const QByteArray mark("/Type /Page");
    int pages = 0;
    // "/Type /Pages" marks the page tree, not a page, so a match followed by 's' is not counted. A
    // mark that ends exactly at the end of the data is not counted either. A file that cannot be
    // opened gives 0.
    for (int at = data.indexOf(mark); at >= 0; at = data.indexOf(mark, at + mark.size())) {
        if (at + mark.size() < data.size() && data.at(at + mark.size()) != 's')
            ++pages;
    }
    return pages;
}

} // namespace

int main(int argc, char *argv[])
{
    // It runs headless unless a platform is chosen in the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QTextStream out(stdout);

    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    // The template path is made absolute here, because the working directory changes to the
    // temporary one below and a relative path would no longer resolve.
    const QString givenTemplate = argc > 2 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath() : QString();

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "no working directory\n";
        return 1;
    }
    WorkdirKit kit(dir.path());
    if (!kit.create()) {
        out << "working directory: " << kit.errorText() << "\n";
        return 1;
    }
    // the window prints the template of its working directory
    const QString templateFile = QStringLiteral("report.xml");
    // The old file is removed first because QFile::copy does not overwrite an existing file.
    if (!givenTemplate.isEmpty() && (!QFile::remove(templateFile) || !QFile::copy(givenTemplate, templateFile))) {
        out << "template " << givenTemplate << " not copied\n";
        return 1;
    }
    if (!QFile::exists(templateFile)) {
        out << "no report template " << templateFile << "\n";
        return 1;
    }

    // The history is written to the events database that the window reads, and PlainPrinter reads
    // the same History in memory, so both sides print the same passages.
    History history(rows);
    bench::openDatabases(dir);
    if (!history.store()) {
        out << "events not stored\n";
        return 1;
    }
    // This is the same name that History answers for "Company", so the two PDFs carry the same
    // texts.
    dbUpdate.company = QString::fromLatin1(Company);
    MessageBox::setHandler([&out](const MessageBox::Request &r) {
        out << "message: " << r.text << "\n";
        return QMessageBox::Ok;
    });
    // The operator's choices in the preview: "Save as PDF", to this file.
    const QString engineFile = dir.filePath(QStringLiteral("engine.pdf"));
    // The preview is never shown. Its PDF export action is triggered, and the file prompt always
    // answers engineFile.
    ReportEngine::setSaveFileAsker([engineFile](QWidget *, const QString &, const QString &) { return engineFile; });
    ReportEngine::setPreviewRunner([](QPrintPreviewDialog *preview) {
        for (QToolBar *bar : preview->findChildren<QToolBar *>()) {
            for (QAction *action : bar->actions()) {
                if (action->objectName() == QLatin1String("actExpToPdf"))
                    action->trigger();
            }
        }
    });

    // The window may still be loading its query when it is built. In that case the loop waits for
    // resultShown, so the row count below is final.
    QueryHistoryDialog window(nullptr);
    if (window.isLoading()) {
        QEventLoop loop;
        QObject::connect(&window, &QueryHistoryDialog::resultShown, &loop, &QEventLoop::quit);
        loop.exec();
    }
    window.queryLabel = QString::fromLatin1(QueryLabel);
    // The comparison only holds if the window shows every stored passage.
    if (window.model->rowCount() != rows) {
        out << "the window shows " << window.model->rowCount() << " rows\n";
        return 1;
    }
    Engine layout;
    if (!layout.loadTemplate(templateFile) || layout.pageList.isEmpty()) {
        out << "report template not loaded\n";
        return 1;
    }

    // Both sides in turn, round after round, so that a busy machine
    // disturbs each ratio alike; the first round only warms up.
    const int runs = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 8;
    QList<double> engineMs, plainMs, ratios;
    int enginePages = 0;
    int plainPages = 0;
    QElapsedTimer timer;
    // There are runs + 1 rounds, and round 0 is dropped as warm-up. The engine's file is removed
    // before each click, so pdfPages counts only this round's output, or 0 if none was written.
    for (int run = 0; run < runs + 1; ++run) {
        QFile::remove(engineFile);
        timer.start();
        window.ui->printButton->click();
        const double ms = timer.nsecsElapsed() / 1e6;
        enginePages = pdfPages(engineFile);

        PlainPrinter plain(layout.pageList.first(), history, rows);
        timer.restart();
        plainPages = plain.print(QStringLiteral("plain.pdf"));
        const double plainRun = timer.nsecsElapsed() / 1e6;
        if (run == 0)
            continue;
        engineMs << ms;
        plainMs << plainRun;
        // The divisor is floored at 0.001 ms, so a plain run that measured zero cannot divide by
        // zero.
        ratios << ms / qMax(0.001, plainRun);
    }

    out << "rows: " << rows << ", median (min-max) over " << runs << " interleaved rounds\n";
    out << "pages: engine " << enginePages << ", plain loop " << plainPages << "\n";
    out << "history window, Stampa to PDF (report.xml, two passes): " << figures(engineMs, 0) << " ms, "
        << QFileInfo(engineFile).size() << " bytes\n";
    out << "plain QPainter loop: " << figures(plainMs, 0) << " ms, " << QFileInfo(QStringLiteral("plain.pdf")).size()
        << " bytes\n";
    out << "ratio window / plain: " << figures(ratios) << "\n";
    // Both counts come from the last round only.
    if (enginePages != plainPages)
        out << "warning: the page counts differ\n";
    return 0;
}

#include "reportprint.moc"
