// Where the single-instance lock of the tray service lives: one service per user. On Linux
// and the other desktop Unix systems the temporary folder is usually shared by every user,
// so the lock goes into the user's runtime folder (XDG_RUNTIME_DIR, or the private one Qt
// makes when it is not set), or, where there is none, under a name of the user's own in the
// temporary folder. Windows and macOS give each user a temporary folder of their own; the
// lock stays there.
#pragma once

#include <QString>

class InstanceLock
{
public:
    static QString path();
};
