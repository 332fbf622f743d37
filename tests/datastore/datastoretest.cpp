#include "datastoretest.h"

#include "store/dbupdate.h"
#include "store/globalpeopledb.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace DataStoreTest {

QStringList columns(QSqlDatabase db, const QString &table)
{
    const bool wasOpen = db.isOpen();
    db.open();
    QStringList names;
    QSqlQuery q(db);
    // Column 1 of each table_info row holds the column name, and the rows come in declaration
    // order.
    q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (q.next())
        names << q.value(1).toString();
    q.finish();
    if (!wasOpen)
        db.close();
    return names;
}

int userVersion(QSqlDatabase db)
{
    const QList<QVariantMap> r = rows(db, QStringLiteral("PRAGMA user_version"));
    return r.isEmpty() ? -999 : r.first().value(QStringLiteral("user_version")).toInt();
}

QStringList tables(QSqlDatabase db)
{
    QStringList names;
    for (const QVariantMap &row : rows(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")))
        names << row.value(QStringLiteral("name")).toString();
    // SQLite creates sqlite_sequence on its own for AUTOINCREMENT tables, so it is dropped to
    // leave only the tables the schema defines.
    names.removeAll(QStringLiteral("sqlite_sequence"));
    return names;
}

static QVariant dateValue(const QDate &d)
{
    // An invalid date becomes a null QVariant, so it is bound as SQL NULL rather than as an empty
    // string.
    return d.isValid() ? QVariant(d.toString(QStringLiteral("yyyy-MM-dd"))) : QVariant();
}

bool addMember(const Member &m)
{
    // Data_iscrizione is fixed and PrimaryID takes the same value as id, so the Abbonamenti row
    // below joins on m.id.
    bool ok = exec(peopleDb,
                   QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza, Codice_rfid,"
                                  " id, Orario, Orario2, Orario3, Orario4, Attivo, Data_nascita, messaggio,"
                                  " SuperUtente, Duplicato, Sincronizzato, Corso, PrimaryID, Data_scadenza2,"
                                  " Data_scadenza3) VALUES (?, ?, '2024-01-01', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {m.nome, m.cognome, dateValue(m.scadenza), m.rfid, m.id, m.orario[0], m.orario[1],
                    m.orario[2], m.orario[3], m.attivo, dateValue(m.nascita), m.messaggio, m.superUtente,
                    m.duplicato, m.sincronizzato, m.corso, m.id, dateValue(m.scadenza2),
                    dateValue(m.scadenza3)});
    // The subscription row is added only when the first insert succeeded and tipo is not negative;
    // its Data_scadenza repeats the one in Persone.
    if (ok && m.tipo >= 0)
        ok = exec(peopleDb,
                  QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Note)"
                                 " VALUES (?, ?, ?, ?, ?, ?)"),
                  {m.id, dateValue(m.scadenza), m.abbCorso, m.tipo, m.tokens, m.note});
    return ok;
}

Member withTokens(int tokens)
{
    Member m;
    m.tokens = tokens;
    return m;
}

QString deviceEvent(const QDateTime &when, const QString &code, const QString &outcome)
{
    const QChar etb(0x17);
    // Date, code and outcome are joined by the 0x17 character, for example 14/03/2026 10:00:00,
    // then 5, then INGRESSO.
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + etb + code + etb + outcome;
}

} // namespace DataStoreTest
