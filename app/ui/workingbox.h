#ifndef WORKINGBOX_H
#define WORKINGBOX_H

#include <QDialog>
#include <QString>

class QCloseEvent;

// Says that a long piece of work runs, while the window's thread goes on
// with everything else (the device poll, the passages): a modal box with
// its text and a busy bar, which the operator cannot close. Whoever started
// the work ends it with finish() once the work is over; exec() returns then.
class WorkingBox : public QDialog
{
    Q_OBJECT

public:
    WorkingBox(QWidget *parent, const QString &title, const QString &text);

    void finish() { done(QDialog::Accepted); }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
};

#endif // WORKINGBOX_H
