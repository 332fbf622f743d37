#include "store/searchindexbuild.h"
#include "store/dbupdate.h"
#include "store/globaleventsdb.h"
#include "store/storesql.h"

#include "base/backupcopier.h"
#include "base/checkedcopy.h"
#include "base/logcategories.h"

#include <QAtomicInt>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QTimer>

#ifdef KELO_SHARED_SQLITE
#include <sqlite3.h>
#endif

using namespace StoreSql;

namespace {

const char *const LogTable = "EventiCambiati";
const char *const Triggers[] = {"EventiCambiati_aggiunta", "EventiCambiati_modifica", "EventiCambiati_tolta"};
// Copies thrown away because the live file was written during them, before
// the build gives up (a passage every few seconds leaves room for many).
const int CopyAttempts = 20;
const unsigned long CopyPauseMs = 250;
// Tries of the last step while another program holds the live file's write
// lock, a second apart.
const int PlaceTries = 30;

std::function<void()> copyHook;

// The connection that builds, so that a close can stop it.
QMutex buildingLock;
QSqlDatabase *building = nullptr;

QString uniqueName(const char *what)
{
    static QAtomicInt count;
    return QStringLiteral("kelo-%1-%2").arg(QLatin1String(what)).arg(count.fetchAndAddRelaxed(1));
}

void removeCopy(const QString &copy)
{
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral("-journal"));
}

bool exec(QSqlDatabase &db, const QString &sql, QString *failure)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *failure = q.lastError().text();
    qCWarning(lcStore) << "search index build:" << sql << *failure;
    return false;
}

// The log of the rows changed since the copy, kept by triggers on the live
// file: any program that writes it fills it.
bool startChangeLog(QSqlDatabase &db, QString *failure)
{
    const QString log = QLatin1String(LogTable);
    const QStringList statements{
        QStringLiteral("BEGIN IMMEDIATE"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (riga INTEGER)").arg(log),
        QStringLiteral("DELETE FROM %1").arg(log),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON Eventi BEGIN"
                       " INSERT INTO %2 (riga) VALUES (new.rowid); END").arg(QLatin1String(Triggers[0]), log),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE ON Eventi BEGIN"
                       " INSERT INTO %2 (riga) VALUES (old.rowid); INSERT INTO %2 (riga) VALUES (new.rowid); END")
            .arg(QLatin1String(Triggers[1]), log),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON Eventi BEGIN"
                       " INSERT INTO %2 (riga) VALUES (old.rowid); END").arg(QLatin1String(Triggers[2]), log),
        QStringLiteral("COMMIT"),
    };
    for (const QString &sql : statements) {
        if (!exec(db, sql, failure)) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    return true;
}

// The statements that take the log off a file (schema: "main" or an
// attached one).
QStringList dropLogStatements(const QString &schema)
{
    QStringList out;
    for (const char *trigger : Triggers)
        out << QStringLiteral("DROP TRIGGER IF EXISTS %1.%2").arg(schema, QLatin1String(trigger));
    out << QStringLiteral("DROP TABLE IF EXISTS %1.%2").arg(schema, QLatin1String(LogTable));
    return out;
}

bool hasLog(QSqlDatabase &db, const QString &schema)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE type = 'table' AND name = '%2'")
                      .arg(schema, QLatin1String(LogTable)))
           && q.next();
}

// A connection of its own on a file that waits for no lock: on the window's
// thread a lock held by another program is tried again later, not waited
// for. The caller removes the connection.
bool onFileNoWait(const QString &path, const QString &name, const std::function<bool(QSqlDatabase &)> &work,
                  QString *failure)
{
    bool ok = false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!db.open())
        *failure = db.lastError().text();
    else
        ok = work(db);
    db.close();
    return ok;
}

} // namespace

SearchIndexBuild::SearchIndexBuild(QObject *parent)
    : QObject(parent)
{
}

SearchIndexBuild::~SearchIndexBuild()
{
    if (!thread) {
        if (running)
            removeCopy(copy);
        return;
    }
#ifdef KELO_SHARED_SQLITE
    {
        // the indexes of millions of passages take seconds: the close does
        // not wait for them, the next start builds again
        QMutexLocker lock(&buildingLock);
        if (building) {
            const QVariant handle = building->driver()->handle();
            if (qstrcmp(handle.typeName(), "sqlite3*") == 0)
                if (sqlite3 *c = *static_cast<sqlite3 *const *>(handle.constData()))
                    sqlite3_interrupt(c);
        }
    }
#endif
    thread->wait();
    delete thread;
    removeCopy(copy);
}

void SearchIndexBuild::setCopyHook(std::function<void()> hook)
{
    copyHook = std::move(hook);
}

bool SearchIndexBuild::wanted(const QString &livePath)
{
    bool missing = false;
    QString failure;
    if (!QFileInfo(livePath).isFile())
        return false;
    StoreSql::onFile(livePath, uniqueName("index-wanted"), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        missing = q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"
                                        " AND name IN ('Eventi_Nome_Cognome_Data_nascita', 'Eventi_rfid')"))
                  && q.next() && q.value(0).toInt() < 2;
        return true;
    }, &failure);
    return missing;
}

void SearchIndexBuild::dropChangeLog(QSqlDatabase db)
{
    if (!hasLog(db, QStringLiteral("main")))
        return;
    QString failure;
    for (const QString &sql : dropLogStatements(QStringLiteral("main")))
        exec(db, sql, &failure);
}

bool SearchIndexBuild::start(const QString &livePath)
{
    if (running)
        return false;
    live = livePath;
    copy = livePath + QStringLiteral(".indici");
    removeCopy(copy);
    QString failure;
    const bool logged = StoreSql::onFile(live, uniqueName("index-log"), [&](QSqlDatabase &db) {
        return startChangeLog(db, &failure);
    }, &failure);
    if (!logged) {
        qCWarning(lcStore) << "search indexes not built, the change log cannot start:" << failure;
        return false;
    }
    running = true;
    placeTries = 0;
    buildOk = false;
    buildFailure.clear();
    qCInfo(lcStore) << "events file of the previous layout: the search indexes are built beside it";
    thread = QThread::create([this]() {
        // A copy of one state of the file: one that saw it written (a
        // passage stored meanwhile) is made again.
        QString why;
        bool copied = false;
        for (int i = 0; i < CopyAttempts && !copied; ++i) {
            const BackupCopier::Stamp before = BackupCopier::stampOf(live);
            if (!before.writing)
                copied = CheckedCopy::replaceFile(live, copy, &why,
                                                  [&]() { return BackupCopier::stampOf(live) == before; });
            if (!copied)
                QThread::msleep(CopyPauseMs);
        }
        if (!copied) {
            buildFailure = why.isEmpty() ? QStringLiteral("il database eventi è sempre in scrittura") : why;
        } else {
            if (copyHook)
                copyHook();
            const QString name = uniqueName("index-build");
            buildOk = StoreSql::onFile(copy, name, [&](QSqlDatabase &db) {
                {
                    QMutexLocker lock(&buildingLock);
                    building = &db;
                }
                QSqlQuery q(db);
                bool ok = q.exec(QStringLiteral("SELECT IFNULL(MAX(rowid), 0) FROM %1").arg(QLatin1String(LogTable)))
                          && q.next();
                if (ok)
                    loggedAtCopy = q.value(0).toLongLong();
                else
                    buildFailure = q.lastError().text();
                q.finish();
                for (const QString &sql : DbUpdate::searchIndexStatements())
                    ok = ok && exec(db, sql, &buildFailure);
                QMutexLocker lock(&buildingLock);
                building = nullptr;
                return ok;
            }, &buildFailure);
        }
        QMetaObject::invokeMethod(this, [this]() { built(); }, Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("kelo-search-indexes"));
    thread->start();
    return true;
}

void SearchIndexBuild::built()
{
    thread->wait();
    delete thread;
    thread = nullptr;
    if (!buildOk) {
        end(false, buildFailure);
        return;
    }
    takePlace();
}

// On the passage store's thread: the rows the log names since the copy and
// the passages held back now go into the copy, and the copy takes the live
// file's place.
void SearchIndexBuild::takePlace()
{
    QString failure;
    bool busy = false;
    // a file gone is made again as a new one (attaching it would make it)
    bool replaced = !QFileInfo::exists(live);
    const QString name = uniqueName("index-place");
    const bool carried = !replaced && onFileNoWait(copy, name, [&](QSqlDatabase &db) {
        if (!exec(db, QStringLiteral("ATTACH DATABASE '%1' AS vivo").arg(QString(live).replace('\'', "''")), &failure))
            return false;
        const auto detach = [&db]() { QSqlQuery(db).exec(QStringLiteral("DETACH DATABASE vivo")); };
        // a file without the log is not the one copied: restored, or made
        // again, meanwhile
        if (!hasLog(db, QStringLiteral("vivo"))) {
            replaced = true;
            detach();
            return false;
        }
        QStringList columns;
        {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA vivo.table_info(Eventi)"))) {
                failure = q.lastError().text();
                detach();
                return false;
            }
            while (q.next())
                columns << QLatin1Char('"') + q.value(1).toString() + QLatin1Char('"');
        }
        // both write locks: no other program changes the live file until
        // the commit
        QSqlQuery begin(db);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            failure = begin.lastError().text();
            busy = true;
            detach();
            return false;
        }
        const QString changed = QStringLiteral("SELECT riga FROM vivo.%1 WHERE rowid > %2")
                                    .arg(QLatin1String(LogTable))
                                    .arg(loggedAtCopy);
        const QString list = columns.join(QLatin1String(", "));
        QStringList statements = dropLogStatements(QStringLiteral("main"));
        statements << QStringLiteral("DELETE FROM main.Eventi WHERE rowid IN (%1)").arg(changed)
                   << QStringLiteral("INSERT INTO main.Eventi (rowid, %1) SELECT rowid, %1 FROM vivo.Eventi"
                                     " WHERE rowid IN (%2)").arg(list, changed)
                   << QStringLiteral("DELETE FROM main.%1").arg(QLatin1String(DbUpdate::HeldTable))
                   << QStringLiteral("INSERT INTO main.%1 SELECT * FROM vivo.%1").arg(QLatin1String(DbUpdate::HeldTable))
                   << QStringLiteral("COMMIT");
        for (const QString &sql : qAsConst(statements)) {
            if (!exec(db, sql, &failure)) {
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                detach();
                return false;
            }
        }
        detach();
        return true;
    }, &failure);
    QSqlDatabase::removeDatabase(name);
    if (replaced) {
        end(false, QStringLiteral("il database eventi è stato sostituito durante la costruzione"));
        return;
    }
    if (!carried && busy && ++placeTries < PlaceTries) {
        qCInfo(lcStore) << "search indexes built, the live file is busy: tried again in a second:" << failure;
        if (!retry) {
            retry = new QTimer(this);
            retry->setSingleShot(true);
            connect(retry, &QTimer::timeout, this, &SearchIndexBuild::takePlace);
        }
        retry->start(1000);
        return;
    }
    if (!carried) {
        end(false, failure);
        return;
    }
    // An open connection would go on reading the replaced file.
    if (eventsDb.isOpen())
        eventsDb.close();
    if (!CheckedCopy::moveInto(copy, live, &failure)) {
        end(false, failure);
        return;
    }
    // the passage store takes the file up again (its held passages, as
    // they were)
    QString upgrade;
    if (!DbUpdate::upgradeEventsSchema(&upgrade))
        qCWarning(lcStore) << "events database with its search indexes not taken up:" << upgrade;
    qCInfo(lcStore) << "search indexes built, the events file with them in place";
    end(true, QString());
}

void SearchIndexBuild::end(bool ok, const QString &failure)
{
    running = false;
    if (!ok) {
        qCWarning(lcStore) << "search indexes not built, tried again at the next start:" << failure;
        removeCopy(copy);
        // the log would grow with every passage until then
        QString ignored;
        if (QFileInfo::exists(live)) {
            StoreSql::onFile(live, uniqueName("index-log-end"), [](QSqlDatabase &db) {
                SearchIndexBuild::dropChangeLog(db);
                return true;
            }, &ignored);
        }
    }
    emit finished(ok, failure);
}
