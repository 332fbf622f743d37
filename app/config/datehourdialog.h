#ifndef DATEHOURDIALOG_H
#define DATEHOURDIALOG_H

#include <QDateTime>
#include <QDialog>

class QTimer;

namespace Ui {
class DateHourDialog;
}

// The computer's clock and the device's clock side by side, and the command
// that sets the device clock to the computer's time. The window talks to
// the device through clockProtocol, whose port it opens while it lives.
class DateHourDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int DisplayIntervalMs = 1000;
    static constexpr int QueryIntervalMs = 2000;
    static constexpr int ClockBufferSize = 100;
    static constexpr int StatusBufferSize = 50;
    // Both displays: 19 characters, for example "14:05:09 08-12-2026".
    static const QString DisplayFormat;

    explicit DateHourDialog(QWidget *parent = nullptr);
    // Closes the port of clockProtocol.
    ~DateHourDialog() override;

    // The texts on the two displays (empty until first shown).
    QString computerTimeText() const { return computerText; }
    QString deviceTimeText() const { return deviceText; }

public slots:
    void showTime();
    void askTime();
    void set();
    void sendRS();
    void slot_DateTimeReceived();

private:
    void showDeviceTime(const QDateTime &when);

    Ui::DateHourDialog *ui;
    QTimer *displayTimer;
    QTimer *queryTimer;
    QString computerText;
    QString deviceText;
};

#endif // DATEHOURDIALOG_H
