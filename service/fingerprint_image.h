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

// True when a width x height raw image can be drawn from a buffer of capacity
// bytes: both sides positive and no more pixels than the buffer holds.
bool rawImageFits(int width, int height, int capacity);

// True when width x height, as a 64-bit product, is at most capacity: the
// library's raw image cannot overrun the buffer, so it may be fetched. Unlike
// rawImageFits, a side of 0 or less passes; such an image draws no picture.
bool rawImageBytesFit(int width, int height, int capacity);

// The picture as PNG file bytes; empty for a null image.
QByteArray pngBytes(const QImage &image);
