#ifndef MONITORQUERIES_H
#define MONITORQUERIES_H

#include "store/namedquery.h"

#include <QString>

// What the live passage monitor reads: where the passages recorded since it
// opened begin, the passages after that point, and a badge's photo.
class MonitorQueries
{
public:
    // Columns of eventsAfter(): the last row is the newest event (no ORDER
    // BY: the table's stored order).
    enum Column {
        DateTimeColumn = 0, NameColumn, SurnameColumn, OutcomeColumn, RfidColumn, TokensColumn, ProgressivoColumn
    };

    // Largest progressivo in Eventi, -1 for an empty table or one that
    // cannot be read.
    static int largestProgressivo();
    // The events recorded after `progressivo`.
    static NamedQuery eventsAfter(int progressivo);
    // The photo path stored for the member who holds the badge `code`:
    // empty for an empty code or a people database that does not open,
    // `unknown` when nobody holds the code (or it is not a badge number).
    static QString photoForBadge(const QString &code, const QString &unknown);
};

#endif // MONITORQUERIES_H
