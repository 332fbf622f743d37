#include "passages/entrancedialog.h"
#include "base/wallclock.h"
#include "ui_entrancedialog.h"

#include "base/appclock.h"
#include "base/logcategories.h"
#include "passages/customsqlmodel2.h"
#include "store/dbupdate.h"
#include "passages/photobox.h"
#include "ui/messagebox.h"
#include "store/globaldbupdate.h"
#include "store/entrancequeries.h"
#include "store/globalpeopledb.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

const char *const EntranceDialog::ManualOutcome = "INGRESSO MANUALE";

EntranceDialog::EntranceDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::EntranceDialog), model(nullptr)
{
    ui->setupUi(this);
    connect(ui->RegisterButton, &QPushButton::clicked, this, &EntranceDialog::Register);
    connect(ui->customerBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &EntranceDialog::SetThings);
    connect(ui->customerBox, QOverload<int>::of(&QComboBox::highlighted), this, &EntranceDialog::SetThings);

    const QDateTime now = AppClock::now();
    ui->dateEdit->setDate(now.date());
    ui->timeEdit->setTime(now.time());

    model = new CustomSqlModel2(this);
    const StoreResult read = EntranceQueries::members().run(peopleDb, [this](QSqlQuery &query) {
        if (!query.isActive())
            return; // nothing ran: the list stays empty
        model->setQuery(query);
        // the list is read once: every row must be in before the close
        model->fetchAll();
    });
    // an unreadable list is no facility without members: the operator is told
    if (!read.ok) {
        qCWarning(lcWindows) << "member list not read:" << read.error;
        MessageBox::plain(read.error);
    }

    // the box's own index signal must not fire before the details are shown
    const QSignalBlocker blocker(ui->customerBox);
    ui->customerBox->setModel(model);
    ui->customerBox->setModelColumn(CustomSqlModel2::NameColumn);
    ui->customerBox->setCurrentIndex(model->rowCount() > 0 ? 0 : -1);
    SetThings(0);
}

EntranceDialog::~EntranceDialog()
{
    delete ui;
}

void EntranceDialog::SetThings(int row)
{
    if (row < 0 || row >= model->rowCount()) {
        ui->checkBoxActive->setChecked(false);
        pic = QPixmap();
        ui->piclabel->setPixmap(pic);
        return;
    }
    const QSqlRecord record = model->record(row);
    ui->checkBoxActive->setChecked(record.value(QStringLiteral("Attivo")).toInt() != 0);
    pic = PhotoBox::load(PhotoBox::filePath(record.value(QStringLiteral("percorso_foto")).toString()));
    ui->piclabel->setPixmap(PhotoBox::square(pic));
}

void EntranceDialog::Register()
{
    const int row = ui->customerBox->currentIndex();
    if (row < 0 || row >= model->rowCount())
        return; // nobody to register

    const QSqlRecord record = model->record(row);
    // a time as the clock on the wall shows it, like the device's passages
    const QDateTime when = WallClock::of(ui->dateEdit->date(), ui->timeEdit->time());
    const QString key = record.value(QStringLiteral("id")).toString();

    // only a count of exactly 0 asks: a negative one does not
    if (dbUpdate.remainingTokens(key) == 0) {
        const auto answer = MessageBox::warning(
            this, QStringLiteral("Attenzione"),
            QStringLiteral("L'utente selezionato ha esaurito il numero di ingressi disponibili. "
                           "Si vuole procedere lo stesso?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }

    // A failed insert has already shown the database's error text.
    if (dbUpdate.addManualEvent(QString::fromLatin1(ManualOutcome), key, when))
        MessageBox::information(this, QStringLiteral("Comando eseguito"),
                                QStringLiteral("Registrazione effettuata"));
}
