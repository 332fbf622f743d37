#ifndef ENTRANCEDIALOG_H
#define ENTRANCEDIALOG_H

#include <QDialog>
#include <QPixmap>

class CustomSqlModel2;

namespace Ui {
class EntranceDialog;
}

// "Registrazione Ingresso": registers an entry that did not pass through
// the device. The operator picks a member, sees the photo and whether the
// member is active, may change the date and time and presses "Registra";
// the entry is stored as "INGRESSO MANUALE" through the database object,
// which also counts it against an entry-based subscription.
class EntranceDialog : public QDialog
{
    Q_OBJECT

public:
    // Members listed: EntranceQueries::members().
    static const char *const ManualOutcome;

    explicit EntranceDialog(QWidget *parent = nullptr);
    ~EntranceDialog() override;

    Ui::EntranceDialog *ui;
    CustomSqlModel2 *model;

public slots:
    void Register();
    void SetThings(int row);

private:
    QPixmap pic;
};

#endif // ENTRANCEDIALOG_H
