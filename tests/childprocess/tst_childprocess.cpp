// The processes tests start end with the test on every path: a check that
// fails leaves the test function early, and a test process that dies (a
// crash, an abort, the runner's time-out) takes its children with it.
#include <QtTest>

#include "childprocess.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
bool alive(qint64 pid)
{
    // a zombie still answers kill(0) until it is reaped: look at its state
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return ::kill(pid_t(pid), 0) == 0;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}
#endif

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
#ifdef Q_OS_UNIX
    // A check that fails returns from the test function: the process goes
    // with the object.
    void endsWhenTheTestLeavesEarly()
    {
        qint64 pid = 0;
        [&pid] {
            ChildProcess sleeper;
            sleeper.start("sleep", {"60"});
            QVERIFY(sleeper.waitForStarted(5000));
            pid = sleeper.processId();
            return; // as a failed QVERIFY does
        }();
        QVERIFY(pid > 0);
        QVERIFY(!alive(pid));
    }

#ifdef Q_OS_LINUX
    // The test process dies without running any destructor: the system ends
    // the child.
    void endsWhenTheTestProcessDies()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const pid_t test = ::fork();
        QVERIFY(test >= 0);
        if (test == 0) {
            ::close(fds[0]);
            auto *sleeper = new ChildProcess;
            sleeper->start("sleep", {"60"});
            qint64 pid = sleeper->waitForStarted(5000) ? sleeper->processId() : 0;
            (void)!::write(fds[1], &pid, sizeof pid);
            ::abort();
        }
        ::close(fds[1]);
        qint64 pid = 0;
        QCOMPARE(int(::read(fds[0], &pid, sizeof pid)), int(sizeof pid));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(test, &status, 0);
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 5000);
    }
#endif
#endif
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
