// Saving one member, and the member check at start, on large registers.
//
// For registers of 500, 5,000 and 50,000 members (one in ten active, the
// others past) the member window is opened on a member in the middle of the
// list, the address is changed and "Salva utente" is clicked. Beside each
// save, in the same round, one bare durable commit is timed: the anchor, a
// connection opened on an SQLite file of its own in the same folder, one
// row inserted and committed, the connection closed. A register's save
// should cost a few anchors whatever its size.
//
// In the same window a new member is then added the operator's way: "Nuovo
// utente", name, surname and a badge of its own, "Salva utente"; beside it
// the same anchor.
//
// On the largest register the member check at start reads the members the
// way the main window does at start; its anchor is the sqlite3 client
// running the same two SELECTs on the same file.
//
// Every figure is a ratio to its anchor over interleaved rounds: median,
// then min-max.
//
//   bench_membersave [ROUNDS]

#include "benchfigures.h"
#include "base/appclock.h"
#include "members/camerabackend.h"
#include "members/peopledlg.h"
#include "members/syntheticcamerabackend.h"
#include "ui/messagebox.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "workdirkit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>

using bench::figures;
using bench::timed;
using bench::clientMs;

namespace {

QTextStream out(stdout);
const QDate Today(2026, 3, 14);

bool fill(int members)
{
    peopleDb.open();
    QSqlQuery person(peopleDb);
    QSqlQuery subscription(peopleDb);
    peopleDb.transaction();
    person.prepare(QStringLiteral(
        "INSERT INTO Persone (Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza, Telefono, Codice_rfid,"
        " percorso_foto, id, Orario, Orario2, Orario3, Orario4, Attivo, Data_nascita, messaggio, SuperUtente,"
        " Duplicato, Email, Sincronizzato, Corso, PrimaryID, Data_scadenza2, Data_scadenza3)"
        " VALUES (?, ?, ?, ?, ?, '', ?, '', ?, 1, 0, 0, 0, ?, ?, 0, 0, 0, '', 1, 'Yoga', ?, ?, ?)"));
    subscription.prepare(QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens,"
                                        " Corso2, Corso3, Note) VALUES (?, ?, 'Yoga', 0, 0, '', '', '')"));
    for (int i = 1; i <= members; ++i) {
        const bool active = i % 10 == 0;
        const QDate expiry = active ? Today.addMonths(3) : Today.addDays(-30 - i % 900);
        const QString expiryText = expiry.toString(QStringLiteral("yyyy-MM-dd 00:01"));
        const QString later = Today.addMonths(active ? 6 : -1).toString(QStringLiteral("yyyy-MM-dd 00:01"));
        person.addBindValue(QStringLiteral("Nome%1").arg(i));
        person.addBindValue(QStringLiteral("Cognome%1").arg(i % 3000));
        person.addBindValue(QStringLiteral("Via Roma %1").arg(i % 200));
        person.addBindValue(Today.addYears(-2).toString(QStringLiteral("yyyy-MM-dd")));
        person.addBindValue(expiryText);
        person.addBindValue(100000 + i);
        person.addBindValue(i);
        person.addBindValue(active ? 1 : 0);
        person.addBindValue(QDate(1960, 1, 1).addDays(i % 15000).toString(QStringLiteral("yyyy-MM-dd")));
        person.addBindValue(i);
        person.addBindValue(later);
        person.addBindValue(later);
        subscription.addBindValue(i);
        subscription.addBindValue(expiryText);
        if (!person.exec() || !subscription.exec()) {
            out << "insert failed: " << person.lastError().text() << subscription.lastError().text() << "\n";
            return false;
        }
    }
    person.finish();
    subscription.finish();
    peopleDb.commit();
    QSqlQuery(peopleDb).exec(QStringLiteral("ANALYZE"));
    peopleDb.close();
    return true;
}

// One bare durable commit, the least a save can cost: a connection opened
// on a file of its own beside the register, one row inserted in a
// transaction, committed (synced to disk as the register's commits are) and
// the connection closed again.
class Anchor
{
public:
    explicit Anchor(const QString &file)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("anchor"));
        db.setDatabaseName(file);
        db.open();
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v TEXT)"));
        db.close();
    }
    ~Anchor()
    {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("anchor"));
    }
    double commit(int round)
    {
        return timed([&] {
            db.open();
            db.transaction();
            {
                QSqlQuery insert(db);
                insert.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
                insert.addBindValue(QStringLiteral("round %1").arg(round));
                insert.exec();
            }
            db.commit();
            db.close();
        });
    }

private:
    QSqlDatabase db;
};

bool runRegister(int members, int rounds, const QString &client)
{
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    WorkdirKit kit(dir.path());
    if (!kit.install()) {
        out << kit.errorText() << "\n";
        return false;
    }
    peopleDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    peopleDb.setDatabaseName(dir.filePath(WorkdirKit::PeopleFile));
    DbUpdate::upgradePeopleSchema();
    if (!fill(members))
        return false;
    dbUpdate.loadSettings();
    Anchor anchor(dir.filePath(QStringLiteral("anchor.db3")));

    QList<double> saveMs, saveRatio, anchorMs;
    QList<double> newMs, newRatio, newAnchorMs;
    {
        PeopleDlg dialog;
        // shown, as the operator has it: a hidden table measures every row
        // to fit its columns, a shown one the rows about its viewport
        dialog.show();
        QApplication::processEvents();
        QTableView *table = dialog.findChild<QTableView *>(QStringLiteral("peopleTable"));
        QLineEdit *address = dialog.findChild<QLineEdit *>(QStringLiteral("addressEdit"));
        QPushButton *save = dialog.findChild<QPushButton *>(QStringLiteral("submitButton"));
        // an active member in the middle of the list
        table->selectRow(dialog.tableModel()->rowCount() / 2);
        // Each round fills the form, then times the click on "Salva utente"
        // and, beside it, one bare commit; the first round warms up.
        const auto timedSaves = [&](const std::function<void(int)> &fillForm, QList<double> &times,
                                    QList<double> &anchors, QList<double> &ratios) {
            for (int round = 0; round < rounds + 1; ++round) {
                fillForm(round);
                const double ms = timed([&] {
                    save->click();
                    QApplication::processEvents();
                });
                const double bare = anchor.commit(round);
                if (round == 0)
                    continue;
                times << ms;
                anchors << bare;
                ratios << ms / bare;
            }
        };
        timedSaves([&](int round) { address->setText(QStringLiteral("Via Garibaldi %1").arg(round)); },
                   saveMs, anchorMs, saveRatio);

        QPushButton *add = dialog.findChild<QPushButton *>(QStringLiteral("newButton"));
        QLineEdit *name = dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit"));
        QLineEdit *surname = dialog.findChild<QLineEdit *>(QStringLiteral("surnameEdit"));
        QLineEdit *badge = dialog.findChild<QLineEdit *>(QStringLiteral("rfidEdit"));
        timedSaves(
            [&](int round) {
                add->click();
                QApplication::processEvents();
                name->setText(QStringLiteral("Nuovo%1").arg(round));
                surname->setText(QStringLiteral("Socio%1").arg(round));
                badge->setText(QString::number(900000 + round));
            },
            newMs, newAnchorMs, newRatio);
    }
    out << QStringLiteral("save, %1 members: %2 ms, commit %3 ms, ratio %4\n")
               .arg(members, 6)
               .arg(figures(saveMs, 1), figures(anchorMs, 2), figures(saveRatio));
    out << QStringLiteral("new member, %1 members: %2 ms, commit %3 ms, ratio %4\n")
               .arg(members, 6)
               .arg(figures(newMs, 1), figures(newAnchorMs, 2), figures(newRatio));

    if (members >= 50000) {
        const QString file = dir.filePath(WorkdirKit::PeopleFile);
        const QString selects = QStringLiteral(
            "SELECT PrimaryID, Tipo FROM Abbonamenti ORDER BY rowid;"
            "SELECT id, Codice_rfid, Nome, Cognome, Attivo, Orario, Orario2, Orario3, Orario4,"
            " SuperUtente, messaggio, Data_scadenza, Duplicato, PrimaryId, Sincronizzato,"
            " Data_scadenza2, Data_scadenza3 FROM Persone ORDER BY id");
        QList<double> checkMs, clientTimes, ratio;
        for (int round = 0; round < rounds + 1; ++round) {
            const double ms = timed([&] { dbUpdate.loadPeople(peopleDb); });
            const double c = clientMs(client, file, selects);
            if (round == 0)
                continue;
            checkMs << ms;
            clientTimes << c;
            ratio << ms / c;
        }
        out << QStringLiteral("member check at start, %1 members: %2 ms, sqlite3 %3 ms, ratio %4\n")
                   .arg(dbUpdate.memberCount)
                   .arg(figures(checkMs, 1), figures(clientTimes, 1), figures(ratio));
    }
    out.flush();
    peopleDb.close();
    peopleDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QDir::setCurrent(QDir::tempPath());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        // the offscreen platform's note on every shown window says nothing here
        if (type != QtDebugMsg && !text.contains(QLatin1String("propagateSizeHints")))
            out << text << "\n";
    });
    MessageBox::setHandler([](const MessageBox::Request &r) {
        out << "message: " << r.text << "\n";
        return QMessageBox::Ok;
    });
    CameraBackend::setFactory([] { return new SyntheticCameraBackend; });
    AppClock::setSource([] { return QDateTime(Today, QTime(10, 0)); });
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 9;
    const QString client = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (client.isEmpty()) {
        out << "sqlite3 command-line client not found\n";
        return 1;
    }
    out << "ratios: median (min-max) over " << rounds << " interleaved rounds\n";
    for (int members : {500, 5000, 50000}) {
        if (!runRegister(members, rounds, client))
            return 1;
    }
    return 0;
}
