/*
 * Checks the manual entry dialog against a fixture store of members and events. Each test adds
 * members first, then builds an EntranceDialog, which reads the list and the photo as it is built.
 * It then drives the combo box, the date and time fields and the register button. The results are
 * read from the fixture's recorded message boxes, the Eventi and Persone tables and the dbUpdate
 * signal. init pins AppClock to Now so the fields and stored times are known, and cleanup clears
 * the source again.
 */
#include <QtTest>

#include "testselection.h"
#include "base/appclock.h"
#include "passages/customsqlmodel2.h"
#include "store/dbupdate.h"
#include "passages/entrancedialog.h"
#include "passagefixture.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "ui_entrancedialog.h"

#include <QSignalSpy>

using namespace Passages;

namespace {

// The moment every test sees as now; when the time field is left alone, an entry stores
// "2026-03-14 10:15:42".
const QDateTime Now(QDate(2026, 3, 14), QTime(10, 15, 42), Qt::LocalTime);

// findText matches exactly and case-sensitively by default, so a name that is not listed gives -1.
int rowOf(EntranceDialog &dialog, const QString &shown)
{
    return dialog.ui->customerBox->findText(shown);
}

} // namespace

class TestEntrance : public QObject
{
    Q_OBJECT
private slots:
    void init() { AppClock::setSource([] { return Now; }); }
    void cleanup() { AppClock::setSource({}); }

    // Five members go in but three are listed: the super user (id 3) and the duplicate (id 4) are
    // left out, and the rest come ordered by surname.
    void memberList()
    {
        PassageFixture f;
        Member m;
        m.id = 1; m.nome = "Anna"; m.cognome = "Verdi";
        QVERIFY(addMember(m));
        m.id = 2; m.nome = "Luca"; m.cognome = "Bianchi"; m.attivo = 0;
        QVERIFY(addMember(m));
        m.id = 3; m.nome = "Capo"; m.cognome = "Admin"; m.superUtente = 1; m.attivo = 1;
        QVERIFY(addMember(m));
        // m keeps the fields set before it, so id 4 is still active and id 5 would still be named
        // Vecchio.
        m.id = 4; m.nome = "Vecchio"; m.cognome = "Cestino"; m.superUtente = 0; m.duplicato = 1;
        QVERIFY(addMember(m));
        m.id = 5; m.cognome = "Zeta"; m.duplicato = 0; m.attivo = 1;
        QVERIFY(addMember(m));
        // A NULL first name must still list, as the surname followed by a space.
        QVERIFY(exec(peopleDb, "UPDATE Persone SET Nome = NULL WHERE id = 5"));

        EntranceDialog dialog;
        QStringList shown;
        for (int i = 0; i < dialog.ui->customerBox->count(); ++i)
            shown << dialog.ui->customerBox->itemText(i);
        QCOMPARE(shown, QStringList({"Bianchi Luca", "Verdi Anna", "Zeta "}));
        QCOMPARE(dialog.ui->dateEdit->date(), Now.date());
        QCOMPARE(dialog.ui->timeEdit->time(), Now.time());
        // the first member is inactive: unchecked, and its name is red
        QCOMPARE(dialog.ui->customerBox->currentIndex(), 0);
        QVERIFY(!dialog.ui->checkBoxActive->isChecked());
        QCOMPARE(dialog.model->data(dialog.model->index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        // The check box follows the highlighted row as well as the current one: row 1, Verdi Anna,
        // is active.
        emit dialog.ui->customerBox->highlighted(1);
        QVERIFY(dialog.ui->checkBoxActive->isChecked());
    }

    void photoOfMember()
    {
        PassageFixture f;
        Member m;
        m.foto = writePhoto("verdi.png", Qt::red);
        // With backslash separators the photo must still load, as the non-null pixmap shows.
        m.foto.replace('/', '\\'); // stored the Windows way
        QVERIFY(addMember(m));
        EntranceDialog dialog;
        
        QVERIFY(!dialog.ui->piclabel->pixmap(Qt::ReturnByValue).isNull());
    }

    void registerEntry_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("tokens");
        QTest::addColumn<QList<int>>("answers");     // answers to the boxes, in order
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("storedRows");
        QTest::addColumn<QString>("tokensText");
        QTest::addColumn<int>("attivoAfter");
        QTest::addColumn<int>("messageAfter");        // last UpdateActivityOnKelo message, -1 none

        // For tipo 1 the event stores the count after the entry, so 3 left stores "2". A count of
        // exactly 0 asks first: No stores nothing, while Yes stores "-" and makes the member
        // inactive. tipo 0 stores "-" and emits no message.
        QTest::newRow("three entries") << 1 << 3 << QList<int>() << false << 1 << "2" << 1 << 3;
        QTest::newRow("none left, No") << 1 << 0 << QList<int>{QMessageBox::No} << true << 0 << "" << 1 << -1;
        QTest::newRow("none left, Yes") << 1 << 0 << QList<int>{QMessageBox::Yes} << true << 1 << "-" << 0 << 0;
        // a negative count does not ask: only exactly 0 does
        QTest::newRow("below zero does not ask") << 1 << -2 << QList<int>() << false << 1 << "-" << 0 << 0;
        QTest::newRow("by expiry") << 0 << 0 << QList<int>() << false << 1 << "-" << 1 << -1;
    }

    void registerEntry()
    {
        QFETCH(int, tipo);
        QFETCH(int, tokens);
        QFETCH(QList<int>, answers);
        QFETCH(bool, asked);
        QFETCH(int, storedRows);
        QFETCH(QString, tokensText);
        QFETCH(int, attivoAfter);
        QFETCH(int, messageAfter);

        PassageFixture f;
        Member m;
        m.tipo = tipo;
        m.tokens = tokens;
        QVERIFY(addMember(m));
        for (int a : answers)
            f.boxes.answer(QMessageBox::StandardButton(a));

        EntranceDialog dialog;
        QSignalSpy activity(&dbUpdate, &DbUpdate::UpdateActivityOnKelo);
        // A time typed in the field wins over the clock; the date stays the clock's 2026-03-14.
        dialog.ui->timeEdit->setTime(QTime(9, 30, 5));
        dialog.ui->RegisterButton->click();

        const QString question = "L'utente selezionato ha esaurito il numero di ingressi disponibili. "
                                 "Si vuole procedere lo stesso?";
        QCOMPARE(f.boxes.texts().contains(question), asked);
        if (asked) {
            const MessageBox::Request &box = f.boxes.boxes.first();
            QCOMPARE(box.title, QString("Attenzione"));
            QCOMPARE(box.defaultButton, QMessageBox::No);
        }
        const auto stored = rows(eventsDb, "SELECT * FROM Eventi");
        QCOMPARE(stored.size(), storedRows);
        QCOMPARE(f.boxes.texts().contains("Registrazione effettuata"), storedRows == 1);
        if (storedRows == 1) {
            const QVariantMap row = stored.first();
            QCOMPARE(row.value("esito").toString(), QString("INGRESSO MANUALE"));
            QCOMPARE(row.value("Data_ora").toString(), QString("2026-03-14 09:30:05"));
            // Only tipo and tokens were set, so this is the Member default surname.
            QCOMPARE(row.value("Cognome").toString(), QString("Rossi"));
            QCOMPARE(row.value("Tokens").toString(), tokensText);
        }
        QCOMPARE(rows(peopleDb, "SELECT Attivo FROM Persone").first().value("Attivo").toInt(), attivoAfter);
        if (messageAfter < 0)
            QCOMPARE(activity.count(), 0);
        else
            QCOMPARE(activity.last().at(2).toInt(), messageAfter);
    }

    // The insert fails: the driver's text is shown, never the success box.
    void failedInsert()
    {
        PassageFixture f;
        Member m;
        QVERIFY(addMember(m));
        // With the table gone the insert fails, so the only box shows the driver's error, which
        // names Eventi.
        QVERIFY(exec(eventsDb, "DROP TABLE Eventi"));
        EntranceDialog dialog;
        dialog.ui->RegisterButton->click();
        QVERIFY(!f.boxes.texts().contains("Registrazione effettuata"));
        QCOMPARE(f.boxes.boxes.size(), 1);
        QVERIFY2(f.boxes.texts().first().contains("Eventi"), qPrintable(f.boxes.texts().first()));
    }

    void emptyListDoesNothing()
    {
        PassageFixture f;
        EntranceDialog dialog;
        QCOMPARE(dialog.ui->customerBox->count(), 0);
        // With no member listed, a click neither opens a box nor writes an event.
        dialog.ui->RegisterButton->click();
        QVERIFY(f.boxes.boxes.isEmpty());
        QCOMPARE(eventCount(), 0);
    }

    // A member list that cannot be read (the file held by another program)
    // is said with the driver's text, not shown as a facility without members.
    void unreadableListIsSaid()
    {
        PassageFixture f;
        Member m;
        m.id = 1; m.nome = "Anna"; m.cognome = "Verdi";
        QVERIFY(addMember(m));
        // The connection is closed so the lock can hold the file and the dialog's own open meets
        // it.
        peopleDb.close();
        HeldLock lock(peopleDb, f.dbs.peoplePath());
        QVERIFY(lock.isHeld());
        EntranceDialog dialog;
        // The failure is shown once, at construction, and the later click adds no box.
        QCOMPARE(f.boxes.boxes.size(), 1);
        QVERIFY2(f.boxes.texts().first().contains("locked"), qPrintable(f.boxes.texts().first()));
        dialog.ui->RegisterButton->click();
        QCOMPARE(f.boxes.boxes.size(), 1);
        // The lock is released before counting so that eventCount can read the file.
        lock.release();
        QCOMPARE(eventCount(), 0);
    }

    // Several entries in a row, each at the fields' moment.
    void staysOpenForMore()
    {
        PassageFixture f;
        Member m;
        m.id = 1; m.cognome = "Verdi";
        QVERIFY(addMember(m));
        m.id = 2; m.cognome = "Bianchi";
        QVERIFY(addMember(m));
        EntranceDialog dialog;
        // The first click registers the row that is current at start, Bianchi, since the list is
        // ordered by surname.
        dialog.ui->RegisterButton->click();
        // Both members keep the default first name Mario, so Verdi is found as "Verdi Mario".
        dialog.ui->customerBox->setCurrentIndex(rowOf(dialog, "Verdi Mario"));
        dialog.ui->RegisterButton->click();
        const auto stored = rows(eventsDb, "SELECT Cognome, Data_ora FROM Eventi ORDER BY progressivo");
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).value("Cognome").toString(), QString("Bianchi"));
        QCOMPARE(stored.at(1).value("Cognome").toString(), QString("Verdi"));
        // The fields were never edited, so the second entry still stores the moment the dialog was
        // opened with.
        QCOMPARE(stored.at(1).value("Data_ora").toString(), QString("2026-03-14 10:15:42"));
    }
};

int runEntranceTests(int argc, char **argv)
{
    TestEntrance t;
    return qExecSelected(&t, argc, argv);
}

#include "tst_entrance.moc"
