#ifndef STORESQL_H
#define STORESQL_H

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QDate>
#include <QVariant>

#include <functional>
#include <initializer_list>

// The statement steps the stores share: bound statements, the journal
// checks that keep a commit over two files whole, and the stored forms of
// texts and dates.
namespace StoreSql {

// Texts are stored as given; a missing text is stored as an empty one.
QString textValue(const QString &text);
// "yyyy-MM-dd", or empty for no date.
QString dateText(const QDate &date);

// Prepares a statement, binds its values in order and runs it. After a
// failure the query's last error holds the driver's text, also when the
// statement could not even be prepared.
bool execBound(QSqlQuery &query, const QString &sql, std::initializer_list<QVariant> values);
// Runs one statement on an open handle; on failure keeps the driver's text.
bool execOn(QSqlDatabase db, const QString &sql, std::initializer_list<QVariant> values, QString *failure);
// Opens a connection of its own, named `connection`, on the file at
// `path`, runs `work` on it and lets the connection go again: false with
// the driver's text in *failure when the file does not open, else what
// `work` answers.
bool onFile(const QString &path, const QString &connection,
            const std::function<bool(QSqlDatabase &db)> &work, QString *failure);

// The journal mode of one database of the connection (lower case) in *mode.
bool journalMode(QSqlDatabase db, const QString &schema, QString *mode, QString *failure);
// Whether SQLite commits a file in this journal mode together with the
// other files of the connection.
bool isRollbackJournal(const QString &mode);
// The passage and its charge are one transaction over two files attached to
// one connection; SQLite keeps such a transaction atomic across the files
// only while both keep a rollback journal (in WAL mode, or without a
// journal, a kill in the commit can leave one file committed and the other
// not). The mode is kept in the file, and another program may have changed
// it: it is read, and set back to a rollback journal when it is not one.
// False, with a text for the operator, when that cannot be done.
bool rollbackJournal(QSqlDatabase db, const QString &schema, QString *failure);

// Set when a write of the passage store failed on a lock another
// connection holds (SQLITE_BUSY). In a deferred transaction that has read
// the file already, SQLite refuses the write lock at once, without the busy
// wait: deadlock avoidance, since a reader waiting for a writer that waits
// for the readers would never end.
extern bool storeWriteBusy;
// Set when a passage that charged found, with both files locked, that one
// of them is no longer in a rollback journal (another program switched it
// to WAL after the connection's last read of it).
extern bool storeJournalSwitched;
// Whether the query's last error is a lock another connection holds.
bool busy(const QSqlQuery &query);
// A write of the passage store: execOn, noting a lock refused.
bool execStoreWrite(QSqlDatabase db, const QString &sql, std::initializer_list<QVariant> values, QString *failure);

} // namespace StoreSql

#endif // STORESQL_H
