#ifndef SHELLRIG_H
#define SHELLRIG_H

#include "devicesimulator.h"
#include "testsupport.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QSettings>
#include <QStringList>
#include <QVariant>

class MainWindow;

// A temporary working directory with both databases, a device simulator on
// a pseudo-terminal named in "Port/Name", and message boxes recorded.
class ShellRig
{
public:
    ShellRig();
    ~ShellRig();

    bool ready() const { return ok; }

    // The run-wide flags (link lost, polling suspended, password given) as
    // a fresh start has them, for a test's init().
    static void clearRunFlags();

    // Registers the connections and upgrades both databases as the main
    // window would, so that rows can be laid down before it starts.
    void prepareDatabases();

    struct Member
    {
        int id = 0;
        QString nome;
        QString cognome = QStringLiteral("Rossi");
        QDate expiry;
        int tipo = 0;
        int tokens = 0;
        bool active = true;
        bool admin = false;
        int message = 0;
        int synchronised = 1;
    };
    void addMember(const Member &m);
    // A member by entries named "Socio<id>", its subscription good for a
    // year, with that many entries left.
    static Member byEntries(int id, int tokens);

    void setValue(const QString &key, const QVariant &value);
    QVariant value(const QString &key);

    // One value from a database file, through a short-lived connection.
    static QVariant peopleValue(const QString &sql);
    static QVariant eventsValue(const QString &sql);
    static bool execEvents(const QString &sql);
    // A passage of member `id` (its badge 1000 + id) at `at`, stored in the
    // events file with sequence number `progressivo` as an earlier run of
    // the program stored it.
    static bool storedPassage(int id, const QDateTime &at, int progressivo);

    // Command letters of the frames the device received, in order.
    QStringList letters() const;
    QList<DeviceSimulator::Frame> framesWith(const QByteArray &letters) const;

    TempWorkDir wd;
    MessageRecorder rec;
    DeviceSimulator sim;

private:
    bool ok = false;
};

#endif // SHELLRIG_H
