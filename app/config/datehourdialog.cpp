#include "config/datehourdialog.h"
#include "ui_datehourdialog.h"

#include "base/appclock.h"
#include "base/deviceclockstamp.h"
#include "device/ckiroprotocol.h"
#include "device/globalclockprotocol.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"

#include <QTimer>

const QString DateHourDialog::DisplayFormat = QStringLiteral("hh:mm:ss dd-MM-yyyy");

DateHourDialog::DateHourDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::DateHourDialog)
{
    ui->setupUi(this);
    // When the port cannot be opened the requests simply go nowhere and
    // the device display stays empty.
    clockProtocol.openPort();

    displayTimer = new QTimer(this);
    queryTimer = new QTimer(this);
    connect(displayTimer, &QTimer::timeout, this, &DateHourDialog::showTime);
    connect(queryTimer, &QTimer::timeout, this, &DateHourDialog::askTime);
    connect(ui->setButton, &QPushButton::clicked, this, &DateHourDialog::set);
    connect(ui->rsButton, &QPushButton::clicked, this, &DateHourDialog::sendRS);
    connect(&clockProtocol, &CKiroProtocol::DateTimeRx, this, &DateHourDialog::slot_DateTimeReceived);

    displayTimer->start(DisplayIntervalMs);
    queryTimer->start(QueryIntervalMs);
    askTime();
}

DateHourDialog::~DateHourDialog()
{
    clockProtocol.closePort();
    delete ui;
}

void DateHourDialog::showTime()
{
    computerText = AppClock::now().toString(DisplayFormat);
    ui->lcdNumber->display(computerText);
}

void DateHourDialog::askTime()
{
    char buffer[ClockBufferSize];
    clockProtocol.readDateTime(buffer, ClockBufferSize, QString(), QString(), QString(), QString(),
                               QString(), QString());
}

void DateHourDialog::set()
{
    const QDateTime now = AppClock::now();
    char buffer[ClockBufferSize];
    clockProtocol.setDateTime(buffer, ClockBufferSize, now.date(), now.time());
    // Set by hand counts as set: the automatic setting waits its 8 hours
    // from now. A port that took nothing set nothing.
    if (clockProtocol.lastFrameWritten) {
        DeviceClockStamp::noteNow();
        // a reading after it tells nothing of the passages stamped before
        dbUpdate.deviceClockSet(now.addSecs(1));
    }
}

void DateHourDialog::sendRS()
{
    char buffer[StatusBufferSize];
    clockProtocol.requestStatus(buffer, StatusBufferSize);
}

void DateHourDialog::slot_DateTimeReceived()
{
    showDeviceTime(clockProtocol.getDateTime());
}

void DateHourDialog::showDeviceTime(const QDateTime &when)
{
    deviceText = when.toString(DisplayFormat);
    ui->lcdNumberRead->display(deviceText);
}
