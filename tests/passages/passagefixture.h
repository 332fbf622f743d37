#ifndef PASSAGEFIXTURE_H
#define PASSAGEFIXTURE_H

#include "testdatabases.h"
#include "testsupport.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

class QTableView;

// A fresh working directory with both databases in the current layout;
// every message box is recorded and answered.
struct PassageFixture
{
    TempWorkDir dir;
    TestDatabases dbs;
    MessageRecorder boxes;
};

namespace Passages {

struct Member
{
    int id = 5;
    QString nome = QStringLiteral("Mario");
    QString cognome = QStringLiteral("Rossi");
    qint64 rfid = 123456;
    int attivo = 1;
    int superUtente = 0;
    int duplicato = 0;
    QDate nascita = QDate(1990, 5, 17);
    QString foto;
    int tipo = 0;        // Abbonamenti.Tipo (1 entries); negative: no subscription
    int tokens = 0;
};
bool addMember(const Member &m);

// One Eventi row written directly; progressivo < 0 takes the row count.
struct Event
{
    QString dataOra;
    QString nome = QStringLiteral("Mario");
    QString cognome = QStringLiteral("Rossi");
    QString esito = QStringLiteral("INGRESSO");
    qint64 rfid = 123456;
    int id = 5;
    QVariant nascita = QStringLiteral("1990-05-17");
    QVariant corso = QStringLiteral("Yoga");
    int progressivo = -1;
};
bool addEvent(const Event &e);

using TestSql::exec;
using TestSql::rows;
int eventCount();

// A small photo file in the working directory; returns its path.
QString writePhoto(const QString &name, Qt::GlobalColor colour);

// The member (id 5) with a green photo and five passages of someone else on
// 14 March 2026, as the monitor shows them at start; photo gets its path.
bool addMemberWithFiveOtherPassages(QString *photo = nullptr);

// The text the table draws in a cell.
QString shownText(QTableView *view, int row, int column);

// The locales a table of passage times is checked in: a column "localeName".
void addLocaleRows();

// Makes a locale the default while it lives.
class DefaultLocale
{
public:
    explicit DefaultLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    ~DefaultLocale() { QLocale::setDefault(previous); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    const QLocale previous;
};

} // namespace Passages

#endif // PASSAGEFIXTURE_H
