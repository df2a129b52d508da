// quorvane-check-tray-texts: whether the tray's texts (menu items, tooltip, balloon) render
// with the fonts of the system it runs on, rather than as boxes. Each text is laid out in the
// menu's font, with the platform's font fallback, and every glyph it comes out as must exist
// in the font that draws it (glyph 0 is the font's box for a missing character). As a second
// look, the text drawn must differ from the same number of characters that no font has.
// Prints one line per text; exits 1 when any text has a box. Used by scripts/test-package,
// under Xvfb, in a freshly installed system.
#include "app/TrayMenu.h"

#include <QAction>
#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cstdio>

namespace {
QImage drawn(const QString &text, const QFont &font)
{
    QImage image(16 * int(text.size()) + 32, 48, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 32, text);
    return image;
}

// The characters of `text` no font used for it has.
QString boxes(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes())
            missing += glyph == 0 ? 1 : 0;
    }
    QString names;
    if (missing > 0) {
        for (const QChar c : text) {
            if (!c.isSpace())
                names += c;
        }
    }
    return missing > 0
               ? QStringLiteral("%1 of %2 characters missing").arg(missing).arg(names.size())
               : QString();
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TrayMenu menu(8181);
    QStringList texts{TrayMenu::title(), TrayMenu::displayName(), TrayMenu::startupMessage(8181),
                      QStringLiteral("计算服务已停止")};
    for (QAction *action : menu.menu()->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    const QFont font = menu.menu()->font();
    int failed = 0;
    for (const QString &text : texts) {
        QString verdict = boxes(text, font);
        if (verdict.isEmpty() &&
            drawn(text, font) == drawn(QString(text.size(), QChar(0xE000)), font))
            verdict = QStringLiteral("drawn as boxes");
        failed += verdict.isEmpty() ? 0 : 1;
        std::printf("%s %s%s%s\n", verdict.isEmpty() ? "ok  " : "BOX ", qPrintable(text),
                    verdict.isEmpty() ? "" : ": ", qPrintable(verdict));
    }
    std::printf("font: %s\n", qPrintable(QFontInfo(font).family()));
    return failed == 0 ? 0 : 1;
}
