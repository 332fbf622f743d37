/*
 * Helpers that prepare member photos for the square boxes: load reads a file and logs a failure,
 * filePath turns backslashes into slashes, and square pads a photo to a square.
 */
#include "passages/photobox.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QPainter>

namespace PhotoBox {

QPixmap square(const QPixmap &photo)
{
    if (photo.isNull() || photo.width() == photo.height())
        return photo;
    const int side = qMax(photo.width(), photo.height());
    QPixmap canvas(side, side);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // A 300×400 photo gets a side of 400 and is drawn at (50, 0).
    painter.drawPixmap((side - photo.width()) / 2, (side - photo.height()) / 2, photo);
    painter.end();
    return canvas;
}

QString filePath(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QPixmap load(const QString &filePath)
{
    QPixmap photo;
    if (!filePath.isEmpty() && !photo.load(filePath))
        qCDebug(lcWindows) << "member photo not loaded:" << filePath;
    return photo;
}

} // namespace PhotoBox
