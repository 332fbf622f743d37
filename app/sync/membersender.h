#ifndef MEMBERSENDER_H
#define MEMBERSENDER_H

#include "store/syncstore.h"
#include "sync/passagedownload.h"

#include <QHash>
#include <QList>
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
// data.
//
// The device's answer names no record, and a device may answer one record
// twice or hold an answer back past its wait. So: a record that went
// unanswered goes again, the same record, before any other (a late answer
// then belongs to an identical record); and an answer that comes with no
// record in flight shows that an answer may have been counted for the wrong
// record: the members acknowledged since the line was last seen quiet are
// pending again and go once more (a bounded number of rounds at once, then
// each a little later: they never keep a mark that answer may have given
// them). The line is
// seen quiet when a fence request ("ID") is answered, or its wait runs out,
// with no stray answer meanwhile; a fence goes when the queue is done and
// every FenceEvery acknowledgements. A fence is never waited for longer
// than its wait: member records keep reaching a device that answers them,
// whatever it does with other requests.
//
// Once the device has been seen repeating an answer (one came with no
// record in flight), an answer is no longer matched by its order alone: it
// counts only after a quiet spell with no other answer (at least
// QuietSpellMs, twice the longest delay of a repeat seen, at most
// MaxQuietSpellMs). Copies within the spell that say the same are that
// answer given again; answers that disagree send the record again. A copy
// that comes later than the spell still cannot be told from an answer.
// The spells are for a device that repeats now: after CleanAnswersToEndSpell
// answers in a row, each alone in its spell, with no stray answer between,
// each answer counts at once again (and the spell starts short at the next
// repeat). An answer that comes after the wait of a record ran out is that
// record's late answer, not a repeat: it neither starts the spells nor sets
// their length.
//
// An answer other than "1" is a refusal: the member stays pending and is
// held back (said through `refused`) until it changes again or the next
// synchronisation (releaseAll), never retried in a tight loop. A slot to
// disable that the device refuses has no member to change: it is tried
// again after LaterMs, and said each time (`vacatedRefused`). After a record
// went unanswered a fence goes, then the same record; one the device leaves
// unanswered MaxSameTries times is tried again a little later;
// a port that is closed or gone is tried again every RetryMs. When records
// cannot go out for BlockedNoticeMs, `recordsBlocked` says so, and again
// when they go.
//
// The full send is the same work with the device erased first. Before the
// erase, with the device in update mode, it downloads and stores every
// passage the device holds ("RS", "RR", "CR", as the poll does): the erase
// and the renumbering give numbers new members, and a passage taken under a
// number is its member's at the time. Its stage
// lives in the people database, so that a start after a kill ends update
// mode ("UP" 0) and sends what is left, or erases again when the erase was
// never acknowledged. A full send whose records go unanswered
// MaxUnansweredRecordsInRow times in a row is given up, whatever the device
// does with the fences, and says which members are left. Given up or done,
// the send ends only once the device answered a request sent after "UP" 0
// (its fence, or, from a device that leaves fences unanswered, a member
// record): earlier answers do not show that it left update mode. An erase of the device's members from the
// service window is recorded before it goes; once the device acknowledged
// it (or its answer is overdue, or at the next start after a kill) every
// member is pending, but only its acknowledgement ends the slots still to
// disable.
//
// The fences' answers are the sender's own: the device's serial number
// reaches the windows (`serialNumberRead`) only from the other answers.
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
    // Tries again of a record that went unanswered, in a row, before it
    // waits for a later turn (a full send ends without it).
    static constexpr int MaxRetryRounds = 3;
    static constexpr int MaxSameTries = 1 + MaxRetryRounds;
    // Member records in a row that go unanswered, however the device answers
    // the fences between them, before a full send is given up: every try of
    // one member and the first of the next (one member the device never
    // answers is left for later, and the send goes on).
    static constexpr int MaxUnansweredRecordsInRow = MaxSameTries + 1;
    // Acknowledgements between two fences.
    static constexpr int FenceEvery = 16;
    // Acknowledgements kept for a check (the oldest go first).
    static constexpr int MaxSuspects = 64;
    // Rounds of sending the suspects again at once before the line is seen
    // quiet; past them they go after LaterMs.
    static constexpr int MaxSlipRounds = 3;
    // Fences in a row unanswered before only the queue's end has one.
    static constexpr int MaxUnansweredFences = 2;
    // How long records may be unable to go out before the operator is told.
    static constexpr int BlockedNoticeMs = 60000;
    static constexpr int BlockedCheckMs = 5000;
    // How long the passages of the device may fail to be stored before the
    // full send is given up (the device leaves update mode; nothing erased).
    static constexpr int DrainGiveUpMs = 60000;
    // The wait for the answer to the full send's erase (a large table takes
    // a while to erase), and the erases that may go unanswered, each after
    // the passages were downloaded, before the send is given up.
    static constexpr int EraseWaitMs = 10000;
    static constexpr int MaxEraseTries = 2;
    // The quiet spell after an answer, once the device repeats answers.
    static constexpr int QuietSpellMs = 500;
    static constexpr int MaxQuietSpellMs = 2000;
    // Answers in one spell past which it is doubtful whatever they say.
    static constexpr int MaxSpellAnswers = 4;
    // Answers in a row alone in their spell, with no stray answer, after
    // which the device is taken to repeat no more.
    static constexpr int CleanAnswersToEndSpell = 8;
    // Members named when a full send ends without all of them confirmed.
    static constexpr int MaxUnconfirmedListed = 20;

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
    // The people database was replaced (a restore): what the sender knew of
    // the old register goes, and the restored register goes to the device.
    void registerReplaced();
    // The service window is about to erase the device's members ("RD", or
    // "EE", which formats them away): recorded first. false (*error says
    // why) when the register cannot take it; then nothing may be sent.
    bool serviceEraseSending(QString *error);
    // The bands in use are about to change from `before` to `after`: every
    // member whose record changes with them is pending (they go at once).
    // Called before the settings are written; false (*error says why) when
    // the register cannot take it, and then the settings must not change.
    static bool bandsInUseChanging(const bool before[4], const bool after[4], QString *error);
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

    bool busy() const { return wait != Wait::None; }
    // The wait for the answer to the request in flight.
    QTimer *answerTimer() const { return replyTimer; }
    // Something waits for the device: a request in flight, or a pending
    // member that is neither refused nor given up for now.
    bool waiting() const;
    int inFlightPrimary() const
    {
        return wait == Wait::Record || wait == Wait::Spell ? inFlight.primaryId : -1;
    }
    // The device has been seen repeating answers: each counts after a spell.
    bool answersRepeated() const { return repeatsSeen; }
    int quietSpellMs() const { return quietMs; }
    QSet<int> heldMembers() const { return held; }
    int confirmedCount() const { return confirmed; }
    int sendTotal() const { return total; }
    // Of the last full send: the numbers and names of the members the device did not confirm.
    // (the first MaxUnconfirmedListed of them; unconfirmedCount() tells all)
    QStringList unconfirmedMembers() const { return unconfirmed; }
    QStringList unconfirmedNames() const { return unconfirmedNameList; }
    int unconfirmedCount() const { return unconfirmedLeft; }

signals:
    // The device holds the member's current data; it is marked synchronised
    // (a retired slot of a badge change is deleted instead).
    void synchronised(int primaryId, int id);
    // The device refused the member's record: it stays pending.
    void refused(int primaryId, int id, const QString &fullName);
    // The device refused to disable a number no member holds any more (its
    // badge may still open the door): tried again after LaterMs.
    void vacatedRefused(int id);
    // The device's serial number, from an answer that is not a fence's.
    void serialNumberRead(const QString &serial);
    // No answer came for the member's record in time: it stays pending and goes again later.
    void givenUp(int primaryId, int id);
    void fullSendProgress(int value, int maximum);
    void fullSendReceived(int value);
    void fullSendFinished();
    // The device stopped answering during a full send: the send ends, the
    // members left stay pending.
    void fullSendGivenUp(const QString &why);
    // Records have been unable to go out for BlockedNoticeMs (true), or go
    // again (false).
    void recordsBlocked(bool blocked);
    // Nothing pending can be sent now.
    void idle();

public slots:
    // The answer awaited did not come in time (the reply timer's slot).
    void timedOut();

private slots:
    void step();
    void answered(char res);
    void serialAnswered(const QString &serial);
    void spellEnded();
    void eraseAnswered();
    void eraseOverdue();
    void checkBlocked();
    void downloadStopped(PassageDownload::Stop why);

private:
    explicit MemberSender(QObject *parent);
    // Spell: the record in flight was answered, the answer counts once the
    // line stays quiet (a device that repeats answers)
    // Download: the device's passages downloaded before the erase
    enum class Wait { None, Record, Fence, Erase, Spell, Download };

    bool lineUp(bool mayOpen);
    void retryLater();
    void sendRecord(const PendingRecord &record);
    void sendFence();
    void fenceAnswered();
    // the answer to the record in flight counts now
    void recordAnswered(char res);
    // another answer came while the last one's spell ran
    void spellAnswer(char res);
    // a repeat came `gapMs` after the answer it repeats
    void learnRepeatGap(qint64 gapMs);
    // an answer came with no record in flight; `repeat` false when it is
    // the late answer of a record whose wait ran out
    void strayAnswer(bool repeat);
    // records whose wait ran out: their answers may still come, late
    void answerOwed();
    // the record in flight says nothing of an emptied device
    void dropInFlight();
    // numbers and names of the pending members, at most `limit`; *count all
    QStringList pendingMembers(int limit, int *count, QStringList *numbers) const;
    // the suspects pending again; false when the register does not take it now
    bool suspectsPendingAgain();
    // the line was seen quiet, or not (*clean false)
    void settled(bool clean);
    void deviceEmptied();
    // the service erase was acknowledged, or its answer is overdue
    void eraseSettled(bool acknowledged);
    void recordsGo();
    // The full send before its erase: the device's passages downloaded
    // until it holds none (the device working normally), then update mode
    // and the erase.
    void eraseStep();
    void eraseUnanswered();
    // the erase answered (in its wait or late): recorded, members go
    void eraseTaken();
    // a passage of the download was not stored or not read: tried again,
    // or the send given up after DrainGiveUpMs
    void downloadFailed(bool unread);
    // the send ends before the erase, the device leaves update mode
    void giveUpBeforeErase(const QString &why);
    void giveUpFullSend();
    // The record that shows the device heard "UP" 0, from a device that
    // leaves fences unanswered: the one going again, else the next pending,
    // else one the device took before. false when there is none to send.
    bool updateModeProof(PendingRecord *record) const;
    // A record sent after "UP" 0 was answered: the full send ends.
    void updateModeLeftSeen();
    void noteUnconfirmed();
    // false when the register did not take the end (it is tried again)
    bool endFullSend();
    // A full send the register cannot go on with now (another program holds
    // the file): the device leaves update mode at once rather than keep its
    // door in it for as long as that program holds the file. The stage stays
    // recorded, so the members left go out once the register takes them and
    // the send ends as usual.
    void leaveUpdateModeWhileBlocked();

    Wait wait = Wait::None;
    PendingRecord inFlight;
    bool stepQueued = false;
    // a fence goes before the next record
    bool fenceDue = false;
    // the record in flight went unanswered: it goes again before any other
    bool resendSame = false;
    // a disabling the device said "1" to once: its row goes at the second
    PendingRecord disablingOnce;
    int sameTries = 0;
    // acknowledged since the line was last seen quiet
    QList<PendingRecord> suspects;
    int slipRounds = 0;
    // the suspects go again at once (else after LaterMs)
    bool slipAtOnce = true;
    // a slip was found that the register did not take yet
    bool slipUnrecorded = false;
    bool strayInFenceWait = false;
    int fencesUnanswered = 0;
    // monotonic time of the last answer to a record, -1 none yet
    qint64 lastRecordAnswerMs = -1;
    qint64 blockedSince = -1;
    bool blockedShown = false;
    bool serviceEraseOut = false;
    // records (not refused) wait to go out, as last seen
    bool recordsWaiting = false;
    // "UP" 0 went out while the register could not take the send's stage
    bool updateModeLeft = false;
    bool fenceEndsFullSend = false;
    // the record in flight went right after "UP" 0: its answer ends the send
    bool recordAfterUp = false;
    // the full send before its erase: the passages downloaded, then erased
    enum class ErasePhase { Download, Downloaded };
    ErasePhase erasePhase = ErasePhase::Download;
    // "UP" 1 may be in force (sent, or a run before sent it)
    bool updateModeMayBeOn = false;
    // the erase of the send went and its answer was not seen yet
    bool eraseOut = false;
    // the device answered the erase; not recorded yet
    bool eraseAnswerSeen = false;
    // monotonic time since which passages of the download were not stored
    qint64 drainFailingSince = -1;
    // some of them could not even be read
    bool drainUnread = false;
    bool firstRecord = true;
    int unansweredInRow = 0;
    // member records unanswered in a row (answered fences do not count)
    int recordsUnansweredInRow = 0;
    // the device was seen repeating an answer
    bool repeatsSeen = false;
    int quietMs = QuietSpellMs;
    // answers in a row alone in their spell, no stray answer between
    int cleanAnswers = 0;
    // records whose wait ran out since the line was last seen answering a
    // fence: that many answers with no record in flight are late, not copies
    int answersOwed = 0;
    char spellResult = 0;
    int spellAnswers = 0;
    // answers in the spell that were copies, not a late answer owed
    int spellCopies = 0;
    bool spellDisagrees = false;
    qint64 spellLastMs = -1;
    // refused members, held until they change or the next synchronisation
    QSet<int> held;
    // members whose record went unanswered, tried again after LaterMs
    QSet<int> later;
    // where the search for the next member not in either set starts; reset
    // whenever a member leaves them (it may be behind it)
    mutable PendingCursor pendingFrom;
    // of the current full send
    bool givenUpThisSend = false;
    int confirmed = 0;
    int total = 0;
    // the members the device confirmed (not the answers it gave)
    QSet<int> confirmedMembers;
    QStringList unconfirmed;
    QStringList unconfirmedNameList;
    int unconfirmedLeft = 0;
    // number and name of the members held or given up, by PrimaryID
    QHash<int, QPair<int, QString>> skippedMembers;
    QTimer *replyTimer = nullptr;
    QTimer *retryTimer = nullptr;
    QTimer *laterTimer = nullptr;
    QTimer *blockedTimer = nullptr;
    QTimer *serviceEraseTimer = nullptr;
    QTimer *spellTimer = nullptr;
};

#endif // MEMBERSENDER_H
