#ifndef PTYPAIR_H
#define PTYPAIR_H

// A pseudo-terminal pair for tests of the serial link: the program opens the
// slave side by its path, the test reads and writes the master side as the
// device at the other end of the line would.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class PtyPair
{
public:
    PtyPair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0)
            return;
        if (grantpt(master) != 0 || unlockpt(master) != 0) {
            ::close(master);
            master = -1;
            return;
        }
        termios t;
        if (tcgetattr(master, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(master, TCSANOW, &t);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        slavePath = QString::fromLocal8Bit(ptsname(master));
    }
    ~PtyPair()
    {
        if (master >= 0)
            ::close(master);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return master >= 0; }

    // Reads what the slave side has written, waiting up to timeoutMs for at
    // least `atLeast` bytes, then taking whatever else is already there.
    QByteArray read(int atLeast, int timeoutMs = 2000)
    {
        collect(atLeast, timeoutMs, false);
        QByteArray got;
        got.swap(pending);
        return got;
    }

    // What the program has sent from its event loop: lets the loop run until
    // at least `count` bytes are there or the time is up, and returns the
    // first `count` of them; later bytes wait for the next call.
    QByteArray receive(int count, int timeoutMs = 3000)
    {
        collect(count, timeoutMs, true);
        const QByteArray out = pending.left(count);
        pending.remove(0, out.size());
        return out;
    }

    void write(const QByteArray &bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                usleep(1000);
        }
    }

    QString slavePath;

private:
    void collect(int atLeast, int timeoutMs, bool runEventLoop)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            char chunk[4096];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n > 0) {
                pending.append(chunk, int(n));
                continue;
            }
            if (pending.size() >= atLeast)
                break;
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0)
                break;
            if (runEventLoop)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, int(qMin<qint64>(left, runEventLoop ? 5 : 50)));
        }
    }

    int master = -1;
    QByteArray pending; // read from the master side, not handed out yet
};
#endif // Q_OS_UNIX

#endif // PTYPAIR_H
