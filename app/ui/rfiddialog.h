#ifndef RFIDDIALOG_H
#define RFIDDIALOG_H

#include <QDialog>

namespace Ui {
class RfidDialog;
}

// Modal entry of one badge code. A keyboard-wedge badge reader types the
// digits and Enter into the focused field, which closes the window; the
// operator may also type the code. However the window closes, the caller
// reads code() afterwards.
class RfidDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RfidDialog(QWidget *parent = nullptr);
    ~RfidDialog() override;

    // The field's text exactly as typed (empty when nothing was entered).
    QString code() const;

private:
    Ui::RfidDialog *ui;
};

#endif // RFIDDIALOG_H
