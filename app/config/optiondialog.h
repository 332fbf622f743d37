#ifndef OPTIONDIALOG_H
#define OPTIONDIALOG_H

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLineEdit;
class QTimeEdit;
class QTimer;
class RequestTries;

namespace Ui {
class OptionDialog;
}

// The operator's settings window. It edits the copy of the settings that
// dbUpdate holds and writes it back to "kormi.ini" (saveAll), configures the
// access-control device through deviceProtocol (user messages, one weekly
// time band at a time, company name, display image, clock), changes the
// administrator password, keeps the list of courses and restores the weekday
// backups of the databases and of the settings file.
//
// Device requests never wait: each reply comes back as a signal of
// deviceProtocol. The main window stops its poll while the dialog is open,
// so the only replies are those to the dialog's own requests. A request
// without a reply is sent again a few times (RequestTries), then the
// operator is told it was not done and why; every button says what it did.
// What the dialog shows about a device command it shows from its own event
// loop once the outcome is known, never from inside the reply's handling.
class OptionDialog : public QDialog
{
    Q_OBJECT

public:
    // Frame buffer handed to every request.
    static constexpr int FrameBufferSize = 100;
    // Messages shown in the form (generic, two custom ones, expiry notice).
    static constexpr int FormMessages = 4;
    // Pause between a device's "UM" reply and the next message request.
    static constexpr int MessageGapMs = 500;
    // Pause that lets the interface catch up before a band or an image goes out.
    static constexpr int SettleMs = 100;
    // Longest payload of one image chunk.
    static constexpr int MaxChunkLength = 58;
    // A chunk without acknowledgement is sent again at this interval...
    static constexpr int ResendIntervalMs = 2000;
    // ...this many times; after that the upload stops with an error.
    static constexpr int MaxResends = 3;

    // Address of the page with program updates: read from the settings file,
    // with a neutral default.
    static const char *const UpdatePageKey;
    static const char *const DefaultUpdatePage;

    explicit OptionDialog(QWidget *parent = nullptr);
    // Writes the settings from the form before anything is freed.
    ~OptionDialog() override;

    // The name of a file without its directory; both "/" and "\" separate.
    static QString baseFileName(const QString &path);

public slots:
    void accept() override;
    void sendCompany();
    void sendMessages();
    void sendTimes();
    void saveShift();
    void checkShift();
    void checkExp();
    void slot_CommandExecuted();
    void slot_UserMessageRead();
    void slot_WriteBinaryReceived();
    void openFile();
    void sendFile();
    void slot_BinaryFrameReceived(char status, long offset);
    void saveExpiry();
    void savePassword();
    void checkTimeEdit();
    void emailConf();
    void email_birthConf();
    void debug();
    void insertCorso();
    void deleteCorso();
    void dbrestore();
    void inirestore();
    void check_update();
    void setTime();
    void resend();

private slots:
    void sendNextMessage();
    void messageAnswered();

private:
    void loadForm();
    void showBand(int band);
    void enableBandEdits(bool on);
    int storeBand();
    int checkedBand() const;
    // False when the file could not be written or the bands in use could
    // not change (the operator has been told).
    bool saveAll();
    // The name of a band as its radio button shows it ("Prima" ...).
    QString bandLabel(int band) const;
    // Tells the operator that a device command was not done: what, why (the
    // device did not answer, or the port took nothing), and whether the
    // values stay saved in the settings file.
    void tellNotDone(const QString &what, bool reachedPort, bool savedInSettings);
    // True, with a word to the operator, while the company name or a band
    // sent before still waits for the device's answer.
    bool commandStillWaiting();
    QLineEdit *messageEdit(int index) const;
    void sendChunk();
    void stopUpload();
    // `settings`: the file is the settings file, whose "Monitor/maxid" the
    // restore never takes back.
    bool restoreFile(const QString &source, const QString &target, bool settings = false);
    static QString eventsRestoreQuestion(const QString &backupPath);
    static void settle(int ms);

    Ui::OptionDialog *ui;
    QTimeEdit *startEdits[7];
    QTimeEdit *endEdits[7];

    // The command answered by CommandExecuted ("CM", "WS") and what the
    // operator is told when it is not done.
    RequestTries *commandTries;
    QString commandNotDone;
    // The messages ("UM"), the clock ("DT") and the image request ("WB").
    RequestTries *messageTries;
    RequestTries *clockTries;
    RequestTries *uploadTries;

    // Message transfer: index of the message last sent, and whether a
    // transfer is running.
    int messageIndex = 0;
    bool messagesActive = false;
    QTimer *messageTimer;

    // Image upload: the file being sent, the chunk awaiting its
    // acknowledgement (chunkOffset, chunkLength) and the bytes sent so far.
    QByteArray imageData;
    bool writeRequested = false;
    bool uploadActive = false;
    int chunkOffset = 0;
    int chunkLength = 0;
    int sentOffset = 0;
    int resendCount = 0;
    QTimer *resendTimer;

    char buffer[FrameBufferSize];
};

#endif // OPTIONDIALOG_H
