// LoggedUrl: addresses as they may appear in logs and on screen, that is without the user name
// and password a download address can carry. Every address the self-update subsystem logs or
// shows passes through here, and so do error texts of the network layer, which quote the
// address they failed on.
#pragma once

#include <QString>
#include <QUrl>

// url as text without its user information.
QString loggedUrl(const QString &url);

// text with the user information of url, and of any other address written in it, taken out.
QString withoutUserInfo(const QString &text, const QUrl &url = QUrl());
