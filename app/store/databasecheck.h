#ifndef DATABASECHECK_H
#define DATABASECHECK_H

#include <QString>

// Whether a database file is whole enough to be kept as a copy of the
// program's data: it opens, holds at least one table, and SQLite's quick
// check of its pages and records finds nothing wrong. The quick check reads
// every page of the file once (no index is matched against its table, which
// would cost a multiple of that on the events file): run it where nobody
// waits for it, and on a copy, which no other connection writes meanwhile.
// Any thread: the connection is its own, opened and let go here.
class DatabaseCheck
{
public:
    // false, with a reason for the operator in *why, when the file must not
    // stand for the data.
    static bool whole(const QString &path, QString *why);
};

#endif // DATABASECHECK_H
