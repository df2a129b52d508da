#include "app/TrayMenu.h"
#include "quorvane/BuildSettings.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

QString TrayMenu::displayName()
{
    return QStringLiteral("澜衡计算服务");
}

QString TrayMenu::title()
{
    return QStringLiteral("澜衡计算服务 v%1").arg(QStringLiteral(QUORVANE_VERSION));
}

QString TrayMenu::startupMessage(int port)
{
    return QStringLiteral("本地计算服务已启动，端口：%1").arg(port);
}

QIcon TrayMenu::loadIcon()
{
    QIcon icon(QStringLiteral(":/logo.ico"));
    if (icon.isNull())
        icon = QIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/logo.ico"));
    return icon;
}

void TrayMenu::openWebApp()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(QUORVANE_WEBAPP_ORIGIN)));
}

TrayMenu::TrayMenu(int port)
{
    m_contextMenu.addAction(title())->setEnabled(false);
    m_contextMenu.addSeparator();
    m_statusItem = m_contextMenu.addAction(QStringLiteral("计算服务运行中"));
    m_statusItem->setEnabled(false);
    m_portItem = m_contextMenu.addAction(QString());
    m_portItem->setEnabled(false);
    showPort(port);
    m_contextMenu.addSeparator();
    QObject::connect(m_contextMenu.addAction(QStringLiteral("打开网页版")), &QAction::triggered,
                     &TrayMenu::openWebApp);
    m_contextMenu.addSeparator();
    QObject::connect(m_contextMenu.addAction(QStringLiteral("退出")), &QAction::triggered,
                     QCoreApplication::instance(), &QCoreApplication::quit);
}

void TrayMenu::showStatus(bool running)
{
    m_statusItem->setText(running ? QStringLiteral("计算服务运行中")
                                  : QStringLiteral("计算服务已停止"));
}

void TrayMenu::showPort(int port)
{
    m_portItem->setText(QStringLiteral("端口：%1").arg(port));
}
