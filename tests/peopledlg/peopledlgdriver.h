#ifndef PEOPLEDLGDRIVER_H
#define PEOPLEDLGDRIVER_H

// Steps that drive the member window the way the operator does, shared by
// the tests that work through it: its widgets by name, a member's row in the
// list, and the badge entry dialog answered as it opens.

#include "members/peopledlg.h"
#include "ui/rfiddialog.h"
#include "testsupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlRecord>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace memberfixture {

template <typename T>
T *w(PeopleDlg &d, const char *name)
{
    return child<T>(&d, name);
}

// The list row showing the member with that surname (-1: not listed).
inline int rowOf(PeopleDlg &d, const QString &surname)
{
    for (int r = 0; r < d.tableModel()->rowCount(); ++r) {
        if (d.tableModel()->record(r).value("Cognome").toString() == surname)
            return r;
    }
    return -1;
}

// Shows the member with that surname in the form, as a click on its row does.
inline void selectMember(PeopleDlg &d, const QString &surname)
{
    w<QTableView>(d, "peopleTable")->selectRow(rowOf(d, surname));
}

// Answers the next badge entry dialog with a code (empty: just closes it).
// The dialog is modal, so the answer has to be queued before it opens.
inline void answerBadgeEntry(const QString &code)
{
    QTimer::singleShot(0, [code] {
        auto *entry = qobject_cast<RfidDialog *>(QApplication::activeModalWidget());
        if (!entry)
            return;
        QLineEdit *field = entry->findChild<QLineEdit *>("rfidEdit");
        QTest::keyClicks(field, code);
        QTest::keyClick(field, Qt::Key_Return);
    });
}

// "Cambia" on the member in the form, the new badge typed as code; says
// whether the change was stored (the form shows the member with its new badge).
inline bool changeBadge(PeopleDlg &d, const QString &code)
{
    answerBadgeEntry(code);
    w<QPushButton>(d, "changekeyButton")->click();
    return w<QLineEdit>(d, "rfidEdit")->text() == code;
}

} // namespace memberfixture

#endif // PEOPLEDLGDRIVER_H
