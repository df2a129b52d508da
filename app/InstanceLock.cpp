#include "app/InstanceLock.h"

#include <QStandardPaths>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <unistd.h>
#endif

QString InstanceLock::path()
{
    const QString temporary = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/QuorvaneApp.lock");
    return temporary + QStringLiteral("/QuorvaneApp-%1.lock").arg(::getuid());
#else
    return temporary + QStringLiteral("/QuorvaneApp.lock");
#endif
}
