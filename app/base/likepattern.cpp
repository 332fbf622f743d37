/*
 * Wraps the text in '%' after escaping LIKE's special characters: "5%_x" becomes "%5\%\_x%".
 */
#include "base/likepattern.h"

QString LikePattern::contains(const QString &text)
{
    QString escaped = text;
    // Backslashes go first, or those added for '%' and '_' would be doubled.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}
