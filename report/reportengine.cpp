#include "reportengine.h"

#include "aggregateindex.h"
#include "rptbandobject.h"
#include "rptfieldobject.h"
#include "rptpageobject.h"

#include "chart.h"
#include "numbertowords.h"
#include "rptsql.h"
#include "reportlogging.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QTemporaryFile>
#include <QSaveFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainterPath>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVector>
#include <QXmlStreamReader>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

static void initReportResources()
{
    Q_INIT_RESOURCE(report);
}

namespace {

ReportEngine::SaveFileAsker saveFileAsker;
ReportEngine::UrlOpener urlOpener;
ReportEngine::PreviewRunner previewRunner;

// A name typed without an extension gets the one of the format chosen: the
// desktop tells a file's kind by it, and opens a PDF without ".pdf" as
// nothing. A name with an extension of its own keeps it.
QString withSuffix(const QString &fileName, const QString &suffix)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    return fileName + (fileName.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) + suffix;
}

// Where the end of a script text lies: in code, inside a string literal
// (with its quotation mark), inside a comment or inside a regular-expression
// literal. A data value is put there in the form that keeps it a value.
struct ScriptPlace
{
    enum Kind { Code, String, Comment, Regex };
    Kind kind = Code;
    QChar quote;
    // The string literal was opened by the very last character.
    bool stringJustOpened = false;
};

// Whether a "/" starts a regular expression rather than a division: after
// an operator, an opening bracket, a keyword that takes an operand, or
// nothing at all.
bool regexCanFollow(QChar previous, const QString &word)
{
    static const QStringList keywords{"return", "typeof", "case", "do", "else", "in", "instanceof",
                                      "new", "delete", "void", "throw"};
    if (!word.isEmpty())
        return keywords.contains(word);
    return previous.isNull() || QStringLiteral("(,=:[!&|?{};+-*%~^<>").contains(previous);
}

ScriptPlace scriptPlace(const QString &script)
{
    enum State { InCode, InString, InLineComment, InBlockComment, InRegex, InRegexClass } state = InCode;
    QChar quote;
    QChar previous; // last character of code that is not a blank
    QString word;   // the word that character ends, if it ends one
    int stringStart = -1;
    const int n = script.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = script.at(i);
        const QChar next = i + 1 < n ? script.at(i + 1) : QChar();
        switch (state) {
        case InCode:
            if (c == '\'' || c == '"') {
                state = InString;
                quote = c;
                stringStart = i;
            } else if (c == '/' && next == '/') {
                state = InLineComment;
                ++i;
            } else if (c == '/' && next == '*') {
                state = InBlockComment;
                ++i;
            } else if (c == '/' && regexCanFollow(previous, word)) {
                state = InRegex;
            } else if (c.isLetterOrNumber() || c == '_' || c == '$') {
                if (!(previous.isLetterOrNumber() || previous == '_' || previous == '$') || i == 0
                    || script.at(i - 1).isSpace())
                    word.clear();
                word += c;
                previous = c;
            } else if (!c.isSpace()) {
                previous = c;
                word.clear();
            }
            break;
        case InString:
            if (c == '\\')
                ++i;
            else if (c == quote || c == '\n' || c == '\r') {
                state = InCode;
                previous = c;
                word.clear();
            }
            break;
        case InLineComment:
            if (c == '\n' || c == '\r')
                state = InCode;
            break;
        case InBlockComment:
            if (c == '*' && next == '/') {
                state = InCode;
                ++i;
            }
            break;
        case InRegex:
            if (c == '\\')
                ++i;
            else if (c == '[')
                state = InRegexClass;
            else if (c == '/' || c == '\n' || c == '\r') {
                state = InCode;
                previous = QLatin1Char('/');
                word.clear();
            }
            break;
        case InRegexClass:
            if (c == '\\')
                ++i;
            else if (c == ']')
                state = InRegex;
            break;
        }
    }
    ScriptPlace place;
    switch (state) {
    case InCode: break;
    case InString:
        place.kind = ScriptPlace::String;
        place.quote = quote;
        place.stringJustOpened = stringStart == n - 1;
        break;
    case InLineComment:
    case InBlockComment: place.kind = ScriptPlace::Comment; break;
    case InRegex:
    case InRegexClass: place.kind = ScriptPlace::Regex; break;
    }
    return place;
}

// A value inside a regular-expression literal: every character that is not
// a letter, a digit or a blank goes in as a \uXXXX escape, which matches the
// character itself and can never end the literal.
QString regexLiteralText(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// Longest time that one script of a report may run before it is stopped.
const int ScriptTimeLimitMs = 2000;

QString scriptStoppedText()
{
    return QStringLiteral("Error: script stopped after %1 s").arg(ScriptTimeLimitMs / 1000);
}

// Longest text that one field prints, beyond what any page shows: a short
// script can return tens of millions of characters, whose layout would hold
// the program for many seconds and gigabytes. A longer text is cut there,
// and the mark shows where.
const int MaxFieldTextLength = 10000;
const char *const CutMark = "[...]";

// Appends part to text within the bound; true once text has been cut.
bool appendBounded(QString &text, const QString &part)
{
    const int room = MaxFieldTextLength - text.size();
    if (part.size() <= room) {
        text += part;
        return false;
    }
    int keep = qMax(0, room);
    // never half a character
    if (keep > 0 && part.at(keep - 1).isHighSurrogate())
        --keep;
    text += part.leftRef(keep);
    text += QLatin1String(CutMark);
    return true;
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

// Deepest element nesting that a template may have. A real template is
// five levels deep (root, page, band, field, graph); a document nested
// thousands of levels deep would exhaust the stack while the document tree
// is built, so it is refused before that.
const int MaxTemplateDepth = 64;

// Whether the XML text nests elements deeper than the limit, found with a
// reader that keeps no tree and no recursion.
bool nestedTooDeeply(const QByteArray &data)
{
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > MaxTemplateDepth)
                return true;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return false;
}

// Whether a report is being laid out, by any report object. One rendering
// never starts inside another: what a handler of a report's signals asks
// (a print, an export) is served after the rendering or refused, as it would
// run the whole of a report before the handler answers.
bool renderingUnderWay = false;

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
    // Its cost grows with the report: a loop of sums is held to the limit
    // at every call.
    if (ScriptRunner::stopIfTimeIsUp(engine))
        return engine->undefinedValue();
    // The arguments first: reading them may run script code of their own,
    // which runs under the limit and outside the lock on the report's lists.
    const int mode = context->argument(0).toInt32();
    const QString name = context->argument(1).toString();
    const bool showInGroup = context->thisObject().property(QStringLiteral("showInGroup")).toBool();

    double sum = 0;
    int count = 0;
    // The values of the report whose script calls it, through its index: a
    // sum in a group costs the group's size, and gives up when its time is
    // up, so that the program never waits for it past the limit.
    const bool read = ScriptRunner::readLists(
        engine, [&](const QList<AggregateValue> &aggregateValues, const QList<int> &groupRecNos,
                    AggregateIndex &index, const std::function<bool()> &timeIsUp) {
            const bool inGroup = !groupRecNos.isEmpty() && showInGroup;
            return index.total(aggregateValues, groupRecNos, name, inGroup, timeIsUp, sum, count);
        });
    // A script the program no longer waits for reads nothing of the report,
    // and one stopped half way through the values gives no result.
    if (!read && ScriptRunner::stopIfTimeIsUp(engine))
        return engine->undefinedValue();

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
    qCDebug(lcReport) << value;
    if (language != QLatin1String("ENG"))
        return QScriptValue(QString());
    return QScriptValue(numberToWordsByLanguage(value, language));
}

// ---------------------------------------------------------------------------
// Construction and template

ReportEngine::ReportEngine(QObject *parent)
    : QObject(parent)
    , xmlDoc(QStringLiteral("Reports"))
    // one character more than a field prints tells a text that was cut
    , m_scripts(new ScriptRunner(aggregateValues, groupRecNos, ScriptTimeLimitMs, scriptStoppedText(),
                                 MaxFieldTextLength + 1))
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

// The aggregate list only grows while reports render; when it is found with
// another size than the one indexed (emptied by a template load, or changed
// by the application), the index is built again from the list.
void ReportEngine::forgetCollected()
{
    m_collectedIndex.clear();
    m_collectedSize = 0;
}

bool ReportEngine::isCollected(const QString &name, int recNo, int page)
{
    if (aggregateValues.size() < m_collectedSize)
        forgetCollected();
    for (; m_collectedSize < aggregateValues.size(); ++m_collectedSize) {
        const AggregateValue &entry = aggregateValues.at(m_collectedSize);
        m_collectedIndex.insert({entry.paramName, entry.recNo, entry.reportPage}, m_collectedSize);
    }
    const auto found = m_collectedIndex.constFind({name, recNo, page});
    if (found == m_collectedIndex.constEnd())
        return false;
    // An entry replaced in place since it was indexed: search the list.
    const AggregateValue &entry = aggregateValues.at(found.value());
    if (entry.paramName == name && entry.recNo == recNo && entry.reportPage == page)
        return true;
    forgetCollected();
    for (int i = 0; i < aggregateValues.size(); ++i) {
        const AggregateValue &e = aggregateValues.at(i);
        if (e.paramName == name && e.recNo == recNo && e.reportPage == page)
            return true;
    }
    return false;
}

bool ReportEngine::loadTemplate(const QString &fileName)
{
    if (m_rendering || m_loading) {
        qCDebug(lcReport) << "Report template not loaded while the report is being laid out:" << fileName;
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    aggregateValues.clear();
    groupRecNos.clear();
    forgetCollected();
    m_stoppedScripts.clear();
    const QByteArray data = file.readAll();
    file.close();
    if (nestedTooDeeply(data)) {
        qCDebug(lcReport) << "Report template nested deeper than" << MaxTemplateDepth << "levels, not loaded:" << fileName;
        return false;
    }
    QDomDocument doc(QStringLiteral("Reports"));
    if (!doc.setContent(data, false))
        return false;
    xmlDoc = doc;
    parseTemplate();
    return true;
}

bool ReportEngine::loadTemplate(const QDomDocument &doc)
{
    if (m_rendering || m_loading) {
        qCDebug(lcReport) << "Report template not loaded while the report is being laid out";
        return false;
    }
    xmlDoc = doc;
    aggregateValues.clear();
    groupRecNos.clear();
    forgetCollected();
    m_stoppedScripts.clear();
    parseTemplate();
    return true;
}

void ReportEngine::parseTemplate()
{
    // The scripts a load runs (the graph values of a chart) share one time
    // limit, as those of a rendering do: a template of many slow graphs
    // holds the program no longer than one.
    m_loading = true;
    m_scripts->beginBudget();
    struct Done
    {
        ReportEngine *report;
        ~Done()
        {
            report->m_scripts->endBudget();
            report->m_loading = false;
        }
    } done{this};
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
    // The count belongs to this page's index, whatever the pages before it
    // have (a page without a data source has none, or the application's).
    while (recordCount.size() <= pageIndex)
        recordCount.append(0);
    recordCount[pageIndex] = ok ? sql->getRecordCount() : 0;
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
    return buildText(band, text, asExpression, collectAggregates, format, nullptr);
}

void ReportEngine::spliceValue(QString &script, const QString &value, ScriptBindings *bindings,
                               const QString &following, bool &dropNextQuote)
{
    const ScriptPlace place = scriptPlace(script);
    const auto bind = [bindings](const QString &text, bool number) {
        const QString name = QStringLiteral("__kelo_value%1").arg(bindings->size());
        bindings->append({name, text, number});
        return name;
    };
    switch (place.kind) {
    case ScriptPlace::Comment:
        // Nothing of a value belongs in a comment, where it could end it.
        return;
    case ScriptPlace::Regex:
        script += regexLiteralText(value);
        return;
    case ScriptPlace::String:
        if (!bindings) {
            script += scriptLiteral(value, place.quote);
        } else if (place.stringJustOpened && following.startsWith(place.quote)) {
            // '[name]': the whole literal is the value, as a text.
            script.chop(1);
            script += QLatin1Char('(') + bind(value, false) + QLatin1Char(')');
            dropNextQuote = true;
        } else {
            script += place.quote + QStringLiteral("+") + bind(value, false) + QStringLiteral("+") + place.quote;
        }
        return;
    case ScriptPlace::Code:
        if (!bindings)
            script += scriptLiteral(value);
        else
            script += QLatin1Char('(') + bind(value, isPlainNumber(value)) + QLatin1Char(')');
        return;
    }
}

ScriptRunner::Outcome ReportEngine::runScript(const QString &script, const ScriptBindings &bindings,
                                              ScriptRunner::Scope scope, ScriptRunner::Result result,
                                              int showInGroup)
{
    // A script that once ran out of time would only do so again for every
    // record: it is not run again until another template is loaded.
    if (m_stoppedScripts.contains(script)) {
        ScriptRunner::Outcome outcome;
        outcome.text = scriptStoppedText();
        outcome.stopped = true;
        return outcome;
    }
    // A record is measured, collected and painted with the same scripts: in
    // one pass a script runs once a record, and the same script with the
    // same values gives the value it gave, side effects and time included.
    QString key;
    if (m_rendering) {
        const int groupFirst = groupRecNos.isEmpty() ? -1 : groupRecNos.first();
        ScriptMemo &memo = m_scriptMemo;
        if (memo.drawing != m_drawingPass || memo.page != m_pageIndex || memo.recNo != m_recNo
            || memo.groupSize != groupRecNos.size() || memo.groupFirst != groupFirst) {
            memo.outcomes.clear();
            memo.drawing = m_drawingPass;
            memo.page = m_pageIndex;
            memo.recNo = m_recNo;
            memo.groupSize = groupRecNos.size();
            memo.groupFirst = groupFirst;
        }
        key.reserve(script.size() + 16);
        key += QLatin1Char(scope == ScriptRunner::Scope::Expression ? 'e' : 'c');
        key += QLatin1Char(result == ScriptRunner::Result::Text ? 't' : 'i');
        key += QString::number(showInGroup);
        key += QLatin1Char('/');
        key += QString::number(m_pageBandPage);
        key += QChar(0);
        key += script;
        for (const ScriptRunner::Binding &binding : bindings) {
            key += QChar(1);
            key += QString::number(binding.value.size());
            key += QLatin1Char(binding.number ? 'n' : 's');
            key += binding.value;
        }
        const auto found = memo.outcomes.constFind(key);
        if (found != memo.outcomes.constEnd())
            return found.value();
    }
    const ScriptRunner::Outcome outcome = m_scripts->run(script, bindings, scope, showInGroup, result);
    // Stopped while it ran: one not started (for want of time, or while
    // earlier scripts still hold their threads) is no culprit.
    if (outcome.stopped && !outcome.refused) {
        qCDebug(lcReport) << "Report script stopped after" << ScriptTimeLimitMs << "ms of the report's script time:"
                          << script.left(200);
        m_stoppedScripts.insert(script);
    }
    if (m_rendering)
        m_scriptMemo.outcomes.insert(key, outcome);
    return outcome;
}

QStringList ReportEngine::textParts(const QString &text, bool asExpression)
{
    QHash<QString, QStringList> &known = m_textParts[asExpression ? 1 : 0];
    const auto found = known.constFind(text);
    if (found != known.constEnd())
        return found.value();
    // the texts are the template's own; a bound keeps a strange one small
    if (known.size() >= 4096)
        known.clear();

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
    known.insert(text, parts);
    return parts;
}

QString ReportEngine::buildText(RptBandObject *band, const QString &text, bool asExpression, bool collectAggregates,
                                const QString &format, ScriptBindings *bindings)
{
    const QStringList parts = textParts(text, asExpression);
    QString result;
    bool dropQuote = false;
    // what is drawn is bounded; a condition is script text, never cut
    bool cut = false;
    const auto append = [&](const QString &piece) {
        if (asExpression)
            result += piece;
        else if (!cut)
            cut = appendBounded(result, piece);
    };
    for (int index = 0; index < parts.size(); ++index) {
        QString part = parts.at(index);
        if (dropQuote) {
            part.remove(0, 1);
            dropQuote = false;
        }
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

            if (collectAggregates && !isCollected(part, m_recNo, m_pageIndex)) {
                AggregateValue entry;
                entry.paramName = part;
                entry.paramValue = value;
                entry.recNo = m_recNo;
                entry.reportPage = m_pageIndex;
                aggregateValues.append(entry);
            }

            if (asExpression)
                spliceValue(result, value, bindings, parts.value(index + 1), dropQuote);
            else
                append(formatNumber(value, format));
            continue;
        }

        // a plain stretch of text names no variable
        if (!part.contains(QLatin1Char('<'))) {
            append(part);
            continue;
        }
        // the clock is read only where it is shown: reading the local time
        // looks the time zone up again each time
        if (part.contains(QLatin1String("<Date>")))
            part.replace(QStringLiteral("<Date>"), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
        if (part.contains(QLatin1String("<Time>")))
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
        append(part);
    }
    return result;
}

QString ReportEngine::evaluateExpression(RptBandObject *band, const QString &part)
{
    // Data values go into the script as values bound in the engine, never as
    // script text, and only the template's own text is rewritten.
    const QStringList pieces = splitByBrackets(part);
    QString script;
    ScriptBindings bindings;
    bool dropQuote = false;
    for (int i = 0; i < pieces.size(); ++i) {
        QString piece = pieces.at(i);
        if (dropQuote) {
            piece.remove(0, 1);
            dropQuote = false;
        }
        if (i > 0 && piece.contains('[') && piece.contains(']')) {
            const QString before = pieces.at(i - 1).toUpper();
            if (!before.contains(QLatin1String("SUM")) && !before.contains(QLatin1String("AVG"))
                && !before.contains(QLatin1String("COUNT"))) {
                spliceValue(script, callerValue(piece), &bindings, pieces.value(i + 1), dropQuote);
                continue;
            }
        }
        script += rewriteExpressionText(piece);
    }

    return runScript(script, bindings, ScriptRunner::Scope::Expression, ScriptRunner::Result::Text,
                     band ? band->showInGroup : 0)
        .text;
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
            ScriptBindings bindings;
            if (!isColor) {
                const QString script = buildText(field->parentBand, condition + rule, true, false, QString(), &bindings);
                return runScript(script, bindings, ScriptRunner::Scope::Condition, ScriptRunner::Result::Integer)
                    .integer;
            }
            rule.insert(qMin(1, rule.size()), QLatin1Char('\''));
            const QColor fallback = attribute == HighlightAttribute::fontColor ? field->m_defaultFontColor
                                                                               : field->m_defaultBackgroundColor;
            const QString script = buildText(field->parentBand, condition + rule, true, false, QString(), &bindings)
                                   + QLatin1String("':'") + colorToString(fallback) + QLatin1Char('\'');
            const ScriptRunner::Outcome colour =
                runScript(script, bindings, ScriptRunner::Scope::Condition, ScriptRunner::Result::Text);
            return colour.stopped ? colorToString(fallback) : colour.text;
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
    ScriptBindings bindings;
    const QString script = buildText(field->parentBand, field->printing, true, false, QString(), &bindings);
    return runScript(script, bindings, ScriptRunner::Scope::Condition, ScriptRunner::Result::Integer).integer != 0;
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
    // The painter already holding this very font keeps it, and with it the
    // font engine found for it: setting it anew would look the engine up
    // again for every field of every row.
    if (!m_fieldFontSet || painter.font() != m_paintedFont || field->font != m_fieldFont
        || field->font.resolve() != m_fieldFont.resolve()) {
        painter.setFont(field->font);
        m_fieldFont = field->font;
        m_paintedFont = painter.font();
        m_fieldFontSet = true;
    }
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
    // Asked while a report is being laid out (by a handler of its signals):
    // served once that rendering is over and the program is back in its
    // event loop.
    if (renderingUnderWay) {
        QTimer::singleShot(0, this, [this, fitToWidth, direct, printerName] {
            printReport(fitToWidth, direct, printerName);
        });
        return;
    }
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
    dialog->setWindowTitle(tr("Anteprima di stampa"));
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
    // A repaint asked of the preview while it is being drawn is made again
    // once this drawing is over.
    if (renderingUnderWay) {
        if (m_previewWidget)
            QTimer::singleShot(0, m_previewWidget, &QPrintPreviewWidget::updatePreview);
        return;
    }
    if (!pageList.isEmpty())
        renderReport(printer);
}

void ReportEngine::exportTo()
{
    const QString name = sender() ? sender()->objectName() : QString();
    // The save question runs an event loop of its own: never inside a
    // rendering, so it is asked once the rendering is over.
    if (renderingUnderWay) {
        QTimer::singleShot(0, this, [this, name] { exportAs(name); });
        return;
    }
    exportAs(name);
}

void ReportEngine::exportAs(const QString &name)
{
    const auto ask = [this](const QString &filter, const QString &suffix) {
        const QString caption = tr("Save File");
        QString fileName;
        if (saveFileAsker) {
            fileName = saveFileAsker(parentWidget(), caption, filter);
        } else {
            QFileDialog dialog(parentWidget(), caption, QString(), filter);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // the dialog adds the extension itself, so that it asks before
            // replacing a file of the name that is really written
            dialog.setDefaultSuffix(suffix);
            if (dialog.exec() == QDialog::Accepted)
                fileName = dialog.selectedFiles().value(0);
        }
        return withSuffix(fileName, suffix);
    };
    if (name == QLatin1String("actExpToPdf")) {
        const QString fileName = ask(tr("PDF Files (*.pdf)"), QStringLiteral("pdf"));
        if (!fileName.isEmpty())
            exportToPdf(fileName, false);
    }
    if (name == QLatin1String("actExpToHtml")) {
        const QString fileName = ask(tr("HTML Files (*.html)"), QStringLiteral("html"));
        if (!fileName.isEmpty())
            exportToHtml(fileName, true);
    }
}

bool ReportEngine::exportToPdf(const QString &fileName, bool open)
{
    if (renderingUnderWay) {
        reportExportFailure(fileName, renderingBusyText());
        return false;
    }
    m_printMode = 1;
    QString failure;
    if (!pageList.isEmpty()) {
        // The report is drawn beside the target first, and takes its place
        // in one step once whole: a run killed half-way or a full disk never
        // leaves a cut file where a good one was.
        QTemporaryFile part(fileName + QLatin1String(".XXXXXX.part"));
        if (!part.open()) {
            failure = part.errorString();
        } else {
            part.close(); // the printer writes by name
            {
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(part.fileName());
                renderReport(&printer);
            }
            QByteArray data;
            if (part.open())
                data = part.readAll();
            // the printer reports no write error: a whole document ends with
            // its end-of-file mark
            if (!data.startsWith("%PDF") || !data.trimmed().endsWith("%%EOF"))
                failure = tr("the document could not be written whole");
            else
                failure = writeWhole(fileName, data);
        }
    }
    m_printMode = 0;
    if (!failure.isEmpty()) {
        reportExportFailure(fileName, failure);
        return false;
    }
    if (open)
        openUrl(QUrl::fromLocalFile(fileName));
    return true;
}

QString ReportEngine::writeWhole(const QString &fileName, const QByteArray &data)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // the buffer is flushed here, where a full disk is still seen: the
    // commit does not look at a failed flush
    if (file.write(data) != data.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

QString ReportEngine::renderingBusyText()
{
    return tr("a report is already being laid out");
}

void ReportEngine::reportExportFailure(const QString &fileName, const QString &why)
{
    qCWarning(lcReport) << "report not exported:" << fileName << why;
    if (exportFailed)
        exportFailed(tr("Impossibile salvare il file %1: %2").arg(QDir::toNativeSeparators(fileName), why));
}

bool ReportEngine::exportToHtml(const QString &fileName, bool open)
{
    // Another rendering under way: this one could not be laid out, and an
    // empty document must not take the place of an earlier file.
    if (renderingUnderWay) {
        reportExportFailure(fileName, renderingBusyText());
        return false;
    }
    // The text is written as UTF-8 and says so: a browser would otherwise
    // read accented names in its own default encoding.
    m_HTML = QStringLiteral("<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                            "</HEAD><BODY>");
    m_printMode = 2;
    {
        // The layout runs against a printer without output: it paints
        // nothing, and every placed label and image adds its HTML.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        if (!pageList.isEmpty())
            renderReport(&printer);
    }
    m_HTML += QLatin1String("</BODY></HTML>");
    m_printMode = 0;
    // written whole or not at all: a previous export stays until the new
    // one is complete
    const QByteArray bytes = m_HTML.toUtf8();
    const QString failure = writeWhole(fileName, bytes);
    if (!failure.isEmpty()) {
        reportExportFailure(fileName, failure);
        return false;
    }
    if (open)
        openUrl(QUrl::fromLocalFile(fileName));
    return true;
}

namespace {

// Largest pixel position or running layout position. Far below the integer
// limit, so that the few sums made of them (left + width, top + height and
// the like) cannot overflow.
const int MaxCoordinate = 1 << 28;

// A product of a template length and a scale factor as a whole pixel count,
// truncated toward zero; a value beyond MaxCoordinate either way is clamped
// and one that is not a number gives 0.
int pixels(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(MaxCoordinate))
        return MaxCoordinate;
    if (value <= double(-MaxCoordinate))
        return -MaxCoordinate;
    return int(value);
}

// Moves the running layout position down by a band's height, kept within
// MaxCoordinate either way (an HTML export never starts again at 0).
void advance(int &y, int height)
{
    y = int(qBound<qint64>(-MaxCoordinate, qint64(y) + height, MaxCoordinate));
}

// A band height grown to fit a text, in template units, bounded like the
// template's own lengths.
int grownHeight(double needed)
{
    if (std::isnan(needed))
        return 0;
    return int(std::lround(qBound(double(-MaxTemplateLength), needed, double(MaxTemplateLength))));
}

// Transparent white stands for "no colour" in backgrounds and borders; any
// other fully transparent colour would paint nothing either, so it is not
// painted at all.
bool isNoColour(const QColor &color)
{
    return color.alpha() == 0;
}

int bandHeight(const RptBandObject *band)
{
    return band ? band->height : 0;
}

} // namespace

namespace {

// A font family as a CSS string, with every character that could end the
// string or the attribute written as an escape, followed by the generic
// family a browser falls back on when it lacks that font.
QString cssFontFamily(const QString &family)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : family) {
        if (c.isLetterOrNumber() || c == ' ' || c == '-' || c == '_')
            quoted += c;
        else
            quoted += QStringLiteral("\\%1 ").arg(c.unicode(), 0, 16);
    }
    quoted += QLatin1Char('"');
    const QString lower = family.toLower();
    QString generic = QStringLiteral("sans-serif");
    if (lower.contains(QLatin1String("mono")) || lower.contains(QLatin1String("courier")))
        generic = QStringLiteral("monospace");
    else if ((lower.contains(QLatin1String("serif")) && !lower.contains(QLatin1String("sans")))
             || lower.contains(QLatin1String("times")))
        generic = QStringLiteral("serif");
    return quoted + QLatin1Char(',') + generic;
}

} // namespace

QString ReportEngine::fieldHtmlStyle(RptFieldObject *field) const
{
    // Lengths in pixels: without a unit only a browser in quirks mode reads them.
    const QString left = QString::number(field->rect.left()) + QStringLiteral("px");
    const QString top = QString::number(field->absoluteTop) + QStringLiteral("px");
    const QString width = QString::number(field->rect.width()) + QStringLiteral("px");
    const QString height = QString::number(field->rect.height()) + QStringLiteral("px");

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

        // A fully transparent colour is no colour: the template draws no
        // background or border there, and writing it without its alpha
        // would make it black.
        const auto colour = [](const char *prefix, const QColor &color) {
            return isNoColour(color) ? QString() : QLatin1String(prefix) + color.name() + QLatin1Char(';');
        };
        QString style = QStringLiteral("style='") + colour("color:", field->fontColor);
        style += colour("background:", field->backgroundColor);
        style += colour("border-left: solid thin ", field->borderLeft);
        style += colour("border-right: solid thin ", field->borderRight);
        style += colour("border-top: solid thin ", field->borderTop);
        style += colour("border-bottom: solid thin ", field->borderBottom);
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
        // The report's own font, not the browser's default (often wider),
        // and a text that does not fit its field cut at the field's edge, so
        // that it never runs into the next row or column: a line breaks, as
        // on paper, only where the text breaks it or, with wrapping, at the
        // field's width.
        style += QStringLiteral("font-family:") + cssFontFamily(field->font.family()) + QLatin1Char(';');
        if (field->font.underline() || field->font.strikeOut())
            style += QStringLiteral("text-decoration:") + QLatin1String(field->font.underline() ? " underline" : "")
                     + QLatin1String(field->font.strikeOut() ? " line-through" : "") + QLatin1Char(';');
        style += field->textWrap == 1 ? QStringLiteral("white-space:pre-wrap;") : QStringLiteral("white-space:pre;");
        style += QStringLiteral("overflow:hidden;");
        style += QLatin1Char('\'');
        return style;
    }

    if (field->fieldType == TextImage || field->fieldType == Image) {
        QString block = QStringLiteral("<div style='position: absolute; left: ") + left + QLatin1Char(';');
        block += QStringLiteral("top: ") + top + QLatin1Char(';');
        block += QStringLiteral("width: ") + width + QLatin1Char(';');
        block += QStringLiteral("height: ") + height + QLatin1Char(';');
        block += QStringLiteral("'>");
        block += QStringLiteral("<img width=") + QString::number(field->rect.width()) + QStringLiteral(" height=")
                 + QString::number(field->rect.height()) + QLatin1Char(' ');
        block += QStringLiteral("src=\"data:image/png;base64,") + QString::fromLatin1(field->picture.toBase64());
        block += QStringLiteral("\" /></div>\n");
        return block;
    }
    return QString();
}

bool ReportEngine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_previewWidget && m_previewWidget && event->type() == QEvent::Show) {
        // The dialog's action is known by its text in the language of the
        // toolkit's loaded translation, looked up here the same way the
        // dialog itself looks it up; the English text still matches when no
        // translation is loaded.
        const QString english = QStringLiteral("Previous page");
        const QString translated = QCoreApplication::translate("QPrintPreviewDialog", "Previous page");
        for (QAction *action : qAsConst(m_previewActions)) {
            const QString text = action->text().remove(QLatin1Char('&'));
            if (text.contains(english, Qt::CaseInsensitive)
                || (!translated.isEmpty() && text.contains(translated, Qt::CaseInsensitive)))
                action->trigger();
        }
        m_previewWidget->setCurrentPage(0);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Layout


bool ReportEngine::renderReport(QPrinter *printer)
{
    // Asked from inside a rendering (a handler of a report's signals), of
    // this report or another: the report's state and the program's
    // aggregate lists belong to the rendering under way.
    if (renderingUnderWay || m_loading)
        return false;
    // A rendering is one step: nothing else of the program runs inside it
    // (its scripts handle no event, see ScriptRunner), and its scripts share
    // one time budget.
    renderingUnderWay = true;
    m_rendering = true;
    m_scripts->beginBudget();
    m_scriptMemo = ScriptMemo();
    m_drawingPass = false;
    struct Done
    {
        ReportEngine *report;
        ~Done()
        {
            report->m_scriptMemo = ScriptMemo();
            report->m_scripts->endBudget();
            report->m_rendering = false;
            renderingUnderWay = false;
        }
    } done{this};

    setPageSettings(printer, 0);
    // An HTML export lays the report out without painting anything.
    if (m_printMode != 2)
        painter.begin(printer);
    fromPage = printer->fromPage();
    toPage = printer->toPage();
    curPage = 1;
    m_htmlTop = 0;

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
    m_htmlTop = 0;

    // Drawing pass, with the data source each page got in the counting pass.
    m_drawingPass = true;
    for (int i = 0; i < pageList.size(); ++i) {
        m_sqlSource = m_pageSources.value(i, nullptr);
        groupRecNos.clear();
        m_pageIndex = i;
        m_recNo = 0;
        renderTemplatePage(printer, true, i);
    }

    if (painter.isActive())
        painter.end();
    return true;
}

RptBandObject *ReportEngine::band(BandType type) const
{
    if (m_pageIndex < 0 || m_pageIndex >= pageList.size())
        return nullptr;
    return pageList.at(m_pageIndex)->getBand(type);
}

int ReportEngine::usableHeight() const
{
    return pageHeight - marginsBottom - marginsTop;
}

bool ReportEngine::painting(bool draw) const
{
    return draw && pageInRange(true, curPage);
}

void ReportEngine::renderTemplatePage(QPrinter *printer, bool draw, int pageIndex)
{
    setPageSettings(printer, pageIndex);
    // The HTML export is one long page: each template page goes on below
    // the one before it.
    int y = m_printMode == 2 ? m_htmlTop : 0;
    drawBackground(&painter);

    // A page without room between its margins stays empty: nothing can be
    // laid out on it, and its scale factors mean nothing.
    if (usableHeight() <= 0 || pageWidth - marginsLeft - marginsRight <= 0) {
        qCDebug(lcReport) << "Report page" << pageIndex << "has no printable area";
        if (pageIndex > 0)
            startOutputPage(printer, y, draw);
        m_htmlTop = y;
        return;
    }

    if (pageIndex <= 0) {
        placeReportTitle(y, draw);
        placePageHeader(y, draw);
    } else {
        beginNewPage(printer, y, draw, true);
    }
    placeDataGroups(printer, y, draw, pageIndex);
    placeReportSummary(printer, y, draw);
    m_htmlTop = y;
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
    printer->setPageMargins(QMarginsF(qMax(0, marginsLeft / 4) + 0.01, qMax(0, marginsTop / 4) + 0.01,
                                      qMax(0, marginsRight / 4) + 0.01, qMax(0, marginsBottom / 4) + 0.01),
                            QPageLayout::Millimeter);

    if (page->orientation != m_orientation) {
        m_orientation = page->orientation;
        if (m_orientation == 1 && painter.isActive()) {
            painter.rotate(90);
            painter.translate(0, -painter.viewport().width());
        }
    }

    const QRect area = printer->pageLayout().paintRectPixels(printer->resolution());
    const int usableH = pageHeight - marginsTop - marginsBottom;
    const int usableW = pageWidth - marginsLeft - marginsRight;
    const int w = m_orientation == 1 ? area.height() : area.width();
    const int h = m_orientation == 1 ? area.width() : area.height();
    koefRes_h = usableH > 0 ? float(h) / usableH : 1;
    koefRes_w = usableW > 0 ? float(w) / usableW : 1;
}

void ReportEngine::drawBackground(QPainter *target)
{
    if (!target->isActive())
        return;
    target->setBackgroundMode(Qt::TransparentMode);
    if (m_backgroundImage)
        target->drawPixmap(QRect(pixels(-marginsLeft * koefRes_w), pixels(-marginsTop * koefRes_h),
                                 pixels(pageWidth * koefRes_w), pixels(pageHeight * koefRes_h)),
                           *m_backgroundImage);
}

bool ReportEngine::pageInRange(bool draw, int pageNo) const
{
    if (pageNo < fromPage)
        return false;
    if (toPage != 0 && pageNo > toPage)
        return false;
    return draw;
}

void ReportEngine::startOutputPage(QPrinter *printer, int &y, bool draw)
{
    // Pages before the range are laid out on the printer's first page and
    // the page after the range's end is never started.
    if (draw && curPage >= fromPage && (toPage == 0 || curPage + 1 <= toPage) && painter.isActive()) {
        printer->newPage();
        drawBackground(&painter);
    }
    ++curPage;
    // The HTML export is one long page.
    if (m_printMode != 2)
        y = 0;
}

void ReportEngine::beginNewPage(QPrinter *printer, int &y, bool draw, bool withReportTitle)
{
    startOutputPage(printer, y, draw);
    if (withReportTitle)
        placeReportTitle(y, draw);
    placePageHeader(y, draw);
    placePageFooter(draw);
}

void ReportEngine::placeReportTitle(int &y, bool draw)
{
    RptBandObject *title = band(ReportTitle);
    if (!title)
        return;
    if (painting(draw))
        drawBand(title, y, true);
    advance(y, title->height);
}

void ReportEngine::placePageHeader(int &y, bool draw)
{
    RptBandObject *header = band(PageHeader);
    if (!header || m_printMode == 2)
        return;
    if (painting(draw))
        drawBand(header, y, true);
    advance(y, header->height);
}

void ReportEngine::placePageFooter(bool draw)
{
    RptBandObject *footer = band(PageFooter);
    if (!footer || m_printMode == 2 || !painting(draw))
        return;
    drawBand(footer, usableHeight() - footer->height, true);
}

void ReportEngine::placeMasterHeader(int &y, bool draw)
{
    RptBandObject *header = band(MasterHeader);
    if (!header)
        return;
    if (painting(draw))
        drawBand(header, y, true);
    advance(y, header->height);
}

void ReportEngine::placeMasterFooter(QPrinter *printer, int &y, bool draw)
{
    RptBandObject *footer = band(MasterFooter);
    if (!footer)
        return;
    if (y > usableHeight() - footer->height)
        beginNewPage(printer, y, draw, false);
    if (painting(draw))
        drawBand(footer, y, true);
    advance(y, footer->height);
}

void ReportEngine::placeReportSummary(QPrinter *printer, int &y, bool draw)
{
    RptBandObject *summary = band(ReportSummary);
    if (!summary)
        return;
    // The summary goes on a new page when it would reach into the page
    // footer's room.
    if (y + summary->height > usableHeight() - bandHeight(band(PageFooter)) && m_printMode != 2)
        beginNewPage(printer, y, draw, false);
    if (painting(draw))
        drawBand(summary, y, true);
    advance(y, summary->height);
}

void ReportEngine::placeMasterData(QPrinter *printer, int &y, bool draw, int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= recordCount.size() || recordCount.at(pageIndex) < 1)
        return;
    RptBandObject *data = band(MasterData);
    if (!data)
        return;
    const int records = recordCount.at(pageIndex);
    // In a group, its records in their order (each once): walking every
    // record and looking each up in the group would cost the records times
    // the group's size.
    QVector<int> recNos;
    if (!groupRecNos.isEmpty()) {
        recNos.reserve(groupRecNos.size());
        for (const int recNo : qAsConst(groupRecNos)) {
            if (recNo >= 0 && recNo < records)
                recNos.append(recNo);
        }
        std::sort(recNos.begin(), recNos.end());
        recNos.erase(std::unique(recNos.begin(), recNos.end()), recNos.end());
    }
    const int lines = groupRecNos.isEmpty() ? records : recNos.size();
    for (int line = 0; line < lines; ++line) {
        const int i = groupRecNos.isEmpty() ? line : recNos.at(line);
        m_recNo = i;
        ++m_lineNo;
        const int footerRoom = bandHeight(band(PageFooter)) + bandHeight(band(MasterFooter));
        drawBand(data, y, false);
        if (y + data->realHeight > usableHeight() - footerRoom && m_printMode != 2) {
            beginNewPage(printer, y, draw, false);
            placeMasterHeader(y, draw);
        }
        if (painting(draw))
            drawBand(data, y, true);
        else
            collectBandValues(data);
        advance(y, data->realHeight);
    }
    // Every record counts as walked, the group's others too: a master
    // footer shown in the group reads the data's last record.
    m_recNo = records - 1;
}

void ReportEngine::placeDataGroups(QPrinter *printer, int &y, bool draw, int pageIndex)
{
    m_recNo = 0;
    RptBandObject *header = band(DataGroupHeader);
    if (!header) {
        listOfGroup.clear();
        placeMasterHeader(y, draw);
        placePageFooter(draw);
        placeMasterData(printer, y, draw, pageIndex);
        placeMasterFooter(printer, y, draw);
        return;
    }

    RptBandObject *data = band(MasterData);
    RptBandObject *masterHeader = band(MasterHeader);
    RptBandObject *masterFooter = band(MasterFooter);
    RptBandObject *footer = band(DataGroupFooter);

    if (data)
        collectBandValues(data);
    if (aggregateValues.isEmpty())
        return;

    const int records = pageIndex >= 0 && pageIndex < recordCount.size() ? recordCount.at(pageIndex) : 0;
    for (int i = 0; i < records; ++i) {
        m_recNo = i;
        evaluateText(header, header->groupingField, false, true, QString());
    }

    listOfGroup.clear();
    m_lineNo = 0;
    int groupCount = 0;

    if (masterHeader && masterHeader->showInGroup == 0)
        placeMasterHeader(y, draw);

    // The group values of this page, in collection order, with the records
    // that carry each value.
    QStringList values;
    QHash<QString, QList<int>> recordsOf;
    QString lastValue;
    for (int i = 0; i < aggregateValues.size(); ++i) {
        const AggregateValue &entry = aggregateValues.at(i);
        if (entry.paramName != header->groupingField || entry.reportPage != pageIndex)
            continue;
        const QString value = entry.paramValue.toString();
        lastValue = value;
        auto found = recordsOf.find(value);
        if (found == recordsOf.end()) {
            values.append(value);
            recordsOf.insert(value, QList<int>() << entry.recNo);
        } else {
            found->append(entry.recNo);
        }
    }

    for (const QString &value : qAsConst(values)) {
        const QList<int> &groupRecords = recordsOf[value];
        groupRecNos = groupRecords;
        ++groupCount;
        const int footerRoom = bandHeight(band(PageFooter)) + bandHeight(masterFooter);
        listOfGroup.append(value);

        if (header->startNewPage == 1 && groupCount > 1)
            beginNewPage(printer, y, draw, false);

        m_recNo = groupRecords.first();
        if (y + header->height > usableHeight() - footerRoom)
            beginNewPage(printer, y, draw, false);
        if (painting(draw))
            drawBand(header, y, true);
        advance(y, header->height);

        if (masterHeader && masterHeader->showInGroup == 1)
            placeMasterHeader(y, draw);
        placePageFooter(draw);
        placeMasterData(printer, y, draw, pageIndex);
        if (masterFooter && masterFooter->showInGroup == 1)
            placeMasterFooter(printer, y, draw);

        m_recNo = groupRecords.first();
        if (footer) {
            if (y + footer->height > usableHeight() - footerRoom)
                beginNewPage(printer, y, draw, false);
            if (painting(draw))
                drawBand(footer, y, true);
            advance(y, footer->height);
        }
    }

    // After the loop the records of the last collected entry's group stay
    // in force, for the bands that follow and sum within the group.
    if (!values.isEmpty())
        groupRecNos = recordsOf.value(lastValue);

    if (masterFooter && masterFooter->showInGroup == 0)
        placeMasterFooter(printer, y, draw);
}

void ReportEngine::collectBandValues(RptBandObject *target)
{
    for (RptFieldObject *field : qAsConst(target->fieldList)) {
        if (field->fieldType == Text && isFieldPrinted(field))
            evaluateText(target, field->value, false, true, QString());
    }
}

void ReportEngine::drawBand(RptBandObject *target, int top, bool draw)
{
    // A band drawn on every page shows what its scripts give on that page.
    struct PageBand
    {
        int &page;
        const int saved;
        ~PageBand() { page = saved; }
    } pageBand{m_pageBandPage, m_pageBandPage};
    const BandType type = target->type;
    m_pageBandPage = type == PageHeader || type == PageFooter || type == MasterHeader ? curPage : 0;
    target->realHeight = target->height;
    for (RptFieldObject *field : qAsConst(target->fieldList)) {
        if (field->fieldType != Line && isFieldPrinted(field))
            drawField(field, top, false);
    }
    if (!draw)
        return;
    for (RptFieldObject *field : qAsConst(target->fieldList)) {
        if (!isFieldPrinted(field))
            continue;
        if (field->fieldType == Line)
            drawLine(field, top);
        else
            drawField(field, top, true);
    }
}

// ---------------------------------------------------------------------------
// Field painting

void ReportEngine::drawField(RptFieldObject *field, int bandTop, bool draw)
{
    field->recNo = m_recNo;
    field->reportPage = m_pageIndex;
    if (draw)
        field->updateHighlightingParam();
    emit setField(*field);

    RptBandObject *parent = field->parentBand;
    const int left = pixels(koefRes_w * field->rect.left());
    const int width = pixels(koefRes_w * (field->rect.width() - 1));
    const int top = pixels(koefRes_h * (bandTop + field->rect.top()));
    const int height = field->autoHeight == 1 && parent ? pixels(koefRes_h * parent->realHeight)
                                                        : pixels(koefRes_h * field->rect.height());
    field->setAbsoluteTop(koefRes_h != 0 ? pixels(top / koefRes_h) : 0);
    const QPen pen = getPen(field);
    const bool active = painter.isActive();

    if (!draw) {
        if (field->fieldType == Text)
            paintLabel(field, QRect(left, top, width, height), false);
        else if (field->fieldType == TextRich)
            paintRichText(field, QRect(left, top, width, height), false);
        return;
    }

    if (active && field->fieldType >= Text && field->fieldType <= Diagram) {
        if (!isNoColour(field->backgroundColor))
            painter.fillRect(QRect(left + 1, top + 1, width - 2, height - 2), field->backgroundColor);
        const auto border = [this, &pen](const QColor &color, int x1, int y1, int x2, int y2) {
            if (isNoColour(color))
                return;
            QPen side = pen;
            side.setColor(color);
            painter.setPen(side);
            painter.drawLine(x1, y1, x2, y2);
        };
        border(field->borderTop, left, top, left + width, top);
        border(field->borderBottom, left, top + height, left + width, top + height);
        border(field->borderLeft, left, top, left, top + height);
        border(field->borderRight, left + width, top, left + width, top + height);
    }

    QPen outline = pen;
    outline.setColor(field->borderColor);
    switch (field->fieldType) {
    case Text:
        paintLabel(field, QRect(left, top, width, height), true);
        break;
    case TextImage: {
        const QImage image = requestImage(field->value);
        if (image.isNull() || !active)
            break;
        const QImage scaled = image.scaled(width, height, Qt::KeepAspectRatio, Qt::FastTransformation);
        int x = left;
        int y = top;
        if (field->aligment & Qt::AlignHCenter)
            x += (width - scaled.width()) / 2;
        if (field->aligment & Qt::AlignVCenter)
            y += (height - scaled.height()) / 2;
        painter.drawImage(QPoint(x, y), scaled);
        break;
    }
    case TextRich:
        paintRichText(field, QRect(left, top, width, height), true);
        break;
    case Image: {
        QImage image;
        image.loadFromData(field->picture, field->imgFormat.toLatin1().constData());
        if (active && !image.isNull()) {
            if (field->ignoreAspectRatio == 1)
                painter.drawImage(QRect(left, top, width, height), image);
            else
                painter.drawImage(QRect(left, top, pixels(image.width() * koefRes_w),
                                        pixels(image.height() * koefRes_h)),
                                  image);
        }
        if (m_printMode == 2)
            m_HTML += fieldHtmlStyle(field);
        break;
    }
    case Diagram:
        paintDiagram(field, QRect(left, top, width, height));
        break;
    case Reactangle:
    case RoundedReactangle:
    case Circle:
        if (!active)
            break;
        painter.save();
        painter.setBrush(QBrush(field->backgroundColor, Qt::SolidPattern));
        painter.setPen(outline);
        if (field->fieldType == Reactangle)
            painter.drawRect(QRect(left, top, width - 2, height - 2));
        else if (field->fieldType == RoundedReactangle)
            painter.drawRoundedRect(QRect(left, top, width - 2, height - 2), 4, 4, Qt::AbsoluteSize);
        else
            painter.drawEllipse(QRect(left, top, width, height));
        painter.restore();
        break;
    case Triangle:
    case Rhombus: {
        if (!active)
            break;
        const int bottom = top + height - 1;
        QPainterPath path;
        if (field->fieldType == Triangle) {
            path.moveTo(left, bottom);
            path.lineTo(left + width, bottom);
            path.lineTo(left + width / 2, top);
            path.lineTo(left, bottom);
        } else {
            const int cx = left + width / 2;
            const int cy = top + height / 2;
            path.moveTo(cx, bottom);
            path.lineTo(left + width, cy);
            path.lineTo(cx, top + 1);
            path.lineTo(left + 1, cy);
            path.lineTo(cx, bottom);
        }
        painter.save();
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.fillPath(path, QBrush(field->backgroundColor, Qt::SolidPattern));
        painter.restore();
        break;
    }
    case Line:
    case Barcode:
        break;
    }
}

void ReportEngine::paintLabel(RptFieldObject *field, const QRect &box, bool draw)
{
    setFieldFont(field);
    const QString text = evaluateText(field->parentBand, field->value, false, false, field->formatString);
    int flags = int(field->aligment) | Qt::TextDontClip;
    if (field->textWrap == 1)
        flags |= Qt::TextWordWrap;
    const QRect textBox(box.left() + 10, box.top(), box.width() - 15, box.height());

    if (!draw) {
        // Auto height: the band grows to the tallest text of its labels.
        if (field->autoHeight == 1 && field->parentBand && painter.isActive() && koefRes_h > 0) {
            const QRect needed = painter.boundingRect(textBox, flags, text);
            if (needed.height() > box.height())
                field->parentBand->realHeight = grownHeight(needed.height() / koefRes_h);
        }
        return;
    }

    if (painter.isActive()) {
        QPen pen = painter.pen();
        pen.setColor(field->fontColor);
        painter.setPen(pen);
        painter.drawText(textBox, flags, text);
    }
    if (m_printMode == 2)
        m_HTML += QStringLiteral("<div ") + fieldHtmlStyle(field) + QLatin1Char('>') + text.toHtmlEscaped()
                  + QStringLiteral("</div>\n");
}

void ReportEngine::paintRichText(RptFieldObject *field, const QRect &box, bool draw)
{
    QTextDocument document;
    if (painter.isActive()) {
        document.documentLayout()->setPaintDevice(painter.device());
        document.setDefaultFont(painter.font());
    }
    document.setHtml(field->value);

    // The fragments that hold references or expressions are gathered first,
    // with their places, and replaced afterwards from the last to the first,
    // so that no replacement disturbs the walk over the document or moves a
    // fragment still to be replaced.
    struct Fragment
    {
        int position;
        int length;
        QString value;
        bool holdsData; // the fragment reads data values
    };
    QList<Fragment> fragments;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QString text = fragment.text();
            if ((text.contains('[') && text.contains(']')) || (text.contains('<') && text.contains('>')))
                fragments.append({fragment.position(), fragment.length(), text, false});
        }
    }
    for (Fragment &fragment : fragments) {
        fragment.holdsData = fragment.value.contains('[') && fragment.value.contains(']');
        fragment.value = evaluateText(field->parentBand, fragment.value, false, false, QString());
        if (fragment.value.isEmpty())
            fragment.value = QStringLiteral(" ");
    }
    for (int i = fragments.size() - 1; i >= 0; --i) {
        const Fragment &fragment = fragments.at(i);
        QTextCursor cursor(&document);
        cursor.setPosition(fragment.position);
        cursor.setPosition(fragment.position + fragment.length, QTextCursor::KeepAnchor);
        const QString lower = fragment.value.toLower();
        const int start = lower.indexOf(QLatin1String("<body"));
        const int end = lower.indexOf(QLatin1String("</body>"));
        // Data values go in as text, whatever markup they hold; only the
        // template's own expressions may give HTML.
        if (!fragment.holdsData && start >= 0 && end > start)
            cursor.insertHtml(fragment.value.mid(start, end + 7 - start));
        else
            cursor.insertText(fragment.value);
    }

    const int textWidth = box.width() - 15;
    document.setTextWidth(textWidth);
    if (!painter.isActive())
        return;
    if (!draw) {
        if (field->autoHeight == 1 && field->parentBand && koefRes_h > 0) {
            const double needed = document.size().height();
            if (needed > box.height())
                field->parentBand->realHeight = grownHeight(needed / koefRes_h);
        }
        return;
    }
    painter.save();
    painter.translate(box.left() + 10, box.top());
    document.drawContents(&painter, QRectF(0, 0, textWidth, box.height()));
    painter.restore();
}

void ReportEngine::paintDiagram(RptFieldObject *field, const QRect &box)
{
    Chart chart;
    chart.setObjectName(field->name);
    chart.setDisplayOptions(field->showGrid != 0, field->showLegend != 0, field->showCaption != 0,
                            field->showGraphCaption != 0, field->showPercent != 0, field->caption,
                            field->autoFillData != 0);
    chart.clearGraphs();
    chart.setScaling(koefRes_w, koefRes_h, box.left(), box.top());
    chart.resize(qMax(0, box.width()), qMax(0, box.height()));
    if (field->autoFillData != 0) {
        field->updateDiagramValue();
        for (const GraphParam &graph : qAsConst(field->graphList))
            chart.addGraph(graph, 0);
    } else {
        emit setValueDiagram(chart);
    }
    if (painter.isActive()) {
        painter.save();
        chart.drawChart(&painter);
        painter.restore();
    }
}

void ReportEngine::drawLine(RptFieldObject *field, int bandTop)
{
    if (!painter.isActive())
        return;
    const int x1 = pixels(koefRes_w * field->lineStartX);
    const int x2 = pixels(koefRes_w * field->lineEndX);
    const int y1 = pixels(koefRes_h * (bandTop + field->lineStartY));
    const int y2 = pixels(koefRes_h * (bandTop + field->lineEndY));

    QPen pen = getPen(field);
    pen.setColor(field->borderColor);
    painter.save();
    painter.setPen(pen);
    painter.drawLine(x1, y1, x2, y2);

    // A line without length has no direction, so it gets no heads.
    const double dx = double(x2) - x1;
    const double dy = double(y2) - y1;
    const double length = std::hypot(dx, dy);
    if (length > 0 && (field->arrowStart == 1 || field->arrowEnd == 1)) {
        double angle = std::acos(qBound(-1.0, dx / length, 1.0));
        if (dy >= 0)
            angle = 2 * M_PI - angle;
        const int s = pixels(koefRes_w * 10);
        painter.setBrush(QBrush(field->borderColor, Qt::SolidPattern));
        const auto head = [this, s](double x, double y, double a, double b) {
            const QPointF corners[3] = {QPointF(x, y), QPointF(x + std::sin(a) * s, y + std::cos(a) * s),
                                        QPointF(x + std::sin(b) * s, y + std::cos(b) * s)};
            painter.drawPolygon(corners, 3, Qt::OddEvenFill);
        };
        if (field->arrowStart == 1)
            head(x1, y1, angle + M_PI / 3, angle + M_PI - M_PI / 3);
        if (field->arrowEnd == 1)
            head(x2, y2, angle - M_PI / 3, angle - M_PI + M_PI / 3);
    }
    painter.restore();
}

QImage ReportEngine::requestImage(QString name)
{
    name.remove('[');
    name.remove(']');
    QImage image;
    emit setValueImage(m_recNo, name, image, m_pageIndex);
    return image;
}
