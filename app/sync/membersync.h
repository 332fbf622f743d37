#ifndef MEMBERSYNC_H
#define MEMBERSYNC_H

#include "device/memberrecordsender.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

// The sequences that keep the device's member table in step with the people
// database: the single send of one member, the badge change (retire the old
// device slot, then store the member under its new number) and the full
// send that erases the device and writes every member again. They live below
// the windows so that the member's state and the device's answers are held
// in one place, not in widgets and flags; the windows start them, answer the
// questions and show what the signals report.
//
// One acknowledgement ("US" reply kind 2) is awaited at a time.
class MemberSync : public QObject
{
    Q_OBJECT

public:
    // Waits of the acknowledgement of a full send: the first record, then
    // every following record or resend.
    static constexpr int FirstReplyWaitMs = 4000;
    static constexpr int ReplyWaitMs = 3000;
    static constexpr int UpdateModePauseMs = 100;
    static constexpr int ShortFrameBufferSize = 50;
    // Resends of one record of a full send before it is given up and the
    // send goes on with the next member.
    static constexpr int MaxResends = 3;

    explicit MemberSync(QObject *parent = nullptr);
    // The device never stays in update mode and a badge change never stays
    // half done because the sequences go away.
    ~MemberSync() override;

    static bool isSendingAll();
    static bool isKeyChangePending();
    bool isAwaitingAck() const { return awaitingAck; }
    int lastSent() const { return lastSentId; }
    QTimer *ackTimer() const { return resendTimer; }
    // Ids of the members the last full send could not get acknowledged.
    QStringList unconfirmedMembers() const { return unconfirmed; }
    // Of the last full send: the members the device accepted, and all the
    // members it was to write.
    int confirmedCount() const { return confirmed; }
    int sendTotal() const { return total; }
    // Members the device acknowledged in the last full send whose mark could
    // not be stored yet (the people database was busy); retried until it is.
    int unrecordedCount() const { return pendingMarks.size(); }
    // What could not be stored during the last full send (driver texts),
    // said in its summary instead of boxes that would hold the send.
    QStringList sendProblems() const { return problems; }

    // ---- single send ----
    // Sends one member; its acknowledgement marks it synchronised. False
    // when the device cannot take the record (nothing was sent).
    bool sendRecord(const MemberRecord &record);

    // ---- restore from the recycle bin ----
    struct Restored
    {
        enum Outcome { Sent, NotSent, NoRow, StoreFailed } outcome = NoRow;
        QString error;  // StoreFailed: the driver's text
        bool active = false;
        QString nome;
        QString cognome;
    };
    // Brings the bin's row with this PrimaryID back as its subscription
    // stands now (no free entries, no extra days) and sends it with its
    // stored data. NoRow: there is no such row in the bin, nothing changed;
    // NotSent: restored, but its record cannot go to the device (no number
    // or no badge), so it stays unsynchronised.
    Restored restore(int primaryId);

    // ---- badge change ----
    enum class KeyChangeStart { Started, StoreFailed, Refused };
    // Retires the member's stored row (primary key oldPrimary) and sends
    // its old device slot disabled (`retired`, whose id is the old number).
    // Started: the change waits for the device; StoreFailed: the row could
    // not be retired (*error says why); Refused: the device cannot take the
    // record and the row is back as it was.
    KeyChangeStart startKeyChange(int oldPrimary, const MemberRecord &retired, int newId, QString *error);
    bool keyChangeWaits() const;
    int keyChangeNewNumber() const { return keyChangeNewId; }
    int keyChangeOldNumber() const { return keyChangeOldId; }
    // The badge the change gives the member, as the device was given it.
    QString keyChangeBadge() const { return keyChangeCode; }
    // The retired row's Attivo from before the change.
    int keyChangeRetiredActive() const { return keyChangeOldActive; }
    // Ends a waiting change: with the member stored under its new number the
    // retired row is deleted, otherwise it comes back as it was. False (with
    // *error) when that store step failed.
    bool finishKeyChange(bool storedNew, QString *error);
    // The change leaves the waiting state before the new row is stored (the
    // store step then follows with finishKeyChange).
    void holdKeyChangeForStore();

    // ---- full send ----
    struct FullSendCheck
    {
        enum Outcome { Ready, StoreFailed, PassagesWaiting } outcome = Ready;
        QString error;     // StoreFailed: the driver's text
        int passages = 0;  // PassagesWaiting: passages the device still holds
    };
    // What must hold before the device may be erased: the members can be
    // read back to it, and no renumbering would charge passages still stored
    // on the device to the wrong members.
    FullSendCheck checkFullSend();
    // Update mode on and the device's member table erased.
    void eraseDevice();
    // Writes every member again (after eraseDevice). The send reports its
    // progress and ends with fullSendFinished or fullSendInterrupted.
    void startFullSend();

public slots:
    // The acknowledgement of the full send's record did not come in time:
    // the record goes again, or its member is given up.
    void resend();

signals:
    // A single send was acknowledged and the member marked synchronised.
    void recordAcknowledged(int id);
    // The device refused a single send: the member stays unsynchronised.
    void recordRefused(int id);
    // The device retired the old slot of a badge change.
    void keyChangeAcknowledged();
    // The device refused the record of a badge change's old slot.
    void keyChangeRefused();
    // A store step failed; the text is the driver's.
    void storeError(const QString &text);
    void fullSendProgress(int value, int maximum);
    // The device acknowledged the record at progress value `value`.
    void fullSendReceived(int value);
    void fullSendFinished();
    void fullSendInterrupted(const QString &why);
    // After a send interrupted by the lost line: the line is back and the
    // device was taken out of update mode; the send must be repeated.
    void updateModeLeft();
    // Every acknowledged member of the last full send is now marked.
    void marksRecorded();

private slots:
    void acknowledged(char res);

private:
    bool sendMember(int index);
    // Stores the acknowledgement of the full send's member at `index`; false
    // (kept for a retry) when the people database does not take it now.
    bool markAcknowledged(int index);
    void retryMarks();
    void noteProblem(const QString &text);
    void noteInFlight(int id);
    void sendFromIndex(int waitMs);
    void giveUpMember(int index);
    void interruptSend(const QString &why);
    void finishFullSend();
    void restoreKeyChangeRow();
    void leaveUpdateMode();
    bool reported(bool ok, const QString &error);

    QTimer *resendTimer = nullptr;
    bool awaitingAck = false;
    // Single sends whose answers are awaited, the answers come in so far,
    // and whether any of them was a refusal.
    QList<int> inFlight;
    int answers = 0;
    bool refused = false;
    int lastSentId = -1;
    int sendIndex = 0;
    int resendCount = 0;
    QStringList unconfirmed;
    int confirmed = 0;
    int total = 0;
    QList<int> pendingMarks;
    QStringList problems;
    QTimer *markRetry = nullptr;
    int markRetries = 0;
    // A badge change in progress: the old row and its id on the device.
    int keyChangeOldId = -1;
    int keyChangeOldPrimary = -1;
    int keyChangeOldActive = 1;
    int keyChangeNewId = -1;
    QString keyChangeCode;
};

#endif // MEMBERSYNC_H
