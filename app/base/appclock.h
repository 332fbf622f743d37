#ifndef APPCLOCK_H
#define APPCLOCK_H

#include <QDateTime>
#include <functional>

// The program's view of "now". Date rules (expiry queue, clock sync) read
// the wall clock through here, and lengths of time (idle time, how long a
// trouble has lasted) read the monotonic clock, so that a test can move
// either: the operator may set the computer's clock a day forward or back,
// and no length of time may jump with it.
class AppClock
{
public:
    using Source = std::function<QDateTime()>;
    using MonotonicSource = std::function<qint64()>;

    // Current local date and time.
    static QDateTime now();
    static QDate today() { return now().date(); }
    static QDateTime nowUtc() { return now().toUTC(); }

    // Milliseconds on a clock that only runs forward, from an arbitrary
    // start; differences of two readings are lengths of time.
    static qint64 monotonicMs();

    // Replaces the source; an empty source restores the system clock.
    static void setSource(Source source);
    static void setMonotonicSource(MonotonicSource source);
};

#endif // APPCLOCK_H
