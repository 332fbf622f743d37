// What report scripts cost: the same report of ROWS rows with three label
// fields per row, once with plain data references ("[a]"), once with the
// same references inside script expressions ("<[a] + 1>"), and once inside
// expressions that call map, replace and sort with a function, exported to
// PDF. All run in turn over several rounds; the ratio script / plain of each
// round is printed as the median, then min-max, with the time per script
// evaluation (two per field and row: one a record in each of two passes).
//
//   bench_reportscript [ROWS] [ROUNDS]
#include "benchfigures.h"
#include "reportengine.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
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

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    return 0;
}
