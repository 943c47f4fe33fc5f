// Grey picture of an impression as the sensor would deliver it: dark
// ridges on a light background, one byte per pixel, rows from the top.
#pragma once

#include "virtual_finger.h"

#include <vector>

namespace simreader {

// settle counts the pictures already taken of this placement: the first
// one shows a small, faint patch, later ones the whole pad.
std::vector<unsigned char> RenderImpression(const Finger &finger, const Impression &impression,
                                            int settle);

} // namespace simreader
