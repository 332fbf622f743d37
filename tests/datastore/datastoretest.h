#ifndef DATASTORETEST_H
#define DATASTORETEST_H

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "testdatabases.h"
#include "testsupport.h"

// Helpers shared by the data store tests.
namespace DataStoreTest {

// Column names of a table, in order.
QStringList columns(QSqlDatabase db, const QString &table);
int userVersion(QSqlDatabase db);
QStringList tables(QSqlDatabase db);
using TestSql::exec;
using TestSql::rows;

// A member of the upgraded people database; a negative tipo means no
// Abbonamenti row.
struct Member
{
    int id = 5;
    QString nome = QStringLiteral("Mario");
    QString cognome = QStringLiteral("Rossi");
    qint64 rfid = 123456;
    QString corso = QStringLiteral("Sala pesi");  // Persone.Corso
    int attivo = 1;
    int messaggio = 0;
    int orario[4] = {0, 0, 0, 0};
    int superUtente = 0;
    int duplicato = 0;
    int sincronizzato = 1;
    QDate nascita = QDate(1990, 5, 17);
    QDate scadenza;
    QDate scadenza2;
    QDate scadenza3;
    int tipo = 1;
    int tokens = 10;
    QString abbCorso = QStringLiteral("Yoga");    // Abbonamenti.Corso
    QString note;
};
bool addMember(const Member &m);
// Member 5 as above, with that many entries left.
Member withTokens(int tokens);

// The environment of most store tests: a working directory with both
// databases at the current layout, every message box recorded (a box on the
// device road is a fault the tests look for).
struct StoreRig
{
    TempWorkDir wd;
    MessageRecorder boxes;
    TestDatabases dbs;
};

// A device event text with the date and time at their positions.
QString deviceEvent(const QDateTime &when, const QString &code, const QString &outcome);

} // namespace DataStoreTest

#endif // DATASTORETEST_H
