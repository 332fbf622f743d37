#include "config/settingsdialog.h"
#include "ui_settingsdialog.h"

#include "device/portlist.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "device/globalsettingsport.h"

#include <QFileInfo>
#include <QIntValidator>
#include <QLineEdit>
#include <QSettings>

namespace {
const QString NotAvailable = QStringLiteral("N/A");

QString orNotAvailable(const QString &text)
{
    return text.isEmpty() ? NotAvailable : text;
}

QString identifier(quint16 id)
{
    return id == 0 ? NotAvailable : QString::number(id, 16);
}

// Index of the entry whose item data equals code, or -1.
int indexOfCode(const QComboBox *box, int code)
{
    for (int i = 0; i < box->count(); ++i) {
        const QVariant data = box->itemData(i);
        if (data.isValid() && data.toInt() == code)
            return i;
    }
    return -1;
}
}

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::SettingsDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    intValidator = new QIntValidator(0, MaxCustomBaudRate, this);
    ui->baudRateBox->setInsertPolicy(QComboBox::NoInsert);
    // The save button is an icon only; without its image it says what it does.
    if (ui->applyButton->icon().isNull())
        ui->applyButton->setText(tr("Salva"));

    connect(ui->applyButton, &QPushButton::clicked, this, &SettingsDialog::apply);
    connect(ui->serialPortInfoListBox, QOverload<int>::of(&QComboBox::currentIndexChanged),
            this, &SettingsDialog::showPortInfo);
    connect(ui->baudRateBox, QOverload<int>::of(&QComboBox::currentIndexChanged),
            this, &SettingsDialog::checkCustomBaudRatePolicy);

    fillParameterLists();
    fillPortList();
    // The file holds what the dialog shows from the start, so that the
    // port reopened after the dialog uses exactly that.
    storeSettings();
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::showPortInfo(int index)
{
    if (index == -1)
        return;
    const QStringList list = ui->serialPortInfoListBox->itemData(index).toStringList();
    ui->descriptionLabel->setText(tr("Descrizione: %1").arg(list.value(1, NotAvailable)));
}

void SettingsDialog::apply()
{
    storeSettings();
    hide();
}

void SettingsDialog::checkCustomBaudRatePolicy(int index)
{
    // The custom entry is the one without item data; no selection counts
    // as custom too.
    const bool custom = index < 0 || !ui->baudRateBox->itemData(index).isValid();
    ui->baudRateBox->setEditable(custom);
    if (custom) {
        ui->baudRateBox->clearEditText();
        ui->baudRateBox->lineEdit()->setValidator(intValidator);
    }
}

void SettingsDialog::fillParameterLists()
{
    const int rates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int rate : rates)
        ui->baudRateBox->addItem(QString::number(rate), rate);
    ui->baudRateBox->addItem(tr("Custom"));

    for (int bits = 5; bits <= 8; ++bits)
        ui->dataBitsBox->addItem(QString::number(bits), bits);
    ui->dataBitsBox->setCurrentIndex(3);

    ui->parityBox->addItem(tr("None"), 0);
    ui->parityBox->addItem(tr("Even"), 2);
    ui->parityBox->addItem(tr("Odd"), 3);
    ui->parityBox->addItem(tr("Mark"), 5);
    ui->parityBox->addItem(tr("Space"), 4);

    ui->stopBitsBox->addItem(QStringLiteral("1"), 1);
    ui->stopBitsBox->addItem(QStringLiteral("1.5"), 3);
    ui->stopBitsBox->addItem(QStringLiteral("2"), 2);

    ui->flowControlBox->addItem(tr("None"), 0);
    ui->flowControlBox->addItem(tr("RTS/CTS"), 1);
    ui->flowControlBox->addItem(tr("XON/XOFF"), 2);
}

void SettingsDialog::fillPortList()
{
    ui->serialPortInfoListBox->clear();
    const QList<PortList::Port> ports = PortList::available();
    for (const PortList::Port &port : ports) {
        const QStringList list = {port.name,
                                  orNotAvailable(port.description),
                                  orNotAvailable(port.manufacturer),
                                  orNotAvailable(port.serialNumber),
                                  port.systemLocation,
                                  identifier(port.vendorId),
                                  identifier(port.productId)};
        ui->serialPortInfoListBox->addItem(port.name, list);
    }

    SerialPort::Settings &stored = settingsPort.dialogSettings;
    settingsPort.readSettings(&stored);

    // Port. A stored port that is not present now (unplugged adapter) stays
    // the choice: it gets an entry of its own instead of being replaced by
    // another port's name, or by nothing, in the write at opening.
    int portIndex = ui->serialPortInfoListBox->findText(stored.name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (portIndex < 0) {
        const bool nameStored = QSettings(SettingsFile::path(), QSettings::IniFormat).contains("Port/Name");
        if ((nameStored || ports.isEmpty()) && !stored.name.isEmpty()) {
            // Pseudo-terminals and other device files that the system's
            // list leaves out are there all the same.
            QString location;
#ifdef Q_OS_UNIX
            const QString path = stored.name.startsWith('/') ? stored.name : "/dev/" + stored.name;
            if (QFileInfo::exists(path))
                location = path;
#endif
            const QString description = location.isEmpty()
                                            ? tr("Porta non presente sul computer") : NotAvailable;
            const QStringList list = {stored.name, description, NotAvailable, NotAvailable,
                                      location, NotAvailable, NotAvailable};
            ui->serialPortInfoListBox->addItem(stored.name, list);
            portIndex = ui->serialPortInfoListBox->count() - 1;
        }
    }
    if (portIndex >= 0)
        ui->serialPortInfoListBox->setCurrentIndex(portIndex);

    // Baud rate. A rate that none of the fixed entries offers is shown as
    // the custom rate it is, so that the write at opening keeps it.
    const int baudIndex = ui->baudRateBox->findText(stored.stringBaudRate, Qt::MatchExactly);
    if (baudIndex >= 0) {
        ui->baudRateBox->setCurrentIndex(baudIndex);
    } else {
        int customIndex = -1;
        for (int i = 0; i < ui->baudRateBox->count() && customIndex < 0; ++i)
            if (!ui->baudRateBox->itemData(i).isValid())
                customIndex = i;
        ui->baudRateBox->setCurrentIndex(customIndex);
        checkCustomBaudRatePolicy(customIndex);
        ui->baudRateBox->setEditText(stored.stringBaudRate);
    }

    ui->dataBitsBox->setCurrentIndex(ui->dataBitsBox->findText(stored.stringDataBits, Qt::MatchExactly));

    const int parity = indexOfCode(ui->parityBox, stored.parity);
    if (parity >= 0)
        ui->parityBox->setCurrentIndex(parity);
    const int stopBits = indexOfCode(ui->stopBitsBox, stored.stopBits);
    if (stopBits >= 0)
        ui->stopBitsBox->setCurrentIndex(stopBits);
    const int flowControl = indexOfCode(ui->flowControlBox, stored.flowControl);
    if (flowControl >= 0)
        ui->flowControlBox->setCurrentIndex(flowControl);
}

void SettingsDialog::storeSettings()
{
    SerialPort::Settings &s = settingsPort.dialogSettings;
    s.name = ui->serialPortInfoListBox->currentText();

    const int baudIndex = ui->baudRateBox->currentIndex();
    const QVariant baudData = ui->baudRateBox->itemData(baudIndex);
    if (baudIndex < 0 || !baudData.isValid())
        s.baudRate = ui->baudRateBox->currentText().toInt(); // 0 when empty or not a number
    else
        s.baudRate = baudData.toInt();
    s.stringBaudRate = QString::number(s.baudRate);

    // No data-bit entry selected: the stored value (read as a usable one) is kept.
    if (ui->dataBitsBox->currentIndex() >= 0)
        s.dataBits = ui->dataBitsBox->currentData().toInt();
    s.stringDataBits = QString::number(s.dataBits);

    s.parity = ui->parityBox->currentData().toInt();
    s.stringParity = ui->parityBox->currentText();
    s.stopBits = ui->stopBitsBox->currentData().toInt();
    s.stringStopBits = ui->stopBitsBox->currentText();
    s.flowControl = ui->flowControlBox->currentData().toInt();
    s.stringFlowControl = ui->flowControlBox->currentText();

    settingsPort.writeSettings(&s);
}
