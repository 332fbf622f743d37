#include "passagefixture.h"

#include "dbupdate.h"

#include <QDebug>
#include <QDir>
#include <QImage>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace Passages {

bool exec(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    const bool wasOpen = db.isOpen();
    if (!wasOpen && !db.open())
        return false;
    bool ok;
    {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        ok = q.exec();
        if (!ok)
            qWarning() << sql << q.lastError().text();
    }
    if (!wasOpen)
        db.close();
    return ok;
}

QList<QVariantMap> rows(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    const bool wasOpen = db.isOpen();
    QList<QVariantMap> result;
    if (!wasOpen && !db.open())
        return result;
    {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            qWarning() << sql << q.lastError().text();
        while (q.next()) {
            QVariantMap row;
            const QSqlRecord rec = q.record();
            for (int i = 0; i < rec.count(); ++i)
                row.insert(rec.fieldName(i), rec.value(i));
            result.append(row);
        }
    }
    if (!wasOpen)
        db.close();
    return result;
}

int eventCount()
{
    const auto r = rows(eventsDb, QStringLiteral("SELECT COUNT(*) AS n FROM Eventi"));
    return r.isEmpty() ? -1 : r.first().value(QStringLiteral("n")).toInt();
}

bool addMember(const Member &m)
{
    bool ok = exec(peopleDb,
                   QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, percorso_foto,"
                                  " id, Attivo, Data_nascita, messaggio, SuperUtente, Duplicato, Sincronizzato,"
                                  " Corso, PrimaryID, Orario, Orario2, Orario3, Orario4)"
                                  " VALUES (?, ?, '2024-01-01', ?, ?, ?, ?, ?, 0, ?, ?, 1, 'Yoga', ?, 0, 0, 0, 0)"),
                   {m.nome, m.cognome, m.rfid, m.foto, m.id, m.attivo, m.nascita.toString(Qt::ISODate),
                    m.superUtente, m.duplicato, m.id});
    if (ok && m.tipo >= 0)
        ok = exec(peopleDb,
                  QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Note)"
                                 " VALUES (?, '2099-01-01', 'Yoga', ?, ?, '')"),
                  {m.id, m.tipo, m.tokens});
    return ok;
}

bool addEvent(const Event &e)
{
    const int progressivo = e.progressivo >= 0 ? e.progressivo : eventCount();
    return exec(eventsDb,
                QStringLiteral("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo,"
                               " Data_nascita, Corso, Tokens, PrimaryID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '-', ?)"),
                {e.id, e.dataOra, e.rfid, e.esito, e.nome, e.cognome, progressivo, e.nascita, e.corso, e.id});
}

QString writePhoto(const QString &name, Qt::GlobalColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir::current().filePath(name);
    image.save(path, "PNG");
    return path;
}

} // namespace Passages
