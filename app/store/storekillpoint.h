#ifndef STOREKILLPOINT_H
#define STOREKILLPOINT_H

// The passage store must survive a kill (a power cut, a crash, the task
// manager) at any of its statements: nothing may be charged without its row
// and no row may stand without its charge. To prove that on the real
// program, the environment variable KELO_KILL_AT_STATEMENT=n makes the
// process kill itself just before the n-th statement of the store (counted
// from the start of the process). Without the variable nothing happens.
class StoreKillPoint
{
public:
    static void reached(const char *statement);
};

#endif // STOREKILLPOINT_H
