#include "store/eventsrestore.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/replayplace.h"
#include "store/storesql.h"

#include "base/checkedcopy.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

using namespace StoreSql;

namespace {

EventsRestore::StepHook stepHook;

bool goOn(EventsRestore::Step step)
{
    return !stepHook || stepHook(step);
}

void removeCopy(const QString &copy)
{
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral("-journal"));
}

// The copy holds an events table, and the passages held back now take the
// place of the backup's, in one transaction.
bool prepareCopy(const QString &copy, const QStringList &held, const QString &place, QString *failure)
{
    return StoreSql::onFile(copy, QStringLiteral("kelo-events-restore"), [&](QSqlDatabase &db) {
        bool ok = execOn(db, QStringLiteral("BEGIN IMMEDIATE"), {}, failure);
        if (!ok)
            return false;
        const ReplayPlace replay = ReplayPlace::fromStored(place, QVariant());
        ok = execOn(db, QStringLiteral("DELETE FROM %1").arg(QLatin1String(DbUpdate::HeldTable)), {}, failure);
        for (int i = 0; ok && i < held.size(); ++i)
            ok = execOn(db, QStringLiteral("INSERT INTO %1 (testo, replica, repliche) VALUES (?, ?, ?)")
                                .arg(QLatin1String(DbUpdate::HeldTable)),
                        {held.at(i), replay.newest(), replay.text()}, failure);
        if (ok)
            ok = execOn(db, QStringLiteral("COMMIT"), {}, failure);
        if (!ok)
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return ok;
    }, failure);
}

// Whether the file holds the events table (the backup of another database
// chosen by mistake does not).
bool holdsEvents(const QString &path, QString *failure)
{
    return StoreSql::onFile(path, QStringLiteral("kelo-events-restore-check"), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        bool ok = false;
        if (!q.exec(QStringLiteral("PRAGMA table_info(Eventi)")))
            *failure = q.lastError().text();
        else if (!(ok = q.next()))
            *failure = QStringLiteral("il file non contiene un database eventi");
        return ok;
    }, failure);
}

} // namespace

void EventsRestore::setStepHook(StepHook hook)
{
    stepHook = std::move(hook);
}

StoreResult EventsRestore::restore(const QString &backupPath, const QString &livePath)
{
    // Beside the live file, so that taking its place is one rename; a name
    // no backup filter offers.
    const QString copy = livePath + QStringLiteral(".restore");
    removeCopy(copy);
    QString why;
    if (!CheckedCopy::replaceFile(backupPath, copy, &why)) {
        removeCopy(copy);
        return StoreResult::failure(why);
    }
    if (!goOn(Step::CopyMade))
        return StoreResult::failure(QString());
    QStringList held;
    QString place;
    dbUpdate.heldBackNow(&held, &place);
    if (!holdsEvents(copy, &why) || !DbUpdate::upgradeEventsCopy(copy, &why)
        || !prepareCopy(copy, held, place, &why)) {
        qCWarning(lcStore) << "events backup" << backupPath << "not restored:" << why;
        removeCopy(copy);
        return StoreResult::failure(why);
    }
    if (!held.isEmpty())
        qCInfo(lcStore) << "events backup restored with the passages held back now:" << held.size();
    if (!goOn(Step::CopyReady))
        return StoreResult::failure(QString());
    // An open connection would go on reading the replaced file.
    if (eventsDb.isOpen())
        eventsDb.close();
    if (!CheckedCopy::replaceFile(copy, livePath, &why)) {
        removeCopy(copy);
        return StoreResult::failure(why);
    }
    removeCopy(copy);
    // A journal left beside the replaced file by an interrupted transaction
    // belongs to the old content: SQLite would roll it into the restored one.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString stale = livePath + QLatin1String(suffix);
        if (QFile::exists(stale) && !QFile::remove(stale))
            qCWarning(lcStore) << "cannot remove" << stale;
    }
    if (!goOn(Step::Replaced))
        return StoreResult::failure(QString());
    // The passage store takes the restored file up now, held passages and
    // the replay's place with it, as a start would.
    QString failure;
    if (!DbUpdate::upgradeEventsSchema(&failure))
        qCWarning(lcStore) << "restored events database not taken up:" << failure;
    dbUpdate.heldBackCount();
    return StoreResult::success();
}
