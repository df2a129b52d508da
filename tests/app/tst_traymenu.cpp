// The tray menu: items in order with their texts and enabled state, the status and port
// items following the server, and "退出" ending the event loop.
#include "app/TrayHostWatch.h"
#include "app/TrayMenu.h"
#include "quorvane/BuildSettings.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class tst_TrayMenu : public QObject
{
    Q_OBJECT

private slots:
    void items();
    void statusAndPortFollowTheServer();
    void quitEndsTheEventLoop();
    void iconFromResources();
    void missingTrayHostIsLoggedOnceAndItsArrival();
};

namespace {
QAction *item(TrayMenu &menu, int position)
{
    return menu.menu()->actions().value(position - 1);
}
} // namespace

void tst_TrayMenu::items()
{
    TrayMenu menu(8181);
    const QList<QAction *> actions = menu.menu()->actions();
    QCOMPARE(actions.size(), 8);
    const QStringList texts{"澜衡计算服务 v" QUORVANE_VERSION,
                            "",
                            "计算服务运行中",
                            "端口：8181",
                            "",
                            "打开网页版",
                            "",
                            "退出"};
    const QList<bool> enabled{false, true, false, false, true, true, true, true};
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(actions[i]->isSeparator(), texts[i].isEmpty());
        if (!actions[i]->isSeparator()) {
            QCOMPARE(actions[i]->text(), texts[i]);
            QCOMPARE(actions[i]->isEnabled(), enabled[i]);
        }
    }
    QCOMPARE(TrayMenu::title(), "澜衡计算服务 v" QUORVANE_VERSION);
    QCOMPARE(TrayMenu::startupMessage(8123), "本地计算服务已启动，端口：8123");
}

void tst_TrayMenu::statusAndPortFollowTheServer()
{
    TrayMenu menu(0);
    QCOMPARE(item(menu, 4)->text(), "端口：0");
    menu.showPort(8142);
    QCOMPARE(item(menu, 4)->text(), "端口：8142");
    menu.showStatus(false);
    QCOMPARE(item(menu, 3)->text(), "计算服务已停止");
    menu.showStatus(true);
    QCOMPARE(item(menu, 3)->text(), "计算服务运行中");
}

void tst_TrayMenu::quitEndsTheEventLoop()
{
    TrayMenu menu(8181);
    QTimer::singleShot(0, item(menu, 8), &QAction::trigger);
    QTimer watchdog;
    bool timedOut = false;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!timedOut);
}

void tst_TrayMenu::iconFromResources()
{
    const QIcon icon = TrayMenu::loadIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    const QImage image = icon.pixmap(32, 32).toImage();
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // rounded corner
    QCOMPARE(qAlpha(image.pixel(16, 16)), 255);
}

void tst_TrayMenu::missingTrayHostIsLoggedOnceAndItsArrival()
{
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines << text; });
    int asked = 0;
    bool host = false;
    {
        TrayHostWatch present([&] { return ++asked, true; }, 5);
        QTest::qWait(30);
        QCOMPARE(asked, 1); // a host from the start: nothing said, nothing polled
    }
    QCOMPARE(lines, QStringList());
    TrayHostWatch watch([&] { return host; }, 5);
    QSignalSpy appeared(&watch, &TrayHostWatch::hostAppeared);
    QTest::qWait(50);
    QCOMPARE(lines, QStringList{"未找到系统托盘，托盘图标暂不显示；本地计算服务照常运行"});
    host = true;
    QVERIFY(appeared.wait(5000));
    QTest::qWait(30);
    qInstallMessageHandler(previous);
    QCOMPARE(appeared.count(), 1);
    QCOMPARE(lines, (QStringList{"未找到系统托盘，托盘图标暂不显示；本地计算服务照常运行",
                                 "系统托盘已出现，托盘图标已显示"}));
}

int main(int argc, char *argv[])
{
    // Run straight from the build folder as well as from ctest: without a display, the
    // offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_TrayMenu test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_traymenu.moc"
