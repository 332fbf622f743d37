#ifndef WALLCLOCK_H
#define WALLCLOCK_H

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// A passage time as the device's clock shows it: a date and a time of the
// day, nothing more. The device's clock is no clock of this computer: it
// may or may not change hour with daylight saving, and the hour after 02:00
// on the last Sunday of March, which the computer's local time skips, or
// the hour that comes twice in October, are times it stamps like any other.
// Such a time is kept as a UTC date-time (a time zone without changes of
// hour), so that storing it, comparing it, stepping it by minutes and
// showing it never pass through the computer's local time. The stored text
// is "yyyy-MM-dd HH:mm:ss".
class WallClock
{
public:
    static const char *const TextFormat;   // "yyyy-MM-dd HH:mm:ss"

    // The date and time of day as given; invalid when either is.
    static QDateTime of(const QDate &date, const QTime &time);
    // The date and time of day that `any` shows, whatever its time spec
    // (a local time the computer's clock skips included).
    static QDateTime of(const QDateTime &any);
    // "yyyy-MM-dd HH:mm:ss" (or with "T"); invalid for any other text.
    static QDateTime fromText(const QString &text);
    // "yyyy-MM-dd HH:mm:ss", or empty for an invalid time.
    static QString text(const QDateTime &when);
};

#endif // WALLCLOCK_H
