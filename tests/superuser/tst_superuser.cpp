// Administrators window against the device simulator: save, acknowledgement,
// delete to the bin, refused badges, and the form's states.
#include <QtTest>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QTableView>

#include "../peopledlg/memberfixture.h"
#include "members/camera.h"
#include "ui/filedialogs.h"
#include "ui/rfiddialog.h"
#include "members/superuserdialog.h"
#include "store/globalpeopledb.h"

using namespace memberfixture;

// Drives a real SuperuserDialog against the member fixture. Each slot builds its own Rig and seeds
// the people database with addMember, then presses the dialog's buttons and checks three things:
// the stored rows, the boxes recorded in rig.boxes, and the frames the device simulator received.
class TestSuperuser : public QObject
{
    Q_OBJECT

private:
    static QLineEdit *edit(SuperuserDialog &d, const char *name) { return d.findChild<QLineEdit *>(name); }
    static QPushButton *button(SuperuserDialog &d, const char *name) { return d.findChild<QPushButton *>(name); }
    static QTableView *table(SuperuserDialog &d) { return d.findChild<QTableView *>("userTable"); }

    // Sets only the three fields the save checks. The id field is left to the dialog, which fills
    // it on newButton.
    static void fill(SuperuserDialog &d, const QString &name, const QString &surname, const QString &badge)
    {
        edit(d, "nameEdit")->setText(name);
        edit(d, "surnameEdit")->setText(surname);
        edit(d, "rfidEdit")->setText(badge);
    }

    // SuperUtente 1 is what gets a row into the dialog's list, unless it is in the bin. Every
    // administrator here is named Luca, so only the surname and the badge tell rows apart.
    static MemberRow admin(int id, const QString &surname, qint64 badge)
    {
        MemberRow m;
        m.id = id;
        m.nome = "Luca";
        m.cognome = surname;
        m.badge = badge;
        m.superUtente = 1;
        return m;
    }

private slots:
    void initTestCase() { initMemberTests(); }

    void opensOnTheLastAdministrator()
    {
        Rig rig(false);
        addMember(admin(1, "Primo", 11));
        addMember(admin(2, "Secondo", 22));
        MemberRow member; // members and binned administrators are not listed
        member.id = 3;
        member.badge = 33;
        addMember(member);
        MemberRow binned = admin(4, "Cestinato", 44);
        binned.duplicato = 1;
        addMember(binned);

        // The dialog reads its list while it is being built and leaves peopleDb closed, so the
        // checks below also show the model keeps its rows without the open handle.
        SuperuserDialog dialog;
        QVERIFY(!peopleDb.isOpen());
        // Only ids 1 and 2 are listed: id 3 has no SuperUtente and id 4 has Duplicato 1.
        QCOMPARE(table(dialog)->model()->rowCount(), 2);
        QCOMPARE(table(dialog)->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Codice Rfid"));
        QVERIFY(table(dialog)->isColumnHidden(3) && table(dialog)->isColumnHidden(4) && table(dialog)->isColumnHidden(5));
        // the rows stay readable with the handle closed
        QCOMPARE(table(dialog)->model()->index(1, 1).data().toString(), QStringLiteral("Secondo"));
        // The form opens on the last listed row, id 2, and the static currentAdminId follows it.
        QCOMPARE(edit(dialog, "surnameEdit")->text(), QStringLiteral("Secondo"));
        QCOMPARE(edit(dialog, "idEdit")->text(), QStringLiteral("2"));
        QCOMPARE(SuperuserDialog::currentAdminId, 2);
    }

    void withoutAdministratorsSaveWaitsForNew()
    {
        Rig rig(false);
        SuperuserDialog dialog;
        // With no administrator, submit and revert stay off until newButton starts a record; the
        // table is then disabled while the new record is edited.
        QVERIFY(!button(dialog, "submitButton")->isEnabled());
        QVERIFY(!button(dialog, "revertButton")->isEnabled());
        button(dialog, "newButton")->click();
        QVERIFY(button(dialog, "submitButton")->isEnabled());
        QVERIFY(!table(dialog)->isEnabled());
    }

    void newAdministratorIsStoredSentAndAcknowledged()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow member;
        member.id = 4;
        member.badge = 1234;
        addMember(member);

        SuperuserDialog dialog;
        button(dialog, "newButton")->click();
        // The new record takes id 5, one past the stored member 4, and after the save
        // Monitor/maxid holds 5.
        QCOMPARE(edit(dialog, "idEdit")->text(), QStringLiteral("5"));
        // The badge "007" is stored as the number 7 and sent as "7": leading zeros are not kept.
        fill(dialog, "Anna", "D'Amico", "007");
        button(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));

        const QList<QVariantMap> stored = rows("SELECT * FROM Persone WHERE id = 5");
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0]["Nome"].toString(), QStringLiteral("Anna"));
        QCOMPARE(stored[0]["Cognome"].toString(), QStringLiteral("D'Amico"));
        QCOMPARE(stored[0]["Codice_rfid"].toLongLong(), 7LL);
        QCOMPARE(stored[0]["SuperUtente"].toInt(), 1);
        QCOMPARE(stored[0]["Attivo"].toInt(), 1);
        QCOMPARE(stored[0]["Sincronizzato"].toInt(), 0);
        // Only the date part is compared: the expiry is set to one year from today.
        QCOMPARE(stored[0]["Data_scadenza"].toString().left(10),
                 QDate::currentDate().addYears(1).toString("yyyy-MM-dd"));
        QCOMPARE(setting("Monitor/maxid").toInt(), 5);

        // isAwaitingAck goes false once the device answered the record sent by the save.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        // the pending member of the fixture goes too; the administrator's
        // record carries its badge as stored
        QList<DeviceSimulator::Frame> us;
        // Frames are filtered on field 2, the id, because member 4's record is sent as well.
        for (const DeviceSimulator::Frame &f : framesOf(*rig.sim, "US"))
            if (f.fields.value(2) == "5")
                us << f;
        QCOMPARE(us.size(), 1);
        // The fields are badge, "Nome Cognome", id, 63, 0. The deleted administrator below sends
        // 62 instead, which differs only in bit 0, the bit the sync tests read as enabled.
        QCOMPARE(us[0].fields.mid(0, 5),
                 (QList<QByteArray>{"7", "Anna D'Amico", "5", "63", "0"}));
        QCOMPARE(rows("SELECT Sincronizzato FROM Persone WHERE id = 5")[0]["Sincronizzato"].toInt(), 1);
        // After the acknowledgement the row is Sincronizzato 1, the sincroBox is checked and
        // reading a badge is disabled.
        QVERIFY(dialog.findChild<QCheckBox *>("sincroBox")->isChecked());
        QVERIFY(!button(dialog, "readrfidButton")->isEnabled());

        // a second save of the same record updates it
        edit(dialog, "nameEdit")->setText("Annalisa");
        // Saving the same record again updates its row: the count stays at 2, member 4 and
        // administrator 5.
        button(dialog, "submitButton")->click();
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone")[0]["n"].toInt(), 2);
        QCOMPARE(rows("SELECT Nome FROM Persone WHERE id = 5")[0]["Nome"].toString(), QStringLiteral("Annalisa"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
    }

    // The administrators window follows the one rule: "1" acknowledges,
    // any other answer is a refusal, said beside the mark, and the
    // administrator stays unsynchronised.
    void refusedAdministratorStaysUnsynchronised()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        SuperuserDialog dialog;
        button(dialog, "newButton")->click();
        fill(dialog, "Anna", "Neri", "4242");
        // refuseMembers(1) is set before the submit, so the record this save sends gets a refusal
        // instead of "1".
        rig.sim->refuseMembers(1);
        button(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        // Exactly one US frame goes out: a refused record is not sent again.
        QCOMPARE(framesOf(*rig.sim, "US").size(), 1);
        const int id = edit(dialog, "idEdit")->text().toInt();
        QCOMPARE(rows("SELECT Sincronizzato FROM Persone WHERE id = ?", {id})[0]["Sincronizzato"].toInt(), 0);
        QVERIFY(!dialog.findChild<QCheckBox *>("sincroBox")->isChecked());
        // The refusal is shown only as the checkbox text; no box is raised.
        QCOMPARE(dialog.findChild<QCheckBox *>("sincroBox")->text(), QStringLiteral("Rifiutato dal dispositivo"));
        QVERIFY(!rig.sim->members().contains(id));
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    void deleteSendsTheDisabledRecordAndBinsTheRow()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(admin(2, "Verdi", 77));
        SuperuserDialog dialog;
        QCOMPARE(edit(dialog, "idEdit")->text(), QStringLiteral("2"));

        // Answering No to the "Attenzione" box leaves the row untouched, with Duplicato still 0.
        rig.boxes.answer(QMessageBox::No);
        button(dialog, "revertButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Attenzione"));
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = 2")[0]["Duplicato"].toInt(), 0);

        // Without the No answer, the second click moves the row to the bin and sets Attivo 0. It
        // then sends the record disabled, which the simulator stores at slot 2 with activity 62.
        button(dialog, "revertButton")->click();
        const QList<QVariantMap> row = rows("SELECT Duplicato, Attivo FROM Persone WHERE id = 2");
        QCOMPARE(row[0]["Duplicato"].toInt(), 1);
        QCOMPARE(row[0]["Attivo"].toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(framesOf(*rig.sim, "US").size(), 1, ReplyTimeoutMs);
        const DeviceSimulator::Frame us = framesOf(*rig.sim, "US")[0];
        QCOMPARE(us.fields.mid(0, 5), (QList<QByteArray>{"77", "Luca Verdi", "2", "62", "0"}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim->members().value(2).activity, 62, ReplyTimeoutMs);
        // A binned administrator leaves the list, which is now empty.
        QCOMPARE(table(dialog)->model()->rowCount(), 0);
    }

    void deleteWithoutAStoredAdministratorTouchesNothing()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // Member 0 is seeded so that a delete aimed at an empty form's id would show up as
        // Duplicato 1 on it.
        MemberRow member; // id 0 must never be hit by an empty form
        member.id = 0;
        member.badge = 5;
        addMember(member);
        SuperuserDialog dialog;
        button(dialog, "revertButton")->click(); // empty list
        // deleteRow is called directly, once with an empty list and once on an unsaved new record.
        // Neither may raise a box, send a frame or touch a row.
        dialog.deleteRow();
        button(dialog, "newButton")->click(); // new record, not saved
        dialog.deleteRow();
        QTest::qWait(100);
        QVERIFY(rig.boxes.boxes.isEmpty());
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = 0")[0]["Duplicato"].toInt(), 0);
    }

    void refusedSavesStoreAndSendNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("tableEnabled");
        // Badge format errors all share this message; a badge that is already taken gets the
        // longer one.
        const QString noBadge = "Nessun codice Rfid, impossibile procedere";
        const QString taken = QString::fromUtf8(
            "Codice Rfid già presente, impossibile procedere. Si prega di utilizzare un altro codice oppure premere "
            "il tasto \"Sincronizza tutto\" della finestra Utenti per sincronizzare il database sulla periferica Kelo");
        QTest::newRow("no badge") << "Anna" << "Neri" << "" << noBadge << false;
        // "000" parses to 0 and is refused like an empty field.
        QTest::newRow("badge 0") << "Anna" << "Neri" << "000" << noBadge << false;
        // 2147483648 is one past the largest signed 32-bit value, 2147483647, so it is refused as
        // no badge.
        QTest::newRow("badge beyond 32 bits") << "Anna" << "Neri" << "2147483648" << noBadge << false;
        QTest::newRow("badge not a number") << "Anna" << "Neri" << "12a" << noBadge << false;
        QTest::newRow("no name") << "" << "Neri" << "55" << "Nessun nome utente, impossibile procedere" << false;
        QTest::newRow("no surname") << "Anna" << "" << "55" << "Nessun cognome utente, impossibile procedere" << false;
        // Badges are compared as numbers, and members in the bin are included: "0999" matches
        // binned member 999.
        QTest::newRow("member's badge") << "Anna" << "Neri" << "1234" << taken << true;
        QTest::newRow("binned member's badge") << "Anna" << "Neri" << "0999" << taken << true;
        QTest::newRow("other administrator's badge") << "Anna" << "Neri" << "77" << taken << true;
    }
    void refusedSavesStoreAndSendNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(QString, badge);
        QFETCH(QString, message);
        // Format errors leave the table disabled, as the new record is still open; taken badges
        // leave it enabled.
        QFETCH(bool, tableEnabled);
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow member;
        member.id = 1;
        member.badge = 1234;
        addMember(member);
        MemberRow binned;
        binned.id = 2;
        binned.badge = 999;
        binned.duplicato = 1;
        binned.attivo = 0;
        addMember(binned);
        addMember(admin(3, "Verdi", 77));

        SuperuserDialog dialog;
        button(dialog, "newButton")->click();
        fill(dialog, name, surname, badge);
        button(dialog, "submitButton")->click();
        QCOMPARE(rig.boxes.texts(), QStringList{message});
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Errore"));
        QCOMPARE(rig.boxes.boxes[0].icon, MessageBox::Critical);
        QCOMPARE(table(dialog)->isEnabled(), tableEnabled);
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        // Three rows means only the seeded members: a refused save inserts nothing.
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone")[0]["n"].toInt(), 3);
        QVERIFY(!dialog.isAwaitingAck());
    }

    // Resaving administrator 3 with its own badge 77 passes the duplicate check: its own row does
    // not count against it.
    void resavingWithItsOwnBadgeIsAccepted()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(admin(3, "Verdi", 77));
        SuperuserDialog dialog;
        button(dialog, "submitButton")->click();
        QVERIFY(rig.boxes.boxes.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QCOMPARE(framesOf(*rig.sim, "US").size(), 1);
    }

    // The badge check reads every member: when that read fails (here a
    // damaged file that lost its subscriptions table) nothing is stored or
    // sent, so that no badge ever opens for two people.
    void anUnreadableMemberListStoresNothing()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow member;
        member.id = 1;
        member.badge = 1234;
        addMember(member);
        // Dropping Abbonamenti makes the member read behind the badge check fail. The single box
        // names that table, and nothing is inserted or sent.
        QVERIFY(TestSql::exec(peopleDb, "DROP TABLE Abbonamenti"));
        SuperuserDialog dialog;
        button(dialog, "newButton")->click();
        fill(dialog, "Anna", "Neri", "1234");
        button(dialog, "submitButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QVERIFY2(rig.boxes.boxes[0].text.contains("Abbonamenti"), qPrintable(rig.boxes.boxes[0].text));
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        QVERIFY(!dialog.isAwaitingAck());
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone")[0]["n"].toInt(), 1);
    }

    void aFailedStatementSendsNothing()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // The insert into Persone fails with "disk full". Monitor/maxid stays unset, so the id
        // counter is written only after a successful insert.
        QVERIFY(refuseStatements("BEFORE INSERT ON Persone", "disk full"));
        SuperuserDialog dialog;
        button(dialog, "newButton")->click();
        fill(dialog, "Anna", "Neri", "55");
        button(dialog, "submitButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QVERIFY(rig.boxes.boxes[0].text.contains("disk full"));
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        QVERIFY(!dialog.isAwaitingAck());
        QVERIFY(setting("Monitor/maxid").isNull());
    }

    void photoPathWithAQuoteIsStored()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // The apostrophe in the folder name must reach the stored row unchanged.
        const QString chosen = QDir::currentPath() + "/l'archivio/foto.png";
        // The handler answers only the image filter. The previous handler is restored before the
        // checks, so a failed check cannot leave this one installed.
        auto previous = FileDialogs::setHandler([&](const FileDialogs::Request &r) {
            return r.filter == "Images (*.png *.xpm *.jpg)" ? chosen : QString();
        });
        SuperuserDialog dialog;
        button(dialog, "newButton")->click();
        fill(dialog, "Anna", "Neri", "55");
        button(dialog, "browseButton")->click();
        button(dialog, "submitButton")->click();
        FileDialogs::setHandler(previous);
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        QCOMPARE(rows("SELECT percorso_foto FROM Persone WHERE Cognome = 'Neri'")[0]["percorso_foto"].toString(), chosen);
    }

    void cameraPhotoGoesIntoTheForm()
    {
        Rig rig(false);
        SuperuserDialog dialog;
        QVERIFY(!dialog.cameraWindow());
        // The camera window is created only by startCam, which the test calls itself instead of
        // waiting for the timer. The window stays hidden until captureButton.
        dialog.startCam(); // what the timer does 200 ms after opening
        QVERIFY(dialog.cameraWindow());
        QVERIFY(!dialog.cameraWindow()->isVisible());
        button(dialog, "captureButton")->click();
        QVERIFY(dialog.cameraWindow()->isVisible());
        dialog.cameraWindow()->takeImage();
        dialog.cameraWindow()->saveImage();
        // newButton clears the first capture. The second capture, Img_2.jpg under foto in the
        // working directory, is the path the save stores.
        button(dialog, "newButton")->click(); // clears the photo
        dialog.cameraWindow()->takeImage();
        dialog.cameraWindow()->saveImage();
        fill(dialog, "Anna", "Neri", "55");
        dialog.save();
        QCOMPARE(rows("SELECT percorso_foto FROM Persone")[0]["percorso_foto"].toString(),
                 QDir::currentPath() + "/foto/Img_2.jpg");
    }

    void badgeEntryAndKeys()
    {
        Rig rig(false);
        SuperuserDialog dialog;
        button(dialog, "newButton")->click();
        // read() blocks in the modal RfidDialog, so the keys are queued with singleShot(0) to run
        // inside that dialog's event loop. The typed "00123" comes back into the form unchanged,
        // zeros included.
        QTimer::singleShot(0, [] {
            auto *entry = qobject_cast<RfidDialog *>(QApplication::activeModalWidget());
            QVERIFY(entry);
            QTest::keyClicks(entry->findChild<QLineEdit *>("rfidEdit"), "00123");
            QTest::keyClick(entry->findChild<QLineEdit *>("rfidEdit"), Qt::Key_Return);
        });
        dialog.read();
        QCOMPARE(edit(dialog, "rfidEdit")->text(), QStringLiteral("00123"));

        dialog.show();
        // Return and Enter in a field trigger no button, so no save runs and no box appears;
        // Escape closes the dialog.
        QTest::keyClick(edit(dialog, "nameEdit"), Qt::Key_Return);
        QTest::keyClick(edit(dialog, "nameEdit"), Qt::Key_Enter);
        QVERIFY(dialog.isVisible());
        QVERIFY(rig.boxes.boxes.isEmpty()); // no button was pressed
        QTest::keyClick(edit(dialog, "nameEdit"), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestSuperuser)
#include "tst_superuser.moc"
