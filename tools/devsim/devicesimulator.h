#ifndef DEVICESIMULATOR_H
#define DEVICESIMULATOR_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcDevsim)

// Stand-in for the access-control device on the serial line.
//
// The simulator opens a pseudo-terminal pair, publishes the slave side as a
// symbolic link (the path the program's "Port/Name" names) and answers the
// device protocol on the master side from the caller's event loop, so the
// same object runs inside a test or as the kelo-devsim process. It has its
// own framing code on purpose: it plays the part of independent firmware and
// must not share the program's protocol class.
//
// What it keeps, like the real device: a table of members (keyed by the
// device user number), the stored passages (oldest first), a clock, a serial
// number, the messages, company text, time bands and the display image.
class DeviceSimulator : public QObject
{
    Q_OBJECT
public:
    // One member record as the "US" request stores it.
    struct Member
    {
        QString id;        // device user number, decimal text
        QString badge;     // badge code as sent
        QString fullName;
        int activity = 0;  // bit 0 active, bits 1-4 time bands, bit 5 administrator
        int message = 0;   // index of the message shown at the passage
    };

    // One stored passage: the event text is built from it when "RR" asks.
    struct Passage
    {
        QDateTime when;
        QString code;      // member number; "-1" unknown badge, "-2" opening by command
        QString outcome;
    };

    // One frame received from the host, as the tests inspect it.
    struct Frame
    {
        QByteArray letters;        // two command letters, or "BPF" for an image chunk
        QList<QByteArray> fields;  // fields of a request frame, without their ETB
        QByteArray payload;        // payload of an image chunk
        QByteArray raw;            // every byte of the frame
        bool valid = false;        // checksum (or CRC-8 of a chunk) matched
    };

    // Named intervals (tests call the slots directly instead of waiting).
    static constexpr int SplitPieceDelayMs = 15;       // pause between pieces of a split reply
    static constexpr int PartialInputTimeoutMs = 1000; // an incomplete frame is dropped after this
    static constexpr int MaxFrameLength = 256;         // longest request frame accepted
    static constexpr int MaxKeptFrames = 10000;        // frames and replies kept for inspection

    static constexpr char STX = 0x02;
    static constexpr char ETX = 0x03;
    static constexpr char ETB = 0x17;
    static constexpr char AddressByte = 0x21;

    explicit DeviceSimulator(QObject *parent = nullptr);
    ~DeviceSimulator() override;

    // Opens the pseudo-terminal and publishes its slave side at linkPath.
    // An existing symbolic link there is replaced; any other file is left
    // alone and the open fails. errorString() tells why it failed.
    bool open(const QString &linkPath);
    void close();
    bool isOpen() const { return masterFd >= 0; }
    QString linkPath() const { return link; }
    QString slavePath() const { return slave; }
    QString errorString() const { return error; }

    // Handles bytes as if they had arrived on the line (the pty path calls it
    // too). Replies go to the line when it is open and to sentReplies() always.
    void receiveBytes(const QByteArray &bytes);

    // --- Driving the device -------------------------------------------------
    // A badge is presented at the reader: queues a passage for the stored
    // member with that badge (outcome by its activity), or an unknown badge.
    // Returns the queued passage.
    Passage presentBadge(const QString &badge);
    // Queues a passage for a member number directly.
    Passage queuePassage(const QString &code, const QString &outcome = QStringLiteral("INGRESSO"));
    Passage queuePassage(const QString &code, const QString &outcome, const QDateTime &when);
    // Queues n passages: the stored members in turn (by badge), or unknown
    // badges when no member is stored.
    void queuePassages(int n);
    // One passage (as queuePassages(1)) every `seconds`; 0 stops it.
    void startDemo(int seconds);
    void stopDemo();
    bool demoRunning() const;
    // Stops acting on and answering requests (frames are still logged).
    void setSilent(bool on) { silent = on; }
    bool isSilent() const { return silent; }
    // The next n replies are computed but never written.
    void dropReplies(int n) { repliesToDrop = qMax(0, n); }
    int pendingDrops() const { return repliesToDrop; }
    // The device is busy for `ms`: it acts on every request at once, but
    // its replies leave only when the time is up, all of them, in order
    // (a slow device whose answers come late). 0 lets them go now.
    void stallReplies(int ms);
    bool stalled() const;
    // The next n member records ("US") are refused: answered "0", not stored.
    void refuseMembers(int n) { membersToRefuse = qMax(0, n); }
    int pendingRefusals() const { return membersToRefuse; }
    // The next n answers to member records ("US") go out twice: the copy
    // just before the next reply that follows (a device that repeats an
    // answer, the copy arriving while the host's next request is out).
    void repeatMemberAnswers(int n) { memberAnswersToRepeat = qMax(0, n); }
    int pendingRepeats() const { return memberAnswersToRepeat; }
    // The next n answers to member records are held back: each goes out
    // just before the second reply that follows it, after the answer to the
    // next request (a device that answers a fence before a held record).
    void holdMemberAnswers(int n) { memberAnswersToHold = qMax(0, n); }
    int pendingHolds() const { return memberAnswersToHold; }
    // Every answer to a member record goes out again `ms` after it, for
    // good (a device that gives each answer twice, whatever is on the line
    // meanwhile); 0 stops it. The copy is a reply on the line like any
    // other: dropReplies loses it too.
    void repeatMemberAnswersAfter(int ms) { memberAnswerRepeatMs = qMax(0, ms); }
    int memberAnswerRepeatDelay() const { return memberAnswerRepeatMs; }
    // The next n requests with these letters (any, when empty) are lost on
    // the line: never heard, not acted on, not answered.
    void loseRequests(int n, const QList<QByteArray> &letters = {})
    {
        requestsToLose = qMax(0, n);
        lostLetters = letters;
    }
    int pendingLostRequests() const { return requestsToLose; }
    // Requests with these letters are neither acted on nor answered (a
    // firmware that does not know them); empty answers all again.
    void ignoreRequests(const QList<QByteArray> &letters) { ignoredLetters = letters; }
    QList<QByteArray> ignoredRequests() const { return ignoredLetters; }
    // In update mode the polls ("RS", "RR", "CR") are neither acted on nor
    // answered (a device locked for a rewrite of its members); every other
    // request is answered as ever.
    void setPollsUnansweredInUpdateMode(bool on) { updateModeDeaf = on; }
    bool pollsUnansweredInUpdateMode() const { return updateModeDeaf; }
    // The erase ("RD") empties the member table at once; its answer leaves
    // `ms` later (a large table takes a while), 0 at once.
    void setEraseAnswerDelay(int ms) { eraseAnswerMs = qMax(0, ms); }
    int eraseAnswerDelay() const { return eraseAnswerMs; }
    // The answers to the next n erases are lost on the line (the erase is
    // done).
    void loseEraseAnswers(int n) { eraseAnswersToLose = qMax(0, n); }
    int pendingLostEraseAnswers() const { return eraseAnswersToLose; }
    // Every reply leaves in `pieces` writes (1 = whole).
    void setSplitReplies(int pieces) { splitPieces = qMax(1, pieces); }
    int splitReplies() const { return splitPieces; }
    // --- Line faults ----------------------------------------------------------
    // The line vanishes, as an unplugged adapter: the pseudo-terminal is
    // closed (the host's port sees its line gone) and, after `seconds`, a new
    // one is published at the same link path. 0 keeps it away until
    // restoreLine(). Passages and members stay as they were.
    void vanishLine(int seconds);
    void restoreLine();
    bool lineVanished() const { return !vanishedLink.isEmpty(); }
    // Noise bytes (a stray STX among them) go out before each of the next n
    // replies; -1 before every reply, 0 stops it.
    void setJunkBeforeReplies(int n) { junkReplies = n; }
    int junkBeforeReplies() const { return junkReplies; }
    // Every "RR" answer is sent again, late, `copies` times in a row: just
    // before the n-th reply that follows it (1 = the next reply). 0 stops it.
    void setLateReplay(int n, int copies = 1)
    {
        replayAfter = qMax(0, n);
        replayCopies = qMax(1, copies);
        if (n <= 0)
            replayQueue.clear();
    }
    int lateReplay() const { return replayAfter; }
    int lateReplayCopies() const { return replayCopies; }
    // The next n "RR" answers leave with one digit changed and the checksum
    // of the true answer: a reply damaged on the line.
    void corruptEventReplies(int n) { repliesToCorrupt = qMax(0, n); }
    int pendingCorruptions() const { return repliesToCorrupt; }
    // The next n "RR" answers leave with the first digit of the member
    // number one higher and the checksum of the true answer: a line that
    // damages the same byte the same way every time.
    void garbleEventReplies(int n) { repliesToGarble = qMax(0, n); }
    int pendingGarbles() const { return repliesToGarble; }
    // The next n replies of any kind leave damaged the same way every time,
    // with the checksum of the true reply: a passage answer as garble
    // damages it, any other reply with its checksum digits swapped. A line
    // that spoils the first replies after the port opens.
    void damageReplies(int n) { repliesToDamage = qMax(0, n); }
    int pendingDamages() const { return repliesToDamage; }
    // The read pointer goes back n passages: the last n passages confirmed
    // (at most as many as are kept) are given again, oldest first, ahead
    // of those still unread.
    void rewindReadPointer(int n);
    // The next n confirmations ("CR") are lost on the line: not heard, not
    // answered, and the passage stays.
    void loseConfirmations(int n) { confirmationsToLose = qMax(0, n); }
    int pendingLostConfirmations() const { return confirmationsToLose; }
    static constexpr int MaxConfirmedKept = 1000;
    // A copy of the answer for this passage goes out on the line just ahead
    // of the next passage answer (a late copy that the line held back).
    void sendCopyBeforeNextAnswer(const Passage &passage) { copiesBeforeAnswer.append(passage); }
    // The passages confirmed so far (at most MaxConfirmedKept), oldest first.
    QList<Passage> confirmedPassages() const { return confirmed; }
    // Every reply's checksum is off by n (a device that sums differently);
    // 0 sums as the protocol says.
    void setChecksumSkew(int n) { checksumSkew = n; }
    // Every reply's checksum the two's complement of the byte sum (a common
    // convention of other devices) instead of the sum itself; may change
    // at any time, as when another device is put on the line.
    void setComplementSums(bool on) { complementSums = on; }
    bool complementingSums() const { return complementSums; }
    // A clock that does not change hour with daylight saving: it runs on in
    // plain seconds from the time set (the hour after 02:00 on the last
    // Sunday of March is 02:xx, the October hour comes once). Its times are
    // kept as UTC date-times, so that no local time of the computer skips
    // or repeats them.
    void setClockKeepsHour(bool on);
    bool clockKeepsHour() const { return keepsHour; }
    int checksumSkewed() const { return checksumSkew; }
    // The next reply comes after `bytes` bytes of noise in the same write
    // (stray STX and ETB among them, no ETX); 0 stops it.
    void setJunkBurst(int bytes) { junkBurst = qMax(0, bytes); }
    int junkBurstBytes() const { return junkBurst; }

    // The clock keeps running from the time set.
    void setClock(const QDateTime &when);
    QDateTime clock() const;
    // The clock jumps by `seconds` (negative: back) and runs on from there;
    // the next passage takes its time as it is, even when it is earlier
    // than the passages stored.
    void jumpClock(qint64 seconds);
    // A clock stopped at `when` (a flat clock battery): every passage gets
    // that time, and a setting moves it to the time set, where it stands
    // again. An invalid time lets the clock run again.
    void setStuckClock(const QDateTime &when) { stuckAt = when; }
    QDateTime stuckClock() const { return stuckAt; }
    // A dead clock: it reads all zeros ("0000", "00", ...), every passage
    // is stamped 00/00/0000 00:00:00 (a passage with an invalid time), and
    // a setting changes nothing.
    void setZeroClock(bool on) { zeroClock = on; }
    bool clockIsZero() const { return zeroClock; }
    // Clock settings ("DT" with its fields) are acted on but never
    // answered; a clock read is answered as ever.
    void setSilentClockSettings(bool on) { silentSettings = on; }
    bool clockSettingsSilent() const { return silentSettings; }
    void setSerialNumber(const QString &sn) { serial = sn; }
    QString serialNumber() const { return serial; }
    // Stores a member as an "US" request would.
    void storeMember(const Member &member);

    // One text command, as typed on standard input or given on the command
    // line ("help" lists them). Returns the text to show; *ok tells whether
    // the command was understood.
    QString execute(const QString &commandLine, bool *ok = nullptr);
    static QString helpText();

    // --- State for tests and the log ----------------------------------------
    QList<Frame> receivedFrames() const { return frames; }
    // The frames received with the given command letters, oldest first.
    QList<Frame> receivedFrames(const QByteArray &letters) const;
    void clearReceivedFrames() { frames.clear(); }
    QList<QByteArray> sentReplies() const { return replies; }
    void clearSentReplies() { replies.clear(); }
    QMap<int, Member> members() const { return memberTable; }
    const Member *memberByBadge(const QString &badge) const;
    QList<Passage> passages() const { return stored; }
    QByteArray imageData() const { return image; }
    QString imageName() const { return imageFile; }
    qint64 imageSize() const { return imageAnnounced; }
    bool updateMode() const { return inUpdateMode; }
    QMap<int, QString> messages() const { return messageTable; }
    QString company() const { return companyText; }
    QMap<int, QStringList> timeBands() const { return bandTable; }
    int resetCount() const { return resets; }

    // --- Wire helpers -------------------------------------------------------
    // Sum modulo 256 of `bytes`, as two upper-case hex digits.
    static QByteArray checksumDigits(const QByteArray &bytes);
    // CRC-8 of an image chunk (the register shifts as a signed byte).
    static quint8 crc8(const QByteArray &data);
    // A reply frame: STX, address, letters, ETB, each field and its ETB,
    // checksum over everything from the address on, ETX.
    static QByteArray replyFrame(const QByteArray &letters, const QList<QByteArray> &fields);
    // The event text of a passage: "dd/MM/yyyy HH:mm:ss" ETB code ETB outcome.
    static QByteArray eventText(const Passage &passage);
    // Readable form of wire bytes for the log: control bytes by name.
    static QString printable(const QByteArray &bytes);

signals:
    void frameReceived(const DeviceSimulator::Frame &frame);
    void passageQueued(const DeviceSimulator::Passage &passage);

public slots:
    // Drops an incomplete frame that has waited too long (timer slot).
    void discardPartialInput();
    // Writes the next piece of a split reply (timer slot).
    void writeNextPiece();
    // Queues one demo passage (timer slot).
    void demoTick();

private slots:
    void readMaster();
    void flushOutput();

private:
    void parseInput();
    void handleRequest(const QByteArray &raw);
    void handleChunk(const QByteArray &raw);
    void keepFrame(const Frame &frame);
    void dispatch(const Frame &frame);
    void reply(const QByteArray &letters, const QList<QByteArray> &fields = {});
    void writeToLine(const QByteArray &bytes);
    void flushStalledReplies();
    void logFrame(const char *what, const QByteArray &bytes) const;
    QList<QByteArray> clockFields() const;
    bool setClockFromFields(const QList<QByteArray> &fields);
    QString outcomeFor(const Member &member) const;

    int masterFd = -1;
    int slaveFd = -1;
    QString link;
    QString slave;
    QString error;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer *partialTimer = nullptr;
    QTimer *pieceTimer = nullptr;
    QTimer *demoTimer = nullptr;

    QByteArray input;           // bytes not yet cut into frames
    QList<QByteArray> pieces;   // split reply pieces still to write
    QByteArray output;          // bytes the line did not take yet

    QList<Frame> frames;
    QList<QByteArray> replies;

    QMap<int, Member> memberTable;
    QList<Passage> stored;
    qint64 clockOffset = 0;     // seconds between the device clock and the computer's
    QString serial = QStringLiteral("KL0001");
    bool inUpdateMode = false;
    QMap<int, QString> messageTable;
    QString companyText;
    QMap<int, QStringList> bandTable;
    int resets = 0;

    bool imageOpen = false;
    QString imageFile;
    qint64 imageAnnounced = 0;
    QByteArray image;

    bool silent = false;
    int repliesToDrop = 0;
    int membersToRefuse = 0;
    int memberAnswersToRepeat = 0;
    int memberAnswersToHold = 0;
    int memberAnswerRepeatMs = 0;
    int requestsToLose = 0;
    QList<QByteArray> lostLetters;
    QList<QByteArray> ignoredLetters;
    QTimer *stallTimer = nullptr;
    QByteArray stalledReplies;  // replies held while the device is busy
    int splitPieces = 1;
    bool updateModeDeaf = false;
    int eraseAnswerMs = 0;
    int eraseAnswersToLose = 0;
    int nextDemoMember = 0;

    QString vanishedLink;        // where the line comes back
    QTimer *restoreTimer = nullptr;
    int junkReplies = 0;
    int junkCount = 0;           // replies sent with noise so far
    int replayAfter = 0;
    int replayCopies = 1;
    struct Replay { QByteArray frame; int repliesLeft; };
    QList<Replay> replayQueue;
    int repliesToCorrupt = 0;
    int corruptCount = 0;        // which digit the next corruption changes
    int repliesToGarble = 0;
    int checksumSkew = 0;
    bool complementSums = false;
    bool keepsHour = false;
    int repliesToDamage = 0;
    int confirmationsToLose = 0;
    QList<Passage> confirmed;    // passages dropped on "CR", oldest first
    QList<Passage> copiesBeforeAnswer;
    int junkBurst = 0;
    QDateTime stuckAt;           // valid while the clock stands still
    bool zeroClock = false;
    bool silentSettings = false;
    bool clockJumped = false;    // the next passage keeps the clock's time
};

Q_DECLARE_METATYPE(DeviceSimulator::Frame)
Q_DECLARE_METATYPE(DeviceSimulator::Passage)

#endif // DEVICESIMULATOR_H
