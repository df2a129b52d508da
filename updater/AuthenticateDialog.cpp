// AuthenticateDialog: the form from AuthenticateDialog.ui and its two values.
#include "updater/AuthenticateDialog.h"

#include "ui_AuthenticateDialog.h"

AuthenticateDialog::AuthenticateDialog(QWidget *parent)
    : QDialog(parent), m_ui(new Ui::AuthenticateDialog)
{
    m_ui->setupUi(this);
}

AuthenticateDialog::~AuthenticateDialog()
{
    delete m_ui;
}

void AuthenticateDialog::setUserName(const QString &userName)
{
    m_ui->userLE->setText(userName);
}

void AuthenticateDialog::setPassword(const QString &password)
{
    m_ui->passwordLE->setText(password);
}

QString AuthenticateDialog::userName() const
{
    return m_ui->userLE->text();
}

QString AuthenticateDialog::password() const
{
    return m_ui->passwordLE->text();
}
