#ifndef HISTORYREADER_H
#define HISTORYREADER_H

#include "store/namedquery.h"
#include "store/rowstore.h"

#include <QList>
#include <QObject>
#include <QSqlRecord>
#include <QThreadPool>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QSqlDatabase;

using RowPages = std::vector<std::shared_ptr<const RowStore>>;

// Reads a search of the history (every event, or any other search) on a
// thread of its own, so that the window's thread (and with it the device
// poll) goes on while millions of rows are read.
//
// The thread opens a connection of its own on the file, read-only (a Qt
// database connection never crosses threads). A search in stored order
// (every event, a member, an outcome, a course, a badge) is read in pages
// of PageRows, by short statements that each look through a window of row
// identities (a few pages' worth) and continue after the last row read: the
// events table is never held locked for longer than such a window, however
// few of its rows the search selects, so a passage stored meanwhile waits
// at most that long. A passage stored during the read is listed when its row comes
// after the rows already read and it matches. A search by time, which
// comes in the order of its index and selects the rows of a period, is
// read as one statement and delivered a page at a time as its rows come.
//
// The pages arrive on the reader's own thread, through pagesRead: in the
// search's order a page at a time; ordered by a column, a search in stored
// order comes all together with the order once every row is read (a
// search by time is ordered by its statement). finished follows once, with
// the driver's text when the read failed. A read started again, cancelled
// or whose reader is destroyed delivers nothing more.
class HistoryReader : public QObject
{
    Q_OBJECT

public:
    static constexpr int PageRows = 65536;
    // Row identities a statement of a read in stored order looks through,
    // in pages.
    static constexpr int WindowPages = 4;

    explicit HistoryReader(QObject *parent = nullptr);
    // Cancels the read and waits for its thread: at most one page.
    ~HistoryReader() override;

    // Reads every event of the database file. `sortColumn` is a column of
    // the history's searches: the rows come ordered by it (as its ORDER BY
    // orders them, ties in stored order); -1, or a column that is not
    // ordered, keeps the stored order. Any read under way is cancelled.
    // `connectOptions` are the program's own for that file (read-only is
    // added).
    void start(const QString &databaseFile, const QString &connectOptions, int sortColumn = -1);
    // Reads `search` (one of HistoryQueries') the same way.
    void start(const QString &databaseFile, const QString &connectOptions, const NamedQuery &search,
               int sortColumn);
    void cancel();
    bool isRunning() const { return current != nullptr; }
    // Rows of a page; tests make it small to read in many pages.
    void setPageRows(int rows) { pageRows = qMax(1, rows); }
    // Called on the reader's thread before each page of the reads started
    // from now on: a test holds the read there.
    void setPageHook(std::function<void()> hook) { pageHook = std::move(hook); }

signals:
    // `replace`: the first delivery of a read, the rows replace whatever was
    // shown; otherwise they follow the rows delivered before. `order`, when
    // not empty, lists the rows of the pages (numbered across the pages)
    // in the order they are shown.
    void pagesRead(const QSqlRecord &fields, const RowPages &pages, const QVector<int> &order, bool replace);
    void finished(const QString &error);

private:
    struct Run;
    void read(std::shared_ptr<Run> run);
    // The two ways of reading (see above); a failure's text in *failure.
    void readPages(const std::shared_ptr<Run> &run, QSqlDatabase &db, QString *failure);
    void readStatement(const std::shared_ptr<Run> &run, QSqlDatabase &db, QString *failure);
    // `last`: the read's last delivery, handed over with its end.
    void deliver(const std::shared_ptr<Run> &run, const QSqlRecord &fields, RowPages pages, QVector<int> order,
                 bool replace, bool last = false);
    void end(const std::shared_ptr<Run> &run, const QString &error);

    std::shared_ptr<Run> current;
    QThreadPool pool;
    int pageRows = PageRows;
    std::function<void()> pageHook;
};

#endif // HISTORYREADER_H
