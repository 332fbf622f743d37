// kelo-manual SOURCE.md OUTPUT.pdf: lays the operator's manual, written in
// Markdown, out on A4 pages and writes it as a PDF. The build runs it, so
// the manual needs nothing beyond Qt.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // Qt wants a private runtime folder, and says so on every start of a
    // build that runs without a desktop session: the tool takes a folder of
    // its own for its run instead.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        err << "uso: kelo-manual SORGENTE.md USCITA.pdf\n";
        return 2;
    }

    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        err << args.at(1) << ": " << source.errorString() << "\n";
        return 1;
    }
    const QString text = QString::fromUtf8(source.readAll());
    if (text.trimmed().isEmpty()) {
        err << args.at(1) << ": vuoto\n";
        return 1;
    }

    QTextDocument doc;
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setStyleHint(QFont::SansSerif);
    body.setPointSizeF(10.5);
    doc.setDefaultFont(body);
    doc.setMarkdown(text, QTextDocument::MarkdownDialectGitHub);

    // Written beside the target and renamed at the end: a failed run never
    // leaves a half-written manual that the next build would take as done.
    QSaveFile out(args.at(2));
    if (!out.open(QIODevice::WriteOnly)) {
        err << args.at(2) << ": " << out.errorString() << "\n";
        return 1;
    }
    {
        QPdfWriter pdf(&out);
        pdf.setTitle(QStringLiteral("Kelo - Manuale dell'operatore"));
        pdf.setCreator(QStringLiteral("Kelo"));
        pdf.setResolution(300);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
        // print() numbers the pages at their foot
        doc.print(&pdf);
    }
    if (!out.commit()) {
        err << args.at(2) << ": " << out.errorString() << "\n";
        return 1;
    }
    return 0;
}
