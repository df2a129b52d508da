// XmlNames: event and gate names as a report writes them where it needs an XML name without
// a colon (an NCName), reversibly. A character that may not stand where it is, and an
// underscore that would read as the start of an escape, is written as _xHHHH_, HHHH the
// hexadecimal UTF-16 code unit (so characters beyond the BMP take two escapes and even a
// lone surrogate survives); every other character stays. decode() gives the original back
// for every name encode() wrote. The empty name is written as _x_.
// Only letters of the oldest character tables of XML names stay unescaped outside ASCII
// (Latin, Greek, Cyrillic, CJK ideographs, kana, Hangul), since validators still check
// names against them; every such name is an NCName for any of them.
#pragma once

#include <QString>

namespace xml_names {

QString encode(const QString &name);
QString decode(const QString &encoded);
// Whether encode() leaves the name as it is.
bool isPlain(const QString &name);

} // namespace xml_names
