// The member register while members keep passing the door: what the member
// window stores and sends when the device road changes a member under an
// open form, restores from the bin, badge changes, and the full send under
// faults. Frames are checked on the simulator's side of the line, rows in
// the database, and boxes are recorded or left unanswered.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "../peopledlg/memberfixture.h"
#include "../peopledlg/peopledlgdriver.h"
#include "members/peopledlg.h"
#include "sync/membersender.h"
#include "members/superuserdialog.h"
#include "ui/globallinklost.h"
#include "ui/globalpollingsuspended.h"
#include "unansweredboxes.h"

#include <memory>

using namespace memberfixture;

namespace {

// A passage of the member with this device number, counted by the passage
// store as the main window's poll does. Each one a minute after the last, so
// that none repeats the one before.
void countPassage(int id)
{
    static QDateTime last = QDateTime::currentDateTime().addSecs(-3600);
    last = last.addSecs(60);
    DeviceSimulator::Passage passage;
    passage.when = last;
    passage.code = QString::number(id);
    passage.outcome = "INGRESSO";
    dbUpdate.parseDeviceEvent(QString::fromLatin1(DeviceSimulator::eventText(passage)));
}

// Rossi (number 1, badge 1234) on a subscription by entries.
MemberRow rossiByEntries(int tokens)
{
    MemberRow rossi = member(1, "Rossi", 1234);
    rossi.tipo = Subscription::ByEntries;
    rossi.tokens = tokens;
    return rossi;
}

// The operator changes the address of the member in the form and, when
// tokens is not -1, types that many entries; nothing is saved yet.
void editAddress(PeopleDlg &dialog, int tokens = -1)
{
    QTest::keyClicks(w<QLineEdit>(dialog, "addressEdit"), "Via Roma 1");
    if (tokens >= 0)
        w<QSpinBox>(dialog, "spinTokens")->setValue(tokens);
}

QVariantMap stored(int id)
{
    return rows("SELECT p.*, a.Tokens FROM Persone p LEFT JOIN Abbonamenti a ON a.PrimaryID = p.PrimaryID"
                " WHERE p.id = ? AND p.Duplicato = 0",
                {id})
        .value(0);
}

// Activity byte of the last "US" record the simulator received.
int lastSentActivity(const DeviceSimulator &sim)
{
    const QList<DeviceSimulator::Frame> us = framesOf(sim, "US");
    return us.isEmpty() ? -1 : us.last().fields.value(3).toInt();
}

QList<int> synchronisedIds()
{
    QList<int> ids;
    for (const QVariantMap &r : rows("SELECT id FROM Persone WHERE Sincronizzato = 1 ORDER BY id"))
        ids << r.value("id").toInt();
    return ids;
}

// Members 0 .. n-1, all synchronised before the send.
void addSynchronised(int n)
{
    for (int i = 0; i < n; ++i) {
        addMember(synchronised(member(i, QStringLiteral("Socio%1").arg(i), 100 + i)));
    }
}

} // namespace

class TestMemberRegister : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initMemberTests(); }

    // A form kept open with unsaved edits while a passage is counted: the
    // save stores what the operator changed and what the passage left for
    // everything else, and sends that.
    void saveKeepsWhatThePassageChanged_data()
    {
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("typedTokens");  // -1: the operator leaves the entries alone
        QTest::addColumn<int>("storedTokens");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("said");
        QTest::newRow("an entry counted") << 5 << -1 << 4 << true << false;
        QTest::newRow("the last entry counted") << 1 << -1 << 0 << false << false;
        QTest::newRow("entries topped up meanwhile") << 5 << 10 << 10 << true << true;
    }
    void saveKeepsWhatThePassageChanged()
    {
        QFETCH(int, tokens);
        QFETCH(int, typedTokens);
        QFETCH(int, storedTokens);
        QFETCH(bool, active);
        QFETCH(bool, said);
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(synchronised(rossiByEntries(tokens)));
        PeopleDlg dialog;
        selectMember(dialog, "Rossi");
        editAddress(dialog, typedTokens);

        countPassage(1);
        QCOMPARE(stored(1).value("Tokens").toInt(), tokens - 1);
        w<QPushButton>(dialog, "submitButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);

        const QVariantMap row = stored(1);
        QCOMPARE(row.value("Indirizzo").toString(), QString("Via Roma 1"));
        QCOMPARE(row.value("Tokens").toInt(), storedTokens);
        QCOMPARE(row.value("Attivo").toInt(), active ? 1 : 0);
        QCOMPARE(lastSentActivity(*rig.sim) & 1, active ? 1 : 0);
        QCOMPARE(rig.sim->members().value(1).activity & 1, active ? 1 : 0);
        const QString status = w<QLabel>(dialog, "labelIndex")->text();
        QVERIFY2(status.contains("cambiato nel frattempo") == said, qPrintable(status));
    }

    // A badge change stores the member under its new number with what the
    // passages left on the row it retired.
    void badgeChangeInsertKeepsWhatThePassageChanged()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(rossiByEntries(5));
        PeopleDlg dialog;
        selectMember(dialog, "Rossi");
        // a passage charges an entry while the form shows the member
        countPassage(1);
        QVERIFY(changeBadge(dialog, "5678"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), 4 * ReplyTimeoutMs);
        const QVariantMap row = stored(2);
        QCOMPARE(row.value("Codice_rfid").toInt(), 5678);
        QCOMPARE(row.value("Tokens").toInt(), 4);
        QCOMPARE(row.value("Attivo").toInt(), 1);
    }

    // "Ripristina" restores the stored row shown in the bin with its stored
    // data, also when a badge search left the form empty, and does nothing
    // when no row is shown; no record without number or badge is sent.
    void restoreSendsTheStoredRow_data()
    {
        QTest::addColumn<bool>("throughBadgeSearch");
        QTest::addColumn<bool>("binEmpty");
        QTest::newRow("bin shown") << false << false;
        QTest::newRow("bin reached by a badge search") << true << false;
        QTest::newRow("no row in the bin") << false << true;
    }
    void restoreSendsTheStoredRow()
    {
        QFETCH(bool, throughBadgeSearch);
        QFETCH(bool, binEmpty);
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow rossi = member(1, "Rossi", 1234);
        rossi.duplicato = binEmpty ? 0 : 1;
        rossi.attivo = 0;
        addMember(rossi);
        PeopleDlg dialog;
        if (throughBadgeSearch) {
            answerBadgeEntry("1234");
            w<QPushButton>(dialog, "searchkeyButton")->click();
            QVERIFY(dialog.isBinShown());
        } else {
            w<QPushButton>(dialog, "viewbinButton")->click();
        }
        w<QPushButton>(dialog, "undeleteButton")->setEnabled(true);
        w<QPushButton>(dialog, "undeleteButton")->click();
        if (binEmpty) {
            QTest::qWait(200);
            QVERIFY(framesOf(*rig.sim, "US").isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        const QList<DeviceSimulator::Frame> us = framesOf(*rig.sim, "US");
        QCOMPARE(us.size(), 1);
        QCOMPARE(us[0].fields.mid(0, 3), (QList<QByteArray>{"1234", "Mario Rossi", "1"}));
        QCOMPARE(rig.sim->members().value(1).badge, QString("1234"));
        const QVariantMap row = stored(1);
        QCOMPARE(row.value("Attivo").toInt(), 1);
        QCOMPARE(row.value("Sincronizzato").toInt(), 1);
    }

    // A badge change is stored at once: the form shows the member under its
    // new number and badge, and nothing in the window waits for the device.
    void badgeChangeShowsTheMemberUnderItsNewBadge()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 1234));
        PeopleDlg dialog;
        selectMember(dialog, "Rossi");
        rig.sim->setSilent(true);
        QVERIFY(changeBadge(dialog, "5678"));
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QString("2"));
        QVERIFY(w<QLineEdit>(dialog, "rfidEdit")->isEnabled());
        QVERIFY(w<QTableView>(dialog, "peopleTable")->isEnabled());
        QCOMPARE(stored(2).value("Codice_rfid").toString(), QString("5678"));
        rig.sim->setSilent(false);
        MemberSender::instance()->releaseAll();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), 4 * ReplyTimeoutMs);
        QCOMPARE(rig.sim->members().value(2).badge, QString("5678"));
        QCOMPARE(rig.sim->members().value(1).badge, QString("1234"));
        QCOMPARE(rig.sim->members().value(1).activity & 1, 0);
    }

    // A stored administrator can be given a new badge at its number: the
    // device keeps one badge per number, so the record replaces the old card.
    void storedAdministratorTakesANewBadge()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow admin = member(5, "Verdi", 777);
        admin.superUtente = 1;
        addMember(admin);
        SuperuserDialog dialog;
        QVERIFY(dialog.findChild<QPushButton *>("readrfidButton")->isEnabled());
        answerBadgeEntry("888");
        dialog.findChild<QPushButton *>("readrfidButton")->click();
        QCOMPARE(dialog.findChild<QLineEdit *>("rfidEdit")->text(), QString("888"));
        dialog.findChild<QPushButton *>("submitButton")->click();
        QVERIFY2(rig.boxes.texts().isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        QCOMPARE(rows("SELECT Codice_rfid FROM Persone WHERE id = 5").value(0).value("Codice_rfid").toInt(), 888);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim->members().value(5).badge, QString("888"), 4 * ReplyTimeoutMs);
        QCOMPARE(rig.sim->presentBadge("888").outcome, QString("INGRESSO"));
        QVERIFY(rig.sim->presentBadge("777").outcome != QString("INGRESSO"));
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT Sincronizzato FROM Persone WHERE id = 5").value(0).value("Sincronizzato").toInt(),
                                  1, ReplyTimeoutMs);
    }

    // A member the device refused is never marked synchronised.
    void refusedRecordStaysUnsynchronised()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // a number beyond what the device stores: it answers with a refusal
        addMember(member(70000, "Rossi", 1234));
        PeopleDlg dialog;
        selectMember(dialog, "Rossi");
        editAddress(dialog);
        w<QPushButton>(dialog, "submitButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QCOMPARE(rig.sim->receivedFrames("US").size(), 1);
        QVERIFY(rig.sim->members().isEmpty());
        QCOMPARE(stored(70000).value("Sincronizzato").toInt(), 0);
        QVERIFY(w<QLabel>(dialog, "labelIndex")->text().contains("rifiutato"));
    }

    // Every question whose Yes deletes, disables or rewrites device data has
    // No as its default button.
    void destructiveQuestionsDefaultToNo_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("question");
        QTest::newRow("Cancella utente") << QByteArray("revertButton") << "rimuoverà l'utente dal database";
        QTest::newRow("Cancella giornalieri") << QByteArray("deleteAllButton") << "utenti giornalieri scaduti";
        QTest::newRow("Cambia") << QByteArray("changekeyButton") << "cambierà il codice Rfid";
        QTest::newRow("Sincronizza tutto") << QByteArray("sendAllButton") << "aggiornerà tutti gli utenti";
    }
    void destructiveQuestionsDefaultToNo()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, question);
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(0, "Rossi", 1234));
        PeopleDlg dialog;
        selectMember(dialog, "Rossi");
        rig.boxes.answer(QMessageBox::No);
        w<QPushButton>(dialog, button.constData())->click();
        QList<MessageBox::Request> asked;
        for (const MessageBox::Request &r : rig.boxes.boxes) {
            if (r.text.contains(question))
                asked << r;
        }
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(asked[0].defaultButton, QMessageBox::No);
        // answered No: nothing reached the device
        QVERIFY(framesOf(*rig.sim, "US").isEmpty());
        QVERIFY(framesOf(*rig.sim, "RD").isEmpty());
    }

    // A full send the device did not confirm says how many of how many it
    // confirmed, and is never called completed.
    void fullSendSummaryCountsWhatTheDeviceConfirmed()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(0, "Rossi", 101));
        addMember(member(1, "Bianchi", 102));
        PeopleDlg dialog;
        // the device stores the erase, then falls silent
        QObject::connect(rig.sim, &DeviceSimulator::frameReceived, rig.sim, [&rig](const DeviceSimulator::Frame &f) {
            if (f.letters == "US")
                rig.sim->setSilent(true);
        });
        w<QPushButton>(dialog, "sendAllButton")->click();
        QVERIFY(PeopleDlg::isSendingAll());
        QTRY_COMPARE_WITH_TIMEOUT(framesOf(*rig.sim, "US").size(), 1, ReplyTimeoutMs);
        for (int i = 0; i < 12 && PeopleDlg::isSendingAll(); ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(MemberSender::instance()->busy() || !PeopleDlg::isSendingAll(), 5000);
            MemberSender::instance()->timedOut(); // what the time-out does
        }
        QVERIFY(!PeopleDlg::isSendingAll());
        // a device that fell silent: the send is given up, and says how many of how many
        QTRY_COMPARE_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text(),
                                  QString("Invio interrotto: il dispositivo ha confermato 0 utenti su 2"), 3000);
        QVERIFY(rig.boxes.boxes.last().text.startsWith("Il dispositivo ha confermato 0 utenti su 2."));
        QVERIFY(!rig.boxes.texts().join(' ').contains("Invio completato"));
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato = 1").value(0).value("n").toInt(), 0);
    }

    // The member window reads the line's state as it stands: a line that
    // came back is not shown as offline.
    void lineStateIsReadAfresh()
    {
        Rig rig(false);
        addMember(member(0, "Rossi", 101));
        linkLost = true;
        PeopleDlg dialog;
        const QString offline = "Modalità non in linea, le modifiche al database saranno salvate sulla periferica al ritorno della linea";
        QCOMPARE(w<QLabel>(dialog, "labelIndex")->text(), offline);
        linkLost = false;
        QTRY_VERIFY_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text() != offline, 3000);
        linkLost = true;
        QTRY_COMPARE_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text(), offline, 3000);
        linkLost = false;
    }

    // A save of a member by entries keeps the member's message; only a
    // top-up above two entries takes the expiry message (3) back.
    void saveKeepsTheMessageOfAMemberByEntries_data()
    {
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("typedTokens");  // -1: entries left alone
        QTest::addColumn<int>("storedMessage");
        QTest::newRow("custom message, two entries left") << 2 << 1 << -1 << 1;
        QTest::newRow("no message, one entry left") << 1 << 0 << -1 << 0;
        QTest::newRow("expiry message, topped up") << 2 << 3 << 10 << 0;
        QTest::newRow("expiry message, still two") << 2 << 3 << -1 << 3;
    }
    void saveKeepsTheMessageOfAMemberByEntries()
    {
        QFETCH(int, tokens);
        QFETCH(int, message);
        QFETCH(int, typedTokens);
        QFETCH(int, storedMessage);
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow rossi = rossiByEntries(tokens);
        rossi.messaggio = message;
        addMember(rossi);
        PeopleDlg dialog;
        selectMember(dialog, "Rossi");
        editAddress(dialog, typedTokens);
        w<QPushButton>(dialog, "submitButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QCOMPARE(stored(1).value("messaggio").toInt(), storedMessage);
        QCOMPARE(framesOf(*rig.sim, "US").last().fields.value(4).toInt(), storedMessage);
    }

    // The people database is held by another program during the full send:
    // no box opens inside the send, the send ends on its own, polling comes
    // back with it, and the acknowledgements are stored once the lock goes.
    void lockedDatabaseNeverHoldsTheFullSend()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addSynchronised(4);
        PeopleDlg dialog;
        std::unique_ptr<HeldLock> lock;
        QObject::connect(rig.sim, &DeviceSimulator::frameReceived, rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && !lock) {
                lock.reset(new HeldLock(peopleDb, rig.databases->peoplePath()));
                QTimer::singleShot(1500, rig.sim, [&lock] { lock->release(); });
            }
        });
        w<QPushButton>(dialog, "sendAllButton")->click(); // the question is answered Yes
        QVERIFY(PeopleDlg::isSendingAll());
        QElapsedTimer sending;
        sending.start();
        UnansweredBoxes unanswered(4000);
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), 10000);
        QVERIFY2(unanswered.maxDepth <= 1, qPrintable(unanswered.texts().join('\n')));
        QVERIFY(!pollingSuspended);
        // every member on the device, and marked so once the lock is gone
        QCOMPARE(rig.sim->members().keys(), (QList<int>{0, 1, 2, 3}));
        QTRY_COMPARE_WITH_TIMEOUT(synchronisedIds(), (QList<int>{0, 1, 2, 3}), 8000);
        for (const QString &text : unanswered.texts())
            QVERIFY2(!text.contains("locked"), qPrintable(text));
    }

    // The line goes away during the full send and comes back: the send
    // waits for it without a box, goes on, ends with "UP" 0, and only what
    // the device acknowledged is ever marked synchronised.
    void lineBackFinishesTheFullSend()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addSynchronised(4);
        PeopleDlg dialog;
        int records = 0;
        QObject::connect(rig.sim, &DeviceSimulator::frameReceived, rig.sim, [&](const DeviceSimulator::Frame &f) {
            if (f.letters == "US" && ++records == 2)
                QTimer::singleShot(0, rig.sim, [&rig] { rig.sim->vanishLine(0); });
        });
        w<QPushButton>(dialog, "sendAllButton")->click();
        QVERIFY(PeopleDlg::isSendingAll());
        QTRY_VERIFY_WITH_TIMEOUT(!deviceProtocol.serialPort()->isOpen(), ReplyTimeoutMs);
        UnansweredBoxes unanswered(300);
        MemberSender::instance()->timedOut(); // what the time-out does
        QVERIFY(PeopleDlg::isSendingAll());
        QCOMPARE(setting("Monitor/bSendingAll").toInt(), 1);
        const QList<int> onDevice = rig.sim->members().keys();
        QVERIFY(onDevice.size() < 4);
        for (int id : synchronisedIds())
            QVERIFY(onDevice.contains(id));

        rig.sim->restoreLine();
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim->updateMode(), 5000);
        QCOMPARE(framesOf(*rig.sim, "UP").last().fields.value(0), QByteArray("0"));
        QTRY_COMPARE_WITH_TIMEOUT(synchronisedIds(), (QList<int>{0, 1, 2, 3}), 20000);
        QCOMPARE(rig.sim->members().keys(), (QList<int>{0, 1, 2, 3}));
        QVERIFY2(unanswered.texts().isEmpty(), qPrintable(unanswered.texts().join('\n')));
    }
};

QTEST_MAIN(TestMemberRegister)
#include "tst_memberregister.moc"
