#ifndef SCRIPTRUNNER_H
#define SCRIPTRUNNER_H

#include "reportcommon.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class QScriptEngine;
class QThread;

// Runs the scripts of one report object under a time limit, and lets no
// event of the program be handled meanwhile.
//
// What it relies on of the script engine (QScriptEngine, as documented):
// - abortEvaluation, like every function of the class, is reentrant, not
//   thread-safe: a script is stopped from the thread that evaluates it,
//   never from a watchdog thread;
// - with a processEventsInterval set, the engine calls
//   QCoreApplication::processEvents every interval of script time, inside
//   any script code, a loop that calls nothing ("while (true) {}", where no
//   engine agent is ever called) included: the one hook there is;
// - processEvents serves the events of the calling thread only.
// So the engine lives on a thread of its own, where nothing but its limit
// timer is ever there to serve: the timer, served by the engine's own
// processEvents, calls abortEvaluation once the time is up. The program's
// thread waits, handling nothing, until the script has ended or been
// stopped: no queued call, timer, serial read, paint or click of the program
// runs inside a script, and the program's timers keep their schedule (one
// that fell due runs once, when the program is back in its event loop).
// A native call that never returns inside one statement (a regular
// expression that backtracks without end) is not stopped.
//
// A script's running time is charged to one budget per rendering: the
// scripts of both passes of one rendering together run at most the limit.
// Outside a rendering every script has the whole limit of its own.
//
// One engine per rendering: each rendering starts with a new engine. Each
// script runs with a global object of its own, whose prototype holds the
// standard objects (and, for an expression, the report functions), so that
// nothing one script declares or assigns reaches another. (A script that
// changes a standard object itself, Math.floor = ..., or the objects its
// global object stands on, __proto__.x = ..., changes them for the later
// scripts of the same engine: the same rendering's.)
class ScriptRunner
{
public:
    // A data value bound in the script's scope under a name.
    struct Binding
    {
        QString name;
        QString value;
        bool number; // a plain decimal number, bound as a number
    };
    using Bindings = QList<Binding>;

    // An expression sees the report functions "Sum", "NumberToWords",
    // "Frac" and the band's "showInGroup"; a condition sees none of them.
    enum class Scope { Expression, Condition };

    struct Outcome
    {
        QString text;
        qint32 integer = 0;
        bool stopped = false; // stopped by the limit, or not run for want of time
    };

    // values and groupRecNos are those of the report object whose scripts
    // this runs: what Sum reads. They are read only while a script runs,
    // while the report object's thread waits.
    ScriptRunner(const QList<AggregateValue> &values, const QList<int> &groupRecNos, int limitMs,
                 const QString &stoppedText);
    ~ScriptRunner();

    // A rendering begins: a new engine for its scripts, and the whole limit
    // as the budget of all of them. endRendering goes back to one limit per
    // script and lets the script thread and its engine go: a report object
    // that has rendered holds neither (a window may keep one for each print).
    void beginRendering();
    void endRendering();

    Outcome run(const QString &script, const Bindings &bindings, Scope scope, int showInGroup);

    // Time left to the scripts of the rendering under way, in ns.
    qint64 budgetLeft() const { return m_budgetLeftNs; }

    // The aggregate values that Sum reads for the engine it is called in;
    // empty lists for an engine of no runner.
    static const QList<AggregateValue> &valuesOf(QScriptEngine *engine);
    static const QList<int> &groupRecNosOf(QScriptEngine *engine);
    // For a report function, called on the script thread as it begins: stops
    // the script (true) when its time is up. The engine looks at its clock
    // only every so many turns of a loop, once it has timed a thousand of
    // them: a loop whose every turn makes a long call would otherwise run
    // for a thousand such calls past the limit.
    static bool stopIfTimeIsUp(QScriptEngine *engine);

private:
    struct Job
    {
        QString script;
        Bindings bindings;
        Scope scope = Scope::Expression;
        int showInGroup = 0;
        qint64 allowedNs = 0;
        bool newEngine = false;
    };
    struct Done
    {
        Outcome outcome;
        qint64 elapsedNs = 0;
    };
    class Engine;

    void serve(); // the script thread's loop
    void stopThread(); // ends the script thread, which deletes its engine
    // On the script thread: stops the script running there once its time is up.
    bool stopIfTimeIsUp();
    Done evaluate(const Job &job);
    // Waits for the flag, first a short while without sleeping (a report
    // runs one short script after another), then on the condition.
    void await(std::atomic<bool> &flag, QWaitCondition &condition, qint64 spinNs);

    const QList<AggregateValue> &m_values;
    const QList<int> &m_groupRecNos;
    const int m_limitMs;
    const QString m_stoppedText;

    bool m_rendering = false;
    bool m_newEngine = false;
    qint64 m_budgetLeftNs = 0;

    std::unique_ptr<QThread> m_thread;
    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_finished;
    // Set, under m_mutex, by the side that hands over; cleared by the
    // other side once it has taken what was handed over.
    std::atomic<bool> m_hasJob{false};
    std::atomic<bool> m_hasDone{false};
    std::atomic<bool> m_quit{false};
    Job m_job;
    Done m_done;

    // Of the script thread only: its engine and what its limit timer reads.
    Engine *m_engine = nullptr;
    QElapsedTimer m_clock;
    qint64 m_allowedNs = 0;
    bool m_stopped = false;
};

#endif // SCRIPTRUNNER_H
