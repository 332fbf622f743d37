/*
 * Runs the service window's device commands: a confirmation box, then a frame built in a local
 * buffer and sent through deviceProtocol, with replies arriving later as protocol signals. Format
 * and erase first record the erase with MemberSender, so members are written again afterwards.
 * serialAsked marks the last serial-number request, and slot_SNreceived fills the field only
 * within SerialAnswerWaitMs of it. The firmware start writes prog.bat or builds a shell command
 * line, resets the device, closes the port and launches the programmer detached; the port reopens
 * when the launch fails or when the window is destroyed.
 */
#include "config/servicedialog.h"
#include "ui_servicedialog.h"

#include "device/ckiroprotocol.h"
#include "ui/filedialogs.h"
#include "ui/messagebox.h"
#include "base/processlauncher.h"
#include "ui/rfiddialog.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "store/memberstore.h"
#include "sync/membersender.h"
#include "base/logcategories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTextStream>
#include <QThread>

#include <climits>

namespace {
// Title of every confirmation and warning box of the window.
const QString Question = QStringLiteral("Attenzione");

// Waits as the rest of the program does: lets the interface catch up, then
// sleeps on the GUI thread.
void settle(int ms)
{
    // processEvents lets pending repaints and queued events run first; the sleep that follows
    // blocks the GUI thread for the whole interval.
    QCoreApplication::processEvents();
    QThread::msleep(ms);
}

// Quotes a token of the batch line when the command interpreter would
// otherwise split it or act on it.
QString batchToken(const QString &token)
{
    // Matches blank, tab, &, (, ), ^, ; and comma. Example: "D:/my tools/avrdude" is wrapped in
    // double quotes, "D:/tools/avrdude" stays as it is.
    static const QRegularExpression special(QStringLiteral("[ \\t&()^;,]"));
    return token.contains(special) ? QLatin1Char('"') + token + QLatin1Char('"') : token;
}

// Quotes one argument for the POSIX shell.
QString shellToken(const QString &token)
{
    // Tokens made only of these characters pass unchanged; any other goes in single quotes with
    // each inner quote turned into '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(token).hasMatch())
        return token;
    QString quoted = token;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
}

ServiceDialog::ServiceDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::ServiceDialog)
{
    ui->setupUi(this);
    // The form's standard button would read "Cancel" in an Italian window.
    if (QPushButton *cancel = ui->buttonBox->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Annulla"));

    connect(ui->EEformatButton, &QPushButton::clicked, this, &ServiceDialog::EEFormat);
    connect(ui->DBErasetButton, &QPushButton::clicked, this, &ServiceDialog::DBErase);
    connect(ui->ReadSNButton, &QPushButton::clicked, this, &ServiceDialog::ReadSN);
    connect(ui->WriteSNButton, &QPushButton::clicked, this, &ServiceDialog::WriteSN);
    connect(ui->loadkeyButton, &QPushButton::clicked, this, &ServiceDialog::read);
    connect(ui->browseButton, &QPushButton::clicked, this, &ServiceDialog::browse);
    connect(ui->startButton, &QPushButton::clicked, this, &ServiceDialog::start);

    // The member sender's fences ask the device's number too: their answers
    // are the sender's, not this window's.
    connect(MemberSender::instance(), &MemberSender::serialNumberRead, this, &ServiceDialog::slot_SNreceived);
    // Queued: the box opens once the answer has been handled, so that while
    // it waits for its click the device's next answers are read (the member
    // records written again after an erase among them).
    connect(&deviceProtocol, &CKiroProtocol::ServiceCommandExecuted, this,
            &ServiceDialog::slot_ServiceCommandExecuted, Qt::QueuedConnection);
}

ServiceDialog::~ServiceDialog()
{
    delete ui;
    // Runs on every destruction of the window, whether or not a firmware start closed the port.
    deviceProtocol.openPort();
}

bool ServiceDialog::confirm(const QString &question)
{
    // No is the default button, so only an explicit Yes returns true.
    return MessageBox::warning(this, Question, question, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void ServiceDialog::EEFormat()
{
    if (!confirm(tr("La memoria EEPROM del dispositivo di accesso verrà formattata. Si vuole procedere?")))
        return;
    // the format takes the device's members with it
    if (!eraseRecorded())
        return;
    // The format goes out only after the erase was recorded; if recording fails, no frame is built
    // at all.
    char buffer[FrameBufferSize];
    deviceProtocol.formatEE(buffer, FrameBufferSize);
}

void ServiceDialog::DBErase()
{
    if (!confirm(tr("Gli utenti memorizzati nel dispositivo di accesso verranno cancellati. Si vuole procedere?")))
        return;
    if (!eraseRecorded())
        return;
    char buffer[FrameBufferSize];
    deviceProtocol.eraseDatabase(buffer, FrameBufferSize);
}

// The register learns of the erase before it goes: once the device
// acknowledged it, every member is pending and written again.
bool ServiceDialog::eraseRecorded()
{
    // The erase is recorded before the frame is sent, so the register never misses an erase the
    // device may carry out.
    QString error;
    if (MemberSender::instance()->serviceEraseSending(&error))
        return true;
    MessageBox::critical(this, tr("Errore"),
                         tr("Comando non inviato: impossibile registrarlo nel database utenti (%1)").arg(error));
    return false;
}

void ServiceDialog::ReadSN()
{
    char buffer[FrameBufferSize];
    // Starting the timer after the send opens the span in which an answer fills the field; each
    // new ask restarts it.
    deviceProtocol.requestSerialNumber(buffer, FrameBufferSize, QString());
    serialAsked.start();
}

void ServiceDialog::WriteSN()
{
    const QString sn = ui->lineEdit->text();
    if (sn.isEmpty()) {
        MessageBox::warning(this, Question, tr("Inserire il numero di serie da scrivere."));
        return;
    }
    // With FrameBufferSize at 50 the limit is 40 characters: a 41-character number is refused
    // before any frame is built.
    if (sn.size() > MaxSerialNumberLength) {
        MessageBox::warning(this, Question,
                            tr("Il numero di serie può avere al massimo %1 caratteri.")
                                .arg(MaxSerialNumberLength));
        return;
    }
    if (!confirm(tr("Il numero di serie del dispositivo di accesso diventerà \"%1\". Si vuole procedere?").arg(sn)))
        return;
    char buffer[FrameBufferSize];
    deviceProtocol.requestSerialNumber(buffer, FrameBufferSize, sn);
    serialAsked.start();
}

void ServiceDialog::slot_SNreceived(QString sn)
{
    // The field holds what the technician read or typed: a number the
    // device reports unasked (or long after) does not replace it.
    if (!serialAsked.isValid() || serialAsked.elapsed() > SerialAnswerWaitMs) {
        // isValid stays false until the first ask, so a number that arrives before any Read or
        // Write SN is only logged.
        qCDebug(lcWindows) << "serial number" << sn << "not asked by the service window: field left as it is";
        return;
    }
    ui->lineEdit->setText(sn);
}

void ServiceDialog::slot_ServiceCommandExecuted()
{
    // Shown for every ServiceCommandExecuted, whichever command caused it; the queued connection
    // opens it after the protocol finished handling the reply.
    MessageBox::information(this, tr("Comando eseguito"),
                            tr("Le informazioni sono state salvate sul dispositivo di accesso"));
}

bool ServiceDialog::parseBadgeCode(const QString &text, int *value)
{
    // The pattern refuses signs, decimal points and inner blanks before any conversion, so "+5"
    // and "1 2" fail while " 42 " passes once trimmed.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return false;
    bool ok = false;
    const qlonglong number = trimmed.toLongLong(&ok);
    // Parsing to 64 bits first lets the range check see values above INT_MAX: "0" and "2147483648"
    // are refused, "2147483647" passes; a number too long for qlonglong makes ok false.
    if (!ok || number < 1 || number > INT_MAX)
        return false;
    *value = int(number);
    return true;
}

void ServiceDialog::read()
{
    RfidDialog rfid(this);
    // The dialog's result is not checked: an empty code, however the dialog closed, does nothing.
    rfid.exec();
    const QString code = rfid.code();

    QString errorText;
    if (!code.isEmpty()) {
        int value = 0;
        if (!parseBadgeCode(code, &value)) {
            // Never looked up nor stored: a code that is not a badge number
            // must not become key 0.
            MessageBox::critical(this, tr("Comando non eseguito"),
                                 tr("Codice Rfid non valido: \"%1\"").arg(code));
        } else if (MemberStore::addKey(value, &errorText) == MemberStore::KeyPresent) {
            // Only KeyPresent gets its own box; any other failure of addKey is reported through
            // errorText below.
            MessageBox::critical(this, tr("Comando non eseguito"), tr("Chiave già presente"));
        }
    }
    // errorText is set only by addKey, so after an empty or invalid code it stays empty.
    MessageBox::plain(errorText);
}

void ServiceDialog::browse()
{
    const QString file = FileDialogs::getOpenFileName(this, QString(), QString(),
                                                      tr("File di programmazione (*.hex)"));
    if (!file.isEmpty())
        ui->lineEditFile->setText(file);
}

QString ServiceDialog::batchLine(const QString &programmerDir, const QString &portName,
                                 const QString &firmware)
{
    // Example: programmerDir "D:/prog/", port "COM5", firmware "D:/fw/a.hex" give D:\prog\avrdude
    // -D -V -patmega2560 -P\\.\COM5 -b115200 -CD:\prog\avrdude.conf -cwiring -xsnooze=1000
    // -Uflash:w:D:\fw\a.hex:i -v.
    QString line = batchToken(programmerDir + QStringLiteral("avrdude"))
                   + QStringLiteral(" -D -V -patmega2560 -P\\\\.\\") + portName
                   + QStringLiteral(" -b115200 ")
                   + batchToken(QStringLiteral("-C") + programmerDir + QStringLiteral("avrdude.conf"))
                   + QStringLiteral(" -cwiring -xsnooze=1000 ")
                   + batchToken(QStringLiteral("-Uflash:w:") + firmware + QStringLiteral(":i"))
                   + QStringLiteral(" -v");
    // The replace runs after quoting and covers the whole line, so forward slashes in the firmware
    // path become backslashes as well.
    line.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return line;
}

QString ServiceDialog::shellCommandLine(const QString &program, const QString &portName,
                                        const QString &configFile, const QString &firmware)
{
    // A name without a leading slash is taken as a device under /dev: "ttyUSB0" becomes
    // "/dev/ttyUSB0", while "/dev/ttyACM1" is kept.
    const QString device = portName.startsWith(QLatin1Char('/'))
                               ? portName : QStringLiteral("/dev/") + portName;
    QStringList args = {program, QStringLiteral("-D"), QStringLiteral("-V"),
                        QStringLiteral("-patmega2560"), QStringLiteral("-P") + device,
                        QStringLiteral("-b115200")};
    // With no configuration file the -C argument is left out entirely.
    if (!configFile.isEmpty())
        args << QStringLiteral("-C") + configFile;
    args << QStringLiteral("-cwiring") << QStringLiteral("-xsnooze=1000")
         << QStringLiteral("-Uflash:w:") + firmware + QStringLiteral(":i") << QStringLiteral("-v");
    QStringList quoted;
    // Each argument is quoted on its own, so a firmware path with blanks stays one argument,
    // "-Uflash:w:" prefix included.
    for (const QString &arg : qAsConst(args))
        quoted << shellToken(arg);
    return quoted.join(QLatin1Char(' '));
}

void ServiceDialog::start()
{
    const QString firmware = ui->lineEditFile->text();
    if (!confirm(tr("Il firmware del dispositivo di accesso verrà riprogrammato con il file \"%1\". Si vuole procedere?")
                     .arg(firmware)))
        return;

    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    // The same setting feeds both platforms: with the key missing, a POSIX system gets
    // "/dev/COM5".
    const QString portName = settings.value("Port/Name", "COM5").toString();

    // Relative to the current working directory, not to the executable's folder.
    const QString dir = QDir::currentPath() + QStringLiteral("/programmer/");
    const QString batchPath = QDir::toNativeSeparators(dir + QStringLiteral("prog.bat"));

    // The programmer must be there before the device is reset for it.
#ifdef Q_OS_WIN
    const QString program = dir + QStringLiteral("avrdude.exe");
    const bool programmerFound = QFileInfo(program).isFile();
#else
    QString program = dir + QStringLiteral("avrdude");
    // The folder's own executable comes first; otherwise the PATH search, which yields an empty
    // string when nothing is found.
    if (!QFileInfo(program).isExecutable())
        program = QStandardPaths::findExecutable(QStringLiteral("avrdude"));
    const bool programmerFound = !program.isEmpty();
#endif
    // Checked before the batch file is written and before the reset, so a missing programmer
    // leaves device and port untouched.
    if (!programmerFound) {
        MessageBox::critical(this, tr("Errore"),
                             tr("Programmatore avrdude non trovato nella cartella %1")
                                 .arg(QDir::toNativeSeparators(dir)));
        return;
    }

    // The folder is created when absent, since on POSIX the programmer may have come from PATH.
    QDir().mkpath(dir);
    if (QFile::exists(batchPath))
        QFile::remove(batchPath);
    QFile batch(batchPath);
    if (!batch.open(QIODevice::WriteOnly | QIODevice::Text)) {
        MessageBox::critical(this, tr("Errore"),
                             tr("Impossibile scrivere il file %1: %2").arg(batchPath, batch.errorString()));
        return;
    }
    {
        // Scoped so that the stream flushes into the file before it is closed.
        QTextStream out(&batch);
        // Written in the locale's encoding, so the command interpreter reads non-ASCII characters
        // of paths as the system's code page has them.
        out.setCodec(QTextCodec::codecForLocale());
        out << batchLine(dir, portName, firmware);
    }
    batch.close();

    char buffer[FrameBufferSize];
    // The device is reset and the port closed before launch, so the programmer finds the port
    // free.
    settle(ResetSettleMs);
    deviceProtocol.resetDevice(buffer, FrameBufferSize);
    settle(ResetSettleMs);
    deviceProtocol.closePort();

#ifdef Q_OS_WIN
    // Started detached and not awaited: the window never learns whether programming succeeded, and
    // the port stays closed until the window is destroyed.
    const bool started = ProcessLauncher::startDetached(batchPath);
#else
    const QString config = QFileInfo::exists(dir + QStringLiteral("avrdude.conf"))
                               ? dir + QStringLiteral("avrdude.conf") : QString();
    const bool started = ProcessLauncher::startShellCommand(
        shellCommandLine(program, portName, config, firmware));
#endif
    if (!started) {
        // Nothing holds the port: give it back to the program at once.
        deviceProtocol.openPort();
        MessageBox::critical(this, tr("Errore"), tr("Impossibile avviare il programmatore"));
    }
}
