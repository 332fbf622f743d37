#ifndef APPCLOCK_H
#define APPCLOCK_H

#include <QDateTime>
#include <functional>

// The program's view of "now". Date rules (expiry queue, clock sync, idle
// time) read the time through here so that a test can move it.
class AppClock
{
public:
    using Source = std::function<QDateTime()>;

    // Current local date and time.
    static QDateTime now();
    static QDate today() { return now().date(); }
    static QDateTime nowUtc() { return now().toUTC(); }

    // Replaces the source; an empty source restores the system clock.
    static void setSource(Source source);
};

#endif // APPCLOCK_H
