#include "passages/queryhistorydialog.h"
#include "ui_queryhistorydialog.h"

#include "base/appclock.h"
#include "base/wallclock.h"
#include "base/logcategories.h"
#include "passages/customsqlmodel.h"
#include "passages/datetimedelegate.h"
#include "store/dbupdate.h"
#include "passages/photobox.h"
#include "passages/rownumberheader.h"
#include "passages/fittingdelegate.h"
#include "ui/messagebox.h"
#include "reportengine.h"
#include "ui/rfiddialog.h"
#include "store/globaldbupdate.h"
#include "store/historyqueries.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"
#include "store/rowrelease.h"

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
    ui->eventTable->setVerticalHeader(new RowNumberHeader(ui->eventTable));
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

    reader = new HistoryReader(this);
    connect(reader, &HistoryReader::pagesRead, this, &QueryHistoryDialog::rowsRead);
    connect(reader, &HistoryReader::finished, this, &QueryHistoryDialog::readingEnded);

    runSearch(HistoryQueries::all(), -1);
}

QueryHistoryDialog::~QueryHistoryDialog()
{
    letReplacedRowsGo();
    delete ui;
}

int QueryHistoryDialog::currentRow() const
{
    const QModelIndex current = ui->eventTable->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

bool QueryHistoryDialog::isLoading() const
{
    return reader->isRunning();
}

void QueryHistoryDialog::runSearch(const NamedQuery &search, int sortColumn)
{
    currentQuery = search;
    // The rows shown so far go first: two results are never held at once.
    // They are freed once the new result is shown, or has a page of rows:
    // freeing a large result slows every thread of the process, the
    // reader's and this one's too.
    if (!releaseHeld) {
        RowRelease::hold();
        releaseHeld = true;
    }
    model->clear();
    ui->printButton->setEnabled(false);
    reader->start(eventsDb.databaseName(), eventsDb.connectOptions(), search, sortColumn);
    showSortOrder(sortColumn);
}

void QueryHistoryDialog::rowsRead(const QSqlRecord &fields, const RowPages &pages, const QVector<int> &order,
                                  bool replace)
{
    if (replace) {
        model->setRows(fields, pages, order);
        setUpColumns();
    } else {
        model->appendRows(pages);
    }
    if (model->rowCount() >= HistoryReader::PageRows)
        letReplacedRowsGo();
}

void QueryHistoryDialog::letReplacedRowsGo()
{
    if (!releaseHeld)
        return;
    releaseHeld = false;
    RowRelease::resume();
}

void QueryHistoryDialog::readingEnded(const QString &error)
{
    ui->printButton->setEnabled(true);
    showResult();
    if (!error.isEmpty()) {
        qCWarning(lcWindows) << "history search failed:" << error << currentQuery.name;
        MessageBox::plain(error);
    }
    letReplacedRowsGo();
    emit resultShown();
}

void QueryHistoryDialog::setUpColumns()
{
    model->setHeaderData(DateTimeColumn, Qt::Horizontal, tr("Data e ora"));
    model->setHeaderData(NameColumn, Qt::Horizontal, tr("Nome"));
    model->setHeaderData(SurnameColumn, Qt::Horizontal, tr("Cognome"));
    model->setHeaderData(OutcomeColumn, Qt::Horizontal, tr("Esito"));
    for (int column : {RfidColumn, IdColumn, BirthDateColumn, ProgressivoColumn, RowIdColumn})
        ui->eventTable->hideColumn(column);
    ui->eventTable->setSortingEnabled(true);
    ui->eventTable->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void QueryHistoryDialog::showSortOrder(int column)
{
    // A click on a header turns its arrow before the search runs again,
    // always ascending: the arrow is set from the order asked for.
    QHeaderView *header = ui->eventTable->horizontalHeader();
    if (HistoryQueries::orderBy(column).isEmpty())
        header->setSortIndicator(-1, Qt::AscendingOrder);
    else
        header->setSortIndicator(column, Qt::AscendingOrder);
}

void QueryHistoryDialog::showResult()
{
    // The newest row becomes current without being selected: the selection
    // is what "Elimina eventi selezionati" deletes, and holds only the rows
    // the operator picked. The new result left no current row, so the
    // change of row shows its member's photo.
    const int last = model->rowCount() - 1;
    if (last >= 0) {
        const QModelIndex index = model->index(last, DateTimeColumn);
        ui->eventTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        ui->eventTable->scrollTo(index);
    }
    // Fitting a column measures the rows in view (a window not yet shown:
    // the first rows), never the whole result: a search costs what its
    // rows cost. A column of many rows shows few distinct names: each is
    // measured once.
    ui->eventTable->horizontalHeader()->setResizeContentsPrecision(ui->eventTable->isVisible() ? 0 : FittedRows);
    delegate->beginFitting();
    dateDelegate->beginFitting();
    ui->eventTable->resizeColumnsToContents();
    dateDelegate->endFitting();
    delegate->endFitting();
}

void QueryHistoryDialog::querySelected()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QSqlRecord record = model->record(row);
    const QString nome = record.value(NameColumn).toString();
    const QString cognome = record.value(SurnameColumn).toString();
    runSearch(HistoryQueries::byMember(record.value(NameColumn), record.value(SurnameColumn),
                                       record.value(BirthDateColumn)),
              -1);
    queryLabel = QStringLiteral("Utente: ") + nome + QLatin1Char(' ') + cognome;
}

void QueryHistoryDialog::queryWeek()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QVariant outcome = model->record(row).value(OutcomeColumn);
    runSearch(HistoryQueries::byOutcome(outcome), -1);
    queryLabel = QStringLiteral("Esito: ") + outcome.toString();
}

void QueryHistoryDialog::queryAll()
{
    runSearch(HistoryQueries::all(), -1);
    queryLabel.clear();
}

void QueryHistoryDialog::queryToday()
{
    // Data_ora is local time: the bound is the program's local day.
    const QDate today = AppClock::today();
    runSearch(HistoryQueries::since(today), -1);
    queryLabel = QStringLiteral("Giorno: ") + today.toString(QStringLiteral("dd/MM/yyyy"));
}

void QueryHistoryDialog::queryMonth()
{
    const QDate today = AppClock::today();
    const QDate first(today.year(), today.month(), 1);
    runSearch(HistoryQueries::since(first), -1);
    queryLabel = QStringLiteral("Mese: ") + today.toString(QStringLiteral("MMMM yyyy"));
}

void QueryHistoryDialog::queryCorso()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QString course = model->record(row).value(CourseColumn).toString();
    runSearch(HistoryQueries::byCourse(course), -1);
    queryLabel = QStringLiteral("Corso: ") + course;
}

void QueryHistoryDialog::queryAdv()
{
    const QDate from = ui->dateEditFrom->date();
    const QDate to = ui->dateEditTo->date();
    const QString surname = ui->surnameEdit->text();
    const QString course = ui->corsoEdit->text();

    runSearch(HistoryQueries::between(from, to, surname, course), -1);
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
    runSearch(HistoryQueries::byBadge(number), -1);
    queryLabel = QStringLiteral("Badge: ") + QString::number(number);
}

void QueryHistoryDialog::slot_sortByColumn(int column)
{
    runSearch(currentQuery, column);
}

void QueryHistoryDialog::SetPic()
{
    const int row = currentRow();
    if (row < 0)
        return;
    // Every search and every change of row looks a member up: the register
    // stays open from then on, as the member window keeps it, instead of
    // being opened and its layout read again for each (a restore closes it
    // before it replaces the file).
    if (!peopleDb.isOpen())
        peopleDb.open();
    photoPath = PhotoBox::filePath(dbUpdate.lookupPersonByName(model->value(row, NameColumn).toString(),
                                                                model->value(row, SurnameColumn).toString(),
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
    runSearch(currentQuery, -1);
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
    runSearch(currentQuery, -1);
}

namespace {

// A stored date and time ("yyyy-MM-dd HH:mm:ss") as the report shows it,
// "hh:mm:ss dd/MM/yyyy". The common stored form is rearranged from its
// digits; any other text goes the long way, read as a date-time and
// written again, which gives the same answer for the common form.
QString printedDateTime(const QVariant &stored)
{
    static const QString format = QStringLiteral("hh:mm:ss dd/MM/yyyy");
    if (stored.userType() == QMetaType::QString) {
        const QString text = stored.toString();
        const QChar *c = text.constData();
        const auto digit = [c](int i) { return c[i] >= QLatin1Char('0') && c[i] <= QLatin1Char('9'); };
        const auto number = [c](int from, int length) {
            int value = 0;
            for (int i = from; i < from + length; ++i)
                value = value * 10 + (c[i].unicode() - '0');
            return value;
        };
        bool plain = text.size() == 19 && c[4] == QLatin1Char('-') && c[7] == QLatin1Char('-')
                     && (c[10] == QLatin1Char(' ') || c[10] == QLatin1Char('T')) && c[13] == QLatin1Char(':')
                     && c[16] == QLatin1Char(':');
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
            plain = plain && digit(i);
        // the device's wall clock: an hour the computer's local time skips
        // (the change to summer time) prints as it stands
        if (plain && QDate::isValid(number(0, 4), number(5, 2), number(8, 2))
            && QTime::isValid(number(11, 2), number(14, 2), number(17, 2))) {
            QString printed(19, Qt::Uninitialized);
            QChar *to = printed.data();
            const int from[19] = {11, 12, 13, 14, 15, 16, 17, 18, -1, 8, 9, -2, 5, 6, -2, 0, 1, 2, 3};
            for (int i = 0; i < 19; ++i)
                to[i] = from[i] >= 0 ? c[from[i]] : (from[i] == -1 ? QLatin1Char(' ') : QLatin1Char('/'));
            return printed;
        }
    }
    const QDateTime wall = WallClock::fromText(stored.toString());
    return (wall.isValid() ? wall : WallClock::of(stored.toDateTime())).toString(format);
}

} // namespace

void QueryHistoryDialog::readPrintRows()
{
    // Each row of the result is read once, its date written once; the
    // names, outcomes and courses that repeat share one text.
    QHash<QString, QString> texts;
    const auto shared = [&texts](const QVariant &value) {
        const QString text = value.toString();
        const auto found = texts.constFind(text);
        if (found != texts.constEnd())
            return found.value();
        texts.insert(text, text);
        return text;
    };
    const int rows = model->rowCount();
    printRows = QVector<PrintRow>();
    printRows.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        PrintRow answers;
        answers.dataOra = printedDateTime(model->value(row, DateTimeColumn));
        answers.nome = shared(model->value(row, NameColumn));
        answers.cognome = shared(model->value(row, SurnameColumn));
        answers.esito = shared(model->value(row, OutcomeColumn));
        answers.corso = shared(model->value(row, CourseColumn));
        printRows.append(answers);
    }
    printDate = AppClock::today().toString(QStringLiteral("dd/MM/yyyy"));
}

void QueryHistoryDialog::print()
{
    // Asked again from inside a print (its preview runs an event loop): the
    // report under way is still in use, and one print is enough.
    if (printing)
        return;
    // The report of the previous print goes: the window keeps only the last
    // one, not one for every print until it closes.
    delete report;
    report = new ReportEngine(this);
    report->recordCount.append(model->rowCount());
    if (!report->loadTemplate(QStringLiteral("report.xml")))
        qCDebug(lcWindows) << "Report's file not found";
    connect(report, &ReportEngine::setValue, this, &QueryHistoryDialog::setValue);
    // an export that could not be written is never taken for a saved file
    report->exportFailed = [](const QString &text) { MessageBox::plain(text); };
    // The report asks for every value of every row in each of its passes:
    // the answers are ready before it starts, and go once it has ended.
    readPrintRows();
    printing = true;
    report->printReport(true, false, QString());
    printing = false;
    printRows = QVector<PrintRow>();
}

void QueryHistoryDialog::setValue(const int recNo, const QString paramName, QVariant &paramValue,
                                  const int reportPage)
{
    Q_UNUSED(reportPage)
    if (paramName == QLatin1String("Company")) {
        paramValue = dbUpdate.company;
        return;
    }
    if (paramName == QLatin1String("date")) {
        paramValue = printing ? printDate : AppClock::today().toString(QStringLiteral("dd/MM/yyyy"));
        return;
    }
    if (paramName == QLatin1String("NN")) {
        paramValue = recNo + 1;
        return;
    }
    if (paramName == QLatin1String("QueryType")) {
        paramValue = queryLabel;
        return;
    }
    // The record's fields: a row outside the result answers empty texts.
    const bool ready = printing && recNo >= 0 && recNo < printRows.size();
    const bool inResult = recNo >= 0 && recNo < model->rowCount();
    const auto field = [&](QString PrintRow::*member, int column) {
        if (ready)
            paramValue = printRows.at(recNo).*member;
        else if (!inResult)
            paramValue = QString();
        else if (column == DateTimeColumn)
            paramValue = printedDateTime(model->value(recNo, column));
        else
            paramValue = model->value(recNo, column).toString();
    };
    if (paramName == QLatin1String("Data_ora"))
        field(&PrintRow::dataOra, DateTimeColumn);
    else if (paramName == QLatin1String("Nome"))
        field(&PrintRow::nome, NameColumn);
    else if (paramName == QLatin1String("Cognome"))
        field(&PrintRow::cognome, SurnameColumn);
    else if (paramName == QLatin1String("esito"))
        field(&PrintRow::esito, OutcomeColumn);
    else if (paramName == QLatin1String("Corso"))
        field(&PrintRow::corso, CourseColumn);
}
