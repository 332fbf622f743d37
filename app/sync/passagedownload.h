#ifndef PASSAGEDOWNLOAD_H
#define PASSAGEDOWNLOAD_H

#include <QDateTime>
#include <QObject>

#include <functional>

class QTimer;

// The one road by which the device's passages reach the program: the poll's
// (one request at each tick of the main window) and the full send's before
// its erase (request after request until the device holds none). Both ask
// the same things in the same order and hand every answer to the passage
// store alike: the device clock is read when passages held back ask for it
// ("DT" with six empty fields), "RS" asks how many passages wait, "RR" fetches
// the oldest, which is stored (its member looked up under the number it
// bears now) and confirmed with "CR" only once stored; when the device holds
// none, the passages held back are settled.
//
// Only the answers to its own requests are taken: an answer that comes with
// none awaited (a request of the service windows, a late copy) is left alone.
class PassageDownload : public QObject
{
    Q_OBJECT

public:
    // The wait for an answer while the download runs to its end (the poll
    // waits for its next tick instead).
    static constexpr int ReplyWaitMs = 3000;
    // A passage held back asks for the device clock, read once the clock has
    // had the time to leave that passage's second if it runs.
    static constexpr int ClockReadAfterMs = 1500;

    // Why a download to the end stopped.
    enum class Stop {
        Emptied,          // the device holds no passage, none is held back
        NotStored,        // a passage could not be stored (it stays in the device)
        StatusUnanswered, // "RS" went unanswered
        ReadUnanswered    // "RR" went unanswered: the passage could not be read
    };
    Q_ENUM(Stop)

    static PassageDownload *instance();
    // Drops the instance (tests, and the end of the program).
    static void shutdown();

    // Whether the databases can take passages now (`ready`), and what the
    // window does before each passage is stored (lays a missing events
    // database down again). Without a window: always ready, nothing before.
    void setStoreHooks(std::function<bool()> ready, std::function<void()> beforePassage);

    // Whether the poll's tick reads the device clock beside its "RS": when
    // passages held back ask for it, always (before a setting), or never
    // (a setting just sent: its answer, if any, comes first).
    enum class ClockRead { AsNeeded, Always, Never };
    // Polls in a row whose clock read went unanswered before the next
    // passage waits no longer for it (a device that answers no read is
    // judged without).
    static constexpr int ClockReadWaits = 2;
    // A passage reply that repeats a stored passage is asked for again
    // this long after (copies on the line arrive meanwhile), not at the
    // next poll: a clock standing still stamps every passage alike.
    static constexpr int AskAgainMs = 1000;

    // The poll's tick: "RS", and beside it, ahead, the clock read when
    // passages held back ask for it (asked again at every tick until it is
    // answered). Nothing while the download runs to its end (false).
    bool poll(ClockRead read = ClockRead::AsNeeded);
    // The download runs to its end: request after request until the device
    // holds none and no passage is held back (`stopped` Emptied), or until
    // a passage cannot be stored or a request goes unanswered in its wait
    // (`stopped` says which; the caller decides whether to go on). A
    // request of the poll still out is taken as the first of it.
    void downloadAll();
    // The download to the end given up (nothing is asked any more).
    void cancel();
    // As a program that ends: nothing awaited any more, nothing running.
    void forget();
    bool downloadingAll() const { return toTheEnd; }

    // A request of this road awaits its answer (the poll's tick sets it;
    // the answer, or the next tick, ends it).
    bool waitingReply = false;
    // ... and that request is the clock read.
    bool clockAsked = false;

signals:
    // The device answered a request of the road.
    void answered();
    // A passage was stored (and confirmed).
    void passageStored();
    // The download to the end stopped.
    void stopped(PassageDownload::Stop why);

private slots:
    void statusAnswered(int stored, int members);
    void passageAnswered(const QString &record);
    void clockAnswered(const QDateTime &when);
    void askedAgain();
    void timedOut();

private:
    explicit PassageDownload(QObject *parent);
    enum class Asked { None, Clock, Status, Passage };

    // The download to the end: its next request.
    void next();
    void askClock();
    void askStatus();
    void askPassage();
    // sends a read of the device clock: whether the port took it
    static bool sendClockRead();
    // the request just sent is `what`, awaited (in its wait when to the end)
    void awaitReply(Asked what);
    void stop(Stop why);
    bool ready() const { return !storeReady || storeReady(); }

    Asked asked = Asked::None;
    bool toTheEnd = false;
    // A clock read sent beside the poll's "RS", not answered yet; and reads
    // in a row that went unanswered.
    bool clockReadOut = false;
    int clockReadsUnanswered = 0;
    // monotonic time the last passage came (its clock read waits for it)
    qint64 passageCameMs = -1;
    // monotonic time the request awaited went out
    qint64 askedAtMs = -1;
    std::function<bool()> storeReady;
    std::function<void()> storeBefore;
    QTimer *replyTimer = nullptr;
    QTimer *clockTimer = nullptr;
};

#endif // PASSAGEDOWNLOAD_H
