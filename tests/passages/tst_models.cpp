#include <QtTest>

#include "testselection.h"
#include "passages/datetimedelegate.h"
#include "passages/customsqlmodel.h"
#include "passages/customsqlmodel2.h"
#include "passages/rownumberheader.h"
#include "store/dbupdate.h"
#include "store/rowrelease.h"
#include "store/rowstore.h"
#include "passagefixture.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"

#include <QColor>
#include <QElapsedTimer>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QMutex>
#include <QThread>

#include <memory>

using namespace Passages;

namespace {

// Rows numbered 0 .. n-1 in Eventi, alike but for their number.
bool addNumberedEvents(int n)
{
    for (int i = 0; i < n; ++i) {
        Event e;
        e.progressivo = i;
        if (!addEvent(e))
            return false;
    }
    return true;
}


// Where and whether the pages of a result were freed.
struct Freed
{
    QMutex lock;
    QList<QThread *> threads;  // one per page freed
};

// `rows` rows of (Data_ora, Nome, Cognome, esito) in pages of at most
// 65,536 rows, held by the caller alone; each page tells `freed` on which
// thread it goes.
RowPages numberedPages(int rows, const std::shared_ptr<Freed> &freed, std::vector<std::weak_ptr<const RowStore>> *held)
{
    RowPages pages;
    for (int first = 0; first < rows; first += 65536) {
        std::shared_ptr<RowStore> page(new RowStore(4), [freed](RowStore *store) {
            {
                QMutexLocker locker(&freed->lock);
                freed->threads << QThread::currentThread();
            }
            delete store;
        });
        for (int row = first; row < qMin(rows, first + 65536); ++row)
            page->append(QVariantList{QString("2026-03-14 10:00:00"), QString("Nome%1").arg(row % 50),
                                      QString("Cognome"), row % 7 ? QString("INGRESSO") : QString("NEGATO")});
        held->push_back(page);
        pages.push_back(std::move(page));
    }
    return pages;
}

QSqlRecord eventFields()
{
    QSqlRecord fields;
    for (const char *name : {"Data_ora", "Nome", "Cognome", "esito"})
        fields.append(QSqlField(QString::fromLatin1(name), QVariant::String));
    return fields;
}

} // namespace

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
        // the device's wall clock as it stands, never read as local time
        QTest::newRow("text") << "2026-03-14 10:20:30" << QDateTime(QDate(2026, 3, 14), QTime(10, 20, 30), Qt::UTC);
        QTest::newRow("the hour the local time skips in March")
            << "2026-03-29 02:10:00" << QDateTime(QDate(2026, 3, 29), QTime(2, 10, 0), Qt::UTC);
        QTest::newRow("the hour the local time gives twice in October")
            << "2026-10-25 02:30:00" << QDateTime(QDate(2026, 10, 25), QTime(2, 30, 0), Qt::UTC);
        QTest::newRow("not a date") << "ieri" << QDateTime();
        QTest::newRow("T between date and time")
            << "2026-03-14T10:20:30" << QDateTime(QDate(2026, 3, 14), QTime(10, 20, 30), Qt::UTC);
        QTest::newRow("spaces around")
            << "  2026-03-14 10:20:30 " << QDateTime(QDate(2026, 3, 14), QTime(10, 20, 30), Qt::UTC);
        QTest::newRow("a year of three digits")
            << "0999-01-02 03:04:05" << QDateTime(QDate(999, 1, 2), QTime(3, 4, 5), Qt::UTC);
        QTest::newRow("a day February lacks") << "2026-02-30 10:00:00" << QDateTime();
        QTest::newRow("an hour past the day") << "2026-03-14 25:00:00" << QDateTime();
        QTest::newRow("a letter among the digits") << "2026-03-1x 10:20:30" << QDateTime();
        QTest::newRow("other marks") << "2026/03/14 10.20.30" << QDateTime();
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
        if (shown.isValid()) {
            QCOMPARE(value.toDateTime().timeSpec(), Qt::UTC);
            QCOMPARE(DateTimeDelegate().displayText(value, QLocale()), shown.toString("dd/MM/yyyy HH:mm:ss"));
        }
    }

    // The header that numbers the rows is as wide as Qt's own header
    // measures it, result after result: a search empties the table before
    // its rows come.
    void rowNumberHeaderWidth_data()
    {
        QTest::addColumn<QList<int>>("counts");
        QTest::newRow("a few rows after none") << QList<int>{0, 3};
        QTest::newRow("searches in turn") << QList<int>{2000, 0, 5, 0, 2000, 0, 0, 8};
        QTest::newRow("more digits, then fewer") << QList<int>{7, 120, 12000, 9, 0};
    }

    void rowNumberHeaderWidth()
    {
        QFETCH(QList<int>, counts);
        QStandardItemModel model(0, 2);
        QTableView view;
        view.setVerticalHeader(new RowNumberHeader(&view));
        view.setModel(&model);
        QHeaderView plain(Qt::Vertical);
        plain.setModel(&model);
        for (int rows : counts) {
            model.setRowCount(rows);
            if (rows > 0)
                QCOMPARE(view.verticalHeader()->sizeHint(), plain.sizeHint());
        }
    }

    // Headers in two fonts, each measured in turn as a window just opened
    // measures its first results: each is as wide as Qt's own header in
    // its font, whatever the other measured before it.
    void rowNumberHeaderWidthByFont()
    {
        QStandardItemModel model(0, 2);
        QFont large = QApplication::font();
        large.setPointSize(large.pointSize() + 8);
        QList<QTableView *> views;
        QList<QHeaderView *> plains;
        for (const QFont &font : {QApplication::font(), large}) {
            auto *view = new QTableView;
            view->setVerticalHeader(new RowNumberHeader(view));
            view->setModel(&model);
            view->setFont(font);
            auto *plain = new QHeaderView(Qt::Vertical);
            plain->setModel(&model);
            plain->setFont(font);
            views << view;
            plains << plain;
        }
        QVERIFY(plains.at(0)->font().key() != plains.at(1)->font().key());
        for (int rows : {3, 2000, 3, 12000}) {
            model.setRowCount(rows);
            for (int i = 0; i < views.size(); ++i)
                QCOMPARE(views.at(i)->verticalHeader()->sizeHint(), plains.at(i)->sizeHint());
        }
        QVERIFY(plains.at(1)->sizeHint().width() > plains.at(0)->sizeHint().width());
        qDeleteAll(views);
        qDeleteAll(plains);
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

    void sameAnswersAsSqlQueryModel_data()
    {
        QTest::addColumn<int>("events");
        QTest::newRow("one row") << 1;
        QTest::newRow("less than a fetch") << 7;
        QTest::newRow("several fetches") << 600;
    }

    // The rows the model keeps answer like a QSqlQueryModel on the same
    // query: every value with its type (whole numbers, reals, texts, empty
    // and NULL texts, blobs), the records by field name, the default
    // headers; the colours follow each row's own outcome.
    void sameAnswersAsSqlQueryModel()
    {
        QFETCH(int, events);
        PassageFixture f;
        const QStringList outcomes{"INGRESSO", "NEGATO", "OK", "", "INGRESSO MANUALE"};
        QVERIFY(eventsDb.open());
        eventsDb.transaction();
        for (int i = 0; i < events; ++i) {
            Event e;
            e.dataOra = QDateTime(QDate(2026, 3, 14), QTime(8, 0)).addSecs(i * 37).toString("yyyy-MM-dd HH:mm:ss");
            e.nome = i % 3 ? QString("Nome%1").arg(i) : QString::fromUtf8("Nicolò");
            e.cognome = QString("Cognome%1").arg(i % 11);
            e.esito = outcomes.at(i % outcomes.size());
            e.rfid = 4000000000LL + i;
            e.corso = i % 4 ? QVariant(QString("Corso%1").arg(i % 4)) : QVariant(QVariant::String);
            e.progressivo = i;
            QVERIFY(addEvent(e));
        }
        QVERIFY(exec(eventsDb, "UPDATE Eventi SET esito = NULL WHERE progressivo % 7 = 6"));
        eventsDb.commit();
        const QString sql = "select Data_ora, Nome, Cognome, esito, rfid, progressivo * 0.5 AS meta, Corso,"
                            " x'00ff41', NULL AS niente, '' AS vuoto, rowid from Eventi ORDER BY progressivo";
        QSqlQueryModel expected;
        expected.setQuery(sql, eventsDb);
        while (expected.canFetchMore())
            expected.fetchMore();
        CustomSqlModel model;
        model.setQuery(sql, eventsDb);
        model.fetchAll();
        eventsDb.close();

        QCOMPARE(model.rowCount(), events);
        QCOMPARE(model.rowCount(), expected.rowCount());
        QCOMPARE(model.columnCount(), expected.columnCount());
        for (int c = 0; c < model.columnCount(); ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal), expected.headerData(c, Qt::Horizontal));
        for (int r = 0; r < events; ++r) {
            const QSqlRecord got = model.record(r);
            const QSqlRecord want = expected.record(r);
            QCOMPARE(got.count(), want.count());
            for (int c = 0; c < model.columnCount(); ++c) {
                const QVariant value = model.data(model.index(r, c), Qt::EditRole);
                const QVariant wanted = expected.data(expected.index(r, c), Qt::EditRole);
                QCOMPARE(value.userType(), wanted.userType());
                QCOMPARE(value.isNull(), wanted.isNull());
                QCOMPARE(value, wanted);
                QCOMPARE(got.fieldName(c), want.fieldName(c));
                QCOMPARE(got.value(c), want.value(c));
                QCOMPARE(got.value(c).isNull(), want.value(c).isNull());
            }
            // the same date and time of day, as the device's wall clock
            const QDateTime plain = expected.data(expected.index(r, 0)).toDateTime();
            QCOMPARE(model.data(model.index(r, 0)).toDateTime(), QDateTime(plain.date(), plain.time(), Qt::UTC));
            QCOMPARE(model.data(model.index(r, 1)), expected.data(expected.index(r, 1)));
            QCOMPARE(got.value("Cognome"), want.value("Cognome"));
            const QVariant esito = want.value("esito");
            const QColor colour = !esito.isNull() && !CustomSqlModel::isPassOutcome(esito.toString())
                                      ? QColor(Qt::red) : QColor(Qt::darkGreen);
            QCOMPARE(model.data(model.index(r, 3), Qt::ForegroundRole).value<QColor>(), colour);
            QCOMPARE(model.data(model.index(r, 2), Qt::ForegroundRole).value<QColor>(), QColor(Qt::blue));
            QVERIFY(!model.data(model.index(r, 5), Qt::ForegroundRole).isValid());
        }
        QVERIFY(!model.data(model.index(events, 0)).isValid());
        QVERIFY(!model.record(events).value(0).isValid());
        QCOMPARE(model.record(-1).fieldName(4), QString("rfid"));
    }

    // A result that fails half-way keeps the rows read before the failure
    // and tells the driver's own error, as a query read row by row does.
    void failureHalfWay()
    {
        PassageFixture f;
        QVERIFY(eventsDb.open());
        QVERIFY(addNumberedEvents(5));
        // the third row overflows
        const QString sql = "select Data_ora, Nome, CASE WHEN progressivo = 2 THEN abs(-9223372036854775807 - 1)"
                            " ELSE progressivo END AS n from Eventi ORDER BY progressivo";
        int readByQuery = 0;
        QSqlError queryError;
        {
            QSqlQuery query(eventsDb);
            query.setForwardOnly(true);
            QVERIFY(query.exec(sql));
            while (query.next())
                ++readByQuery;
            queryError = query.lastError();
        }
        QCOMPARE(readByQuery, 2);
        QVERIFY(queryError.isValid());
        CustomSqlModel model;
        model.setQuery(sql, eventsDb);
        model.fetchAll();
        eventsDb.close();
        QCOMPARE(model.rowCount(), readByQuery);
        QCOMPARE(model.data(model.index(1, 2)).toLongLong(), 1LL);
        QCOMPARE(model.lastError().text(), queryError.text());
        QCOMPARE(model.lastError().type(), queryError.type());
        QCOMPARE(model.lastError().nativeErrorCode(), queryError.nativeErrorCode());
    }

    // A scrollable query is read whole from its first row, and a result
    // with no row reads as empty, with no error.
    void scrollableAndEmptyQueries()
    {
        PassageFixture f;
        QVERIFY(eventsDb.open());
        QVERIFY(addNumberedEvents(4));
        CustomSqlModel model;
        QSqlQuery scrollable(eventsDb);
        QVERIFY(scrollable.exec("select progressivo from Eventi ORDER BY progressivo"));
        QVERIFY(scrollable.last());
        model.setQuery(scrollable);
        model.fetchAll();
        QCOMPARE(model.rowCount(), 4);
        QSqlQuery empty(eventsDb);
        empty.setForwardOnly(true);
        QVERIFY(empty.exec("select progressivo from Eventi WHERE progressivo < 0"));
        model.setQuery(empty);
        model.fetchAll();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.lastError().isValid());
        eventsDb.close();
    }

    // A new result replaces the rows; a search that fails leaves no rows
    // and tells why, and the headers set on the columns stay.
    void newResultReplacesRows()
    {
        PassageFixture f;
        for (int i = 0; i < 3; ++i) {
            Event e;
            e.dataOra = QString("2026-03-14 10:00:0%1").arg(i);
            QVERIFY(addEvent(e));
        }
        QVERIFY(eventsDb.open());
        CustomSqlModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setQuery("select Data_ora, Nome, Cognome, esito from Eventi", eventsDb);
        model.fetchAll();
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(model.setHeaderData(3, Qt::Horizontal, "Esito"));
        QVERIFY(!model.setHeaderData(4, Qt::Horizontal, "oltre"));
        model.setQuery("select Data_ora, Nome, Cognome, esito from Eventi WHERE progressivo = 1", eventsDb);
        model.fetchAll();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0, 0)).toDateTime().time(), QTime(10, 0, 1));
        QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString("Esito"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Nome"));
        model.setQuery("select Nessuna from Eventi", eventsDb);
        model.fetchAll();
        eventsDb.close();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.lastError().isValid());
        QCOMPARE(resets.count(), 3);
    }

    // The rows of a result are freed when the next result replaces them,
    // whichever way it comes, large (every event) or small, on a thread
    // other than the window's, which shows the next result without waiting
    // for them; the rows shown are the new ones throughout.
    void replacedRowsAreFreed_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("ordered");
        QTest::addColumn<QString>("next");  // "query", "pages", "clear"
        QTest::addColumn<bool>("elsewhere");  // freed off the window's thread
        QTest::newRow("every event, then a search") << 120000 << false << "query" << true;
        QTest::newRow("every event ordered, then a search") << 120000 << true << "query" << true;
        QTest::newRow("every event, then every event again") << 120000 << false << "pages" << true;
        QTest::newRow("every event, then cleared") << 120000 << false << "clear" << true;
        QTest::newRow("a few events, then a search") << 10 << false << "query" << true;
    }
    void replacedRowsAreFreed()
    {
        QFETCH(int, rows);
        QFETCH(bool, ordered);
        QFETCH(QString, next);
        QFETCH(bool, elsewhere);
        PassageFixture f;
        Event e;
        e.nome = "Lia";
        e.dataOra = "2026-03-15 09:30:00";
        QVERIFY(addEvent(e));
        auto freed = std::make_shared<Freed>();
        std::vector<std::weak_ptr<const RowStore>> held;
        CustomSqlModel model;
        // every change is told to views as it is
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTableView view;
        view.setModel(&model);
        QVector<int> order;
        if (ordered) {
            for (int row = rows - 1; row >= 0; --row)
                order << row;
        }
        model.setRows(eventFields(), numberedPages(rows, freed, &held), order);
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.data(model.index(0, 1)).toString(), QString("Nome%1").arg(ordered ? (rows - 1) % 50 : 0));

        std::vector<std::weak_ptr<const RowStore>> nextHeld;
        auto nextFreed = std::make_shared<Freed>();
        if (next == "query") {
            QVERIFY(eventsDb.open());
            model.setQuery("SELECT Data_ora, Nome, Cognome, esito FROM Eventi", eventsDb);
            model.fetchAll();
            eventsDb.close();
            QCOMPARE(model.rowCount(), 1);
            QCOMPARE(model.data(model.index(0, 1)).toString(), QString("Lia"));
        } else if (next == "pages") {
            model.setRows(eventFields(), numberedPages(3, nextFreed, &nextHeld));
            QCOMPARE(model.rowCount(), 3);
            QCOMPARE(model.data(model.index(2, 1)).toString(), QString("Nome2"));
        } else {
            model.clear();
            QCOMPARE(model.rowCount(), 0);
        }
        RowRelease::waitForAll();
        for (const auto &page : held)
            QVERIFY(page.expired());
        QMutexLocker locker(&freed->lock);
        QCOMPARE(freed->threads.size(), int(held.size()));
        if (elsewhere) {
            for (QThread *thread : qAsConst(freed->threads))
                QVERIFY(thread != QThread::currentThread());
        }
        // the new rows are the model's still, and the view's
        QCOMPARE(model.rowCount(), next == "query" ? 1 : next == "pages" ? 3 : 0);
        QCOMPARE(view.verticalHeader()->count(), model.rowCount());
        for (const auto &page : nextHeld)
            QVERIFY(!page.expired());
    }

    // A window closed with its rows lets them go as a new result does, on a
    // thread other than the window's.
    void closedModelLetsRowsGoElsewhere_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("every event") << 120000;
        QTest::newRow("a few events") << 10;
    }
    void closedModelLetsRowsGoElsewhere()
    {
        QFETCH(int, rows);
        auto freed = std::make_shared<Freed>();
        std::vector<std::weak_ptr<const RowStore>> held;
        {
            CustomSqlModel model;
            QTableView view;
            view.setModel(&model);
            model.setRows(eventFields(), numberedPages(rows, freed, &held));
            QCOMPARE(model.rowCount(), rows);
        }
        RowRelease::waitForAll();
        for (const auto &page : held)
            QVERIFY(page.expired());
        QMutexLocker locker(&freed->lock);
        QCOMPARE(freed->threads.size(), int(held.size()));
        for (QThread *thread : qAsConst(freed->threads))
            QVERIFY(thread != QThread::currentThread());
    }

    // Only the giving back of the memory waits for a quiet second after a
    // search: the rows themselves go as soon as no search is read, and a
    // release handed over while another waits to give the memory back is
    // not queued behind that wait. Two results let go one after another
    // within the second, as the history window lets them go.
    void releasedRowsGoBeforeTheQuietSecond()
    {
        std::vector<std::weak_ptr<const RowStore>> first, second;
        auto freed = std::make_shared<Freed>();
        RowPages firstPages = numberedPages(70000, freed, &first);
        RowPages secondPages = numberedPages(10, freed, &second);
        QElapsedTimer since;
        since.start();
        RowRelease::hold();
        RowRelease::later(std::move(firstPages), {});
        RowRelease::resume();
        const auto gone = [](const std::vector<std::weak_ptr<const RowStore>> &pages) {
            for (const auto &page : pages) {
                if (!page.expired())
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(gone(first), 5000);
        RowRelease::hold();
        RowRelease::later(std::move(secondPages), {});
        RowRelease::resume();
        QTRY_VERIFY_WITH_TIMEOUT(gone(second), 5000);
        // both well within the second the memory waits for
        QVERIFY2(since.elapsed() < 900, qPrintable(QString::number(since.elapsed())));
        RowRelease::waitForAll();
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
    return qExecSelected(&t, argc, argv);
}

#include "tst_models.moc"
