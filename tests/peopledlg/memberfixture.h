#ifndef MEMBERFIXTURE_H
#define MEMBERFIXTURE_H

// Shared by the member and administrator window tests: a working directory
// with upgraded databases, every message box recorded, the synthetic camera,
// and (when a pseudo-terminal is available) the device simulator on the
// program's serial link.

#include "members/camerabackend.h"
#include "device/ckiroprotocol.h"
#include "store/dbupdate.h"
#include "devicesimulator.h"
#include "device/serialport.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "members/syntheticcamerabackend.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "sync/membersender.h"
#include "testdatabases.h"
#include "testsupport.h"

#include <QDate>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

// Once per test program, from initTestCase(): the program's resources (its
// forms look up icons and texts there) and the simulator's chatter kept out
// of the test log. Outside the namespace, as the resource initialiser is a
// global function.
inline void initMemberTests()
{
    Q_INIT_RESOURCE(kelo);
    QLoggingCategory::setFilterRules(QStringLiteral("kelo.devsim.debug=false"));
}

namespace memberfixture {

const int ReplyTimeoutMs = 3000;

struct MemberRow
{
    QString nome = QStringLiteral("Mario");
    QString cognome = QStringLiteral("Rossi");
    qint64 badge = 1000;
    int id = 1;
    int attivo = 1;
    int superUtente = 0;
    int duplicato = 0;
    int sincronizzato = 0;
    int messaggio = 0;
    QDate scadenza = QDate::currentDate().addMonths(1);
    QDate certificato = QDate::currentDate().addMonths(6);
    QDate tessera = QDate::currentDate().addMonths(6);
    int tipo = 0;
    int tokens = 0;
    QString corso;
    QString foto;
    int orari[4] = {1, 0, 0, 0};
};

// A member with this device number, surname and badge, the rest as above,
// already on the device as stored (the program sends whoever is pending).
inline MemberRow member(int id, const QString &surname, qint64 badge)
{
    MemberRow m;
    m.id = id;
    m.cognome = surname;
    m.badge = badge;
    m.sincronizzato = 1;
    return m;
}

// The same member, marked as already on the device.
inline MemberRow synchronised(MemberRow m)
{
    m.sincronizzato = 1;
    return m;
}

// The device's answer to the next member record ("US") is lost on the
// line; every other answer comes.
inline void loseNextMemberAnswer(DeviceSimulator *sim)
{
    auto *once = new QObject(sim);
    QObject::connect(sim, &DeviceSimulator::frameReceived, once, [sim, once](const DeviceSimulator::Frame &f) {
        if (f.letters != "US" || once->property("done").toBool())
            return;
        once->setProperty("done", true);
        sim->dropReplies(1);
    });
}

// Inserts a member with its subscription; returns its PrimaryID (-1 on failure).
inline int addMember(const MemberRow &m)
{
    const bool wasOpen = peopleDb.isOpen();
    peopleDb.open();
    int primary = -1;
    {
        QSqlQuery q(peopleDb);
        q.prepare("INSERT INTO Persone (Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza, Telefono,"
                  " Codice_rfid, percorso_foto, id, Orario, Orario2, Orario3, Orario4, Attivo, Data_nascita,"
                  " messaggio, SuperUtente, Duplicato, Email, Sincronizzato, Corso, Data_scadenza2,"
                  " Data_scadenza3) VALUES (?, ?, '', ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, '1990-05-05', ?, ?, ?,"
                  " 'm@example.org', ?, ?, ?, ?)");
        for (const QVariant &v : QVariantList{m.nome, m.cognome, QDate::currentDate().addYears(-1).toString("yyyy-MM-dd"),
                                               m.scadenza.toString("yyyy-MM-dd 00:01"), m.badge, m.foto, m.id,
                                               m.orari[0], m.orari[1], m.orari[2], m.orari[3], m.attivo,
                                               m.messaggio, m.superUtente, m.duplicato, m.sincronizzato, m.corso,
                                               m.certificato.toString("yyyy-MM-dd 00:01"),
                                               m.tessera.toString("yyyy-MM-dd 00:01")})
            q.addBindValue(v);
        if (!q.exec()) {
            qWarning() << "member not added" << q.lastError().text();
        } else {
            primary = q.lastInsertId().toInt();
            QSqlQuery s(peopleDb);
            s.prepare("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Note)"
                      " VALUES (?, ?, ?, ?, ?, '')");
            for (const QVariant &v : QVariantList{primary, m.scadenza.toString("yyyy-MM-dd"), m.corso, m.tipo, m.tokens})
                s.addBindValue(v);
            if (!s.exec())
                qWarning() << "subscription not added" << s.lastError().text();
        }
    }
    if (!wasOpen)
        peopleDb.close();
    return primary;
}

// Rows of a query on the people database, each as column name -> value.
inline QList<QVariantMap> rows(const QString &sql, const QVariantList &values = {})
{
    return TestSql::rows(peopleDb, sql, values);
}

// Makes every statement that fires the trigger point `when` (such as
// "BEFORE INSERT ON Persone") fail with that message.
inline bool refuseStatements(const QString &when, const QString &message)
{
    return TestSql::exec(peopleDb, QStringLiteral("CREATE TRIGGER refuse %1 BEGIN SELECT RAISE(ABORT, '%2'); END")
                                       .arg(when, message));
}

inline QList<DeviceSimulator::Frame> framesOf(const DeviceSimulator &sim, const QByteArray &letters)
{
    QList<DeviceSimulator::Frame> list;
    const QList<DeviceSimulator::Frame> all = sim.receivedFrames();
    for (const DeviceSimulator::Frame &f : all) {
        if (f.letters == letters)
            list.append(f);
    }
    return list;
}

// The environment of one test.
class Rig
{
public:
    explicit Rig(bool withDevice = true)
    {
        previousFactory = CameraBackend::setFactory([] { return new SyntheticCameraBackend; });
        databases = new TestDatabases;
        if (withDevice) {
#ifdef Q_OS_UNIX
            sim = new DeviceSimulator;
            const QString link = dir.filePath("ttyKelo");
            if (sim->open(link)) {
                setSetting("Port/Name", link);
                deviceOpen = deviceProtocol.openPort();
            }
#endif
        }
        dbUpdate.loadSettings();
    }
    ~Rig()
    {
        // the program's sender goes with the run: nothing it holds reaches the next test
        MemberSender::shutdown();
        if (sim) {
            deviceProtocol.closePort();
            delete sim;
        }
        delete databases;
        CameraBackend::setFactory(previousFactory);
    }
    bool hasDevice() const { return sim && deviceOpen; }

    TempWorkDir dir;
    MessageRecorder boxes;
    TestDatabases *databases = nullptr;
    DeviceSimulator *sim = nullptr;
    bool deviceOpen = false;

private:
    CameraBackend::Factory previousFactory;
};

} // namespace memberfixture

#define REQUIRE_DEVICE(rig)                                                                        \
    if (!(rig).hasDevice())                                                                        \
        QSKIP("no pseudo-terminal for the device simulator");

#endif // MEMBERFIXTURE_H
