// Process entry of the tray service. Start-up runs in the numbered order below; after the
// event loop the server is disconnected and stopped, and the locals are destroyed in reverse
// order of creation: self-update objects, menu, tray icon, icon, server, analyzer, lock file
// (which removes the lock), lock path, application.
#include "analysis/FaultTreeAnalyzer.h"
#include "app/SelfUpdate.h"
#include "app/TerminationSignals.h"
#include "app/TrayMenu.h"
#include "quorvane/BuildSettings.h"
#include "server/HttpApiServer.h"

#include <QApplication>
#include <QDebug>
#include <QLockFile>
#include <QStandardPaths>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    // 1-3. Application object and names; the tray application has no window to close.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuorvaneDesktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // 4-5. Single instance: a second start leaves at once.
    const QString lockPath = QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                             QStringLiteral("/QuorvaneApp.lock");
    QLockFile lockFile(lockPath);
    if (!lockFile.tryLock(100)) {
        qDebug() << "程序已在运行中，退出";
        return 0;
    }
    TerminationSignals terminationSignals;

    // 6-7. Engine and API.
    FaultTreeAnalyzer analyzer;
    HttpApiServer server;
    server.setAnalyzer(&analyzer);
    server.start(8181);

    // 8-11. Icon, tray icon and its menu.
    const QIcon icon = TrayMenu::loadIcon();
    QApplication::setWindowIcon(icon);
    QSystemTrayIcon trayIcon;
    trayIcon.setIcon(icon);
    trayIcon.setToolTip(TrayMenu::title());
    TrayMenu menu(server.port());
    trayIcon.setContextMenu(menu.menu());
    trayIcon.show();

    // 12. Self-update.
    SelfUpdate selfUpdate(&trayIcon);

    // 13-14. The tray follows the server; a double click opens the web application.
    QObject::connect(&server, &HttpApiServer::portChanged, [&] { menu.showPort(server.port()); });
    QObject::connect(&server, &HttpApiServer::statusChanged,
                     [&] { menu.showStatus(server.isRunning()); });
    QObject::connect(&trayIcon, &QSystemTrayIcon::activated,
                     [](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick)
                             TrayMenu::openWebApp();
                     });

    // 15-16. Start-up balloon, event loop.
    trayIcon.showMessage(TrayMenu::displayName(), TrayMenu::startupMessage(server.port()),
                         QSystemTrayIcon::Information, 3000);
    const int exitCode = QApplication::exec();

    QObject::disconnect(&server, nullptr, nullptr, nullptr);
    server.stop();
    return exitCode;
}
