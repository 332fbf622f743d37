// The options window without the device: loading the form from the settings
// file, the settings writer, bands, messages, expiry rules, password,
// courses, the update page and the restore of backups.

#include <QtTest>

#include "store/dbupdate.h"
#include "ui/emaildialog.h"
#include "ui/filedialogs.h"
#include "config/optiondialog.h"
#include "store/passwordcipher.h"
#include "base/settingsfile.h"
#include "store/eventsrestore.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/syncstore.h"
#include "sync/membersender.h"
#include "device/globaldeviceprotocol.h"
#include "device/ckiroprotocol.h"
#include "filelock.h"
#include "tempworkdir.h"
#include "testdatabases.h"
#include "testsupport.h"
#ifdef Q_OS_UNIX
#include "devicesimulator.h"
#endif

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSpinBox>
#include <QTimeEdit>

#include <memory>

namespace {

// Reads the key through a new INI-format QSettings on the settings file's path, so each check
// looks at what was written to the file rather than at the global dbUpdate copy.
QVariant iniValue(const QString &key)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    return s.value(key);
}

// Tells an absent key from one that holds an empty or zero value; the tests use it to prove that a
// key was never written.
bool iniHas(const QString &key)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    return s.contains(key);
}

// The sync() call flushes the values before returning, so a dialog constructed right after reads
// them from the file.
void writeIni(const QVariantMap &values)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        s.setValue(it.key(), it.value());
    s.sync();
}

// An unreadable or absent file yields the marker "<missing>" instead of empty bytes, so a
// comparison against expected content fails visibly rather than matching an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// QVERIFY inside a helper returns from the helper only: the failure is recorded, but the calling
// test carries on past the call.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Answers file choosers from a queue and records what they offered.
class FileChooser
{
public:
    // Installs a handler for every file chooser the code under test opens and keeps the handler it
    // replaced, which the destructor puts back. Each request is recorded, and answers are taken in
    // queue order; an empty queue answers with an empty string, which the dialog treats as a
    // cancelled chooser.
    FileChooser()
    {
        previous = FileDialogs::setHandler([this](const FileDialogs::Request &r) {
            requests.append(r);
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
    }
    ~FileChooser() { FileDialogs::setHandler(previous); }
    QStringList answers;
    QList<FileDialogs::Request> requests;

private:
    // Handler in force before this object, restored when it is destroyed so that nested or later
    // choosers keep working.
    FileDialogs::Handler previous;
};

// Answers the next two-choice dialog that opens: picks one option and
// confirms, or closes it without confirming.
void answerChoice(bool first, bool confirm)
{
    // A zero-delay single shot runs only when an event loop turns, which here is the loop of the
    // modal window opened by the click that follows. For that reason the call must come before the
    // click. A window other than the choice window is closed with a warning, so that a wrong
    // window cannot hang the test.
    QTimer::singleShot(0, [first, confirm]() {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w->objectName() != "CloseDialog") {
            qWarning("no choice dialog open");
            if (w)
                w->close();
            return;
        }
        if (!confirm) {
            w->close();
            return;
        }
        // The first option is radioButton and the second is radioButton_2. In the restore tests,
        // true picks the people database and false picks the events database.
        child<QRadioButton>(w, first ? "radioButton" : "radioButton_2")->setChecked(true);
        child<QPushButton>(w, "closeButton")->click();
    });
}

// Restores the people database from `backup` through the options window,
// answering its questions; the message boxes stay for the caller to read.
void restorePeopleThroughTheWindow(const QString &backup)
{
    // The chooser lives only for this call. The restore runs inside the button's click, so it has
    // consumed the queued answer before the chooser is destroyed at return.
    FileChooser chooser;
    chooser.answers << backup;
    OptionDialog dlg;
    answerChoice(true, true);
    child<QPushButton>(&dlg, "dbrestoreButton")->click();
}

// The number of rows and the sum of a column of a people database file.
QPair<int, int> countAndSum(const QString &path, const QString &column, const QString &table = "Persone")
{
    // -1 in both halves means the file could not be opened or queried. The inner scope destroys
    // the QSqlDatabase handle before removeDatabase, which Qt requires for a connection to be
    // removed without an in-use warning. Example: ids 0 to 2999 give (3000, 4498500).
    QPair<int, int> result(-1, -1);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "counted");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*), SUM(%1) FROM %2").arg(column, table)) && q.next())
                result = qMakePair(q.value(0).toInt(), q.value(1).toInt());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("counted");
    return result;
}

} // namespace

// Drives OptionDialog headlessly against a temporary working directory. Settings are prepared with
// writeIni, and the windows it opens are answered through FileChooser, answerChoice and the
// MessageRecorder. Results are checked in the settings file, in the global dbUpdate and in
// database files read back with countAndSum.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // --- form and bands ------------------------------------------------
    void openingLoadsSettings();
    void serviceButton_data();
    void serviceButton();
    void switchingBandsKeepsStoredValues();
    void usedBoxEnablesEdits();
    void savingWritesEveryBand();
    void closingWritesOnlyListedKeys();
    void closeButtonClosesAndSaves();
    void imageChooser_data();
    void imageChooser();

    // --- messages -------------------------------------------------------
    void messageCount_data();
    void messageCount();

    // --- expiry, minimum time ------------------------------------------
    void expiryOnlyThroughItsSaveButton();
    void expiryBoxEnablesDays();
    void minimumTimeWrittenAtClose();

    // --- password -------------------------------------------------------
    void password_data();
    void password();

    // --- courses --------------------------------------------------------
    void coursesAddedInOrder();
    void courseDeletion();
    void courseButtonsSayWhatTheyDid_data();
    void courseButtonsSayWhatTheyDid();

    // --- other windows --------------------------------------------------
    void otherWindows_data();
    void otherWindows();

    // --- update page ----------------------------------------------------
    void updatePage_data();
    void updatePage();

    // --- restore --------------------------------------------------------
    void baseFileName_data();
    void baseFileName();
    void restoreDatabase_data();
    void restoreDatabase();
    void eventsRestoreSaysItWorks();
    void restoreRefusesLiveFile();
    void restoreFailureKeepsLiveFile_data();
    void restoreFailureKeepsLiveFile();
    void restoreCancelled_data();
    void restoreCancelled();
    void restoreSettingsShowsAtOnce();
    void restoreRefusesWhatIsNoSettingsFile_data();
    void restoreStepsOverEveryNumberHandedOut_data();
    void restoreStepsOverEveryNumberHandedOut();
    void restoreRefusesWhatIsNoSettingsFile();
    void buttonsSayWhatTheyDid_data();
    void buttonsSayWhatTheyDid();
    void restoredPeopleAreUnsynchronised();
    void restoreKeepsTheReplacedNumbersGiven();
    void restoreNoticeAsksForAFullSendWhenNeeded_data();
    void restoreNoticeAsksForAFullSendWhenNeeded();

    // --- bands in use and the device -------------------------------------
    void bandsInUseReachTheDevice_data();
    void bandsInUseReachTheDevice();
    void bandsInUseKeptWhileTheRegisterIsLocked_data();
    void bandsInUseKeptWhileTheRegisterIsLocked();

private:
    // Both are created fresh in init and deleted in cleanup, so each test row starts with an empty
    // working directory and no recorded boxes.
    TempWorkDir *workDir = nullptr;
    MessageRecorder *boxes = nullptr;
};

// QtTest calls init before every test function and before each of its data rows.
void TestOptions::init()
{
    workDir = new TempWorkDir;
    QVERIFY(workDir->isValid());
    boxes = new MessageRecorder;
}

// The boxes recorder is deleted before the working directory it was created after. Reloading the
// settings afterwards keeps values a test left in the global dbUpdate from leaking into the next
// row.
void TestOptions::cleanup()
{
    delete boxes;
    boxes = nullptr;
    delete workDir;
    workDir = nullptr;
    dbUpdate.loadSettings();
}

// ------------------------------------------------------------------ form

void TestOptions::openingLoadsSettings()
{
    // Only some band keys are written: the Monday start of band 1 is 6:45, and the Sunday end is
    // 22, while the Monday end keeps its default of 20:00, which the checks below rely on.
    writeIni({{"Message/0", "Benvenuto"}, {"Message/1", "Uno"}, {"Message/2", "Due"},
              {"Message/3", "Scade"}, {"Message/Company", "Palestra Sole"},
              {"Corsi/NCorsi", 2}, {"Corsi/0", "Yoga"}, {"Corsi/1", "Judo"},
              {"Message/ExpUsed", 1}, {"Message/ExpDays", 7}, {"Message/AutoExp", 1},
              {"Message/CertUsed", 0}, {"Message/TessUsed", 1}, {"Monitor/MinTimeIn", 12},
              {"Shift/week0day0starth", 6}, {"Shift/week0day0startm", 45},
              {"Shift/week0day6endh", 22}, {"Shift/weekDesc0", "Mattina"}, {"Shift/week0used", 1}});
    // The copy in memory is stale: the dialog must read the file again.
    dbUpdate.company = "vecchia";

    // Constructing the dialog reads the file and refreshes dbUpdate, which is why the stale
    // company name set just above is replaced.
    OptionDialog dlg;
    QCOMPARE(child<QLineEdit>(&dlg, "lineEdit_1")->text(), QString("Benvenuto"));
    QCOMPARE(child<QLineEdit>(&dlg, "lineEdit_4")->text(), QString("Scade"));
    QCOMPARE(child<QLineEdit>(&dlg, "lineEditCompany")->text(), QString("Palestra Sole"));
    QCOMPARE(dbUpdate.company, QString("Palestra Sole"));
    QComboBox *courses = child<QComboBox>(&dlg, "courseBox");
    QCOMPARE(courses->count(), 2);
    QCOMPARE(courses->itemText(1), QString("Judo"));
    QVERIFY(child<QCheckBox>(&dlg, "expiry_usedBox")->isChecked());
    QCOMPARE(child<QSpinBox>(&dlg, "days_spinBox")->value(), 7);
    QVERIFY(child<QCheckBox>(&dlg, "autoexpiry_usedBox")->isChecked());
    QVERIFY(!child<QCheckBox>(&dlg, "expiry_certBox")->isChecked());
    QVERIFY(child<QCheckBox>(&dlg, "expiry_tessBox")->isChecked());
    QCOMPARE(child<QSpinBox>(&dlg, "mins_spinBox")->value(), 12);
    QVERIFY(child<QCheckBox>(&dlg, "usedCorsoBox")->isHidden());

    // On opening, the first band's radio button is selected and its times fill the edits.
    QVERIFY(child<QRadioButton>(&dlg, "radioButton")->isChecked());
    QCOMPARE(child<QTimeEdit>(&dlg, "timeEdit_ls")->time(), QTime(6, 45));
    QCOMPARE(child<QTimeEdit>(&dlg, "timeEdit_le")->time(), QTime(20, 0));
    QCOMPARE(child<QTimeEdit>(&dlg, "timeEdit_de")->time(), QTime(22, 0));
    QCOMPARE(child<QLineEdit>(&dlg, "lineEditDesc")->text(), QString("Mattina"));
    QVERIFY(child<QCheckBox>(&dlg, "usedBox")->isChecked());
    QVERIFY(child<QTimeEdit>(&dlg, "timeEdit_ls")->isEnabled());
    QCOMPARE(dlg.windowTitle(), QString("Impostazioni"));
    // No button is left blank, with or without its icon.
    for (QPushButton *b : dlg.findChildren<QPushButton *>())
        QVERIFY2(!b->text().isEmpty() || !b->icon().pixmap(16).isNull(), qPrintable(b->objectName()));
    QVERIFY(boxes->boxes.isEmpty());
}

void TestOptions::serviceButton_data()
{
    // The debug button shows only for the exact word; a missing key or a shorter word keeps it
    // hidden.
    QTest::addColumn<QVariant>("word");
    QTest::addColumn<bool>("visible");
    QTest::newRow("missing") << QVariant() << false;
    QTest::newRow("other word") << QVariant("zuder") << false;
    QTest::newRow("service word") << QVariant("zudero") << true;
}

void TestOptions::serviceButton()
{
    QFETCH(QVariant, word);
    QFETCH(bool, visible);
    if (word.isValid())
        writeIni({{"Port/service", word}});
    OptionDialog dlg;
    // The dialog is never shown, so isVisible would always be false; isVisibleTo asks whether the
    // button would be visible with the dialog.
    QCOMPARE(child<QPushButton>(&dlg, "debugButton")->isVisibleTo(&dlg), visible);
}

void TestOptions::switchingBandsKeepsStoredValues()
{
    // Band 2 stores a Monday start of 9:00, while band 1 keeps the default of 8:00.
    writeIni({{"Shift/week1day0starth", 9}, {"Shift/week1used", 1}});
    OptionDialog dlg;
    QTimeEdit *monStart = child<QTimeEdit>(&dlg, "timeEdit_ls");
    QCOMPARE(monStart->time(), QTime(8, 0));
    monStart->setTime(QTime(5, 15));

    child<QRadioButton>(&dlg, "radioButton_2")->click();
    QCOMPARE(monStart->time(), QTime(9, 0));
    child<QRadioButton>(&dlg, "radioButton")->click();
    // The edit was not saved before switching: the stored value is back.
    QCOMPARE(monStart->time(), QTime(8, 0));
}

// Ticking the box only enables the band's edits; nothing reaches dbUpdate or the file until the
// band is saved.
void TestOptions::usedBoxEnablesEdits()
{
    OptionDialog dlg;
    QCheckBox *used = child<QCheckBox>(&dlg, "usedBox");
    QTimeEdit *sunEnd = child<QTimeEdit>(&dlg, "timeEdit_de");
    QVERIFY(!used->isChecked());
    QVERIFY(!sunEnd->isEnabled());
    used->click();
    QVERIFY(sunEnd->isEnabled());
    QCOMPARE(int(dbUpdate.timeBands[0].used), 0); // nothing stored yet
    used->click();
    QVERIFY(!sunEnd->isEnabled());
}

void TestOptions::savingWritesEveryBand()
{
    // radioButton_4 selects band 4, stored as week3, and the mes/mee edits are its Wednesday,
    // stored as day2, so the save lands on the week3day2 keys.
    OptionDialog dlg;
    child<QRadioButton>(&dlg, "radioButton_4")->click();
    child<QCheckBox>(&dlg, "usedBox")->click();
    child<QTimeEdit>(&dlg, "timeEdit_mes")->setTime(QTime(10, 5));
    child<QTimeEdit>(&dlg, "timeEdit_mee")->setTime(QTime(18, 55));
    child<QLineEdit>(&dlg, "lineEditDesc")->setText("Sera");
    child<QPushButton>(&dlg, "salvaTurno")->click();

    QCOMPARE(iniValue("Shift/week3day2starth").toInt(), 10);
    QCOMPARE(iniValue("Shift/week3day2startm").toInt(), 5);
    QCOMPARE(iniValue("Shift/week3day2endh").toInt(), 18);
    QCOMPARE(iniValue("Shift/week3day2endm").toInt(), 55);
    QCOMPARE(iniValue("Shift/weekDesc3").toString(), QString("Sera"));
    QCOMPARE(iniValue("Shift/week3used").toInt(), 1);
    // Bands never shown are written too, with their loaded values.
    for (int b = 0; b < 3; ++b) {
        for (int d = 0; d < 7; ++d) {
            const QString key = QString("Shift/week%1day%2").arg(b).arg(d);
            QCOMPARE(iniValue(key + "starth").toInt(), 8);
            QCOMPARE(iniValue(key + "endh").toInt(), 20);
            QVERIFY(iniHas(key + "endm"));
        }
        QCOMPARE(iniValue(QString("Shift/week%1used").arg(b)).toInt(), 0);
    }
    // The copy in memory is what the file holds.
    QCOMPARE(dbUpdate.timeBands[3].start[2], QTime(10, 5));
    QCOMPARE(int(dbUpdate.timeBands[3].used), 1);
}

void TestOptions::closingWritesOnlyListedKeys()
{
    // These keys belong to no field of the window. Closing it must leave them as they were, while
    // writing the company, the messages, the message count (4 when none was stored) and the course
    // flag. Update/Page must not be created.
    writeIni({{"Port/Name", "COM7"}, {"Port/Baud", 19200}, {"Port/key", "abc"},
              {"Monitor/Other", "x"}, {"Email/subject", "Rinnovo"}, {"Foto/last", "f.jpg"}});
    {
        OptionDialog dlg;
        child<QLineEdit>(&dlg, "lineEditCompany")->setText("Nuova ditta");
        child<QLineEdit>(&dlg, "lineEdit_2")->setText("Ciao");
    }
    QCOMPARE(iniValue("Port/Name").toString(), QString("COM7"));
    QCOMPARE(iniValue("Port/Baud").toInt(), 19200);
    QCOMPARE(iniValue("Port/key").toString(), QString("abc"));
    QCOMPARE(iniValue("Monitor/Other").toString(), QString("x"));
    QCOMPARE(iniValue("Email/subject").toString(), QString("Rinnovo"));
    QCOMPARE(iniValue("Foto/last").toString(), QString("f.jpg"));
    QCOMPARE(iniValue("Message/Company").toString(), QString("Nuova ditta"));
    QCOMPARE(iniValue("Message/1").toString(), QString("Ciao"));
    QCOMPARE(iniValue("Message/NMessages").toInt(), 4);
    QCOMPARE(iniValue("Corsi/Used").toString(), QString("false"));
    QVERIFY(!iniHas("Update/Page"));
    QVERIFY(boxes->boxes.isEmpty());
}

// The close button hides the dialog; the message is checked in the file after the dialog's
// destruction.
void TestOptions::closeButtonClosesAndSaves()
{
    {
        OptionDialog dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        child<QLineEdit>(&dlg, "lineEdit_3")->setText("Chiuso");
        child<QPushButton>(&dlg, "newButton_2")->click();
        QVERIFY(!dlg.isVisible());
    }
    QCOMPARE(iniValue("Message/2").toString(), QString("Chiuso"));
}

// An empty answer stands for a cancelled chooser, after which the field keeps the name it held.
void TestOptions::imageChooser_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("shown");
    QTest::newRow("chosen") << "/immagini/logo.raw" << "/immagini/logo.raw";
    QTest::newRow("cancelled") << QString() << "prima.raw";
}

void TestOptions::imageChooser()
{
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    FileChooser chooser;
    chooser.answers << chosen;
    OptionDialog dlg;
    child<QLineEdit>(&dlg, "lineEditFile")->setText("prima.raw");
    child<QPushButton>(&dlg, "openButtonFile")->click();
    QCOMPARE(chooser.requests.size(), 1);
    QCOMPARE(chooser.requests.first().filter, QString("Immagini raw (*.raw)"));
    QCOMPARE(child<QLineEdit>(&dlg, "lineEditFile")->text(), shown);
}

// -------------------------------------------------------------- messages

void TestOptions::messageCount_data()
{
    // The form has four message edits. The counts 0, 2, 4 and 6 cover none used, some used, all
    // used, and more stored than the form shows.
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("two") << 2;
    QTest::newRow("four") << 4;
    QTest::newRow("six") << 6;
}

void TestOptions::messageCount()
{
    QFETCH(int, count);
    QVariantMap ini{{"Message/NMessages", count}};
    for (int i = 0; i < count; ++i)
        ini.insert(QString("Message/%1").arg(i), QString("m%1").arg(i));
    writeIni(ini);

    {
        OptionDialog dlg;
        for (int i = 0; i < 4; ++i) {
            // qPrintable turns the built name into the const char * that the child lookup takes.
            QLineEdit *edit = child<QLineEdit>(&dlg, qPrintable(QString("lineEdit_%1").arg(i + 1)));
            // Edits beyond the stored count open empty.
            QCOMPARE(edit->text(), i < count ? QString("m%1").arg(i) : QString());
            edit->setText(QString("new%1").arg(i));
        }
    }
    // The count stays as stored, and only the first count edits are written. With count 2, the
    // texts typed into edits 3 and 4 are dropped, and Message/2 and Message/3 stay absent.
    QCOMPARE(iniValue("Message/NMessages").toInt(), count);
    for (int i = 0; i < 4; ++i) {
        if (i < count)
            QCOMPARE(iniValue(QString("Message/%1").arg(i)).toString(), QString("new%1").arg(i));
        else
            QVERIFY2(!iniHas(QString("Message/%1").arg(i)), qPrintable(QString::number(i)));
    }
    // Messages beyond the four of the form stay as they were.
    for (int i = 4; i < count; ++i)
        QCOMPARE(iniValue(QString("Message/%1").arg(i)).toString(), QString("m%1").arg(i));
    QCOMPARE(dbUpdate.messages.size(), count);
}

// ------------------------------------------------------ expiry, minimum time

void TestOptions::expiryOnlyThroughItsSaveButton()
{
    // Expiry changes made without the expiry save button are lost when the window closes, so the
    // first dialog leaves every expiry key as it was.
    writeIni({{"Message/ExpUsed", 0}, {"Message/ExpDays", 15}});
    {
        OptionDialog dlg;
        child<QCheckBox>(&dlg, "expiry_usedBox")->click();
        child<QSpinBox>(&dlg, "days_spinBox")->setValue(30);
        child<QCheckBox>(&dlg, "autoexpiry_usedBox")->click();
    }
    QCOMPARE(iniValue("Message/ExpUsed").toInt(), 0);
    QCOMPARE(iniValue("Message/ExpDays").toInt(), 15);
    QCOMPARE(iniValue("Message/AutoExp").toInt(), 0);

    OptionDialog dlg;
    child<QCheckBox>(&dlg, "expiry_usedBox")->click();
    child<QSpinBox>(&dlg, "days_spinBox")->setValue(30);
    child<QCheckBox>(&dlg, "autoexpiry_usedBox")->click();
    child<QCheckBox>(&dlg, "expiry_certBox")->click();
    child<QCheckBox>(&dlg, "expiry_tessBox")->click();
    // The expiry save button writes the five keys at once and updates dbUpdate's copy.
    child<QPushButton>(&dlg, "salvaExpiry")->click();
    QCOMPARE(iniValue("Message/ExpUsed").toInt(), 1);
    QCOMPARE(iniValue("Message/ExpDays").toInt(), 30);
    QCOMPARE(iniValue("Message/AutoExp").toInt(), 1);
    QCOMPARE(iniValue("Message/CertUsed").toInt(), 1);
    QCOMPARE(iniValue("Message/TessUsed").toInt(), 1);
    QCOMPARE(int(dbUpdate.expiryWarningUsed), 1);
    QCOMPARE(dbUpdate.expiryDays, 30);
}

// Unticking the box disables the day count and both of its labels again.
void TestOptions::expiryBoxEnablesDays()
{
    OptionDialog dlg;
    QCheckBox *box = child<QCheckBox>(&dlg, "expiry_usedBox");
    box->click();
    QVERIFY(child<QSpinBox>(&dlg, "days_spinBox")->isEnabled());
    box->click();
    QVERIFY(!child<QSpinBox>(&dlg, "days_spinBox")->isEnabled());
    QVERIFY(!child<QLabel>(&dlg, "label_exp1")->isEnabled());
    QVERIFY(!child<QLabel>(&dlg, "label_exp2")->isEnabled());
}

// The minimum time has no save button: the close writes it to the file and to dbUpdate.
void TestOptions::minimumTimeWrittenAtClose()
{
    {
        OptionDialog dlg;
        child<QSpinBox>(&dlg, "mins_spinBox")->setValue(45);
    }
    QCOMPARE(iniValue("Monitor/MinTimeIn").toInt(), 45);
    QCOMPARE(dbUpdate.minTimeIn, 45);
}

// -------------------------------------------------------------- password

void TestOptions::password_data()
{
    // An empty stored column means no Port/key is written, so the dialog starts with no password.
    QTest::addColumn<QString>("stored");   // empty: no "Port/key"
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("changed");

    QTest::newRow("first password") << "" << "" << "abc" << "abc"
                                    << QString::fromUtf8("La nuova password è stata salvata") << true;
    QTest::newRow("change") << "segreto" << "segreto" << "nuova" << "nuova"
                            << QString::fromUtf8("La nuova password è stata salvata") << true;
    QTest::newRow("empty new password") << "segreto" << "segreto" << "" << ""
                                        << QString::fromUtf8("La nuova password è stata salvata") << true;
    // The current password is compared with its case: "Segreto" does not match "segreto".
    QTest::newRow("wrong current") << "segreto" << "Segreto" << "x" << "x" << "Password errata" << false;
    // With no stored password, only an empty current entry is accepted.
    QTest::newRow("current given, none stored") << "" << "abc" << "x" << "x" << "Password errata" << false;
    QTest::newRow("wrong current, different new") << "segreto" << "no" << "a" << "b"
                                                  << "Password errata" << false;
    // A matching current password with two different new entries is refused with its own message.
    QTest::newRow("different new") << "segreto" << "segreto" << "abc" << "abd"
                                   << "Password non coincidenti" << false;
}

void TestOptions::password()
{
    QFETCH(QString, stored);
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, repeat);
    QFETCH(QString, message);
    QFETCH(bool, changed);

    // The stored key is the cipher's encrypted text, so the test writes it with the same cipher
    // and key that the dialog uses, and decrypts what the dialog wrote.
    PasswordCipher cipher(AdminPasswordKey);
    if (!stored.isEmpty())
        writeIni({{"Port/key", cipher.encryptToString(stored)}});
    const QVariant before = iniValue("Port/key");

    OptionDialog dlg;
    child<QLineEdit>(&dlg, "passEdit")->setText(current);
    child<QLineEdit>(&dlg, "newpassEdit")->setText(fresh);
    child<QLineEdit>(&dlg, "newpassEdit_2")->setText(repeat);
    child<QPushButton>(&dlg, "salvaPassword")->click();

    QCOMPARE(boxes->texts(), QStringList{message});
    if (changed) {
        QCOMPARE(boxes->boxes.first().icon, MessageBox::Information);
        QCOMPARE(boxes->boxes.first().title, QString("Comando eseguito"));
        const QString key = iniValue("Port/key").toString();
        QVERIFY(!key.isEmpty());
        // The key in the file is never the plain new password, unless that password is empty.
        QVERIFY(key != fresh || fresh.isEmpty());
        QCOMPARE(cipher.decryptToString(key), fresh);
    } else {
        QCOMPARE(boxes->boxes.first().icon, MessageBox::Critical);
        QCOMPARE(boxes->boxes.first().title, QString("Errore"));
        // On refusal, the key is untouched; an absent key compares equal as two invalid QVariants.
        QCOMPARE(iniValue("Port/key"), before);
    }
    // The fields keep their text.
    QCOMPARE(child<QLineEdit>(&dlg, "newpassEdit")->text(), fresh);
}

// --------------------------------------------------------------- courses

void TestOptions::coursesAddedInOrder()
{
    {
        // Adding clears the name field and selects the new course. An empty name adds nothing, and
        // the list reaches the file only when the dialog closes.
        OptionDialog dlg;
        QLineEdit *name = child<QLineEdit>(&dlg, "lineEditDescCourse");
        QPushButton *add = child<QPushButton>(&dlg, "insertButton");
        name->setText("Yoga");
        add->click();
        QVERIFY(name->text().isEmpty());
        add->click(); // an empty description adds nothing
        name->setText("Pilates");
        add->click();
        QComboBox *box = child<QComboBox>(&dlg, "courseBox");
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->currentText(), QString("Pilates"));
        QVERIFY(!iniHas("Corsi/NCorsi")); // nothing written before closing
    }
    QCOMPARE(iniValue("Corsi/NCorsi").toInt(), 2);
    QCOMPARE(iniValue("Corsi/0").toString(), QString("Yoga"));
    QCOMPARE(iniValue("Corsi/1").toString(), QString("Pilates"));
    QVERIFY(!iniHas("Corsi/2"));
    QCOMPARE(dbUpdate.courses, QStringList({"Yoga", "Pilates"}));
}

// Deleting from an empty list leaves the count at 0, and the close still writes NCorsi as 0.
void TestOptions::courseDeletion()
{
    {
        OptionDialog dlg;
        child<QPushButton>(&dlg, "cleanButton")->click(); // empty list: nothing to delete
        QCOMPARE(dbUpdate.courseCount, 0);
    }
    QCOMPARE(iniValue("Corsi/NCorsi").toInt(), 0);

    writeIni({{"Corsi/NCorsi", 3}, {"Corsi/0", "Yoga"}, {"Corsi/1", "Judo"}, {"Corsi/2", "Box"}});
    {
        OptionDialog dlg;
        QComboBox *box = child<QComboBox>(&dlg, "courseBox");
        // Index 1 is Judo, so the deletion removes the middle course and the rest keep their
        // order.
        box->setCurrentIndex(1);
        child<QPushButton>(&dlg, "cleanButton")->click();
        QCOMPARE(box->count(), 2);
        QCOMPARE(dbUpdate.courses, QStringList({"Yoga", "Box"}));
    }
    QCOMPARE(iniValue("Corsi/NCorsi").toInt(), 2);
    QCOMPARE(iniValue("Corsi/0").toString(), QString("Yoga"));
    QCOMPARE(iniValue("Corsi/1").toString(), QString("Box"));
    // Reloading the settings proves that the file, not only dbUpdate's copy, holds the shortened
    // list.
    dbUpdate.loadSettings();
    QCOMPARE(dbUpdate.courses, QStringList({"Yoga", "Box"}));
}

// The course buttons say on the group's line what they did, an empty name
// and an empty list too, without a box: the list is saved at the close.
void TestOptions::courseButtonsSayWhatTheyDid_data()
{
    // "empty list" in the typed column is not typed text: for that row, no courses are stored and
    // nothing is typed. A blank name of spaces counts as an empty one.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("courses");
    QTest::newRow("added") << "insertButton" << "Nuoto"
                           << QString::fromUtf8("Corso \"Nuoto\" aggiunto: l'elenco sarà salvato nelle impostazioni "
                                                "alla chiusura della finestra")
                           << 3;
    QTest::newRow("empty name") << "insertButton" << ""
                                << QString::fromUtf8("Nessun corso aggiunto: scrivere il nome del corso in "
                                                     "Descrizione")
                                << 2;
    QTest::newRow("blank name") << "insertButton" << "   "
                                << QString::fromUtf8("Nessun corso aggiunto: scrivere il nome del corso in "
                                                     "Descrizione")
                                << 2;
    QTest::newRow("deleted") << "cleanButton" << ""
                             << QString::fromUtf8("Corso \"Judo\" eliminato: l'elenco sarà salvato nelle "
                                                  "impostazioni alla chiusura della finestra")
                             << 1;
    QTest::newRow("nothing to delete") << "cleanButton" << "empty list"
                                       << QString::fromUtf8("Nessun corso da eliminare") << 0;
}

void TestOptions::courseButtonsSayWhatTheyDid()
{
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QString, said);
    QFETCH(int, courses);
    if (typed != "empty list")
        writeIni({{"Corsi/NCorsi", 2}, {"Corsi/0", "Yoga"}, {"Corsi/1", "Judo"}});
    {
        OptionDialog dlg;
        QComboBox *box = child<QComboBox>(&dlg, "courseBox");
        // Selecting the last course makes a deletion remove Judo, the second of the two stored
        // courses.
        box->setCurrentIndex(box->count() - 1);
        if (typed != "empty list")
            child<QLineEdit>(&dlg, "lineEditDescCourse")->setText(typed);
        child<QPushButton>(&dlg, qPrintable(button))->click();
        QCOMPARE(child<QLabel>(&dlg, "courseStatus")->text(), said);
        QCOMPARE(box->count(), courses);
        QVERIFY(boxes->boxes.isEmpty());
    }
    // The count written at the close matches the count in the box, so each report is true of what
    // gets saved.
    QCOMPARE(iniValue("Corsi/NCorsi").toInt(), courses);
}

// --------------------------------------------------------- other windows

void TestOptions::otherWindows_data()
{
    // birthday is 1 or 0 for the mode of the e-mail window, and -1 where no e-mail window is
    // expected.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("birthday");
    QTest::newRow("expiry e-mail") << "emailButton" << "EmailDialog" << 0;
    QTest::newRow("birthday e-mail") << "email_birthButton" << "EmailDialog" << 1;
    QTest::newRow("service") << "debugButton" << "ServiceDialog" << -1;
}

void TestOptions::otherWindows()
{
    QFETCH(QString, button);
    QFETCH(QString, window);
    QFETCH(int, birthday);
    // The service word makes the debug button usable for the service row.
    writeIni({{"Port/service", "zudero"}});
    OptionDialog dlg;
    QString seen;
    int mode = -1;
    // The lambda captures the locals by reference and runs inside the modal window's loop. It
    // records the window's class and e-mail mode, then closes the window, so that the click
    // returns.
    QTimer::singleShot(0, [&]() {
        QWidget *m = QApplication::activeModalWidget();
        if (!m)
            return;
        seen = m->metaObject()->className();
        if (EmailDialog *e = qobject_cast<EmailDialog *>(m))
            mode = e->isBirthdayMode() ? 1 : 0;
        m->close();
    });
    child<QPushButton>(&dlg, qPrintable(button))->click();
    QCOMPARE(seen, window);
    QCOMPARE(mode, birthday);
}

// ----------------------------------------------------------- update page

void TestOptions::updatePage_data()
{
    // The UrlCatcher records the URLs the window asks the desktop to open; opened set to false
    // makes the desktop report a failure.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("opened");
    QTest::newRow("default") << QString() << QString(OptionDialog::DefaultUpdatePage) << true;
    QTest::newRow("from settings") << "https://aggiornamenti.example.net/kelo"
                                   << "https://aggiornamenti.example.net/kelo" << true;
    // the desktop's opener ended with a failure: no browser took the page
    QTest::newRow("no browser") << "https://aggiornamenti.example.net/kelo"
                                << "https://aggiornamenti.example.net/kelo" << false;
}

void TestOptions::updatePage()
{
    QFETCH(QString, configured);
    QFETCH(QString, expected);
    QFETCH(bool, opened);
    if (!configured.isEmpty())
        writeIni({{OptionDialog::UpdatePageKey, configured}});
    UrlCatcher catcher;
    catcher.opened = opened;
    // The failure must log this warning; ignoreMessage both expects it and keeps it out of the
    // test output.
    if (!opened)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the desktop did not open https://aggiornamenti"));
    {
        OptionDialog dlg;
        child<QPushButton>(&dlg, "checkeButton")->click();
    }
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(expected)});
    // The built-in default page points at a reserved example domain.
    QVERIFY(QUrl(OptionDialog::DefaultUpdatePage).host().endsWith("example.org"));
    if (opened) {
        QVERIFY(boxes->boxes.isEmpty());
    } else {
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].title, QString("Attenzione"));
        QCOMPARE(boxes->boxes[0].text,
                 QString("Impossibile aprire la pagina degli aggiornamenti https://aggiornamenti.example.net/kelo"));
    }
}

// --------------------------------------------------------------- restore

void TestOptions::baseFileName_data()
{
    // The name is the last segment after either kind of separator, in any mix of the two.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "logo.raw" << "logo.raw";
    QTest::newRow("slashes") << "/home/op/img/logo.raw" << "logo.raw";
    QTest::newRow("backslashes") << "C:\\Immagini\\logo.raw" << "logo.raw";
    QTest::newRow("mixed") << "C:\\Immagini/sub\\logo.raw" << "logo.raw";
    QTest::newRow("mixed other way") << "/a\\b/logo.raw" << "logo.raw";
}

void TestOptions::baseFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(OptionDialog::baseFileName(path), name);
}

void TestOptions::restoreDatabase_data()
{
    // people chooses the database restored. live is the file replaced, and filter is the pattern
    // the chooser must offer for it.
    QTest::addColumn<bool>("people");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("live");
    QTest::addColumn<QString>("filter");
    QTest::newRow("people") << true << "peopleDb_lunedì_backup.db3" << "peopleDb.db3"
                            << "Database utenti (peopleDb*backup.db3)";
    QTest::newRow("events") << false << "eventsDb_martedì_backup.db3" << "eventsDb.db3"
                            << "Database eventi (events*backup.db3)";
}

void TestOptions::restoreDatabase()
{
    QFETCH(bool, people);
    QFETCH(QString, backup);
    QFETCH(QString, live);
    QFETCH(QString, filter);

    QByteArray saved;
    {
        // a database of the kind chosen (only such a file takes the live
        // one's place), larger than one block of the copy
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "backup");
        db.setDatabaseName(workDir->filePath(backup));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(people ? "CREATE TABLE Persone (id INTEGER, Cognome TEXT, Sincronizzato INTEGER)"
                              : "CREATE TABLE Eventi (id INTEGER, Data_ora TEXT, rfid INTEGER, esito TEXT, Nome TEXT,"
                                " Cognome TEXT, progressivo INTEGER)"));
        QVERIFY(db.transaction());
        // 3000 rows of 60-character text make the backup larger than 200000 bytes; a single
        // transaction keeps the inserts to one commit.
        for (int i = 0; i < 3000; ++i) {
            QVERIFY(q.exec(people ? QStringLiteral("INSERT INTO Persone VALUES (%1, '%2', 1)").arg(i).arg(QString(60, 'x'))
                                  : QStringLiteral("INSERT INTO Eventi VALUES (1, '2026-05-04 09:00:00', 5001,"
                                                   " 'INGRESSO', '', '%1', %2)").arg(QString(60, 'x')).arg(i)));
        }
        QVERIFY(db.commit());
        db.close();
    }
    QSqlDatabase::removeDatabase("backup");
    saved = fileBytes(workDir->filePath(backup));
    QVERIFY(saved.size() > 200000);
    writeFile(workDir->filePath("peopleDb.db3"), "people live");
    writeFile(workDir->filePath("eventsDb.db3"), "events live");
    // A journal left by an interrupted transaction on the file replaced.
    writeFile(workDir->filePath(live + "-journal"), "old pages");

    FileChooser chooser;
    chooser.answers << workDir->filePath(backup);
    OptionDialog dlg;
    answerChoice(people, true);
    child<QPushButton>(&dlg, "dbrestoreButton")->click();

    QCOMPARE(chooser.requests.size(), 1);
    QCOMPARE(chooser.requests.first().filter, filter);
    if (people) {
        // the backup's members, none of them marked synchronised
        QCOMPARE(countAndSum(workDir->filePath(live), "id"), qMakePair(3000, 2999 * 3000 / 2));
        // The backup marked every member as synchronised, and the restored register marks none of
        // them.
        QCOMPARE(countAndSum(workDir->filePath(live), "Sincronizzato"), qMakePair(3000, 0));
    } else {
        // the backup's passages, in the present layout
        QCOMPARE(countAndSum(workDir->filePath(live), "progressivo", "Eventi"), qMakePair(3000, 2999 * 3000 / 2));
        // An empty PassaggiTrattenuti table that can be queried shows that the restored events
        // file was brought to the present layout.
        QCOMPARE(countAndSum(workDir->filePath(live), "ordine", "PassaggiTrattenuti"), qMakePair(0, 0));
    }
    QCOMPARE(fileBytes(workDir->filePath(backup)), saved);
    const QString other = people ? "eventsDb.db3" : "peopleDb.db3";
    QCOMPARE(fileBytes(workDir->filePath(other)), QByteArray(people ? "events live" : "people live"));
    // the question, and what became of the database
    QCOMPARE(boxes->boxes.size(), people ? 2 : 3);
    if (!people) {
        // before anything is replaced: the passages stored since the backup
        // leave the history
        const MessageBox::Request &leave = boxes->boxes.at(1);
        QCOMPARE(leave.defaultButton, QMessageBox::No);
        QVERIFY2(leave.text.contains("eventsDb_martedì_backup.db3") && leave.text.contains("04/05/2026 09:00:00")
                     && leave.text.contains("i passaggi registrati dopo la copia")
                     && leave.text.contains("escono dallo storico"),
                 qPrintable(leave.text));
    }
    QCOMPARE(boxes->boxes.last().icon, MessageBox::Information);
    QVERIFY2(boxes->boxes.last().text.contains("ripristinato"), qPrintable(boxes->boxes.last().text));
    QCOMPARE(boxes->boxes.first().icon, MessageBox::Warning);
    QCOMPARE(boxes->boxes.first().defaultButton, QMessageBox::No);
    QVERIFY(boxes->boxes.first().text.endsWith("Si vuole procedere?"));
    QStringList expected{backup, "eventsDb.db3", "peopleDb.db3"};
    expected.sort();
    QCOMPARE(QDir(workDir->path()).entryList(QDir::Files, QDir::Name), expected); // no temporary left
}

// While the backup is copied and brought to the present layout, a box says
// that the restore runs, and the window's thread goes on (its timers run).
void TestOptions::eventsRestoreSaysItWorks()
{
    // The step hook blocks the copy at CopyMade on the semaphore, for 5 seconds at most. The 10 ms
    // timer releases the semaphore once it sees the WorkingBox, so the box's text can be read only
    // if the window's thread keeps running during the copy.
    const QString backup = workDir->filePath("eventsDb_martedì_backup.db3");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "backup");
        db.setDatabaseName(backup);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("CREATE TABLE Eventi (id INTEGER, Data_ora TEXT, rfid INTEGER, esito TEXT,"
                                   " Nome TEXT, Cognome TEXT, progressivo INTEGER)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("backup");
    writeFile(workDir->filePath("eventsDb.db3"), "events live");
    // the copy waits (5 s at most) until the window's thread has seen the box
    QSemaphore seen;
    EventsRestore::setStepHook([&seen](EventsRestore::Step step) {
        if (step == EventsRestore::Step::CopyMade)
            seen.tryAcquire(1, 5000);
        return true;
    });
    QString said;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (said.isEmpty() && w && w->objectName() == "WorkingBox") {
            said = w->findChild<QLabel *>()->text();
            seen.release();
        }
    });
    look.start(10);
    FileChooser chooser;
    chooser.answers << backup;
    OptionDialog dlg;
    answerChoice(false, true);
    child<QPushButton>(&dlg, "dbrestoreButton")->click();
    look.stop();
    // Clearing the hook keeps it from blocking restores in later tests.
    EventsRestore::setStepHook({});
    QCOMPARE(said, QString::fromUtf8("Ripristino del database eventi dalla copia eventsDb_martedì_backup.db3 in "
                                     "corso..."));
    QCOMPARE(boxes->boxes.last().icon, MessageBox::Information);
    QCOMPARE(countAndSum(workDir->filePath("eventsDb.db3"), "progressivo", "Eventi"), qMakePair(0, 0));
}

// The chosen path spells the live file differently ("./"), so only a comparison of the resolved
// files can refuse it. The bytes stay, and the second box is the error.
void TestOptions::restoreRefusesLiveFile()
{
    writeFile(workDir->filePath("peopleDb.db3"), "people live");
    FileChooser chooser;
    // The live file itself, named the way a file chooser might name it.
    chooser.answers << workDir->filePath("./peopleDb.db3");
    OptionDialog dlg;
    answerChoice(true, true);
    child<QPushButton>(&dlg, "dbrestoreButton")->click();

    QCOMPARE(fileBytes(workDir->filePath("peopleDb.db3")), QByteArray("people live"));
    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes.last().icon, MessageBox::Critical);
    QCOMPARE(boxes->boxes.last().title, QString("Errore"));

    // The same for the settings file: it is neither emptied nor changed.
    boxes->clear();
    writeIni({{"Message/Company", "Ditta viva"}});
    const QByteArray ini = fileBytes(SettingsFile::path());
    chooser.answers << SettingsFile::path();
    child<QPushButton>(&dlg, "inirestoreButton")->click();
    QCOMPARE(fileBytes(SettingsFile::path()), ini);
    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes.last().icon, MessageBox::Critical);
}

// A restore that fails at any step, up to the restored copy taking the live
// file's place, says so and leaves the live file as it was, with nothing
// half-made beside it.
void TestOptions::restoreFailureKeepsLiveFile_data()
{
    // fault is "folder" (the backup path is a directory), "missing" (no file) or "last step" (a
    // valid copy that cannot replace the live file).
    QTest::addColumn<bool>("settings");    // the settings file, else the people database
    QTest::addColumn<QString>("backup");   // the file chosen
    QTest::addColumn<QString>("fault");    // "folder", "missing" or "last step"
    // A "backup" that cannot be read: the copy fails.
    QTest::newRow("backup is a folder") << false << "peopleDb_giovedì_backup.db3" << "folder";
    QTest::newRow("backup missing") << false << "peopleDb_venerdì_backup.db3" << "missing";
    // The copy is whole, but cannot take the live file's place.
    QTest::newRow("copy cannot replace the database") << false << "peopleDb_lunedì_backup.db3" << "last step";
    QTest::newRow("copy cannot replace the settings") << true << "kormi_lunedì_backup.ini" << "last step";
}

void TestOptions::restoreFailureKeepsLiveFile()
{
    QFETCH(bool, settings);
    QFETCH(QString, backup);
    QFETCH(QString, fault);

    const QString live = settings ? SettingsFile::path() : workDir->filePath("peopleDb.db3");
    const QString liveName = QFileInfo(live).fileName();
    if (settings)
        writeIni({{"Message/Company", "Ditta viva"}});
    else
        writeFile(live, "people live");
    const QByteArray liveBytes = fileBytes(live);
    if (fault == "folder")
        QVERIFY(QDir(workDir->path()).mkdir(backup));
    else if (fault == "last step" && settings)
        QVERIFY(writeWholeSettings(workDir->filePath(backup)));
    else if (fault == "last step") {
        // a people database: the restore reaches its last step
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "backup");
            db.setDatabaseName(workDir->filePath(backup));
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("CREATE TABLE Persone (id INTEGER, Cognome TEXT, Sincronizzato INTEGER)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("backup");
    }
    const QStringList filesBefore = QDir(workDir->path()).entryList(QDir::Files, QDir::Name);

    // Sets the environment variable read by the restore to the live file's name for as long as the
    // object lives, which makes the final copy into that file fail. The destructor unsets it.
    struct LastStepFault
    {
        explicit LastStepFault(const QString &name) { qputenv("KELO_FAIL_COPY_INTO", name.toUtf8()); }
        ~LastStepFault() { qunsetenv("KELO_FAIL_COPY_INTO"); }
    };
    std::unique_ptr<LastStepFault> lastStep;
    if (fault == "last step")
        lastStep.reset(new LastStepFault(liveName));

    FileChooser chooser;
    chooser.answers << workDir->filePath(backup);
    OptionDialog dlg;
    if (settings) {
        child<QPushButton>(&dlg, "inirestoreButton")->click();
    } else {
        answerChoice(true, true);
        child<QPushButton>(&dlg, "dbrestoreButton")->click();
    }
    // The variable is cleared before the checks, so no later restore in this process meets it.
    lastStep.reset();

    QCOMPARE(fileBytes(live), liveBytes);
    QCOMPARE(boxes->boxes.size(), 2);   // the question, then the failure
    QCOMPARE(boxes->boxes.at(1).icon, MessageBox::Critical);
    QCOMPARE(boxes->boxes.at(1).title, QString("Errore"));
    QVERIFY2(boxes->boxes.at(1).text.startsWith("Recupero non riuscito"), qPrintable(boxes->boxes.at(1).text));
    QVERIFY(boxes->boxes.at(1).text.contains(liveName));
    // The same file list as before the restore shows that the failed restore left no partial copy
    // beside the live file.
    QCOMPARE(QDir(workDir->path()).entryList(QDir::Files, QDir::Name), filesBefore);
}

// The backup's two members are marked synchronised. After the restore, both are unmarked, the
// notice asks for a full send, and the backup file keeps its bytes.
void TestOptions::restoredPeopleAreUnsynchronised()
{
    const QString backup = workDir->filePath("peopleDb_lunedì_backup.db3");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "backup");
        db.setDatabaseName(backup);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE Persone (id INTEGER, Cognome TEXT, Sincronizzato INTEGER)"));
        QVERIFY(q.exec("INSERT INTO Persone VALUES (1, 'Rossi', 1), (2, 'Bianchi', 1)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("backup");
    const QByteArray saved = fileBytes(backup);
    writeFile(workDir->filePath("peopleDb.db3"), "people live");

    restorePeopleThroughTheWindow(backup);

    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes[1].icon, MessageBox::Information);
    QVERIFY2(boxes->boxes[1].text.contains("ripristinato") && boxes->boxes[1].text.contains("Sincronizza tutto"),
             qPrintable(boxes->boxes[1].text));
    QCOMPARE(fileBytes(backup), saved); // the backup itself stays as it was
    QCOMPARE(countAndSum(workDir->filePath("peopleDb.db3"), "Sincronizzato"), qMakePair(2, 0));
}

// The register replaced by an older backup held numbers handed out since the
// backup (a new member's save does not raise "Monitor/maxid"): they stay
// given, so that the next member does not take a number the device and the
// passages still hold for someone else.
void TestOptions::restoreKeepsTheReplacedNumbersGiven()
{
    // makePeople builds a register with the given ids and marks id 9 as Duplicato, the member in
    // the bin.
    const auto makePeople = [](const QString &path, const QList<int> &ids) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "made");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("CREATE TABLE Persone (id INTEGER, Cognome TEXT, Duplicato INTEGER,"
                           " Sincronizzato INTEGER)"));
            for (int id : ids)
                QVERIFY(q.exec(QStringLiteral("INSERT INTO Persone VALUES (%1, 'Rossi', %2, 1)").arg(id).arg(id == 9)));
            db.close();
        }
        QSqlDatabase::removeDatabase("made");
    };
    const QString backup = workDir->filePath("peopleDb_lunedì_backup.db3");
    makePeople(backup, {0, 1, 2});
    // since the backup: members 3 to 9, the last one in the bin
    makePeople(workDir->filePath("peopleDb.db3"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The settings record 2 as the highest number given, below the 9 found in the register being
    // replaced.
    writeIni({{"Monitor/maxid", 2}});

    restorePeopleThroughTheWindow(backup);

    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes[1].icon, MessageBox::Information);
    // The restored register holds the backup's ids 0, 1 and 2, which sum to 3. The setting rises
    // to 9, the highest id in the register that was replaced.
    QCOMPARE(countAndSum(workDir->filePath("peopleDb.db3"), "id"), qMakePair(3, 3)); // the backup's register
    QCOMPARE(iniValue("Monitor/maxid").toInt(), 9);
}

// The stages are: 0, the first question answered No; 1, the choice window closed; 2, the chooser
// cancelled; 3, an events backup chosen with Yes to the question and No to the warning about
// passages leaving the history.
void TestOptions::restoreCancelled_data()
{
    QTest::addColumn<int>("stage");
    QTest::newRow("question answered No") << 0;
    QTest::newRow("choice closed") << 1;
    QTest::newRow("file chooser cancelled") << 2;
    QTest::newRow("events: the passages since the backup kept") << 3;
}

void TestOptions::restoreCancelled()
{
    QFETCH(int, stage);
    writeFile(workDir->filePath("peopleDb.db3"), "people live");
    writeFile(workDir->filePath("eventsDb.db3"), "events live");
    writeFile(workDir->filePath("peopleDb_lunedì_backup.db3"), "backup");
    writeFile(workDir->filePath("eventsDb_lunedì_backup.db3"), "backup");
    FileChooser chooser;
    OptionDialog dlg;
    // The recorder answers the boxes in the order the answers are queued. Stages 0 and 3 need
    // queued answers; stages 1 and 2 only arm the choice window.
    if (stage == 0) {
        boxes->answer(QMessageBox::No);
    } else if (stage == 3) {
        chooser.answers << workDir->filePath("eventsDb_lunedì_backup.db3");
        boxes->answer(QMessageBox::Yes);
        boxes->answer(QMessageBox::No);
        answerChoice(false, true);
    } else {
        answerChoice(true, stage != 1);
    }
    child<QPushButton>(&dlg, "dbrestoreButton")->click();
    QTest::qWait(10); // let an unused answer of the choice run off

    // The chooser is asked only from stage 2 on. Both live files keep their bytes, and only stage
    // 3 shows a second box.
    QCOMPARE(chooser.requests.size(), stage >= 2 ? 1 : 0);
    QCOMPARE(fileBytes(workDir->filePath("peopleDb.db3")), QByteArray("people live"));
    QCOMPARE(fileBytes(workDir->filePath("eventsDb.db3")), QByteArray("events live"));
    QCOMPARE(boxes->boxes.size(), stage == 3 ? 2 : 1);
}

// The backup is a whole settings file with a few values changed. The live file has handed out
// numbers up to 9, against the backup's 2.
void TestOptions::restoreSettingsShowsAtOnce()
{
    // The backup, written as the program would have written it.
    QVERIFY(writeWholeSettings(workDir->filePath("kormi_lunedì_backup.ini")));
    {
        QSettings b(workDir->filePath("kormi_lunedì_backup.ini"), QSettings::IniFormat);
        b.setValue("Message/NMessages", 4);
        b.setValue("Message/0", "Dal backup");
        b.setValue("Message/Company", "Ditta salvata");
        b.setValue("Corsi/NCorsi", 1);
        b.setValue("Corsi/0", "Nuoto");
        b.setValue("Message/ExpUsed", 1);
        b.setValue("Shift/week0day0starth", 7);
        b.setValue("Shift/week0used", 1);
        b.setValue("Port/Name", "COM9");
        b.setValue("Monitor/maxid", 2);
        b.sync();
    }
    // numbers up to 9 were handed out since the backup
    writeIni({{"Message/0", "Attuale"}, {"Message/Company", "Ditta attuale"}, {"Monitor/maxid", "9"}});
    FileChooser chooser;
    chooser.answers << workDir->filePath("kormi_lunedì_backup.ini");
    {
        OptionDialog dlg;
        // Band 3 is selected before the restore; the reload selects band 1 again and shows its
        // restored start.
        child<QRadioButton>(&dlg, "radioButton_3")->click();
        child<QPushButton>(&dlg, "inirestoreButton")->click();
        QCOMPARE(chooser.requests.first().filter, QString("File impostazioni (kormi*backup.ini)"));

        QCOMPARE(child<QLineEdit>(&dlg, "lineEdit_1")->text(), QString("Dal backup"));
        QCOMPARE(child<QLineEdit>(&dlg, "lineEditCompany")->text(), QString("Ditta salvata"));
        QCOMPARE(child<QComboBox>(&dlg, "courseBox")->itemText(0), QString("Nuoto"));
        QVERIFY(child<QCheckBox>(&dlg, "expiry_usedBox")->isChecked());
        QVERIFY(child<QRadioButton>(&dlg, "radioButton")->isChecked());
        QCOMPARE(child<QTimeEdit>(&dlg, "timeEdit_ls")->time(), QTime(7, 0));
        QCOMPARE(dbUpdate.company, QString("Ditta salvata"));
    }
    // Closing writes the restored values back unchanged.
    QCOMPARE(iniValue("Message/0").toString(), QString("Dal backup"));
    QCOMPARE(iniValue("Message/Company").toString(), QString("Ditta salvata"));
    QCOMPARE(iniValue("Corsi/0").toString(), QString("Nuoto"));
    QCOMPARE(iniValue("Message/ExpUsed").toInt(), 1);
    QCOMPARE(iniValue("Shift/week0day0starth").toInt(), 7);
    QCOMPARE(iniValue("Port/Name").toString(), QString("COM9"));
    // Monitor/maxid is not taken back from the backup: it keeps the higher 9, so numbers already
    // given are not handed out again.
    QCOMPARE(iniValue("Monitor/maxid").toInt(), 9);
    // the question, and what the restore did
    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes.last().icon, MessageBox::Information);
}

// Only a whole settings file takes the place of the one in use: a file cut
// short, an empty one or one that is no settings file at all is refused
// with its reason, and the serial line, the bands and the password stay.
void TestOptions::restoreRefusesWhatIsNoSettingsFile_data()
{
    // content selects an empty file, a whole file cut before its [Monitor] group, or binary bytes.
    // reason is the exact text that follows "Recupero non riuscito: ".
    QTest::addColumn<QString>("content");   // "empty", "cut" or "garbage"
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty file") << "empty" << QString::fromUtf8("il file scelto non contiene impostazioni");
    QTest::newRow("cut before [Monitor]")
        << "cut"
        << QString::fromUtf8("il file scelto è incompleto, mancano le impostazioni Monitor/MinTimeIn, Port/Baud,"
                             " Port/DataBits, Port/FlowControl, altre 11");
    QTest::newRow("garbage") << "garbage"
                             << QString::fromUtf8("il file scelto non è un file di impostazioni leggibile");
}

void TestOptions::restoreRefusesWhatIsNoSettingsFile()
{
    QFETCH(QString, content);
    QFETCH(QString, reason);
    QVERIFY(writeWholeSettings(SettingsFile::path()));
    writeIni({{"Port/Name", "COM7"}, {"Port/key", PasswordCipher(AdminPasswordKey).encryptToString(QString("Kelo!"))},
              {"Shift/week0used", 1}});
    const QByteArray live = fileBytes(SettingsFile::path());
    const QString backup = workDir->filePath("kormi_lunedì_backup.ini");
    if (content == "empty") {
        writeFile(backup, "");
    } else if (content == "cut") {
        // a whole backup cut before its group [Monitor]
        QVERIFY(writeWholeSettings(backup));
        const QByteArray whole = fileBytes(backup);
        QVERIFY(whole.contains("[Monitor]"));
        writeFile(backup, whole.left(whole.indexOf("[Monitor]")));
    } else {
        // binary bytes, no line of a settings file among them
        QByteArray bytes("\x89PNG\r\n\x1a\n");
        for (int i = 0; i < 4096; ++i) {
            // Bytes equal to '=' are dropped, so no run of bytes in the file can read as a
            // key=value line.
            const char c = char((i * 131 + 7) % 256);
            if (c != '=')
                bytes += c;
        }
        writeFile(backup, bytes);
    }
    FileChooser chooser;
    chooser.answers << backup;
    {
        OptionDialog dlg;
        child<QPushButton>(&dlg, "inirestoreButton")->click();
        // The refusal happens inside the click, so the file's bytes are checked while the dialog
        // is still open.
        QCOMPARE(fileBytes(SettingsFile::path()), live);
        QCOMPARE(boxes->boxes.size(), 2);   // the question, then the refusal
        QCOMPARE(boxes->boxes.last().icon, MessageBox::Critical);
        QCOMPARE(boxes->boxes.last().text,
                 QString::fromUtf8("Recupero non riuscito: %1\nIl file kormi.ini non è stato modificato.").arg(reason));
    }
    // what the window wrote back at its close is the live file's
    QCOMPARE(iniValue("Port/Name").toString(), QString("COM7"));
    QCOMPARE(iniValue("Shift/week0used").toInt(), 1);
    QVERIFY(!iniValue("Port/key").toString().isEmpty());
    // After the close, the serial port, band flag and password key are those of the live file, and
    // no .restore file is left beside it.
    QVERIFY(!QFile::exists(SettingsFile::path() + ".restore"));
}

// Numbers up to 9 were handed out, as the settings record, though no row
// of the register holds one above 2. A restored member the device's number
// no longer names takes a number above them all; and the restored register
// itself remembers them, for when the settings lose the key.
void TestOptions::restoreStepsOverEveryNumberHandedOut_data()
{
    // moved: since the backup, number 2 went to another member. Otherwise, the settings lose the
    // Monitor/maxid key after the restore.
    QTest::addColumn<bool>("moved");   // the backup's member 2 is not the device's
    QTest::newRow("a restored member moved") << true;
    QTest::newRow("the settings key lost since") << false;
}

void TestOptions::restoreStepsOverEveryNumberHandedOut()
{
    QFETCH(bool, moved);
    const QString backup = workDir->filePath("peopleDb_lunedì_backup.db3");
    {
        TestDatabases dbs;
        QVERIFY(dbs.isValid());
        const auto add = [](int primary, int id, const QString &surname, int badge) {
            return TestSql::exec(peopleDb,
                                 "INSERT INTO Persone (PrimaryID, Nome, Cognome, Data_iscrizione, Codice_rfid, id,"
                                 " Orario, Orario2, Orario3, Orario4, Attivo, messaggio, SuperUtente, Duplicato,"
                                 " Sincronizzato) VALUES (?, 'Mario', ?, '2026-01-01', ?, ?, 1, 0, 0, 0, 1, 0, 0, 0, 1)",
                                 {primary, surname, badge, id});
        };
        QVERIFY(add(1, 1, "Rossi", 100));
        QVERIFY(add(2, 2, "Bianchi", 200));
        // Closing the connection before QFile::copy means the copy takes a file with no connection
        // open on it.
        peopleDb.close();
        QVERIFY(QFile::copy(dbs.peoplePath(), backup));
        if (moved) {
            // since the backup number 2 went to another member
            QVERIFY(TestSql::exec(peopleDb, "DELETE FROM Persone WHERE PrimaryID = 2"));
            // Verdi takes id 2 under PrimaryID 3, so the restored Bianchi (PrimaryID 2) no longer
            // matches the number the device holds.
            QVERIFY(add(3, 2, "Verdi", 300));
        }
        peopleDb.close();
    }
    writeIni({{"Monitor/maxid", 9}});

    restorePeopleThroughTheWindow(backup);
    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes[1].icon, MessageBox::Information);

    QSqlDatabase live = QSqlDatabase::addDatabase("QSQLITE", "restored");
    live.setDatabaseName(workDir->filePath("peopleDb.db3"));
    QVERIFY(live.open());
    if (moved) {
        // The moved member gets 10, one above the 9 recorded as handed out.
        QCOMPARE(TestSql::rows(live, "SELECT id FROM Persone WHERE PrimaryID = 2").value(0).value("id").toInt(), 10);
    } else {
        {
            QSettings s(SettingsFile::path(), QSettings::IniFormat);
            s.remove("Monitor/maxid");
        }
        // With the settings key gone, nextUserId still gives 10, so the restored register itself
        // must keep the highest number handed out.
        QCOMPARE(dbUpdate.nextUserId(live), 10);
    }
    // The handle is closed and replaced with an empty one before removeDatabase, so the named
    // connection is no longer in use when it is removed.
    live.close();
    live = QSqlDatabase();
    QSqlDatabase::removeDatabase("restored");
}

// The saves and the restores of the window each end with one box that says
// what was done.
void TestOptions::buttonsSayWhatTheyDid_data()
{
    // Band 2, selected below, is the one the band save reports by its name.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("band saved") << "salvaTurno" << "Comando eseguito"
                                << QString::fromUtf8("La fascia oraria \"Seconda\" è stata salvata nelle impostazioni");
    QTest::newRow("expiry rules saved")
        << "salvaExpiry" << "Comando eseguito"
        << QString::fromUtf8("Le regole di scadenza sono state salvate nelle impostazioni");
    QTest::newRow("events restored")
        << "dbrestoreButton" << "Ripristino database"
        << QString::fromUtf8("Il database eventi è stato ripristinato dalla copia eventsDb_martedì_backup.db3.");
    QTest::newRow("settings restored")
        << "inirestoreButton" << "Ripristino impostazioni"
        << QString::fromUtf8("Le impostazioni sono state ripristinate dalla copia kormi_lunedì_backup.ini. Il "
                             "dispositivo tiene i messaggi, le fasce orarie e il nome ditta di prima: per "
                             "cambiarli inviarli con i loro pulsanti.");
}

void TestOptions::buttonsSayWhatTheyDid()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(QString, text);
    {
        // an events database: only such a file takes the live one's place
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "backup");
        db.setDatabaseName(workDir->filePath("eventsDb_martedì_backup.db3"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE Eventi (id INTEGER, Data_ora TEXT, rfid INTEGER, esito TEXT, Nome TEXT,"
                       " Cognome TEXT, progressivo INTEGER)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("backup");
    writeFile(workDir->filePath("eventsDb.db3"), "events live");
    QVERIFY(writeWholeSettings(workDir->filePath("kormi_lunedì_backup.ini")));
    {
        QSettings b(workDir->filePath("kormi_lunedì_backup.ini"), QSettings::IniFormat);
        b.setValue("Message/Company", "Ditta salvata");
    }
    FileChooser chooser;
    chooser.answers << workDir->filePath(button == "dbrestoreButton" ? "eventsDb_martedì_backup.db3"
                                                                     : "kormi_lunedì_backup.ini");
    OptionDialog dlg;
    child<QRadioButton>(&dlg, "radioButton_2")->click();
    if (button == "dbrestoreButton")
        answerChoice(false, true);
    child<QPushButton>(&dlg, qPrintable(button))->click();
    QVERIFY(!boxes->boxes.isEmpty());
    const MessageBox::Request told = boxes->boxes.last();
    QCOMPARE(told.icon, MessageBox::Information);
    QCOMPARE(told.title, title);
    QCOMPARE(told.text, text);
    // only the restores ask first; the events restore asks again once the
    // backup is chosen (what leaves the history)
    QCOMPARE(boxes->boxes.size(), button == "dbrestoreButton" ? 3 : button.endsWith("restoreButton") ? 2 : 1);
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"

// The restored members go to the device by themselves; only numbers with a
// gap, which a full send closes, or a register in use that cannot be read
// (nobody knows then what the device holds) make the notice ask for
// "Sincronizza tutto".
void TestOptions::restoreNoticeAsksForAFullSendWhenNeeded_data()
{
    // ids are the backup's numbers: 0, 1, 2 has no gap, and 1, 2, 3 lacks 0. live is a copy of the
    // backup, a damaged file, or no file.
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("live");
    QTest::addColumn<bool>("asks");
    QTest::newRow("numbers 0, 1, 2") << "0,1,2" << "register" << false;
    QTest::newRow("numbers 1, 2, 3") << "1,2,3" << "register" << true;
    QTest::newRow("register in use damaged") << "0,1,2" << "damaged" << true;
    QTest::newRow("register in use missing") << "0,1,2" << "missing" << true;
}

void TestOptions::restoreNoticeAsksForAFullSendWhenNeeded()
{
    QFETCH(QString, ids);
    QFETCH(QString, live);
    QFETCH(bool, asks);
    const QString backup = workDir->filePath("peopleDb_lunedì_backup.db3");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "backup");
        db.setDatabaseName(backup);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE Persone (id INTEGER, Cognome TEXT, Duplicato INTEGER, Sincronizzato INTEGER)"));
        for (const QString &id : ids.split(','))
            QVERIFY(q.exec(QStringLiteral("INSERT INTO Persone VALUES (%1, 'Rossi', 0, 1)").arg(id)));
        db.close();
    }
    QSqlDatabase::removeDatabase("backup");
    const QString livePath = workDir->filePath("peopleDb.db3");
    QFile::remove(livePath);
    if (live == "damaged") {
        writeFile(livePath, "people live");
    } else if (live == "register") {
        // the same numbers: nothing on the device the restored one lacks
        QVERIFY(QFile::copy(backup, livePath));
    }
    // peopleDb, on the default connection, is pointed at the live path, so the restore reads the
    // register in use through it. It is emptied and the connection is removed after the restore.
    QSqlDatabase people = QSqlDatabase::addDatabase("QSQLITE");
    people.setDatabaseName(workDir->filePath("peopleDb.db3"));
    peopleDb = people;

    restorePeopleThroughTheWindow(backup);

    peopleDb = QSqlDatabase();
    people = QSqlDatabase();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes[1].icon, MessageBox::Information);
    QCOMPARE(boxes->boxes[1].text.contains("Sincronizza tutto"), asks);
    // Whatever the notice says, the three restored members are all unmarked, waiting to be sent.
    QCOMPARE(countAndSum(workDir->filePath("peopleDb.db3"), "Sincronizzato"), qMakePair(3, 0));
}

#ifdef Q_OS_UNIX
namespace {

// The register and the device simulator on the program's link; the
// program's sender goes with it.
struct BandsRig
{
    // The simulator opens a pseudo-terminal link in the current directory. On success, the link
    // becomes the port name and the protocol opens it; open stays false otherwise, and the tests
    // skip.
    BandsRig()
    {
        const QString link = QDir::current().filePath("ttyKelo");
        if (sim.open(link)) {
            setSetting("Port/Name", link);
            open = deviceProtocol.openPort();
        }
    }
    // The sender is shut down before the port it writes to is closed.
    ~BandsRig()
    {
        MemberSender::shutdown();
        deviceProtocol.closePort();
    }
    TestDatabases databases;
    DeviceSimulator sim;
    bool open = false;
};

// -1 stays if the store does not set the count.
int pendingMembers()
{
    int count = -1;
    SyncStore::pendingCount(&count);
    return count;
}

// Nothing left to send and nothing awaited.
bool settled()
{
    // Polls every 50 ms for at most 30 seconds, letting events run between checks, until nothing
    // is pending and the sender awaits no reply.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        if (pendingMembers() == 0 && !MemberSender::instance()->waiting())
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Empty when every member is marked synchronised and the device holds the
// record of its stored data.
QString deviceMismatch(const DeviceSimulator &sim)
{
    // Compares each row's stored record with the simulator's member under the record's id, by
    // badge, name, activity and message. It returns a description of the first mismatch, or of the
    // first row left unmarked.
    const QMap<int, DeviceSimulator::Member> device = sim.members();
    for (const QVariantMap &r : TestSql::rows(peopleDb, "SELECT PrimaryID, Cognome, Sincronizzato FROM Persone")) {
        PendingRecord record;
        bool found = false;
        SyncStore::recordOf(r.value("PrimaryID").toInt(), &record, &found);
        const DeviceSimulator::Member held = device.value(record.id);
        if (!device.contains(record.id) || held.badge != record.badge || held.fullName != record.fullName
            || held.activity != record.activity || held.message != record.message)
            return QStringLiteral("%1: register %2, device %3 (marked %4)")
                .arg(r.value("Cognome").toString())
                .arg(record.activity)
                .arg(held.activity)
                .arg(r.value("Sincronizzato").toInt());
        if (r.value("Sincronizzato").toInt() != 1)
            return QStringLiteral("%1 not marked synchronised").arg(r.value("Cognome").toString());
    }
    return QString();
}

} // namespace
#endif

// A member's device record holds only the bands in use. When they change,
// through the band settings or a restore of the settings file, the members
// whose record changes are pending at once, and the device comes to hold the
// register again by itself.
void TestOptions::bandsInUseReachTheDevice_data()
{
    // before and after are bit masks: bit b set means band b + 1 in use. 0x4 is band 3 alone, and
    // 0x2 is band 2 alone. pending lists the surnames whose records change.
    QTest::addColumn<bool>("restore");
    QTest::addColumn<int>("before");  // bit b: band b + 1 in use
    QTest::addColumn<int>("after");
    QTest::addColumn<QStringList>("pending");
    QTest::newRow("band 2 enabled") << false << 0x0 << 0x2 << QStringList{"Secondo"};
    QTest::newRow("band 3 disabled") << false << 0x4 << 0x0 << QStringList{"Terzo"};
    QTest::newRow("restore: band 2 enabled, band 3 disabled") << true << 0x4 << 0x2 << QStringList{"Secondo", "Terzo"};
    QTest::newRow("band 4, nobody's, enabled") << false << 0x0 << 0x8 << QStringList{};
}

void TestOptions::bandsInUseReachTheDevice()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, restore);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(QStringList, pending);
    BandsRig rig;
    QVERIFY(rig.databases.isValid());
    if (!rig.open)
        QSKIP("no pseudo-terminal for the device simulator");
    // Each band's used flag is written from its bit, then loaded into dbUpdate before the members
    // are inserted.
    for (int b = 0; b < 4; ++b)
        writeIni({{QString("Shift/week%1used").arg(b), (before >> b) & 1}});
    dbUpdate.loadSettings();
    // bands 1 to 4 held as named
    const QList<QPair<QString, QVector<int>>> members = {
        {"Primo", {1, 0, 0, 0}}, {"Secondo", {1, 1, 0, 0}}, {"Terzo", {0, 0, 1, 0}}};
    for (int i = 0; i < members.size(); ++i) {
        const QVector<int> &bands = members[i].second;
        QVERIFY(TestSql::exec(peopleDb,
                              "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id, Orario, Orario2, Orario3,"
                              " Orario4, Attivo, messaggio, SuperUtente, Duplicato, Sincronizzato)"
                              " VALUES ('Mario', ?, '2026-01-01', ?, ?, ?, ?, ?, ?, 1, 0, 0, 0, 0)",
                              {members[i].first, 7001 + i, i, bands[0], bands[1], bands[2], bands[3]}));
    }
    // All members are released to the sender, and the device must match the register before the
    // change, so the pending list afterwards comes from the change alone.
    MemberSender::instance()->releaseAll();
    QVERIFY(settled());
    QCOMPARE(deviceMismatch(rig.sim), QString());

    {
        OptionDialog dlg;
        if (restore) {
            const QString backup = workDir->filePath("kormi_lunedì_backup.ini");
            QVERIFY(writeWholeSettings(backup));
            {
                QSettings b(backup, QSettings::IniFormat);
                for (int band = 0; band < 4; ++band)
                    b.setValue(QString("Shift/week%1used").arg(band), (after >> band) & 1);
                // The backup keeps the simulator's port name, so the restored settings do not move
                // the link.
                b.setValue("Port/Name", iniValue("Port/Name"));
            }
            FileChooser chooser;
            chooser.answers << backup;
            child<QPushButton>(&dlg, "inirestoreButton")->click();
        } else {
            // The single changed bit picks the band: 0x0 ^ 0x2 = 0x2 gives index 1, radioButton_2.
            // 0x4 ^ 0x0 gives index 2, radioButton_3.
            const int band = qCountTrailingZeroBits(uint(before ^ after));
            const char *const radios[4] = {"radioButton", "radioButton_2", "radioButton_3", "radioButton_4"};
            child<QRadioButton>(&dlg, radios[band])->click();
            child<QCheckBox>(&dlg, "usedBox")->click();
            child<QPushButton>(&dlg, "salvaTurno")->click();
        }
    }
    for (int b = 0; b < 4; ++b)
        QCOMPARE(iniValue(QString("Shift/week%1used").arg(b)).toInt(), (after >> b) & 1);
    // pending from the change on, before the sender had a turn
    QStringList pendingNow;
    for (const QVariantMap &r :
         TestSql::rows(peopleDb, "SELECT Cognome FROM Persone WHERE Sincronizzato IS NOT 1 ORDER BY Cognome"))
        pendingNow << r.value("Cognome").toString();

    QVERIFY(settled());
    QCOMPARE(deviceMismatch(rig.sim), QString());
    QCOMPARE(pendingNow, pending);
    // the restore's question and what it did, or what the band's save did
    QCOMPARE(boxes->boxes.size(), restore ? 2 : 1);
    QCOMPARE(boxes->boxes.last().icon, MessageBox::Information);
#else
    QSKIP("no pseudo-terminal for the device simulator");
#endif
}

// Another program holds the register's writes: the members cannot be marked,
// so the bands in use do not change (the operator is told), and the device
// keeps matching the register.
void TestOptions::bandsInUseKeptWhileTheRegisterIsLocked_data()
{
    // restore picks the path: the band save, or a settings restore enabling band 2.
    QTest::addColumn<bool>("restore");
    QTest::newRow("band 2 enabled") << false;
    QTest::newRow("restore enabling band 2") << true;
}

void TestOptions::bandsInUseKeptWhileTheRegisterIsLocked()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, restore);
    BandsRig rig;
    QVERIFY(rig.databases.isValid());
    if (!rig.open)
        QSKIP("no pseudo-terminal for the device simulator");
    writeIni({{"Shift/week1used", 0}});
    dbUpdate.loadSettings();
    QVERIFY(TestSql::exec(peopleDb,
                          "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Codice_rfid, id, Orario, Orario2,"
                          " Orario3, Orario4, Attivo, messaggio, SuperUtente, Duplicato, Sincronizzato)"
                          " VALUES ('Mario', 'Secondo', '2026-01-01', 7001, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0)"));
    MemberSender::instance()->releaseAll();
    QVERIFY(settled());
    const QString backup = workDir->filePath("kormi_lunedì_backup.ini");
    QVERIFY(writeWholeSettings(backup));
    {
        QSettings b(backup, QSettings::IniFormat);
        b.setValue("Shift/week1used", 1);
        b.setValue("Port/Name", iniValue("Port/Name"));
    }
    {
        // The lock holds the people file's writes for the whole scope, so marking members fails
        // while the dialog acts.
        FileLock lock(rig.databases.peoplePath(), FileLock::WritesOnly);
        QVERIFY(lock.held);
        OptionDialog dlg;
        if (restore) {
            FileChooser chooser;
            chooser.answers << backup;
            child<QPushButton>(&dlg, "inirestoreButton")->click();
        } else {
            child<QRadioButton>(&dlg, "radioButton_2")->click();
            child<QCheckBox>(&dlg, "usedBox")->click();
            child<QPushButton>(&dlg, "salvaTurno")->click();
            // The refused save unticks the box again, so the form shows the band as still unused.
            QVERIFY(!child<QCheckBox>(&dlg, "usedBox")->isChecked());
        }
        QVERIFY(!boxes->boxes.isEmpty());
        const MessageBox::Request told = boxes->boxes.last();
        QCOMPARE(told.icon, MessageBox::Critical);
        QVERIFY2(told.text.contains("database utenti"), qPrintable(told.text));
    }
    // After the lock is released, the file and dbUpdate still show band 2 unused, and the device
    // keeps matching the register.
    QCOMPARE(iniValue("Shift/week1used").toInt(), 0);
    QCOMPARE(int(dbUpdate.timeBands[1].used), 0);
    QVERIFY(settled());
    QCOMPARE(deviceMismatch(rig.sim), QString());
#else
    QSKIP("no pseudo-terminal for the device simulator");
#endif
}
