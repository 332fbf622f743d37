#ifndef RESTOREDNUMBERS_H
#define RESTOREDNUMBERS_H

#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

// What the member numbers mean on the device when a people backup takes the
// register's place: the device still holds the numbers of the register
// replaced, and the passages it keeps under them are the passages of the
// members that register gave them to. The restored copy keeps that meaning:
// a number the copy gives to somebody else is given up by that member, who
// takes a number never handed out; every number whose member differs is
// noted as naming its former member (found in the copy by its row and the
// badge the row holds, or by a row it left for a badge change, or nobody);
// the highest number handed out is kept. Names are no sign: a member's are
// corrected, and two members may share them.
class RestoredNumbers
{
public:
    // A row of the register, by its identity and the badge it holds, which
    // no row changes.
    struct Row {
        int primaryId = -1;
        QString badge;
    };
    struct Person {
        int primaryId = -1;  // -1: nobody
        QString badge;
        QString nome;
        QString cognome;
        // the rows the member left for a badge change, deleted or not
        QList<Row> formerRows;
    };

    // Reads, from the register about to be replaced (open, read only), whose
    // passages each number gives and the highest number it may hold.
    bool readLive(QSqlDatabase live, QString *failure);
    // In the copy's open transaction, before its slots to disable are
    // worked out: renumbers the members whose number the device holds for
    // somebody else and notes every number's former member. `settingsMax`
    // is "Monitor/maxid" as it stands.
    bool apply(QSqlDatabase copy, int settingsMax, QString *failure) const;

    QMap<int, Person> meaning;
    int largest = 0;
};

#endif // RESTOREDNUMBERS_H
