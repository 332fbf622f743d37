#include "store/eventsrestore.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/storesql.h"

#include "base/checkedcopy.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

using namespace StoreSql;

namespace {

EventsRestore::StepHook stepHook;

bool goOn(EventsRestore::Step step)
{
    return !stepHook || stepHook(step);
}

QString copyPath(const QString &livePath)
{
    return livePath + QStringLiteral(".restore");
}

void removeCopy(const QString &copy)
{
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral("-journal"));
}

// The copy holds an events table, and the passages held back now take the
// place of the backup's, in one transaction. The replay's place kept with
// them is not carried over: it names rows by their number in the live
// file, which are other rows (or none) in the restored one.
bool prepareCopy(const QString &copy, const QStringList &held, QString *failure)
{
    return StoreSql::onFile(copy, QStringLiteral("kelo-events-restore"), [&](QSqlDatabase &db) {
        bool ok = execOn(db, QStringLiteral("BEGIN IMMEDIATE"), {}, failure);
        if (!ok)
            return false;
        ok = execOn(db, QStringLiteral("DELETE FROM %1").arg(QLatin1String(DbUpdate::HeldTable)), {}, failure);
        for (int i = 0; ok && i < held.size(); ++i)
            ok = execOn(db, QStringLiteral("INSERT INTO %1 (testo, replica, repliche) VALUES (?, NULL, NULL)")
                                .arg(QLatin1String(DbUpdate::HeldTable)),
                        {held.at(i)}, failure);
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

EventsRestore::EventsRestore(QObject *parent)
    : QObject(parent)
{
}

EventsRestore::~EventsRestore()
{
    if (thread) {
        thread->wait();
        delete thread;
    }
}

bool EventsRestore::start(const QString &backupPath, const QString &livePath)
{
    if (thread)
        return false;
    backup = backupPath;
    live = livePath;
    thread = QThread::create([this]() {
        preparedResult = prepare(backup, live);
        // back on the object's thread; dropped when the object is gone
        QMetaObject::invokeMethod(this, [this]() { prepared(); }, Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("kelo-events-restore"));
    thread->start();
    return true;
}

void EventsRestore::prepared()
{
    thread->wait();
    delete thread;
    thread = nullptr;
    const StoreResult result = preparedResult.ok ? complete(backup, live) : preparedResult;
    emit finished(result.ok, result.error);
}

QDateTime EventsRestore::newestPassage(const QString &backupPath)
{
    QString newest;
    QString failure;
    // (opening a missing file would make it)
    if (!QFileInfo(backupPath).isFile())
        return QDateTime();
    StoreSql::onFile(backupPath, QStringLiteral("kelo-events-backup-newest"), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        // the last row stored, found by its row identity at once
        if (q.exec(QStringLiteral("SELECT Data_ora FROM Eventi ORDER BY rowid DESC LIMIT 1")) && q.next())
            newest = q.value(0).toString();
        return true;
    }, &failure);
    return QDateTime::fromString(newest, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

StoreResult EventsRestore::restore(const QString &backupPath, const QString &livePath)
{
    const StoreResult made = prepare(backupPath, livePath);
    return made.ok ? complete(backupPath, livePath) : made;
}

StoreResult EventsRestore::prepare(const QString &backupPath, const QString &livePath)
{
    // Beside the live file, so that taking its place is one rename; a name
    // no backup filter offers.
    const QString copy = copyPath(livePath);
    removeCopy(copy);
    QString why;
    if (!CheckedCopy::replaceFile(backupPath, copy, &why)) {
        removeCopy(copy);
        return StoreResult::failure(why);
    }
    if (!goOn(Step::CopyMade))
        return StoreResult::failure(QString());
    if (!holdsEvents(copy, &why) || !DbUpdate::upgradeEventsCopy(copy, &why)) {
        qCWarning(lcStore) << "events backup" << backupPath << "not restored:" << why;
        removeCopy(copy);
        return StoreResult::failure(why);
    }
    return StoreResult::success();
}

StoreResult EventsRestore::complete(const QString &backupPath, const QString &livePath)
{
    const QString copy = copyPath(livePath);
    QString why;
    QStringList held;
    QString livePlace;   // the live file's own
    dbUpdate.heldBackNow(&held, &livePlace);
    if (!prepareCopy(copy, held, &why)) {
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
    if (!CheckedCopy::moveInto(copy, livePath, &why)) {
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
    // The passage store takes the restored file up now, held passages with
    // it, as a start would.
    QString failure;
    if (!DbUpdate::upgradeEventsSchema(&failure))
        qCWarning(lcStore) << "restored events database not taken up:" << failure;
    dbUpdate.heldBackCount();
    return StoreResult::success();
}
