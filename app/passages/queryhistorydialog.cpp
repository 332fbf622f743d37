#include "passages/queryhistorydialog.h"
#include "ui_queryhistorydialog.h"

#include "base/appclock.h"
#include "base/logcategories.h"
#include "passages/customsqlmodel.h"
#include "passages/datetimedelegate.h"
#include "store/dbupdate.h"
#include "passages/photobox.h"
#include "passages/fittingdelegate.h"
#include "ui/messagebox.h"
#include "reportengine.h"
#include "ui/rfiddialog.h"
#include "store/globaldbupdate.h"
#include "store/historyqueries.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QDebug>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

QueryHistoryDialog::QueryHistoryDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::QueryHistoryDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);

    model = new CustomSqlModel(ui->eventTable);
    ui->eventTable->setModel(model);
    delegate = new FittingDelegate(ui->eventTable);
    ui->eventTable->setItemDelegate(delegate);
    dateDelegate = new DateTimeDelegate(ui->eventTable);
    ui->eventTable->setItemDelegateForColumn(DateTimeColumn, dateDelegate);
    ui->eventTable->setSelectionMode(QAbstractItemView::MultiSelection);
    ui->eventTable->setSelectionBehavior(QAbstractItemView::SelectRows);

    connect(ui->querySelectedButton, &QPushButton::clicked, this, &QueryHistoryDialog::querySelected);
    connect(ui->querySelectedEventButton, &QPushButton::clicked, this, &QueryHistoryDialog::queryWeek);
    connect(ui->allButton, &QPushButton::clicked, this, &QueryHistoryDialog::queryAll);
    connect(ui->todayButton, &QPushButton::clicked, this, &QueryHistoryDialog::queryToday);
    connect(ui->monthButton, &QPushButton::clicked, this, &QueryHistoryDialog::queryMonth);
    connect(ui->searchkeyButton, &QPushButton::clicked, this, &QueryHistoryDialog::SearchKey);
    connect(ui->corsoButton, &QPushButton::clicked, this, &QueryHistoryDialog::queryCorso);
    connect(ui->queryAdvanced, &QPushButton::clicked, this, &QueryHistoryDialog::queryAdv);
    connect(ui->printButton, &QPushButton::clicked, this, &QueryHistoryDialog::print);
    connect(ui->deleteButton, &QPushButton::clicked, this, &QueryHistoryDialog::DeleteSelection);
    connect(ui->newButton_2, &QPushButton::clicked, this, &QDialog::accept);
    // Return in a field of the advanced search runs that search. No button
    // of the window is a default one, so the key goes no further: a badge
    // reader ends every code with Return.
    connect(ui->surnameEdit, &QLineEdit::returnPressed, this, &QueryHistoryDialog::queryAdv);
    connect(ui->corsoEdit, &QLineEdit::returnPressed, this, &QueryHistoryDialog::queryAdv);
    for (QDateEdit *date : {ui->dateEditFrom, ui->dateEditTo}) {
        // a date edit reports Return through its own line edit
        if (auto *text = date->findChild<QLineEdit *>())
            connect(text, &QLineEdit::returnPressed, this, &QueryHistoryDialog::queryAdv);
    }

    const QDate today = AppClock::today();
    ui->dateEditFrom->setDate(QDate(today.year(), today.month(), 1));
    ui->dateEditTo->setDate(today);

    connect(ui->eventTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &QueryHistoryDialog::SetPic);
    connect(ui->eventTable->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &QueryHistoryDialog::slot_sortByColumn);

    runQuery(HistoryQueries::all(), QString());
}

QueryHistoryDialog::~QueryHistoryDialog()
{
    delete ui;
}

int QueryHistoryDialog::currentRow() const
{
    const QModelIndex current = ui->eventTable->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void QueryHistoryDialog::runQuery(const NamedQuery &search, const QString &suffix)
{
    currentQuery = search;
    QString failure;
    // every row is read before the close: the table, the searches on the
    // current row and printing work on the fetched rows
    const StoreResult ran = search.run(eventsDb, [this, &failure](QSqlQuery &query) {
        model->setQuery(query);
        model->fetchAll();
        // A search that failed, or stopped half-way, must not pass for a
        // history with no such events: the operator sees the driver's text.
        if (query.isActive() && model->lastError().isValid())
            failure = model->lastError().text();
    }, suffix);
    if (!ran.ok)
        failure = ran.error;
    if (!failure.isEmpty())
        qCWarning(lcWindows) << "history search failed:" << failure << search.name;

    model->setHeaderData(DateTimeColumn, Qt::Horizontal, tr("Data e ora"));
    model->setHeaderData(NameColumn, Qt::Horizontal, tr("Nome"));
    model->setHeaderData(SurnameColumn, Qt::Horizontal, tr("Cognome"));
    model->setHeaderData(OutcomeColumn, Qt::Horizontal, tr("Esito"));
    for (int column : {RfidColumn, IdColumn, BirthDateColumn, ProgressivoColumn, RowIdColumn})
        ui->eventTable->hideColumn(column);
    ui->eventTable->setSortingEnabled(true);
    ui->eventTable->setSelectionBehavior(QAbstractItemView::SelectRows);

    // The newest row becomes current without being selected: the selection
    // is what "Elimina eventi selezionati" deletes, and holds only the rows
    // the operator picked. The new query left no current row, so the change
    // of row shows its member's photo.
    const int last = model->rowCount() - 1;
    if (last >= 0) {
        const QModelIndex index = model->index(last, DateTimeColumn);
        ui->eventTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        ui->eventTable->scrollTo(index);
    }
    // a column of a thousand rows shows few distinct names: each is
    // measured once
    delegate->beginFitting();
    dateDelegate->beginFitting();
    ui->eventTable->resizeColumnsToContents();
    dateDelegate->endFitting();
    delegate->endFitting();
    if (!failure.isEmpty())
        MessageBox::plain(failure);
}

void QueryHistoryDialog::querySelected()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QSqlRecord record = model->record(row);
    const QString nome = record.value(NameColumn).toString();
    const QString cognome = record.value(SurnameColumn).toString();
    runQuery(HistoryQueries::byMember(record.value(NameColumn), record.value(SurnameColumn),
                                      record.value(BirthDateColumn)),
             QString());
    queryLabel = QStringLiteral("Utente: ") + nome + QLatin1Char(' ') + cognome;
}

void QueryHistoryDialog::queryWeek()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QVariant outcome = model->record(row).value(OutcomeColumn);
    runQuery(HistoryQueries::byOutcome(outcome), QString());
    queryLabel = QStringLiteral("Esito: ") + outcome.toString();
}

void QueryHistoryDialog::queryAll()
{
    runQuery(HistoryQueries::all(), QString());
    queryLabel.clear();
}

void QueryHistoryDialog::queryToday()
{
    // Data_ora is local time: the bound is the program's local day.
    const QDate today = AppClock::today();
    runQuery(HistoryQueries::since(today), QString());
    queryLabel = QStringLiteral("Giorno: ") + today.toString(QStringLiteral("dd/MM/yyyy"));
}

void QueryHistoryDialog::queryMonth()
{
    const QDate today = AppClock::today();
    const QDate first(today.year(), today.month(), 1);
    runQuery(HistoryQueries::since(first), QString());
    queryLabel = QStringLiteral("Mese: ") + today.toString(QStringLiteral("MMMM yyyy"));
}

void QueryHistoryDialog::queryCorso()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QString course = model->record(row).value(CourseColumn).toString();
    runQuery(HistoryQueries::byCourse(course), QString());
    queryLabel = QStringLiteral("Corso: ") + course;
}

void QueryHistoryDialog::queryAdv()
{
    const QDate from = ui->dateEditFrom->date();
    const QDate to = ui->dateEditTo->date();
    const QString surname = ui->surnameEdit->text();
    const QString course = ui->corsoEdit->text();

    runQuery(HistoryQueries::between(from, to, surname, course), QString());
    queryLabel = QStringLiteral("Eventi da ") + from.toString(QStringLiteral("dd/MM/yyyy"))
                 + QStringLiteral(" a ") + to.toString(QStringLiteral("dd/MM/yyyy"))
                 + QStringLiteral(", Cognome: ") + surname + QStringLiteral(", Corso: ") + course;
}

void QueryHistoryDialog::SearchKey()
{
    RfidDialog dialog(this);
    dialog.exec();
    const QString code = dialog.code().trimmed();
    if (code.isEmpty())
        return;
    // Badge codes are whole numbers that may not fit 32 bits.
    const qlonglong number = code.toLongLong();
    runQuery(HistoryQueries::byBadge(number), QString());
    queryLabel = QStringLiteral("Badge: ") + QString::number(number);
}

void QueryHistoryDialog::slot_sortByColumn(int column)
{
    runQuery(currentQuery, HistoryQueries::orderBy(column));
}

void QueryHistoryDialog::SetPic()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QSqlRecord record = model->record(row);
    photoPath = PhotoBox::filePath(dbUpdate.lookupPersonByName(record.value(NameColumn).toString(),
                                                                record.value(SurnameColumn).toString(),
                                                                peopleDb));
    photo = PhotoBox::load(photoPath);
    ui->piclabel->setPixmap(PhotoBox::square(photo));
}

void QueryHistoryDialog::startWait()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    QThread::msleep(WaitCursorPauseMs);
}

void QueryHistoryDialog::endWait()
{
    QApplication::restoreOverrideCursor();
}

void QueryHistoryDialog::on_deleteDuplicatesButton_clicked()
{
    const auto answer = MessageBox::warning(
        this, QStringLiteral("Attenzione"),
        QStringLiteral("Questa azione rimuoverà gli eventi duplicati dal database. Non sarà possibile "
                       "ripristinarli in seguito. Si vuole procedere?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    startWait();
    const StoreResult deleted = HistoryQueries::deleteDuplicates();
    if (!deleted.ok)
        MessageBox::plain(deleted.error);
    endWait();
    runQuery(currentQuery, QString());
}

void QueryHistoryDialog::DeleteSelection()
{
    const QModelIndexList selected = ui->eventTable->selectionModel()->selectedRows(0);
    const auto answer = MessageBox::warning(
        this, QStringLiteral("Attenzione"),
        QStringLiteral("Questa azione rimuoverà gli eventi selezionati dal database. Non sarà possibile "
                       "ripristinarli in seguito. Si vuole procedere?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    QVariantList rowIds;
    for (const QModelIndex &index : selected)
        rowIds << model->record(index.row()).value(RowIdColumn);

    startWait();
    // The selection goes as a whole or not at all (see the store); the
    // operator sees the driver's text once, after the rollback.
    const StoreResult deleted = HistoryQueries::deleteEvents(rowIds);
    if (!deleted.ok) {
        qCWarning(lcWindows) << "events not deleted:" << deleted.error;
        endWait();
        MessageBox::plain(deleted.error);
        startWait();
    }
    endWait();
    runQuery(currentQuery, QString());
}

void QueryHistoryDialog::print()
{
    report = new ReportEngine(this);
    report->recordCount.append(model->rowCount());
    if (!report->loadTemplate(QStringLiteral("report.xml")))
        qCDebug(lcWindows) << "Report's file not found";
    connect(report, &ReportEngine::setValue, this, &QueryHistoryDialog::setValue);
    // an export that could not be written is never taken for a saved file
    report->exportFailed = [](const QString &text) { MessageBox::plain(text); };
    report->printReport(true, false, QString());
}

void QueryHistoryDialog::setValue(const int recNo, const QString paramName, QVariant &paramValue,
                                  const int reportPage)
{
    Q_UNUSED(reportPage)
    const QSqlRecord record = (recNo >= 0 && recNo < model->rowCount()) ? model->record(recNo) : QSqlRecord();
    if (paramName == QLatin1String("Company"))
        paramValue = dbUpdate.company;
    else if (paramName == QLatin1String("date"))
        paramValue = AppClock::today().toString(QStringLiteral("dd/MM/yyyy"));
    else if (paramName == QLatin1String("NN"))
        paramValue = recNo + 1;
    else if (paramName == QLatin1String("Data_ora"))
        paramValue = record.value(QStringLiteral("Data_ora")).toDateTime().toString(QStringLiteral("hh:mm:ss dd/MM/yyyy"));
    else if (paramName == QLatin1String("Nome"))
        paramValue = record.value(QStringLiteral("Nome")).toString();
    else if (paramName == QLatin1String("Cognome"))
        paramValue = record.value(QStringLiteral("Cognome")).toString();
    else if (paramName == QLatin1String("esito"))
        paramValue = record.value(QStringLiteral("esito")).toString();
    else if (paramName == QLatin1String("Corso"))
        paramValue = record.value(QStringLiteral("Corso")).toString();
    else if (paramName == QLatin1String("QueryType"))
        paramValue = queryLabel;
}
