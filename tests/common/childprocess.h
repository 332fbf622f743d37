#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QProcess>

// A process a test starts (the program itself, a helper tool). It ends with
// the test on every path: the destructor kills it and waits for it when a
// failed check leaves the test function early, and on Linux the child is
// also killed by the system when the test process itself dies (a crash, an
// abort, the test runner's time-out), so that it never lives on as an
// orphan that keeps opening a device path another test may own by then.
class ChildProcess : public QProcess
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject *parent = nullptr);
    ~ChildProcess() override;

    // Kills the process (when it runs) and waits until it is gone.
    void end();

protected:
    void setupChildProcess() override;
};

#endif // CHILDPROCESS_H
