// Guards Qt's JSON parser against text from pages that would cost memory for
// good: of a key repeated in one object, Qt 5.15 keeps one value, not always
// the last one in objects of many members, and never frees an object or
// array with members among the others. About 1.4 MB stays behind for each
// 600 KB message of that shape.
#pragma once

#include <QByteArray>

#include <string>

// True when the text is JSON in which a key repeated in one object has a
// non-empty object or array among its values, before or after the repeat,
// and for any text with a NUL in it (which Qt never accepts). Other text
// that is not JSON gives false.
bool replacesFilledContainer(const QByteArray &json);

// The text as the guard reads it: strict JSON wherever Qt's parser takes
// the original, and any two keys Qt takes for one are one here too.
std::string strictJsonForm(const QByteArray &json);
