// The member sender's records per second with the device refusing none,
// half and all of them; and, with "fullsend", the time of a full send
// after the device gave one answer twice, against the same send with no
// answer given twice.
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
//
// The full send (5,000 members unless given): each round, after one send
// that is not timed, sends every member three ways, each on a sender of
// its own: with no answer given twice; with the one record sent just
// before the send (a member changed) answered twice; and with the device
// giving the answer of the send's 100th record twice. Each time runs from
// the start of the send until the sender says it ended (the device out of
// update mode). Prints the seconds of each, median (min-max) over the
// rounds, and the ratio of each to the send with no answer given twice in
// the same round.
//
//   bench_membersend fullsend [MEMBERS] [ROUNDS]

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

#include <functional>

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

bool onePending()
{
    if (!peopleDb.open())
        return false;
    QSqlQuery update(peopleDb);
    const bool ok = update.exec(
        QStringLiteral("UPDATE Persone SET Sincronizzato = 0 WHERE id = (SELECT MIN(id) FROM Persone)"));
    update.finish();
    peopleDb.close();
    return ok;
}

// Events handled until `done` or an hour has gone by (false).
bool runUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (clock.elapsed() > 3600 * 1000) {
            out << "warning: not done in an hour\n";
            return false;
        }
    }
    return true;
}

enum class Repeat { None, BeforeTheSend, DuringTheSend };

// Seconds of one full send on a new sender; -1 when it did not end.
double fullSend(DeviceSimulator &sim, Repeat repeat)
{
    MemberSender::shutdown();
    MemberSender *sender = MemberSender::instance();
    // one member changed and sent alone, its answer given twice or not
    if (!onePending())
        return -1;
    if (repeat == Repeat::BeforeTheSend)
        sim.repeatMemberAnswers(1);
    sender->changed();
    if (!runUntil([sender] { return !sender->waiting(); }))
        return -1;
    if (repeat == Repeat::BeforeTheSend && !sender->answersRepeated())
        out << "warning: the answer given twice was not seen before the send\n";
    int records = 0;
    const QMetaObject::Connection watch
        = QObject::connect(&sim, &DeviceSimulator::frameReceived, [&](const DeviceSimulator::Frame &f) {
              if (f.letters == "US" && ++records == 100 && repeat == Repeat::DuringTheSend)
                  sim.repeatMemberAnswers(1);
          });
    bool ended = false;
    bool givenUp = false;
    const QMetaObject::Connection finished
        = QObject::connect(sender, &MemberSender::fullSendFinished, [&ended] { ended = true; });
    const QMetaObject::Connection stopped
        = QObject::connect(sender, &MemberSender::fullSendGivenUp, [&givenUp](const QString &why) {
              givenUp = true;
              out << "warning: full send given up: " << why << "\n";
          });
    const auto disconnectAll = [&] {
        QObject::disconnect(watch);
        QObject::disconnect(finished);
        QObject::disconnect(stopped);
    };
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (sender->startFullSend(&error) != MemberSender::FullSendStart::Started) {
        out << "full send not started: " << error << "\n";
        disconnectAll();
        return -1;
    }
    const bool done = runUntil([&] { return ended || givenUp; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    disconnectAll();
    runUntil([sender] { return !sender->waiting(); });
    if (pendingCount() != 0)
        out << "warning: " << pendingCount() << " members pending after the full send\n";
    return done && ended ? seconds : -1;
}

int fullSendBench(DeviceSimulator &sim, int members, int rounds)
{
    // the first send renumbers the register and fills the device
    if (fullSend(sim, Repeat::None) < 0)
        return 1;
    const QList<Repeat> ways{Repeat::None, Repeat::BeforeTheSend, Repeat::DuringTheSend};
    const QStringList names{QStringLiteral("no answer given twice"),
                            QStringLiteral("one answer given twice just before the send"),
                            QStringLiteral("one answer given twice during the send (the 100th record's)")};
    QList<QList<double>> seconds, ratio;
    for (int i = 0; i < ways.size(); ++i) {
        seconds << QList<double>();
        ratio << QList<double>();
    }
    for (int round = 0; round < rounds; ++round) {
        QList<double> thisRound;
        for (int i = 0; i < ways.size(); ++i) {
            const double s = fullSend(sim, ways.at(i));
            if (s < 0)
                return 1;
            seconds[i] << s;
            thisRound << s;
        }
        for (int i = 0; i < ways.size(); ++i)
            ratio[i] << thisRound.at(i) / thisRound.at(0);
    }
    out << "full send of " << members << " members, " << rounds
        << " rounds: seconds, median (min-max); ratio to the send with no answer given twice\n";
    for (int i = 0; i < ways.size(); ++i)
        out << names.at(i) << ": " << figures(seconds[i]) << " s; " << figures(ratio[i]) << "x\n";
    out.flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool fullSendMode = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("fullsend");
    if (fullSendMode) {
        --argc;
        ++argv;
    }
    const int members = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : fullSendMode ? 5000 : 10000;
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
    if (fullSendMode) {
        const int result = fullSendBench(sim, members, rounds);
        MemberSender::shutdown();
        deviceProtocol.closePort();
        return result;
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
