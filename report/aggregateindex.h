#ifndef AGGREGATEINDEX_H
#define AGGREGATEINDEX_H

#include "reportcommon.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

// The collected values of a report by reference, and by reference and
// record, so that a sum costs what it adds up: all the values of its
// reference outside a group, the group's records inside one, never the
// whole list for every record of the group.
//
// Built from the list as it grows: the report only appends to it while it
// renders; a list found shorter than the one indexed (emptied by a template
// load), or an entry found changed where it was indexed, is indexed again.
class AggregateIndex
{
public:
    // Sum's reading of the values of name: every value of it, or, when
    // inGroup, the values of the records of groupRecNos, once for each time
    // a record is listed there. The values are added in the list's order
    // (the same sum to the last bit as one walk of the list); outside a
    // group, empty values are skipped. timeIsUp is asked every so many
    // values: false, with sum and count unfinished, once it says so.
    bool total(const QList<AggregateValue> &values, const QList<int> &groupRecNos, const QString &name,
               bool inGroup, const std::function<bool()> &timeIsUp, double &sum, int &count);

private:
    // First and last entry of a chain; the entries between are linked in
    // the list's order through m_nextOfName or m_nextOfRecord.
    struct Chain
    {
        int first = -1;
        int last = -1;
    };
    using RecordKey = QPair<QString, int>;

    void update(const QList<AggregateValue> &values);
    void clear();
    template<typename Key>
    static void link(QHash<Key, Chain> &chains, const Key &key, QVector<int> &next, int index);
    // One reading; false with stale set when an entry is not what it was.
    bool read(const QList<AggregateValue> &values, const QList<int> &groupRecNos, const QString &name,
              bool inGroup, const std::function<bool()> &timeIsUp, double &sum, int &count, bool &stale);

    QHash<QString, Chain> m_byName;
    QHash<RecordKey, Chain> m_byRecord;
    QVector<int> m_nextOfName;
    QVector<int> m_nextOfRecord;
    int m_size = 0;
};

#endif // AGGREGATEINDEX_H
