/*
 * Tests how DbUpdate records passages in the events database and charges them to the member's
 * subscription in the people database. Each case is written as text steps: parseStep turns a step
 * into a time, a code and an outcome, and storeSteps feeds it either as a device event string
 * built by deviceEvent or as a manual entry. The tests then read back the Eventi rows, the
 * Abbonamenti balance and the Persone flags. They also count the UpdateActivityOnKelo,
 * UpdateViewOnpeople, storeFailed and storeRecovered signals. The cases cover repeats, the
 * re-entry window set by Monitor/MinTimeIn, sequence numbers, failures and malformed device
 * records.
 */
#include <QtTest>

#include "testselection.h"
#include "datastoretest.h"
#include "store/dbupdate.h"
#include "base/settingsfile.h"
#include "testdatabases.h"
#include "testsupport.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"

using namespace DataStoreTest;

namespace {

// One step of a case: "HH:mm:ss|code|outcome" recorded as a device event,
// or with a leading "manual|" through the manual entry.
struct Step
{
    // True when the step began with manual; such a step goes through addManualEvent instead of
    // parseDeviceEvent.
    bool manual = false;
    QDateTime when;
    QString code;
    QString outcome;
};

Step parseStep(const QString &text)
{
    QStringList parts = text.split('|');
    Step s;
    // Only an exact first part manual marks a manual step; the remaining parts are then read from
    // index 0.
    if (parts.first() == QLatin1String("manual")) {
        s.manual = true;
        parts.removeFirst();
    }
    // "HH:mm:ss" on 14 March 2026, or a whole "yyyy-MM-dd HH:mm:ss".
    s.when = parts.at(0).size() > 8 ? QDateTime::fromString(parts.at(0), "yyyy-MM-dd HH:mm:ss")
                                    : QDateTime(QDate(2026, 3, 14), QTime::fromString(parts.at(0), "HH:mm:ss"));
    // Three parts are expected after the optional manual; an empty code part stays empty.
    s.code = parts.at(1);
    s.outcome = parts.at(2);
    return s;
}

// Records the steps in order through db; returns the first one that was
// not stored (empty when all were).
QString storeSteps(DbUpdate &db, const QStringList &steps)
{
    // Stops at the first step that is not stored, so no later step runs after a failure.
    for (const QString &text : steps) {
        const Step step = parseStep(text);
        bool stored = false;
        if (step.manual)
            stored = db.addManualEvent(step.outcome, step.code, step.when);
        else
            db.parseDeviceEvent(deviceEvent(step.when, step.code, step.outcome), &stored);
        if (!stored)
            return text;
    }
    return QString();
}

} // namespace

class TestEvents : public QObject
{
    Q_OBJECT
private slots:
    void recordEvents_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("tokens");
        QTest::addColumn<QString>("corso");        // Abbonamenti.Corso of member 5
        QTest::addColumn<QString>("cognome");
        QTest::addColumn<int>("minTimeIn");
        QTest::addColumn<QStringList>("steps");
        // expected
        QTest::addColumn<int>("rowsStored");
        QTest::addColumn<QString>("lastTokens");   // Tokens text of the last row
        QTest::addColumn<int>("tokensAfter");
        QTest::addColumn<int>("attivoAfter");
        QTest::addColumn<int>("messaggioAfter");
        QTest::addColumn<QStringList>("activitySignals");  // "code activity message" per UpdateActivityOnKelo
        QTest::addColumn<int>("viewSignals");

        const QString rossi = "Rossi";
        // 3 entries drop to 2 and the row shows 2; the case expects messaggio 3 and one activity
        // signal with byte 1, since no band is in use.
        QTest::newRow("counted entry, 3 left")
            << 1 << 3 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO"}
            << 1 << "2" << 2 << 1 << 3 << QStringList{"5 1 3"} << 1;
        // A device text identical to one already stored is reported as stored but writes no second
        // row.
        QTest::newRow("same text again stores nothing")
            << 1 << 3 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO", "10:00:00|5|INGRESSO"}
            << 1 << "2" << 2 << 1 << 3 << QStringList{"5 1 3"} << 1;
        // A different code at the same second is a different event; code -1 stores a row showing
        // -.
        QTest::newRow("same time, other code is stored")
            << 1 << 3 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO", "10:00:00|-1|INGRESSO"}
            << 2 << "-" << 2 << 1 << 3 << QStringList{"5 1 3"} << 1;
        // Charging the last entry leaves 0 and is expected to set Attivo 0 with activity byte 0.
        QTest::newRow("last entry deactivates")
            << 1 << 1 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO"}
            << 1 << "0" << 0 << 0 << 0 << QStringList{"5 0 0"} << 1;
        // At 0 left the entry is still charged, down to -1, and the row shows -.
        QTest::newRow("entry after the last shows -")
            << 1 << 0 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO"}
            << 1 << "-" << -1 << 0 << 0 << QStringList{"5 0 0"} << 1;
        // With MinTimeIn 30, a second entry 10 minutes later is not charged: the balance stays at
        // 4 and there is only one view signal.
        QTest::newRow("second entry inside the re-entry window")
            << 1 << 5 << "Yoga" << rossi << 30 << QStringList{"10:00:00|5|INGRESSO", "10:10:00|5|INGRESSO"}
            << 2 << "4" << 4 << 1 << 0 << QStringList{} << 1;
        QTest::newRow("second entry after the re-entry window")
            << 1 << 5 << "Yoga" << rossi << 30 << QStringList{"10:00:00|5|INGRESSO", "10:31:00|5|INGRESSO"}
            << 2 << "3" << 3 << 1 << 0 << QStringList{} << 2;
        // Any passage of the member opens the re-entry window, whatever its
        // outcome.
        QTest::newRow("refused passage counts for the re-entry window")
            << 1 << 5 << "Yoga" << rossi << 30 << QStringList{"10:00:00|5|NEGATO", "10:05:00|5|INGRESSO"}
            << 2 << "5" << 5 << 1 << 0 << QStringList{} << 0;
        // Only the exact outcome INGRESSO is charged; the lowercase form is stored without a
        // charge and raises no view signal.
        QTest::newRow("other outcome is not charged")
            << 1 << 5 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|ingresso"}
            << 1 << "5" << 5 << 1 << 0 << QStringList{} << 0;
        // Apostrophes in the course, the surname or the outcome must not break the writes.
        QTest::newRow("course with apostrophe")
            << 1 << 6 << "Danza d'autore" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO"}
            << 1 << "5" << 5 << 1 << 0 << QStringList{} << 1;
        QTest::newRow("surname with apostrophe")
            << 1 << 6 << "Yoga" << "D'Amico" << 0 << QStringList{"10:00:00|5|INGRESSO"}
            << 1 << "5" << 5 << 1 << 0 << QStringList{} << 1;
        QTest::newRow("outcome with apostrophe")
            << 1 << 6 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|FUORI ORARIO (l'accesso)"}
            << 1 << "6" << 6 << 1 << 0 << QStringList{} << 0;
        // An expiry subscription (tipo 0) is not charged, and its row shows -.
        QTest::newRow("expiry-based member")
            << 0 << 6 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO"}
            << 1 << "-" << 6 << 1 << 0 << QStringList{} << 0;
        // Manual entries are not filtered as repeats: both are stored and both charged, from 4 to
        // 2, with the window off.
        QTest::newRow("manual entries bypass the repeat filter")
            << 1 << 4 << "Yoga" << rossi << 0
            << QStringList{"manual|10:00:00|5|INGRESSO MANUALE", "manual|10:00:00|5|INGRESSO MANUALE"}
            << 2 << "2" << 2 << 1 << 3 << QStringList{"5 1 3"} << 2;
        QTest::newRow("device repeat after a manual entry is stored")
            << 1 << 4 << "Yoga" << rossi << 0
            << QStringList{"manual|10:00:00|5|INGRESSO MANUALE", "10:00:00|5|INGRESSO"}
            << 2 << "2" << 2 << 1 << 3 << QStringList{"5 1 3"} << 2;
        // Codes that belong to no member (42, -1, -2 and empty) store a row showing - and charge
        // nobody.
        QTest::newRow("unknown number")
            << 1 << 3 << "Yoga" << rossi << 0 << QStringList{"10:00:00|42|INGRESSO"}
            << 1 << "-" << 3 << 1 << 0 << QStringList{} << 0;
        // After a member's entry, an unknown code does not inherit that member: only the first
        // step charges, from 4 to 3.
        QTest::newRow("unknown number after a member")
            << 1 << 4 << "Yoga" << rossi << 0 << QStringList{"10:00:00|5|INGRESSO", "10:00:05|42|INGRESSO"}
            << 2 << "-" << 3 << 1 << 0 << QStringList{} << 1;
        QTest::newRow("badge unknown to the device")
            << 1 << 3 << "Yoga" << rossi << 0 << QStringList{"10:00:00|-1|INGRESSO"}
            << 1 << "-" << 3 << 1 << 0 << QStringList{} << 0;
        QTest::newRow("opening by command")
            << 1 << 3 << "Yoga" << rossi << 0 << QStringList{"10:00:00|-2|INGRESSO"}
            << 1 << "-" << 3 << 1 << 0 << QStringList{} << 0;
        QTest::newRow("empty code is nobody")
            << 1 << 3 << "Yoga" << rossi << 0 << QStringList{"10:00:00||INGRESSO"}
            << 1 << "-" << 3 << 1 << 0 << QStringList{} << 0;
    }
    void recordEvents()
    {
        QFETCH(int, tipo);
        QFETCH(int, tokens);
        QFETCH(QString, corso);
        QFETCH(QString, cognome);
        QFETCH(int, minTimeIn);
        QFETCH(QStringList, steps);
        QFETCH(int, rowsStored);
        QFETCH(QString, lastTokens);
        QFETCH(int, tokensAfter);
        QFETCH(int, attivoAfter);
        QFETCH(int, messaggioAfter);
        QFETCH(QStringList, activitySignals);
        QFETCH(int, viewSignals);

        TempWorkDir wd;
        MessageRecorder boxes;
        // MinTimeIn is left unset when the case gives 0.
        if (minTimeIn)
            setSetting("Monitor/MinTimeIn", minTimeIn);
        TestDatabases dbs;
        Member m;
        m.id = 5;
        m.cognome = cognome;
        m.tipo = tipo;
        m.tokens = tokens;
        m.abbCorso = corso;
        // Persone.Corso differs from Abbonamenti.Corso, so the row's Corso shows which one the
        // event copies.
        m.corso = "Corso in anagrafica";
        QVERIFY(addMember(m));
        Member zero;  // member 0 must never be taken for a code that is no number
        zero.id = 0;
        zero.nome = "Zero";
        // Member 0's 9 entries are checked at the end to show that no step charged it.
        zero.tokens = 9;
        QVERIFY(addMember(zero));

        DbUpdate db;
        // The spies count the signals raised while the steps run.
        QSignalSpy activity(&db, &DbUpdate::UpdateActivityOnKelo);
        QSignalSpy view(&db, &DbUpdate::UpdateViewOnpeople);
        const QString notStored = storeSteps(db, steps);
        QVERIFY2(notStored.isEmpty(), qPrintable("not stored: " + notStored));
        // Any message box during these entries fails the case, and the box texts are printed.
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join('\n')));
        QVERIFY(!peopleDb.isOpen());
        QVERIFY(!eventsDb.isOpen());

        const QList<QVariantMap> events = rows(eventsDb, "SELECT * FROM Eventi ORDER BY progressivo");
        QCOMPARE(events.size(), rowsStored);
        // Sequence numbers start at 0 and follow each other without gaps.
        for (int i = 0; i < events.size(); ++i)
            QCOMPARE(events[i]["progressivo"].toInt(), i);
        const QVariantMap last = events.last();
        QCOMPARE(last["Tokens"].toString(), lastTokens);
        const Step lastStep = parseStep(steps.last());
        QCOMPARE(last["esito"].toString(), lastStep.outcome);
        // Data_ora is stored as yyyy-MM-dd HH:mm:ss, unlike the dd/MM/yyyy form of the device
        // text.
        QCOMPARE(last["Data_ora"].toString(), lastStep.when.toString("yyyy-MM-dd HH:mm:ss"));
        if (lastStep.code == QLatin1String("5")) {
            QCOMPARE(last["id"].toInt(), 5);
            QCOMPARE(last["Nome"].toString(), QStringLiteral("Mario"));
            QCOMPARE(last["Cognome"].toString(), cognome);
            QCOMPARE(last["rfid"].toLongLong(), m.rfid);
            // The event copies the subscription's course, not Persone.Corso.
            QCOMPARE(last["Corso"].toString(), corso);
            QCOMPARE(last["Data_nascita"].toString(), QStringLiteral("1990-05-17"));
            QCOMPARE(last["PrimaryID"].toInt(), 5);
        } else {
            // For a code that is no member, id holds the code text, the names are empty, the badge
            // is 0, the birth date is 1900-01-01 and PrimaryID is -1.
            QCOMPARE(last["id"].toString(), lastStep.code);
            QVERIFY(last["Nome"].toString().isEmpty());
            QVERIFY(last["Cognome"].toString().isEmpty());
            QCOMPARE(last["rfid"].toInt(), 0);
            QCOMPARE(last["Data_nascita"].toString(), QStringLiteral("1900-01-01"));
            QCOMPARE(last["PrimaryID"].toInt(), -1);
        }

        // The join reads the member's flags and balance together once all steps have run.
        const QList<QVariantMap> member = rows(peopleDb,
            "SELECT p.Attivo, p.messaggio, a.Tokens FROM Persone p JOIN Abbonamenti a USING (PrimaryID) WHERE p.id = 5");
        QCOMPARE(member[0]["Tokens"].toInt(), tokensAfter);
        QCOMPARE(member[0]["Attivo"].toInt(), attivoAfter);
        QCOMPARE(member[0]["messaggio"].toInt(), messaggioAfter);
        const QList<QVariantMap> zeroRow = rows(peopleDb, "SELECT Tokens FROM Abbonamenti WHERE PrimaryID = 0");
        QCOMPARE(zeroRow[0]["Tokens"].toInt(), 9);

        QStringList seen;
        // Each activity signal is written as code, activity byte and message, with the bytes read
        // as uchar.
        for (const QList<QVariant> &args : qAsConst(activity))
            seen << QStringLiteral("%1 %2 %3").arg(args[0].toString()).arg(int(args[1].value<uchar>()))
                        .arg(int(args[2].value<uchar>()));
        QCOMPARE(seen, activitySignals);
        QCOMPARE(view.size(), viewSignals);
    }

    // An entry is a re-entry (not charged) when the member has any passage
    // from the start of the minute the window reaches back to, up to the
    // entry's own time; one stamped earlier than the member's last passages
    // (a device clock gone back) is charged.
    void reentryWindow_data()
    {
        QTest::addColumn<int>("minTimeIn");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("tokensShown");   // Tokens of the rows, in order; 20 entries at first
        QTest::newRow("inside the window") << 1 << QStringList{"10:00:00|5|INGRESSO", "10:00:30|5|INGRESSO"}
                                           << "19|19";
        // The window reaches back to the start of its first minute.
        QTest::newRow("a minute later, same second")
            << 1 << QStringList{"10:00:00|5|INGRESSO", "10:01:00|5|INGRESSO"} << "19|19";
        // 10:01:59 minus one minute is 10:00:59, and the window starts at 10:00:00, so the passage
        // at 10:00:00 makes this entry a re-entry.
        QTest::newRow("last second of the bound minute")
            << 1 << QStringList{"10:00:00|5|INGRESSO", "10:01:59|5|INGRESSO"} << "19|19";
        // For 10:02:00 the window starts at 10:01:00, after the passage at 10:00:59, so this entry
        // is charged.
        QTest::newRow("past the bound minute")
            << 1 << QStringList{"10:00:59|5|INGRESSO", "10:02:00|5|INGRESSO"} << "19|18";
        // For 10:31:00 the window starts at 10:01:00, but the passage at 10:30:59 falls inside it,
        // so this entry is not charged either.
        QTest::newRow("thirty minutes, bound minute")
            << 30 << QStringList{"10:00:00|5|INGRESSO", "10:30:59|5|INGRESSO", "10:31:00|5|INGRESSO"}
            << "19|19|19";
        // For 10:01:10 the window starts at 10:00:00 and covers both earlier passages.
        QTest::newRow("window counted from any passage of the member")
            << 1 << QStringList{"10:00:00|5|INGRESSO", "10:00:40|5|INGRESSO", "10:01:10|5|INGRESSO"}
            << "19|19|19";
        QTest::newRow("a passage of another member does not count")
            << 1 << QStringList{"10:00:00|-1|INGRESSO", "10:00:30|5|INGRESSO"} << "-|19";
        QTest::newRow("same second, by hand")
            << 1 << QStringList{"manual|10:00:00|5|INGRESSO MANUALE", "manual|10:00:00|5|INGRESSO MANUALE"}
            << "19|19";
        // The second entry is stamped before the last passage, so it is charged.
        QTest::newRow("half a minute earlier") << 1 << QStringList{"10:00:30|5|INGRESSO", "10:00:00|5|INGRESSO"}
                                               << "19|18";
        // The USCITA passage is stored without a charge, and the later entry is still inside the
        // window.
        QTest::newRow("other outcome between")
            << 1 << QStringList{"10:00:00|5|INGRESSO", "10:00:20|5|USCITA", "10:00:40|5|INGRESSO"}
            << "19|19|19";
        // MinTimeIn 0 turns the window off, so every entry is charged.
        QTest::newRow("window off") << 0 << QStringList{"10:00:00|5|INGRESSO", "10:00:10|5|INGRESSO"}
                                    << "19|18";
        // Twelve entries two minutes apart; from the 7th on the device's
        // clock is behind (an hour, a day, a year).
        for (const int back : {3600, 86400, 365 * 86400}) {
            QStringList steps;
            QStringList shown;
            const QDateTime start(QDate(2026, 3, 14), QTime(10, 0));
            for (int i = 0; i < 12; ++i) {
                // Entry i is at 10:00 plus 2i minutes, minus back seconds from i = 6 on. Every
                // entry is expected to be charged, so row i shows 19 - i.
                const QDateTime when = start.addSecs(120 * i - (i >= 6 ? back : 0));
                steps << when.toString("yyyy-MM-dd HH:mm:ss") + "|5|INGRESSO";
                shown << QString::number(19 - i);
            }
            QTest::newRow(qPrintable(QString("clock %1 s behind from the 7th entry").arg(back)))
                << 1 << steps << shown.join('|');
        }
        // Every entry up to 10:08:00 is charged, including those stamped before the year-ahead
        // ones; 10:08:20 falls in the window of 10:08:00 and is free.
        QTest::newRow("two entries a year ahead")
            << 1
            << QStringList{"2026-03-14 10:00:00|5|INGRESSO", "2027-03-14 10:02:00|5|INGRESSO",
                           "2027-03-14 10:04:00|5|INGRESSO", "2026-03-14 10:06:00|5|INGRESSO",
                           "2026-03-14 10:08:00|5|INGRESSO", "2026-03-14 10:08:20|5|INGRESSO"}
            << "19|18|17|16|15|15";
    }
    void reentryWindow()
    {
        QFETCH(int, minTimeIn);
        QFETCH(QStringList, steps);
        QFETCH(QString, tokensShown);
        TempWorkDir wd;
        MessageRecorder boxes;
        setSetting("Monitor/MinTimeIn", minTimeIn);
        TestDatabases dbs;
        // Member 5 starts with 20 entries, so each charged entry lowers the shown value by one.
        QVERIFY(addMember(withTokens(20)));
        DbUpdate db;
        const QString notStored = storeSteps(db, steps);
        QVERIFY2(notStored.isEmpty(), qPrintable("not stored: " + notStored));
        QStringList shown;
        for (const QVariantMap &r : rows(eventsDb, "SELECT Tokens FROM Eventi ORDER BY progressivo"))
            shown << r["Tokens"].toString();
        QCOMPARE(shown.join('|'), tokensShown);
        // The balance left must equal the last value shown.
        QCOMPARE(rows(peopleDb, "SELECT Tokens FROM Abbonamenti")[0]["Tokens"].toString(), tokensShown.section('|', -1));
        QVERIFY(boxes.boxes.isEmpty());
    }

    // The window counts any passage of the member, whatever the balance
    // and whatever the operator changed in between: a top-up inside the
    // window does not make the next passage in it charged, and at a negative
    // balance (rows showing "-") a re-entry is not charged either. A step
    // "set|N" is the operator setting the entries left to N.
    void reentryWindowAcrossTopUpsAndDebt_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("tokensShown");
        QTest::addColumn<int>("tokensAfter");
        // 10:00:00 charges 20 to 19, and the top-up sets 20. 10:00:30 is a re-entry. For 10:02:00
        // the window starts at 10:01:00, after 10:00:30, so it charges 20 to 19.
        QTest::newRow("top-up inside the window")
            << QStringList{"10:00:00|5|INGRESSO", "set|20", "10:00:30|5|INGRESSO", "10:02:00|5|INGRESSO"}
            << "19|20|19" << 19;
        QTest::newRow("top-up, then a re-entry by hand")
            << QStringList{"10:00:00|5|INGRESSO", "set|20", "manual|10:00:40|5|INGRESSO MANUALE"}
            << "19|20" << 20;
        // After set 0, 10:00:30 is free and 10:02:00 charges to -1. 10:02:30 is free, 10:04:00
        // (window from 10:03:00) charges to -2, and the last two are free. Rows below zero show -.
        QTest::newRow("negative balance, re-entries inside each window")
            << QStringList{"10:00:00|5|INGRESSO", "set|0", "10:00:30|5|INGRESSO", "10:02:00|5|INGRESSO",
                           "10:02:30|5|INGRESSO", "10:04:00|5|INGRESSO", "10:04:20|5|INGRESSO",
                           "10:04:40|5|INGRESSO"}
            << "19|0|-|-|-|-|-" << -2;
        // The NEGATO at 10:01:30 falls inside the window of 10:02:20, which starts at 10:01:00, so
        // only the 10:00:00 entry charges, from -1 to -2.
        QTest::newRow("negative balance, a refused passage keeps the window")
            << QStringList{"set|-1", "10:00:00|5|INGRESSO", "10:01:30|5|NEGATO", "10:02:20|5|INGRESSO"}
            << "-|-|-" << -2;
    }
    void reentryWindowAcrossTopUpsAndDebt()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, tokensShown);
        QFETCH(int, tokensAfter);
        TempWorkDir wd;
        MessageRecorder boxes;
        setSetting("Monitor/MinTimeIn", 1);
        TestDatabases dbs;
        QVERIFY(addMember(withTokens(20)));
        DbUpdate db;
        for (const QString &step : steps) {
            if (step.startsWith("set|")) {
                // The operator's change goes straight into Abbonamenti and produces no event row.
                QVERIFY(exec(peopleDb, "UPDATE Abbonamenti SET Tokens = " + step.mid(4)));
                peopleDb.close();
                continue;
            }
            // Each passage is sent alone, so the set steps fall between passages in order.
            QCOMPARE(storeSteps(db, {step}), QString());
        }
        QStringList shown;
        for (const QVariantMap &r : rows(eventsDb, "SELECT Tokens FROM Eventi ORDER BY progressivo"))
            shown << r["Tokens"].toString();
        QCOMPARE(shown.join('|'), tokensShown);
        QCOMPARE(rows(peopleDb, "SELECT Tokens FROM Abbonamenti")[0]["Tokens"].toInt(), tokensAfter);
        QVERIFY(boxes.boxes.isEmpty());
    }

    void failedChargeIsNotRecorded_data()
    {
        QTest::addColumn<int>("tokens");
        QTest::addColumn<bool>("manual");
        QTest::newRow("3 left, device entry") << 3 << false;
        QTest::newRow("last entry, device entry") << 1 << false;
        QTest::newRow("3 left, manual entry") << 3 << true;
    }
    void failedChargeIsNotRecorded()
    {
        // The entry cannot be charged: the passage is not stored either (no
        // row that shows a charge that never happened), nothing goes to the
        // device, and the passage stays to be asked again. Once the charge
        // can be made, it is stored and charged exactly once.
        QFETCH(int, tokens);
        QFETCH(bool, manual);
        StoreRig rig;
        QVERIFY(addMember(withTokens(tokens)));
        // The trigger aborts every update of Abbonamenti with its own message, so the charge fails
        // inside the store.
        QVERIFY(exec(peopleDb, "CREATE TRIGGER bloccato BEFORE UPDATE ON Abbonamenti"
                               " BEGIN SELECT RAISE(ABORT, 'abbonamento bloccato'); END"));

        DbUpdate db;
        QSignalSpy activity(&db, &DbUpdate::UpdateActivityOnKelo);
        QSignalSpy view(&db, &DbUpdate::UpdateViewOnpeople);
        QSignalSpy failed(&db, &DbUpdate::storeFailed);
        const QDateTime when(QDate(2026, 3, 14), QTime(10, 0));
        const QString charged = "SELECT p.Attivo, p.messaggio, a.Tokens FROM Persone p"
                                " JOIN Abbonamenti a USING (PrimaryID) WHERE p.id = 5";
        if (manual) {
            // an operator waits at the desk for the answer: a box tells why
            QVERIFY(!db.addManualEvent("INGRESSO MANUALE", "5", when));
            QCOMPARE(rig.boxes.boxes.size(), 1);
            QVERIFY(rig.boxes.boxes[0].text.contains("abbonamento bloccato"));
        } else {
            // on the device road: reported without a box, not confirmed
            bool stored = true;
            // stored starts true, so the check below shows that the call set it to false.
            db.parseDeviceEvent(deviceEvent(when, "5", "INGRESSO"), &stored);
            QVERIFY(!stored);
            QCOMPARE(rig.boxes.boxes.size(), 0);
            QCOMPARE(failed.size(), 1);
            QVERIFY(failed[0][0].toString().contains("abbonamento bloccato"));
        }
        // Neither an event row, the balance nor the flags may change, and no activity or view
        // signal may go out.
        QCOMPARE(rows(eventsDb, "SELECT Tokens FROM Eventi").size(), 0);
        QList<QVariantMap> member = rows(peopleDb, charged);
        QCOMPARE(member[0]["Tokens"].toInt(), tokens);
        QCOMPARE(member[0]["Attivo"].toInt(), 1);
        QCOMPARE(member[0]["messaggio"].toInt(), 0);
        QVERIFY(activity.isEmpty());
        QVERIFY(view.isEmpty());

        // The manual failure is not retried in this case.
        if (manual)
            return;
        QVERIFY(exec(peopleDb, "DROP TRIGGER bloccato"));
        bool stored = false;
        // With the trigger dropped, the resend gives one row and a balance of tokens minus one.
        db.parseDeviceEvent(deviceEvent(when, "5", "INGRESSO"), &stored);
        QVERIFY(stored);
        const QList<QVariantMap> events = rows(eventsDb, "SELECT Tokens, PrimaryID FROM Eventi");
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0]["Tokens"].toInt(), tokens - 1);
        QCOMPARE(events[0]["PrimaryID"].toInt(), 5);
        member = rows(peopleDb, charged);
        QCOMPARE(member[0]["Tokens"].toInt(), tokens - 1);
    }

    void deactivationReachesTheDeviceRecord()
    {
        // the member loses only the active bit: its bands and administrator
        // bit go out unchanged
        TempWorkDir wd;
        // Bands 1 and 3 are in use and the member has bands 1 to 3. That gives (0x5 << 1) = 0x0a,
        // with the active bit off once the last entry is charged.
        setSetting("Shift/week0used", 1);
        setSetting("Shift/week2used", 1);
        TestDatabases dbs;
        Member m;
        m.orario[0] = 1;
        m.orario[1] = 1;
        m.orario[2] = 1;
        m.tokens = 1;
        QVERIFY(addMember(m));
        DbUpdate db;
        QSignalSpy activity(&db, &DbUpdate::UpdateActivityOnKelo);
        QVERIFY(db.addManualEvent("INGRESSO MANUALE", "5", QDateTime(QDate(2026, 1, 1), QTime(9, 0))));
        QCOMPARE(activity.size(), 1);
        QCOMPARE(int(activity[0][1].value<uchar>()), 0x0a);
        // The list built from the stored row carries the same byte.
        db.loadPeople(peopleDb);
        QCOMPARE(int(uchar(db.memberActivity.at(0))), 0x0a);
    }

    void sequenceNumbersStayUnique()
    {
        TempWorkDir wd;
        TestDatabases dbs;
        DbUpdate db;
        // With no events yet, lastProgressivo is -1.
        QCOMPARE(db.lastProgressivo(), -1);
        const QDateTime t(QDate(2026, 2, 1), QTime(8, 0));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(db.parseDeviceEvent(deviceEvent(t.addSecs(i), "-2", "APERTURA")), i);
        QCOMPARE(db.lastProgressivo(), 3);
        {
            // The first number is written at once; during a run of passages
            // the file is written at most once a minute, and the last value
            // when the program ends.
            QSettings s(SettingsFile::path(), QSettings::IniFormat);
            QCOMPARE(s.value("Monitor/progressivo").toInt(), 0);
        }
        db.flushProgressivo();
        {
            QSettings s(SettingsFile::path(), QSettings::IniFormat);
            QCOMPARE(s.value("Monitor/progressivo").toInt(), 3);
        }

        // the history deletes a row: the next event still gets a new number
        QVERIFY(exec(eventsDb, "DELETE FROM Eventi WHERE progressivo = 1"));
        // Numbering follows the last number given, not the row count: three rows remain, and 3 is
        // already in use.
        QCOMPARE(db.parseDeviceEvent(deviceEvent(t.addSecs(10), "-2", "APERTURA")), 4);
        const QList<QVariantMap> r = rows(eventsDb, "SELECT COUNT(DISTINCT progressivo) AS n, COUNT(*) AS c FROM Eventi");
        // The distinct count equals the row count, so no number repeats.
        QCOMPARE(r[0]["n"].toInt(), r[0]["c"].toInt());
    }

    void failedInsertIsReportedAndRetried()
    {
        StoreRig rig;
        QVERIFY(addMember(withTokens(5)));
        // While the table is renamed, every insert into Eventi fails.
        QVERIFY(exec(eventsDb, "ALTER TABLE Eventi RENAME TO EventiAltrove"));
        DbUpdate db;
        QSignalSpy failed(&db, &DbUpdate::storeFailed);
        QSignalSpy recovered(&db, &DbUpdate::storeRecovered);
        const QString text = deviceEvent(QDateTime(QDate(2026, 2, 1), QTime(8, 0)), "5", "INGRESSO");
        bool stored = true;
        // A device event shows no box (nobody may have to click on the
        // device road); the failure is reported once for the episode.
        db.parseDeviceEvent(text, &stored);
        QVERIFY(!stored);
        // A second failure in the same episode raises no further storeFailed.
        db.parseDeviceEvent(text, &stored);
        QVERIFY(!stored);
        QVERIFY(rig.boxes.boxes.isEmpty());
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed[0][0].toString().contains("Eventi"));
        QVERIFY(db.storeFailureShown());
        // The events connection is closed again even after a failure.
        QVERIFY(!eventsDb.isOpen());
        // The operator who registers an entry by hand gets the text in a box.
        QVERIFY(!db.addManualEvent("INGRESSO MANUALE", "5", QDateTime(QDate(2026, 2, 1), QTime(8, 1))));
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QCOMPARE(rig.boxes.boxes[0].icon, MessageBox::NoIcon);
        QVERIFY(rig.boxes.boxes[0].title.isEmpty());
        QVERIFY(rig.boxes.boxes[0].text.contains("Eventi"));
        // The failed entry charged nothing.
        QCOMPARE(rows(peopleDb, "SELECT Tokens FROM Abbonamenti")[0]["Tokens"].toInt(), 5);

        // the device sends the same event again once the table is back
        QVERIFY(exec(eventsDb, "ALTER TABLE EventiAltrove RENAME TO Eventi"));
        db.parseDeviceEvent(text, &stored);
        QVERIFY(stored);
        // The first success after the failures raises storeRecovered once and clears the failure
        // flag.
        QCOMPARE(recovered.size(), 1);
        QVERIFY(!db.storeFailureShown());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(rows(eventsDb, "SELECT * FROM Eventi").size(), 1);
        QCOMPARE(rows(peopleDb, "SELECT Tokens FROM Abbonamenti")[0]["Tokens"].toInt(), 4);
        // and a repeat of a stored event is reported as stored, not written
        stored = false;
        db.parseDeviceEvent(text, &stored);
        QVERIFY(stored);
        QCOMPARE(rows(eventsDb, "SELECT * FROM Eventi").size(), 1);
    }

    void malformedRecords_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("dataOra");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("outcome");
        const QChar etb(0x17);
        // Date and time are read by position: a non-digit date leaves Data_ora empty, while other
        // separators still give 2026-03-14 07:05:09.
        QTest::newRow("no date digits") << QString("xx/xx/xxxx xx:xx:xx") + etb + "-2" + etb + "APERTURA"
                                        << "" << "-2" << "APERTURA";
        QTest::newRow("other separators") << QString("14-03-2026T07.05.09") + etb + "-1" + etb + "NEGATO"
                                          << "2026-03-14 07:05:09" << "-1" << "NEGATO";
        // Fields missing after the date are stored empty.
        QTest::newRow("no separators at all") << QString("14/03/2026 07:05:09")
                                              << "2026-03-14 07:05:09" << "" << "";
        QTest::newRow("one separator") << QString("14/03/2026 07:05:09") + etb + "8"
                                       << "2026-03-14 07:05:09" << "8" << "";
        // Even a one-character record is stored, with every field empty.
        QTest::newRow("short") << QString("1") << "" << "" << "";
    }
    void malformedRecords()
    {
        QFETCH(QString, record);
        QFETCH(QString, dataOra);
        QFETCH(QString, code);
        QFETCH(QString, outcome);
        StoreRig rig;
        Member zero;
        zero.id = 0;
        // Member 0 is present, so mapping an empty code to it would show as PrimaryID 0 instead of
        // -1.
        QVERIFY(addMember(zero));
        DbUpdate db;
        bool stored = false;
        db.parseDeviceEvent(record, &stored);
        QVERIFY(stored);
        const QList<QVariantMap> r = rows(eventsDb, "SELECT * FROM Eventi");
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0]["Data_ora"].toString(), dataOra);
        QCOMPARE(r[0]["id"].toString(), code);
        QCOMPARE(r[0]["esito"].toString(), outcome);
        QCOMPARE(r[0]["PrimaryID"].toInt(), -1);
    }
};

int runEventTests(int argc, char **argv)
{
    TestEvents test;
    // Hands the test object and the command line to qExecSelected.
    return qExecSelected(&test, argc, argv);
}

#include "eventtest.moc"
