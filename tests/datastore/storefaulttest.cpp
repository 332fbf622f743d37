// Event recording while a database fails: nothing is charged without its
// row, a member is never recorded as unknown because of a lock, a passage
// stored before a restart is not stored twice, and a layout version that
// cannot be read is not taken for version 0.

#include <QtTest>

#include "testselection.h"
#include "datastoretest.h"
#include "store/dbupdate.h"
#include "filelock.h"
#include "testdatabases.h"
#include "testsupport.h"
#include "store/globalpeopledb.h"
#include "store/globaleventsdb.h"

#include <QSqlError>
#include <QSqlQuery>

#include <memory>

using namespace DataStoreTest;

namespace {

int tokensOf(int id)
{
    const QList<QVariantMap> r = rows(peopleDb, "SELECT Tokens FROM Abbonamenti a JOIN Persone p"
                                                " ON p.PrimaryID = a.PrimaryID WHERE p.id = ?", {id});
    return r.isEmpty() ? -999 : r[0]["Tokens"].toInt();
}

// Member 5 comes in at nine on 14 March 2026, as the device reports it.
QString entryAtNine()
{
    return deviceEvent(QDateTime(QDate(2026, 3, 14), QTime(9, 0)), "5", "INGRESSO");
}

int eventRows()
{
    return rows(eventsDb, "SELECT COUNT(*) AS n FROM Eventi")[0]["n"].toInt();
}

} // namespace

class TestStoreFaults : public QObject
{
    Q_OBJECT
private slots:
    // The charge (tokens, message 3, deactivation) and the row go together:
    // whichever of their statements is refused, the subscription and the
    // member stay as they were, no row is stored and the device is told
    // nothing, however often the device sends the passage again. Once the
    // statement goes through, the passage is stored and charged once.
    void chargeOnlyWithItsRow_data()
    {
        QTest::addColumn<bool>("onEvents");      // the trigger is in eventsDb, else in peopleDb
        QTest::addColumn<QString>("refused");    // when the trigger fires
        QTest::addColumn<int>("tokens");         // entries left before the passage
        QTest::addColumn<int>("messageAfter");
        QTest::addColumn<int>("activeAfter");
        QTest::newRow("row refused") << true << "BEFORE INSERT ON Eventi" << 3 << 3 << 1;
        QTest::newRow("expiry message refused at 3 entries left")
            << false << "BEFORE UPDATE ON Persone WHEN NEW.messaggio = 3" << 3 << 3 << 1;
        QTest::newRow("deactivation refused at 1 entry left")
            << false << "BEFORE UPDATE ON Persone WHEN NEW.Attivo = 0" << 1 << 0 << 0;
    }
    void chargeOnlyWithItsRow()
    {
        QFETCH(bool, onEvents);
        QFETCH(QString, refused);
        QFETCH(int, tokens);
        QFETCH(int, messageAfter);
        QFETCH(int, activeAfter);
        StoreRig rig;
        QVERIFY(addMember(withTokens(tokens)));
        QSqlDatabase triggerDb = onEvents ? eventsDb : peopleDb;
        QVERIFY(exec(triggerDb, "CREATE TRIGGER refuse " + refused + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        DbUpdate db;
        QSignalSpy activity(&db, &DbUpdate::UpdateActivityOnKelo);
        QSignalSpy view(&db, &DbUpdate::UpdateViewOnpeople);
        const QString text = entryAtNine();
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool stored = true;
            db.parseDeviceEvent(text, &stored);
            QVERIFY(!stored);
        }
        QCOMPARE(eventRows(), 0);
        QCOMPARE(tokensOf(5), tokens);
        const QList<QVariantMap> person = rows(peopleDb, "SELECT Attivo, messaggio FROM Persone WHERE id = 5");
        QCOMPARE(person[0]["messaggio"].toInt(), 0);
        QCOMPARE(person[0]["Attivo"].toInt(), 1);
        QCOMPARE(activity.size(), 0);
        QCOMPARE(view.size(), 0);
        QVERIFY(rig.boxes.boxes.isEmpty());

        QVERIFY(exec(triggerDb, "DROP TRIGGER refuse"));
        bool stored = false;
        db.parseDeviceEvent(text, &stored);
        QVERIFY(stored);
        QCOMPARE(tokensOf(5), tokens - 1);
        QCOMPARE(eventRows(), 1);
        QCOMPARE(rows(eventsDb, "SELECT Tokens FROM Eventi")[0]["Tokens"].toString(), QString::number(tokens - 1));
        const QList<QVariantMap> after = rows(peopleDb, "SELECT Attivo, messaggio FROM Persone WHERE id = 5");
        QCOMPARE(after[0]["messaggio"].toInt(), messageAfter);
        QCOMPARE(after[0]["Attivo"].toInt(), activeAfter);
        QCOMPARE(activity.size(), 1);
        QCOMPARE(activity[0][1].value<uchar>() & 0x01, activeAfter);
        QCOMPARE(activity[0][2].value<uchar>(), uchar(messageAfter));
        QCOMPARE(view.size(), 1);
    }

    // A member lookup that fails because peopleDb.db3 is locked is a
    // failure to store, not a passage of an unknown member.
    void lockedPeopleIsNotAnUnknownMember()
    {
        StoreRig rig;
        QVERIFY(addMember(withTokens(10)));
        DbUpdate db;
        QSignalSpy failed(&db, &DbUpdate::storeFailed);
        const QString text = entryAtNine();
        {
            FileLock lock(rig.dbs.peoplePath());
            QVERIFY(lock.held);
            bool stored = true;
            db.parseDeviceEvent(text, &stored);
            QVERIFY(!stored);
        }
        QCOMPARE(eventRows(), 0);
        QCOMPARE(failed.size(), 1);
        QVERIFY(rig.boxes.boxes.isEmpty());

        bool stored = false;
        db.parseDeviceEvent(text, &stored);
        QVERIFY(stored);
        const QList<QVariantMap> r = rows(eventsDb, "SELECT * FROM Eventi");
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0]["Nome"].toString(), QString("Mario"));
        QCOMPARE(r[0]["rfid"].toLongLong(), 123456LL);
        QVERIFY(r[0]["PrimaryID"].toInt() > 0);
        QCOMPARE(tokensOf(5), 9);
    }

    // A member lookup that fails on its own (the members' table cannot be
    // read) while the write transaction is already open is a failure to
    // store, not a passage of an unknown member.
    void failingLookupIsNotAnUnknownMember()
    {
        StoreRig rig;
        QVERIFY(addMember(withTokens(10)));
        DbUpdate db;
        QSignalSpy failed(&db, &DbUpdate::storeFailed);
        QSignalSpy recovered(&db, &DbUpdate::storeRecovered);
        const QString text = entryAtNine();
        QVERIFY(exec(peopleDb, "ALTER TABLE Persone RENAME TO Persone_altrove"));
        bool stored = true;
        db.parseDeviceEvent(text, &stored);
        QVERIFY(!stored);
        QCOMPARE(eventRows(), 0);
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed[0][0].toString().contains("Persone"));
        QCOMPARE(tokensOf(5), -999);   // no table to read it from
        QVERIFY(rig.boxes.boxes.isEmpty());

        QVERIFY(exec(peopleDb, "ALTER TABLE Persone_altrove RENAME TO Persone"));
        db.parseDeviceEvent(text, &stored);
        QVERIFY(stored);
        QCOMPARE(recovered.size(), 1);
        const QList<QVariantMap> r = rows(eventsDb, "SELECT Nome, PrimaryID FROM Eventi");
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0]["Nome"].toString(), QString("Mario"));
        QVERIFY(r[0]["PrimaryID"].toInt() > 0);
        QCOMPARE(tokensOf(5), 9);
    }

    // A passage whose row is in Eventi already (the program stopped after
    // storing it and before confirming it) is confirmed again without a
    // second row or charge, also by a fresh database object as after a
    // restart. The same moment with another outcome or member is a passage
    // of its own.
    void storedBeforeARestart_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<int>("tokensAfter");
        QTest::newRow("same passage") << "5" << "INGRESSO" << 1 << 9;
        QTest::newRow("other outcome") << "5" << "FUORI ORARIO" << 2 << 9;
        QTest::newRow("other member") << "6" << "INGRESSO" << 2 << 9;
    }
    void storedBeforeARestart()
    {
        QFETCH(QString, code);
        QFETCH(QString, outcome);
        QFETCH(int, rowsAfter);
        QFETCH(int, tokensAfter);
        StoreRig rig;
        QVERIFY(addMember(withTokens(10)));
        Member other;
        other.id = 6;
        other.rfid = 654321;
        other.tokens = 10;
        QVERIFY(addMember(other));
        const QDateTime when(QDate(2026, 3, 14), QTime(9, 0));
        {
            DbUpdate before;
            bool stored = false;
            before.parseDeviceEvent(deviceEvent(when, "5", "INGRESSO"), &stored);
            QVERIFY(stored);
        }
        DbUpdate after;
        QSignalSpy activity(&after, &DbUpdate::UpdateActivityOnKelo);
        bool stored = false;
        after.parseDeviceEvent(deviceEvent(when, code, outcome), &stored);
        QVERIFY(stored);
        QCOMPARE(eventRows(), rowsAfter);
        QCOMPARE(tokensOf(5), tokensAfter);
        QCOMPARE(activity.size(), 0);
    }

    // Only a passage equal to the last one stored from the device (same
    // time, member number and outcome) is a repeat; after a restart that
    // passage is read back from Eventi. An older row alike of the last
    // second stored is a passage of its own unless what follows shows a
    // replay (the passages stored after it, up to the last one): a device
    // with a stopped clock stamps every passage with the same time, and the
    // hour that repeats when clocks go back brings the same times again.
    // Every call answers "stored", so each is confirmed; at the end the
    // device reports nothing left, as the poll does.
    void onlyTheLastPassageIsARepeat_data()
    {
        QTest::addColumn<QStringList>("passages");   // "HH:mm:ss code outcome", or "restart"
        QTest::addColumn<QStringList>("expected");   // rows as "HH:mm:ss code outcome"
        const QStringList stuck = {"09:00:00 1 INGRESSO", "09:00:00 1 INGRESSO", "09:00:00 2 INGRESSO",
                                   "09:00:00 2 INGRESSO", "09:00:00 3 INGRESSO"};
        // The second round gives the stored passages again in their order:
        // it cannot be told from the read pointer gone back three passages
        // with each confirmation lost once, and is taken for that.
        QTest::newRow("stopped clock, three members, in the order stored")
            << stuck + stuck
            << QStringList({"09:00:00 1 INGRESSO", "09:00:00 2 INGRESSO", "09:00:00 3 INGRESSO"});
        QTest::newRow("stopped clock, three members")
            << stuck + QStringList({"09:00:00 2 INGRESSO", "09:00:00 1 INGRESSO", "09:00:00 3 INGRESSO"})
            << QStringList({"09:00:00 1 INGRESSO", "09:00:00 2 INGRESSO", "09:00:00 3 INGRESSO",
                            "09:00:00 2 INGRESSO", "09:00:00 1 INGRESSO", "09:00:00 3 INGRESSO"});
        QTest::newRow("stopped clock, then running again")
            << stuck + QStringList({"09:00:00 1 INGRESSO", "09:00:00 1 INGRESSO", "09:05:00 2 INGRESSO"})
            << QStringList({"09:00:00 1 INGRESSO", "09:00:00 2 INGRESSO", "09:00:00 3 INGRESSO",
                            "09:00:00 1 INGRESSO", "09:05:00 2 INGRESSO"});
        QTest::newRow("two unknown badges in one second")
            << QStringList({"10:00:00 -1 UTENTE SCONOSCIUTO", "10:00:00 5 INGRESSO",
                            "10:00:00 -1 UTENTE SCONOSCIUTO"})
            << QStringList({"10:00:00 -1 UTENTE SCONOSCIUTO", "10:00:00 5 INGRESSO",
                            "10:00:00 -1 UTENTE SCONOSCIUTO"});
        // A passage alike an older row, with another time than the last
        // one stored, is a copy of it (the device gives stored passages
        // again): confirmed, not stored. The hour that repeats when clocks
        // go back brings the same times again, but not the same passages.
        QTest::newRow("copy of an older passage")
            << QStringList({"02:30:00 5 INGRESSO", "02:45:00 6 INGRESSO", "02:30:00 5 INGRESSO"})
            << QStringList({"02:30:00 5 INGRESSO", "02:45:00 6 INGRESSO"});
        QTest::newRow("the hour that repeats")
            << QStringList({"02:30:00 5 INGRESSO", "02:45:00 6 INGRESSO", "02:30:07 5 INGRESSO"})
            << QStringList({"02:30:00 5 INGRESSO", "02:45:00 6 INGRESSO", "02:30:07 5 INGRESSO"});
        QTest::newRow("copy of an older passage after a restart")
            << QStringList({"09:00:00 5 INGRESSO", "09:10:00 6 INGRESSO", "restart", "09:00:00 5 INGRESSO"})
            << QStringList({"09:00:00 5 INGRESSO", "09:10:00 6 INGRESSO"});
        QTest::newRow("sent twice") << QStringList({"09:00:00 5 INGRESSO", "09:00:00 5 INGRESSO"})
                                    << QStringList({"09:00:00 5 INGRESSO"});
        QTest::newRow("same moment, other outcome")
            << QStringList({"09:00:00 5 INGRESSO", "09:00:00 5 FUORI ORARIO"})
            << QStringList({"09:00:00 5 INGRESSO", "09:00:00 5 FUORI ORARIO"});
        QTest::newRow("sent again after a restart")
            << QStringList({"09:00:00 5 INGRESSO", "restart", "09:00:00 5 INGRESSO"})
            << QStringList({"09:00:00 5 INGRESSO"});
        QTest::newRow("older row alike after a restart")
            << QStringList({"09:00:00 5 INGRESSO", "09:00:00 6 INGRESSO", "restart", "09:00:00 5 INGRESSO"})
            << QStringList({"09:00:00 5 INGRESSO", "09:00:00 6 INGRESSO", "09:00:00 5 INGRESSO"});
        QTest::newRow("a manual entry does not hide the last passage")
            << QStringList({"09:00:00 5 INGRESSO", "09:05:00 6 INGRESSO MANUALE", "restart",
                            "09:00:00 5 INGRESSO"})
            << QStringList({"09:00:00 5 INGRESSO", "09:05:00 6 INGRESSO MANUALE"});
        QTest::newRow("restart with no row") << QStringList({"restart", "09:00:00 5 INGRESSO"})
                                             << QStringList({"09:00:00 5 INGRESSO"});
    }
    void onlyTheLastPassageIsARepeat()
    {
        QFETCH(QStringList, passages);
        QFETCH(QStringList, expected);
        StoreRig rig;
        for (int id : {1, 2, 3, 5, 6}) {
            Member m;
            m.id = id;
            m.rfid = 1000 + id;
            QVERIFY(addMember(m));
        }
        auto db = std::make_unique<DbUpdate>();
        for (const QString &p : passages) {
            if (p == "restart") {
                db = std::make_unique<DbUpdate>();
                continue;
            }
            const QString time = p.section(' ', 0, 0);
            const QString code = p.section(' ', 1, 1);
            const QString outcome = p.section(' ', 2);
            const QDateTime when(QDate(2026, 10, 25), QTime::fromString(time, "HH:mm:ss"));
            if (outcome == "INGRESSO MANUALE") {
                QVERIFY(db->addManualEvent(outcome, code, when));
                continue;
            }
            bool stored = false;
            db->parseDeviceEvent(deviceEvent(when, code, outcome), &stored);
            QVERIFY2(stored, qPrintable(p));
        }
        db->deviceEmptied();
        QStringList found;
        for (const QVariantMap &r : rows(eventsDb, "SELECT substr(Data_ora, 12) AS t, id, esito FROM Eventi"
                                                   " ORDER BY progressivo"))
            found << QString("%1 %2 %3").arg(r["t"].toString(), r["id"].toString(), r["esito"].toString());
        QCOMPARE(found, expected);
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // A layout version that cannot be read (the file is held by another
    // program at start-up) is an error: no upgrade step runs, no box waits
    // for a click, and the file keeps its layout for the next try.
    void unreadableVersionIsNotVersionZero_data()
    {
        QTest::addColumn<bool>("events");
        QTest::newRow("events") << true;
        QTest::newRow("people") << false;
    }
    void unreadableVersionIsNotVersionZero()
    {
        QFETCH(bool, events);
        StoreRig rig;
        QSqlDatabase db = events ? eventsDb : peopleDb;
        const QString table = events ? "Eventi" : "Persone";
        const QStringList before = columns(db, table);
        QString failure;
        {
            FileLock lock(events ? rig.dbs.eventsPath() : rig.dbs.peoplePath());
            QVERIFY(lock.held);
            const bool upgraded = events ? DbUpdate::upgradeEventsSchema(&failure)
                                         : DbUpdate::upgradePeopleSchema(&failure);
            QVERIFY(!upgraded);
        }
        QVERIFY(failure.contains("locked"));
        QVERIFY(rig.boxes.boxes.isEmpty());
        QCOMPARE(userVersion(db), 6);
        QCOMPARE(columns(db, table), before);
        QVERIFY(events ? DbUpdate::upgradeEventsSchema(&failure) : DbUpdate::upgradePeopleSchema(&failure));
    }
};

int runStoreFaultTests(int argc, char **argv)
{
    TestStoreFaults test;
    return qExecSelected(&test, argc, argv);
}

#include "storefaulttest.moc"
