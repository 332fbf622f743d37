/*
 * The constructor deciphers the stored administrator password into a file-wide string. check
 * compares the typed text with it once and closes the window. askIfNeeded skips the dialog
 * entirely after a successful check with the box ticked has set the session flag.
 */
#include "ui/passworddialog.h"
#include "ui_passworddialog.h"

#include "ui/messagebox.h"
#include "store/passwordcipher.h"
#include "base/settingsfile.h"
#include "ui/globalpasswordgiven.h"

#include <QSettings>

namespace {
// The deciphered password, reloaded at every opening of the gate.
QString storedPassword;
}

PasswordDialog::PasswordDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::PasswordDialog)
{
    ui->setupUi(this);
    connect(ui->okButton, &QPushButton::clicked, this, &PasswordDialog::check);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QWidget::close);
    granted = false;

    PasswordCipher cipher(AdminPasswordKey);
    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    const QString enciphered = settings.value("Port/key", QVariant()).toString();
    storedPassword = cipher.decryptToString(enciphered);
}

PasswordDialog::~PasswordDialog()
{
    delete ui;
}

void PasswordDialog::check()
{
    // Both outcomes end in close(), so exec in askIfNeeded returns right after a single attempt,
    // with granted as set here.
    if (ui->passEdit->text() == storedPassword) {
        granted = true;
        if (ui->checkBox->isChecked())
            passwordGiven = true;
    } else {
        MessageBox::critical(this, "Errore", "Password errata", QMessageBox::Ok);
    }
    close();
}

bool PasswordDialog::askIfNeeded()
{
    if (passwordGiven)
        return true;
    PasswordDialog dialog(nullptr);
    dialog.exec();
    return dialog.granted;
}
