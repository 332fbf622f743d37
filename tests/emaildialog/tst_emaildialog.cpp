// E-mail template dialog: loading, the two modes and saving.
#include <QtTest>

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>

#include "emaildialog.h"
#include "settingsfile.h"
#include "testsupport.h"

class TestEmailDialog : public QObject
{
    Q_OBJECT

private:
    static QLineEdit *subjectEdit(EmailDialog &d) { return d.findChild<QLineEdit *>("subjectEdit"); }
    static QTextEdit *textEdit(EmailDialog &d) { return d.findChild<QTextEdit *>("textEdit"); }
    static void store(const QString &key, const QString &value)
    {
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
    }
    static QVariant stored(const QString &key)
    {
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        return s.value(key);
    }

private slots:
    void emptySettingsOpenEmptyAndSaveAllFourKeys()
    {
        TempWorkDir dir;
        EmailDialog dialog;
        dialog.setBirthdayMode(false);
        QCOMPARE(subjectEdit(dialog)->text(), QString());
        QCOMPARE(textEdit(dialog)->toPlainText(), QString());
        subjectEdit(dialog)->setText(QStringLiteral("Scadenza [nome]"));
        textEdit(dialog)->setPlainText(QStringLiteral("Gentile [nome] [cognome],\nscade il [data]"));
        dialog.findChild<QPushButton *>("salvaEmail")->click();
        QCOMPARE(stored("Email/subject").toString(), QStringLiteral("Scadenza [nome]"));
        QCOMPARE(stored("Email/text").toString(),
                 QStringLiteral("Gentile [nome] [cognome],\nscade il [data]"));
        QVERIFY(stored("Email/subject_birth").isValid());
        QVERIFY(stored("Email/text_birth").isValid());
        QCOMPARE(stored("Email/subject_birth").toString(), QString());
        QCOMPARE(stored("Email/text_birth").toString(), QString());
        QVERIFY(dialog.isVisible() == false); // saving never closes or shows anything
    }

    void eachModeShowsAndSavesItsOwnPair()
    {
        TempWorkDir dir;
        store("Email/subject", "Scade");
        store("Email/text", "Testo scadenza");
        store("Email/subject_birth", "Auguri");
        store("Email/text_birth", "Buon compleanno [nome]");

        EmailDialog birthday;
        QCOMPARE(subjectEdit(birthday)->text(), QString()); // nothing shown before a mode is chosen
        birthday.setBirthdayMode(true);
        QCOMPARE(subjectEdit(birthday)->text(), QStringLiteral("Auguri"));
        QCOMPARE(textEdit(birthday)->toPlainText(), QStringLiteral("Buon compleanno [nome]"));

        // another writer changes the expiry pair meanwhile: this dialog writes
        // back the pair it loaded, as the templates it was opened with
        store("Email/subject", "Cambiato");
        subjectEdit(birthday)->setText("Tanti auguri");
        birthday.SaveSettings();
        birthday.SaveSettings(); // twice: the same values
        QCOMPARE(stored("Email/subject_birth").toString(), QStringLiteral("Tanti auguri"));
        QCOMPARE(stored("Email/text_birth").toString(), QStringLiteral("Buon compleanno [nome]"));
        QCOMPARE(stored("Email/subject").toString(), QStringLiteral("Scade"));
        QCOMPARE(stored("Email/text").toString(), QStringLiteral("Testo scadenza"));

        const EmailTemplates t = birthday.templates();
        QCOMPARE(t.subject, QStringLiteral("Scade"));
        QCOMPARE(t.text, QStringLiteral("Testo scadenza"));
        QCOMPARE(t.subject_birth, QStringLiteral("Tanti auguri"));
        QCOMPARE(t.text_birth, QStringLiteral("Buon compleanno [nome]"));

        EmailDialog expiry;
        expiry.setBirthdayMode(false);
        QCOMPARE(subjectEdit(expiry)->text(), QStringLiteral("Scade"));
        QCOMPARE(textEdit(expiry)->toPlainText(), QStringLiteral("Testo scadenza"));
    }

    void pastedFormattingIsDroppedOnSave()
    {
        TempWorkDir dir;
        EmailDialog dialog;
        dialog.setBirthdayMode(false);
        textEdit(dialog)->setHtml(QStringLiteral("<p><b>Ciao</b> [nome]</p><p>riga due</p>"));
        dialog.SaveSettings();
        QCOMPARE(stored("Email/text").toString(), QStringLiteral("Ciao [nome]\nriga due"));
    }
};

QTEST_MAIN(TestEmailDialog)
#include "tst_emaildialog.moc"
