// Protocol 2's picture of the finger: the same pixels as protocol 1's, held
// as 8-bit indices into a table of the 256 colours one grey value can take.
// Encoding that as PNG takes a fraction of the time and the bytes.
#pragma once

#include <QImage>

// The picture of a raw image (one grey byte per pixel, rows of width bytes)
// as Format_Indexed8; null under the same rules as fingerprintImage.
QImage indexedFingerprintImage(const unsigned char *raw, int rawSize, int width, int height,
                               int imageColor, int imageTransparent);
