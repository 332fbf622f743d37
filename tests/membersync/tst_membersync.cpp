// The register and the device kept in step, without any window: the people
// database of a fresh working directory, the program's one member sender,
// the device simulator on the program's serial link, and what goes on the
// wire and into the register while the line, the device and the program
// misbehave.

#include <QtTest>

#include <memory>

#include "base/errorreport.h"
#include "base/settingsfile.h"
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "device/globalpollingsuspended.h"
#include "device/memberrecordsender.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/memberstore.h"
#include "store/syncstore.h"
#include "sync/binrestore.h"
#include "sync/membersender.h"
#include "sync/peoplerestore.h"
#include "store/globaleventsdb.h"
#include "store/settingsrestore.h"
#include "base/checkedcopy.h"
#include "filelock.h"
#include "manualclock.h"
#include "tempworkdir.h"
#include "testdatabases.h"
#include "testseed.h"
#include "workdirkit.h"

#ifdef Q_OS_UNIX
#include "devicesimulator.h"
#endif

#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>

using TestSql::exec;
using TestSql::rows;

namespace {

// Long enough for every wait of the sender: an unanswered record (4000 ms at
// most), the fence after it (3000 ms) and a retry (2000 ms).
const int SettleMs = 60000;

QVariant readSetting(const QString &key)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    return s.value(key);
}

// The form of a new member as the member window fills it; `id` -1 takes
// the next free number.
MemberForm newForm(const QString &badge, const QString &surname, int id = -1)
{
    MemberForm form;
    form.nome = QStringLiteral("Mario");
    form.cognome = surname;
    form.badgeText = badge;
    form.badge = badge.toInt();
    form.id = id >= 0 ? id : dbUpdate.nextUserId(peopleDb);
    form.iscrizione = QDate::currentDate();
    form.scadenza = QDate::currentDate().addMonths(1);
    form.scadenza2 = form.scadenza;
    form.scadenza3 = form.scadenza;
    form.nascita = QDate(1980, 1, 1);
    form.active = true;
    return form;
}

// Stored as the member window stores a new member.
int saveNew(const MemberForm &form, const Subscription &sub)
{
    int primary = -1;
    const StoreResult saved = MemberStore::saveMember(form, sub, true, &primary);
    if (!saved.ok)
        qWarning() << "member not stored:" << saved.error;
    return primary;
}

// A member stored as the member window stores a new one.
int newMember(const QString &badge, const QString &surname = QStringLiteral("Rossi"), int message = 0)
{
    MemberForm form = newForm(badge, surname);
    form.bands[0] = 1;
    form.message = message;
    Subscription sub;
    sub.Tipo = Subscription::ByExpiry;
    sub.Data_scadenza = form.scadenza;
    return saveNew(form, sub);
}

QVariantMap row(int primaryId)
{
    return rows(peopleDb, "SELECT * FROM Persone WHERE PrimaryID = ?", {primaryId}).value(0);
}

int pending()
{
    int count = -1;
    SyncStore::pendingCount(&count);
    return count;
}

// A member by entries with `tokens` left, stored as the member window stores
// a new one; `id` -1 takes the next free number.
int newEntryMember(const QString &surname, const QString &badge, int tokens, int id = -1)
{
    const MemberForm form = newForm(badge, surname, id);
    Subscription sub;
    sub.Tipo = Subscription::ByEntries;
    sub.Tokens = tokens;
    sub.Data_scadenza = form.scadenza;
    return saveNew(form, sub);
}

int tokensOf(int primaryId)
{
    return rows(peopleDb, "SELECT Tokens FROM Abbonamenti WHERE PrimaryID = ?", {primaryId})
        .value(0)
        .value("Tokens", -1000)
        .toInt();
}

int numberOf(int primaryId)
{
    return row(primaryId).value("id", -1).toInt();
}

QList<QVariantMap> passages()
{
    return rows(eventsDb, "SELECT id, Data_ora, esito, Nome, Cognome, Tokens, PrimaryID FROM Eventi"
                          " ORDER BY progressivo");
}

// The main window's download, as the poll does it: one passage fetched,
// stored and confirmed per answer, until the device holds none (or
// `most` passages were stored). The number stored; -1 when the device did
// not answer. Nothing while a full send holds the poll. With `settleHeld`
// false the passages held back stay held when the device is empty.
int pollDevice(int most = 1000, bool settleHeld = true)
{
    int stored = 0;
    char buffer[50];
    while (!pollingSuspended) {
        QSignalSpy status(&deviceProtocol, &CKiroProtocol::EventsRead);
        deviceProtocol.requestStatus(buffer, sizeof buffer);
        if (!status.wait(3000))
            return -1;
        if (status.takeFirst().at(0).toInt() == 0 || stored >= most) {
            DbUpdate::DeviceRoad road;
            if (settleHeld && dbUpdate.heldBackCount() > 0)
                dbUpdate.deviceEmptied();
            return stored;
        }
        QSignalSpy record(&deviceProtocol, &CKiroProtocol::EventReceived);
        deviceProtocol.readEvent(buffer, sizeof buffer);
        if (!record.wait(3000))
            return -1;
        bool ok = false;
        {
            DbUpdate::DeviceRoad road;
            dbUpdate.parseDeviceEvent(record.takeFirst().at(0).toString(), &ok);
        }
        if (ok) {
            deviceProtocol.confirmEvent(buffer, sizeof buffer);
            ++stored;
        }
        // a charge leaves its member pending: it goes to the device
        MemberSender::instance()->poke();
    }
    return stored;
}

#ifdef Q_OS_UNIX
// A working directory with upgraded databases, every error report recorded,
// the simulator on the program's link and a sender of its own.
struct Rig
{
    Rig()
    {
        previous = ErrorReport::setHandler([this](const ErrorReport::Report &r) { reports << r.text; });
        const QString link = dir.filePath("ttyKelo");
        if (sim.open(link)) {
            QSettings s(SettingsFile::path(), QSettings::IniFormat);
            s.setValue("Port/Name", link);
            s.sync();
            open = deviceProtocol.openPort();
        }
        dbUpdate.loadSettings();
    }
    ~Rig()
    {
        MemberSender::shutdown();
        deviceProtocol.closePort();
        ErrorReport::setHandler(previous);
    }
    MemberSender *sender() { return MemberSender::instance(); }
    // The program ends at once (nothing of the sender's memory survives)
    // and starts again.
    void killAndRestart()
    {
        MemberSender::shutdown();
        // a start takes longer than a device's answer: what the program
        // killed was waiting for has come (and gone) before it sends again
        QTest::qWait(300);
        sender()->resumeAtStart();
    }
    // Every fault gone and a while of quiet: the sender alone brings the
    // device level with the register.
    bool settle()
    {
        sim.setSilent(false);
        sim.dropReplies(0);
        sim.refuseMembers(0);
        sim.stallReplies(0);
        sim.repeatMemberAnswers(0);
        sim.holdMemberAnswers(0);
        sim.repeatMemberAnswersAfter(0);
        sim.loseRequests(0);
        sim.ignoreRequests({});
        sim.setPollsUnansweredInUpdateMode(false);
        sim.setEraseAnswerDelay(0);
        sim.loseEraseAnswers(0);
        if (sim.lineVanished())
            sim.restoreLine();
        deviceProtocol.openPort();
        sender()->releaseAll();
        QElapsedTimer clock;
        clock.start();
        qint64 releasedAt = 0;
        while (clock.elapsed() < SettleMs) {
            // a refusal the device gave before the faults ended (its answer
            // late) holds its member until the next synchronisation: the
            // program's next check, here once a second
            if (!sender()->busy() && !sender()->heldMembers().isEmpty() && clock.elapsed() - releasedAt > 1000) {
                releasedAt = clock.elapsed();
                sender()->releaseAll();
            }
            // an erase of the service window whose answer is still awaited
            // (or overdue) leaves everyone pending first
            bool eraseOut = false;
            SyncStore::serviceEraseSent(&eraseOut);
            if (pending() == 0 && !sender()->waiting() && !MemberSender::fullSendRunning() && !eraseOut) {
                int stage = -1;
                SyncStore::stage(&stage);
                if (stage == SyncStore::NoFullSend)
                    return true;
            }
            QTest::qWait(50);
        }
        int stage = -1;
        SyncStore::stage(&stage);
        qWarning() << "not settled: pending" << pending() << "busy" << sender()->busy() << "stage" << stage
                   << "held" << sender()->heldMembers() << "update mode" << sim.updateMode();
        return false;
    }
    // Empty when the device holds the register: every member outside the
    // bin on its number with its stored data, every member of the bin
    // disabled or gone, no enabled member the register does not have, and
    // every member marked synchronised alike on the device.
    QString mismatch() const
    {
        const QMap<int, DeviceSimulator::Member> device = sim.members();
        QSet<int> registerIds;
        for (const QVariantMap &r : rows(peopleDb, "SELECT PrimaryID, Duplicato, Sincronizzato FROM Persone")) {
            PendingRecord record;
            bool found = false;
            SyncStore::recordOf(r.value("PrimaryID").toInt(), &record, &found);
            const bool inBin = r.value("Duplicato").toInt() == 1;
            const bool marked = r.value("Sincronizzato").toInt() == 1;
            const DeviceSimulator::Member onDevice = device.value(record.id);
            const bool same = device.contains(record.id) && onDevice.badge == record.badge
                && onDevice.fullName == record.fullName && onDevice.activity == record.activity
                && onDevice.message == record.message;
            if (!inBin)
                registerIds.insert(record.id);
            if (marked && !same)
                return QStringLiteral("member %1 marked synchronised, device holds %2/%3/%4")
                    .arg(record.id)
                    .arg(onDevice.badge)
                    .arg(onDevice.activity)
                    .arg(onDevice.message);
            if (!inBin && !same)
                return QStringLiteral("member %1 (%2) not on the device as stored").arg(record.id).arg(record.badge);
            if (inBin && device.contains(record.id) && (onDevice.activity & 0x01) != 0)
                return QStringLiteral("member %1 of the bin still enabled on the device").arg(record.id);
        }
        for (auto it = device.cbegin(); it != device.cend(); ++it) {
            if ((it->activity & 0x01) && !registerIds.contains(it.key()))
                return QStringLiteral("device slot %1 enabled, no such member").arg(it.key());
        }
        return QString();
    }
    // Empty when no member marked synchronised differs from its device
    // record: the rule, whatever is still pending.
    QString wrongMark() const
    {
        const QMap<int, DeviceSimulator::Member> device = sim.members();
        for (const QVariantMap &r : rows(peopleDb, "SELECT PrimaryID FROM Persone WHERE Sincronizzato = 1")) {
            PendingRecord record;
            bool found = false;
            SyncStore::recordOf(r.value("PrimaryID").toInt(), &record, &found);
            const DeviceSimulator::Member on = device.value(record.id);
            if (!device.contains(record.id) || on.badge != record.badge || on.fullName != record.fullName
                || on.activity != record.activity || on.message != record.message)
                return QStringLiteral("member %1 marked synchronised, device holds %2/%3/%4, register %5/%6/%7")
                    .arg(record.id)
                    .arg(on.badge)
                    .arg(on.activity)
                    .arg(on.message)
                    .arg(record.badge)
                    .arg(record.activity)
                    .arg(record.message);
        }
        return QString();
    }
    // A weekday backup of the people database, taken as the idle cycle takes
    // it.
    QString backup(const QString &name = QStringLiteral("peopleDb_lunedì_backup.db3"))
    {
        const QString path = dir.filePath(name);
        QString why;
        if (!CheckedCopy::replaceFile(databases.peoplePath(), path, &why))
            qWarning() << "backup not taken:" << why;
        return path;
    }
    // The restore of the options window; a kill at `killAt` stops it there
    // and starts the program again.
    bool restore(const QString &backupPath, int killAt = -1)
    {
        if (killAt >= 0)
            PeopleRestore::setStepHook([killAt](PeopleRestore::Step step) { return int(step) != killAt; });
        const PeopleRestore::Result result = PeopleRestore::restore(backupPath, databases.peoplePath());
        PeopleRestore::setStepHook({});
        if (killAt >= 0) {
            peopleDb.close();
            killAndRestart();
            return true;
        }
        if (!result.ok)
            qWarning() << "restore failed:" << result.error;
        return result.ok;
    }
    // The service window's erase of the device's members.
    bool serviceErase(bool format = false)
    {
        QString error;
        if (!sender()->serviceEraseSending(&error)) {
            qWarning() << "erase not recorded:" << error;
            return false;
        }
        char buffer[50];
        if (format)
            deviceProtocol.formatEE(buffer, sizeof buffer);
        else
            deviceProtocol.eraseDatabase(buffer, sizeof buffer);
        return true;
    }
    // The live people database lost while the program runs: deleted, or
    // its file overwritten by rubbish.
    void loseRegister(bool damaged)
    {
        peopleDb.close();
        const QString path = databases.peoplePath();
        QFile::remove(path + QStringLiteral("-journal"));
        if (!damaged) {
            QFile::remove(path);
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray(8192, '\x5a'));
    }
    // The numbers `vacated` the device holds and a restored register lacks:
    // members saved after the backup, then the backup restored. The line is
    // left silent, so that the numbers are still to disable.
    bool restoreOverLaterMembers(int kept, int added, QList<int> *vacated)
    {
        for (int i = 0; i < kept; ++i)
            newMember(QString::number(2000 + i));
        if (!settle())
            return false;
        const QString path = backup();
        for (int i = 0; i < added; ++i)
            vacated->append(row(newMember(QString::number(2100 + i))).value("id").toInt());
        if (!settle())
            return false;
        sim.setSilent(true);
        return restore(path);
    }
    QList<int> numbersToDisable() const
    {
        QList<int> ids;
        for (const QVariantMap &r : rows(peopleDb, "SELECT id FROM SyncVacated ORDER BY id"))
            ids << r.value("id").toInt();
        return ids;
    }
    QList<QByteArray> letters() const
    {
        QList<QByteArray> list;
        for (const DeviceSimulator::Frame &f : sim.receivedFrames())
            list << f.letters;
        return list;
    }

    TempWorkDir dir;
    TestDatabases databases;
    DeviceSimulator sim;
    bool open = false;
    QStringList reports;
    ErrorReport::Handler previous;
};
#define REQUIRE_DEVICE(rig)                                                                        \
    if (!(rig).open)                                                                               \
        QSKIP("no pseudo-terminal for the device simulator");
#endif

} // namespace

class TestMemberSync : public QObject
{
    Q_OBJECT

private slots:
#ifdef Q_OS_UNIX
    // "1" acknowledges; any other answer, or none, leaves the member pending.
    void synchronisedOnlyByTheDevicesAcceptance_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("synchronised");
        QTest::newRow("answered 1") << 0 << false << 1;
        QTest::newRow("answered 0") << 1 << false << 0;
        QTest::newRow("device silent") << 0 << true << 0;
    }
    void synchronisedOnlyByTheDevicesAcceptance()
    {
        QFETCH(int, refusals);
        QFETCH(bool, silent);
        QFETCH(int, synchronised);
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int primary = newMember("4321");
        rig.sim.refuseMembers(refusals);
        rig.sim.setSilent(silent);
        QSignalSpy marked(rig.sender(), &MemberSender::synchronised);
        QSignalSpy refused(rig.sender(), &MemberSender::refused);
        rig.sender()->changed(primary);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames().isEmpty(), 3000);
        QTest::qWait(silent ? MemberSender::FenceWaitMs + MemberSender::FirstReplyWaitMs : 1000);
        QCOMPARE(row(primary).value("Sincronizzato").toInt(), synchronised);
        QCOMPARE(marked.size(), synchronised);
        QCOMPARE(refused.size(), refusals);
        QCOMPARE(rig.sim.members().value(row(primary).value("id").toInt()).badge,
                 synchronised ? QString("4321") : QString());
    }

    // A refusal is not tried again in a tight loop: the member waits for a
    // change of its own or the next synchronisation.
    void refusedMemberWaitsForTheNextSynchronisation()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int primary = newMember("4321");
        rig.sim.refuseMembers(1000);
        rig.sender()->changed(primary);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.receivedFrames("US").size(), 1, 8000);
        QTest::qWait(2 * MemberSender::RetryMs + MemberSender::LaterMs);
        QCOMPARE(rig.sim.receivedFrames("US").size(), 1);
        rig.sim.refuseMembers(0);
        rig.sender()->releaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(row(primary).value("Sincronizzato").toInt(), 1, 8000);
        QCOMPARE(rig.sim.receivedFrames("US").size(), 2);
    }

    // The operator mends a refused member and saves it: its new record goes
    // out at once, not at the next synchronisation (hours later). Refused
    // again, it is held again, not tried in a loop.
    void savedRefusedMemberGoesOutAtOnce()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int primary = newMember("4322");
        rig.sim.refuseMembers(1000);
        QSignalSpy refused(rig.sender(), &MemberSender::refused);
        rig.sender()->changed(primary);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 8000);
        QCOMPARE(rig.sim.receivedFrames("US").size(), 1);
        // the save: the row changed and pending, the sender told
        exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?", {primary});
        rig.sender()->changed(primary);
        // at once: before any later round of the sender's own (5000 ms)
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.receivedFrames("US").size(), 2, 3000);
        // the member's saved data
        const DeviceSimulator::Frame sent = rig.sim.receivedFrames("US").last();
        QCOMPARE(sent.fields.value(2).toInt(), row(primary).value("id").toInt());
        QCOMPARE(sent.fields.value(4).toInt(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 2, 3000);
        QTest::qWait(2 * MemberSender::RetryMs + MemberSender::LaterMs);
        QCOMPARE(rig.sim.receivedFrames("US").size(), 2);
        QCOMPARE(row(primary).value("Sincronizzato").toInt(), 0);
    }

    // A refusal and an acceptance each belong to their own record, in
    // either order: neither member is marked by the other's answer, and the
    // refusal is said.
    void eachAnswerBelongsToItsRecord_data()
    {
        QTest::addColumn<int>("refusedFirst");
        QTest::newRow("refusal first, then an acceptance") << 1;
        QTest::newRow("acceptance first, then a refusal") << 0;
    }
    void eachAnswerBelongsToItsRecord()
    {
        QFETCH(int, refusedFirst);
        Rig rig;
        REQUIRE_DEVICE(rig);
        QSignalSpy refused(rig.sender(), &MemberSender::refused);
        const int first = newMember("1001", "Primo");
        if (refusedFirst) {
            rig.sim.refuseMembers(1);
        } else {
            rig.sender()->changed();
            QTRY_COMPARE_WITH_TIMEOUT(row(first).value("Sincronizzato").toInt(), 1, 8000);
            rig.sim.refuseMembers(1);
        }
        const int second = newMember("1002", "Secondo");
        rig.sender()->changed();
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.receivedFrames("US").size(), 2, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 3000);
        QTest::qWait(300);
        const int refusedPrimary = refusedFirst ? first : second;
        const int acceptedPrimary = refusedFirst ? second : first;
        QCOMPARE(refused.first().at(0).toInt(), refusedPrimary);
        QCOMPARE(row(refusedPrimary).value("Sincronizzato").toInt(), 0);
        QCOMPARE(row(acceptedPrimary).value("Sincronizzato").toInt(), 1);
        QVERIFY(!rig.sim.members().contains(row(refusedPrimary).value("id").toInt()));
    }

    // A lost reply blocks nobody and is never counted for another record:
    // after a fence the record that went unanswered goes again, the same
    // record, before any other (a late answer then belongs to an identical
    // record).
    void lostReplyIsGivenUpAndSentAgain()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int first = newMember("2001");
        const int second = newMember("2002");
        QVERIFY(rig.settle());
        QCOMPARE(row(first).value("Sincronizzato").toInt(), 1);
        QCOMPARE(row(second).value("Sincronizzato").toInt(), 1);

        // now a real loss: the answer to the next record never comes
        rig.sim.clearReceivedFrames();
        exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?", {first});
        const int third = newMember("2003");
        rig.sim.dropReplies(1);
        QSignalSpy givenUp(rig.sender(), &MemberSender::givenUp);
        rig.sender()->changed();
        QTRY_COMPARE_WITH_TIMEOUT(givenUp.size(), 1, 8000);
        QCOMPARE(givenUp.first().at(0).toInt(), first);
        QTRY_COMPARE_WITH_TIMEOUT(row(third).value("Sincronizzato").toInt(), 1, 12000);
        // a fence, then the same record again before any other
        const QList<DeviceSimulator::Frame> records = rig.sim.receivedFrames("US");
        QVERIFY(records.size() >= 2);
        QCOMPARE(rig.letters().mid(0, 3), (QList<QByteArray>{"US", "ID", "US"}));
        QCOMPARE(records.at(1).fields, records.at(0).fields);
        QVERIFY(rig.settle());
        QCOMPARE(row(first).value("Sincronizzato").toInt(), 1);
        QCOMPARE(rig.sim.members().value(row(first).value("id").toInt()).message, 2);
    }

    // The run before ended (a kill) with a record in flight whose answer
    // comes only after the next start sent its first record: that late
    // refusal is never taken for the new run's record.
    void lateAnswerFromBeforeAStartIsNeverCounted()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int member = newMember("2201");
        rig.sim.stallReplies(1000);
        rig.sim.refuseMembers(1);
        rig.sender()->changed(member);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.receivedFrames("US").size(), 1, 5000);
        MemberSender::shutdown();
        QSignalSpy refused(rig.sender(), &MemberSender::refused);
        rig.sender()->resumeAtStart();
        QTRY_COMPARE_WITH_TIMEOUT(row(member).value("Sincronizzato").toInt(), 1, 10000);
        QVERIFY(refused.isEmpty());
        QVERIFY(rig.sender()->heldMembers().isEmpty());
    }

    // A slow device answers a record after it was given up: that late "1"
    // is never taken for the next record, which the device refuses.
    void lateAnswerIsNeverCountedForTheNextRecord()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int first = newMember("2101");
        const int second = newMember("2102");
        rig.sim.stallReplies(MemberSender::FirstReplyWaitMs + 1000);
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            // the second member's record is refused
            if (f.letters == "US" && f.fields.value(0) == "2102")
                rig.sim.refuseMembers(1);
        });
        QSignalSpy givenUp(rig.sender(), &MemberSender::givenUp);
        rig.sender()->changed();
        QTRY_COMPARE_WITH_TIMEOUT(givenUp.size(), 1, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.receivedFrames("US").size() >= 2, 8000);
        QTest::qWait(1000);
        QCOMPARE(row(second).value("Sincronizzato").toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(row(first).value("Sincronizzato").toInt(), 1, 15000);
        QCOMPARE(row(second).value("Sincronizzato").toInt(), 0);
        QVERIFY(!rig.sim.members().contains(row(second).value("id").toInt()));
    }

    // A write to a closed or vanished port is not a send: the member stays
    // pending and goes once the line is back.
    void closedPortSendsNothing_data()
    {
        QTest::addColumn<bool>("vanished");
        QTest::newRow("port closed") << false;
        QTest::newRow("line vanished") << true;
    }
    void closedPortSendsNothing()
    {
        QFETCH(bool, vanished);
        Rig rig;
        REQUIRE_DEVICE(rig);
        if (vanished)
            rig.sim.vanishLine(0);
        deviceProtocol.closePort();
        const int primary = newMember("3001");
        rig.sender()->changed(primary);
        QTest::qWait(MemberSender::RetryMs + 500);
        QCOMPARE(row(primary).value("Sincronizzato").toInt(), 0);
        QVERIFY(rig.sim.receivedFrames("US").isEmpty());
        if (vanished)
            rig.sim.restoreLine();
        QVERIFY(deviceProtocol.openPort());
        QTRY_COMPARE_WITH_TIMEOUT(row(primary).value("Sincronizzato").toInt(), 1, 12000);
    }

    // The record a member sends is what its row holds, whatever changed it:
    // a save, the bin and back, a charged entry.
    void everyChangeGoesToTheDevice_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("activity");
        QTest::addColumn<int>("message");
        QTest::newRow("moved to the bin") << "bin" << 0x02 << 0;
        QTest::newRow("bin and restored") << "restore" << 0x03 << 0;
        QTest::newRow("few entries left") << "entry" << 0x03 << 3;
    }
    void everyChangeGoesToTheDevice()
    {
        QFETCH(QString, change);
        QFETCH(int, activity);
        QFETCH(int, message);
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int primary = newMember("4001");
        QVERIFY(rig.settle());
        if (change == "bin" || change == "restore")
            QVERIFY(MemberStore::moveToBin(primary).ok);
        if (change == "restore")
            QCOMPARE(int(BinRestore::restore(primary).outcome), int(BinRestore::Result::Restored));
        if (change == "entry")
            // the charge's own statement (its commit leaves the member pending)
            exec(peopleDb, "UPDATE Persone SET Attivo = 1, messaggio = 3, Sincronizzato = 0 WHERE PrimaryID = ?",
                 {primary});
        QCOMPARE(row(primary).value("Sincronizzato").toInt(), 0);
        rig.sender()->changed(primary);
        QTRY_COMPARE_WITH_TIMEOUT(row(primary).value("Sincronizzato").toInt(), 1, 8000);
        const int id = row(primary).value("id").toInt();
        QCOMPARE(rig.sim.members().value(id).activity, activity);
        QCOMPARE(rig.sim.members().value(id).message, message);
    }

    // Two active members never hold one badge: a restore is refused with
    // nothing changed.
    void restoreRefusesABadgeInUse()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int binned = newMember("5001");
        QVERIFY(MemberStore::moveToBin(binned).ok);
        exec(peopleDb, "UPDATE Persone SET Codice_rfid = '5001' WHERE PrimaryID = ?", {binned});
        const int holder = newMember("0");
        exec(peopleDb, "UPDATE Persone SET Codice_rfid = '05001' WHERE PrimaryID = ?", {holder});
        QCOMPARE(int(BinRestore::restore(binned).outcome), int(BinRestore::Result::BadgeTaken));
        QCOMPARE(row(binned).value("Duplicato").toInt(), 1);
    }

    // After a badge change the door takes the new badge and refuses the old
    // one: the old number is disabled with its own badge, the new number
    // alone carries the new one; the old row goes once that was acknowledged.
    void badgeChangeLeavesTheNewBadgeWorking()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int primary = newMember("6001");
        QVERIFY(rig.settle());
        const int oldId = row(primary).value("id").toInt();
        const int newId = dbUpdate.nextUserId(peopleDb);
        int newPrimary = -1;
        QVERIFY(SyncStore::changeBadge(primary, "6002", newId, &newPrimary).ok);
        rig.sender()->changed(primary);
        QVERIFY(rig.settle());
        QVERIFY(row(primary).isEmpty());
        QCOMPARE(rig.sim.members().value(oldId).badge, QString("6001"));
        QCOMPARE(rig.sim.members().value(oldId).activity & 0x01, 0);
        QCOMPARE(rig.sim.members().value(newId).badge, QString("6002"));
        QCOMPARE(rig.sim.presentBadge("6002").outcome, QString("INGRESSO"));
        QVERIFY(rig.sim.presentBadge("6001").outcome != QString("INGRESSO"));
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    void fullSendRewritesTheDevice()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // ids 1, 2, 3 hold a gap at 0: they are sent as 0, 1, 2
        DbUpdate::storeMaxId(0, true);
        for (int i = 1; i <= 3; ++i) {
            const int primary = newMember(QString::number(500 + i));
            exec(peopleDb, "UPDATE Persone SET id = ? WHERE PrimaryID = ?", {i, primary});
        }
        rig.sim.storeMember({"9", "999", "Gone Member", 1, 0});
        QSignalSpy finished(rig.sender(), &MemberSender::fullSendFinished);
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QVERIFY(MemberSender::fullSendRunning());
        QVERIFY(pollingSuspended);
        QCOMPARE(readSetting("Monitor/bSendingAll").toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QVERIFY(!MemberSender::fullSendRunning());
        QVERIFY(!pollingSuspended);
        QCOMPARE(readSetting("Monitor/bSendingAll").toInt(), 0);
        const QList<QByteArray> wire = rig.letters();
        // the device's passages asked for while it works normally (it holds
        // none), then update mode and the erase
        QCOMPARE(wire.mid(0, 3), (QList<QByteArray>{"RS", "UP", "RD"}));
        QCOMPARE(rig.sim.receivedFrames("UP").first().fields.value(0), QByteArray("1"));
        QCOMPARE(rig.sim.receivedFrames("UP").last().fields.value(0), QByteArray("0"));
        QVERIFY(!rig.sim.updateMode());
        QCOMPARE(rig.sim.members().keys(), (QList<int>{0, 1, 2}));
        QCOMPARE(rig.sim.members().value(0).badge, QString("501"));
        QCOMPARE(rig.sender()->confirmedCount(), 3);
        QCOMPARE(readSetting("Monitor/maxid").toInt(), 3);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // After "Cambia" the device gives the answer to the record before the
    // disabling of the old number a second time, 1.5 s late, and the
    // disabling itself is lost on the line: the copy comes while the
    // disabling waits for its answer. The disabling goes again after a
    // fence before the old row goes, and the old badge no longer opens.
    void lateCopyIsNotTakenForALostDisabling()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int first = newMember("6101");
        const int changed = newMember("6102");
        QVERIFY(rig.settle());
        const int oldId = numberOf(changed);
        exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = 0 WHERE PrimaryID = ?", {first});
        const int newId = dbUpdate.nextUserId(peopleDb);
        int newPrimary = -1;
        QVERIFY(SyncStore::changeBadge(changed, "6103", newId, &newPrimary).ok);
        DbUpdate::storeMaxId(newId, false);
        rig.sim.repeatMemberAnswersAfter(1500);
        bool lost = false;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "US" || lost)
                return;
            lost = true;
            // the next record (the disabling) is lost; this answer's copy
            // is the only one the device gives
            rig.sim.loseRequests(1, {"US"});
            QTimer::singleShot(1600, &rig.sim, [&] { rig.sim.repeatMemberAnswersAfter(0); });
        });
        rig.sender()->changed(first);
        rig.sender()->changed(changed);
        QTRY_VERIFY_WITH_TIMEOUT(pending() == 0 && !rig.sender()->busy(), 30000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(lost);
        QCOMPARE(rig.sim.members().value(oldId).activity & 0x01, 0);
        QVERIFY(rig.sim.presentBadge("6102").outcome != QString("INGRESSO"));
        QVERIFY(row(changed).isEmpty());
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A register another program holds write-locked: the device is not
    // erased, and nobody is taken for synchronised. With the file locked
    // the register cannot even be read; with only its writes locked it is
    // read, and the start's own transaction is refused: either way the
    // send is not started, nor said to be running.
    void fullSendOnALockedRegisterLeavesTheDevice_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("file locked") << int(FileLock::Exclusive);
        QTest::newRow("writes locked") << int(FileLock::WritesOnly);
    }
    void fullSendOnALockedRegisterLeavesTheDevice()
    {
        QFETCH(int, mode);
        Rig rig;
        REQUIRE_DEVICE(rig);
        newMember("7001");
        QVERIFY(rig.settle());
        rig.sim.clearReceivedFrames();
        HeldLock lock(peopleDb, rig.databases.peoplePath(), FileLock::Mode(mode));
        QVERIFY(lock.held);
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::StoreFailed));
        QVERIFY(!error.isEmpty());
        QVERIFY(!pollingSuspended);
        QCOMPARE(readSetting("Monitor/bSendingAll").toInt(), 0);
        QTest::qWait(500);
        QVERIFY(rig.sim.receivedFrames("RD").isEmpty());
        QVERIFY(rig.sim.receivedFrames("UP").isEmpty());
        QCOMPARE(rig.sim.members().size(), 1);
        lock.release();
        QVERIFY(!MemberSender::fullSendRunning());
    }

    // Another program takes the register write-locked while records go out
    // (during a full send, once the device was erased, or ordinary sends):
    // no acknowledgement can be stored, so nobody is taken for
    // synchronised; the device is not held in update mode for the lock; once
    // the lock is let go the device is brought level by itself.
    void registerLockedWhileRecordsGoOut_data()
    {
        QTest::addColumn<bool>("fullSend");
        QTest::addColumn<int>("mode");
        QTest::newRow("full send, file locked") << true << int(FileLock::Exclusive);
        QTest::newRow("full send, writes locked") << true << int(FileLock::WritesOnly);
        QTest::newRow("ordinary sends, file locked") << false << int(FileLock::Exclusive);
        QTest::newRow("ordinary sends, writes locked") << false << int(FileLock::WritesOnly);
    }
    void registerLockedWhileRecordsGoOut()
    {
        QFETCH(bool, fullSend);
        QFETCH(int, mode);
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 6; ++i)
            members << newMember(QString::number(700 + i));
        QVERIFY(rig.settle());
        rig.sim.clearReceivedFrames();
        if (fullSend) {
            QString error;
            QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        } else {
            for (int primary : members) {
                exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?", {primary});
                rig.sender()->changed(primary);
            }
        }
        // taken as the second record reaches the device: its answer finds
        // the register locked
        std::unique_ptr<HeldLock> lock;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && !lock && rig.sim.receivedFrames("US").size() == 2)
                lock.reset(new HeldLock(peopleDb, rig.databases.peoplePath(), FileLock::Mode(mode)));
        });
        QTRY_VERIFY_WITH_TIMEOUT(lock, 5000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(lock->held);
        const int before = rig.sim.receivedFrames("US").size();
        // the device answers every record; the register takes none of it
        QTest::qWait(12000);
        QVERIFY2(!rig.sim.updateMode(), "device held in update mode while the register is locked");
        // the device answered every record; none of it is in the register
        const int sentDuringTheLock = rig.sim.receivedFrames("US").size() - before;
        QVERIFY2(sentDuringTheLock < 40, qPrintable(QString("%1 records in 12 s: sent in a loop").arg(sentDuringTheLock)));
        lock.reset();
        QVERIFY(rig.settle());
        QVERIFY(!rig.sim.updateMode());
        QVERIFY2(rig.sim.receivedFrames("US").size() > before, "nothing sent after the lock");
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A kill during a full send: the next start ends update mode and sends
    // what is left (or erases again when the erase was never acknowledged).
    void killDuringFullSendIsFinishedAtStart_data()
    {
        QTest::addColumn<int>("usBeforeKill");
        QTest::newRow("before the erase was answered") << 0;
        QTest::newRow("after two members") << 2;
    }
    void killDuringFullSendIsFinishedAtStart()
    {
        QFETCH(int, usBeforeKill);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 5; ++i)
            newMember(QString::number(800 + i));
        QVERIFY(rig.settle());
        if (usBeforeKill == 0)
            rig.sim.setSilent(true);
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        if (usBeforeKill > 0)
            QTRY_VERIFY_WITH_TIMEOUT(rig.sim.receivedFrames("US").size() >= usBeforeKill, 5000);
        else  // the device silent while its passages are asked for, before the erase
            QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("RS").isEmpty(), 5000);
        rig.sim.setSilent(false);
        rig.sim.clearReceivedFrames();
        rig.killAndRestart();
        QVERIFY(rig.settle());
        QVERIFY(!rig.sim.updateMode());
        QCOMPARE(rig.sim.receivedFrames("UP").last().fields.value(0), QByteArray("0"));
        QCOMPARE(readSetting("Monitor/bSendingAll").toInt(), 0);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A silent device: the full send is given up after a few requests in a
    // row went unanswered, says so, and leaves the members pending; they go
    // once the device answers again.
    void silentDeviceGivesTheFullSendUp()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 6; ++i)
            newMember(QString::number(900 + i));
        QVERIFY(rig.settle());
        QSignalSpy givenUp(rig.sender(), &MemberSender::fullSendGivenUp);
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.receivedFrames("US").size() >= 2, 5000);
        rig.sim.setSilent(true);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(givenUp.size(), 1, 30000);
        // well before the twelve seconds per member of a send without a give-up
        QVERIFY(clock.elapsed() < 20000);
        QVERIFY(!MemberSender::fullSendRunning());
        QVERIFY(!pollingSuspended);
        QVERIFY(pending() > 0);
        QVERIFY(rig.settle());
        QVERIFY(!rig.sim.updateMode());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A device that answers no poll while in update mode (it is locked and
    // records nothing), and everything else: its passages are downloaded
    // before "UP" 1, the send reaches its erase and ends, and nothing but
    // member records and fences is asked in update mode.
    void fullSendReachesADeviceThatAnswersNoPollInUpdateMode()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 7; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(3100 + i), 10);
        QVERIFY(rig.settle());
        rig.sim.presentBadge(QStringLiteral("3102"));
        rig.sim.presentBadge(QStringLiteral("3105"));
        rig.sim.setPollsUnansweredInUpdateMode(true);
        rig.sim.clearReceivedFrames();
        QSignalSpy finished(rig.sender(), &MemberSender::fullSendFinished);
        QSignalSpy givenUp(rig.sender(), &MemberSender::fullSendGivenUp);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + givenUp.size(), 1, 30000);
        QVERIFY2(givenUp.isEmpty(), qPrintable(givenUp.value(0).value(0).toString()));
        QCOMPARE(rig.sender()->confirmedCount(), 7);
        QCOMPARE(rig.sender()->sendTotal(), 7);
        const QList<DeviceSimulator::Frame> frames = rig.sim.receivedFrames();
        bool updateMode = false;
        QStringList polledInUpdateMode;
        for (const DeviceSimulator::Frame &f : frames) {
            if (f.letters == "UP")
                updateMode = f.fields.value(0) == "1";
            else if (updateMode && (f.letters == "RS" || f.letters == "RR" || f.letters == "CR"))
                polledInUpdateMode << QString::fromLatin1(f.letters);
        }
        QVERIFY2(polledInUpdateMode.isEmpty(), qPrintable(polledInUpdateMode.join(' ')));
        QVERIFY(rig.sim.passages().isEmpty());
        QVERIFY(rig.settle());
        QVERIFY(!rig.sim.updateMode());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].value("PrimaryID").toInt(), members[2]);
        QCOMPARE(stored[1].value("PrimaryID").toInt(), members[5]);
        QCOMPARE(tokensOf(members[2]), 9);
        QCOMPARE(tokensOf(members[5]), 9);
    }

    // The device erases its members at once and answers late, or its answer
    // is lost: a late answer is the erase's; the erase goes at most twice,
    // with the passages downloaded before each, also over a kill; the send
    // then writes the members, or is given up with a word and the device
    // leaves update mode.
    void eraseAnsweredLateOrNeverEndsTheSend_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("lost");
        QTest::addColumn<bool>("givesUp");
        QTest::addColumn<bool>("killed");
        QTest::newRow("answer 6 s late") << 6000 << 0 << false << false;
        QTest::newRow("answer 13 s late") << 13000 << 0 << false << false;
        QTest::newRow("first answer lost") << 0 << 1 << false << false;
        QTest::newRow("every answer lost") << 0 << 1000 << true << false;
        QTest::newRow("every answer lost, killed after the first") << 0 << 1000 << true << true;
    }
    void eraseAnsweredLateOrNeverEndsTheSend()
    {
        QFETCH(int, delayMs);
        QFETCH(int, lost);
        QFETCH(bool, givesUp);
        QFETCH(bool, killed);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 5; ++i)
            newMember(QString::number(3200 + i), QStringLiteral("Socio%1").arg(i));
        QVERIFY(rig.settle());
        rig.sim.setEraseAnswerDelay(delayMs);
        rig.sim.loseEraseAnswers(lost);
        rig.sim.clearReceivedFrames();
        QString error;
        if (killed) {
            QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("RD").isEmpty(), 10000);
            rig.killAndRestart();
        }
        QSignalSpy finished(rig.sender(), &MemberSender::fullSendFinished);
        QSignalSpy givenUp(rig.sender(), &MemberSender::fullSendGivenUp);
        if (!killed)
            QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + givenUp.size(), 1, 60000);
        QCOMPARE(givenUp.size(), givesUp ? 1 : 0);
        QVERIFY(rig.sim.receivedFrames("RD").size() <= 2);
        if (givesUp) {
            const QString why = givenUp.first().first().toString();
            QVERIFY2(why.contains(QStringLiteral("non ha confermato la cancellazione")), qPrintable(why));
            QVERIFY2(why.contains(QStringLiteral("(5)")), qPrintable(why));
        } else {
            QCOMPARE(rig.sender()->confirmedCount(), 5);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!MemberSender::fullSendRunning(), 10000);
        QVERIFY(!pollingSuspended);
        // the device's answers still on their way
        QTest::qWait(delayMs > 0 ? delayMs : 0);
        const int erases = rig.sim.receivedFrames("RD").size();
        QVERIFY(rig.settle());
        QCOMPARE(rig.sim.receivedFrames("RD").size(), erases);
        QVERIFY(!rig.sim.updateMode());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // "RS" answered with a passage waiting, "RR" never: the passage cannot
    // be read, so not stored; the send is given up before the erase once a
    // minute has gone, says so, and the device is not left in update mode.
    void unreadablePassagesGiveTheSendUpBeforeTheErase()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        ManualClock clock;
        QList<int> members;
        for (int i = 0; i < 3; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(3300 + i), 10, i + 1);
        QVERIFY(rig.settle());
        rig.sim.presentBadge(QStringLiteral("3301"));
        rig.sim.ignoreRequests({"RR"});
        rig.sim.clearReceivedFrames();
        QSignalSpy gaveUp(rig.sender(), &MemberSender::fullSendGivenUp);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.receivedFrames("RR").size() >= 2, 15000);
        QVERIFY(gaveUp.isEmpty());
        clock.advance(61);
        QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), 1, 15000);
        const QString why = gaveUp.first().first().toString();
        QVERIFY2(why.contains(QStringLiteral("non possono essere letti")), qPrintable(why));
        QVERIFY(rig.sim.receivedFrames("RD").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!MemberSender::fullSendRunning(), 10000);
        QVERIFY(!rig.sim.updateMode());
        rig.sim.ignoreRequests({});
        QVERIFY(rig.settle());
        QCOMPARE(numberOf(members[0]), 1);
        QCOMPARE(pollDevice(), 1);
        QCOMPARE(passages().size(), 1);
        QCOMPARE(passages()[0].value("PrimaryID").toInt(), members[1]);
        QCOMPARE(tokensOf(members[1]), 9);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A device silent from the start of a full send: the box names the
    // members to send, never "0 utenti su 0".
    void givenUpBeforeTheEraseCountsTheMembers()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 4; ++i)
            newMember(QString::number(3400 + i));
        QVERIFY(rig.settle());
        rig.sim.setSilent(true);
        QSignalSpy givenUp(rig.sender(), &MemberSender::fullSendGivenUp);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_COMPARE_WITH_TIMEOUT(givenUp.size(), 1, 30000);
        const QString why = givenUp.first().first().toString();
        QVERIFY2(!why.contains(QStringLiteral("su 0")), qPrintable(why));
        QVERIFY2(why.contains(QStringLiteral("(4)")), qPrintable(why));
        QCOMPARE(rig.sender()->sendTotal(), 4);
        QVERIFY(rig.sim.receivedFrames("RD").isEmpty());
        QVERIFY(rig.settle());
        QVERIFY(!rig.sim.updateMode());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // Another program holds the events file for a few seconds while the
    // full send downloads: the send waits for it, and is not given up.
    void passagesHeldUpForSecondsDoNotGiveTheSendUp()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 3; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(3500 + i), 10, i + 1);
        QVERIFY(rig.settle());
        rig.sim.presentBadge(QStringLiteral("3502"));
        std::unique_ptr<HeldLock> lock(new HeldLock(eventsDb, rig.databases.eventsPath()));
        QVERIFY(lock->isHeld());
        QSignalSpy finished(rig.sender(), &MemberSender::fullSendFinished);
        QSignalSpy gaveUp(rig.sender(), &MemberSender::fullSendGivenUp);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("RR").isEmpty(), 10000);
        QTest::qWait(8000);
        lock.reset();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + gaveUp.size(), 1, 30000);
        QVERIFY2(gaveUp.isEmpty(), qPrintable(gaveUp.value(0).value(0).toString()));
        QCOMPARE(passages().size(), 1);
        QCOMPARE(passages()[0].value("PrimaryID").toInt(), members[2]);
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A passage held back (its clock may stand still: alike one of the
    // last second stored) when "Sincronizza tutto" starts: it is settled
    // before the erase, under the member its number named then, not the
    // one the renumbering gives that number; by the clock read standing at
    // its second, or, the clock running, once the device holds none.
    void heldPassageIsSettledBeforeTheErase_data()
    {
        QTest::addColumn<bool>("clockStands");
        QTest::newRow("clock stands still") << true;
        QTest::newRow("clock runs") << false;
    }
    void heldPassageIsSettledBeforeTheErase()
    {
        QFETCH(bool, clockStands);
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 6; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(3600 + i), 10, i);
        QVERIFY(MemberStore::moveToBin(members[3]).ok);
        rig.sender()->changed(members[3]);
        QVERIFY(rig.settle());
        // (a second of its own: a clock read standing before is no reading now)
        const QDateTime second(QDate::currentDate().addDays(-1), QTime(clockStands ? 10 : 11, 0, 0));
        if (clockStands)
            rig.sim.setStuckClock(second);
        for (const char *code : {"4", "5", "4"})
            rig.sim.queuePassage(QString::fromLatin1(code), QStringLiteral("INGRESSO"), second);
        QCOMPARE(pollDevice(1000, false), 3);
        {
            DbUpdate::DeviceRoad road;
            QCOMPARE(dbUpdate.heldBackCount(), 1);
        }
        QCOMPARE(passages().size(), 2);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QVERIFY(rig.settle());
        QCOMPARE(numberOf(members[5]), 4);
        QVERIFY(pollDevice() >= 0);
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored[2].value("id").toString(), QStringLiteral("4"));
        QCOMPARE(stored[2].value("PrimaryID").toInt(), members[4]);
        QCOMPARE(stored[2].value("Cognome").toString(), QStringLiteral("Socio4"));
        QCOMPARE(tokensOf(members[5]), 9);
    }

    // A device clock that stands still holds members 1, 2, 1, 2 of its one
    // second when "Sincronizza tutto" starts: its download reads the clock
    // for the passage it holds back (without it the last two would pass for
    // a replay), and all four are stored and charged; also when the program
    // is killed once the download has confirmed the first and the send
    // resumes at the start.
    void fullSendDownloadReadsTheClock_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("started") << false;
        QTest::newRow("resumed after a kill") << true;
    }
    void fullSendDownloadReadsTheClock()
    {
        QFETCH(bool, killed);
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 3; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(3800 + i), 10, i);
        QVERIFY(rig.settle());
        // (a second of its own: the store keeps what the clock showed)
        const QDateTime second(QDate::currentDate().addDays(-1), QTime(9, 0, 0));
        rig.sim.setStuckClock(second);
        for (const char *code : {"1", "2", "1", "2"})
            rig.sim.queuePassage(QString::fromLatin1(code));
        bool kill = killed;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "CR" && kill) {
                kill = false;
                QTimer::singleShot(0, &rig.sim, [&] { rig.killAndRestart(); });
            }
        });
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_VERIFY_WITH_TIMEOUT(!kill, 10000);
        QVERIFY(rig.settle());
        QVERIFY(rig.sim.passages().isEmpty());
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 4);
        QCOMPARE(tokensOf(members[1]), 8);
        QCOMPARE(tokensOf(members[2]), 8);
    }

    // The erase's answer lost, and the device takes a passage before the
    // next erase (it left update mode: a reset): the passage is downloaded
    // before that erase, under the member its number named then.
    void passageTakenBetweenErasesKeepsItsMember()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 6; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(3700 + i), 10, i);
        QVERIFY(MemberStore::moveToBin(members[3]).ok);
        rig.sender()->changed(members[3]);
        QVERIFY(rig.settle());
        rig.sim.loseEraseAnswers(1);
        rig.sim.clearReceivedFrames();
        bool passed = false;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "RD" || passed)
                return;
            passed = true;
            // (its members are gone: the passage bears the number)
            QTimer::singleShot(200, &rig.sim, [&] { rig.sim.queuePassage(QStringLiteral("4")); });
        });
        QSignalSpy finished(rig.sender(), &MemberSender::fullSendFinished);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 40000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QCOMPARE(rig.sim.receivedFrames("RD").size(), 2);
        QCOMPARE(numberOf(members[4]), 3);
        QVERIFY(rig.settle());
        QVERIFY(pollDevice() >= 0);
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value("id").toString(), QStringLiteral("4"));
        QCOMPARE(stored[0].value("PrimaryID").toInt(), members[4]);
        QCOMPARE(tokensOf(members[4]), 9);
        QCOMPARE(tokensOf(members[5]), 10);
    }

    // Members edited and put in the bin while the full send writes them:
    // each is written again, and the closing count is still of members.
    void fullSendCountsMembersChangedDuringIt()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 10; ++i)
            members << newMember(QString::number(3800 + i));
        QVERIFY(rig.settle());
        bool changed = false;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "US" || changed || rig.sim.receivedFrames("US").size() < 5)
                return;
            changed = true;
            QTimer::singleShot(0, &rig.sim, [&] {
                exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?",
                     {members[0]});
                rig.sender()->changed(members[0]);
                MemberStore::moveToBin(members[1]);
                rig.sender()->changed(members[1]);
            });
        });
        rig.sim.clearReceivedFrames();
        QSignalSpy finished(rig.sender(), &MemberSender::fullSendFinished);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(changed);
        QVERIFY(rig.sim.receivedFrames("US").size() >= 12);
        QCOMPARE(rig.sender()->sendTotal(), 10);
        QCOMPARE(rig.sender()->confirmedCount(), 10);
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A kill at any moment of a restore of the people database never leaves
    // the backup's marks in force: a member the backup holds active and
    // synchronised, disabled on the device since, is never taken for
    // synchronised after the start.
    void killDuringARestoreLeavesNoBackupMark_data()
    {
        QTest::addColumn<int>("killAt");
        QTest::newRow("copy made") << int(PeopleRestore::Step::CopyMade);
        QTest::newRow("copy ready") << int(PeopleRestore::Step::CopyReady);
        QTest::newRow("file replaced") << int(PeopleRestore::Step::Replaced);
    }
    void killDuringARestoreLeavesNoBackupMark()
    {
        QFETCH(int, killAt);
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int member = newMember("1101");
        newMember("1102");
        QVERIFY(rig.settle());
        const QString backup = rig.backup();
        exec(peopleDb, "UPDATE Persone SET Attivo = 0, Sincronizzato = 0 WHERE PrimaryID = ?", {member});
        QVERIFY(rig.settle());
        QCOMPARE(rig.sim.members().value(row(member).value("id").toInt()).activity & 0x01, 0);

        QVERIFY(rig.restore(backup, killAt));
        QVERIFY2(rig.wrongMark().isEmpty(), qPrintable(rig.wrongMark()));
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A backup taken while a full send wrote the device carries that send's
    // stage; the register restored from it describes the device as it is
    // now: no full send runs, the device is not erased again, and the
    // restored members go out.
    void restoredRegisterCarriesNoStageOfItsBackup()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 4; ++i)
            newMember(QString::number(1200 + i));
        QVERIFY(rig.settle());
        QString backup;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && backup.isEmpty() && rig.sim.receivedFrames("US").size() == 2)
                backup = rig.backup();
        });
        rig.sim.clearReceivedFrames();
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QVERIFY(rig.settle());
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(!backup.isEmpty());
        rig.sim.clearReceivedFrames();

        QVERIFY(rig.restore(backup));
        int stage = -1;
        QVERIFY(SyncStore::stage(&stage).ok);
        QCOMPARE(stage, int(SyncStore::NoFullSend));
        QVERIFY(!MemberSender::fullSendRunning());
        QVERIFY(!pollingSuspended);
        QVERIFY(rig.settle());
        QVERIFY(rig.sim.receivedFrames("RD").isEmpty());
        QVERIFY(!rig.sim.updateMode());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A restore that lands while a full send writes the device: the device
    // went silent in the middle of it, and the restore comes while the send
    // waits for it, or once it was given up (the device silent for over a
    // minute). The restored register carries the stage of the register it
    // replaces (which describes the device, in update mode since the
    // erase): once the device answers again it leaves update mode ("UP" 0)
    // and holds the restored register. With no restore, a send given up
    // after a silence of a few seconds ends the same way: the device's
    // earlier answers do not pass for its answer to "UP" 0.
    void restoreDuringAFullSendEndsUpdateMode_data()
    {
        QTest::addColumn<bool>("givenUp");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("silentSeconds");
        QTest::newRow("restored while the send waits for the device") << false << true << 0;
        QTest::newRow("restored after the send was given up") << true << true << 61;
        QTest::newRow("given up, the line back within seconds, no restore") << true << false << 0;
    }
    void restoreDuringAFullSendEndsUpdateMode()
    {
        QFETCH(bool, givenUp);
        QFETCH(bool, restored);
        QFETCH(int, silentSeconds);
        Rig rig;
        REQUIRE_DEVICE(rig);
        ManualClock clock;
        for (int i = 0; i < 4; ++i)
            newMember(QString::number(1250 + i));
        QVERIFY(rig.settle());
        const QString backup = rig.backup();
        newMember("1254");
        QVERIFY(rig.settle());
        // silent from the second record of the send on
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && rig.sim.receivedFrames("US").size() == 2)
                rig.sim.setSilent(true);
        });
        rig.sim.clearReceivedFrames();
        QSignalSpy gaveUp(rig.sender(), &MemberSender::fullSendGivenUp);
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.isSilent(), 8000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(rig.sim.updateMode());
        int stage = -1;
        if (givenUp) {
            QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), 1, 30000);
            clock.advance(silentSeconds);
            // "UP" 0 and its fence go unanswered
            QTest::qWait(MemberSender::FenceWaitMs + 1000);
            QVERIFY(SyncStore::stage(&stage).ok);
            QCOMPARE(stage, int(SyncStore::LeaveUpdateModeDue));
        } else {
            QVERIFY(SyncStore::stage(&stage).ok);
            QCOMPARE(stage, int(SyncStore::Sending));
        }

        if (restored)
            QVERIFY(rig.restore(backup));
        rig.sim.clearReceivedFrames();
        // the line comes back
        QVERIFY(rig.settle());
        QVERIFY(!rig.sim.updateMode());
        QVERIFY(!rig.sim.receivedFrames("UP").isEmpty());
        QCOMPARE(rig.sim.receivedFrames("UP").last().fields.value(0), QByteArray("0"));
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // The service window empties the device's member table: once the device
    // acknowledged it (or, after a kill, at the next start) every member is
    // pending, and the device holds the register again.
    void serviceEraseLeavesEveryonePending_data()
    {
        QTest::addColumn<bool>("format");
        QTest::addColumn<bool>("killed");
        QTest::newRow("DB Erase acknowledged") << false << false;
        QTest::newRow("Format EE acknowledged") << true << false;
        QTest::newRow("killed before the answer") << false << true;
    }
    void serviceEraseLeavesEveryonePending()
    {
        QFETCH(bool, format);
        QFETCH(bool, killed);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 3; ++i)
            newMember(QString::number(1300 + i));
        QVERIFY(rig.settle());
        if (killed)
            rig.sim.dropReplies(1);
        // the acknowledgement leaves every member pending in the same step
        int pendingAtTheAnswer = -1;
        QObject::connect(&deviceProtocol, &CKiroProtocol::ServiceCommandExecuted, rig.sender(),
                         [&] { pendingAtTheAnswer = pending(); });
        QVERIFY(rig.serviceErase(format));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.members().isEmpty(), 3000);
        if (killed) {
            rig.killAndRestart();
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(pendingAtTheAnswer, 3, 3000);
        }
        QVERIFY2(rig.wrongMark().isEmpty(), qPrintable(rig.wrongMark()));
        QVERIFY(rig.settle());
        QCOMPARE(rig.sim.members().size(), 3);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A record the device wrote before the service window's erase, whose
    // answer comes only after the erase's own: it proves nothing of the
    // emptied device, and its member stays pending.
    void recordAnsweredAfterTheServiceErase()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int member = newMember("1351");
        QVERIFY(rig.settle());
        exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?", {member});
        rig.sim.clearReceivedFrames();
        rig.sim.holdMemberAnswers(1);
        rig.sender()->changed(member);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.receivedFrames("US").size(), 1, 3000);
        QVERIFY(rig.serviceErase());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("RD").isEmpty(), 3000);
        // the poll cycle's next request brings the held answer
        QTest::qWait(100);
        char buffer[50];
        deviceProtocol.requestStatus(buffer, sizeof buffer);
        QTest::qWait(300);
        QVERIFY2(rig.wrongMark().isEmpty(), qPrintable(rig.wrongMark()));
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // An answer given twice marks the next record, which the device
    // refuses; the refusal comes while another program holds the register's
    // writes. The mark that answer gave is not kept once the register is
    // free again.
    void slipFoundWhileTheRegisterIsLocked()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int first = newMember("1901");
        const int second = newMember("1902");
        QVERIFY(rig.settle());
        exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = 0 WHERE PrimaryID = ?", {first});
        exec(peopleDb, "UPDATE Persone SET Attivo = 0, Sincronizzato = 0 WHERE PrimaryID = ?", {second});
        rig.sim.repeatMemberAnswers(1);
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && f.fields.value(0) == "1902")
                rig.sim.refuseMembers(1);
        });
        // the other program takes the register as the wrong mark is made
        std::unique_ptr<HeldLock> lock;
        QObject::connect(rig.sender(), &MemberSender::synchronised, rig.sender(), [&](int primaryId) {
            if (primaryId == second && !lock)
                lock.reset(new HeldLock(peopleDb, rig.databases.peoplePath(), FileLock::WritesOnly));
        });
        rig.sender()->changed();
        QTRY_VERIFY_WITH_TIMEOUT(lock, 5000);
        // the refusal, the queue's fence and its answer
        QTest::qWait(MemberSender::FenceWaitMs + 1000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QObject::disconnect(rig.sender(), &MemberSender::synchronised, nullptr, nullptr);
        lock.reset();
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A device that gives every answer twice, refusing some records: each
    // copy comes while the next record is out. Once its answers come right
    // again, no member is left marked synchronised by another's answer.
    void deviceThatRepeatsEveryAnswerLeavesNoWrongMark()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 6; ++i)
            members << newMember(QString::number(1800 + i));
        QVERIFY(rig.settle());
        for (int m : members)
            exec(peopleDb, "UPDATE Persone SET Attivo = 0, messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?", {m});
        rig.sim.repeatMemberAnswers(1000);
        // the records of the odd badges are refused, every time they come
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && f.fields.value(0).toInt() % 2 == 1)
                rig.sim.refuseMembers(1);
        });
        rig.sender()->changed();
        QTest::qWait(4000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A device that repeats every answer, for good: each copy comes while
    // the next record is out, so every member acknowledged goes again. Only
    // a few rounds go again at once, the rest a little later: the line
    // carries tens of member records in ten seconds, not thousands.
    void deviceThatRepeatsEveryAnswerIsNotFlooded()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 3; ++i)
            newMember(QString::number(1850 + i));
        rig.sim.repeatMemberAnswers(1000000);
        rig.sender()->changed();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("US").isEmpty(), 3000);
        QTest::qWait(10000);
        const int records = rig.sim.receivedFrames("US").size();
        QVERIFY2(records < 100, qPrintable(QStringLiteral("%1 member records in 10 s").arg(records)));
    }

    // A device whose copies come later than the longest quiet spell and
    // that answers no fence: each copy comes with no record in flight
    // before the line is seen quiet, and sends the member acknowledged
    // meanwhile again. A few rounds go at once (a spell and a fence's wait
    // each, about 5 s); past them each round waits a little first (5 s
    // more), however long the device goes on.
    void strayAnswersSendTheMembersAgainAtOnceOnlyAFewTimes()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int member = newMember("1870");
        QVERIFY(rig.settle());
        exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = 0 WHERE PrimaryID = ?", {member});
        rig.sim.ignoreRequests({"ID"});
        rig.sim.repeatMemberAnswersAfter(2500);
        QElapsedTimer clock;
        clock.start();
        qint64 last = -1;
        qint64 longest = 0;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "US")
                return;
            const qint64 now = clock.elapsed();
            if (last >= 0)
                longest = qMax(longest, now - last);
            last = now;
        });
        rig.sender()->changed(member);
        QTRY_VERIFY_WITH_TIMEOUT(longest >= 7500 || (last >= 0 && clock.elapsed() - last >= 7500), 30000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A slip that spans several acknowledgements. The device gives the
    // first answer twice and holds the refusal of the second record back
    // past the third: the copy counts for the refused second record, the
    // third is acknowledged by its own answer, the held refusal counts for
    // the fourth, and the fourth's own answer comes with no record out.
    // Every acknowledgement since the line was last quiet is undone, not
    // only the last: no member stays marked that the device does not hold.
    void slipOverSeveralAcknowledgementsIsUndoneForAll()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 4; ++i)
            newMember(QString::number(1860 + i));
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "US")
                return;
            const int count = rig.sim.receivedFrames("US").size();
            if (count == 1 && f.fields.value(0) == "1860") {
                rig.sim.repeatMemberAnswers(1);
            } else if (count == 2 && f.fields.value(0) == "1861") {
                rig.sim.refuseMembers(1);
                rig.sim.holdMemberAnswers(1);
            }
        });
        rig.sender()->changed();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.receivedFrames("US").size() >= 4, 8000);
        // the members sent again, the queue's fence and its answer
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sender()->waiting(), 15000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY2(rig.wrongMark().isEmpty(), qPrintable(rig.wrongMark()));
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // After a restore the restored members go to the device at once, with
    // nothing else happening, and the slots written since the backup (a
    // member the restored register does not have) are disabled.
    void restoreIsSentAtOnce()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int kept = newMember("1401");
        QVERIFY(rig.settle());
        const QString backup = rig.backup();
        exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID = ?", {kept});
        const int later = newMember("1402");
        rig.sender()->changed();
        QVERIFY(rig.settle());
        const int laterId = row(later).value("id").toInt();
        QCOMPARE(rig.sim.presentBadge("1402").outcome, QString("INGRESSO"));
        rig.sim.clearReceivedFrames();

        QVERIFY(rig.restore(backup));
        // nobody calls the sender: the restore itself starts it
        QTRY_COMPARE_WITH_TIMEOUT(pending(), 0, 15000);
        QCOMPARE(rig.sim.members().value(row(kept).value("id").toInt()).message, 0);
        QCOMPARE(rig.sim.members().value(laterId).activity & 0x01, 0);
        QVERIFY(rig.sim.presentBadge("1402").outcome != QString("INGRESSO"));
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A backup from a version of the program before the register's
    // present layout: restored, it is brought to the layout in use at once,
    // its members go to the device and the slots it lacks are disabled.
    void restoreOfABackupInAnOlderLayout()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int gone = newMember("1451");
        QVERIFY(rig.settle());
        const int goneId = row(gone).value("id").toInt();
        const QString backup = rig.dir.filePath("peopleDb_martedì_backup.db3");
        {
            QSqlDatabase old = QSqlDatabase::addDatabase("QSQLITE", "old-layout");
            old.setDatabaseName(backup);
            QVERIFY(old.open());
            for (const QString &sql : WorkdirKit::peopleBaseSql())
                QVERIFY(exec(old, sql));
            QVERIFY(exec(old, "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id, Orario, Attivo,"
                              " messaggio) VALUES ('Anna', 'Verdi', '2024-01-01', 1452, ?, 1, 1, 0)",
                         {goneId + 1}));
            old.close();
        }
        QSqlDatabase::removeDatabase("old-layout");
        QVERIFY(rig.restore(backup));
        QVERIFY(rig.settle());
        const QList<QVariantMap> restored = rows(peopleDb, "SELECT PrimaryID, Sincronizzato FROM Persone");
        QCOMPARE(restored.size(), 1);
        QCOMPARE(restored.first().value("Sincronizzato").toInt(), 1);
        QCOMPARE(rig.sim.members().value(goneId + 1).badge, QString("1452"));
        QCOMPARE(rig.sim.members().value(goneId).activity & 0x01, 0);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // The device's answer names no record. One it gives twice, or holds
    // back past the fence, is never counted for the next record: a member
    // saved disabled whose record the device refuses is not taken for
    // synchronised while the device keeps it enabled.
    void answerTwiceOrLateIsNeverCountedForAnotherRecord_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("answer given twice") << false;
        QTest::newRow("answer held past the fence") << true;
    }
    void answerTwiceOrLateIsNeverCountedForAnotherRecord()
    {
        QFETCH(bool, held);
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int first = newMember("1501");
        const int disabled = newMember("1502");
        QVERIFY(rig.settle());
        exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = 0 WHERE PrimaryID = ?", {first});
        exec(peopleDb, "UPDATE Persone SET Attivo = 0, Sincronizzato = 0 WHERE PrimaryID = ?", {disabled});
        if (held)
            rig.sim.holdMemberAnswers(1);
        else
            rig.sim.repeatMemberAnswers(1);
        // the disabled member's record is refused, every time it comes
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && f.fields.value(0) == "1502")
                rig.sim.refuseMembers(1);
        });
        rig.sender()->changed();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("US").isEmpty(), 3000);
        // until every answer has come and gone
        QTest::qWait(held ? 14000 : 6000);
        QVERIFY2(rig.wrongMark().isEmpty(), qPrintable(rig.wrongMark()));
        QCOMPARE(row(disabled).value("Sincronizzato").toInt(), 0);
        QCOMPARE(rig.sim.members().value(row(disabled).value("id").toInt()).activity & 0x01, 1);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // Within one quiet spell the device gives two answers that disagree:
    // the copy of the answer before, then the record's own. Which one is
    // the record's is not known: the record goes again, and the member is
    // marked, or held as refused, only by what the device answers it alone.
    void answersThatDisagreeInOneSpellSendTheRecordAgain_data()
    {
        QTest::addColumn<bool>("secondRefused");
        QTest::newRow("an acceptance copied into a refusal's spell") << true;
        QTest::newRow("a refusal copied into an acceptance's spell") << false;
    }
    void answersThatDisagreeInOneSpellSendTheRecordAgain()
    {
        QFETCH(bool, secondRefused);
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int shows = newMember("2701");
        const int first = newMember("2702");
        const int second = newMember("2703");
        QVERIFY(rig.settle());
        // an answer given twice shows what the device does
        rig.sim.repeatMemberAnswers(1);
        exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = 0 WHERE PrimaryID = ?", {shows});
        rig.sender()->changed(shows);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sender()->answersRepeated(), 10000);
        QVERIFY(rig.settle());
        QVERIFY(rig.sender()->answersRepeated());

        // the first member's answer comes again just ahead of the second's;
        // one of the two is refused every time its record comes
        const QByteArray refusedBadge = secondRefused ? "2703" : "2702";
        bool copied = false;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "US")
                return;
            if (f.fields.value(0) == refusedBadge)
                rig.sim.refuseMembers(1);
            if (f.fields.value(0) == "2702" && !copied) {
                copied = true;
                rig.sim.repeatMemberAnswers(1);
            }
        });
        QString wrong;
        QObject::connect(rig.sender(), &MemberSender::synchronised, rig.sender(), [&] {
            if (wrong.isEmpty())
                wrong = rig.wrongMark();
        });
        QSignalSpy refused(rig.sender(), &MemberSender::refused);
        rig.sim.clearReceivedFrames();
        exec(peopleDb, "UPDATE Persone SET messaggio = 2, Sincronizzato = 0 WHERE PrimaryID IN (?, ?)", {first, second});
        rig.sender()->changed();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sender()->waiting(), 20000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QObject::disconnect(rig.sender(), &MemberSender::synchronised, nullptr, nullptr);
        QVERIFY(copied);
        int secondRecords = 0;
        for (const DeviceSimulator::Frame &f : rig.sim.receivedFrames("US"))
            secondRecords += f.fields.value(0) == "2703" ? 1 : 0;
        QVERIFY2(secondRecords >= 2, qPrintable(QStringLiteral("the second record went %1 times").arg(secondRecords)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const int refusedPrimary = secondRefused ? second : first;
        const int acceptedPrimary = secondRefused ? first : second;
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().at(0).toInt(), refusedPrimary);
        QCOMPARE(rig.sender()->heldMembers(), QSet<int>{refusedPrimary});
        QCOMPARE(row(refusedPrimary).value("Sincronizzato").toInt(), 0);
        QCOMPARE(row(acceptedPrimary).value("Sincronizzato").toInt(), 1);
        QCOMPARE(rig.sim.members().value(numberOf(acceptedPrimary)).message, 2);
    }

    // A device that never answers the fence still gets every member record
    // it answers, also after a lost answer.
    void recordsReachADeviceThatAnswersNoFence()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        rig.sim.ignoreRequests({"ID"});
        QList<int> members;
        for (int i = 0; i < 3; ++i)
            members << newMember(QString::number(1600 + i));
        rig.sim.dropReplies(1);
        rig.sender()->changed();
        QTRY_COMPARE_WITH_TIMEOUT(pending(), 0, 20000);
        // it was asked, and never answered
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("ID").isEmpty(), 5000);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
        // a full send ends on such a device too
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QTRY_VERIFY_WITH_TIMEOUT(!MemberSender::fullSendRunning() && pending() == 0, 30000);
        int stage = -1;
        QTRY_VERIFY_WITH_TIMEOUT(SyncStore::stage(&stage).ok && stage == SyncStore::NoFullSend, 20000);
        QVERIFY(!rig.sim.updateMode());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A device that answers no fence, killed while it waits to leave update
    // mode (silent for a moment after "UP" 0), with every member on it: after
    // the start a record it already holds follows "UP" 0, and its answer
    // ends the send.
    void deviceThatAnswersNoFenceLeavesUpdateModeAfterAKill()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 3; ++i)
            newMember(QString::number(1650 + i));
        QVERIFY(rig.settle());
        rig.sim.ignoreRequests({"ID"});
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "UP" && f.fields.value(0) == "0")
                rig.sim.setSilent(true);
        });
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.isSilent(), 20000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QCOMPARE(pending(), 0);
        QVERIFY(rig.sim.updateMode());
        rig.sim.setSilent(false);
        rig.killAndRestart();
        int stage = -1;
        QTRY_VERIFY_WITH_TIMEOUT(SyncStore::stage(&stage).ok && stage == SyncStore::NoFullSend, 30000);
        QVERIFY(!rig.sim.updateMode());
        QCOMPARE(pending(), 0);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // Records that cannot reach the device for a minute are said, and said
    // again when they go.
    void recordsThatCannotGoOutForAMinuteAreSaid()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        ManualClock clock;
        QSignalSpy blocked(rig.sender(), &MemberSender::recordsBlocked);
        rig.sim.setSilent(true);
        newMember("1701");
        rig.sender()->changed();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("US").isEmpty(), 3000);
        clock.advance(59);
        QTest::qWait(MemberSender::BlockedCheckMs + 500);
        QVERIFY(blocked.isEmpty());
        clock.advance(2);
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 1, MemberSender::BlockedCheckMs + 1000);
        QCOMPARE(blocked.at(0).at(0).toBool(), true);
        rig.sim.setSilent(false);
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 2, 15000);
        QCOMPARE(blocked.at(1).at(0).toBool(), false);
        QVERIFY(rig.settle());
    }

    // A restore over a live register that is lost (deleted, or damaged
    // past reading): what the device holds is not known, so the program
    // does not say the device will match; it asks for a full send, which
    // then disables the badge written since the backup.
    void restoreOverALostRegisterAsksForAFullSend_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("live register deleted") << false;
        QTest::newRow("live register damaged") << true;
    }
    void restoreOverALostRegisterAsksForAFullSend()
    {
        QFETCH(bool, damaged);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 3; ++i)
            newMember(QString::number(2200 + i));
        // numbered 0, 1, 2: no gap that would call for a full send anyway
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QVERIFY(rig.settle());
        QCOMPARE(rows(peopleDb, "SELECT id FROM Persone ORDER BY id").size(), 3);
        QCOMPARE(rows(peopleDb, "SELECT id FROM Persone ORDER BY id").last().value("id").toInt(), 2);
        const QString backup = rig.backup();
        newMember("2203");
        QVERIFY(rig.settle());
        QCOMPARE(rig.sim.presentBadge("2203").outcome, QString("INGRESSO"));

        rig.loseRegister(damaged);
        const PeopleRestore::Result restored = PeopleRestore::restore(backup, rig.databases.peoplePath());
        QVERIFY2(restored.ok, qPrintable(restored.error));
        QVERIFY(restored.needsFullSend);
        // the operator does as told
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QVERIFY(rig.settle());
        QVERIFY(rig.sim.presentBadge("2203").outcome != QString("INGRESSO"));
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A "DB Erase" that never reaches the device (or whose answer never
    // comes): every member goes again, but the numbers the restored
    // register lacks stay to disable until the device acknowledges an
    // erase, also over a kill; once the line works they are disabled.
    void unansweredEraseKeepsTheNumbersToDisable_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("answer overdue") << false;
        QTest::newRow("killed before the answer") << true;
    }
    void unansweredEraseKeepsTheNumbersToDisable()
    {
        QFETCH(bool, killed);
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> vacated;
        QVERIFY(rig.restoreOverLaterMembers(2, 2, &vacated));
        QCOMPARE(rig.numbersToDisable(), vacated);
        QVERIFY(rig.serviceErase());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("RD").isEmpty(), 3000);
        if (killed)
            rig.killAndRestart();
        else
            QTest::qWait(MemberSender::FirstReplyWaitMs + 1000);
        bool eraseOut = true;
        QVERIFY(SyncStore::serviceEraseSent(&eraseOut).ok);
        QVERIFY(!eraseOut);
        QCOMPARE(pending(), 2 + 2);
        QCOMPARE(rig.numbersToDisable(), vacated);
        rig.sim.setSilent(false);
        QVERIFY(rig.settle());
        for (int id : vacated)
            QCOMPARE(rig.sim.members().value(id).activity & 0x01, 0);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // The device refuses the record that disables a number the restored
    // register lacks, once: the operator is told, as for a member, and the
    // number is disabled a little later without anyone's help.
    void refusedDisablingRecordIsSaidAndTriedAgain()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> vacated;
        QVERIFY(rig.restoreOverLaterMembers(2, 1, &vacated));
        QSignalSpy said(rig.sender(), &MemberSender::vacatedRefused);
        rig.sim.refuseMembers(1);
        rig.sim.setSilent(false);
        QTRY_COMPARE_WITH_TIMEOUT(said.size(), 1, 10000);
        QCOMPARE(said.first().first().toInt(), vacated.first());
        QCOMPARE(rig.sim.members().value(vacated.first()).activity & 0x01, 1);
        // no synchronisation asked for: the sender tries again by itself
        QTRY_VERIFY_WITH_TIMEOUT(rig.numbersToDisable().isEmpty(), 20000);
        QCOMPARE(rig.sim.members().value(vacated.first()).activity & 0x01, 0);
        QCOMPARE(said.size(), 1);
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A device that answers the fences but no member record: the full send
    // gives up in a time that does not grow with the members, says which
    // are left, and leaves them pending.
    void fullSendGivesUpOnRecordsLeftUnanswered_data()
    {
        QTest::addColumn<int>("members");
        QTest::newRow("6 members") << 6;
        QTest::newRow("12 members") << 12;
    }
    void fullSendGivesUpOnRecordsLeftUnanswered()
    {
        QFETCH(int, members);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < members; ++i)
            newMember(QString::number(2300 + i), QStringLiteral("Socio%1").arg(i));
        QVERIFY(rig.settle());
        rig.sim.ignoreRequests({"US"});
        rig.sim.clearReceivedFrames();
        QSignalSpy givenUp(rig.sender(), &MemberSender::fullSendGivenUp);
        int recordsAtTheEnd = -1;
        QObject::connect(rig.sender(), &MemberSender::fullSendGivenUp, rig.sender(),
                         [&] { recordsAtTheEnd = rig.sim.receivedFrames("US").size(); });
        QElapsedTimer clock;
        clock.start();
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QTRY_COMPARE_WITH_TIMEOUT(givenUp.size(), 1, 60000);
        // every try of the first member and the second's first: a wait of
        // 4 s, four of 3 s and the fences between them, whatever the count
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(recordsAtTheEnd, 5);
        QVERIFY(!rig.sim.receivedFrames("ID").isEmpty());
        QCOMPARE(pending(), members);
        const QString why = givenUp.first().first().toString();
        QVERIFY2(why.contains(QStringLiteral("Mario Socio0 (numero 0)")), qPrintable(why));
        QVERIFY2(why.contains(QStringLiteral("Non confermati (%1)").arg(members)), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(!MemberSender::fullSendRunning(), 10000);
        QVERIFY(!pollingSuspended);
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A device seen repeating its answers, each copy a while after the
    // answer, and a record lost on the line: the copy of the last answer
    // is never taken for the lost record, which goes again. A copy may
    // come later than the repeat seen first: up to twice its delay it is
    // still a copy, not the next record's answer (the device's first
    // repeat came 0.45 s after its answer; this copy 0.7 s).
    void repeatedAnswerIsNotTakenForALostRecord_data()
    {
        QTest::addColumn<int>("copyMs");
        QTest::newRow("copy as late as the repeat seen") << 450;
        QTest::newRow("copy later than the repeat seen, within twice its delay") << 700;
    }
    void repeatedAnswerIsNotTakenForALostRecord()
    {
        QFETCH(int, copyMs);
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int first = newMember("2401");
        const int second = newMember("2402");
        const int third = newMember("2403");
        QVERIFY(rig.settle());
        rig.sim.repeatMemberAnswersAfter(450);
        // the first answer given twice shows what the device does
        exec(peopleDb, "UPDATE Persone SET messaggio = 1, Sincronizzato = 0 WHERE PrimaryID = ?", {first});
        rig.sender()->changed(first);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sender()->answersRepeated(), 10000);
        QVERIFY(rig.settle());
        rig.sim.repeatMemberAnswersAfter(copyMs);
        QString wrong;
        bool thirdChanged = false;
        QObject::connect(rig.sender(), &MemberSender::synchronised, rig.sender(), [&] {
            if (wrong.isEmpty())
                wrong = rig.wrongMark();
        });
        // member 2 disabled; the operator disables member 3 while the copy
        // of member 2's answer is still to come, and member 3's record is
        // lost on the line
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "US" || f.fields.value(0) != "2402")
                return;
            QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
            QTimer::singleShot(150, &rig.sim, [&] {
                rig.sim.loseRequests(1, {"US"});
                exec(peopleDb, "UPDATE Persone SET Attivo = 0, Sincronizzato = 0 WHERE PrimaryID = ?", {third});
                rig.sender()->changed(third);
                thirdChanged = true;
            });
        });
        exec(peopleDb, "UPDATE Persone SET Attivo = 0, Sincronizzato = 0 WHERE PrimaryID = ?", {second});
        rig.sender()->changed(second);
        QTRY_VERIFY_WITH_TIMEOUT(thirdChanged, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pending() == 0 && !rig.sender()->busy(), 30000);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(rig.sim.members().value(row(third).value("id").toInt()).activity & 0x01, 0);
        QVERIFY2(rig.wrongMark().isEmpty(), qPrintable(rig.wrongMark()));
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // One answer given twice, or one answer that comes 4.5 s late, slows
    // the records for a while at most: once the answers come clean again,
    // each record goes as soon as the one before is answered, not after a
    // quiet spell of half a second or more.
    void oneRepeatOrLateAnswerSlowsNoLaterRecord_data()
    {
        QTest::addColumn<bool>("late");
        QTest::newRow("one answer given twice") << false;
        QTest::newRow("one answer 4.5 s late") << true;
    }
    void oneRepeatOrLateAnswerSlowsNoLaterRecord()
    {
        QFETCH(bool, late);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 30; ++i)
            newMember(QString::number(2600 + i));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> sentAt;
        QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters != "US")
                return;
            sentAt << clock.elapsed();
            if (sentAt.size() != 2)
                return;
            if (late)
                rig.sim.stallReplies(4500);
            else
                rig.sim.repeatMemberAnswers(1);
        });
        rig.sender()->changed();
        QTRY_VERIFY_WITH_TIMEOUT(pending() == 0 && !rig.sender()->waiting(), 60000);
        QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
        QVERIFY(sentAt.size() > 11);
        const qint64 lastTen = sentAt.last() - sentAt.at(sentAt.size() - 11);
        QVERIFY2(lastTen < 4000, qPrintable(QStringLiteral("the last ten records took %1 ms").arg(lastTen)));
        if (late) {
            // a late answer is no repeat: no record waits a spell for it,
            // only the late one its wait and the fence after it
            int slow = 0;
            for (int i = 1; i < sentAt.size(); ++i)
                slow += sentAt.at(i) - sentAt.at(i - 1) >= 1000 ? 1 : 0;
            QCOMPARE(slow, 1);
        }
        QVERIFY2(rig.wrongMark().isEmpty(), qPrintable(rig.wrongMark()));
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // A full send to a device that repeats its answers: the closing count
    // is of members the device holds, never of the answers it gave.
    void fullSendCountsMembersNotAnswers()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 8; ++i)
            newMember(QString::number(2500 + i));
        QVERIFY(rig.settle());
        // each copy just ahead of the next answer
        rig.sim.repeatMemberAnswers(1000);
        QSignalSpy finished(rig.sender(), &MemberSender::fullSendFinished);
        QSignalSpy givenUp(rig.sender(), &MemberSender::fullSendGivenUp);
        int markedAtTheEnd = -1;
        QObject::connect(rig.sender(), &MemberSender::fullSendFinished, rig.sender(), [&] {
            markedAtTheEnd = rows(peopleDb, "SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato = 1")
                                 .value(0)
                                 .value("n")
                                 .toInt();
        });
        QString error;
        QCOMPARE(int(rig.sender()->startFullSend(&error)), int(MemberSender::FullSendStart::Started));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + givenUp.size(), 1, 60000);
        QCOMPARE(givenUp.size(), 0);
        QCOMPARE(rig.sender()->sendTotal(), 8);
        QVERIFY2(rig.sender()->confirmedCount() <= 8, qPrintable(QString::number(rig.sender()->confirmedCount())));
        QCOMPARE(rig.sender()->confirmedCount(), markedAtTheEnd);
        QVERIFY(rig.settle());
        QVERIFY2(rig.mismatch().isEmpty(), qPrintable(rig.mismatch()));
    }

    // Records waiting for a port that is closed, or a line that is gone,
    // are said after a minute too, and said again once they go.
    void recordsWaitingForAClosedPortAreSaid_data() { closedPortSendsNothing_data(); }
    void recordsWaitingForAClosedPortAreSaid()
    {
        QFETCH(bool, vanished);
        Rig rig;
        REQUIRE_DEVICE(rig);
        ManualClock clock;
        QSignalSpy blocked(rig.sender(), &MemberSender::recordsBlocked);
        if (vanished)
            rig.sim.vanishLine(0);
        deviceProtocol.closePort();
        newMember("1711");
        rig.sender()->changed();
        // the sender's first check finds the record waiting
        QTest::qWait(MemberSender::BlockedCheckMs + 500);
        clock.advance(59);
        QTest::qWait(MemberSender::BlockedCheckMs + 500);
        QVERIFY(blocked.isEmpty());
        clock.advance(2);
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 1, MemberSender::BlockedCheckMs + 1000);
        QCOMPARE(blocked.at(0).at(0).toBool(), true);
        QVERIFY(rig.sim.receivedFrames("US").isEmpty());
        if (vanished)
            rig.sim.restoreLine();
        QVERIFY(deviceProtocol.openPort());
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 2, 15000);
        QCOMPARE(blocked.at(1).at(0).toBool(), false);
        QVERIFY(rig.settle());
    }

    // The rule under random operator actions mixed with faults: after each
    // sequence and a quiet recovery, the device holds the register one for
    // one and every member marked synchronised matches its device record.
    // Where the program told the operator to press "Sincronizza tutto" (a
    // restore over a lost register), the operator does so before the
    // recovery. Boxes the windows open on the sender's news and the service
    // window's "Comando eseguito" are left open a while, as an operator away
    // from the desk leaves them.
    void registerAndDeviceAgreeThroughFaults()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        int nextBadge = 10000;
        const int sequences = 5;
        // people backups taken so far (at random moments, during full sends too)
        QStringList backups;
        // a box left open: its own event loop, opened once the news has
        // been handled, as the windows open theirs
        bool boxesLeftOpen = false;
        auto openBox = [&] {
            if (!boxesLeftOpen)
                return;
            QEventLoop box;
            // (a fixed time: the seed's draws stay those of the steps)
            QTimer::singleShot(2500, &box, &QEventLoop::quit);
            box.exec();
        };
        QObject::connect(&deviceProtocol, &CKiroProtocol::ServiceCommandExecuted, rig.sender(), openBox,
                         Qt::QueuedConnection);
        QObject::connect(rig.sender(), &MemberSender::fullSendFinished, rig.sender(), openBox, Qt::QueuedConnection);
        QObject::connect(rig.sender(), &MemberSender::fullSendGivenUp, rig.sender(), openBox, Qt::QueuedConnection);
        for (int sequence = 0; sequence < sequences; ++sequence) {
            QStringList done;
            // the program asked for "Sincronizza tutto"
            bool fullSendAsked = false;
            // another program holding the register (the file, or its writes)
            std::unique_ptr<HeldLock> lock;
            for (int step = 0; step < 10; ++step) {
                const QList<QVariantMap> members =
                    rows(peopleDb, "SELECT PrimaryID, SuperUtente FROM Persone WHERE Duplicato IS NOT 1");
                const QList<QVariantMap> binned = rows(peopleDb, "SELECT PrimaryID FROM Persone WHERE Duplicato = 1");
                const int pick = members.isEmpty() ? -1
                                                   : members.at(int(random.bounded(quint32(members.size()))))
                                                         .value("PrimaryID")
                                                         .toInt();
                const bool pickIsAdmin = pick >= 0 && row(pick).value("SuperUtente").toInt() == 1;
                if (lock && random.bounded(2)) {
                    // the operator's own changes wait for the other program
                    lock.reset();
                    done << "lock gone";
                }
                switch (random.bounded(22)) {
                case 0:
                case 1:
                    rig.sender()->changed(newMember(QString::number(nextBadge++)));
                    done << "new";
                    break;
                case 2:
                    if (pick >= 0) {
                        exec(peopleDb, "UPDATE Persone SET messaggio = ?, Orario2 = ?, Sincronizzato = 0"
                                       " WHERE PrimaryID = ?",
                             {int(random.bounded(3)), int(random.bounded(2)), pick});
                        rig.sender()->changed(pick);
                        done << "save";
                    }
                    break;
                case 3:
                    if (pick >= 0 && !pickIsAdmin) {
                        int moved = -1;
                        const int newId = dbUpdate.nextUserId(peopleDb);
                        if (SyncStore::changeBadge(pick, QString::number(nextBadge++), newId, &moved).ok)
                            DbUpdate::storeMaxId(newId, false);
                        rig.sender()->changed(pick);
                        done << "badge";
                    }
                    break;
                case 4:
                    if (pick >= 0) {
                        if (pickIsAdmin)
                            MemberStore::binAdmin(row(pick).value("id").toInt());
                        else
                            MemberStore::moveToBin(pick);
                        rig.sender()->changed(pick);
                        done << "bin";
                    }
                    break;
                case 5:
                    if (!binned.isEmpty()) {
                        const int b = binned.at(int(random.bounded(quint32(binned.size())))).value("PrimaryID").toInt();
                        BinRestore::restore(b);
                        done << "restore";
                    }
                    break;
                case 6: {
                    AdminForm admin;
                    admin.nome = QStringLiteral("Ada");
                    admin.cognome = QStringLiteral("Admin");
                    admin.badge = nextBadge++;
                    if (pickIsAdmin && random.bounded(2)) {
                        // a stored administrator takes a new badge at its number
                        admin.id = row(pick).value("id").toInt();
                        MemberStore::updateAdmin(admin);
                        done << "admin badge";
                    } else {
                        admin.id = dbUpdate.nextUserId(peopleDb);
                        MemberStore::insertAdmin(admin, QDate::currentDate());
                        DbUpdate::storeMaxId(admin.id, false);
                        done << "admin";
                    }
                    rig.sender()->changed();
                    break;
                }
                case 7: {
                    QString error;
                    rig.sender()->startFullSend(&error);
                    done << "full send";
                    break;
                }
                case 8:
                    if (random.bounded(2)) {
                        rig.sim.dropReplies(1);
                        done << "lost reply";
                    } else {
                        // answers come after the sender gave their record up,
                        // and the next record may well be refused
                        rig.sim.stallReplies(MemberSender::FirstReplyWaitMs + 1000);
                        if (random.bounded(2))
                            rig.sim.refuseMembers(2);
                        done << "late answers";
                    }
                    break;
                case 9:
                    if (random.bounded(2)) {
                        deviceProtocol.closePort();
                        done << "port closed";
                    } else {
                        rig.sim.refuseMembers(1);
                        done << "refusal";
                    }
                    break;
                case 10:
                    rig.sim.setSilent(!rig.sim.isSilent());
                    done << "silent";
                    break;
                case 11:
                    rig.killAndRestart();
                    done << "kill";
                    break;
                case 13: {
                    // the idle cycle's backup, one per weekday
                    const QString name = QStringLiteral("peopleDb_giorno%1_backup.db3").arg(random.bounded(3));
                    const QString path = rig.backup(name);
                    if (!backups.contains(path))
                        backups << path;
                    done << (MemberSender::fullSendRunning() ? "backup during a full send" : "backup");
                    break;
                }
                case 14:
                    if (!backups.isEmpty()) {
                        // the operator restores one; the program may be killed
                        // at any step of it
                        const QString path = backups.at(int(random.bounded(quint32(backups.size()))));
                        const int killAt = int(random.bounded(5)) - 1;
                        lock.reset();
                        // the first slot to disable may well be refused
                        if (random.bounded(2))
                            rig.sim.refuseMembers(1);
                        rig.restore(path, killAt > 2 ? -1 : killAt);
                        done << (killAt >= 0 && killAt <= 2 ? QStringLiteral("restore killed at %1").arg(killAt)
                                                            : QStringLiteral("restore"));
                    }
                    break;
                case 15: {
                    const bool format = random.bounded(2);
                    lock.reset();
                    rig.serviceErase(format);
                    done << (format ? "service format" : "service erase");
                    if (random.bounded(3) == 0) {
                        QTest::qWait(int(random.bounded(200)));
                        rig.killAndRestart();
                        done << "kill";
                    }
                    break;
                }
                case 16:
                    if (random.bounded(2)) {
                        rig.sim.repeatMemberAnswers(1 + int(random.bounded(2)));
                        done << "answers repeated";
                    } else {
                        rig.sim.holdMemberAnswers(1);
                        done << "answer held past the next";
                    }
                    break;
                case 17:
                    if (!backups.isEmpty()) {
                        // the live register is lost while the program runs,
                        // and the operator restores a backup as told
                        const bool damaged = random.bounded(2);
                        lock.reset();
                        rig.loseRegister(damaged);
                        const QString path = backups.at(int(random.bounded(quint32(backups.size()))));
                        const PeopleRestore::Result restored =
                            PeopleRestore::restore(path, rig.databases.peoplePath());
                        QVERIFY2(restored.ok && restored.needsFullSend,
                                 qPrintable(QStringLiteral("seed %1: restore over a lost register: %2")
                                                .arg(seed)
                                                .arg(restored.error)));
                        fullSendAsked = true;
                        done << (damaged ? "register damaged, restore" : "register deleted, restore");
                    }
                    break;
                case 18: {
                    // the erase never reaches the device
                    const bool format = random.bounded(2);
                    lock.reset();
                    rig.sim.loseRequests(1, {"RD", "EE"});
                    rig.serviceErase(format);
                    done << (format ? "service format lost" : "service erase lost");
                    break;
                }
                case 19:
                    // a device that gives every answer twice, on a line that
                    // loses frames both ways
                    rig.sim.repeatMemberAnswersAfter(50 + int(random.bounded(700)));
                    rig.sim.loseRequests(1 + int(random.bounded(2)));
                    if (random.bounded(2))
                        rig.sim.dropReplies(1);
                    done << "answers echoed, frames lost";
                    break;
                case 20:
                    boxesLeftOpen = !boxesLeftOpen;
                    done << (boxesLeftOpen ? "boxes left open" : "boxes answered");
                    break;
                case 21:
                    switch (random.bounded(3)) {
                    case 0:
                        rig.sim.setPollsUnansweredInUpdateMode(true);
                        done << "polls unanswered in update mode";
                        break;
                    case 1:
                        rig.sim.setEraseAnswerDelay(4000 + int(random.bounded(9000)));
                        done << "erase answered late";
                        break;
                    default:
                        rig.sim.loseEraseAnswers(1);
                        done << "erase answer lost";
                        break;
                    }
                    break;
                case 12:
                    if (!lock) {
                        const bool writesOnly = random.bounded(2);
                        lock.reset(new HeldLock(peopleDb, rig.databases.peoplePath(),
                                                writesOnly ? FileLock::WritesOnly : FileLock::Exclusive));
                        done << (writesOnly ? "writes locked" : "file locked");
                    }
                    break;
                }
                QTest::qWait(int(random.bounded(1500)));
            }
            lock.reset();
            if (fullSendAsked) {
                // once the line is quiet: a send given up does not erase
                QVERIFY(rig.settle());
                QString error;
                rig.sender()->startFullSend(&error);
                done << "full send as told";
            }
            qInfo() << "seed" << seed << "sequence" << sequence << ":" << done.join(", ");
            QVERIFY2(rig.settle(), qPrintable(QStringLiteral("seed %1, not settled after: %2")
                                                  .arg(seed)
                                                  .arg(done.join(", "))));
            const QString wrong = rig.mismatch();
            QVERIFY2(wrong.isEmpty(),
                     qPrintable(QStringLiteral("seed %1 after %2: %3").arg(seed).arg(done.join(", "), wrong)));
        }
    }

    // ---- a passage is its member's, whatever its number means later ----

    // Numbers 0, 1, 2, 4, 5: members 4 and 5 pass right after a poll found
    // the device empty, and "Sincronizza tutto" renumbers 4 -> 3 and 5 -> 4.
    void fullSendStoresWaitingPassagesUnderTheirNumbers()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 6; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(500 + i), 10, i);
        QVERIFY(MemberStore::moveToBin(members[3]).ok);
        rig.sender()->changed(members[3]);
        QVERIFY(rig.settle());
        QCOMPARE(pollDevice(), 0);
        rig.sim.presentBadge(QStringLiteral("504"));
        rig.sim.presentBadge(QStringLiteral("505"));
        rig.sim.clearReceivedFrames();

        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QVERIFY(rig.settle());
        QCOMPARE(numberOf(members[4]), 3);
        QCOMPARE(numberOf(members[5]), 4);
        // what a poll would still find goes under the numbers as they are now
        QVERIFY(pollDevice() >= 0);

        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].value("id").toString(), QStringLiteral("4"));
        QCOMPARE(stored[0].value("Cognome").toString(), QStringLiteral("Socio4"));
        QCOMPARE(stored[0].value("PrimaryID").toInt(), members[4]);
        QCOMPARE(stored[1].value("id").toString(), QStringLiteral("5"));
        QCOMPARE(stored[1].value("Cognome").toString(), QStringLiteral("Socio5"));
        QCOMPARE(stored[1].value("PrimaryID").toInt(), members[5]);
        QCOMPARE(tokensOf(members[4]), 9);
        QCOMPARE(tokensOf(members[5]), 9);
        for (int i : {0, 1, 2})
            QCOMPARE(tokensOf(members[i]), 10);

        // on the wire: the passages downloaded while the device works
        // normally, then update mode and the erase at once
        const QList<QByteArray> sent = rig.letters();
        const int up = sent.indexOf("UP");
        const int erase = sent.indexOf("RD");
        QVERIFY2(up >= 0 && erase == up + 1, qPrintable(QString::fromLatin1(sent.join(' '))));
        QCOMPARE(sent.mid(0, up).count("RR"), 2);
        QCOMPARE(sent.mid(0, up).count("CR"), 2);
        // update mode follows the answer that the device holds no passage
        QCOMPARE(sent.mid(0, up).last(), QByteArray("RS"));
    }

    void badgeChangeKeepsTheWaitingPassageWithItsMember_data()
    {
        QTest::addColumn<bool>("lineDown");
        QTest::newRow("line down while the member passes") << true;
        QTest::newRow("line up, the change before the next poll") << false;
    }

    void badgeChangeKeepsTheWaitingPassageWithItsMember()
    {
        QFETCH(bool, lineDown);
        Rig rig;
        REQUIRE_DEVICE(rig);
        newEntryMember(QStringLiteral("Bianchi"), QStringLiteral("600"), 10);
        const int member = newEntryMember(QStringLiteral("Verdi"), QStringLiteral("700"), 10);
        QVERIFY(rig.settle());
        const int oldNumber = numberOf(member);
        if (lineDown)
            deviceProtocol.closePort();
        rig.sim.presentBadge(QStringLiteral("700"));

        // "Cambia", as the member window does it
        const int newNumber = dbUpdate.nextUserId(peopleDb);
        int newPrimary = -1;
        QVERIFY(SyncStore::changeBadge(member, QStringLiteral("701"), newNumber, &newPrimary).ok);
        DbUpdate::storeMaxId(newNumber, false);
        rig.sender()->changed(member);
        // the device takes the old number's disabling and the new record
        // first, then gives the passage
        QVERIFY(rig.settle());
        QCOMPARE(rig.sim.members().value(oldNumber).activity & 0x01, 0);
        QCOMPARE(rig.sim.members().value(newNumber).badge, QStringLiteral("701"));
        QVERIFY(rows(peopleDb, "SELECT id FROM Persone WHERE id = ?", {oldNumber}).isEmpty());
        QCOMPARE(pollDevice(), 1);

        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value("id").toString(), QString::number(oldNumber));
        QCOMPARE(stored[0].value("Cognome").toString(), QStringLiteral("Verdi"));
        QCOMPARE(stored[0].value("PrimaryID").toInt(), newPrimary);
        QCOMPARE(stored[0].value("Tokens").toString(), QStringLiteral("9"));
        QCOMPARE(tokensOf(newPrimary), 9);
        // the retired number is never handed out again
        QVERIFY(dbUpdate.nextUserId(peopleDb) > newNumber);
    }

    // A member passes after last week's backup and the passage waits in the
    // device; since the backup the member's surname was corrected, or its
    // badge changed ("Cambia", whose old row the device's answer deleted),
    // or both, beside a namesake. The backup restored, the member keeps its
    // row and number, and the passage is its own.
    void restoredMemberKeepsItsWaitingPassage_data()
    {
        QTest::addColumn<QString>("surname");     // in the backup
        QTest::addColumn<QString>("corrected");   // since ("": unchanged)
        QTest::addColumn<bool>("badgeChanged");   // "Cambia" since
        // the old row gone once the device disabled its slot, else the
        // change made by a version that kept no link from the old row to
        // the new one, the old row waiting for the device
        QTest::addColumn<bool>("linked");
        QTest::newRow("surname corrected") << "Bianchi" << "Bianco" << false << true;
        QTest::newRow("surname corrected, then Cambia") << "Bianchi" << "Bianco" << true << true;
        QTest::newRow("corrected to a namesake's") << "Rosi" << "Rossi" << false << true;
        QTest::newRow("namesakes, Cambia") << "Rossi" << "" << true << true;
        QTest::newRow("namesakes, Cambia of an earlier version") << "Rossi" << "" << true << false;
    }
    void restoredMemberKeepsItsWaitingPassage()
    {
        QFETCH(QString, surname);
        QFETCH(QString, corrected);
        QFETCH(bool, badgeChanged);
        QFETCH(bool, linked);
        Rig rig;
        REQUIRE_DEVICE(rig);
        // "Mario Rossi", as every member here is "Mario"
        const int namesake = newEntryMember(QStringLiteral("Rossi"), QStringLiteral("600"), 10);
        const int member = newEntryMember(surname, QStringLiteral("700"), 10);
        QVERIFY(rig.settle());
        const int number = numberOf(member);
        const QString backup = rig.backup();
        if (!corrected.isEmpty()) {
            // saved as the member window saves a stored member
            const MemberForm form = newForm(QStringLiteral("700"), corrected, number);
            Subscription sub;
            sub.Tipo = Subscription::ByEntries;
            sub.Tokens = 10;
            sub.Data_scadenza = form.scadenza;
            sub.PrimaryID = member;
            int primary = member;
            QVERIFY(MemberStore::saveMember(form, sub, false, &primary).ok);
            rig.sender()->changed(member);
            QVERIFY(rig.settle());
        }
        rig.sim.presentBadge(QStringLiteral("700"));
        if (badgeChanged) {
            if (!linked)
                deviceProtocol.closePort();
            const int newNumber = dbUpdate.nextUserId(peopleDb);
            int newPrimary = -1;
            QVERIFY(SyncStore::changeBadge(member, QStringLiteral("701"), newNumber, &newPrimary).ok);
            DbUpdate::storeMaxId(newNumber, false);
            rig.sender()->changed(member);
            if (linked) {
                QVERIFY(rig.settle());
                // the device disabled the old slot: the old row is gone
                QVERIFY(rows(peopleDb, "SELECT id FROM Persone WHERE PrimaryID = ?", {member}).isEmpty());
            } else {
                QVERIFY(TestSql::exec(peopleDb, "DELETE FROM SyncMoved"));
            }
        }

        QVERIFY(rig.restore(backup));
        QCOMPARE(numberOf(member), number);
        QVERIFY(rig.settle());
        QCOMPARE(pollDevice(), 1);
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value("id").toString(), QString::number(number));
        QCOMPARE(stored[0].value("PrimaryID").toInt(), member);
        QCOMPARE(tokensOf(member), 9);
        QCOMPARE(tokensOf(namesake), 10);
    }

    // A member saved after last week's backup holds number 4 and passes
    // with the line down; the people database, then the settings are
    // restored; a new member is saved.
    void numberNotHandedOutAgainAfterRestores_data()
    {
        QTest::addColumn<bool>("keyLost");
        QTest::newRow("settings backup restored") << false;
        // a settings file cut short: the register alone knows the numbers
        QTest::newRow("settings restored without the key") << true;
    }
    void numberNotHandedOutAgainAfterRestores()
    {
        QFETCH(bool, keyLost);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (int i = 0; i < 3; ++i)
            newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(800 + i), 10);
        QVERIFY(rig.settle());
        const QString peopleBackup = rig.backup();
        const QString settingsBackup = rig.dir.filePath(QStringLiteral("kormi_lunedì_backup.ini"));
        QVERIFY(CheckedCopy::replaceFile(SettingsFile::path(), settingsBackup));
        QVERIFY(completeSettings(settingsBackup));
        const int later = newEntryMember(QStringLiteral("Neri"), QStringLiteral("900"), 10);
        QCOMPARE(numberOf(later), 4);
        QVERIFY(rig.settle());
        deviceProtocol.closePort();
        rig.sim.presentBadge(QStringLiteral("900"));

        QVERIFY(rig.restore(peopleBackup));
        QString why;
        QVERIFY2(SettingsRestore::replace(settingsBackup, SettingsFile::path(), &why), qPrintable(why));
        if (keyLost) {
            QSettings settings(SettingsFile::path(), QSettings::IniFormat);
            settings.remove(QStringLiteral("Monitor/maxid"));
        } else {
            QVERIFY(readSetting("Monitor/maxid").toInt() >= 4);
        }
        dbUpdate.loadSettings();
        const int newcomer = newEntryMember(QStringLiteral("Gialli"), QStringLiteral("901"), 10);
        QVERIFY(numberOf(newcomer) > 4);

        deviceProtocol.openPort();
        QVERIFY(rig.settle());
        QCOMPARE(pollDevice(), 1);
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value("id").toString(), QStringLiteral("4"));
        // its member is in no register any more: nobody is charged
        QCOMPARE(stored[0].value("PrimaryID").toInt(), -1);
        QCOMPARE(tokensOf(newcomer), 10);
    }

    // A restored backup that gives the device's numbers to other members
    // (a full send renumbered since): they take new numbers, and what the
    // device keeps under the old ones stays its members'.
    void restoreKeepsTheDevicesNumbersToTheirMembers()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        QList<int> members;
        for (int i = 0; i < 4; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(300 + i), 10, i + 1);
        QVERIFY(rig.settle());
        const QString peopleBackup = rig.backup();
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QVERIFY(rig.settle());
        QCOMPARE(numberOf(members[0]), 0);  // 1, 2, 3, 4 -> 0, 1, 2, 3
        deviceProtocol.closePort();
        rig.sim.presentBadge(QStringLiteral("301"));  // under 1, the second member now

        QVERIFY(rig.restore(peopleBackup));
        // the backup's member 1 (the first) would take the passage of number 1
        QVERIFY(numberOf(members[0]) != 1);
        deviceProtocol.openPort();
        QVERIFY(rig.settle());
        QCOMPARE(pollDevice(), 1);
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value("Cognome").toString(), QStringLiteral("Socio1"));
        QCOMPARE(tokensOf(members[1]), 9);
        QCOMPARE(tokensOf(members[0]), 10);
    }

    // A member one restore dropped and an older backup brings back: the
    // passage it made before both is still its own.
    void memberDroppedAndBroughtBackKeepsItsPassage()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        newEntryMember(QStringLiteral("Socio0"), QStringLiteral("310"), 10);
        QVERIFY(rig.settle());
        const QString without = rig.backup(QStringLiteral("peopleDb_martedì_backup.db3"));
        const int member = newEntryMember(QStringLiteral("Neri"), QStringLiteral("311"), 10);
        QVERIFY(rig.settle());
        const int number = numberOf(member);
        const QString with = rig.backup(QStringLiteral("peopleDb_lunedì_backup.db3"));
        deviceProtocol.closePort();
        rig.sim.presentBadge(QStringLiteral("311"));

        QVERIFY(rig.restore(without));
        QVERIFY(rig.restore(with));
        QCOMPARE(numberOf(member), number);
        deviceProtocol.openPort();
        QVERIFY(rig.settle());
        QCOMPARE(pollDevice(), 1);
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value("PrimaryID").toInt(), member);
        QCOMPARE(tokensOf(member), 9);
    }

    // Another program holds the events database: the passages the device
    // keeps cannot be stored, so the device is never erased nor its numbers
    // closed up; after a minute the send is given up, the device leaves
    // update mode, and the passage is stored under its member later.
    void fullSendGivesUpWhenThePassagesCannotBeStored()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        ManualClock clock;
        QList<int> members;
        for (int i = 0; i < 3; ++i)
            members << newEntryMember(QStringLiteral("Socio%1").arg(i), QString::number(400 + i), 10, i + 1);
        QVERIFY(rig.settle());
        rig.sim.presentBadge(QStringLiteral("401"));
        rig.sim.clearReceivedFrames();
        std::unique_ptr<HeldLock> lock(new HeldLock(eventsDb, rig.databases.eventsPath()));
        QVERIFY(lock->isHeld());
        QSignalSpy gaveUp(rig.sender(), &MemberSender::fullSendGivenUp);
        QString error;
        QCOMPARE(rig.sender()->startFullSend(&error), MemberSender::FullSendStart::Started);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames("RR").isEmpty(), 10000);
        QTest::qWait(500);
        QVERIFY(gaveUp.isEmpty());
        clock.advance(61);
        QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), 1, 15000);
        lock.reset();
        QVERIFY(rig.settle());
        QVERIFY(rig.sim.receivedFrames("RD").isEmpty());
        QVERIFY(!rig.sim.updateMode());
        QCOMPARE(numberOf(members[0]), 1);
        QCOMPARE(pollDevice(), 1);
        const QList<QVariantMap> stored = passages();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value("Cognome").toString(), QStringLiteral("Socio1"));
        QCOMPARE(tokensOf(members[1]), 9);
    }

    // Passages of random members wait in the device, with the line up and
    // down, while numbers change their meaning: full sends over registers
    // with gaps, badge changes, the bin, new members, restores of people and
    // settings backups. After a quiet recovery every passage is stored once,
    // under the member the device held its number for when it was made, and
    // each member lost one entry per own passage. (The device in update mode
    // is locked: nobody passes during a full send.)
    void passagesKeepTheirMembersThroughNumberChanges()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        const int entries = 1000;
        struct Person {
            QString surname;
            QString badge;
            int base = 0;      // entries left when last read whole (creation, restore)
            int charged = 0;   // own entries stored since
        };
        QList<Person> people;
        struct Made {
            QString when;
            QString code;
            QString outcome;
            QString person;    // surname of the device's member of the number, empty: nobody
            int rows = 0;
        };
        QList<Made> made;
        int nextBadge = 20000;
        QDateTime clock = QDateTime(QDate::currentDate(), QTime(6, 0));
        QStringList peopleBackups;
        QStringList settingsBackups;
        bool lineUp = true;
        int checkedUpTo = -1;
        QStringList done;

        auto primaryOf = [](const QString &surname) {
            // the row that holds the member's subscription
            return rows(peopleDb, "SELECT p.PrimaryID FROM Persone p JOIN Abbonamenti a ON a.PrimaryID = p.PrimaryID"
                                  " WHERE p.Cognome = ?",
                        {surname})
                .value(0)
                .value("PrimaryID", -1)
                .toInt();
        };
        auto rebase = [&] {
            for (Person &p : people) {
                const int primary = primaryOf(p.surname);
                p.base = primary >= 0 ? tokensOf(primary) : 0;
                p.charged = 0;
            }
        };
        auto addPerson = [&] {
            Person p;
            p.surname = QStringLiteral("Persona%1").arg(people.size());
            p.badge = QString::number(nextBadge++);
            const int primary = newEntryMember(p.surname, p.badge, entries);
            rig.sender()->changed(primary);
            p.base = entries;
            people << p;
        };
        // Every passage stored since the last look: the passage the device
        // made, once, under its member (or nobody when the register has
        // the member no more), which is charged for an entry.
        auto check = [&]() -> QString {
            const QList<QVariantMap> stored =
                rows(eventsDb, "SELECT progressivo, id, Data_ora, esito, Cognome, PrimaryID FROM Eventi"
                               " WHERE progressivo > ? ORDER BY progressivo",
                     {checkedUpTo});
            for (const QVariantMap &r : stored) {
                checkedUpTo = r.value("progressivo").toInt();
                Made *m = nullptr;
                for (Made &candidate : made) {
                    if (candidate.when == r.value("Data_ora").toString() && candidate.code == r.value("id").toString()
                        && candidate.outcome == r.value("esito").toString())
                        m = &candidate;
                }
                if (!m)
                    return QStringLiteral("passage %1 %2 stored, never made")
                        .arg(r.value("Data_ora").toString(), r.value("id").toString());
                if (++m->rows > 1)
                    return QStringLiteral("passage %1 under %2 stored twice").arg(m->when, m->code);
                // (a member the full send purged from the bin since was there
                // when its passage was stored)
                const bool known = !m->person.isEmpty() && primaryOf(m->person) >= 0;
                const QString storedAs = r.value("Cognome").toString();
                const bool nobody = r.value("PrimaryID").toInt() == -1;
                if (known ? storedAs != m->person : !(nobody || (!m->person.isEmpty() && storedAs == m->person)))
                    return QStringLiteral("passage %1 under %2 of '%3' stored as '%4'")
                        .arg(m->when, m->code, m->person, storedAs);
                if (known && m->outcome == QLatin1String("INGRESSO")) {
                    for (Person &p : people) {
                        if (p.surname == m->person)
                            ++p.charged;
                    }
                }
            }
            return QString();
        };

        for (int i = 0; i < 4; ++i)
            addPerson();
        QVERIFY(rig.settle());
        const int steps = 60;
        for (int step = 0; step < steps; ++step) {
            const QList<QVariantMap> members =
                rows(peopleDb, "SELECT p.PrimaryID, p.Cognome FROM Persone p JOIN Abbonamenti a"
                               " ON a.PrimaryID = p.PrimaryID WHERE p.Duplicato IS NOT 1");
            const QList<QVariantMap> binned = rows(peopleDb, "SELECT p.PrimaryID FROM Persone p JOIN Abbonamenti a"
                                                             " ON a.PrimaryID = p.PrimaryID WHERE p.Duplicato = 1");
            const int pick = members.isEmpty()
                ? -1
                : members.at(int(random.bounded(quint32(members.size())))).value("PrimaryID").toInt();
            switch (random.bounded(14)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                // somebody passes (a member of every time, whatever the
                // register holds now); the device decides the number
                if (rig.sim.updateMode() || people.isEmpty())
                    break;
                const Person &p = people.at(int(random.bounded(quint32(people.size()))));
                const DeviceSimulator::Member *holder = rig.sim.memberByBadge(p.badge);
                const QString person = holder ? holder->fullName.section(QLatin1Char(' '), 1) : QString();
                clock = clock.addSecs(7);
                rig.sim.setClock(clock);
                const DeviceSimulator::Passage passage = rig.sim.presentBadge(p.badge);
                made << Made{DbUpdate::passageTimeText(passage.when), passage.code, passage.outcome, person, 0};
                done << QStringLiteral("pass %1@%2").arg(p.surname, passage.code);
                break;
            }
            case 4:
                if (lineUp) {
                    deviceProtocol.closePort();
                    done << "line down";
                } else {
                    deviceProtocol.openPort();
                    done << "line up";
                }
                lineUp = !lineUp;
                break;
            case 5:
                if (lineUp) {
                    QString error;
                    if (rig.sender()->startFullSend(&error) == MemberSender::FullSendStart::Started) {
                        QTRY_VERIFY_WITH_TIMEOUT(!MemberSender::fullSendRunning(), SettleMs);
                        done << "full send";
                    }
                }
                break;
            case 6:
                if (pick >= 0) {
                    const int newNumber = dbUpdate.nextUserId(peopleDb);
                    const QString badge = QString::number(nextBadge++);
                    int newPrimary = -1;
                    const QString surname = row(pick).value("Cognome").toString();
                    if (SyncStore::changeBadge(pick, badge, newNumber, &newPrimary).ok) {
                        DbUpdate::storeMaxId(newNumber, false);
                        rig.sender()->changed(pick);
                        for (Person &p : people) {
                            if (p.surname == surname)
                                p.badge = badge;
                        }
                        done << QStringLiteral("badge of %1 -> %2").arg(surname).arg(newNumber);
                    }
                }
                break;
            case 7:
                if (pick >= 0 && MemberStore::moveToBin(pick).ok) {
                    rig.sender()->changed(pick);
                    done << "bin";
                } else if (!binned.isEmpty()) {
                    const int back = binned.first().value("PrimaryID").toInt();
                    if (MemberStore::restoreFromBin(back, true, 0).ok) {
                        rig.sender()->changed(back);
                        done << "out of the bin";
                    }
                }
                break;
            case 8:
                addPerson();
                done << "new " + people.last().surname;
                break;
            case 9: {
                peopleBackups << rig.backup(QStringLiteral("peopleDb_%1_backup.db3").arg(peopleBackups.size()));
                const QString settings = rig.dir.filePath(QStringLiteral("kormi_%1_backup.ini").arg(settingsBackups.size()));
                CheckedCopy::replaceFile(SettingsFile::path(), settings);
                QVERIFY(completeSettings(settings));
                settingsBackups << settings;
                done << "backups";
                break;
            }
            case 10:
                if (!peopleBackups.isEmpty()) {
                    const QString error = check();
                    QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("seed %1: %2 after %3")
                                                             .arg(seed)
                                                             .arg(error, done.join(", "))));
                    QVERIFY(rig.restore(peopleBackups.at(int(random.bounded(quint32(peopleBackups.size()))))));
                    rebase();
                    done << "people restored";
                }
                break;
            case 11:
                if (!settingsBackups.isEmpty()) {
                    QString why;
                    QVERIFY(SettingsRestore::replace(
                        settingsBackups.at(int(random.bounded(quint32(settingsBackups.size())))),
                        SettingsFile::path(), &why));
                    dbUpdate.loadSettings();
                    done << "settings restored";
                }
                break;
            case 12:
                if (lineUp)
                    pollDevice(1 + int(random.bounded(3)));
                break;
            case 13:
                // a device locked in update mode that answers no poll, an
                // erase answered late or its answer lost
                switch (random.bounded(3)) {
                case 0:
                    rig.sim.setPollsUnansweredInUpdateMode(true);
                    done << "polls unanswered in update mode";
                    break;
                case 1:
                    rig.sim.setEraseAnswerDelay(4000 + int(random.bounded(9000)));
                    done << "erase answered late";
                    break;
                default:
                    rig.sim.loseEraseAnswers(1);
                    done << "erase answer lost";
                    break;
                }
                break;
            default:
                break;
            }
            QTest::qWait(int(random.bounded(400)));
            const QString error = check();
            QVERIFY2(error.isEmpty(),
                     qPrintable(QStringLiteral("seed %1: %2 after %3").arg(seed).arg(error, done.join(", "))));
        }
        // quiet recovery: the line back, the device level with the
        // register, every passage downloaded
        if (!lineUp)
            deviceProtocol.openPort();
        QVERIFY2(rig.settle(), qPrintable(QStringLiteral("seed %1 after %2").arg(seed).arg(done.join(", "))));
        QVERIFY(pollDevice() >= 0);
        QVERIFY(rig.settle());
        const QString error = check();
        qInfo() << "seed" << seed << ":" << done.join(", ");
        QVERIFY2(error.isEmpty(),
                 qPrintable(QStringLiteral("seed %1: %2 after %3").arg(seed).arg(error, done.join(", "))));
        for (const Made &m : qAsConst(made))
            QVERIFY2(m.rows == 1, qPrintable(QStringLiteral("seed %1: passage %2 under %3 stored %4 times")
                                                 .arg(seed)
                                                 .arg(m.when, m.code)
                                                 .arg(m.rows)));
        for (const Person &p : qAsConst(people)) {
            const int primary = primaryOf(p.surname);
            if (primary < 0)
                continue;
            QVERIFY2(tokensOf(primary) == p.base - p.charged,
                     qPrintable(QStringLiteral("seed %1: %2 has %3 entries, expected %4 - %5")
                                    .arg(seed)
                                    .arg(p.surname)
                                    .arg(tokensOf(primary))
                                    .arg(p.base)
                                    .arg(p.charged)));
        }
    }
#endif
};

QTEST_GUILESS_MAIN(TestMemberSync)
#include "tst_membersync.moc"
