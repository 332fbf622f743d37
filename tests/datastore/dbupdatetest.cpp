/*
 * Tests the DbUpdate member store against fresh databases in a temporary working directory. It
 * covers reading settings, building the device activity byte, assigning member numbers, looking
 * members up by code, badge and name, loading member lists and subscriptions, and writing updates.
 * Each test writes the settings it needs with setSetting before constructing DbUpdate, because the
 * cases show settings taken at construction and again by loadSettings. Most cases seed Persone and
 * Abbonamenti through addMember, then check that the people connection is closed again after the
 * store's calls.
 */
#include <QtTest>

#include "testselection.h"
#include "datastoretest.h"
#include "base/settingsfile.h"
#include "store/dbupdate.h"
#include "testdatabases.h"
#include "testsupport.h"
#include "store/globalpeopledb.h"

using namespace DataStoreTest;

class TestDbUpdate : public QObject
{
    Q_OBJECT
private slots:
    void activityByte_data()
    {
        QTest::addColumn<int>("attivo");
        QTest::addColumn<int>("bands");      // member's band flags, bit b = band b+1
        QTest::addColumn<int>("bandsUsed");  // bands in use, bit b = band b+1
        QTest::addColumn<int>("superUtente");
        QTest::addColumn<int>("expected");
        // In the expected byte, bit 0 is Attivo, bit b+1 is band b+1 when the member has that band
        // and it is in use, and bit 5 is SuperUtente. For example, bands 0xa with all bands in use
        // give (0xa << 1) | 1 = 0x15.
        QTest::newRow("nothing") << 0 << 0x0 << 0xf << 0 << 0x00;
        QTest::newRow("active only") << 1 << 0x0 << 0xf << 0 << 0x01;
        QTest::newRow("all bands in use") << 1 << 0xf << 0xf << 0 << 0x1f;
        QTest::newRow("band 1 not in use") << 1 << 0x1 << 0xe << 0 << 0x01;
        QTest::newRow("bands 2 and 4 of 4") << 1 << 0xa << 0xf << 0 << 0x15;
        // With no band in use only the active bit remains, whatever the member's band flags.
        QTest::newRow("no band in use") << 1 << 0xf << 0x0 << 0 << 0x01;
        QTest::newRow("administrator") << 1 << 0xf << 0xf << 1 << 0x3f;
        QTest::newRow("inactive administrator") << 0 << 0x0 << 0xf << 1 << 0x20;
    }
    void activityByte()
    {
        QFETCH(int, attivo);
        QFETCH(int, bands);
        QFETCH(int, bandsUsed);
        QFETCH(int, superUtente);
        QFETCH(int, expected);
        TempWorkDir wd;
        for (int b = 0; b < 4; ++b)
            setSetting(QStringLiteral("Shift/week%1used").arg(b), (bandsUsed >> b) & 1);
        DbUpdate db;
        db.currentMember.Attivo = uchar(attivo);
        db.currentMember.Orario = uchar(bands & 1);
        db.currentMember.Orario2 = uchar((bands >> 1) & 1);
        db.currentMember.Orario3 = uchar((bands >> 2) & 1);
        db.currentMember.Orario4 = uchar((bands >> 3) & 1);
        db.currentMember.SuperUtente = uchar(superUtente);
        // activityByte works from currentMember alone; the second half checks that loadPeople
        // derives the same byte from the stored row.
        db.activityByte();
        QCOMPARE(int(db.currentMember.activity), expected);

        // the member list carries the same byte
        TestDatabases dbs;
        Member m;
        m.attivo = attivo;
        for (int b = 0; b < 4; ++b)
            m.orario[b] = (bands >> b) & 1;
        m.superUtente = superUtente;
        QVERIFY(addMember(m));
        db.loadPeople(peopleDb);
        QCOMPARE(db.memberActivity.size(), 1);
        // The uchar cast reads the stored element as an unsigned byte before it is compared.
        QCOMPARE(int(uchar(db.memberActivity.at(0))), expected);
    }

    void idRules_data()
    {
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<int>("storedMax");
        QTest::addColumn<bool>("gap");
        QTest::addColumn<int>("firstFree");
        QTest::addColumn<int>("maxId");
        QTest::addColumn<int>("nextId");
        // In these cases firstFree is the lowest unused id, maxId the largest stored id, and
        // nextId one past the larger of that and Monitor/maxid. With ids {0,7} and a stored 10,
        // the next id is 11.
        QTest::newRow("gap at 3") << QList<int>{0, 1, 2, 4} << 0 << true << 3 << 4 << 5;
        QTest::newRow("no gap") << QList<int>{0, 1, 2} << 0 << false << 3 << 2 << 3;
        QTest::newRow("gap at 0") << QList<int>{1, 2} << 0 << true << 0 << 2 << 3;
        // With no members, maxId is 0 and nextId is 1.
        QTest::newRow("empty") << QList<int>{} << 0 << false << 0 << 0 << 1;
        QTest::newRow("stored max larger") << QList<int>{0, 7} << 10 << true << 1 << 7 << 11;
        QTest::newRow("largest id larger") << QList<int>{12} << 10 << true << 0 << 12 << 13;
        // a damaged stored value neither overflows nor hands out a negative number
        QTest::newRow("stored max at the int limit") << QList<int>{0, 1} << 2147483647 << false << 2 << 1 << 2;
        // A stored value at INT_MAX or below zero is passed over, so ids {0,1} give 2.
        QTest::newRow("stored max negative") << QList<int>{0, 1} << -5 << false << 2 << 1 << 2;
    }
    void idRules()
    {
        QFETCH(QList<int>, ids);
        QFETCH(int, storedMax);
        QFETCH(bool, gap);
        QFETCH(int, firstFree);
        QFETCH(int, maxId);
        QFETCH(int, nextId);
        TempWorkDir wd;
        TestDatabases dbs;
        // inserted out of order: the lists follow id order
        for (int i = ids.size() - 1; i >= 0; --i) {
            Member m;
            m.id = ids.at(i);
            QVERIFY(addMember(m));
        }
        // Zero stands for no stored key, so the setting is written only for other values.
        if (storedMax)
            setSetting("Monitor/maxid", storedMax);
        DbUpdate db;
        QCOMPARE(db.hasIdGap(peopleDb), gap);
        QCOMPARE(db.firstFreeId(peopleDb), firstFree);
        QCOMPARE(db.memberTotal(peopleDb), ids.size());
        QCOMPARE(db.maxUserId(peopleDb), maxId);
        QCOMPARE(db.nextUserId(peopleDb), nextId);
        // Every one of these queries has to leave the people connection closed.
        QVERIFY(!peopleDb.isOpen());
    }

    void storeMaxId_data()
    {
        QTest::addColumn<int>("stored");   // -1: no key
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("expected");
        // The stored maximum only grows unless force is set: 8 with id 5 stays 8, and becomes 5
        // when forced.
        QTest::newRow("smaller not forced") << 8 << 5 << false << 8;
        QTest::newRow("smaller forced") << 8 << 5 << true << 5;
        QTest::newRow("larger") << 8 << 9 << false << 9;
        QTest::newRow("no key") << -1 << 3 << false << 3;
    }
    void storeMaxId()
    {
        QFETCH(int, stored);
        QFETCH(int, id);
        QFETCH(bool, force);
        QFETCH(int, expected);
        TempWorkDir wd;
        // A negative stored value means no key exists before the call.
        if (stored >= 0)
            setSetting("Monitor/maxid", stored);
        DbUpdate::storeMaxId(id, force);
        // The settings file is read directly, so the check sees what storeMaxId wrote to disk.
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        QCOMPARE(s.value("Monitor/maxid").toInt(), expected);
    }

    void serviceLock_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("locked");
        // Only the exact lowercase text of the first row clears serviceLocked; a different case,
        // another word or no key keeps the lock.
        QTest::newRow("service word") << QVariant("zudero") << false;
        QTest::newRow("other case") << QVariant("Zudero") << true;
        QTest::newRow("other text") << QVariant("password") << true;
        QTest::newRow("missing") << QVariant() << true;
    }
    void serviceLock()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, locked);
        TempWorkDir wd;
        if (value.isValid())
            setSetting("Port/service", value);
        DbUpdate db;
        // serviceLocked is decided from Port/service when DbUpdate is built.
        QCOMPARE(db.serviceLocked, locked);
    }

    void settingsCopy()
    {
        TempWorkDir wd;
        {
            DbUpdate db;  // no settings file: the defaults
            QCOMPARE(db.messageCount, 4);
            QCOMPARE(db.messages, QStringList({"", "", "", ""}));
            // Band index 2, day index 6 defaults to 08:00 to 20:00.
            QCOMPARE(db.timeBands[2].start[6], QTime(8, 0));
            QCOMPARE(db.timeBands[2].end[6], QTime(20, 0));
            QCOMPARE(int(db.timeBands[0].used), 0);
            QCOMPARE(db.expiryDays, 15);
            QCOMPARE(db.coursesUsed, false);
            QVERIFY(db.courses.isEmpty());
            // Reading the defaults must not create the settings file.
            QVERIFY(!QFile::exists(SettingsFile::path()));
        }
        // Bad values follow on purpose: zero messages, hour 25, a non-numeric end hour, and
        // Corsi/Used given as the text true.
        setSetting("Message/NMessages", 0);
        setSetting("Message/0", "Benvenuto");
        setSetting("Shift/week1day3starth", 25);
        setSetting("Shift/week1day3startm", 30);
        setSetting("Shift/week1day3endh", "x");
        setSetting("Shift/week1used", 1);
        setSetting("Shift/weekDesc1", "Mattina");
        setSetting("Corsi/Used", "true");
        setSetting("Corsi/NCorsi", 2);
        setSetting("Corsi/0", "Yoga");
        setSetting("Corsi/1", "Danza d'autore");
        setSetting("Message/Company", "Palestra Sole");
        setSetting("Message/ExpUsed", 1);
        setSetting("Message/CertUsed", 1);
        setSetting("Message/TessUsed", 1);
        setSetting("Message/AutoExp", 1);
        setSetting("Message/ExpDays", 7);
        setSetting("Monitor/MinTimeIn", 30);
        DbUpdate db;
        QCOMPARE(db.messageCount, 0);
        QVERIFY(db.messages.isEmpty());
        QVERIFY(!db.timeBands[1].start[3].isValid());   // hour 25
        QCOMPARE(db.timeBands[1].end[3], QTime(0, 0));  // no number reads as 0
        QCOMPARE(int(db.timeBands[1].used), 1);
        QCOMPARE(db.bandNames[1], QStringLiteral("Mattina"));
        // Corsi/Used as the text true still reads as enabled, and NCorsi 2 yields the two listed
        // names in order, apostrophe kept.
        QCOMPARE(db.coursesUsed, true);
        QCOMPARE(db.courses, QStringList({"Yoga", "Danza d'autore"}));
        QCOMPARE(db.company, QStringLiteral("Palestra Sole"));
        QCOMPARE(int(db.expiryWarningUsed), 1);
        QCOMPARE(int(db.certificateUsed), 1);
        QCOMPARE(int(db.cardUsed), 1);
        QCOMPARE(int(db.autoExpire), 1);
        QCOMPARE(db.expiryDays, 7);
        QCOMPARE(db.minTimeIn, 30);

        // Even a huge NMessages must not leave the message list out of step with messageCount
        // after loadSettings.
        setSetting("Message/NMessages", 2000000000);
        db.loadSettings();
        QCOMPARE(db.messages.size(), db.messageCount);
    }

    void effectiveExpiry_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<bool>("cert");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QDate>("d1");
        QTest::addColumn<QDate>("d2");
        QTest::addColumn<QDate>("d3");
        QTest::addColumn<QDate>("expected");
        // d1 is the subscription expiry, d2 the certificate date used when cert is set, and d3 the
        // card date used when card is set; today is fixed at 2026-06-01.
        const QDate jan(2026, 1, 10), feb(2026, 2, 10), mar(2026, 3, 10), none;
        const QDate today(2026, 6, 1);
        // For the expiry (0) and daily (2) types the result is the earliest of d1 and the dates
        // whose rule is on. With both rules, feb, mar and jan give jan.
        QTest::newRow("expiry, no rule") << 0 << false << false << feb << jan << jan << feb;
        QTest::newRow("expiry, certificate earlier") << 0 << true << false << feb << jan << mar << jan;
        QTest::newRow("expiry, certificate later") << 0 << true << false << feb << mar << jan << feb;
        QTest::newRow("expiry, card earlier") << 0 << false << true << feb << jan << jan << jan;
        // An empty certificate date with its rule on gives an empty result, while for this type an
        // empty card date with both rules on is passed over.
        QTest::newRow("expiry, empty certificate") << 0 << true << false << feb << none << mar << none;
        QTest::newRow("expiry, both, card earliest") << 0 << true << true << feb << mar << jan << jan;
        QTest::newRow("expiry, both, certificate earliest") << 0 << true << true << feb << jan << mar << jan;
        QTest::newRow("expiry, both, empty card") << 0 << true << true << feb << mar << none << feb;
        QTest::newRow("daily, no rule") << 2 << false << false << mar << jan << jan << mar;
        QTest::newRow("daily, both") << 2 << true << true << mar << feb << jan << jan;
        // For the entries type (1), d1 is not used. With no rule the result is today plus 100
        // days; otherwise it is the earliest date among the rules that are on.
        QTest::newRow("entries, no rule") << 1 << false << false << jan << jan << jan << today.addDays(100);
        QTest::newRow("entries, certificate") << 1 << true << false << jan << mar << feb << mar;
        QTest::newRow("entries, card") << 1 << false << true << jan << mar << feb << feb;
        QTest::newRow("entries, both") << 1 << true << true << jan << mar << feb << feb;
        // Here an empty card date with both rules on gives an empty result, unlike the expiry case
        // above.
        QTest::newRow("entries, both, empty card") << 1 << true << true << jan << mar << none << none;
        // A type outside 0 to 2 is handled like expiry.
        QTest::newRow("unknown type as expiry") << 9 << false << false << feb << jan << jan << feb;
    }
    void effectiveExpiry()
    {
        QFETCH(int, tipo);
        QFETCH(bool, cert);
        QFETCH(bool, card);
        QFETCH(QDate, d1);
        QFETCH(QDate, d2);
        QFETCH(QDate, d3);
        QFETCH(QDate, expected);
        QCOMPARE(DbUpdate::effectiveExpiry(tipo, d1, d2, d3, cert, card, QDate(2026, 6, 1)), expected);
    }

    void memberLists()
    {
        TempWorkDir wd;
        // The certificate rule is on, so memberExpiry depends on each member's certificate date.
        setSetting("Message/CertUsed", 1);
        TestDatabases dbs;
        Member a;
        a.id = 2;
        a.nome = "Lucia";
        a.cognome = "D'Amico";
        a.rfid = 3000000001LL;  // above the signed 32-bit range
        a.messaggio = 3;
        a.scadenza = QDate(2026, 5, 1);
        a.scadenza2 = QDate(2026, 4, 1);
        a.tipo = 2;
        Member b;
        b.id = 1;
        b.duplicato = 1;
        b.sincronizzato = 0;
        b.tipo = -1;  // no subscription row
        b.scadenza = QDate(2026, 7, 1);
        QVERIFY(addMember(a));
        QVERIFY(addMember(b));

        DbUpdate db;
        db.loadPeople(peopleDb);
        QCOMPARE(db.memberCount, 2);
        // a is inserted before b, but the lists come out in id order, so index 0 is b (id 1) and
        // index 1 is a.
        QCOMPARE(db.memberIds, QStringList({"1", "2"}));
        QCOMPARE(db.memberSurnames, QStringList({"Rossi", "D'Amico"}));
        QCOMPARE(db.memberCodes.at(1), QStringLiteral("3000000001"));
        QCOMPARE(int(db.memberMessages.at(1)), 3);
        // binCount is 1 with b the only row flagged Duplicato, and allSynchronised is false
        // because b has Sincronizzato 0.
        QCOMPARE(db.binCount, 1);
        QCOMPARE(db.allSynchronised, false);
        // b has no Abbonamenti row, so its type reads as 0.
        QCOMPARE(int(db.memberTypes.at(0)), 0);
        QCOMPARE(int(db.memberTypes.at(1)), 2);
        QCOMPARE(db.memberExpiry.size(), 2);
        QCOMPARE(db.memberExpiry.at(0), QDate());             // no certificate date: empty counts
        // a is daily and its certificate is earlier than its expiry, so the certificate date
        // 2026-04-01 wins; expiryDates keeps the raw 2026-05-01.
        QCOMPARE(db.memberExpiry.at(1), QDate(2026, 4, 1));
        QCOMPARE(db.expiryDates.at(1), QDate(2026, 5, 1));
        QVERIFY(!peopleDb.isOpen());
    }

    void lookupByCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("photo");
        // Codes are decimal numbers matched against id. A found member's photo path comes back as
        // stored; a miss gives a path under the working directory.
        QTest::newRow("member 0") << "0" << true << "foto/Img_0.jpg";
        QTest::newRow("member 7") << "7" << true << "foto/Img_7.jpg";
        QTest::newRow("unknown number") << "42" << false << "/unknown.png";
        QTest::newRow("badge unknown to the device") << "-1" << false << "/unknown.png";
        // -1 stands for a badge the device does not know and -2 for an opening; each gets its own
        // image and no member.
        QTest::newRow("opening") << "-2" << false << "/open.png";
        QTest::newRow("empty") << "" << false << "/unknown.png";
        QTest::newRow("not a number") << "abc" << false << "/unknown.png";
        QTest::newRow("out of range") << "99999999999999999999" << false << "/unknown.png";
        // Hexadecimal or out-of-range text is not read as a number, so it finds no one.
        QTest::newRow("hexadecimal") << "0x07" << false << "/unknown.png";
    }
    void lookupByCode()
    {
        QFETCH(QString, code);
        QFETCH(bool, found);
        QFETCH(QString, photo);
        TempWorkDir wd;
        TestDatabases dbs;
        for (int id : {0, 7}) {
            Member m;
            m.id = id;
            // Badges differ from ids, so the rfid check shows that the match was made by id.
            m.rfid = 500 + id;
            QVERIFY(addMember(m));
            // Each member gets its own stored photo path.
            QVERIFY(exec(peopleDb, "UPDATE Persone SET percorso_foto = ? WHERE id = ?",
                         {QStringLiteral("foto/Img_%1.jpg").arg(id), id}));
        }
        DbUpdate db;
        const QString path = db.lookupPersonByCode(code, peopleDb);
        QCOMPARE(db.memberFound(), found);
        if (found) {
            QCOMPARE(path, photo);
            QCOMPARE(db.currentMember.id, code.toInt());
            QCOMPARE(db.currentMember.Codice_rfid, 500 + code.toInt());
            QCOMPARE(db.currentMember.PrimaryID, code.toInt());
            QCOMPARE(db.currentMember.Data_nascita, QDate(1990, 5, 17));
        } else {
            // On a miss currentMember is reset to PrimaryID -1, badge 0, an empty name and birth
            // date 1900-01-01.
            QCOMPARE(path, QDir::currentPath() + photo);
            QCOMPARE(db.currentMember.PrimaryID, -1);
            QCOMPARE(db.currentMember.Codice_rfid, 0);
            QVERIFY(db.currentMember.Nome.isEmpty());
            QCOMPARE(db.currentMember.Data_nascita, QDate(1900, 1, 1));
        }
        QVERIFY(!peopleDb.isOpen());
    }

    void negativeCodeNeedsNoDatabase()
    {
        TempWorkDir wd;
        DbUpdate db;
        // no connection at all: the opening is answered without one
        QCOMPARE(db.lookupPersonByCode("-2", QSqlDatabase()), QDir::currentPath() + "/open.png");
        // The negative code still lands in currentMember.id as -2.
        QCOMPARE(db.currentMember.id, -2);
    }

    void lookupByBadgeAndName_data()
    {
        QTest::addColumn<QString>("badge");
        QTest::addColumn<int>("id");
        // This badge is above the signed 32-bit range. 0 is a real badge belonging to member 0,
        // while empty or invalid text matches no one instead of falling to 0.
        QTest::newRow("badge") << "3000000001" << 9;
        QTest::newRow("zero badge member") << "0" << 0;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("not a number") << "12ab" << -1;
        QTest::newRow("out of range") << "99999999999999999999" << -1;
        QTest::newRow("unknown") << "77" << -1;
    }
    void lookupByBadgeAndName()
    {
        QFETCH(QString, badge);
        QFETCH(int, id);
        TempWorkDir wd;
        TestDatabases dbs;
        Member zero;
        zero.id = 0;
        zero.rfid = 0;
        zero.nome = "Zero";
        Member other;
        other.id = 9;
        other.rfid = 3000000001LL;
        other.nome = "Gianni";
        other.cognome = "Dell'Orto";
        QVERIFY(addMember(zero));
        QVERIFY(addMember(other));
        DbUpdate db;
        db.lookupPersonByBadge(badge, peopleDb);
        QCOMPARE(db.currentMember.id, id);

        db.lookupPersonByName("Gianni", "Dell'Orto", peopleDb);
        QCOMPARE(db.currentMember.id, 9);
        // Name lookup is case-sensitive: a lowercase first name misses and resets id to -1.
        QCOMPARE(db.lookupPersonByName("gianni", "Dell'Orto", peopleDb), QDir::currentPath() + "/unknown.png");
        QCOMPARE(db.currentMember.id, -1);
    }

    // The member of a history row is the first in number order whose names
    // equal the row's, a NULL name taken as empty, matched exactly (case,
    // spaces): the order of entry in the register does not count.
    void lookupByNameFirstInNumberOrder_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("cognome");
        QTest::addColumn<int>("id");
        // Anna Bianchi is entered as 40, 12 and 25, and 12 wins although it was entered second.
        QTest::newRow("namesakes: the lower number, entered later") << "Anna" << "Bianchi" << 12;
        QTest::newRow("the only one of that name") << "Carlo" << "Bianchi" << 30;
        // Neri is entered with first names NULL (20), empty (8) and NULL (9); an empty or null
        // first name in the query gets 8, the lowest of the three.
        QTest::newRow("no first name: NULL or empty alike") << "" << "Neri" << 8;
        QTest::newRow("no first name, asked as a null text") << QString() << "Neri" << 8;
        QTest::newRow("empty surname") << "Sara" << "" << 60;
        QTest::newRow("another case") << "anna" << "Bianchi" << -1;
        QTest::newRow("a trailing space") << "Anna " << "Bianchi" << -1;
        QTest::newRow("names swapped") << "Bianchi" << "Anna" << -1;
        QTest::newRow("nobody") << "Piero" << "Verdi" << -1;
    }
    void lookupByNameFirstInNumberOrder()
    {
        QFETCH(QString, nome);
        QFETCH(QString, cognome);
        QFETCH(int, id);
        TempWorkDir wd;
        TestDatabases dbs;
        // Nome, Cognome, id in order of entry (PrimaryID)
        const QList<QVariantList> members{
            {"Anna", "Bianchi", 40}, {"Carlo", "Bianchi", 30}, {"Anna", "Bianchi", 12},
            {QVariant(QVariant::String), "Neri", 20}, {"", "Neri", 8}, {QVariant(QVariant::String), "Neri", 9},
            {"Anna", "Bianchi", 25}, {"Sara", "", 60}};
        // A badge of 5000 plus id keeps every badge unique; only the columns the lookup needs are
        // filled.
        for (const QVariantList &m : members)
            QVERIFY(exec(peopleDb,
                         "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id) VALUES (?, ?,"
                         " '2024-01-01', ?, ?)",
                         {m[0], m[1], 5000 + m[2].toInt(), m[2]}));
        DbUpdate db;
        const QString photo = db.lookupPersonByName(nome, cognome, peopleDb);
        QCOMPARE(db.currentMember.id, id);
        // memberFound has to agree with whether an id was found.
        QCOMPARE(db.memberFound(), id >= 0);
        if (id < 0)
            QCOMPARE(photo, QDir::currentPath() + "/unknown.png");
    }

    void noInheritedSubscription()
    {
        TempWorkDir wd;
        TestDatabases dbs;
        Member withSub;
        withSub.id = 1;
        withSub.tipo = 1;
        withSub.tokens = 8;
        withSub.scadenza = QDate(2026, 12, 31);
        withSub.note = "pagato";
        Member without;
        without.id = 2;
        without.tipo = -1;
        QVERIFY(addMember(withSub));
        QVERIFY(addMember(without));

        DbUpdate db;
        // remainingTokens loads member 1's subscription into currentMember, Note included.
        QCOMPARE(db.remainingTokens("1"), 8);
        QCOMPARE(db.currentMember.Note, QStringLiteral("pagato"));
        // Member 2 has no subscription: the call returns 1 and clears Tipo, Tokens, Note and the
        // expiry left over from member 1.
        QCOMPARE(db.remainingTokens("2"), 1);
        QCOMPARE(db.currentMember.Tipo, 0);
        QCOMPARE(db.currentMember.Tokens, 0);
        QVERIFY(db.currentMember.Note.isEmpty());
        QVERIFY(!db.currentMember.Data_scadenza.isValid());

        Subscription s = db.currentMember;
        s.Tipo = 1;
        s.Tokens = 4;
        // loadSubscription returns false for a member without a row and still resets the fields of
        // the subscription it was handed.
        QVERIFY(!DbUpdate::loadSubscription(2, s));
        QCOMPARE(s.Tipo, 0);
        QCOMPARE(s.Tokens, 0);
    }

    void subscriptionWritesKeepApostrophes()
    {
        // StoreRig records message boxes, and none may appear during these writes.
        StoreRig rig;
        Member m;
        m.id = 3;
        m.tipo = -1;
        QVERIFY(addMember(m));
        Subscription s;
        s.PrimaryID = 3;
        // Apostrophes in Corso and Note must survive insert, update and reload unchanged.
        s.Corso = "Danza d'autore";
        s.Note = "L'iscrizione scade a giugno";
        s.Tipo = 1;
        s.Tokens = 12;
        s.Data_scadenza = QDate(2026, 6, 30);
        QVERIFY(DbUpdate::insertSubscription(3, s));
        Subscription back;
        QVERIFY(DbUpdate::loadSubscription(3, back));
        QCOMPARE(back.Corso, s.Corso);
        QCOMPARE(back.Note, s.Note);
        QCOMPARE(back.Tokens, 12);
        QCOMPARE(back.Data_scadenza, s.Data_scadenza);

        s.Note = "Via dell'Orto";
        s.Tokens = 11;
        // updateSubscription takes only s, whose PrimaryID is 3.
        QVERIFY(DbUpdate::updateSubscription(s));
        QVERIFY(DbUpdate::loadSubscription(3, back));
        QCOMPARE(back.Note, QStringLiteral("Via dell'Orto"));
        QCOMPARE(back.Tokens, 11);
        QVERIFY(rig.boxes.boxes.isEmpty());
        QVERIFY(!peopleDb.isOpen());
    }

    void updateStatements()
    {
        StoreRig rig;
        Member m;
        m.id = 0;
        QVERIFY(addMember(m));
        // Id text 0 sets Attivo 0 and messaggio 3 on member 0.
        QVERIFY(DbUpdate::setActivityById("0", 0, 3));
        QVERIFY(!DbUpdate::setActivityById("", 1, 1));      // must not touch member 0
        // Text that is not a plain number is refused and changes no row.
        QVERIFY(!DbUpdate::setActivityById("0 OR 1=1", 1, 1));
        QVERIFY(DbUpdate::setSynchronised(0, 0));
        QList<QVariantMap> r = rows(peopleDb, "SELECT Attivo, messaggio, Sincronizzato FROM Persone");
        QCOMPARE(r[0]["Attivo"].toInt(), 0);
        QCOMPARE(r[0]["messaggio"].toInt(), 3);
        QCOMPARE(r[0]["Sincronizzato"].toInt(), 0);
        // This is the same change made by PrimaryID, which equals id 0 here.
        QVERIFY(DbUpdate::setActivityByPrimaryId(0, 1, 0));
        r = rows(peopleDb, "SELECT Attivo, messaggio FROM Persone");
        QCOMPARE(r[0]["Attivo"].toInt(), 1);

        // a failing statement shows the driver's text in a plain box
        QVERIFY(exec(peopleDb, "DROP TABLE Persone"));
        // With Persone dropped the update fails and shows exactly one box, with an empty title and
        // text that names the table.
        QVERIFY(!DbUpdate::setSynchronised(0, 1));
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QVERIFY(rig.boxes.boxes[0].title.isEmpty());
        QVERIFY(rig.boxes.boxes[0].text.contains("Persone"));
    }
};

int runDbUpdateTests(int argc, char **argv)
{
    TestDbUpdate test;
    // Hands the test object and the command line to qExecSelected.
    return qExecSelected(&test, argc, argv);
}

#include "dbupdatetest.moc"
