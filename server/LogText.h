// What a log line may carry of text taken from outside (a request's method or target, a
// header value): at most a bounded number of characters, the rest replaced by a marker that
// names the full length, so that no client can make one line, or the log, grow with what it
// sends. A cut never splits a UTF-16 surrogate pair.
#pragma once

#include <QString>

class LogText
{
public:
    static constexpr qsizetype DefaultMaxChars = 256;

    static QString bounded(const QString &text, qsizetype maxChars = DefaultMaxChars);
};
