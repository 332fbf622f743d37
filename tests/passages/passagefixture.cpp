/*
 * Helpers that seed the people and events databases through direct SQL and read back what passage
 * tables display. Members get a Persone row and, unless their tipo is negative, an Abbonamenti
 * row. Events without an explicit progressivo are numbered by the current Eventi count. shownText
 * and addLocaleRows support checking cell text under several locales.
 */
#include "passagefixture.h"

#include "store/dbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"

#include <QDir>
#include <QImage>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QtTest>

namespace Passages {

int eventCount()
{
    const auto r = rows(eventsDb, QStringLiteral("SELECT COUNT(*) AS n FROM Eventi"));
    // An empty result, such as from a failed query, yields -1 rather than 0.
    return r.isEmpty() ? -1 : r.first().value(QStringLiteral("n")).toInt();
}

bool addMember(const Member &m)
{
    // PrimaryID repeats the member id, which links the Abbonamenti row below.
    bool ok = exec(peopleDb,
                   QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, percorso_foto,"
                                  " id, Attivo, Data_nascita, messaggio, SuperUtente, Duplicato, Sincronizzato,"
                                  " Corso, PrimaryID, Orario, Orario2, Orario3, Orario4)"
                                  " VALUES (?, ?, '2024-01-01', ?, ?, ?, ?, ?, 0, ?, ?, 1, 'Yoga', ?, 0, 0, 0, 0)"),
                   {m.nome, m.cognome, m.rfid, m.foto, m.id, m.attivo, m.nascita.toString(Qt::ISODate),
                    m.superUtente, m.duplicato, m.id});
    // The subscription insert runs only if the person row went in.
    if (ok && m.tipo >= 0)
        ok = exec(peopleDb,
                  QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Note)"
                                 " VALUES (?, '2099-01-01', 'Yoga', ?, ?, '')"),
                  {m.id, m.tipo, m.tokens});
    return ok;
}

bool addEvent(const Event &e)
{
    // On an empty table, events added in sequence get 0, 1, 2 and so on.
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

bool addMemberWithFiveOtherPassages(QString *photo)
{
    Member m;
    // The path is reported before the member insert, so a caller sees it even when that insert
    // fails.
    m.foto = writePhoto(QStringLiteral("rossi.png"), Qt::green);
    if (photo)
        *photo = m.foto;
    if (!addMember(m))
        return false;
    // Each event keeps the default id 5 and rfid but is named Altro; on an empty table they get
    // progressivo 0 to 4.
    for (int i = 0; i < 5; ++i) {
        Event e;
        e.dataOra = QStringLiteral("2026-03-14 08:00:00");
        e.nome = QStringLiteral("Altro");
        if (!addEvent(e))
            return false;
    }
    return true;
}

QString shownText(QTableView *view, int row, int column)
{
    const QModelIndex index = view->model()->index(row, column);
    auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegate(index));
    // A delegate of any other type gives an empty string.
    return delegate ? delegate->displayText(index.data(), view->locale()) : QString();
}

void addLocaleRows()
{
    QTest::addColumn<QString>("localeName");
    QTest::newRow("Italian") << "it_IT";
    QTest::newRow("English") << "en_US";
    QTest::newRow("C") << "C";
}

} // namespace Passages
