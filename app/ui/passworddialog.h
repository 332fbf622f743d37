#ifndef PASSWORDDIALOG_H
#define PASSWORDDIALOG_H

#include <QDialog>

namespace Ui {
class PasswordDialog;
}

// The administrator gate: asks the password kept enciphered under "Port/key"
// before the member, administrators and options windows open. One attempt
// per opening; the caller reads `granted` after exec().
class PasswordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PasswordDialog(QWidget *parent = nullptr);
    ~PasswordDialog() override;

    bool granted = false;
    Ui::PasswordDialog *ui;

    // Runs the gate unless the password was accepted for the whole session;
    // true when the protected window may open.
    static bool askIfNeeded();

public slots:
    void check();
};

#endif // PASSWORDDIALOG_H
