// ModalBoxes: answers the modal dialogs that the code under test runs with exec(), from a
// timer on the GUI thread, and records what each message box showed. Dialogs are answered
// in order with the queued answers; a dialog with no answer left is recorded and closed
// with Escape, so an unexpected box fails the test instead of blocking it.
// quitsApplication runs a scenario inside the application's event loop, because
// QCoreApplication::quit only acts while exec() runs, and tells whether it asked to quit.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

struct ShownBox
{
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::TextFormat textFormat = Qt::AutoText;
    QWidget *parent = nullptr;
};

class ModalBoxes
{
public:
    using Answer = std::function<void(QDialog *)>;

    ModalBoxes()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    // Answers the next message box with button.
    void press(QMessageBox::StandardButton button)
    {
        m_answers.append([button](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                if (QAbstractButton *target = box->button(button)) {
                    target->click();
                    return;
                }
            }
            dialog->reject();
        });
    }

    // Answers the next dialog with a key press on its focused widget.
    void key(Qt::Key key)
    {
        m_answers.append([key](QDialog *dialog) {
            QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
            QTest::keyClick(target, key);
        });
    }

    void then(const Answer &answer) { m_answers.append(answer); }

    QList<ShownBox> shown;
    int dialogsSeen = 0;

private:
    void poll()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog == m_last)
            return;
        m_last = dialog;
        ++dialogsSeen;
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            ShownBox record;
            record.title = box->windowTitle();
            record.text = box->text();
            record.informativeText = box->informativeText();
            record.icon = box->icon();
            record.buttons = box->standardButtons();
            record.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                                        : QMessageBox::NoButton;
            record.textFormat = box->textFormat();
            record.parent = box->parentWidget();
            shown.append(record);
        }
        if (m_answers.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        m_answers.takeFirst()(dialog);
    }

    QTimer m_timer;
    QList<Answer> m_answers;
    QPointer<QDialog> m_last;
};

class QuitWatcher : public QObject
{
public:
    bool quitRequested = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            quitRequested = true;
        return QObject::eventFilter(watched, event);
    }
};

inline bool quitsApplication(const std::function<void()> &scenario)
{
    QuitWatcher watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
    QTimer start;
    QTimer end;
    QTimer guard;
    for (QTimer *m_timer : {&start, &end, &guard})
        m_timer->setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
        scenario();
        end.start(0);
    });
    QObject::connect(&end, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    start.start(0);
    guard.start(30000);
    QCoreApplication::exec();
    QCoreApplication::instance()->removeEventFilter(&watcher);
    return watcher.quitRequested;
}
