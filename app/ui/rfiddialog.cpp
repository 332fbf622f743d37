/*
 * Wraps a designer form whose rfidEdit field holds the text that code() returns.
 */
#include "ui/rfiddialog.h"
#include "ui_rfiddialog.h"

RfidDialog::RfidDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::RfidDialog)
{
    ui->setupUi(this);
}

RfidDialog::~RfidDialog()
{
    delete ui;
}

QString RfidDialog::code() const
{
    return ui->rfidEdit->text();
}
