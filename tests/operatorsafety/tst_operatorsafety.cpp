#include <QtTest>

#include "members/camerabackend.h"
#include "device/ckiroprotocol.h"
#include "ui/closedialog.h"
#include "passages/customsqlmodel.h"
#include "config/datehourdialog.h"
#include "store/dbupdate.h"
#include "devicerig.h"
#include "ui/emaildialog.h"
#include "passages/entrancedialog.h"
#include "passages/monitordialog.h"
#include "config/optiondialog.h"
#include "ui/passworddialog.h"
#include "members/peopledlg.h"
#include "passages/queryhistorydialog.h"
#include "ui/rfiddialog.h"
#include "config/servicedialog.h"
#include "config/settingsdialog.h"
#include "members/superuserdialog.h"
#include "members/syntheticcamerabackend.h"
#include "testdatabases.h"
#include "testsupport.h"
#include "store/globalpeopledb.h"
#include "store/globaleventsdb.h"
#include "store/globaldbupdate.h"
#include "device/globaldeviceprotocol.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>

// Badge readers that type as a keyboard end every code with Return, so a
// badge swiped at the desk lands as Return in whatever window has the
// focus. Return must never press a button that reaches the device,
// deletes or restores: in a search field it runs that search, in a table
// it does nothing.

namespace {

const int WireTimeoutMs = 5000;

// Closes every modal window that comes up while it lives and remembers
// its class, so that a wrong Return cannot hang the test.
class ModalWatch
{
public:
    ModalWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                seen << QString::fromLatin1(modal->metaObject()->className());
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        });
        timer.start(20);
    }
    QStringList seen;

private:
    QTimer timer;
};

// Counts the clicks of every push button of a window.
class ClickCount
{
public:
    explicit ClickCount(QWidget *window)
    {
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            const QString name = button->objectName();
            QObject::connect(button, &QPushButton::clicked, [this, name] { clicked << name; });
        }
    }
    QStringList clicked;
};

void addEvent(const QString &surname, const QString &when, int progressivo)
{
    TestSql::exec(eventsDb,
                  "INSERT INTO Eventi (id, Data_ora, rfid, esito, Nome, Cognome, progressivo, Data_nascita, Corso)"
                  " VALUES (5, ?, 123456, 'INGRESSO', 'Mario', ?, ?, '1990-05-17', 'Yoga')",
                  {when, surname, progressivo});
}

QString todayAt(const char *time)
{
    return QDate::currentDate().toString("yyyy-MM-dd ") + QLatin1String(time);
}

void pressReturn(QWidget *window, QWidget *target)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    QCoreApplication::processEvents();
}

// Buttons that may be a window's default: they only close the window, or
// check the typed password (a badge reader's Return then ends the entry).
bool mayBeDefault(const QString &window, QPushButton *button)
{
    if (window == "PasswordDialog" && button->objectName() == "okButton")
        return true;
    if (window == "RfidDialog" && button->objectName() == "newButton_2")
        return true;
    // confirms the choice made in the close window, which then closes
    if (window == "CloseDialog" && button->objectName() == "closeButton")
        return true;
    // Ok and Cancel of a button box only close the window
    auto *box = qobject_cast<QDialogButtonBox *>(button->parentWidget());
    return box && (box->buttonRole(button) == QDialogButtonBox::AcceptRole
                   || box->buttonRole(button) == QDialogButtonBox::RejectRole);
}

} // namespace

class TestOperatorSafety : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("kelo.devsim.debug=false"));
        CameraBackend::setFactory([] { return new SyntheticCameraBackend; });
    }

#ifdef Q_OS_UNIX
    // Return on the monitor's table: no "OP" goes out, no manual entry
    // window opens.
    void returnInMonitorOpensNothing()
    {
        DeviceRig rig;
        QVERIFY2(rig.error().isEmpty(), qPrintable(rig.error()));
        TestDatabases dbs;
        QVERIFY(dbs.isValid());
        ModalWatch modals;
        {
            MonitorDialog monitor;
            rig.sim.clearReceivedFrames();
            pressReturn(&monitor, monitor.findChild<QAbstractItemView *>("eventTable"));
            // A status request sent after the keys: the wire is in order, so
            // an "OP" caused by them would come before its "RS".
            char buffer[50];
            deviceProtocol.requestStatus(buffer, sizeof buffer);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.receivedFrames().isEmpty(), WireTimeoutMs);
            QCOMPARE(rig.sim.receivedFrames().first().letters, QByteArray("RS"));
        }
        QCOMPARE(modals.seen, QStringList());
    }
#endif

    // Return in the history's surname field runs the advanced search and
    // asks nothing (it used to ask to delete the selected events).
    void returnInHistorySurnameSearches()
    {
        TempWorkDir dir;
        TestDatabases dbs;
        QVERIFY(dbs.isValid());
        MessageRecorder boxes;
        boxes.answer(QMessageBox::No);
        addEvent("Rossi", todayAt("08:00:00"), 0);
        addEvent("Bianchi", todayAt("09:00:00"), 1);
        addEvent("Rossi", todayAt("10:00:00"), 2);
        ModalWatch modals;
        QueryHistoryDialog history;
        // every event is read in the background
        QTRY_VERIFY(!history.isLoading());
        QCOMPARE(history.model->rowCount(), 3);
        auto *surname = history.findChild<QLineEdit *>("surnameEdit");
        QVERIFY(surname);
        surname->setText("Bianchi");
        pressReturn(&history, surname);
        QTRY_VERIFY(!history.isLoading());
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(modals.seen, QStringList());
        QCOMPARE(history.model->rowCount(), 1);
        QCOMPARE(history.model->record(0).value("Cognome").toString(), QString("Bianchi"));
        QCOMPARE(TestSql::rows(eventsDb, "SELECT progressivo FROM Eventi").size(), 3);
    }

    // Every window with a table or a search field: Return in a table
    // presses no button and opens nothing; Return in a search field runs
    // that search and nothing else.
    void returnInTablesAndSearchFields_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("searches");
        QTest::newRow("monitor table") << "monitor" << "eventTable" << false;
        QTest::newRow("history table") << "history" << "eventTable" << false;
        QTest::newRow("history surname") << "history" << "surnameEdit" << true;
        QTest::newRow("history course") << "history" << "corsoEdit" << true;
        QTest::newRow("history first day") << "history" << "dateEditFrom" << true;
        QTest::newRow("history last day") << "history" << "dateEditTo" << true;
        QTest::newRow("members table") << "people" << "peopleTable" << false;
        QTest::newRow("members search") << "people" << "searchEdit" << true;
        QTest::newRow("administrators table") << "superuser" << "userTable" << false;
    }

    void returnInTablesAndSearchFields()
    {
        QFETCH(QString, window);
        QFETCH(QString, widget);
        QFETCH(bool, searches);
        TempWorkDir dir;
        TestDatabases dbs;
        QVERIFY(dbs.isValid());
        dbUpdate.loadSettings();
        MessageRecorder boxes;
        boxes.answer(QMessageBox::No);
        addEvent("Rossi", todayAt("08:00:00"), 0);
        addEvent("Bianchi", todayAt("09:00:00"), 1);
        TestSql::exec(peopleDb,
                      "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza, Codice_rfid, id, Attivo,"
                      " SuperUtente, Duplicato, Sincronizzato) VALUES ('Anna', 'Verdi', '2026-01-01', '2099-01-01',"
                      " 77, 1, 1, 1, 0, 1)");
        TestSql::exec(peopleDb,
                      "INSERT INTO Persone (Nome, Cognome, Data_iscrizione, Data_scadenza, Codice_rfid, id, Attivo,"
                      " SuperUtente, Duplicato, Sincronizzato) VALUES ('Mario', 'Rossi', '2026-01-01', '2099-01-01',"
                      " 78, 2, 1, 0, 0, 1)");

        std::unique_ptr<QDialog> dialog;
        std::function<int()> rows;
        if (window == "monitor") {
            auto *d = new MonitorDialog;
            rows = [d] { return d->model->rowCount(); };
            dialog.reset(d);
        } else if (window == "history") {
            auto *d = new QueryHistoryDialog;
            QTRY_VERIFY(!d->isLoading());
            // the search run on Return narrows the list to "Bianchi"
            d->findChild<QLineEdit *>("surnameEdit")->setText("Bianchi");
            rows = [d] { return d->model->rowCount(); };
            dialog.reset(d);
        } else if (window == "people") {
            auto *d = new PeopleDlg;
            d->findChild<QLineEdit *>("searchEdit")->setText("zzz");
            auto *view = d->findChild<QAbstractItemView *>("peopleTable");
            rows = [view] { return view->model()->rowCount(); };
            dialog.reset(d);
        } else {
            auto *d = new SuperuserDialog;
            auto *view = d->findChild<QAbstractItemView *>("userTable");
            rows = [view] { return view->model()->rowCount(); };
            dialog.reset(d);
        }
        QWidget *target = dialog->findChild<QWidget *>(widget);
        QVERIFY(target);
        const int rowsBefore = rows();
        ModalWatch modals;
        ClickCount clicks(dialog.get());
        pressReturn(dialog.get(), target);
        // the history reads its search in the background
        if (auto *history = qobject_cast<QueryHistoryDialog *>(dialog.get()))
            QTRY_VERIFY(!history->isLoading());
        QCOMPARE(clicks.clicked, QStringList());
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(modals.seen, QStringList());
        QVERIFY(dialog->isVisible());
        if (searches)
            QVERIFY2(rows() < rowsBefore, qPrintable(QString("%1 -> %2 rows").arg(rowsBefore).arg(rows())));
        else
            QCOMPARE(rows(), rowsBefore);
    }

    // No window makes a button that reaches the device, deletes or
    // restores its default, and none becomes default by taking the focus.
    void noDefaultButtonThatActs_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *w : {"MonitorDialog", "QueryHistoryDialog", "EntranceDialog", "PeopleDlg", "SuperuserDialog",
                              "OptionDialog", "ServiceDialog", "DateHourDialog", "SettingsDialog", "EmailDialog",
                              "CloseDialog", "PasswordDialog", "RfidDialog"})
            QTest::newRow(w) << QString(w);
    }

    void noDefaultButtonThatActs()
    {
        QFETCH(QString, window);
        TempWorkDir dir;
        TestDatabases dbs;
        QVERIFY(dbs.isValid());
        dbUpdate.loadSettings();
        MessageRecorder boxes;
        const QMap<QString, std::function<QDialog *()>> make{
            {"MonitorDialog", [] { return new MonitorDialog; }},
            {"QueryHistoryDialog", [] { return new QueryHistoryDialog; }},
            {"EntranceDialog", [] { return new EntranceDialog; }},
            {"PeopleDlg", [] { return new PeopleDlg; }},
            {"SuperuserDialog", [] { return new SuperuserDialog; }},
            {"OptionDialog", [] { return new OptionDialog; }},
            {"ServiceDialog", [] { return new ServiceDialog; }},
            {"DateHourDialog", [] { return new DateHourDialog; }},
            {"SettingsDialog", [] { return new SettingsDialog; }},
            {"EmailDialog", [] { return new EmailDialog; }},
            {"CloseDialog", [] { return new CloseDialog; }},
            {"PasswordDialog", [] { return new PasswordDialog; }},
            {"RfidDialog", [] { return new RfidDialog; }},
        };
        std::unique_ptr<QDialog> dialog(make.value(window)());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (mayBeDefault(window, button))
                continue;
            const QString name = button->objectName() + " " + button->text();
            QVERIFY2(!button->isDefault(), qPrintable(name + " is the default button"));
            QVERIFY2(!button->autoDefault(), qPrintable(name + " becomes the default button with the focus"));
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestOperatorSafety t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_operatorsafety.moc"
