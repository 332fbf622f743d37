#ifndef CKIROPROTOCOL_H
#define CKIROPROTOCOL_H

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

class SerialPort;

// The device protocol: builds the request frames of the access-control
// device and writes them to its own serial port, and turns the device's
// replies into signals. Received bytes go into a ring, complete frames are
// cut out at their ETX and each frame is dispatched on its command letters.
//
// Every builder takes the caller's buffer and its size first. Below the
// builder's minimum size, or when the frame would not fit the buffer or the
// 100-byte work area, the buffer gets an empty string and nothing is sent.
// Otherwise the frame is left in the buffer zero-terminated and written.
class CKiroProtocol : public QObject
{
    Q_OBJECT

public:
    explicit CKiroProtocol(QObject *parent = nullptr);

    // Size of the area every text or time frame is laid out in; no frame,
    // with its terminating zero, is ever longer.
    static constexpr int WorkAreaSize = 100;
    static constexpr int FrameSize = 256;
    static constexpr int RingSize = 2048;
    // Longest payload of an image chunk frame.
    static constexpr int MaxChunkPayload = 251;

    // A passage reply is answered with "CR", which makes the device drop the
    // passage it holds: taking a copy of a stored passage for the answer
    // (a late copy on the line, ahead of the device's own answer) would
    // confirm a passage never read. The check answers whether the passage
    // of an event text is stored already; such a reply is taken only when
    // it answers a later request too (the device really gives it again).
    // Without a check every passage reply is taken.
    using StoredPassageCheck = std::function<bool(const QString &eventText)>;
    void setStoredPassageCheck(StoredPassageCheck check) { storedPassage = std::move(check); }

    // How a device sums is learnt from its replies after the port opens,
    // and learnt again whenever they show otherwise (another device may be
    // put on the line while the port stays open): so many different replies
    // in a row with a matching checksum show it sums as we do, so many in a
    // row with a wrong one that it sums otherwise. No single reply decides.
    static constexpr int WrongSumsToLearn = 10;
    static constexpr int RightSumsToLearn = WrongSumsToLearn;
    // Passage replies refused for their checksum this long (on the
    // monotonic clock) raise passagesRefused.
    static constexpr int RefusalNoticeMs = 60000;

    bool openPort();
    void closePort();
    // "RR" requests sent so far, and whether one awaits its passage.
    quint64 passageReads() const { return eventRequests; }
    bool passageReadOutstanding() const { return eventRequestOutstanding; }
    QDateTime getDateTime() const;
    SerialPort *serialPort() const { return port; }

    // Requests sent to the device.
    void requestStatus(char *buffer, int size);
    void openPassage(char *buffer, int size, int n);
    void deleteUserRequest(char *buffer, int size, int a, int b);
    void setUpdateMode(char *buffer, int size, int on);
    void resetDevice(char *buffer, int size);
    void formatEE(char *buffer, int size);
    void readDateTime(char *buffer, int size, const QString &year, const QString &month,
                      const QString &day, const QString &hour, const QString &minute,
                      const QString &second);
    void setDateTime(char *buffer, int size, const QDate &date, const QTime &time);
    void writeShift(char *buffer, int size, const QTime start[7], const QTime end[7], uchar band);
    // The name gives way when the record would not fit: it is cut to what
    // fits. False when the record was refused all the same (nothing sent).
    bool writeUser(char *buffer, int size, const QString &id, const QString &fullName,
                   const QString &rfidCode, uchar activity, uchar message, int replyKind);
    void writeUserActivity(char *buffer, int size, const QString &text, uchar a, uchar b);
    void readEvent(char *buffer, int size);
    void sendRP(char *buffer, int size, short n);
    void confirmEvent(char *buffer, int size);
    void writeUserMessage(char *buffer, int size, int index, const QString &text);
    void eraseDatabase(char *buffer, int size);
    void writeCompany(char *buffer, int size, const QString &text);
    void sendCF(char *buffer, int size, const QString &text);
    void writeBinaryRequest(char *buffer, int size, const QString &fileName, long fileSize);
    void requestSerialNumber(char *buffer, int size, const QString &sn);
    // Writes one image chunk frame ("BPF", length, CRC-8, payload); returns
    // what the port's write returns, 0 when the chunk is refused.
    int sendBinaryFrame(const char *data, uchar len);

    // Frames of commands this program never sends: they fill the buffer
    // only and write nothing.
    void buildDB(char *buffer, int size);
    void buildVN(char *buffer, int size);
    void buildVF(char *buffer, int size);
    void buildIN(char *buffer, int size);
    void buildRM(char *buffer, int size);
    void buildWU(char *buffer, int size);
    void buildNX(char *buffer, int size);
    void buildFF(char *buffer, int size);
    void buildRC(char *buffer, int size);
    void buildON(char *buffer, int size);
    void buildOF(char *buffer, int size);
    void buildSC(char *buffer, int size);
    void buildRV(char *buffer, int size);
    void buildHP(char *buffer, int size);
    void buildSB(char *buffer, int size);
    void buildSB2(char *buffer, int size);
    void buildRG(char *buffer, int size);
    void buildRG2(char *buffer, int size);
    void buildZP(char *buffer, int size);
    void buildZM(char *buffer, int size);
    void buildSM80(char *buffer, int size);
    void buildSM81(char *buffer, int size);
    void buildSMB7(char *buffer, int size);
    void buildSPU(char *buffer, int size);
    void buildSPF(char *buffer, int size);
    void buildEB(char *buffer, int size, char value);
    void buildSS(char *buffer, int size, char value);
    void buildRF(char *buffer, int size, short n);
    void buildOU(char *buffer, int size, const QString &text);
    void buildCI(char *buffer, int size, const QString &text);
    void buildPF(char *buffer, int size, const QString &mode, const QString &text1,
                 const QString &text2);
    void buildSF(char *buffer, int size, short n, const QString &text, short m);
    void buildZE(char *buffer, int size);
    void buildCA(char *buffer, int size, const QString &text);

    // Appends to the zero-terminated frame of len bytes the two hexadecimal
    // digits of the sum of bytes 1 to len - 1, ETX and a zero: the frame
    // must have room for four more bytes.
    static void appendChecksum(char *frame, int len);
    // The CRC-8 of the image chunk frames: reflected polynomial 0x8C, initial
    // value 0, with the register shifted right as a signed byte.
    static uchar crc8(const char *data, uchar len);
    static uchar byteSum(const char *data, int start, int count);

    void resetAuxBuffer();
    // Copies bytes from the ring into dst until the terminator has been
    // copied, then consumes them and returns the count before the
    // terminator. Returns 0 and consumes nothing when the ring runs empty
    // first or the run would not fit dstSize bytes.
    int readUntil(char *dst, char terminator, int dstSize = FrameSize);

    int auxCount = 0;
    char auxBuffer[256];
    SerialPort *port;
    // Third field of the last status reply as a number (its character minus "0").
    int statusFlag = 0;
    // Fourth field of the last status reply whose flag was not 0.
    QString statusText;
    // Users and events the device reported in its last status reply.
    int userCount = 0;
    int eventCount = 0;
    // The same count under the name the passage monitor reads it by.
    int &storedEventCount = eventCount;
    // Kind given with the last writeUser: 1 main window, 2 member dialog,
    // 3 administrators dialog; it routes the next "US" reply.
    int userReplyKind = 0;
    // The last request built was refused: nothing was written.
    bool lastFrameRefused = false;
    // The last frame sent went whole to an open port (a closed or vanished
    // port takes nothing).
    bool lastFrameWritten = false;
    char frame[FrameSize];
    char ring[RingSize];
    QDateTime lastDateTime;
    int ringReadIndex = 0;
    int ringWriteIndex = 0;

signals:
    void DateTimeRx();
    void EventsRead(int nevents, int nusers);
    void UserRead(char res);
    void UserActivityRead(char res);
    void SuperUserRead(char res);
    void BinaryFrameReceived(char res, long bytes);
    void EventReceived(QString str);
    void CommandExecuted();
    void UserMessageRead();
    void WriteBinaryReceived();
    void NackReceived();
    void CheckSumError();
    void IllegalCommand();
    void SNreceived(QString NSerial);
    void ServiceCommandExecuted();
    // Passage replies have been refused (wrong checksum) for a minute and
    // none was taken since the first: the passages wait in the device.
    void passagesRefused(int count, int seconds);
    // A passage reply is taken again after passagesRefused.
    void passagesTakenAgain();
    // A passage reply that repeats a stored passage was dropped, to be
    // taken only as the answer to a later request.
    void passageAskedAgain();
    // A "DT" reply while the last clock frame sent was a read (six empty
    // fields): the device's clock, invalid when it reads zero (year 0,
    // which DateTimeRx passes over). The answer to a setting is no reading
    // and raises only DateTimeRx.
    void clockRead(QDateTime when);

public slots:
    void slot_newDataReceived(char *data, int len);

private:
    class FrameWriter;
    // False when the frame is refused.
    bool finish(FrameWriter &w, char *buffer, int size, int minimum, bool send);
    bool cutFrame(int *length);
    bool checksumMatches(int length) const;
    void dispatch(int length);

    // After an overlong run has been dropped, bytes are skipped up to the
    // next STX.
    bool skippingToStx = false;
    // Counts status replies, so that one parsed during another's signal
    // keeps its status fields.
    quint64 statusReplies = 0;

    // Passage replies are matched to requests: one is awaited from an "RR"
    // until one is taken.
    bool eventRequestOutstanding = false;
    // What the device's replies have shown of how it sums, since the port
    // opened. Unknown and AsWe take no passage reply with a wrong checksum
    // (a line that damages the same byte the same way would pass any
    // number of tries); Otherwise takes one when the same bytes come twice
    // in a row (damage on the line does not repeat itself).
    //
    // A sum of another kind agrees with ours now and then by chance, and a
    // reply the device repeats unchanged (its status while nothing
    // happens) then agrees every time: a matching reply is evidence only
    // the first time its bytes are seen. A device that sums otherwise may
    // have one passage reply to give, again and again until it is taken:
    // wrong ones count every time. RightSumsToLearn different matching
    // replies in a row make the view AsWe, WrongSumsToLearn wrong ones in a
    // row (a repeated matching reply does not break the row) Otherwise,
    // whichever view held before.
    enum class SumView { Unknown, AsWe, Otherwise };
    SumView sumView = SumView::Unknown;
    int wrongSumsInARow = 0;
    int rightSumsInARow = 0;
    // Matching replies seen since the port opened (the latest ones).
    QList<QByteArray> matchingReplies;
    static constexpr int MatchingRepliesKept = 64;
    void learnChecksum(int length);
    void resetChecksumView();
    bool deviceSumsOtherwise() const { return sumView == SumView::Otherwise; }
    // The last passage reply dropped for its checksum, whole.
    QByteArray lastBadEventReply;
    // Passage replies refused for their checksum since the last one taken,
    // and the moment (monotonic ms) of the first of them; -1 without any.
    int refusedReplies = 0;
    qint64 refusedSince = -1;
    bool refusalNoticed = false;
    void noteRefusal();
    void noteTaken();
    StoredPassageCheck storedPassage;
    // The last "DT" sent asked for the clock (true) or set it (false).
    bool clockReadSent = false;
    // "RR" requests sent so far.
    quint64 eventRequests = 0;
    // A stored passage seen again once, and the request it came in answer
    // to: taken only when it comes once more for a later request.
    QString staleCandidate;
    quint64 staleCandidateRequest = 0;
};

#endif // CKIROPROTOCOL_H
