#ifndef PDFTEXT_H
#define PDFTEXT_H

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

// What a PDF file shows, read back through the poppler tools: the words of
// each page with their boxes (pdftotext -bbox) and the pages as pictures
// (pdftoppm).
struct PdfWord
{
    QString text;
    QRectF box; // points, from the top-left corner of the page
};

struct PdfPage
{
    double width = 0;
    double height = 0;
    QList<PdfWord> words;

    // The words grouped into lines (same top within half a point), top to
    // bottom, words left to right and joined by one blank.
    QStringList lines() const;
    // The box of the first line that equals text, or a null rectangle.
    QRectF lineBox(const QString &text) const;
};

// The pages of the file; empty when it cannot be read.
QList<PdfPage> pdfPages(const QString &fileName);

// Page pageNo (from 1) as a picture of the given resolution.
QImage pdfPicture(const QString &fileName, int pageNo, int dpi);

// The smallest rectangle holding every pixel of the picture that is near
// the colour (each component within tolerance).
QRect colourBox(const QImage &image, const QColor &color, int tolerance = 60);

#endif // PDFTEXT_H
