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

QDateTime WallClock::fromText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() != 19 || (t.at(10) != QLatin1Char(' ') && t.at(10) != QLatin1Char('T')))
        return QDateTime();
    return of(QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd")),
              QTime::fromString(t.mid(11), QStringLiteral("HH:mm:ss")));
}

QString WallClock::text(const QDateTime &when)
{
    const QDateTime wall = of(when);
    return wall.isValid() ? wall.toString(QString::fromLatin1(TextFormat)) : QStringLiteral("");
}
