#include "app/TrayHostWatch.h"

#include <QDebug>

#include <utility>

TrayHostWatch::TrayHostWatch(std::function<bool()> hostExists, int intervalMs, QObject *parent)
    : QObject(parent), m_hostExists(std::move(hostExists))
{
    if (m_hostExists())
        return;
    qWarning() << "未找到系统托盘，托盘图标暂不显示；本地计算服务照常运行";
    m_poll.setInterval(intervalMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (!m_hostExists())
            return;
        m_poll.stop();
        qDebug() << "系统托盘已出现，托盘图标已显示";
        emit hostAppeared();
    });
    m_poll.start();
}
