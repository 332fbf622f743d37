#ifndef CLOSEDIALOG_H
#define CLOSEDIALOG_H

#include <QDialog>

namespace Ui {
class CloseDialog;
}

// A modal question with two exclusive choices and one confirm button.
class CloseDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CloseDialog(QWidget *parent = nullptr);
    ~CloseDialog() override;

    void setChoiceTexts(const QString &first, const QString &second);

    Ui::CloseDialog *ui;

    // True when the first choice was confirmed; Escape or the window's close
    // control leave the initial value, the first choice.
    bool firstChosen = true;

public slots:
    void check();
};

#endif // CLOSEDIALOG_H
