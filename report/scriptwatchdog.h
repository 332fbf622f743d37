#ifndef SCRIPTWATCHDOG_H
#define SCRIPTWATCHDOG_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QEvent;
class QScriptEngine;

// Stops a report script that runs past its time limit, without letting
// anything else start meanwhile. The engine is left to process events only
// once the limit is up, so a script that ends in time processes none; at that
// moment the watchdog alone is served: timers are held back (they fire again
// at their next tick) and the operator's mouse, wheel and key input is put
// back in the queue once the script has ended. A rendering thus never starts
// inside another, whoever asks for it: the preview's repaint, its toolbar, an
// export or a print. Lives on the stack around one evaluation.
class ScriptWatchdog : public QObject
{
public:
    ScriptWatchdog(QScriptEngine &engine, int limitMs, const QString &stoppedText);
    ~ScriptWatchdog() override;

    // Whether the script was stopped by the limit.
    bool expired() const { return m_expired; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct HeldInput
    {
        QPointer<QObject> receiver;
        QEvent *event;
    };

    QScriptEngine &m_engine;
    const int m_limitMs;
    const QString m_stoppedText;
    QElapsedTimer m_clock;
    QTimer m_check;
    bool m_expired = false;
    QList<HeldInput> m_heldInput;
};

#endif // SCRIPTWATCHDOG_H
