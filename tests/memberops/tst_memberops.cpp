// Member operations against the device simulator: search and recycle bin,
// save and validation, badge change, the full send and e-mail drafts. Frames
// are checked on the simulator's side of the line, rows in the database.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QScrollBar>
#include <QHeaderView>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>
#include <QRandomGenerator>

#include "../peopledlg/memberfixture.h"
#include "../peopledlg/peopledlgdriver.h"
#include "device/globaldeviceprotocol.h"
#include "shell/mainwindow.h"
#include "members/peopledlg.h"
#include "store/membertablemodel.h"
#include "sync/membersender.h"
#include "ui/globallinklost.h"
#include "ui/globalpollingsuspended.h"
#include "store/globaldbupdate.h"
#include "base/appclock.h"
#include "ui/globalpasswordgiven.h"
#include "store/globalpeopledb.h"
#include "store/globaleventsdb.h"

using namespace memberfixture;

class TestMemberOps : public QObject
{
    Q_OBJECT

private:
    static QStringList surnames(PeopleDlg &d)
    {
        // The helper reads the Cognome value of every row the table model holds, including a blank
        // row left by "new".
        QStringList list;
        for (int r = 0; r < d.tableModel()->rowCount(); ++r)
            list << d.tableModel()->record(r).value("Cognome").toString();
        // Sorting makes the result independent of the table's sort, so tests can compare against
        // an alphabetical list. For example, rows shown as Rossini, Rossi give {"Rossi",
        // "Rossini"} whichever way the list is sorted.
        list.sort();
        return list;
    }
    static void search(PeopleDlg &d, int criterion, const QString &text = QString())
    {
        // The order matters because the click runs the search with whatever the combo and the edit
        // hold at that moment. The empty default text serves the criteria from 3 upward in the
        // search data, which take no text.
        w<QComboBox>(d, "comboCriterio")->setCurrentIndex(criterion);
        w<QLineEdit>(d, "searchEdit")->setText(text);
        w<QPushButton>(d, "searchButton")->click();
    }
    // Rossi (0, badge 101) and Bianchi (1, badge 102), both on the device.
    static void addSynchronisedPair()
    {
        addMember(synchronised(member(0, "Rossi", 101)));
        addMember(synchronised(member(1, "Bianchi", 102)));
    }
    static void fillNewMember(PeopleDlg &d, const QString &name, const QString &surname, const QString &badge,
                              const QDate &expiry)
    {
        // "new" is clicked first so that the texts and date that follow go into a blank record
        // rather than over the member currently shown. The helper stops short of saving, so
        // callers click submitButton themselves, possibly after changing more fields.
        w<QPushButton>(d, "newButton")->click();
        w<QLineEdit>(d, "nameEdit")->setText(name);
        w<QLineEdit>(d, "surnameEdit")->setText(surname);
        w<QLineEdit>(d, "rfidEdit")->setText(badge);
        w<QDateEdit>(d, "outdateEdit")->setDate(expiry);
    }
    // Where the member list differs from the same list read anew (same
    // filter, same order); empty when they agree cell by cell. A new
    // record's blank row, not stored, is no part of the register.
    static QString listMismatch(PeopleDlg &d)
    {
        // A second model on the same peopleDb, given the shown model's bound filter, filter values
        // and sort, reads from the database the rows the shown list ought to hold, in the same
        // order. This is the "full reload" that the incremental updates are measured against.
        MemberTableModel *shown = d.tableModel();
        MemberTableModel fresh(nullptr, peopleDb);
        fresh.setTable("Persone");
        fresh.setBoundFilter(shown->filter(), shown->filterValues());
        fresh.setSort(shown->sortColumn(), shown->sortOrder());
        // A failed read becomes the mismatch text itself, so the caller's QVERIFY2 reports it
        // instead of comparing against an empty list.
        if (!fresh.select())
            return "reload failed: " + fresh.lastError().text();
        QList<QStringList> rowsShown;
        for (int r = 0; r < shown->rowCount(); ++r) {
            // The blank row of an unsaved new record exists only in the shown model; skipping it
            // keeps an open "new" form from counting as a difference.
            if (shown->isBlankRow(r))
                continue;
            QStringList cells;
            for (int c = 0; c < shown->columnCount(); ++c) {
                // EditRole reads the stored value rather than the formatted text. The type name is
                // prefixed because a value of the right text but the wrong type also counts as a
                // difference: "int:5" and "QString:5" are not equal.
                const QVariant v = shown->index(r, c).data(Qt::EditRole);
                cells << QStringLiteral("%1:%2").arg(v.typeName()).arg(v.toString());
            }
            rowsShown << cells;
        }
        QList<QStringList> rowsRead;
        for (int r = 0; r < fresh.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < fresh.columnCount(); ++c) {
                const QVariant v = fresh.index(r, c).data(Qt::EditRole);
                cells << QStringLiteral("%1:%2").arg(v.typeName()).arg(v.toString());
            }
            rowsRead << cells;
        }
        // Rows are compared up to the longer of the two lists, and the missing side reads
        // "(none)". For example, with 3 rows shown and 4 read, row 3 is reported as "(none)"
        // against the fourth row read. Only the first differing row is returned.
        for (int r = 0; r < qMax(rowsShown.size(), rowsRead.size()); ++r) {
            const QString a = r < rowsShown.size() ? rowsShown[r].join('|') : "(none)";
            const QString b = r < rowsRead.size() ? rowsRead[r].join('|') : "(none)";
            if (a != b)
                return QStringLiteral("list row %1 shows %2, a reload reads %3").arg(r).arg(a, b);
        }
        return QString();
    }
    // Where the device's member lists differ from the same lists read anew.
    static QString deviceListsMismatch()
    {
        // A fresh DbUpdate loads the register from peopleDb. Its lists are compared with the
        // global dbUpdate, whose lists the window keeps up to date one member at a time.
        DbUpdate fresh;
        if (!fresh.loadPeople(peopleDb))
            return "reload failed: " + fresh.loadError;
        // Dates are joined as ISO text so a failure message shows readable values. The byte lists
        // below go through toHex for the same reason.
        const auto dates = [](const QList<QDate> &list) {
            QStringList t;
            for (const QDate &d : list)
                t << d.toString(Qt::ISODate);
            return t.join(',');
        };
        // Each entry pairs a name with the value held and the value reloaded. The first entry that
        // differs is the one reported, so when several lists disagree, this order decides which
        // one the failure names.
        const QList<QPair<QString, QPair<QString, QString>>> lists = {
            {"ids", {dbUpdate.memberIds.join(','), fresh.memberIds.join(',')}},
            {"codes", {dbUpdate.memberCodes.join(','), fresh.memberCodes.join(',')}},
            {"names", {dbUpdate.memberNames.join(','), fresh.memberNames.join(',')}},
            {"surnames", {dbUpdate.memberSurnames.join(','), fresh.memberSurnames.join(',')}},
            {"activity", {dbUpdate.memberActivity.toHex(), fresh.memberActivity.toHex()}},
            {"messages", {dbUpdate.memberMessages.toHex(), fresh.memberMessages.toHex()}},
            {"types", {dbUpdate.memberTypes.toHex(), fresh.memberTypes.toHex()}},
            {"expiry", {dates(dbUpdate.memberExpiry), dates(fresh.memberExpiry)}},
            {"expiry dates", {dates(dbUpdate.expiryDates), dates(fresh.expiryDates)}},
            {"certificates", {dates(dbUpdate.certificateDates), dates(fresh.certificateDates)}},
            {"cards", {dates(dbUpdate.cardDates), dates(fresh.cardDates)}},
            {"count", {QString::number(dbUpdate.memberCount), QString::number(fresh.memberCount)}},
            {"bin", {QString::number(dbUpdate.binCount), QString::number(fresh.binCount)}},
            {"synchronised", {QString::number(dbUpdate.allSynchronised), QString::number(fresh.allSynchronised)}},
        };
        for (const auto &l : lists) {
            if (l.second.first != l.second.second)
                return QStringLiteral("device's %1: %2, a reload reads %3").arg(l.first, l.second.first, l.second.second);
        }
        return QString();
    }
    // What the member window shows: every cell, the current and selected
    // rows, the column widths, the scroll and the form.
    static QStringList windowState(PeopleDlg &dialog)
    {
        // Cells are read through the default display role, so this captures what the operator
        // sees; listMismatch instead compares stored values. Two equal results therefore mean the
        // window looks the same, not only that it holds the same data.
        QTableView *table = w<QTableView>(dialog, "peopleTable");
        QStringList state;
        for (int r = 0; r < dialog.tableModel()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < dialog.tableModel()->columnCount(); ++c)
                cells << dialog.tableModel()->index(r, c).data().toString();
            state << cells.join('|');
        }
        state << QStringLiteral("current %1").arg(table->currentIndex().row());
        // Selected rows are listed after the current row, so a selection that differs from the
        // current row also makes two states unequal.
        for (const QModelIndex &selected : table->selectionModel()->selectedRows())
            state << QStringLiteral("selected %1").arg(selected.row());
        for (int c = 0; c < dialog.tableModel()->columnCount(); ++c)
            state << QStringLiteral("width %1 %2").arg(c).arg(table->columnWidth(c));
        // The scroll position is part of the state so that a save which scrolls the list
        // differently from a reload is caught.
        state << QStringLiteral("scroll %1").arg(table->verticalScrollBar()->value());
        // Only these six line edits are recorded. Dates, combos, check boxes and the note take no
        // part in the comparison.
        for (const char *edit : {"nameEdit", "surnameEdit", "addressEdit", "telEdit", "idEdit", "rfidEdit"})
            state << w<QLineEdit>(dialog, edit)->text();
        return state;
    }
    // The cells in view that their column cuts short; empty when every
    // value the operator sees fits its column.
    static QString cutCellsInView(QTableView &table)
    {
        // rowAt gives the first row under the top pixel, and for the bottom pixel it gives -1 when
        // the viewport reaches past the last row; the last row is then used instead. With an empty
        // model both ends are -1, and the loop below runs no times.
        const int top = table.rowAt(0);
        int bottom = table.rowAt(table.viewport()->height() - 1);
        if (bottom < 0)
            bottom = table.model()->rowCount() - 1;
        QStringList cut;
        for (int r = qMax(0, top); r <= bottom; ++r) {
            for (int c = 0; c < table.model()->columnCount(); ++c) {
                const QModelIndex index = table.model()->index(r, c);
                // A cell counts as cut when its column is narrower than the size hint for that one
                // cell. Hidden columns are skipped, and only rows in view are measured, matching
                // the note in the save test that widths follow the rows around the member in view.
                if (!table.isColumnHidden(c) && table.columnWidth(c) < table.sizeHintForIndex(index).width())
                    cut << QStringLiteral("row %1 column %2 \"%3\"").arg(r).arg(c).arg(index.data().toString());
            }
        }
        return cut.join(", ");
    }
    // Members whose surnames run against their ids, seven names over and
    // over, one in three inactive; half of them synchronised when asked.
    static void addSixtyMembers(bool halfSynchronised, int members = 60)
    {
        // Surnames count down while ids count up: with 60 members, id 0 is Cognome59 and id 59 is
        // Cognome00. They are zero-padded to two digits, or three above 100 members, so text order
        // matches numeric order; with 300 members, id 0 is Cognome299. Badges are 5000 plus the
        // id.
        for (int i = 0; i < members; ++i) {
            MemberRow m = member(i, QStringLiteral("Cognome%1").arg(members - 1 - i, members > 100 ? 3 : 2, 10,
                                                                     QLatin1Char('0')),
                                 5000 + i);
            // Names repeat every seven members, Nome0 to Nome6, so sorting by name produces ties.
            // Ids divisible by three (0, 3, 6 and so on) are stored inactive.
            m.nome = QStringLiteral("Nome%1").arg(i % 7);
            m.attivo = i % 3 == 0 ? 0 : 1;
            // When asked, odd ids are stored synchronised and even ids are not. Otherwise the
            // value from member() is kept as it is.
            if (halfSynchronised)
                m.sincronizzato = i % 2;
            addMember(m);
        }
    }
    static int count(const QString &table)
    {
        // The table name is pasted into the SQL text; the callers here pass only the fixed names
        // Persone and Abbonamenti.
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(table))[0]["n"].toInt();
    }

private slots:
    // This runs once before the first test, while every test builds its own Rig.
    void initTestCase() { initMemberTests(); }

    // ---------------------------------------------------------------- search

    void searchBindsTheOperatorsText_data()
    {
        // Six members are stored, but only four are ever expected. Rossetti (an administrator) and
        // Rossello (in the bin) match "ross" yet appear in no row, so searches keep both groups
        // out.
        QTest::addColumn<int>("criterion");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // A lowercase "ross" finds Rossi and Rossini, so the surname match ignores case here.
        // "arc" finds Marco, so the match is not limited to the start of the text.
        QTest::newRow("ross") << 0 << "ross" << QStringList{"Rossi", "Rossini"};
        QTest::newRow("apostrophe") << 0 << "D'Amico" << QStringList{"D'Amico"};
        // If the quote ended an SQL string, the OR 1=1 would list everyone. An empty result shows
        // the text is bound as a value.
        QTest::newRow("injection") << 0 << "x' OR 1=1 OR '" << QStringList{};
        // No surname contains '%'. If it acted as a wildcard it would list all four, so an empty
        // result shows it is matched as a plain character.
        QTest::newRow("percent is literal") << 0 << "%" << QStringList{};
        QTest::newRow("empty surname lists all") << 0 << "" << QStringList{"Bianchi", "D'Amico", "Rossi", "Rossini"};
        QTest::newRow("name") << 1 << "arc" << QStringList{"Bianchi"};
        QTest::newRow("course") << 2 << "yog" << QStringList{"Rossini"};
        // Rossini's course is Yoga\Pilates. "a\P" matches only if the backslash is taken
        // literally: the "a" ending Yoga, then "\P". The match fails if the backslash escapes the
        // P.
        QTest::newRow("backslash is literal") << 2 << "\\" << QStringList{"Rossini"};
        QTest::newRow("backslash escapes nothing") << 2 << "a\\P" << QStringList{"Rossini"};
        // Expiries are 20 days (Rossi), 60 (Rossini), 90 (Bianchi) and 3 (D'Amico). Within a month
        // that leaves Rossi and D'Amico, and within 15 days only D'Amico.
        QTest::newRow("expiring in a month") << 3 << "" << QStringList{"D'Amico", "Rossi"};
        QTest::newRow("expiring in 15 days") << 4 << "" << QStringList{"D'Amico"};
        QTest::newRow("inactive") << 5 << "" << QStringList{"Bianchi"};
        // Rossi, Bianchi and D'Amico are stored with Sincronizzato 0. "daily" finds nobody because
        // no member here carries the daily surname.
        QTest::newRow("not synchronised") << 6 << "" << QStringList{"Bianchi", "D'Amico", "Rossi"};
        QTest::newRow("daily") << 7 << "" << QStringList{};
    }
    void searchBindsTheOperatorsText()
    {
        QFETCH(int, criterion);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        Rig rig(false);
        MemberRow rossi = member(1, "Rossi", 11);
        rossi.sincronizzato = 0;
        rossi.scadenza = QDate::currentDate().addDays(20);
        addMember(rossi);
        MemberRow rossini = member(2, "Rossini", 12);
        rossini.corso = "Yoga\\Pilates";
        rossini.sincronizzato = 1;
        rossini.scadenza = QDate::currentDate().addDays(60);
        addMember(rossini);
        MemberRow bianchi = member(3, "Bianchi", 13);
        bianchi.sincronizzato = 0;
        bianchi.nome = "Marco";
        bianchi.attivo = 0;
        bianchi.scadenza = QDate::currentDate().addDays(90);
        addMember(bianchi);
        MemberRow damico = member(4, "D'Amico", 14);
        damico.sincronizzato = 0;
        damico.scadenza = QDate::currentDate().addDays(3);
        addMember(damico);
        MemberRow admin = member(5, "Rossetti", 15);
        admin.superUtente = 1;
        addMember(admin);
        MemberRow binned = member(6, "Rossello", 16);
        binned.duplicato = 1;
        addMember(binned);

        PeopleDlg dialog;
        search(dialog, criterion, text);
        QCOMPARE(surnames(dialog), expected);
        // No box appears for any search, including one that finds nothing.
        QVERIFY(rig.boxes.boxes.isEmpty());
        // sorting keeps the search
        dialog.slot_sortByColumn(1);
        QCOMPARE(surnames(dialog), expected);
        // allButton drops the search: the four members a plain list holds return, still without
        // the administrator and the binned member.
        w<QPushButton>(dialog, "allButton")->click();
        QCOMPARE(surnames(dialog), (QStringList{"Bianchi", "D'Amico", "Rossi", "Rossini"}));
    }

    // ---------------------------------------------------------------- bin

    void deleteAndRestoreGoThroughTheDevice()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 501));
        addMember(member(2, "Bianchi", 502));
        PeopleDlg dialog;
        // Sorting ascending by column 1 puts Bianchi above Rossi; selectMember then finds Rossi by
        // surname, whatever row it is on.
        dialog.tableModel()->sort(1, Qt::AscendingOrder);
        selectMember(dialog, "Rossi");
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Rossi"));

        // The delete writes the bin flags and removes Rossi from the list at once. The checks that
        // follow run before the device's answer is awaited.
        w<QPushButton>(dialog, "revertButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Attenzione"));
        QList<QVariantMap> row = rows("SELECT Duplicato, Attivo FROM Persone WHERE id = 1");
        QCOMPARE(row[0]["Duplicato"].toInt(), 1);
        QCOMPARE(row[0]["Attivo"].toInt(), 0);
        QCOMPARE(surnames(dialog), QStringList{"Bianchi"});
        // Once the answer has arrived, exactly one member record has gone out. Field 2 carries the
        // member number and field 3 has its low bit cleared, and the simulator holds member 1 with
        // that bit cleared too.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QList<DeviceSimulator::Frame> us = framesOf(*rig.sim, "US");
        QCOMPARE(us.size(), 1);
        QCOMPARE(us[0].fields.value(2), QByteArray("1"));
        QCOMPARE(us[0].fields.value(3).toInt() & 1, 0);
        QCOMPARE(rig.sim->members().value(1).activity & 1, 0);

        w<QPushButton>(dialog, "viewbinButton")->click();
        QVERIFY(dialog.isBinShown());
        QCOMPARE(surnames(dialog), QStringList{"Rossi"});
        // In the bin view a save is not offered, only a restore, and the restore needs a selected
        // row, hence the selectRow(0) before the click.
        QVERIFY(!w<QPushButton>(dialog, "submitButton")->isEnabled());
        QVERIFY(w<QPushButton>(dialog, "undeleteButton")->isEnabled());
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        w<QPushButton>(dialog, "undeleteButton")->click();
        // The restore leaves the bin view, puts the row back to Duplicato 0 and Attivo 1, and
        // sends a second record with the low bit set. Sincronizzato turns to 1 only after the
        // device acknowledges.
        QVERIFY(!dialog.isBinShown());
        row = rows("SELECT Duplicato, Attivo FROM Persone WHERE id = 1");
        QCOMPARE(row[0]["Duplicato"].toInt(), 0);
        QCOMPARE(row[0]["Attivo"].toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        us = framesOf(*rig.sim, "US");
        QCOMPARE(us.size(), 2);
        QCOMPARE(us[1].fields.value(2), QByteArray("1"));
        QCOMPARE(us[1].fields.value(3).toInt() & 1, 1);
        QCOMPARE(rows("SELECT Sincronizzato FROM Persone WHERE id = 1")[0]["Sincronizzato"].toInt(), 1);
        QCOMPARE(surnames(dialog), (QStringList{"Bianchi", "Rossi"}));
    }

    // The status line speaks of the record last sent from the window: an
    // earlier member's answer gives way to the wait for the next record,
    // and a record the device leaves unanswered is said so.
    void statusLineFollowsTheLastRecordSent()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 501));
        addMember(member(2, "Bianchi", 502));
        PeopleDlg dialog;
        dialog.tableModel()->sort(1, Qt::AscendingOrder);
        selectMember(dialog, "Rossi");
        QTest::keyClicks(w<QLineEdit>(dialog, "addressEdit"), "Via Roma 1");
        w<QPushButton>(dialog, "submitButton")->click();
        // The first save's acknowledgement is awaited so that the label starts out showing the
        // earlier member's answer. The wait allows twice the reply time.
        QTRY_COMPARE_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text(),
                                  QStringLiteral("Utente ricevuto dal dispositivo"), 2 * ReplyTimeoutMs);
        // from now on the device answers its poll, but no member record
        QObject::connect(rig.sim, &DeviceSimulator::frameReceived, rig.sim, [&rig](const DeviceSimulator::Frame &f) {
            if (f.letters == "US")
                rig.sim->dropReplies(1);
        });
        selectMember(dialog, "Rossi");
        w<QPushButton>(dialog, "revertButton")->click();
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = 1")[0]["Duplicato"].toInt(), 1);
        // Right after the delete the label speaks of Rossi's record by name and number, replacing
        // the earlier "received" text.
        QCOMPARE(w<QLabel>(dialog, "labelIndex")->text(),
                 QStringLiteral("Utente Mario Rossi (numero 1) inviato al dispositivo: in attesa di conferma"));
        QTRY_COMPARE_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text(),
                                  QStringLiteral("Il dispositivo non ha risposto per l'utente Mario Rossi (numero 1): "
                                                 "resta non sincronizzato e sarà inviato di nuovo"),
                                  3 * ReplyTimeoutMs);
        // The row keeps Sincronizzato 0, matching the label's promise that the member will be sent
        // again.
        QCOMPARE(rows("SELECT Sincronizzato FROM Persone WHERE id = 1")[0]["Sincronizzato"].toInt(), 0);
    }

    void emptyOrNewFormsTouchNoRow()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(0, "Zero", 500));
        PeopleDlg dialog;
        // Four calls follow, and none has a member to act on: a delete of an unstored record, a
        // delete with no number in the form, a restore outside the bin view, and a restore in an
        // empty bin with nothing selected.
        w<QPushButton>(dialog, "newButton")->click(); // a new record, not stored
        dialog.deleteRow();
        w<QLineEdit>(dialog, "idEdit")->clear();
        dialog.deleteRow();
        dialog.unDelete(); // not in the bin view
        w<QPushButton>(dialog, "viewbinButton")->click();
        dialog.unDelete(); // bin empty: no row selected
        // The short wait gives any queued frame time to reach the simulator before the check that
        // none arrived.
        QTest::qWait(100);
        QVERIFY(rig.boxes.boxes.isEmpty());
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        const QList<QVariantMap> row = rows("SELECT Duplicato, Attivo FROM Persone WHERE id = 0");
        QCOMPARE(row[0]["Duplicato"].toInt(), 0);
        QCOMPARE(row[0]["Attivo"].toInt(), 1);
    }

    void dailyMembersAreBinnedOnlyWhenInactive()
    {
        Rig rig(false);
        MemberRow active = member(1, "Giornaliero", 21);
        active.nome = "Utente";
        addMember(active);
        MemberRow inactive = member(2, "Giornaliero", 22);
        inactive.nome = "Utente";
        inactive.attivo = 0;
        addMember(inactive);
        PeopleDlg dialog;
        // The first click is answered No and bins nobody. The second click bins only the inactive
        // daily member, id 2, leaving one row in the list.
        rig.boxes.answer(QMessageBox::No);
        w<QPushButton>(dialog, "deleteAllButton")->click();
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE Duplicato = 1")[0]["n"].toInt(), 0);
        w<QPushButton>(dialog, "deleteAllButton")->click();
        QCOMPARE(rows("SELECT id FROM Persone WHERE Duplicato = 1")[0]["id"].toInt(), 2);
        QCOMPARE(dialog.tableModel()->rowCount(), 1);
    }

    // A member saved (new or stored), moved to or from the bin or given a
    // new badge takes its place in the member list and in the device's
    // member lists alone. Random registers (numbers with gaps, surnames and
    // names shared so that sorted columns tie, members in the bin,
    // administrators, every subscription type) and random sequences of those
    // steps and of sorts: after every step both hold what a full reload reads.
    void incrementalListsEqualAFullReload()
    {
        // A random seed is drawn and printed, and it is repeated in every failure message, so a
        // failing sequence can be replayed by fixing the seed.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo() << "seed" << seed;
        // "Rossi" and "rossi" differ only in case, and two names carry accented letters, so sorted
        // columns tie and letters outside ASCII are compared. listMismatch then also checks that
        // ties keep the reload's order.
        const QStringList surnamePool = {"Rossi", "Bianchi", "Verdi", "rossi", QString::fromUtf8("Žižek"), "Abate"};
        const QStringList namePool = {"Anna", "Luca", "Marco", QString::fromUtf8("Élodie")};
        const QStringList sortable = {"Nome", "Cognome", "id", "Codice_rfid", "Data_scadenza", "PrimaryID"};
        const QDate today = QDate::currentDate();
        // The badge counter runs across all four runs, and only ever upward, so every badge given
        // out is unused.
        qint64 nextBadge = 5000;
        for (int run = 0; run < 4; ++run) {
            Rig rig(false);
            // Each run holds 0 to 19 members, the upper bound being exclusive. Their ids are taken
            // without repeats from 0 to 59 with takeAt, which leaves random gaps between numbers.
            const int size = random.bounded(0, 20);
            QList<int> ids;
            for (int i = 0; i < 60; ++i)
                ids << i;
            for (int i = 0; i < size; ++i) {
                MemberRow m = member(ids.takeAt(random.bounded(ids.size())), surnamePool[random.bounded(surnamePool.size())],
                                     nextBadge++);
                m.nome = namePool[random.bounded(namePool.size())];
                // About one member in five goes to the bin, one in ten is an administrator and one
                // in four is inactive. Tipo and tokens take 0 to 2, and expiry falls between 40
                // days ago and 59 days ahead.
                m.duplicato = random.bounded(5) == 0 ? 1 : 0;
                m.superUtente = random.bounded(10) == 0 ? 1 : 0;
                m.attivo = random.bounded(4) == 0 ? 0 : 1;
                m.tipo = random.bounded(3);
                m.tokens = random.bounded(3);
                m.sincronizzato = random.bounded(2);
                m.scadenza = today.addDays(random.bounded(-40, 60));
                m.certificato = today.addDays(random.bounded(-40, 200));
                addMember(m);
            }
            // The device lists are loaded before the window opens, so they start equal to the
            // register; from then on deviceListsMismatch compares the window's updates against a
            // fresh load.
            QVERIFY(dbUpdate.loadPeople(peopleDb));
            PeopleDlg dialog;
            QTableView *table = w<QTableView>(dialog, "peopleTable");
            QStringList done;
            // pickRow returns false for an empty list, so save, badge, bin and restore steps are
            // skipped there instead of acting on nothing.
            const auto pickRow = [&] {
                const int rows = dialog.tableModel()->rowCount();
                if (rows == 0)
                    return false;
                table->selectRow(random.bounded(rows));
                return true;
            };
            for (int step = 0; step < 30; ++step) {
                // The bin view is recognised by newButton being disabled; steps that need the
                // plain list either leave the bin first or do nothing.
                const bool bin = !w<QPushButton>(dialog, "newButton")->isEnabled();
                // Seven choices: 0 and 1 add a new member (two chances in seven), 2 saves edits, 3
                // changes a badge, 4 bins, 5 enters the bin or restores, and 6 sorts.
                switch (random.bounded(7)) {
                case 0:
                case 1:
                    // The step is recorded even when it is skipped, so the failure message lists
                    // every choice the seed made.
                    done << "new";
                    if (bin)
                        w<QPushButton>(dialog, "viewbinButton")->click();
                    fillNewMember(dialog, namePool[random.bounded(namePool.size())],
                                  surnamePool[random.bounded(surnamePool.size())], QString::number(nextBadge++),
                                  today.addMonths(1));
                    w<QPushButton>(dialog, "submitButton")->click();
                    break;
                case 2:
                    done << "save";
                    if (bin || !pickRow())
                        break;
                    w<QLineEdit>(dialog, "surnameEdit")->setText(surnamePool[random.bounded(surnamePool.size())]);
                    w<QLineEdit>(dialog, "nameEdit")->setText(namePool[random.bounded(namePool.size())]);
                    w<QLineEdit>(dialog, "addressEdit")->setText(QStringLiteral("Via %1").arg(step));
                    w<QDateEdit>(dialog, "outdateEdit")->setDate(today.addDays(random.bounded(1, 90)));
                    w<QPushButton>(dialog, "submitButton")->click();
                    break;
                case 3:
                    done << "badge";
                    if (bin || !pickRow())
                        break;
                    changeBadge(dialog, QString::number(nextBadge++));
                    break;
                case 4:
                    done << "bin";
                    if (bin || !pickRow())
                        break;
                    w<QPushButton>(dialog, "revertButton")->click();
                    break;
                case 5:
                    done << "restore";
                    // Outside the bin this step only opens the bin view; a later restore step then
                    // restores a row.
                    if (!bin) {
                        w<QPushButton>(dialog, "viewbinButton")->click();
                        break;
                    }
                    if (pickRow())
                        w<QPushButton>(dialog, "undeleteButton")->click();
                    break;
                default: {
                    const QString column = sortable[random.bounded(sortable.size())];
                    const bool descending = random.bounded(2) == 1;
                    done << QStringLiteral("sort %1%2").arg(column, descending ? " desc" : "");
                    dialog.tableModel()->sort(dialog.tableModel()->fieldIndex(column),
                                              descending ? Qt::DescendingOrder : Qt::AscendingOrder);
                    break;
                }
                }
                // Pending events run before the comparison, so updates queued by the step are in
                // place.
                QApplication::processEvents();
                const QString wrong = listMismatch(dialog);
                QVERIFY2(wrong.isEmpty(),
                         qPrintable(QStringLiteral("seed %1 after %2: %3").arg(seed).arg(done.join(", "), wrong)));
                const QString wrongLists = deviceListsMismatch();
                QVERIFY2(wrongLists.isEmpty(),
                         qPrintable(QStringLiteral("seed %1 after %2: %3").arg(seed).arg(done.join(", "), wrongLists)));
            }
        }
    }

    // A member taken out of its row of the device's member lists, whichever
    // row (the first, a middle one, the last): moved to the bin and back, or
    // given a new badge (its old number retired). The window's list and the
    // device's lists then hold what a full reload reads: no binned member
    // and no old badge left behind as live.
    void memberTakenOutOfAnyRowEqualsAFullReload_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("badge");
        // Rows 0, 3 and 6 of seven members are the first, a middle and the last row of the
        // device's lists.
        QTest::newRow("first row, bin and restore") << 0 << false;
        QTest::newRow("middle row, bin and restore") << 3 << false;
        QTest::newRow("last row, bin and restore") << 6 << false;
        QTest::newRow("first row, new badge") << 0 << true;
        QTest::newRow("middle row, new badge") << 3 << true;
        QTest::newRow("last row, new badge") << 6 << true;
    }
    void memberTakenOutOfAnyRowEqualsAFullReload()
    {
        QFETCH(int, row);
        QFETCH(bool, badge);
        Rig rig(false);
        // Id i gets surname Cognome<i>, so id order and surname order agree, and the row index of
        // each member equals its id in the list and in dbUpdate.memberIds.
        for (int i = 0; i < 7; ++i)
            addMember(member(i, QStringLiteral("Cognome%1").arg(i), 5000 + i));
        QVERIFY(dbUpdate.loadPeople(peopleDb));
        PeopleDlg dialog;
        const QString surname = QStringLiteral("Cognome%1").arg(row);
        // the list as read and the device's lists alike: by number
        QCOMPARE(rowOf(dialog, surname), row);
        QCOMPARE(dbUpdate.memberIds.indexOf(QString::number(row)), row);
        // The lambda returns nothing when both comparisons agree, and otherwise the step name
        // followed by both mismatch texts. It is called twice per check, once for the test and
        // once for the message.
        const auto agrees = [&](const QString &after) {
            const QString list = listMismatch(dialog);
            const QString lists = deviceListsMismatch();
            return list.isEmpty() && lists.isEmpty() ? QString() : after + ": " + list + " " + lists;
        };
        selectMember(dialog, surname);
        if (badge) {
            QVERIFY(changeBadge(dialog, "6000"));
            // "IS NOT 1" also counts rows whose Duplicato is NULL, so exactly one live row holds
            // the new badge, and the old row does not.
            QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE Codice_rfid = 6000 AND Duplicato IS NOT 1")[0]["n"].toInt(), 1);
            QVERIFY2(agrees("new badge").isEmpty(), qPrintable(agrees("new badge")));
            return;
        }
        w<QPushButton>(dialog, "revertButton")->click();
        // The bin flag is checked in the database before the lists are compared, so a mismatch is
        // not blamed on a delete that never happened.
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = ?", {row})[0]["Duplicato"].toInt(), 1);
        QVERIFY2(agrees("bin").isEmpty(), qPrintable(agrees("bin")));
        w<QPushButton>(dialog, "viewbinButton")->click();
        QVERIFY(dialog.isBinShown());
        selectMember(dialog, surname);
        w<QPushButton>(dialog, "undeleteButton")->click();
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = ?", {row})[0]["Duplicato"].toInt(), 0);
        QVERIFY2(agrees("restore").isEmpty(), qPrintable(agrees("restore")));
    }

    // A saved member moves in the sorted list; then the member just below
    // its old place is saved. The list holds what a full reload reads: the
    // second member is found on its own row, no member shown twice, none
    // gone.
    void memberBelowAMovedOneEqualsAFullReload_data()
    {
        QTest::addColumn<int>("row");         // of the member moved, sorted by surname
        QTest::addColumn<QString>("surname"); // its new surname
        // Cognome03 renamed Cognome07bis sorts between Cognome07 and Cognome08, so it moves down
        // and Cognome04 rises into its old row. In the second row, Cognome06 renamed Cognome01bis
        // moves up to row 2.
        QTest::newRow("moves down") << 3 << "Cognome07bis";
        QTest::newRow("moves up") << 6 << "Cognome01bis";
        QTest::newRow("first row moves down") << 0 << "Cognome05bis";
    }
    void memberBelowAMovedOneEqualsAFullReload()
    {
        QFETCH(int, row);
        QFETCH(QString, surname);
        Rig rig(false);
        // surnames against the numbers: the sort moves every row
        for (int i = 0; i < 10; ++i)
            addMember(member(i, QStringLiteral("Cognome%1").arg(9 - i, 2, 10, QLatin1Char('0')), 5000 + i));
        QVERIFY(dbUpdate.loadPeople(peopleDb));
        PeopleDlg dialog;
        dialog.tableModel()->sort(dialog.tableModel()->fieldIndex("Cognome"), Qt::AscendingOrder);
        const QString moved = QStringLiteral("Cognome%1").arg(row, 2, 10, QLatin1Char('0'));
        const QString below = QStringLiteral("Cognome%1").arg(row + 1, 2, 10, QLatin1Char('0'));
        QCOMPARE(rowOf(dialog, moved), row);
        QCOMPARE(rowOf(dialog, below), row + 1);

        selectMember(dialog, moved);
        w<QLineEdit>(dialog, "surnameEdit")->setText(surname);
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        // The moved member must no longer be on its old row, otherwise the case would not test a
        // move.
        QVERIFY(rowOf(dialog, surname) != row);
        QVERIFY2(listMismatch(dialog).isEmpty(), qPrintable("after the move: " + listMismatch(dialog)));

        selectMember(dialog, below);
        w<QLineEdit>(dialog, "addressEdit")->setText("Via Nuova 1");
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        // Exactly one row holds the new address, and its surname is the member that was below. So
        // the save reached the right member even though rows shifted under it.
        QCOMPARE(rows("SELECT Cognome FROM Persone WHERE Indirizzo = 'Via Nuova 1'"),
                 (QList<QVariantMap>{{{"Cognome", below}}}));
        QVERIFY2(listMismatch(dialog).isEmpty(), qPrintable("after the member below: " + listMismatch(dialog)));
        QVERIFY2(deviceListsMismatch().isEmpty(), qPrintable(deviceListsMismatch()));
    }

    void searchByBadge_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("bin");
        QTest::addColumn<int>("boxes");
        // "0042" finds badge 42, so leading zeros are ignored. Binned badge 43 opens the bin view
        // with Neri and one box. Administrator badge 44 shows one box and an empty form. Badge 45
        // shows nothing and no box.
        QTest::newRow("leading zeros") << "0042" << "Verdi" << false << 0;
        QTest::newRow("binned member") << "43" << "" << true << 1;
        QTest::newRow("administrator") << "44" << "" << false << 1;
        QTest::newRow("nobody") << "45" << "" << false << 0;
    }
    void searchByBadge()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, bin);
        QFETCH(int, boxes);
        Rig rig(false);
        addMember(member(1, "Verdi", 42));
        MemberRow binned = member(2, "Neri", 43);
        binned.duplicato = 1;
        addMember(binned);
        MemberRow admin = member(3, "Capo", 44);
        admin.superUtente = 1;
        addMember(admin);
        PeopleDlg dialog;
        // The answer to the badge prompt is queued before the click, because the button opens the
        // prompt itself.
        answerBadgeEntry(typed);
        w<QPushButton>(dialog, "searchkeyButton")->click();
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), shown);
        QCOMPARE(dialog.isBinShown(), bin);
        QCOMPARE(rig.boxes.boxes.size(), boxes);
        if (bin)
            QCOMPARE(surnames(dialog), QStringList{"Neri"});
    }

    // An administrator found by its badge is not left in the form for a save:
    // that would overwrite its row and send it without the administrator bit.
    void adminFoundByBadgeIsNotSavedOver()
    {
        Rig rig(false);
        addMember(member(1, "Verdi", 42));
        MemberRow admin = member(3, "Capo", 44);
        admin.superUtente = 1;
        addMember(admin);
        PeopleDlg dialog;
        answerBadgeEntry("44");
        w<QPushButton>(dialog, "searchkeyButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        // Once the administrator is found, the form holds no number and save is disabled. The
        // typed name, surname and badge then change nothing in row 3.
        QVERIFY(w<QLineEdit>(dialog, "idEdit")->text().isEmpty());
        QVERIFY(!w<QPushButton>(dialog, "submitButton")->isEnabled());
        w<QLineEdit>(dialog, "nameEdit")->setText("Mario");
        w<QLineEdit>(dialog, "surnameEdit")->setText("Intruso");
        w<QLineEdit>(dialog, "rfidEdit")->setText("77");
        w<QPushButton>(dialog, "submitButton")->click();
        const QList<QVariantMap> stored = rows("SELECT Cognome, SuperUtente FROM Persone WHERE id = 3");
        QCOMPARE(stored[0]["Cognome"].toString(), QStringLiteral("Capo"));
        QCOMPARE(stored[0]["SuperUtente"].toInt(), 1);
        // choosing a member in the list makes the form savable again
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        QVERIFY(w<QPushButton>(dialog, "submitButton")->isEnabled());
    }

    // ---------------------------------------------------------------- save

    void newMemberIsStoredAndSent()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // With ExpDays at 15 and an expiry 10 days away, the new member is stored with messaggio
        // 3, the same rule expiryMessageRule checks.
        setSetting("Message/ExpDays", 15);
        addMember(member(3, "Bianchi", 1000));
        setSetting("Monitor/maxid", 6);
        PeopleDlg dialog;
        fillNewMember(dialog, QString::fromUtf8("Niccolò"), "D'Amico", "4321", QDate::currentDate().addDays(10));
        // The stored maxid is 6 while the only stored member is id 3; the new form offers 7, one
        // past the setting rather than past the highest row.
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("7"));
        // Apostrophes go into the address, the e-mail and the note, so every text column is
        // written through bound values.
        w<QLineEdit>(dialog, "addressEdit")->setText("Via dell'Orto");
        w<QLineEdit>(dialog, "emailEdit")->setText("n.o'brien@example.org");
        w<QTextEdit>(dialog, "noteEdit")->setPlainText("l'abbonamento");
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));

        const QList<QVariantMap> stored = rows("SELECT * FROM Persone WHERE Cognome = ?", {"D'Amico"});
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0]["id"].toInt(), 7);
        QCOMPARE(stored[0]["Nome"].toString(), QString::fromUtf8("Niccolò"));
        QCOMPARE(stored[0]["Indirizzo"].toString(), QStringLiteral("Via dell'Orto"));
        QCOMPARE(stored[0]["Email"].toString(), QStringLiteral("n.o'brien@example.org"));
        QCOMPARE(stored[0]["messaggio"].toInt(), 3);
        QCOMPARE(stored[0]["Attivo"].toInt(), 1);
        QCOMPARE(stored[0]["Codice_rfid"].toLongLong(), 4321LL);
        const QList<QVariantMap> subs = rows("SELECT * FROM Abbonamenti WHERE PrimaryID = ?", {stored[0]["PrimaryID"]});
        QCOMPARE(subs.size(), 1);
        QCOMPARE(subs[0]["Note"].toString(), QStringLiteral("l'abbonamento"));
        QCOMPARE(subs[0]["Tipo"].toInt(), 0);
        // The two subscriptions are Bianchi's and the new member's; the save writes exactly one
        // for the new member.
        QCOMPARE(count("Abbonamenti"), 2);
        // the new row holds its number: the next member gets the one after
        QCOMPARE(dbUpdate.nextUserId(peopleDb), 8);

        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        const QList<DeviceSimulator::Frame> us = framesOf(*rig.sim, "US");
        QCOMPARE(us.size(), 1);
        // The fields are the badge, the name and surname joined by a space in one field with the
        // accented letter as a single byte, the number 7, the value 1 and messaggio 3.
        QCOMPARE(us[0].fields.mid(0, 5), (QList<QByteArray>{"4321", "Niccol\xF2 D'Amico", "7", "1", "3"}));
        QCOMPARE(rows("SELECT Sincronizzato FROM Persone WHERE id = 7")[0]["Sincronizzato"].toInt(), 1);
        QCOMPARE(w<QLabel>(dialog, "labelIndex")->text(), QStringLiteral("Utente ricevuto dal dispositivo"));

        // the same badge again is refused before anything is written or sent
        rig.boxes.clear();
        // "04321" equals the stored 4321 once leading zeros are dropped. The refusal comes before
        // any write: both counts stay at 2 and no second record is sent.
        fillNewMember(dialog, "Paolo", "Verdi", "04321", QDate::currentDate().addDays(40));
        w<QPushButton>(dialog, "submitButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QVERIFY(rig.boxes.boxes[0].text.startsWith(QString::fromUtf8("Codice Rfid già presente")));
        QTest::qWait(100);
        QCOMPARE(count("Persone"), 2);
        QCOMPARE(count("Abbonamenti"), 2);
        QCOMPARE(framesOf(*rig.sim, "US").size(), 1);
    }

    void existingMemberUpdatesInOneTransaction()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 700));
        PeopleDlg dialog;
        // The only member sits in row 0; selecting it fills the form so that the save updates id 1
        // rather than adding a member.
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        w<QLineEdit>(dialog, "telEdit")->setText("06 1234");
        w<QTextEdit>(dialog, "noteEdit")->setPlainText("rinnovo dell'anno");
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        QCOMPARE(rows("SELECT Telefono FROM Persone WHERE id = 1")[0]["Telefono"].toString(), QStringLiteral("06 1234"));
        QCOMPARE(rows("SELECT Note FROM Abbonamenti")[0]["Note"].toString(), QStringLiteral("rinnovo dell'anno"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QCOMPARE(count("Persone"), 1);

        // a failing subscription update takes the member update back with it
        QVERIFY(refuseStatements("BEFORE UPDATE ON Abbonamenti", "subscription locked"));
        rig.sim->clearReceivedFrames();
        w<QLineEdit>(dialog, "telEdit")->setText("06 9999");
        w<QPushButton>(dialog, "submitButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QVERIFY(rig.boxes.boxes[0].text.contains("subscription locked"));
        // Telefono still holds the first save's value, so the member update that ran in the same
        // save was taken back.
        QCOMPARE(rows("SELECT Telefono, Sincronizzato FROM Persone WHERE id = 1")[0]["Telefono"].toString(),
                 QStringLiteral("06 1234"));
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
    }

    void aFailedInsertStopsTheSave()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // Inserts into Persone are refused, so the save fails at its first write.
        QVERIFY(refuseStatements("BEFORE INSERT ON Persone", "disk full"));
        PeopleDlg dialog;
        fillNewMember(dialog, "Anna", "Neri", "55", QDate::currentDate().addDays(60));
        w<QPushButton>(dialog, "submitButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QVERIFY(rig.boxes.boxes[0].text.contains("disk full"));
        // No subscription is written, maxid is never set, nothing goes to the device, and no
        // acknowledgement is awaited. The failed insert stops everything after it.
        QCOMPARE(count("Abbonamenti"), 0);
        QVERIFY(setting("Monitor/maxid").isNull());
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        QVERIFY(!dialog.isAwaitingAck());
    }

    void checksStopTheSaveInOrder_data()
    {
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("expiryDays");
        QTest::addColumn<QStringList>("texts");
        // Each row breaks exactly one check and passes the others. Every row expects a single box
        // titled Errore and no stored row, so the save stops at the first failure.
        QTest::newRow("no badge") << "" << "Anna" << 0 << 0 << 30
                                  << QStringList{"Nessun codice Rfid, impossibile procedere"};
        QTest::newRow("no name") << "77" << "" << 0 << 0 << 30
                                 << QStringList{"Nessun nome utente, impossibile procedere"};
        // Tipo 1 with 0 tokens is refused for an active member; the other rows use tipo 0, where
        // tokens are not checked.
        QTest::newRow("no entries") << "77" << "Anna" << 1 << 0 << 30
                                    << QStringList{QString::fromUtf8("Un utente attivo non può avere nessun ingresso")};
        QTest::newRow("expired") << "77" << "Anna" << 0 << 0 << -1
                                 << QStringList{"Un utente attivo deve avere una data di scadenza futura!"};
    }
    void checksStopTheSaveInOrder()
    {
        QFETCH(QString, badge);
        QFETCH(QString, name);
        QFETCH(int, tipo);
        QFETCH(int, tokens);
        QFETCH(int, expiryDays);
        QFETCH(QStringList, texts);
        Rig rig(false);
        PeopleDlg dialog;
        fillNewMember(dialog, name, "Neri", badge, QDate::currentDate().addDays(expiryDays));
        w<QComboBox>(dialog, "abboBox")->setCurrentIndex(tipo);
        w<QSpinBox>(dialog, "spinTokens")->setValue(tokens);
        w<QPushButton>(dialog, "submitButton")->click();
        QCOMPARE(rig.boxes.texts(), texts);
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Errore"));
        QCOMPARE(count("Persone"), 0);
    }

    void expiredCertificateAndCardOnlyWarn()
    {
        Rig rig(false);
        PeopleDlg dialog;
        fillNewMember(dialog, "Anna", "Neri", "77", QDate::currentDate().addDays(60));
        // The two date fields at index 2 and 3 hold the certificate and card expiries
        // (Data_scadenza2 and Data_scadenza3 in the date test's data).
        w<QDateEdit>(dialog, "outdateEdit_2")->setDate(QDate::currentDate().addDays(-1));
        w<QDateEdit>(dialog, "outdateEdit_3")->setDate(QDate::currentDate().addDays(-1));
        w<QPushButton>(dialog, "submitButton")->click();
        // Both warnings appear, in this order and with slightly different titles, and the member
        // is stored anyway, so these dates warn without stopping the save.
        QCOMPARE(rig.boxes.texts(), (QStringList{"Certificato scaduto!", "Tesseramento scaduto!"}));
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Attenzione!"));
        QCOMPARE(rig.boxes.boxes[1].title, QStringLiteral("Attenzione"));
        QCOMPARE(count("Persone"), 1);
    }

    void expiryMessageRule_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // With ExpDays 15, an expiry 10 days ahead sets message 3, and 20 days clears a 3 to 0. At
        // exactly 15 days the message is left as it was (3 stays 3, 0 stays 0).
        QTest::newRow("10 days") << 0 << 10 << 0 << 3;
        QTest::newRow("20 days clears 3") << 0 << 20 << 3 << 0;
        QTest::newRow("exactly 15 days") << 0 << 15 << 3 << 3;
        QTest::newRow("exactly 15 days, 0 stays") << 0 << 15 << 0 << 0;
        // For tipo 2 even one day ahead gives no 3, though a far expiry still clears one. Tipo 1
        // keeps message 1 at 3 days.
        QTest::newRow("daily never gets 3") << 2 << 1 << 0 << 0;
        QTest::newRow("daily far clears 3") << 2 << 20 << 3 << 0;
        QTest::newRow("entries keep") << 1 << 3 << 1 << 1;
    }
    void expiryMessageRule()
    {
        QFETCH(int, tipo);
        QFETCH(int, days);
        QFETCH(int, before);
        QFETCH(int, after);
        Rig rig(false);
        // Four message texts and NMessages make indexes up to 3 selectable in comboMessage.
        // loadSettings then makes dbUpdate read the new settings before the window opens.
        for (int i = 0; i < 4; ++i)
            setSetting(QStringLiteral("Message/%1").arg(i), QStringLiteral("Messaggio %1").arg(i));
        setSetting("Message/NMessages", 4);
        setSetting("Message/ExpDays", 15);
        dbUpdate.loadSettings();
        PeopleDlg dialog;
        fillNewMember(dialog, "Anna", "Neri", "77", QDate::currentDate().addDays(days));
        w<QComboBox>(dialog, "abboBox")->setCurrentIndex(tipo);
        // Five tokens let tipo 1 pass the entries check, so only the message rule decides the
        // outcome.
        w<QSpinBox>(dialog, "spinTokens")->setValue(5);
        w<QComboBox>(dialog, "comboMessage")->setCurrentIndex(before);
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        QCOMPARE(rows("SELECT messaggio FROM Persone")[0]["messaggio"].toInt(), after);
    }

    void dailyMemberWithoutBadgeStopsPrepared()
    {
        Rig rig(false);
        PeopleDlg dialog;
        // An empty badge answer stops the daily member after the form is prepared: the daily name
        // and surname, tipo 2, today's expiry and the checkbox are filled in, but no row is
        // written.
        answerBadgeEntry(QString());
        w<QPushButton>(dialog, "dailyUserButton")->click();
        QCOMPARE(rig.boxes.texts(), QStringList{"Nessun codice Rfid, impossibile procedere"});
        QCOMPARE(w<QLineEdit>(dialog, "nameEdit")->text(), QStringLiteral("Utente"));
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Giornaliero"));
        QCOMPARE(w<QComboBox>(dialog, "abboBox")->currentIndex(), 2);
        QCOMPARE(w<QDateEdit>(dialog, "outdateEdit")->date(), QDate::currentDate());
        QVERIFY(w<QCheckBox>(dialog, "checkBox_4f")->isChecked());
        QCOMPARE(count("Persone"), 0);

        rig.boxes.clear();
        // The same button with a badge answered stores one member whose subscription has Tipo 2
        // and badge 9090.
        answerBadgeEntry("9090");
        w<QPushButton>(dialog, "dailyUserButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        const QList<QVariantMap> stored = rows("SELECT p.Nome, p.Codice_rfid, a.Tipo FROM Persone p JOIN Abbonamenti a"
                                               " USING (PrimaryID)");
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0]["Tipo"].toInt(), 2);
        QCOMPARE(stored[0]["Codice_rfid"].toInt(), 9090);
    }

    // ---------------------------------------------------------------- badges

    void badgeChangeRetiresTheOldSlot()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow m = member(1, "Rossi", 1234);
        // Tipo 1, eight tokens and a course let the test check that the subscription moves with
        // the new number unchanged.
        m.tipo = 1;
        m.tokens = 8;
        m.corso = "Nuoto";
        addMember(m);
        addMember(member(2, "Bianchi", 2000));
        PeopleDlg dialog;
        dialog.tableModel()->sort(1, Qt::DescendingOrder);
        selectMember(dialog, "Rossi");

        QVERIFY(changeBadge(dialog, "5678"));
        // Members 1 and 2 exist, and the new badge takes number 3 in the form.
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("3"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QVERIFY2(rig.boxes.texts().size() == 1, qPrintable(rig.boxes.texts().join('\n'))); // the question only

        const QList<DeviceSimulator::Frame> us = framesOf(*rig.sim, "US");
        // Three records go out. The first two are identical and disable number 1 under badge 1234;
        // the third carries the new badge under number 3 with 3 in field 3.
        QCOMPARE(us.size(), 3);
        QCOMPARE(us[0].fields.value(2), QByteArray("1"));
        QCOMPARE(us[0].fields.value(3), QByteArray("0"));
        QCOMPARE(us[0].fields.value(0), QByteArray("1234")); // the old number is disabled with its own badge
        QCOMPARE(us[1].raw, us[0].raw); // and again once acknowledged, after a fence
        QCOMPARE(us[2].fields.mid(0, 4), (QList<QByteArray>{"5678", "Mario Rossi", "3", "3"}));
        QCOMPARE(rig.sim->members().value(1).activity, 0);

        const QList<QVariantMap> stored = rows("SELECT p.id, p.Codice_rfid, p.Sincronizzato, a.Tipo, a.Tokens, a.Corso"
                                               " FROM Persone p JOIN Abbonamenti a USING (PrimaryID)"
                                               " WHERE p.Cognome = 'Rossi'");
        // After the acknowledgements only one Rossi row is left: number 3, synchronised, with
        // tipo, tokens and course carried over. Row 1 is gone from Persone.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0]["id"].toInt(), 3);
        QCOMPARE(stored[0]["Codice_rfid"].toInt(), 5678);
        QCOMPARE(stored[0]["Sincronizzato"].toInt(), 1);
        QCOMPARE(stored[0]["Tipo"].toInt(), 1);
        QCOMPARE(stored[0]["Tokens"].toInt(), 8);
        QCOMPARE(stored[0]["Corso"].toString(), QStringLiteral("Nuoto"));
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE id = 1")[0]["n"].toInt(), 0);
    }

    void refusedBadgeChangeLosesNoMember()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 1234));
        addMember(member(2, "Bianchi", 5678));
        PeopleDlg dialog;
        dialog.tableModel()->sort(1, Qt::DescendingOrder);
        selectMember(dialog, "Rossi");
        answerBadgeEntry("5678");
        w<QPushButton>(dialog, "changekeyButton")->click();
        // The two boxes are the question and then the refusal. The form keeps number 1 and badge
        // 1234, the row stays live, and no frame goes out.
        QCOMPARE(rig.boxes.boxes.size(), 2);
        QVERIFY(rig.boxes.boxes[1].text.startsWith(QString::fromUtf8("Codice Rfid già presente")));
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("1"));
        QCOMPARE(w<QLineEdit>(dialog, "rfidEdit")->text(), QStringLiteral("1234"));
        const QList<QVariantMap> row = rows("SELECT Duplicato, Attivo, Codice_rfid FROM Persone WHERE id = 1");
        QCOMPARE(row[0]["Duplicato"].toInt(), 0);
        QCOMPARE(row[0]["Attivo"].toInt(), 1);
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());

        // answered No, or an empty entry: nothing either
        rig.boxes.clear();
        // The No answer ends the first click. The empty badge entry ends the second click after
        // the question, with no answer queued for that question.
        rig.boxes.answer(QMessageBox::No);
        w<QPushButton>(dialog, "changekeyButton")->click();
        answerBadgeEntry(QString());
        w<QPushButton>(dialog, "changekeyButton")->click();
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
    }

    // The window closes before the device answered anything of a badge
    // change: the member is already stored under its new badge, its old
    // number waits in the bin; nothing waits in the window.
    void unacknowledgedBadgeChangeLosesNoMember()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 1234));
        // The simulator receives frames but answers none, so nothing of the badge change is
        // acknowledged before the window is destroyed at the end of the block.
        rig.sim->setSilent(true); // the device does not answer
        {
            PeopleDlg dialog;
            w<QTableView>(dialog, "peopleTable")->selectRow(0);
            QVERIFY(changeBadge(dialog, "5678"));
        } // closed before any answer
        QVERIFY(rig.boxes.texts().size() == 1); // the question only
        QList<QVariantMap> row = rows("SELECT id, Duplicato, Attivo, Codice_rfid, Sincronizzato FROM Persone ORDER BY id");
        // Both rows survive the close: the old number binned with badge 1234, and number 2 live
        // with badge 5678 and not yet synchronised.
        QCOMPARE(row.size(), 2);
        QCOMPARE(row[0]["Duplicato"].toInt(), 1);
        QCOMPARE(row[0]["Codice_rfid"].toInt(), 1234);
        QCOMPARE(row[1]["id"].toInt(), 2);
        QCOMPARE(row[1]["Duplicato"].toInt(), 0);
        QCOMPARE(row[1]["Attivo"].toInt(), 1);
        QCOMPARE(row[1]["Codice_rfid"].toInt(), 5678);
        QCOMPARE(row[1]["Sincronizzato"].toInt(), 0);

        // the device answers again: the old number goes, the member stays
        rig.sim->setSilent(false);
        // After the device answers again and the sender's records are released, the old row goes
        // and the remaining one becomes synchronised. Each wait allows up to 20 seconds.
        MemberSender::instance()->releaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT COUNT(*) AS n FROM Persone")[0]["n"].toInt(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT Sincronizzato FROM Persone")[0]["Sincronizzato"].toInt(), 1, 20000);
    }

    // ---------------------------------------------------------------- full send

    void fullSendRewritesTheDevice()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        // AutoExp is on and loaded, so Verdi, who expired yesterday, is sent inactive. The expired
        // administrator still goes out with both bits of 0x21 set.
        setSetting("Message/AutoExp", 1);
        dbUpdate.loadSettings();
        MemberRow one = member(1, "Rossi", 101);
        addMember(one);
        MemberRow two = member(2, "Bianchi", 102);
        two.duplicato = 1;
        two.attivo = 0;
        addMember(two);
        MemberRow three = member(3, "Verdi", 103);
        three.scadenza = QDate::currentDate().addDays(-1);
        addMember(three);
        MemberRow admin = member(4, "Capo", 104); // administrators go too, and never expire here
        admin.superUtente = 1;
        admin.scadenza = QDate::currentDate().addDays(-1);
        addMember(admin);

        PeopleDlg dialog;
        dialog.show();
        // The first member's acknowledgement is dropped, so the send stays waiting on its first
        // record until timedOut is called.
        loseNextMemberAnswer(rig.sim); // the first member's acknowledgement gets lost
        w<QPushButton>(dialog, "sendAllButton")->click();
        // The one box is the confirmation question. Sending, suspended polling and the bSendingAll
        // setting all start at the click, and close, save and badge change are disabled.
        QCOMPARE(rig.boxes.boxes.size(), 1); // the question
        QVERIFY(PeopleDlg::isSendingAll());
        QVERIFY(pollingSuspended);
        QCOMPARE(setting("Monitor/bSendingAll").toInt(), 1);
        QCOMPARE(w<QLabel>(dialog, "labelIndex")->text(), QStringLiteral("Invio di tutti gli utenti in corso"));
        QVERIFY(!w<QPushButton>(dialog, "closeButton")->isEnabled());
        QVERIFY(!w<QPushButton>(dialog, "submitButton")->isEnabled());
        QVERIFY(!w<QPushButton>(dialog, "changekeyButton")->isEnabled());

        // the first record is on the wire, its acknowledgement lost; the
        // bin went once the device acknowledged the erase
        QTRY_COMPARE_WITH_TIMEOUT(framesOf(*rig.sim, "US").size(), 1, ReplyTimeoutMs);
        // By the first member frame the binned Bianchi is deleted from Persone, leaving three
        // rows.
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE Duplicato = 1")[0]["n"].toInt(), 0);
        QCOMPARE(rows("SELECT id FROM Persone ORDER BY id").size(), 3);
        QCOMPARE(setting("Monitor/maxid").toInt(), 3);
        QTest::qWait(100);
        // The dropped reply has been used up and the window still waits for it.
        QCOMPARE(rig.sim->pendingDrops(), 0);
        QVERIFY(dialog.isAwaitingAck());

        // the dialog refuses to go while the device is in update mode
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.close());
        QVERIFY(dialog.isVisible());
        // Escape and close() each produce the same refusal box, and the window stays open.
        QCOMPARE(rig.boxes.texts().mid(1), (QStringList{"E' in corso la sincronizzazione del database utenti. Si prega di attendere",
                                                         "E' in corso la sincronizzazione del database utenti. Si prega di attendere"}));

        MemberSender::instance()->timedOut(); // what the time-out does
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), ReplyTimeoutMs);
        // the closing "UP" and the request that shows it crossed the line
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim->receivedFrames().size(), 10, ReplyTimeoutMs);

        // After the lost answer a request ("ID") shows whether the device
        // answers at all; then the same record goes again before any other,
        // so that a late answer belongs to an identical record.
        const QList<DeviceSimulator::Frame> frames = rig.sim->receivedFrames();
        QStringList letters;
        for (const DeviceSimulator::Frame &f : frames)
            letters << QString::fromLatin1(f.letters);
        // the device's passages asked for (it holds none), update mode, the
        // erase, the members
        QCOMPARE(letters, (QStringList{"RS", "UP", "RD", "US", "ID", "US", "US", "US", "UP", "ID"}));
        QCOMPARE(frames[1].fields.value(0), QByteArray("1"));
        QCOMPARE(frames[8].fields.value(0), QByteArray("0"));
        QCOMPARE(frames[3].raw, frames[5].raw); // the resend is the same record
        // The member numbers are now 0, 1 and 2 instead of 1, 3 and 4: the send closes up the
        // numbers, and the register is renumbered the same way.
        QCOMPARE(frames[3].fields.mid(0, 3), (QList<QByteArray>{"101", "Mario Rossi", "0"}));
        QCOMPARE(frames[6].fields.mid(0, 3), (QList<QByteArray>{"103", "Mario Verdi", "1"}));
        QCOMPARE(frames[6].fields.value(3).toInt() & 1, 0); // expired: sent inactive
        QCOMPARE(frames[7].fields.mid(0, 3), (QList<QByteArray>{"104", "Mario Capo", "2"}));
        QCOMPARE(frames[7].fields.value(3).toInt() & 0x21, 0x21);
        QVERIFY(!rig.sim->updateMode());
        QCOMPARE(rig.sim->members().size(), 3);

        // said once the device answered the request that follows "UP" 0
        QTRY_COMPARE_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text(), QStringLiteral("Invio completato"),
                                  ReplyTimeoutMs);
        // The progress bar ends full. Afterwards the setting is back to 0, polling runs, close and
        // save are enabled, and all three members are synchronised.
        QCOMPARE(w<QProgressBar>(dialog, "progressBar")->value(), 4);
        QCOMPARE(w<QProgressBar>(dialog, "progressBar")->maximum(), 4);
        QCOMPARE(setting("Monitor/bSendingAll").toInt(), 0);
        QVERIFY(!pollingSuspended);
        QVERIFY(w<QPushButton>(dialog, "closeButton")->isEnabled());
        QVERIFY(w<QPushButton>(dialog, "submitButton")->isEnabled());
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato = 1")[0]["n"].toInt(), 3);
        QCOMPARE(rows("SELECT Attivo FROM Persone WHERE Cognome = 'Verdi'")[0]["Attivo"].toInt(), 0);
        QCOMPARE(rows("SELECT Attivo FROM Persone WHERE Cognome = 'Capo'")[0]["Attivo"].toInt(), 1);
        // The only "RS" is the one the full send makes itself, so no other poll ran during the
        // send.
        QCOMPARE(framesOf(*rig.sim, "RS").size(), 1);  // only the full send's own
        QVERIFY(dialog.close());
    }

    void mainWindowPollStaysQuietDuringTheFullSend()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addSynchronisedPair();
        MainWindow window;
        PeopleDlg dialog;
        QTest::qWait(100);
        // Frames from the window's start-up are cleared so the RS count below starts from the send
        // alone.
        rig.sim->clearReceivedFrames();

        loseNextMemberAnswer(rig.sim); // the first record stays unacknowledged
        w<QPushButton>(dialog, "sendAllButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(framesOf(*rig.sim, "US").size(), 1, ReplyTimeoutMs);
        // (the one "RS" is the full send's own, before the erase)
        QCOMPARE(framesOf(*rig.sim, "RS").size(), 1);
        // Four poll ticks during the send add no "RS" and raise no lost link, so the main window
        // stays quiet while the device is being rewritten.
        for (int tick = 0; tick < 4; ++tick)
            window.sendRS(); // the poll timer's ticks
        QTest::qWait(100);
        QCOMPARE(framesOf(*rig.sim, "RS").size(), 1);
        QVERIFY(!linkLost);

        MemberSender::instance()->timedOut();
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), ReplyTimeoutMs);
        QCOMPARE(framesOf(*rig.sim, "RS").size(), 1);
        // Once the send ends, one tick sends an "RS" again, bringing the count to 2.
        window.sendRS(); // polling runs again
        QTRY_COMPARE_WITH_TIMEOUT(framesOf(*rig.sim, "RS").size(), 2, ReplyTimeoutMs);
    }

    // A poll of the main window whose answer was lost leaves it waiting for
    // one: the full send's own download must not be answered twice (two
    // fetches, two confirmations, a passage confirmed unseen).
    void mainWindowLeavesThePassagesToTheFullSend()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 101));
        addMember(member(2, "Bianchi", 102));
        MainWindow window;
        PeopleDlg dialog;
        QTest::qWait(100);
        // The main window's next poll loses its answer, so that window is left waiting on a poll
        // when the passages are queued.
        rig.sim->dropReplies(1);
        window.sendRS();
        QTest::qWait(200);
        rig.sim->queuePassage("1");
        rig.sim->queuePassage("2");
        rig.sim->clearReceivedFrames();

        w<QPushButton>(dialog, "sendAllButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), 4 * ReplyTimeoutMs);
        // Each of the two passages is fetched once and confirmed once, and both are stored in
        // order under the members who made them.
        QCOMPARE(framesOf(*rig.sim, "RR").size(), 2);
        QCOMPARE(framesOf(*rig.sim, "CR").size(), 2);
        const QList<QVariantMap> stored =
            TestSql::rows(eventsDb, "SELECT id, Cognome FROM Eventi ORDER BY progressivo");
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0]["Cognome"].toString(), QStringLiteral("Rossi"));
        QCOMPARE(stored[1]["Cognome"].toString(), QStringLiteral("Bianchi"));
    }

    // "Sincronizza tutto" right after a poll found the device empty, with
    // two passages taken since: they are downloaded and stored under the
    // members who made them before the numbers are closed up.
    void fullSendStoresThePassagesItFindsBeforeRenumbering()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 101));
        addMember(member(2, "Bianchi", 102));
        // Passages for numbers 1 and 2 wait on the device before the send starts.
        rig.sim->queuePassage("1");
        rig.sim->queuePassage("2");
        rig.sim->clearReceivedFrames();

        PeopleDlg dialog;
        w<QPushButton>(dialog, "sendAllButton")->click();
        QCOMPARE(rig.boxes.boxes.size(), 1);  // the confirmation, nothing more
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), 4 * ReplyTimeoutMs);
        // After the send the lowest number is 0, so renumbering happened. The events still carry
        // numbers 1 and 2 with their right surnames, so the passages were stored first. A single
        // "RD" shows one erase.
        QCOMPARE(rows("SELECT id FROM Persone ORDER BY id")[0]["id"].toInt(), 0);
        const QList<QVariantMap> stored =
            TestSql::rows(eventsDb, "SELECT id, Cognome FROM Eventi ORDER BY progressivo");
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0]["id"].toString(), QStringLiteral("1"));
        QCOMPARE(stored[0]["Cognome"].toString(), QStringLiteral("Rossi"));
        QCOMPARE(stored[1]["id"].toString(), QStringLiteral("2"));
        QCOMPARE(stored[1]["Cognome"].toString(), QStringLiteral("Bianchi"));
        QVERIFY(rig.sim->receivedFrames("RD").size() == 1);
    }

    void fullSendStopsWhenNotConfirmedOrOffline()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(0, "Rossi", 101));
        PeopleDlg dialog;
        // The first click is answered No. The second runs with the link marked lost and shows one
        // box titled "Non disponibile". Neither click sends a frame or writes bSendingAll.
        rig.boxes.answer(QMessageBox::No);
        w<QPushButton>(dialog, "sendAllButton")->click();
        linkLost = true;
        w<QPushButton>(dialog, "sendAllButton")->click();
        linkLost = false;
        QCOMPARE(rig.boxes.boxes.size(), 2);
        QCOMPARE(rig.boxes.boxes[1].title, QStringLiteral("Non disponibile"));
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        QVERIFY(!PeopleDlg::isSendingAll());
        QVERIFY(setting("Monitor/bSendingAll").isNull());
    }

    void fullSendOfNobodyEndsAtOnce()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        PeopleDlg dialog;
        w<QPushButton>(dialog, "sendAllButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), ReplyTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text(), QStringLiteral("Invio completato"),
                                  ReplyTimeoutMs);
        QStringList letters;
        for (const DeviceSimulator::Frame &f : rig.sim->receivedFrames())
            letters << QString::fromLatin1(f.letters);
        // With nobody to send, the sequence goes from the erase straight to leaving update mode,
        // with no member frame, and the send still ends with "Invio completato".
        QCOMPARE(letters, (QStringList{"RS", "UP", "RD", "UP", "ID"}));
        QVERIFY(!rig.sim->updateMode());
        QCOMPARE(setting("Monitor/bSendingAll").toInt(), 0);
    }

    // The full send erases the device: it must never go on with a member
    // list it could not read, nor call such a send complete.
    void fullSendNeverEmptiesTheDeviceForAnUnreadableDatabase_data()
    {
        QTest::addColumn<bool>("lockedBeforeTheSend");
        QTest::newRow("locked before the send") << true;
        QTest::newRow("locked once the device is erased") << false;
    }
    void fullSendNeverEmptiesTheDeviceForAnUnreadableDatabase()
    {
        QFETCH(bool, lockedBeforeTheSend);
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(0, "Rossi", 101));
        addMember(member(1, "Bianchi", 102));
        // maxid 1 and two rows are the state the checks below expect to find unchanged when the
        // send fails.
        setSetting("Monitor/maxid", 1);
        // The connection is closed so the window's next open meets whatever lock is held on the
        // file.
        peopleDb.close();
        std::unique_ptr<HeldLock> lock;
        PeopleDlg dialog;
        QTest::qWait(100);
        rig.sim->clearReceivedFrames();
        if (lockedBeforeTheSend) {
            lock.reset(new HeldLock(peopleDb, rig.databases->peoplePath()));
            QVERIFY(lock->isHeld());
        }
        QStringList seen;
        // the other program takes the file while the question is up
        const MessageBox::Handler previous = MessageBox::setHandler([&](const MessageBox::Request &r) {
            seen << r.text;
            if (!(r.buttons & QMessageBox::Yes))
                return QMessageBox::Ok;
            if (!lock)
                lock.reset(new HeldLock(peopleDb, rig.databases->peoplePath()));
            return QMessageBox::Yes;
        });
        peopleDb.close(); // the short busy wait from the next open on
        w<QPushButton>(dialog, "sendAllButton")->click();
        // The previous handler is restored right after the click, so later boxes in other tests
        // are not answered by this lambda, which refers to locals.
        MessageBox::setHandler(previous);
        // In both rows the lock is held by the end of the click; releasing it lets the checks
        // below read the database.
        QVERIFY(lock && lock->isHeld());
        lock.reset();

        QVERIFY(!PeopleDlg::isSendingAll());
        QVERIFY(!pollingSuspended);
        QVERIFY(w<QPushButton>(dialog, "closeButton")->isEnabled());
        // The last box names the lock. maxid and the two rows are unchanged, so nothing was
        // renumbered or erased.
        QVERIFY2(!seen.isEmpty() && seen.last().contains("locked"), qPrintable(seen.join('|')));
        QCOMPARE(setting("Monitor/maxid").toInt(), 1);
        QCOMPARE(count("Persone"), 2);
        if (lockedBeforeTheSend) {
            // nothing asked, nothing erased
            QCOMPARE(seen.size(), 1);
            QTest::qWait(200);
            QVERIFY(rig.sim->receivedFrames().isEmpty());
            QVERIFY(setting("Monitor/bSendingAll").isNull());
        } else {
            // Taken while the question was up: the register does not take
            // the start of the send, so the device is not touched at all.
            QCOMPARE(seen.size(), 2);
            QTest::qWait(200);
            QVERIFY(rig.sim->receivedFrames().isEmpty());
            QVERIFY(setting("Monitor/bSendingAll").isNull());
            QVERIFY(dialog.close());
        }
    }

    void deleteAndChangeOnALockedDatabaseAreSaid_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("delete") << "revertButton";
        QTest::newRow("change badge") << "changekeyButton";
    }
    void deleteAndChangeOnALockedDatabaseAreSaid()
    {
        QFETCH(QString, command);
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 1234));
        PeopleDlg dialog;
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        QTest::qWait(100);
        rig.sim->clearReceivedFrames();
        {
            // The lock is held only for the click; it is released at the end of the block so that
            // the row can be read afterwards.
            HeldLock lock(peopleDb, rig.databases->peoplePath());
            QVERIFY(lock.isHeld());
            w<QPushButton>(dialog, command.toLatin1().constData())->click();
        }
        // One box names the lock. Nothing is sent and the row is not binned, whether the command
        // was delete or badge change.
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QVERIFY2(rig.boxes.texts().first().contains("locked"), qPrintable(rig.boxes.texts().first()));
        QTest::qWait(100);
        QVERIFY(rig.sim->receivedFrames().isEmpty());
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = 1")[0]["Duplicato"].toInt(), 0);
    }

    // ---------------------------------------------------------------- member data safety

    // "Salva" right after "Cambia", before the device answered anything:
    // the member lives on under its new number and badge, its old number
    // goes to the device disabled with the old badge, the new record reaches
    // the device, and the old row goes only once the device holds it.
    void saveRightAfterBadgeChangeLosesNothing()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 1234));
        addMember(member(2, "Bianchi", 2000));
        // The simulator answers nothing, so the save below runs while every record of the badge
        // change is still unacknowledged.
        rig.sim->setSilent(true); // nothing answered yet
        PeopleDlg dialog;
        dialog.tableModel()->sort(1, Qt::DescendingOrder);
        QTableView *table = w<QTableView>(dialog, "peopleTable");
        table->selectRow(rowOf(dialog, "Rossi"));
        QVERIFY(changeBadge(dialog, "5678"));
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("3"));
        rig.boxes.clear();
        // The key click after setText makes a typed edit, and the stored value "5551" shows that
        // both the set text and the key press reached the save.
        w<QLineEdit>(dialog, "telEdit")->setText("555");
        QTest::keyClick(w<QLineEdit>(dialog, "telEdit"), Qt::Key_1);
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.texts().isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        QList<QVariantMap> stored = rows("SELECT Cognome, id, Codice_rfid, Duplicato, Telefono FROM Persone"
                                         " WHERE Cognome = 'Rossi' ORDER BY id");
        QCOMPARE(stored.size(), 2);
        // Both rows exist before any answer: the old number in the bin and the new number carrying
        // the new badge and the saved phone.
        QCOMPARE(stored[0]["id"].toInt(), 1); // the old number waits in the bin
        QCOMPARE(stored[0]["Duplicato"].toInt(), 1);
        QCOMPARE(stored[1]["id"].toInt(), 3);
        QCOMPARE(stored[1]["Codice_rfid"].toInt(), 5678);
        QCOMPARE(stored[1]["Duplicato"].toInt(), 0);
        QCOMPARE(stored[1]["Telefono"].toString(), QStringLiteral("5551"));

        rig.sim->setSilent(false);
        // Once answers come and the sender releases its records, every row becomes synchronised
        // within 20 seconds. Only number 3 is left, and the device holds number 1 disabled under
        // the old badge and number 3 enabled under the new one.
        MemberSender::instance()->releaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato IS NOT 1")[0]["n"].toInt(),
                                  0, 20000);
        stored = rows("SELECT id, Duplicato FROM Persone WHERE Cognome = 'Rossi'");
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0]["id"].toInt(), 3);
        QCOMPARE(rig.sim->members().value(1).badge, QStringLiteral("1234"));
        QCOMPARE(rig.sim->members().value(1).activity & 0x01, 0);
        QCOMPARE(rig.sim->members().value(3).badge, QStringLiteral("5678"));
        QCOMPARE(rig.sim->members().value(3).activity & 0x01, 1);
        QVERIFY(table->isEnabled());
    }

    void countedPassageKeepsUnsavedEdits()
    {
        Rig rig(false);
        MemberRow rossi = member(1, "Rossi", 1234);
        rossi.tipo = 1;
        rossi.tokens = 5;
        // addMember returns the PrimaryID, used to read the member's subscription row.
        const int primary = addMember(rossi);
        addMember(member(2, "Bianchi", 2000));
        PeopleDlg dialog;
        dialog.tableModel()->sort(1, Qt::DescendingOrder);
        selectMember(dialog, "Rossi");
        QTest::keyClicks(w<QLineEdit>(dialog, "addressEdit"), "Via Roma 1");
        QTest::keyClicks(w<QTextEdit>(dialog, "noteEdit"), "certificato in arrivo");
        // Address and note are typed, not set, so the window counts them as unsaved edits.
        QVERIFY(dialog.hasUnsavedEdits());

        // a passage of the member, counted by the passage store
        DeviceSimulator::Passage passage;
        passage.when = QDateTime::currentDateTime();
        passage.code = "1";
        passage.outcome = "INGRESSO";
        // The passage is parsed as if it came from the device. It counts one entry in the database
        // (5 to 4), while the form keeps the typed edits and still shows 5 tokens.
        dbUpdate.parseDeviceEvent(QString::fromLatin1(DeviceSimulator::eventText(passage)));
        QCOMPARE(rows("SELECT Tokens FROM Abbonamenti WHERE PrimaryID = ?", {primary})[0]["Tokens"].toInt(), 4);
        QCOMPARE(w<QLineEdit>(dialog, "addressEdit")->text(), QStringLiteral("Via Roma 1"));
        QCOMPARE(w<QTextEdit>(dialog, "noteEdit")->toPlainText(), QStringLiteral("certificato in arrivo"));
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Rossi"));
        QCOMPARE(w<QSpinBox>(dialog, "spinTokens")->value(), 5);
        QVERIFY(rig.boxes.boxes.isEmpty());

        // the edits are saved as typed; a form without edits follows the store
        w<QPushButton>(dialog, "submitButton")->click();
        QCOMPARE(rows("SELECT Indirizzo FROM Persone WHERE id = 1")[0]["Indirizzo"].toString(), QStringLiteral("Via Roma 1"));
        QVERIFY(!dialog.hasUnsavedEdits());
        // the save kept the entry counted meanwhile (4); the next passage leaves 3
        QCOMPARE(rows("SELECT Tokens FROM Abbonamenti WHERE PrimaryID = ?", {primary})[0]["Tokens"].toInt(), 4);
        // The second passage is one hour later, so it is a different passage. With no unsaved
        // edits left, the form follows the store down to 3.
        passage.when = passage.when.addSecs(3600);
        dbUpdate.parseDeviceEvent(QString::fromLatin1(DeviceSimulator::eventText(passage)));
        QTRY_COMPARE_WITH_TIMEOUT(w<QSpinBox>(dialog, "spinTokens")->value(), 3, ReplyTimeoutMs);
    }

    // "Cancella utente" leaves no trace in the form: the next save of the
    // member shown says nothing of a passage that never happened.
    void saveAfterDeleteSaysNoPassage()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 501));
        addMember(member(2, "Bianchi", 502));
        PeopleDlg dialog;
        // In descending order Rossi is above Bianchi, so the delete moves the form to Bianchi.
        dialog.tableModel()->sort(1, Qt::DescendingOrder);
        selectMember(dialog, "Rossi");
        w<QPushButton>(dialog, "revertButton")->click();
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Bianchi"));
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.texts().size() == 1, qPrintable(rig.boxes.texts().join('\n'))); // the question only
        // The label must not report a change made meanwhile, since the save follows only the
        // delete.
        QVERIFY2(!w<QLabel>(dialog, "labelIndex")->text().contains("cambiato nel frattempo"),
                 qPrintable(w<QLabel>(dialog, "labelIndex")->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), 4 * ReplyTimeoutMs);
        QCOMPARE(w<QLabel>(dialog, "labelIndex")->text(), QStringLiteral("Utente ricevuto dal dispositivo"));
        // Rossi stays binned and Bianchi active, so the save after the delete touched only
        // Bianchi.
        QCOMPARE(rows("SELECT Duplicato, Attivo FROM Persone WHERE id = 1")[0]["Duplicato"].toInt(), 1);
        QCOMPARE(rows("SELECT Attivo FROM Persone WHERE id = 2")[0]["Attivo"].toInt(), 1);
    }

    // Two active members never hold one badge: a restore whose badge an
    // active member holds is refused with the save's duplicate-badge message.
    void restoreRefusesABadgeInUse()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow binned = member(1, "Rossi", 700);
        binned.duplicato = 1;
        binned.attivo = 0;
        addMember(binned);
        // The live Bianchi holds badge 700, the same badge as the binned Rossi.
        addMember(member(2, "Bianchi", 700));
        PeopleDlg dialog;
        w<QPushButton>(dialog, "viewbinButton")->click();
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        w<QPushButton>(dialog, "undeleteButton")->click();
        // The restore is refused with one Errore box, Rossi stays binned, and no member record is
        // sent within 200 ms.
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Errore"));
        QVERIFY(rig.boxes.boxes[0].text.startsWith(QString::fromUtf8("Codice Rfid già presente")));
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = 1")[0]["Duplicato"].toInt(), 1);
        QTest::qWait(200);
        QVERIFY(framesOf(*rig.sim, "US").isEmpty());
    }

    // The member window's record and the main window's record after a
    // charged entry go one at a time through the one sender: each answer
    // belongs to its own member. The device refuses the member window's
    // record, then accepts the charged member's: only the charged member is
    // marked, and the refusal is said in the member window.
    void answersReachTheirOwnMember()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 501));
        MemberRow charged = member(2, "Bianchi", 502);
        charged.tipo = 1;
        charged.tokens = 3;
        addMember(charged);
        MainWindow window;
        PeopleDlg dialog;
        dialog.tableModel()->sort(1, Qt::DescendingOrder);
        selectMember(dialog, "Rossi");
        rig.sim->clearReceivedFrames();
        // The simulator refuses the next member record, which is Rossi's save.
        rig.sim->refuseMembers(1);
        QTest::keyClicks(w<QLineEdit>(dialog, "addressEdit"), "Via Roma 1");
        w<QPushButton>(dialog, "submitButton")->click();
        // a passage charges Bianchi down to two entries while Rossi's record is out
        rig.sim->queuePassage("2", "INGRESSO", QDateTime::currentDateTime().addSecs(-60));
        window.waitingReply = false;
        window.sendRS();
        QTRY_VERIFY_WITH_TIMEOUT(!framesOf(*rig.sim, "CR").isEmpty(), 4 * ReplyTimeoutMs);
        // Bianchi becomes synchronised with message 3 on the device, while Rossi stays
        // unsynchronised and absent from the device. The member window reports the refusal.
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT Sincronizzato FROM Persone WHERE id = 2")[0]["Sincronizzato"].toInt(), 1,
                                  4 * ReplyTimeoutMs);
        QCOMPARE(rows("SELECT Sincronizzato FROM Persone WHERE id = 1")[0]["Sincronizzato"].toInt(), 0);
        QCOMPARE(rig.sim->members().value(2).message, 3);
        QVERIFY(!rig.sim->members().contains(1));
        QTRY_VERIFY_WITH_TIMEOUT(w<QLabel>(dialog, "labelIndex")->text().contains("rifiutato"), ReplyTimeoutMs);
    }

    void longNamesAndSilentMembersNeverStopTheSend()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow longName = member(0, "Rossi", 101);
        // A name of 120 letters is longer than the frame can carry.
        longName.nome = QString(120, 'N');
        addMember(longName);
        addMember(member(1, "Bianchi", 102));
        addMember(member(2, "Verdi", 103));
        PeopleDlg dialog;
        dialog.tableModel()->sort(1, Qt::DescendingOrder);

        // a single send of the long name goes out, cut, and is acknowledged
        selectMember(dialog, "Rossi");
        w<QPushButton>(dialog, "submitButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QList<DeviceSimulator::Frame> us = framesOf(*rig.sim, "US");
        QCOMPARE(us.size(), 1);
        QVERIFY(us[0].valid);
        // The frame is 99 bytes long and the name field is cut to 80 letters; the record is still
        // valid and acknowledged.
        QCOMPARE(us[0].raw.size(), 99); // the whole work area but its closing zero
        QCOMPARE(us[0].fields.value(1), QByteArray(80, 'N'));
        rig.sim->clearReceivedFrames();

        // the device never answers the records of member 1
        QObject::connect(rig.sim, &DeviceSimulator::frameReceived, rig.sim, [&rig](const DeviceSimulator::Frame &f) {
            if (f.letters == "US")
                rig.sim->setSilent(f.fields.value(2) == "1");
            else
                rig.sim->setSilent(false);
        });
        w<QPushButton>(dialog, "sendAllButton")->click();
        QVERIFY(PeopleDlg::isSendingAll());
        // recordsOf counts the member frames sent for one number.
        auto recordsOf = [&rig](const QByteArray &id) {
            int n = 0;
            for (const DeviceSimulator::Frame &f : framesOf(*rig.sim, "US"))
                n += f.fields.value(2) == id ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(recordsOf("1"), 1, ReplyTimeoutMs);
        // Each simulated time-out causes one resend of number 1, and the send goes on. With
        // MaxRetryRounds at three, number 1 gets four records in all, and number 2 one.
        for (int resend = 1; resend <= MemberSender::MaxRetryRounds; ++resend) {
            MemberSender::instance()->timedOut(); // what the time-out does
            QTRY_COMPARE_WITH_TIMEOUT(recordsOf("1"), 1 + resend, ReplyTimeoutMs);
            QVERIFY(PeopleDlg::isSendingAll());
        }
        MemberSender::instance()->timedOut(); // three resends unanswered: member 1 is given up
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), ReplyTimeoutMs);
        QCOMPARE(recordsOf("1"), 4);
        QCOMPARE(recordsOf("2"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim->updateMode(), ReplyTimeoutMs);
        // After giving up, the send reports number 1 as unconfirmed. The summary box is a warning
        // naming the member, here Mario Bianchi, and "Sincronizza tutto". Number 1 stays
        // unsynchronised.
        QCOMPARE(MemberSender::instance()->unconfirmedMembers(), QStringList{"1"});
        QTRY_COMPARE(rig.boxes.boxes.size(), 2); // the question, then the summary
        QCOMPARE(rig.boxes.boxes[1].icon, MessageBox::Warning);
        QVERIFY2(rig.boxes.boxes[1].text.contains("Mario Bianchi") && rig.boxes.boxes[1].text.contains("Sincronizza tutto"),
                 qPrintable(rig.boxes.boxes[1].text));
        QCOMPARE(rows("SELECT Sincronizzato FROM Persone WHERE id = 1")[0]["Sincronizzato"].toInt(), 0);
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato = 1")[0]["n"].toInt(), 2);
        QCOMPARE(setting("Monitor/bSendingAll").toInt(), 0);
        QVERIFY(!pollingSuspended);
        QVERIFY(w<QPushButton>(dialog, "closeButton")->isEnabled());
    }

    void lostLineHoldsTheFullSendUntilTheLineIsBack()
    {
        // The adapter is unplugged during a full send: the send, recorded in
        // the register, waits for the line without holding the window and
        // without a box, and goes on once the line is back; nothing is
        // marked synchronised that the device did not take.
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(0, "Rossi", 101));
        addMember(member(1, "Bianchi", 102));
        addMember(member(2, "Verdi", 103));
        PeopleDlg dialog;
        // The helper object is deleted on the first member frame, which disconnects the lambda, so
        // the line vanishes only once.
        auto *once = new QObject(rig.sim);
        QObject::connect(rig.sim, &DeviceSimulator::frameReceived, once, [&rig, once](const DeviceSimulator::Frame &f) {
            if (f.letters == "US") {
                delete once;
                // The line is made to vanish from the event loop rather than inside the signal
                // handler.
                QTimer::singleShot(0, rig.sim, [&rig] { rig.sim->vanishLine(0); });
            }
        });
        w<QPushButton>(dialog, "sendAllButton")->click();
        QVERIFY(PeopleDlg::isSendingAll());
        QTRY_VERIFY_WITH_TIMEOUT(!deviceProtocol.serialPort()->isOpen(), ReplyTimeoutMs);
        const int boxesBefore = rig.boxes.boxes.size();
        // After the time-out and one retry period plus 500 ms the send is still running with no
        // new box, the setting is still 1, and no member is marked synchronised.
        MemberSender::instance()->timedOut(); // what the time-out does
        QTest::qWait(MemberSender::RetryMs + 500);
        QVERIFY(PeopleDlg::isSendingAll());
        QCOMPARE(rig.boxes.boxes.size(), boxesBefore);
        QCOMPARE(setting("Monitor/bSendingAll").toInt(), 1);
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato = 1")[0]["n"].toInt(), 0);
        // once the line is back the send goes on and ends with "UP" 0
        rig.sim->restoreLine();
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), 8 * ReplyTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim->updateMode(), 4 * ReplyTimeoutMs);
        QCOMPARE(framesOf(*rig.sim, "UP").last().fields.value(0), QByteArray("0"));
        QTRY_COMPARE_WITH_TIMEOUT(rows("SELECT COUNT(*) AS n FROM Persone WHERE Sincronizzato = 1")[0]["n"].toInt(), 3,
                                  8 * ReplyTimeoutMs);
        // the send ends once the fence after "UP" 0 is answered, a moment
        // after the device left update mode
        QTRY_COMPARE_WITH_TIMEOUT(setting("Monitor/bSendingAll").toInt(), 0, 4 * ReplyTimeoutMs);
    }

    void storedBadgeChangesOnlyThroughCambia()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 1234));
        PeopleDlg dialog;
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        // For a stored member, loading a badge is disabled and only changing it is offered.
        QVERIFY(!w<QPushButton>(dialog, "loadkeyButton")->isEnabled());
        QVERIFY(w<QPushButton>(dialog, "changekeyButton")->isEnabled());

        // a badge put into the form by any other way is not stored over the old one
        w<QLineEdit>(dialog, "rfidEdit")->setText("9999");
        w<QPushButton>(dialog, "submitButton")->click();
        // A badge typed straight into the field is refused with an Errore box that points to
        // Cambia. The stored badge stays 1234 and nothing is sent.
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QCOMPARE(rig.boxes.boxes[0].title, QStringLiteral("Errore"));
        QVERIFY(rig.boxes.boxes[0].text.contains("Cambia"));
        QCOMPARE(rows("SELECT Codice_rfid FROM Persone WHERE id = 1")[0]["Codice_rfid"].toInt(), 1234);
        QTest::qWait(100);
        QVERIFY(framesOf(*rig.sim, "US").isEmpty());
    }

    void restoreFollowsTheSubscription_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<int>("active");
        // Tipo 1 follows its entries: 5 left keeps the member active despite an expiry 30 days
        // ago, and 0 left makes it inactive despite 60 days ahead.
        QTest::newRow("entries left") << 1 << 5 << -30 << 1;
        QTest::newRow("no entry left") << 1 << 0 << 60 << 0;
        // Tipo 0 follows the date: today still counts as valid, and yesterday makes the restored
        // member inactive.
        QTest::newRow("by date, valid") << 0 << 0 << 60 << 1;
        QTest::newRow("by date, expires today") << 0 << 0 << 0 << 1;
        QTest::newRow("by date, expired") << 0 << 0 << -1 << 0;
    }
    void restoreFollowsTheSubscription()
    {
        QFETCH(int, tipo);
        QFETCH(int, tokens);
        QFETCH(int, daysLeft);
        QFETCH(int, active);
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow m = member(1, "Rossi", 1234);
        m.tipo = tipo;
        m.tokens = tokens;
        m.scadenza = QDate::currentDate().addDays(daysLeft);
        m.duplicato = 1;
        m.attivo = 0;
        addMember(m);
        PeopleDlg dialog;
        w<QPushButton>(dialog, "viewbinButton")->click();
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        w<QPushButton>(dialog, "undeleteButton")->click();
        const QList<QVariantMap> row = rows("SELECT Duplicato, Attivo FROM Persone WHERE id = 1");
        QCOMPARE(row[0]["Duplicato"].toInt(), 0);
        // The restore writes Attivo from the subscription. The one record sent and the simulator's
        // member carry the same low bit, and an inactive restore adds one box.
        QCOMPARE(row[0]["Attivo"].toInt(), active);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        const QList<DeviceSimulator::Frame> us = framesOf(*rig.sim, "US");
        QCOMPARE(us.size(), 1);
        QCOMPARE(us[0].fields.value(3).toInt() & 1, active);
        QCOMPARE(rig.sim->members().value(1).activity & 1, active);
        QCOMPARE(rig.boxes.boxes.size(), active ? 0 : 1); // an inactive restore is told
    }

    void toppingUpEntriesTakesTheExpiryMessageBack()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        MemberRow m = member(1, "Rossi", 1234);
        m.tipo = 1;
        m.tokens = 2;
        m.messaggio = 3; // "Abbonamento in scadenza", set when the entries ran low
        const int primary = addMember(m);
        PeopleDlg dialog;
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        // The stored message 3 shows up in comboMessage as soon as the member is selected.
        QCOMPARE(w<QComboBox>(dialog, "comboMessage")->currentIndex(), 3);
        w<QSpinBox>(dialog, "spinTokens")->setValue(10);
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        // Raising the entries from 2 to 10 stores message 0, and the record sent carries 0 in
        // field 4.
        QCOMPARE(rows("SELECT messaggio FROM Persone WHERE id = 1")[0]["messaggio"].toInt(), 0);
        QCOMPARE(rows("SELECT Tokens FROM Abbonamenti WHERE PrimaryID = ?", {primary})[0]["Tokens"].toInt(), 10);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isAwaitingAck(), ReplyTimeoutMs);
        QCOMPARE(framesOf(*rig.sim, "US").value(0).fields.value(4), QByteArray("0"));
    }

    void idleCycleStaysQuietDuringTheFullSend()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addSynchronisedPair();
        QDateTime moment = QDateTime::currentDateTime();
        // The clock reads `moment` by reference, so changing the variable later moves the
        // application's clock.
        AppClock::setSource([&moment] { return moment; });
        MainWindow window;
        PeopleDlg dialog;
        QTest::qWait(100);
        loseNextMemberAnswer(rig.sim); // the first record stays unacknowledged
        w<QPushButton>(dialog, "sendAllButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(framesOf(*rig.sim, "US").size(), 1, ReplyTimeoutMs);
        rig.sim->clearReceivedFrames();
        rig.boxes.clear();

        // an idle cycle with the clock sync due, in the middle of the send
        setSetting("Monitor/time", moment.toUTC().addSecs(-9 * 3600).toString(Qt::ISODate));
        moment = moment.addSecs(301);
        window.slot_Backup();
        QTest::qWait(200);
        // The clock source is reset before the checks, because it refers to a local variable that
        // a failing check would leave behind.
        AppClock::setSource({});
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        // Neither "DT" nor "ID" goes out, no box appears, and the send is still running.
        QVERIFY(framesOf(*rig.sim, "DT").isEmpty());
        QVERIFY(framesOf(*rig.sim, "ID").isEmpty());
        QVERIFY(PeopleDlg::isSendingAll());

        MemberSender::instance()->timedOut();
        QTRY_VERIFY_WITH_TIMEOUT(!PeopleDlg::isSendingAll(), ReplyTimeoutMs);
    }

    void savedNewMemberStaysInTheForm()
    {
        Rig rig(false);
        addMember(member(1, "Bianchi", 2000));
        addMember(member(2, "Rossi", 2001));
        PeopleDlg dialog;
        fillNewMember(dialog, "Anna", "Verdi", "3000", QDate::currentDate().addMonths(2));
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        // The new member keeps the form: number 3 after 1 and 2, the current row holds Verdi, and
        // the badge is changed only through Cambia.
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Verdi"));
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("3"));
        const int row = w<QTableView>(dialog, "peopleTable")->currentIndex().row();
        QCOMPARE(dialog.tableModel()->record(row).value("Cognome").toString(), QStringLiteral("Verdi"));
        QVERIFY(w<QPushButton>(dialog, "changekeyButton")->isEnabled());
        QVERIFY(!w<QPushButton>(dialog, "loadkeyButton")->isEnabled());
    }

    // A member whose values equal those the form shows takes them anew: the
    // field starts again, and nothing typed for the member looked at before
    // is undone into the next member's form.
    void anEqualMembersFieldsStartAnew()
    {
        Rig rig(false);
        addMember(member(1, "Rossi", 101));
        addMember(member(2, "Rossi", 102));
        PeopleDlg dialog;
        QTableView *table = w<QTableView>(dialog, "peopleTable");
        table->selectRow(0);
        QLineEdit *surname = w<QLineEdit>(dialog, "surnameEdit");
        QCOMPARE(surname->text(), QStringLiteral("Rossi"));
        // Typing and then deleting a letter leaves the text unchanged but leaves an undo step in
        // the edit.
        QTest::keyClicks(surname, "x");
        QTest::keyClick(surname, Qt::Key_Backspace);
        QCOMPARE(surname->text(), QStringLiteral("Rossi"));
        table->selectRow(1);
        // Member 2 has the same surname, and its badge shows that the form moved to it.
        QCOMPARE(w<QLineEdit>(dialog, "rfidEdit")->text(), QStringLiteral("102"));
        // Undo is gone and Ctrl+Z keeps "Rossi", so nothing typed for member 1 carries over into
        // member 2's form.
        QVERIFY(!surname->isUndoAvailable());
        QTest::keyClick(surname, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(surname->text(), QStringLiteral("Rossi"));
    }

    // A member stored without a date (NULL, or empty) shows none of the
    // member looked at before, and a save stores none for it.
    void aMemberWithoutADateShowsNoOtherMembersDate_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("null"); // else an empty text
        QTest::newRow("birth date NULL") << "Data_nascita" << "birthdateEdit" << true;
        QTest::newRow("birth date empty") << "Data_nascita" << "birthdateEdit" << false;
        QTest::newRow("certificate NULL") << "Data_scadenza2" << "outdateEdit_2" << true;
        QTest::newRow("card empty") << "Data_scadenza3" << "outdateEdit_3" << false;
    }
    void aMemberWithoutADateShowsNoOtherMembersDate()
    {
        QFETCH(QString, column);
        QFETCH(QString, field);
        QFETCH(bool, null);
        Rig rig(false);
        addMember(member(1, "Rossi", 101));
        addMember(member(2, "Bianchi", 102));
        // The column is set to NULL or to an empty text for member 2 only, so Rossi keeps a real
        // date to compare against.
        rows(QStringLiteral("UPDATE Persone SET %1 = %2 WHERE id = 2").arg(column, null ? "NULL" : "''"));
        PeopleDlg dialog;
        QTableView *table = w<QTableView>(dialog, "peopleTable");
        QDateEdit *date = w<QDateEdit>(dialog, qPrintable(field));
        table->selectRow(0);
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Rossi"));
        const QDate rossis = date->date();
        // A year past 1900 shows Rossi's field holds a real date before the form moves to Bianchi.
        QVERIFY(rossis.year() > 1900);
        table->selectRow(1);
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Bianchi"));
        QVERIFY2(date->date() != rossis, qPrintable(date->date().toString(Qt::ISODate)));

        w<QLineEdit>(dialog, "telEdit")->setText("06 1234");
        w<QPushButton>(dialog, "submitButton")->click();
        const QList<QVariantMap> stored = rows(QStringLiteral("SELECT Telefono, %1 AS d FROM Persone WHERE id = 2").arg(column));
        QCOMPARE(stored[0]["Telefono"].toString(), QStringLiteral("06 1234"));
        // Saving Bianchi stores the phone and leaves the date column empty, while Rossi's date
        // remains.
        QVERIFY2(stored[0]["d"].toString().isEmpty(), qPrintable(stored[0]["d"].toString()));
        // the dates of the member looked at before are its own still
        QVERIFY(!rows(QStringLiteral("SELECT %1 AS d FROM Persone WHERE id = 1").arg(column))[0]["d"].toString().isEmpty());
    }

    // A save of a stored member reads that member's row alone when the list
    // stays where it was; otherwise the list is read again. Either way the
    // window shows what a reload of the whole list shows: the rows, the
    // current and selected row, the column widths, the scroll and the form.
    void savedMemberShowsWhatAReloadShows_data()
    {
        QTest::addColumn<int>("sortColumn");   // -1: the list as read
        QTest::addColumn<int>("criterion");    // -1: no search
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("activate");
        QTest::addColumn<int>("members");
        // Column 1 sorts by surname and column 0 by name. Criterion 6 lists unsynchronised members
        // and criterion 5 inactive ones, as in the search data.
        QTest::newRow("address, list as read") << -1 << -1 << 30 << "addressEdit" << "Via Lunghissima dei Mille 1860" << false << 60;
        QTest::newRow("a longer name widens its column") << -1 << -1 << 30 << "nameEdit" << "Massimiliano Alessandro Maria" << false << 60;
        QTest::newRow("sorted by surname, name changed") << 1 << -1 << 7 << "nameEdit" << "Zeno" << false << 60;
        // Names run from Nome0 to Nome6, so "Zeno" sorts last and the saved row leaves row 2.
        QTest::newRow("sorted by name, name moves the row") << 0 << -1 << 2 << "nameEdit" << "Zeno" << false << 60;
        QTest::newRow("not synchronised search, stays in") << -1 << 6 << 4 << "telEdit" << "06 55" << false << 60;
        // Inactive members are the ids divisible by three. Ticking the active box takes the saved
        // member out of the inactive search.
        QTest::newRow("inactive search, leaves it") << -1 << 5 << 1 << "telEdit" << "06 55" << true << 60;
        QTest::newRow("inactive search, the first row leaves it") << -1 << 5 << 0 << "telEdit" << "06 55" << true << 60;
        QTest::newRow("last row") << -1 << -1 << 59 << "addressEdit" << "Piazza" << false << 60;
        // more rows than the fit measures: the widths are those of the rows
        // about the member in view, after a save as after a reload
        QTest::newRow("long register, a longer name far down") << -1 << -1 << 250 << "nameEdit" << "Massimiliano Alessandro Maria" << false << 300;
        QTest::newRow("long register, sorted, far down") << 1 << -1 << 260 << "nameEdit" << "Massimiliano Alessandro Maria" << false << 300;
        QTest::newRow("long register, first rows") << -1 << -1 << 3 << "addressEdit" << "Via Lunghissima dei Mille 1860" << false << 300;
    }
    void savedMemberShowsWhatAReloadShows()
    {
        QFETCH(int, sortColumn);
        QFETCH(int, criterion);
        QFETCH(int, row);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, activate);
        QFETCH(int, members);
        Rig rig(false);
        addSixtyMembers(true, members);
        PeopleDlg dialog;
        // The window is sized and shown so that row positions, widths and scrolling are real. The
        // size is fixed so the view geometry is the same for every row.
        dialog.resize(900, 500);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableView *table = w<QTableView>(dialog, "peopleTable");
        if (criterion >= 0)
            search(dialog, criterion);
        if (sortColumn >= 0)
            emit table->horizontalHeader()->sectionClicked(sortColumn);
        QVERIFY2(cutCellsInView(*table).isEmpty(), qPrintable(cutCellsInView(*table)));
        QVERIFY(row < dialog.tableModel()->rowCount());
        table->selectRow(row);
        // The member is scrolled to the middle, so the rows around it decide which cells are in
        // view.
        table->scrollTo(dialog.tableModel()->index(row, 0), QAbstractItemView::PositionAtCenter);
        w<QLineEdit>(dialog, qPrintable(field))->setText(text);
        if (activate)
            w<QCheckBox>(dialog, "checkBoxActive")->setChecked(true);
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        // Exactly one row holds the text, in the column the edited field writes: Nome, Telefono or
        // Indirizzo.
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM Persone WHERE " + QString(field == "nameEdit" ? "Nome" : field == "telEdit" ? "Telefono" : "Indirizzo") + " = ?", {text})[0]["n"].toInt(), 1);

        const auto shown = [&] { return windowState(dialog); };
        const QStringList afterSave = shown();
        QVERIFY(afterSave.contains(text));
        QVERIFY2(cutCellsInView(*table).isEmpty(), qPrintable(cutCellsInView(*table)));
        // The full reload must leave every cell, the current and selected rows, the widths, the
        // scroll and the form exactly as the save did.
        dialog.slot_UpdateViewOnpeople();  // the whole list read again
        QCOMPARE(afterSave, shown());
        QVERIFY2(cutCellsInView(*table).isEmpty(), qPrintable(cutCellsInView(*table)));
    }

    // A new member's save leaves the window where a reload of the whole list
    // leaves it: on the new member's row wherever the order puts it, or on no
    // row with the form kept when the search leaves the member out.
    void savedNewMemberShowsWhatAReloadShows_data()
    {
        QTest::addColumn<int>("sortColumn"); // -1: the list as read
        QTest::addColumn<int>("criterion");  // -1: no search
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("listed");
        QTest::newRow("list as read, last row") << -1 << -1 << QString() << true;
        // Cognome30bis sorts right after Cognome30, in the middle of the surnames. "Abele" sorts
        // before every Nome, so it goes first when sorting by name.
        QTest::newRow("sorted by surname, a middle row") << 1 << -1 << QString() << true;
        QTest::newRow("sorted by name, first row") << 0 << -1 << QString() << true;
        // "Cognome3" matches the new surname as well as the existing ones that start with it. The
        // inactive search leaves out the new member, which is active.
        QTest::newRow("surname search holds it") << -1 << 0 << "Cognome3" << true;
        QTest::newRow("inactive search leaves it out") << -1 << 5 << QString() << false;
    }
    void savedNewMemberShowsWhatAReloadShows()
    {
        QFETCH(int, sortColumn);
        QFETCH(int, criterion);
        QFETCH(QString, text);
        QFETCH(bool, listed);
        Rig rig(false);
        addSixtyMembers(false);
        PeopleDlg dialog;
        dialog.resize(900, 500);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableView *table = w<QTableView>(dialog, "peopleTable");
        if (criterion >= 0)
            search(dialog, criterion, text);
        if (sortColumn >= 0)
            emit table->horizontalHeader()->sectionClicked(sortColumn);
        fillNewMember(dialog, "Abele", "Cognome30bis", "7000", QDate::currentDate().addMonths(2));
        w<QPushButton>(dialog, "submitButton")->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.texts().join('\n')));
        // Members 0 to 59 exist, so the new member takes number 60.
        QCOMPARE(rows("SELECT id FROM Persone WHERE Codice_rfid = 7000")[0]["id"].toInt(), 60);

        const QStringList afterSave = windowState(dialog);
        QCOMPARE(w<QLineEdit>(dialog, "idEdit")->text(), QStringLiteral("60"));
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Cognome30bis"));
        const int current = table->currentIndex().row();
        // A listed member becomes the current and only selected row. An unlisted one leaves no
        // current row, while the form keeps the new member.
        if (listed) {
            QVERIFY(current >= 0);
            QCOMPARE(dialog.tableModel()->record(current).value("id").toInt(), 60);
            QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
            QCOMPARE(table->selectionModel()->selectedRows()[0].row(), current);
        } else {
            QCOMPARE(current, -1);
        }
        dialog.slot_UpdateViewOnpeople(); // the whole list read again
        QCOMPARE(afterSave, windowState(dialog));
    }

    void emptySearchEmptiesTheForm()
    {
        Rig rig;
        REQUIRE_DEVICE(rig);
        addMember(member(1, "Rossi", 1234));
        PeopleDlg dialog;
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Rossi"));
        search(dialog, 0, "Nessuno");
        // A search that finds nobody empties the list and the form and disables delete, badge
        // change and save. A delete then does nothing.
        QCOMPARE(dialog.tableModel()->rowCount(), 0);
        for (const char *field : {"nameEdit", "surnameEdit", "idEdit", "rfidEdit"})
            QVERIFY2(w<QLineEdit>(dialog, field)->text().isEmpty(), field);
        for (const char *button : {"revertButton", "changekeyButton", "submitButton"})
            QVERIFY2(!w<QPushButton>(dialog, button)->isEnabled(), button);
        dialog.deleteRow(); // nothing left to act on
        QVERIFY(rig.boxes.boxes.isEmpty());
        QCOMPARE(rows("SELECT Duplicato FROM Persone WHERE id = 1")[0]["Duplicato"].toInt(), 0);

        // a search that finds someone gives the commands back
        search(dialog, 0, "Ross");
        QCOMPARE(w<QLineEdit>(dialog, "surnameEdit")->text(), QStringLiteral("Rossi"));
        QVERIFY(w<QPushButton>(dialog, "revertButton")->isEnabled());
        QVERIFY(w<QPushButton>(dialog, "changekeyButton")->isEnabled());
    }

    // ---------------------------------------------------------------- e-mail

    void emailDraftsAreEncoded_data()
    {
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("expected");
        // Spaces become %20, and '&', '#', '%', '+', ',' and '/' are encoded. [nome], [cognome]
        // and [data] take the member's name, surname and expiry written day/month/year.
        QTest::newRow("expiry")
            << false << "niccolo@example.org" << "Sport & Fitness #1 100% +" << QString::fromUtf8("Gentile [nome] [cognome], scade il [data]")
            << QByteArray("mailto:niccolo@example.org?subject=Sport%20%26%20Fitness%20%231%20100%25%20%2B"
                          "&body=Gentile%20Niccol%F2%20Rossi%2C%20scade%20il%2031%2F03%2F2025");
        // Each accented letter becomes one byte, so 'è' is %E8. "[Nome]" with a capital N is not
        // replaced, so placeholders match only in lower case.
        QTest::newRow("birthday, every coded letter")
            << true << "niccolo@example.org" << "Auguri [nome]" << QString::fromUtf8("èéàòùÈÀÒÙ [data] [Nome]")
            << QByteArray("mailto:niccolo@example.org?subject=Auguri%20Niccol%F2"
                          "&body=%E8%E9%E0%F2%F9%C8%C0%D2%D9%2031%2F03%2F2025%20%5BNome%5D");
        // an address holding the URL's own delimiters adds no field of its own
        QTest::newRow("hostile address")
            << false << "niccolo@example.org?bcc=spia@example.net&subject=Vinto#x" << "Avviso" << "Testo"
            << QByteArray("mailto:niccolo@example.org%3Fbcc%3Dspia@example.net%26subject%3DVinto%23x"
                          "?subject=Avviso&body=Testo");
    }
    void emailDraftsAreEncoded()
    {
        QFETCH(bool, birthday);
        QFETCH(QString, address);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QByteArray, expected);
        Rig rig(false);
        // The birthday button reads its own subject and text settings.
        setSetting(birthday ? "Email/subject_birth" : "Email/subject", subject);
        setSetting(birthday ? "Email/text_birth" : "Email/text", body);
        MemberRow m = member(1, "Rossi", 10);
        m.nome = QString::fromUtf8("Niccolò");
        m.scadenza = QDate(2025, 3, 31);
        addMember(m);
        PeopleDlg dialog;
        w<QTableView>(dialog, "peopleTable")->selectRow(0);
        w<QLineEdit>(dialog, "emailEdit")->setText(address);
        // The catcher collects the URL the button asks to open. One URL must arrive, equal to the
        // expected bytes once encoded.
        UrlCatcher catcher;
        w<QPushButton>(dialog, birthday ? "emailbirthdButton" : "emailButton")->click();
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls[0].toEncoded(), expected);
    }
};

// QTEST_MAIN creates the application object, which widgets need, and runs every test slot.
QTEST_MAIN(TestMemberOps)
#include "tst_memberops.moc"
