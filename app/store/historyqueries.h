#ifndef HISTORYQUERIES_H
#define HISTORYQUERIES_H

#include "store/namedquery.h"
#include "store/storeresult.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// The searches of the passage history on the events database, and its two
// deletions. Every search has the same columns; the row identity comes last
// so that a deletion names exactly the rows shown. Every value is bound.
class HistoryQueries
{
public:
    enum Column {
        DateTimeColumn = 0, NameColumn, SurnameColumn, OutcomeColumn, RfidColumn, IdColumn,
        BirthDateColumn, CourseColumn, ProgressivoColumn, RowIdColumn
    };
    // Every event, in the table's stored order.
    static const char *const BaseQuery;

    static NamedQuery all();
    // Whether `search` is all(): every event.
    static bool isAll(const NamedQuery &search);
    // Whether the rows of `search` come in stored order (row identity
    // order): every search but those by time, which come in the order of
    // the time index. Such a search is read a page at a time (pageAfter).
    static bool inStoredOrder(const NamedQuery &search);
    // Whether `search` (one in stored order) looks through the whole table:
    // every search in stored order but those of a member and of a badge.
    static bool scansTable(const NamedQuery &search);
    // At most `limit` rows of `search` (one in stored order), in the same
    // order, among those whose row identity lies from `fromRowId` to
    // `toRowId` (for a search that scans the table; from `fromRowId` on
    // for the others): a search read a window at a time. The page finds its
    // rows where the search itself does: those of a member or a badge
    // through their index, the others by scanning the window.
    static NamedQuery pageAfter(const NamedQuery &search, qlonglong fromRowId, qlonglong toRowId, int limit);
    // The lowest and the highest row identity of the events (NULL when
    // there are none).
    static NamedQuery rowIdBounds();
    // The member's events carry the same names and birth date as the
    // selected one; a value that is NULL matches NULL. Found through the
    // index on those three columns.
    static NamedQuery byMember(const QVariant &nome, const QVariant &cognome, const QVariant &birthDate);
    static NamedQuery byOutcome(const QVariant &outcome);
    // Events from the first second of `day` on (Data_ora is local time).
    static NamedQuery since(const QDate &day);
    // An empty course finds the events stored with none at all.
    static NamedQuery byCourse(const QString &course);
    // From the first second of `from` to the last second of `to`; an empty
    // surname or course puts no condition on its field, another one is
    // searched anywhere in the field.
    static NamedQuery between(const QDate &from, const QDate &to, const QString &surname, const QString &course);
    // Badge codes are whole numbers that may not fit 32 bits. Found through
    // the index on rfid.
    static NamedQuery byBadge(qlonglong badge);
    // The ORDER BY that sorts a search by a column; empty for the columns
    // that are not sorted.
    static QString orderBy(int column);

    // Removes the duplicates: rows that record the same passage again (same
    // moment, member and outcome). Of each group the first recorded row
    // stays.
    static StoreResult deleteDuplicates();
    // Removes the events with these row identities, all or none: a failure
    // half-way leaves every event where it was.
    static StoreResult deleteEvents(const QVariantList &rowIds);
};

#endif // HISTORYQUERIES_H
