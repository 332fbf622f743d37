#ifndef PHOTOBOX_H
#define PHOTOBOX_H

#include <QPixmap>

// The square photo boxes of the passage windows stretch their picture to the
// box: a portrait or landscape photo is first centred on a transparent
// square, so that it keeps its proportions.
namespace PhotoBox {

// `photo` centred on a transparent square whose side is its longer side; a
// square or empty photo is returned unchanged.
QPixmap square(const QPixmap &photo);

// A photo path from the register as a file path: the '\' separators of a
// path written on Windows become '/'.
QString filePath(QString path);

// The photo at `filePath`, or a null pixmap when the path is empty or the
// file cannot be read (logged).
QPixmap load(const QString &filePath);

} // namespace PhotoBox

#endif // PHOTOBOX_H
