/*
 * Wraps a query model for display: the date-time column is converted to local time, names are
 * drawn in blue and the outcome cell is coloured from its own text. Every other role and column is
 * passed through from the base model unchanged. fetchAll pulls every pending batch of rows into
 * memory.
 */
#include "customsqlmodel.h"

#include <QColor>
#include <QDateTime>

CustomSqlModel::CustomSqlModel(QObject *parent)
    : QSqlQueryModel(parent)
{
}

bool CustomSqlModel::isPassOutcome(const QString &outcome)
{
    // The comparison is exact and case-sensitive, so "ok" or "OK " counts as a refused passage and
    // is drawn red.
    return outcome == QLatin1String("OK") || outcome == QLatin1String("INGRESSO");
}

void CustomSqlModel::fetchAll()
{
    while (canFetchMore())
        fetchMore();
}

QVariant CustomSqlModel::data(const QModelIndex &index, int role) const
{
    const QVariant value = QSqlQueryModel::data(index, role);
    if (role == Qt::DisplayRole) {
        if (value.isValid() && index.column() == DateTimeColumn)
            return value.toDateTime().toTimeSpec(Qt::LocalTime);
        return value;
    }
    if (role == Qt::ForegroundRole) {
        switch (index.column()) {
        case NameColumn:
        case SurnameColumn:
            return QColor(Qt::blue);
        case OutcomeColumn: {
            // Read the outcome of this very row: the colour never depends on
            // which cells a view happened to draw before.
            const QVariant outcome = QSqlQueryModel::data(index, Qt::DisplayRole);
            // A NULL outcome is not treated as a refusal: only non-null text that fails
            // isPassOutcome turns red, and everything else, NULL included, is dark green.
            if (!outcome.isNull() && !isPassOutcome(outcome.toString()))
                return QColor(Qt::red);
            return QColor(Qt::darkGreen);
        }
        default:
            return value;
        }
    }
    return value;
}
