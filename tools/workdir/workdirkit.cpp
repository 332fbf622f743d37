#include "workdirkit.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

const char *const WorkdirKit::PeopleFile = "peopleDb.db3";
const char *const WorkdirKit::EventsFile = "eventsDb.db3";
const char *const WorkdirKit::ReportTemplateFile = "report.xml";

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
    return true;
}

bool WorkdirKit::createFile(const QString &fileName)
{
    const QString path = QDir(directory).filePath(fileName);
    if (QFileInfo::exists(path))
        return true;
    Q_INIT_RESOURCE(workdirfiles);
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
