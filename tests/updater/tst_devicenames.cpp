// Tests of isDeviceName, the one device-name check behind both file-name filters, and of its
// use by each filter: the names Windows maps to devices in any folder, in any letter case and
// with any extension, against names that only look alike.
#include "updater/DeviceNames.h"
#include "updater/Downloader.h"
#include "updater/SilentUpdater.h"

#include <QtTest>

class tst_DeviceNames : public QObject
{
    Q_OBJECT

private slots:
    void isDeviceName_data();
    void isDeviceName();
    void bothFiltersRefuseDevices_data();
    void bothFiltersRefuseDevices();
};

void tst_DeviceNames::isDeviceName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("device");

    for (const char *stem : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        const QString name = QString::fromLatin1(stem);
        QTest::addRow("%s", stem) << name << true;
        QTest::addRow("%s, lower case", stem) << name.toLower() << true;
        QTest::addRow("%s.exe", stem) << name + QStringLiteral(".exe") << true;
    }
    for (const char *port : {"COM", "LPT"}) {
        for (int digit = 0; digit <= 9; ++digit)
            QTest::addRow("%s%d.txt", port, digit)
                << QStringLiteral("%1%2.txt").arg(QLatin1String(port)).arg(digit) << true;
        for (const char32_t superscript : {U'\u00b9', U'\u00b2', U'\u00b3'})
            QTest::addRow("%s superscript %x", port, unsigned(superscript))
                << QLatin1String(port) + QString::fromUcs4(&superscript, 1) << true;
    }
    QTest::newRow("mixed case, two extensions") << "cOm7.tar.gz" << true;
    QTest::newRow("blank before the extension") << "nul .txt" << true;
    QTest::newRow("dot at the end") << "aux." << true;

    QTest::newRow("longer word") << "console.exe" << false;
    QTest::newRow("device name inside") << "my-con.exe" << false;
    QTest::newRow("port without digit") << "COM.exe" << false;
    QTest::newRow("port with two digits") << "COM10" << false;
    QTest::newRow("port with superscript four") << QString::fromUtf8("COM⁴") << false;
    QTest::newRow("dollar elsewhere") << "CON$" << false;
    QTest::newRow("leading blank") << " NUL" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_DeviceNames::isDeviceName()
{
    QFETCH(QString, name);
    QFETCH(bool, device);
    QCOMPARE(::isDeviceName(name), device);
}

void tst_DeviceNames::bothFiltersRefuseDevices_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("con.exe") << "con.exe";
    QTest::newRow("NUL.exe") << "NUL.exe";
    QTest::newRow("CONIN$") << "CONIN$";
    QTest::newRow("conout$.msi") << "conout$.msi";
    QTest::newRow("LPT superscript two") << QString::fromUtf8("LPT².exe");
    QTest::newRow("aux without extension") << "aux";
}

// The silent path falls back to "update", the download window to its default name; the
// window's own ".exe" is never added to a device name.
void tst_DeviceNames::bothFiltersRefuseDevices()
{
    QFETCH(QString, name);
    const QString address =
        QStringLiteral("https://h/files/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
    QCOMPARE(SilentUpdater::installerFileName(address), QStringLiteral("update"));
    QCOMPARE(Downloader::updateFileName(name), QStringLiteral("Update.exe"));
}

QTEST_GUILESS_MAIN(tst_DeviceNames)
#include "tst_devicenames.moc"
