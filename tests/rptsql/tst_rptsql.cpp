/*
 * Tests RptSql, a report data source built from a driver name, database name, host, user,
 * password, port and connection name, against SQLite files that createMembers makes in a temporary
 * working directory. Most cases call openQuery first, then read getRecordCount and getFieldValue
 * by column name and row number. They check the debug traces RptSql logs with ignoreMessage, which
 * works only because init turns the category's debug output on before every case. The remaining
 * cases check which QSqlDatabase connections a source registers, keeps or removes, and how the
 * charset argument of openQuery changes the process's locale codec.
 */
#include <QtTest>

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextCodec>

#include "rptsql.h"
#include "testsupport.h"

namespace {

// Creates a SQLite file with the table soci(id, nome, eta) and the given rows.
bool createMembers(const QString &file, const QStringList &names)
{
    // ok stays false unless the table and every row are written; the loop stops at the first exec
    // that fails.
    bool ok = false;
    {
        // A connection named "fixture" leaves the default connection alone, and the inner braces
        // destroy db and q before removeDatabase, so the connection is no longer in use when it is
        // removed.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec("create table soci (id integer primary key, nome text, eta integer)");
            for (int i = 0; ok && i < names.size(); ++i) {
                q.prepare("insert into soci (nome, eta) values (?, ?)");
                q.addBindValue(names.at(i));
                // Ages count up from 20, so the row at index 1 holds 21, which rowsAndValues reads
                // back as the text "21".
                q.addBindValue(20 + i);
                ok = q.exec();
            }
            db.close();
        }
    }
    // Removing the name lets the next call register "fixture" again; an empty names list still
    // creates the table, which failures relies on.
    QSqlDatabase::removeDatabase("fixture");
    return ok;
}

} // namespace

// Each private slot is a QtTest case; init runs before every one.
class TestRptSql : public QObject
{
    Q_OBJECT
private slots:
    // The traces these cases expect are debug lines, off unless turned on.
    void init() { QLoggingCategory::setFilterRules("kelo.report.debug=true"); }
    void rowsAndValues();
    void failures_data();
    void failures();
    void defaultConnectionIsKept();
    void namedConnectionAndPort();
    void charsetCodingSetsLocaleCodec();
};

void TestRptSql::rowsAndValues()
{
    TempWorkDir wd;
    QVERIFY(createMembers("report.db3", {"Rossi", "Bianchi", "D'Amico"}));

    // Empty host, user and password, port 0 and an empty connection name; defaultConnectionIsKept
    // shows that such a source's own connection goes away with it.
    RptSql source("QSQLITE", "report.db3", "", "", "", 0, "");
    // ignoreMessage must be registered before the call that logs, and an expected message that
    // never arrives fails the case, so this also proves the open was traced.
    QTest::ignoreMessage(QtDebugMsg, "open DB");
    QVERIFY(source.openQuery("select * from soci order by id", "", ""));
    QCOMPARE(source.getRecordCount(), 3);

    // Index 2 is the third insert; the apostrophe comes back unchanged because the fixture bound
    // the name as a value, not as SQL text.
    QCOMPARE(source.getFieldValue("nome", 2), QString("D'Amico"));
    QCOMPARE(source.getFieldValue("nome", 0), QString("Rossi"));
    QCOMPARE(source.getFieldValue("eta", 1), QString("21"));
    // Rows are reached by number in any order, also after counting again.
    QCOMPARE(source.getRecordCount(), 3);
    QCOMPARE(source.getFieldValue("nome", 1), QString("Bianchi"));

    // An unknown column reads as an empty string.
    QCOMPARE(source.getFieldValue("cognome", 1), QString());
    QTest::ignoreMessage(QtDebugMsg, "recNo more than recordCount");
    // Index 3 equals the count of 3 and is the first out-of-range row, so it logs the trace; -1
    // also reads as empty.
    QCOMPARE(source.getFieldValue("nome", 3), QString());
    QCOMPARE(source.getFieldValue("nome", -1), QString());
}

void TestRptSql::failures_data()
{
    // Each row gives the database file, the statement, whether the open succeeds, openQuery's
    // result and the trace getFieldValue must log when it reads row 0.
    QTest::addColumn<QString>("dbName");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("valueTrace");

    // The query runs but matches nothing, so row 0 is already past a count of 0.
    QTest::newRow("empty result") << "report.db3" << "select * from soci where id > 100"
                                  << true << true << "recNo more than recordCount";
    // An update runs and returns no rows at all, which reads the same as an empty result.
    QTest::newRow("statement without rows") << "report.db3" << "update soci set eta = 1"
                                            << true << true << "recNo more than recordCount";
    // An error the driver reports at exec makes openQuery return false, and reading a field
    // afterwards meets an inactive query.
    QTest::newRow("unknown table") << "report.db3" << "select * from missing"
                                   << true << false << "Query is not active";
    QTest::newRow("syntax error") << "report.db3" << "selec nome from soci"
                                  << true << false << "Query is not active";
    // SQLite cannot create a file in a folder that does not exist, so the open itself fails.
    QTest::newRow("database cannot be opened") << "no/such/folder/report.db3"
                                               << "select * from soci" << false << false
                                               << "Query is not active";
}

void TestRptSql::failures()
{
    QFETCH(QString, dbName);
    QFETCH(QString, sql);
    QFETCH(bool, opens);
    QFETCH(bool, runs);
    QFETCH(QString, valueTrace);

    TempWorkDir wd;
    // An empty table, so every statement that does run yields zero rows.
    QVERIFY(createMembers("report.db3", {}));

    RptSql source("QSQLITE", dbName, "", "", "", 0, "");
    if (opens) {
        QTest::ignoreMessage(QtDebugMsg, "open DB");
    } else {
        QTest::ignoreMessage(QtDebugMsg, "Failed open DB");
        // A failed open logs two lines; the pattern accepts any non-empty driver error text,
        // whatever its wording.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(".+"));  // the driver's error text
    }
    if (!runs)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(".+"));  // the query's error text
    // getRecordCount is 0 both when the statement returned no rows and when it never ran.
    QCOMPARE(source.openQuery(sql, "utf8", ""), runs);
    QCOMPARE(source.getRecordCount(), 0);
    // ignoreMessage takes a C string, so the fetched QString is converted to UTF-8 first.
    QTest::ignoreMessage(QtDebugMsg, valueTrace.toUtf8().constData());
    QCOMPARE(source.getFieldValue("nome", 0), QString());
}

void TestRptSql::defaultConnectionIsKept()
{
    TempWorkDir wd;
    QVERIFY(createMembers("report.db3", {"Rossi", "Bianchi"}));
    QVERIFY(createMembers("other.db3", {"Verdi"}));
    {
        // addDatabase with no name registers Qt's default connection, and the braces drop this
        // handle before the names are listed.
        QSqlDatabase people = QSqlDatabase::addDatabase("QSQLITE");
        people.setDatabaseName("peopleDb.db3");
    }
    // A snapshot to compare with once both sources are destroyed.
    const QStringList before = QSqlDatabase::connectionNames();

    {
        // Both sources are children of report, so they are deleted at the closing brace, before
        // connectionNames is compared.
        QObject report;
        auto *first = new RptSql("QSQLITE", "report.db3", "", "", "", 0, "", &report);
        auto *second = new RptSql("QSQLITE", "other.db3", "", "", "", 0, "", &report);
        QVERIFY(first->openQuery("select nome from soci order by id", "", ""));
        QVERIFY(second->openQuery("select nome from soci order by id", "", ""));

        // Both pages answer from their own source ...
        QCOMPARE(first->getRecordCount(), 2);
        QCOMPARE(first->getFieldValue("nome", 1), QString("Bianchi"));
        QCOMPARE(second->getRecordCount(), 1);
        QCOMPARE(second->getFieldValue("nome", 0), QString("Verdi"));

        // ... and the program's default connection still names the people database.
        QCOMPARE(QSqlDatabase::database(QSqlDatabase::defaultConnection, false).databaseName(),
                 QString("peopleDb.db3"));
    }
    // The sources' own connections leave with them.
    QCOMPARE(QSqlDatabase::connectionNames(), before);
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

void TestRptSql::namedConnectionAndPort()
{
    {
        // Port 0 leaves the port unset, which QSqlDatabase reports as -1.
        RptSql source("QSQLITE", "a.db3", "host", "user", "secret", 0, "report_named");
        // false fetches the registration without opening the connection.
        const QSqlDatabase db = QSqlDatabase::database("report_named", false);
        QCOMPARE(db.port(), -1);
        QCOMPARE(db.hostName(), QString("host"));
        QCOMPARE(db.userName(), QString("user"));
        QCOMPARE(db.password(), QString("secret"));
    }
    // A named connection stays registered after its source is gone.
    QVERIFY(QSqlDatabase::contains("report_named"));
    {
        // The name is still registered, and this source applies its port 3306 to that existing
        // connection.
        RptSql source("QSQLITE", "a.db3", "", "", "", 3306, "report_named");
        QCOMPARE(QSqlDatabase::database("report_named", false).port(), 3306);
    }
    QSqlDatabase::removeDatabase("report_named");
}

void TestRptSql::charsetCodingSetsLocaleCodec()
{
    TempWorkDir wd;
    QVERIFY(createMembers("report.db3", {"Rossi"}));
    // codecForLocale is process-wide, so it is saved here and restored at the end to keep later
    // cases from seeing ISO-8859-1.
    QTextCodec *previous = QTextCodec::codecForLocale();

    RptSql source("QSQLITE", "report.db3", "", "", "", 0, "");
    QVERIFY(source.openQuery("select nome from soci", "", "ISO-8859-1"));
    QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("ISO-8859-1"));
    // An ASCII value reads the same under either codec.
    QCOMPARE(source.getFieldValue("nome", 0), QString("Rossi"));

    QTextCodec::setCodecForLocale(previous);
}

QTEST_GUILESS_MAIN(TestRptSql)
#include "tst_rptsql.moc"
