// The member sequences without any window: the people database of a fresh
// working directory, the device simulator on the program's serial link, and
// what the sequences write on the wire and store in the register.

#include <QtTest>

#include "base/errorreport.h"
#include "base/settingsfile.h"
#include "device/globaldeviceprotocol.h"
#include "device/globalpollingsuspended.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "sync/membersync.h"
#include "sync/updatemodeexit.h"
#include "tempworkdir.h"
#include "testdatabases.h"

#ifdef Q_OS_UNIX
#include "devicesimulator.h"
#endif

#include <QSettings>
#include <QSignalSpy>

using TestSql::exec;
using TestSql::rows;

namespace {

const int ReplyTimeoutMs = 3000;

void writeSetting(const QString &key, const QVariant &value)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
}

QVariant readSetting(const QString &key)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    return s.value(key);
}

// A member row with its subscription by expiry date a month ahead.
int addMember(int id, qint64 badge, int attivo = 1, int sincronizzato = 0)
{
    exec(peopleDb,
         "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza, Codice_rfid, id, Orario, Orario2,"
         " Orario3, Orario4, Attivo, messaggio, SuperUtente, Duplicato, Sincronizzato)"
         " VALUES ('Mario', ?, '2024-01-01', ?, ?, ?, 0, 0, 0, 0, ?, 0, 0, 0, ?)",
         {QStringLiteral("Rossi%1").arg(id), QDate::currentDate().addMonths(1).toString("yyyy-MM-dd 00:01"), badge,
          id, attivo, sincronizzato});
    const QList<QVariantMap> r = rows(peopleDb, "SELECT PrimaryID FROM Persone WHERE id = ? ORDER BY PrimaryID DESC",
                                      {id});
    const int primary = r.isEmpty() ? -1 : r.first().value("PrimaryID").toInt();
    exec(peopleDb, "INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Note)"
                   " VALUES (?, ?, '', 0, 0, '')",
         {primary, QDate::currentDate().addMonths(1).toString("yyyy-MM-dd")});
    return primary;
}

QList<int> synchronisedIds()
{
    QList<int> ids;
    for (const QVariantMap &r : rows(peopleDb, "SELECT id FROM Persone WHERE Sincronizzato = 1 ORDER BY id"))
        ids << r.value("id").toInt();
    return ids;
}

#ifdef Q_OS_UNIX
// A working directory with upgraded databases, every error report recorded,
// and the simulator on the program's link.
struct Rig
{
    Rig()
    {
        previous = ErrorReport::setHandler([this](const ErrorReport::Report &r) { reports << r.text; });
        const QString link = dir.filePath("ttyKelo");
        if (sim.open(link)) {
            writeSetting("Port/Name", link);
            open = deviceProtocol.openPort();
        }
        dbUpdate.loadSettings();
    }
    ~Rig()
    {
        deviceProtocol.closePort();
        ErrorReport::setHandler(previous);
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

MemberRecord record(const QString &id, const QString &badge, uchar activity = 1)
{
    MemberRecord r;
    r.id = id;
    r.fullName = QStringLiteral("Mario Rossi");
    r.badge = badge;
    r.activity = activity;
    return r;
}

} // namespace

class TestMemberSync : public QObject
{
    Q_OBJECT

private slots:
#ifdef Q_OS_UNIX
    void singleSendIsSynchronisedByItsAcknowledgement_data()
    {
        QTest::addColumn<bool>("deviceAnswers");
        QTest::addColumn<int>("synchronised");
        QTest::newRow("acknowledged") << true << 1;
        QTest::newRow("device silent") << false << 0;
    }
    void singleSendIsSynchronisedByItsAcknowledgement()
    {
        QFETCH(bool, deviceAnswers);
        QFETCH(int, synchronised);
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(3, 4321);
        rig.sim.setSilent(!deviceAnswers);
        MemberSync sync;
        QSignalSpy acked(&sync, &MemberSync::recordAcknowledged);
        QVERIFY(sync.sendRecord(record("3", "4321")));
        QVERIFY(sync.isAwaitingAck());
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.receivedFrames("US").size() == 1, ReplyTimeoutMs);
        if (deviceAnswers) {
            QTRY_COMPARE_WITH_TIMEOUT(acked.size(), 1, ReplyTimeoutMs);
            QCOMPARE(acked.first().first().toInt(), 3);
            QCOMPARE(rig.sim.members().value(3).badge, QString("4321"));
        } else {
            QTest::qWait(500);
            QVERIFY(acked.isEmpty());
        }
        QCOMPARE(synchronisedIds().contains(3), synchronised == 1);
    }

    // A member is marked synchronised only when the device's answer can only
    // be the acceptance of its record.
    void synchronisedOnlyWhenTheRecordWasAccepted_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("lostReplies");
        QTest::addColumn<QList<int>>("synchronised");
        QTest::newRow("one accepted") << QStringList{"3"} << 0 << QList<int>{3};
        QTest::newRow("refused: number beyond the device's range") << QStringList{"70000"} << 0 << QList<int>{};
        QTest::newRow("two in flight, both accepted") << QStringList{"3", "4"} << 0 << QList<int>{3, 4};
        QTest::newRow("two in flight, one answer lost") << QStringList{"3", "4"} << 1 << QList<int>{};
        QTest::newRow("two in flight, one refused") << QStringList{"3", "70000"} << 0 << QList<int>{};
    }
    void synchronisedOnlyWhenTheRecordWasAccepted()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, lostReplies);
        QFETCH(QList<int>, synchronised);
        Rig rig;
        REQUIRE_DEVICE(rig);
        for (const QString &id : ids)
            addMember(id.toInt(), 4000 + id.toInt());
        rig.sim.dropReplies(lostReplies);
        MemberSync sync;
        QSignalSpy acked(&sync, &MemberSync::recordAcknowledged);
        QSignalSpy refused(&sync, &MemberSync::recordRefused);
        for (const QString &id : ids)
            QVERIFY(sync.sendRecord(record(id, QString::number(4000 + id.toInt()))));
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.receivedFrames("US").size(), ids.size(), ReplyTimeoutMs);
        QTest::qWait(300);
        QCOMPARE(synchronisedIds(), synchronised);
        QCOMPARE(acked.size(), synchronised.isEmpty() ? 0 : 1);
        QCOMPARE(refused.size(), synchronised.isEmpty() && lostReplies == 0 ? 1 : 0);
    }

    void recordWithoutNumberOrBadgeIsNeverSent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("badge");
        QTest::newRow("no number") << "" << "4321";
        QTest::newRow("no badge") << "3" << "";
        QTest::newRow("blank badge") << "3" << " ";
    }
    void recordWithoutNumberOrBadgeIsNeverSent()
    {
        QFETCH(QString, id);
        QFETCH(QString, badge);
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberSync sync;
        QVERIFY(!sync.sendRecord(record(id, badge)));
        QVERIFY(!sync.isAwaitingAck());
        // the sender below refuses it too, whoever asks
        QVERIFY(!MemberRecordSender::send(deviceProtocol, record(id, badge), MemberRecordSender::MainWindowReply));
        QTest::qWait(200);
        QVERIFY(rig.sim.receivedFrames("US").isEmpty());
    }

    void badgeChangeRetiresTheOldSlotFirst()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int primary = addMember(0, 1111);
        MemberSync sync;
        QSignalSpy acked(&sync, &MemberSync::keyChangeAcknowledged);
        QString error;
        QCOMPARE(int(sync.startKeyChange(primary, record("0", "2222", 0), 1, &error)),
                 int(MemberSync::KeyChangeStart::Started));
        QVERIFY(MemberSync::isKeyChangePending());
        QVERIFY(sync.keyChangeWaits());
        // the old row waits in the bin, inactive, until the device has answered
        QCOMPARE(rows(peopleDb, "SELECT Attivo, Duplicato FROM Persone WHERE PrimaryID = ?", {primary})
                     .value(0).value("Duplicato").toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(acked.size(), 1, ReplyTimeoutMs);
        QCOMPARE(rig.sim.members().value(0).activity, 0);
        QVERIFY(sync.finishKeyChange(true, &error));
        QVERIFY(rows(peopleDb, "SELECT * FROM Persone WHERE PrimaryID = ?", {primary}).isEmpty());
        QVERIFY(!MemberSync::isKeyChangePending());
    }

    void abandonedBadgeChangeBringsTheRowBack()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        const int primary = addMember(0, 1111);
        rig.sim.setSilent(true);
        {
            MemberSync sync;
            QString error;
            QCOMPARE(int(sync.startKeyChange(primary, record("0", "2222", 0), 1, &error)),
                     int(MemberSync::KeyChangeStart::Started));
        }
        const QVariantMap row = rows(peopleDb, "SELECT Attivo, Duplicato FROM Persone WHERE PrimaryID = ?", {primary})
                                    .value(0);
        QCOMPARE(row.value("Duplicato").toInt(), 0);
        QVERIFY(!MemberSync::isKeyChangePending());
    }

    // After a send stopped by the lost line, "UP" 0 goes out once the line
    // is back; a new send that takes the device over first leaves it to its
    // own end.
    void updateModeIsLeftWhenTheLineIsBack_data()
    {
        QTest::addColumn<bool>("newSendFirst");
        QTest::newRow("line back") << false;
        QTest::newRow("a new send takes over") << true;
    }
    void updateModeIsLeftWhenTheLineIsBack()
    {
        QFETCH(bool, newSendFirst);
        Rig rig;
        REQUIRE_DEVICE(rig);
        deviceProtocol.closePort();
        rig.sim.vanishLine(0);
        QSignalSpy left(UpdateModeExit::watch(), &UpdateModeExit::left);
        QTest::qWait(UpdateModeExit::RetryMs + 200);
        QVERIFY(UpdateModeExit::waiting());
        rig.sim.restoreLine();
        if (newSendFirst) {
            MemberSync sync;
            sync.eraseDevice();
            QVERIFY(!UpdateModeExit::waiting());
            QTest::qWait(UpdateModeExit::RetryMs + 200);
            QCOMPARE(left.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(left.size(), 1, 3 * UpdateModeExit::RetryMs);
        QCOMPARE(rig.sim.receivedFrames("UP").value(0).fields.value(0), QByteArray("0"));
        QTRY_VERIFY(!UpdateModeExit::waiting());
    }

    void fullSendRewritesTheDevice()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // ids 1, 2, 3 hold a gap at 0: they are sent as 0, 1, 2
        for (int id = 1; id <= 3; ++id)
            addMember(id, 500 + id);
        MemberSync sync;
        QSignalSpy finished(&sync, &MemberSync::fullSendFinished);
        QCOMPARE(int(sync.checkFullSend().outcome), int(MemberSync::FullSendCheck::Ready));
        sync.eraseDevice();
        sync.startFullSend();
        QVERIFY(MemberSync::isSendingAll());
        QVERIFY(pollingSuspended);
        QCOMPARE(readSetting("Monitor/bSendingAll").toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 3 * ReplyTimeoutMs);
        QVERIFY(!MemberSync::isSendingAll());
        QVERIFY(!pollingSuspended);
        QCOMPARE(readSetting("Monitor/bSendingAll").toInt(), 0);
        const QList<QByteArray> wire = rig.letters();
        QCOMPARE(wire.first(), QByteArray("UP"));
        QCOMPARE(wire.at(1), QByteArray("RD"));
        QCOMPARE(wire.last(), QByteArray("UP"));
        QCOMPARE(rig.sim.receivedFrames("UP").last().fields.value(0), QByteArray("0"));
        QVERIFY(!rig.sim.updateMode());
        QCOMPARE(rig.sim.members().keys(), (QList<int>{0, 1, 2}));
        QCOMPARE(rig.sim.members().value(0).badge, QString("501"));
        QCOMPARE(synchronisedIds(), (QList<int>{0, 1, 2}));
        QVERIFY(sync.unconfirmedMembers().isEmpty());
    }
#endif
};

QTEST_GUILESS_MAIN(TestMemberSync)
#include "tst_membersync.moc"
