#ifndef IDLE_H
#define IDLE_H

#include <QObject>

class IdlePrivate;
class QEvent;

// Measures how long the user has left the computer alone. On Windows it asks
// the system for the moment of the last keyboard or mouse input; elsewhere
// (or when that is not available) it watches the mouse cursor and every
// keyboard, mouse and touch event delivered to this application.
class Idle : public QObject
{
    Q_OBJECT
public:
    Idle();
    ~Idle() override;

    void start();
    void stop();
    bool isRunning() const;

    // Seconds since the later of start() and the last user input.
    int idleSeconds();

    // True while a system source of the last input time is loaded.
    static bool hasNativeSource();

    static constexpr int SampleIntervalMs = 1000;

signals:
    void secondsIdle(int seconds);

public slots:
    void doCheck();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool loadNativeSource();
    static int nativeIdleSeconds();

    IdlePrivate *d;
};

#endif // IDLE_H
