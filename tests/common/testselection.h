#ifndef TESTSELECTION_H
#define TESTSELECTION_H

class QObject;

// QTest::qExec for an executable that runs several test classes with one
// command line: test functions named there ("name" or "name:row") go to the
// class that has them, and a class with none of them is skipped, so that
// one function can be run (with KELO_TEST_SEED, a randomized one replayed)
// without the first class stopping at a name it does not know. Options pass
// as given.
int qExecSelected(QObject *test, int argc, char **argv);

#endif // TESTSELECTION_H
