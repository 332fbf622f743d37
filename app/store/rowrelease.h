#ifndef ROWRELEASE_H
#define ROWRELEASE_H

#include "store/historyreader.h"

#include <QVector>

// Lets the rows of a result go on a thread of its own. Freeing a million
// rows, and giving their memory back to the system, holds the thread that
// does it for milliseconds that grow with the rows, and slows the
// process's other threads while it runs (the memory is the whole
// process's): a window hands the rows over and shows its next result at
// once; they are freed once its thread is back in its event loop. A small
// result goes the same way: freeing the last rows a reader's thread
// allocated can hand the allocator's emptied blocks of a large result,
// freed just before, back to the system at once, which takes milliseconds
// too.
//
// The rows are handed over whole: the one who hands them keeps no pointer
// into them. A page that someone else still holds lives on with that
// holder and goes with the last one, as before. The releases run one at a
// time, in the order they were handed over; rows handed over when the
// program has no application object yet go at once.
namespace RowRelease {

// The pages and the order of their rows, to be freed in the background;
// after a large result (a page of rows or more) the memory of the freed
// rows goes back to the system afterwards, once no search has been read
// for a second (giving it back holds the allocator for tens of
// milliseconds after a large result, and a search started meanwhile would
// wait). Called on the program's main thread, where the windows live.
void later(RowPages pages, QVector<int> order);
// While held (a count: hold() and resume() go in pairs), the rows handed
// over wait, and a release under way pauses before its next page and
// before giving the memory back: a search reads and shows its rows
// without the freeing, which slows every thread of the process, running
// beside it. The last resume() lets them go on.
void hold();
void resume();
// Starts every release handed over so far and waits until they have run,
// holds or not (a test or a measurement of the memory that must see the
// rows gone).
void waitForAll();

} // namespace RowRelease

#endif // ROWRELEASE_H
