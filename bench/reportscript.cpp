// What report scripts cost: the same report of ROWS rows with three label
// fields per row, once with plain data references ("[a]"), once with the
// same references inside script expressions ("<[a] + 1>"), and once inside
// expressions that call map, replace and sort with a function, exported to
// PDF. All run in turn over several rounds; the ratio script / plain of each
// round is printed as the median, then min-max, with the time per script
// evaluation (two per field and row: one a record in each of two passes).
//
// Then a replace with a function over 400,000 and 2,000,000 matches ("mario
// rossi " over and over, each word capitalized by the function) in the
// report's script engine, beside the same replace in a plain engine, whose
// own replace calls the function: time and peak memory, each run in a
// process of its own (the peak resident size of the process, and how much it
// grew during the replace), interleaved over the same rounds.
//
//   bench_reportscript [ROWS] [ROUNDS]
#include "benchfigures.h"
#include "reportengine.h"
#include "scriptbuiltins.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

using bench::figures;

namespace {

QString label(const QString &value, int left)
{
    return QStringLiteral("<field type=\"label\" left=\"%1\" top=\"0\" width=\"240\" height=\"40\" "
                          "fontColor=\"rgba(0,0,0,255)\" fontSize=\"10\" value=\"%2\"/>")
        .arg(left)
        .arg(value.toHtmlEscaped());
}

QDomDocument rowTemplate(const QStringList &values)
{
    QString fields;
    for (int i = 0; i < values.size(); ++i)
        fields += label(values.at(i), i * 250);
    QDomDocument doc;
    doc.setContent(QStringLiteral("<Reports><Page pageWidth=\"840\" pageHeight=\"1188\" marginsLeft=\"40\" "
                                  "marginsRight=\"40\" marginsTop=\"40\" marginsBottom=\"40\">"
                                  "<ReportBand type=\"MasterData\" height=\"40\">%1</ReportBand></Page></Reports>")
                       .arg(fields));
    return doc;
}

double exportMs(const QDomDocument &doc, int rows)
{
    ReportEngine report;
    report.recordCount.append(rows);
    report.loadTemplate(doc);
    QObject::connect(&report, &ReportEngine::setValue,
                     [](const int recNo, const QString name, QVariant &value, const int) {
                         value = name == QLatin1String("c") ? QVariant(QStringLiteral("Rossi")) : QVariant(recNo);
                     });
    return bench::timed([&] { report.exportToPdf(QStringLiteral("report.pdf"), false); });
}

// kB of the process's status line ("VmHWM", "VmRSS"); -1 if not found.
double statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toDouble();
    }
    return -1;
}

// In a process of its own: the replace over `matches` words, in the
// report's engine ("report") or a plain one. Prints its milliseconds, the
// peak resident kB of the process and its resident kB before the replace.
int replaceRun(int matches, bool report)
{
    QScriptEngine engine;
    if (report && !installScriptBuiltins(&engine))
        return 1;
    engine.evaluate(QStringLiteral("var s = new Array(%1 + 1).join('mario rossi ');").arg(matches / 2));
    const double before = statusKb("VmRSS:");
    QScriptValue result;
    const double ms = bench::timed([&] {
        result = engine.evaluate(QStringLiteral(
            "s.replace(/(\\w)(\\w*)/g, function (m, a, b) { return a.toUpperCase() + b; }).length"));
    });
    if (result.toInt32() != matches / 2 * 12) {
        std::fprintf(stderr, "replace gave %s\n", qPrintable(result.toString()));
        return 1;
    }
    std::printf("%.1f %.0f %.0f\n", ms, statusKb("VmHWM:"), before);
    return 0;
}

struct ReplaceFigures
{
    QList<double> ms, peakMb, grownMb;
};

bool runReplace(const QString &program, int matches, bool report, ReplaceFigures &figures)
{
    QProcess child;
    child.start(program, {QStringLiteral("replace"), QString::number(matches),
                          report ? QStringLiteral("report") : QStringLiteral("engine")});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> values = child.readAllStandardOutput().trimmed().split(' ');
    if (values.size() != 3)
        return false;
    figures.ms << values.at(0).toDouble();
    figures.peakMb << values.at(1).toDouble() / 1024;
    figures.grownMb << (values.at(1).toDouble() - values.at(2).toDouble()) / 1024;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && qstrcmp(argv[1], "replace") == 0) {
        QCoreApplication app(argc, argv);
        return replaceRun(QString::fromLocal8Bit(argv[2]).toInt(), qstrcmp(argv[3], "report") == 0);
    }
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QTextStream out(stdout);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 6;

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "no working directory\n";
        return 1;
    }
    const QDomDocument plain = rowTemplate({"[a]", "[b]", "[c]"});
    const QDomDocument script = rowTemplate({"<[a] + 1>", "<[b] * 2>", "<'Sig. ' + [c]>"});
    const QDomDocument callbacks =
        rowTemplate({"<Array([a], 1).map(function (x) { return x + 1; }).join()>",
                     "<Array([b], 2, 1).sort(function (x, y) { return x - y; }).join()>",
                     "<'Sig. ' + [c].replace(/s/g, function (m) { return m.toUpperCase(); })>"});

    // Both in turn, round after round, so that a busy machine disturbs each
    // ratio alike; the first round only warms up.
    QList<double> plainMs, scriptMs, ratios, perEvaluationUs;
    QList<double> callbackMs, callbackRatios, perCallbackEvaluationUs;
    for (int run = 0; run < runs + 1; ++run) {
        const double p = exportMs(plain, rows);
        const double s = exportMs(script, rows);
        const double c = exportMs(callbacks, rows);
        if (run == 0)
            continue;
        plainMs << p;
        scriptMs << s;
        callbackMs << c;
        ratios << s / qMax(0.001, p);
        callbackRatios << c / qMax(0.001, p);
        perEvaluationUs << (s - p) * 1000 / (rows * 3 * 2);
        perCallbackEvaluationUs << (c - p) * 1000 / (rows * 3 * 2);
    }
    out << "rows: " << rows << ", three fields a row, median (min-max) over " << runs << " interleaved rounds\n";
    out << "plain references: " << figures(plainMs, 0) << " ms\n";
    out << "script expressions: " << figures(scriptMs, 0) << " ms\n";
    out << "extra time per script evaluation: " << figures(perEvaluationUs, 1) << " us\n";
    out << "ratio script / plain: " << figures(ratios) << "\n";
    out << "expressions with callbacks: " << figures(callbackMs, 0) << " ms\n";
    out << "extra time per evaluation with callbacks: " << figures(perCallbackEvaluationUs, 1) << " us\n";
    out << "ratio callbacks / plain: " << figures(callbackRatios) << "\n";
    out.flush();

    // The replace, each run in a process of its own; the first round only
    // warms up.
    for (const int matches : {400000, 2000000}) {
        ReplaceFigures report, engine;
        QList<double> timeRatios;
        for (int run = 0; run < runs + 1; ++run) {
            ReplaceFigures r, e;
            if (!runReplace(app.applicationFilePath(), matches, true, r)
                || !runReplace(app.applicationFilePath(), matches, false, e)) {
                out << "the replace over " << matches << " matches failed\n";
                return 1;
            }
            if (run == 0)
                continue;
            report.ms << r.ms;
            report.peakMb << r.peakMb;
            report.grownMb << r.grownMb;
            engine.ms << e.ms;
            engine.peakMb << e.peakMb;
            engine.grownMb << e.grownMb;
            timeRatios << r.ms.first() / qMax(0.001, e.ms.first());
        }
        out << "replace with a function, " << matches << " matches, median (min-max) over " << runs
            << " interleaved rounds\n";
        out << "  report's engine: " << figures(report.ms, 0) << " ms, peak " << figures(report.peakMb, 0)
            << " MB, grown " << figures(report.grownMb, 0) << " MB\n";
        out << "  engine's own replace: " << figures(engine.ms, 0) << " ms, peak " << figures(engine.peakMb, 0)
            << " MB, grown " << figures(engine.grownMb, 0) << " MB\n";
        out << "  ratio report / engine: " << figures(timeRatios) << "\n";
        out.flush();
    }
    return 0;
}
