// Recording of device events into a large events database.
//
// Builds a working directory with 5,000 members (expiry-based, by entries
// and daily subscriptions) and an events table of 1,000,000 passages, then
// records 10,000 device events through DbUpdate::parseDeviceEvent exactly as
// the main window does, with the re-entry window in use so that every
// counted entry also runs its look-back query. Prints the time per event;
// the host must stay well below the ~40 ms one event frame takes on a
// 9600-baud line (target: 5 ms). In the same run, between the events, it
// times a bare one-row durable commit into a separate database on the same
// disk and prints how many such commits one passage costs (goal: at most
// 3, with the 95th percentile of a passage below 40 ms). For comparison it
// then drops the indexes that the upgrade adds and records a smaller batch
// again.

#include "store/dbupdate.h"
#include "ui/messagebox.h"
#include "base/settingsfile.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "workdirkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVector>

#include <algorithm>

namespace {

const int MemberCount = 5000;
const int StoredEvents = 1000000;
// KELO_BENCH_EVENTS and KELO_BENCH_UNINDEXED change the two batch sizes for
// quick runs; the figures to report come from the defaults.
int batchSize(const char *variable, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    return ok && value >= 0 ? value : fallback;
}
const int RecordedEvents = qMax(1, batchSize("KELO_BENCH_EVENTS", 10000));
const int UnindexedEvents = batchSize("KELO_BENCH_UNINDEXED", 200);
const int MinTimeInMinutes = 30;
const double TargetMs = 5.0;
const double TargetCommits = 3.0;
const double TargetP95Ms = 40.0;
// One bare commit is timed after every this many events.
const int BareCommitEvery = 10;

QTextStream out(stdout);

bool fail(const QString &what, const QSqlQuery &q)
{
    out << "bench: " << what << ": " << q.lastError().text() << "\n";
    out.flush();
    return false;
}

bool fillPeople()
{
    peopleDb.open();
    peopleDb.transaction();
    QSqlQuery person(peopleDb);
    person.prepare("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza, Codice_rfid, id,"
                   " Orario, Orario2, Orario3, Orario4, Attivo, Data_nascita, messaggio, SuperUtente,"
                   " Duplicato, Sincronizzato, Corso, PrimaryID) VALUES (?, ?, '2024-01-01', '2027-12-31',"
                   " ?, ?, 1, 0, 1, 0, 1, '1985-04-12', 0, 0, 0, 1, 'Sala pesi', ?)");
    QSqlQuery sub(peopleDb);
    sub.prepare("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Corso2, Corso3, Note)"
                " VALUES (?, '2027-12-31', ?, ?, ?, '', '', '')");
    for (int id = 0; id < MemberCount; ++id) {
        const int primaryId = id + 1;
        person.addBindValue(QStringLiteral("Nome%1").arg(id));
        person.addBindValue(id % 7 == 0 ? QStringLiteral("D'Amico%1").arg(id) : QStringLiteral("Rossi%1").arg(id));
        person.addBindValue(qint64(1000000000) + id * 7);
        person.addBindValue(id);
        person.addBindValue(primaryId);
        if (!person.exec())
            return fail("member", person);
        sub.addBindValue(primaryId);
        sub.addBindValue(id % 5 == 0 ? QStringLiteral("Danza d'autore") : QStringLiteral("Yoga"));
        sub.addBindValue(id % 3);            // 0 expiry, 1 entries, 2 daily
        sub.addBindValue(id % 3 == 1 ? 1000000 : 0);
        if (!sub.exec())
            return fail("subscription", sub);
    }
    peopleDb.commit();
    peopleDb.close();
    return true;
}

bool fillEvents(const QDateTime &start)
{
    eventsDb.open();
    eventsDb.transaction();
    QSqlQuery q(eventsDb);
    q.prepare("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo, Data_nascita,"
              " Corso, Tokens, PrimaryID) VALUES (?, ?, ?, 'INGRESSO', ?, ?, ?, '1985-04-12', 'Yoga', '-', ?)");
    QRandomGenerator rng(12345);
    for (int i = 0; i < StoredEvents; ++i) {
        const int id = int(rng.bounded(MemberCount));
        q.addBindValue(id);
        q.addBindValue(start.addSecs(qint64(i) * 30).toString("yyyy-MM-dd HH:mm:ss"));
        q.addBindValue(qint64(1000000000) + id * 7);
        q.addBindValue(QStringLiteral("Nome%1").arg(id));
        q.addBindValue(QStringLiteral("Rossi%1").arg(id));
        q.addBindValue(i);
        q.addBindValue(id + 1);
        if (!q.exec())
            return fail("event", q);
    }
    eventsDb.commit();
    eventsDb.close();
    return true;
}

struct Timing
{
    double mean = 0;
    double median = 0;
    double p95 = 0;
    double worst = 0;
};

Timing summarise(QVector<double> times, double totalMs)
{
    Timing t;
    if (times.isEmpty())
        return t;
    t.mean = totalMs / times.size();
    std::sort(times.begin(), times.end());
    t.median = times.at(times.size() / 2);
    t.p95 = times.at(qMin(times.size() - 1, times.size() * 95 / 100));
    t.worst = times.last();
    return t;
}

// A database of its own beside the program's files: one table, one row
// per autocommit insert, with SQLite's default (durable) syncing. It is the
// least a stored passage can cost on this disk.
class BareCommit
{
public:
    explicit BareCommit(const QString &path)
    {
        db = QSqlDatabase::addDatabase("QSQLITE", "bare_commit");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("CREATE TABLE IF NOT EXISTS t (n INTEGER, text TEXT)");
        }
    }
    ~BareCommit()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("bare_commit");
    }
    void once()
    {
        QElapsedTimer one;
        one.start();
        QSqlQuery q(db);
        q.prepare("INSERT INTO t VALUES (?, ?)");
        q.addBindValue(times.size());
        q.addBindValue(QStringLiteral("passaggio"));
        if (!q.exec())
            fail("bare commit", q);
        const double ms = double(one.nsecsElapsed()) / 1e6;
        times.append(ms);
        total += ms;
    }
    Timing timing() const { return summarise(times, total); }

private:
    QSqlDatabase db;
    QVector<double> times;
    double total = 0;
};

// Records count events after `from` and times each of them; a bare commit
// is timed between them when one is given.
Timing record(int count, QDateTime &from, QRandomGenerator &rng, int *failures, BareCommit *bare = nullptr)
{
    const QChar etb(0x17);
    QVector<double> times;
    times.reserve(count);
    double totalMs = 0;
    for (int i = 0; i < count; ++i) {
        if (bare && i % BareCommitEvery == 0)
            bare->once();
        from = from.addSecs(7);
        const quint32 pick = rng.bounded(100u);
        QString code;
        if (pick < 2)
            code = QStringLiteral("-1");
        else if (pick < 3)
            code = QStringLiteral("-2");
        else
            code = QString::number(rng.bounded(MemberCount));
        const QString outcome = pick < 90 ? QStringLiteral("INGRESSO") : QStringLiteral("FUORI ORARIO");
        const QString text = from.toString("dd/MM/yyyy HH:mm:ss") + etb + code + etb + outcome;
        QElapsedTimer one;
        one.start();
        bool stored = false;
        dbUpdate.parseDeviceEvent(text, &stored);
        const double ms = double(one.nsecsElapsed()) / 1e6;
        times.append(ms);
        totalMs += ms;
        if (!stored)
            ++*failures;
    }
    return summarise(times, totalMs);
}

QString describe(const Timing &t)
{
    return QStringLiteral("%1 ms per event (median %2 ms, 95% %3 ms, worst %4 ms)")
        .arg(t.mean, 0, 'f', 3).arg(t.median, 0, 'f', 3).arg(t.p95, 0, 'f', 3).arg(t.worst, 0, 'f', 1);
}

qint64 eventCount()
{
    eventsDb.open();
    qint64 n = -1;
    {
        QSqlQuery q(eventsDb);
        if (q.exec("SELECT COUNT(*) FROM Eventi") && q.next())
            n = q.value(0).toLongLong();
    }
    eventsDb.close();
    return n;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    MessageBox::setHandler([](const MessageBox::Request &r) {
        out << "bench: message box: " << r.text << "\n";
        out.flush();
        return QMessageBox::Ok;
    });

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "bench: no temporary directory\n";
        return 1;
    }
    WorkdirKit kit(dir.path());
    if (!kit.create()) {
        out << "bench: " << kit.errorText() << "\n";
        return 1;
    }
    {
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        s.setValue("Monitor/MinTimeIn", MinTimeInMinutes);
        s.setValue("Shift/week0used", 1);
        s.sync();
    }
    dbUpdate.loadSettings();

    peopleDb = QSqlDatabase::addDatabase("QSQLITE");
    peopleDb.setDatabaseName(dir.filePath("peopleDb.db3"));
    eventsDb = QSqlDatabase::addDatabase("QSQLITE", "event_connection");
    eventsDb.setDatabaseName(dir.filePath("eventsDb.db3"));

    QElapsedTimer setup;
    setup.start();
    DbUpdate::upgradeEventsSchema();
    DbUpdate::upgradePeopleSchema();
    const QDateTime start(QDate(2025, 1, 1), QTime(6, 0));
    if (!fillPeople() || !fillEvents(start))
        return 1;
    out << "setup: " << MemberCount << " members, " << eventCount() << " stored events in "
        << setup.elapsed() / 1000.0 << " s\n";
    out.flush();

    QDateTime from = start.addSecs(qint64(StoredEvents) * 30);
    QRandomGenerator rng(777);
    int failures = 0;
    Timing timing;
    Timing bareTiming;
    {
        BareCommit bare(dir.filePath("barecommit.db3"));
        timing = record(RecordedEvents, from, rng, &failures, &bare);
        bareTiming = bare.timing();
    }
    const qint64 total = eventCount();
    out << "recorded " << RecordedEvents << " events: " << describe(timing) << "; target <= "
        << TargetMs << " ms; " << failures << " not stored, " << total << " rows\n";
    const double ratio = bareTiming.mean > 0 ? timing.mean / bareTiming.mean : 0;
    out << "bare one-row durable commit on the same disk: " << describe(bareTiming).replace("per event", "per commit")
        << "\none passage costs " << QString::number(ratio, 'f', 2) << " bare commits (goal <= "
        << TargetCommits << "), 95% of passages within " << QString::number(timing.p95, 'f', 3)
        << " ms (goal < " << TargetP95Ms << " ms)\n";
    out.flush();

    // The same without the indexes that the upgrade adds.
    int unindexedFailures = 0;
    if (UnindexedEvents > 0) {
        eventsDb.open();
        {
            QSqlQuery q(eventsDb);
            q.exec("DROP INDEX Eventi_progressivo");
            q.exec("DROP INDEX Eventi_PrimaryID_Data_ora");
        }
        eventsDb.close();
        const Timing unindexed = record(UnindexedEvents, from, rng, &unindexedFailures);
        out << "without the events indexes, " << UnindexedEvents << " events: " << describe(unindexed) << "\n";
        out.flush();
    }

    const bool ok = failures == 0 && unindexedFailures == 0
                    && total == StoredEvents + RecordedEvents && timing.mean <= TargetMs
                    && ratio <= TargetCommits && timing.p95 < TargetP95Ms;
    out << (ok ? "target met\n" : "TARGET MISSED\n");
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    QSqlDatabase::removeDatabase("event_connection");
    return ok ? 0 : 1;
}
