#ifndef MANUALCLOCK_H
#define MANUALCLOCK_H

#include "base/appclock.h"

#include <QDateTime>

// Holds the program's clocks still at a moment the test moves by hand: the
// wall clock (dates, the clock setting) and the monotonic clock (idle time,
// how long a trouble lasts).
class ManualClock
{
public:
    explicit ManualClock(const QDateTime &start = QDateTime::currentDateTime().addSecs(-1))
        : moment(start)
    {
        AppClock::setSource([this]() { return moment; });
        AppClock::setMonotonicSource([this]() { return elapsedMs; });
    }
    ~ManualClock()
    {
        AppClock::setSource({});
        AppClock::setMonotonicSource({});
    }
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    // Time passes: both clocks move.
    void advance(int seconds)
    {
        moment = moment.addSecs(seconds);
        elapsedMs += qint64(seconds) * 1000;
    }
    // The computer's clock is set by hand: only the wall clock moves.
    void setWallClock(int seconds) { moment = moment.addSecs(seconds); }

    QDateTime moment;
    qint64 elapsedMs = 1000000;
};

#endif // MANUALCLOCK_H
