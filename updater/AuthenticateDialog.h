// AuthenticateDialog: asks for the user name and password of a download location that
// demands authentication. It only carries the two values between its caller and the form;
// it never stores, logs or remembers them.
#pragma once

#include <QDialog>

namespace Ui {
class AuthenticateDialog;
}

class AuthenticateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AuthenticateDialog(QWidget *parent = nullptr);
    ~AuthenticateDialog() override;

    void setUserName(const QString &userName);
    void setPassword(const QString &password);
    QString userName() const;
    QString password() const;

private:
    Ui::AuthenticateDialog *m_ui;
};
