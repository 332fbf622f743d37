/*
 * Keeps the expiry and birthday e-mail templates, each a subject and a body, in four fields loaded
 * from the settings file. setBirthdayMode chooses which pair the editors show. The save button
 * writes that pair back, while the other pair is saved unchanged from memory. templates() hands
 * all four to callers without reading the editors.
 */
#include "ui/emaildialog.h"
#include "ui_emaildialog.h"

#include "base/settingsfile.h"

#include <QSettings>

EmailDialog::EmailDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::EmailDialog)
{
    ui->setupUi(this);
    // the save button is drawn by its picture alone
    if (ui->salvaEmail->icon().isNull() || ui->salvaEmail->icon().availableSizes().isEmpty())
        ui->salvaEmail->setText(tr("Salva"));
    // Loading only fills the four fields, so the editors stay empty until setBirthdayMode is
    // called.
    LoadSettings();
    connect(ui->salvaEmail, &QPushButton::clicked, this, &EmailDialog::SaveSettings);
}

EmailDialog::~EmailDialog()
{
    delete ui;
}

void EmailDialog::LoadSettings()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    subject = s.value("Email/subject", "").toString();
    text = s.value("Email/text", "").toString();
    subject_birth = s.value("Email/subject_birth", "").toString();
    text_birth = s.value("Email/text_birth", "").toString();
}

void EmailDialog::setBirthdayMode(bool birthday)
{
    birthdayMode = birthday;
    ui->subjectEdit->setText(birthday ? subject_birth : subject);
    ui->textEdit->setText(birthday ? text_birth : text);
}

void EmailDialog::SaveSettings()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    if (birthdayMode) {
        subject_birth = ui->subjectEdit->text();
        text_birth = ui->textEdit->toPlainText();
    } else {
        subject = ui->subjectEdit->text();
        text = ui->textEdit->toPlainText();
    }
    // All four keys are rewritten on every save, and sync pushes them to the file at once.
    s.setValue("Email/subject", subject);
    s.setValue("Email/text", text);
    s.setValue("Email/text_birth", text_birth);
    s.setValue("Email/subject_birth", subject_birth);
    s.sync();
}

EmailTemplates EmailDialog::templates() const
{
    return EmailTemplates{subject, text, subject_birth, text_birth};
}
