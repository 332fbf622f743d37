/*
 * Tests PasswordDialog::askIfNeeded against an admin password kept encrypted under the setting
 * "Port/key". Before each call, answerGate queues a zero-delay timer. The timer fires inside the
 * dialog's modal loop, finds the dialog, fills it and clicks a button, so the blocking call
 * returns the gate's verdict. A MessageRecorder captures any message boxes. The program-wide
 * passwordGiven flag, cleared by init before every test, shows whether a ticked success is
 * remembered for the session. Each test runs in its own TempWorkDir.
 */
#include <QtTest>

#include "testselection.h"
#include "store/passwordcipher.h"
#include "ui/globalpasswordgiven.h"
#include "ui/passworddialog.h"
#include "testsupport.h"
#include "ui_passworddialog.h"


// Answers the next password gate that opens: types the text, sets the tick
// and presses OK (or Annulla).
static void answerGate(const QString &typed, bool tick, bool cancel = false)
{
    // The timer runs only once an event loop turns, which first happens inside the dialog's modal
    // loop, so answerGate must be called before askIfNeeded. If no PasswordDialog is the active
    // modal widget, the QVERIFY records a failure and the lambda returns without touching
    // anything.
    QTimer::singleShot(0, [=]() {
        auto *dialog = qobject_cast<PasswordDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->ui->passEdit->setText(typed);
        dialog->ui->checkBox->setChecked(tick);
        if (cancel)
            dialog->ui->cancelButton->click();
        else
            dialog->ui->okButton->click();
    });
}

static void storePassword(const QString &password)
{
    // The password is written through a cipher keyed by AdminPasswordKey. Rows whose hasKey is
    // false skip this call, so no key is stored for them.
    setSetting("Port/key", PasswordCipher(AdminPasswordKey).encryptToString(password));
}

class TestPasswordGate : public QObject
{
    Q_OBJECT
private slots:
    // passwordGiven is program-wide and outlives each test; clearing it keeps a remembered session
    // from one row from skipping the dialog in the next.
    void init() { passwordGiven = false; }

    void gate_data()
    {
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("remembered");
        // With no key stored, only an empty entry is accepted. With a key, the match is exact: a
        // changed case, a trailing blank or a leading blank is refused, and accented text must
        // round-trip through the cipher. Only a granted and ticked row is remembered; "wrong,
        // ticked" shows that the tick alone remembers nothing.
        QTest::newRow("no key, empty entry") << false << "" << "" << false << true << false;
        QTest::newRow("no key, any text") << false << "" << "x" << false << false << false;
        QTest::newRow("right, unticked") << true << "Segreta1" << "Segreta1" << false << true << false;
        QTest::newRow("right, ticked") << true << "Segreta1" << "Segreta1" << true << true << true;
        QTest::newRow("wrong, ticked") << true << "Segreta1" << "segreta1" << true << false << false;
        QTest::newRow("trailing blank") << true << "Segreta1" << "Segreta1 " << false << false << false;
        QTest::newRow("leading blank") << true << "Segreta1" << " Segreta1" << false << false << false;
        QTest::newRow("accented") << true << QString::fromUtf8("perché€") << QString::fromUtf8("perché€")
                                  << false << true << false;
    }
    void gate()
    {
        QFETCH(bool, hasKey);
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, tick);
        QFETCH(bool, granted);
        QFETCH(bool, remembered);
        TempWorkDir wd;
        MessageRecorder rec;
        if (hasKey)
            storePassword(stored);
        answerGate(typed, tick);
        QCOMPARE(PasswordDialog::askIfNeeded(), granted);
        QCOMPARE(passwordGiven, remembered);
        // A refusal must raise exactly one critical box; a grant raises none.
        if (granted) {
            QVERIFY(rec.boxes.isEmpty());
        } else {
            QCOMPARE(rec.boxes.size(), 1);
            QCOMPARE(rec.boxes[0].title, QString("Errore"));
            QCOMPARE(rec.boxes[0].text, QString("Password errata"));
            QCOMPARE(rec.boxes[0].icon, MessageBox::Critical);
        }
    }

    void cancelRefusesSilently()
    {
        TempWorkDir wd;
        MessageRecorder rec;
        storePassword("abc");
        // Annulla is pressed with the right password and the tick set, yet the gate refuses, shows
        // no error box and remembers nothing.
        answerGate("abc", true, true);
        QVERIFY(!PasswordDialog::askIfNeeded());
        QVERIFY(!passwordGiven);
        QVERIFY(rec.boxes.isEmpty());
    }

    void rememberedSessionSkipsGate()
    {
        TempWorkDir wd;
        storePassword("abc");
        answerGate("abc", true);
        QVERIFY(PasswordDialog::askIfNeeded());
        QVERIFY(passwordGiven);
        // No dialog opens any more: nothing answers it, and none may appear.
        bool appeared = false;
        // This guard closes any modal widget that does appear, so the test cannot hang. The
        // processEvents call after askIfNeeded lets the guard run even when no modal loop was
        // entered.
        QTimer::singleShot(0, [&]() {
            if (auto *w = QApplication::activeModalWidget()) {
                appeared = true;
                w->close();
            }
        });
        QVERIFY(PasswordDialog::askIfNeeded());
        QCoreApplication::processEvents();
        QVERIFY(!appeared);
    }

    // Each gate reads the stored key afresh: after the change, the old password is refused and the
    // new one accepted. Both answers stay unticked so that passwordGiven stays false and every
    // call opens the dialog.
    void changedPasswordAppliesAtNextGate()
    {
        TempWorkDir wd;
        MessageRecorder rec;
        storePassword("vecchia");
        answerGate("vecchia", false);
        QVERIFY(PasswordDialog::askIfNeeded());
        storePassword("nuova");
        answerGate("vecchia", false);
        QVERIFY(!PasswordDialog::askIfNeeded());
        answerGate("nuova", false);
        QVERIFY(PasswordDialog::askIfNeeded());
    }
};

int runTestPasswordGate(int argc, char **argv)
{
    TestPasswordGate test;
    return qExecSelected(&test, argc, argv);
}

#include "tst_passwordgate.moc"
