#pragma once

#include <QImage>
#include <QPixmap>

// What a picture shows on screen, pixel for pixel, for comparing pictures exactly.
//
// A pixmap keeps premultiplied alpha. Making one from a file's pixels is exact integer
// arithmetic, but the way back to straight alpha divides by alpha, and how that division rounds
// depends on the processor (Qt picks a vectorised conversion by it). So pictures are compared in
// the pixmap's own premultiplied form, where nothing has been divided.
inline QImage shownPixels(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// An expected picture, put through a pixmap as the program's pictures are.
inline QImage shownPixels(const QImage& image)
{
    return shownPixels(QPixmap::fromImage(image));
}
