/*
 * Pads a non-square photo with transparency so that it becomes a square, centred, whose side is
 * its longer side.
 */
#include "photobox.h"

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
    // For example, a 300x400 photo is drawn at (50, 0) on a 400x400 canvas.
    painter.drawPixmap((side - photo.width()) / 2, (side - photo.height()) / 2, photo);
    painter.end();
    return canvas;
}

} // namespace PhotoBox
