#ifndef EMAILDIALOG_H
#define EMAILDIALOG_H

#include <QDialog>
#include <QString>

namespace Ui {
class EmailDialog;
}

// The four e-mail template texts: the expiry mail and the birthday mail,
// each a subject and a body.
struct EmailTemplates
{
    QString subject;
    QString text;
    QString subject_birth;
    QString text_birth;
};

// Editor of the two e-mail templates kept in the settings file under the
// "Email" keys, and the object through which they are read. One pair is
// shown and saved at a time (setBirthdayMode); the other pair is written
// back as it was loaded.
class EmailDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EmailDialog(QWidget *parent = nullptr);
    ~EmailDialog() override;

    void LoadSettings();
    void setBirthdayMode(bool birthday);
    bool isBirthdayMode() const { return birthdayMode; }
    EmailTemplates templates() const;

public slots:
    void SaveSettings();

private:
    QString subject;
    QString text;
    QString subject_birth;
    QString text_birth;
    Ui::EmailDialog *ui;
    bool birthdayMode = false;
};

#endif // EMAILDIALOG_H
