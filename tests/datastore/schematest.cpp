#include <QtTest>

#include "testselection.h"
#include "datastoretest.h"
#include "store/dbupdate.h"
#include "testdatabases.h"
#include "testsupport.h"
#include "workdirkit.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"

#include <QCryptographicHash>

using namespace DataStoreTest;

namespace {

// Persone columns in the order an upgraded table lists them: the first 19 (through Email) are the
// base layout, the first 22 (through PrimaryID) the version-4 one, and the two extra expiries
// close the list.
const QStringList PersoneV6 = {
    "Nome", "Cognome", "Indirizzo", "Data_iscrizione", "Data_scadenza", "Telefono", "Codice_rfid",
    "percorso_foto", "id", "Orario", "Orario2", "Orario3", "Orario4", "Attivo", "Data_nascita",
    "messaggio", "SuperUtente", "Duplicato", "Email", "Sincronizzato", "Corso", "PrimaryID",
    "Data_scadenza2", "Data_scadenza3"};
// The first seven are the version-4 subscription table; Note comes last.
const QStringList AbbonamentiV6 = {"PrimaryID", "Data_scadenza", "Corso", "Tipo", "Tokens",
                                   "Corso2", "Corso3", "Note"};
// The first seven (through progressivo) are the base events table.
const QStringList EventiV6 = {"id", "Data_ora", "rfid", "esito", "Nome", "Cognome", "progressivo",
                              "Data_nascita", "Corso", "Tokens", "PrimaryID"};

// Hashes the whole file, so one changed byte anywhere makes two hashes differ; an unopenable file
// gives an empty array.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Uses only base-layout columns, so it works before any upgrade; the RFID code is derived from the
// id, e.g. id 3 gives Codice_rfid 1003.
bool addBaseMember(int id, const QString &cognome, const QString &scadenza)
{
    return exec(peopleDb,
                "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza, Codice_rfid, id,"
                " Attivo, messaggio) VALUES ('Anna', ?, '2023-09-01', ?, ?, ?, 1, 0)",
                {cognome, scadenza, 1000 + id, id});
}

// A people database as the version-4 layout left it.
bool makeVersion4People(int version)
{
    // The base layout already holds a Persone table, so its file is deleted first or the CREATE
    // TABLE below would fail.
    QFile::remove(QDir::current().filePath(WorkdirKit::PeopleFile));
    // The version is written separately so the same version-4 tables can pose as 5, 7 or a
    // negative version.
    return exec(peopleDb,
                "CREATE TABLE Persone (Nome TEXT, Cognome TEXT NOT NULL, Indirizzo TEXT,"
                " Data_iscrizione DATETIME NOT NULL, Data_scadenza DATETIME, Telefono TEXT,"
                " Codice_rfid INTEGER, percorso_foto TEXT, id INTEGER, Orario INTEGER, Orario2 INTEGER,"
                " Orario3 INTEGER, Orario4 INTEGER, Attivo INTEGER, Data_nascita DATETIME,"
                " messaggio INTEGER, SuperUtente INTEGER, Duplicato INTEGER, Email TEXT,"
                " Sincronizzato INTEGER, Corso TEXT, PrimaryID INTEGER PRIMARY KEY AUTOINCREMENT)")
           && exec(peopleDb, "CREATE TABLE Abbonamenti (PrimaryID INTEGER NOT NULL, Data_scadenza DATETIME,"
                             " Corso TEXT, Tipo INTEGER, Tokens INTEGER, Corso2 TEXT, Corso3 TEXT)")
           && exec(peopleDb, "CREATE TABLE keys (rfid INTEGER)")
           && exec(peopleDb, QStringLiteral("PRAGMA user_version = %1").arg(version));
}

} // namespace

class TestSchema : public QObject
{
    Q_OBJECT
private slots:
    void kitLaysDownTheBaseLayout()
    {
        TempWorkDir wd;
        TestDatabases dbs(TestDatabases::BaseLayout);
        QVERIFY(dbs.isValid());
        // Base layout: the first 19 Persone columns and no Abbonamenti table.
        QCOMPARE(columns(peopleDb, "Persone"), QStringList(PersoneV6.mid(0, 19)));
        QCOMPARE(columns(peopleDb, "keys"), QStringList{"rfid"});
        QCOMPARE(columns(eventsDb, "Eventi"), QStringList(EventiV6.mid(0, 7)));
        QCOMPARE(userVersion(peopleDb), 0);
        QCOMPARE(userVersion(eventsDb), 0);

        // a second run leaves existing files alone
        QVERIFY(addBaseMember(1, "Verdi", "2025-01-01"));
        // Creating the kit again over existing files must keep the row added just above.
        QVERIFY(WorkdirKit(wd.path()).create());
        QCOMPARE(rows(peopleDb, "SELECT id FROM Persone").size(), 1);
    }

    void peopleBaseUpgradesToCurrent()
    {
        TempWorkDir wd;
        MessageRecorder boxes;
        TestDatabases dbs(TestDatabases::BaseLayout);
        QVERIFY(addBaseMember(3, "D'Amico", "2025-06-30"));
        QVERIFY(addBaseMember(7, "Bianchi", "2026-01-15"));

        DbUpdate::upgradePeopleSchema();
        QVERIFY(boxes.boxes.isEmpty());
        // A handle that was closed before the upgrade is closed again after it.
        QVERIFY(!peopleDb.isOpen());
        QCOMPARE(userVersion(peopleDb), 6);
        QCOMPARE(columns(peopleDb, "Persone"), PersoneV6);
        QCOMPARE(columns(peopleDb, "Abbonamenti"), AbbonamentiV6);
        QCOMPARE(tables(peopleDb), (QStringList{"Abbonamenti", "Persone", "keys"}));

        // PrimaryID comes from the member's id: member 3 gets PrimaryID 3 and one subscription
        // carrying its Data_scadenza, with Tipo left NULL.
        const QList<QVariantMap> subs = rows(peopleDb,
            "SELECT a.PrimaryID, a.Data_scadenza, a.Tipo, p.id, p.Cognome FROM Abbonamenti a"
            " JOIN Persone p USING (PrimaryID) ORDER BY a.PrimaryID");
        QCOMPARE(subs.size(), 2);
        QCOMPARE(subs[0]["PrimaryID"].toInt(), 3);
        QCOMPARE(subs[0]["Cognome"].toString(), QStringLiteral("D'Amico"));
        QCOMPARE(subs[0]["Data_scadenza"].toString(), QStringLiteral("2025-06-30"));
        QVERIFY(subs[0]["Tipo"].isNull());
        QCOMPARE(subs[1]["PrimaryID"].toInt(), 7);
        QCOMPARE(subs[1]["id"].toInt(), 7);
    }

    void upgradeFromLaterVersions_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("persone");
        QTest::addColumn<QStringList>("abbonamenti");
        QTest::newRow("4 gains note and the two expiries") << 4 << PersoneV6 << AbbonamentiV6;
        QTest::newRow("5 gains the two expiries") << 5 << PersoneV6 << QStringList(AbbonamentiV6.mid(0, 7));
        // Versions outside the known steps keep the 22 version-4 Persone columns and 7
        // subscription columns; no column is added.
        QTest::newRow("7 is left alone") << 7 << QStringList(PersoneV6.mid(0, 22)) << QStringList(AbbonamentiV6.mid(0, 7));
        QTest::newRow("negative is left alone") << -3 << QStringList(PersoneV6.mid(0, 22)) << QStringList(AbbonamentiV6.mid(0, 7));
    }
    void upgradeFromLaterVersions()
    {
        QFETCH(int, version);
        QFETCH(QStringList, persone);
        QFETCH(QStringList, abbonamenti);
        TempWorkDir wd;
        MessageRecorder boxes;
        TestDatabases dbs(TestDatabases::BaseLayout);
        QVERIFY(makeVersion4People(version));
        if (version == 5)
            QVERIFY(exec(peopleDb, "ALTER TABLE Abbonamenti ADD COLUMN Note TEXT"));
        // A version-5 file already has Note, so appending it makes the expected list equal
        // AbbonamentiV6.
        if (version == 5)
            abbonamenti << "Note";

        DbUpdate::upgradePeopleSchema();
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(columns(peopleDb, "Persone"), persone);
        QCOMPARE(columns(peopleDb, "Abbonamenti"), abbonamenti);
        QCOMPARE(userVersion(peopleDb), 6);
    }

    void duplicateIdsLeaveTheFileUnchanged()
    {
        TempWorkDir wd;
        MessageRecorder boxes;
        TestDatabases dbs(TestDatabases::BaseLayout);
        QVERIFY(addBaseMember(4, "Uno", "2025-01-01"));
        QVERIFY(addBaseMember(4, "Due", "2025-02-01"));
        // Hashed before the upgrade to prove the failed attempt rolls back without touching a
        // byte.
        const QByteArray before = fileHash(dbs.peoplePath());

        DbUpdate::upgradePeopleSchema();
        // Exactly one box, with no icon and no title, carrying SQLite's UNIQUE constraint text.
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].icon, MessageBox::NoIcon);
        QVERIFY(boxes.boxes[0].title.isEmpty());
        QVERIFY2(boxes.boxes[0].text.contains("UNIQUE"), qPrintable(boxes.boxes[0].text));
        QVERIFY(!peopleDb.isOpen());
        QCOMPARE(fileHash(dbs.peoplePath()), before);
        QCOMPARE(userVersion(peopleDb), 0);
        // Still the base layout at version 0, with no Abbonamenti table and both duplicate rows
        // kept.
        QCOMPARE(columns(peopleDb, "Persone"), QStringList(PersoneV6.mid(0, 19)));
        QCOMPARE(tables(peopleDb), (QStringList{"Persone", "keys"}));
        QCOMPARE(rows(peopleDb, "SELECT id FROM Persone").size(), 2);

        // once the duplicate is mended the next start upgrades
        QVERIFY(exec(peopleDb, "UPDATE Persone SET id = 5 WHERE Cognome = 'Due'"));
        boxes.clear();
        // With the ids distinct the same call runs through, and both members get a subscription
        // row.
        DbUpdate::upgradePeopleSchema();
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(userVersion(peopleDb), 6);
        QCOMPARE(rows(peopleDb, "SELECT * FROM Abbonamenti").size(), 2);
    }

    void interruptedEarlierUpgradeIsCompleted()
    {
        // what an upgrade that stopped at the duplicate check without a
        // transaction leaves behind: the two early columns, an empty
        // Persone2 and version 0
        TempWorkDir wd;
        MessageRecorder boxes;
        TestDatabases dbs(TestDatabases::BaseLayout);
        QVERIFY(addBaseMember(2, "Neri", "2025-03-01"));
        QVERIFY(exec(peopleDb, "ALTER TABLE Persone ADD COLUMN Sincronizzato INTEGER"));
        QVERIFY(exec(peopleDb, "ALTER TABLE Persone ADD COLUMN Corso TEXT"));
        QVERIFY(exec(peopleDb, "CREATE TABLE 'Persone2' (id INTEGER NOT NULL,"
                               " PrimaryID INTEGER PRIMARY KEY AUTOINCREMENT)"));

        // The upgrade must cope with the already-added columns and the leftover Persone2, which is
        // gone afterwards.
        DbUpdate::upgradePeopleSchema();
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join('\n')));
        QCOMPARE(userVersion(peopleDb), 6);
        QCOMPARE(columns(peopleDb, "Persone"), PersoneV6);
        QCOMPARE(tables(peopleDb), (QStringList{"Abbonamenti", "Persone", "keys"}));
        QCOMPARE(rows(peopleDb, "SELECT PrimaryID FROM Abbonamenti").value(0).value("PrimaryID").toInt(), 2);
    }

    void upgradeKeepsAnOpenHandleOpen()
    {
        TempWorkDir wd;
        TestDatabases dbs(TestDatabases::BaseLayout);
        // Opened by the caller, so the upgrade must leave it open rather than restore a closed
        // state.
        QVERIFY(peopleDb.open());
        DbUpdate::upgradePeopleSchema();
        QVERIFY(peopleDb.isOpen());
        QCOMPARE(userVersion(peopleDb), 6);
    }

    // The names of the members are indexed as the history's lookup asks
    // them, in a new register as in one written before the index: an
    // upgrade of any layout lays the index down, and the next start leaves
    // the file as it is.
    void peopleUpgradeIndexesTheNames_data()
    {
        QTest::addColumn<int>("from");  // -1: the current layout without the index
        QTest::newRow("base layout") << 0;
        QTest::newRow("version 4") << 4;
        QTest::newRow("current layout without the index") << -1;
    }
    void peopleUpgradeIndexesTheNames()
    {
        QFETCH(int, from);
        TempWorkDir wd;
        MessageRecorder boxes;
        // The Upgraded layout stands for the current one; its index is dropped below to mimic a
        // register written before the index existed.
        TestDatabases dbs(from < 0 ? TestDatabases::Upgraded : TestDatabases::BaseLayout);
        if (from == 4)
            QVERIFY(makeVersion4People(4));
        if (from < 0)
            QVERIFY(exec(peopleDb, "DROP INDEX Persone_Nome_Cognome_id"));
        const QString indexes("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Persone'"
                              " AND name = 'Persone_Nome_Cognome_id'");
        QVERIFY(rows(peopleDb, indexes).isEmpty());
        // Two members share Anna Bianchi with ids 9 and 3, and one has a NULL name.
        QVERIFY(exec(peopleDb,
                     "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id) VALUES"
                     " ('Anna', 'Bianchi', '2023-09-01', 1009, 9), (NULL, 'Neri', '2023-09-01', 1004, 4),"
                     " ('Anna', 'Bianchi', '2023-09-01', 1003, 3)"));

        DbUpdate::upgradePeopleSchema();
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(userVersion(peopleDb), 6);
        QCOMPARE(rows(peopleDb, indexes).size(), 1);
        DbUpdate db;
        db.lookupPersonByName("Anna", "Bianchi", peopleDb);
        // Of the two Anna Bianchi rows the lookup gives id 3.
        QCOMPARE(db.currentMember.id, 3);
        // An empty first name finds the member stored with a NULL Nome.
        db.lookupPersonByName("", "Neri", peopleDb);
        QCOMPARE(db.currentMember.id, 4);

        // A second upgrade on an already indexed file must not write anything.
        const QByteArray once = fileHash(dbs.peoplePath());
        DbUpdate::upgradePeopleSchema();
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(fileHash(dbs.peoplePath()), once);
        QCOMPARE(rows(peopleDb, indexes).size(), 1);
    }

    void eventsUpgradeRunsOnce_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("existing"); // columns present beyond the base ones
        QTest::newRow("base") << 0 << QStringList();
        QTest::newRow("half upgraded at 0") << 0 << QStringList{"Data_nascita", "Corso"};
        QTest::newRow("version 3") << 3 << QStringList{"Data_nascita", "Corso"};
    }
    void eventsUpgradeRunsOnce()
    {
        QFETCH(int, version);
        QFETCH(QStringList, existing);
        TempWorkDir wd;
        MessageRecorder boxes;
        TestDatabases dbs(TestDatabases::BaseLayout);
        // Adding columns here mimics an events upgrade that stopped partway; the upgrade must not
        // add them twice.
        for (const QString &column : existing)
            QVERIFY(exec(eventsDb, QStringLiteral("ALTER TABLE Eventi ADD COLUMN %1 TEXT").arg(column)));
        QVERIFY(exec(eventsDb, QStringLiteral("PRAGMA user_version = %1").arg(version)));

        DbUpdate::upgradeEventsSchema();
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(!eventsDb.isOpen());
        QCOMPARE(columns(eventsDb, "Eventi"), EventiV6);
        QCOMPARE(userVersion(eventsDb), 6);

        // A repeat run leaves the events file byte for byte the same.
        const QByteArray once = fileHash(dbs.eventsPath());
        DbUpdate::upgradeEventsSchema();
        QCOMPARE(fileHash(dbs.eventsPath()), once);
    }

    void missingFilesAreNotCreated_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing folder") << "missing/";
        QTest::newRow("existing folder") << "";
    }
    void missingFilesAreNotCreated()
    {
        QFETCH(QString, folder);
        TempWorkDir wd;
        // In the missing-folder row, neither the file nor its folder exists.
        const QString people = wd.filePath(folder + "peopleDb.db3");
        const QString events = wd.filePath(folder + "eventsDb.db3");
        // Connections are set up by hand, not through TestDatabases, so no file exists before the
        // upgrades run.
        peopleDb = QSqlDatabase::addDatabase("QSQLITE");
        peopleDb.setDatabaseName(people);
        eventsDb = QSqlDatabase::addDatabase("QSQLITE", "event_connection");
        eventsDb.setDatabaseName(events);
        MessageRecorder boxes;
        DbUpdate::upgradeEventsSchema();
        DbUpdate::upgradePeopleSchema();
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join('\n')));
        // An empty file would pass for the database at the next start.
        QVERIFY(!QFile::exists(people));
        QVERIFY(!QFile::exists(events));
        QVERIFY(!peopleDb.isOpen());
        QVERIFY(!eventsDb.isOpen());
        // Handles are released before removeDatabase, which Qt warns about while a QSqlDatabase
        // still refers to the connection.
        peopleDb = QSqlDatabase();
        eventsDb = QSqlDatabase();
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
        QSqlDatabase::removeDatabase("event_connection");
    }
};

// Runs the schema tests the command line selects and returns the test run's exit code.
int runSchemaTests(int argc, char **argv)
{
    TestSchema test;
    return qExecSelected(&test, argc, argv);
}

#include "schematest.moc"
