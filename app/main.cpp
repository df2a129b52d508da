// Process entry of the tray service. Start-up runs top to bottom; after the event loop the
// server is disconnected and stopped, and the locals are destroyed in reverse order of
// creation: self-update objects, tray host watch, menu, tray icon, icon, server, analyzer,
// termination signals, lock file (which removes the lock), lock path, application.
#include "analysis/FaultTreeAnalyzer.h"
#include "app/InstanceLock.h"
#include "app/SelfUpdate.h"
#include "app/TerminationSignals.h"
#include "app/TrayHostWatch.h"
#include "app/TrayMenu.h"
#include "quorvane/BuildSettings.h"
#include "server/HttpApiServer.h"

#include <QApplication>
#include <QDebug>
#include <QLockFile>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    // The application and its names; a tray application has no window whose closing ends it.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a second start leaves at once. From here on a termination signal
    // ends the event loop, so that the normal shut-down below runs.
    const QString lockPath = InstanceLock::path();
    QLockFile lockFile(lockPath);
    if (!lockFile.tryLock(100)) {
        qDebug() << "程序已在运行中，退出";
        return 0;
    }
    TerminationSignals terminationSignals;

    // The analysis engine and the local API that serves it, on 8181 or a fallback port.
    FaultTreeAnalyzer analyzer;
    HttpApiServer server;
    server.setAnalyzer(&analyzer);
    server.start(8181);

    // The icon, the tray icon with its tooltip, and its menu.
    const QIcon icon = TrayMenu::loadIcon();
    QApplication::setWindowIcon(icon);
    QSystemTrayIcon trayIcon;
    trayIcon.setIcon(icon);
    trayIcon.setToolTip(TrayMenu::title());
    TrayMenu menu(server.port());
    trayIcon.setContextMenu(menu.menu());
    trayIcon.show();
    // Without a tray host the service is invisible: the log says so, and when one appears.
    TrayHostWatch trayHost(&QSystemTrayIcon::isSystemTrayAvailable);
    QObject::connect(&trayHost, &TrayHostWatch::hostAppeared, &trayIcon, &QSystemTrayIcon::show);

    // The background update check, reporting through the tray icon, where the build has it.
    SelfUpdate selfUpdate(&trayIcon);

    // The menu follows the server's port and status; a double click opens the web application.
    QObject::connect(&server, &HttpApiServer::portChanged, [&] { menu.showPort(server.port()); });
    QObject::connect(&server, &HttpApiServer::statusChanged,
                     [&] { menu.showStatus(server.isRunning()); });
    QObject::connect(&trayIcon, &QSystemTrayIcon::activated,
                     [](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick)
                             TrayMenu::openWebApp();
                     });

    // The start-up balloon naming the port, then the event loop.
    trayIcon.showMessage(TrayMenu::displayName(), TrayMenu::startupMessage(server.port()),
                         QSystemTrayIcon::Information, 3000);
    const int exitCode = QApplication::exec();

    QObject::disconnect(&server, nullptr, nullptr, nullptr);
    server.stop();
    return exitCode;
}
