// The passage history on a large events database.
//
// Builds a working directory with an events table of 1,000,000 passages
// (2,000 members over 500 days, upgraded as the program upgrades it), opens
// the history window and times three searches as the operator runs them:
// "Tutti" (every row fetched into the table's model), "Utente selezionato"
// (the current row's member) and "Ultimo giorno" (today's events). Beside
// each it times the sqlite3 command-line client running the same SELECT on
// the same file, with the same values written into the text, and prints
// the ratio. Target: within 3 times the client for each search.
//
// A search that follows "Tutti" also releases the million rows the table
// held; the member search is therefore run a second time, so that the
// figures show the search and that release apart.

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
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>

namespace {

const int StoredEvents = 1000000;
const int MemberCount = 2000;
const int Days = 500;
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
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(client, {file, sql});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        out << "sqlite3 failed: " << process.readAllStandardError() << "\n";
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

double timed(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

void report(const QString &name, double historyMs, int rows, double clientTime)
{
    out << qSetFieldWidth(22) << Qt::left << name << qSetFieldWidth(0)
        << QStringLiteral("history %1 ms (%2 rows)   sqlite3 %3 ms   ratio %4")
               .arg(historyMs, 0, 'f', 1)
               .arg(rows)
               .arg(clientTime, 0, 'f', 1)
               .arg(clientTime > 0 ? historyMs / clientTime : 0.0, 0, 'f', 2)
        << "\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
    report(QStringLiteral("opening (Tutti)"), openMs, dialog->model->rowCount(), clientMs(client, file, base));

    const double allMs = timed([&] { dialog->ui->allButton->click(); });
    report(QStringLiteral("Tutti"), allMs, dialog->model->rowCount(),
           clientMs(client, file, literalSql(dialog->currentQuery.sql, dialog->currentQuery.values)));

    // a member in the middle of the table
    const QModelIndex middle = dialog->model->index(StoredEvents / 2, 0);
    dialog->ui->eventTable->selectionModel()->setCurrentIndex(middle, QItemSelectionModel::NoUpdate);
    const double memberMs = timed([&] { dialog->ui->querySelectedButton->click(); });
    report(QStringLiteral("Utente selezionato"), memberMs, dialog->model->rowCount(),
           clientMs(client, file, literalSql(dialog->currentQuery.sql, dialog->currentQuery.values)));

    // The same search again: the result it replaces is small this time,
    // which shows what releasing the million rows of "Tutti" cost above.
    const double againMs = timed([&] { dialog->ui->querySelectedButton->click(); });
    report(QStringLiteral("  same, again"), againMs, dialog->model->rowCount(),
           clientMs(client, file, literalSql(dialog->currentQuery.sql, dialog->currentQuery.values)));

    const double dayMs = timed([&] { dialog->ui->todayButton->click(); });
    report(QStringLiteral("Ultimo giorno"), dayMs, dialog->model->rowCount(),
           clientMs(client, file, literalSql(dialog->currentQuery.sql, dialog->currentQuery.values)));

    delete dialog;
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QSqlDatabase::removeDatabase(QStringLiteral("event_connection"));
    return 0;
}
