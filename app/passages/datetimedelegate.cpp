#include "passages/datetimedelegate.h"

#include <QDateTime>

const char *const DateTimeDelegate::Format = "dd/MM/yyyy HH:mm:ss";

DateTimeDelegate::DateTimeDelegate(QObject *parent)
    : FittingDelegate(parent)
{
}

namespace {

// `number` as `width` digits, zeros in front.
void putDigits(QChar *&at, int number, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        at[i] = QLatin1Char(char('0' + number % 10));
        number /= 10;
    }
    at += width;
}

void putMark(QChar *&at, char mark)
{
    *at++ = QLatin1Char(mark);
}

} // namespace

QString DateTimeDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (value.userType() == QMetaType::QDateTime) {
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid())
            return QString();
        // Written from the fields as the format writes them: a table asks
        // for the text of every cell it paints or measures, and Qt's
        // formatter takes some microseconds a text.
        const QDate date = dateTime.date();
        const QTime time = dateTime.time();
        if (date.year() < 1000 || date.year() > 9999)
            return dateTime.toString(QString::fromLatin1(Format));
        QString text(19, Qt::Uninitialized);
        QChar *at = text.data();
        putDigits(at, date.day(), 2);
        putMark(at, '/');
        putDigits(at, date.month(), 2);
        putMark(at, '/');
        putDigits(at, date.year(), 4);
        putMark(at, ' ');
        putDigits(at, time.hour(), 2);
        putMark(at, ':');
        putDigits(at, time.minute(), 2);
        putMark(at, ':');
        putDigits(at, time.second(), 2);
        return text;
    }
    return FittingDelegate::displayText(value, locale);
}
