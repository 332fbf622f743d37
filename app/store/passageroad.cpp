#include "store/passageroad.h"
#include "store/dbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "store/openguard.h"
#include "store/storekillpoint.h"
#include "store/storesql.h"

#include "base/appclock.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

using namespace StoreSql;

namespace {

// Name of the events database while it is attached to the people connection
// for the store of one passage.
const char *const PassageSchema = "kelo_passaggi";

QString manualOutcome()
{
    return QString::fromLatin1(DbUpdate::ManualEntryOutcome);
}

QString attachedTable(const char *table)
{
    return QLatin1String(PassageSchema) + QLatin1Char('.') + QLatin1String(table);
}

void rollback()
{
    QSqlQuery q(peopleDb);
    if (!q.exec(QStringLiteral("ROLLBACK")))
        qCWarning(lcStore) << "people database: rollback failed:" << q.lastError().text();
}

// Ends a transaction that changed only the passages held back; false
// (rolled back) when the commit fails.
bool commitHeld(const char *statement, QString *failure)
{
    StoreKillPoint::reached(statement);
    if (execOn(peopleDb, QStringLiteral("COMMIT"), {}, failure))
        return true;
    rollback();
    return false;
}

// Takes the events database off the people connection again; a failure
// (a statement still open on it) is logged, and the next store retries.
void detachEvents()
{
    QSqlQuery q(peopleDb);
    if (!q.exec(QStringLiteral("DETACH DATABASE ") + QLatin1String(PassageSchema)))
        qCDebug(lcStore) << "events database not detached:" << q.lastError().text();
}

} // namespace

PassageRoad::PassageRoad(DbUpdate &db)
    : db(db)
{
}

QString PassageRoad::attachedEvents()
{
    return attachedTable("Eventi");
}

bool PassageRoad::takeDevicePassage(const QString &record, QString *failure)
{
    const DbUpdate::DevicePassage p = DbUpdate::readDevicePassage(record);
    if (!record.contains(QChar(0x17)) || p.code.isEmpty())
        qCWarning(lcStore) << "device event without member number:" << record;

    givenText = record;
    bool ok = heldBackReady(failure);
    // Passages held back come before this one: stored first, or this one
    // waits in the device.
    if (ok && !heldBack.isEmpty()
        && (heldWhileClockStood() || !heldBackGoesOn(DbUpdate::passageTimeText(p.when), p.code, p.outcome)))
        ok = storeHeldBackPassages(failure);
    if (ok) {
        db.esito = p.outcome;
        bool copy = false;
        ok = store(p.code, p.when, failure, true, &copy);
    }
    return ok;
}

bool PassageRoad::deviceEventStored(const QString &record)
{
    if (!QFileInfo::exists(eventsDb.databaseName()))
        return false;
    const DbUpdate::DevicePassage p = DbUpdate::readDevicePassage(record);
    OpenGuard guard(eventsDb);
    if (!guard.ok)
        return false;
    QSqlQuery query(eventsDb);
    if (!execBound(query, DbUpdate::storedCopySql(QStringLiteral("Eventi")),
                   {DbUpdate::passageTimeText(p.when), textValue(p.code), textValue(p.outcome)})) {
        qCWarning(lcStore) << "stored passage not looked up:" << query.lastError().text();
        return false;
    }
    return query.next();
}

bool PassageRoad::heldBackGoesOn(const QString &time, const QString &code, const QString &outcome)
{
    if (!QFileInfo::exists(eventsDb.databaseName()))
        return true;   // nothing can be told (nor stored) now
    OpenGuard guard(eventsDb);
    if (!guard.ok)
        return true;
    // After a restart the replay's place, kept with the held passages,
    // tells it.
    QVector<ReplayPlace::Alike> alike;
    QString failure;
    if (!ReplayPlace::readAlike(eventsDb, QStringLiteral("Eventi"), time, textValue(code), textValue(outcome),
                                manualOutcome(), &alike, &failure)) {
        qCWarning(lcStore) << "replay not followed:" << failure;
        return true;
    }
    if (PassageDecision::replayGoesOn(alike, false, replayPlace))
        return true;
    QSqlQuery older(eventsDb);
    if (!execBound(older, QStringLiteral("SELECT 1 FROM Eventi WHERE Data_ora = ? AND id = ? AND esito = ?"
                                         " AND Data_ora <> (SELECT Data_ora FROM Eventi WHERE IFNULL(esito, '') <> ?"
                                         " ORDER BY progressivo DESC LIMIT 1) LIMIT 1"),
                   {time, textValue(code), textValue(outcome), manualOutcome()})) {
        qCWarning(lcStore) << "replay not followed:" << older.lastError().text();
        return true;
    }
    return PassageDecision::replayGoesOn(alike, older.next(), replayPlace);
}

bool PassageRoad::deviceEmptied(QString *failure)
{
    // A replay gives every passage up to the last one stored: a device with
    // nothing more to give was not replaying.
    return heldBackReady(failure) && (heldBack.isEmpty() || storeHeldBackPassages(failure));
}

bool PassageRoad::heldWhileClockStood() const
{
    return !heldBack.isEmpty() && clockStoodAt.contains(DbUpdate::passageTimeText(heldBack.last().when));
}

bool PassageRoad::readingTells(const QString &second) const
{
    // The stored text orders as the time does; a dead clock's empty second
    // comes before any setting.
    return clockSetTo.isEmpty() || second >= clockSetTo;
}

bool PassageRoad::deviceClockRead(const QDateTime &deviceNow, QString *failure)
{
    // a clock that reads zero reads as the second its passages bear
    const QString now = DbUpdate::passageTimeText(deviceNow);
    const qint64 at = AppClock::monotonicMs();
    // Two readings at least a poll apart that show one second: a running
    // clock has gone past it by then, whatever second it is.
    const bool readTwice = readSinceSetting && lastReading == now && at - lastReadingAt >= ReadingsApartMs;
    lastReading = now;
    lastReadingAt = at;
    readSinceSetting = true;
    if (!heldBackReady(failure))
        return false;
    clockWanted = false;
    // The clock is read a poll after the passage came, at the least: a
    // clock that runs has gone past the second it stamped by then, and a
    // replay's passages bear seconds long gone. Reading that second still
    // is a clock standing still, and the held passages are its own; but
    // not once the clock has been set since they were stamped.
    const QString heldSecond = heldBack.isEmpty() ? QString() : DbUpdate::passageTimeText(heldBack.last().when);
    const bool heldStood = !heldBack.isEmpty() && heldSecond == now && (readTwice || readingTells(heldSecond));
    if (readTwice || heldStood) {
        if (!clockStoodAt.contains(now)) {
            qCWarning(lcStore) << "the device clock reads the same second again, it stands still:" << now
                               << (heldStood ? "- the passages held back are stored as its own" : "");
            clockStoodAt.append(now);
        }
        return !heldStood || storeHeldBackPassages(failure);
    }
    // It runs: the seconds it was found standing at that this reading
    // tells about are over (it was set, or runs again). Those found before
    // a setting still stand for passages stamped before it.
    for (int i = clockStoodAt.size() - 1; i >= 0; --i) {
        if (clockStoodAt.at(i) != now && readingTells(clockStoodAt.at(i))) {
            qCInfo(lcStore) << "the device clock runs again:" << now << "- it stood at" << clockStoodAt.at(i);
            clockStoodAt.removeAt(i);
        }
    }
    return true;
}

void PassageRoad::deviceClockSet(const QDateTime &setTo)
{
    clockSetTo = DbUpdate::passageTimeText(setTo);
    readSinceSetting = false;
    lastReading.clear();
    qCInfo(lcStore) << "the device clock is set to" << clockSetTo
                    << "- readings from now on tell nothing of passages stamped before";
}

bool PassageRoad::takeDeviceClockRequest()
{
    // asked again at every poll until a reading comes
    QString failure;
    heldBackReady(&failure);
    return clockWanted && !heldBack.isEmpty();
}

bool PassageRoad::heldNow(QStringList *texts, QString *place)
{
    QString failure;
    const bool read = heldBackReady(&failure);
    if (!read)
        qCWarning(lcStore) << "passages held back not read from the live file, the copy in memory counts:" << failure;
    texts->clear();
    for (const HeldPassage &h : qAsConst(heldBack))
        texts->append(h.text);
    *place = heldBack.isEmpty() ? QString() : replayPlace.text();
    return read;
}

int PassageRoad::heldBackCount()
{
    QString failure;
    return heldBackReady(&failure) ? heldBack.size() : 0;
}

// Reads the passages held back from the events database when the copy in
// memory was read before the last upgrade of the file (or never).
bool PassageRoad::heldBackReady(QString *failure)
{
    if (heldBackRead == DbUpdate::eventsUpgradeCount())
        return true;
    if (!QFileInfo::exists(eventsDb.databaseName())) {
        *failure = QStringLiteral("File %1 non trovato").arg(eventsDb.databaseName());
        return false;
    }
    OpenGuard guard(eventsDb);
    if (!guard.ok) {
        *failure = eventsDb.lastError().text();
        return false;
    }
    QSqlQuery query(eventsDb);
    if (!query.exec(QStringLiteral("SELECT ordine, testo, replica, repliche FROM %1 ORDER BY ordine")
                        .arg(QLatin1String(DbUpdate::HeldTable)))) {
        *failure = query.lastError().text();
        qCWarning(lcStore) << "passages held back not read:" << *failure;
        return false;
    }
    QList<HeldPassage> held;
    ReplayPlace replay;
    while (query.next()) {
        const DbUpdate::DevicePassage p = DbUpdate::readDevicePassage(query.value(1).toString());
        held.append({query.value(0).toLongLong(), p.when, p.code, p.outcome, query.value(1).toString()});
        replay = ReplayPlace::fromStored(query.value(3), query.value(2));
    }
    if (!held.isEmpty())
        qCInfo(lcStore) << "passages held back as the start of a replay, taken up again:" << held.size();
    // the replay's place in another file (or one made again) means nothing
    replayPlace = replay;
    heldBack = held;
    heldBackRead = DbUpdate::eventsUpgradeCount();
    // held passages taken up (a start, a file restored) wait for a reading
    // of the device's clock
    clockWanted = !held.isEmpty();
    return true;
}

// Stores the passages held back as the device's own, in their order, each
// leaving the held ones in the transaction of its row. One that fails stays
// held with those after it.
bool PassageRoad::storeHeldBackPassages(QString *failure)
{
    const QString outcome = db.esito;
    bool ok = true;
    while (ok && !heldBack.isEmpty()) {
        const HeldPassage h = heldBack.first();
        db.esito = h.outcome;
        storingHeld = &h;
        ok = store(h.code, h.when, failure, true, nullptr);
        storingHeld = nullptr;
        if (ok)
            heldBack.removeFirst();
        else
            qCWarning(lcStore) << "passage held back not stored, it stays held:" << h.code
                               << DbUpdate::passageTimeText(h.when) << h.outcome << *failure;
    }
    db.esito = outcome;
    if (ok)
        replayPlace.clear();
    return ok;
}

bool PassageRoad::store(const QString &code, const QDateTime &when, QString *failureText, bool fromDevice,
                        bool *copy)
{
    QString ignored;
    QString &failure = failureText ? *failureText : ignored;
    failure.clear();
    db.activityToSend.clear();
    db.charged = false;
    stuckClockAt = QString();
    bool stored = false;
    bool wasCopy = false;
    {
        // The people database stays open for the lookups, the accounting and
        // the insert; the events database is attached to it. A missing events
        // file is not made here (attaching would leave an empty file that
        // passes for the database): start-up lays it down again.
        OpenGuard people(peopleDb);
        storeWriteBusy = false;
        storeJournalSwitched = false;
        if (!QFileInfo::exists(eventsDb.databaseName()))
            failure = QStringLiteral("File %1 non trovato").arg(eventsDb.databaseName());
        else if (!people.ok)
            failure = peopleDb.lastError().text();
        else
            stored = transaction(code, when, &failure, fromDevice, &wasCopy, false);
        if (!stored && (storeWriteBusy || storeJournalSwitched)) {
            // The deferred transaction read a file and then found its write
            // lock held by another connection, which SQLite reports at once.
            // Once more with both write locks taken at the start, where the
            // connection's busy timeout waits for them: a lock held for a
            // moment fails the passage no more than it ever did, and one
            // held past the timeout fails it after the same wait as ever.
            // A file found in WAL is set back by the check at the start of
            // the second run, which now sees it.
            qCInfo(lcStore) << "passage store: once more, waiting for the write locks:" << failure;
            db.activityToSend.clear();
            db.charged = false;
            stuckClockAt = QString();
            failure.clear();
            stored = transaction(code, when, &failure, fromDevice, &wasCopy, true);
        }
    }
    if (copy)
        *copy = wasCopy;
    if (!stored) {
        if (failure.isEmpty())
            failure = QStringLiteral("errore sconosciuto del database");
        qCWarning(lcStore) << "event not stored:" << code << when << db.esito << failure;
    } else if (!wasCopy) {
        // The device hears of a changed member only once the charge and the
        // row are both committed.
        const auto changes = db.activityToSend;
        for (const auto &c : changes)
            emit db.UpdateActivityOnKelo(c.code, c.activity, c.message);
        if (db.charged)
            emit db.UpdateViewOnpeople();
        if (!stuckClockAt.isEmpty())
            emit db.deviceClockStuck(stuckClockAt);
    }
    db.activityToSend.clear();
    db.noteProgressivo();
    return stored;
}

bool PassageRoad::readStored(const QString &time, const QString &code, PassageDecision::Reading *stored,
                             QString *failure)
{
    // Every stored row this passage may be a copy of, with the row before
    // each; none for a new passage.
    StoreKillPoint::reached("stored copy");
    stored->clockStuck = clockStoodAt.contains(time);
    const QString table = attachedTable("Eventi");
    if (!ReplayPlace::readAlike(peopleDb, table, time, textValue(code), textValue(db.esito), manualOutcome(),
                                &stored->alike, failure))
        return false;
    if (stored->alike.isEmpty())
        return true;
    // The last passage of the device stored (manual entries are the
    // operator's): equal to this one, or only of the same time.
    StoreKillPoint::reached("last device passage");
    QSqlQuery last(peopleDb);
    if (!execBound(last, QStringLiteral("SELECT Data_ora = ? AND id = ? AND esito = ?, Data_ora = ?, progressivo"
                                        " FROM %1 WHERE IFNULL(esito, '') <> ? ORDER BY progressivo DESC LIMIT 1")
                             .arg(table),
                   {time, textValue(code), textValue(db.esito), time, manualOutcome()})) {
        *failure = last.lastError().text();
        return false;
    }
    // Without a device row the match is an entry by hand with the device's
    // outcome text: no passage of a stuck clock either.
    if (last.next()) {
        stored->equalsLast = last.value(0).toInt() != 0;
        stored->sameTime = last.value(1).toInt() != 0;
        stored->lastRow = last.value(2).toInt();
    }
    return true;
}

bool PassageRoad::settle(const PassageDecision &d, const QString &code, const QDateTime &when, QString *failure)
{
    const QString time = DbUpdate::passageTimeText(when);
    const QString heldTable = attachedTable(DbUpdate::HeldTable);
    switch (d.kind) {
    case PassageDecision::Store:
        return false;
    case PassageDecision::GivenAgain:
        qCInfo(lcStore) << "passage given again, confirmed without a row or a charge:" << code << time << db.esito;
        rollback();
        return true;
    case PassageDecision::Hold: {
        // Held back, and confirmed as a copy only once committed to the
        // events file with the replay's place (read back from the newest
        // held row), so a kill or a restart before it is settled loses
        // nothing.
        StoreKillPoint::reached("hold");
        QSqlQuery hold(peopleDb);
        if (!execBound(hold, QStringLiteral("INSERT INTO %1 (testo, replica, repliche) VALUES (?, ?, ?)").arg(heldTable),
                       {textValue(givenText), d.place.newest(), d.place.text()})) {
            *failure = hold.lastError().text();
            storeWriteBusy = busy(hold);
            qCWarning(lcStore) << "passage not held back:" << *failure;
            rollback();
            return false;
        }
        const qint64 key = hold.lastInsertId().toLongLong();
        hold.finish();
        if (!commitHeld("commit of the hold", failure))
            return false;
        heldBack.append({key, when, code, db.esito, givenText});
        replayPlace = d.place;
        clockWanted = true;
        qCInfo(lcStore) << "passage alike one of the last second stored: confirmed, held back until the device"
                           " shows a replay or passages of its own:" << code << time << db.esito;
        return true;
    }
    case PassageDecision::CopiesSettled:
    case PassageDecision::Copy:
        break;
    }
    qCInfo(lcStore) << "passage stored before, confirmed again without a row or a charge:" << code << time << db.esito;
    if (heldBack.isEmpty()) {
        rollback();
    } else if (d.kind == PassageDecision::CopiesSettled) {
        // A replay that has come to the last passage stored: the passages
        // held back on its way were copies, and leave the file before this
        // one is confirmed.
        StoreKillPoint::reached("held copies dropped");
        if (!execStoreWrite(peopleDb, QStringLiteral("DELETE FROM ") + heldTable, {}, failure)) {
            rollback();
            return false;
        }
        if (!commitHeld("commit of the held passages", failure))
            return false;
        qCInfo(lcStore) << "replay reached the last passage stored:" << heldBack.size()
                        << "passage(s) held back were copies";
        heldBack.clear();
    } else if (d.place != replayPlace) {
        // The replay's place is kept with the passages held: after a restart
        // it still tells a replay going on.
        StoreKillPoint::reached("replay followed while held");
        if (!execStoreWrite(peopleDb, QStringLiteral("UPDATE %1 SET replica = ?, repliche = ?").arg(heldTable),
                            {d.place.newest(), d.place.text()}, failure)) {
            rollback();
            return false;
        }
        if (!commitHeld("commit of the held passages", failure))
            return false;
    } else {
        rollback();
    }
    replayPlace = d.place;
    return true;
}

bool PassageRoad::lookUpMember(const QString &code, QString *failure)
{
    StoreKillPoint::reached("member lookup");
    // (a number the register gave up may still name its former member)
    db.lookupPassageMember(code, peopleDb);
    if (!db.lookupError.isEmpty()) {
        *failure = db.lookupError;
        return false;
    }
    return true;
}

// The body of store, with the people database open. The charge and the row
// are one: the events database is attached to the people connection for the
// passage, and the charge and the row go in with one commit. SQLite commits
// the databases of one connection together, or none of them, only while
// both files keep a rollback journal: so the journal mode of both is
// checked (and set back from WAL) before each passage, and nothing is
// recorded while it cannot be. A kill at any statement leaves both or
// neither. A lookup that fails is a failure to store, never an unknown
// member.
//
// A passage from the device that is in Eventi already (same device
// date-time, member number and outcome) is a copy: the device lost our
// confirmation, its read pointer went back, or the line replayed it. It is
// confirmed and neither stored nor charged again, however far back it lies
// and whatever ran in between (restarts included). Only a device clock that
// stands still stamps genuine passages alike: a passage with the time of the
// last one stored from the device, and not equal to that one, is then stored
// as before, and the operator is told that the clock seems stuck.
bool PassageRoad::transaction(const QString &code, const QDateTime &when, QString *failure, bool fromDevice,
                              bool *copy, bool immediate)
{
    storeWriteBusy = false;
    storeJournalSwitched = false;
    const QString dataOra = DbUpdate::passageTimeText(when);
    const QString attach = QStringLiteral("ATTACH DATABASE ? AS ") + QLatin1String(PassageSchema);
    StoreKillPoint::reached("attach");
    if (!execOn(peopleDb, attach, {eventsDb.databaseName()}, failure)) {
        // Left attached by a step that could not detach it: once more.
        detachEvents();
        if (!execOn(peopleDb, attach, {eventsDb.databaseName()}, failure))
            return false;
    }
    struct Detach
    {
        ~Detach() { detachEvents(); }
    } detach;

    StoreKillPoint::reached("journal mode of the people database");
    if (!rollbackJournal(peopleDb, QStringLiteral("main"), failure))
        return false;
    StoreKillPoint::reached("journal mode of the events database");
    if (!rollbackJournal(peopleDb, QLatin1String(PassageSchema), failure))
        return false;

    // A deferred transaction: every read below takes its file's shared lock
    // and keeps it to the commit, so no other writer changes what was read,
    // and only a file the passage writes is locked for writing. A passage
    // that charges nothing then commits the events database alone, without
    // the journal over both files a write lock on both would cost. A lock
    // that cannot be had fails the passage as before: the device offers it
    // again. A write lock refused at once (another connection holds it) has
    // the passage run again immediate, waiting for both (store).
    StoreKillPoint::reached("begin");
    if (!execOn(peopleDb, immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), {}, failure))
        return false;
    const QString table = attachedTable("Eventi");
    const QString heldTable = attachedTable(DbUpdate::HeldTable);

    if (fromDevice && !storingHeld) {
        PassageDecision::Reading stored;
        if (!readStored(dataOra, code, &stored, failure)) {
            rollback();
            return false;
        }
        const PassageDecision d = PassageDecision::of(stored, replayPlace, !heldBack.isEmpty());
        if (d.kind != PassageDecision::Store) {
            if (!settle(d, code, when, failure))
                return false;
            *copy = true;
            return true;
        }
        if (stored.clockStuck && !stored.alike.isEmpty()) {
            qCWarning(lcStore) << "passage alike a stored one, the device clock standing still at its second:"
                                  " stored as a passage of its own:" << code << dataOra << db.esito;
            stuckClockAt = dataOra;
        }
    }
    if (fromDevice && storingHeld) {
        qCWarning(lcStore) << "passage alike a stored one with the time of the last passage, and no replay: the"
                              " device clock seems stuck, stored as a passage of its own:" << code << dataOra << db.esito;
        stuckClockAt = dataOra;
    }

    if (!lookUpMember(code, failure)) {
        rollback();
        return false;
    }
    // Only a member that exists is charged; an unknown number, a badge the
    // device does not know (-1) or an opening (-2) is just recorded.
    if (db.memberFound() && !db.applyTokens(code, when, failure)) {
        rollback();
        return false;
    }
    const Subscription &member = db.currentMember;
    const bool showTokens = db.memberFound() && member.Tipo == Subscription::ByEntries && member.Tokens >= 0
                            && code != QLatin1String("-1");
    const QString tokensText = showTokens ? QString::number(member.Tokens) : QStringLiteral("-");

    // MAX + 1 keeps the sequence unique after deletions; on a table never
    // deleted from it equals the row count.
    int next = 0;
    {
        StoreKillPoint::reached("sequence number");
        QSqlQuery max(peopleDb);
        if (!max.exec(QStringLiteral("SELECT MAX(progressivo) FROM ") + table) || !max.next()) {
            *failure = max.lastError().text();
            rollback();
            return false;
        }
        if (!max.value(0).isNull())
            next = max.value(0).toInt() + 1;
    }
    db.progressivo = next;

    {
        StoreKillPoint::reached("insert");
        if (!execStoreWrite(peopleDb, QStringLiteral(
                "INSERT INTO %1 (id, Data_ora, rfid, esito, Nome, Cognome, progressivo,"
                " Data_nascita, Corso, Tokens, PrimaryID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(table),
                {textValue(code), dataOra, member.Codice_rfid, textValue(db.esito),
                 textValue(member.Nome), textValue(member.Cognome), db.progressivo,
                 dateText(member.Data_nascita), textValue(member.Corso), tokensText,
                 member.PrimaryID}, failure)) {
            rollback();
            return false;
        }
    }
    if (storingHeld) {
        // The held passage becomes this row: both or neither.
        StoreKillPoint::reached("held passage taken");
        QSqlQuery take(peopleDb);
        if (!execBound(take, QStringLiteral("DELETE FROM %1 WHERE ordine = ?").arg(heldTable), {storingHeld->key})
            || take.numRowsAffected() != 1) {
            *failure = take.lastError().isValid() ? take.lastError().text()
                                                  : QStringLiteral("passaggio trattenuto non più nel database");
            storeWriteBusy = busy(take);
            qCWarning(lcStore) << "held passage not taken:" << *failure;
            // a copy read from another file: read the table again
            if (!take.lastError().isValid())
                heldBackRead = -1;
            rollback();
            return false;
        }
    }

    // A charge commits two files together only while both keep a rollback
    // journal. The check before the transaction asks the connection, which
    // knows the register's journal as of its last read of it: open between
    // passages, it misses another program's switch to WAL since, and the
    // transaction's first read then took the file in WAL. Now both files
    // are locked and their journal cannot change: it is read once more.
    if (db.charged) {
        StoreKillPoint::reached("journal modes of the charge");
        for (const QString &schema : {QStringLiteral("main"), QString::fromLatin1(PassageSchema)}) {
            QString name;
            if (!journalMode(peopleDb, schema, &name, failure)) {
                rollback();
                db.charged = false;
                return false;
            }
            if (!isRollbackJournal(name)) {
                *failure = QStringLiteral("il database %1 è passato al giornale \"%2\" durante la registrazione"
                                          " del passaggio")
                               .arg(schema == QLatin1String("main") ? QFileInfo(peopleDb.databaseName()).fileName()
                                                                     : QFileInfo(eventsDb.databaseName()).fileName(),
                                    name);
                qCWarning(lcStore) << "charge not committed:" << *failure;
                rollback();
                db.charged = false;
                storeJournalSwitched = true;
                return false;
            }
        }
    }

    StoreKillPoint::reached("commit");
    if (!execOn(peopleDb, QStringLiteral("COMMIT"), {}, failure)) {
        // Neither the charge nor the row went in: the device's next try
        // records and charges the passage once.
        rollback();
        db.charged = false;
        return false;
    }
    StoreKillPoint::reached("detach");
    if (fromDevice) {
        replayPlace.clear();
        // a clock that stands still stamps no other second: it was set, or
        // runs again
        for (int i = clockStoodAt.size() - 1; i >= 0; --i) {
            if (clockStoodAt.at(i) != dataOra) {
                qCInfo(lcStore) << "a passage of another second: the device clock no longer stands at"
                                << clockStoodAt.at(i);
                clockStoodAt.removeAt(i);
            }
        }
    }
    return true;
}
