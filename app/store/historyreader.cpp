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

namespace {

// The lowest and the highest row identity of the events (*any false when
// there are none); false when they could not be read.
bool rowIdBounds(QSqlDatabase &db, qlonglong *lowest, qlonglong *highest, bool *any, QString *failure)
{
    *any = false;
    const StoreResult ran = HistoryQueries::rowIdBounds().run(db, [&](QSqlQuery &query) {
        if (query.next() && !query.value(1).isNull()) {
            *lowest = query.value(0).toLongLong();
            *highest = query.value(1).toLongLong();
            *any = true;
        }
    });
    if (!ran.ok)
        *failure = ran.error;
    return ran.ok;
}

} // namespace

void HistoryReader::readPages(const std::shared_ptr<Run> &run, QSqlDatabase &db, QString *failure)
{
    // Each statement reads a window of row identities, and at most the
    // rows its page has room for: a search that selects a few rows of
    // millions holds the table no longer than one that selects them all.
    // The pages are filled to PageRows rows each but the last.
    const bool sorted = run->sortColumn >= 0;
    // A search through an index finds its rows at once: it takes no window.
    const qlonglong window = HistoryQueries::scansTable(run->search) ? qlonglong(run->pageRows) * WindowPages
                                                                     : std::numeric_limits<qlonglong>::max();
    qlonglong from = 0;
    qlonglong highest = 0;
    bool any = false;
    if (!rowIdBounds(db, &from, &highest, &any, failure))
        return;
    RowPages held;  // the full pages, when they are shown ordered
    bool delivered = false;
    int total = 0;
    QSqlRecord fields;
    std::shared_ptr<RowStore> page;
    bool done = false;
    do {
        if (run->pageHook)
            run->pageHook();
        const qlonglong to = any && quint64(highest) - quint64(from) >= quint64(window) ? from + window - 1 : highest;
        const int room = page ? run->pageRows - page->rows() : run->pageRows;
        int rows = 0;
        qlonglong lastRead = 0;
        const StoreResult ran = HistoryQueries::pageAfter(run->search, from, any ? to : from - 1, room)
                                    .run(db, [&](QSqlQuery &query) {
                                        fields = query.record();
                                        if (!page)
                                            page = std::make_shared<RowStore>(fields.count());
                                        if (!query.isActive())
                                            return;
                                        RowReader reader(query);
                                        while (reader.next()) {
                                            page->append(reader);
                                            ++rows;
                                        }
                                        if (reader.lastError().isValid())
                                            *failure = reader.lastError().text();
                                    });
        if (!ran.ok && failure->isEmpty())
            *failure = ran.error;
        if (!failure->isEmpty())
            return;
        total += rows;
        if (rows > 0)
            lastRead = page->value(page->rows() - 1, HistoryQueries::RowIdColumn).toLongLong();
        // a full page ends before the window's end: the next one starts
        // after its last row
        const qlonglong reached = rows == room ? lastRead : to;
        if (page->rows() >= run->pageRows) {
            if (sorted)
                held.push_back(page);
            else
                deliver(run, fields, RowPages{page}, QVector<int>(), !delivered);
            delivered = true;
            page.reset();
        }
        if (!any || reached == std::numeric_limits<qlonglong>::max()) {
            done = true;
        } else {
            from = reached + 1;
            // the end of the table, as it stands now: a passage stored
            // during the read is listed when it matches
            if (from > highest) {
                qlonglong lowest = 0;
                if (!rowIdBounds(db, &lowest, &highest, &any, failure))
                    return;
                done = !any || from > highest;
            }
        }
    } while (!done && !run->cancelled);
    if (run->cancelled)
        return;
    if (!page)
        page = std::make_shared<RowStore>(fields.count());
    if (!sorted) {
        if (page->rows() > 0 || !delivered)
            deliver(run, fields, RowPages{page}, QVector<int>(), !delivered, true);
        return;
    }
    // Every row is read: order them by the column, ties in stored order,
    // as the ORDER BY would. A read cancelled meanwhile has the comparison
    // answer "equal" from then on, which ends the sort at once (its order
    // no longer matters: it is never shown).
    held.push_back(page);
    QVector<int> order(total);
    for (int i = 0; i < total; ++i)
        order[i] = i;
    const int size = run->pageRows;
    const int column = run->sortColumn;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (run->cancelled.load(std::memory_order_relaxed))
            return false;
        return RowStore::compare(*held[std::size_t(a / size)], a % size, *held[std::size_t(b / size)], b % size,
                                 column)
               < 0;
    });
    deliver(run, fields, held, order, true, true);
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
