// E-mail template dialog: loading, the two modes and saving.
#include <QtTest>

#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "ui/emaildialog.h"
#include "testsupport.h"

class TestEmailDialog : public QObject
{
    Q_OBJECT

private:
    static QLineEdit *subjectEdit(EmailDialog &d) { return d.findChild<QLineEdit *>("subjectEdit"); }
    static QTextEdit *textEdit(EmailDialog &d) { return d.findChild<QTextEdit *>("textEdit"); }

private slots:
    // With no email keys stored, both editors open empty. Saving in expiry mode still writes the
    // birthday pair as empty strings. The isValid checks tell a key written empty apart from one
    // never written.
    void emptySettingsOpenEmptyAndSaveAllFourKeys()
    {
        TempWorkDir dir;
        EmailDialog dialog;
        dialog.setBirthdayMode(false);
        QCOMPARE(subjectEdit(dialog)->text(), QString());
        QCOMPARE(textEdit(dialog)->toPlainText(), QString());
        subjectEdit(dialog)->setText(QStringLiteral("Scadenza [nome]"));
        textEdit(dialog)->setPlainText(QStringLiteral("Gentile [nome] [cognome],\nscade il [data]"));
        // Saves through the button found by its object name, so the button's connection to saving
        // is exercised too; the later tests call SaveSettings directly.
        dialog.findChild<QPushButton *>("salvaEmail")->click();
        QCOMPARE(setting("Email/subject").toString(), QStringLiteral("Scadenza [nome]"));
        QCOMPARE(setting("Email/text").toString(),
                 QStringLiteral("Gentile [nome] [cognome],\nscade il [data]"));
        QVERIFY(setting("Email/subject_birth").isValid());
        QVERIFY(setting("Email/text_birth").isValid());
        QCOMPARE(setting("Email/subject_birth").toString(), QString());
        QCOMPARE(setting("Email/text_birth").toString(), QString());
        // The dialog is never shown, so this checks that neither the click nor saving shows it.
        QVERIFY(dialog.isVisible() == false); // saving never closes or shows anything
    }

    // Each mode loads its own subject and text, and a save writes all four keys. The three keys
    // not edited are written back as they were when loaded, so a change made by another writer in
    // between is overwritten.
    void eachModeShowsAndSavesItsOwnPair()
    {
        TempWorkDir dir;
        setSetting("Email/subject", "Scade");
        setSetting("Email/text", "Testo scadenza");
        setSetting("Email/subject_birth", "Auguri");
        setSetting("Email/text_birth", "Buon compleanno [nome]");

        EmailDialog birthday;
        // Loading happens only in setBirthdayMode, so a dialog used before a mode is chosen shows
        // nothing, even with keys stored.
        QCOMPARE(subjectEdit(birthday)->text(), QString()); // nothing shown before a mode is chosen
        birthday.setBirthdayMode(true);
        QCOMPARE(subjectEdit(birthday)->text(), QStringLiteral("Auguri"));
        QCOMPARE(textEdit(birthday)->toPlainText(), QStringLiteral("Buon compleanno [nome]"));

        // another writer changes the expiry pair meanwhile: this dialog writes
        // back the pair it loaded, as the templates it was opened with
        setSetting("Email/subject", "Cambiato");
        subjectEdit(birthday)->setText("Tanti auguri");
        birthday.SaveSettings();
        // A second save with nothing changed writes the same values; saving can be repeated.
        birthday.SaveSettings(); // twice: the same values
        QCOMPARE(setting("Email/subject_birth").toString(), QStringLiteral("Tanti auguri"));
        QCOMPARE(setting("Email/text_birth").toString(), QStringLiteral("Buon compleanno [nome]"));
        // The expiry subject goes back to the loaded "Scade" rather than the "Cambiato" written
        // meanwhile.
        QCOMPARE(setting("Email/subject").toString(), QStringLiteral("Scade"));
        QCOMPARE(setting("Email/text").toString(), QStringLiteral("Testo scadenza"));

        // templates() gives all four values after the save: the edited birthday subject plus the
        // three loaded ones.
        const EmailTemplates t = birthday.templates();
        QCOMPARE(t.subject, QStringLiteral("Scade"));
        QCOMPARE(t.text, QStringLiteral("Testo scadenza"));
        QCOMPARE(t.subject_birth, QStringLiteral("Tanti auguri"));
        QCOMPARE(t.text_birth, QStringLiteral("Buon compleanno [nome]"));

        // A new dialog reads the settings again, so it sees the pair the birthday dialog wrote
        // back.
        EmailDialog expiry;
        expiry.setBirthdayMode(false);
        QCOMPARE(subjectEdit(expiry)->text(), QStringLiteral("Scade"));
        QCOMPARE(textEdit(expiry)->toPlainText(), QStringLiteral("Testo scadenza"));
    }

    // HTML in the editor is saved as plain text: the bold markup goes, and the two paragraphs
    // become two lines joined by a newline.
    void pastedFormattingIsDroppedOnSave()
    {
        TempWorkDir dir;
        EmailDialog dialog;
        dialog.setBirthdayMode(false);
        textEdit(dialog)->setHtml(QStringLiteral("<p><b>Ciao</b> [nome]</p><p>riga due</p>"));
        dialog.SaveSettings();
        QCOMPARE(setting("Email/text").toString(), QStringLiteral("Ciao [nome]\nriga due"));
    }
};

QTEST_MAIN(TestEmailDialog)
#include "tst_emaildialog.moc"
