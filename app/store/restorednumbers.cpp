#include "store/restorednumbers.h"

#include "base/logcategories.h"
#include "store/storesql.h"
#include "store/formernumbers.h"

#include <algorithm>

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

struct CopyRow {
    int primaryId = -1;
    int id = -1;
    QString badge;
    QString nome;
    QString cognome;
    // a member's own row holds its subscription; the old row of a badge
    // change, waiting for the device, holds none
    bool subscribed = true;
};


// A bound statement; on failure *failure holds the driver's text.
bool run(QSqlQuery &query, const QString &sql, std::initializer_list<QVariant> values, QString *failure)
{
    if (StoreSql::execBound(query, sql, values))
        return true;
    *failure = query.lastError().text();
    return false;
}


bool hasColumn(QSqlDatabase db, const QString &table, const QString &column, QString *failure, bool *has)
{
    *has = false;
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("PRAGMA table_info(%1)").arg(table), {}, failure))
        return false;
    while (q.next())
        *has = *has || q.value(1).toString().compare(column, Qt::CaseInsensitive) == 0;
    return true;
}

bool samePerson(const RestoredNumbers::Person &p, const CopyRow &r)
{
    return p.nome == r.nome && p.cognome == r.cognome;
}

// The badge as stored, compared as the register compares it.
QString badgeOf(const QVariant &value)
{
    return value.toString().trimmed();
}

// Whether the copy's row is one the member holds or held.
bool sameRow(const RestoredNumbers::Person &p, const CopyRow &r)
{
    if (p.primaryId >= 0 && r.primaryId == p.primaryId && r.badge == p.badge)
        return true;
    for (const RestoredNumbers::Row &former : p.formerRows) {
        if (r.primaryId == former.primaryId && r.badge == former.badge)
            return true;
    }
    return false;
}

// Adds the rows the statement finds (the row left, its badge, the member's
// present row) to the rows each member left, each left row once.
bool collectLeftRows(QSqlDatabase live, const QString &sql, QHash<int, QList<RestoredNumbers::Row>> *leftRows,
                     QString *failure)
{
    QSqlQuery q(live);
    q.setForwardOnly(true);
    if (!run(q, sql, {}, failure))
        return false;
    while (q.next()) {
        RestoredNumbers::Row row;
        row.primaryId = q.value(0).toInt();
        row.badge = badgeOf(q.value(1));
        QList<RestoredNumbers::Row> &left = (*leftRows)[q.value(2).toInt()];
        const bool known = std::any_of(left.cbegin(), left.cend(),
                                       [&row](const RestoredNumbers::Row &r) { return r.primaryId == row.primaryId; });
        if (!known)
            left << row;
    }
    return true;
}

} // namespace

bool RestoredNumbers::readLive(QSqlDatabase live, QString *failure)
{
    meaning.clear();
    largest = 0;
    // the rows each member left for a badge change, by its present row
    QHash<int, QList<Row>> leftRows;
    bool hasMoved = false;
    if (!FormerNumbers::hasTable(live, QStringLiteral("SyncMoved"), &hasMoved, failure))
        return false;
    if (hasMoved
        && !collectLeftRows(live, QStringLiteral("SELECT m.PrimaryID, m.Codice_rfid, m.NewPrimaryID FROM SyncMoved m"
                                                 " JOIN Persone p ON p.PrimaryID = m.NewPrimaryID"
                                                 " WHERE TRIM(p.Codice_rfid) = m.NewCodice_rfid"),
                            &leftRows, failure))
        return false;
    // A badge change made before those links were kept: while its old row
    // waits for the device, the number that row holds is noted for the new
    // row, which links them as well.
    bool hasRetired = false;
    bool hasFormer = false;
    if (!FormerNumbers::hasTable(live, QStringLiteral("SyncRetired"), &hasRetired, failure)
        || !FormerNumbers::hasTable(live, QStringLiteral("SyncFormer"), &hasFormer, failure))
        return false;
    if (hasRetired && hasFormer
        && !collectLeftRows(live, QStringLiteral("SELECT p.PrimaryID, p.Codice_rfid, f.PrimaryID FROM Persone p"
                                                 " JOIN SyncRetired r ON r.PrimaryID = p.PrimaryID"
                                                 " JOIN SyncFormer f ON f.id = p.id"
                                                 " WHERE f.PrimaryID IS NOT NULL AND f.PrimaryID <> p.PrimaryID"),
                            &leftRows, failure))
        return false;
    QHash<int, Person> byPrimary;
    {
        QSqlQuery q(live);
        q.setForwardOnly(true);
        // the first row of a number (by row) speaks for it, as the lookup does
        if (!run(q, QStringLiteral("SELECT id, PrimaryID, Nome, Cognome, Codice_rfid FROM Persone WHERE id IS NOT NULL"
                                   " ORDER BY id DESC, PrimaryID DESC"),
                 {}, failure))
            return false;
        while (q.next()) {
            Person p;
            p.primaryId = q.value(1).toInt();
            p.nome = q.value(2).toString();
            p.cognome = q.value(3).toString();
            p.badge = badgeOf(q.value(4));
            p.formerRows = leftRows.value(p.primaryId);
            const int id = q.value(0).toInt();
            meaning.insert(id, p);
            byPrimary.insert(p.primaryId, p);
            largest = qMax(largest, id);
        }
    }
    int held = 0;
    if (!FormerNumbers::largestHeld(live, &held, failure))
        return false;
    largest = qMax(largest, held);
    // numbers the live register notes for a former member name that member
    bool has = false;
    if (!FormerNumbers::hasTable(live, QStringLiteral("SyncFormer"), &has, failure))
        return false;
    if (has) {
        QSqlQuery q(live);
        q.setForwardOnly(true);
        if (!run(q, QStringLiteral("SELECT id, PrimaryID, Nome, Cognome FROM SyncFormer"), {}, failure))
            return false;
        while (q.next()) {
            const int primary = q.value(1).isNull() ? -1 : q.value(1).toInt();
            Person former;
            former.nome = q.value(2).toString();
            former.cognome = q.value(3).toString();
            // a member this register no longer has is known by its names
            meaning.insert(q.value(0).toInt(), byPrimary.value(primary, former));
        }
    }
    return true;
}

bool RestoredNumbers::apply(QSqlDatabase copy, int settingsMax, QString *failure) const
{
    QList<CopyRow> rows;
    int next = qMax(largest, settingsMax);
    bool rowKeys = false;
    bool subscriptions = false;
    if (!hasColumn(copy, QStringLiteral("Persone"), QStringLiteral("PrimaryID"), failure, &rowKeys)
        || !FormerNumbers::hasTable(copy, QStringLiteral("Abbonamenti"), &subscriptions, failure))
        return false;
    if (!rowKeys) {
        // A backup from before rows had keys: its members are matched to
        // nothing (the upgrade gives them their keys later); only the
        // numbers handed out are kept.
        QSqlQuery q(copy);
        if (!run(q, QStringLiteral("SELECT MAX(id) FROM Persone"), {}, failure))
            return false;
        if (q.next())
            next = qMax(next, q.value(0).toInt());
        return FormerNumbers::raiseGiven(copy, next, failure);
    }
    {
        QSqlQuery q(copy);
        q.setForwardOnly(true);
        const QString subscribed = subscriptions
            ? QStringLiteral("EXISTS (SELECT 1 FROM Abbonamenti a WHERE a.PrimaryID = Persone.PrimaryID)")
            : QStringLiteral("1");
        if (!run(q, QStringLiteral("SELECT PrimaryID, id, Nome, Cognome, %1, Codice_rfid FROM Persone"
                                   " WHERE id IS NOT NULL ORDER BY PrimaryID").arg(subscribed),
                 {}, failure))
            return false;
        while (q.next()) {
            CopyRow r;
            r.primaryId = q.value(0).toInt();
            r.id = q.value(1).toInt();
            r.nome = q.value(2).toString();
            r.cognome = q.value(3).toString();
            r.subscribed = q.value(4).toInt() != 0;
            r.badge = badgeOf(q.value(5));
            rows << r;
            next = qMax(next, r.id);
        }
    }
    // The copy's own notes describe the device as it was at the backup: the
    // register replaced knows it as it is.
    if (!FormerNumbers::ensure(copy, failure))
        return false;
    {
        QSqlQuery q(copy);
        if (!run(q, QStringLiteral("DELETE FROM SyncFormer"), {}, failure))
            return false;
    }
    // The member of the copy who is the device's member of a number: its own
    // row, or one it left for a badge change, when the copy has it. Only a
    // member the register no longer has is known by its names alone (the
    // one row with them).
    auto copyRowOf = [&rows](const Person &p) {
        if (p.primaryId < 0 && p.nome.isEmpty() && p.cognome.isEmpty())
            return -1;
        for (const CopyRow &r : rows) {
            if (sameRow(p, r))
                return r.primaryId;
        }
        if (p.primaryId >= 0)
            return -1;
        int match = -1;
        for (const CopyRow &r : rows) {
            if (!samePerson(p, r) || !r.subscribed)
                continue;
            if (match >= 0 && match != r.primaryId)
                return -1;  // two members alike: nobody can be told
            match = r.primaryId;
        }
        return match;
    };
    for (auto it = meaning.cbegin(); it != meaning.cend(); ++it) {
        const int number = it.key();
        const int owner = copyRowOf(it.value());
        bool ownerThere = false;
        for (CopyRow &r : rows) {
            if (r.id != number)
                continue;
            if (owner >= 0 && r.primaryId == owner) {
                ownerThere = true;
                continue;
            }
            // the device holds this number for somebody else: the copy's
            // member takes a number never handed out
            ++next;
            QSqlQuery q(copy);
            if (!run(q, QStringLiteral("UPDATE Persone SET id = ? WHERE PrimaryID = ?"), {next, r.primaryId}, failure))
                return false;
            qCInfo(lcStore) << "restored member" << r.nome << r.cognome << "moves from number" << number << "to"
                            << next << ": the device holds" << number << "for another member";
            r.id = next;
        }
        if (!ownerThere && !FormerNumbers::note(copy, number, owner, it.value().nome, it.value().cognome, failure))
            return false;
    }
    return FormerNumbers::raiseGiven(copy, next, failure);
}
