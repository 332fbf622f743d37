#include "store/syncstore.h"

#include "store/rowreader.h"

#include "store/activitybyte.h"
#include "store/dbupdate.h"
#include "store/formernumbers.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/openguard.h"
#include "store/restorednumbers.h"

#include "base/settingsfile.h"

#include "base/logcategories.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The vacated slots still to disable: a number a row of the register holds
// again is that row's to write.
const char *const VacatedPending = "SELECT id FROM SyncVacated WHERE id NOT IN"
                                   " (SELECT id FROM Persone WHERE id IS NOT NULL)";

// Every row made pending, or moved among the pending ones, is counted by
// the register itself, whatever program writes it: the sender's search may
// start past the members it holds only while the count stands.
const char *const CountPendingChange
    = "INSERT OR REPLACE INTO SyncState (name, value) VALUES ('pendingChanges',"
      " COALESCE((SELECT value FROM SyncState WHERE name = 'pendingChanges'), 0) + 1);";

// The count, the schema's version (a table rebuilt loses its triggers) and
// whether the triggers that keep the count are there.
const char *const PendingStamp
    = "SELECT COALESCE((SELECT value FROM SyncState WHERE name = 'pendingChanges'), 0),"
      " (SELECT schema_version FROM pragma_schema_version),"
      " (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"
      " AND name IN ('Persone_pending_changed', 'Persone_pending_added'))";

const char *const RowColumns = "PrimaryID, id, Nome, Cognome, Codice_rfid, Orario, Orario2, Orario3, Orario4,"
                               " Attivo, messaggio, SuperUtente, Duplicato";

bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *failure)
{
    if (!query.prepare(sql)) {
        *failure = query.lastError().text();
        return false;
    }
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (query.exec())
        return true;
    *failure = query.lastError().text();
    qCWarning(lcStore) << "statement failed:" << sql << *failure;
    return false;
}

bool exec(const QString &sql, const QVariantList &values, QString *failure, int *rows = nullptr)
{
    QSqlQuery query(peopleDb);
    if (!run(query, sql, values, failure))
        return false;
    if (rows)
        *rows = query.numRowsAffected();
    return true;
}

bool countPendingChanges(QString *failure)
{
    return exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS Persone_pending_changed"
                               " AFTER UPDATE OF Sincronizzato, id, PrimaryID ON Persone"
                               " WHEN NEW.Sincronizzato IS NOT 1 BEGIN %1 END")
                    .arg(QLatin1String(CountPendingChange)),
                {}, failure)
        && exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS Persone_pending_added AFTER INSERT ON Persone"
                               " WHEN NEW.Sincronizzato IS NOT 1 BEGIN %1 END")
                    .arg(QLatin1String(CountPendingChange)),
                {}, failure);
}

// The device record of a row read with RowColumns, with the bands in use
// given. A retired slot is disabled outright (no bands): it stands for
// nobody any more.
PendingRecord fromRow(const QSqlQuery &q, bool retired, const bool bandsUsed[4])
{
    PendingRecord r;
    r.retired = retired;
    r.primaryId = q.value(0).toInt();
    r.id = q.value(1).isNull() ? -1 : q.value(1).toInt();
    r.fullName = q.value(2).toString() + QLatin1Char(' ') + q.value(3).toString();
    r.badge = q.value(4).toString().trimmed();
    const bool inBin = q.value(12).toInt() == 1;
    const bool active = q.value(9).toInt() != 0 && !inBin;
    if (q.value(11).toInt() == 1) {
        r.activity = ActivityByte::forAdministrator(active);
        r.message = 0;
    } else {
        bool bands[4];
        for (int b = 0; b < 4; ++b)
            bands[b] = q.value(5 + b).toInt() != 0;
        r.activity = retired ? 0 : ActivityByte::forMemberForm(active, bands, bandsUsed, false);
        r.message = uchar(qMax(0, q.value(10).toInt()));
    }
    return r;
}

// The same with the bands in use the settings hold now.
PendingRecord fromRow(const QSqlQuery &q, bool retired)
{
    bool used[4];
    for (int b = 0; b < 4; ++b)
        used[b] = dbUpdate.timeBands[b].used != 0;
    return fromRow(q, retired, used);
}

bool retiredRow(int primaryId, QString *failure)
{
    QSqlQuery q(peopleDb);
    return run(q, QStringLiteral("SELECT COUNT(*) FROM SyncRetired WHERE PrimaryID = ?"), {primaryId}, failure)
        && q.next() && q.value(0).toInt() > 0;
}

// One transaction on the open people database: `body` runs inside it; a
// failure anywhere rolls everything back.
template <typename Body>
StoreResult transaction(Body body)
{
    OpenGuard handle(peopleDb);
    if (!handle.ok)
        return StoreResult::failure(peopleDb.lastError().text());
    if (!peopleDb.transaction())
        return StoreResult::failure(peopleDb.lastError().text());
    QString failure;
    bool ok = body(&failure);
    if (ok && !peopleDb.commit()) {
        failure = peopleDb.lastError().text();
        ok = false;
    }
    if (!ok) {
        peopleDb.rollback();
        return StoreResult::failure(failure);
    }
    return StoreResult::success();
}

} // namespace

bool SyncStore::ensureTables(QString *failure)
{
    // Created where they are first needed: older files gain them without
    // an upgrade step, and nothing else reads them.
    return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS SyncState (name TEXT PRIMARY KEY, value INTEGER)"), {},
                failure)
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS SyncRetired (PrimaryID INTEGER PRIMARY KEY)"), {}, failure)
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS SyncVacated (id INTEGER PRIMARY KEY)"), {}, failure)
        && FormerNumbers::ensure(peopleDb, failure)
        // made with the tables, not at the sender's first search: the idle
        // cycle's member check follows its backup, and a trigger written
        // then would leave the day's copy behind the live file for nothing
        && countPendingChanges(failure)
        // the pending members are found without reading the synchronised ones
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS Persone_pending ON Persone (id, PrimaryID)"
                               " WHERE Sincronizzato IS NOT 1"),
                {}, failure);
}

StoreResult SyncStore::nextPending(const QSet<int> &skip, PendingRecord *record, bool *found)
{
    return nextPending(skip, QSet<int>(), record, found);
}

StoreResult SyncStore::nextPending(const QSet<int> &skip, const QSet<int> &alsoSkip, PendingRecord *record,
                                   bool *found)
{
    return nextPending(skip, alsoSkip, nullptr, record, found);
}

StoreResult SyncStore::nextPending(const QSet<int> &skip, const QSet<int> &alsoSkip, PendingCursor *from,
                                   PendingRecord *record, bool *found)
{
    *found = false;
    OpenGuard handle(peopleDb);
    if (!handle.ok)
        return StoreResult::failure(peopleDb.lastError().text());
    QString failure;
    if (!ensureTables(&failure))
        return StoreResult::failure(failure);
    const auto skipped = [&skip, &alsoSkip](int key) { return skip.contains(key) || alsoSkip.contains(key); };
    {
        // slots the register lost go first: they may open the door to a
        // badge nobody holds any more
        QSqlQuery v(peopleDb);
        v.setForwardOnly(true);
        if (!run(v, QString::fromLatin1(VacatedPending) + QStringLiteral(" ORDER BY id"), {}, &failure))
            return StoreResult::failure(failure);
        while (v.next()) {
            const int id = v.value(0).toInt();
            if (skipped(PendingRecord::vacatedKey(id)))
                continue;
            record->vacated = true;
            record->retired = false;
            record->primaryId = PendingRecord::vacatedKey(id);
            record->id = id;
            record->fullName.clear();
            record->badge.clear();
            record->activity = 0;
            record->message = 0;
            *found = true;
            return StoreResult::success();
        }
    }
    // Whether the cursor still holds: no row was made pending (or moved)
    // since it was left, and the tables were not rebuilt.
    qint64 changes = -1;
    int schema = -1;
    if (from) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            QSqlQuery stamp(peopleDb);
            if (!run(stamp, QString::fromLatin1(PendingStamp), {}, &failure))
                return StoreResult::failure(failure);
            int triggers = 0;
            if (stamp.next()) {
                changes = stamp.value(0).toLongLong();
                schema = stamp.value(1).toInt();
                triggers = stamp.value(2).toInt();
            }
            if (triggers == 2)
                break;
            // a register that never had them, or lost them with its table:
            // nothing counted its changes meanwhile
            stamp.finish();
            changes = -1;
            from->reset();
            if (!countPendingChanges(&failure))
                return StoreResult::failure(failure);
        }
        if (from->set && (from->changes != changes || from->schema != schema || changes < 0))
            from->reset();
    }
    const bool resumed = from && from->set;
    // A device that refuses every record leaves the whole register pending
    // and held: the rows stepped over are read for their number alone, and
    // the held ones behind the cursor not at all.
    int primaryId = 0;
    bool pending = false;
    bool read = false;
    QVariant lastId;
    int lastKey = -1;
    {
        QSqlQuery keys(peopleDb);
        keys.setForwardOnly(true);
        const QString sql = resumed ? QStringLiteral("SELECT PrimaryID, id FROM Persone WHERE Sincronizzato IS NOT 1"
                                                     " AND (id, PrimaryID) >= (?, ?) ORDER BY id, PrimaryID")
                                    : QStringLiteral("SELECT PrimaryID, id FROM Persone WHERE Sincronizzato IS NOT 1"
                                                     " ORDER BY id, PrimaryID");
        if (!run(keys, sql, resumed ? QVariantList{from->id, from->primaryId} : QVariantList{}, &failure))
            return StoreResult::failure(failure);
        RowReader reader(keys);
        while (reader.next()) {
            const int key = reader.toInt(0);
            if (from) {
                read = true;
                lastKey = key;
                lastId = reader.value(1);
            }
            if (skipped(key))
                continue;
            primaryId = key;
            pending = true;
            break;
        }
        if (!pending && reader.lastError().isValid())
            return StoreResult::failure(reader.lastError().text());
    }
    if (from && read && !lastId.isNull() && changes >= 0) {
        // every pending row before this one is skipped: the next search
        // starts here (a row without a number sorts before all: the search
        // after it starts from the beginning)
        from->set = true;
        from->id = lastId;
        from->primaryId = lastKey;
        from->changes = changes;
        from->schema = schema;
    } else if (from && (pending || changes < 0)) {
        from->reset();
    }
    if (!pending)
        return StoreResult::success();
    QSqlQuery q(peopleDb);
    q.setForwardOnly(true);
    if (!run(q, QStringLiteral("SELECT %1 FROM Persone WHERE PrimaryID = ?").arg(QLatin1String(RowColumns)),
             {primaryId}, &failure))
        return StoreResult::failure(failure);
    if (q.next()) {
        *record = fromRow(q, retiredRow(primaryId, &failure));
        *found = true;
    }
    return StoreResult::success();
}

StoreResult SyncStore::pendingCount(int *count)
{
    *count = 0;
    OpenGuard handle(peopleDb);
    if (!handle.ok)
        return StoreResult::failure(peopleDb.lastError().text());
    QString failure;
    if (!ensureTables(&failure))
        return StoreResult::failure(failure);
    QSqlQuery q(peopleDb);
    if (!run(q,
             QStringLiteral("SELECT (SELECT COUNT(*) FROM Persone WHERE Sincronizzato IS NOT 1)"
                            " + (SELECT COUNT(*) FROM (%1))")
                 .arg(QLatin1String(VacatedPending)),
             {}, &failure))
        return StoreResult::failure(failure);
    if (q.next())
        *count = q.value(0).toInt();
    return StoreResult::success();
}

StoreResult SyncStore::recordOf(int primaryId, PendingRecord *record, bool *found)
{
    *found = false;
    OpenGuard handle(peopleDb);
    QSqlQuery q(peopleDb);
    QString failure;
    if (!handle.ok
        || !run(q, QStringLiteral("SELECT %1 FROM Persone WHERE PrimaryID = ?").arg(QLatin1String(RowColumns)),
                {primaryId}, &failure))
        return StoreResult::failure(handle.ok ? failure : peopleDb.lastError().text());
    if (q.next()) {
        *record = fromRow(q, ensureTables(&failure) && retiredRow(primaryId, &failure));
        *found = true;
    }
    return StoreResult::success();
}

StoreResult SyncStore::anyRecord(PendingRecord *record, bool *found)
{
    *found = false;
    int primaryId = -1;
    {
        OpenGuard handle(peopleDb);
        QSqlQuery q(peopleDb);
        QString failure;
        if (!handle.ok
            || !run(q, QStringLiteral("SELECT PrimaryID FROM Persone ORDER BY Sincronizzato IS 1 DESC, id, PrimaryID"
                                      " LIMIT 1"),
                    {}, &failure))
            return StoreResult::failure(handle.ok ? failure : peopleDb.lastError().text());
        if (!q.next())
            return StoreResult::success();
        primaryId = q.value(0).toInt();
    }
    return recordOf(primaryId, record, found);
}

StoreResult SyncStore::acknowledge(const PendingRecord &sent, bool *marked)
{
    *marked = false;
    return transaction([&](QString *failure) {
        if (!ensureTables(failure))
            return false;
        if (sent.vacated) {
            // the slot is disabled: nothing is left to do for it
            int rows = 0;
            if (!exec(QStringLiteral("DELETE FROM SyncVacated WHERE id = ?"), {sent.id}, failure, &rows))
                return false;
            *marked = rows > 0;
            return true;
        }
        QSqlQuery q(peopleDb);
        if (!run(q, QStringLiteral("SELECT %1 FROM Persone WHERE PrimaryID = ?").arg(QLatin1String(RowColumns)),
                 {sent.primaryId}, failure))
            return false;
        if (!q.next())
            return true;  // gone meanwhile: nothing to mark
        const bool isRetired = retiredRow(sent.primaryId, failure);
        const PendingRecord now = fromRow(q, isRetired);
        q.finish();
        // changed since it was sent: it stays pending and goes again
        if (!now.sameRecord(sent))
            return true;
        if (isRetired) {
            // the device holds the old slot disabled: the member lives in its
            // new row only
            if (!exec(QStringLiteral("DELETE FROM Persone WHERE PrimaryID = ?"), {sent.primaryId}, failure)
                || !exec(QStringLiteral("DELETE FROM SyncRetired WHERE PrimaryID = ?"), {sent.primaryId}, failure))
                return false;
        } else if (!exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 1 WHERE PrimaryID = ?"), {sent.primaryId},
                         failure)) {
            return false;
        }
        *marked = true;
        return true;
    });
}

StoreResult SyncStore::stateValue(const QString &name, int *value)
{
    OpenGuard handle(peopleDb);
    if (!handle.ok)
        return StoreResult::failure(peopleDb.lastError().text());
    QString failure;
    if (!ensureTables(&failure))
        return StoreResult::failure(failure);
    QSqlQuery q(peopleDb);
    if (!run(q, QStringLiteral("SELECT value FROM SyncState WHERE name = ?"), {name}, &failure))
        return StoreResult::failure(failure);
    if (q.next())
        *value = q.value(0).toInt();
    return StoreResult::success();
}

StoreResult SyncStore::stage(int *stage)
{
    *stage = NoFullSend;
    return stateValue(QStringLiteral("fullSend"), stage);
}

StoreResult SyncStore::setStage(int stage)
{
    return transaction([&](QString *failure) {
        return ensureTables(failure)
            && exec(QStringLiteral("INSERT OR REPLACE INTO SyncState (name, value) VALUES ('fullSend', ?)"), {stage},
                    failure);
    });
}

StoreResult SyncStore::eraseTries(int *tries)
{
    *tries = 0;
    return stateValue(QStringLiteral("eraseTries"), tries);
}

StoreResult SyncStore::setEraseTries(int tries)
{
    return transaction([&](QString *failure) {
        return ensureTables(failure)
            && exec(QStringLiteral("INSERT OR REPLACE INTO SyncState (name, value) VALUES ('eraseTries', ?)"),
                    {tries}, failure);
    });
}

StoreResult SyncStore::applyDeviceChanges(const QList<DeviceChange> &changes)
{
    return transaction([&](QString *failure) {
        for (const DeviceChange &c : changes) {
            if (!exec(QStringLiteral("UPDATE Persone SET Attivo = ?, messaggio = ?, Sincronizzato = 0 WHERE id = ?"
                                     " AND Duplicato IS NOT 1"),
                      {c.active, c.message, c.id}, failure))
                return false;
        }
        return true;
    });
}

StoreResult SyncStore::beginFullSend(const QList<DeviceChange> &changes)
{
    return transaction([&](QString *failure) {
        if (!ensureTables(failure))
            return false;
        for (const DeviceChange &c : changes) {
            if (!exec(QStringLiteral("UPDATE Persone SET Attivo = ?, messaggio = ? WHERE id = ? AND Duplicato IS NOT 1"),
                      {c.active, c.message, c.id}, failure))
                return false;
        }
        return exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0 WHERE Sincronizzato IS NOT 0"), {}, failure)
            && exec(QStringLiteral("DELETE FROM SyncState WHERE name = 'eraseTries'"), {}, failure)
            && exec(QStringLiteral("INSERT OR REPLACE INTO SyncState (name, value) VALUES ('fullSend', ?)"),
                    {int(EraseDue)}, failure);
    });
}

StoreResult SyncStore::deviceErased(int *renumberedCount)
{
    *renumberedCount = -1;
    return transaction([&](QString *failure) {
        if (!ensureTables(failure))
            return false;
        // the device holds nobody now: the bin's rows, retired slots
        // included, are replaced by the empty device
        if (!exec(QStringLiteral("DELETE FROM Persone WHERE Duplicato = 1"), {}, failure)
            || !exec(QStringLiteral("DELETE FROM SyncRetired"), {}, failure)
            || !exec(QStringLiteral("DELETE FROM SyncVacated"), {}, failure)
            // every passage was downloaded before the erase (and the device
            // in update mode takes none): no number names a former member
            || !FormerNumbers::forgetAll(peopleDb, failure)
            || !exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0 WHERE Sincronizzato IS NOT 0"), {}, failure))
            return false;
        QList<int> ids;
        {
            QSqlQuery q(peopleDb);
            if (!run(q, QStringLiteral("SELECT id FROM Persone ORDER BY id, PrimaryID"), {}, failure))
                return false;
            while (q.next())
                ids << q.value(0).toInt();
        }
        bool gap = false;
        for (int i = 0; i < ids.size() && !gap; ++i)
            gap = ids.at(i) != i;
        if (gap) {
            // by PrimaryID, so that two rows that shared a number part
            QList<int> primaries;
            {
                QSqlQuery q(peopleDb);
                if (!run(q, QStringLiteral("SELECT PrimaryID FROM Persone ORDER BY id, PrimaryID"), {}, failure))
                    return false;
                while (q.next())
                    primaries << q.value(0).toInt();
            }
            for (int i = 0; i < primaries.size(); ++i) {
                if (!exec(QStringLiteral("UPDATE Persone SET id = ? WHERE PrimaryID = ?"), {i, primaries.at(i)},
                          failure))
                    return false;
            }
            *renumberedCount = primaries.size();
        }
        return exec(QStringLiteral("DELETE FROM SyncState WHERE name = 'eraseTries'"), {}, failure)
            && exec(QStringLiteral("INSERT OR REPLACE INTO SyncState (name, value) VALUES ('fullSend', ?)"),
                    {int(Sending)}, failure);
    });
}

StoreResult SyncStore::changeBadge(int oldPrimary, const QString &badge, int newId, int *newPrimary)
{
    return transaction([&](QString *failure) {
        if (!ensureTables(failure))
            return false;
        int rows = 0;
        if (!exec(QStringLiteral(
                      "INSERT INTO Persone (Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza, Telefono,"
                      " Codice_rfid, percorso_foto, id, Orario, Orario2, Orario3, Orario4, Attivo, Data_nascita,"
                      " messaggio, SuperUtente, Duplicato, Email, Sincronizzato, Corso, Data_scadenza2, Data_scadenza3)"
                      " SELECT Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza, Telefono, ?, percorso_foto,"
                      " ?, Orario, Orario2, Orario3, Orario4, Attivo, Data_nascita, messaggio, 0, 0, Email, 0, Corso,"
                      " Data_scadenza2, Data_scadenza3 FROM Persone WHERE PrimaryID = ? AND Duplicato IS NOT 1"
                      " AND SuperUtente IS NOT 1"),
                  {badge, newId, oldPrimary}, failure, &rows))
            return false;
        if (rows != 1) {
            *failure = QStringLiteral("Nessun utente registrato con PrimaryID %1").arg(oldPrimary);
            return false;
        }
        QSqlQuery last(peopleDb);
        if (!run(last, QStringLiteral("SELECT last_insert_rowid()"), {}, failure) || !last.next())
            return false;
        *newPrimary = last.value(0).toInt();
        last.finish();
        int oldNumber = -1;
        QString nome;
        QString cognome;
        QString oldBadge;
        {
            QSqlQuery number(peopleDb);
            if (!run(number, QStringLiteral("SELECT id, Nome, Cognome, Codice_rfid FROM Persone WHERE PrimaryID = ?"),
                     {oldPrimary}, failure))
                return false;
            if (number.next()) {
                oldBadge = number.value(3).toString().trimmed();
                if (!number.value(0).isNull()) {
                    oldNumber = number.value(0).toInt();
                    nome = number.value(1).toString();
                    cognome = number.value(2).toString();
                }
            }
        }
        // The device may hold passages under the old number, given once the
        // line allows (it takes the old slot's disabling and the new record
        // first): they stay the member's, charged to its subscription in the
        // new row. Numbers it held before follow it there.
        if (!FormerNumbers::follow(peopleDb, oldPrimary, *newPrimary, failure)
            || !FormerNumbers::moved(peopleDb, oldPrimary, oldBadge, *newPrimary, badge.trimmed(), failure)
            || (oldNumber >= 0 && !FormerNumbers::note(peopleDb, oldNumber, *newPrimary, nome, cognome, failure)))
            return false;
        return exec(QStringLiteral("UPDATE Abbonamenti SET PrimaryID = ? WHERE PrimaryID = ?"),
                    {*newPrimary, oldPrimary}, failure)
            && exec(QStringLiteral("UPDATE Persone SET Duplicato = 1, Attivo = 0, Sincronizzato = 0"
                                   " WHERE PrimaryID = ?"),
                    {oldPrimary}, failure)
            && exec(QStringLiteral("INSERT OR REPLACE INTO SyncRetired (PrimaryID) VALUES (?)"), {oldPrimary},
                    failure);
    });
}

bool SyncStore::isRetired(int primaryId)
{
    OpenGuard handle(peopleDb);
    QString failure;
    if (!handle.ok || !ensureTables(&failure))
        return false;
    QSqlQuery q(peopleDb);
    return run(q, QStringLiteral("SELECT COUNT(*) FROM SyncRetired WHERE PrimaryID = ?"), {primaryId}, &failure)
        && q.next() && q.value(0).toInt() > 0;
}

StoreResult SyncStore::badgeHeldByActive(qlonglong badge, int exceptPrimary, bool *held)
{
    *held = false;
    OpenGuard handle(peopleDb);
    QSqlQuery q(peopleDb);
    q.setForwardOnly(true);
    QString failure;
    if (!handle.ok
        || !run(q, QStringLiteral("SELECT Codice_rfid FROM Persone WHERE Duplicato IS NOT 1 AND PrimaryID <> ?"),
                {exceptPrimary}, &failure))
        return StoreResult::failure(handle.ok ? failure : peopleDb.lastError().text());
    while (q.next() && !*held) {
        bool isNumber = false;
        const qlonglong code = q.value(0).toString().trimmed().toLongLong(&isNumber, 10);
        *held = isNumber && code == badge;
    }
    return StoreResult::success();
}

StoreResult SyncStore::markPendingAgain(const QList<PendingRecord> &records)
{
    return transaction([&](QString *failure) {
        if (!ensureTables(failure))
            return false;
        for (const PendingRecord &r : records) {
            int rows = 0;
            if (!r.vacated
                && !exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0 WHERE PrimaryID = ?"), {r.primaryId},
                         failure, &rows))
                return false;
            if ((r.vacated || (r.retired && rows == 0)) && r.id >= 0
                && !exec(QStringLiteral("INSERT OR IGNORE INTO SyncVacated (id) VALUES (?)"), {r.id}, failure))
                return false;
        }
        return true;
    });
}

StoreResult SyncStore::bandsInUseChanging(const bool before[4], const bool after[4], QList<int> *marked)
{
    marked->clear();
    // A change no record can show (band 1 counts in use or not) reads nothing.
    const bool all[4] = {true, true, true, true};
    if (ActivityByte::forMemberForm(true, all, before, false) == ActivityByte::forMemberForm(true, all, after, false))
        return StoreResult::success();
    return transaction([&](QString *failure) {
        if (!ensureTables(failure))
            return false;
        QList<int> changing;
        {
            QSqlQuery q(peopleDb);
            q.setForwardOnly(true);
            if (!run(q, QStringLiteral("SELECT %1 FROM Persone").arg(QLatin1String(RowColumns)), {}, failure))
                return false;
            // (a retired slot is pending until the device disabled it:
            // read as a member, it is at most marked pending again)
            while (q.next()) {
                if (!fromRow(q, false, before).sameRecord(fromRow(q, false, after)))
                    changing << q.value(0).toInt();
            }
        }
        for (int primaryId : changing) {
            if (!exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0 WHERE PrimaryID = ?"), {primaryId},
                      failure))
                return false;
        }
        *marked = changing;
        return true;
    });
}

StoreResult SyncStore::setServiceEraseSent(bool sent)
{
    return transaction([&](QString *failure) {
        if (!ensureTables(failure))
            return false;
        if (sent)
            return exec(QStringLiteral("INSERT OR REPLACE INTO SyncState (name, value) VALUES ('serviceErase', 1)"),
                        {}, failure);
        return exec(QStringLiteral("DELETE FROM SyncState WHERE name = 'serviceErase'"), {}, failure);
    });
}

StoreResult SyncStore::serviceEraseSent(bool *sent)
{
    int value = 0;
    const StoreResult read = stateValue(QStringLiteral("serviceErase"), &value);
    *sent = value != 0;
    return read;
}

StoreResult SyncStore::deviceEmptied()
{
    return transaction([&](QString *failure) {
        return ensureTables(failure)
            && exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0 WHERE Sincronizzato IS NOT 0"), {}, failure)
            && exec(QStringLiteral("DELETE FROM SyncVacated"), {}, failure)
            && exec(QStringLiteral("DELETE FROM SyncState WHERE name = 'serviceErase'"), {}, failure);
    });
}

StoreResult SyncStore::deviceMayBeEmptied()
{
    return transaction([&](QString *failure) {
        return ensureTables(failure)
            && exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0 WHERE Sincronizzato IS NOT 0"), {}, failure)
            && exec(QStringLiteral("DELETE FROM SyncState WHERE name = 'serviceErase'"), {}, failure);
    });
}

namespace {

// What the register in use tells about the device: the numbers it holds
// (rows and slots still to disable) and its full send stage. A register that
// cannot be read (the reason for a restore, often) tells nothing.
// SQLite's codes for a file another connection holds.
bool heldByAnother(const QSqlError &e)
{
    return e.nativeErrorCode() == QLatin1String("5") || e.nativeErrorCode() == QLatin1String("6");
}

bool readLiveRegister(const QString &livePath, QSet<int> *ids, int *stage, bool *unread, RestoredNumbers *numbers,
                      QString *failure)
{
    bool ok = true;
    // known only once its member numbers were read to the end
    *unread = true;
    const QString name = QStringLiteral("kelo-restore-live");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(livePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!QFileInfo::exists(livePath)) {
            qCWarning(lcStore) << "register replaced by a restore is missing:" << livePath;
        } else if (!db.open()) {
            qCWarning(lcStore) << "register replaced by a restore not opened:" << db.lastError().text();
        } else {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral("SELECT id FROM Persone WHERE id IS NOT NULL"))) {
                while (q.next())
                    ids->insert(q.value(0).toInt());
                // a damaged page stops the rows short with an error
                *unread = q.lastError().isValid();
                if (*unread)
                    qCWarning(lcStore) << "register replaced by a restore read in part:" << q.lastError().text();
            } else if (heldByAnother(q.lastError())) {
                // another program holds it: what the device holds is not known
                *failure = q.lastError().text();
                ok = false;
            } else {
                qCWarning(lcStore) << "register replaced by a restore not read:" << q.lastError().text();
            }
            if (q.exec(QStringLiteral("SELECT id FROM SyncVacated"))) {
                while (q.next())
                    ids->insert(q.value(0).toInt());
            }
            if (q.exec(QStringLiteral("SELECT value FROM SyncState WHERE name = 'fullSend'")) && q.next())
                *stage = q.value(0).toInt();
            QString notRead;
            if (ok && !numbers->readLive(db, &notRead))
                qCWarning(lcStore) << "member numbers of the register replaced not read:" << notRead;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

StoreResult SyncStore::prepareRestoredCopy(const QString &copyPath, const QString &livePath, bool *liveUnread)
{
    QSet<int> liveIds;
    int liveStage = NoFullSend;
    QString held;
    bool unread = false;
    RestoredNumbers numbers;
    if (!readLiveRegister(livePath, &liveIds, &liveStage, &unread, &numbers, &held))
        return StoreResult::failure(held);
    if (liveUnread)
        *liveUnread = unread;
    // A full send under way when the register is replaced starts again from
    // the erase on the restored members: the device may hold members of the
    // replaced register written since its erase. A device left in update mode
    // leaves it.
    int stage = NoFullSend;
    if (liveStage == EraseDue || liveStage == Sending)
        stage = EraseDue;
    else if (liveStage == LeaveUpdateModeDue)
        stage = LeaveUpdateModeDue;

    const int settingsMaxId =
        QSettings(SettingsFile::path(), QSettings::IniFormat).value(QStringLiteral("Monitor/maxid"), "0").toInt();

    const QString name = QStringLiteral("kelo-restore-copy");
    StoreResult result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(copyPath);
        auto body = [&](QString *failure) {
            QSqlQuery q(db);
            auto step = [&](const QString &sql, const QVariantList &values = {}) {
                return run(q, sql, values, failure);
            };
            // a people database has its member table; a backup from before
            // the mark has no mark to clear
            if (!step(QStringLiteral("PRAGMA table_info(Persone)")))
                return false;
            bool hasTable = false;
            bool hasMark = false;
            while (q.next()) {
                hasTable = true;
                hasMark = hasMark || q.value(1).toString().compare(QLatin1String("Sincronizzato"), Qt::CaseInsensitive) == 0;
            }
            if (!hasTable) {
                *failure = QStringLiteral("il file non contiene un database utenti");
                return false;
            }
            if (hasMark && !step(QStringLiteral("UPDATE Persone SET Sincronizzato = 0")))
                return false;
            if (!step(QStringLiteral("CREATE TABLE IF NOT EXISTS SyncState (name TEXT PRIMARY KEY, value INTEGER)"))
                || !step(QStringLiteral("CREATE TABLE IF NOT EXISTS SyncVacated (id INTEGER PRIMARY KEY)"))
                || !step(QStringLiteral("DELETE FROM SyncState WHERE name IN ('fullSend', 'serviceErase')"))
                || !step(QStringLiteral("DELETE FROM SyncVacated")))
                return false;
            if (stage != NoFullSend
                && !step(QStringLiteral("INSERT INTO SyncState (name, value) VALUES ('fullSend', ?)"), {stage}))
                return false;
            // the device's numbers keep naming its members for the passages it
            // holds; the slots to disable are worked out on the numbers after
            if (!numbers.apply(db, settingsMaxId, failure))
                return false;
            QSet<int> copyIds;
            if (!step(QStringLiteral("SELECT id FROM Persone WHERE id IS NOT NULL")))
                return false;
            while (q.next())
                copyIds.insert(q.value(0).toInt());
            for (int id : liveIds) {
                if (!copyIds.contains(id)
                    && !step(QStringLiteral("INSERT OR IGNORE INTO SyncVacated (id) VALUES (?)"), {id}))
                    return false;
            }
            return true;
        };
        if (!db.open()) {
            result = StoreResult::failure(db.lastError().text());
        } else if (!db.transaction()) {
            result = StoreResult::failure(db.lastError().text());
        } else {
            QString failure;
            bool ok = body(&failure);
            if (ok && !db.commit()) {
                failure = db.lastError().text();
                ok = false;
            }
            if (!ok)
                db.rollback();
            result = ok ? StoreResult::success() : StoreResult::failure(failure);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}
