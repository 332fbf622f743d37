// The passage history on a large events database.
//
// Builds a working directory with an events table of 1,000,000 passages
// (or the number given; about 2,000 a day over as many days as that needs,
// 2,000 members, upgraded as the program upgrades it) and three member
// registers of 500, 5,000 and 50,000 members, upgraded as the program
// upgrades an existing file, in which the members of the two newest
// passages come last in number order (the names of every other member
// match no passage). It opens the history window and, in each round, runs
// "Tutti" (every row, read in the background and shown as it arrives; its
// anchor reads first), "Ultimo giorno" (today's events) right after it,
// which lets the rows of "Tutti" go, "Utente selezionato" (a member of the
// day), "Ultimo giorno" again after that small search, then, on each
// register in turn, "Ultimo giorno" and changes of the current row between
// the two newest passages (each change looks up the photo of the row's
// member by name). Beside each search, in the same round, the anchor runs
// the same SELECT with the same bound values through SQLite's C API in
// this process (open, prepare, step every row reading every column,
// finalize, close), with the freeing of the rows the window let go paused
// as it is for the window's own searches (at most the page being freed
// runs beside it): each search prints its ratio to the anchor as the
// median over the rounds, then min-max. "Ultimo giorno" after "Tutti"
// prints its ratio to "Ultimo giorno" after "Utente selezionato", and a
// change of row its ratio to the same change with 500 members, each pair
// in the same round. At the end of each round "Tutti" runs again, then its
// anchor, and "Ultimo giorno" follows them with the pair the other way
// round: the C API's read first, then the window's search, both on the
// caches the anchor's read of every row left. While "Tutti"
// loads a timer on the window's thread ticks every 20 ms, as the device
// poll would: the longest gap between two ticks is the longest the event
// loop was held. The resident memory is read after "Tutti" and after the
// small search that follows it, once the rows of "Tutti" have been let go.
//
//   bench_historyquery [EVENTS] [ROUNDS]
//   KELO_BENCH_EVENTS=file: the events built once, kept there, copied by
//   the next runs of the same EVENTS

#include "benchdatabases.h"
#include "benchfigures.h"
#include "base/appclock.h"
#include "passages/customsqlmodel.h"
#include "store/dbupdate.h"
#include "ui/messagebox.h"
#include "ui/rfiddialog.h"
#include "base/backupcopier.h"
#include "passages/queryhistorydialog.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "store/rowrelease.h"
#include "ui_queryhistorydialog.h"
#include "workdirkit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextStream>
#include <QLineEdit>
#include <QHeaderView>

#include <QEventLoop>
#include <QTimer>

#include <sqlite3.h>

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

// Milliseconds SQLite's C API takes for the search: open the file, prepare
// the SELECT, bind its values, step every row reading every column as a
// program reading the rows would (numbers as numbers, texts as UTF-8),
// finalize and close; -1 when it fails. *rows gets the row count. The
// freeing of rows let go is paused meanwhile, as for a search of the
// window.
double anchorMs(const QString &file, const NamedQuery &search, int *rows = nullptr)
{
    // the rows a search let go wait, as they wait for the window's searches
    RowRelease::hold();
    const auto resume = qScopeGuard([] { RowRelease::resume(); });
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out << "anchor: open failed\n";
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *statement = nullptr;
    const QByteArray sql = search.sql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), sql.size(), &statement, nullptr) != SQLITE_OK) {
        out << "anchor: " << sqlite3_errmsg(db) << "\n";
        sqlite3_close(db);
        return -1;
    }
    int index = 1;
    QList<QByteArray> texts;
    for (const QVariant &value : search.values) {
        if (value.isNull()) {
            sqlite3_bind_null(statement, index);
        } else if (value.type() == QVariant::String) {
            texts << value.toString().toUtf8();
            sqlite3_bind_text(statement, index, texts.last().constData(), texts.last().size(), SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(statement, index, value.toLongLong());
        }
        ++index;
    }
    const int columns = sqlite3_column_count(statement);
    quint64 sum = 0;
    int count = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                sum += quint64(sqlite3_column_int64(statement, column));
                break;
            case SQLITE_FLOAT:
                sum += quint64(sqlite3_column_double(statement, column));
                break;
            case SQLITE_NULL:
                break;
            default:
                if (const unsigned char *text = sqlite3_column_text(statement, column))
                    sum += text[0] + quint64(sqlite3_column_bytes(statement, column));
                break;
            }
        }
        ++count;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (rows)
        *rows = count;
    // the values read must not be optimised away
    if (sum == 42)
        out << "";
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
    int anchorRows = 0;
    void add(double history, double anchor, int count, int anchorCount)
    {
        ms << history;
        client << anchor;
        ratio << (anchor > 0 ? history / anchor : 0.0);
        rows = count;
        anchorRows = anchorCount;
    }
    void print(const QString &name) const
    {
        out << qSetFieldWidth(24) << Qt::left << name << qSetFieldWidth(0)
            << QStringLiteral("%1 rows: history %2 ms, C API %3 ms, ratio %4\n")
                   .arg(rows)
                   .arg(figures(ms, 1), figures(client, 1), figures(ratio));
        if (rows != anchorRows)
            out << "warning: the anchor read " << anchorRows << " rows\n";
        out.flush();
    }
};

// Waits, in the event loop, until the window shows its whole result; the
// longest gap between two ticks of a 20 ms timer on this thread meanwhile
// goes to *heldMs.
void waitShown(QueryHistoryDialog *dialog, double *heldMs)
{
    double held = 0;
    if (dialog->isLoading()) {
        QEventLoop loop;
        QObject::connect(dialog, &QueryHistoryDialog::resultShown, &loop, &QEventLoop::quit);
        QTimer poll;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            held = qMax(held, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        poll.start(20);
        loop.exec();
        held = qMax(held, sinceTick.nsecsElapsed() / 1e6);
    }
    if (heldMs)
        *heldMs = held;
}

// Runs `start` from the event loop and waits until the work it starts has
// ended (`start` is given the function to call then); a 20 ms timer on
// this thread ticks meanwhile, as the device poll would. Returns the
// milliseconds from the start to the end; the longest gap between two
// ticks (the start itself included) goes to *heldMs. The events left by
// the work before are handled before the start.
double heldWhile(const std::function<void(const std::function<void()> &)> &start, double *heldMs)
{
    // What the window still had to do for the work before (the repaint of
    // the last result, a relayout) is done first: an operator's window has
    // done it long before the next click, and it is no cost of this work.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QEventLoop loop;
    double held = 0;
    QElapsedTimer sinceTick, total;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        held = qMax(held, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    QTimer::singleShot(0, &loop, [&] {
        poll.start(20);
        sinceTick.start();
        total.start();
        start([&loop] { loop.quit(); });
    });
    loop.exec();
    held = qMax(held, sinceTick.nsecsElapsed() / 1e6);
    if (heldMs)
        *heldMs = held;
    return total.nsecsElapsed() / 1e6;
}

// A search clicked from the event loop, until the window shows its whole
// result (see heldWhile).
double searchHeld(QueryHistoryDialog *dialog, const std::function<void()> &click, double *heldMs)
{
    QMetaObject::Connection done;
    const double ms = heldWhile(
        [&](const std::function<void()> &ended) {
            done = QObject::connect(dialog, &QueryHistoryDialog::resultShown, ended);
            click();
        },
        heldMs);
    QObject::disconnect(done);
    return ms;
}

// A member register of `members` members in a copy of the program's people
// file, upgraded as the program upgrades an existing file: the members
// named in `last` (the first of them last) take the highest numbers, every
// other member has names no passage has. Empty when it fails.
using Names = QPair<QString, QString>;
QString buildRegister(const QDir &dir, int members, const QList<Names> &last)
{
    const QString file = dir.filePath(QStringLiteral("register%1.db3").arg(members));
    const QString program = peopleDb.databaseName();
    peopleDb.close();
    QFile::remove(file);
    if (!QFile::copy(dir.filePath(WorkdirKit::PeopleFile), file))
        return QString();
    peopleDb.setDatabaseName(file);
    bool ok = peopleDb.open();
    if (ok) {
        QSqlQuery insert(peopleDb);
        peopleDb.transaction();
        ok = insert.prepare(QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id,"
                                           " Attivo, messaggio) VALUES (?, ?, '2024-09-01', ?, ?, 1, 0)"));
        for (int id = 1; ok && id <= members; ++id) {
            const int fromEnd = members - id;
            const bool named = fromEnd < last.size();
            insert.addBindValue(named ? last.at(fromEnd).first : QStringLiteral("Socio%1").arg(id));
            insert.addBindValue(named ? last.at(fromEnd).second : QStringLiteral("Iscritto%1").arg(id % 700));
            insert.addBindValue(500000 + id);
            insert.addBindValue(id);
            ok = insert.exec();
            if (!ok)
                out << "member not added: " << insert.lastError().text() << "\n";
        }
        insert.finish();
        ok = peopleDb.commit() && ok;
        peopleDb.close();
    }
    // the program's start on an existing register
    ok = ok && DbUpdate::upgradePeopleSchema();
    peopleDb.setDatabaseName(program);
    return ok ? file : QString();
}

// The program's register switched to `file`, open as the program keeps it
// from one search to the next (the history window leaves it open after its
// first lookup): a search measures no opening of the register, which the
// anchor does not have either.
void usePeople(const QString &file)
{
    peopleDb.close();
    peopleDb.setDatabaseName(file);
    if (!peopleDb.open())
        out << "register " << file << " not opened\n";
}

// Every search of the window, each from the event loop as a click: the
// milliseconds to the result shown and the longest hold of the window's
// thread meanwhile, beside the same SELECT (its ORDER BY included) stepped
// through SQLite's C API, interleaved over the rounds.
void everySearch(QueryHistoryDialog *dialog, const QString &file, int rounds)
{
    using Ui = QueryHistoryDialog;
    // a passage of the day let through, current: the member, outcome,
    // course and badge searches start from it
    const auto pickRow = [dialog] {
        searchHeld(dialog, [dialog] { dialog->ui->todayButton->click(); }, nullptr);
        const int rows = dialog->model->rowCount();
        int row = rows / 2;
        while (row < rows - 1 && dialog->model->value(row, Ui::OutcomeColumn).toString() != "INGRESSO")
            ++row;
        dialog->ui->eventTable->selectionModel()->setCurrentIndex(dialog->model->index(row, 0),
                                                                  QItemSelectionModel::NoUpdate);
    };
    struct Search
    {
        QString name;
        std::function<void()> prepare, click;
        int sortColumn = -1;
        Series series;
        QList<double> held;
    };
    QString badge;
    QList<Search> searches;
    const auto add = [&searches](const QString &name, const std::function<void()> &prepare,
                                 const std::function<void()> &click, int sortColumn = -1) {
        Search search;
        search.name = name;
        search.prepare = prepare;
        search.click = click;
        search.sortColumn = sortColumn;
        searches << search;
    };
    add(QStringLiteral("Tutti"), {}, [dialog] { dialog->ui->allButton->click(); });
    add(QStringLiteral("Ultimo giorno"), {}, [dialog] { dialog->ui->todayButton->click(); });
    add(QStringLiteral("Ultimo mese"), {}, [dialog] { dialog->ui->monthButton->click(); });
    add(QStringLiteral("Utente selezionato"), pickRow,
                       [dialog] { dialog->ui->querySelectedButton->click(); });
    add(QStringLiteral("Evento selezionato"), pickRow,
                       [dialog] { dialog->ui->querySelectedEventButton->click(); });
    add(QStringLiteral("Corso/Attivita"), pickRow, [dialog] { dialog->ui->corsoButton->click(); });
    add(QStringLiteral("Ricerca avanzata"),
                       [dialog] {
                           dialog->ui->dateEditFrom->setDate(LastDay.addDays(-13));
                           dialog->ui->dateEditTo->setDate(LastDay);
                           dialog->ui->surnameEdit->setText(QStringLiteral("Cognome1"));
                           dialog->ui->corsoEdit->clear();
                       },
                       [dialog] { dialog->ui->queryAdvanced->click(); });
    add(QStringLiteral("Badge"),
                       [dialog, pickRow, &badge] {
                           pickRow();
                           const int row = dialog->ui->eventTable->selectionModel()->currentIndex().row();
                           badge = dialog->model->value(row, Ui::RfidColumn).toString();
                       },
                       [dialog, &badge] {
                           QTimer::singleShot(0, [&badge] {
                               auto *entry = qobject_cast<RfidDialog *>(QApplication::activeModalWidget());
                               if (!entry)
                                   return;
                               entry->findChild<QLineEdit *>(QStringLiteral("rfidEdit"))->setText(badge);
                               entry->accept();
                           });
                           dialog->ui->searchkeyButton->click();
                       });
    add(QStringLiteral("Corso, by Cognome"), pickRow,
                       [dialog] {
                           dialog->ui->corsoButton->click();
                       },
        Ui::SurnameColumn);
    for (int round = 0; round < rounds; ++round) {
        for (Search &search : searches) {
            if (search.prepare)
                search.prepare();
            double held = 0;
            double ms = 0;
            if (search.sortColumn >= 0) {
                // the search, then the header's click that orders it
                searchHeld(dialog, search.click, nullptr);
                const int column = search.sortColumn;
                ms = searchHeld(dialog, [dialog, column] {
                    emit dialog->ui->eventTable->horizontalHeader()->sectionClicked(column);
                }, &held);
            } else {
                ms = searchHeld(dialog, search.click, &held);
            }
            NamedQuery anchor = dialog->currentQuery;
            anchor.sql += HistoryQueries::orderBy(search.sortColumn);
            int rows = 0;
            const double anchorTime = anchorMs(file, anchor, &rows);
            search.series.add(ms, anchorTime, dialog->model->rowCount(), rows);
            search.held << held;
        }
    }
    out << "every search: to the result shown, ratio to the C API, and the longest hold of the window's thread;"
           " median (min-max) over " << rounds << " rounds\n";
    for (const Search &search : searches) {
        search.series.print(search.name);
        out << "  window's thread held at most " << figures(search.held, 0) << " ms\n";
    }
    out.flush();
}

// The idle cycle's weekday backup of the events file (with the two small
// ones): the longest hold of the window's thread, and the whole copy's
// time, each round on a file changed since the last copy, then once more
// on the same file unchanged.
void backupFigures(const QTemporaryDir &dir, const QString &file, int rounds)
{
    const QString backup = dir.filePath(QStringLiteral("eventsDb_bench_backup.db3"));
    QList<double> held, took, unchangedHeld;
    for (int round = 0; round < rounds; ++round) {
        // a passage stored since the last copy
        {
            sqlite3 *db = nullptr;
            sqlite3_open(file.toUtf8().constData(), &db);
            sqlite3_exec(db, "UPDATE Eventi SET Tokens = Tokens WHERE rowid = 1", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        // as the idle cycle starts it: the copy on a thread of its own
        BackupCopier copier;
        const BackupCopier::Files files{{file, backup}};
        const auto copy = [&](const std::function<void()> &done) {
            QObject::disconnect(&copier, &BackupCopier::finished, nullptr, nullptr);
            QObject::connect(&copier, &BackupCopier::finished, done);
            if (!copier.start(files))
                done();
        };
        double ms = 0;
        took << heldWhile(copy, &ms);
        held << ms;
        heldWhile(copy, &ms);
        unchangedHeld << ms;
    }
    out << "backup of the events file (" << QFileInfo(file).size() / (1024 * 1024) << " MB): window's thread held at most "
        << figures(held, 0) << " ms, copy made in " << figures(took, 0) << " ms; the same file unchanged: held "
        << figures(unchangedHeld, 0) << " ms\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        StoredEvents = QString::fromLocal8Bit(argv[1]).toInt();
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 8;
    // "searches": only every search of the window and the backup
    const bool searchesOnly = argc > 3 && (QByteArray(argv[3]) == "searches" || QByteArray(argv[3]) == "day");
    Days = qMax(1, StoredEvents / 2000);
    MessageBox::setHandler([](const MessageBox::Request &r) {
        out << "message: " << r.text << "\n";
        return QMessageBox::Ok;
    });

    QTemporaryDir dir;
    QString error;
    if (!bench::makeWorkingDirectory(dir, &error)) {
        out << error << "\n";
        return 1;
    }

    QElapsedTimer build;
    build.start();
    // KELO_BENCH_EVENTS names a file of events built before for the same
    // count (copied instead of built again), or where to keep the one built
    const QString kept = qEnvironmentVariable("KELO_BENCH_EVENTS");
    if (!kept.isEmpty() && QFile::exists(kept)) {
        QFile::remove(eventsDb.databaseName());
        if (!QFile::copy(kept, eventsDb.databaseName())) {
            out << "events file " << kept << " not copied\n";
            return 1;
        }
    } else {
        if (!fill())
            return 1;
        if (!kept.isEmpty() && !QFile::copy(eventsDb.databaseName(), kept))
            out << "events file not kept in " << kept << "\n";
    }
    out << "events database: " << StoredEvents << " rows built in " << build.elapsed() << " ms\n";
    AppClock::setSource([] { return QDateTime(LastDay, QTime(21, 0)); });

    const QString file = dir.filePath(WorkdirKit::EventsFile);

    // warm the file cache the same way for both sides
    anchorMs(file, HistoryQueries::all());

    QueryHistoryDialog *dialog = nullptr;
    double openHeld = 0;
    const double openMs = timed([&] {
        dialog = new QueryHistoryDialog(nullptr);
        waitShown(dialog, &openHeld);
    });
    out << "opening (Tutti): " << openMs << " ms, " << dialog->model->rowCount() << " rows, event loop held at most "
        << openHeld << " ms\n";
    // shown as the operator sees it: fitting measures the rows in view
    dialog->show();

    // The names of the two newest passages (of different members), whose
    // members come last in each register.
    searchHeld(dialog, [&] { dialog->ui->todayButton->click(); }, nullptr);
    QList<Names> newest;
    for (int row = dialog->model->rowCount() - 1; row >= 0 && newest.size() < 2; --row) {
        const Names names(dialog->model->value(row, QueryHistoryDialog::NameColumn).toString(),
                          dialog->model->value(row, QueryHistoryDialog::SurnameColumn).toString());
        if (!newest.contains(names))
            newest << names;
    }
    const QList<int> registerSizes{500, 5000, 50000};
    QList<QString> registers;
    for (int members : registerSizes) {
        registers << buildRegister(QDir(dir.path()), members, newest);
        if (registers.last().isEmpty()) {
            out << "register of " << members << " members not built\n";
            return 1;
        }
    }
    usePeople(registers.at(1));
    const int RowChanges = 50;

    Series all, member, dayAfterAll, dayAfterSmall, dayAfterAllAnchorFirst;
    QList<double> allHeld, afterAll, afterSmall, leavingAll;
    QList<Series> day;
    QList<QList<double>> change, changeRatio;
    for (int i = 0; i < registerSizes.size(); ++i) {
        day << Series();
        change << QList<double>();
        changeRatio << QList<double>();
    }
    const auto anchored = [&](Series &series, double ms, QueryHistoryDialog *window) {
        int rows = 0;
        const double anchor = anchorMs(file, window->currentQuery, &rows);
        series.add(ms, anchor, window->model->rowCount(), rows);
    };
    for (int round = 0; round < (searchesOnly ? 0 : rounds); ++round) {
        // the anchor of "Tutti" reads first: "Ultimo giorno" follows
        // "Tutti" with nothing between them, as an operator's click does
        int allAnchorRows = 0;
        const double allAnchor = anchorMs(file, HistoryQueries::all(), &allAnchorRows);
        usePeople(registers.at(1));
        double held = 0;
        const double allMs = timed([&] {
            dialog->ui->allButton->click();
            waitShown(dialog, &held);
        });
        allHeld << held;
        all.add(allMs, allAnchor, dialog->model->rowCount(), allAnchorRows);
        afterAll << memoryMb("VmRSS:");
        // the next small search lets the rows of "Tutti" go
        const double afterAllMs = searchHeld(dialog, [&] { dialog->ui->todayButton->click(); }, nullptr);
        anchored(dayAfterAll, afterAllMs, dialog);
        // rows let go in the background are gone before the memory is read
        RowRelease::waitForAll();
        afterSmall << memoryMb("VmRSS:");
        // a member of the day, then the same day again, after that small
        // search
        dialog->ui->eventTable->selectionModel()->setCurrentIndex(
            dialog->model->index(dialog->model->rowCount() / 2, 0), QItemSelectionModel::NoUpdate);
        const double memberMs = searchHeld(dialog, [&] { dialog->ui->querySelectedButton->click(); }, nullptr);
        anchored(member, memberMs, dialog);
        const double afterSmallMs = searchHeld(dialog, [&] { dialog->ui->todayButton->click(); }, nullptr);
        anchored(dayAfterSmall, afterSmallMs, dialog);
        leavingAll << afterAllMs / afterSmallMs;
        // each register in turn, starting with a different one each round
        QList<double> changeMs;
        for (int i = 0; i < registerSizes.size(); ++i)
            changeMs << 0;
        for (int k = 0; k < registerSizes.size(); ++k) {
            const int i = (round + k) % registerSizes.size();
            usePeople(registers.at(i));
            const double dayMs = searchHeld(dialog, [&] { dialog->ui->todayButton->click(); }, nullptr);
            anchored(day[i], dayMs, dialog);
            const int last = dialog->model->rowCount() - 1;
            changeMs[i] = timed([&] {
                for (int c = 0; c < RowChanges; ++c)
                    dialog->ui->eventTable->selectionModel()->setCurrentIndex(
                        dialog->model->index(last - 1 + c % 2, 0), QItemSelectionModel::NoUpdate);
            }) / RowChanges;
        }
        for (int i = 0; i < registerSizes.size(); ++i) {
            change[i] << changeMs.at(i) * 1000;
            changeRatio[i] << changeMs.at(i) / changeMs.at(0);
        }
        // "Tutti" and its anchor again, then the pair the other way round:
        // the C API's read of the day first, on the caches the anchor's
        // read of every row left, then the window's search. Above, the
        // anchor always reads second, on caches the window's search has
        // just filled.
        usePeople(registers.at(1));
        dialog->ui->allButton->click();
        waitShown(dialog, nullptr);
        anchorMs(file, dialog->currentQuery);
        int firstRows = 0;
        const double anchorFirst = anchorMs(file, HistoryQueries::since(AppClock::today()), &firstRows);
        const double afterAnchorMs = searchHeld(dialog, [&] { dialog->ui->todayButton->click(); }, nullptr);
        dayAfterAllAnchorFirst.add(afterAnchorMs, anchorFirst, dialog->model->rowCount(), firstRows);
        RowRelease::waitForAll();
    }
    if (!searchesOnly) {
    out << "ratios to the C API anchor: median (min-max) over " << rounds << " interleaved rounds\n";
    all.print(QStringLiteral("Tutti"));
    out << "  event loop held at most " << figures(allHeld, 0) << " ms while Tutti loads\n";
    dayAfterAll.print(QStringLiteral("Ultimo g. after Tutti"));
    dayAfterAllAnchorFirst.print(QStringLiteral("  after Tutti's anchor"));
    member.print(QStringLiteral("Utente selez."));
    dayAfterSmall.print(QStringLiteral("Ultimo g. after Utente"));
    out << "  Ultimo giorno after Tutti / after Utente selez.: " << figures(leavingAll) << "\n";
    for (int i = 0; i < registerSizes.size(); ++i)
        day[i].print(QStringLiteral("Ultimo g. %1 memb.").arg(registerSizes.at(i)));
    for (int i = 0; i < registerSizes.size(); ++i)
        out << "row change, " << registerSizes.at(i) << " members: " << figures(change[i], 0)
            << " us, ratio to 500 members " << figures(changeRatio[i]) << "\n";
    out << "resident MB after Tutti " << figures(afterAll, 0) << ", after the next small search "
        << figures(afterSmall, 0) << ", peak " << memoryMb("VmHWM:") << "\n";

    // "Ultimo giorno" as the first search of a window just opened (which
    // showed "Tutti", then a member's passages), a new window each round
    Series firstDay;
    for (int round = 0; round < rounds; ++round) {
        QueryHistoryDialog fresh(nullptr);
        waitShown(&fresh, nullptr);
        fresh.show();
        fresh.ui->eventTable->selectionModel()->setCurrentIndex(fresh.model->index(0, 0),
                                                                QItemSelectionModel::NoUpdate);
        searchHeld(&fresh, [&] { fresh.ui->querySelectedButton->click(); }, nullptr);
        const double ms = searchHeld(&fresh, [&] { fresh.ui->todayButton->click(); }, nullptr);
        anchored(firstDay, ms, &fresh);
    }
    firstDay.print(QStringLiteral("  first in a window"));

    // A window showing "Tutti" closed: the window's thread is held for as
    // long as the close takes
    QList<double> closing;
    for (int round = 0; round < qMin(rounds, 3); ++round) {
        auto *window = new QueryHistoryDialog(nullptr);
        waitShown(window, nullptr);
        window->show();
        QCoreApplication::processEvents();
        closing << timed([&] { delete window; });
        RowRelease::waitForAll();
    }
    out << "closing a window that shows Tutti: " << figures(closing, 1) << " ms\n";
    }

    if (argc > 3 && QByteArray(argv[3]) == "day") {
        // "Ultimo giorno" again and again, for a profile of its path
        Series repeated;
        for (int round = 0; round < rounds; ++round) {
            if (argc > 4)
                searchHeld(dialog, [&] { dialog->ui->allButton->click(); }, nullptr);
            const double ms = searchHeld(dialog, [&] { dialog->ui->todayButton->click(); }, nullptr);
            int rows = 0;
            const double anchor = anchorMs(file, dialog->currentQuery, &rows);
            repeated.add(ms, anchor, dialog->model->rowCount(), rows);
        }
        repeated.print(QStringLiteral("Ultimo g. repeated"));
    } else {
        everySearch(dialog, file, rounds);
        backupFigures(dir, file, rounds);
    }

    delete dialog;
    peopleDb = QSqlDatabase();
    eventsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QSqlDatabase::removeDatabase(QStringLiteral("event_connection"));
    return 0;
}
