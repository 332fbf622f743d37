// Recording of device events into a small and a large events database.
//
// Builds two working directories with 5,000 members (expiry-based, by
// entries and daily subscriptions), one with 10^5 passages and one with
// 10^7 (the second size and the rounds can be given on the command line),
// the rows laid down in one transaction through one prepared statement
// before the indexes are built. Then, in interleaved rounds, it records
// device events through DbUpdate::parseDeviceEvent exactly as the main
// window does, with the re-entry window in use, into each database in turn,
// and times a bare one-row durable commit into a database of its own on the
// same disk between the events. It prints, as median (min-max) over the
// rounds: the mean cost of a passage in bare commits at each size (goal at
// most 3) and the 95th percentile of a passage at the large size against
// the one at the small size (goal at most 2). Each statement of the road is
// also shown with its query plan on the large table.

#include "store/dbupdate.h"
#include "ui/messagebox.h"
#include "base/settingsfile.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "workdirkit.h"
#include "benchfigures.h"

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
// KELO_BENCH_EVENTS and KELO_BENCH_UNINDEXED change the two batch sizes for
// quick runs; the figures to report come from the defaults.
int batchSize(const char *variable, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    return ok && value >= 0 ? value : fallback;
}
const int RecordedEvents = qMax(20, batchSize("KELO_BENCH_EVENTS", 1000));
const int MinTimeInMinutes = 30;
const double TargetCommits = 3.0;
const double TargetP95Growth = 2.0;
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

bool fillEvents(const QDateTime &start, qint64 count)
{
    eventsDb.open();
    eventsDb.transaction();
    QSqlQuery q(eventsDb);
    q.prepare("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo, Data_nascita,"
              " Corso, Tokens, PrimaryID) VALUES (?, ?, ?, 'INGRESSO', ?, ?, ?, '1985-04-12', 'Yoga', '-', ?)");
    QRandomGenerator rng(12345);
    // The time text is stepped by hand: formatting a date ten million
    // times would cost more than the inserts.
    QDateTime day = start;
    QString dayText = day.toString("yyyy-MM-dd ");
    int secondOfDay = start.time().msecsSinceStartOfDay() / 1000;
    for (qint64 i = 0; i < count; ++i) {
        const int id = int(rng.bounded(MemberCount));
        q.addBindValue(id);
        q.addBindValue(dayText + QStringLiteral("%1:%2:%3").arg(secondOfDay / 3600, 2, 10, QLatin1Char('0'))
                                     .arg(secondOfDay / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(secondOfDay % 60, 2, 10, QLatin1Char('0')));
        secondOfDay += 30;
        if (secondOfDay >= 86400) {
            secondOfDay -= 86400;
            day = day.addDays(1);
            dayText = day.toString("yyyy-MM-dd ");
        }
        q.addBindValue(qint64(1000000000) + id * 7);
        q.addBindValue(QStringLiteral("Nome%1").arg(id));
        q.addBindValue(QStringLiteral("Rossi%1").arg(id));
        q.addBindValue(int(i));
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

// One working directory with its passages.
struct Install
{
    qint64 size = 0;
    QString dir;
    QDateTime next;   // time of the next passage recorded
};

void pointAt(const Install &in)
{
    peopleDb.close();
    eventsDb.close();
    peopleDb.setDatabaseName(QDir(in.dir).filePath("peopleDb.db3"));
    eventsDb.setDatabaseName(QDir(in.dir).filePath("eventsDb.db3"));
}

bool build(Install &in)
{
    QDir().mkpath(in.dir);
    WorkdirKit kit(in.dir);
    if (!kit.create()) {
        out << "bench: " << kit.errorText() << "\n";
        return false;
    }
    pointAt(in);
    QElapsedTimer setup;
    setup.start();
    const QDateTime start(QDate(2020, 1, 1), QTime(6, 0));
    // the layout first, then the rows, then the indexes
    DbUpdate::upgradeEventsSchema();
    DbUpdate::upgradePeopleSchema();
    eventsDb.open();
    for (const char *index : {"Eventi_progressivo", "Eventi_PrimaryID_Data_ora", "Eventi_Data_ora_id_esito"})
        QSqlQuery(eventsDb).exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(index)));
    eventsDb.close();
    if (!fillPeople() || !fillEvents(start, in.size))
        return false;
    const double filled = setup.elapsed() / 1000.0;
    DbUpdate::upgradeEventsSchema();
    in.next = start.addSecs(in.size * 30);
    out << in.size << " passages: rows laid down in " << filled << " s, indexes built in "
        << setup.elapsed() / 1000.0 - filled << " s (" << eventCount() << " rows)\n";
    out.flush();
    return true;
}

// The query plans of the road's statements on Eventi.
void showPlans()
{
    eventsDb.open();
    const QList<QPair<QString, QVariantList>> statements = {
        {DbUpdate::storedCopySql("Eventi"), {"2026-01-01 10:00:00", "5", "INGRESSO"}},
        {DbUpdate::reentrySql("Eventi"), {6, "2026-01-01 09:30", "2026-01-01 10:00:00"}},
        {QStringLiteral("SELECT MAX(progressivo) FROM Eventi"), {}},
        {QStringLiteral("SELECT Data_ora = ? AND id = ? AND esito = ?, Data_ora = ? FROM Eventi"
                        " WHERE IFNULL(esito, '') <> ? ORDER BY progressivo DESC LIMIT 1"),
         {"a", "5", "INGRESSO", "a", "INGRESSO MANUALE"}},
    };
    for (const auto &st : statements) {
        QSqlQuery q(eventsDb);
        q.prepare("EXPLAIN QUERY PLAN " + st.first);
        for (const QVariant &v : st.second)
            q.addBindValue(v);
        QStringList plan;
        if (q.exec())
            while (q.next())
                plan << q.value(3).toString();
        out << "  " << st.first << "\n    -> " << plan.join("; ") << "\n";
    }
    eventsDb.close();
    out.flush();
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
    const QStringList args = app.arguments();
    const qint64 bigSize = args.size() > 1 ? args.at(1).toLongLong() : 10000000;
    const int rounds = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 5;

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "bench: no temporary directory\n";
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
    eventsDb = QSqlDatabase::addDatabase("QSQLITE", "event_connection");

    QList<Install> installs = {{100000, dir.filePath("small"), {}}, {bigSize, dir.filePath("large"), {}}};
    for (Install &in : installs) {
        if (!build(in))
            return 1;
    }
    out << "query plans on " << bigSize << " passages:\n";
    showPlans();

    // ratio of a passage's mean to a bare commit's, per size; p95 of a passage, per size
    QList<double> meanRatio[2];
    QList<double> p95Ms[2];
    QList<double> p95Growth;
    int failures = 0;
    QRandomGenerator rng(777);
    {
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                pointAt(installs[k]);
                BareCommit anchor(dir.filePath(QStringLiteral("barecommit%1.db3").arg(k)));
                const Timing t = record(RecordedEvents, installs[k].next, rng, &failures, &anchor);
                const Timing b = anchor.timing();
                meanRatio[k] << (b.mean > 0 ? t.mean / b.mean : 0);
                p95Ms[k] << t.p95;
                out << "round " << r + 1 << ", " << installs[k].size << " passages: " << describe(t)
                    << "; bare commit " << QString::number(b.mean, 'f', 3) << " ms mean\n";
                out.flush();
            }
            p95Growth << (p95Ms[0].last() > 0 ? p95Ms[1].last() / p95Ms[0].last() : 0);
        }
    }
    out << "\n" << RecordedEvents << " passages per size and round, " << rounds << " rounds, median (min-max):\n";
    for (int k = 0; k < 2; ++k)
        out << "  " << installs[k].size << " passages: a passage costs " << bench::figures(meanRatio[k])
            << " bare durable commits (goal <= " << TargetCommits << "), p95 " << bench::figures(p95Ms[k], 3)
            << " ms\n";
    out << "  p95 at " << bigSize << " / p95 at 100000: " << bench::figures(p95Growth)
        << " (goal <= " << TargetP95Growth << ")\n";
    out << failures << " passages not stored\n";
    out.flush();
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    QSqlDatabase::removeDatabase("event_connection");
    return failures == 0 ? 0 : 1;
}
