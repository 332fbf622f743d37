#ifndef CUSTOMSQLMODEL2_H
#define CUSTOMSQLMODEL2_H

#include <QSqlQueryModel>

// Read-only model of the member list of the manual entry. Its query puts
// the shown name in column 0 and the member's Attivo flag in column 1: the
// name of a member who is not active is drawn in red.
class CustomSqlModel2 : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column { NameColumn = 0, ActiveColumn = 1 };

    explicit CustomSqlModel2(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Fetches every row of the current result, so that the model can be
    // read after its database has been closed.
    void fetchAll();
};

#endif // CUSTOMSQLMODEL2_H
