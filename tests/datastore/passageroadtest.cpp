// The passage road's rules that live in the events database: a passage of
// the device is stored once however often and however late it comes back,
// a stuck device clock is told, both files keep a rollback journal, a
// missing events database is made again, and every statement of the road
// reads Eventi through an index (as the history's lookup of a member by
// name reads Persone).

#include <QtTest>

#include "testselection.h"
#include "datastoretest.h"
#include "store/dbupdate.h"
#include "store/eventsrestore.h"
#include "store/passagedecision.h"
#include "store/replayplace.h"
#include "store/searchindexbuild.h"
#include "store/globaldbupdate.h"
#include "testdatabases.h"
#include "testseed.h"
#include "testsupport.h"
#include "manualclock.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <memory>

#ifdef KELO_SHARED_SQLITE
#include <QSqlDriver>
#include <sqlite3.h>
#endif

using namespace DataStoreTest;

namespace {

QString journalMode(const QString &file)
{
    const QString name = QStringLiteral("journal-check");
    QString mode;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("PRAGMA journal_mode") && q.next())
                mode = q.value(0).toString().toLower();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return mode;
}

// Another program's connection on a database file.
class OtherProgram
{
public:
    explicit OtherProgram(const QString &file)
        : name(QStringLiteral("other-program-%1").arg(++count))
    {
        db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(file);
        db.open();
    }
    ~OtherProgram()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(db);
        const bool ok = q.exec(sql);
        while (ok && q.next()) {
        }
        return ok;
    }
    QSqlDatabase db;

private:
    QString name;
    static int count;
};
int OtherProgram::count = 0;

#ifdef KELO_SHARED_SQLITE
// Another program switches a file to WAL just as the program's connection
// begins a transaction: after every check the program made before it, and
// before the transaction's first read. Once, at the first "BEGIN" of that
// connection while it lives.
class WalSwitchAtBegin
{
public:
    WalSwitchAtBegin(QSqlDatabase program, const QString &file)
        : file(file)
    {
        const QVariant handle = program.driver()->handle();
        if (qstrcmp(handle.typeName(), "sqlite3*") == 0)
            connection = *static_cast<sqlite3 *const *>(handle.constData());
        if (connection)
            sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &statementStarts, this);
    }
    ~WalSwitchAtBegin()
    {
        if (connection)
            sqlite3_trace_v2(connection, 0, nullptr, nullptr);
    }
    WalSwitchAtBegin(const WalSwitchAtBegin &) = delete;
    WalSwitchAtBegin &operator=(const WalSwitchAtBegin &) = delete;

    bool watching() const { return connection != nullptr; }
    // whether the other program's switch to WAL succeeded
    bool switched = false;

private:
    static int statementStarts(unsigned, void *context, void *, void *text)
    {
        auto *self = static_cast<WalSwitchAtBegin *>(context);
        if (!self->done && qstrnicmp(static_cast<const char *>(text), "BEGIN", 5) == 0) {
            self->done = true;
            OtherProgram other(self->file);
            self->switched = other.exec("PRAGMA journal_mode = WAL");
        }
        return 0;
    }

    QString file;
    sqlite3 *connection = nullptr;
    bool done = false;
};
#endif

int rowCount()
{
    return rows(eventsDb, "SELECT COUNT(*) AS n FROM Eventi")[0]["n"].toInt();
}

// Passages held back in the events file (-1 when it cannot be read).
int heldRows()
{
    const QList<QVariantMap> r = rows(eventsDb, "SELECT COUNT(*) AS n FROM PassaggiTrattenuti");
    return r.isEmpty() ? -1 : r[0]["n"].toInt();
}

int tokensOf(int id)
{
    const QList<QVariantMap> r = rows(peopleDb, "SELECT Tokens FROM Abbonamenti a JOIN Persone p"
                                                " ON p.PrimaryID = a.PrimaryID WHERE p.id = ?", {id});
    return r.isEmpty() ? -999 : r[0]["Tokens"].toInt();
}

// Eight passages of the device, a minute apart from 09:00 on 4 May 2026,
// members 1 and 2 in turn, the last `shared` of them in the second of 09:08
// (members 1, 2, 3): given to db and stored. Empty when one was not stored.
QStringList storeEightPassages(DbUpdate &db, int shared)
{
    const QDateTime start(QDate(2026, 5, 4), QTime(9, 0));
    QStringList given;
    for (int i = 0; i < 8 - shared; ++i)
        given << deviceEvent(start.addSecs(60 * i), QString::number(1 + i % 2), "INGRESSO");
    for (int i = 0; i < shared; ++i)
        given << deviceEvent(start.addSecs(60 * 8), QString::number(1 + i), "INGRESSO");
    for (const QString &text : qAsConst(given)) {
        bool stored = false;
        db.parseDeviceEvent(text, &stored);
        if (!stored)
            return {};
    }
    return given;
}

// Member 1 by entries, 1000 left: each entry charges the register. Member
// 2 by expiry: its passages charge nothing.
bool addChargedAndUnchargedMembers()
{
    Member byEntries = withTokens(1000);
    byEntries.id = 1;
    byEntries.rfid = 5001;
    Member byExpiry;
    byExpiry.id = 2;
    byExpiry.rfid = 5002;
    byExpiry.tipo = 0;
    byExpiry.scadenza = QDate(2030, 1, 1);
    return addMember(byEntries) && addMember(byExpiry);
}

// Members 1, 2 and 3 by entries, 1000 left each.
bool addThreeChargedMembers()
{
    for (int id : {1, 2, 3}) {
        Member m = withTokens(1000);
        m.id = id;
        m.rfid = 5000 + id;
        if (!addMember(m))
            return false;
    }
    return true;
}

// Member 3 by entries, 1000 left, beside the two above.
bool addThirdMember()
{
    Member third = withTokens(1000);
    third.id = 3;
    third.rfid = 5003;
    return addMember(third);
}

// A backup of the events file as the idle cycle writes it (a copy of the
// file at rest); of the layout before the table of held passages when
// `earlier`.
bool backUpEvents(const QString &backup, bool earlier)
{
    QFile::remove(backup);
    if (!QFile::copy(eventsDb.databaseName(), backup))
        return false;
    if (!earlier)
        return true;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier-backup");
        db.setDatabaseName(backup);
        QSqlQuery q(db);
        ok = db.open() && q.exec("DROP TABLE PassaggiTrattenuti");
        db.close();
    }
    QSqlDatabase::removeDatabase("earlier-backup");
    return ok;
}

} // namespace

#if defined(KELO_SHARED_SQLITE) && defined(Q_OS_UNIX)
// The child of eventsRestoreDropsAHotJournal: opens the file, updates every
// passage inside a transaction with a cache too small to hold the change
// (SQLite writes changed pages to the file before the commit, their old
// content in the journal), says so and waits to be killed.
int hotJournalWriter(const char *path)
{
    sqlite3 *c = nullptr;
    if (sqlite3_open(path, &c) != SQLITE_OK)
        return 2;
    char *error = nullptr;
    if (sqlite3_exec(c, "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2; BEGIN;"
                        " UPDATE Eventi SET Cognome = Cognome || '!';", nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "%s\n", error ? error : "?");
        return 3;
    }
    fputs("writing\n", stdout);
    fflush(stdout);
    for (;;)
        QThread::sleep(60);
}
#endif

class TestPassageRoad : public QObject
{
    Q_OBJECT
private slots:
    // Copies of stored passages, from any distance back and across
    // restarts, in random order among new passages: every passage is one
    // row and one charge, every copy is confirmed ("stored") without either.
    void everyPassageStoredAndChargedOnce()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        StoreRig rig;
        QVERIFY(addThreeChargedMembers());
        QStringList given;   // texts the device has given, each a passage of its own
        QMap<int, int> entries;
        auto db = std::make_unique<DbUpdate>();
        const QDateTime start(QDate(2026, 5, 4), QTime(8, 0));
        const QStringList outcomes = {"INGRESSO", "INGRESSO", "FUORI ORARIO", "INGRESSO MANUALE"};
        for (int step = 0; step < 300; ++step) {
            const int what = random.bounded(10);
            if (what == 0) {
                db = std::make_unique<DbUpdate>();   // a restart
                continue;
            }
            QString text;
            if (what <= 4 || given.isEmpty()) {
                const int id = 1 + random.bounded(3);
                const QString outcome = outcomes.at(random.bounded(3));
                text = deviceEvent(start.addSecs(60 * given.size()), QString::number(id), outcome);
                if (outcome == QLatin1String("INGRESSO"))
                    ++entries[id];
                given << text;
            } else if (what == 5 && given.size() > 0) {
                // a manual entry at the time of a device passage: no copy of it
                const int id = 1 + random.bounded(3);
                QVERIFY(db->addManualEvent("INGRESSO MANUALE", QString::number(id),
                                           start.addSecs(60 * random.bounded(given.size()))));
                ++entries[id];
                continue;
            } else {
                // a copy of any passage given before, however far back
                text = given.at(random.bounded(given.size()));
            }
            bool stored = false;
            db->parseDeviceEvent(text, &stored);
            QVERIFY2(stored, qPrintable(QString("step %1, seed %2").arg(step).arg(seed)));
        }
        const int manual = rows(eventsDb, "SELECT COUNT(*) AS n FROM Eventi WHERE esito = 'INGRESSO MANUALE'")[0]["n"].toInt();
        QCOMPARE(rowCount() - manual, given.size());
        QCOMPARE(rows(eventsDb, "SELECT COUNT(*) AS n FROM (SELECT DISTINCT Data_ora, id, esito FROM Eventi"
                                " WHERE esito <> 'INGRESSO MANUALE')")[0]["n"].toInt(),
                 given.size());
        for (int id : {1, 2, 3})
            QCOMPARE(tokensOf(id), 1000 - entries.value(id));
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // Another program holding the register's writes, the events file's
    // writes or the whole register, taken and let go at random among
    // passages of a member by entries (each charges the register) and of a
    // member by expiry (charges nothing). The device offers its oldest
    // passage until it is confirmed, as the poll does. Every passage ends
    // stored and charged once; none is stored or charged while the road
    // cannot write all it must, and one that charges nothing is stored while
    // only the register's writes are held.
    void passagesThroughAnotherProgramsLocks()
    {
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        // the program waits a tenth of a second for a lock, not seconds
        peopleDb.close();
        eventsDb.close();
        peopleDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        eventsDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        OtherProgram register_(rig.dbs.peoplePath());
        OtherProgram events(rig.dbs.eventsPath());
        enum Held { Nothing, RegisterWrites, EventsWrites, WholeRegister } held = Nothing;
        const auto let = [&] {
            if (held == RegisterWrites || held == WholeRegister)
                QVERIFY(register_.exec("ROLLBACK"));
            else if (held == EventsWrites)
                QVERIFY(events.exec("ROLLBACK"));
            held = Nothing;
        };
        DbUpdate db;
        const QDateTime start(QDate(2026, 5, 4), QTime(8, 0));
        QList<QPair<int, QString>> offered; // the device's passages not yet confirmed
        int given = 0;
        int charged = 0;
        QStringList done;
        for (int step = 0; step < 200; ++step) {
            const QString where = QStringLiteral("seed %1, step %2 after %3")
                                      .arg(seed)
                                      .arg(step)
                                      .arg(done.mid(qMax(0, done.size() - 8)).join(", "));
            if (random.bounded(4) == 0) {
                let();
                const int take = random.bounded(4);
                if (take == RegisterWrites)
                    QVERIFY(register_.exec("BEGIN IMMEDIATE"));
                else if (take == EventsWrites)
                    QVERIFY(events.exec("BEGIN IMMEDIATE"));
                else if (take == WholeRegister)
                    QVERIFY(register_.exec("BEGIN EXCLUSIVE"));
                held = Held(take);
                done << QStringLiteral("held %1").arg(take);
            }
            if (random.bounded(2) || offered.isEmpty()) {
                const int id = 1 + random.bounded(2);
                offered << qMakePair(id, deviceEvent(start.addSecs(60 * given++), QString::number(id), "INGRESSO"));
                done << QStringLiteral("passage of %1").arg(id);
            }
            const int rowsBefore = held == Nothing || held == RegisterWrites ? rowCount() : -1;
            const int tokensBefore = held == WholeRegister ? -1 : tokensOf(1);
            bool stored = false;
            db.parseDeviceEvent(offered.first().second, &stored);
            const bool charges = offered.first().first == 1;
            if (held == Nothing || (held == RegisterWrites && !charges))
                QVERIFY2(stored, qPrintable(where));
            if (held == EventsWrites || held == WholeRegister || (held == RegisterWrites && charges))
                QVERIFY2(!stored, qPrintable(where));
            if (rowsBefore >= 0)
                QCOMPARE(rowCount(), rowsBefore + (stored ? 1 : 0));
            if (tokensBefore != -999 && tokensBefore >= 0)
                QCOMPARE(tokensOf(1), tokensBefore - (stored && charges ? 1 : 0));
            if (stored) {
                charged += charges ? 1 : 0;
                offered.removeFirst();
            }
        }
        let();
        while (!offered.isEmpty()) {
            bool stored = false;
            db.parseDeviceEvent(offered.first().second, &stored);
            QVERIFY2(stored, qPrintable(QStringLiteral("seed %1: not stored once free").arg(seed)));
            charged += offered.first().first == 1 ? 1 : 0;
            offered.removeFirst();
        }
        QCOMPARE(rowCount(), given);
        QCOMPARE(rows(eventsDb, "SELECT COUNT(*) AS n FROM (SELECT DISTINCT Data_ora, id FROM Eventi)")[0]["n"].toInt(),
                 given);
        QCOMPARE(tokensOf(1), 1000 - charged);
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // Another program writes the register or the events file for a moment,
    // shorter than the connection's busy timeout, just as a passage from the
    // device or an entry by hand comes. The passage reads first and finds
    // the write lock taken when it goes to write: SQLite refuses such an
    // upgrade at once, without the busy wait. Every passage is stored in the
    // same call all the same, and charged once, as when the road took both
    // write locks at its start and waited for them.
    void passagesThroughAnotherProgramsShortWrites()
    {
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        const QStringList files = {rig.dbs.peoplePath(), rig.dbs.eventsPath()};
        DbUpdate db;
        const QDateTime start(QDate(2026, 5, 4), QTime(8, 0));
        int charged = 0;
        int given = 0;
        for (int step = 0; step < 40; ++step) {
            const int id = 1 + random.bounded(2);
            const int file = random.bounded(3); // the register, the events file or none
            const bool byHand = random.bounded(4) == 0;
            const int holdMs = 5 + random.bounded(120);
            const QString where = QStringLiteral("seed %1, step %2: member %3, file %4, %5 ms%6")
                                      .arg(seed).arg(step).arg(id).arg(file).arg(holdMs)
                                      .arg(byHand ? ", by hand" : "");
            QSemaphore taken;
            std::unique_ptr<QThread> other;
            if (file < 2) {
                other.reset(QThread::create([&, file, holdMs, step] {
                    const QString name = QStringLiteral("short-writer-%1").arg(step);
                    {
                        QSqlDatabase odb = QSqlDatabase::addDatabase("QSQLITE", name);
                        odb.setDatabaseName(files.at(file));
                        QSqlQuery q(odb);
                        const bool began = odb.open() && q.exec("BEGIN IMMEDIATE");
                        taken.release();
                        if (began) {
                            QThread::msleep(ulong(holdMs));
                            q.exec("ROLLBACK");
                        }
                        q.finish();
                        odb.close();
                    }
                    QSqlDatabase::removeDatabase(name);
                }));
                other->start();
                taken.acquire();
            }
            const QDateTime when = start.addSecs(60 * given++);
            bool stored = false;
            if (byHand)
                stored = db.addManualEvent("INGRESSO MANUALE", QString::number(id), when);
            else
                db.parseDeviceEvent(deviceEvent(when, QString::number(id), "INGRESSO"), &stored);
            if (other)
                QVERIFY(other->wait(10000));
            QVERIFY2(stored, qPrintable(where));
            charged += id == 1 ? 1 : 0;
            QVERIFY2(rowCount() == given, qPrintable(where));
            QVERIFY2(tokensOf(1) == 1000 - charged, qPrintable(where));
        }
        QCOMPARE(rows(eventsDb, "SELECT COUNT(DISTINCT progressivo) AS n FROM Eventi")[0]["n"].toInt(), given);
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // Another program switches the register or the events file to WAL
    // between passages, at random, while the program's connection stays
    // open: its own view of the register's journal is the one of its last
    // read, so the check before the passage can miss the switch. A charge
    // is committed only with both files in a rollback journal (in WAL
    // SQLite does not commit the two files together): right after every
    // passage that charged, both are in one. Every passage is stored and
    // charged once all the same.
    void noChargeCommittedWithAFileInWal()
    {
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        const QStringList files = {rig.dbs.peoplePath(), rig.dbs.eventsPath()};
        // open between passages, as the member window leaves it
        QVERIFY(peopleDb.open());
        DbUpdate db;
        const QDateTime start(QDate(2026, 5, 4), QTime(8, 0));
        int charged = 0;
        for (int step = 0; step < 60; ++step) {
            QString where = QStringLiteral("seed %1, step %2").arg(seed).arg(step);
            const int switched = random.bounded(3); // the register, the events file or none
            if (switched < 2) {
                OtherProgram other(files.at(switched));
                QVERIFY2(other.exec("PRAGMA journal_mode = WAL"), qPrintable(where));
                where += QStringLiteral(", file %1 in WAL").arg(switched);
            }
            const int id = 1 + random.bounded(2);
            const bool byHand = random.bounded(4) == 0;
            const QDateTime when = start.addSecs(60 * step);
            bool stored = false;
            if (byHand)
                stored = db.addManualEvent("INGRESSO MANUALE", QString::number(id), when);
            else
                db.parseDeviceEvent(deviceEvent(when, QString::number(id), "INGRESSO"), &stored);
            where += QStringLiteral(", member %1%2").arg(id).arg(byHand ? " by hand" : "");
            QVERIFY2(stored, qPrintable(where));
            QVERIFY2(rowCount() == step + 1, qPrintable(where));
            if (id == 1) {
                ++charged;
                QVERIFY2(journalMode(files.at(0)) == "delete", qPrintable(where));
                QVERIFY2(journalMode(files.at(1)) == "delete", qPrintable(where));
            }
            QVERIFY2(tokensOf(1) == 1000 - charged, qPrintable(where));
        }
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // Another program switches a file to WAL after the checks before the
    // passage, just as its transaction begins: the transaction then reads
    // the file in WAL, where SQLite does not commit the two files together.
    // The charge is rolled back, and the passage is stored and charged once
    // with both files set back to a rollback journal.
    void noChargeCommittedWithAFileSwitchedAsTheTransactionBegins_data()
    {
        QTest::addColumn<int>("file"); // 0: the register, 1: the events file
        QTest::addColumn<bool>("byHand");
        QTest::newRow("events file, passage of the device") << 1 << false;
        QTest::newRow("events file, entry by hand") << 1 << true;
        QTest::newRow("register, passage of the device") << 0 << false;
    }
    void noChargeCommittedWithAFileSwitchedAsTheTransactionBegins()
    {
#ifndef KELO_SHARED_SQLITE
        QSKIP("the program's connection cannot be watched statement by statement here");
#else
        QFETCH(int, file);
        QFETCH(bool, byHand);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        const QStringList files = {rig.dbs.peoplePath(), rig.dbs.eventsPath()};
        // open between passages, as the member window leaves it
        QVERIFY(peopleDb.open());
        DbUpdate db;
        const QDateTime when(QDate(2026, 5, 4), QTime(8, 0));
        bool stored = false;
        {
            WalSwitchAtBegin other(peopleDb, files.at(file));
            QVERIFY(other.watching());
            if (byHand)
                stored = db.addManualEvent("INGRESSO MANUALE", "1", when);
            else
                db.parseDeviceEvent(deviceEvent(when, "1", "INGRESSO"), &stored);
            QVERIFY(other.switched);
        }
        QVERIFY(stored);
        QCOMPARE(journalMode(files.at(0)), QString("delete"));
        QCOMPARE(journalMode(files.at(1)), QString("delete"));
        QCOMPARE(rowCount(), 1);
        QCOMPARE(tokensOf(1), 999);
        QVERIFY(rig.boxes.boxes.isEmpty());
#endif
    }

    // The edge of the memory that replaced the 16 kept copies: the first
    // passage ever stored and the last one, after a restart, among many.
    void copiesOfTheOldestAndNewest_data()
    {
        QTest::addColumn<int>("back");   // 0: the last passage stored
        QTest::newRow("the oldest of 40") << 39;
        QTest::newRow("the 17th back") << 16;
        QTest::newRow("the 20th back") << 19;
        QTest::newRow("the newest") << 0;
    }
    void copiesOfTheOldestAndNewest()
    {
        QFETCH(int, back);
        StoreRig rig;
        QVERIFY(addMember(withTokens(100)));
        const QDateTime start(QDate(2026, 5, 4), QTime(8, 0));
        QStringList texts;
        {
            DbUpdate db;
            for (int i = 0; i < 40; ++i) {
                texts << deviceEvent(start.addSecs(120 * i), "5", "INGRESSO");
                bool stored = false;
                db.parseDeviceEvent(texts.last(), &stored);
                QVERIFY(stored);
            }
        }
        QCOMPARE(tokensOf(5), 60);
        DbUpdate restarted;
        QSignalSpy activity(&restarted, &DbUpdate::UpdateActivityOnKelo);
        QSignalSpy view(&restarted, &DbUpdate::UpdateViewOnpeople);
        QSignalSpy stuck(&restarted, &DbUpdate::deviceClockStuck);
        QVERIFY(restarted.deviceEventStored(texts.at(39 - back)));
        bool stored = false;
        restarted.parseDeviceEvent(texts.at(39 - back), &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 40);
        QCOMPARE(tokensOf(5), 60);
        QVERIFY(activity.isEmpty());
        QVERIFY(view.isEmpty());
        QVERIFY(stuck.isEmpty());
        // the next passage of the device is stored and charged
        const QString next = deviceEvent(start.addSecs(120 * 40), "5", "INGRESSO");
        QVERIFY(!restarted.deviceEventStored(next));
        restarted.parseDeviceEvent(next, &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 41);
        QCOMPARE(tokensOf(5), 59);
    }

    // A device clock that stands still: passages of several members with
    // one time. A passage alike a stored one, not equal to the last one, is
    // held back until the device shows it gives no replay (here: it reports
    // nothing left), then stored, and the operator is told (once per passage
    // that could not be told apart); a plain repeat of the last one tells
    // nothing.
    void stuckClockIsTold()
    {
        StoreRig rig;
        for (int id : {5, 6}) {
            Member m = withTokens(10);
            m.id = id;
            m.rfid = 7000 + id;
            QVERIFY(addMember(m));
        }
        DbUpdate db;
        QSignalSpy stuck(&db, &DbUpdate::deviceClockStuck);
        const QDateTime at(QDate(2026, 5, 4), QTime(9, 0));
        bool stored = false;
        for (const char *code : {"5", "5", "6", "6"}) {
            db.parseDeviceEvent(deviceEvent(at, code, "INGRESSO"), &stored);
            QVERIFY(stored);
        }
        QVERIFY(stuck.isEmpty());
        db.parseDeviceEvent(deviceEvent(at, "5", "INGRESSO"), &stored);
        QVERIFY(stored);
        QVERIFY(stuck.isEmpty());
        QCOMPARE(rowCount(), 2);
        db.deviceEmptied();
        QCOMPARE(stuck.size(), 1);
        QCOMPARE(stuck[0][0].toString(), QString("2026-05-04 09:00:00"));
        QCOMPARE(rowCount(), 3);
        QCOMPARE(tokensOf(5), 8);
        QCOMPARE(tokensOf(6), 9);
    }

    // What becomes of a device passage, from the stored rows it reads alone:
    // rows 4 and 5 (the last device row) of one second, row 2 of an older
    // one, each alike with the row before it.
    void decisionOfOnePassage_data()
    {
        QTest::addColumn<int>("alike");      // the row the passage is alike, -1: none
        QTest::addColumn<int>("at");         // where the replay stands, -1: nowhere
        QTest::addColumn<bool>("held");      // passages held back already
        QTest::addColumn<bool>("clockStuck");
        QTest::addColumn<int>("kind");
        QTest::newRow("a new passage") << -1 << -1 << false << false << int(PassageDecision::Store);
        QTest::newRow("the last one given again") << 5 << 5 << false << false << int(PassageDecision::GivenAgain);
        QTest::newRow("a copy of an older second") << 2 << -1 << false << false << int(PassageDecision::Copy);
        QTest::newRow("a repeat of the last one") << 5 << -1 << false << false << int(PassageDecision::Copy);
        QTest::newRow("alike the last second, not the last row") << 4 << -1 << false << false
                                                                 << int(PassageDecision::Hold);
        QTest::newRow("a replay reaching the last row, passages held") << 5 << 4 << true << false
                                                                       << int(PassageDecision::CopiesSettled);
        QTest::newRow("a stuck clock, alike the last second") << 4 << -1 << false << true
                                                              << int(PassageDecision::Store);
        QTest::newRow("a stuck clock, on a replay's way") << 4 << 3 << true << true << int(PassageDecision::Store);
        QTest::newRow("a stuck clock, the repeat") << 5 << -1 << false << true << int(PassageDecision::Copy);
    }
    void decisionOfOnePassage()
    {
        QFETCH(int, alike);
        QFETCH(int, at);
        QFETCH(bool, held);
        QFETCH(bool, clockStuck);
        QFETCH(int, kind);
        PassageDecision::Reading stored;
        if (alike >= 0)
            stored.alike = {{alike, alike - 1}};
        stored.lastRow = 5;
        stored.equalsLast = alike == 5;
        stored.sameTime = alike >= 4;
        stored.clockStuck = clockStuck;
        const ReplayPlace place = at >= 0 ? ReplayPlace::at(at) : ReplayPlace();
        QCOMPARE(int(PassageDecision::of(stored, place, held).kind), kind);
    }

    // A device clock that stands still, read as such: members 1, 1, 2, 2, 3
    // pass in turn five times, every passage with one second. Whenever a
    // passage is held back the device's clock is read (as the poll does
    // before the next passage) and reads that second: only a passage equal
    // to the one before is dropped, the other 15 are stored and charged,
    // and the operator is told the clock is stuck.
    void stuckClockReadKeepsEveryPassageButTheRepeat()
    {
        StoreRig rig;
        QVERIFY(addThreeChargedMembers());
        DbUpdate db;
        QSignalSpy stuck(&db, &DbUpdate::deviceClockStuck);
        const QDateTime at(QDate(2026, 5, 4), QTime(9, 0, 7));
        int reads = 0;
        for (int round = 0; round < 5; ++round) {
            for (const char *code : {"1", "1", "2", "2", "3"}) {
                bool stored = false;
                db.parseDeviceEvent(deviceEvent(at, code, "INGRESSO"), &stored);
                QVERIFY(stored);
                if (db.takeDeviceClockRequest()) {
                    ++reads;
                    db.deviceClockRead(at);
                }
                QCOMPARE(db.heldBackCount(), 0);
            }
        }
        QCOMPARE(reads, 1);
        QCOMPARE(rowCount(), 15);
        for (int id : {1, 2, 3})
            QCOMPARE(tokensOf(id), 995);
        QVERIFY(!stuck.isEmpty());
        QCOMPARE(stuck.last()[0].toString(), QString("2026-05-04 09:00:07"));
        // the device's clock read running again: a replay of those rows is
        // a copy once more
        db.deviceClockRead(at.addSecs(3600));
        bool stored = false;
        db.parseDeviceEvent(deviceEvent(at.addSecs(3590), "2", "INGRESSO"), &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 16);
        db.parseDeviceEvent(deviceEvent(at, "1", "INGRESSO"), &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 16);
        QCOMPARE(db.heldBackCount(), 0);
    }

    // The device's clock stands still, found so before the program sets it
    // (a passage held back and the clock read at its second; or the clock
    // read twice, a poll apart, at one second with nothing held). Set, it
    // stands at the time set and reads that, twice: readings after the
    // setting say nothing of the passages stamped before it, which the
    // device still gives in the old second, in the order stored up to the
    // last one (as a replay would): each is stored and charged.
    void clockFoundStandingBeforeASetting_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("a passage held, the clock read at its second") << true;
        QTest::newRow("the clock read twice at one second") << false;
    }
    void clockFoundStandingBeforeASetting()
    {
        QFETCH(bool, held);
        StoreRig rig;
        QVERIFY(addThreeChargedMembers());
        ManualClock clock(QDateTime(QDate(2026, 5, 4), QTime(12, 0)));
        DbUpdate db;
        const QDateTime at(QDate(2026, 5, 4), QTime(9, 0, 7));
        bool stored = false;
        for (const char *code : {"1", "2", "3"}) {
            db.parseDeviceEvent(deviceEvent(at, code, "INGRESSO"), &stored);
            QVERIFY(stored);
        }
        if (held) {
            db.parseDeviceEvent(deviceEvent(at, "1", "INGRESSO"), &stored);
            QCOMPARE(db.heldBackCount(), 1);
        } else {
            db.deviceClockRead(at);
        }
        clock.advance(5);
        db.deviceClockRead(at);
        QCOMPARE(db.heldBackCount(), 0);
        const int before = rowCount();
        const QDateTime setTo(QDate(2026, 5, 4), QTime(12, 0, 6));
        db.deviceClockSet(setTo);
        for (int reading = 0; reading < 2; ++reading) {
            clock.advance(5);
            db.deviceClockRead(setTo);
        }
        // in the order stored, from the second to the last
        const QStringList again = held ? QStringList{"2", "3", "1"} : QStringList{"2", "3"};
        for (const QString &code : again) {
            db.parseDeviceEvent(deviceEvent(at, code, "INGRESSO"), &stored);
            QVERIFY(stored);
            if (db.takeDeviceClockRequest())
                db.deviceClockRead(setTo);
        }
        db.deviceEmptied();
        QCOMPARE(rowCount(), before + again.size());
        QCOMPARE(tokensOf(1), 1000 - (held ? 3 : 1));
        QCOMPARE(tokensOf(2), 1000 - 2);
        QCOMPARE(tokensOf(3), 1000 - 2);
    }

    // Two passages of the device in one second, its clock running. Its read
    // pointer goes back: the passages are given again in the order they
    // were stored, from before the pair, and none of them is stored or
    // charged again (the pair included), however often it happens.
    void sameSecondPairReplayed_data()
    {
        QTest::addColumn<int>("back");      // passages given again, the last one stored included
        QTest::addColumn<int>("replays");   // how many times the pointer goes back
        QTest::newRow("3 back, from the passage before the pair") << 3 << 1;
        QTest::newRow("17 back") << 17 << 1;
        QTest::newRow("20 back, three times") << 20 << 3;
    }
    void sameSecondPairReplayed()
    {
        QFETCH(int, back);
        QFETCH(int, replays);
        StoreRig rig;
        for (int id : {5, 6}) {
            Member m = withTokens(100);
            m.id = id;
            m.rfid = 7000 + id;
            QVERIFY(addMember(m));
        }
        DbUpdate db;
        QSignalSpy stuck(&db, &DbUpdate::deviceClockStuck);
        const QDateTime start(QDate(2026, 5, 4), QTime(9, 0));
        QStringList given;
        for (int i = 0; i < 20; ++i)
            given << deviceEvent(start.addSecs(30 * i), i % 2 ? "5" : "6", "INGRESSO");
        // the last two in one second
        given << deviceEvent(start.addSecs(30 * 20), "5", "INGRESSO")
              << deviceEvent(start.addSecs(30 * 20), "6", "INGRESSO");
        bool stored = false;
        for (const QString &text : qAsConst(given)) {
            db.parseDeviceEvent(text, &stored);
            QVERIFY(stored);
        }
        QCOMPARE(rowCount(), 22);
        for (int r = 0; r < replays; ++r) {
            for (int i = given.size() - back; i < given.size(); ++i) {
                db.parseDeviceEvent(given.at(i), &stored);
                QVERIFY(stored);
            }
        }
        QCOMPARE(rowCount(), 22);
        QCOMPARE(tokensOf(5), 89);
        QCOMPARE(tokensOf(6), 89);
        QVERIFY(stuck.isEmpty());
    }

    // The device's clock stamps its passages as it stands, in the time zone
    // of the facility: the hour the computer's local time skips on the last
    // Sunday of March (a device that does not change hour by itself), and
    // the hour it gives twice in October. Every passage is a row with the
    // device's own time, no passage is taken for a copy or for a stuck
    // clock, and the re-entry window counts minutes on the device's clock.
    void passagesInTheChangesOfTime_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("minTimeIn");
        QTest::addColumn<QStringList>("passages");   // "HH:mm:ss code outcome"
        QTest::addColumn<int>("charged");            // entries charged to member 1
        const QStringList spring = {"02:10:00 1 INGRESSO", "02:20:00 1 INGRESSO", "02:40:00 1 INGRESSO",
                                    "02:30:00 2 UTENTE NON ABILITATO"};
        QTest::newRow("the hour skipped in March") << QDate(2026, 3, 29) << 0 << spring << 3;
        QTest::newRow("the same hours a week earlier") << QDate(2026, 3, 22) << 0 << spring << 3;
        QTest::newRow("re-entry window across the hour skipped")
            << QDate(2026, 3, 29) << 60 << QStringList({"01:30:00 1 INGRESSO", "02:35:00 1 INGRESSO",
                                                        "03:10:00 1 INGRESSO"})
            << 2;
        QTest::newRow("the hour given twice in October")
            << QDate(2026, 10, 25) << 0
            << QStringList({"02:30:00 1 INGRESSO", "02:45:00 2 INGRESSO", "02:30:20 1 INGRESSO",
                            "02:10:00 2 INGRESSO"})
            << 2;
        QTest::newRow("re-entry window in the hour given twice")
            << QDate(2026, 10, 25) << 30
            << QStringList({"01:50:00 1 INGRESSO", "02:40:00 1 INGRESSO", "02:20:00 1 INGRESSO",
                            "03:15:00 1 INGRESSO"})
            << 3;
    }
    void passagesInTheChangesOfTime()
    {
        QFETCH(QDate, day);
        QFETCH(int, minTimeIn);
        QFETCH(QStringList, passages);
        QFETCH(int, charged);
        QVERIFY(qgetenv("TZ") == "Europe/Rome");
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        setSetting("Monitor/MinTimeIn", minTimeIn);
        DbUpdate db;
        QSignalSpy stuck(&db, &DbUpdate::deviceClockStuck);
        QStringList expected;
        for (const QString &p : passages) {
            const QTime time = QTime::fromString(p.section(' ', 0, 0), "HH:mm:ss");
            const QString text = QString("%1/%2/%3 %4").arg(day.day(), 2, 10, QChar('0'))
                                     .arg(day.month(), 2, 10, QChar('0')).arg(day.year())
                                     .arg(time.toString("HH:mm:ss"))
                                 + QChar(0x17) + p.section(' ', 1, 1) + QChar(0x17) + p.section(' ', 2);
            bool stored = false;
            db.parseDeviceEvent(text, &stored);
            QVERIFY2(stored, qPrintable(p));
            expected << day.toString("yyyy-MM-dd ") + p;
        }
        db.deviceEmptied();
        QStringList found;
        for (const QVariantMap &r : rows(eventsDb, "SELECT Data_ora, id, esito FROM Eventi ORDER BY progressivo"))
            found << QString("%1 %2 %3").arg(r["Data_ora"].toString(), r["id"].toString(), r["esito"].toString());
        QCOMPARE(found, expected);
        QCOMPARE(tokensOf(1), 1000 - charged);
        QVERIFY(stuck.isEmpty());
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // Eight passages of the device stored, the last two (or three) in one
    // second, its clock running; or the last six in one second of a clock
    // that stood still, members 3 and 2 more than once in it. Its read
    // pointer goes back to any of the passages of that second, or before
    // it: the replay is confirmed without a row, a charge or a notice of a
    // stuck clock, also with a confirmation lost on the way, and the
    // device's next passage is stored and charged.
    void replayStartingInsideTheLastSecond_data()
    {
        QTest::addColumn<QString>("second");   // members of the passages of the last second
        QTest::addColumn<int>("back");         // passages given again
        QTest::addColumn<bool>("deaf");        // the first one given twice
        QTest::newRow("two in the second, from the first") << "1 2" << 2 << false;
        QTest::newRow("two in the second, from the first, confirmation lost") << "1 2" << 2 << true;
        QTest::newRow("three in the second, from the first") << "1 2 3" << 3 << false;
        QTest::newRow("three in the second, from the second") << "1 2 3" << 2 << false;
        QTest::newRow("three in the second, from the second, confirmation lost") << "1 2 3" << 2 << true;
        const QString stood = "3 2 1 3 2 3";
        QTest::newRow("clock stood still, from before the second, confirmation lost") << stood << 7 << true;
        QTest::newRow("clock stood still, from its first") << stood << 6 << false;
        QTest::newRow("clock stood still, from its second") << stood << 5 << false;
        QTest::newRow("clock stood still, from its fourth, confirmation lost") << stood << 3 << true;
        QTest::newRow("clock stood still, from its fifth") << stood << 2 << false;
    }
    void replayStartingInsideTheLastSecond()
    {
        QFETCH(QString, second);
        QFETCH(int, back);
        QFETCH(bool, deaf);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        QVERIFY(addThirdMember());
        DbUpdate db;
        const QDateTime start(QDate(2026, 5, 4), QTime(9, 0));
        const QStringList members = second.split(' ');
        QStringList given;
        for (int i = 0; i < 8 - members.size(); ++i)
            given << deviceEvent(start.addSecs(60 * i), QString::number(1 + i % 2), "INGRESSO");
        for (const QString &member : members)
            given << deviceEvent(start.addSecs(60 * 8), member, "INGRESSO");
        bool stored = false;
        for (const QString &text : qAsConst(given)) {
            db.parseDeviceEvent(text, &stored);
            QVERIFY(stored);
            db.deviceEmptied();   // a passage of a clock that stood still is stored now
        }
        QCOMPARE(rowCount(), 8);
        QSignalSpy stuck(&db, &DbUpdate::deviceClockStuck);
        const int tokens = tokensOf(1);
        QStringList replay = given.mid(given.size() - back);
        if (deaf)
            replay.prepend(replay.first());
        for (const QString &text : qAsConst(replay)) {
            db.parseDeviceEvent(text, &stored);
            QVERIFY(stored);
        }
        db.deviceEmptied();
        QCOMPARE(rowCount(), 8);
        QCOMPARE(tokensOf(1), tokens);
        QVERIFY(stuck.isEmpty());
        db.parseDeviceEvent(deviceEvent(start.addSecs(60 * 9), "1", "INGRESSO"), &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 9);
        QCOMPARE(tokensOf(1), tokens - 1);
        QVERIFY(stuck.isEmpty());
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // A passage alike one of the last second stored, not the last one, is
    // held back and confirmed; the program stops before the next passage
    // tells a replay from a stuck clock (a fresh store on the same files),
    // and the device may give the held one again (our confirmation lost).
    // A replay resolves to copies, a passage of a stuck clock to its row and
    // charge, whatever restarts come between, and nothing stays held. The
    // script: "gN" the device gives the N-th passage stored, "r" a restart,
    // "e" the device reports nothing left, "n" a new passage of member 1.
    void heldPassagesOutliveARestart_data()
    {
        QTest::addColumn<int>("shared");           // passages in the last second stored (members 1, 2, 3)
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("rowsAtEnd");        // rows at the end, of 8 stored before
        QTest::addColumn<int>("charged");          // entries charged to member 1 after the 8
        QTest::addColumn<int>("stuck");            // notices of a stuck clock
        QTest::newRow("replay of a pair, restart while held") << 2 << QStringList{"g6", "r", "g7", "e"} << 8 << 0 << 0;
        QTest::newRow("replay of a pair, the held one given again after the restart")
            << 2 << QStringList{"g6", "r", "g6", "g7", "e"} << 8 << 0 << 0;
        QTest::newRow("replay of three, restart on its way")
            << 3 << QStringList{"g5", "g6", "r", "g7", "e"} << 8 << 0 << 0;
        QTest::newRow("replay of three, the copy before the restart given again")
            << 3 << QStringList{"g5", "g6", "r", "g6", "g7", "e"} << 8 << 0 << 0;
        QTest::newRow("stuck clock, restart, nothing left") << 2 << QStringList{"g6", "r", "e"} << 9 << 1 << 1;
        QTest::newRow("stuck clock, restart, given again, nothing left")
            << 2 << QStringList{"g6", "r", "g6", "e"} << 9 << 1 << 1;
        QTest::newRow("stuck clock, two restarts, a new passage")
            << 2 << QStringList{"g6", "r", "r", "n", "e"} << 10 << 2 << 1;
        QTest::newRow("stuck clock in a second of three, restart, a new passage")
            << 3 << QStringList{"g6", "r", "n"} << 10 << 1 << 1;
        QTest::newRow("replay of three, back past the second while held")
            << 3 << QStringList{"g6", "g4", "g5", "g6", "r", "g6", "g7", "e"} << 8 << 0 << 0;
        QTest::newRow("replay of three, back into the second while held")
            << 3 << QStringList{"g6", "g5", "g6", "g7", "e"} << 8 << 0 << 0;
        QTest::newRow("replay of three, back into the second after a restart")
            << 3 << QStringList{"g6", "r", "g5", "g6", "r", "g6", "g7", "e"} << 8 << 0 << 0;
        QTest::newRow("stuck clock, two of its own in stored order, then a new passage")
            << 3 << QStringList{"g5", "g6", "n"} << 11 << 2 << 2;
        QTest::newRow("stuck clock, then one before it in stored order, then a new passage")
            << 3 << QStringList{"g6", "g5", "n"} << 11 << 2 << 2;
    }
    void heldPassagesOutliveARestart()
    {
        QFETCH(int, shared);
        QFETCH(QStringList, script);
        QFETCH(int, rowsAtEnd);
        QFETCH(int, charged);
        QFETCH(int, stuck);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        QVERIFY(addThirdMember());
        auto db = std::make_unique<DbUpdate>();
        const QDateTime start(QDate(2026, 5, 4), QTime(9, 0));
        const QStringList given = storeEightPassages(*db, shared);
        QCOMPARE(given.size(), 8);
        bool stored = false;
        const int tokens = tokensOf(1);
        int told = 0;
        auto spy = std::make_unique<QSignalSpy>(db.get(), &DbUpdate::deviceClockStuck);
        for (const QString &step : script) {
            if (step == "r") {
                told += spy->size();
                db = std::make_unique<DbUpdate>();
                spy = std::make_unique<QSignalSpy>(db.get(), &DbUpdate::deviceClockStuck);
            } else if (step == "e") {
                db->deviceEmptied();
            } else {
                const QString text = step == "n" ? deviceEvent(start.addSecs(60 * 9), "1", "INGRESSO")
                                                 : given.at(step.mid(1).toInt());
                db->parseDeviceEvent(text, &stored);
                QVERIFY2(stored, qPrintable(step));
            }
        }
        told += spy->size();
        QCOMPARE(rowCount(), rowsAtEnd);
        QCOMPARE(tokensOf(1), tokens - charged);
        QCOMPARE(told, stuck);
        QCOMPARE(db->heldBackCount(), 0);
        QCOMPARE(heldRows(), 0);
        if (rowsAtEnd == 10) {
            // the held passage before the one that showed it was no replay
            const QList<QVariantMap> last = rows(eventsDb, "SELECT Data_ora FROM Eventi ORDER BY progressivo DESC LIMIT 2");
            QCOMPARE(last[0]["Data_ora"].toString(), QString("2026-05-04 09:09:00"));
            QCOMPARE(last[1]["Data_ora"].toString(), QString("2026-05-04 09:08:00"));
        }
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // A passage held back by a version that kept one row of the replay's
    // place ("replica", no "repliche" column) is taken up by this one: the
    // upgrade adds the column, and the replay going on from that row drops
    // the held passage as a copy.
    void heldPassageOfAnEarlierLayout()
    {
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        DbUpdate db;
        const QStringList given = storeEightPassages(db, 2);
        QCOMPARE(given.size(), 8);
        const int tokens = tokensOf(1);
        eventsDb.close();
        {
            OtherProgram earlier(rig.dbs.eventsPath());
            QVERIFY(earlier.exec("DROP TABLE PassaggiTrattenuti"));
            QVERIFY(earlier.exec("CREATE TABLE PassaggiTrattenuti (ordine INTEGER PRIMARY KEY, testo TEXT NOT NULL,"
                                 " replica INTEGER)"));
            QVERIFY(earlier.exec(QString("INSERT INTO PassaggiTrattenuti (testo, replica) VALUES ('%1', 6)")
                                     .arg(given.at(6))));
        }
        QString failure;
        QVERIFY2(DbUpdate::upgradeEventsSchema(&failure), qPrintable(failure));
        QVERIFY(columns(eventsDb, "PassaggiTrattenuti").contains("repliche"));
        DbUpdate later;
        QSignalSpy stuck(&later, &DbUpdate::deviceClockStuck);
        QCOMPARE(later.heldBackCount(), 1);
        bool stored = false;
        later.parseDeviceEvent(given.at(7), &stored);
        QVERIFY(stored);
        later.deviceEmptied();
        QCOMPARE(rowCount(), 8);
        QCOMPARE(tokensOf(1), tokens);
        QCOMPARE(heldRows(), 0);
        QVERIFY(stuck.isEmpty());
    }

    // The events file cannot be written (another program holds its write
    // lock) while a passage is held back, or just as it would be: nothing
    // is confirmed that is not in the file, a held passage stays held
    // through the failure, and once the file is free every passage is one
    // row and one charge, in the device's order. "gN", "e", "n" as above;
    // "lock" and "free" take and let go the other program's write lock; "!"
    // after a step: it is not stored (the device keeps it).
    void heldPassagesThroughAStorageFailure_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("rowsAtEnd");   // of 8 stored before
        QTest::addColumn<int>("charged");   // entries charged to member 1 after the 8
        QTest::newRow("held back while the file is locked")
            << QStringList{"lock", "g6!", "free", "g6", "e"} << 9 << 1;
        QTest::newRow("stored as the device's own while the file is locked, nothing left")
            << QStringList{"g6", "lock", "e", "free", "e"} << 9 << 1;
        QTest::newRow("stored as the device's own while the file is locked, a new passage")
            << QStringList{"g6", "lock", "n!", "free", "n"} << 10 << 2;
        QTest::newRow("dropped as copies while the file is locked")
            << QStringList{"g6", "lock", "g7!", "free", "g7", "e"} << 8 << 0;
    }
    void heldPassagesThroughAStorageFailure()
    {
        QFETCH(QStringList, script);
        QFETCH(int, rowsAtEnd);
        QFETCH(int, charged);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        // the program waits a tenth of a second for a lock, not seconds
        peopleDb.close();
        eventsDb.close();
        peopleDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        eventsDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
        DbUpdate db;
        const QDateTime start(QDate(2026, 5, 4), QTime(9, 0));
        const QStringList given = storeEightPassages(db, 2);
        QCOMPARE(given.size(), 8);
        bool stored = false;
        const int tokens = tokensOf(1);
        QSignalSpy failed(&db, &DbUpdate::storeFailed);
        std::unique_ptr<OtherProgram> other;
        int held = 0;
        for (QString step : script) {
            const bool refused = step.endsWith('!');
            step.remove('!');
            if (step == "lock") {
                other = std::make_unique<OtherProgram>(rig.dbs.eventsPath());
                QVERIFY(other->exec("BEGIN IMMEDIATE"));
                held = db.heldBackCount();
            } else if (step == "free") {
                QVERIFY(other->exec("ROLLBACK"));
                other.reset();
            } else if (step == "e") {
                db.deviceEmptied();
            } else {
                const QString text = step == "n" ? deviceEvent(start.addSecs(60 * 9), "1", "INGRESSO")
                                                 : given.at(step.mid(1).toInt());
                db.parseDeviceEvent(text, &stored);
                QVERIFY2(stored != refused, qPrintable(step));
            }
            if (other) {
                // nothing settled while the file cannot be written
                QCOMPARE(db.heldBackCount(), held);
                QCOMPARE(rowCount(), 8);
                QCOMPARE(tokensOf(1), tokens);
            }
        }
        QVERIFY(!failed.isEmpty());
        QCOMPARE(rowCount(), rowsAtEnd);
        QCOMPARE(tokensOf(1), tokens - charged);
        QCOMPARE(db.heldBackCount(), 0);
        QCOMPARE(heldRows(), 0);
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // Random passages of three members, now and then two or three in one
    // second, stamped by a device clock that does not change hour, through
    // both changes of time (the hour the computer's clock skips in March,
    // the one it gives twice in October) and around them; between them the
    // device gives again the passage stored last (our confirmation lost) or
    // goes back to any passage stored, inside the last second shared or
    // before it, the program restarts (also while passages are held back on
    // a replay's way, the device then giving the last one again or not), and
    // the device reports that it has nothing left. Now and then its clock
    // stands still for a passage alike one of the last second stored (not
    // the last one): held back, the program restarted or not, it is settled
    // by the device reporting nothing left or by a new passage. Or its clock
    // stands still for a run of passages that follow the stored order, and
    // the device's clock, read, says so (its answer lost now and then, and
    // asked again): every one of them but a repeat of the one before is
    // stored, also when the program sets the clock on the way (reading it
    // first), the device then giving passages stamped before the setting.
    // Now and then the events file is backed up (of the earlier layout, or
    // while a passage is held) and later restored. Every passage is one row with its own time (but the rows a
    // restore took away) and one charge, and a stuck clock is told for the
    // passages alike a stored one only.
    void replaysOverSharedSecondsStoredOnce_data()
    {
        QTest::addColumn<QDateTime>("start");   // the device's wall clock at the first passage
        QTest::newRow("an ordinary day") << QDateTime(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
        QTest::newRow("through the hour skipped in March") << QDateTime(QDate(2026, 3, 29), QTime(1, 58), Qt::UTC);
        QTest::newRow("through the hour given twice in October")
            << QDateTime(QDate(2026, 10, 25), QTime(1, 58), Qt::UTC);
    }
    void replaysOverSharedSecondsStoredOnce()
    {
        QFETCH(QDateTime, start);
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        StoreRig rig;
        QVERIFY(addThreeChargedMembers());
        ManualClock monotonic;   // readings a poll apart
        QStringList given;
        QStringList times;   // Data_ora the device's passages must be stored with
        QMap<int, int> entries;
        auto db = std::make_unique<DbUpdate>();
        auto stuck = std::make_unique<QSignalSpy>(db.get(), &DbUpdate::deviceClockStuck);
        int stuckTold = 0;
        int stuckStamped = 0;
        const auto restart = [&] {
            stuckTold += stuck->size();
            db = std::make_unique<DbUpdate>();
            stuck = std::make_unique<QSignalSpy>(db.get(), &DbUpdate::deviceClockStuck);
        };
        QDateTime clock = start;
        bool stored = false;
        // The last backup of the events file: its rows are the first
        // `backedUp` of given (-1: none yet).
        const QString backup = QFileInfo(rig.dbs.eventsPath()).dir().filePath("eventsDb_lunedì_backup.db3");
        int backedUp = -1;
        // a new passage of a member at random, a little later; whether it
        // was stored
        const auto passLater = [&] {
            clock = clock.addSecs(1 + random.bounded(90));
            const int id = 1 + random.bounded(3);
            const QString next = deviceEvent(clock, QString::number(id), "INGRESSO");
            given << next;
            times << clock.toString("yyyy-MM-dd HH:mm:ss");
            ++entries[id];
            db->parseDeviceEvent(next, &stored);
            return stored;
        };
        const auto backUp = [&](int rowsGiven) {
            // a backup of the earlier layout has no passage held
            const bool earlier = db->heldBackCount() == 0 && random.bounded(3) == 0;
            if (backUpEvents(backup, earlier))
                backedUp = rowsGiven;
        };
        for (int step = 0; step < 200; ++step) {
            const QString where = QString("step %1, seed %2").arg(step).arg(seed);
            const int what = random.bounded(16);
            // never more rows than passages, at any step
            QVERIFY2(rowCount() <= given.size(), qPrintable(where));
            if (what == 0) {
                restart();
            } else if (what == 12) {
                // the clock stood still: alike a passage of the last second
                // stored, not the last one
                QStringList alike;
                for (int i = times.size() - 2; i >= 0 && times.at(i) == times.last(); --i) {
                    if (given.at(i) != given.last())
                        alike << given.at(i);
                }
                if (alike.isEmpty())
                    continue;
                const QString text = alike.at(random.bounded(alike.size()));
                db->parseDeviceEvent(text, &stored);
                QVERIFY2(stored, qPrintable(where));
                QVERIFY2(db->heldBackCount() == 1, qPrintable(where));
                if (random.bounded(4) == 0)
                    backUp(given.size());   // the idle cycle's backup, the passage held
                if (random.bounded(2))
                    restart();
                if (random.bounded(3) == 0) {
                    db->parseDeviceEvent(text, &stored);   // our confirmation lost
                    QVERIFY2(stored, qPrintable(where));
                }
                given << text;
                times << times.last();
                ++entries[DbUpdate::readDevicePassage(text).code.toInt()];
                ++stuckStamped;
                if (random.bounded(2)) {
                    db->deviceEmptied();
                } else {
                    QVERIFY2(passLater(), qPrintable(where));
                }
                QVERIFY2(db->heldBackCount() == 0, qPrintable(where));
            } else if (what == 13) {
                // The clock stands still for a run: two or three members
                // pass in turn, round after round (each round follows the
                // rows of the one before, as a replay would), now and then
                // one twice in a row (the repeat, dropped). The program asks
                // for the device's clock when it holds a passage back, and
                // it reads the stuck second.
                const QDateTime at = random.bounded(2) ? clock : clock.addSecs(1 + random.bounded(90));
                clock = at;
                const QString atText = at.toString("yyyy-MM-dd HH:mm:ss");
                QList<int> members{1, 2, 3};
                std::shuffle(members.begin(), members.end(), random);
                members = members.mid(0, 2 + random.bounded(2));
                // Now and then the program sets the clock on the way: it
                // reads it twice, a poll apart, first (the run's second),
                // and then it stands at the time set, while the device
                // still gives passages stamped before. Now and then the
                // answer to a read is lost: it is asked again at the next
                // poll, before the next passage is taken.
                QDateTime readsAt = at;
                const auto readClock = [&] {
                    if (!db->takeDeviceClockRequest())
                        return;
                    monotonic.advance(5);
                    if (random.bounded(4) == 0) {
                        QVERIFY(db->takeDeviceClockRequest());
                        monotonic.advance(5);
                    }
                    db->deviceClockRead(readsAt);
                };
                const auto setClock = [&] {
                    for (int reading = 0; reading < 2; ++reading) {
                        monotonic.advance(5);
                        db->deviceClockRead(readsAt);
                    }
                    readsAt = at.addSecs(3600 + random.bounded(3600));
                    db->deviceClockSet(readsAt);
                    monotonic.advance(5);
                    db->deviceClockRead(readsAt);
                };
                const int rounds = 2 + random.bounded(3);
                for (int round = 0; round < rounds; ++round) {
                    for (int id : qAsConst(members)) {
                        for (int twice = random.bounded(3) == 0 ? 2 : 1; twice > 0; --twice) {
                            const QString text = deviceEvent(at, QString::number(id), "INGRESSO");
                            const bool repeat = !given.isEmpty() && text == given.last();
                            if (!repeat) {
                                stuckStamped += given.contains(text) ? 1 : 0;
                                given << text;
                                times << atText;
                                ++entries[id];
                            }
                            db->parseDeviceEvent(text, &stored);
                            QVERIFY2(stored, qPrintable(where));
                            // (a restart forgets what the clock showed
                            // before a setting)
                            if (random.bounded(8) == 0 && readsAt == at)
                                restart();
                            readClock();
                            if (readsAt == at && random.bounded(6) == 0)
                                setClock();
                            if (random.bounded(6) == 0) {
                                db->parseDeviceEvent(text, &stored);   // our confirmation lost
                                QVERIFY2(stored, qPrintable(where));
                                readClock();
                            }
                            QVERIFY2(db->heldBackCount() == 0, qPrintable(where));
                        }
                    }
                }
                // the clock is set again: the next passage has a second of
                // its own (after the time the program set, when it did)
                if (readsAt != at)
                    clock = readsAt;
                QVERIFY2(passLater(), qPrintable(where));
            } else if (what == 14) {
                backUp(given.size());
            } else if (what == 15) {
                // "Database eventi" restored from the last backup: its rows
                // are what the file holds from now on (the ones stored since
                // are gone, their charges stay). Passages held now are kept;
                // they are copies of the last rows, which a backup written
                // since the last new passage holds.
                if (backedUp < 0 || (db->heldBackCount() > 0 && backedUp != given.size()))
                    continue;
                const StoreResult restored = EventsRestore::restore(backup, rig.dbs.eventsPath());
                QVERIFY2(restored.ok, qPrintable(where + ": " + restored.error));
                given = given.mid(0, backedUp);
                times = times.mid(0, backedUp);
                QVERIFY2(rowCount() == given.size(), qPrintable(where));
                if (random.bounded(2))
                    restart();
            } else if (what == 1) {
                db->deviceEmptied();
            } else if (what <= 7 || given.size() < 4) {
                // a new passage; half of them in the second of the one before
                if (given.isEmpty() || random.bounded(2))
                    clock = clock.addSecs(1 + random.bounded(90));
                const int id = 1 + random.bounded(3);
                const QString text = deviceEvent(clock, QString::number(id), "INGRESSO");
                if (given.contains(text))
                    continue; // one member twice in one second: one passage
                given << text;
                times << clock.toString("yyyy-MM-dd HH:mm:ss");
                ++entries[id];
                db->parseDeviceEvent(text, &stored);
                QVERIFY2(stored, qPrintable(where));
            } else if (what == 8) {
                db->parseDeviceEvent(given.last(), &stored);
                QVERIFY2(stored, qPrintable(where));
            } else {
                // the read pointer back to any passage stored; on its way a
                // passage given again now and then (a confirmation lost),
                // and the pointer may go back once or twice more
                const int from = given.size() - 1 - random.bounded(qMin(given.size(), 12));
                int rewinds = 0;
                for (int i = from; i < given.size(); ++i) {
                    const int givenTimes = random.bounded(i == from ? 3 : 6) == 0 ? 2 : 1;
                    for (int t = 0; t < givenTimes; ++t) {
                        db->parseDeviceEvent(given.at(i), &stored);
                        QVERIFY2(stored, qPrintable(where));
                    }
                    // stopped while the replay's start is held back
                    if (db->heldBackCount() > 0 && random.bounded(2) == 0) {
                        restart();
                        if (random.bounded(2)) {
                            db->parseDeviceEvent(given.at(i), &stored);
                            QVERIFY2(stored, qPrintable(where));
                        }
                    }
                    if (rewinds < 2 && random.bounded(8) == 0) {
                        ++rewinds;
                        i -= 1 + random.bounded(qMin(i + 1, 5));   // the loop goes on from there
                    }
                }
            }
        }
        db->deviceEmptied();
        stuckTold += stuck->size();
        QCOMPARE(rowCount(), given.size());
        QStringList rowsStored;
        for (const QVariantMap &r : rows(eventsDb, "SELECT Data_ora FROM Eventi ORDER BY progressivo"))
            rowsStored << r["Data_ora"].toString();
        QCOMPARE(rowsStored, times);
        for (int id : {1, 2, 3})
            QCOMPARE(tokensOf(id), 1000 - entries.value(id));
        QCOMPARE(stuckTold, stuckStamped);
        QCOMPARE(db->heldBackCount(), 0);
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // The events database is restored from a backup ("Database eventi")
    // while the program runs. Eight passages are stored, the last two
    // (members 1 and 2) in one second; member 1 again in that second is held
    // back. A backup of the layout before the table of held passages: the
    // next passage to hold is held, and stored once the device is empty. A
    // backup written while that passage was held, which the program stored
    // since: neither the running program nor a restarted one stores or
    // charges it again. A passage held when an earlier backup is restored:
    // kept, and stored and charged once the device is empty.
    void eventsRestoreGoesThroughTheStore_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<int>("rowsAtEnd");
        QTest::addColumn<int>("charged");   // entries charged to member 1 after the eight
        QTest::newRow("of the earlier layout") << "earlier layout" << 9 << 1;
        QTest::newRow("written while a passage was held") << "held in the backup" << 8 << 1;
        QTest::newRow("restored while a passage is held") << "held now" << 9 << 1;
    }
    void eventsRestoreGoesThroughTheStore()
    {
        QFETCH(QString, backup);
        QFETCH(int, rowsAtEnd);
        QFETCH(int, charged);
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        auto db = std::make_unique<DbUpdate>();
        QSignalSpy failed(db.get(), &DbUpdate::storeFailed);
        const QStringList given = storeEightPassages(*db, 2);
        QCOMPARE(given.size(), 8);
        const int tokens = tokensOf(1);
        const QString file = QFileInfo(rig.dbs.eventsPath()).dir().filePath("eventsDb_lunedì_backup.db3");
        bool stored = false;
        if (backup == "held in the backup") {
            db->parseDeviceEvent(given.at(6), &stored);
            QVERIFY(stored);
            QCOMPARE(db->heldBackCount(), 1);
            QVERIFY(backUpEvents(file, false));
            db->deviceEmptied();
            QCOMPARE(rowCount(), 9);
        } else {
            QVERIFY(backUpEvents(file, backup == "earlier layout"));
            if (backup == "held now") {
                db->parseDeviceEvent(given.at(6), &stored);
                QVERIFY(stored);
            }
        }
        const StoreResult restored = EventsRestore::restore(file, rig.dbs.eventsPath());
        QVERIFY2(restored.ok, qPrintable(restored.error));
        QCOMPARE(rowCount(), 8);
        QCOMPARE(heldRows(), backup == "held now" ? 1 : 0);
        QCOMPARE(db->heldBackCount(), backup == "held now" ? 1 : 0);
        if (backup == "earlier layout") {
            db->parseDeviceEvent(given.at(6), &stored);
            QVERIFY(stored);
            QCOMPARE(db->heldBackCount(), 1);
        }
        db->deviceEmptied();
        // and at the next start
        db = std::make_unique<DbUpdate>();
        db->deviceEmptied();
        QCOMPARE(rowCount(), rowsAtEnd);
        QCOMPARE(tokensOf(1), tokens - charged);
        QCOMPARE(heldRows(), 0);
        QVERIFY(failed.isEmpty());
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // The copy and its layout run off the window's thread; what the passage
    // store holds back is read when the copy takes the live file's place,
    // not when the restore starts: a passage held back while the copy is
    // made is in the restored file, and stored once the device is empty.
    void eventsRestoreOffTheWindowsThread()
    {
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        const QStringList given = storeEightPassages(dbUpdate, 2);
        QCOMPARE(given.size(), 8);
        const int tokens = tokensOf(1);
        const QString file = QFileInfo(rig.dbs.eventsPath()).dir().filePath("eventsDb_lunedì_backup.db3");
        QVERIFY(backUpEvents(file, true));
        QSemaphore copyMade, goOn;
        EventsRestore::setStepHook([&](EventsRestore::Step step) {
            if (step == EventsRestore::Step::CopyMade) {
                copyMade.release();
                goOn.acquire();
            }
            return true;
        });
        EventsRestore restore;
        // (a failure below must not leave the restore waiting as it goes)
        const auto release = qScopeGuard([&] {
            goOn.release(100);
            EventsRestore::setStepHook({});
        });
        QSignalSpy finished(&restore, &EventsRestore::finished);
        QVERIFY(restore.start(file, rig.dbs.eventsPath()));
        QVERIFY(copyMade.tryAcquire(1, 30000));
        // the window's thread goes on: member 1 again in the last second
        bool stored = false;
        dbUpdate.parseDeviceEvent(given.at(6), &stored);
        QVERIFY(stored);
        QCOMPARE(dbUpdate.heldBackCount(), 1);
        goOn.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        EventsRestore::setStepHook({});
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
        QCOMPARE(rowCount(), 8);
        QCOMPARE(heldRows(), 1);
        QCOMPARE(dbUpdate.heldBackCount(), 1);
        dbUpdate.deviceEmptied();
        QCOMPARE(rowCount(), 9);
        QCOMPARE(tokensOf(1), tokens - 1);
        QCOMPARE(heldRows(), 0);
        // nothing left beside the live file
        QCOMPARE(QDir(QFileInfo(rig.dbs.eventsPath()).dir()).entryList({"eventsDb.db3*"}, QDir::Files),
                 QStringList{"eventsDb.db3"});
    }

    // An events file of the previous layout, without the indexes of the
    // history's member and badge searches, on a long history: at start they
    // are built beside it while the passages go on into the live file. What
    // changes there meanwhile (a passage held back by the store, a row added,
    // changed and deleted by another program) is in the file that takes its
    // place.
    void searchIndexesBuiltBesideTheLiveFile()
    {
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        const QString live = rig.dbs.eventsPath();
        {
            OtherProgram other(live);
            QVERIFY(other.exec("DROP INDEX Eventi_Nome_Cognome_Data_nascita"));
            QVERIFY(other.exec("DROP INDEX Eventi_rfid"));
            // sixty thousand passages of the year before
            QVERIFY(other.exec("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo, PrimaryID)"
                               " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59999)"
                               " SELECT '2', datetime('2025-01-01 08:00:00', '+' || i || ' minutes'), 5002,"
                               " 'INGRESSO', 'Socio', 'Vecchio', i, 2 FROM n"));
        }
        QVERIFY(DbUpdate::upgradeEventsAtStart(nullptr));
        QVERIFY(SearchIndexBuild::wanted(live));
        const QStringList given = storeEightPassages(dbUpdate, 2);
        QCOMPARE(given.size(), 8);
        const int tokens = tokensOf(1);
        QSemaphore copyMade, goOn;
        SearchIndexBuild::setCopyHook([&] {
            copyMade.release();
            goOn.acquire();
        });
        SearchIndexBuild build;
        const auto release = qScopeGuard([&] {
            goOn.release(100);
            SearchIndexBuild::setCopyHook({});
        });
        QSignalSpy finished(&build, &SearchIndexBuild::finished);
        QVERIFY(build.start(live));
        QVERIFY(copyMade.tryAcquire(1, 30000));
        bool stored = false;
        dbUpdate.parseDeviceEvent(given.at(6), &stored);
        QVERIFY(stored);
        QCOMPARE(dbUpdate.heldBackCount(), 1);
        {
            OtherProgram other(live);
            QVERIFY(other.exec("DELETE FROM Eventi WHERE progressivo = 3"));
            QVERIFY(other.exec("UPDATE Eventi SET Cognome = 'Cambiato' WHERE progressivo = 4"));
            QVERIFY(other.exec("INSERT INTO Eventi (id, Data_ora, esito, Cognome, progressivo)"
                               " VALUES ('-2', '2026-05-04 09:30:00', 'INGRESSO MANUALE', 'Aggiunto', 70000)"));
        }
        goOn.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        SearchIndexBuild::setCopyHook({});
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));

        QVERIFY(!SearchIndexBuild::wanted(live));
        QCOMPARE(rowCount(), 60000 + 8);
        QCOMPARE(rows(eventsDb, "SELECT COUNT(*) AS n FROM Eventi WHERE progressivo = 3")[0]["n"].toInt(), 0);
        QCOMPARE(rows(eventsDb, "SELECT Cognome FROM Eventi WHERE progressivo = 4")[0]["Cognome"].toString(),
                 QString("Cambiato"));
        QCOMPARE(rows(eventsDb, "SELECT Cognome FROM Eventi WHERE progressivo = 70000")[0]["Cognome"].toString(),
                 QString("Aggiunto"));
        QCOMPARE(rows(eventsDb, "PRAGMA integrity_check")[0].first().toString(), QString("ok"));
        // the log went with the build
        QCOMPARE(rows(eventsDb, "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'trigger'"
                                " OR name = 'EventiCambiati'")[0]["n"].toInt(), 0);
        QCOMPARE(QDir(QFileInfo(live).dir()).entryList({"eventsDb.db3*"}, QDir::Files), QStringList{"eventsDb.db3"});
        // the held passage came along, and is stored once
        QCOMPARE(heldRows(), 1);
        QCOMPARE(dbUpdate.heldBackCount(), 1);
        dbUpdate.deviceEmptied();
        QCOMPARE(rowCount(), 60000 + 9);
        QCOMPARE(tokensOf(1), tokens - 1);
        QCOMPARE(heldRows(), 0);
        // the member's search finds its rows through its index
        QVERIFY(rows(eventsDb, "EXPLAIN QUERY PLAN SELECT * FROM Eventi WHERE Nome = 'Socio' AND Cognome = 'Vecchio'")
                    .last()["detail"].toString().contains("Eventi_Nome_Cognome_Data_nascita"));
    }

#if defined(KELO_SHARED_SQLITE) && defined(Q_OS_UNIX)
    // Another program killed in the middle of a write on the live events
    // file leaves its rollback journal beside it: a hot journal, which the
    // next connection rolls into whatever file it then finds under that
    // name. The restore takes it away with the file it belongs to: the
    // restored file holds the backup's passages, whole.
    void eventsRestoreDropsAHotJournal()
    {
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        QCOMPARE(storeEightPassages(dbUpdate, 2).size(), 8);
        const QString live = rig.dbs.eventsPath();
        const QString backup = QFileInfo(live).dir().filePath("eventsDb_lunedì_backup.db3");
        QVERIFY(backUpEvents(backup, false));
        {
            // the live file grows well past the backup: pages enough for a
            // write that cannot stay in a small cache
            OtherProgram other(live);
            QVERIFY(other.exec("BEGIN"));
            for (int i = 0; i < 2000; ++i)
                QVERIFY(other.exec(QStringLiteral("INSERT INTO Eventi (id, Data_ora, esito, Cognome, progressivo)"
                                                  " VALUES ('1', '2026-05-05 10:00:00', 'INGRESSO', '%1', %2)")
                                       .arg(QString(200, QChar('a' + i % 26)))
                                       .arg(100 + i)));
            QVERIFY(other.exec("COMMIT"));
        }
        // the road has read what it holds: the restore has no reason to open
        // the live file before it is replaced
        QCOMPARE(dbUpdate.heldBackCount(), 0);
        eventsDb.close();
        // A child process updates every row with a cache of a few pages, so
        // that changed pages reach the file before the commit, and is killed
        // in the middle of its transaction.
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hot-journal-writer"), live});
        QVERIFY(writer.waitForStarted());
        QByteArray said;
        while (!said.contains("writing") && writer.waitForReadyRead(30000))
            said += writer.readAllStandardOutput();
        QVERIFY2(said.contains("writing"), said.constData());
        writer.kill();
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo(live + "-journal").size() > 0);
        {
            // the file holds pages the transaction changed...
            const QString alone = QFileInfo(live).dir().filePath("alone.db3");
            QVERIFY(QFile::copy(live, alone));
            OtherProgram other(alone);
            QSqlQuery q(other.db);
            // (half of it: the file alone may not even read)
            QVERIFY(!q.exec("SELECT COUNT(*) FROM Eventi WHERE Cognome NOT LIKE '%!'") || !q.next()
                    || q.value(0).toInt() < 2008);
        }
        {
            // ...and its journal is hot: the pair, copied and opened, is
            // rolled back
            const QString pair = QFileInfo(live).dir().filePath("pair.db3");
            QVERIFY(QFile::copy(live, pair) && QFile::copy(live + "-journal", pair + "-journal"));
            OtherProgram other(pair);
            QSqlQuery q(other.db);
            QVERIFY(q.exec("SELECT COUNT(*) FROM Eventi WHERE Cognome LIKE '%!'") && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            QVERIFY(!QFile::exists(pair + "-journal"));
        }

        const StoreResult restored = EventsRestore::restore(backup, live);
        QVERIFY2(restored.ok, qPrintable(restored.error));
        QVERIFY(!QFile::exists(live + "-journal"));
        QCOMPARE(rowCount(), 8);
        QCOMPARE(rows(eventsDb, "PRAGMA integrity_check")[0].first().toString(), QString("ok"));
        // and the road stores in it
        bool stored = false;
        dbUpdate.parseDeviceEvent(deviceEvent(QDateTime(QDate(2026, 5, 4), QTime(10, 0)), "2", "INGRESSO"), &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 9);
    }
#endif

    // A passage held back on a replay's way, its place in the stored rows
    // kept beside it, when the events database is restored from a backup:
    // the held passage goes into the restored file, its place does not
    // (those row numbers name other rows there).
    void eventsRestoreLeavesTheReplaysPlace()
    {
        StoreRig rig;
        QVERIFY(addChargedAndUnchargedMembers());
        DbUpdate db;
        const QStringList given = storeEightPassages(db, 2);
        const QString file = QFileInfo(rig.dbs.eventsPath()).dir().filePath("eventsDb_lunedì_backup.db3");
        QVERIFY(backUpEvents(file, false));
        bool stored = false;
        db.parseDeviceEvent(given.at(6), &stored);
        QVERIFY(stored);
        QCOMPARE(heldRows(), 1);
        QVERIFY(!rows(eventsDb, "SELECT repliche FROM PassaggiTrattenuti").first()["repliche"].isNull());
        const StoreResult restored = EventsRestore::restore(file, rig.dbs.eventsPath());
        QVERIFY2(restored.ok, qPrintable(restored.error));
        const QList<QVariantMap> held = rows(eventsDb, "SELECT testo, replica, repliche FROM PassaggiTrattenuti");
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first()["testo"].toString(), given.at(6));
        QVERIFY(held.first()["replica"].isNull());
        QVERIFY(held.first()["repliche"].isNull());
    }

    // Another program has put a file in WAL mode: it is set back to a
    // rollback journal before the passage is stored, and the passage and
    // its charge go in together.
    void journalSetBackFromWal_data()
    {
        QTest::addColumn<bool>("people");
        QTest::addColumn<bool>("events");
        QTest::newRow("people database in WAL") << true << false;
        QTest::newRow("events database in WAL") << false << true;
        QTest::newRow("both in WAL") << true << true;
    }
    void journalSetBackFromWal()
    {
        QFETCH(bool, people);
        QFETCH(bool, events);
        StoreRig rig;
        QVERIFY(addMember(withTokens(5)));
        peopleDb.close();
        eventsDb.close();
        for (const QString &file : {rig.dbs.peoplePath(), rig.dbs.eventsPath()}) {
            if ((file == rig.dbs.peoplePath() && people) || (file == rig.dbs.eventsPath() && events)) {
                OtherProgram other(file);
                QVERIFY(other.exec("PRAGMA journal_mode = WAL"));
            }
        }
        QCOMPARE(journalMode(rig.dbs.peoplePath()), QString(people ? "wal" : "delete"));
        DbUpdate db;
        bool stored = false;
        db.parseDeviceEvent(deviceEvent(QDateTime(QDate(2026, 5, 4), QTime(9, 0)), "5", "INGRESSO"), &stored);
        QVERIFY(stored);
        QCOMPARE(journalMode(rig.dbs.peoplePath()), QString("delete"));
        QCOMPARE(journalMode(rig.dbs.eventsPath()), QString("delete"));
        QCOMPARE(rowCount(), 1);
        QCOMPARE(tokensOf(5), 4);
    }

    // The WAL mode cannot be left while another program keeps the file open
    // in it: nothing is recorded (the device keeps the passage), the
    // operator is told why, and once the other program is gone the passage
    // is stored and charged once.
    void journalHeldInWalRefusesToRecord()
    {
        StoreRig rig;
        QVERIFY(addMember(withTokens(5)));
        eventsDb.close();
        DbUpdate db;
        QSignalSpy failed(&db, &DbUpdate::storeFailed);
        const QString text = deviceEvent(QDateTime(QDate(2026, 5, 4), QTime(9, 0)), "5", "INGRESSO");
        bool stored = true;
        {
            OtherProgram other(rig.dbs.eventsPath());
            QVERIFY(other.exec("PRAGMA journal_mode = WAL"));
            QVERIFY(other.exec("SELECT COUNT(*) FROM Eventi"));
            db.parseDeviceEvent(text, &stored);
            QVERIFY(!stored);
            QCOMPARE(failed.size(), 1);
            QVERIFY2(failed[0][0].toString().contains("giornale"), qPrintable(failed[0][0].toString()));
            QCOMPARE(tokensOf(5), 5);
        }
        QVERIFY(rig.boxes.boxes.isEmpty());
        db.parseDeviceEvent(text, &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 1);
        QCOMPARE(tokensOf(5), 4);
        QCOMPARE(journalMode(rig.dbs.eventsPath()), QString("delete"));
    }

    // Every statement the road runs on Eventi for each passage reads it
    // through an index: no walk of the table, no sort of the member's rows.
    // So does the lookup of the member of the history's current row on
    // Persone (at every change of row), on a register upgraded as the
    // program upgrades it.
    void roadStatementsUseIndexes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("index");
        QTest::addColumn<bool>("people");
        QTest::newRow("stored copy") << DbUpdate::storedCopySql("Eventi")
                                     << QVariantList{"2026-05-04 09:00:00", "5", "INGRESSO"}
                                     << "Eventi_Data_ora_id_esito" << false;
        QTest::newRow("re-entry window") << DbUpdate::reentrySql("Eventi")
                                         << QVariantList{5, "2026-05-04 08:30", "2026-05-04 09:00:00"}
                                         << "Eventi_PrimaryID_Data_ora" << false;
        QTest::newRow("rows alike, with the one before each")
            << ReplayPlace::alikeSql("Eventi") << QVariantList{"INGRESSO MANUALE", "2026-05-04 09:00:00", "5", "INGRESSO"}
            << "Eventi_progressivo" << false;
        QTest::newRow("sequence number") << QString("SELECT MAX(progressivo) FROM Eventi") << QVariantList{}
                                         << "Eventi_progressivo" << false;
        QTest::newRow("member by name") << DbUpdate::nameLookupSql() << QVariantList{"Mario", "Rossi"}
                                        << "Persone_Nome_Cognome_id" << true;
        QTest::newRow("member without a first name") << DbUpdate::nameLookupSql() << QVariantList{"", "Rossi"}
                                                     << "Persone_Nome_Cognome_id" << true;
    }
    void roadStatementsUseIndexes()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(QString, index);
        QFETCH(bool, people);
        StoreRig rig;
        QVERIFY(addMember(withTokens(100)));
        {
            DbUpdate db;
            for (int i = 0; i < 50; ++i)
                db.parseDeviceEvent(deviceEvent(QDateTime(QDate(2026, 5, 4), QTime(8, 0)).addSecs(90 * i),
                                                QString::number(i % 7), "INGRESSO"));
        }
        // a register of namesakes, members without a first name and
        // members numbered out of their order of entry
        for (int i = 0; i < 200; ++i) {
            Member m;
            m.id = 1000 - i;
            m.rfid = 700000 + i;
            m.nome = i % 10 == 0 ? QString("") : QString("Nome%1").arg(i % 40);
            m.cognome = i % 3 == 0 ? QString("Rossi") : QString("Cognome%1").arg(i);
            QVERIFY(addMember(m));
        }
        QVERIFY(exec(eventsDb, "ANALYZE"));
        QVERIFY(exec(peopleDb, "ANALYZE"));
        QStringList plan;
        for (const QVariantMap &r : rows(people ? peopleDb : eventsDb, "EXPLAIN QUERY PLAN " + sql, values))
            plan << r["detail"].toString();
        const QString text = plan.join(" | ");
        QVERIFY2(text.contains("SEARCH") && text.contains(index), qPrintable(text));
        QVERIFY2(!text.contains("SCAN"), qPrintable(text));
        QVERIFY2(!text.contains("TEMP B-TREE"), qPrintable(text));
    }

    // A missing events database is laid down as a new installation has it:
    // after the upgrade it holds the current layout, and passages go in.
    void eventsDatabaseMadeAgain_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::newRow("missing") << false;
        QTest::newRow("empty file") << true;
    }
    void eventsDatabaseMadeAgain()
    {
        QFETCH(bool, empty);
        StoreRig rig;
        QVERIFY(addMember(withTokens(5)));
        eventsDb.close();
        QVERIFY(QFile::remove(rig.dbs.eventsPath()));
        if (empty) {
            QFile f(rig.dbs.eventsPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QString failure;
        QVERIFY2(DbUpdate::createEventsDatabase(&failure), qPrintable(failure));
        QVERIFY2(DbUpdate::upgradeEventsSchema(&failure), qPrintable(failure));
        QCOMPARE(userVersion(eventsDb), 6);
        QCOMPARE(columns(eventsDb, "Eventi"),
                 QStringList({"id", "Data_ora", "rfid", "esito", "Nome", "Cognome", "progressivo", "Data_nascita",
                              "Corso", "Tokens", "PrimaryID"}));
        DbUpdate db;
        bool stored = false;
        db.parseDeviceEvent(deviceEvent(QDateTime(QDate(2026, 5, 4), QTime(9, 0)), "5", "INGRESSO"), &stored);
        QVERIFY(stored);
        QCOMPARE(rowCount(), 1);
        QCOMPARE(tokensOf(5), 4);
    }

    // While the file is gone during a run, the store does not make an empty
    // one in its place: the passage waits in the device.
    void eventsFileGoneDuringARun()
    {
        StoreRig rig;
        QVERIFY(addMember(withTokens(5)));
        eventsDb.close();
        QVERIFY(QFile::remove(rig.dbs.eventsPath()));
        DbUpdate db;
        bool stored = true;
        db.parseDeviceEvent(deviceEvent(QDateTime(QDate(2026, 5, 4), QTime(9, 0)), "5", "INGRESSO"), &stored);
        QVERIFY(!stored);
        QVERIFY(!QFile::exists(rig.dbs.eventsPath()));
        QCOMPARE(tokensOf(5), 5);
    }
};

int runPassageRoadTests(int argc, char **argv)
{
    TestPassageRoad test;
    return qExecSelected(&test, argc, argv);
}

#include "passageroadtest.moc"
