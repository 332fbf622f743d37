#ifndef CUSTOMSQLMODEL_H
#define CUSTOMSQLMODEL_H

#include <QSqlQueryModel>

// Read-only model of passages, behind the live monitor and the history.
// The users put the events columns first in their query, in this order:
// 0 Data_ora, 1 Nome, 2 Cognome, 3 esito. The model shows the date and time
// as a local date-time, draws the names in blue and the outcome in dark
// green for a passage that was let through ("OK", "INGRESSO"), in red for
// any other outcome. The colour is decided from each row's own outcome.
class CustomSqlModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column { DateTimeColumn = 0, NameColumn = 1, SurnameColumn = 2, OutcomeColumn = 3 };

    explicit CustomSqlModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // True when the outcome text lets the member through: exactly "OK" or
    // "INGRESSO" (case-sensitive).
    static bool isPassOutcome(const QString &outcome);

    // Fetches every row of the current result, so that the model can be
    // read after its database has been closed.
    void fetchAll();
};

#endif // CUSTOMSQLMODEL_H
