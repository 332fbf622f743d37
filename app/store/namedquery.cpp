/*
 * Runs a stored read query against a database it opens for the call and closes afterwards; the
 * caller's callback reads the rows in between and is called on every path, failed or not.
 */
#include "store/namedquery.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QSqlError>

NamedQuery::NamedQuery(const QString &name, const QString &sql, const QVariantList &values, bool forwardOnly)
    : name(name), sql(sql), values(values), forwardOnly(forwardOnly)
{
}

StoreResult NamedQuery::run(QSqlDatabase db, const std::function<void(QSqlQuery &)> &read,
                            const QString &suffix) const
{
    if (!db.open()) {
        const QString failure = db.lastError().text();
        qCWarning(lcStore) << name << "not read, database not opened:" << failure;
        QSqlQuery none;
        // The callback still runs, with a default query that has no rows, so callers need no
        // separate path for an unopened database.
        read(none);
        return StoreResult::failure(failure);
    }
    bool ok = false;
    QString failure;
    {
        QSqlQuery query(db);
        query.setForwardOnly(forwardOnly);
        ok = query.prepare(sql + suffix);
        if (ok) {
            for (const QVariant &value : values)
                query.addBindValue(value);
            ok = query.exec();
        }
        if (!ok) {
            failure = query.lastError().text();
            qCWarning(lcStore) << name << "failed:" << failure << sql + suffix;
        }
        // Called even after a failed prepare or exec; the query then yields no rows.
        read(query);
    }
    db.close();
    return ok ? StoreResult::success() : StoreResult::failure(failure);
}
