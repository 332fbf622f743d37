/*
 * Reads a PDF back through the poppler command-line tools. run starts the tool as a child process
 * and returns its standard output, or an empty array when the tool fails or runs past a minute.
 * pdfPages parses the XHTML that pdftotext -bbox writes into pages of word boxes, which
 * PdfPage::lines and lineBox regroup into text lines by their top edge. pdfPicture renders one
 * page to a PNG in a temporary directory through pdftoppm, and colourBox finds the bounding
 * rectangle of the pixels near a colour in such a picture.
 */
#include "pdftext.h"

#include <QFile>
#include <QMap>
#include <QProcess>

#include "childprocess.h"
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

QByteArray run(const QString &program, const QStringList &arguments)
{
    ChildProcess process;
    process.start(program, arguments);
    // A timeout, a crash or a nonzero exit all give an empty array, so pdfPages then yields no
    // pages and pdfPicture finds no file.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

QStringList PdfPage::lines() const
{
    QList<PdfWord> sorted = words;
    // Words whose tops differ by at most half a point count as one row and are ordered by left
    // edge; the sort is stable, so equal words keep pdftotext's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PdfWord &a, const PdfWord &b) {
        if (qAbs(a.box.top() - b.box.top()) > 0.5)
            return a.box.top() < b.box.top();
        return a.box.left() < b.box.left();
    });
    QStringList result;
    double top = -1000;
    for (const PdfWord &word : qAsConst(sorted)) {
        // A word joins the current line when its top is within 0.5 of the top of that line's first
        // word, not of the previous word. Example: tops 100.0, 100.3 and 112.0 give two lines, the
        // first with two words.
        if (result.isEmpty() || qAbs(word.box.top() - top) > 0.5) {
            result.append(word.text);
            top = word.box.top();
        } else {
            result.last() += QLatin1Char(' ') + word.text;
        }
    }
    return result;
}

QRectF PdfPage::lineBox(const QString &text) const
{
    // lines() joins words with one blank, so a line it returns splits back into exactly its words.
    const QStringList parts = text.split(QLatin1Char(' '));
    for (int i = 0; i < words.size(); ++i) {
        // Matching uses the stored order from pdftotext, not the sorted order: the later parts
        // must be the very next words, each within half a point of the first word's top.
        if (words.at(i).text != parts.first())
            continue;
        QRectF box = words.at(i).box;
        bool all = true;
        for (int k = 1; k < parts.size() && all; ++k) {
            all = i + k < words.size() && words.at(i + k).text == parts.at(k)
                  && qAbs(words.at(i + k).box.top() - box.top()) <= 0.5;
            if (all)
                box = box.united(words.at(i + k).box);
        }
        if (all)
            return box;
    }
    // Reached when no run of words matches, including when words is empty.
    return QRectF();
}

QList<PdfPage> pdfPages(const QString &fileName)
{
    QList<PdfPage> pages;
    const QByteArray xhtml = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), fileName, QStringLiteral("-")});
    QXmlStreamReader xml(xhtml);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("page")) {
            PdfPage page;
            page.width = xml.attributes().value(QLatin1String("width")).toDouble();
            page.height = xml.attributes().value(QLatin1String("height")).toDouble();
            pages.append(page);
        } else if (xml.name() == QLatin1String("word") && !pages.isEmpty()) {
            const QXmlStreamAttributes a = xml.attributes();
            PdfWord word;
            const double x0 = a.value(QLatin1String("xMin")).toDouble();
            const double y0 = a.value(QLatin1String("yMin")).toDouble();
            const double x1 = a.value(QLatin1String("xMax")).toDouble();
            const double y1 = a.value(QLatin1String("yMax")).toDouble();
            // pdftotext gives yMin as the upper edge, so the rectangle runs downward from the
            // page's top-left corner, in points.
            word.box = QRectF(QPointF(x0, y0), QPointF(x1, y1));
            // readElementText consumes the element up to its end tag, so the loop resumes after
            // this word.
            word.text = xml.readElementText();
            pages.last().words.append(word);
        }
    }
    return pages;
}

QImage pdfPicture(const QString &fileName, int pageNo, int dpi)
{
    // The directory and the PNG in it are deleted when this function returns, after QImage has
    // read the file.
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    // The exit status is ignored: a failed run leaves no file, and the QImage below comes out
    // null. -singlefile names the output prefix.png, with no page number suffix.
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                     QStringLiteral("-f"), QString::number(pageNo), QStringLiteral("-l"),
                                     QString::number(pageNo), QStringLiteral("-singlefile"), fileName, prefix});
    // RGB32 lets colourBox read each scan line directly as QRgb values.
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

QRect colourBox(const QImage &image, const QColor &color, int tolerance)
{
    // The rectangle starts null, and uniting it with the first matching pixel gives that pixel's
    // rectangle; with no match it stays invalid.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Each component is tested on its own. Example: red (255,0,0) with tolerance 60
            // accepts (200,50,40) and rejects (190,0,0).
            if (qAbs(qRed(p) - color.red()) <= tolerance && qAbs(qGreen(p) - color.green()) <= tolerance
                && qAbs(qBlue(p) - color.blue()) <= tolerance)
                box = box.united(QRect(x, y, 1, 1));
        }
    }
    return box;
}
