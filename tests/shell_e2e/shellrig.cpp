/*
 * ShellRig makes each end-to-end test a fresh program start. It rebuilds the program-wide
 * deviceProtocol and dbUpdate in place, creates a work directory with WorkdirKit, opens the device
 * simulator on ttyKELO inside it and points the port settings there; ok is set only when every
 * step succeeds. Tests then seed and query the SQLite people and events files through short-lived
 * connections with unique names, and inspect the frames the simulator received. The destructor
 * undoes the program-wide state: it stops the sender, closes the port and the simulator, and drops
 * the default and "event_connection" connections so the next rig can add them again.
 */
#include "shellrig.h"

#include "sync/membersender.h"

#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "workdirkit.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "ui/globalpollingsuspended.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <new>

#include "sync/passagedownload.h"

ShellRig::ShellRig()
{
    // Every rig is a program start: the program-wide protocol object is
    // built afresh, so that nothing a test taught it (how the device sums,
    // bytes left in its ring, passages it confirmed) decides the next test,
    // and each test passes or fails alone.
    deviceProtocol.closePort();
    // The object is destroyed and rebuilt at the same address, so code referring to deviceProtocol
    // keeps using the new one; closePort runs first so the old object lets go of the port.
    deviceProtocol.~CKiroProtocol();
    new (&deviceProtocol) CKiroProtocol;
    // and the passage road that listens to it
    PassageDownload::shutdown();
    // and so is the passage store, with what it read of the device's clock
    dbUpdate.~DbUpdate();
    new (&dbUpdate) DbUpdate;
    WorkdirKit kit(wd.path());
    // On any setup failure the constructor returns before ok is set, and the later steps are
    // skipped.
    if (!kit.create()) {
        qWarning() << "workdir:" << kit.errorText();
        return;
    }
    if (!sim.open(wd.filePath("ttyKELO"))) {
        qWarning() << "simulator:" << sim.errorString();
        return;
    }
    // These settings aim the port at the simulator: 9600 baud, 8 data bits, parity 0, 1 stop bit,
    // flow control 0. loadSettings comes after them so that dbUpdate reads these values.
    setValue("Port/Name", wd.filePath("ttyKELO"));
    setValue("Port/Baud", 9600);
    setValue("Port/DataBits", 8);
    setValue("Port/Parity", 0);
    setValue("Port/StopBits", 1);
    setValue("Port/FlowControl", 0);
    setValue("Message/Company", "Palestra");
    dbUpdate.loadSettings();
    ok = true;
}

ShellRig::~ShellRig()
{
    // the program's sender ends with the run: nothing it holds reaches the next one
    MemberSender::shutdown();
    deviceProtocol.closePort();
    sim.close();
    // Drop the connections so that the next start registers them afresh.
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    QSqlDatabase::removeDatabase("event_connection");
}

// The default connection and "event_connection" are registered on the two files in the current
// directory so the schema upgrades find them. Afterwards both are released the same way as in the
// destructor.
void ShellRig::prepareDatabases()
{
    peopleDb = QSqlDatabase::addDatabase("QSQLITE");
    peopleDb.setDatabaseName(QDir::currentPath() + "/peopleDb.db3");
    eventsDb = QSqlDatabase::addDatabase("QSQLITE", "event_connection");
    eventsDb.setDatabaseName(QDir::currentPath() + "/eventsDb.db3");
    DbUpdate::upgradeEventsSchema();
    DbUpdate::upgradePeopleSchema();
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    QSqlDatabase::removeDatabase("event_connection");
}

namespace {
// Each call opens its own connection under a fresh UUID name, so it never clashes with the
// program's connections. The handle lives in an inner block so it is gone before removeDatabase.
// It returns the first column of the first row, or an invalid QVariant. done tells whether the
// statement ran, which is what execEvents needs for statements that return no rows.
QVariant valueOf(const QString &file, const QString &sql, bool *done = nullptr)
{
    const QString name = QUuid::createUuid().toString();
    QVariant result;
    bool executed = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(QDir::currentPath() + "/" + file);
        if (db.open()) {
            QSqlQuery q(db);
            executed = q.exec(sql);
            if (!executed)
                qWarning() << sql << q.lastError().text();
            else if (q.next())
                result = q.value(0);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (done)
        *done = executed;
    return result;
}
}

// Builds an active-looking subscription of type 1 that runs one year from today; for example,
// byEntries(3, 10) gives "Socio3" with 10 tokens.
ShellRig::Member ShellRig::byEntries(int id, int tokens)
{
    Member m;
    m.id = id;
    m.nome = QString("Socio%1").arg(id);
    m.expiry = QDate::currentDate().addYears(1);
    m.tipo = 1;
    m.tokens = tokens;
    return m;
}

void ShellRig::addMember(const Member &m)
{
    const QString expiry = m.expiry.toString("yyyy-MM-dd");
    const QString name = QUuid::createUuid().toString();
    {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(QDir::currentPath() + "/peopleDb.db3");
    db.open();
    QSqlQuery q(db);
    // The RFID code is 1000 + id, so id 3 gets 1003, the same rfid that storedPassage writes. The
    // row's lastInsertId becomes the PrimaryID of the Abbonamenti row, which links the
    // subscription to this person.
    q.prepare("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza, Codice_rfid, id, "
              "Orario, Orario2, Orario3, Orario4, Attivo, messaggio, SuperUtente, Duplicato, "
              "Sincronizzato, Data_nascita) VALUES (?, ?, '2026-01-01', ?, ?, ?, 0, 0, 0, 0, ?, ?, ?, 0, ?, "
              "'1990-01-01')");
    q.addBindValue(m.nome);
    q.addBindValue(m.cognome);
    q.addBindValue(expiry);
    q.addBindValue(1000 + m.id);
    q.addBindValue(m.id);
    q.addBindValue(m.active ? 1 : 0);
    q.addBindValue(m.message);
    q.addBindValue(m.admin ? 1 : 0);
    q.addBindValue(m.synchronised);
    // A failed insert only prints a warning; the test carries on with whatever rows were stored.
    if (!q.exec())
        qWarning() << "member insert" << q.lastError().text();
    const int primaryId = q.lastInsertId().toInt();
    QSqlQuery a(db);
    a.prepare("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Corso2, Corso3, Note) "
              "VALUES (?, ?, '', ?, ?, '', '', '')");
    a.addBindValue(primaryId);
    a.addBindValue(expiry);
    a.addBindValue(m.tipo);
    a.addBindValue(m.tokens);
    if (!a.exec())
        qWarning() << "subscription insert" << a.lastError().text();
    // Both queries are finished before the close, and the block ends before removeDatabase, so no
    // statement or handle still holds the connection.
    q.finish();
    a.finish();
    db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void ShellRig::setValue(const QString &key, const QVariant &v)
{
    setSetting(key, v);
}

QVariant ShellRig::value(const QString &key)
{
    return setting(key);
}

QVariant ShellRig::peopleValue(const QString &sql)
{
    return valueOf("peopleDb.db3", sql);
}

QVariant ShellRig::eventsValue(const QString &sql)
{
    return valueOf("eventsDb.db3", sql);
}

bool ShellRig::execEvents(const QString &sql)
{
    bool done = false;
    valueOf("eventsDb.db3", sql, &done);
    return done;
}

bool ShellRig::storedPassage(int id, const QDateTime &at, int progressivo)
{
    // The PrimaryID is looked up by id so the event joins the member's row. The values are
    // formatted straight into the SQL, and the result tells whether the insert ran.
    const int primaryId = peopleValue(QString("SELECT PrimaryID FROM Persone WHERE id = %1").arg(id)).toInt();
    return execEvents(QString("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo,"
                              " Tokens, PrimaryID) VALUES ('%1', '%2', %3, 'INGRESSO', '', 'Rossi', %4, '-', %5)")
                          .arg(id)
                          .arg(at.toString("yyyy-MM-dd HH:mm:ss"))
                          .arg(1000 + id)
                          .arg(progressivo)
                          .arg(primaryId));
}

QStringList ShellRig::letters() const
{
    QStringList list;
    // Gives one string per frame the simulator received, made from its letters; framesWith below
    // keeps only the frames whose letters match exactly.
    for (const DeviceSimulator::Frame &f : sim.receivedFrames())
        list << QString::fromLatin1(f.letters);
    return list;
}

QList<DeviceSimulator::Frame> ShellRig::framesWith(const QByteArray &l) const
{
    QList<DeviceSimulator::Frame> list;
    for (const DeviceSimulator::Frame &f : sim.receivedFrames())
        if (f.letters == l)
            list << f;
    return list;
}

void ShellRig::clearRunFlags()
{
    // All three program-wide flags are cleared together, so that a later run starts with the link
    // up, polling active and no remembered password.
    linkLost = false;
    pollingSuspended = false;
    passwordGiven = false;
}
