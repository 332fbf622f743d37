#include "childprocess.h"

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {
const int EndWaitMs = 10000;
}

ChildProcess::ChildProcess(QObject *parent)
    : QProcess(parent)
{
}

ChildProcess::~ChildProcess()
{
    end();
}

void ChildProcess::end()
{
    if (state() == QProcess::NotRunning)
        return;
    kill();
    waitForFinished(EndWaitMs);
}

void ChildProcess::setupChildProcess()
{
#ifdef Q_OS_LINUX
    // Runs in the child between fork and exec: the child gets SIGKILL when
    // the test process goes away. Should the parent already be gone, the
    // child ends at once.
    const pid_t parent = getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        ::_exit(1);
#endif
}
