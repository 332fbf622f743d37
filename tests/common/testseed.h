#ifndef TESTSEED_H
#define TESTSEED_H

#include <QtGlobal>

// The seed of a randomized test: the one in KELO_TEST_SEED, which replays a
// failed run, else a fresh one. Either is printed.
quint32 testSeed();

#endif // TESTSEED_H
