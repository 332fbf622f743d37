/*
 * Judges a database file by running two queries on a connection of its own: a count of tables,
 * then SQLite's quick check. The file passes only when the quick check answers with the single row
 * "ok" and no error.
 */
#include "store/databasecheck.h"

#include "store/storesql.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {
QAtomicInt connections;
}

bool DatabaseCheck::whole(const QString &path, QString *why)
{
    // The counter gives each call a distinct connection name, so checks running on several threads
    // never share one.
    const QString connection = QStringLiteral("database-check-%1").arg(connections.fetchAndAddRelaxed(1));
    bool ok = false;
    QString found;
    const bool opened = StoreSql::onFile(path, connection, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        // a file SQLite cannot read as a database fails here already
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")) || !q.next()) {
            found = q.lastError().text();
            return true;
        }
        if (q.value(0).toInt() == 0) {
            found = QStringLiteral("nessuna tabella");
            return true;
        }
        q.finish();
        if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
            found = q.lastError().text();
            return true;
        }
        QStringList problems;
        // At most three problem lines are kept for the reason; a whole file yields exactly one
        // row, "ok".
        while (q.next() && problems.size() < 3)
            problems << q.value(0).toString();
        ok = problems == QStringList{QStringLiteral("ok")} && !q.lastError().isValid();
        found = problems.isEmpty() ? q.lastError().text() : problems.join(QStringLiteral("; "));
        return true;
    }, &found);
    if (opened && ok)
        return true;
    // A reason of only whitespace counts as none, so the fallback text is given instead.
    found = found.trimmed();
    *why = found.isEmpty() ? QStringLiteral("file illeggibile") : found;
    return false;
}
