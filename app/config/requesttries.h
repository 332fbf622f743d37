#ifndef REQUESTTRIES_H
#define REQUESTTRIES_H

#include <QObject>

#include <functional>

class QTimer;

// One request of a configuration window to the device, waiting for its
// reply: sent again when none comes within ReplyWaitMs, given up after
// Tries sends, or at once when the port takes nothing. The window hears of
// the outcome through done() or failed() from its own event loop, never
// from inside the device's reply handling (which only calls answered()),
// so that what it shows then waits for nobody on the serial road. Nothing
// here sleeps: the waiting is a timer.
class RequestTries : public QObject
{
    Q_OBJECT

public:
    static constexpr int ReplyWaitMs = 3000;
    static constexpr int Tries = 3;

    // Writes the request; true when the port took the whole frame.
    using Send = std::function<bool()>;

    explicit RequestTries(QObject *parent = nullptr);

    // Sends the request and waits for its reply. A request still waiting
    // is dropped without a word: its reply could not be told from this one's.
    void start(const Send &send);
    // The reply came. False when nothing was waiting for one (a late or a
    // stray reply), which then changes nothing.
    bool answered();
    // Stops waiting, without a word.
    void cancel();
    bool waiting() const;

signals:
    void done();
    // reachedPort: some try went to the port (the device did not answer);
    // otherwise the port took nothing (closed, or gone).
    void failed(bool reachedPort);

private:
    void sendOnce();
    void settle(bool ok, bool reachedPort);

    QTimer *timer;
    Send send;
    int sent = 0;
    bool reachedPort = false;
    bool active = false;
    // Counts the requests, so that an outcome posted for one never speaks
    // for a later one.
    quint64 generation = 0;
};

#endif // REQUESTTRIES_H
