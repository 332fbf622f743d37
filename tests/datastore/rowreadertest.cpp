#include <QtTest>

#include "testselection.h"
#include "datastoretest.h"
#include "base/appclock.h"
#include "store/dbupdate.h"
#include "store/globalpeopledb.h"
#include "store/rowreader.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

using namespace DataStoreTest;

namespace {

// Members that a register gathers over the years, as SQL literals in the
// order of the member lists' statement: id, Codice_rfid, Nome, Cognome,
// Attivo, Orario..Orario4, SuperUtente, messaggio, Data_scadenza,
// Duplicato, PrimaryID, Sincronizzato, Data_scadenza2, Data_scadenza3.
// The fourth member's PrimaryID is given by the test.
const char *const AwkwardMembers[4][17] = {
    {"1", "100", "'Mario'", "'Rossi'", "1", "1", "0", "0", "0", "0", "2", "'2026-06-30 00:01'", "0", "1", "1",
     "'2026-05-01'", "NULL"},
    {"2", "NULL", "'Zoë'", "'Ñúñez 日本'", "'1'", "' 1'", "'x'", "2.7", "-1", "0", "300", "' 2026-07-01'", "1",
     "2", "0", "'2026-02-30'", "'05/01/2026'"},
    {"'abc'", "'0088'", "NULL", "''", "2.7", "NULL", "0", "0", "0", "0", "'x'", "'2026-13-01'", "1.0", "3", "1",
     "x'32303236'", "NULL"},
    {"3", "5000000000", "'Anna'", "'Bianchi'", "0", "0", "0", "0", "0", "0", "0", "'2026-04-01'", "0", "%1", "1",
     "''", "'2026-12-31 23:59:59'"},
};

bool addAwkwardMembers(int fourthPrimaryId)
{
    for (const auto &m : AwkwardMembers) {
        QStringList values;
        for (const char *v : m) {
            const QString literal = QString::fromUtf8(v);
            values << (literal == QLatin1String("%1") ? QString::number(fourthPrimaryId) : literal);
        }
        if (!exec(peopleDb, QStringLiteral("INSERT INTO Persone (id, Codice_rfid, Nome, Cognome, Attivo, Orario,"
                                           " Orario2, Orario3, Orario4, SuperUtente, messaggio, Data_scadenza,"
                                           " Duplicato, PrimaryID, Sincronizzato, Data_scadenza2, Data_scadenza3,"
                                           " Data_iscrizione) VALUES (%1, '2024-01-01')")
                                .arg(values.join(QLatin1String(", ")))))
            return false;
    }
    // several rows for a member (the last one counts), a key stored as a
    // fraction and one as a text, a row without its member, a NULL type
    const QStringList subscriptions = {"(1, 0)", "(1, 1)", "(3, 2)", "(3.4, 1)", "(99, 2)",
                                       QStringLiteral("(%1, NULL)").arg(fourthPrimaryId),
                                       QStringLiteral("('%1', 2)").arg(fourthPrimaryId)};
    for (const QString &row : subscriptions) {
        if (!exec(peopleDb, QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Tipo) VALUES %1").arg(row)))
            return false;
    }
    return true;
}

// A value as the query gave it, spelled out so that a type or a null that
// differs shows.
QString spelled(const QVariant &v)
{
    return QStringLiteral("%1/%2/%3/%4")
        .arg(QLatin1String(v.typeName()))
        .arg(v.isNull())
        .arg(v.type() == QVariant::ByteArray ? QString::fromLatin1(v.toByteArray().toHex()) : v.toString())
        .arg(v.toInt());
}

// The first ten characters of the trimmed text as a date, the stored form
// of the register's dates.
QDate leadingDate(const QVariant &v)
{
    return QDate::fromString(v.toString().trimmed().left(10), QStringLiteral("yyyy-MM-dd"));
}

} // namespace

class TestRowReader : public QObject
{
    Q_OBJECT
private slots:
    // Every value the reader gives is the one the query gives, on a
    // forward read (straight from the driver's statement where it can) and
    // on a scrollable one (always through the query).
    void readerGivesTheQueryValues_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("forwardOnly");
        const QString members = QStringLiteral(
            "SELECT id, Codice_rfid, Nome, Cognome, Attivo, Orario, Orario2, Orario3, Orario4, SuperUtente,"
            " messaggio, Data_scadenza, Duplicato, PrimaryId, Sincronizzato, Data_scadenza2, Data_scadenza3"
            " FROM Persone ORDER BY id");
        const QString subscriptions = QStringLiteral("SELECT PrimaryID, Tipo FROM Abbonamenti ORDER BY rowid");
        const QString values = QStringLiteral("SELECT v FROM Valori ORDER BY rowid");
        QTest::newRow("members, forward") << members << true;
        QTest::newRow("members, scrollable") << members << false;
        QTest::newRow("subscriptions, forward") << subscriptions << true;
        QTest::newRow("odd values, forward") << values << true;
        QTest::newRow("odd values, scrollable") << values << false;
        QTest::newRow("no row") << QStringLiteral("SELECT v FROM Valori WHERE v = 'nobody'") << true;
    }
    void readerGivesTheQueryValues()
    {
        QFETCH(QString, sql);
        QFETCH(bool, forwardOnly);
        StoreRig rig;
        QVERIFY(addAwkwardMembers(4));
        QVERIFY(exec(peopleDb, "CREATE TABLE Valori (v)"));
        const QStringList odd = {
            "NULL", "0", "-1", "2147483647", "2147483648", "-2147483649", "5000000000", "9223372036854775807",
            "-9223372036854775808", "12.5", "-0.5", "2.5", "1e300", "''", "' 42'", "'42abc'", "'0x1F'", "'Zoë'",
            "'日本語'", "'€'", "x''", "x'3939'", "x'00ff'", "CAST(x'c328' AS TEXT)", "CAST(x'610062' AS TEXT)",
            "'2026-02-28'", "'2026-02-30'", "'2026-13-01'", "' 2026-03-01'", "'2026-03-01 00:01'", "'2026-3-1'",
            "'2026/03/01'", "'20260301'", "20260301", "'2026-03-0'", "'-026-03-01'", "'2026-03-01T10:00:00'",
            "'0000-01-01'", "'9999-12-31x'", "'2026-03-01\xe2\x82\xac'"};
        for (const QString &v : odd)
            QVERIFY(exec(peopleDb, QStringLiteral("INSERT INTO Valori VALUES (%1)").arg(v)));

        QVERIFY(peopleDb.open());
        QSqlQuery plain(peopleDb);
        QSqlQuery read(peopleDb);
        plain.setForwardOnly(true);
        read.setForwardOnly(forwardOnly);
        QVERIFY(plain.exec(sql));
        QVERIFY(read.exec(sql));
        RowReader reader(read);
        const int columns = plain.record().count();
        int rowsRead = 0;
        while (plain.next()) {
            QVERIFY(reader.next());
            for (int c = 0; c < columns; ++c) {
                const QVariant expected = plain.value(c);
                const QString where = QStringLiteral("row %1 column %2: %3").arg(rowsRead).arg(c).arg(spelled(expected));
                QVERIFY2(reader.toInt(c) == expected.toInt(), qPrintable(where));
                QVERIFY2(reader.toString(c) == expected.toString(), qPrintable(where));
                QVERIFY2(reader.toString(c).isNull() == expected.toString().isNull(), qPrintable(where));
                QVERIFY2(reader.isoDate(c, leadingDate) == leadingDate(expected), qPrintable(where));
                QCOMPARE(spelled(reader.value(c)), spelled(expected));
            }
            ++rowsRead;
        }
        QVERIFY(!plain.lastError().isValid());
        QVERIFY(!reader.next());
        QVERIFY(!reader.next());
        QVERIFY(!reader.lastError().isValid());
        QCOMPARE(rowsRead > 0, !sql.contains(QLatin1String("nobody")));
        plain.finish();
        read.finish();
        peopleDb.close();
    }

    // The member lists of the awkward register, written out: the reading
    // straight from the statement must leave every list as it was. The
    // subscription types are looked up by a table of small ids or, with a
    // PrimaryID far above the member count, by a hash.
    void memberListsOfAwkwardMembers_data()
    {
        QTest::addColumn<int>("fourthPrimaryId");
        QTest::newRow("small ids") << 4;
        QTest::newRow("one id far out") << 5000000;
        QTest::newRow("one negative id") << -7;
    }
    void memberListsOfAwkwardMembers()
    {
        QFETCH(int, fourthPrimaryId);
        StoreRig rig;
        AppClock::setSource([] { return QDateTime(QDate(2026, 3, 14), QTime(10, 0)); });
        QVERIFY(addAwkwardMembers(fourthPrimaryId));
        DbUpdate db;
        for (int round = 0; round < 2; ++round) {
            // twice: the second read starts from full lists
            QVERIFY(db.loadPeople(peopleDb));
            QVERIFY(db.loadError.isEmpty());
            QCOMPARE(db.memberCount, 4);
            QCOMPARE(db.memberIds, QStringList({"1", "2", "3", "abc"}));
            QCOMPARE(db.memberCodes, QStringList({"100", "", "5000000000", "88"}));
            QCOMPARE(db.memberNames, QStringList({"Mario", "Zoë", "Anna", ""}));
            QCOMPARE(db.memberSurnames, QStringList({"Rossi", "Ñúñez 日本", "Bianchi", ""}));
            QCOMPARE(db.memberActivity, QByteArray("\x01\x01\x00\x01", 4));
            QCOMPARE(db.memberMessages, QByteArray("\x02,\x00\x00", 4));
            QCOMPARE(db.memberTypes, QByteArray("\x01\x00\x02\x01", 4));
            QCOMPARE(db.binCount, 2);
            QCOMPARE(db.allSynchronised, false);
            QCOMPARE(db.expiryDates,
                     QList<QDate>({QDate(2026, 6, 30), QDate(2026, 7, 1), QDate(2026, 4, 1), QDate()}));
            QCOMPARE(db.certificateDates, QList<QDate>({QDate(2026, 5, 1), QDate(), QDate(), QDate()}));
            QCOMPARE(db.cardDates, QList<QDate>({QDate(), QDate(), QDate(2026, 12, 31), QDate()}));
            // by entries: 100 days from today; by expiry and daily: the expiry
            QCOMPARE(db.memberExpiry,
                     QList<QDate>({QDate(2026, 6, 22), QDate(2026, 7, 1), QDate(2026, 4, 1), QDate(2026, 6, 22)}));
        }
        AppClock::setSource({});
    }

    // A list read again keeps the strings that did not change; what
    // changed, a NULL where a text was, a text where a NULL was, members
    // gone (everything after them moves up) reads as a first read does.
    void registerReadAgainReadsAsAFirstRead()
    {
        StoreRig rig;
        QVERIFY(addAwkwardMembers(4));
        DbUpdate again;
        QVERIFY(again.loadPeople(peopleDb));
        const QStringList changes = {
            "UPDATE Persone SET Nome = 'Maria' WHERE PrimaryID = 1",
            "UPDATE Persone SET Nome = NULL, Cognome = 'Rossi' WHERE PrimaryID = 2",
            "UPDATE Persone SET Nome = '', Codice_rfid = 'Zoë' WHERE PrimaryID = 3",
            "UPDATE Persone SET Cognome = 'Bianchì', id = 'Anna' WHERE PrimaryID = 4",
            "INSERT INTO Persone (id, Nome, Cognome, Codice_rfid, Data_iscrizione) VALUES (0, 'Mario', 'Rossi', 100,"
            " '2024-01-01')",
            "DELETE FROM Persone WHERE PrimaryID = 1",
        };
        for (const QString &change : changes) {
            QVERIFY(exec(peopleDb, change));
            QVERIFY(again.loadPeople(peopleDb));
            DbUpdate first;
            QVERIFY(first.loadPeople(peopleDb));
            QCOMPARE(again.memberCount, first.memberCount);
            const QList<QPair<const QStringList *, const QStringList *>> lists = {
                {&again.memberIds, &first.memberIds},
                {&again.memberCodes, &first.memberCodes},
                {&again.memberNames, &first.memberNames},
                {&again.memberSurnames, &first.memberSurnames}};
            for (const auto &list : lists) {
                QCOMPARE(*list.first, *list.second);
                for (int i = 0; i < list.first->size(); ++i)
                    QCOMPARE(list.first->at(i).isNull(), list.second->at(i).isNull());
            }
            QCOMPARE(again.memberTypes, first.memberTypes);
            QCOMPARE(again.memberExpiry, first.memberExpiry);
        }
    }

    // A register whose members are all synchronised and none in the bin
    // reads so, and an empty register leaves empty lists after full ones.
    void emptiedRegisterLeavesEmptyLists()
    {
        StoreRig rig;
        QVERIFY(addAwkwardMembers(4));
        DbUpdate db;
        QVERIFY(db.loadPeople(peopleDb));
        QCOMPARE(db.memberCount, 4);
        QVERIFY(exec(peopleDb, "DELETE FROM Persone"));
        QVERIFY(exec(peopleDb, "DELETE FROM Abbonamenti"));
        QVERIFY(db.loadPeople(peopleDb));
        QCOMPARE(db.memberCount, 0);
        QCOMPARE(db.binCount, 0);
        QCOMPARE(db.allSynchronised, true);
        QVERIFY(db.memberIds.isEmpty());
        QVERIFY(db.memberTypes.isEmpty());
        QVERIFY(db.memberExpiry.isEmpty());
        QVERIFY(db.cardDates.isEmpty());
    }
};

int runRowReaderTests(int argc, char **argv)
{
    TestRowReader test;
    return qExecSelected(&test, argc, argv);
}

#include "rowreadertest.moc"
