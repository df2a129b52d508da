// DeviceNames: the one check, shared by every filter of downloaded file names, for names that
// Windows maps to a device in whatever folder they are used. Writing to such a name writes to
// the device instead of a file, and starting it starts nothing the check has seen.
#pragma once

#include <QString>

// True for CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with the
// superscript digits 1, 2 and 3), in any letter case, with or without an extension, and with
// blanks or dots before the extension.
bool isDeviceName(const QString &name);
