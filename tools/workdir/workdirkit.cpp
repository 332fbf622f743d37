#include "workdirkit.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

const char *const WorkdirKit::PeopleFile = "peopleDb.db3";
const char *const WorkdirKit::EventsFile = "eventsDb.db3";
const char *const WorkdirKit::ReportTemplateFile = "report.xml";
const char *const WorkdirKit::SettingsFileName = "kormi.ini";
const char *const WorkdirKit::ManualFile = "manuale.pdf";

WorkdirKit::WorkdirKit(const QString &dir)
    : directory(dir)
{
}

QStringList WorkdirKit::peopleBaseSql()
{
    // Persone holds the 19 columns of the first layout in this order: the
    // upgrade rebuilds the table with "SELECT *" and relies on it.
    return {
        QStringLiteral("CREATE TABLE Persone (Nome TEXT, Cognome TEXT NOT NULL, Indirizzo TEXT,"
                       " Data_iscrizione DATETIME NOT NULL, Data_scadenza DATETIME, Telefono TEXT,"
                       " Codice_rfid INTEGER, percorso_foto TEXT, id INTEGER, Orario INTEGER,"
                       " Orario2 INTEGER, Orario3 INTEGER, Orario4 INTEGER, Attivo INTEGER,"
                       " Data_nascita DATETIME, messaggio INTEGER, SuperUtente INTEGER,"
                       " Duplicato INTEGER, Email TEXT)"),
        QStringLiteral("CREATE TABLE keys (rfid INTEGER)"),
        QStringLiteral("PRAGMA user_version = 0"),
    };
}

QStringList WorkdirKit::eventsBaseSql()
{
    return {
        QStringLiteral("CREATE TABLE Eventi (id INTEGER, Data_ora TEXT, rfid INTEGER, esito TEXT,"
                       " Nome TEXT, Cognome TEXT, progressivo INTEGER)"),
        QStringLiteral("PRAGMA user_version = 0"),
    };
}

bool WorkdirKit::create()
{
    error.clear();
    if (!QDir().mkpath(directory)) {
        error = QStringLiteral("Impossibile creare la cartella %1").arg(directory);
        return false;
    }
    if (!createPeopleDb() || !createEventsDb())
        return false;
    // Further files of the installation (templates, images) are laid down
    // here, each only when it is missing.
    if (!createFile(QString::fromLatin1(ReportTemplateFile)))
        return false;
    if (!createFile(QString::fromLatin1(ManualFile)))
        return false;
    return true;
}

bool WorkdirKit::install()
{
    return create() && createSettingsFile();
}

bool WorkdirKit::createSettingsFile()
{
    const QString path = QDir(directory).filePath(QString::fromLatin1(SettingsFileName));
    if (QFileInfo::exists(path))
        return true;
    // Written under a temporary name and then renamed, so that a broken
    // write never leaves half a configuration behind.
    const QString partial = path + QStringLiteral(".new");
    QFile::remove(partial);
    {
        QSettings s(partial, QSettings::IniFormat);
        // What the device shows: a placeholder until the facility sets its
        // own name (at most 20 characters), and the four messages by role:
        // the generic one, two custom ones, the expiry notice.
        s.setValue(QStringLiteral("Message/Company"), QStringLiteral("Nome struttura"));
        s.setValue(QStringLiteral("Message/NMessages"), 4);
        const char *const messages[] = {"Benvenuto", "Buon allenamento", "Rivolgersi alla reception",
                                        "Abbonamento in scadenza"};
        for (int k = 0; k < 4; ++k)
            s.setValue(QStringLiteral("Message/%1").arg(k), QString::fromLatin1(messages[k]));
        s.setValue(QStringLiteral("Message/ExpUsed"), 0);
        s.setValue(QStringLiteral("Message/AutoExp"), 0);
        s.setValue(QStringLiteral("Message/ExpDays"), 15);
        s.setValue(QStringLiteral("Message/CertUsed"), 0);
        s.setValue(QStringLiteral("Message/TessUsed"), 0);
        // The four weekly time bands have names and are not in use yet.
        for (int b = 0; b < 4; ++b) {
            s.setValue(QStringLiteral("Shift/weekDesc%1").arg(b), QStringLiteral("Fascia %1").arg(b + 1));
            s.setValue(QStringLiteral("Shift/week%1used").arg(b), 0);
        }
        s.setValue(QStringLiteral("Corsi/Used"), 0);
        s.setValue(QStringLiteral("Corsi/NCorsi"), 0);
        s.setValue(QStringLiteral("Monitor/MinTimeIn"), 0);
        // 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control:
        // the device's line. The port name is the one the operator picks
        // in the serial settings window.
        s.setValue(QStringLiteral("Port/Name"), QStringLiteral("COM5"));
        s.setValue(QStringLiteral("Port/Baud"), 9600);
        s.setValue(QStringLiteral("Port/DataBits"), 8);
        s.setValue(QStringLiteral("Port/FlowControl"), 0);
        s.setValue(QStringLiteral("Port/Parity"), 0);
        s.setValue(QStringLiteral("Port/StopBits"), 1);
        s.sync();
        if (s.status() != QSettings::NoError) {
            error = QStringLiteral("%1: scrittura non riuscita").arg(QString::fromLatin1(SettingsFileName));
            QFile::remove(partial);
            return false;
        }
    }
    if (!QFile::rename(partial, path)) {
        error = QStringLiteral("%1: scrittura non riuscita").arg(QString::fromLatin1(SettingsFileName));
        QFile::remove(partial);
        return false;
    }
    return true;
}

bool WorkdirKit::createFile(const QString &fileName)
{
    const QString path = QDir(directory).filePath(fileName);
    if (QFileInfo::exists(path))
        return true;
    Q_INIT_RESOURCE(workdirfiles);
    Q_INIT_RESOURCE(workdirmanual);
    QFile source(QStringLiteral(":/workdir/") + fileName);
    if (!source.copy(path)) {
        error = QStringLiteral("%1: %2").arg(fileName, source.errorString());
        return false;
    }
    // the copy of a built-in file is read-only; the operator may edit it
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    return true;
}

bool WorkdirKit::createPeopleDb()
{
    return createDatabase(QString::fromLatin1(PeopleFile), peopleBaseSql());
}

bool WorkdirKit::createEventsDb()
{
    return createDatabase(QString::fromLatin1(EventsFile), eventsBaseSql());
}

bool WorkdirKit::createDatabase(const QString &fileName, const QStringList &statements)
{
    const QString path = QDir(directory).filePath(fileName);
    if (QFileInfo::exists(path))
        return true;

    const QString connection = QStringLiteral("workdirkit-") + QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            error = db.lastError().text();
            ok = false;
        } else {
            db.transaction();
            for (const QString &sql : statements) {
                QSqlQuery query(db);
                if (!query.exec(sql)) {
                    error = QStringLiteral("%1: %2").arg(fileName, query.lastError().text());
                    ok = false;
                    break;
                }
            }
            if (ok && !db.commit()) {
                error = db.lastError().text();
                ok = false;
            }
            if (!ok)
                db.rollback();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        QFile::remove(path);
    return ok;
}
