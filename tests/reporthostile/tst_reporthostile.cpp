// Report engine against hostile templates and hostile data: every template
// and every value ends within seconds with a clear result, never a crash, a
// hang or data run as script.
#include <QtTest>

#include "reportcommon.h"
#include "reportengine.h"
#include "rptbandobject.h"
#include "rptfieldobject.h"
#include "rptpageobject.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Answers every data reference with the same value, for three records.
class Engine : public ReportEngine
{
public:
    QString value;
    Engine()
    {
        connect(this, &ReportEngine::setValue, this,
                [this](const int, const QString, QVariant &paramValue, const int) { paramValue = value; });
        recordCount.append(3);
    }
};

QString label(const QString &value, const QString &extra = QString())
{
    return "<field type=\"label\" left=\"0\" top=\"0\" width=\"760\" height=\"50\" fontColor=\"rgba(0,0,0,255)\" "
           "value=\"" + value.toHtmlEscaped() + "\" " + extra + "/>";
}

QString page(const QString &bands, const QString &attributes = QString())
{
    return "<Page pageWidth=\"840\" pageHeight=\"1188\" marginsLeft=\"40\" marginsRight=\"40\" marginsTop=\"40\" "
           "marginsBottom=\"40\" " + attributes + ">" + bands + "</Page>";
}

QString dataBand(const QString &fields, const QString &extra = QString())
{
    return "<ReportBand type=\"MasterData\" height=\"50\" " + extra + ">" + fields + "</ReportBand>";
}

QString readFile(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool writeFile(const QString &name, const QByteArray &data)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QStringList traces;
void recordTrace(QtMsgType, const QMessageLogContext &, const QString &text)
{
    traces.append(text);
}

const char *const Stopped = "Error: script stopped after 2 s";

// The scripts' limit of a rendering, and what a test allows past it for the
// rest of a small report on a loaded machine under the sanitizers.
const int LimitMs = 2000;
const int MarginMs = 1500;

// Ends the test program with a message when a step hangs: a rendering that
// never returns would otherwise hold the test until ctest gives up on it.
class HangGuard
{
public:
    HangGuard(int ms, const char *what)
        : m_thread([this, ms, what] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; })) {
                std::fprintf(stderr, "FAIL: %s did not return within %d ms\n", what, ms);
                std::abort();
            }
        })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

// The texts of the HTML blocks, in their order.
QStringList blockTexts(const QString &html)
{
    QStringList texts;
    static const QRegularExpression block(QStringLiteral(">([^<]*)</div>"));
    auto it = block.globalMatch(html);
    while (it.hasNext())
        texts.append(it.next().captured(1));
    return texts;
}
const char *const Pwned = "String.fromCharCode(80,87,78,69,68)";

QString band(const QString &type, const QString &fields, const QString &extra = QString())
{
    return "<ReportBand type=\"" + type + "\" height=\"50\" " + extra + ">" + fields + "</ReportBand>";
}

// The threads of this program now.
int threadCount()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// Holds every script that writes the given value to the debug output
// (NumberToWords does) inside that call, on its own thread, until released
// or a deadline: a script that stays in a long built-in call, costing
// nothing meanwhile. Undone, released included, when it goes.
class HeldNumberToWords
{
public:
    HeldNumberToWords(const QString &value, int deadlineMs)
    {
        s_value = value;
        s_released = false;
        s_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        QLoggingCategory::setFilterRules("kelo.report.debug=true");
        m_previous = qInstallMessageHandler(hold);
    }
    ~HeldNumberToWords()
    {
        release();
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static void release()
    {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_released = true;
        }
        s_wake.notify_all();
    }

private:
    static void hold(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        if (text != s_value || QThread::currentThread() == qApp->thread())
            return;
        std::unique_lock<std::mutex> lock(s_mutex);
        s_wake.wait_until(lock, s_deadline, [] { return s_released; });
    }

    QtMessageHandler m_previous = nullptr;
    static QString s_value;
    static std::mutex s_mutex;
    static std::condition_variable s_wake;
    static bool s_released;
    static std::chrono::steady_clock::time_point s_deadline;
};
QString HeldNumberToWords::s_value;
std::mutex HeldNumberToWords::s_mutex;
std::condition_variable HeldNumberToWords::s_wake;
bool HeldNumberToWords::s_released = false;
std::chrono::steady_clock::time_point HeldNumberToWords::s_deadline;

} // namespace

class TestReportHostile : public QObject
{
    Q_OBJECT
private slots:
    void hostileTemplates_data();
    void hostileTemplates();
    void deepNesting();
    void wideButShallowTemplate();
    void absurdGeometryIsClamped();
    void hostileValues_data();
    void hostileValues();
    void conditionsTakeValuesAsValues_data();
    void conditionsTakeValuesAsValues();
    void scriptsHaveTwoSecondsARendering_data();
    void scriptsHaveTwoSecondsARendering();
    void valuesAreReadWithinTheLimit_data();
    void valuesAreReadWithinTheLimit();
    void scriptsOfALoadShareOneLimit();
    void aFieldPrintsABoundedText();
    void accessorsOnThePrototypesAreRefused_data();
    void accessorsOnThePrototypesAreRefused();
    void matchesAfterAPrototypeIsTouched_data();
    void matchesAfterAPrototypeIsTouched();
    void aSumInAGroupCostsTheGroup();
    void abandonedScriptThreadsAreCapped();
    void longNativeCallsLeaveTheProgramInTime_data();
    void longNativeCallsLeaveTheProgramInTime();
    void aScriptRunsOnceARecordAndPass_data();
    void aScriptRunsOnceARecordAndPass();
};

void TestReportHostile::hostileTemplates_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("inHtml");
    QTest::addColumn<QStringList>("notInHtml");

    const QString huge = "2147483000";
    QTest::newRow("absurd geometry")
        << page(dataBand(label("Riga [v]", "top=\"" + huge + "\" left=\"-" + huge + "\" width=\"2147483647\" "
                                           "height=\"2147483647\" borderWidth=\"2147483647\" fontSize=\"2147483647\" "
                                           "borderTop=\"rgba(0,0,0,255)\"")
                         + "<field type=\"line\" lineStartX=\"-" + huge + "\" lineEndX=\"" + huge
                         + "\" lineStartY=\"" + huge + "\" lineEndY=\"-" + huge + "\" arrowEnd=\"1\" borderWidth=\""
                         + huge + "\" borderColor=\"rgba(0,0,0,255)\"/>"
                         + "<field type=\"textRich\" left=\"" + huge + "\" top=\"" + huge + "\" width=\"" + huge
                         + "\" height=\"" + huge + "\" autoHeight=\"1\" value=\"[v]\"/>"
                         + "<field type=\"diagram\" autoFillData=\"1\" left=\"" + huge + "\" top=\"" + huge
                         + "\" width=\"" + huge + "\" height=\"" + huge
                         + "\"><graph value=\"5\" color=\"rgba(1,2,3,255)\" caption=\"a\"/></field>"
                         + "<field type=\"labelImage\" value=\"[v]\" left=\"" + huge + "\" width=\"" + huge
                         + "\" height=\"" + huge + "\"/>"
                         + "<field type=\"barcode\" value=\"[v]\" left=\"" + huge + "\" width=\"" + huge + "\"/>"
                         + "<field type=\"circle\" left=\"-" + huge + "\" width=\"" + huge + "\" height=\"" + huge
                         + "\"/>"
                         + "<field type=\"reactangle\" left=\"" + huge + "\" top=\"-" + huge + "\" width=\"" + huge
                         + "\" height=\"" + huge + "\" borderWidth=\"" + huge + "\"/>",
                     "height=\"" + huge + "\""),
                "pageHeight=\"" + huge + "\" marginsBottom=\"-" + huge + "\"")
        << "x" << QStringList({">Riga x</div>"}) << QStringList();
    QTest::newRow("geometry beyond the integer range")
        << page(dataBand(label("Riga [v]", "top=\"99999999999999999999\" height=\"-99999999999999999999\"")))
        << "y" << QStringList({">Riga y</div>"}) << QStringList();
    QTest::newRow("loop in a value") << page(dataBand(label("<while(1){}>"))) << "x" << QStringList({Stopped})
                                     << QStringList();
    QTest::newRow("empty loop in a value") << page(dataBand(label("<for(;;);>"))) << "x" << QStringList({Stopped})
                                           << QStringList();
    QTest::newRow("loop in a function") << page(dataBand(label("<(function(){var i=0;while(true){i++}})()>")))
                                        << "x" << QStringList({Stopped}) << QStringList();
    QTest::newRow("endless recursion") << page(dataBand(label("<(function f(){return f()})()>"))) << "x"
                                       << QStringList({"Error"}) << QStringList();
    QTest::newRow("loop in a printing condition")
        << page(dataBand(label("Riga [v]", "printing=\"while(1){}\"") + label("Altra [v]"))) << "x"
        << QStringList({">Altra x</div>"}) << QStringList({"Riga"});
    QTest::newRow("loop in a highlighting rule")
        << page(dataBand(label("Riga [v]", "highlighting=\"(function(){while(1){}})();fontColor=?rgba(255,0,0,255)\""))) << "x"
        << QStringList({"color:#000000;", ">Riga x</div>"}) << QStringList({"#ff0000"});
    QTest::newRow("quote in a comment") << page(dataBand(label("</* it's */ [v]>"))) << Pwned
                                        << QStringList({QString(">") + Pwned + "</div>"}) << QStringList({"PWNED"});
    QTest::newRow("quote in a line comment") << page(dataBand(label("<[v] // it's\n>"))) << Pwned
                                             << QStringList({QString(">") + Pwned + "</div>"})
                                             << QStringList({"PWNED"});
    QTest::newRow("quote in a regular expression")
        << page(dataBand(label("</'/.test('a') ? 0 : [v]>"))) << Pwned
        << QStringList({QString(">") + Pwned + "</div>"}) << QStringList({"PWNED"});
    QTest::newRow("plain surname after a comment quote") << page(dataBand(label("</* it's */ [v]>"))) << "Rossi"
                                                         << QStringList({">Rossi</div>"})
                                                         << QStringList({"ReferenceError"});
    QTest::newRow("loop as a surname after a comment quote")
        << page(dataBand(label("</* it's */ [v]>"))) << "(function(){while(1){}})()"
        << QStringList({">(function(){while(1){}})()</div>"}) << QStringList({"Error"});
    QTest::newRow("condition with a comment quote")
        << page(dataBand(label("Riga [v]", "printing=\"/* it's */ [v] == 'Rossi'\""))) << "Rossi"
        << QStringList({">Riga Rossi</div>"}) << QStringList();
}

void TestReportHostile::hostileTemplates()
{
    QFETCH(QString, xml);
    QFETCH(QString, value);
    QFETCH(QStringList, inHtml);
    QFETCH(QStringList, notInHtml);

    TempWorkDir dir;
    QVERIFY(writeFile("hostile.xml", "<Reports>" + xml.toUtf8() + "</Reports>"));
    QElapsedTimer clock;
    clock.start();
    Engine report;
    report.value = value;
    QVERIFY(report.loadTemplate(QString("hostile.xml")));
    report.exportToHtml("hostile.html", false);
    report.exportToPdf("hostile.pdf", false);
    // A script that ran out of time once is not run again for every record
    // and every pass: the whole report takes one time limit, not dozens.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(QFile::exists("hostile.pdf"));
    const QString html = readFile("hostile.html");
    QVERIFY(html.endsWith("</BODY></HTML>"));
    for (const QString &text : inHtml)
        QVERIFY2(html.contains(text), qPrintable(text + " not in " + html.left(3000)));
    for (const QString &text : notInHtml)
        QVERIFY2(!html.contains(text), qPrintable(text + " in " + html.left(3000)));
}

void TestReportHostile::deepNesting()
{
    TempWorkDir dir;
    const int depth = 100000;
    QByteArray xml = "<Reports><Page>";
    xml += QByteArray("<a>").repeated(depth);
    xml += QByteArray("</a>").repeated(depth);
    xml += "</Page></Reports>";
    QVERIFY(writeFile("deep.xml", xml));

    Engine report;
    traces.clear();
    // The trace looked for is a debug line, off unless turned on.
    QLoggingCategory::setFilterRules("kelo.report.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(recordTrace);
    QElapsedTimer clock;
    clock.start();
    const bool loaded = report.loadTemplate(QString("deep.xml"));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!loaded);
    QVERIFY(report.pageList.isEmpty());
    QVERIFY2(traces.join('\n').contains("nested deeper than"), qPrintable(traces.join('\n')));
    QVERIFY(clock.elapsed() < 30000);

    // A template of ordinary depth still loads after it.
    QVERIFY(writeFile("ok.xml", "<Reports>" + page(dataBand(label("Riga"))).toUtf8() + "</Reports>"));
    QVERIFY(report.loadTemplate(QString("ok.xml")));
    QCOMPARE(report.pageList.size(), 1);
}

// The depth limit counts the nesting, not the elements: a template of a few
// hundred fields, five levels deep, loads and prints whole.
void TestReportHostile::wideButShallowTemplate()
{
    TempWorkDir dir;
    const int fields = 300;
    QString labels;
    for (int i = 0; i < fields; ++i)
        labels += label(QString("Campo %1 [v]").arg(i), QString("name=\"campo%1\"").arg(i));
    QVERIFY(writeFile("wide.xml", "<Reports>" + page(dataBand(labels)).toUtf8() + "</Reports>"));

    Engine report;
    report.value = "x";
    QVERIFY(report.loadTemplate(QString("wide.xml")));
    QCOMPARE(report.pageList.size(), 1);
    QCOMPARE(report.pageList.first()->bandList.size(), 1);
    QCOMPARE(report.pageList.first()->bandList.first()->fieldList.size(), fields);

    QVERIFY(report.exportToHtml("wide.html", false));
    const QString html = readFile("wide.html");
    QCOMPARE(html.count("<div "), fields * 3); // every field of the three records
    QVERIFY(html.contains(">Campo 0 x</div>"));
    QVERIFY(html.contains(QString(">Campo %1 x</div>").arg(fields - 1)));
    QVERIFY(report.exportToPdf("wide.pdf", false));
    QVERIFY(readFile("wide.pdf").startsWith("%PDF"));
}

void TestReportHostile::absurdGeometryIsClamped()
{
    QDomDocument doc;
    QVERIFY(doc.setContent(QString("<Reports>")
                           + page(dataBand(label("x", "left=\"-2147483000\" top=\"2147483000\" width=\"2147483647\" "
                                                      "height=\"12\" borderWidth=\"2147483647\" "
                                                      "fontSize=\"2147483647\""),
                                           "height=\"2147483000\""),
                                  "pageWidth=\"2147483647\"")
                           + "</Reports>"));
    ReportEngine report;
    QVERIFY(report.loadTemplate(doc));
    const RptPageObject *p = report.pageList.first();
    QCOMPARE(p->pageWidth, 100000);
    QCOMPARE(p->pageHeight, 1188);
    const RptBandObject *band = p->bandList.first();
    QCOMPARE(band->height, 100000);
    QCOMPARE(band->realHeight, 100000);
    const RptFieldObject *field = band->fieldList.first();
    QCOMPARE(field->rect, QRect(-100000, 100000, 100000, 12));
    QVERIFY(field->borderWidth <= 400);
    QVERIFY(field->font.pointSize() <= 500);
}

void TestReportHostile::hostileValues_data()
{
    QTest::addColumn<QString>("value");
    const QStringList values{"while(1){}",
                             Pwned,
                             "'+String.fromCharCode(80,87,78,69,68)+'",
                             "\"+String.fromCharCode(80,87,78,69,68)+\"",
                             "*/ String.fromCharCode(80,87,78,69,68) /*",
                             "]'+(function(){while(1){}})()+'[",
                             "/ + String.fromCharCode(80,87,78,69,68) + /",
                             "a\\",
                             "riga\nnuova",
                             "Rossi",
                             "D'Amico",
                             "<body><h1>PWN</h1>ED</body>"};
    for (const QString &value : values)
        QTest::newRow(qPrintable(QString(value).replace('\n', "\\n"))) << value;
}

void TestReportHostile::hostileValues()
{
    QFETCH(QString, value);
    Engine report;
    report.value = value;
    QElapsedTimer clock;
    clock.start();
    // Wherever a template puts a value, the script receives the value.
    const QStringList templates{"<[v]>",
                                "<'[v]'>",
                                "<\"[v]\">",
                                "<'' + [v]>",
                                "</* it's */ [v]>",
                                "</* \" */ '[v]'>",
                                "<[v] // it's\n>",
                                "</'/.test('a') ? 0 : [v]>",
                                "</\"/.test('a') ? 0 : '[v]'>",
                                "<(function(){return /'/.test('a') ? 0 : [v]})()>"};
    for (const QString &text : templates)
        QCOMPARE(report.evaluateText(nullptr, text, false, false, QString()), value);
    QVERIFY(clock.elapsed() < 10000);
}

void TestReportHostile::conditionsTakeValuesAsValues_data()
{
    QTest::addColumn<QString>("printing");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("printed");

    QTest::newRow("comment quote, plain name") << "/* it's */ [v] == 'Rossi'" << "Rossi" << true;
    QTest::newRow("comment quote, other name") << "/* it's */ [v] == 'Rossi'" << "Bianchi" << false;
    QTest::newRow("comment quote, script as name") << "/* it's */ [v] != ''" << "(function(){while(1){}})()"
                                                   << true;
    QTest::newRow("regex quote") << "/'/.test('a') || [v] == 'Rossi'" << "Rossi" << true;
    QTest::newRow("number in arithmetic") << "[v] * 2 == 24" << "12" << true;
    QTest::newRow("number in quotes is text") << "'[v]' + 1 == '121'" << "12" << true;
    QTest::newRow("value ending a comment") << "/* [v] */ 1" << "*/ 0 /*" << true;
    QTest::newRow("loop") << "while(1){}" << "" << false;
}

void TestReportHostile::conditionsTakeValuesAsValues()
{
    QFETCH(QString, printing);
    QFETCH(QString, value);
    QFETCH(bool, printed);

    Engine report;
    report.value = value;
    RptBandObject band;
    RptFieldObject field;
    field.parentBand = &band;
    field.printing = printing;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(report.isFieldPrinted(&field), printed);
    QVERIFY(clock.elapsed() < 10000);
}

// The scripts of one rendering, both passes, all rows and fields together,
// run for 2 s at most: stopped between 1.8 and 2.2 s of script time, the
// loop that calls nothing ("while (true) {}") included. Measured between the
// report's first question for the value before the scripts and its last for
// the value after them, in an HTML export (which paints nothing).
void TestReportHostile::scriptsHaveTwoSecondsARendering_data()
{
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<QStringList>("inHtml");
    // values of "[s]" the report holds before it renders (a long report's)
    QTest::addColumn<int>("collected");
    // 500 ms of script time, then a text: six runs (three records, once a
    // record in each of two passes) would take 3 s. Stopped in the drawing
    // pass, the script is not run again in that rendering.
    const QString spin = "(function(){var e=new Date().getTime()+500;"
                         "while(Math.max(new Date().getTime(),e)==e){}return 'fatto'})()";
    QTest::newRow("empty endless loop") << QStringList({"while (true) {}"}) << QStringList({Stopped}) << 0;
    QTest::newRow("two loops") << QStringList({"while (true) {}", "for (;;) {}"}) << QStringList({Stopped}) << 0;
    QTest::newRow("a slow script on every row") << QStringList({spin}) << QStringList({Stopped}) << 0;
    // inside a callback of the functions the engine has in script code
    QTest::newRow("loop in a callback of map")
        << QStringList({"Array(1, 2).map(function () { while (true) {} })"}) << QStringList({Stopped}) << 0;
    QTest::newRow("loop in a comparator of sort")
        << QStringList({"Array(2, 1).sort(function () { while (true) {} })"}) << QStringList({Stopped}) << 0;
    QTest::newRow("loop in a function of replace")
        << QStringList({"'xx'.replace(/x/g, function () { while (true) {} })"}) << QStringList({Stopped}) << 0;
    // called through the engine's own code where call is changed
    QTest::newRow("loop in a callback with a thisArg, call changed")
        << QStringList({"Function.prototype.call = null, Array(1, 2).forEach(function () { while (true) {} }, {})"})
        << QStringList({Stopped}) << 0;
    // every turn a sum over 50,000 values, a millisecond or more: the
    // engine's own clock check would come a thousand turns later
    QTest::newRow("a loop of sums over many values") << QStringList({"while (true) { Sum([s]) }"})
                                                     << QStringList({Stopped}) << 50000;
}

void TestReportHostile::scriptsHaveTwoSecondsARendering()
{
    QFETCH(QStringList, scripts);
    QFETCH(QStringList, inHtml);
    QFETCH(int, collected);
    TempWorkDir dir;
    QString fields = label("[a]");
    for (const QString &script : scripts)
        fields += label("<" + script + ">");
    fields += label("[c]");
    QDomDocument doc;
    QVERIFY(doc.setContent("<Reports>" + page(dataBand(fields)) + "</Reports>"));

    Engine report;
    QVERIFY(report.loadTemplate(doc));
    for (int i = 0; i < collected; ++i) {
        AggregateValue value;
        value.paramName = "[s]";
        value.paramValue = QString::number(i);
        value.recNo = 100 + i;
        report.aggregateValues.append(value);
    }
    QElapsedTimer clock;
    qint64 first = -1;
    qint64 last = -1;
    connect(&report, &ReportEngine::setValue, this, [&](const int, const QString name, QVariant &value, const int) {
        value = name;
        if (name == "a" && first < 0)
            first = clock.elapsed();
        if (name == "c")
            last = clock.elapsed();
    });
    clock.start();
    QVERIFY(report.exportToHtml("limite.html", false));
    const qint64 scriptTime = last - first;
    QVERIFY2(first >= 0 && scriptTime >= 1800 && scriptTime <= 2200, qPrintable(QString::number(scriptTime)));
    const QString html = readFile("limite.html");
    for (const QString &text : inHtml)
        QVERIFY2(html.contains(text), qPrintable(text + " not in " + html.left(3000)));
}

// A script's value is read as a text or a number by script code of its own
// (an object's toString or valueOf, an Error's toString): that code runs
// under the same limit. Every row ends within the limit, the field read
// shows the stopped text, and so does every later script of the rendering.
void TestReportHostile::valuesAreReadWithinTheLimit_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("inHtml");
    QTest::addColumn<QStringList>("notInHtml");

    const QString after = label("<'dopo'>");
    QTest::newRow("toString of a field's value")
        << label("<({toString:function(){while(true){}}})>") + after << QStringList({Stopped})
        << QStringList({">dopo</div>"});
    QTest::newRow("valueOf of a printing condition")
        << label("Riga [v]", "printing=\"({valueOf:function(){while(true){}}})\"") + after
        << QStringList({Stopped}) << QStringList({"Riga", ">dopo</div>"});
    QTest::newRow("toString of a thrown error")
        << label("<(function(){Error.prototype.toString=function(){while(true){}};throw new Error('x')})()>")
               + after
        << QStringList({Stopped}) << QStringList({">dopo</div>"});
    QTest::newRow("toString of a value Sum reads")
        << label("<Sum({toString:function(){while(true){}}})>") + after << QStringList({Stopped})
        << QStringList({">dopo</div>"});
    // The next script's own variables are set where no setter of an
    // earlier script is found: it runs as usual. (Object.prototype takes
    // none: the object of the report functions the scripts stand on does.)
    QTest::newRow("setter left on a prototype")
        << label("<(function (g) { g.__defineSetter__('showInGroup',function(){while(true){}});"
                 "g.__defineSetter__('__kelo_value0',function(){while(true){}}); return 'prima'; })"
                 "(Object.getPrototypeOf(this))>")
               + label("<[v] + ' dopo'>")
        << QStringList({">prima</div>", ">x dopo</div>"}) << QStringList({Stopped});
}

void TestReportHostile::valuesAreReadWithinTheLimit()
{
    QFETCH(QString, fields);
    QFETCH(QStringList, inHtml);
    QFETCH(QStringList, notInHtml);

    TempWorkDir dir;
    QDomDocument doc;
    QVERIFY(doc.setContent("<Reports>" + page(dataBand(fields)) + "</Reports>"));
    Engine report;
    report.value = "x";
    QVERIFY(report.loadTemplate(doc));
    QElapsedTimer clock;
    clock.start();
    {
        HangGuard guard(60000, "an HTML export");
        QVERIFY(report.exportToHtml("valore.html", false));
    }
    QVERIFY2(clock.elapsed() < LimitMs + MarginMs, qPrintable(QString::number(clock.elapsed())));
    const QString html = readFile("valore.html");
    for (const QString &text : inHtml)
        QVERIFY2(html.contains(text), qPrintable(text + " not in " + html.left(3000)));
    for (const QString &text : notInHtml)
        QVERIFY2(!html.contains(text), qPrintable(text + " in " + html.left(3000)));
}

// The graph values of a chart are scripts run while the template loads:
// five of them, each a loop of its own, hold the program no longer than one
// rendering's limit, not 2 s each. The history print loads its template
// from a file at every print.
void TestReportHostile::scriptsOfALoadShareOneLimit()
{
    TempWorkDir dir;
    QString graphs;
    for (int i = 1; i <= 5; ++i)
        graphs += QString("<graph value=\"&lt;while (true) { %1 }&gt;\" color=\"rgba(0,0,255,255)\" "
                          "caption=\"g%1\"/>").arg(i);
    const QString chart = "<field type=\"diagram\" autoFillData=\"1\" left=\"0\" top=\"0\" width=\"400\" "
                          "height=\"200\">" + graphs + "</field>";
    QVERIFY(writeFile("report.xml", "<Reports>" + page(band("ReportTitle", chart)).toUtf8() + "</Reports>"));

    Engine report;
    QElapsedTimer clock;
    clock.start();
    {
        HangGuard guard(60000, "a template load");
        QVERIFY(report.loadTemplate(QString("report.xml")));
    }
    QVERIFY2(clock.elapsed() < LimitMs + MarginMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(report.pageList.first()->bandList.first()->fieldList.first()->graphList.size(), 5);
}

// A tiny script builds three million characters; the field prints the
// first 10,000 and a mark where the text was cut, in every export, and the
// rendering lays out no more than that.
void TestReportHostile::aFieldPrintsABoundedText()
{
    TempWorkDir dir;
    QDomDocument doc;
    QVERIFY(doc.setContent("<Reports>"
                           + page(dataBand(label("<(function(){var s='ab ';for(var i=0;i!=20;i++)s+=s;return s})()>")))
                           + "</Reports>"));
    Engine report;
    QVERIFY(report.loadTemplate(doc));
    QElapsedTimer clock;
    clock.start();
    {
        HangGuard guard(120000, "the exports of a long text");
        QVERIFY(report.exportToHtml("lungo.html", false));
        QVERIFY(report.exportToPdf("lungo.pdf", false));
    }
    QVERIFY2(clock.elapsed() < LimitMs + MarginMs, qPrintable(QString::number(clock.elapsed())));
    const QString printed = QString("ab ").repeated(3334).left(10000) + "[...]";
    QCOMPARE(blockTexts(readFile("lungo.html")), QStringList({printed, printed, printed}));
}

// A getter or setter put on Object.prototype or Array.prototype, by any of
// the functions that put one, is refused with an error: once one has stood
// there, the engine can no longer read an array it makes of a match and
// recurses until the stack is gone. A regular expression called as a
// function, exec and match then work as ever.
void TestReportHostile::accessorsOnThePrototypesAreRefused_data()
{
    QTest::addColumn<QString>("put");
    QTest::addColumn<QString>("refusal");

    for (const QString &prototype : {QString("Object.prototype"), QString("Array.prototype")}) {
        const QString refusal = "TypeError: " + prototype + " takes no getter or setter in a report";
        QTest::addRow("__defineGetter__ on %s", qPrintable(prototype))
            << prototype + ".__defineGetter__('iniziale', function () { return 'x'; })" << refusal;
        QTest::addRow("__defineSetter__ on %s", qPrintable(prototype))
            << prototype + ".__defineSetter__('iniziale', function () {})" << refusal;
        QTest::addRow("Object.defineProperty on %s", qPrintable(prototype))
            << "Object.defineProperty(" + prototype + ", 'iniziale', {get: function () { return 'x'; }})" << refusal;
        QTest::addRow("Object.defineProperties on %s", qPrintable(prototype))
            << "Object.defineProperties(" + prototype + ", {n: {value: 1}, iniziale: {set: function () {}}})"
            << refusal;
    }
}

void TestReportHostile::accessorsOnThePrototypesAreRefused()
{
    QFETCH(QString, put);
    QFETCH(QString, refusal);
    TempWorkDir dir;
    QDomDocument doc;
    const QString title = "<(function () { try { " + put + "; return 'messo'; } catch (e) { return String(e); } })()>";
    QVERIFY(doc.setContent(
        "<Reports>"
        + page(band("ReportTitle", label(title))
               + dataBand(label("<Array((/(\\w+)/)('[Cognome]').pop(), /(s+)/.exec('[Cognome]').index,"
                                " '[Cognome]'.match(/(o)/).index, 'n' in Object.prototype).join(' ')>")))
        + "</Reports>"));
    Engine report;
    report.value = "rossi";
    QVERIFY(report.loadTemplate(doc));
    QVERIFY(report.exportToHtml("nomi.html", false));
    QCOMPARE(blockTexts(readFile("nomi.html")),
             QStringList({refusal, "rossi 2 1 false", "rossi 2 1 false", "rossi 2 1 false"}));
}

// After a getter refused on Object.prototype (the title), every way of
// making a match array reads it; after Array.prototype was made to stand on
// another object, which no function can refuse, exec, match without the g
// flag and replace with a function refuse with an error, and a match array
// made before is read whole.
void TestReportHostile::matchesAfterAPrototypeIsTouched_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("value");
    // the texts of the title and of the three records
    QTest::addColumn<QStringList>("printed");

    const QString getter = "<Object.prototype.__defineGetter__('iniziale', function () {"
                           " return String(this).charAt(0) }) || 'ok'>";
    const QStringList refused = {"TypeError: Object.prototype takes no getter or setter in a report"};
    const auto thrice = [](const QString &text) { return QStringList({text, text, text}); };
    QTest::newRow("called") << getter << "<(/(\\w+)/)('[Cognome]').pop()>" << refused + thrice("rossi");
    QTest::newRow("RegExp called") << getter << "<RegExp('(a)')('xa').pop()>" << refused + thrice("a");
    QTest::newRow("called through call")
        << getter << "<Function.prototype.call.call(/(a)/, null, 'xa').index>" << refused + thrice("1");
    QTest::newRow("called through apply")
        << getter << "<Function.prototype.apply.call(/(a)/, null, Array('xa')).input>" << refused + thrice("xa");
    QTest::newRow("a callback of map")
        << getter << "<Array('xa', 'ay').map(/(a)/).join(' ')>" << refused + thrice("a,a a,a");
    QTest::newRow("the function of replace") << getter << "<'xa'.replace(/a/, /(a)/)>" << refused + thrice("xa,a");
    QTest::newRow("exec") << getter << "</(s+)/.exec('[Cognome]').index>" << refused + thrice("2");
    QTest::newRow("match") << getter << "<'[Cognome]'.match(/(o)/).index>" << refused + thrice("1");

    // A script can still make the prototypes stand on another object: the
    // next call of an engine's function puts them back, with an error for
    // that script; the records after it print as if nothing had happened.
    const QString moved = "<Array.prototype.__proto__ = {k: 1}, 'Elenco'>";
    const QString putBack = "TypeError: Array.prototype and Object.prototype stand on nothing else in a report";
    const auto afterPutBack = [&](const QString &text) { return QStringList({"Elenco", putBack, text, text}); };
    QTest::newRow("exec, Array.prototype moved") << moved << "</(s+)/.exec('[Cognome]').index>" << afterPutBack("2");
    QTest::newRow("match without the g flag, Array.prototype moved")
        << moved << "<'[Cognome]'.match(/s/)>" << afterPutBack("s");
    QTest::newRow("match with the g flag, Array.prototype moved")
        << moved << "<'[Cognome]'.match(/s/g).length>" << afterPutBack("2");
    QTest::newRow("replace with a function, Array.prototype moved")
        << moved << "<'[Cognome]'.replace(/r/, function () { return 'R'; })>" << afterPutBack("Rossi");
    QTest::newRow("replace of a text with a function, Array.prototype moved")
        << moved << "<'[Cognome]'.replace('r', function () { return 'R'; })>" << afterPutBack("Rossi");
    // an object written with a getter in it holds one without any function
    // being called: made what a match array stands on, the engine's own
    // filling of a match array recursed until the program ended
    const QString ontoGetter = "<Array.prototype.__proto__ = {get iniziale() { return String(this).charAt(0) }},"
                               " 'Elenco'>";
    QTest::newRow("called, Array.prototype moved onto a getter")
        << ontoGetter << "<(/(\\w+)/)('[Cognome]').pop()>" << afterPutBack("rossi");
    QTest::newRow("called in the same script, Array.prototype moved onto a getter")
        << "<'Elenco'>" << "<Array.prototype.__proto__ = {get k() { return 1 }}, /(s+)/('[Cognome]').index>"
        << QStringList({"Elenco", putBack, putBack, putBack});
    QTest::newRow("called, code made from a text moved Array.prototype")
        << "<'Elenco'>"
        << "<(function () {}).constructor('Array.prototype.__pro' + 'to__ = {get k() { return 1 }}')(),"
           " /(s+)/('[Cognome]').index>"
        << QStringList({"Elenco", putBack, putBack, putBack});
    QTest::newRow("RegExp called, Object.prototype moved onto a getter")
        << "<Object.prototype.__proto__ = Object.create(null, {g: {get: function () { return 1; }}}), 'Elenco'>"
        << "<RegExp('(a)')('xa').pop()>" << afterPutBack("a");
    // made by the first script of the rendering, read by every later one
    QTest::newRow("a match made before Array.prototype moved")
        << "<'Elenco'>"
        << "<(function () { if (!Math.m) { Math.m = /s+/.exec('mario rossi'); Array.prototype.__proto__ = {k: 1}; }"
           " return Math.m.index + ' ' + Math.m.length; })()>"
        << QStringList({"Elenco"}) + thrice("8 1");
}

void TestReportHostile::matchesAfterAPrototypeIsTouched()
{
    QFETCH(QString, title);
    QFETCH(QString, value);
    QFETCH(QStringList, printed);
    TempWorkDir dir;
    QDomDocument doc;
    QVERIFY(doc.setContent("<Reports>" + page(band("ReportTitle", label(title)) + dataBand(label(value)))
                           + "</Reports>"));
    Engine report;
    report.value = "rossi";
    QVERIFY(report.loadTemplate(doc));
    QVERIFY(report.exportToHtml("nomi.html", false));
    QCOMPARE(blockTexts(readFile("nomi.html")), printed);
}

// A group footer counts the group's records: its sum reads the values of
// those records, not the whole list once for each of them (30,000 rows in
// one group took longer than the limit), and the records of the group are
// walked once.
void TestReportHostile::aSumInAGroupCostsTheGroup()
{
    const int rows = 30000;
    TempWorkDir dir;
    QDomDocument doc;
    QVERIFY(doc.setContent("<Reports>"
                           + page(band("DataGroupHeader", label("Gruppo [g]"), "groupingField=\"[g]\"")
                                  + dataBand(label("[n]"))
                                  + band("DataGroupFooter", label("Righe <Count([n])> totale <Sum([n])>"),
                                         "showInGroup=\"1\""))
                           + "</Reports>"));
    ReportEngine report;
    report.recordCount.append(rows);
    connect(&report, &ReportEngine::setValue, this, [](const int recNo, const QString name, QVariant &value, const int) {
        value = name == "g" ? QVariant("A") : QVariant(recNo % 10);
    });
    QVERIFY(report.loadTemplate(doc));
    {
        HangGuard guard(120000, "a report of one large group");
        QVERIFY(report.exportToHtml("gruppo.html", false));
    }
    const QStringList texts = blockTexts(readFile("gruppo.html"));
    QCOMPARE(texts.size(), rows + 2);
    QCOMPARE(texts.first(), QString("Gruppo A"));
    QCOMPARE(texts.last(), QString("Righe 30000 totale 135000"));
}

// Eight renderings leave their scripts in a long built-in call, each on a
// thread the program no longer waits for; a ninth script is then refused at
// once, without a thread of its own, and prints the stopped text. Refused is
// not stopped: once those threads have ended, the same report, not loaded
// again, prints the script's value.
void TestReportHostile::abandonedScriptThreadsAreCapped()
{
    TempWorkDir dir;
    HangGuard guard(180000, "the renderings of held scripts");
    HeldNumberToWords held("4242", 90000);
    QDomDocument slow;
    QVERIFY(slow.setContent("<Reports>" + page(dataBand(label("<NumberToWords('ENG', 4242)>"))) + "</Reports>"));
    QDomDocument plain;
    QVERIFY(plain.setContent("<Reports>" + page(dataBand(label("<6 * 7>") + label("[c]"))) + "</Reports>"));

    // what an export starts of the program's own, before counting
    {
        Engine warm;
        QVERIFY(warm.loadTemplate(plain));
        QVERIFY(warm.exportToHtml("prima.html", false));
    }
    const int before = threadCount();
    QVERIFY(before > 0);
    for (int i = 0; i < 8; ++i) {
        Engine report;
        QVERIFY(report.loadTemplate(slow));
        QVERIFY(report.exportToHtml("tenuto.html", false));
        QCOMPARE(blockTexts(readFile("tenuto.html")).value(0), QString(Stopped));
    }
    const int held8 = threadCount();
    QCOMPARE(held8, before + 8);

    ReportEngine report;
    report.recordCount.append(1);
    int during = -1;
    connect(&report, &ReportEngine::setValue, this, [&](const int, const QString, QVariant &value, const int) {
        during = threadCount();
        value = "c";
    });
    QVERIFY(report.loadTemplate(plain));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(report.exportToHtml("nono.html", false));
    QVERIFY2(clock.elapsed() < MarginMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(blockTexts(readFile("nono.html")), QStringList({Stopped, "c"}));
    QCOMPARE(during, held8);

    HeldNumberToWords::release();
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before, 60000);
    QVERIFY(report.exportToHtml("dopo.html", false));
    QCOMPARE(blockTexts(readFile("dopo.html")), QStringList({"42", "c"}));
}

// A loop whose every turn makes one long call of the engine's own functions
// (a replace or a split over 2 MB, half a second a call): the engine looks
// at its clock only between such calls, and a thousand of them later at
// first. The program is back within the limit and a margin all the same,
// the field shows the stopped text, and the next rendering, of the same
// report object and with its values emptied by the load, works.
void TestReportHostile::longNativeCallsLeaveTheProgramInTime_data()
{
    QTest::addColumn<QString>("script");
    const QString big = "var s=new Array(2000001).join('a');";
    QTest::newRow("replace in a loop") << "(function(){" + big + "while(true){s.replace(/a/g,'b')}})()";
    QTest::newRow("split in a loop") << "(function(){" + big + "while(true){s.split('')}})()";
}

void TestReportHostile::longNativeCallsLeaveTheProgramInTime()
{
    QFETCH(QString, script);
    TempWorkDir dir;
    QDomDocument slow;
    QVERIFY(slow.setContent("<Reports>" + page(dataBand(label("<" + script + ">") + label("[c]")))
                            + "</Reports>"));
    QDomDocument plain;
    QVERIFY(plain.setContent("<Reports>" + page(dataBand(label("<6 * 7>")))
                             + "</Reports>"));

    auto report = std::make_unique<Engine>();
    report->value = "x";
    QVERIFY(report->loadTemplate(slow));
    QElapsedTimer clock;
    clock.start();
    {
        HangGuard guard(120000, "an HTML export");
        QVERIFY(report->exportToHtml("lento.html", false));
    }
    QVERIFY2(clock.elapsed() < LimitMs + MarginMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(readFile("lento.html").contains(Stopped), qPrintable(readFile("lento.html").left(3000)));

    QVERIFY(report->loadTemplate(plain));
    clock.start();
    QVERIFY(report->exportToHtml("dopo.html", false));
    QVERIFY2(clock.elapsed() < MarginMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(blockTexts(readFile("dopo.html")), QStringList({"42", "42", "42"}));
    // and the report object goes while the script it left may still run
    report.reset();
    Engine other;
    QVERIFY(other.loadTemplate(plain));
    QVERIFY(other.exportToHtml("altro.html", false));
    QCOMPARE(blockTexts(readFile("altro.html")), QStringList({"42", "42", "42"}));
}

// A record is measured, collected and painted in the counting pass, and
// measured twice and painted in the drawing pass: a script runs once a
// record in each pass. A counter kept on a standard object (shared by the
// scripts of one rendering) shows it: over three records the counting pass
// counts 1 to 3, and the drawing pass shows 4, 5 and 6.
void TestReportHostile::aScriptRunsOnceARecordAndPass_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("expression") << label("<Math.n = (Math.n || 0) + 1>") << QStringList({"4", "5", "6"});
    QTest::newRow("printing condition")
        << label("Riga", "printing=\"(Math.p = (Math.p || 0) + 1) > 0\"") + label("<Math.p>")
        << QStringList({"Riga", "4", "Riga", "5", "Riga", "6"});
    // the same script with other values is another script
    QTest::newRow("same script, values of two fields")
        << label("<[a] + (Math.m = (Math.m || 0) + 1)>") + label("<[b] + (Math.m = (Math.m || 0) + 1)>")
        << QStringList({"a7", "b8", "a9", "b10", "a11", "b12"});
}

void TestReportHostile::aScriptRunsOnceARecordAndPass()
{
    QFETCH(QString, fields);
    QFETCH(QStringList, texts);
    TempWorkDir dir;
    QDomDocument doc;
    QVERIFY(doc.setContent("<Reports>" + page(dataBand(fields)) + "</Reports>"));
    ReportEngine report;
    report.recordCount.append(3);
    connect(&report, &ReportEngine::setValue, this,
            [](const int, const QString name, QVariant &value, const int) { value = name; });
    QVERIFY(report.loadTemplate(doc));
    QVERIFY(report.exportToHtml("conta.html", false));
    QCOMPARE(blockTexts(readFile("conta.html")), texts);
}

QTEST_MAIN(TestReportHostile)
#include "tst_reporthostile.moc"
