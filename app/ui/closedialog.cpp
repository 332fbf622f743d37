/*
 * Two-choice dialog whose confirm button records whether the first radio button is checked, then
 * accepts.
 */
#include "ui/closedialog.h"
#include "ui_closedialog.h"

CloseDialog::CloseDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::CloseDialog)
{
    ui->setupUi(this);
    // When the icon lists no available sizes, the tooltip becomes the button's text so it is not
    // left blank.
    if (ui->closeButton->icon().availableSizes().isEmpty())
        ui->closeButton->setText(ui->closeButton->toolTip());
    connect(ui->closeButton, &QPushButton::clicked, this, &CloseDialog::check);
}

CloseDialog::~CloseDialog()
{
    delete ui;
}

void CloseDialog::setChoiceTexts(const QString &first, const QString &second)
{
    ui->radioButton->setText(first);
    ui->radioButton_2->setText(second);
}

void CloseDialog::check()
{
    firstChosen = ui->radioButton->isChecked();
    accept();
}
