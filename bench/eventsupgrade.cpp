// The events database of the previous layout (without the indexes of the
// history's member and badge searches) on a long history: the events
// restore through the options window and the first start of the program.
//
// Builds a working directory whose events table holds 1,000,000 passages
// (or the number given; 2,000 members, about 2,000 a day) in the previous
// layout, a backup of it, and a backup of the present layout (the same
// passages with the two indexes). Each round measures, in this order:
//   - cp: each backup copied once and synced (`cp` and `sync`), the anchor
//     of what a restore must copy;
//   - CREATE INDEX: the two indexes built on a copy of the same file by the
//     sqlite3 client, the anchor of what the previous layout must build;
//   - the restore of each backup through the options window ("Database",
//     "Database eventi", the file, the question answered Yes);
//   - the first start: the main window built on the live file of the
//     previous layout and shown, then left running until the indexes are in
//     place beside it.
// While each runs, a timer on the window's thread ticks every 20 ms, as the
// device poll would: the longest gap between two ticks is the longest the
// window's thread was held. The first start's own hold is the time from the
// window's construction to its being shown, when no tick can run. The live
// file is laid down again from a kept copy before each restore and start.
// Each figure prints as median (min-max) over the rounds, in ms, and as a
// ratio to its anchor of the same round (a restore and the first start as a
// whole to the copy and the index build together).
//
//   bench_eventsupgrade [EVENTS] [ROUNDS]     (1000000 and 3 by default)
//   KELO_BENCH_EVENTS=file: the events of the previous layout built once,
//   kept there, copied by the next runs of the same EVENTS (a file of the
//   present layout, as bench_historyquery keeps, has the two indexes
//   dropped in its copy)

#include "benchdatabases.h"
#include "benchfigures.h"
#include "config/optiondialog.h"
#include "shell/mainwindow.h"
#include "store/globaleventsdb.h"
#include "store/searchindexbuild.h"
#include "ui/filedialogs.h"
#include "ui/messagebox.h"
#include "workdirkit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>

using bench::figures;
using bench::timed;

namespace {

int Events = 1000000;
const int Members = 2000;
QTextStream out(stdout);

const char *const SearchIndexes = "CREATE INDEX Eventi_Nome_Cognome_Data_nascita ON Eventi (Nome, Cognome, Data_nascita);"
                                  " CREATE INDEX Eventi_rfid ON Eventi (rfid);";

bool run(const QString &file, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-build"));
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString &sql : statements) {
            QSqlQuery q(db);
            if (ok && !q.exec(sql)) {
                out << "failed: " << sql.left(80) << ": " << q.lastError().text() << "\n";
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-build"));
    return ok;
}

// The passages, in the previous layout, written by SQLite itself.
bool fill(const QString &file)
{
    const int days = qMax(1, Events / 2000);
    const qint64 span = qint64(days) * 86400 - 8 * 3600;
    return run(file, {
        QStringLiteral("DROP INDEX IF EXISTS Eventi_Nome_Cognome_Data_nascita"),
        QStringLiteral("DROP INDEX IF EXISTS Eventi_rfid"),
        QStringLiteral("BEGIN"),
        QStringLiteral("INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo, Data_nascita, Corso,"
                       " Tokens, PrimaryID)"
                       " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1 - 1),"
                       " m(i, member) AS (SELECT i, (i * 2654435761) % %2 FROM n)"
                       " SELECT member, datetime('2020-01-01 07:00:00', '+' || (%3 * i / %1) || ' seconds'),"
                       " 100000 + member, CASE WHEN i % 17 = 0 THEN 'NEGATO' ELSE 'INGRESSO' END,"
                       " 'Nome' || member, 'Cognome' || (member % 700), i, date('1960-01-01', '+' || (member * 7)"
                       " || ' days'), 'Corso' || (member % 4), '-', member FROM m")
            .arg(Events)
            .arg(Members)
            .arg(span),
        QStringLiteral("COMMIT"),
    });
}

bool copyOver(const QString &from, const QString &to)
{
    QFile::remove(to);
    QFile::remove(to + QStringLiteral("-journal"));
    return QFile::copy(from, to);
}

// The longest gap between two ticks of a 20 ms timer on this thread.
class Ticker
{
public:
    Ticker()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longest = qMax(longest, since.nsecsElapsed() / 1e6);
            since.restart();
        });
    }
    void start()
    {
        longest = 0;
        since.start();
        timer.start();
    }
    double stop()
    {
        timer.stop();
        return qMax(longest, since.nsecsElapsed() / 1e6);
    }

private:
    QTimer timer;
    QElapsedTimer since;
    double longest = 0;
};

// Confirms the next choice of the options window with its second option
// ("Database eventi").
void chooseEvents()
{
    QTimer::singleShot(0, [] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w->objectName() != QLatin1String("CloseDialog")) {
            out << "no choice open\n";
            return;
        }
        w->findChild<QRadioButton *>(QStringLiteral("radioButton_2"))->setChecked(true);
        w->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    });
}

struct Figure
{
    QList<double> ms;
    QList<double> ratio;
    void add(double value, double anchor)
    {
        ms << value;
        ratio << value / anchor;
    }
};

void print(const QString &what, const Figure &f, const QString &anchor)
{
    out << what << ": " << figures(f.ms, 0) << " ms, " << figures(f.ratio) << "x " << anchor << "\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        Events = QString::fromLocal8Bit(argv[1]).toInt();
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;
    MessageBox::setHandler([](const MessageBox::Request &r) {
        if (r.icon == MessageBox::Critical)
            out << "message: " << r.text << "\n";
        return r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });

    QTemporaryDir dir;
    QString error;
    if (!bench::makeWorkingDirectory(dir, &error)) {
        out << error << "\n";
        return 1;
    }
    const QString live = dir.filePath(WorkdirKit::EventsFile);
    const QString kept = qEnvironmentVariable("KELO_BENCH_EVENTS");
    QElapsedTimer build;
    build.start();
    eventsDb.close();
    if (!kept.isEmpty() && QFile::exists(kept)) {
        if (!copyOver(kept, live)
            || !run(live, {QStringLiteral("DROP INDEX IF EXISTS Eventi_Nome_Cognome_Data_nascita"),
                           QStringLiteral("DROP INDEX IF EXISTS Eventi_rfid")})) {
            out << "events file " << kept << " not taken\n";
            return 1;
        }
    } else {
        if (!fill(live))
            return 1;
        if (!kept.isEmpty() && !QFile::copy(live, kept))
            out << "events file not kept in " << kept << "\n";
    }
    const QString pristine = dir.filePath(QStringLiteral("pristine.db3"));
    const QString previous = dir.filePath(QStringLiteral("eventsDb_precedente_backup.db3"));
    const QString present = dir.filePath(QStringLiteral("eventsDb_attuale_backup.db3"));
    const QString scratch = dir.filePath(QStringLiteral("scratch.db3"));
    if (!copyOver(live, pristine) || !copyOver(live, previous) || !copyOver(live, present)
        || !run(present, {QStringLiteral("CREATE INDEX Eventi_Nome_Cognome_Data_nascita ON Eventi (Nome, Cognome,"
                                         " Data_nascita)"),
                          QStringLiteral("CREATE INDEX Eventi_rfid ON Eventi (rfid)")})) {
        out << "backups not made\n";
        return 1;
    }
    out << "events: " << Events << " passages, " << QFileInfo(live).size() / 1048576 << " MB in the previous layout, "
        << QFileInfo(present).size() / 1048576 << " MB in the present one, made in " << build.elapsed() << " ms\n";
    out.flush();

    QString chosen;
    FileDialogs::setHandler([&chosen](const FileDialogs::Request &) { return chosen; });
    Ticker ticker;
    Figure cp, cpPresent, index, restorePrevious, restorePresent, restorePreviousHeld, restorePresentHeld, startShown, startHeld,
        startBuilt;
    for (int round = 0; round < rounds; ++round) {
        QString why;
        const auto cpSync = [&](const QString &file) {
            QFile::remove(scratch);
            return timed([&] {
                QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                         QStringLiteral("cp \"$0\" \"$1\" && sync \"$1\""), file,
                                                         scratch});
            });
        };
        const double cpMs = cpSync(previous);
        const double cpPresentMs = cpSync(present);
        copyOver(previous, scratch);
        const double indexMs = bench::clientMs(QStringLiteral("sqlite3"), scratch, QString::fromLatin1(SearchIndexes), &why);
        QFile::remove(scratch);
        if (indexMs < 0) {
            out << "sqlite3 client failed: " << why << "\n";
            return 1;
        }
        cp.add(cpMs, cpMs);
        cpPresent.add(cpPresentMs, cpPresentMs);
        index.add(indexMs, indexMs);

        for (const QString &backup : {previous, present}) {
            eventsDb.close();
            copyOver(pristine, live);
            chosen = backup;
            OptionDialog dialog;
            chooseEvents();
            double held = 0;
            const double ms = timed([&] {
                ticker.start();
                dialog.findChild<QPushButton *>(QStringLiteral("dbrestoreButton"))->click();
                held = ticker.stop();
            });
            (backup == previous ? restorePrevious : restorePresent)
                .add(ms, backup == previous ? cpMs + indexMs : cpPresentMs);
            (backup == previous ? restorePreviousHeld : restorePresentHeld)
                .add(held, backup == previous ? indexMs : cpPresentMs);
        }

        eventsDb.close();
        copyOver(pristine, live);
        MainWindow *window = nullptr;
        double held = 0;
        double shown = 0;
        const double built = timed([&] {
            shown = timed([&] {
                window = new MainWindow;
                window->show();
            });
            SearchIndexBuild *build = window->searchIndexBuild();
            if (!build || !build->isRunning()) {
                out << "no index build at start\n";
                return;
            }
            QEventLoop loop;
            QObject::connect(build, &SearchIndexBuild::finished, &loop, [&](bool ok, const QString &failure) {
                if (!ok)
                    out << "index build failed: " << failure << "\n";
                loop.quit();
            });
            ticker.start();
            loop.exec();
            held = ticker.stop();
        });
        startShown.add(shown, indexMs);
        startHeld.add(held, indexMs);
        startBuilt.add(built, cpMs + indexMs);
        if (!SearchIndexBuild::wanted(live))
            out << "round " << round + 1 << ": indexes in place\n";
        delete window;
        out << "round " << round + 1 << " done\n";
        out.flush();
    }
    print(QStringLiteral("cp + sync of the backup, previous layout"), cp, QStringLiteral("itself"));
    print(QStringLiteral("cp + sync of the backup, present layout"), cpPresent, QStringLiteral("itself"));
    print(QStringLiteral("CREATE INDEX of the two indexes (sqlite3)"), index, QStringLiteral("itself"));
    print(QStringLiteral("restore, previous layout: whole"), restorePrevious, QStringLiteral("cp + CREATE INDEX"));
    print(QStringLiteral("restore, previous layout: window's thread held at most"), restorePreviousHeld,
          QStringLiteral("CREATE INDEX"));
    print(QStringLiteral("restore, present layout: whole"), restorePresent, QStringLiteral("cp"));
    print(QStringLiteral("restore, present layout: window's thread held at most"), restorePresentHeld,
          QStringLiteral("cp"));
    print(QStringLiteral("first start: window shown after"), startShown, QStringLiteral("CREATE INDEX"));
    print(QStringLiteral("first start: window's thread held at most, shown to indexes in place"), startHeld,
          QStringLiteral("CREATE INDEX"));
    print(QStringLiteral("first start: indexes in place after"), startBuilt, QStringLiteral("cp + CREATE INDEX"));
    return 0;
}
