#include "queryhistorydialog.h"
#include "ui_queryhistorydialog.h"

#include "appclock.h"
#include "customsqlmodel.h"
#include "datetimedelegate.h"
#include "dbupdate.h"
#include "photobox.h"
#include "fittingdelegate.h"
#include "likepattern.h"
#include "messagebox.h"
#include "reportengine.h"
#include "rfiddialog.h"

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

const char *const QueryHistoryDialog::BaseQuery =
    "select Data_ora, Nome, Cognome, esito, rfid, id, Data_nascita, Corso, progressivo, rowid"
    " from Eventi";

namespace {

// Runs one statement with its values; a failure shows the driver's text.
bool execQuery(QSqlQuery &query, const QString &sql, const QVariantList &values = {})
{
    bool ok = query.prepare(sql);
    if (ok) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok)
        MessageBox::plain(query.lastError().text());
    return ok;
}

const char *const DateTimeText = "yyyy-MM-dd HH:mm:ss";

} // namespace

QueryHistoryDialog::QueryHistoryDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::QueryHistoryDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);

    model = new CustomSqlModel(ui->eventTable);
    ui->eventTable->setModel(model);
    delegate = new FittingDelegate(ui->eventTable);
    ui->eventTable->setItemDelegate(delegate);
    ui->eventTable->setItemDelegateForColumn(DateTimeColumn, new DateTimeDelegate(ui->eventTable));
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

    runQuery(QString::fromLatin1(BaseQuery), {}, QString());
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

void QueryHistoryDialog::runQuery(const QString &sql, const QVariantList &values, const QString &suffix)
{
    currentQuery = sql;
    currentValues = values;
    QString failure;

    if (eventsDb.open()) {
        QSqlQuery query(eventsDb);
        // read once, front to back, into the model: the driver keeps no
        // copy of the rows
        query.setForwardOnly(true);
        bool ok = query.prepare(sql + suffix);
        if (ok) {
            for (const QVariant &value : values)
                query.addBindValue(value);
            ok = query.exec();
        }
        model->setQuery(query);
        // every row is read before the close: the table, the searches on
        // the current row and printing work on the fetched rows
        model->fetchAll();
        // A search that failed, or stopped half-way, must not pass for a
        // history with no such events: the operator sees the driver's text.
        if (ok && model->lastError().isValid()) {
            ok = false;
            failure = model->lastError().text();
        } else if (!ok) {
            failure = query.lastError().text();
        }
        eventsDb.close();
    } else {
        failure = eventsDb.lastError().text();
        model->setQuery(QSqlQuery());
    }
    if (!failure.isEmpty())
        qWarning() << "history search failed:" << failure << sql + suffix;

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
    ui->eventTable->resizeColumnsToContents();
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
    // The member's events carry the same names and birth date as the
    // selected one; IS also matches a value that is NULL in both.
    runQuery(QString::fromLatin1(BaseQuery)
                 + QStringLiteral(" WHERE Nome IS ? AND Cognome IS ? AND Data_nascita IS ?"),
             {record.value(NameColumn), record.value(SurnameColumn), record.value(BirthDateColumn)},
             QString());
    queryLabel = QStringLiteral("Utente: ") + nome + QLatin1Char(' ') + cognome;
}

void QueryHistoryDialog::queryWeek()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QVariant outcome = model->record(row).value(OutcomeColumn);
    runQuery(QString::fromLatin1(BaseQuery) + QStringLiteral(" WHERE esito IS ?"), {outcome}, QString());
    queryLabel = QStringLiteral("Esito: ") + outcome.toString();
}

void QueryHistoryDialog::queryAll()
{
    runQuery(QString::fromLatin1(BaseQuery), {}, QString());
    queryLabel.clear();
}

void QueryHistoryDialog::queryToday()
{
    // Data_ora is local time: the bound is the program's local day.
    const QDate today = AppClock::today();
    runQuery(QString::fromLatin1(BaseQuery) + QStringLiteral(" WHERE Data_ora >= ?"),
             {today.toString(QStringLiteral("yyyy-MM-dd"))}, QString());
    queryLabel = QStringLiteral("Giorno: ") + today.toString(QStringLiteral("dd/MM/yyyy"));
}

void QueryHistoryDialog::queryMonth()
{
    const QDate today = AppClock::today();
    const QDate first(today.year(), today.month(), 1);
    runQuery(QString::fromLatin1(BaseQuery) + QStringLiteral(" WHERE Data_ora >= ?"),
             {first.toString(QStringLiteral("yyyy-MM-dd"))}, QString());
    queryLabel = QStringLiteral("Mese: ") + today.toString(QStringLiteral("MMMM yyyy"));
}

void QueryHistoryDialog::queryCorso()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const QString course = model->record(row).value(CourseColumn).toString();
    if (course.isEmpty()) {
        // events stored before courses were recorded have none at all
        runQuery(QString::fromLatin1(BaseQuery) + QStringLiteral(" WHERE IFNULL(Corso, '') = ''"), {},
                 QString());
    } else {
        runQuery(QString::fromLatin1(BaseQuery) + QStringLiteral(" WHERE Corso = ?"), {course}, QString());
    }
    queryLabel = QStringLiteral("Corso: ") + course;
}

void QueryHistoryDialog::queryAdv()
{
    const QDate from = ui->dateEditFrom->date();
    const QDate to = ui->dateEditTo->date();
    const QString surname = ui->surnameEdit->text();
    const QString course = ui->corsoEdit->text();

    // From the first second of the first day to the last second of the
    // last; an empty text puts no condition on its field.
    QString clause = QStringLiteral(" WHERE Data_ora >= ? AND Data_ora <= ?");
    QVariantList values{QDateTime(from, QTime(0, 0, 0)).toString(QLatin1String(DateTimeText)),
                        QDateTime(to, QTime(23, 59, 59)).toString(QLatin1String(DateTimeText))};
    if (!surname.isEmpty()) {
        clause += QStringLiteral(" AND Cognome LIKE ? ESCAPE '\\'");
        values << LikePattern::contains(surname);
    }
    if (!course.isEmpty()) {
        clause += QStringLiteral(" AND Corso LIKE ? ESCAPE '\\'");
        values << LikePattern::contains(course);
    }
    runQuery(QString::fromLatin1(BaseQuery) + clause, values, QString());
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
    runQuery(QString::fromLatin1(BaseQuery) + QStringLiteral(" WHERE rfid = ?"), {number}, QString());
    queryLabel = QStringLiteral("Badge: ") + QString::number(number);
}

void QueryHistoryDialog::slot_sortByColumn(int column)
{
    QString suffix;
    switch (column) {
    case DateTimeColumn: suffix = QStringLiteral(" ORDER BY Data_ora"); break;
    case NameColumn: suffix = QStringLiteral(" ORDER BY Nome"); break;
    case SurnameColumn: suffix = QStringLiteral(" ORDER BY Cognome"); break;
    case OutcomeColumn: suffix = QStringLiteral(" ORDER BY esito"); break;
    case RfidColumn: suffix = QStringLiteral(" ORDER BY rfid"); break;
    case CourseColumn: suffix = QStringLiteral(" ORDER BY Corso"); break;
    default: break;
    }
    runQuery(currentQuery, currentValues, suffix);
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
    if (eventsDb.open()) {
        // A duplicate records the same passage again: same moment, same
        // member and same outcome. Of each such group the first recorded
        // row stays; different members in the same second all stay.
        QSqlQuery query(eventsDb);
        execQuery(query, QStringLiteral(
            "DELETE FROM Eventi WHERE rowid IN (SELECT rowid FROM (SELECT rowid, ROW_NUMBER() OVER ("
            "PARTITION BY Data_ora, id, rfid, Nome, Cognome, esito ORDER BY progressivo, rowid) AS n"
            " FROM Eventi) WHERE n > 1)"));
        query.finish();
        eventsDb.close();
    } else {
        MessageBox::plain(eventsDb.lastError().text());
    }
    endWait();
    runQuery(currentQuery, currentValues, QString());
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

    // The row identity names exactly the event shown, even when another
    // row shares its progressivo.
    QVariantList rowIds;
    for (const QModelIndex &index : selected)
        rowIds << model->record(index.row()).value(RowIdColumn);

    startWait();
    if (eventsDb.open()) {
        // The selection goes as a whole or not at all: a lock, a full disk or
        // a read-only file half-way leaves every event where it was, and the
        // operator sees the driver's text once, after the rollback.
        QString failure;
        if (!eventsDb.transaction()) {
            failure = eventsDb.lastError().text();
        } else {
            {
                QSqlQuery query(eventsDb);
                for (const QVariant &rowId : qAsConst(rowIds)) {
                    if (!query.prepare(QStringLiteral("DELETE FROM Eventi WHERE rowid = ?"))) {
                        failure = query.lastError().text();
                        break;
                    }
                    query.addBindValue(rowId);
                    if (!query.exec()) {
                        failure = query.lastError().text();
                        break;
                    }
                    query.finish();
                }
            }
            if (failure.isEmpty() && !eventsDb.commit())
                failure = eventsDb.lastError().text();
            if (!failure.isEmpty())
                eventsDb.rollback();
        }
        eventsDb.close();
        if (!failure.isEmpty()) {
            qWarning() << "events not deleted:" << failure;
            endWait();
            MessageBox::plain(failure);
            startWait();
        }
    } else {
        MessageBox::plain(eventsDb.lastError().text());
    }
    endWait();
    runQuery(currentQuery, currentValues, QString());
}

void QueryHistoryDialog::print()
{
    report = new ReportEngine(this);
    report->recordCount.append(model->rowCount());
    if (!report->loadTemplate(QStringLiteral("report.xml")))
        qDebug() << "Report's file not found";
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
