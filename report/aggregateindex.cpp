/*
 * Keeps two sets of chains over the appended list of collected values: one per reference name, one
 * per name and record number, each linked in list order through a next-index vector. update
 * extends the chains only over entries added since the last call, and total reads through them. If
 * read meets an entry that no longer matches its chain, total clears the index, rebuilds it from
 * the whole list and reads once more.
 */
#include "aggregateindex.h"

#include <algorithm>

namespace {

// How many values are read between two looks at the time.
const int TimeCheckEvery = 4096;

} // namespace

// Setting m_size to 0 makes the next update link every entry again from index 0.
void AggregateIndex::clear()
{
    m_byName.clear();
    m_byRecord.clear();
    m_nextOfName.clear();
    m_nextOfRecord.clear();
    m_size = 0;
}

// Appends index at the tail of key's chain; an empty chain (last -1) takes it as first. Example:
// entries 0 and 3 of "x" give first 0, then next[0] = 3 and last 3.
template<typename Key>
void AggregateIndex::link(QHash<Key, Chain> &chains, const Key &key, QVector<int> &next, int index)
{
    Chain &chain = chains[key];
    if (chain.last >= 0)
        next[chain.last] = index;
    else
        chain.first = index;
    chain.last = index;
}

// A shorter list is indexed from scratch, an equal size is taken as unchanged, and a longer one
// links only the entries from m_size on.
void AggregateIndex::update(const QList<AggregateValue> &values)
{
    if (values.size() < m_size)
        clear();
    if (values.size() == m_size)
        return;
    m_nextOfName.resize(values.size());
    m_nextOfRecord.resize(values.size());
    for (; m_size < values.size(); ++m_size) {
        const AggregateValue &entry = values.at(m_size);
        // A new entry ends its chains until a later entry links after it.
        m_nextOfName[m_size] = -1;
        m_nextOfRecord[m_size] = -1;
        link(m_byName, entry.paramName, m_nextOfName, m_size);
        link(m_byRecord, RecordKey(entry.paramName, entry.recNo), m_nextOfRecord, m_size);
    }
}

bool AggregateIndex::total(const QList<AggregateValue> &values, const QList<int> &groupRecNos, const QString &name,
                           bool inGroup, const std::function<bool()> &timeIsUp, double &sum, int &count)
{
    update(values);
    bool stale = false;
    // The first reading adds onto the sum and count passed in.
    if (read(values, groupRecNos, name, inGroup, timeIsUp, sum, count, stale))
        return true;
    if (!stale)
        return false;
    // Only a stale reading comes here; the retry's sum and count start from zero, and its result
    // is returned whatever it is.
    clear();
    update(values);
    sum = 0;
    count = 0;
    return read(values, groupRecNos, name, inGroup, timeIsUp, sum, count, stale);
}

bool AggregateIndex::read(const QList<AggregateValue> &values, const QList<int> &groupRecNos, const QString &name,
                          bool inGroup, const std::function<bool()> &timeIsUp, double &sum, int &count, bool &stale)
{
    int turns = 0;
    // timeIsUp is only asked on every 4096th step (turn 4096, 8192, ...), counting chain steps and
    // additions alike.
    const auto late = [&] { return ++turns % TimeCheckEvery == 0 && timeIsUp(); };
    if (!inGroup) {
        for (int i = m_byName.value(name).first; i >= 0; i = m_nextOfName.at(i)) {
            const AggregateValue &entry = values.at(i);
            if (entry.paramName != name) {
                stale = true;
                return false;
            }
            const QString text = entry.paramValue.toString();
            // Example: values "2", "" and "3.5" give sum 5.5 and count 2.
            if (!text.isEmpty()) {
                sum += text.toDouble();
                ++count;
            }
            if (late())
                return false;
        }
        return true;
    }
    // Every entry of a record of the group, as often as the group lists the
    // record, then added in the list's order.
    QVector<int> hits;
    for (const int recNo : groupRecNos) {
        const RecordKey key(name, recNo);
        for (int i = m_byRecord.value(key).first; i >= 0; i = m_nextOfRecord.at(i)) {
            const AggregateValue &entry = values.at(i);
            if (entry.recNo != recNo || entry.paramName != name) {
                stale = true;
                return false;
            }
            hits.append(i);
            if (late())
                return false;
        }
    }
    // Sorting the hit indexes puts the additions back in list order; a record listed twice keeps
    // both copies of its hits.
    std::sort(hits.begin(), hits.end());
    for (const int i : qAsConst(hits)) {
        // Unlike outside a group, an empty value is counted here, adding 0.
        sum += values.at(i).paramValue.toString().toDouble();
        ++count;
        if (late())
            return false;
    }
    return true;
}
