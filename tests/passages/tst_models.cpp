#include <QtTest>

#include "customsqlmodel.h"
#include "customsqlmodel2.h"
#include "dbupdate.h"
#include "passagefixture.h"

#include <QColor>
#include <QSqlQuery>

using namespace Passages;

class TestModels : public QObject
{
    Q_OBJECT
private slots:
    void outcomeColour_data()
    {
        QTest::addColumn<QVariant>("esito");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("OK") << QVariant("OK") << QColor(Qt::darkGreen);
        QTest::newRow("INGRESSO") << QVariant("INGRESSO") << QColor(Qt::darkGreen);
        QTest::newRow("manual entry") << QVariant("INGRESSO MANUALE") << QColor(Qt::red);
        QTest::newRow("lower case ok") << QVariant("ok") << QColor(Qt::red);
        QTest::newRow("Ingresso") << QVariant("Ingresso") << QColor(Qt::red);
        QTest::newRow("refused") << QVariant("NEGATO") << QColor(Qt::red);
        QTest::newRow("null") << QVariant(QVariant::String) << QColor(Qt::darkGreen);
    }

    // The colour of an outcome comes from that row's own text, before (and
    // whether or not) its display text was ever read.
    void outcomeColour()
    {
        QFETCH(QVariant, esito);
        QFETCH(QColor, colour);
        PassageFixture f;
        Event e;
        e.dataOra = "2026-03-14 10:00:00";
        e.esito = esito.toString();
        QVERIFY(addEvent(e));
        if (esito.isNull())
            QVERIFY(exec(eventsDb, "UPDATE Eventi SET esito = NULL"));

        QVERIFY(eventsDb.open());
        CustomSqlModel model;
        model.setQuery("select Data_ora, Nome, Cognome, esito, rfid from Eventi", eventsDb);
        model.fetchAll();
        eventsDb.close();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0, 3), Qt::ForegroundRole).value<QColor>(), colour);
        QCOMPARE(model.data(model.index(0, 3), Qt::DisplayRole).toString(), esito.toString());
        QCOMPARE(model.data(model.index(0, 3), Qt::ForegroundRole).value<QColor>(), colour);
        QCOMPARE(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::blue));
        QCOMPARE(model.data(model.index(0, 2), Qt::ForegroundRole).value<QColor>(), QColor(Qt::blue));
        QVERIFY(!model.data(model.index(0, 4), Qt::ForegroundRole).isValid());
    }

    // Two models never share colours: a refused row of one does not paint
    // the same row of the other.
    void rowsOfOtherModelsStayApart()
    {
        PassageFixture f;
        Event refused;
        refused.dataOra = "2026-03-14 10:00:00";
        refused.esito = "NEGATO";
        Event ok = refused;
        ok.esito = "OK";
        QVERIFY(addEvent(refused));
        QVERIFY(addEvent(ok));
        QVERIFY(eventsDb.open());
        CustomSqlModel first;
        first.setQuery("select Data_ora, Nome, Cognome, esito from Eventi ORDER BY progressivo", eventsDb);
        CustomSqlModel second;
        second.setQuery("select Data_ora, Nome, Cognome, esito from Eventi ORDER BY progressivo DESC", eventsDb);
        first.fetchAll();
        second.fetchAll();
        eventsDb.close();
        first.data(first.index(0, 3));
        QCOMPARE(first.data(first.index(0, 3), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QCOMPARE(second.data(second.index(0, 3), Qt::ForegroundRole).value<QColor>(), QColor(Qt::darkGreen));
        QCOMPARE(second.data(second.index(1, 3), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    }

    void dateTimeColumn_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDateTime>("shown");
        QTest::newRow("text") << "2026-03-14 10:20:30" << QDateTime(QDate(2026, 3, 14), QTime(10, 20, 30), Qt::LocalTime);
        QTest::newRow("not a date") << "ieri" << QDateTime();
    }

    void dateTimeColumn()
    {
        QFETCH(QString, stored);
        QFETCH(QDateTime, shown);
        PassageFixture f;
        Event e;
        e.dataOra = stored;
        QVERIFY(addEvent(e));
        QVERIFY(eventsDb.open());
        CustomSqlModel model;
        model.setQuery("select Data_ora, Nome, Cognome, esito from Eventi", eventsDb);
        model.fetchAll();
        eventsDb.close();
        const QVariant value = model.data(model.index(0, 0));
        QCOMPARE(value.userType(), int(QMetaType::QDateTime));
        QCOMPARE(value.toDateTime(), shown);
        if (shown.isValid())
            QCOMPARE(value.toDateTime().timeSpec(), Qt::LocalTime);
    }

    // More rows than one fetch brings are all there after the database closed.
    void fetchAllBeforeClose()
    {
        PassageFixture f;
        QVERIFY(eventsDb.open());
        eventsDb.transaction();
        for (int i = 0; i < 700; ++i) {
            Event e;
            e.dataOra = QDateTime(QDate(2026, 3, 14), QTime(8, 0)).addSecs(i).toString("yyyy-MM-dd HH:mm:ss");
            e.progressivo = i;
            QVERIFY(addEvent(e));
        }
        eventsDb.commit();
        CustomSqlModel model;
        model.setQuery("select Data_ora, Nome, Cognome, esito, progressivo from Eventi", eventsDb);
        model.fetchAll();
        eventsDb.close();
        QCOMPARE(model.rowCount(), 700);
        QCOMPARE(model.data(model.index(699, 4)).toInt(), 699);
    }

    // Inactive members' names are red, whether or not their Attivo cell
    // was shown; active members keep the default colour.
    void inactiveNamesRed()
    {
        PassageFixture f;
        Member active;
        active.id = 1;
        active.cognome = "Bianchi";
        Member inactive;
        inactive.id = 2;
        inactive.cognome = "Verdi";
        inactive.attivo = 0;
        QVERIFY(addMember(active));
        QVERIFY(addMember(inactive));
        QVERIFY(peopleDb.open());
        CustomSqlModel2 model;
        model.setQuery("select Cognome || ' ' || Nome, Attivo, percorso_foto, id from Persone ORDER BY Cognome",
                       peopleDb);
        model.fetchAll();
        peopleDb.close();
        QCOMPARE(model.data(model.index(0, 0)).toString(), QString("Bianchi Mario"));
        QVERIFY(!model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
        QCOMPARE(model.data(model.index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(!model.data(model.index(1, 1), Qt::ForegroundRole).isValid());
    }
};

int runModelTests(int argc, char **argv)
{
    TestModels t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_models.moc"
