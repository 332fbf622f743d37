#ifndef REPORTENGINE_H
#define REPORTENGINE_H

#include "reportcommon.h"
#include "scriptrunner.h"

#include <QDomDocument>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPainter>
#include <QPen>
#include <QFont>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class Chart;
class QAction;
class QImage;
class QPixmap;
class QPrintPreviewDialog;
class QPrintPreviewWidget;
class QPrinter;
class QRect;
class QScriptContext;
class QScriptEngine;
class QScriptValue;
class QUrl;
class QWidget;
class RptBandObject;
class RptFieldObject;
class RptPageObject;
class RptSql;

// Script functions that report expressions can call: "Sum" (mode 0 sum,
// 1 average, 2 count over the collected values of a reference), "Frac" (the
// first two decimals of a value) and "NumberToWords" (language, value).
QScriptValue sumFunction(QScriptContext *context, QScriptEngine *engine);
QScriptValue fracFunction(QScriptContext *context, QScriptEngine *engine);
QScriptValue funcText(QScriptContext *context, QScriptEngine *engine);

// Turns a data value into a piece of script that stands for that value and
// nothing else. quote is the quotation mark the value lands inside ('\'' or
// '"'), or a null character when it lands in bare script: then numbers go in
// as they are and any other value as a quoted, escaped string literal.
QString scriptLiteral(const QString &value, QChar quote = QChar());

// The report object: loads an XML report template, answers the application
// through its signals while the report is laid out, and prints it, previews
// it or exports it to PDF or HTML.
class ReportEngine : public QObject
{
    Q_OBJECT
public:
    explicit ReportEngine(QObject *parent = nullptr);
    ~ReportEngine() override;

    // Number of data records of each template page (index = page index).
    QList<int> recordCount;
    // The data values read while collecting, for sums and groups, and the
    // records of the data group being printed (empty: no group in force).
    // Each report object has its own; loading a template empties both.
    QList<AggregateValue> aggregateValues;
    QList<int> groupRecNos;
    // The template pages, owned.
    QList<RptPageObject *> pageList;

    // False, with nothing changed, when asked while this report is being
    // laid out or loaded (by a handler of its signals): a template is never
    // replaced under the rendering or the load that reads it.
    bool loadTemplate(const QString &fileName);
    bool loadTemplate(const QDomDocument &doc);
    void setBackgroundImage(QPixmap &image);
    void setSqlQuery(const QString &sql);

    void printReport(bool fitToWidth, bool direct, const QString &printerName);
    // False, with exportFailed called, when the file could not be written
    // whole; an earlier file of that name is then left as it was.
    bool exportToPdf(const QString &fileName, bool open);
    bool exportToHtml(const QString &fileName, bool open);
    QString fieldHtmlStyle(RptFieldObject *field) const;

    // Turns a report text into output. Display mode (both flags false) gives
    // the text to draw; condition mode (asExpression) gives a script
    // expression with every data value as a safe literal; collect mode
    // (collectAggregates) also records every data value read. The text to
    // draw is bounded: beyond 10,000 characters it is cut, with "[...]"
    // where it was cut.
    QString evaluateText(RptBandObject *band, const QString &text, bool asExpression, bool collectAggregates,
                         const QString &format);
    static QString formatNumber(const QString &value, const QString &format);
    QString callerValue(const QString &reference);
    static QStringList splitByBrackets(const QString &text);

    QVariant highlightValue(RptFieldObject *field, HighlightAttribute attribute);
    bool isFieldPrinted(RptFieldObject *field);
    QPen getPen(RptFieldObject *field);
    void setFieldFont(RptFieldObject *field);
    QDomNode getBandElement(int type, const QDomElement &page) const;

    // Reads the page's "DataSource" element and, for an SQL source, opens it
    // and appends its record count to recordCount.
    void openDataSource(int pageIndex);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Seams so that no dialog or desktop call ever waits for a person in a
    // test: the save-file question, the opening of an exported file and the
    // modal run of the preview dialog. An empty function restores the real one.
    using SaveFileAsker = std::function<QString(QWidget *parent, const QString &caption, const QString &filter)>;
    using UrlOpener = std::function<bool(const QUrl &url)>;
    using PreviewRunner = std::function<void(QPrintPreviewDialog *dialog)>;
    static void setSaveFileAsker(SaveFileAsker asker);
    static void setUrlOpener(UrlOpener opener);
    static void setPreviewRunner(PreviewRunner runner);
    // Tells the operator of an export that could not be written, with the
    // reason; without one the failure is only traced.
    std::function<void(const QString &text)> exportFailed;

signals:
    void setValue(const int recNo, const QString paramName, QVariant &paramValue, const int reportPage);
    void setField(RptFieldObject &fieldObject);
    void setValueImage(const int recNo, const QString paramName, QImage &paramValue, const int reportPage);
    void setValueDiagram(Chart &chart);

public slots:
    void printPreview(QPrinter *printer);
    void exportTo();

protected:
    static QString writeWhole(const QString &fileName, const QByteArray &data);
    // Why an export asked during another rendering is refused.
    static QString renderingBusyText();
    void reportExportFailure(const QString &fileName, const QString &why);

    QPixmap *m_backgroundImage = nullptr;
    QPainter painter;
    int m_recNo = 0;
    int m_lineNo = 0;
    int m_pageIndex = 0;
    float koefRes_h = 1;
    float koefRes_w = 1;
    int pageHeight = 0;
    int pageWidth = 0;
    int marginsLeft = 0;
    int marginsRight = 0;
    int marginsTop = 0;
    int marginsBottom = 0;
    int curPage = 0;
    int totalPage = 0;
    int m_orientation = 0;
    QPrintPreviewWidget *m_previewWidget = nullptr;
    QList<QAction *> m_previewActions;
    QDomDocument xmlDoc;
    int fromPage = 0;
    int toPage = 0;
    QStringList listOfGroup;
    RptSql *m_sqlSource = nullptr;
    QString m_sqlQuery;
    QString m_HTML;
    int m_printMode = 0; // 0 printer or preview, 1 PDF, 2 HTML
    // Where the next template page begins in an HTML export.
    int m_htmlTop = 0;

    // Lays the template out on the printer: a counting pass, then the
    // drawing pass. False, with nothing laid out, when asked during another
    // rendering or this report's template load: one rendering never starts
    // inside another, nor inside a load.
    bool renderReport(QPrinter *printer);
    void renderTemplatePage(QPrinter *printer, bool draw, int pageIndex);
    void setPageSettings(QPrinter *printer, int pageIndex);
    void drawBackground(QPainter *target);
    // Whether a page is painted: draw, unless the page lies outside the
    // printer's page range.
    bool pageInRange(bool draw, int pageNo) const;
    // Ends the output page and starts the next one with its headers.
    void beginNewPage(QPrinter *printer, int &y, bool draw, bool withReportTitle);

    // Band placements; y is the running position from the top margin.
    void placeReportTitle(int &y, bool draw);
    void placePageHeader(int &y, bool draw);
    void placePageFooter(bool draw);
    void placeMasterHeader(int &y, bool draw);
    void placeMasterFooter(QPrinter *printer, int &y, bool draw);
    void placeReportSummary(QPrinter *printer, int &y, bool draw);
    void placeMasterData(QPrinter *printer, int &y, bool draw, int pageIndex);
    void placeDataGroups(QPrinter *printer, int &y, bool draw, int pageIndex);
    // Measures the band's fields and, when draw, paints them at top.
    void drawBand(RptBandObject *target, int top, bool draw);
    // Records the data values of the band's labels without painting.
    void collectBandValues(RptBandObject *target);

    // Measures (draw false) or paints one field of any type but line.
    void drawField(RptFieldObject *field, int bandTop, bool draw);
    void drawLine(RptFieldObject *field, int bandTop);
    // Asks the application for a picture through setValueImage.
    QImage requestImage(QString name);

private:
    // A data value handed to a script as a variable of its scope.
    using ScriptBindings = ScriptRunner::Bindings;

    // evaluateText; in condition mode with bindings, every data value is
    // bound as a variable instead of being written as a literal.
    QString buildText(RptBandObject *band, const QString &text, bool asExpression, bool collectAggregates,
                      const QString &format, ScriptBindings *bindings);
    // Appends a data value to a script at its end, in the form that keeps it
    // a value wherever it lands (code, string literal, comment or regular
    // expression); the following template text tells whether the value is
    // the whole of a quoted literal.
    void spliceValue(QString &script, const QString &value, ScriptBindings *bindings, const QString &following,
                     bool &dropNextQuote);
    // Evaluates a script with its bound values under the time limit; a
    // script stopped by the limit gives an error text and is not run again
    // until the next template load.
    ScriptRunner::Outcome runScript(const QString &script, const ScriptBindings &bindings,
                                    ScriptRunner::Scope scope, ScriptRunner::Result result, int showInGroup = 0);
    QSet<QString> m_stoppedScripts;
    // The outcomes of the scripts already run for the record under way, in
    // this pass of the rendering and this data group, by script and values.
    struct ScriptMemo
    {
        bool drawing = false;
        int page = -1;
        int recNo = -1;
        int groupSize = 0;
        int groupFirst = -1;
        QHash<QString, ScriptRunner::Outcome> outcomes;
    };
    ScriptMemo m_scriptMemo;
    // The rendering under way is in its drawing pass.
    bool m_drawingPass = false;
    // The output page whose page band (header, footer, master header) is
    // being drawn, 0 elsewhere: such a band is drawn once a page, and two
    // pages may begin at the same record.
    int m_pageBandPage = 0;
    std::unique_ptr<ScriptRunner> m_scripts;
    // This report is being laid out.
    bool m_rendering = false;
    // This report is loading a template (whose charts may run scripts).
    bool m_loading = false;
    // Which references of which records and pages aggregateValues holds.
    bool isCollected(const QString &name, int recNo, int page);
    void forgetCollected();
    struct CollectedKey
    {
        QString name;
        int recNo;
        int page;
        bool operator==(const CollectedKey &other) const
        {
            return recNo == other.recNo && page == other.page && name == other.name;
        }
    };
    friend uint qHash(const CollectedKey &key, uint seed = 0)
    {
        return qHash(key.name, seed) ^ uint(key.recNo * 31 + key.page);
    }
    QHash<CollectedKey, int> m_collectedIndex;
    int m_collectedSize = 0;
    // A template text cut into its literal stretches, data references and
    // expressions, once per text (and per way of reading it).
    QStringList textParts(const QString &text, bool asExpression);
    QHash<QString, QStringList> m_textParts[2];
    // The font setFieldFont last gave the painter, and the painter's font
    // it became: the same font again leaves the painter as it is.
    QFont m_fieldFont;
    QFont m_paintedFont;
    bool m_fieldFontSet = false;

    void parseTemplate();
    void clearPages();
    void clearDataSources();
    QWidget *parentWidget() const;
    QString evaluateExpression(RptBandObject *band, const QString &part);
    RptBandObject *band(BandType type) const;
    int usableHeight() const;
    bool painting(bool draw) const;
    void startOutputPage(QPrinter *printer, int &y, bool draw);
    void paintLabel(RptFieldObject *field, const QRect &box, bool draw);
    void paintRichText(RptFieldObject *field, const QRect &box, bool draw);
    void paintDiagram(RptFieldObject *field, const QRect &box);
    static bool openUrl(const QUrl &url);
    // The export of the preview's action with that object name: asks for
    // the file and writes it.
    void exportAs(const QString &actionName);

    // The data source made for each template page in the counting pass.
    QMap<int, RptSql *> m_pageSources;
};

#endif // REPORTENGINE_H
