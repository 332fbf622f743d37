#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QDialog>

class QIntValidator;

namespace Ui {
class SettingsDialog;
}

// Choice of the serial port that leads to the device and of its line
// parameters. The dialog keeps no settings of its own: it edits the record
// of the program-wide settingsPort and stores it as the six "Port" keys of
// the settings file, which the device port reads at its next open. The
// caller closes the device port before and reopens it after the dialog.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // Highest rate accepted in the custom baud box.
    static constexpr int MaxCustomBaudRate = 4000000;

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

public slots:
    void showPortInfo(int index);
    void apply();
    void checkCustomBaudRatePolicy(int index);

private:
    void fillParameterLists();
    void fillPortList();
    void storeSettings();

    Ui::SettingsDialog *ui;
    QIntValidator *intValidator;
};

#endif // SETTINGSDIALOG_H
