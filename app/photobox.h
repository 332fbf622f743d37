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

} // namespace PhotoBox

#endif // PHOTOBOX_H
