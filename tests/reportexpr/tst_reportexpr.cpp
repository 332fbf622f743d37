// Report expressions: the three evaluation modes, number formats, values
// answered through setValue, aggregates, highlighting and printing
// conditions, and data values that must never run as script.
#include <QtTest>
#include <QRandomGenerator>
#include <QScriptEngine>

#include "reportcommon.h"
#include "reportengine.h"
#include "rptbandobject.h"
#include "rptfieldobject.h"

// Tests ReportEngine's text evaluation through a subclass that answers every setValue request from
// a table keyed by record number and field name, so each row controls exactly what a data
// reference returns. Each test builds a fresh Engine, fills it with answer, and picks the record,
// page index or page counts before calling evaluateText, highlightValue, updateHighlightingParam
// or isFieldPrinted. Display mode (third and fourth arguments false) substitutes values and
// formats them, condition mode (third true) returns script text with values as literals, and
// collect mode (fourth true) fills aggregateValues, which Sum, Avg, Count and LineCount read
// later. Script rows are also run on a plain QScriptEngine so both engines can be held to the same
// result.
typedef QMap<QString, QString> Values;
Q_DECLARE_METATYPE(Values)

namespace {

// A report object whose data references are answered from a table, as the
// passage history answers them, and whose rendering state a test can set.
class Engine : public ReportEngine
{
public:
    // Every request is logged as "recNo|name|page" in asked, whether or not it is answered. The
    // value is looked up under "recNo:name". A missing key leaves value as the engine passed it
    // in, which the rows that expect an empty result rely on.
    Engine()
    {
        connect(this, &ReportEngine::setValue, this,
                [this](const int recNo, const QString name, QVariant &value, const int page) {
                    asked.append(QString("%1|%2|%3").arg(recNo).arg(name).arg(page));
                    const QString key = QString("%1:%2").arg(recNo).arg(name);
                    if (records.contains(key))
                        value = records.value(key);
                });
    }
    // m_recNo is the record number the engine passes to setValue, as setValueArguments checks with
    // record 3. A fresh Engine asks for record 0, which every test answering record 0 relies on.
    void setRecord(int recNo) { m_recNo = recNo; }
    // m_pageIndex becomes the page argument of setValue and the reportPage stored with each
    // collected value.
    void setPageIndex(int index) { m_pageIndex = index; }
    // These feed <Page> and <TotalPages>. display sets 2 and 5, so "<Page> di <TotalPages>" gives
    // "2 di 5".
    void setPages(int current, int total)
    {
        curPage = current;
        totalPage = total;
    }
    // A later answer for the same record and name replaces the earlier text, because QMap::insert
    // overwrites. collectRecordsOncePerRecord uses this to change a value between two evaluations.
    void answer(int recNo, const Values &values)
    {
        for (auto it = values.begin(); it != values.end(); ++it)
            records.insert(QString("%1:%2").arg(recNo).arg(it.key()), it.value());
    }
    // Keys are "recNo:name", with the name given without brackets.
    QMap<QString, QString> records;
    // One entry per setValue request, in the order the engine made them.
    QStringList asked;
};

} // namespace

class TestReportExpr : public QObject
{
    Q_OBJECT
private slots:
    void display_data();
    void display();
    void condition_data();
    void condition();
    void setValueArguments();
    void collectRecordsOncePerRecord();
    void aggregates_data();
    void aggregates();
    void highlighting_data();
    void highlighting();
    void highlightingBoldOnlyKeepsTemplate();
    void noConditionsAsTheConditionsRoad_data();
    void noConditionsAsTheConditionsRoad();
    void printing_data();
    void printing();
    void injection_data();
    void injection();
    void splitByBrackets();
    void scriptsShareNoVariables();
    void callbacksAsOnTheMainThread_data();
    void callbacksAsOnTheMainThread();
};

// Formats are "N", then a pattern whose first separator groups thousands and whose second marks
// decimals, then a trailing digit for the decimals count. 1234.5 with "N#,###.##2" gives
// "1,234.50", and with "N#.###,##2" gives "1.234,50". Without the digit, with an unknown
// separator, or without the leading N, the value comes back as it was answered.
void TestReportExpr::display_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QString>("expected");

    const Values price{{"price", "1234.5"}};
    QTest::newRow("page of pages") << "<Page> di <TotalPages>" << "" << Values() << "2 di 5";
    // A format on text with no reference leaves the text as it is.
    QTest::newRow("literal") << "Registro ingressi" << "N#,###.##2" << Values() << "Registro ingressi";
    QTest::newRow("reference") << "[nome]" << "" << Values{{"nome", "Rossi"}} << "Rossi";
    QTest::newRow("mixed") << "Totale: [x] EUR" << "" << Values{{"x", "12"}} << "Totale: 12 EUR";
    // A reference nobody answers gives empty text.
    QTest::newRow("unanswered") << "[nessuno]" << "" << Values() << "";
    QTest::newRow("comma groups") << "[price]" << "N#,###.##2" << price << "1,234.50";
    QTest::newRow("blank groups") << "[price]" << "N# ###.##2" << price << "1 234.50";
    QTest::newRow("german") << "[price]" << "N#.###,##2" << price << "1.234,50";
    QTest::newRow("no decimals digit") << "[price]" << "N# ###.##" << price << "1234.5";
    QTest::newRow("unknown pattern") << "[price]" << "N#'###.##2" << price << "1234.5";
    QTest::newRow("not a number format") << "[price]" << "X#,###.##2" << price << "1234.5";
    // Text that is not a number is formatted as zero, here "0.00".
    QTest::newRow("not a number value") << "[price]" << "N#,###.##2" << Values{{"price", "abc"}} << "0.00";
    // With zero decimals, 1234567.8 is rounded to 1,234,568 and grouped.
    QTest::newRow("zero decimals") << "[price]" << "N#,###.##0" << Values{{"price", "1234567.8"}} << "1,234,568";
    // Angle brackets make the content a script: 1234.5*2 is 2469, with no trailing ".0".
    QTest::newRow("expression") << "<[price]*2>" << "" << price << "2469";
    QTest::newRow("formatted expression") << "<[price]*2>" << "N#,###.##2" << price << "2,469.00";
    // Frac gives two digits of the fractional part: 12.345 gives 34. For -1.25 the expected 75 is
    // the distance above the floor -2, not 25.
    QTest::newRow("frac") << "<Frac([t])>" << "" << Values{{"t", "12.345"}} << "34";
    QTest::newRow("frac negative") << "<Frac([t])>" << "" << Values{{"t", "-1.25"}} << "75";
    QTest::newRow("empty in expression") << "<[nessuno]>" << "" << Values() << "";
    // LineNo is one-based: record 0 shows 1.
    QTest::newRow("line number") << "<LineNo>" << "" << Values() << "1";
    // Only 'ENG' is expected to produce words; any other language code gives empty text.
    QTest::newRow("words other language") << "<NumberToWords('ITA',[t])>" << "" << Values{{"t", "5"}} << "";
    QTest::newRow("words") << "<NumberToWords('ENG',[t])>" << "" << Values{{"t", "1234"}}
                           << "one thousand two hundred thirty-four";
    // The expected date is computed when the rows are built, in day.month.year order.
    QTest::newRow("date") << "<Date>" << "" << Values() << QDate::currentDate().toString("dd.MM.yyyy");
}

void TestReportExpr::display()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(Values, values);
    QFETCH(QString, expected);

    Engine report;
    report.setPages(2, 5);
    report.answer(0, values);
    QCOMPARE(report.evaluateText(nullptr, text, false, false, format), expected);
}

// In condition mode every reference becomes a script literal. Plain numbers stay bare, negatives
// get parentheses, and anything else is single-quoted with its apostrophes, backslashes and line
// breaks escaped. A reference already inside quotes is escaped for that quote kind instead of
// being quoted again.
void TestReportExpr::condition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("number bare") << "[v] > 100" << "12.5" << "12.5 > 100";
    QTest::newRow("text quoted") << "[v] > 100" << "Rossi" << "'Rossi' > 100";
    QTest::newRow("apostrophe") << "[v] == 'x'" << "D'Amico" << "'D\\'Amico' == 'x'";
    QTest::newRow("negative") << "[v] > 0" << "-2" << "(-2) > 0";
    // A leading zero makes the value text, so "007" is quoted rather than read as a number.
    QTest::newRow("leading zero") << "[v] == 1" << "007" << "'007' == 1";
    // A value that only starts like a number is quoted as a whole.
    QTest::newRow("not a plain number") << "[v] > 0" << "1e3x" << "'1e3x' > 0";
    QTest::newRow("empty") << "[v] == ''" << "" << "'' == ''";
    // Quotes written around the reference are kept, not doubled, and the apostrophe inside the
    // value is escaped.
    QTest::newRow("inside single quotes") << "'[v]' == 'x'" << "D'Amico" << "'D\\'Amico' == 'x'";
    // Inside double quotes the value's double quote is the character that gets escaped.
    QTest::newRow("inside double quotes") << "\"[v]\" == 'x'" << "a\"b" << "\"a\\\"b\" == 'x'";
    QTest::newRow("number inside quotes") << "'[v]' == '12'" << "12" << "'12' == '12'";
    QTest::newRow("backslash") << "[v]" << "C:\\foto\\" << "'C:\\\\foto\\\\'";
    QTest::newRow("line break") << "[v]" << "a\nb\rc" << "'a\\nb\\rc'";
    // In condition mode '<' is a comparison, not the start of an expression.
    QTest::newRow("angle brackets stay") << "[v] < 5" << "3" << "3 < 5";
}

// The substituted text is only compared here, never run; injection runs condition output on a
// separate engine.
void TestReportExpr::condition()
{
    QFETCH(QString, text);
    QFETCH(QString, value);
    QFETCH(QString, expected);

    Engine report;
    report.answer(0, Values{{"v", value}});
    QCOMPARE(report.evaluateText(nullptr, text, true, false, QString()), expected);
}

// Each reference is asked once, in the order it appears. The name is passed without brackets and
// with its dot kept, together with the current record (3) and page index (1).
void TestReportExpr::setValueArguments()
{
    Engine report;
    report.setRecord(3);
    report.setPageIndex(1);
    report.evaluateText(nullptr, "[price] [a.b]", false, false, QString());
    QCOMPARE(report.asked, QStringList({"3|price|1", "3|a.b|1"}));
}

// Collect mode stores one entry per reference, record and page index. The four evaluations are
// record 0 on page 0 (stored), record 0 on page 0 again (not stored), record 1 on page 0 (stored)
// and record 1 on page 1 (stored), which gives three entries.
void TestReportExpr::collectRecordsOncePerRecord()
{
    Engine report;
    report.answer(0, Values{{"price", "10"}});
    report.answer(1, Values{{"price", "20"}});
    report.evaluateText(nullptr, "[price]", false, true, QString());
    report.answer(0, Values{{"price", "99"}});
    // Collect mode still returns the display text. The new answer of 99 shows here, while the
    // entry stored for record 0 keeps 10.
    QCOMPARE(report.evaluateText(nullptr, "[price] EUR", false, true, "N#,###.##2"), QString("99.00 EUR"));
    report.setRecord(1);
    report.evaluateText(nullptr, "[price]", false, true, QString());
    report.setPageIndex(1);
    report.evaluateText(nullptr, "[price]", false, true, QString());

    QCOMPARE(report.aggregateValues.size(), 3);
    // The stored name keeps its brackets, unlike the name passed to setValue.
    QCOMPARE(report.aggregateValues.at(0).paramName, QString("[price]"));
    QCOMPARE(report.aggregateValues.at(0).paramValue.toString(), QString("10")); // the first value stays
    QCOMPARE(report.aggregateValues.at(0).recNo, 0);
    QCOMPARE(report.aggregateValues.at(1).recNo, 1);
    QCOMPARE(report.aggregateValues.at(2).reportPage, 1);

    // Display mode collects nothing.
    report.setRecord(5);
    report.evaluateText(nullptr, "[price]", false, false, QString());
    QCOMPARE(report.aggregateValues.size(), 3);
}

// All rows read the same four records: price 10, 20, empty and 30, each with tax 5. Sum is 60,
// while Avg is 60/3 = 20 and Count is 3 because the empty price is skipped. With showInGroup set
// and group records {0, 2}, the sum is 10 + empty = 10, but Count is 2 and Avg is 10/2 = 5, so
// inside a group the empty value is counted.
void TestReportExpr::aggregates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("showInGroup");
    QTest::addColumn<QList<int>>("group");
    QTest::addColumn<QString>("expected");

    const QList<int> none;
    const QList<int> group{0, 2};
    QTest::newRow("sum") << "<Sum([price])>" << 0 << none << "60";
    QTest::newRow("average skips empty") << "<Avg([price])>" << 0 << none << "20";
    QTest::newRow("count skips empty") << "<Count([price])>" << 0 << none << "3";
    QTest::newRow("lower case") << "<sum([price])>" << 0 << none << "60";
    QTest::newRow("upper case") << "<AVG([price])>" << 0 << none << "20";
    // [tax] is read for the current record, 0, after the sum: 60 + 5 = 65.
    QTest::newRow("with a reference") << "<Sum([price])+[tax]>" << 0 << none << "65";
    // A result without a format keeps full double precision: 20/3 = 6.666666666666667.
    QTest::newRow("formatted") << "<Avg([price])/3>" << 0 << none << "6.666666666666667";
    QTest::newRow("group sum") << "<Sum([price])>" << 1 << group << "10";
    QTest::newRow("group count has empty") << "<Count([price])>" << 1 << group << "2";
    QTest::newRow("group average") << "<Avg([price])>" << 1 << group << "5";
    // The group list is ignored when the band has showInGroup 0, so all four records count.
    QTest::newRow("band outside group") << "<Sum([price])>" << 0 << group << "60";
    // An aggregate over a reference never collected gives 0 rather than empty text or an error.
    QTest::newRow("never collected sum") << "<Sum([mai])>" << 0 << none << "0";
    QTest::newRow("never collected average") << "<Avg([mai])>" << 0 << none << "0";
    QTest::newRow("never collected count") << "<Count([mai])>" << 1 << group << "0";
    // LineCount is expected to equal the four records collected.
    QTest::newRow("line count") << "<LineCount>" << 0 << none << "4";
}

// Records must be collected before the aggregate is evaluated, because the aggregate functions
// read only aggregateValues.
void TestReportExpr::aggregates()
{
    QFETCH(QString, text);
    QFETCH(int, showInGroup);
    QFETCH(QList<int>, group);
    QFETCH(QString, expected);

    Engine report;
    const QStringList prices{"10", "20", "", "30"};
    for (int rec = 0; rec < prices.size(); ++rec) {
        report.answer(rec, Values{{"price", prices.at(rec)}, {"tax", "5"}});
        report.setRecord(rec);
        report.evaluateText(nullptr, "[price]", false, true, QString());
    }
    // The record goes back to 0 so that [tax] is answered in the "with a reference" row.
    report.setRecord(0);
    // The group is set only after collecting and is consulted only for a band whose showInGroup is
    // set.
    report.groupRecNos = group;
    RptBandObject band;
    band.showInGroup = showInGroup;
    QCOMPARE(report.evaluateText(&band, text, false, false, QString()), expected);
}

// The highlighting rule matches only the exact text INGRESSO. Every other value, including ones
// with an apostrophe or script text, must fall back to the field's defaults without breaking the
// condition.
void TestReportExpr::highlighting_data()
{
    QTest::addColumn<QString>("esito");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("fontColor");
    QTest::addColumn<QString>("backgroundColor");

    const QString black = "rgba(0,0,0,255)";
    const QString white = "rgba(255,255,255,255)";
    QTest::newRow("entry") << "INGRESSO" << true << "rgba(255,0,0,255)" << "rgba(0,255,0,255)";
    QTest::newRow("manual entry") << "INGRESSO MANUALE" << false << black << white;
    QTest::newRow("refused") << "NEGATO" << false << black << white;
    QTest::newRow("apostrophe") << "L'accesso" << false << black << white;
    QTest::newRow("script text") << "while(1){}" << false << black << white;
    QTest::newRow("empty") << "" << false << black << white;
}

// The rule is a condition, then "attribute=?then:else" entries separated by semicolons. The empty
// entry between the two colour rules must be skipped. A colour entry without an else part gives
// the default colour as rgba text when the condition is false.
void TestReportExpr::highlighting()
{
    QFETCH(QString, esito);
    QFETCH(bool, bold);
    QFETCH(QString, fontColor);
    QFETCH(QString, backgroundColor);

    Engine report;
    report.answer(0, Values{{"esito", esito}});
    RptBandObject band;
    RptFieldObject field;
    field.report = &report;
    field.parentBand = &band;
    field.setDefaultFontColor(QColor(0, 0, 0));
    field.setDefaultBackgroundColor(QColor(255, 255, 255));
    QFont italic = field.font;
    italic.setItalic(true);
    field.font = italic;
    field.highlighting =
        "[esito] == 'INGRESSO';bold=?1:0;fontColor=?rgba(255,0,0,255);;backgroundColor=?rgba(0,255,0,255)";

    // highlightValue gives bold as the number chosen by "?1:0", and colours as text in the form
    // colorToString produces.
    QCOMPARE(report.highlightValue(&field, HighlightAttribute::bold).toInt() != 0, bold);
    QCOMPARE(report.highlightValue(&field, HighlightAttribute::fontColor).toString(), fontColor);
    QCOMPARE(report.highlightValue(&field, HighlightAttribute::backgroundColor).toString(), backgroundColor);

    // updateHighlightingParam writes the results into the field's font and colours. Attributes
    // with no rule keep the field's own values, and the default colours are left unchanged.
    field.updateHighlightingParam();
    QCOMPARE(field.font.bold(), bold);
    QVERIFY(field.font.italic()); // no rule for italic: the field's own
    QCOMPARE(colorToString(field.fontColor), fontColor);
    QCOMPARE(colorToString(field.backgroundColor), backgroundColor);
    QCOMPARE(field.m_defaultFontColor, QColor(0, 0, 0));
}

// A bold-only rule must change only the weight: underline stays, italic stays off, and both
// colours stay at their defaults. A colour rule whose condition cannot be parsed is expected to
// give transparent black, QColor(0, 0, 0, 0).
void TestReportExpr::highlightingBoldOnlyKeepsTemplate()
{
    Engine report;
    report.answer(0, Values{{"qty", "3"}});
    RptBandObject band;
    RptFieldObject field;
    field.report = &report;
    field.parentBand = &band;
    field.setDefaultFontColor(QColor(1, 2, 3));
    field.setDefaultBackgroundColor(QColor(4, 5, 6));
    QFont font = field.font;
    font.setUnderline(true);
    field.font = font;
    field.highlighting = "[qty] > 2;bold=?1:0";

    field.updateHighlightingParam();
    QVERIFY(field.font.bold());
    QVERIFY(field.font.underline());
    QVERIFY(!field.font.italic());
    QCOMPARE(field.fontColor, QColor(1, 2, 3));
    QCOMPARE(field.backgroundColor, QColor(4, 5, 6));

    // A broken colour rule gives transparent black, never a crash.
    field.highlighting = "[qty] >;fontColor=?rgba(255,0,0,255)";
    field.updateHighlightingParam();
    QCOMPARE(field.fontColor, QColor(0, 0, 0, 0));
}

// A field without conditions takes its style and colours as a field whose
// conditions name no attribute does: bold and italic made plain, the
// default colours through their text (an invalid one opaque black), and
// again the same at the next record.
void TestReportExpr::noConditionsAsTheConditionsRoad_data()
{
    // The rows cover weights other than normal and bold, oblique style with strike-out, and
    // colours in HSV, CMYK and invalid specs, because each of these would show a difference
    // between the two routes.
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QColor>("fontColor");
    QTest::addColumn<QColor>("background");
    QFont demiBold;
    demiBold.setWeight(QFont::DemiBold);
    QFont light;
    light.setWeight(QFont::Light);
    QFont oblique;
    oblique.setStyle(QFont::StyleOblique);
    oblique.setStrikeOut(true);
    QFont underlined;
    underlined.setUnderline(true);
    underlined.setBold(true);
    QTest::newRow("plain, invalid colours") << QFont() << QColor() << QColor();
    QTest::newRow("demi-bold, transparent") << demiBold << QColor(10, 20, 30) << QColor(0, 0, 0, 0);
    QTest::newRow("light, hsv colour") << light << QColor::fromHsv(120, 200, 100) << QColor(Qt::yellow);
    QTest::newRow("oblique, struck out") << oblique << QColor::fromCmykF(0.1, 0.2, 0.3, 0.4) << QColor(1, 2, 3, 4);
    QTest::newRow("bold underlined") << underlined << QColor(Qt::red) << QColor();
}

// The ruled field's condition "[qty] > 2;" is true but names no attribute, so both fields must end
// up alike.
void TestReportExpr::noConditionsAsTheConditionsRoad()
{
    QFETCH(QFont, font);
    QFETCH(QColor, fontColor);
    QFETCH(QColor, background);
    Engine report;
    report.answer(0, Values{{"qty", "3"}});
    RptBandObject band;
    RptFieldObject plain;
    RptFieldObject ruled;
    for (RptFieldObject *field : {&plain, &ruled}) {
        field->report = &report;
        field->parentBand = &band;
        field->setDefaultFontColor(fontColor);
        field->setDefaultBackgroundColor(background);
        field->font = font;
    }
    ruled.highlighting = "[qty] > 2;";
    // Running the update twice checks that a second update gives the same state as the first.
    for (int record = 0; record < 2; ++record) {
        plain.updateHighlightingParam();
        ruled.updateHighlightingParam();
        QCOMPARE(plain.font, ruled.font);
        // resolve() and spec() are compared on their own so that a difference in the font's
        // set-property mask or the colour's spec gets its own failing line.
        QCOMPARE(plain.font.resolve(), ruled.font.resolve());
        QCOMPARE(plain.font.weight(), ruled.font.weight());
        QCOMPARE(plain.font.style(), ruled.font.style());
        QCOMPARE(plain.fontColor, ruled.fontColor);
        QCOMPARE(plain.fontColor.spec(), ruled.fontColor.spec());
        QCOMPARE(plain.backgroundColor, ruled.backgroundColor);
        QCOMPARE(plain.backgroundColor.spec(), ruled.backgroundColor.spec());
    }
}

// A printing condition of "1" prints the field. "0", empty text, an unknown name, a false
// comparison, non-numeric text, or a script error all leave the field unprinted.
void TestReportExpr::printing_data()
{
    QTest::addColumn<QString>("printing");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("printed");

    QTest::newRow("one") << "1" << "" << true;
    QTest::newRow("zero") << "0" << "" << false;
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("single letter") << "x" << "" << false;
    QTest::newRow("positive") << "[qty] > 0" << "3" << true;
    QTest::newRow("negative") << "[qty] > 0" << "-2" << false;
    QTest::newRow("text") << "[qty] > 0" << "abc" << false;
    QTest::newRow("apostrophe") << "[qty] == \"D'Amico\"" << "D'Amico" << true;
    QTest::newRow("script error") << "[qty] >" << "3" << false;
    // The stored loop text is quoted as a literal, so it compares unequal to '' and is never run.
    QTest::newRow("stored loop") << "[qty] != ''" << "while(1){}" << true;
}

// isFieldPrinted takes the engine as its object and the field only through its parent band.
// field.report is not set here.
void TestReportExpr::printing()
{
    QFETCH(QString, printing);
    QFETCH(QString, value);
    QFETCH(bool, printed);

    Engine report;
    report.answer(0, Values{{"qty", value}});
    RptBandObject band;
    RptFieldObject field;
    field.parentBand = &band;
    field.printing = printing;
    QCOMPARE(report.isFieldPrinted(&field), printed);
}

// Each hostile value is tried in three expression contexts: bare, inside single quotes with an
// appended '!', and inside double quotes. Each must come back as the literal text, so "0x10" stays
// text rather than becoming 16.
void TestReportExpr::injection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asExpression");
    QTest::addColumn<QString>("cognome");
    QTest::addColumn<QString>("expected");

    const QStringList hostile{"while(1){}", "'+quit()+'", "\"+quit()+\"", "]'+(function(){while(1){}})()+'[",
                              "a\\", "riga\nnuova", "a\u2028b", "<b>x</b>", "0x10", "D'Amico"};
    for (const QString &value : hostile) {
        // The row name escapes a newline and U+2028 so each row name prints on one line.
        const QByteArray name = QString(value).replace('\n', "\\n").replace(QChar(0x2028), "\\u2028").toUtf8();
        QTest::addRow("display %s", name.constData()) << "<[cognome]>" << false << value << value;
        QTest::addRow("quoted %s", name.constData()) << "<'[cognome]' + '!'>" << false << value << value + "!";
        QTest::addRow("double quoted %s", name.constData()) << "<\"[cognome]\">" << false << value << value;
    }
    // Conditions compare the value as text.
    QTest::newRow("condition loop") << "[cognome] == 'Rossi'" << true << "while(1){}" << "false";
    QTest::newRow("condition apostrophe") << "[cognome] == \"D'Amico\"" << true << "D'Amico" << "true";
    QTest::newRow("condition quit") << "[cognome] + '!'" << true << "'+quit()+'" << "'+quit()+'!";
}

// Condition-mode output is run on a separate QScriptEngine. Display-mode output is already the
// final text.
void TestReportExpr::injection()
{
    QFETCH(QString, text);
    QFETCH(bool, asExpression);
    QFETCH(QString, cognome);
    QFETCH(QString, expected);

    Engine report;
    report.answer(0, Values{{"cognome", cognome}});
    QElapsedTimer timer;
    timer.start();
    QString result = report.evaluateText(nullptr, text, asExpression, false, QString());
    if (asExpression) {
        QScriptEngine engine;
        result = engine.evaluate(result).toString();
    }
    QCOMPARE(result, expected);
    // Evaluation, including running a condition, is expected to finish within five seconds.
    QVERIFY(timer.elapsed() < 5000);
}

// The split keeps each bracketed reference whole, with its brackets, and returns the text between
// references as separate pieces. Text with no brackets comes back as one piece.
void TestReportExpr::splitByBrackets()
{
    QCOMPARE(ReportEngine::splitByBrackets("<Sum([price])+[tax]>"),
             QStringList({"<Sum(", "[price]", ")+", "[tax]", ">"}));
    QCOMPARE(ReportEngine::splitByBrackets("abc"), QStringList({"abc"}));
}

// Whatever one expression declares or assigns (a var, a name assigned
// without var, a property of the global object, a function) is gone for the
// next one: a random sequence of expressions, each declaring one name and
// asking for one. The report functions stay for every expression.
void TestReportExpr::scriptsShareNoVariables()
{
    Engine report;
    RptBandObject band;
    band.showInGroup = 1;
    // Seeded from the global generator, so each run tries a different sequence. steps carries the
    // sequence into the comparison so that a failure prints every expression so far.
    QRandomGenerator random(QRandomGenerator::global()->generate());
    // "Sum(" is rewritten into a call of the sum: the name is only asked for
    const QStringList names{"x", "y", "showInGroup", "Sum"};
    const QStringList declarations{"var %1 = 1;", "%1 = 1;", "this.%1 = 1;", "function %1() {}"};
    QString steps;
    for (int i = 0; i < 60; ++i) {
        const int kind = random.bounded(declarations.size());
        // size() - 1 keeps Sum out of the declared names, but any of the four names can be asked
        // for.
        const QString declared = names.at(random.bounded(names.size() - 1));
        const QString asked = names.at(random.bounded(names.size()));
        // The value of the expression is the typeof result, for example "<var x = 1; typeof y>"
        // expects "undefined".
        const QString text = "<" + declarations.at(kind).arg(declared) + " typeof " + asked + ">";
        steps += "\n" + text;
        QString expected = "undefined";
        // A name declared in this same expression is "function" for the function form and "number"
        // for the others. Otherwise only Sum and the band's showInGroup survive from outside the
        // expression.
        if (asked == declared)
            expected = kind == 3 ? "function" : "number";
        else if (asked == "Sum")
            expected = "function";
        else if (asked == "showInGroup")
            expected = "number";
        QCOMPARE(report.evaluateText(&band, text, false, false, QString()) + steps, expected + steps);
    }
    // An aggregate over nothing collected (0) plus the band's showInGroup (1) gives "1".
    QCOMPARE(report.evaluateText(&band, "<Sum([mai])+showInGroup>", false, false, QString()), QString("1"));
}

// A script calling back into itself through map, sort, replace and the like
// nests as deep in a report, whose scripts run on a thread of their own, as
// in a script engine on the application's main thread: 200 levels here, past
// the 32 the engine's own functions allow on any other thread. The
// functions behave there as the engine's own do on the main thread. (A
// template writes no brackets, which are data references: Array(a, b) is a
// two-element array, shift() its first element.)
void TestReportExpr::callbacksAsOnTheMainThread_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    // Each row's body recurses through f from 200 down to 0. In the map row, element 0 maps to f(n
    // - 1) + 1 and shift() returns it, so f(200) gives 200.
    const auto nested = [](const QString &body) { return "(function f(n) { " + body + " })(200)"; };
    QTest::newRow("map 200 deep")
        << nested("return n ? Array(n, 0).map(function (x, i) { return i ? x : f(n - 1) + 1; }).shift() : 0;")
        << "200";
    QTest::newRow("map with a thisArg 200 deep")
        << nested("return n ? Array(n, 0).map(function (x, i) { return i ? x : f(n - 1) + this.k; }, {k: 1})"
                  ".shift() : 0;")
        << "200";
    QTest::newRow("forEach 200 deep")
        << nested("var r = 0; if (n) Array(n, 0).forEach(function (x, i) { if (!i) r = f(n - 1) + 1; }); return r;")
        << "200";
    QTest::newRow("filter 200 deep")
        << nested("return n ? Array(n, 0).filter(function (x, i) { return !i && f(n - 1) == n - 1; }).shift() : 0;")
        << "200";
    QTest::newRow("some 200 deep")
        << nested("return n ? Array(n, 0).some(function (x, i) { return !i && f(n - 1); }) : true;") << "true";
    QTest::newRow("every 200 deep")
        << nested("return n ? Array(n, 0).every(function (x, i) { return i || f(n - 1); }) : true;") << "true";
    QTest::newRow("reduce 200 deep")
        << nested("return n ? Array(1, 2).reduce(function (a, x) { return x == 1 ? f(n - 1) + 1 : a; }, 0) : 0;")
        << "200";
    QTest::newRow("reduceRight 200 deep")
        << nested("return n ? Array(2, 1).reduceRight(function (a, x) { return x == 1 ? f(n - 1) + 1 : a; }, 0)"
                  " : 0;")
        << "200";
    QTest::newRow("sort with a comparator 200 deep")
        << nested("var r = 0; if (n) Array(2, 1).sort(function (a, b) { r = f(n - 1) + 1; return a - b; });"
                  " return r;")
        << "200";
    QTest::newRow("replace with a function 200 deep")
        << nested("return n ? Number('x'.replace(/(x)/g, function (m, g, at, s) { return f(n - 1) + 1; })) : 0;")
        << "200";
    QTest::newRow("replace of a text with a function 200 deep")
        << nested("return n ? Number('x'.replace('x', function () { return f(n - 1) + 1; })) : 0;") << "200";

    // what the functions do, as the engine's own
    QTest::newRow("map, forEach, filter skip holes")
        << "(function () { var b = new Array(4); b.push(7); b.unshift(5); var seen = '';"
           " b.forEach(function (x, i) { seen += i + ':' + x + ' '; });"
           " var m = b.map(function (x) { return x * 2; });"
           " return seen + m.length + ' ' + m.join('/') + ' ' + (1 in m)"
           " + ' ' + b.filter(function () { return true; }).join(); })()"
        << "0:5 5:7 6 10/////14 false 5,7";
    QTest::newRow("thisArg, and the arguments of a callback")
        << "(function () { var o = {k: 10}; var r = '';"
           " Array('a', 'b').forEach(function (x, i, a) { r += this.k + x + i + a.length + ' '; }, o);"
           " return r + Array(1, 2).map(function (x) { return this.k + x; }, o).join()"
           " + ' ' + Array(1, 2).filter(function (x) { return x == this.k - 8; }, o).join()"
           " + ' ' + Array(1, 2).some(function () { return this === o; }, o)"
           " + ' ' + Array(1, 2).every(function () { return this === o; }, o); })()"
        << "10a02 10b12 11,12 2 true true";
    QTest::newRow("a callback that is no function")
        << "(function () { var r = ''; function t(g) { try { g(); r += 'none '; } catch (e) { r += e.name + ' '; } }"
           " t(function () { Array(1, 2).forEach(5); }); t(function () { Array(1, 2).map(); });"
           " t(function () { Array(1, 2).filter('x'); }); t(function () { Array(1, 2).some({}); });"
           " t(function () { Array(1, 2).every(null); }); t(function () { Array(1, 2).reduce(1); });"
           " t(function () { Array(1, 2).reduceRight(); }); t(function () { Array().map(5); }); return r; })()"
        << "TypeError TypeError TypeError TypeError TypeError TypeError TypeError TypeError ";
    QTest::newRow("reduce, its initial value and an empty array")
        << "(function () { var e = ''; try { Array().reduce(function () {}); } catch (x) { e = x.name; }"
           " var h = new Array(3); h.push(4); h.unshift(1); delete h.x;"
           " return Array(1, 2, 3).reduce(function (a, b) { return a + b; })"
           " + ' ' + Array(1, 2, 3).reduce(function (a, b, i) { return a + b + i; }, 'x')"
           " + ' ' + Array().reduce(function () {}, 7) + ' ' + e"
           " + ' ' + h.reduce(function (a, b, i) { return a + '|' + b + '@' + i; })"
           " + ' ' + Array('a', 'b', 'c').reduceRight(function (a, b, i) { return a + b + i; }); })()"
        << "6 x102132 7 TypeError 1|4@4 cb1a0";
    QTest::newRow("sort stable, undefined last, holes after")
        << "(function () { var a = 'b1 a1 b2 a2 b3 a3 b4 a4 b5 a5 b6 a6 b7 a7'.split(' ');"
           " a.sort(function (x, y) { return x.charCodeAt(0) - y.charCodeAt(0); });"
           " var u = Array(3, undefined, 1); u.length = 5; u.push(2);"
           " var r = u.sort(function (x, y) { return x - y; });"
           " return a.join() + ' ' + (r === u) + ' ' + u.length + ' ' + u.join('|') + ' ' + (3 in u) + (4 in u)"
           " + ' ' + Array(10, 9, 1, 100).sort().join() + ' ' + Array(10, 9, 1, 100).sort(undefined).join(); })()"
        << "a1,a2,a3,a4,a5,a6,a7,b1,b2,b3,b4,b5,b6,b7 true 6 1|2|3||| truefalse 1,10,100,9 1,10,100,9";
    QTest::newRow("replace, global and empty matches")
        << "(function () { var r = /a/g; r.lastIndex = 3; var seen = '';"
           " var g = 'xaxa'.replace(r, function (m, at) { seen += r.lastIndex; return 'b' + at; });"
           " return g + ' ' + seen + ' ' + r.lastIndex"
           " + ' ' + 'abc'.replace(/x*/g, function (m, at) { return '(' + at + ')'; })"
           " + ' ' + 'baa'.replace(/a*/g, function (m) { return '(' + m + ')'; })"
           " + ' ' + 'ab'.replace(/(?=b)/g, function (m, at) { return '-' + at; })"
           " + ' ' + 'xAyaz'.replace(/a/i, function (m, at) { return m + at; })"
           " + ' ' + 'xAyaz'.replace(/a/gi, function (m, at) { return m + at; })"
           " + ' ' + 'l1 l2'.replace(/^l/gm, function () { return 'L'; }); })()"
        << "xb1xb3 33 3 (0)a(1)b(2)c(3) ()b(aa)() a-1b xA1yaz xA1ya3z L1 l2";
    QTest::newRow("replace, groups, a text searched, no function")
        << "(function () { return 'abcabc'.replace(/(a)(z)?(c)?b/g, function () {"
           " return arguments.length + ':' + Array.prototype.join.call(arguments, ',') + ';'; })"
           " + ' ' + 'a.b.c'.replace('.', function (m, at, s) { return m + at + s + arguments.length; })"
           " + ' ' + 'abc'.replace('z', function () { return 'Q'; })"
           " + ' ' + 'abc'.replace(/b/, '($&)') + ' ' + 'abc'.replace('b', '$&$&')"
           " + ' ' + String.prototype.replace.call(12321, /2/g, function () { return 'x'; }); })()"
        << "6:ab,a,,,0,abcabc;c6:ab,a,,,3,abcabc;c a.1a.b.c3b.c abc a(b)c abbc 1x3x1";
    // inside a replace's function, the RegExp statics of the match it is called for
    QTest::newRow("replace, RegExp statics in the function")
        << "'mario rossi'.replace(/(\\w)(\\w*)/g, function () { return RegExp.$1.toUpperCase() + RegExp.$2; })"
        << "Mario Rossi";
    QTest::newRow("replace, every RegExp static in the function and after")
        << "(function () { var seen = ''; var r = 'ab-cd'.replace(/(\\w)(\\w)/g, function (m, a, b, at) {"
           " seen += Array(RegExp.lastMatch, RegExp.leftContext, RegExp.rightContext, RegExp.lastParen,"
           " RegExp.input, RegExp.$1, RegExp.$2, RegExp.$3).join('|') + ';'; return b + a; });"
           " return r + ' ' + seen + ' ' + RegExp.lastMatch + RegExp.$1 + RegExp.input; })()"
        << "ba-dc ab||-cd|b|ab-cd|a|b|;cd|ab-||d|ab-cd|c|d|; cdcab-cd";
    QTest::newRow("replace, RegExp statics of expressions run in the function")
        << "(function () { var seen = ''; 'x1y2'.replace(/(\\d)/g, function (m, d) { /(z)/.test('wz');"
           " seen += RegExp.$1 + RegExp.leftContext + ','; 'q'.replace(/(q)/, function () { seen += RegExp.$1;"
           " return ''; }); seen += RegExp.$1 + ' '; return d; }); /(k)/.exec('k');"
           " return seen + 'ab'.replace('a', function () { return RegExp.$1 + RegExp.$_; }); })()"
        << "zw,qq zw,qq kkb";
    QTest::newRow("replace, two to four groups")
        << "(function () { function all() { return Array.prototype.join.call(arguments, ',') + ';'; }"
           " return 'abcd'.replace(/(a)(b)/, all) + 'abcd'.replace(/(a)(b)(c)/, all)"
           " + 'abcd'.replace(/(a)(b)(c)(d)/, all); })()"
        << "ab,a,b,0,abcd;cdabc,a,b,c,0,abcd;dabcd,a,b,c,d,0,abcd;";
    QTest::newRow("for in over an array lists its elements")
        << "(function () { var r = ''; for (var k in Array(5, 6)) r += k; var s = '';"
           " for (var j in 'ab'.split('')) s += j;"
           " return r + ' ' + s + ' ' + Array.prototype.propertyIsEnumerable('map')"
           " + String.prototype.propertyIsEnumerable('replace')"
           " + ' ' + Array.prototype.map.length + ''.replace.length; })()"
        << "01 01 falsefalse 12";
    // a script that changes what the functions could stand on changes none of them
    QTest::newRow("call, apply, slice, exec changed")
        << "(function () { Function.prototype.call = Function.prototype.apply = null;"
           " String.prototype.slice = String.prototype.indexOf = RegExp.prototype.exec = null;"
           " Object.prototype.get = function () {};"
           " return Array(1, 2).map(function (x) { return this.k + x; }, {k: 1}).join()"
           " + 'a-b'.replace(/(-)(b)/g, function (m, d, b) { return '+' + b; })"
           " + 'a-b'.replace('-', function () { return '*'; }) + Array(2, 1).sort().join(); })()"
        << "2,3a+ba*b1,2";
}

// Running the script on a plain QScriptEngine first checks that the expected text is that engine's
// own result. The script is then wrapped in angle brackets so evaluateText runs it as an
// expression. No row uses square brackets, which would be taken as data references.
void TestReportExpr::callbacksAsOnTheMainThread()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);

    QScriptEngine plain;
    QCOMPARE(plain.evaluate(script).toString(), expected);

    Engine report;
    QCOMPARE(report.evaluateText(nullptr, "<" + script + ">", false, false, QString()), expected);
}

// QTEST_MAIN supplies main and the application object. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestReportExpr)
#include "tst_reportexpr.moc"
