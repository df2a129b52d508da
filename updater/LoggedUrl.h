// LoggedUrl: addresses as they may appear in logs and on screen, that is without the user name
// and password a download address can carry. Every address the self-update subsystem logs or
// shows passes through here, and so do error texts of the network layer, which quote the
// address they failed on.
#pragma once

#include <QString>
#include <QUrl>

// Most characters of an address, or of a network error quoting one, that a log line carries:
// the manifest and the server choose them, so no line may grow with what they send.
constexpr qsizetype kLoggedUrlChars = 512;

// url as text without its user information, cut to kLoggedUrlChars.
QString loggedUrl(const QString &url);
// A network error text as it may be logged: without the user information of url, cut likewise.
QString loggedError(const QString &error, const QUrl &url);
// text whole when it has at most maxChars characters, else its start and an ellipsis; a cut
// never splits a surrogate pair.
QString cutForLog(const QString &text, qsizetype maxChars);

// text with the user information of url, and of any other address written in it, taken out.
QString withoutUserInfo(const QString &text, const QUrl &url = QUrl());
