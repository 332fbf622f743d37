#include "base/wallclock.h"

const char *const WallClock::TextFormat = "yyyy-MM-dd HH:mm:ss";

QDateTime WallClock::of(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QDateTime WallClock::of(const QDateTime &any)
{
    // date() and time() answer the fields as given even for a local time
    // that does not exist; only the time spec is left behind.
    return of(any.date(), any.time());
}

namespace {

// The number the `count` ASCII digits at `at` write; -1 when one of them is
// no digit.
int digitsAt(const QString &text, int at, int count)
{
    int number = 0;
    for (int i = at; i < at + count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

QDateTime WallClock::fromText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() != 19 || (t.at(10) != QLatin1Char(' ') && t.at(10) != QLatin1Char('T')))
        return QDateTime();
    // Every passage shown is such a text: its digits are read as they
    // stand, which a table of passages does for each cell it shows or
    // measures; Qt's parser of formats takes some microseconds a text. A
    // number out of range gives an invalid date or time, as the parser
    // does.
    const int year = digitsAt(t, 0, 4);
    const int month = digitsAt(t, 5, 2);
    const int day = digitsAt(t, 8, 2);
    const int hour = digitsAt(t, 11, 2);
    const int minute = digitsAt(t, 14, 2);
    const int second = digitsAt(t, 17, 2);
    if (year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 && second >= 0
        && t.at(4) == QLatin1Char('-') && t.at(7) == QLatin1Char('-') && t.at(13) == QLatin1Char(':')
        && t.at(16) == QLatin1Char(':'))
        return of(QDate(year, month, day), QTime(hour, minute, second));
    return of(QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd")),
              QTime::fromString(t.mid(11), QStringLiteral("HH:mm:ss")));
}

QString WallClock::text(const QDateTime &when)
{
    const QDateTime wall = of(when);
    return wall.isValid() ? wall.toString(QString::fromLatin1(TextFormat)) : QStringLiteral("");
}
