#ifndef NAMEDQUERY_H
#define NAMEDQUERY_H

#include "store/storeresult.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>

// A read query of the store: a name for the traces, its text and the values
// bound to it in order. The store builds them; the windows' models run them
// through run() and never see the SQL.
class NamedQuery
{
public:
    NamedQuery() = default;
    NamedQuery(const QString &name, const QString &sql, const QVariantList &values = {},
               bool forwardOnly = true);

    QString name;
    QString sql;
    QVariantList values;
    // Read once, front to back, into a model that keeps the rows itself: the
    // driver then keeps no second copy of them.
    bool forwardOnly = true;

    // Opens `db`, runs the query with `suffix` (an ORDER BY) appended and
    // hands the executed query to `read`, which must fetch every row it
    // needs: the database is closed afterwards. A query that failed is
    // still handed over (it has no rows); when the database does not open,
    // `read` gets an empty query. Answers whether the query ran, with the
    // driver's text when it did not.
    StoreResult run(QSqlDatabase db, const std::function<void(QSqlQuery &)> &read,
                    const QString &suffix = QString()) const;
};

#endif // NAMEDQUERY_H
