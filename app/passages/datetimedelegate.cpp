#include "passages/datetimedelegate.h"

#include <QDateTime>

const char *const DateTimeDelegate::Format = "dd/MM/yyyy HH:mm:ss";

DateTimeDelegate::DateTimeDelegate(QObject *parent)
    : FittingDelegate(parent)
{
}

QString DateTimeDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (value.userType() == QMetaType::QDateTime) {
        const QDateTime dateTime = value.toDateTime();
        return dateTime.isValid() ? dateTime.toString(QString::fromLatin1(Format)) : QString();
    }
    return FittingDelegate::displayText(value, locale);
}
