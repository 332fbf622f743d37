#include "store/namedquery.h"

#include <QDebug>
#include <QSqlError>

NamedQuery::NamedQuery(const QString &name, const QString &sql, const QVariantList &values, bool forwardOnly)
    : name(name), sql(sql), values(values), forwardOnly(forwardOnly)
{
}

bool NamedQuery::run(QSqlDatabase db, const std::function<void(QSqlQuery &)> &read, const QString &suffix) const
{
    if (!db.open()) {
        qWarning() << name << "not read, database not opened:" << db.lastError().text();
        QSqlQuery none;
        read(none);
        return false;
    }
    bool ok = false;
    {
        QSqlQuery query(db);
        query.setForwardOnly(forwardOnly);
        ok = query.prepare(sql + suffix);
        if (ok) {
            for (const QVariant &value : values)
                query.addBindValue(value);
            ok = query.exec();
        }
        if (!ok)
            qWarning() << name << "failed:" << query.lastError().text() << sql + suffix;
        read(query);
    }
    db.close();
    return ok;
}
