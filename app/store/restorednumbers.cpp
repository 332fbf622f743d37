#include "store/restorednumbers.h"

#include "base/logcategories.h"
#include "store/formernumbers.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

struct CopyRow {
    int primaryId = -1;
    int id = -1;
    QString nome;
    QString cognome;
};

bool run(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *failure)
{
    if (!q.prepare(sql)) {
        *failure = q.lastError().text();
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (q.exec())
        return true;
    *failure = q.lastError().text();
    qCWarning(lcStore) << "statement failed:" << sql << *failure;
    return false;
}

bool samePerson(const RestoredNumbers::Person &p, const CopyRow &r)
{
    return p.nome == r.nome && p.cognome == r.cognome;
}

} // namespace

bool RestoredNumbers::readLive(QSqlDatabase live, QString *failure)
{
    meaning.clear();
    largest = 0;
    QHash<int, Person> byPrimary;
    {
        QSqlQuery q(live);
        q.setForwardOnly(true);
        // the first row of a number (by row) speaks for it, as the lookup does
        if (!run(q, QStringLiteral("SELECT id, PrimaryID, Nome, Cognome FROM Persone WHERE id IS NOT NULL"
                                   " ORDER BY id DESC, PrimaryID DESC"),
                 {}, failure))
            return false;
        while (q.next()) {
            Person p;
            p.primaryId = q.value(1).toInt();
            p.nome = q.value(2).toString();
            p.cognome = q.value(3).toString();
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
    {
        QSqlQuery t(live);
        if (!run(t, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'SyncFormer'"),
                 {}, failure))
            return false;
        has = t.next() && t.value(0).toInt() > 0;
    }
    if (has) {
        QSqlQuery q(live);
        q.setForwardOnly(true);
        if (!run(q, QStringLiteral("SELECT id, PrimaryID FROM SyncFormer"), {}, failure))
            return false;
        while (q.next()) {
            const int primary = q.value(1).isNull() ? -1 : q.value(1).toInt();
            meaning.insert(q.value(0).toInt(), byPrimary.value(primary, Person()));
        }
    }
    return true;
}

bool RestoredNumbers::apply(QSqlDatabase copy, int settingsMax, QString *failure) const
{
    QList<CopyRow> rows;
    int next = qMax(largest, settingsMax);
    {
        QSqlQuery q(copy);
        q.setForwardOnly(true);
        if (!run(q, QStringLiteral("SELECT PrimaryID, id, Nome, Cognome FROM Persone WHERE id IS NOT NULL"
                                   " ORDER BY PrimaryID"),
                 {}, failure))
            return false;
        while (q.next()) {
            CopyRow r;
            r.primaryId = q.value(0).toInt();
            r.id = q.value(1).toInt();
            r.nome = q.value(2).toString();
            r.cognome = q.value(3).toString();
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
    // row when the copy kept it, else the one row with its names.
    auto copyRowOf = [&rows](const Person &p) {
        if (p.primaryId < 0)
            return -1;
        for (const CopyRow &r : rows) {
            if (r.primaryId == p.primaryId && samePerson(p, r))
                return r.primaryId;
        }
        int match = -1;
        for (const CopyRow &r : rows) {
            if (!samePerson(p, r))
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
        if (!ownerThere && !FormerNumbers::note(copy, number, owner, failure))
            return false;
    }
    return FormerNumbers::raiseGiven(copy, next, failure);
}
