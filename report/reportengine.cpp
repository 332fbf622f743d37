#include "reportengine.h"

#include "rptbandobject.h"
#include "rptfieldobject.h"
#include "rptpageobject.h"

#include "numbertowords.h"
#include "rptsql.h"

#include <QAction>
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QTextStream>
#include <QTime>
#include <QToolBar>
#include <QUrl>
#include <QtMath>

#include <memory>

static void initReportResources()
{
    Q_INIT_RESOURCE(report);
}

namespace {

ReportEngine::SaveFileAsker saveFileAsker;
ReportEngine::UrlOpener urlOpener;
ReportEngine::PreviewRunner previewRunner;

// The quotation mark a script text ends inside, or a null character when it
// ends in bare script. Escaped characters inside strings are skipped.
QChar openQuote(const QString &script)
{
    QChar quote;
    for (int i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (quote.isNull()) {
            if (c == '\'' || c == '"')
                quote = c;
        } else if (c == '\\') {
            ++i;
        } else if (c == quote) {
            quote = QChar();
        }
    }
    return quote;
}

// A decimal number written the way a script reads it as the same number:
// no leading zeros (which a script could read as octal), no signs other than
// a leading minus, no hexadecimal, no "inf" or "nan".
bool isPlainNumber(const QString &value)
{
    static const QRegularExpression number(
        QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
    return number.match(value).hasMatch();
}

// The template's own text of an expression made ready for the script engine:
// aggregate names get their mode, a reference left in place becomes the
// quoted name that Sum receives, and the angle brackets go.
QString rewriteExpressionText(QString text)
{
    text.replace(QStringLiteral("Sum("), QStringLiteral("Sum(0,"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("Avg("), QStringLiteral("Sum(1,"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("Count("), QStringLiteral("Sum(2,"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("["), QStringLiteral("'["));
    text.replace(QStringLiteral("]"), QStringLiteral("]'"));
    text.remove('<');
    text.remove('>');
    return text;
}

const char *const highlightKeys[] = {"bold", "italic", "underline", "strikeout", "fontColor", "backgroundColor"};

} // namespace

QString scriptLiteral(const QString &value, QChar quote)
{
    if (quote.isNull()) {
        if (isPlainNumber(value))
            return value.startsWith('-') ? QLatin1Char('(') + value + QLatin1Char(')') : value;
        return QLatin1Char('\'') + scriptLiteral(value, QLatin1Char('\'')) + QLatin1Char('\'');
    }
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\'': out += QLatin1String("\\'"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Script functions

QScriptValue sumFunction(QScriptContext *context, QScriptEngine *engine)
{
    Q_UNUSED(engine)
    const int mode = context->argument(0).toInt32();
    const QString name = context->argument(1).toString();
    const bool inGroup = !groupRecNos.isEmpty() && context->thisObject().property(QStringLiteral("showInGroup")).toBool();

    double sum = 0;
    int count = 0;
    for (int i = 0; i < aggregateValues.size(); ++i) {
        const AggregateValue entry = aggregateValues.at(i);
        if (entry.paramName != name)
            continue;
        const QString text = entry.paramValue.toString();
        if (inGroup) {
            for (int j = 0; j < groupRecNos.size(); ++j) {
                if (groupRecNos.at(j) == entry.recNo) {
                    sum += text.toDouble();
                    ++count;
                }
            }
        } else if (!text.isEmpty()) {
            sum += text.toDouble();
            ++count;
        }
    }

    switch (mode) {
    case 0: return QScriptValue(sum);
    case 1: return QScriptValue(count == 0 ? 0.0 : sum / count);
    case 2: return QScriptValue(count);
    default: return QScriptValue(0);
    }
}

QScriptValue fracFunction(QScriptContext *context, QScriptEngine *engine)
{
    Q_UNUSED(engine)
    const double x = context->argument(0).toString().toDouble();
    if (!qIsFinite(x))
        return QScriptValue(0);
    return QScriptValue(int((x - std::floor(x)) * 100));
}

QScriptValue funcText(QScriptContext *context, QScriptEngine *engine)
{
    Q_UNUSED(engine)
    const QString language = context->argument(0).toString();
    const double value = context->argument(1).toString().toDouble();
    qDebug() << value;
    if (language != QLatin1String("ENG"))
        return QScriptValue(QString());
    return QScriptValue(numberToWordsByLanguage(value, language));
}

// ---------------------------------------------------------------------------
// Construction and template

ReportEngine::ReportEngine(QObject *parent)
    : QObject(parent)
    , xmlDoc(QStringLiteral("Reports"))
{
    initReportResources();
}

ReportEngine::~ReportEngine()
{
    clearPages();
    clearDataSources();
}

void ReportEngine::clearPages()
{
    qDeleteAll(pageList);
    pageList.clear();
}

void ReportEngine::clearDataSources()
{
    qDeleteAll(m_pageSources);
    m_pageSources.clear();
    m_sqlSource = nullptr;
}

bool ReportEngine::loadTemplate(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    aggregateValues.clear();
    groupRecNos.clear();
    QDomDocument doc(QStringLiteral("Reports"));
    const bool wellFormed = doc.setContent(&file, false);
    file.close();
    if (!wellFormed)
        return false;
    xmlDoc = doc;
    parseTemplate();
    return true;
}

bool ReportEngine::loadTemplate(const QDomDocument &doc)
{
    xmlDoc = doc;
    aggregateValues.clear();
    groupRecNos.clear();
    parseTemplate();
    return true;
}

void ReportEngine::parseTemplate()
{
    clearPages();
    clearDataSources();
    const QDomElement root = xmlDoc.documentElement();
    for (QDomNode n = root.firstChild(); !n.isNull(); n = n.nextSibling()) {
        auto *page = new RptPageObject;
        page->setProperty(this, n.toElement());
        pageList.append(page);
    }
}

void ReportEngine::setBackgroundImage(QPixmap &image)
{
    m_backgroundImage = &image;
}

void ReportEngine::setSqlQuery(const QString &sql)
{
    m_sqlQuery = sql;
}

QDomNode ReportEngine::getBandElement(int type, const QDomElement &page) const
{
    const QString name = bandTypeName(type);
    for (QDomElement e = page.firstChildElement(QStringLiteral("ReportBand")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("ReportBand"))) {
        if (e.attribute(QStringLiteral("type")) == name)
            return e;
    }
    return QDomNode();
}

// ---------------------------------------------------------------------------
// Data source

void ReportEngine::openDataSource(int pageIndex)
{
    // A source made for this page by an earlier rendering is replaced.
    delete m_pageSources.take(pageIndex);
    m_sqlSource = nullptr;

    const QDomElement page = xmlDoc.documentElement().childNodes().at(pageIndex).toElement();
    QDomElement source;
    for (QDomElement e = page.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == QLatin1String("DataSource"))
            source = e;
    }
    if (source.isNull() || source.attribute(QStringLiteral("type")) != QLatin1String("SQL"))
        return;

    QString query = source.text().trimmed();
    if (!m_sqlQuery.isEmpty())
        query = m_sqlQuery;

    // A source without a connection name of its own gets a private one
    // from RptSql, so that it never takes the place of the program's default
    // connection (the people database).
    const QString connection = source.attribute(QStringLiteral("dbConnectionName"));
    auto *sql = new RptSql(source.attribute(QStringLiteral("dbType")), source.attribute(QStringLiteral("dbName")),
                           source.attribute(QStringLiteral("dbHost")), source.attribute(QStringLiteral("dbUser")),
                           source.attribute(QStringLiteral("dbPassword")),
                           source.attribute(QStringLiteral("dbPort")).toInt(), connection, this);
    sql->setObjectName(source.attribute(QStringLiteral("name")));
    m_sqlSource = sql;
    m_pageSources.insert(pageIndex, sql);

    const bool ok = sql->openQuery(query, source.attribute(QStringLiteral("dbCoding")),
                                   source.attribute(QStringLiteral("charsetCoding")));
    recordCount.append(ok ? sql->getRecordCount() : 0);
}

// ---------------------------------------------------------------------------
// Expressions

QStringList ReportEngine::splitByBrackets(const QString &text)
{
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (c == '[') {
            if (!current.isEmpty())
                pieces.append(current);
            current = c;
        } else if (c == ']') {
            current += c;
            pieces.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

QString ReportEngine::callerValue(const QString &reference)
{
    QString name = reference;
    name.remove('[');
    name.remove(']');
    QVariant value;
    emit setValue(m_recNo, name, value, m_pageIndex);
    return value.toString();
}

QString ReportEngine::formatNumber(const QString &value, const QString &format)
{
    if (format.isEmpty() || !format.startsWith('N'))
        return value;
    const QChar last = format.at(format.size() - 1);
    const int decimals = (last >= '0' && last <= '9') ? last.unicode() - '0' : 0;
    const QString pattern = format.mid(1, format.size() - 2);
    const double number = value.toDouble();

    QLocale c(QLocale::C);
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    if (pattern == QLatin1String("# ###.##"))
        return c.toString(number, 'f', decimals).replace(',', ' ');
    if (pattern == QLatin1String("#,###.##"))
        return c.toString(number, 'f', decimals);
    if (pattern == QLatin1String("# ###,##"))
        return QLocale(QStringLiteral("fr_FR")).toString(number, 'f', decimals);
    if (pattern == QLatin1String("#.###,##"))
        return QLocale(QLocale::German, QLocale::Germany).toString(number, 'f', decimals);
    return value;
}

QString ReportEngine::evaluateText(RptBandObject *band, const QString &text, bool asExpression,
                                   bool collectAggregates, const QString &format)
{
    // Cut the text into literal stretches, data references and expressions.
    QStringList parts;
    QString current;
    bool angleOpen = false;
    for (const QChar c : text) {
        if (!asExpression && c == '<') {
            if (!current.isEmpty())
                parts.append(current);
            current = c;
            angleOpen = true;
        } else if (!asExpression && c == '>') {
            current += c;
            parts.append(current);
            current.clear();
            angleOpen = false;
        } else if (c == '[' && !angleOpen) {
            if (!current.isEmpty())
                parts.append(current);
            current = c;
        } else if (c == ']' && !angleOpen) {
            current += c;
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        parts.append(current);

    QString result;
    for (QString part : qAsConst(parts)) {
        if (part.contains('[') && part.contains(']') && !part.contains('<')) {
            QString value;
            if (m_sqlSource) {
                const QString sourceName = m_sqlSource->objectName();
                if (part.contains(sourceName)) {
                    QString column = part;
                    column.remove('[');
                    column.remove(']');
                    column.remove(sourceName + QLatin1Char('.'));
                    value = m_sqlSource->getFieldValue(column, m_recNo);
                }
            } else {
                value = callerValue(part);
            }

            if (collectAggregates) {
                bool known = false;
                for (int i = 0; i < aggregateValues.size() && !known; ++i) {
                    const AggregateValue &entry = aggregateValues.at(i);
                    known = entry.recNo == m_recNo && entry.reportPage == m_pageIndex && entry.paramName == part;
                }
                if (!known) {
                    AggregateValue entry;
                    entry.paramName = part;
                    entry.paramValue = value;
                    entry.recNo = m_recNo;
                    entry.reportPage = m_pageIndex;
                    aggregateValues.append(entry);
                }
            }

            if (asExpression)
                result += scriptLiteral(value, openQuote(result));
            else
                result += formatNumber(value, format);
            continue;
        }

        part.replace(QStringLiteral("<Date>"), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
        part.replace(QStringLiteral("<Time>"), QTime::currentTime().toString(Qt::TextDate));
        part.replace(QStringLiteral("<Page>"), QString::number(curPage));
        part.replace(QStringLiteral("<TotalPages>"), QString::number(totalPage));
        part.replace(QStringLiteral("<LineNo>"), QString::number(listOfGroup.isEmpty() ? m_recNo + 1 : m_lineNo));
        if (part.contains(QLatin1String("<LineCount>"))) {
            int lineCount = 1;
            for (int i = 0; i < aggregateValues.size(); ++i) {
                const AggregateValue &entry = aggregateValues.at(i);
                if (entry.reportPage == m_pageIndex)
                    lineCount = qMax(lineCount, entry.recNo + 1);
            }
            part.replace(QStringLiteral("<LineCount>"), QString::number(lineCount));
        }

        if (part.contains('<') && part.contains('>'))
            part = formatNumber(evaluateExpression(band, part), format);
        result += part;
    }
    return result;
}

QString ReportEngine::evaluateExpression(RptBandObject *band, const QString &part)
{
    // Data values go into the script as literals, never as script text, and
    // only the template's own text is rewritten.
    const QStringList pieces = splitByBrackets(part);
    QString script;
    for (int i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        if (i > 0 && piece.contains('[') && piece.contains(']')) {
            const QString before = pieces.at(i - 1).toUpper();
            if (!before.contains(QLatin1String("SUM")) && !before.contains(QLatin1String("AVG"))
                && !before.contains(QLatin1String("COUNT"))) {
                script += scriptLiteral(callerValue(piece), openQuote(script));
                continue;
            }
        }
        script += rewriteExpressionText(piece);
    }

    QScriptEngine engine;
    QScriptValue global = engine.globalObject();
    global.setProperty(QStringLiteral("showInGroup"), QScriptValue(band ? band->showInGroup : 0));
    global.setProperty(QStringLiteral("Sum"), engine.newFunction(sumFunction));
    global.setProperty(QStringLiteral("NumberToWords"), engine.newFunction(funcText));
    global.setProperty(QStringLiteral("Frac"), engine.newFunction(fracFunction));
    return engine.evaluate(script, QString(), 1).toString();
}

// ---------------------------------------------------------------------------
// Conditions

QVariant ReportEngine::highlightValue(RptFieldObject *field, HighlightAttribute attribute)
{
    const int index = int(attribute);
    const QString key = QString::fromLatin1(highlightKeys[index]);
    const bool isColor = attribute == HighlightAttribute::fontColor || attribute == HighlightAttribute::backgroundColor;

    if (!field->highlighting.isEmpty()) {
        const QStringList items = field->highlighting.split(';');
        const QString condition = items.value(0);
        for (int i = 1; i < items.size(); ++i) {
            const QString &item = items.at(i);
            if (item.isEmpty() || !item.contains(key))
                continue;
            QString rule = item;
            rule.remove(key + QLatin1Char('='));
            QScriptEngine engine;
            if (!isColor) {
                const QString script = evaluateText(field->parentBand, condition + rule, true, false, QString());
                return engine.evaluate(script).toInt32();
            }
            rule.insert(qMin(1, rule.size()), QLatin1Char('\''));
            const QColor fallback = attribute == HighlightAttribute::fontColor ? field->m_defaultFontColor
                                                                               : field->m_defaultBackgroundColor;
            const QString script = evaluateText(field->parentBand, condition + rule, true, false, QString())
                                   + QLatin1String("':'") + colorToString(fallback) + QLatin1Char('\'');
            return engine.evaluate(script).toString();
        }
    }

    switch (attribute) {
    case HighlightAttribute::bold: return field->font.weight() > QFont::Normal;
    case HighlightAttribute::italic: return field->font.style() != QFont::StyleNormal;
    case HighlightAttribute::underline: return field->font.underline();
    case HighlightAttribute::strikeout: return field->font.strikeOut();
    case HighlightAttribute::fontColor: return colorToString(field->m_defaultFontColor);
    case HighlightAttribute::backgroundColor: return colorToString(field->m_defaultBackgroundColor);
    }
    return QVariant();
}

bool ReportEngine::isFieldPrinted(RptFieldObject *field)
{
    if (field->printing.size() < 2)
        return field->printing.toInt() != 0;
    QScriptEngine engine;
    const QString script = evaluateText(field->parentBand, field->printing, true, false, QString());
    return engine.evaluate(script).toInt32() != 0;
}

QPen ReportEngine::getPen(RptFieldObject *field)
{
    QPen pen = painter.isActive() ? painter.pen() : QPen();
    pen.setWidth(field->borderWidth * 5);
    pen.setStyle(penStyleFromName(field->borderStyle));
    return pen;
}

void ReportEngine::setFieldFont(RptFieldObject *field)
{
    if (!painter.isActive())
        return;
    painter.setFont(field->font);
    painter.setPen(QPen(Qt::black, 0, Qt::SolidLine));
}

// ---------------------------------------------------------------------------
// Output

QWidget *ReportEngine::parentWidget() const
{
    return qobject_cast<QWidget *>(parent());
}

void ReportEngine::setSaveFileAsker(SaveFileAsker asker)
{
    saveFileAsker = std::move(asker);
}

void ReportEngine::setUrlOpener(UrlOpener opener)
{
    urlOpener = std::move(opener);
}

void ReportEngine::setPreviewRunner(PreviewRunner runner)
{
    previewRunner = std::move(runner);
}

bool ReportEngine::openUrl(const QUrl &url)
{
    if (urlOpener)
        return urlOpener(url);
    return QDesktopServices::openUrl(url);
}

void ReportEngine::printReport(bool fitToWidth, bool direct, const QString &printerName)
{
    m_printMode = 0;
    std::unique_ptr<QPrinter> printer(new QPrinter(QPrinter::HighResolution));
    if (!printerName.isEmpty()) {
        printer->setPrinterName(printerName);
        if (!printer->isValid())
            printer->setPrinterName(QPrinterInfo::defaultPrinterName());
    }

    if (direct) {
        if (!pageList.isEmpty())
            renderReport(printer.get());
        return;
    }

    auto *dialog = new QPrintPreviewDialog(printer.get(), parentWidget(), Qt::Window);
    if (fitToWidth) {
        if (auto *preview = dialog->findChild<QPrintPreviewWidget *>())
            preview->setZoomMode(QPrintPreviewWidget::FitToWidth);
    }
    connect(dialog, &QPrintPreviewDialog::paintRequested, this, &ReportEngine::printPreview);

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        area.setLeft(5);
        area.setTop(30);
        area.setRight(area.right() - 6);
        area.setBottom(area.bottom() - 6);
        dialog->setGeometry(area);
    }

    m_previewWidget = dialog->findChild<QPrintPreviewWidget *>();
    m_previewActions = dialog->findChildren<QAction *>();

    auto *pdfAction = new QAction(QIcon(QStringLiteral(":/pdf.png")), tr("Save as PDF"), this);
    pdfAction->setObjectName(QStringLiteral("actExpToPdf"));
    connect(pdfAction, &QAction::triggered, this, &ReportEngine::exportTo);
    auto *htmlAction = new QAction(QIcon(QStringLiteral(":/html.png")), tr("Save as HTML"), this);
    htmlAction->setObjectName(QStringLiteral("actExpToHtml"));
    connect(htmlAction, &QAction::triggered, this, &ReportEngine::exportTo);
    if (auto *toolBar = dialog->findChild<QToolBar *>()) {
        toolBar->addAction(pdfAction);
        toolBar->addAction(htmlAction);
    }

    if (m_previewWidget)
        m_previewWidget->installEventFilter(this);

    if (previewRunner)
        previewRunner(dialog);
    else
        dialog->exec();

    delete dialog;
    delete pdfAction;
    delete htmlAction;
    m_previewWidget = nullptr;
    m_previewActions.clear();
}

void ReportEngine::printPreview(QPrinter *printer)
{
    if (!pageList.isEmpty())
        renderReport(printer);
}

void ReportEngine::exportTo()
{
    const QString name = sender() ? sender()->objectName() : QString();
    const auto ask = [this](const QString &filter) {
        const QString caption = tr("Save File");
        if (saveFileAsker)
            return saveFileAsker(parentWidget(), caption, filter);
        return QFileDialog::getSaveFileName(parentWidget(), caption, QString(), filter);
    };
    if (name == QLatin1String("actExpToPdf")) {
        const QString fileName = ask(tr("PDF Files (*.pdf)"));
        if (!fileName.isEmpty())
            exportToPdf(fileName, false);
    }
    if (name == QLatin1String("actExpToHtml")) {
        const QString fileName = ask(tr("HTML Files (*.html)"));
        if (!fileName.isEmpty())
            exportToHtml(fileName, true);
    }
}

void ReportEngine::exportToPdf(const QString &fileName, bool open)
{
    m_printMode = 1;
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fileName);
        if (!pageList.isEmpty())
            renderReport(&printer);
    }
    if (open)
        openUrl(QUrl::fromLocalFile(fileName));
    m_printMode = 0;
}

void ReportEngine::exportToHtml(const QString &fileName, bool open)
{
    m_HTML = QStringLiteral("<HTML><BODY>");
    m_printMode = 2;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        m_printMode = 0;
        return;
    }
    {
        // The layout runs against a printer without output: it paints
        // nothing, and every placed label and image adds its HTML.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        if (!pageList.isEmpty())
            renderReport(&printer);
    }
    m_HTML += QLatin1String("</BODY></HTML>");
    {
        QTextStream out(&file);
        out << m_HTML;
    }
    file.close();
    if (open)
        openUrl(QUrl::fromLocalFile(fileName));
    m_printMode = 0;
}

QString ReportEngine::fieldHtmlStyle(RptFieldObject *field) const
{
    const QString left = QString::number(field->rect.left());
    const QString top = QString::number(field->absoluteTop);
    const QString width = QString::number(field->rect.width());
    const QString height = QString::number(field->rect.height());

    if (field->fieldType == Text) {
        QString align;
        if (field->aligment & Qt::AlignRight)
            align = QStringLiteral("right");
        if (field->aligment & Qt::AlignLeft)
            align = QStringLiteral("left");
        if (field->aligment & Qt::AlignHCenter)
            align = QStringLiteral("center");
        if (field->aligment & Qt::AlignJustify)
            align = QStringLiteral("justify");

        QString style = QStringLiteral("style='color:") + field->fontColor.name() + QLatin1Char(';');
        style += QStringLiteral("background:") + field->backgroundColor.name() + QLatin1Char(';');
        style += QStringLiteral("border-left: solid thin ") + field->borderLeft.name() + QLatin1Char(';');
        style += QStringLiteral("border-right: solid thin ") + field->borderRight.name() + QLatin1Char(';');
        style += QStringLiteral("border-top: solid thin ") + field->borderTop.name() + QLatin1Char(';');
        style += QStringLiteral("border-bottom: solid thin ") + field->borderBottom.name() + QLatin1Char(';');
        style += QStringLiteral("text-align:") + align + QLatin1Char(';');
        style += QStringLiteral("font-size:") + QString::number(field->font.pointSize() + 5) + QStringLiteral("px;");
        style += QStringLiteral("position: absolute; left: ") + left + QLatin1Char(';');
        style += QStringLiteral("top: ") + top + QLatin1Char(';');
        style += QStringLiteral("width: ") + width + QLatin1Char(';');
        style += QStringLiteral("height: ") + height + QLatin1Char(';');
        if (field->font.weight() > QFont::Normal)
            style += QStringLiteral("font-weight: bold;");
        if (field->font.style() != QFont::StyleNormal)
            style += QStringLiteral("font-style: italic;");
        style += QLatin1Char('\'');
        return style;
    }

    if (field->fieldType == TextImage || field->fieldType == Image) {
        QString block = QStringLiteral("<div style='position: absolute; left: ") + left + QLatin1Char(';');
        block += QStringLiteral("top: ") + top + QLatin1Char(';');
        block += QStringLiteral("width: ") + width + QLatin1Char(';');
        block += QStringLiteral("height: ") + height + QLatin1Char(';');
        block += QStringLiteral("'>");
        block += QStringLiteral("<img width=") + width + QStringLiteral(" height=") + height + QLatin1Char(' ');
        block += QStringLiteral("src=\"data:image/png;base64,") + QString::fromLatin1(field->picture.toBase64());
        block += QStringLiteral("\" /></div>\n");
        return block;
    }
    return QString();
}

bool ReportEngine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_previewWidget && m_previewWidget && event->type() == QEvent::Show) {
        for (QAction *action : qAsConst(m_previewActions)) {
            if (action->text().contains(QLatin1String("Previous page"), Qt::CaseInsensitive))
                action->trigger();
        }
        m_previewWidget->setCurrentPage(0);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Layout

void ReportEngine::renderReport(QPrinter *printer)
{
    setPageSettings(printer, 0);
    // An HTML export lays the report out without painting anything.
    if (m_printMode != 2)
        painter.begin(printer);
    fromPage = printer->fromPage();
    toPage = printer->toPage();
    curPage = 1;

    // Counting pass: opens each page's data source and finds the number of
    // output pages without painting.
    for (int i = 0; i < pageList.size(); ++i) {
        openDataSource(i);
        groupRecNos.clear();
        m_pageIndex = i;
        m_recNo = 0;
        renderTemplatePage(printer, false, i);
        totalPage = curPage;
    }

    m_orientation = 0;
    if (painter.isActive())
        painter.resetTransform();
    curPage = 1;

    // Drawing pass, with the data source each page got in the counting pass.
    for (int i = 0; i < pageList.size(); ++i) {
        m_sqlSource = m_pageSources.value(i, nullptr);
        groupRecNos.clear();
        m_pageIndex = i;
        m_recNo = 0;
        renderTemplatePage(printer, true, i);
    }

    if (painter.isActive())
        painter.end();
}

void ReportEngine::renderTemplatePage(QPrinter *printer, bool draw, int pageIndex)
{
    // Band placement over output pages (title, headers, data rows, groups,
    // footers and summary) and the painting of each field go here.
    setPageSettings(printer, pageIndex);
    Q_UNUSED(draw)
}

void ReportEngine::setPageSettings(QPrinter *printer, int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= pageList.size())
        return;
    const RptPageObject *page = pageList.at(pageIndex);
    pageHeight = page->pageHeight;
    pageWidth = page->pageWidth;
    marginsLeft = page->marginsLeft;
    marginsRight = page->marginsRight;
    marginsTop = page->marginsTop;
    marginsBottom = page->marginsBottom;

    if (!printer->paintingActive() && pageWidth > 0 && pageHeight > 0) {
        const QSizeF size = page->orientation == 1 ? QSizeF(pageHeight / 4, pageWidth / 4)
                                                   : QSizeF(pageWidth / 4, pageHeight / 4);
        printer->setPageSize(QPageSize(size, QPageSize::Millimeter));
    }
    printer->setPageMargins(QMarginsF(marginsLeft / 4 + 0.01, marginsTop / 4 + 0.01, marginsRight / 4 + 0.01,
                                      marginsBottom / 4 + 0.01),
                            QPageLayout::Millimeter);

    if (page->orientation != m_orientation) {
        m_orientation = page->orientation;
        if (m_orientation == 1 && painter.isActive()) {
            painter.rotate(90);
            painter.translate(0, -painter.viewport().width());
        }
    }

    const QRect area = printer->pageLayout().paintRectPixels(printer->resolution());
    const int usableHeight = pageHeight - marginsTop - marginsBottom;
    const int usableWidth = pageWidth - marginsLeft - marginsRight;
    const int w = m_orientation == 1 ? area.height() : area.width();
    const int h = m_orientation == 1 ? area.width() : area.height();
    koefRes_h = usableHeight > 0 ? float(h) / usableHeight : 1;
    koefRes_w = usableWidth > 0 ? float(w) / usableWidth : 1;
}
