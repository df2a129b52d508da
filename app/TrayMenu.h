// The tray's texts and context menu: a disabled title, status and port item, "打开网页版"
// and "退出". The menu owns its actions; the status and port items are kept to be updated
// from the server's signals. Also the icon lookup and the opening of the web application.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>

class QAction;

class TrayMenu
{
public:
    static QString displayName();
    // "澜衡计算服务 v<version>": tooltip and menu title.
    static QString title();
    static QString startupMessage(int port);

    // ":/logo.ico", or "logo.ico" beside the executable; a null icon when neither loads.
    static QIcon loadIcon();
    // Opens the web application in the default browser; a failure is ignored.
    static void openWebApp();

    explicit TrayMenu(int port);

    QMenu *menu() { return &m_contextMenu; }
    void showStatus(bool running);
    void showPort(int port);

private:
    QMenu m_contextMenu;
    QAction *m_statusItem;
    QAction *m_portItem;
};
