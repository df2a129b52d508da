// Tests of the credentials dialog: its form, the keys that accept and reject it, and the
// mnemonics that move the focus to its fields.
#include "updater/AuthenticateDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

QLineEdit *field(AuthenticateDialog &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

} // namespace

class tst_AuthenticateDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void valuesRoundTrip();
    void keys_data();
    void keys();
    void mnemonicsFocusFields_data();
    void mnemonicsFocusFields();
};

void tst_AuthenticateDialog::form()
{
    AuthenticateDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("AuthenticateDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.size(), QSize(512, 164));

    auto *intro = dialog.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(intro);
    QCOMPARE(
        intro->text(),
        QStringLiteral("Please provide the user name and password for the download location."));
    QCOMPARE(intro->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);

    auto *form = dialog.findChild<QFormLayout *>(QStringLiteral("formLayout"));
    QVERIFY(form);
    const struct
    {
        int row;
        const char *label;
        const char *text;
        const char *field;
    } rows[] = {{0, "label_2", "&User name:", "userLE"},
                {1, "label_3", "&Password:", "passwordLE"}};
    for (const auto &row : rows) {
        auto *caption = dialog.findChild<QLabel *>(QLatin1String(row.label));
        QVERIFY2(caption, row.label);
        QCOMPARE(caption->text(), QLatin1String(row.text));
        QCOMPARE(caption->buddy(), field(dialog, row.field));
        QCOMPARE(form->itemAt(row.row, QFormLayout::LabelRole)->widget(), caption);
        QCOMPARE(form->itemAt(row.row, QFormLayout::FieldRole)->widget(), field(dialog, row.field));
    }
    QCOMPARE(field(dialog, "userLE")->echoMode(), QLineEdit::Normal);
    QCOMPARE(field(dialog, "passwordLE")->echoMode(), QLineEdit::Password);

    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    QCOMPARE(buttons->orientation(), Qt::Horizontal);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void tst_AuthenticateDialog::valuesRoundTrip()
{
    AuthenticateDialog dialog;
    dialog.setUserName(QStringLiteral("joe"));
    dialog.setPassword(QStringLiteral("pä ss"));
    QCOMPARE(field(dialog, "userLE")->text(), QStringLiteral("joe"));
    QCOMPARE(field(dialog, "passwordLE")->text(), QStringLiteral("pä ss"));

    QTest::keyClicks(field(dialog, "userLE"), QStringLiteral("2"));
    field(dialog, "passwordLE")->clear();
    QCOMPARE(dialog.userName(), QStringLiteral("joe2"));
    QCOMPARE(dialog.password(), QString());
}

void tst_AuthenticateDialog::keys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");

    QTest::newRow("Enter in the user name")
        << "userLE" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Enter in the password")
        << "passwordLE" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("keypad Enter") << "passwordLE" << int(Qt::Key_Enter) << int(QDialog::Accepted);
    QTest::newRow("Escape in the user name")
        << "userLE" << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("Escape in the password")
        << "passwordLE" << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void tst_AuthenticateDialog::keys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, result);

    AuthenticateDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QLineEdit *target = field(dialog, qPrintable(focus));
    target->setFocus();
    QTest::keyClicks(target, QStringLiteral("typed"));
    QTest::keyClick(target, Qt::Key(key));

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(target->text(), QStringLiteral("typed"));
}

void tst_AuthenticateDialog::mnemonicsFocusFields_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("focused");

    QTest::newRow("Alt+U") << int(Qt::Key_U) << "passwordLE"
                           << "userLE";
    QTest::newRow("Alt+P") << int(Qt::Key_P) << "userLE"
                           << "passwordLE";
}

void tst_AuthenticateDialog::mnemonicsFocusFields()
{
    QFETCH(int, key);
    QFETCH(QString, start);
    QFETCH(QString, focused);

    AuthenticateDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    field(dialog, qPrintable(start))->setFocus();
    QCOMPARE(QApplication::focusWidget(), field(dialog, qPrintable(start)));

    QTest::keyClick(&dialog, Qt::Key(key), Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), field(dialog, qPrintable(focused)));
    QVERIFY(dialog.isVisible());
}

QTEST_MAIN(tst_AuthenticateDialog)
#include "tst_authenticatedialog.moc"
