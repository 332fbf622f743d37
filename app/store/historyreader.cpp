#include "store/historyreader.h"

#include "base/logcategories.h"
#include "store/historyqueries.h"
#include "store/rowreader.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <limits>

struct HistoryReader::Run
{
    std::atomic<bool> cancelled{false};
    QString databaseFile;
    QString connectOptions;
    QString connection;
    NamedQuery search;
    bool paged = true;       // read in pages of stored order (see the header)
    int sortColumn = -1;     // ordered here once read, -1 for none
    QString orderBy;         // ordered by the statement
    // The last delivery, handed over with the end in one call: a small
    // result reaches the window in one turn of its event loop.
    struct Delivery
    {
        QSqlRecord fields;
        RowPages pages;
        QVector<int> order;
        bool replace = false;
    };
    std::unique_ptr<Delivery> last;
    int pageRows = PageRows;
    std::function<void()> pageHook;
};

namespace {

std::atomic<int> connectionCount{0};

} // namespace

HistoryReader::HistoryReader(QObject *parent)
    : QObject(parent)
{
}

HistoryReader::~HistoryReader()
{
    cancel();
    // the reads deliver to this object: none may outlive it
    pool.waitForDone();
}

void HistoryReader::cancel()
{
    if (current)
        current->cancelled = true;
    current.reset();
}

void HistoryReader::start(const QString &databaseFile, const QString &connectOptions, int sortColumn)
{
    start(databaseFile, connectOptions, HistoryQueries::all(), sortColumn);
}

void HistoryReader::start(const QString &databaseFile, const QString &connectOptions, const NamedQuery &search,
                          int sortColumn)
{
    cancel();
    auto run = std::make_shared<Run>();
    run->databaseFile = databaseFile;
    run->connectOptions = connectOptions;
    run->connection = QStringLiteral("history_reader_%1").arg(++connectionCount);
    run->search = search;
    run->paged = HistoryQueries::inStoredOrder(search);
    const bool ordered = !HistoryQueries::orderBy(sortColumn).isEmpty();
    if (run->paged)
        run->sortColumn = ordered ? sortColumn : -1;
    else
        run->orderBy = HistoryQueries::orderBy(sortColumn);
    run->pageRows = pageRows;
    run->pageHook = pageHook;
    current = run;
    // A thread of the pool, started once and kept a while, takes the read
    // at once: a search after a search costs no new thread.
    pool.start([this, run] { read(run); });
}

void HistoryReader::deliver(const std::shared_ptr<Run> &run, const QSqlRecord &fields, RowPages pages,
                            QVector<int> order, bool replace, bool last)
{
    // Runs on the reader's thread; a run cancelled meanwhile is dropped.
    if (last) {
        run->last.reset(new Run::Delivery{fields, std::move(pages), std::move(order), replace});
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, run, fields, pages, order, replace] {
            if (run == current && !run->cancelled)
                emit pagesRead(fields, pages, order, replace);
        },
        Qt::QueuedConnection);
}

void HistoryReader::end(const std::shared_ptr<Run> &run, const QString &error)
{
    QMetaObject::invokeMethod(
        this,
        [this, run, error] {
            if (run != current || run->cancelled)
                return;
            if (run->last) {
                const std::unique_ptr<Run::Delivery> last = std::move(run->last);
                emit pagesRead(last->fields, last->pages, last->order, last->replace);
                // a slot may have started another read meanwhile
                if (run != current || run->cancelled)
                    return;
            }
            current.reset();
            emit finished(error);
        },
        Qt::QueuedConnection);
}

// On the reader's thread.
void HistoryReader::read(std::shared_ptr<Run> run)
{
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), run->connection);
        db.setDatabaseName(run->databaseFile);
        QString options = run->connectOptions;
        if (!options.isEmpty())
            options += QLatin1Char(';');
        db.setConnectOptions(options + QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (run->paged)
            readPages(run, db, &failure);
        else
            readStatement(run, db, &failure);
    }
    QSqlDatabase::removeDatabase(run->connection);
    if (!failure.isEmpty())
        qCWarning(lcStore) << "history not read:" << failure;
    end(run, failure);
}

void HistoryReader::readPages(const std::shared_ptr<Run> &run, QSqlDatabase &db, QString *failure)
{
    const bool sorted = run->sortColumn >= 0;
    RowPages held;  // all pages, when they are shown ordered
    bool first = true;
    qlonglong after = std::numeric_limits<qlonglong>::min();
    int total = 0;
    while (!run->cancelled) {
        if (run->pageHook)
            run->pageHook();
        std::shared_ptr<RowStore> page;
        QSqlRecord fields;
        const StoreResult ran = HistoryQueries::pageAfter(run->search, after, run->pageRows)
                                    .run(db, [&](QSqlQuery &query) {
                                        fields = query.record();
                                        page = std::make_shared<RowStore>(fields.count());
                                        if (!query.isActive())
                                            return;
                                        RowReader reader(query);
                                        while (reader.next())
                                            page->append(reader);
                                        if (reader.lastError().isValid())
                                            *failure = reader.lastError().text();
                                    });
        if (!ran.ok && failure->isEmpty())
            *failure = ran.error;
        if (!failure->isEmpty())
            break;
        const int rows = page->rows();
        if (rows > 0) {
            const QVariant last = page->value(rows - 1, HistoryQueries::RowIdColumn);
            after = last.toLongLong();
        }
        total += rows;
        if (sorted) {
            if (rows > 0 || held.empty())
                held.push_back(page);
        } else if (rows > 0 || first) {
            deliver(run, fields, RowPages{page}, QVector<int>(), first, rows < run->pageRows);
            first = false;
        }
        if (rows < run->pageRows) {
            if (sorted && !run->cancelled) {
                // Every row is read: order them by the column, ties in
                // stored order, as the ORDER BY would. A read cancelled
                // meanwhile has the comparison answer "equal" from then
                // on, which ends the sort at once (its order no longer
                // matters: it is never shown).
                QVector<int> order(total);
                for (int i = 0; i < total; ++i)
                    order[i] = i;
                const int size = run->pageRows;
                const int column = run->sortColumn;
                std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                    if (run->cancelled.load(std::memory_order_relaxed))
                        return false;
                    return RowStore::compare(*held[std::size_t(a / size)], a % size,
                                             *held[std::size_t(b / size)], b % size, column)
                           < 0;
                });
                deliver(run, fields, held, order, true, true);
            }
            break;
        }
    }
}

void HistoryReader::readStatement(const std::shared_ptr<Run> &run, QSqlDatabase &db, QString *failure)
{
    if (run->pageHook)
        run->pageHook();
    const StoreResult ran = run->search.run(db, [&](QSqlQuery &query) {
        const QSqlRecord fields = query.record();
        bool first = true;
        std::shared_ptr<RowStore> page = std::make_shared<RowStore>(fields.count());
        if (query.isActive()) {
            RowReader reader(query);
            while (!run->cancelled && reader.next()) {
                page->append(reader);
                if (page->rows() >= run->pageRows) {
                    deliver(run, fields, RowPages{page}, QVector<int>(), first);
                    first = false;
                    page = std::make_shared<RowStore>(fields.count());
                    if (run->pageHook)
                        run->pageHook();
                }
            }
            if (reader.lastError().isValid())
                *failure = reader.lastError().text();
        }
        if (query.isActive() && failure->isEmpty() && (page->rows() > 0 || first))
            deliver(run, fields, RowPages{page}, QVector<int>(), first, true);
    }, run->orderBy);
    if (!ran.ok && failure->isEmpty())
        *failure = ran.error;
}
