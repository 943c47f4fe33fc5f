// Turning the reader's raw grey image into the picture that pages receive.
#pragma once

#include <QByteArray>
#include <QImage>

// Builds the ARGB32 picture of a raw image: one grey byte per pixel, rows of
// exactly width bytes from the top. Ridges (dark) take the colour (1 red,
// 2 green, 3 blue, anything else grey); with transparent == 1 the alpha is
// 255 - grey, so the light background fades out. Returns a null image for a
// width or height of 0 or less, and for an image that would need more than
// rawSize bytes, so the raw buffer is never read past its end.
QImage fingerprintImage(const unsigned char *raw, int rawSize, int width, int height,
                        int imageColor, int imageTransparent);

// True when a width x height raw image fits a buffer of capacity bytes; the
// raw image must not be fetched into the buffer otherwise.
bool rawImageFits(int width, int height, int capacity);

// The picture as PNG file bytes; empty for a null image.
QByteArray pngBytes(const QImage &image);
