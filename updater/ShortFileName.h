// ShortFileName: the length bound of the names downloads are stored under, shared by both file
// name filters. 100 bytes of UTF-8 fit every file system's name limit (255 bytes, or 255 UTF-16
// units) and leave room for the folder within the 260 characters of a classic Windows path.
#pragma once

#include <QString>

constexpr qsizetype maxFileNameBytes = 100;
// An extension longer than this (dot included) is not kept apart when a name is cut.
constexpr qsizetype maxExtensionBytes = 16;

// name when it is at most maxFileNameBytes long in UTF-8; otherwise its start cut to fit, on a
// character boundary, followed by its extension (the part from the last dot, when that dot is
// not the first character and the part is short).
QString shortFileName(const QString &name);
