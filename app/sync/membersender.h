#ifndef MEMBERSENDER_H
#define MEMBERSENDER_H

#include "store/syncstore.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>

class QTimer;

// The one sender of member records ("US") in the program. The windows and
// the passage road only change the register (each change leaves the member
// pending, see SyncStore) and call changed(); the sender works through the
// pending members one at a time, by member number, and marks each
// synchronised when the device answers "1" to the record holding its current
// data. With one record in flight program-wide, an answer can only belong to
// that record; after a record went unanswered, nothing more is sent until
// the device answered a fence request ("ID"), so that a late answer can
// never be counted for another record.
//
// An answer other than "1" is a refusal: the member stays pending and is
// held back (said through `refused`) until it changes again or the next
// synchronisation (releaseAll), never retried in a tight loop. A record that
// went unanswered is tried again a little later; a port that is closed or
// gone is tried again every RetryMs.
//
// The full send is the same work with the device erased first; its stage
// lives in the people database, so that a start after a kill ends update
// mode ("UP" 0) and sends what is left, or erases again when the erase was
// never acknowledged.
class MemberSender : public QObject
{
    Q_OBJECT

public:
    static constexpr int FirstReplyWaitMs = 4000;
    static constexpr int ReplyWaitMs = 3000;
    static constexpr int FenceWaitMs = 3000;
    static constexpr int RetryMs = 2000;
    static constexpr int LaterMs = 5000;
    static constexpr int UpdateModePauseMs = 100;
    // Requests in a row that go unanswered before a full send is given up.
    static constexpr int MaxUnansweredInRow = 3;
    // Rounds of a full send over the members that went unanswered, before
    // the send ends without them.
    static constexpr int MaxRetryRounds = 3;

    static MemberSender *instance();
    // Drops the instance (tests, and the end of the program).
    static void shutdown();

    // At program start: a full send found sending ends update mode and goes
    // on with the members left; one whose erase was never acknowledged
    // starts again. Then the pending members go out.
    void resumeAtStart();
    // The member changed (or was added): it goes out again, also when the
    // device refused it before.
    void changed(int primaryId = -1);
    // The next synchronisation: every refused or unanswered member goes out again.
    void releaseAll();
    // Pending work may be there: it goes out as soon as the line allows.
    void poke();
    // As poke, but the next record goes out now when nothing is in flight
    // (a charged entry's record leaves before that passage's confirmation).
    void sendNow();

    enum class FullSendStart { Started, AlreadyRunning, StoreFailed };
    // Starts a full send. The register must take the start first (every
    // member pending, the stage recorded, in one transaction): when it
    // cannot (*error says why) the device is not touched.
    FullSendStart startFullSend(QString *error);
    // Whether a full send runs: erasing the device or writing its members.
    static bool fullSendRunning();
    // Whether the renumbering of a full send would charge passages still
    // stored on the device to the wrong members (*passages: how many).
    static StoreResult passagesBlockFullSend(int *passages, bool *blocked);

    bool busy() const { return wait != Wait::None; }
    // The wait for the answer to the request in flight.
    QTimer *answerTimer() const { return replyTimer; }
    // Something waits for the device: a request in flight, or a pending
    // member that is neither refused nor given up for now.
    bool waiting() const;
    int inFlightPrimary() const { return wait == Wait::Record ? inFlight.primaryId : -1; }
    QSet<int> heldMembers() const { return held; }
    int confirmedCount() const { return confirmed; }
    int sendTotal() const { return total; }
    // Of the last full send: the numbers and names of the members the device did not confirm.
    QStringList unconfirmedMembers() const { return unconfirmed; }
    QStringList unconfirmedNames() const { return unconfirmedNameList; }

signals:
    // The device holds the member's current data; it is marked synchronised
    // (a retired slot of a badge change is deleted instead).
    void synchronised(int primaryId, int id);
    // The device refused the member's record: it stays pending.
    void refused(int primaryId, int id, const QString &fullName);
    // No answer came for the member's record in time: it stays pending and goes again later.
    void givenUp(int primaryId, int id);
    void fullSendProgress(int value, int maximum);
    void fullSendReceived(int value);
    void fullSendFinished();
    // The device stopped answering during a full send: the send ends, the
    // members left stay pending.
    void fullSendGivenUp(const QString &why);
    // Nothing pending can be sent now.
    void idle();

public slots:
    // The answer awaited did not come in time (the reply timer's slot).
    void timedOut();

private slots:
    void step();
    void answered(char res);
    void fenceAnswered();
    void eraseAnswered();

private:
    explicit MemberSender(QObject *parent);
    enum class Wait { None, Record, Fence, Erase };

    bool lineUp(bool mayOpen);
    void retryLater();
    void sendFence();
    void eraseDevice();
    void giveUpFullSend();
    void noteUnconfirmed();
    // false when the register did not take the end (it is tried again)
    bool endFullSend();
    // A full send the register cannot go on with now (another program holds
    // the file): the device leaves update mode at once rather than keep its
    // door in it for as long as that program holds the file. The stage stays
    // recorded, so the members left go out once the register takes them and
    // the send ends as usual.
    void leaveUpdateModeWhileBlocked();
    QSet<int> skipped() const;

    Wait wait = Wait::None;
    PendingRecord inFlight;
    bool stepQueued = false;
    bool fenceNeeded = false;
    // "UP" 0 went out while the register could not take the send's stage
    bool updateModeLeft = false;
    bool fenceEndsFullSend = false;
    bool firstRecord = true;
    int unansweredInRow = 0;
    QSet<int> unansweredStreak;
    // refused members, held until they change or the next synchronisation
    QSet<int> held;
    // members whose record went unanswered, tried again after LaterMs
    QSet<int> later;
    // of the current full send
    bool givenUpThisSend = false;
    int confirmed = 0;
    int total = 0;
    int retryRounds = 0;
    QStringList unconfirmed;
    QStringList unconfirmedNameList;
    // number and name of the members held or given up, by PrimaryID
    QHash<int, QPair<int, QString>> skippedMembers;
    QTimer *replyTimer = nullptr;
    QTimer *retryTimer = nullptr;
    QTimer *laterTimer = nullptr;
};

#endif // MEMBERSENDER_H
