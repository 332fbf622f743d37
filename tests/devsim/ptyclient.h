#ifndef PTYCLIENT_H
#define PTYCLIENT_H

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The host end of the simulator's line, with nothing but POSIX calls: opens
// the published link, writes request bytes and collects reply bytes while the
// in-process simulator runs in the same event loop.
class PtyClient
{
public:
    ~PtyClient() { close(); }

    bool open(const QString &path)
    {
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct termios tio;
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        return true;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool write(const QByteArray &bytes)
    {
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Collects bytes until one ETX has arrived or timeoutMs passed.
    QByteArray readReply(int timeoutMs = 2000) { return collect(timeoutMs, true); }
    // Collects whatever arrives within ms.
    QByteArray readFor(int ms) { return collect(ms, false); }

    // Number of separate reads the last collect took.
    int reads = 0;

private:
    QByteArray collect(int timeoutMs, bool untilEtx)
    {
        QByteArray got;
        reads = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            QCoreApplication::processEvents();
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
                char buffer[512];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    got.append(buffer, int(n));
                    ++reads;
                    if (untilEtx && got.contains('\x03'))
                        break;
                }
            }
        }
        return got;
    }

    int fd = -1;
};
#endif

#endif // PTYCLIENT_H
