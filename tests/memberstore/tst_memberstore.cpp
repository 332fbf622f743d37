/*
 * Exercises the member store, the sync store, the database object's member lists, the history
 * deletion and the activity byte against real people and events databases, with no window. Each
 * slot gets fresh databases from init and loses them in cleanup, so no test sees another's rows.
 * Helpers insert raw member rows, read them back and build forms and subscriptions; the store
 * calls return a StoreResult whose ok and error the tests check. Several tests drive random
 * registers from a seed and compare the store's answer with a plain SQL model or a full reload of
 * the member lists, printing the seed on failure.
 */
#include <QtTest>

#include "store/activitybyte.h"
#include "base/errorreport.h"
#include "store/dbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "store/historyqueries.h"
#include "store/memberstore.h"
#include "store/syncstore.h"
#include "store/settingsrestore.h"
#include "base/settingsfile.h"
#include "tempworkdir.h"
#include "testdatabases.h"
#include "testseed.h"

#include <QRandomGenerator>
#include <memory>
#include <QSqlQuery>

using TestSql::exec;
using TestSql::rows;

namespace {

// A member row of the upgraded people database, as a test puts it there.
int addMember(int id, qint64 badge, int attivo = 1, int duplicato = 0, int superUtente = 0,
              const QString &nome = QStringLiteral("Mario"), const QString &cognome = QStringLiteral("Rossi"))
{
    // The row is stored as synchronised (Sincronizzato 1) with all four schedule columns at 0, so
    // a test that wants it pending must clear the mark itself.
    exec(peopleDb,
         "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id, Orario, Orario2, Orario3,"
         " Orario4, Attivo, messaggio, SuperUtente, Duplicato, Sincronizzato)"
         " VALUES (?, ?, '2024-01-01', ?, ?, 0, 0, 0, 0, ?, 0, ?, ?, 1)",
         {nome, cognome, badge, id, attivo, superUtente, duplicato});
    // Several rows may share an id, so the newest PrimaryID with that id is taken, which is the
    // row just inserted; -1 comes back only when no row carries the id.
    const QList<QVariantMap> r = rows(peopleDb, "SELECT PrimaryID FROM Persone WHERE id = ? ORDER BY PrimaryID DESC",
                                      {id});
    return r.isEmpty() ? -1 : r.first().value("PrimaryID").toInt();
}

// Returns the whole row as column name to value, or an empty map when no row has that PrimaryID,
// which the badge change test uses to see a row deleted.
QVariantMap person(int primaryId)
{
    const QList<QVariantMap> r = rows(peopleDb, "SELECT * FROM Persone WHERE PrimaryID = ?", {primaryId});
    return r.isEmpty() ? QVariantMap() : r.first();
}

// The badge is kept both as typed text and as its number; a text that does not read as a number
// leaves badge at 0. The dates differ from one another so a test can tell which column each one
// lands in.
MemberForm form(int id, const QString &badge)
{
    MemberForm f;
    f.nome = QStringLiteral("Anna");
    f.cognome = QStringLiteral("Bianchi");
    f.badgeText = badge;
    f.badge = badge.toInt();
    f.id = id;
    f.iscrizione = QDate(2024, 3, 1);
    f.scadenza = QDate(2024, 9, 30);
    f.scadenza2 = QDate(2024, 12, 31);
    f.scadenza3 = QDate(2025, 1, 31);
    f.nascita = QDate(1985, 6, 2);
    // Band index 1 is the one the new member test finds stored in Orario2.
    f.bands[1] = 1;
    f.active = true;
    f.message = 2;
    f.corso = QStringLiteral("Nuoto");
    return f;
}

// A PrimaryID of -1 is what the tests pass for a member not stored yet; the store then links the
// subscription to the new row.
Subscription subscription(int primaryId, int tipo = Subscription::ByExpiry)
{
    Subscription s;
    s.PrimaryID = primaryId;
    s.Data_scadenza = QDate(2024, 9, 30);
    s.Corso = QStringLiteral("Nuoto");
    s.Tipo = tipo;
    s.Tokens = 10;
    s.Note = QStringLiteral("nota");
    return s;
}


// Every member list of the database object, one line each, to compare.
QStringList listsText(const DbUpdate &d)
{
    // Days become ISO dates joined by commas, so two lists compare equal only with the same days
    // in the same order.
    const auto dates = [](const QList<QDate> &list) {
        QStringList t;
        for (const QDate &day : list)
            t << day.toString(Qt::ISODate);
        return t.join(',');
    };
    // One string per list, in a fixed order, so a mismatch names the list that differs; the byte
    // lists are compared as hex and the counts and synchronised flag share the last line.
    return {d.memberIds.join(','), d.memberCodes.join(','), d.memberNames.join(','), d.memberSurnames.join(','),
            QString::fromLatin1(d.memberActivity.toHex()), QString::fromLatin1(d.memberMessages.toHex()),
            QString::fromLatin1(d.memberTypes.toHex()), dates(d.memberExpiry), dates(d.expiryDates),
            dates(d.certificateDates), dates(d.cardDates),
            QStringLiteral("count %1 bin %2 synchronised %3").arg(d.memberCount).arg(d.binCount).arg(d.allSynchronised)};
}

} // namespace

// The member store on a real people database, with no window: each
// operation answers success or the driver's text.
class TestMemberStore : public QObject
{
    Q_OBJECT

private:
    // Created in init and deleted in cleanup for every test slot; the databases go before the
    // working directory, the reverse of creation.
    TempWorkDir *wd = nullptr;
    TestDatabases *dbs = nullptr;

private slots:
    void init()
    {
        // A failed QVERIFY here skips the slot, and cleanup still deletes whatever was created.
        wd = new TempWorkDir;
        QVERIFY(wd->isValid());
        dbs = new TestDatabases;
        QVERIFY(dbs->isValid());
    }

    void cleanup()
    {
        delete dbs;
        delete wd;
        dbs = nullptr;
        wd = nullptr;
    }

    // The device's member lists take changed rows alone, in id order as the
    // register reads it: numbers, texts, blobs, NULL and repeated ids (ties
    // go by PrimaryID), rows added, changed, moved to another id, dropped,
    // and a new subscription row that changes the type. Random registers and
    // random changes; after each, the lists equal the whole register read.
    void listsTakeChangedMembersAsAFullReadWould()
    {
        // The seed is drawn fresh each run and printed in every failure message, so a failing
        // register can be rebuilt.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        // The pool mixes integers, a fraction, a value past 32 bits, texts, a blob and NULL; "7"
        // appears twice so repeated ids come up more often.
        const QStringList idPool = {"0", "1", "2", "3", "7", "7", "-3", "12.5", "5000000000", "'abc'", "'b'",
                                    "x'3939'", "NULL"};
        // The chosen literal is spliced into the SQL text rather than bound, so texts, blobs and
        // NULL reach the id column with their own storage type.
        const auto anyId = [&] { return idPool[random.bounded(idPool.size())]; };
        // Lists every PrimaryID present, so a step can pick an existing row to change.
        const auto primaries = [] {
            QList<int> list;
            for (const QVariantMap &r : rows(peopleDb, "SELECT PrimaryID FROM Persone"))
                list << r.value("PrimaryID").toInt();
            return list;
        };
        // Twenty independent registers, each emptied of members and subscriptions before it is
        // filled again.
        for (int run = 0; run < 20; ++run) {
            QVERIFY(exec(peopleDb, "DELETE FROM Persone"));
            QVERIFY(exec(peopleDb, "DELETE FROM Abbonamenti"));
            // Bound values in order: surname S0 to S4, expiry within 300 days of 2026-01-01, badge
            // below 1000, Orario 0 or 1, Attivo 0 or 1, messaggio 0 to 3, Duplicato 1 about one
            // time in four, and Sincronizzato 0 or 1.
            const auto insert = [&] {
                QVERIFY(exec(peopleDb,
                             QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza,"
                                            " Codice_rfid, id, Orario, Attivo, messaggio, SuperUtente, Duplicato,"
                                            " Sincronizzato) VALUES ('Anna', ?, '2024-01-01', ?, ?, %1, ?, ?, ?, 0, ?, ?)")
                                 .arg(anyId()),
                             {QStringLiteral("S%1").arg(random.bounded(5)),
                              QDate(2026, 1, 1).addDays(random.bounded(300)).toString("yyyy-MM-dd 00:01"),
                              random.bounded(1000), random.bounded(2), random.bounded(2), random.bounded(4),
                              random.bounded(4) == 0 ? 1 : 0, random.bounded(2)}));
            };
            // Starts from zero to eleven rows, so an empty register is also covered.
            for (int i = random.bounded(12); i > 0; --i)
                insert();
            // The lists under test are read once here and from then on only refreshed with the
            // changed PrimaryIDs.
            DbUpdate lists;
            QVERIFY(lists.loadPeople(peopleDb));
            QStringList done;
            for (int step = 0; step < 15; ++step) {
                QList<int> changed;
                const QList<int> stored = primaries();
                const int one = stored.isEmpty() ? -1 : stored[random.bounded(stored.size())];
                // On an empty register only an insert is possible, since every other step needs an
                // existing row.
                switch (stored.isEmpty() ? 0 : random.bounded(6)) {
                case 0:
                    done << "insert";
                    insert();
                    // The new row holds the largest PrimaryID, which is how its key is found for
                    // the changed list.
                    changed << rows(peopleDb, "SELECT MAX(PrimaryID) AS p FROM Persone")[0]["p"].toInt();
                    break;
                case 1:
                    done << "new id";
                    QVERIFY(exec(peopleDb, QStringLiteral("UPDATE Persone SET id = %1 WHERE PrimaryID = ?").arg(anyId()),
                                 {one}));
                    changed << one;
                    break;
                case 2:
                    done << "values";
                    // 1 - Attivo flips the active flag, so the change is always visible in the
                    // activity bytes.
                    QVERIFY(exec(peopleDb, "UPDATE Persone SET Cognome = 'Z', Attivo = 1 - Attivo, Duplicato = ?,"
                                           " Sincronizzato = ?, messaggio = ? WHERE PrimaryID = ?",
                                 {random.bounded(2), random.bounded(2), random.bounded(4), one}));
                    changed << one;
                    break;
                case 3:
                    done << "delete";
                    // The deleted PrimaryID is still reported as changed, so the refresh must drop
                    // the row from the lists when it no longer exists.
                    QVERIFY(exec(peopleDb, "DELETE FROM Persone WHERE PrimaryID = ?", {one}));
                    changed << one;
                    break;
                case 4:
                    done << "type";
                    // A new subscription row alone changes the member's type in the lists, though
                    // the Persone row is untouched.
                    QVERIFY(exec(peopleDb, "INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Tipo) VALUES (?, '2026-05-01', ?)",
                                 {one, random.bounded(3)}));
                    changed << one;
                    break;
                default: {
                    // two rows changed together, as a badge change does
                    done << "two";
                    // other may equal one; then only one renumbering happens and it is not listed
                    // twice.
                    const int other = stored[random.bounded(stored.size())];
                    QVERIFY(exec(peopleDb, QStringLiteral("UPDATE Persone SET id = %1 WHERE PrimaryID = ?").arg(anyId()),
                                 {one}));
                    insert();
                    changed << one << rows(peopleDb, "SELECT MAX(PrimaryID) AS p FROM Persone")[0]["p"].toInt();
                    if (other != one) {
                        QVERIFY(exec(peopleDb, QStringLiteral("UPDATE Persone SET id = %1 WHERE PrimaryID = ?").arg(anyId()),
                                     {other}));
                        changed << other;
                    }
                    break;
                }
                }
                // After the refresh the incrementally kept lists must match a fresh full load,
                // list by list.
                QVERIFY(lists.refreshMembers(peopleDb, changed));
                DbUpdate fresh;
                QVERIFY(fresh.loadPeople(peopleDb));
                const QStringList got = listsText(lists);
                const QStringList want = listsText(fresh);
                // Each list is checked on its own so the message shows the differing list along
                // with the seed and the steps done so far.
                for (int l = 0; l < want.size(); ++l)
                    QVERIFY2(got[l] == want[l], qPrintable(QStringLiteral("seed %1 after %2: %3, a full read %4")
                                                                .arg(seed)
                                                                .arg(done.join(", "), got[l], want[l])));
            }
        }
    }

    void newMemberIsStoredWithItsSubscription()
    {
        int primary = -1;
        // true marks a new member; the new row's PrimaryID comes back through the last argument.
        const StoreResult r = MemberStore::saveMember(form(4, "777"), subscription(-1), true, &primary);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(primary > 0);
        const QVariantMap p = person(primary);
        QCOMPARE(p.value("Nome").toString(), QString("Anna"));
        QCOMPARE(p.value("id").toInt(), 4);
        QCOMPARE(p.value("Codice_rfid").toLongLong(), 777LL);
        // The member row stores its expiry with the time " 00:01" appended, while the subscription
        // row below keeps the plain date.
        QCOMPARE(p.value("Data_scadenza").toString(), QString("2024-09-30 00:01"));
        QCOMPARE(p.value("Data_iscrizione").toString(), QString("2024-03-01"));
        // Orario2 holds the band form() set at index 1.
        QCOMPARE(p.value("Orario2").toInt(), 1);
        QCOMPARE(p.value("messaggio").toInt(), 2);
        // A saved member is left unsynchronised, so it is pending for the device.
        QCOMPARE(p.value("Sincronizzato").toInt(), 0);
        const QList<QVariantMap> subs = rows(peopleDb, "SELECT * FROM Abbonamenti WHERE PrimaryID = ?", {primary});
        QCOMPARE(subs.size(), 1);
        QCOMPARE(subs.first().value("Data_scadenza").toString(), QString("2024-09-30"));
        QCOMPARE(subs.first().value("Tokens").toInt(), 10);
        QCOMPARE(subs.first().value("Note").toString(), QString("nota"));
    }

    void storedMemberIsChangedAndGetsAMissingSubscription()
    {
        const int primary = addMember(3, 555);
        QVERIFY(primary > 0);
        MemberForm f = form(3, "556");
        f.active = false;
        // An existing member is saved with false and no place for a PrimaryID; the badge changes
        // from 555 to 556 and the member becomes inactive.
        const StoreResult r = MemberStore::saveMember(f, subscription(primary, Subscription::ByEntries), false, nullptr);
        QVERIFY2(r.ok, qPrintable(r.error));
        const QVariantMap p = person(primary);
        QCOMPARE(p.value("Codice_rfid").toLongLong(), 556LL);
        QCOMPARE(p.value("Attivo").toInt(), 0);
        QCOMPARE(p.value("Sincronizzato").toInt(), 0);
        const QList<QVariantMap> subs = rows(peopleDb, "SELECT * FROM Abbonamenti WHERE PrimaryID = ?", {primary});
        QCOMPARE(subs.size(), 1);
        QCOMPARE(subs.first().value("Tipo").toInt(), int(Subscription::ByEntries));

        // saved again: the one subscription row changes, no second one
        Subscription again = subscription(primary, Subscription::ByEntries);
        again.Tokens = 3;
        // A second save of the same member must update its single subscription row, so Tokens goes
        // from 10 to 3 without a second row.
        QVERIFY(MemberStore::saveMember(f, again, false, nullptr).ok);
        const QList<QVariantMap> after = rows(peopleDb, "SELECT * FROM Abbonamenti WHERE PrimaryID = ?", {primary});
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().value("Tokens").toInt(), 3);
    }

    // The member row and its subscription are written together or not at all.
    void failedSubscriptionLeavesNoMember()
    {
        // The trigger aborts every subscription insert, so the member insert that came before it
        // must be rolled back.
        QVERIFY(exec(peopleDb, "CREATE TRIGGER refuse BEFORE INSERT ON Abbonamenti"
                               " BEGIN SELECT RAISE(ABORT, 'abbonamento rifiutato'); END"));
        int primary = -1;
        const StoreResult r = MemberStore::saveMember(form(4, "777"), subscription(-1), true, &primary);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains("abbonamento rifiutato"), qPrintable(r.error));
        // On failure the PrimaryID out value is left as it was.
        QCOMPARE(primary, -1);
        QCOMPARE(rows(peopleDb, "SELECT * FROM Persone").size(), 0);
        // the transaction is over: the next save works
        QVERIFY(exec(peopleDb, "DROP TRIGGER refuse"));
        // Once the trigger is gone the identical save succeeds, which shows no transaction was
        // left open by the failed one.
        QVERIFY(MemberStore::saveMember(form(4, "777"), subscription(-1), true, &primary).ok);
        QCOMPARE(rows(peopleDb, "SELECT * FROM Persone").size(), 1);
    }

    void recycleBin()
    {
        // Member number 0, badge 111, active and outside the bin.
        const int primary = addMember(0, 111);
        int found = -1;
        bool stored = false;
        // storedMember looks up by member number and gives back both whether it is found and its
        // PrimaryID.
        QVERIFY(MemberStore::storedMember(0, &stored, &found).ok);
        QVERIFY(stored);
        QCOMPARE(found, primary);

        // Moving to the bin sets Duplicato to 1 and Attivo to 0, and the member then no longer
        // counts as stored.
        QVERIFY(MemberStore::moveToBin(primary).ok);
        QCOMPARE(person(primary).value("Duplicato").toInt(), 1);
        QCOMPARE(person(primary).value("Attivo").toInt(), 0);
        QVERIFY(MemberStore::storedMember(0, &stored, &found).ok);
        QVERIFY(!stored);

        // The restore arguments are the active flag and the message value, both written to the
        // row.
        QVERIFY(MemberStore::restoreFromBin(primary, true, 3).ok);
        QCOMPARE(person(primary).value("Duplicato").toInt(), 0);
        QCOMPARE(person(primary).value("Attivo").toInt(), 1);
        QCOMPARE(person(primary).value("messaggio").toInt(), 3);
        // only a row of the bin comes back
        QVERIFY(MemberStore::moveToBin(primary).ok);
        // Restoring inactive from the bin leaves Attivo 0.
        QVERIFY(MemberStore::restoreFromBin(primary, false, 0).ok);
        QCOMPARE(person(primary).value("Attivo").toInt(), 0);
        QVERIFY(exec(peopleDb, "UPDATE Persone SET Attivo = 1 WHERE PrimaryID = ?", {primary}));
        // The row is no longer in the bin, so this restore changes nothing and the Attivo 1
        // written by hand stays.
        QVERIFY(MemberStore::restoreFromBin(primary, false, 0).ok);
        QCOMPARE(person(primary).value("Attivo").toInt(), 1);

        // True only when member number 0 exists and its stored badge differs from the given one;
        // an unknown member number gives false.
        QVERIFY(!MemberStore::storedBadgeDiffers(0, 111));
        QVERIFY(MemberStore::storedBadgeDiffers(0, 112));
        QVERIFY(!MemberStore::storedBadgeDiffers(55, 112)); // no such member

        // an administrator is no member of this list
        addMember(9, 999, 1, 0, 1);
        QVERIFY(MemberStore::storedMember(9, &stored, &found).ok);
        QVERIFY(!stored);
    }

    void expiredDailiesGoToTheBin()
    {
        // Only this row is both named Utente Giornaliero and inactive; the second has the name but
        // is active, the third has another first name.
        const int expired = addMember(0, 1, 0, 0, 0, "Utente", "Giornaliero");
        const int active = addMember(1, 2, 1, 0, 0, "Utente", "Giornaliero");
        const int other = addMember(2, 3, 0, 0, 0, "Mario", "Giornaliero");
        QVERIFY(MemberStore::binExpiredDailies().ok);
        QCOMPARE(person(expired).value("Duplicato").toInt(), 1);
        QCOMPARE(person(active).value("Duplicato").toInt(), 0);
        QCOMPARE(person(other).value("Duplicato").toInt(), 0);
    }

    void badgeTaken()
    {
        // Member 0 holds badge 4242; member 1 holds 5151 but sits in the bin.
        addMember(0, 4242);
        addMember(1, 5151, 0, 1); // in the bin: the badge is still taken
        // The second argument is a member number whose own badge does not count; a failing call
        // reads as not taken.
        const auto taken = [](int badge, int exceptId) {
            bool t = false;
            return MemberStore::badgeTaken(badge, exceptId, &t).ok && t;
        };
        QVERIFY(taken(4242, 7));
        // Badge 4242 belongs to member 0 itself, so it is free for that member.
        QVERIFY(!taken(4242, 0)); // the member's own
        QVERIFY(taken(5151, 7));
        QVERIFY(!taken(6000, 7));
    }

    // The badge check asks the badge index; its answer stays the one the
    // member lists give, where a badge stored as a text reads as its number
    // and anything that is no number reads as 0.
    void badgeOwnerAsTheListsRead_data()
    {
        // Each row gives a badge, the member number to leave out and whether some other member
        // holds that badge.
        QTest::addColumn<int>("badge");
        QTest::addColumn<int>("exceptId");
        QTest::addColumn<bool>("taken");
        QTest::newRow("stored number") << 4242 << 7 << true;
        QTest::newRow("stored number, own") << 4242 << 1 << false;
        QTest::newRow("given with spaces, stored as a number") << 77 << 7 << true;
        QTest::newRow("leading zeros") << 88 << 7 << true;
        // Member 8 holds the text '4242x', which does not read as 4242; with member 1 left out no
        // one holds 4242.
        QTest::newRow("a text that reads as no number") << 4242 << 1 << false;
        QTest::newRow("bytes that read as a number") << 99 << 7 << true;
        QTest::newRow("bytes, own") << 99 << 10 << false;
        QTest::newRow("negative") << -5 << 1 << true;
        QTest::newRow("negative, own") << -5 << 7 << false;
        // 705032704 is 5000000000 less 2^32; member 6's badge does not read as it, since a number
        // past the int range reads as 0 in the lists.
        QTest::newRow("too large for the lists") << 705032704 << 7 << false;
        // Member 9 holds 12.5, which reads neither as 12 nor as anything but 0.
        QTest::newRow("fraction") << 12 << 7 << false;
        QTest::newRow("nobody") << 6000 << 7 << false;
        // The texts, NULL, the fraction and the too large value all read as 0, so badge 0 counts
        // as taken by them.
        QTest::newRow("0: texts, fractions, NULL") << 0 << 7 << true;
    }
    void badgeOwnerAsTheListsRead()
    {
        QFETCH(int, badge);
        QFETCH(int, exceptId);
        QFETCH(bool, taken);
        // Ten members, with badges spliced into the SQL as integers, texts, a blob, NULL, a
        // fraction and a value past 32 bits.
        const QList<QPair<int, QString>> stored = {
            {1, "4242"}, {2, "' 77'"}, {3, "'0088'"}, {4, "'abc'"}, {5, "NULL"}, {6, "5000000000"},
            {7, "-5"}, {8, "'4242x'"}, {9, "12.5"}, {10, "x'3939'"}};
        for (const auto &member : stored)
            QVERIFY(exec(peopleDb,
                         QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id,"
                                        " Attivo, SuperUtente, Duplicato) VALUES ('Mario', 'Rossi', '2024-01-01',"
                                        " %1, ?, 1, 0, 0)")
                             .arg(member.second),
                         {member.first}));
        // Starts opposite to the expected answer so a call that never writes it fails the
        // comparison.
        bool answer = !taken;
        QVERIFY(MemberStore::badgeTaken(badge, exceptId, &answer).ok);
        QCOMPARE(answer, taken);
        // the same as the whole register read into the lists
        DbUpdate lists;
        QVERIFY(lists.loadPeople(peopleDb));
        bool listed = false;
        // The model of the lists: a badge is taken when some listed member's code reads as that
        // number and its id is not the excluded one.
        for (int i = 0; i < lists.memberIds.size(); ++i)
            listed = listed || (lists.memberCodes.at(i).toInt() == badge && lists.memberIds.at(i).toInt() != exceptId);
        QCOMPARE(listed, taken);
    }

    // The largest id comes from the id index, read as the lists read ids.
    void largestIdAsTheListsRead_data()
    {
        // Each id literal is spliced into the SQL as written, so texts, blobs and fractions keep
        // their type in the column.
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("largest");
        QTest::newRow("numbers") << QStringList{"0", "5", "3"} << 5;
        // With no rows, or with only negative ids, the largest id reads as 0.
        QTest::newRow("none") << QStringList{} << 0;
        QTest::newRow("only negative") << QStringList{"-4", "-2"} << 0;
        QTest::newRow("a fraction above") << QStringList{"4", "9.5"} << 4;
        QTest::newRow("too large above") << QStringList{"6", "5000000000"} << 6;
        QTest::newRow("a text is no number") << QStringList{"6", "'abc'"} << 6;
        QTest::newRow("bytes that read as a number") << QStringList{"6", "x'3132'"} << 12;
    }
    void largestIdAsTheListsRead()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, largest);
        for (const QString &id : ids)
            QVERIFY(exec(peopleDb, QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid,"
                                                  " id, Attivo, SuperUtente, Duplicato) VALUES ('Mario', 'Rossi',"
                                                  " '2024-01-01', 1, %1, 1, 0, 0)")
                                       .arg(id)));
        DbUpdate db;
        // The index-based answer must match the largest id that the member lists read as a number,
        // starting from 0.
        QCOMPARE(db.maxUserId(peopleDb), largest);
        QVERIFY(db.loadPeople(peopleDb));
        int listed = 0;
        // Ids that do not read as an int give 0, so they never raise the largest above a real
        // member number.
        for (const QString &id : qAsConst(db.memberIds))
            listed = qMax(listed, id.toInt());
        QCOMPARE(listed, largest);
    }

    // The badge change is one transaction: the member lives on under its
    // new number and badge with its subscription; the old row waits in the
    // bin, pending, and goes only once the device acknowledged it disabled.
    void badgeChangeMovesTheMemberInOneStep()
    {
        // Member number 2 with badge 300 and one subscription, all under the old PrimaryID.
        const int primary = addMember(2, 300);
        QVERIFY(exec(peopleDb, "INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Tipo, Tokens) VALUES (?, '2030-01-01',"
                               " 0, 0)",
                     {primary}));
        int newPrimary = -1;
        // Arguments are the old row, the new badge text and the new member number; the new row's
        // PrimaryID comes back through the pointer.
        QVERIFY(SyncStore::changeBadge(primary, QStringLiteral("301"), 7, &newPrimary).ok);
        const QVariantMap old = person(primary);
        // The old row is binned but still pending and keeps badge 300, so the device can be told
        // to disable that number.
        QCOMPARE(old.value("Duplicato").toInt(), 1);
        QCOMPARE(old.value("Attivo").toInt(), 0);
        QCOMPARE(old.value("Sincronizzato").toInt(), 0);
        QCOMPARE(old.value("Codice_rfid").toString(), QString("300"));
        const QVariantMap moved = person(newPrimary);
        QCOMPARE(moved.value("id").toInt(), 7);
        QCOMPARE(moved.value("Codice_rfid").toString(), QString("301"));
        QCOMPARE(moved.value("Attivo").toInt(), 1);
        QCOMPARE(moved.value("Sincronizzato").toInt(), 0);
        // The subscription moves to the new row instead of being copied.
        QCOMPARE(rows(peopleDb, "SELECT * FROM Abbonamenti WHERE PrimaryID = ?", {primary}).size(), 0);
        QCOMPARE(rows(peopleDb, "SELECT * FROM Abbonamenti WHERE PrimaryID = ?", {newPrimary}).size(), 1);

        // the old number first, disabled and with its own badge
        PendingRecord next;
        bool found = false;
        // The old number comes first: member number 2 is lower than the new number 7.
        QVERIFY(SyncStore::nextPending({}, &next, &found).ok);
        QVERIFY(found);
        QCOMPARE(next.id, 2);
        QCOMPARE(next.badge, QString("300"));
        // The low bit of the activity byte is the active bit, cleared for the retired number.
        QCOMPARE(next.activity & 0x01, 0);
        QVERIFY(next.retired);
        bool marked = false;
        // Acknowledging a retired record deletes its row, while the moved member stays.
        QVERIFY(SyncStore::acknowledge(next, &marked).ok);
        QVERIFY(marked);
        QVERIFY(person(primary).isEmpty());
        QVERIFY(!person(newPrimary).isEmpty());

        // a row that is no stored member changes nothing
        QVERIFY(!SyncStore::changeBadge(primary, QStringLiteral("302"), 8, &newPrimary).ok);
        QCOMPARE(rows(peopleDb, "SELECT * FROM Persone WHERE id = 8").size(), 0);
    }

    // The sender asks for the next pending member with its refused and its
    // unanswered members apart: the member with the lowest number (then
    // row) pending and in neither set, read whole, after any slot the
    // register lost; the same as the one set of both, and the same again
    // searched from the sender's cursor. Random registers (numbers shared,
    // missing, pending or not, vacated slots) walked to the end, each member
    // found acknowledged, refused or left unanswered; meanwhile members
    // behind the cursor are made pending again or renumbered by a plain
    // write to the register (one that lost its triggers too), members are
    // added, and members leave the sets (the cursor reset, as the sender
    // does): each must come next as before, none waits behind the cursor.
    void nextPendingSkipsTheSendersSets()
    {
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        // Between 1 and 59 members, with member numbers 0 to 39 so numbers are often shared.
        const int members = int(random.bounded(1, 60));
        for (int i = 0; i < members; ++i) {
            const int primary = addMember(int(random.bounded(40)), 1000 + i);
            // About one member in three loses its number, so NULL ids take part in the ordering.
            if (random.bounded(3) == 0)
                QVERIFY(exec(peopleDb, "UPDATE Persone SET id = NULL WHERE PrimaryID = ?", {primary}));
            // Three members in four are made pending, with Sincronizzato 0 or a NULL int; the rest
            // keep the 1 addMember wrote.
            if (random.bounded(4) != 0)
                QVERIFY(exec(peopleDb, "UPDATE Persone SET Sincronizzato = ? WHERE PrimaryID = ?",
                             {random.bounded(2) ? QVariant(0) : QVariant(QVariant::Int), primary}));
        }
        // Vacated slots 41 and 43 lie above every member number; each is recorded or not at
        // random.
        QVERIFY(exec(peopleDb, "CREATE TABLE IF NOT EXISTS SyncVacated (id INTEGER PRIMARY KEY)"));
        for (int id : {41, 43})
            if (random.bounded(2))
                QVERIFY(exec(peopleDb, "INSERT INTO SyncVacated (id) VALUES (?)", {id}));
        // held stands for the refused members and later for the unanswered ones, as the sender
        // keeps them; cursor carries the sender's position between calls.
        QSet<int> held, later;
        PendingCursor cursor;
        for (int step = 0; step < 400; ++step) {
            // Changes to the register happen only in the first 100 steps, so the remaining steps
            // must drain every pending record.
            if (step < 100) {
                const QList<QVariantMap> all = rows(peopleDb, "SELECT PrimaryID FROM Persone");
                const int someone = all.value(int(random.bounded(all.size()))).value("PrimaryID").toInt();
                switch (random.bounded(8)) {
                case 0:
                    QVERIFY(exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = ? WHERE PrimaryID = ?",
                                 {random.bounded(2) ? QVariant(0) : QVariant(QVariant::Int), someone}));
                    break;
                case 1:
                    QVERIFY(exec(peopleDb, "UPDATE Persone SET id = ? WHERE PrimaryID = ?",
                                 {int(random.bounded(40)), someone}));
                    break;
                case 2:
                    QVERIFY(exec(peopleDb, "UPDATE Persone SET Sincronizzato = 0 WHERE PrimaryID = ?",
                                 {addMember(int(random.bounded(40)), 2000 + step)}));
                    break;
                case 3:
                    // Leaving either set resets the cursor, as the sender does, since the member
                    // may now sit behind it.
                    if (held.remove(someone) || later.remove(someone))
                        cursor.reset();
                    break;
                case 4:
                    // a register whose table was rebuilt has lost what counts its changes
                    QVERIFY(exec(peopleDb, "DROP TRIGGER IF EXISTS Persone_pending_changed"));
                    QVERIFY(exec(peopleDb, "UPDATE Persone SET Sincronizzato = 0 WHERE PrimaryID = ?", {someone}));
                    break;
                default:
                    break;
                }
            }
            // The model: first a vacated slot not in either set, in slot order, then pending rows
            // ordered by number and then row, skipping both sets. expected 0 means nothing is
            // pending.
            QSet<int> both = held + later;
            const QList<QVariantMap> vacated = rows(peopleDb, "SELECT id FROM SyncVacated ORDER BY id");
            const QList<QVariantMap> pending = rows(
                peopleDb, "SELECT PrimaryID FROM Persone WHERE Sincronizzato IS NOT 1 ORDER BY id, PrimaryID");
            int expected = 0;
            bool expectVacated = false;
            for (const QVariantMap &v : vacated)
                if (!expected && !both.contains(PendingRecord::vacatedKey(v.value("id").toInt()))) {
                    expected = PendingRecord::vacatedKey(v.value("id").toInt());
                    expectVacated = true;
                }
            for (const QVariantMap &r : pending)
                if (!expected && !both.contains(r.value("PrimaryID").toInt()))
                    expected = r.value("PrimaryID").toInt();
            PendingRecord next, single, resumed;
            bool found = false, foundSingle = false, foundResumed = false;
            // The same answer is asked three ways: the two sets apart, the merged set, and the two
            // sets with the cursor.
            QVERIFY(SyncStore::nextPending(held, later, &next, &found).ok);
            QVERIFY(SyncStore::nextPending(both, &single, &foundSingle).ok);
            QVERIFY(SyncStore::nextPending(held, later, &cursor, &resumed, &foundResumed).ok);
            QCOMPARE(found, expected != 0);
            QCOMPARE(foundSingle, found);
            QCOMPARE(foundResumed, found);
            // Nothing pending any more: the walk has ended, which is the only way the test passes.
            if (!found)
                return;
            QCOMPARE(next.primaryId, expected);
            QCOMPARE(single.primaryId, expected);
            QCOMPARE(resumed.primaryId, expected);
            QCOMPARE(next.vacated, expectVacated);
            // A member record is checked field by field against a direct read of the same row;
            // vacated slots have no row to read.
            if (!expectVacated) {
                PendingRecord whole;
                bool stored = false;
                QVERIFY(SyncStore::recordOf(expected, &whole, &stored).ok && stored);
                QCOMPARE(next.id, whole.id);
                QCOMPARE(next.badge, whole.badge);
                QCOMPARE(next.fullName, whole.fullName);
                QCOMPARE(int(next.activity), int(whole.activity));
            }
            // Acknowledged, refused or unanswered at random; an acknowledgement that marks nothing
            // is treated as refused so the walk still advances.
            switch (random.bounded(3)) {
            case 0: {
                bool marked = false;
                QVERIFY(SyncStore::acknowledge(next, &marked).ok);
                if (!marked)
                    held.insert(next.primaryId);
                break;
            }
            case 1:
                held.insert(next.primaryId);
                break;
            default:
                later.insert(next.primaryId);
                break;
            }
        }
        // Reached only when 400 steps leave members pending, meaning some record was returned
        // again and again.
        QFAIL("the walk did not end");
    }

    // A pending member moved behind the sender's cursor by a plain write of
    // its number or of its row, by another program, with its mark left as
    // it was, comes next: the register counts the move whatever wrote it,
    // and the cursor gives way.
    void aMemberRenumberedByAnyWriterComesNext_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("movedRow");
        // Row 30 moves to member number 2, below the cursor's number 7.
        QTest::newRow("number") << QString("UPDATE Persone SET id = 2 WHERE PrimaryID = 30") << 30;
        // Row 30 keeps number 7 but becomes row 5, below the cursor's row 20.
        QTest::newRow("row") << QString("UPDATE Persone SET PrimaryID = 5 WHERE PrimaryID = 30") << 5;
    }
    void aMemberRenumberedByAnyWriterComesNext()
    {
        QFETCH(QString, move);
        QFETCH(int, movedRow);
        // two pending members under number 7, rows 20 and 30
        QVERIFY(exec(peopleDb, "UPDATE Persone SET PrimaryID = 20 WHERE PrimaryID = ?", {addMember(7, 500)}));
        QVERIFY(exec(peopleDb, "UPDATE Persone SET PrimaryID = 30 WHERE PrimaryID = ?", {addMember(7, 501)}));
        QVERIFY(exec(peopleDb, "UPDATE Persone SET Sincronizzato = 0"));
        // the first is sent and left unanswered: the cursor stands on it
        PendingCursor cursor;
        PendingRecord next;
        bool found = false;
        // The sender's first call returns row 20 and places the cursor on it.
        QVERIFY(SyncStore::nextPending({}, {}, &cursor, &next, &found).ok && found);
        QCOMPARE(next.primaryId, 20);
        QVERIFY(cursor.set);
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other program");
            other.setDatabaseName(peopleDb.databaseName());
            QVERIFY(other.open());
            QVERIFY(exec(other, move));
            other.close();
        }
        QSqlDatabase::removeDatabase("other program");
        // The other program leaves the pending mark as it was, so only the moved number or row
        // makes the member come back.
        QCOMPARE(rows(peopleDb, "SELECT Sincronizzato FROM Persone WHERE PrimaryID = ?", {movedRow})
                     .value(0).value("Sincronizzato").toInt(),
                 0);
        // Row 20 is now unanswered; the moved row must be found even though it lies behind the
        // cursor.
        QVERIFY(SyncStore::nextPending({}, {20}, &cursor, &next, &found).ok);
        QVERIFY2(found, "the member moved behind the cursor waits");
        QCOMPARE(next.primaryId, movedRow);
    }

    // An acknowledgement marks only the data that was sent: a change
    // between the send and the answer leaves the member pending.
    void acknowledgementOfOlderDataLeavesPending()
    {
        const int primary = addMember(4, 400);
        QVERIFY(exec(peopleDb, "UPDATE Persone SET Sincronizzato = 0 WHERE PrimaryID = ?", {primary}));
        PendingRecord sent;
        bool found = false;
        QVERIFY(SyncStore::nextPending({}, &sent, &found).ok && found);
        // A change after the send but before the answer; the record in sent still holds the old
        // message.
        QVERIFY(exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?", {primary}));
        bool marked = true;
        QVERIFY(SyncStore::acknowledge(sent, &marked).ok);
        // The acknowledgement compares against the stored data and marks nothing, reporting that
        // through marked.
        QVERIFY(!marked);
        QCOMPARE(person(primary).value("Sincronizzato").toInt(), 0);
        QVERIFY(SyncStore::nextPending({}, &sent, &found).ok && found);
        // The resend carries message 2, and acknowledging it marks the member synchronised.
        QCOMPARE(int(sent.message), 2);
        QVERIFY(SyncStore::acknowledge(sent, &marked).ok && marked);
        QCOMPARE(person(primary).value("Sincronizzato").toInt(), 1);
        QVERIFY(SyncStore::nextPending({}, &sent, &found).ok);
        QVERIFY(!found);
    }

    void renumbering_data()
    {
        QTest::addColumn<QList<int>>("ids");
        // binned lists member numbers added in the bin; needed says whether the members lack the
        // numbers 0 to n-1.
        QTest::addColumn<QList<int>>("binned");
        QTest::addColumn<bool>("needed");
        QTest::newRow("in order") << QList<int>{0, 1, 2} << QList<int>{} << false;
        QTest::newRow("gap") << QList<int>{0, 2, 3} << QList<int>{} << true;
        QTest::newRow("not from 0") << QList<int>{1, 2} << QList<int>{} << true;
        // Number 1 is held only by a binned row; once the bin is purged a gap is left, so
        // renumbering is needed.
        QTest::newRow("gap left by the bin") << QList<int>{0, 2} << QList<int>{1} << true;
        // The binned 5 lies after 0 and 1, so purging it leaves the members in order.
        QTest::newRow("bin after the members") << QList<int>{0, 1} << QList<int>{5} << false;
        QTest::newRow("empty") << QList<int>{} << QList<int>{} << false;
    }

    void renumbering()
    {
        QFETCH(QList<int>, ids);
        QFETCH(QList<int>, binned);
        QFETCH(bool, needed);
        for (int id : ids)
            addMember(id, 1000 + id);
        for (int id : binned)
            addMember(id, 2000 + id, 0, 1);
        // Starts opposite to the expected value so the output must be written.
        bool renumber = !needed;
        QVERIFY(MemberStore::needsRenumbering(&renumber).ok);
        QCOMPARE(renumber, needed);

        int count = -2;
        const StoreResult renumbered = SyncStore::deviceErased(&count);
        QVERIFY2(renumbered.ok, qPrintable(renumbered.error));
        QCOMPARE(rows(peopleDb, "SELECT * FROM Persone WHERE Duplicato = 1").size(), 0);
        // The count is the number of renumbered members, or -1 when no renumbering took place.
        QCOMPARE(count, needed ? ids.size() : -1);
        // After a device erase no row is left synchronised, so every member is sent again.
        QCOMPARE(rows(peopleDb, "SELECT * FROM Persone WHERE Sincronizzato = 1").size(), 0);
        QVERIFY(MemberStore::needsRenumbering(&renumber).ok);
        QVERIFY(!renumber);
        const QList<QVariantMap> r = rows(peopleDb, "SELECT id, Codice_rfid FROM Persone ORDER BY id");
        QCOMPARE(r.size(), ids.size());
        for (int i = 0; i < r.size(); ++i) {
            // Ordered by their new number, members hold 0 to n-1 and keep the badges of their old
            // order: ids 0, 2, 3 become 0, 1, 2 with badges 1000, 1002, 1003.
            QCOMPARE(r.at(i).value("id").toInt(), i);
            QCOMPARE(r.at(i).value("Codice_rfid").toInt(), 1000 + ids.at(i)); // same member, new number
        }
    }

    // A member number is never handed out twice between two erases of the
    // device: new members (whose save leaves "Monitor/maxid" alone),
    // badge changes and new administrators (which raise it), bin moves,
    // restores, acknowledgements (a badge change's old row then goes for
    // good), full sends (which renumber and set it), and backups of the
    // people database restored over the register, in random order.
    void numbersAreNeverHandedOutTwice()
    {
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        DbUpdate db;
        // Reset at each full send to the numbers the register then holds.
        QSet<int> given; // numbers handed out since the device was last erased
        QStringList done;
        int badge = 5000;
        const auto handOut = [&](const QString &what) {
            // now and then the register is held locked by another program
            // while the number is handed out, and free again for the write
            std::unique_ptr<HeldLock> lock;
            // One time in eight the register is closed and held locked by another program while
            // the number is chosen, so the lists must supply it.
            if (random.bounded(8) == 0) {
                peopleDb.close();
                lock.reset(new HeldLock(peopleDb, dbs->peoplePath()));
            }
            const int id = db.nextUserId(peopleDb);
            done << QStringLiteral("%1%2 %3").arg(what, lock ? QStringLiteral(" (locked)") : QString()).arg(id);
            // The lock is released before any write, so only the choice of number runs locked.
            lock.reset();
            // A repeated number gives -1, which the caller turns into a failure listing the last
            // steps.
            if (given.contains(id))
                return -1;
            given.insert(id);
            return id;
        };
        const QString backup = wd->filePath(QStringLiteral("peopleDb_backup.db3"));
        QFile::remove(backup);
        const QString settingsBackup = wd->filePath(QStringLiteral("kormi_backup.ini"));
        QFile::remove(settingsBackup);
        // Picks a random PrimaryID among rows meeting the condition, or -1 when none does.
        const auto pick = [&](const char *where) {
            const QList<QVariantMap> r = rows(peopleDb, QStringLiteral("SELECT PrimaryID FROM Persone WHERE ") + where);
            return r.isEmpty() ? -1 : r.at(int(random.bounded(quint32(r.size())))).value("PrimaryID").toInt();
        };
        for (int step = 0; step < 300; ++step) {
            // the program keeps its member lists level with the register
            QVERIFY(db.loadPeople(peopleDb));
            // the steps up to the number handed out again
            const auto failure = [&] {
                // Only the last twelve steps are shown, with the seed, to keep the message short.
                return QStringLiteral("seed %1: number handed out again after %2")
                    .arg(seed)
                    .arg(done.mid(qMax(0, done.size() - 12)).join(", "));
            };
            switch (random.bounded(10)) {
            case 0:
            case 1: {
                const int id = handOut(QStringLiteral("new"));
                QVERIFY2(id >= 0, qPrintable(failure()));
                int primary = -1;
                // A new member's save leaves the stored maximum alone, so the next number must
                // come from the register or the lists.
                QVERIFY(MemberStore::saveMember(form(id, QString::number(badge++)), subscription(-1), true, &primary)
                            .ok);
                break;
            }
            case 2: {
                // Only active, non-administrator rows outside the bin get a badge change.
                const int member = pick("Duplicato IS NOT 1 AND SuperUtente IS NOT 1");
                if (member < 0)
                    break;
                const int id = handOut(QStringLiteral("badge"));
                QVERIFY2(id >= 0, qPrintable(failure()));
                int moved = -1;
                QVERIFY(SyncStore::changeBadge(member, QString::number(badge++), id, &moved).ok);
                // A badge change raises the stored maximum to its new number.
                DbUpdate::storeMaxId(id, false);
                break;
            }
            case 3: {
                AdminForm admin;
                admin.nome = QStringLiteral("Ada");
                admin.cognome = QStringLiteral("Admin");
                admin.badge = badge++;
                admin.id = handOut(QStringLiteral("admin"));
                QVERIFY2(admin.id >= 0, qPrintable(failure()));
                QVERIFY(MemberStore::insertAdmin(admin, QDate(2026, 1, 1)).ok);
                // A new administrator also raises the stored maximum.
                DbUpdate::storeMaxId(admin.id, false);
                break;
            }
            case 4: {
                const int member = pick("Duplicato IS NOT 1");
                if (member >= 0) {
                    QVERIFY(MemberStore::moveToBin(member).ok);
                    done << "bin";
                }
                break;
            }
            case 5: {
                const int member = pick("Duplicato = 1");
                // Rows a badge change retired are left in the bin rather than restored.
                if (member >= 0 && !SyncStore::isRetired(member)) {
                    QVERIFY(MemberStore::restoreFromBin(member, true, 0).ok);
                    done << "restore";
                }
                break;
            }
            case 6: {
                // the device acknowledges a few pending records, or all
                for (int n = random.bounded(2) ? int(random.bounded(1, 4)) : 1000; n > 0; --n) {
                    PendingRecord next;
                    bool found = false;
                    bool marked = false;
                    QVERIFY(SyncStore::nextPending({}, &next, &found).ok);
                    if (!found)
                        break;
                    QVERIFY(SyncStore::acknowledge(next, &marked).ok);
                    done << QStringLiteral("acknowledged %1").arg(next.id);
                }
                break;
            }
            case 7:
                if (random.bounded(4) == 0) {
                    // a full send: the device erased, the bin purged, the
                    // members renumbered when needed and the setting set
                    int renumbered = -1;
                    QVERIFY(SyncStore::deviceErased(&renumbered).ok);
                    // The stored maximum becomes the renumbered count, or the largest id when no
                    // renumbering took place, and the second argument is true here alone.
                    DbUpdate::storeMaxId(renumbered >= 0 ? renumbered : db.maxUserId(peopleDb), true);
                    given.clear();
                    // After an erase the numbers in use are the only ones handed out.
                    for (const QVariantMap &r : rows(peopleDb, "SELECT id FROM Persone"))
                        given.insert(r.value("id").toInt());
                    done << "full send";
                }
                break;
            case 8:
                if (random.bounded(2) == 0 || !QFile::exists(backup)) {
                    // the day's backup of the register
                    peopleDb.close();
                    QFile::remove(backup);
                    QVERIFY(QFile::copy(dbs->peoplePath(), backup));
                    QFile::remove(settingsBackup);
                    if (QFile::exists(SettingsFile::path())) {
                        QVERIFY(QFile::copy(SettingsFile::path(), settingsBackup));
                    } else {
                        // With no settings file yet an empty file stands in, and completeSettings
                        // fills it whole.
                        QFile empty(settingsBackup);  // no setting written yet
                        QVERIFY(empty.open(QIODevice::WriteOnly));
                    }
                    // what the program's files hold besides: a whole file
                    QVERIFY(completeSettings(settingsBackup));
                    done << "backup";
                } else {
                    // the backup restored over the register, as the options
                    // window restores it
                    QVERIFY(MemberStore::keepNumbersOf(dbs->peoplePath()).ok);
                    peopleDb.close();
                    QVERIFY(QFile::remove(dbs->peoplePath()));
                    QVERIFY(QFile::copy(backup, dbs->peoplePath()));
                    // A restored backup is marked unsynchronised throughout, so every member is
                    // sent again.
                    QVERIFY(MemberStore::markFileUnsynchronised(dbs->peoplePath()).ok);
                    done << "backup restored";
                }
                break;
            case 9:
                if (QFile::exists(settingsBackup)) {
                    // the settings of the day restored, as the options window
                    // restores them
                    QString why;
                    // Replaces the settings with the backed-up file; on failure why holds the
                    // reason shown.
                    QVERIFY2(SettingsRestore::replace(settingsBackup, SettingsFile::path(), &why), qPrintable(why));
                    done << "settings restored";
                }
                break;
            }
        }
    }

    // A register another program holds locked cannot be read: the next
    // number then comes from the member lists of the last read, which the
    // program keeps level with every row it stores. A new member's save
    // leaves "Monitor/maxid" alone, so it must not come from that setting
    // alone.
    void aLockedRegisterHandsOutNoStoredNumber()
    {
        // Members 0 to 4 with badges 100 to 104.
        for (int i = 0; i < 5; ++i)
            addMember(i, 100 + i);
        DbUpdate db;
        QVERIFY(db.loadPeople(peopleDb));
        int primary = -1;
        QVERIFY(MemberStore::saveMember(form(5, QStringLiteral("105")), subscription(-1), true, &primary).ok);
        // The new member's row is added to the lists, which then hold numbers 0 to 5, so the next
        // number is 6.
        QVERIFY(db.refreshMember(peopleDb, primary));
        QCOMPARE(db.nextUserId(peopleDb), 6);
        // The handle is closed so the held lock can take the file.
        peopleDb.close();
        {
            HeldLock lock(peopleDb, dbs->peoplePath());
            QVERIFY(lock.isHeld());
            // Under the lock the register cannot be read and the lists answer 6, not a stored
            // maximum that a new member's save left alone.
            QCOMPARE(db.nextUserId(peopleDb), 6);
        }
        // Once the lock is gone the register read agrees with the lists.
        QCOMPARE(db.nextUserId(peopleDb), 6);
    }

    void administrators()
    {
        AdminForm a;
        a.nome = QStringLiteral("Luca");
        a.cognome = QStringLiteral("Verdi");
        a.badge = 8080;
        a.id = 6;
        // Administrator number 6, badge 8080, entered on 2024-05-01.
        QVERIFY(MemberStore::insertAdmin(a, QDate(2024, 5, 1)).ok);
        QVERIFY(!peopleDb.isOpen()); // the administrators window works with the handle closed
        QVERIFY(MemberStore::isStoredAdmin(6));
        QList<QVariantMap> r = rows(peopleDb, "SELECT * FROM Persone WHERE id = 6");
        QCOMPARE(r.size(), 1);
        QCOMPARE(r.first().value("SuperUtente").toInt(), 1);
        // The administrator's expiry is one year after the entry date, and the photo path is an
        // empty string rather than NULL.
        QCOMPARE(r.first().value("Data_scadenza").toString(), QString("2025-05-01"));
        QCOMPARE(r.first().value("percorso_foto").toString(), QString(""));

        // Starts at -1 so a callback that never runs shows up as a failed comparison.
        int listed = -1;
        MemberStore::administrators().run(peopleDb, [&](QSqlQuery &q) {
            listed = 0;
            while (q.next())
                ++listed;
        });
        QCOMPARE(listed, 1);

        a.nome = QStringLiteral("Luigi");
        QVERIFY(MemberStore::updateAdmin(a).ok);
        QCOMPARE(rows(peopleDb, "SELECT Nome FROM Persone WHERE id = 6").first().value("Nome").toString(),
                 QString("Luigi"));

        // Binning the administrator means isStoredAdmin no longer finds number 6.
        QVERIFY(MemberStore::binAdmin(6).ok);
        QVERIFY(!MemberStore::isStoredAdmin(6));

        // no row with that number: a failure without a driver's text
        a.id = 40;
        // Updating a number no row holds fails with an empty error, which tells it apart from a
        // driver failure.
        const StoreResult missing = MemberStore::updateAdmin(a);
        QVERIFY(!missing.ok);
        QVERIFY(missing.error.isEmpty());
    }

    void restoredBackupIsUnsynchronised()
    {
        addMember(0, 1);
        addMember(1, 2);
        // The file is opened by path, so it works on a backup file as well as the open register.
        QVERIFY(MemberStore::markFileUnsynchronised(dbs->peoplePath()).ok);
        for (const QVariantMap &r : rows(peopleDb, "SELECT Sincronizzato FROM Persone"))
            QCOMPARE(r.value("Sincronizzato").toInt(), 0);
        // A path inside a directory that does not exist fails with a text.
        const StoreResult missing = MemberStore::markFileUnsynchronised(wd->filePath("absent/peopleDb.db3"));
        QVERIFY(!missing.ok);
        QVERIFY(!missing.error.isEmpty());
    }

    // With no window at all, a failure of the database object reaches the
    // handler the program installs, as a plain report with the driver's text.
    void storeFailureReachesTheInstalledHandler()
    {
        QList<ErrorReport::Report> reports;
        // The previous handler is put back before any assertion, so a failed check cannot leave
        // the test's handler installed.
        const ErrorReport::Handler previous =
            ErrorReport::setHandler([&](const ErrorReport::Report &r) { reports.append(r); });
        QVERIFY(exec(peopleDb, "DROP TABLE Persone"));
        // With the table gone the write fails and returns false, reporting through the handler.
        QVERIFY(!DbUpdate::setSynchronised(3, 1));
        ErrorReport::setHandler(previous);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().kind, ErrorReport::Plain);
        // A plain report with an empty title whose text names the missing table.
        QVERIFY(reports.first().title.isEmpty());
        QVERIFY2(reports.first().text.contains("Persone"), qPrintable(reports.first().text));
    }

    // A database that cannot be read is said, never taken for "no member".
    void readFailuresAreFailures()
    {
        QVERIFY(exec(peopleDb, "DROP TABLE Persone"));
        // found starts true so the failing call must clear it rather than leave a stale answer.
        bool found = true;
        int primary = -1;
        const StoreResult member = MemberStore::storedMember(0, &found, &primary);
        QVERIFY(!member.ok);
        QVERIFY(!found);
        QVERIFY(member.error.contains("Persone"));
        bool renumber = true;
        const StoreResult numbers = MemberStore::needsRenumbering(&renumber);
        QVERIFY(!numbers.ok);
        QVERIFY(numbers.error.contains("Persone"));
    }

    // The history's deletion goes whole or not at all.
    void historyDeletionIsWholeOrNothing()
    {
        // Three events with ids 1 to 3, each on its own day.
        for (int i = 1; i <= 3; ++i)
            QVERIFY(exec(eventsDb, "INSERT INTO Eventi (id, Data_ora, rfid, esito, progressivo) VALUES (?, ?, ?, ?, ?)",
                         {i, QString("2024-01-0%1 10:00:00").arg(i), 100 + i, "OK", i}));
        // Events are deleted by rowid, read here in order.
        const QList<QVariantMap> ids = rows(eventsDb, "SELECT rowid AS r FROM Eventi ORDER BY rowid");
        QCOMPARE(ids.size(), 3);
        // The trigger aborts only deletion of the event with id 2.
        QVERIFY(exec(eventsDb, "CREATE TRIGGER keep BEFORE DELETE ON Eventi WHEN OLD.id = 2"
                               " BEGIN SELECT RAISE(ABORT, 'evento protetto'); END"));
        const StoreResult refused = HistoryQueries::deleteEvents({ids[0]["r"], ids[1]["r"], ids[2]["r"]});
        QVERIFY(!refused.ok);
        QVERIFY(refused.error.contains("evento protetto"));
        // All three events remain, so the first two deletions were rolled back together with the
        // refused one.
        QCOMPARE(rows(eventsDb, "SELECT * FROM Eventi").size(), 3);
        // The events database is closed again after the refused deletion.
        QVERIFY(!eventsDb.isOpen());

        // Without the protected event the deletion succeeds and leaves only id 2.
        QVERIFY(HistoryQueries::deleteEvents({ids[0]["r"], ids[2]["r"]}).ok);
        const QList<QVariantMap> left = rows(eventsDb, "SELECT id FROM Eventi");
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().value("id").toInt(), 2);
    }

    void keys()
    {
        QString error;
        // A second add of the same key reports it present instead of inserting again; one row
        // remains.
        QCOMPARE(MemberStore::addKey(31337, &error), MemberStore::KeyAdded);
        QCOMPARE(MemberStore::addKey(31337, &error), MemberStore::KeyPresent);
        QCOMPARE(rows(peopleDb, "SELECT rfid FROM keys").size(), 1);
        QVERIFY(exec(peopleDb, "DROP TABLE keys"));
        // With the keys table dropped the add fails and the error names the table.
        QCOMPARE(MemberStore::addKey(5, &error), MemberStore::KeyFailed);
        QVERIFY(error.contains("keys"));
    }

    void activityByte_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("bands");      // bit b = band b+1 chosen
        QTest::addColumn<int>("used");       // bit b = band b+1 in use
        QTest::addColumn<bool>("admin");
        QTest::addColumn<int>("member");     // the stored member's byte
        QTest::addColumn<int>("fromForm");   // the member form's byte
        // The byte values are read off these rows: 0x01 for active, 0x1F with all four bands
        // chosen and in use, and 0x21 for an active administrator.
        QTest::newRow("inactive, nothing") << false << 0 << 0xF << false << 0x00 << 0x00;
        QTest::newRow("active") << true << 0 << 0xF << false << 0x01 << 0x01;
        QTest::newRow("all bands in use") << true << 0xF << 0xF << false << 0x1F << 0x1F;
        // Band 1 is chosen but not in use: the stored member's byte keeps only 0x01, while the
        // form's byte also carries 0x02.
        QTest::newRow("band 1 not in use") << true << 0x1 << 0xE << false << 0x01 << 0x03;
        // Band 3 chosen but not in use leaves both bytes at 0x01.
        QTest::newRow("band 3 not in use") << true << 0x4 << 0xB << false << 0x01 << 0x01;
        QTest::newRow("administrator") << true << 0 << 0 << true << 0x21 << 0x21;
    }

    void activityByte()
    {
        QFETCH(bool, active);
        QFETCH(int, bands);
        QFETCH(int, used);
        QFETCH(bool, admin);
        QFETCH(int, member);
        QFETCH(int, fromForm);
        bool chosen[4];
        bool inUse[4];
        // Bit b of each mask sets entry b of the matching array.
        for (int b = 0; b < 4; ++b) {
            chosen[b] = bands & (1 << b);
            inUse[b] = used & (1 << b);
        }
        QCOMPARE(int(ActivityByte::forMember(active, chosen, inUse, admin)), member);
        QCOMPARE(int(ActivityByte::forMemberForm(active, chosen, inUse, admin)), fromForm);
        // An administrator's byte is 0x3F when active and 0x3E when not, differing only in the low
        // bit.
        QCOMPARE(int(ActivityByte::forAdministrator(true)), 0x3F);
        QCOMPARE(int(ActivityByte::forAdministrator(false)), 0x3E);
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestMemberStore)
#include "tst_memberstore.moc"
