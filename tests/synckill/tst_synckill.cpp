// The member sync under kills of the real program: `kelo` runs against the
// device simulator and is killed (SIGKILL) at each frame of a badge change
// and of a full send, with the frame lost on the line or taken by the
// device and its answer lost. Started again, the program brings the device
// level with the register by itself: every member outside the bin on its
// number as stored, every member marked synchronised alike on the device,
// no member lost, no subscription without its member, the device out of
// update mode.

#include <QtTest>

#include "../shell_e2e/shellrig.h"
#include "childprocess.h"
#include "shell/mainwindow.h"
#include "store/globalpeopledb.h"
#include "store/memberstore.h"
#include "store/syncstore.h"
#include "store/globaleventsdb.h"
#include "sync/membersender.h"
#include "device/globaldeviceprotocol.h"
#include "ui/globallinklost.h"
#include "ui/globalpasswordgiven.h"
#include "ui/globalpollingsuspended.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>

#include <functional>

namespace {

const QString Program = QStringLiteral(KELO_BINARY_DIR "/app/kelo");
constexpr int Members = 4;

// Where the program dies: the n-th frame (counted from 1) with these letters
// whose fields satisfy `match`; `taken` says whether the device acts on it
// (its answer is lost with the program) or the frame is lost on the line.
struct KillPoint
{
    QByteArray letters;
    int nth = 1;
    bool taken = false;
    std::function<bool(const DeviceSimulator::Frame &)> match;
};

} // namespace
Q_DECLARE_METATYPE(KillPoint)
namespace {

bool fieldIs(const DeviceSimulator::Frame &f, int i, const QByteArray &v)
{
    return f.fields.value(i).trimmed() == v;
}

// The register's people, through the program's own connection.
QList<QVariantMap> people(const QString &sql)
{
    QList<QVariantMap> list;
    // the program opens the register only for each piece of work
    const bool wasOpen = peopleDb.isOpen();
    if (!wasOpen && !peopleDb.open())
        return list;
    struct Close {
        bool close;
        ~Close()
        {
            if (close)
                peopleDb.close();
        }
    } closer{!wasOpen};
    QSqlQuery q(peopleDb);
    if (!q.exec(sql))
        return list;
    while (q.next()) {
        QVariantMap m;
        for (int i = 0; i < q.record().count(); ++i)
            m.insert(q.record().fieldName(i), q.value(i));
        list << m;
    }
    return list;
}

int peopleCount(const QString &sql)
{
    const QList<QVariantMap> r = people(sql);
    return r.isEmpty() || r.first().isEmpty() ? -1 : r.first().first().toInt();
}

// Empty when the device holds the register: every member outside the bin on
// its number with its stored data, no member of the bin enabled, no enabled
// slot the register does not have, every member marked synchronised alike
// on the device.
QString mismatch(const DeviceSimulator &sim)
{
    const QMap<int, DeviceSimulator::Member> device = sim.members();
    QSet<int> ids;
    for (const QVariantMap &r : people("SELECT PrimaryID, Duplicato, Sincronizzato FROM Persone")) {
        PendingRecord record;
        bool found = false;
        SyncStore::recordOf(r.value("PrimaryID").toInt(), &record, &found);
        const bool inBin = r.value("Duplicato").toInt() == 1;
        const DeviceSimulator::Member on = device.value(record.id);
        const bool same = device.contains(record.id) && on.badge == record.badge && on.fullName == record.fullName
            && on.activity == record.activity && on.message == record.message;
        if (!inBin)
            ids.insert(record.id);
        if (r.value("Sincronizzato").toInt() == 1 && !same)
            return QString("member %1 marked synchronised, device holds %2/%3").arg(record.id).arg(on.badge).arg(on.activity);
        if (!inBin && !same)
            return QString("member %1 (%2) not on the device as stored").arg(record.id).arg(record.badge);
        if (inBin && device.contains(record.id) && (on.activity & 0x01))
            return QString("member %1 of the bin still enabled on the device").arg(record.id);
    }
    for (auto it = device.cbegin(); it != device.cend(); ++it)
        if ((it->activity & 0x01) && !ids.contains(it.key()))
            return QString("device slot %1 enabled, no such member").arg(it.key());
    return QString();
}

// The program started again (in this process) and left alone: it must bring
// the device level with the register without a click.
void recoverQuietly(ShellRig &rig, const QString &where, int members = Members)
{
    rig.sim.setSilent(false);
    struct Stop {
        // the program ends: its line and connections go with it
        ~Stop()
        {
            MemberSender::shutdown();
            deviceProtocol.closePort();
            peopleDb = QSqlDatabase();
            eventsDb = QSqlDatabase();
            QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
            QSqlDatabase::removeDatabase("event_connection");
        }
    } stop;
    MainWindow w;
    QVERIFY2(w.databasesReady(), qPrintable(where));
    QTRY_VERIFY2_WITH_TIMEOUT(peopleCount("SELECT COUNT(*) FROM Persone WHERE Sincronizzato IS NOT 1") == 0
                                  && people("SELECT value FROM SyncState WHERE name = 'fullSend'").value(0).value("value").toInt() == 0
                                  && !rig.sim.updateMode(),
                              qPrintable(where + ": not level after the restart"), 60000);
    const QString wrong = mismatch(rig.sim);
    QVERIFY2(wrong.isEmpty(), qPrintable(where + ": " + wrong));
    QVERIFY2(peopleCount("SELECT COUNT(*) FROM Persone WHERE Duplicato IS NOT 1") == members,
             qPrintable(where + ": a member was lost"));
    // a member of the bin keeps its subscription; a badge change's old row
    // is gone once the device holds it, and no subscription with it
    QVERIFY2(peopleCount("SELECT COUNT(*) FROM Abbonamenti WHERE PrimaryID NOT IN (SELECT PrimaryID FROM Persone)")
                 == 0,
             qPrintable(where + ": a subscription without its member"));
    for (const QString &text : rig.rec.texts())
        QVERIFY2(text.startsWith("Sono presenti utenti non sincronizzati"), qPrintable(where + ": box " + text));
}

// Four members by entries, level on register and device.
void prepare(ShellRig &rig)
{
    rig.prepareDatabases();
    for (int id = 1; id <= Members; ++id) {
        ShellRig::Member m = ShellRig::byEntries(id, 5);
        m.synchronised = 0;
        rig.addMember(m);
    }
    recoverQuietly(rig, "before the kill");
    rig.rec.clear();
    rig.sim.clearReceivedFrames();
}

// Runs `change` on the register as the program's window would (its
// transaction committed, nothing sent yet).
void inRegister(const std::function<void()> &change)
{
    peopleDb = QSqlDatabase::addDatabase("QSQLITE");
    peopleDb.setDatabaseName(QDir::currentPath() + "/peopleDb.db3");
    change();
    peopleDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

// Starts the real program and kills it at `at`; true when it was killed there.
bool runAndKill(ShellRig &rig, const KillPoint &at, QString *output)
{
    ChildProcess kelo;
    kelo.setProgram(Program);
    kelo.setWorkingDirectory(rig.wd.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    kelo.setProcessEnvironment(env);
    int seen = 0;
    bool killed = false;
    QObject::connect(&rig.sim, &DeviceSimulator::frameReceived, &rig.sim, [&](const DeviceSimulator::Frame &f) {
        if (killed || f.letters != at.letters || (at.match && !at.match(f)) || ++seen != at.nth)
            return;
        killed = true;
        // the line drops with the program: the frame is lost, or taken and
        // its answer lost
        rig.sim.setSilent(!at.taken);
        kelo.kill();
    });
    kelo.start();
    if (!kelo.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (!killed && clock.elapsed() < 60000 && kelo.state() != QProcess::NotRunning)
        QTest::qWait(20);
    if (!killed)
        kelo.kill();
    kelo.waitForFinished(10000);
    *output = QString::fromLocal8Bit(kelo.readAllStandardError());
    QObject::disconnect(&rig.sim, &DeviceSimulator::frameReceived, nullptr, nullptr);
    return killed;
}

KillPoint at(const QByteArray &letters, int nth, bool taken,
             std::function<bool(const DeviceSimulator::Frame &)> match = {})
{
    return KillPoint{letters, nth, taken, match};
}

} // namespace

class TestSyncKill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("kelo.devsim.debug=false\nkelo.device.debug=false");
        QVERIFY2(QFile::exists(Program), qPrintable(Program));
    }
    void init()
    {
        ShellRig::clearRunFlags();
    }

    // Member 2 takes badge 7777 at a new number; the program is killed at
    // each frame of the change.
    void badgeChange_data()
    {
        QTest::addColumn<KillPoint>("point");
        auto oldSlot = [](const DeviceSimulator::Frame &f) { return fieldIs(f, 2, "2"); };
        auto newSlot = [](const DeviceSimulator::Frame &f) { return f.fields.value(0).trimmed() == "7777"; };
        QTest::newRow("after the register transaction") << KillPoint{};
        QTest::newRow("old number disabled, frame lost") << at("US", 1, false, oldSlot);
        QTest::newRow("old number disabled, answer lost") << at("US", 1, true, oldSlot);
        QTest::newRow("new number, frame lost") << at("US", 1, false, newSlot);
        QTest::newRow("new number, answer lost") << at("US", 1, true, newSlot);
    }
    void badgeChange()
    {
        QFETCH(KillPoint, point);
        const QString where = QTest::currentDataTag();
        ShellRig rig;
        QVERIFY(rig.ready());
        prepare(rig);
        int newPrimary = -1;
        inRegister([&] {
            const int primary = people("SELECT PrimaryID FROM Persone WHERE id = 2").value(0).value("PrimaryID").toInt();
            QVERIFY(SyncStore::changeBadge(primary, "7777", 9, &newPrimary).ok);
        });
        if (!point.letters.isEmpty()) {
            QString output;
            QVERIFY2(runAndKill(rig, point, &output), qPrintable(where + ": never reached\n" + output));
        }
        recoverQuietly(rig, where);
        QCOMPARE(rig.sim.members().value(9).badge, QString("7777"));
        QCOMPARE(rig.sim.members().value(2).activity & 0x01, 0);
    }

    // The member window's own changes, each one transaction that leaves the
    // member pending: a new member (whose number only its row holds), a
    // save, a move to the bin, a move there and back. The program is killed
    // before the record went, with the record lost on the line, and with
    // the record taken and its answer lost.
    void memberChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<KillPoint>("point");
        QTest::addColumn<int>("members"); // outside the bin afterwards
        const struct {
            const char *name;
            QByteArray slot;
            int members;
        } changes[] = {{"new", "5", Members + 1}, {"save", "3", Members}, {"bin", "3", Members - 1},
                       {"bin and back", "3", Members}};
        for (const auto &c : changes) {
            const QByteArray slot = c.slot;
            auto ofSlot = [slot](const DeviceSimulator::Frame &f) { return fieldIs(f, 2, slot); };
            QTest::addRow("%s, after the register transaction", c.name) << c.name << KillPoint{} << c.members;
            QTest::addRow("%s, record lost", c.name) << c.name << at("US", 1, false, ofSlot) << c.members;
            QTest::addRow("%s, answer lost", c.name) << c.name << at("US", 1, true, ofSlot) << c.members;
        }
    }
    void memberChange()
    {
        QFETCH(QString, change);
        QFETCH(KillPoint, point);
        QFETCH(int, members);
        const QString where = QTest::currentDataTag();
        ShellRig rig;
        QVERIFY(rig.ready());
        prepare(rig);
        inRegister([&] {
            const int third = people("SELECT PrimaryID FROM Persone WHERE id = 3").value(0).value("PrimaryID").toInt();
            if (change == "new" || change == "save") {
                MemberForm form;
                form.nome = "Nuovo";
                form.cognome = change == "new" ? "Socio" : "Cambiato";
                form.badgeText = change == "new" ? "8888" : "1003"; // the badge it holds
                form.badge = form.badgeText.toInt();
                form.id = change == "new" ? 5 : 3;
                form.iscrizione = QDate::currentDate();
                form.scadenza = QDate::currentDate().addMonths(1);
                form.scadenza2 = form.scadenza;
                form.scadenza3 = form.scadenza;
                form.nascita = QDate(1980, 1, 1);
                form.active = true;
                Subscription sub;
                sub.Tipo = Subscription::ByExpiry;
                sub.Data_scadenza = form.scadenza;
                sub.PrimaryID = change == "new" ? -1 : third;
                int primary = change == "new" ? -1 : third;
                const StoreResult saved = MemberStore::saveMember(form, sub, change == "new", &primary);
                QVERIFY2(saved.ok, qPrintable(saved.error));
            } else {
                QVERIFY(MemberStore::moveToBin(third).ok);
                if (change == "bin and back")
                    QVERIFY(MemberStore::restoreFromBin(third, true, 0).ok);
            }
        });
        if (!point.letters.isEmpty()) {
            QString output;
            QVERIFY2(runAndKill(rig, point, &output), qPrintable(where + ": never reached\n" + output));
        }
        recoverQuietly(rig, where, members);
        const DeviceSimulator::Member third = rig.sim.members().value(3);
        if (change == "new")
            QCOMPARE(rig.sim.members().value(5).badge, QString("8888"));
        else if (change == "save")
            QVERIFY2(third.fullName.contains("Cambiato"), qPrintable(third.fullName));
        else
            QCOMPARE(third.activity & 0x01, change == "bin" ? 0 : 1);
    }

    // A full send over four members; the program is killed at each of its frames.
    void fullSend_data()
    {
        QTest::addColumn<KillPoint>("point");
        auto on = [](const DeviceSimulator::Frame &f) { return fieldIs(f, 0, "1"); };
        auto off = [](const DeviceSimulator::Frame &f) { return fieldIs(f, 0, "0"); };
        QTest::newRow("after the register transaction") << KillPoint{};
        QTest::newRow("update mode on, frame lost") << at("UP", 1, false, on);
        QTest::newRow("update mode on, taken") << at("UP", 1, true, on);
        QTest::newRow("erase, frame lost") << at("RD", 1, false);
        QTest::newRow("erase, answer lost") << at("RD", 1, true);
        QTest::newRow("first member, frame lost") << at("US", 1, false);
        QTest::newRow("first member, answer lost") << at("US", 1, true);
        QTest::newRow("third member, answer lost") << at("US", 3, true);
        QTest::newRow("last member, answer lost") << at("US", Members, true);
        QTest::newRow("update mode off, frame lost") << at("UP", 1, false, off);
        QTest::newRow("update mode off, taken") << at("UP", 1, true, off);
    }
    void fullSend()
    {
        QFETCH(KillPoint, point);
        const QString where = QTest::currentDataTag();
        ShellRig rig;
        QVERIFY(rig.ready());
        prepare(rig);
        // numbers 1..4: the send renumbers them 0..3
        inRegister([&] { QVERIFY(SyncStore::beginFullSend({}).ok); });
        if (!point.letters.isEmpty()) {
            QString output;
            QVERIFY2(runAndKill(rig, point, &output), qPrintable(where + ": never reached\n" + output));
        }
        recoverQuietly(rig, where);
        QCOMPARE(rig.sim.members().size(), Members);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestSyncKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_synckill.moc"
