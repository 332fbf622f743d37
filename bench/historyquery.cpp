// The passage history on a large events database.
//
// Builds a working directory with an events table of 1,000,000 passages
// (or the number given; about 2,000 a day over as many days as that needs,
// 2,000 members, upgraded as the program upgrades it), opens the history
// window and, in each round, runs "Tutti" (every row fetched into the
// table's model), "Utente selezionato" (a member in the middle of the
// table: the small search that lets the rows of "Tutti" go) and "Ultimo
// giorno" (today's events). Beside each search, in the same round, the sqlite3
// command-line client runs the same SELECT on the same file, with the same
// values written into the text: each search prints its ratio to the client
// as the median over the rounds, then min-max. The resident memory is read
// after "Tutti" and after the small search that follows it, when the rows
// of "Tutti" must have been let go.
//
//   bench_historyquery [EVENTS] [ROUNDS]

#include "benchfigures.h"
#include "base/appclock.h"
#include "passages/customsqlmodel.h"
#include "store/dbupdate.h"
#include "ui/messagebox.h"
#include "passages/queryhistorydialog.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "ui_queryhistorydialog.h"
#include "workdirkit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>

using bench::figures;
using bench::timed;

namespace {

int StoredEvents = 1000000;
const int MemberCount = 2000;
int Days = 500;
const QDate LastDay(2026, 3, 14);

QTextStream out(stdout);

bool fill()
{
    if (!eventsDb.open())
        return false;
    QSqlQuery insert(eventsDb);
    eventsDb.transaction();
    insert.prepare(QStringLiteral("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo,"
                                  " Data_nascita, Corso, Tokens, PrimaryID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDateTime first(LastDay.addDays(-(Days - 1)), QTime(7, 0));
    const qint64 span = qint64(Days) * 86400 - 7 * 3600 - 3600;
    const QStringList courses{"Yoga", "Sala pesi", "Pilates", "Nuoto"};
    for (int i = 0; i < StoredEvents; ++i) {
        const int member = int((quint64(i) * 2654435761u) % MemberCount);
        const QDateTime when = first.addSecs(span * i / StoredEvents);
        insert.addBindValue(member);
        insert.addBindValue(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        insert.addBindValue(100000 + member);
        insert.addBindValue(i % 17 == 0 ? QStringLiteral("NEGATO") : QStringLiteral("INGRESSO"));
        insert.addBindValue(QStringLiteral("Nome%1").arg(member));
        insert.addBindValue(QStringLiteral("Cognome%1").arg(member % 700));
        insert.addBindValue(i);
        insert.addBindValue(QDate(1960, 1, 1).addDays(member * 7).toString(Qt::ISODate));
        insert.addBindValue(courses.at(member % courses.size()));
        insert.addBindValue(QStringLiteral("-"));
        insert.addBindValue(member);
        if (!insert.exec()) {
            out << "insert failed: " << insert.lastError().text() << "\n";
            return false;
        }
    }
    eventsDb.commit();
    insert.finish();
    QSqlQuery(eventsDb).exec(QStringLiteral("ANALYZE"));
    eventsDb.close();
    return true;
}

// The SELECT as the client gets it: the bound values written in as SQL
// literals (numbers bare, texts quoted).
QString literalSql(QString sql, const QVariantList &values)
{
    for (const QVariant &value : values) {
        const int at = sql.indexOf(QLatin1Char('?'));
        QString literal;
        if (value.isNull())
            literal = QStringLiteral("NULL");
        else if (value.type() == QVariant::String)
            literal = QLatin1Char('\'') + value.toString().replace(QLatin1Char('\''), QLatin1String("''"))
                      + QLatin1Char('\'');
        else
            literal = value.toString();
        sql.replace(at, 1, literal);
    }
    return sql;
}

double clientMs(const QString &client, const QString &file, const QString &sql)
{
    QString error;
    const double ms = bench::clientMs(client, file, sql, &error);
    if (ms < 0)
        out << "sqlite3 failed: " << error << "\n";
    return ms;
}

// Resident and peak resident memory of this process, in MB.
double memoryMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

struct Series
{
    QList<double> ms, client, ratio;
    int rows = 0;
    void add(double history, double anchor, int count)
    {
        ms << history;
        client << anchor;
        ratio << (anchor > 0 ? history / anchor : 0.0);
        rows = count;
    }
    void print(const QString &name) const
    {
        out << qSetFieldWidth(20) << Qt::left << name << qSetFieldWidth(0)
            << QStringLiteral("%1 rows: history %2 ms, sqlite3 %3 ms, ratio %4\n")
                   .arg(rows)
                   .arg(figures(ms, 1), figures(client, 1), figures(ratio));
        out.flush();
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        StoredEvents = QString::fromLocal8Bit(argv[1]).toInt();
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 8;
    Days = qMax(1, StoredEvents / 2000);
    MessageBox::setHandler([](const MessageBox::Request &r) {
        out << "message: " << r.text << "\n";
        return QMessageBox::Ok;
    });

    const QString client = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (client.isEmpty()) {
        out << "sqlite3 command-line client not found\n";
        return 1;
    }
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    WorkdirKit kit(dir.path());
    if (!kit.create()) {
        out << kit.errorText() << "\n";
        return 1;
    }
    peopleDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    peopleDb.setDatabaseName(dir.filePath(WorkdirKit::PeopleFile));
    eventsDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("event_connection"));
    eventsDb.setDatabaseName(dir.filePath(WorkdirKit::EventsFile));
    DbUpdate::upgradeEventsSchema();
    DbUpdate::upgradePeopleSchema();

    QElapsedTimer build;
    build.start();
    if (!fill())
        return 1;
    out << "events database: " << StoredEvents << " rows built in " << build.elapsed() << " ms\n";
    AppClock::setSource([] { return QDateTime(LastDay, QTime(21, 0)); });

    const QString file = dir.filePath(WorkdirKit::EventsFile);
    const QString base = QString::fromLatin1(HistoryQueries::BaseQuery);

    // warm the file cache the same way for both sides
    clientMs(client, file, base);

    QueryHistoryDialog *dialog = nullptr;
    const double openMs = timed([&] { dialog = new QueryHistoryDialog(nullptr); });
    out << "opening (Tutti): " << openMs << " ms, " << dialog->model->rowCount() << " rows\n";

    Series all, member, day;
    QList<double> afterAll, afterSmall;
    for (int round = 0; round < rounds; ++round) {
        const double allMs = timed([&] { dialog->ui->allButton->click(); });
        all.add(allMs, clientMs(client, file, literalSql(dialog->currentQuery.sql, dialog->currentQuery.values)),
                dialog->model->rowCount());
        afterAll << memoryMb("VmRSS:");
        // the next small search: a member in the middle of the table; it
        // also lets the rows of "Tutti" go
        dialog->ui->eventTable->selectionModel()->setCurrentIndex(
            dialog->model->index(dialog->model->rowCount() / 2, 0), QItemSelectionModel::NoUpdate);
        const double memberMs = timed([&] { dialog->ui->querySelectedButton->click(); });
        member.add(memberMs,
                   clientMs(client, file, literalSql(dialog->currentQuery.sql, dialog->currentQuery.values)),
                   dialog->model->rowCount());
        afterSmall << memoryMb("VmRSS:");
        const double dayMs = timed([&] { dialog->ui->todayButton->click(); });
        day.add(dayMs, clientMs(client, file, literalSql(dialog->currentQuery.sql, dialog->currentQuery.values)),
                dialog->model->rowCount());
    }
    out << "ratios: median (min-max) over " << rounds << " interleaved rounds\n";
    all.print(QStringLiteral("Tutti"));
    member.print(QStringLiteral("Utente selez."));
    day.print(QStringLiteral("Ultimo giorno"));
    out << "resident MB after Tutti " << figures(afterAll, 0) << ", after the next small search "
        << figures(afterSmall, 0) << ", peak " << memoryMb("VmHWM:") << "\n";

    // "Ultimo giorno" as the first search of a window just opened (which
    // showed "Tutti"), once: the names of the day not measured before
    Series firstDay;
    {
        QueryHistoryDialog fresh(nullptr);
        fresh.ui->eventTable->selectionModel()->setCurrentIndex(fresh.model->index(0, 0),
                                                                QItemSelectionModel::NoUpdate);
        fresh.ui->querySelectedButton->click();
        const double ms = timed([&] { fresh.ui->todayButton->click(); });
        firstDay.add(ms, clientMs(client, file, literalSql(fresh.currentQuery.sql, fresh.currentQuery.values)),
                     fresh.model->rowCount());
    }
    firstDay.print(QStringLiteral("  first in a window"));

    delete dialog;
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QSqlDatabase::removeDatabase(QStringLiteral("event_connection"));
    return 0;
}
