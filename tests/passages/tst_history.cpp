#include <QtTest>

#include "testselection.h"
#include "testseed.h"
#include "base/appclock.h"
#include "passages/customsqlmodel.h"
#include "store/dbupdate.h"
#include "passagefixture.h"
#include "passages/queryhistorydialog.h"
#include "reportengine.h"
#include "ui/rfiddialog.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "store/historyqueries.h"
#include "store/historyreader.h"
#include "ui_queryhistorydialog.h"
#include "ui_rfiddialog.h"

#include <QApplication>
#include <atomic>
#include <limits>
#include <QFile>
#include <QHeaderView>
#include <QPrintPreviewDialog>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStyledItemDelegate>

using namespace Passages;

namespace {

// Ten minutes past midnight of the first of March, Rome time: in UTC it is
// still the last day of February.
const QDateTime JustAfterMidnight(QDate(2026, 3, 1), QTime(0, 10, 0), Qt::LocalTime);

Event makeEvent(const QString &dataOra, const QString &nome, const QString &cognome, const QString &esito = "INGRESSO")
{
    Event e;
    e.dataOra = dataOra;
    e.nome = nome;
    e.cognome = cognome;
    e.esito = esito;
    return e;
}

QStringList column(QueryHistoryDialog &d, int col)
{
    QStringList values;
    for (int r = 0; r < d.model->rowCount(); ++r)
        values << d.model->record(r).value(col).toString();
    return values;
}

// Every event is read in the background: waits until the window shows it.
void shown(QueryHistoryDialog &d)
{
    QTRY_VERIFY_WITH_TIMEOUT(!d.isLoading(), 30000);
}

void makeCurrent(QueryHistoryDialog &d, int row)
{
    d.ui->eventTable->selectionModel()->setCurrentIndex(d.model->index(row, 0), QItemSelectionModel::NoUpdate);
}

// Answers the next modal badge dialog with `code`.
void answerBadge(const QString &code)
{
    QTimer::singleShot(0, [code] {
        auto *dialog = qobject_cast<RfidDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>("rfidEdit")->setText(code);
        dialog->accept();
    });
}

// Each page of the window's reads waits for a tick of a timer on the
// window's thread (the device poll), which counts its ticks while a read
// goes on and runs `onTick` first at each of them: the poll provably runs
// between the pages.
struct PollBetweenPages
{
    PollBetweenPages(QueryHistoryDialog &d, int pageRows, std::function<void()> onTick = {})
        : dialog(d)
    {
        d.reader->setPageRows(pageRows);
        d.reader->setPageHook([this] {
            ++statements;
            pageAllowed.tryAcquire(1, 30000);
        });
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [this, onTick] {
            if (!dialog.isLoading())
                return;
            ++ticksWhileLoading;
            if (onTick)
                onTick();
            pageAllowed.release();
        });
        poll.start();
    }
    ~PollBetweenPages() { stop(); }
    void stop()
    {
        poll.stop();
        dialog.reader->setPageHook({});
        pageAllowed.release(1000);
    }
    QueryHistoryDialog &dialog;
    QSemaphore pageAllowed;
    QTimer poll;
    int ticksWhileLoading = 0;
    std::atomic<int> statements{0};  // of the reads, each after a tick
};

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void init() { AppClock::setSource([] { return JustAfterMidnight; }); }
    void cleanup() { AppClock::setSource({}); }

    void opensWithAllEvents()
    {
        PassageFixture f;
        Member m;
        m.foto = writePhoto("rossi.png", Qt::green);
        QVERIFY(addMember(m));
        QVERIFY(addEvent(makeEvent("2026-02-10 08:00:00", "Anna", "Verdi")));
        QVERIFY(addEvent(makeEvent("2026-02-11 08:00:00", "Mario", "Rossi")));
        QueryHistoryDialog d;
        shown(d);
        QCOMPARE(d.windowTitle(), QString("Storico Eventi"));
        QCOMPARE(column(d, 2), QStringList({"Verdi", "Rossi"}));
        QCOMPARE(d.ui->eventTable->selectionModel()->currentIndex().row(), 1);
        // current, not selected: a deletion takes only what the operator picks
        QVERIFY(d.ui->eventTable->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(d.photoPath, m.foto);
        QVERIFY(!d.ui->piclabel->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(d.queryLabel.isEmpty());
        QCOMPARE(d.model->headerData(3, Qt::Horizontal).toString(), QString("Esito"));
        for (int hidden : {4, 5, 6, 8, 9})
            QVERIFY(d.ui->eventTable->isColumnHidden(hidden));
        QVERIFY(!d.ui->eventTable->isColumnHidden(7));
        QCOMPARE(d.ui->dateEditFrom->date(), QDate(2026, 3, 1));
        QCOMPARE(d.ui->dateEditTo->date(), QDate(2026, 3, 1));
        // another row's member: nobody of that name, the unknown picture
        makeCurrent(d, 0);
        QCOMPARE(d.photoPath, QDir::currentPath() + "/unknown.png");
    }

    // The window keeps the register open for its lookups: a photo changed
    // meanwhile is the one shown at the next change of row, and a register
    // replaced as a restore replaces it (the connection closed first) is
    // the one read afterwards.
    void photoFollowsTheRegisterItReads()
    {
        PassageFixture f;
        Member m;
        m.foto = writePhoto("rossi.png", Qt::green);
        QVERIFY(addMember(m));
        const QString backup = f.dbs.peoplePath() + ".backup";
        QVERIFY(QFile::copy(f.dbs.peoplePath(), backup));
        QVERIFY(addEvent(makeEvent("2026-02-10 08:00:00", "Anna", "Verdi")));
        QVERIFY(addEvent(makeEvent("2026-02-11 08:00:00", "Mario", "Rossi")));
        QueryHistoryDialog d;
        shown(d);
        QCOMPARE(d.photoPath, m.foto);
        const QString changed = writePhoto("rossi2.png", Qt::blue);
        {
            // as another window of the program writes it
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other_writer");
            other.setDatabaseName(f.dbs.peoplePath());
            QVERIFY(other.open());
            QSqlQuery update(other);
            QVERIFY(update.prepare("UPDATE Persone SET percorso_foto = ? WHERE Nome = 'Mario'"));
            update.addBindValue(changed);
            QVERIFY(update.exec());
            other.close();
        }
        QSqlDatabase::removeDatabase("other_writer");
        makeCurrent(d, 0);
        makeCurrent(d, 1);
        QCOMPARE(d.photoPath, changed);
        peopleDb.close();
        QVERIFY(QFile::remove(f.dbs.peoplePath()));
        QVERIFY(QFile::copy(backup, f.dbs.peoplePath()));
        makeCurrent(d, 0);
        makeCurrent(d, 1);
        QCOMPARE(d.photoPath, m.foto);
    }

    // The columns are as wide as the default delegate makes them, though
    // each distinct text is measured once (the date-time column measures
    // as the default delegate when it is not fitting).
    void columnsFitTheirTexts()
    {
        PassageFixture f;
        const QStringList names{"Li", "Wolfgang Amadeus", "Mario", "Iiiiiiiiiiii", "WWWWWW"};
        QVERIFY(eventsDb.open());
        eventsDb.transaction();
        for (int i = 0; i < 300; ++i) {
            Event e = makeEvent(QDateTime(QDate(2026, 2, 10), QTime(8, 0)).addSecs(i * 97).toString("yyyy-MM-dd HH:mm:ss"),
                                names.at(i % names.size()), names.at((i / 3) % names.size()),
                                i % 4 ? "INGRESSO" : "INGRESSO MANUALE");
            e.corso = names.at((i / 7) % names.size());
            QVERIFY(addEvent(e));
        }
        // a date that is none, and names that are NULL
        Event odd = makeEvent("ieri", QString(), QString(), "INGRESSO");
        QVERIFY(addEvent(odd));
        eventsDb.commit();
        eventsDb.close();
        QueryHistoryDialog d;
        shown(d);
        QList<int> fitted;
        for (int c = 0; c < d.model->columnCount(); ++c)
            fitted << d.ui->eventTable->columnWidth(c);
        d.ui->eventTable->setItemDelegate(new QStyledItemDelegate(d.ui->eventTable));
        d.ui->eventTable->resizeColumnsToContents();
        for (int c = 0; c < d.model->columnCount(); ++c)
            QCOMPARE(fitted.at(c), d.ui->eventTable->columnWidth(c));
    }

    void selectedMember()
    {
        PassageFixture f;
        Event a = makeEvent("2026-02-10 08:00:00", "Sean", "O'Brien");
        QVERIFY(addEvent(a));
        QVERIFY(addEvent(makeEvent("2026-02-10 09:00:00", "Mario", "Rossi")));
        a.dataOra = "2026-02-12 08:00:00";
        a.esito = "NEGATO";
        QVERIFY(addEvent(a));
        Event other = a;               // same names, another birth date: someone else
        other.nascita = "1970-01-01";
        QVERIFY(addEvent(other));
        QueryHistoryDialog d;
        shown(d);
        makeCurrent(d, 0);
        d.ui->querySelectedButton->click();
        shown(d);
        QCOMPARE(d.model->rowCount(), 2);
        QCOMPARE(column(d, 2), QStringList({"O'Brien", "O'Brien"}));
        QCOMPARE(d.queryLabel, QString("Utente: Sean O'Brien"));

        // the outcome of the current row (the last one)
        d.ui->querySelectedEventButton->click();
        shown(d);
        QCOMPARE(column(d, 3), QStringList({"NEGATO", "NEGATO"}));
        QCOMPARE(d.queryLabel, QString("Esito: NEGATO"));

        d.ui->allButton->click();
        shown(d);

        shown(d);
        QCOMPARE(d.model->rowCount(), 4);
        QVERIFY(d.queryLabel.isEmpty());
    }

    void badgeSearch_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("label");
        QTest::newRow("42") << "42" << 2 << "Badge: 42";
        QTest::newRow("blanks around") << " 42 " << 2 << "Badge: 42";
        QTest::newRow("beyond 32 bits") << "3000000001" << 1 << "Badge: 3000000001";
        QTest::newRow("empty: nothing") << "" << 5 << "previous";
    }

    void badgeSearch()
    {
        QFETCH(QString, typed);
        QFETCH(int, rows);
        QFETCH(QString, label);
        PassageFixture f;
        for (qint64 code : {42LL, 7LL, 42LL, 3000000001LL, 0LL}) {
            Event e = makeEvent("2026-02-10 08:00:00", "Mario", "Rossi");
            e.rfid = code;
            QVERIFY(addEvent(e));
        }
        QueryHistoryDialog d;
        shown(d);
        d.queryLabel = "previous";
        answerBadge(typed);
        d.ui->searchkeyButton->click();
        shown(d);
        QCOMPARE(d.model->rowCount(), rows);
        QCOMPARE(d.queryLabel, label);
        if (label != "previous")
            for (const QString &code : column(d, 4))
                QCOMPARE(code, label.mid(7));
    }

    // Data_ora is local time: "today" and "this month" start at local
    // midnight, not at the UTC date.
    void dayAndMonth_data()
    {
        QTest::addColumn<bool>("month");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("label");
        QTest::newRow("day") << false << QStringList({"2026-03-01 00:05:00"}) << "Giorno: 01/03/2026";
        QTest::newRow("month") << true << QStringList({"2026-03-01 00:05:00"})
                               << "Mese: " + QDate(2026, 3, 1).toString("MMMM yyyy");
    }

    void dayAndMonth()
    {
        QFETCH(bool, month);
        QFETCH(QStringList, expected);
        QFETCH(QString, label);
        PassageFixture f;
        QVERIFY(qgetenv("TZ") == "Europe/Rome");
        QVERIFY(JustAfterMidnight.toUTC().date() == QDate(2026, 2, 28));
        QVERIFY(addEvent(makeEvent("2026-02-27 12:00:00", "A", "Uno")));
        QVERIFY(addEvent(makeEvent("2026-02-28 23:55:00", "B", "Due")));   // UTC day of "now"
        QVERIFY(addEvent(makeEvent("2026-03-01 00:05:00", "C", "Tre")));
        QueryHistoryDialog d;
        shown(d);
        (month ? d.ui->monthButton : d.ui->todayButton)->click();
        shown(d);
        QCOMPARE(column(d, 0), expected);
        QCOMPARE(d.queryLabel, label);
    }

    void advancedSearch_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("course");
        QTest::addColumn<QStringList>("expected");   // Cognome of the rows

        const QDate first(2026, 2, 10), last(2026, 2, 12);
        QTest::newRow("whole period, first and last minute included")
            << first << last << "" << "" << QStringList({"Alba", "Nullo", "Bruni", "Conti", "Notte", "Pct"});
        QTest::newRow("first after last") << last << first << "" << "" << QStringList();
        QTest::newRow("surname part") << first << last << "run" << "" << QStringList({"Bruni"});
        QTest::newRow("apostrophe") << first << last << "'" << "" << QStringList({"Conti"});
        QTest::newRow("course part") << first << last << "" << "og" << QStringList({"Alba", "Bruni"});
        QTest::newRow("%4 typed stays literal") << first << last << "%4" << "" << QStringList({"Pct"});
        QTest::newRow("% is no wildcard") << first << last << "" << "%" << QStringList({"Pct"});
        QTest::newRow("_ is no wildcard") << first << last << "_" << "" << QStringList();
        QTest::newRow("\\ is literal") << first << last << "" << "a\\S" << QStringList({"Notte"});
    }

    void advancedSearch()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, surname);
        QFETCH(QString, course);
        QFETCH(QStringList, expected);
        PassageFixture f;
        Event e = makeEvent("2026-02-09 23:59:59", "x", "Prima");
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-10 00:00:00", "x", "Alba");
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-10 00:00:30", "x", "Nullo");
        e.corso = QVariant(QVariant::String);     // stored before courses existed
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-11 10:00:00", "x", "Bruni");
        e.corso = "Yoga dolce";
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-11 11:00:00", "x", "Conti");
        e.cognome = "D'Conti";
        e.corso = "Sala";
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-12 23:59:30", "x", "Notte");
        e.corso = "Sala\\Sera";
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-12 23:59:59", "x", "Pct%4");
        e.corso = "100%";
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-13 00:00:00", "x", "Dopo");
        QVERIFY(addEvent(e));

        QueryHistoryDialog d;

        shown(d);
        d.ui->dateEditFrom->setDate(from);
        d.ui->dateEditTo->setDate(to);
        d.ui->surnameEdit->setText(surname);
        d.ui->corsoEdit->setText(course);
        d.ui->queryAdvanced->click();
        shown(d);
        QStringList got = column(d, 2);
        got.replaceInStrings("D'Conti", "Conti");
        got.replaceInStrings("Pct%4", "Pct");
        QCOMPARE(got, expected);
        QCOMPARE(d.queryLabel, "Eventi da " + from.toString("dd/MM/yyyy") + " a " + to.toString("dd/MM/yyyy")
                                   + ", Cognome: " + surname + ", Corso: " + course);
    }

    void courseOfSelected()
    {
        PassageFixture f;
        Event e = makeEvent("2026-02-10 08:00:00", "x", "Uno");
        e.corso = "Pilates";
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-10 09:00:00", "x", "Due");
        e.corso = QVariant(QVariant::String);
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-10 10:00:00", "x", "Tre");
        e.corso = "";
        QVERIFY(addEvent(e));
        e = makeEvent("2026-02-10 11:00:00", "x", "Quattro");
        e.corso = "Pilates";
        QVERIFY(addEvent(e));
        QueryHistoryDialog d;
        shown(d);
        d.ui->corsoButton->click();
        shown(d);
        QCOMPARE(column(d, 2), QStringList({"Uno", "Quattro"}));
        QCOMPARE(d.queryLabel, QString("Corso: Pilates"));
        d.ui->allButton->click();
        shown(d);
        makeCurrent(d, 1);
        d.ui->corsoButton->click();
        shown(d);
        QCOMPARE(column(d, 2), QStringList({"Due", "Tre"}));
        QCOMPARE(d.queryLabel, QString("Corso: "));
    }

    // A header click orders the current search, always ascending, and
    // keeps its values and label.
    void sortByColumn()
    {
        PassageFixture f;
        QVERIFY(addEvent(makeEvent("2026-02-10 08:00:00", "Zoe", "Bianchi")));
        QVERIFY(addEvent(makeEvent("2026-02-10 09:00:00", "Anna", "Rossi")));
        QVERIFY(addEvent(makeEvent("2026-02-10 10:00:00", "Marco", "Rossi")));
        QueryHistoryDialog d;
        shown(d);
        d.ui->surnameEdit->setText("Rossi");
        d.ui->dateEditFrom->setDate(QDate(2026, 2, 1));
        d.ui->queryAdvanced->click();
        shown(d);
        const QString label = d.queryLabel;
        QCOMPARE(column(d, 1), QStringList({"Anna", "Marco"}));
        d.ui->eventTable->horizontalHeader()->sectionClicked(1);
        shown(d);
        d.ui->eventTable->horizontalHeader()->sectionClicked(1);
        shown(d);
        QCOMPARE(column(d, 1), QStringList({"Anna", "Marco"}));
        d.ui->eventTable->horizontalHeader()->sectionClicked(0);
        shown(d);
        QCOMPARE(d.model->rowCount(), 2);
        QCOMPARE(d.queryLabel, label);
        d.ui->allButton->click();
        shown(d);
        d.ui->eventTable->horizontalHeader()->sectionClicked(1);
        shown(d);
        QCOMPARE(column(d, 1), QStringList({"Anna", "Marco", "Zoe"}));
    }

    // The header's arrow says the order the rows are in, and a print lists
    // them in that order: "Tutti" and the searches give the stored order
    // (a manual entry stored after a later passage comes after it) and show
    // no arrow; a click on "Data e ora" orders them ascending and shows it,
    // a second click too.
    void headerSaysTheOrder()
    {
        PassageFixture f;
        QVERIFY(addEvent(makeEvent("2026-02-10 11:14:28", "Mario", "Rossi")));
        QVERIFY(addEvent(makeEvent("2026-02-10 11:13:54", "Anna", "Verdi", "INGRESSO MANUALE")));
        QueryHistoryDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        shown(d);
        QHeaderView *header = d.ui->eventTable->horizontalHeader();
        // the section that shows an arrow (-1: none) and its direction
        const auto arrow = [header] {
            return header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
        };
        // the order a print lists the rows in
        const auto printed = [&d] {
            QStringList surnames;
            ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *) {
                for (int row = 0; row < d.model->rowCount(); ++row) {
                    QVariant value;
                    d.setValue(row, "Cognome", value, 0);
                    surnames << value.toString();
                }
            });
            d.ui->printButton->click();
            ReportEngine::setPreviewRunner({});
            return surnames;
        };
        const auto clickHeader = [&d, header](int section) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
            shown(d);
        };
        QCOMPARE(column(d, 2), QStringList({"Rossi", "Verdi"}));
        QCOMPARE(arrow(), -1);
        QCOMPARE(printed(), QStringList({"Rossi", "Verdi"}));

        for (int click = 1; click <= 2; ++click) {
            clickHeader(0);
            QCOMPARE(column(d, 2), QStringList({"Verdi", "Rossi"}));
            QCOMPARE(arrow(), 0);
            QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
            QCOMPARE(printed(), QStringList({"Verdi", "Rossi"}));
        }

        d.ui->allButton->click();
        shown(d);
        QCOMPARE(column(d, 2), QStringList({"Rossi", "Verdi"}));
        QCOMPARE(arrow(), -1);

        clickHeader(0);
        d.ui->monthButton->click();
        shown(d);
        QCOMPARE(arrow(), -1);
    }

    void deleteSelection_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QList<int>>("pick");
        QTest::addColumn<QStringList>("left");
        const QStringList all{"e0", "e1", "e2", "e3", "e4", "e5"};
        QTest::newRow("three rows, Yes") << int(QMessageBox::Yes) << QList<int>{1, 3, 5}
                                         << QStringList({"e0", "e2", "e4"});
        QTest::newRow("three rows, No") << int(QMessageBox::No) << QList<int>{1, 3, 5} << all;
        QTest::newRow("nothing selected, Yes") << int(QMessageBox::Yes) << QList<int>() << all;
    }

    // Rows go by their identity: e2 shares e1's progressivo and stays.
    void deleteSelection()
    {
        QFETCH(int, answer);
        QFETCH(QList<int>, pick);
        QFETCH(QStringList, left);
        PassageFixture f;
        const int progressivi[] = {0, 1, 1, 3, 4, 4};
        for (int i = 0; i < 6; ++i) {
            Event e = makeEvent(QString("2026-02-10 08:00:0%1").arg(i), "x", QString("e%1").arg(i));
            e.progressivo = progressivi[i];
            QVERIFY(addEvent(e));
        }
        QueryHistoryDialog d;
        shown(d);
        for (int row : pick)
            d.ui->eventTable->selectRow(row);
        QCOMPARE(d.ui->eventTable->selectionModel()->selectedRows().size(), pick.size());
        f.boxes.answer(QMessageBox::StandardButton(answer));
        d.ui->deleteButton->click();
        shown(d);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes.first().title, QString("Attenzione"));
        QCOMPARE(f.boxes.boxes.first().defaultButton, QMessageBox::No);
        QStringList stored;
        for (const QVariantMap &r : rows(eventsDb, "SELECT Cognome FROM Eventi ORDER BY rowid"))
            stored << r.value("Cognome").toString();
        QCOMPARE(stored, left);
        QCOMPARE(column(d, 2), left);
    }

    // Only the same passage recorded twice goes: same moment, same member,
    // same outcome. Two members in the same second both stay.
    void deleteDuplicates()
    {
        PassageFixture f;
        const QString second = "2026-02-10 08:00:00";
        Event rossi = makeEvent(second, "Mario", "Rossi");
        QVERIFY(addEvent(rossi));
        Event verdi = makeEvent(second, "Anna", "Verdi");
        verdi.id = 6;
        verdi.rfid = 654321;
        QVERIFY(addEvent(verdi));
        QVERIFY(addEvent(rossi));                       // true duplicate
        Event refused = rossi;
        refused.esito = "NEGATO";                       // another outcome: kept
        QVERIFY(addEvent(refused));
        rossi.progressivo = 0;                          // duplicate sharing progressivo 0
        QVERIFY(addEvent(rossi));
        QVERIFY(addEvent(makeEvent("2026-02-10 08:00:01", "Mario", "Rossi")));
        QueryHistoryDialog d;
        shown(d);
        d.ui->deleteDuplicatesButton->click();
        shown(d);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QVERIFY(f.boxes.texts().first().startsWith("Questa azione rimuoverà gli eventi duplicati"));
        const auto left = rows(eventsDb, "SELECT Cognome, esito, Data_ora, rowid FROM Eventi ORDER BY rowid");
        QStringList got;
        for (const QVariantMap &r : left)
            got << r.value("rowid").toString() + ":" + r.value("Cognome").toString() + "/" + r.value("esito").toString();
        QCOMPARE(got, QStringList({"1:Rossi/INGRESSO", "2:Verdi/INGRESSO", "4:Rossi/NEGATO", "6:Rossi/INGRESSO"}));
        QCOMPARE(d.model->rowCount(), 4);
    }

    void deleteDuplicatesDeclined()
    {
        PassageFixture f;
        QVERIFY(addEvent(makeEvent("2026-02-10 08:00:00", "Mario", "Rossi")));
        QVERIFY(addEvent(makeEvent("2026-02-10 08:00:00", "Mario", "Rossi")));
        f.boxes.answer(QMessageBox::No);
        QueryHistoryDialog d;
        shown(d);
        d.ui->deleteDuplicatesButton->click();
        shown(d);
        QCOMPARE(eventCount(), 2);
    }

    // A store that fails half-way through the selection (lock, full disk,
    // read-only file; here a refusing trigger on the fourth row) deletes
    // nothing, and says so once with the driver's text.
    void deleteSelectionIsWholeOrNothing_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("refused half-way") << false;
        QTest::newRow("file held by another program") << true;
    }
    void deleteSelectionIsWholeOrNothing()
    {
        QFETCH(bool, locked);
        PassageFixture f;
        for (int i = 0; i < 6; ++i)
            QVERIFY(addEvent(makeEvent(QString("2026-02-10 08:00:0%1").arg(i), "x", QString("e%1").arg(i))));
        QVERIFY(exec(eventsDb, "CREATE TRIGGER refuse BEFORE DELETE ON Eventi WHEN OLD.Cognome = 'e3'"
                               " BEGIN SELECT RAISE(ABORT, 'no room left'); END"));
        QueryHistoryDialog d;
        shown(d);
        for (int row : {1, 3, 5})
            d.ui->eventTable->selectRow(row);
        std::unique_ptr<HeldLock> lock;
        if (locked) {
            lock.reset(new HeldLock(eventsDb, f.dbs.eventsPath()));
            QVERIFY(lock->isHeld());
        }
        d.ui->deleteButton->click();
        shown(d);
        lock.reset();
        QVERIFY2(f.boxes.boxes.size() >= 2, qPrintable(f.boxes.texts().join('|')));
        QVERIFY(f.boxes.texts().at(1).contains(locked ? "locked" : "no room left"));
        // one failure, one box (and, held, the reload that cannot read)
        QCOMPARE(f.boxes.boxes.size(), locked ? 3 : 2);
        QCOMPARE(eventCount(), 6);
    }

    // A history that cannot be read is no empty history: the operator sees
    // the driver's text, and the next search after the lock shows the rows.
    void unreadableHistoryIsSaid()
    {
        PassageFixture f;
        QVERIFY(addEvent(makeEvent("2026-02-10 08:00:00", "Mario", "Rossi")));
        HeldLock lock(eventsDb, f.dbs.eventsPath());
        QVERIFY(lock.isHeld());
        QueryHistoryDialog d;
        shown(d);
        QCOMPARE(d.model->rowCount(), 0);
        QCOMPARE(f.boxes.boxes.size(), 1);
        QVERIFY2(f.boxes.texts().first().contains("locked"), qPrintable(f.boxes.texts().first()));
        lock.release();
        d.ui->allButton->click();
        shown(d);
        QCOMPARE(d.model->rowCount(), 1);
        QCOMPARE(f.boxes.boxes.size(), 1);
    }

    void printAnswers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<QVariant>("answer");
        QTest::newRow("NN") << "NN" << 2 << QVariant(3);
        QTest::newRow("QueryType") << "QueryType" << 0 << QVariant("Giorno: 01/03/2026");
        QTest::newRow("Company") << "Company" << 0 << QVariant("Palestra Kelo");
        QTest::newRow("date") << "date" << 1 << QVariant("01/03/2026");
        QTest::newRow("Data_ora") << "Data_ora" << 1 << QVariant("00:02:03 01/03/2026");
        QTest::newRow("Nome") << "Nome" << 2 << QVariant("Carla");
        QTest::newRow("Cognome") << "Cognome" << 0 << QVariant("Uno");
        QTest::newRow("esito") << "esito" << 2 << QVariant("NEGATO");
        QTest::newRow("Corso") << "Corso" << 0 << QVariant("Yoga");
        QTest::newRow("other name untouched") << "rfid" << 0 << QVariant("as passed");
        QTest::newRow("case matters") << "nn" << 0 << QVariant("as passed");
    }

    void printAnswers()
    {
        QFETCH(QString, name);
        QFETCH(int, recNo);
        QFETCH(QVariant, answer);
        PassageFixture f;
        dbUpdate.company = "Palestra Kelo";
        QVERIFY(addEvent(makeEvent("2026-02-28 23:00:00", "Old", "Vecchio")));
        QVERIFY(addEvent(makeEvent("2026-03-01 00:01:00", "Anna", "Uno")));
        QVERIFY(addEvent(makeEvent("2026-03-01 00:02:03", "Bice", "Due")));
        QVERIFY(addEvent(makeEvent("2026-03-01 00:03:00", "Carla", "Tre", "NEGATO")));
        QueryHistoryDialog d;
        shown(d);
        d.ui->todayButton->click();
        shown(d);
        QCOMPARE(d.model->rowCount(), 3);
        QVariant value("as passed");
        d.setValue(recNo, name, value, 0);
        QCOMPARE(value.toString(), answer.toString());
        // the same answer from the values made ready for a print
        bool previewed = false;
        ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *) {
            previewed = true;
            QVariant printed("as passed");
            d.setValue(recNo, name, printed, 0);
            QCOMPARE(printed.toString(), answer.toString());
        });
        d.ui->printButton->click();
        ReportEngine::setPreviewRunner({});
        QVERIFY(previewed);
        dbUpdate.company.clear();
    }

    // A print's date and time is the stored text read as a date-time and
    // written "hh:mm:ss dd/MM/yyyy", whatever the text: random ones, valid
    // or not, answer as that conversion does.
    void printedDateTimes()
    {
        PassageFixture f;
        QRandomGenerator random(33);
        QStringList stored;
        const QStringList odd{"", "ieri", "2026-02-30 10:00:00", "2026-03-01 24:00:00", "2026-03-01T07:08:09",
                              "2026-03-01 07:08", "2026-3-1 07:08:09", "2026-03-01 07:08:09.500", "0000-01-01 00:00:00",
                              "2026-03-01 07:60:00", "2024-02-29 23:59:59", "2026-03-01 07:08:09Z"};
        for (int i = 0; i < 200; ++i) {
            if (random.bounded(4) == 0) {
                stored << odd.at(int(random.bounded(odd.size())));
            } else {
                QString text = QDateTime(QDate(int(random.bounded(1990, 2040)), 1, 1), QTime(0, 0))
                                   .addSecs(qint64(random.bounded(400 * 86400)))
                                   .toString("yyyy-MM-dd HH:mm:ss");
                // a digit changed anywhere: a date that may not exist
                if (random.bounded(3) == 0) {
                    const int at = int(random.bounded(text.size()));
                    if (text.at(at).isDigit())
                        text[at] = QChar('0' + int(random.bounded(10)));
                }
                stored << text;
            }
        }
        QVERIFY(eventsDb.open());
        eventsDb.transaction();
        for (const QString &text : stored)
            QVERIFY(addEvent(makeEvent(text, "Anna", "Uno")));
        eventsDb.commit();
        eventsDb.close();
        QueryHistoryDialog d;
        shown(d);
        QCOMPARE(d.model->rowCount(), stored.size());
        int checked = 0;
        ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *) {
            for (int row = 0; row < stored.size(); ++row) {
                QVariant printed;
                d.setValue(row, "Data_ora", printed, 0);
                // read as a date-time and written again, the stored form
                // as the device's wall clock (an hour the local time skips
                // prints as it stands)
                const QString text = stored.at(row);
                const QDate date = QDate::fromString(text.left(10), "yyyy-MM-dd");
                const QTime time = QTime::fromString(text.mid(11), "HH:mm:ss");
                const QString wall = text.size() == 19 && (text.at(10) == ' ' || text.at(10) == 'T')
                                             && date.isValid() && time.isValid()
                                         ? time.toString("hh:mm:ss") + date.toString(" dd/MM/yyyy")
                                         : QVariant(text).toDateTime().toString("hh:mm:ss dd/MM/yyyy");
                QCOMPARE(printed.toString(), wall);
                ++checked;
            }
        });
        d.ui->printButton->click();
        ReportEngine::setPreviewRunner({});
        QCOMPARE(checked, stored.size());
    }

    // Every event is read on a thread of its own while a timer on the
    // window's thread (the device poll) keeps running; a passage stored
    // meanwhile is listed. Each page of the read waits for a tick of the
    // poll, so the poll provably runs between the pages. Random tables of
    // values of every storage class, read in random page sizes, come out
    // as SQLite itself orders them (ties in stored order).
    void backgroundRead_data()
    {
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<uint>("seed");
        const struct
        {
            const char *name;
            int column;
        } orders[] = {{"stored order", -1}, {"Data e ora", 0}, {"Nome", 1}, {"Cognome", 2}, {"Esito", 3},
                      {"rfid", 4}, {"Corso", 7}, {"id, not ordered", 5}};
        for (const auto &order : orders) {
            for (uint seed : {1u, 2u, 3u})
                QTest::newRow(qPrintable(QString("%1, seed %2").arg(order.name).arg(seed))) << order.column << seed;
        }
    }

    void backgroundRead()
    {
        QFETCH(int, sortColumn);
        QFETCH(uint, seed);
        QRandomGenerator random(seed);
        PassageFixture f;
        // texts that order differently as UTF-16 and as code points, NULL,
        // numbers to the ends of 64 bits, reals, blanks and a text too long
        // for a cell
        const QVariantList values{QVariant(QVariant::String), QVariant(qlonglong(7)), QVariant(qlonglong(-3)),
                                  QVariant(2.5), "Anna", "anna", "Anna ", QString::fromUtf8("\xc3\x89lodie"),
                                  QString::fromUtf8("Zo\xc3\xab"), QString::fromUtf8("\xf0\x9f\x98\x80"),
                                  QString(QChar(0xFFFD)), "", "INGRESSO", "NEGATO", "2026-03-01 08:00:00",
                                  "2026-02-28 23:59:59", QVariant(std::numeric_limits<qlonglong>::max()),
                                  QVariant(std::numeric_limits<qlonglong>::min()), QVariant(qlonglong(1) << 60),
                                  QVariant(-(qlonglong(1) << 60) - 1), QVariant((qlonglong(1) << 60) - 1),
                                  QVariant(-2.5e300), QString(70000, QChar('z'))};
        const auto any = [&] { return values.at(int(random.bounded(values.size()))); };
        const int events = int(random.bounded(0, 300));
        QVERIFY(eventsDb.open());
        eventsDb.transaction();
        {
            QSqlQuery insert(eventsDb);
            QVERIFY(insert.prepare("INSERT INTO Eventi (Data_ora, Nome, Cognome, esito, rfid, id, Data_nascita, Corso,"
                                   " progressivo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (int i = 0; i < events; ++i) {
                for (int c = 0; c < 9; ++c)
                    insert.addBindValue(c == 8 ? QVariant(i) : any());
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
        }
        eventsDb.commit();
        eventsDb.close();

        QueryHistoryDialog d;
        shown(d);
        bool stored = false;
        PollBetweenPages poll(d, 1 + int(random.bounded(40)), [&stored] {
            if (!stored) {
                // before the first page is read: it is listed
                stored = true;
                QVERIFY(addEvent(makeEvent("2026-03-01 00:09:00", "Nuovo", "Passaggio")));
            }
        });
        if (sortColumn < 0)
            d.ui->allButton->click();
        else
            d.slot_sortByColumn(sortColumn);
        QVERIFY(d.isLoading());
        QVERIFY(!d.ui->printButton->isEnabled());
        shown(d);
        poll.stop();
        QVERIFY(stored);
        QVERIFY(poll.ticksWhileLoading > 0);
        QVERIFY(d.ui->printButton->isEnabled());

        const QString order = HistoryQueries::orderBy(sortColumn).isEmpty()
                                  ? QString(" ORDER BY rowid")
                                  : HistoryQueries::orderBy(sortColumn) + ", rowid";
        const QList<QVariantMap> expected = rows(eventsDb, QString(HistoryQueries::BaseQuery) + order);
        QCOMPARE(d.model->rowCount(), expected.size());
        const auto describe = [](const QVariant &v) {
            return QString("%1:%2").arg(v.typeName(), v.isNull() ? QString("NULL") : v.toString());
        };
        for (int r = 0; r < expected.size(); ++r) {
            const QSqlRecord shown = d.model->record(r);
            for (int c = 0; c < shown.count(); ++c)
                QCOMPARE(describe(shown.value(c)), describe(expected.at(r).value(shown.fieldName(c))));
        }
        // the newest row current once the read has ended
        QCOMPARE(d.ui->eventTable->selectionModel()->currentIndex().row(), expected.size() - 1);
    }

    // Every search is read on a thread of its own, a page at a time, while
    // a timer on the window's thread (the device poll) keeps running: each
    // page waits for a tick. The rows come as the search's own SELECT gives
    // them, in the same order: the stored order for a member, an outcome, a
    // course and a badge (those of a member or a badge found through an
    // index), the time index's for the day, the month and the advanced
    // search. Random histories of a few members, outcomes, courses, badges
    // and days, read in random page sizes.
    void everySearchReadsInTheBackground_data()
    {
        QTest::addColumn<QString>("search");
        for (const char *search : {"Utente selezionato", "Evento selezionato", "Corso/Attività", "Badge",
                                   "Ultimo giorno", "Ultimo mese", "Ricerca avanzata"})
            QTest::newRow(search) << QString(search);
    }
    void everySearchReadsInTheBackground()
    {
        QFETCH(QString, search);
        const quint32 seed = testSeed();
        QRandomGenerator random(seed);
        PassageFixture f;
        const QStringList names{"Anna", "Bice", "Carlo"};
        const QVariantList births{QVariant(QVariant::String), "1990-05-17", "1971-01-02"};
        const QVariantList courses{QVariant(QVariant::String), "", "Yoga", "Pilates"};
        const int events = int(random.bounded(1, 80));
        for (int i = 0; i < events; ++i) {
            Event e = makeEvent(QDateTime(QDate(2026, 2, 26), QTime(0, 0))
                                    .addSecs(qint64(random.bounded(4 * 86400 + 600)))
                                    .toString("yyyy-MM-dd HH:mm:ss"),
                                names.at(int(random.bounded(names.size()))),
                                names.at(int(random.bounded(names.size()))) + "i",
                                random.bounded(3) == 0 ? "NEGATO" : "INGRESSO");
            e.nascita = births.at(int(random.bounded(births.size())));
            e.corso = courses.at(int(random.bounded(courses.size())));
            e.rfid = 40 + random.bounded(3);
            QVERIFY(addEvent(e));
        }
        QueryHistoryDialog d;
        shown(d);
        makeCurrent(d, int(random.bounded(events)));
        const QString badge = d.model->value(int(random.bounded(events)), 4).toString();
        d.ui->dateEditFrom->setDate(QDate(2026, 2, 27));
        d.ui->surnameEdit->setText("i");
        PollBetweenPages poll(d, 1 + int(random.bounded(6)));
        if (search == "Utente selezionato")
            d.ui->querySelectedButton->click();
        else if (search == "Evento selezionato")
            d.ui->querySelectedEventButton->click();
        else if (search == "Corso/Attività")
            d.ui->corsoButton->click();
        else if (search == "Ultimo giorno")
            d.ui->todayButton->click();
        else if (search == "Ultimo mese")
            d.ui->monthButton->click();
        else if (search == "Ricerca avanzata")
            d.ui->queryAdvanced->click();
        else {
            answerBadge(badge);
            d.ui->searchkeyButton->click();
        }
        QVERIFY(d.isLoading());
        shown(d);
        poll.stop();
        QVERIFY(poll.ticksWhileLoading > 0);
        QVERIFY(d.ui->printButton->isEnabled());

        const QList<QVariantMap> expected = rows(eventsDb, d.currentQuery.sql, d.currentQuery.values);
        QVERIFY2(!expected.isEmpty() || search != "Utente selezionato", "the member has events");
        QCOMPARE(d.model->rowCount(), expected.size());
        for (int r = 0; r < expected.size(); ++r)
            QCOMPARE(d.model->record(r).value("rowid"), expected.at(r).value("rowid"));
        // the searches of a member and of a badge find their rows through an
        // index, page after page
        if (search == "Utente selezionato" || search == "Badge") {
            const NamedQuery page = HistoryQueries::pageAfter(d.currentQuery, 0, 1000, 10);
            const QList<QVariantMap> plan = rows(eventsDb, "EXPLAIN QUERY PLAN " + page.sql, page.values);
            QVERIFY(!plan.isEmpty());
            QVERIFY2(plan.first().value("detail").toString().contains("USING INDEX"),
                     qPrintable(plan.first().value("detail").toString()));
        }
    }

    // The searches of a member and of a badge, which find their rows
    // through an index, list each passage once on a history whose row
    // identities reach beyond the window a scan of the table looks through
    // at a time (262,144): passages on either side of the window's end and
    // past the next window.
    void indexedSearchesListEachPassageOnce_data()
    {
        QTest::addColumn<QString>("search");
        QTest::newRow("Utente selezionato") << QString("Utente selezionato");
        QTest::newRow("Badge") << QString("Badge");
    }
    void indexedSearchesListEachPassageOnce()
    {
        QFETCH(QString, search);
        PassageFixture f;
        const QList<qlonglong> rowIds{1, 2, 262144, 262145, 300000, 600000};
        for (int i = 0; i < rowIds.size(); ++i) {
            Event e = makeEvent("2026-02-10 08:00:00", "Sean", "O'Brien");
            if (rowIds.at(i) == 2 || rowIds.at(i) == 300000) {
                e = makeEvent("2026-02-10 09:00:00", "Mario", "Rossi");
                e.rfid = 7;
            } else {
                e.rfid = 42;
            }
            QVERIFY(addEvent(e));
            QVERIFY(exec(eventsDb, "UPDATE Eventi SET rowid = ? WHERE rowid = (SELECT max(rowid) FROM Eventi)",
                         {rowIds.at(i)}));
        }
        QueryHistoryDialog d;
        shown(d);
        QCOMPARE(d.model->rowCount(), rowIds.size());
        if (search == "Badge") {
            answerBadge("42");
            d.ui->searchkeyButton->click();
        } else {
            makeCurrent(d, 0);
            d.ui->querySelectedButton->click();
        }
        shown(d);
        QStringList listed;
        for (int r = 0; r < d.model->rowCount(); ++r)
            listed << d.model->record(r).value("rowid").toString();
        QCOMPARE(listed, QStringList({"1", "262144", "262145", "600000"}));
    }

    // A search that scans the table for a few rows of many holds it no
    // longer than one that selects them all: its read goes through the
    // table in short statements, the poll running between them.
    void fewRowsOfManyReadInShortStatements()
    {
        PassageFixture f;
        for (int i = 0; i < 120; ++i) {
            Event e = makeEvent(QString("2026-02-10 %1:%2:00").arg(8 + i / 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0')),
                                "x", QString("Socio%1").arg(i));
            e.corso = i == 119 ? "Pilates" : "Yoga";
            QVERIFY(addEvent(e));
        }
        QueryHistoryDialog d;
        shown(d);
        makeCurrent(d, 119);
        PollBetweenPages poll(d, 5);
        d.ui->corsoButton->click();
        shown(d);
        poll.stop();
        QCOMPARE(column(d, 2), QStringList({"Socio119"}));
        // 120 rows looked through 5 rows at a time give 24 pages' worth:
        // several statements, never one alone
        QVERIFY2(poll.statements >= 3, qPrintable(QString::number(poll.statements)));
    }

    // The print command hands the report the row count, the template of
    // the working directory and its answers, and goes through the preview.
    void printCommand()
    {
        PassageFixture f;
        QVERIFY(QFile::exists("report.xml"));
        QVERIFY(addEvent(makeEvent("2026-03-01 00:01:00", "Anna", "Uno")));
        QVERIFY(addEvent(makeEvent("2026-03-01 00:02:00", "Bice", "Due")));
        QStringList asked;
        int previews = 0;
        ReportEngine::setPreviewRunner([&](QPrintPreviewDialog *) { ++previews; });
        QueryHistoryDialog d;
        shown(d);
        d.ui->printButton->click();
        ReportEngine::setPreviewRunner({});
        QVERIFY(d.report);
        QCOMPARE(d.report->parent(), &d);
        QCOMPARE(d.report->recordCount, QList<int>({2}));
        QVERIFY(!d.report->pageList.isEmpty());
        QCOMPARE(previews, 1);

        // the shipped template asks for every answer and shows them
        QSet<QString> names;
        connect(d.report, &ReportEngine::setValue, this,
                [&names](const int, const QString name, QVariant &, const int) { names.insert(name); });
        d.ui->todayButton->click();
        shown(d);
        dbUpdate.company = "Palestra Kelo";
        d.report->exportToHtml(QDir::current().filePath("history.html"), false);
        dbUpdate.company.clear();
        QCOMPARE(names, QSet<QString>({"Company", "date", "NN", "Data_ora", "Nome", "Cognome", "esito", "Corso",
                                       "QueryType"}));
        QFile html("history.html");
        QVERIFY(html.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(html.readAll());
        for (const char *shown : {"Palestra Kelo", "Giorno: 01/03/2026", "00:02:00 01/03/2026", "Bice", "Due", "Uno"})
            QVERIFY2(text.contains(QLatin1String(shown)), shown);
    }
    // Stored times are shown to the second, day first, in any locale; a
    // stored text that is no date-time leaves the cell empty.
    void timeShownToTheSecond_data() { addLocaleRows(); }

    void timeShownToTheSecond()
    {
        QFETCH(QString, localeName);
        DefaultLocale locale(localeName);
        PassageFixture f;
        QVERIFY(addEvent(makeEvent("2026-03-04 09:05:07", "Mario", "Rossi")));
        QVERIFY(addEvent(makeEvent("non una data", "Mario", "Rossi")));
        QueryHistoryDialog d;
        shown(d);
        QCOMPARE(d.model->rowCount(), 2);
        QCOMPARE(shownText(d.ui->eventTable, 0, 0), QString("04/03/2026 09:05:07"));
        QCOMPARE(shownText(d.ui->eventTable, 1, 0), QString());
    }
};

int runHistoryTests(int argc, char **argv)
{
    TestHistory t;
    return qExecSelected(&t, argc, argv);
}

#include "tst_history.moc"
