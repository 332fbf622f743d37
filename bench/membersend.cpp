// The member sender's records per second with the device refusing none,
// half and all of them.
//
// Builds a working directory with a register of 10,000 members (or the
// number given), every one pending, and the device simulator on a
// pseudo-terminal as the program's port (no baud rate: the figure is the
// program's own cost per record, not the wire's). Each round marks every
// member pending again, tells the simulator to refuse the first 0%, 50% or
// 100% of the records, hands the sender a new synchronisation and waits
// until it has dealt with every member (sent and acknowledged, or refused
// and held). Prints the records per second, and the last tenth's, of each
// share refused, median (min-max) over the rounds, and the ratio of each to
// the rate with none refused in the same round.
//
//   bench_membersend [MEMBERS] [ROUNDS]

#include "benchdatabases.h"
#include "benchfigures.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "devicesimulator.h"
#include "store/globaldbupdate.h"
#include "store/syncstore.h"
#include "sync/membersender.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

using bench::figures;

namespace {

QTextStream out(stdout);

bool fill(int members)
{
    if (!peopleDb.open())
        return false;
    QSqlQuery insert(peopleDb);
    peopleDb.transaction();
    insert.prepare(QStringLiteral("INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id, Attivo,"
                                  " messaggio, Sincronizzato) VALUES (?, ?, '2024-09-01', ?, ?, 1, 0, 0)"));
    for (int id = 1; id <= members; ++id) {
        insert.addBindValue(QStringLiteral("Socio%1").arg(id));
        insert.addBindValue(QStringLiteral("Iscritto%1").arg(id % 700));
        insert.addBindValue(500000 + id);
        insert.addBindValue(id);
        if (!insert.exec()) {
            out << "member not added: " << insert.lastError().text() << "\n";
            return false;
        }
    }
    insert.finish();
    const bool ok = peopleDb.commit();
    peopleDb.close();
    return ok;
}

bool allPending()
{
    if (!peopleDb.open())
        return false;
    QSqlQuery update(peopleDb);
    const bool ok = update.exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0"));
    update.finish();
    peopleDb.close();
    return ok;
}

int pendingCount()
{
    int count = -1;
    SyncStore::pendingCount(&count);
    return count;
}

struct Rate
{
    double perSecond = 0;
    double lastTenth = 0;  // records per second over the last tenth
};

// One synchronisation of every member with `refused` of them refused.
Rate sendAll(DeviceSimulator &sim, int members, int refused)
{
    Rate rate;
    if (!allPending())
        return rate;
    sim.refuseMembers(refused);
    MemberSender *sender = MemberSender::instance();
    QElapsedTimer clock;
    clock.start();
    qint64 tenthStarted = -1;
    const int tenth = qMax(1, members / 10);
    // the members dealt with are counted as the sender reports them: a
    // count of the register's pending rows at every turn would cost the
    // bench itself more the more members stay pending (refused)
    QSet<int> dealtWith;
    const auto deal = [&dealtWith](int primaryId) { dealtWith.insert(primaryId); };
    const QMetaObject::Connection synchronised
        = QObject::connect(sender, &MemberSender::synchronised, [&deal](int primaryId, int) { deal(primaryId); });
    const QMetaObject::Connection refusedOne = QObject::connect(
        sender, &MemberSender::refused, [&deal](int primaryId, int, const QString &) { deal(primaryId); });
    sender->releaseAll();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int dealt = int(dealtWith.size());
        if (tenthStarted < 0 && dealt >= members - tenth)
            tenthStarted = clock.nsecsElapsed();
        if (dealt >= members && !sender->busy())
            break;
        if (clock.elapsed() > 3600 * 1000) {
            out << "warning: not done in an hour\n";
            break;
        }
    }
    const qint64 ns = clock.nsecsElapsed();
    QObject::disconnect(synchronised);
    QObject::disconnect(refusedOne);
    if (pendingCount() != refused)
        out << "warning: " << pendingCount() << " members pending at the end, " << refused << " refused\n";
    rate.perSecond = members / (ns / 1e9);
    rate.lastTenth = tenthStarted >= 0 ? tenth / ((ns - tenthStarted) / 1e9) : 0;
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int members = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;

    QTemporaryDir dir;
    QString error;
    if (!bench::makeWorkingDirectory(dir, &error)) {
        out << error << "\n";
        return 1;
    }
    if (!fill(members))
        return 1;
    DeviceSimulator sim;
    const QString link = dir.filePath(QStringLiteral("ttyKelo"));
    if (!sim.open(link)) {
        out << "simulator not opened: " << sim.errorString() << "\n";
        return 1;
    }
    {
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        s.setValue("Port/Name", link);
        s.sync();
    }
    dbUpdate.loadSettings();
    if (!deviceProtocol.openPort()) {
        out << "port not opened\n";
        return 1;
    }

    const QList<int> shares{0, 50, 100};
    QList<QList<double>> rate, last, ratio;
    for (int i = 0; i < shares.size(); ++i) {
        rate << QList<double>();
        last << QList<double>();
        ratio << QList<double>();
    }
    for (int round = 0; round < rounds; ++round) {
        QList<double> thisRound;
        for (int i = 0; i < shares.size(); ++i) {
            const Rate r = sendAll(sim, members, members * shares.at(i) / 100);
            rate[i] << r.perSecond;
            last[i] << r.lastTenth;
            thisRound << r.perSecond;
        }
        for (int i = 0; i < shares.size(); ++i)
            ratio[i] << thisRound.at(0) / thisRound.at(i);
    }
    out << members << " members, " << rounds << " rounds: records per second, median (min-max)\n";
    for (int i = 0; i < shares.size(); ++i)
        out << shares.at(i) << "% refused: " << figures(rate[i], 0) << " a second, last tenth "
            << figures(last[i], 0) << "; time per record against none refused " << figures(ratio[i]) << "\n";
    out.flush();
    MemberSender::shutdown();
    deviceProtocol.closePort();
    return 0;
}
