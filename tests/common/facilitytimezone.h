#ifndef FACILITYTIMEZONE_H
#define FACILITYTIMEZONE_H

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// Puts the process in the facility's time zone (Europe/Rome: an hour
// skipped in March, one given twice in October) for one test, and gives the
// zone it had back at the end, also when the test fails half-way.
class FacilityTimeZone
{
public:
    FacilityTimeZone()
        : zone(qgetenv("TZ")), hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", "Europe/Rome");
        apply();
    }
    ~FacilityTimeZone()
    {
        if (hadZone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        apply();
    }
    FacilityTimeZone(const FacilityTimeZone &) = delete;
    FacilityTimeZone &operator=(const FacilityTimeZone &) = delete;

private:
    static void apply()
    {
#ifdef Q_OS_UNIX
        tzset();
#endif
    }
    QByteArray zone;
    bool hadZone;
};

#endif // FACILITYTIMEZONE_H
