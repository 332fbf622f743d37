#ifndef UPDATEMODEEXIT_H
#define UPDATEMODEEXIT_H

#include <QObject>

class QTimer;

// Takes the device out of update mode ("UP" 0) as soon as its line is back,
// after a full send stopped because the line went away: the device must not
// keep working from the half-written member table it was left with. It
// outlives the member window (it belongs to the application) and goes away
// once the frame is written.
class UpdateModeExit : public QObject
{
    Q_OBJECT

public:
    // How often the line is tried.
    static constexpr int RetryMs = 1000;

    // Starts watching the line (one watcher at a time) and returns it.
    static UpdateModeExit *watch();
    // Whether a watcher waits for the line.
    static bool waiting();
    // A new full send takes over the device (and ends with "UP" 0 itself):
    // the watcher goes without writing.
    static void cancel();

signals:
    // "UP" 0 was written on the line that came back.
    void left();

private:
    explicit UpdateModeExit(QObject *parent);
    void tryLine();

    QTimer *timer = nullptr;
};

#endif // UPDATEMODEEXIT_H
