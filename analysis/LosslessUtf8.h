// Byte forms of UTF-16 text that keep every code unit, lone surrogates included, which
// QString::toUtf8 replaces by '?' and QString::fromUtf8 would not read back (it also drops a
// leading U+FEFF). Event names are keyed inside the engine by losslessUtf8(): for valid
// text it is exactly the UTF-8 form, a lone surrogate takes the three-byte form of its code
// unit, so distinct names get distinct keys and byte order is code point order.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

// The key of a text; fromLosslessUtf8(losslessUtf8(s)) == s for every s.
std::string losslessUtf8(QStringView text);
QString fromLosslessUtf8(std::string_view bytes);

// The UTF-8 form of a JSON document's text for QJsonDocument::fromJson, which reads every
// string back code unit for code unit: a lone surrogate (which can only stand inside a
// string) and a U+FEFF after the first character are written as their \uXXXX escapes.
QByteArray jsonTextUtf8(QStringView text);
