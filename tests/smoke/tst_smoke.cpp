/*
 * Checks two test basics: the settings file sits in the temporary working directory, and message
 * boxes go to a recorder that answers them and keeps their texts.
 */
#include <QtTest>

#include "ui/messagebox.h"
#include "base/settingsfile.h"
#include "testsupport.h"

class TestSmoke : public QObject
{
    Q_OBJECT
private slots:
    void settingsFileIsInWorkingDirectory()
    {
        TempWorkDir wd;
        // The expected path uses native separators, so the slash becomes a backslash on Windows.
        QCOMPARE(SettingsFile::path(), QDir::toNativeSeparators(wd.path() + "/kormi.ini"));
    }
    void messageBoxesAreRecorded()
    {
        MessageRecorder rec;
        rec.answer(QMessageBox::No);
        QCOMPARE(MessageBox::warning(nullptr, "Attenzione", "Si vuole procedere?",
                                     QMessageBox::Yes | QMessageBox::No),
                 QMessageBox::No);
        QCOMPARE(MessageBox::critical(nullptr, "Errore", "x"), QMessageBox::Ok);
        // Message texts come back in the order the boxes were shown.
        QCOMPARE(rec.texts(), QStringList({"Si vuole procedere?", "x"}));
    }
};

QTEST_MAIN(TestSmoke)
#include "tst_smoke.moc"
