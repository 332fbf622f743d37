#include "store/historyqueries.h"

#include "base/likepattern.h"
#include "base/logcategories.h"
#include "store/globaleventsdb.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

const char *const HistoryQueries::BaseQuery =
    "select Data_ora, Nome, Cognome, esito, rfid, id, Data_nascita, Corso, progressivo, rowid"
    " from Eventi";

namespace {

const char *const SearchName = "history search";
// The searches by time: their rows come in the order of the time index.
const char *const TimeSearchName = "history search by time";
// The searches that find their rows through an index of their own, in
// stored order.
const char *const IndexedSearchName = "history search through an index";
const char *const DateTimeText = "yyyy-MM-dd HH:mm:ss";

NamedQuery search(const QString &clause, const QVariantList &values = {}, const char *name = SearchName)
{
    return NamedQuery(QLatin1String(name), QString::fromLatin1(HistoryQueries::BaseQuery) + clause, values);
}

} // namespace

NamedQuery HistoryQueries::all()
{
    return search(QString());
}

bool HistoryQueries::inStoredOrder(const NamedQuery &search)
{
    return search.name != QLatin1String(TimeSearchName);
}

bool HistoryQueries::scansTable(const NamedQuery &search)
{
    return inStoredOrder(search) && search.name != QLatin1String(IndexedSearchName);
}

NamedQuery HistoryQueries::pageAfter(const NamedQuery &search, qlonglong fromRowId, qlonglong toRowId, int limit)
{
    // Every search's condition is a conjunction: the row identity bounds
    // join it. A plain scan of the table reads it in row identity order,
    // and an index lists the rows of one key in that order too, so the
    // page needs no sort. A search through an index takes no upper bound:
    // the planner would rather scan the window of the table than the
    // index's few rows.
    const QString base = QString::fromLatin1(BaseQuery);
    const QString clause = search.sql.mid(base.size());
    NamedQuery page = search;
    const bool bounded = scansTable(search);
    page.sql = base + (clause.isEmpty() ? QStringLiteral(" WHERE") : clause + QStringLiteral(" AND"))
               + (bounded ? QStringLiteral(" rowid >= ? AND rowid <= ?") : QStringLiteral(" rowid >= ?"))
               + QStringLiteral(" ORDER BY rowid LIMIT ?");
    page.values << fromRowId;
    if (bounded)
        page.values << toRowId;
    page.values << limit;
    return page;
}

NamedQuery HistoryQueries::rowIdBounds()
{
    // each its own statement: SQLite finds a lone min() or max() in the
    // table's tree at once, both together only by a scan
    return NamedQuery(QStringLiteral("history bounds"),
                      QStringLiteral("SELECT (SELECT min(rowid) FROM Eventi), (SELECT max(rowid) FROM Eventi)"));
}

bool HistoryQueries::isAll(const NamedQuery &search)
{
    const NamedQuery every = all();
    return search.sql == every.sql && search.values.isEmpty();
}

NamedQuery HistoryQueries::byMember(const QVariant &nome, const QVariant &cognome, const QVariant &birthDate)
{
    // IS also matches a value that is NULL in both.
    return search(QStringLiteral(" WHERE Nome IS ? AND Cognome IS ? AND Data_nascita IS ?"),
                  {nome, cognome, birthDate}, IndexedSearchName);
}

NamedQuery HistoryQueries::byOutcome(const QVariant &outcome)
{
    return search(QStringLiteral(" WHERE esito IS ?"), {outcome});
}

NamedQuery HistoryQueries::since(const QDate &day)
{
    return search(QStringLiteral(" WHERE Data_ora >= ?"), {day.toString(QStringLiteral("yyyy-MM-dd"))},
                  TimeSearchName);
}

NamedQuery HistoryQueries::byCourse(const QString &course)
{
    // events stored before courses were recorded have none at all
    if (course.isEmpty())
        return search(QStringLiteral(" WHERE IFNULL(Corso, '') = ''"));
    return search(QStringLiteral(" WHERE Corso = ?"), {course});
}

NamedQuery HistoryQueries::between(const QDate &from, const QDate &to, const QString &surname,
                                   const QString &course)
{
    QString clause = QStringLiteral(" WHERE Data_ora >= ? AND Data_ora <= ?");
    QVariantList values{QDateTime(from, QTime(0, 0, 0)).toString(QLatin1String(DateTimeText)),
                        QDateTime(to, QTime(23, 59, 59)).toString(QLatin1String(DateTimeText))};
    if (!surname.isEmpty()) {
        clause += QStringLiteral(" AND Cognome LIKE ? ESCAPE '\\'");
        values << LikePattern::contains(surname);
    }
    if (!course.isEmpty()) {
        clause += QStringLiteral(" AND Corso LIKE ? ESCAPE '\\'");
        values << LikePattern::contains(course);
    }
    return search(clause, values, TimeSearchName);
}

NamedQuery HistoryQueries::byBadge(qlonglong badge)
{
    return search(QStringLiteral(" WHERE rfid = ?"), {badge}, IndexedSearchName);
}

QString HistoryQueries::orderBy(int column)
{
    switch (column) {
    case DateTimeColumn: return QStringLiteral(" ORDER BY Data_ora");
    case NameColumn: return QStringLiteral(" ORDER BY Nome");
    case SurnameColumn: return QStringLiteral(" ORDER BY Cognome");
    case OutcomeColumn: return QStringLiteral(" ORDER BY esito");
    case RfidColumn: return QStringLiteral(" ORDER BY rfid");
    case CourseColumn: return QStringLiteral(" ORDER BY Corso");
    default: return QString();
    }
}

StoreResult HistoryQueries::deleteDuplicates()
{
    if (!eventsDb.open())
        return StoreResult::failure(eventsDb.lastError().text());
    QString failure;
    {
        // A duplicate records the same passage again: same moment, same
        // member and same outcome. Of each such group the first recorded
        // row stays; different members in the same second all stay.
        QSqlQuery query(eventsDb);
        if (!query.exec(QStringLiteral(
                "DELETE FROM Eventi WHERE rowid IN (SELECT rowid FROM (SELECT rowid, ROW_NUMBER() OVER ("
                "PARTITION BY Data_ora, id, rfid, Nome, Cognome, esito ORDER BY progressivo, rowid) AS n"
                " FROM Eventi) WHERE n > 1)")))
            failure = query.lastError().text();
        query.finish();
    }
    eventsDb.close();
    return failure.isEmpty() ? StoreResult::success() : StoreResult::failure(failure);
}

StoreResult HistoryQueries::deleteEvents(const QVariantList &rowIds)
{
    if (!eventsDb.open())
        return StoreResult::failure(eventsDb.lastError().text());
    // The row identity names exactly the event shown, even when another
    // row shares its progressivo.
    QString failure;
    if (!eventsDb.transaction()) {
        failure = eventsDb.lastError().text();
    } else {
        {
            QSqlQuery query(eventsDb);
            for (const QVariant &rowId : rowIds) {
                if (!query.prepare(QStringLiteral("DELETE FROM Eventi WHERE rowid = ?"))) {
                    failure = query.lastError().text();
                    break;
                }
                query.addBindValue(rowId);
                if (!query.exec()) {
                    failure = query.lastError().text();
                    break;
                }
                query.finish();
            }
        }
        if (failure.isEmpty() && !eventsDb.commit())
            failure = eventsDb.lastError().text();
        if (!failure.isEmpty())
            eventsDb.rollback();
    }
    eventsDb.close();
    if (!failure.isEmpty()) {
        qCWarning(lcStore) << "events not deleted:" << failure;
        return StoreResult::failure(failure);
    }
    return StoreResult::success();
}
