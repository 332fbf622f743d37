#ifndef DATETIMEDELEGATE_H
#define DATETIMEDELEGATE_H

#include "passages/fittingdelegate.h"

// Shows date-time cells of the passage tables as "dd/MM/yyyy HH:mm:ss": the
// view's own rendering follows the system locale, which may be English and
// may drop the seconds that tell two passages of the same minute apart.
// Measured as a FittingDelegate measures.
class DateTimeDelegate : public FittingDelegate
{
    Q_OBJECT
public:
    static const char *const Format;

    explicit DateTimeDelegate(QObject *parent = nullptr);

    QString displayText(const QVariant &value, const QLocale &locale) const override;
};

#endif // DATETIMEDELEGATE_H
